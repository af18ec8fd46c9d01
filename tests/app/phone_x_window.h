// The phone program's X window under a private Xvfb, clicked at its on-screen keys as a user
// taps them. Finding the window and clicking are tests/support/x_window.h's: each click goes
// to the phone's window of that moment.
#pragma once

#include <cstdint>
#include <string>

#include "app/screen.h"
#include "tests/support/x_window.h"

class PhoneXWindow : public duvra_test::XProgramWindow {
 public:
  explicit PhoneXWindow(const std::string& display) : XProgramWindow(display, "Duvra") {}

  // One click in the middle of a key of the portrait keypad (qxBtnTableInit must have run);
  // false when the key has no place or the click was not delivered (see Click).
  bool ClickKey(uint32_t command_id) {
    const int row = qxBtnRowFind(command_id);
    if (row < 0) return false;
    const QxPlace p = qxKeyPlace(row, QX_SHAPE_PORTRAIT);
    return Click(p.x + p.width / 2, kMainTop + p.y + p.height / 2);
  }
  // One key, clicked until a click was delivered (a busy X server may refuse one).
  bool PressKey(uint32_t command_id, int tries = 3) {
    for (int i = 0; i < tries; ++i)
      if (ClickKey(command_id)) return true;
    return false;
  }

 private:
  // The main window's client area starts below the 26-pixel title band of the screen.
  static constexpr int kMainTop = 26;
};
