// The escape overlay and the W3200 overlay, both inert here (see video_overlay.h).
#include "media/video_overlay.h"

#include <cstring>

#include "os/kernel/power.h"

namespace {

// Escape that hides the driver's overlay.
constexpr int kOverlayEscapeClose = 100004;

struct EscapeOverlay {
  int open = 0;
  uint8_t* planeY = nullptr;
  uint8_t* planeU = nullptr;
  uint8_t* planeV = nullptr;
  int ySize = 0;
  int chromaLine = 0;
};

EscapeOverlay g_escape;
int g_w3200Open = 0;

}  // namespace

int qxOverlayEscapeOpen() { return 0; }

int qxOverlayEscapeClose() {
  if (!g_escape.open) return 0;
  const int32_t request[2] = {0, 0};
  if (os::ExtEscape(nullptr, kOverlayEscapeClose, 4, request, 0, nullptr) <= 0) return 0;
  g_escape.open = 0;
  return 1;
}

int qxOverlayEscapeFrame(const uint8_t* frame, int width, int isRgb) {
  if (!g_escape.open || isRgb || !frame || !g_escape.planeY) return 0;
  int height = width == 352 ? 288 : 144;
  width = width == 352 ? 352 : 176;
  int ySize = width * height;
  if (ySize > g_escape.ySize) return 0;
  std::memcpy(g_escape.planeY, frame, ySize);
  const uint8_t* u = frame + ySize;
  const uint8_t* v = u + ySize / 4;
  int line = width / 2;
  for (int row = 0; row < height / 2; ++row) {
    for (int twice = 0; twice < 2; ++twice) {
      std::memcpy(g_escape.planeU + (2 * row + twice) * g_escape.chromaLine, u + row * line, line);
      std::memcpy(g_escape.planeV + (2 * row + twice) * g_escape.chromaLine, v + row * line, line);
    }
  }
  return 0;
}

int qxOverlayW3200Available() { return 0; }

int qxOverlayW3200Open(int, int, int, int) {
  // Needs the W3200 chip opened by its capture driver; there is none here.
  return g_w3200Open;
}

void qxOverlayW3200Close() { g_w3200Open = 0; }
