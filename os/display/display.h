// The screen shown in a real window on the desktop (X11 or Wayland, through SDL2) when a
// display is available; without one everything here does nothing and the system runs
// headless (the screen is still drawn into surfaces, screenshots still work).
//
// Threads: DisplayOpen, DisplayPump and DisplayClose belong to one thread, the one that
// opened the window. DisplayPresent may be called from any thread: from another one the
// picture is kept and shown by that thread's next DisplayPump.
// Input: keys arrive as the platform's virtual-key codes (letters 'A'-'Z', digits '0'-'9',
// VK_RETURN, VK_BACK, ...); the mouse in surface pixels, whatever the window's size.
#pragma once

#include <cstdint>

#include "os/gdi/gdi_types.h"

namespace os {

struct DisplayInput {
  enum Kind { KeyDown, KeyUp, MouseDown, MouseUp, MouseMove, Quit };
  Kind kind = Quit;
  uint32_t virtual_key = 0;  // keys: the virtual-key code
  bool repeat = false;       // keys: an automatic repeat of a held key
  POINT point;               // mouse: surface pixels
  int button = 0;            // mouse: 1 left (the stylus), 2 middle, 3 right
};
using DisplayInputHandler = void (*)(void* context, const DisplayInput& input);

// Opens the window, width x height pixels of the screen surface, titled (UTF-16). False
// when no display is available (headless) or the window cannot be made; $DUVRA_HEADLESS=1
// forces headless.
bool DisplayOpen(int width, int height, const char16_t* title);
bool DisplayIsOpen();
// Shows the surface (its top-left width x height) in the window; `dirty` (null: all)
// is the part that changed. The surface may differ in size from the window: what lies
// outside either is left out.
void DisplayPresent(const Surface* surface, const RECT* dirty);
// Closes the window; a later DisplayOpen may open a new one.
void DisplayClose();
// Hands the pending window events to the handler (key down/up, mouse down/up/move, quit)
// and shows a picture presented from another thread. Returns the number of inputs
// handed over; 0 when nothing was pending or the window is not open.
int DisplayPump(DisplayInputHandler handler, void* context);
// The pointer's shape over the window: 1 the system's wait (busy) cursor, 0 the arrow. Any
// thread may ask; the owner shows it at once or at its next pump. The shape is kept for a
// window opened later.
void DisplayCursor(int wait);
// The shape the open window shows (0 arrow, 1 wait), -1 when no window is open.
int DisplayCursorShown();
// Maps an SDL key (keycode, scancode) to a virtual-key code; 0 when it has none.
uint32_t DisplayVirtualKey(int32_t sdl_keycode, int32_t sdl_scancode);

}  // namespace os
