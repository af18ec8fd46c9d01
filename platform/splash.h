// The splash window: a top-most pop-up of class "qxSplashClass" that shows a bitmap scaled
// to the screen's dpi with a status line in bold 10-point text, white on grey, near its
// bottom. One per program; user-interface thread only.
//
// Bitmap "resources" are BMP files in the program's resource folder (os::ResourceDir):
// resource N is N.bmp there (qxResBitmapPath).
#pragma once

#include <cstdint>
#include <string>

#include "os/user/window.h"

// 1 when the splash exists (also when it already did), 0 when the class or a window could
// not be made. A missing bitmap leaves a small black splash with its status line.
int qxSplashCreate(uintptr_t instance, os::HWND parent, int bitmap_id, const char16_t* text,
                   int shift, int text_offset);
// When the splash exists: sets the text (unless empty), shows or hides it, repaints at once.
void qxSplashShow(int show, const char16_t* text);
// When the splash exists: posts it WM_CLOSE.
void qxSplashClose();
os::LRESULT qxSplashWndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
// The splash window (null when absent), for tests.
os::HWND qxSplashWindow();

// Where bitmap resource `id` lives on this machine.
std::string qxResBitmapPath(int id);
