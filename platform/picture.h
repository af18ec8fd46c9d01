// The picture of the other party during a call: a picture file decoded by the system's
// picture decoder "IMGDECMP.DLL" (bound by name at each call), stretched into the window's
// frame, with an optional caption band over its lower part. User-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/user/window.h"

// Frame and band in the window's client area.
inline constexpr os::RECT kImageFrame{0, 1, 176, 144};   // 176 x 143 at (0, 1)
inline constexpr os::RECT kImageCaption{0, 117, 176, 134};
inline constexpr unsigned kImageReadBuffer = 10240;
inline constexpr int kImageMaxWidth = 176;
inline constexpr int kImageMaxHeight = 144;

// What a picture check found.
inline constexpr int QX_IMAGE_OK = 1;
inline constexpr int QX_IMAGE_REFUSED = 0;      // broken, too large, or not a picture
inline constexpr int QX_IMAGE_NO_DECODER = -1;  // the decoder library is missing

// Draws the picture and, when the caption is not empty, the caption band. Nothing happens
// when the file cannot be opened, the decoder is missing or the picture is refused. The
// picture drawn last is decoded once and kept (its refusal too) until its file changes, so
// a repaint never decodes it again.
void qxImageDraw(os::HWND window, const char16_t* path, const char16_t* caption);
// Decodes a picture held in memory, or a picture file, through the same decoder, limits and
// frame size as qxImageDraw, drawing nothing: QX_IMAGE_OK when it would be drawn.
int qxImageCheck(const uint8_t* data, size_t size);
int qxImageFileCheck(const char16_t* path);
