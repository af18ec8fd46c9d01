// The hardware-overlay display paths of particular handhelds: the display driver's escape
// overlay (models 104 and 105), the ATI W3200 overlay (models 100 and 101), and a variant of
// the escape overlay that no path calls. The video display tries the first two and passes
// over them: the escape overlay's open reports 0 and the W3200 overlay reports itself
// unavailable, so the display goes on to its direct and GDI paths. Their close and frame act
// only while an overlay is open.
//
// Threads: called by the video display under its callers' ordering (one at a time).
#pragma once

#include <cstdint>

// Escape overlay: open 0; close 1 when it closed; frame copies a planar 4:2:0 frame into
// the overlay's planes while open (4:2:0 to 4:2:2 by doubling chroma lines); 0.
int qxOverlayEscapeOpen();
int qxOverlayEscapeClose();
int qxOverlayEscapeFrame(const uint8_t* frame, int width, int isRgb);

// Escape overlay variant: open asks the driver for a width x height overlay (escape 100011
// with the overlay record, then 100006) and clears its planes to black; 1 when open (or
// already). Close (escape 100007): 1 when it closed. Frame as the escape overlay's, for
// frames no larger than the overlay; 1 when copied.
int qxOverlayEscapeVariantOpen(int width, int height);
int qxOverlayEscapeVariantClose();
int qxOverlayEscapeVariantFrame(const uint8_t* frame, int width, int isRgb);

// The overlay record of escape 100011: the caller gives width, height and format 3, the
// driver answers the Y line length and the planes' addresses (Y, then U and V of half the
// line length, each as many lines as the overlay is high).
struct OverlayEscapeRecord {
  uint32_t width;
  uint32_t height;
  uint32_t format;
  uint32_t stride;
  uintptr_t planeY;
  uintptr_t planeU;
  uintptr_t planeV;
  uint8_t reserved[64 - 16 - 3 * sizeof(uintptr_t)];
};
static_assert(sizeof(OverlayEscapeRecord) == 64);
inline constexpr int kOverlayEscapeCreate = 100011;
inline constexpr int kOverlayEscapeShow = 100006;
inline constexpr int kOverlayEscapeDestroy = 100007;
inline constexpr int kOverlayEscapeClose = 100004;

// W3200 overlay: available 0. Open (x, y, width, height): needs the chip opened by camera
// kind 13's driver; puts an overlay surface of that size on the display at (x, y); 1 when
// it shows (or already did), 0 otherwise with nothing left allocated. Close hides and frees
// it. Frame (planar 4:2:0 QCIF or CIF frame, its width, the display's stretch switch): a
// QCIF frame without stretch is drawn unscaled, plane by plane (turned by 90 degrees when
// only so it fits the overlay); a stretched QCIF or a CIF frame is scaled to 320 x 240 (at
// most the overlay's size); 1 when drawn.
int qxOverlayW3200Available();
int qxOverlayW3200Open(int x, int y, int width, int height);
void qxOverlayW3200Close();
int qxOverlayW3200Frame(const uint8_t* frame, int width, int stretch);

// The chip's plane selectors, overlay placement format word and overlay property.
inline constexpr uint32_t kAhiPlaneY = 0x10000000, kAhiPlaneU = 0x20000000, kAhiPlaneV = 0x40000000;
inline constexpr uint32_t kAhiOverlayFormat = 0x861;
inline constexpr uint32_t kAhiOverlayProperty = 0x3000;
inline constexpr uint32_t kAhiRopCopy = 0xCCCC;
