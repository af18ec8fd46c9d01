// The hardware-overlay display paths of particular handhelds: the display driver's escape
// overlay (models 104 and 105) and the ATI W3200 overlay (models 100 and 101). Neither is
// available in this build: the escape overlay's open reports 0 and the W3200 overlay
// reports itself unavailable, so the video display goes on to its direct and GDI paths.
// Close and frame act only while an overlay is open, which does not happen.
//
// Threads: called by the video display under its callers' ordering (one at a time).
#pragma once

#include <cstdint>

// Escape overlay: open 0; close 1 when it closed; frame copies a planar 4:2:0 frame into
// the overlay's planes while open (4:2:0 to 4:2:2 by doubling chroma lines); 0.
int qxOverlayEscapeOpen();
int qxOverlayEscapeClose();
int qxOverlayEscapeFrame(const uint8_t* frame, int width, int isRgb);

// W3200 overlay: available 0; open 1 when the overlay shows (never, without the chip).
int qxOverlayW3200Available();
int qxOverlayW3200Open(int x, int y, int width, int height);
void qxOverlayW3200Close();
