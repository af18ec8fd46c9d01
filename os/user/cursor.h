// The mouse pointer's shape: the system cursors a program loads by identifier and sets while
// it is busy. The shape is shown over the display's window when one is open (os/display).
//
// Threads: any thread may set the cursor; there is one cursor for the process.
#pragma once

#include "os/user/window.h"

namespace os {

using HCURSOR = void*;

inline constexpr int IDC_ARROW = 32512;
inline constexpr int IDC_WAIT = 32514;

// A system cursor (the instance must be null): IDC_ARROW or IDC_WAIT; null for any other.
HCURSOR LoadCursor(HINSTANCE instance, int id);
// Makes the cursor the pointer's shape (null: none, shown as the arrow); the previous one.
HCURSOR SetCursor(HCURSOR cursor);
// The cursor set now (the arrow at start).
HCURSOR GetCursor();

}  // namespace os
