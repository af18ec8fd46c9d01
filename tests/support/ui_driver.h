// Test driver for the window layer: finds windows and controls, clicks, types and
// presses keys through the same input path as the keyboard and the display, reads
// texts, states and rectangles, answers message boxes and menus, and saves
// screenshots.
//
// It may run on the thread that owns the windows (each action then pumps that thread's
// messages until its queue is idle) or on another thread while the owner pumps (each
// action then waits until the owner's queue is idle). Every wait has a deadline.
#pragma once

#include <functional>
#include <string>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/user/window.h"

namespace ui_driver {

// Pumps the calling thread's messages (when it owns windows) until cond holds or the
// time is up; true when it held.
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms = 5000);
// Lets the owner thread of `window` (all threads when null) handle what is queued.
void Settle(os::HWND window = nullptr, int timeout_ms = 5000);

// A visible top-level window by class and/or title (nulls match anything), waited for.
os::HWND WaitForWindow(const char16_t* class_name, const char16_t* title, int timeout_ms = 5000);
// A control below root (any depth) by id, or by its text (and class when given).
os::HWND FindControl(os::HWND root, int id);
os::HWND FindControlByText(os::HWND root, const char16_t* text, const char16_t* class_name = nullptr);

// Taps the middle of the window (or a point in its client area). Without settle the tap
// is only queued (for a tap that ends the owner's message loop).
void Click(os::HWND window, bool settle = true);
void ClickAt(os::HWND window, int x, int y, bool settle = true);
// Types text into the focus window: letters, digits and blanks as key presses, the
// rest as characters.
void Type(const char16_t* text);
void PressKey(os::UINT virtual_key);
// A hardware button: the key pressed together with the Windows key.
void PressHardwareKey(os::UINT virtual_key);

std::u16string Text(os::HWND window);
os::RECT ScreenRect(os::HWND window);
os::RECT RectInParent(os::HWND window);
int CheckState(os::HWND button);
bool Enabled(os::HWND window);
bool Visible(os::HWND window);

// Waits for a message box (a dialog whose owner is disabled, or titled `caption`),
// reads its text into *text, and presses the button with that id. True when done.
bool AnswerMessageBox(int button_id, std::u16string* text = nullptr, const char16_t* caption = nullptr,
                      int timeout_ms = 5000);
// Waits for an open popup menu and chooses the item with that text (false when it
// is not there or greyed). Dismiss closes it without a choice.
bool ChooseMenuItem(const char16_t* text, int timeout_ms = 5000);
bool DismissMenu(int timeout_ms = 5000);

// Saves the window (or the whole screen when null) as a PNG file.
bool Screenshot(os::HWND window, const char* path);

}  // namespace ui_driver
