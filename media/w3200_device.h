// The ATI W3200 graphics chip as camera kind 13's capture (media/camera_w3200.cpp) and the
// W3200 overlay (media/video_overlay.cpp) share it: opened by the capture driver's init,
// closed by its exit (which closes the overlay first). One static record; the capture's
// frame callback reads only the two capture surfaces. Used by one thread at a time apart
// from that callback.
#pragma once

#include <cstdint>

#include "media/ahi_client.h"

struct W3200Device {
  int open = 0;
  AhiHandle context = nullptr;
  AhiHandle capture = nullptr;
  int captureStarted = 0;
  AhiHandle surfaces[2] = {};
  uint32_t width = 0, height = 0;
  uint32_t frameBytes = 0;
  // The overlay: its surface, whether it shows, its size, and the surface frames are
  // written into before they are drawn onto it (made at the first frame).
  int overlayOpen = 0;
  AhiHandle overlaySurface = nullptr;
  uint32_t overlayWidth = 0, overlayHeight = 0;
  AhiHandle frameSurface = nullptr;
};

W3200Device& qxW3200Device();
