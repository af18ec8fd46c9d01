// The call log's in-memory rows and the missed-call bubble.
#include "app/calllog.h"

#include <new>

#include "app/notify_missed.h"
#include "app/settings.h"
#include "app/state.h"
#include "platform/calldb.h"
#include "platform/registry.h"

namespace {

const char16_t kVolume[] = u"DuvraCalls.db";
const char16_t kDatabase[] = u"Dialed";

CallDbEntry* g_rows = nullptr;
uint32_t g_count = 0;

}  // namespace

int qxCallLogOpen() {
  uint32_t count = 0;
  qxCeDbCount(g_app.main_window, kVolume, kDatabase, &count, g_app.program_folder);
  // A count beyond any real log (a damaged or hostile file) is not allocated blindly.
  constexpr uint32_t kMaxRows = 100000;
  if (count > kMaxRows) count = kMaxRows;
  CallDbEntry* rows = new (std::nothrow) CallDbEntry[count + 1]();
  if (rows == nullptr) return 0;
  delete[] g_rows;
  g_rows = rows;
  g_count = 0;
  qxCeDbReadAll(g_app.main_window, kVolume, kDatabase, g_rows, count + 1, &g_count, g_app.program_folder);
  if (g_count > count + 1) g_count = count + 1;
  uint32_t missed = qxRegReadDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"dwMissed", 0);
  if (missed > 0) qxMissedBubbleShow(missed);
  return 1;
}

void qxCallLogFree() {
  qxMissedBubbleRemove();
  delete[] g_rows;
  g_rows = nullptr;
  g_count = 0;
}

int qxCallLogCount() { return static_cast<int>(g_count); }
