// The picture of the other party during a call: a picture file decoded by the system's
// picture decoder "IMGDECMP.DLL" (bound by name at each call), stretched into the window's
// frame, with an optional caption band over its lower part. User-interface thread.
#pragma once

#include "os/window.h"

// Frame and band in the window's client area.
inline constexpr os::RECT kImageFrame{0, 1, 176, 144};   // 176 x 143 at (0, 1)
inline constexpr os::RECT kImageCaption{0, 117, 176, 134};
inline constexpr unsigned kImageReadBuffer = 10240;

// Draws the picture and, when the caption is not empty, the caption band. Nothing happens
// when the file cannot be opened, the decoder is missing or the picture is refused.
void qxImageDraw(os::HWND window, const char16_t* path, const char16_t* caption);
