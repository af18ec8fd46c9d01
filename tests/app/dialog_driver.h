// Driving the Options and Configuration dialogs from a test thread as a user would: the
// page of the Options tab, a field retyped, a list moved with the arrow keys, a tab tapped.
#pragma once

#include <string>

#include "app/dialog_templates.h"
#include "app/options_dlg.h"
#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/user/window.h"
#include "tests/support/ui_driver.h"

namespace dialog_driver {

namespace ud = ui_driver;

// The Options page once it is made, placed and shown (a tap before then finds nothing).
inline os::HWND page(int index) {
  ud::WaitUntil([&] {
    os::HWND p = qxOptionsPage(index);
    return p != nullptr && ud::Visible(p);
  });
  os::HWND p = qxOptionsPage(index);
  if (p != nullptr) ud::Settle(p);
  return p;
}

inline os::HWND item(os::HWND parent, int id) { return os::GetDlgItem(parent, id); }

// Replaces an edit's text by typing: the caret to the end, the old text erased, the new typed.
inline void retype(os::HWND edit, const char16_t* text) {
  ud::Click(edit);
  ud::PressKey(os::VK_END);
  std::u16string erase(ud::Text(edit).size(), u'\b');
  ud::Type(erase.c_str());
  ud::Type(text);
  ud::Settle(edit);
}

// The edit inside an editable combo box.
inline os::HWND combo_edit(os::HWND combo) {
  os::HWND edit = os::GetWindow(combo, os::GW_CHILD);
  return edit != nullptr ? edit : combo;
}

// Moves a drop-down list's selection with the arrow keys, as the keypad does.
inline void combo_step(os::HWND dialog_page, os::HWND combo, int steps) {
  os::PostMessage(dialog_page, os::WM_NEXTDLGCTL, reinterpret_cast<os::WPARAM>(combo), 1);
  ud::Settle(combo);
  for (int i = 0; i < steps; ++i) ud::PressKey(os::VK_DOWN);
  for (int i = 0; i < -steps; ++i) ud::PressKey(os::VK_UP);
}

inline void tab_select(os::HWND dialog, int index) {
  os::HWND tab = item(dialog, QX_ID_TAB);
  os::RECT r = ud::RectInParent(tab);
  const int width = r.right - r.left, height = r.bottom - r.top;
  ud::ClickAt(tab, width / 4 + index * width / 2, height - 8);
}

}  // namespace dialog_driver
