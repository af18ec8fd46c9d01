// The graphics chip's client interface (the ATI W3200's Ahi calls), as the camera driver of
// kind 13 and the W3200 overlay reach it. The chip's two libraries are loaded by name on the
// first AhiInit: "ACE_DDI.DLL" (device, surfaces, display, drawing) and "ACEVIDCAP.DLL"
// (video capture); AhiTerm releases them. A call whose library or function is missing
// answers kAhiNotPresent, so every caller takes its failure path on a machine without the
// chip.
//
// Results are 0 on success. Handles are the libraries' own, carried opaquely. The video
// capture calls the frame callback on a thread of its own.
#pragma once

#include <cstdint>

using AhiHandle = void*;

struct AhiSize {
  uint32_t width;
  uint32_t height;
};

struct AhiRect {
  int32_t left, top, right, bottom;
};
struct AhiPoint {
  int32_t x, y;
};
// Placement of an overlay surface on the display (AhiDispOverlaySurf): the display rectangle,
// the source rectangle, then format and key words.
struct AhiOverlayPlacement {
  uint32_t words[13];
};

// Called with the device context and the capture's frame information, whose second word is
// the surface just filled.
using AhiFrameCallback = int (*)(AhiHandle context, const uintptr_t* info);

inline constexpr int kAhiNotPresent = -1;
// Words of the device information (AhiDevEnum) and of a surface's information (AhiSurfInfo).
inline constexpr int kAhiInfoWords = 16;

int AhiInit(uint32_t flags);
int AhiDevEnum(AhiHandle* device, uint32_t* info, uint32_t index);
int AhiDevOpen(AhiHandle* context, AhiHandle device, const char* client, uint32_t flags);
int AhiVidCapOpen(AhiHandle context, AhiHandle* capture, uint32_t flags);
int AhiSurfAlloc(AhiHandle context, AhiHandle* surface, const AhiSize* size, uint32_t format, uint32_t flags);
int AhiVidCapPropertySet(AhiHandle capture, uint32_t property, const void* value, uint32_t size);
int AhiSurfInfo(AhiHandle context, AhiHandle surface, uint32_t* info);
int AhiVidCapStart(AhiHandle capture);
int AhiVidCapStop(AhiHandle capture);
int AhiSurfLock(AhiHandle context, AhiHandle surface, void** address, uint32_t flags);
int AhiSurfUnlock(AhiHandle context, AhiHandle surface, uint32_t flags);
int AhiSurfFree(AhiHandle context, AhiHandle surface);
int AhiVidCapClose(AhiHandle capture);
int AhiDevClose(AhiHandle context);
int AhiTerm();

// Display and overlay.
int AhiDispSurfGet(AhiHandle context, AhiHandle* surface, uint32_t flags);
int AhiDispOverlaySurf(AhiHandle context, AhiHandle surface, const AhiOverlayPlacement* placement, uint32_t flags);
int AhiDispOverlayState(AhiHandle context, uint32_t on, uint32_t flags);
int AhiPropertySet(AhiHandle context, uint32_t property, const void* value, uint32_t size);
// Drawing between surfaces: the source and destination surfaces (with a plane selector in
// the flags), then a blit of a rectangle unscaled, turned or scaled.
int AhiDrawSurfSrcSet(AhiHandle context, AhiHandle surface, uint32_t flags);
int AhiDrawSurfDstSet(AhiHandle context, AhiHandle surface, uint32_t flags);
int AhiDrawBitBlt(AhiHandle context, const AhiRect* dst, const AhiPoint* src, uint32_t rop, uint32_t flags);
int AhiDrawRotateBlt(AhiHandle context, const AhiRect* dst, const AhiPoint* src, uint32_t rop, uint32_t rotation,
                     uint32_t flags);
int AhiDrawStretchBlt(AhiHandle context, const AhiRect* dst, const AhiRect* src, uint32_t flags);
