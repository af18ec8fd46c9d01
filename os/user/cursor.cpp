// The system cursors and the pointer's shape (see cursor.h).
#include "os/user/cursor.h"

#include <atomic>

#include "os/display/display.h"

namespace os {

namespace {

// The two system cursors are records of their own whose addresses are the handles.
struct SystemCursor {
  int id;
};
const SystemCursor kArrow{IDC_ARROW};
const SystemCursor kWait{IDC_WAIT};

HCURSOR CursorOf(const SystemCursor& c) { return const_cast<SystemCursor*>(&c); }

std::atomic<HCURSOR> g_current{CursorOf(kArrow)};

}  // namespace

HCURSOR LoadCursor(HINSTANCE instance, int id) {
  if (instance != nullptr) return nullptr;
  if (id == IDC_ARROW) return CursorOf(kArrow);
  if (id == IDC_WAIT) return CursorOf(kWait);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  // Only the system cursors are cursors; anything else counts as none.
  if (cursor != CursorOf(kArrow) && cursor != CursorOf(kWait)) cursor = nullptr;
  const HCURSOR previous = g_current.exchange(cursor);
  DisplayCursor(cursor == CursorOf(kWait) ? 1 : 0);
  return previous;
}

HCURSOR GetCursor() { return g_current.load(); }

}  // namespace os
