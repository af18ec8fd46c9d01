// The screen's 16-bit frame buffer, as the handheld's Game API (GXOpenDisplay,
// GXBeginDraw, ...) and the display driver's raw frame-buffer escape hand it out.
//
// The frame buffer is RGB565 memory of the screen's size. GXBeginDraw fills it with what
// the screen shows and returns it; GXEndDraw takes every pixel the caller changed onto a
// layer that the screen composition lays over the windows, so pictures written straight
// into the frame buffer appear on the screen (and in screenshots) as on the handheld.
// GXCloseDisplay removes the layer.
//
// Layout: by default rows run top to bottom, x pitch 2 bytes and y pitch width × 2. The
// handheld with a panel at a fixed address has its panel turned: FrameBufferAtAddress
// switches the layout to x pitch -(height × 2) and y pitch 2 (the frame pointer at the
// last panel row), as that panel scans.
//
// Threads: one drawer at a time between GXBeginDraw and GXEndDraw (the video display's
// callers keep their draws apart); the composition may run on any thread. Bounds: the
// memory is width × height × 2 bytes; writes outside it are the caller's fault as on the
// handheld, and the layer reads only inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/kernel/core.h"
#include "os/gdi/gdi_types.h"
#include "os/user/window.h"

namespace os {

// Format flags of the display properties.
inline constexpr DWORD kfLandscape = 0x8;
inline constexpr DWORD kfPalette = 0x10;
inline constexpr DWORD kfDirect = 0x20;
inline constexpr DWORD kfDirect555 = 0x40;
inline constexpr DWORD kfDirect565 = 0x80;

struct GXDisplayProperties {
  DWORD cxWidth = 0;
  DWORD cyHeight = 0;
  long cbxPitch = 0;  // bytes from one pixel to the next on a screen row (may be negative)
  long cbyPitch = 0;  // bytes from one screen row to the next (may be negative)
  long cBPP = 0;
  DWORD ffFormat = 0;
};

// Opens the frame buffer for drawing over `window`'s screen (flags 0: the normal mode).
// Non-zero on success; 0 while the frame buffer is withheld (FrameBufferSetAvailable).
int GXOpenDisplay(HWND window, DWORD flags);
// Ends drawing and takes the drawn layer off the screen; non-zero.
int GXCloseDisplay();
GXDisplayProperties GXGetDisplayProperties();
// The frame pointer (pixel 0, 0 of the screen), or null when the display is not open.
void* GXBeginDraw();
// Shows what was written since GXBeginDraw; non-zero, 0 when no draw was begun.
int GXEndDraw();

// The raw frame-buffer escape of the display driver (ExtEscape GETRAWFRAMEBUFFER).
inline constexpr int GETRAWFRAMEBUFFER = 0x00020001;
inline constexpr uint16_t FORMAT_565 = 1;
struct RawFrameBufferInfo {
  uint16_t wFormat = 0;
  uint16_t wBPP = 0;
  void* pFramePointer = nullptr;
  int32_t cxStride = 0;
  int32_t cyStride = 0;
  int32_t cxPixels = 0;
  int32_t cyPixels = 0;
};
// Answers the escape: fills `out` (RawFrameBufferInfo) and returns 1; -1 when out is too
// small. Drawing through the escape's pointer shows on the next RawFrameBufferFlush
// (the handheld's panel shows the memory itself; here the layer must be told).
int RawFrameBufferEscape(int out_size, void* out);
void RawFrameBufferFlush();

// The frame buffer of the model whose panel sits at a fixed address: the memory that
// stands for that address, in the turned layout (see above). Null for any other address.
void* FrameBufferAtAddress(uintptr_t address);

// Tests: withhold the frame buffer (GXOpenDisplay fails) or give it back; forget the layer
// and return to the default layout.
void FrameBufferSetAvailable(bool available);
void FrameBufferReset();
// Tests: the number of GXOpenDisplay calls so far.
int FrameBufferOpenCount();

}  // namespace os
