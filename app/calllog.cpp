// The call log's rows, the logging of calls and the Call Log dialog.
#include "app/calllog.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <new>

#include "app/dialing.h"
#include "app/idle.h"
#include "app/lcd.h"
#include "app/list_dialog.h"
#include "app/notify_missed.h"
#include "app/panels.h"
#include "app/settings.h"
#include "app/state.h"
#include "os/user/dialog.h"
#include "os/kernel/paths.h"
#include "platform/files.h"
#include "platform/display.h"
#include "platform/registry.h"

namespace {

const char16_t kVolume[] = u"DuvraCalls.db";
const char16_t kDatabase[] = u"Dialed";
const char16_t kUnknown[] = u"Unknown caller";

// A count beyond any real log (a damaged or hostile file) is not allocated blindly.
constexpr uint32_t kMaxRows = 100000;

CallDbEntry* g_rows = nullptr;
uint32_t g_count = 0;

struct LogDialog {
  os::HWND dialog = nullptr;
  os::HWND list = nullptr;
  bool easy_edit = false;
};
LogDialog g_dlg;

const ListDialogMenu kMenu{137,
                           QX_LOG_CMD_CALL,
                           u"Call",
                           {QX_LOG_CMD_EASYEDIT, QX_LOG_CMD_CLEAR, QX_LOG_CMD_CANCEL, 0},
                           {u"easyEdit", u"Clear Log", u"Cancel", nullptr},
                           3};

void copy_field(char16_t* out, size_t capacity, const char16_t* text) { qxTextCopy(out, capacity, text); }

void decimal(char16_t* out, size_t capacity, uint32_t value) {
  char16_t digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 11);
  size_t k = 0;
  while (n > 0 && k + 1 < capacity) out[k++] = digits[--n];
  out[k] = 0;
}

void date_time_now(char16_t* out, size_t capacity) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%.2d/%.2d/%.2d %.2d:%.2d:%.2d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < capacity; ++i) out[i] = static_cast<char16_t>(text[i]);
  out[i] = 0;
}

// "Unknown caller" entries (compared on the first six characters) are never dialled.
bool unknown_entry(const char16_t* number) {
  for (int i = 0; i < 6; ++i)
    if (number[i] != kUnknown[i]) return false;
  return true;
}

const char16_t* mark_of(int image, const char16_t*) { return image == 1 ? u"<" : image == 2 ? u"!" : u">"; }

int image_of(const char16_t* type) {
  if (qxTextEqual(type, u"D")) return 0;
  if (qxTextEqual(type, u"R")) return 1;
  if (qxTextEqual(type, u"M")) return 2;
  return 3;
}

void fill_list() {
  if (g_dlg.list == nullptr) return;
  if (g_count == 0 || g_rows == nullptr) {
    os::ShowWindow(g_dlg.list, os::SW_HIDE);
    return;
  }
  for (uint32_t i = g_count; i-- > 0;) {
    const CallDbEntry& r = g_rows[i];
    char16_t text[QX_TEXT_MAX];
    size_t n = 0;
    for (const char16_t* s : {static_cast<const char16_t*>(r.number), u",", static_cast<const char16_t*>(r.dateTime),
                              u",", static_cast<const char16_t*>(r.type)})
      for (; *s != 0 && n + 1 < QX_TEXT_MAX; ++s) text[n++] = *s;
    text[n] = 0;
    qxListDialogAdd(g_dlg.list, text, static_cast<intptr_t>(i), image_of(r.type));
  }
  os::ShowWindow(g_dlg.list, os::SW_SHOW);
  qxListDialogSelect(g_dlg.list, 0);
}

void end_dialog(intptr_t result) {
  if (g_app.settings.bStandbyEna) qxCommIdleEnable(1);
  os::HWND dialog = g_dlg.dialog;
  g_dlg.dialog = nullptr;
  g_dlg.easy_edit = false;
  qxListDialogEnd(dialog, &g_dlg.list, result);
}

void dial_entry(const char16_t* number, int translate) {
  char16_t copy[64];
  qxTextCopy(copy, number);
  end_dialog(1);
  qxDialRequest(copy, qxDialUseVoip() ? QX_CALL_VOIP : QX_CALL_CELL, translate);
}

void on_call() {
  intptr_t row = qxListDialogSelected(g_dlg.list);
  const CallDbEntry* entry = qxCallLogRow(static_cast<int>(row));
  if (entry == nullptr) return;
  const char16_t* number = entry->number;
  if (g_dlg.easy_edit) {
    if (number[0] == u'+') {
      g_dlg.easy_edit = false;
      dial_entry(number, 1);
    } else if (!unknown_entry(number)) {
      qxLcdStatusText(u"easyEdit: press TALK when done ...");
      g_app.easy_edit = 1;
      qxTextCopy(g_app.easy_edit_text, number);
      g_app.dial_box[0] = 0;
      qxDialBoxSet(g_app.dial_box);
      end_dialog(0);
    } else {
      g_dlg.easy_edit = false;
    }
    return;
  }
  if (!unknown_entry(number)) dial_entry(number, 0);
}

// The number goes to the dial box to be changed before it is called.
void on_easy_edit() {
  g_dlg.easy_edit = true;
  on_call();
}

void on_done() { end_dialog(0); }

void on_clear() {
  int answer = os::MessageBox(g_dlg.dialog, u"Are you sure you want to completely clear the call log?",
                              u"Zenvaro Duvra\u2122", os::MB_YESNO | os::MB_ICONEXCLAMATION);
  if (answer != os::IDYES) return;
  qxCallLogFree();
  std::u16string path = std::u16string(g_app.program_folder) + u"\\" + kVolume;
  qxFileDelete(path.c_str());
  qxCallLogOpen();
  end_dialog(0);
}

os::INT_PTR log_proc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_INITDIALOG:
      g_dlg.dialog = dialog;
      g_dlg.easy_edit = false;
      qxMissedCount(1, 1);
      qxMissedBubbleRemove();
      qxCommIdleEnable(0);  // no standby while the list is open
      g_dlg.list = qxListDialogInit(dialog, u"Call Log", kMenu, QX_ID_CALLLOG_LIST);
      fill_list();
      return 1;
    case os::WM_MEASUREITEM:
      return qxListDialogMeasure(lParam);
    case os::WM_DRAWITEM:
      return qxListDialogDraw(lParam, mark_of);
    case os::WM_PAINT:
      if (g_dlg.list == nullptr || !os::IsWindowVisible(g_dlg.list)) {
        os::PAINTSTRUCT ps{};
        os::HDC dc = os::BeginPaint(dialog, &ps);
        if (dc != nullptr) {
          os::RECT r;
          os::GetClientRect(dialog, &r);
          os::SetBkMode(dc, os::TRANSPARENT);
          os::DrawText(dc, u"... call log is empty ...", -1, &r, os::DT_CENTER | os::DT_VCENTER | os::DT_SINGLELINE);
        }
        os::EndPaint(dialog, &ps);
        return 1;
      }
      return 0;
    case os::WM_NOTIFY: {
      bool dbl = false;
      if (qxListDialogNotify(dialog, lParam, QX_ID_CALLLOG_LIST, QX_LOG_CMD_CALL, QX_LOG_CMD_EASYEDIT, &dbl)) return 1;
      return 0;
    }
    case os::WM_COMMAND:
      if (os::LOWORD(wParam) == QX_LOG_CMD_CLEAR) {
        on_clear();
        return 1;
      }
      return qxListDialogCommand(os::LOWORD(wParam),
                                 {QX_LOG_CMD_CALL, QX_LOG_CMD_EASYEDIT, QX_LOG_CMD_CANCEL, on_call, on_easy_edit, on_done});
    default:
      return 0;
  }
}

}  // namespace

int qxCallLogOpen() {
  uint32_t count = 0;
  qxCeDbCount(g_app.main_window, kVolume, kDatabase, &count, g_app.program_folder);
  if (count > kMaxRows) count = kMaxRows;
  CallDbEntry* rows = new (std::nothrow) CallDbEntry[count + 1]();
  if (rows == nullptr) return 0;
  delete[] g_rows;
  g_rows = rows;
  g_count = 0;
  qxCeDbReadAll(g_app.main_window, kVolume, kDatabase, g_rows, count + 1, &g_count, g_app.program_folder);
  if (g_count > count + 1) g_count = count + 1;
  uint32_t missed = qxMissedCount(0, 0);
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

const CallDbEntry* qxCallLogRow(int index) {
  if (g_rows == nullptr || index < 0 || static_cast<uint32_t>(index) >= g_count) return nullptr;
  return &g_rows[index];
}

void qxCallLogNumberFor(int type, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  if (type == QX_LOG_DIALLED) {
    copy_field(out, capacity, g_app.dial_box);
    return;
  }
  if (type != QX_LOG_RECEIVED && type != QX_LOG_MISSED) {
    copy_field(out, capacity, u"???");
    return;
  }
  if (g_app.caller_uri[0] == 0) {
    copy_field(out, capacity, kUnknown);
    return;
  }
  size_t len = qxTextLen(g_app.caller_uri, QX_TEXT_MAX);
  size_t cut = len;
  for (size_t i = 0; i < len; ++i)
    if (g_app.caller_uri[i] == u'@') cut = i;
  size_t n = cut < capacity - 1 ? cut : capacity - 1;
  for (size_t i = 0; i < n; ++i) out[i] = g_app.caller_uri[i];
  out[n] = 0;
}

void qxCallLogAdd(int type) {
  // The entry count grows with every call, also when the rows could not be allocated, so
  // the database's running index keeps counting.
  static_assert(kMaxRows < 0xFFFFFFFFu, "row count fits");
  uint32_t new_count = g_count + 1;
  char16_t when[40];
  date_time_now(when, 40);
  const char16_t* code = type == QX_LOG_DIALLED ? u"D" : type == QX_LOG_RECEIVED ? u"R" : type == QX_LOG_MISSED ? u"M" : u"?";
  char16_t number[QX_TEXT_MAX];
  qxCallLogNumberFor(type, number, QX_TEXT_MAX);
  if (type == QX_LOG_MISSED) qxMissedBubbleShow(qxMissedCount(1, 0));
  qxCeDbAppend(g_app.main_window, kVolume, kDatabase, new_count, number, when, code, g_app.program_folder);
  if (g_rows == nullptr && g_count == 0) {
    // The log was never opened or could not be allocated: the database keeps the call.
    return;
  }
  CallDbEntry* rows = new (std::nothrow) CallDbEntry[new_count + 1]();
  if (rows == nullptr) return;  // the database has the call; the list shows it after a restart
  for (uint32_t i = 0; i < g_count; ++i) rows[i] = g_rows[i];
  delete[] g_rows;
  g_rows = rows;
  CallDbEntry& row = g_rows[g_count];
  copy_field(row.number, 64, number);
  copy_field(row.dateTime, 20, when);
  copy_field(row.type, 4, code);
  decimal(row.index, 6, g_count);
  g_count = new_count;
}

void qxCallLogShow() {
  if (qxTextPanelOpen()) qxTextPanelToggle();
  qxLcdVisibilitySet();
  if (g_dlg.dialog != nullptr) return;
  qxListDialogResources(kMenu);
  os::DialogBoxParam(nullptr, QX_LIST_DIALOG_TEMPLATE, g_app.main_window, log_proc, 0);
}

void qxCallLogClose() {
  if (g_dlg.dialog != nullptr) os::SendMessage(g_dlg.dialog, os::WM_COMMAND, os::IDOK, 0);
}

os::HWND qxCallLogDialog() { return g_dlg.dialog; }
