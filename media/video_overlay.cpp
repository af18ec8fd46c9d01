// The escape overlay, its variant and the W3200 overlay (see video_overlay.h).
#include "media/video_overlay.h"

#include <algorithm>
#include <cstring>

#include "media/ahi_client.h"
#include "media/w3200_device.h"
#include "os/kernel/power.h"

namespace {

// An escape overlay's planes as the driver gave them: Y lines of `yStride` bytes, U and V
// lines of `chromaLine` bytes, each plane `lines` lines.
struct EscapePlanes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int yStride = 0;
  int chromaLine = 0;
  int lines = 0;
};

// The planes count only while open is set: the frame functions test it before they copy, so a
// record with null planes is not written through.
struct EscapeOverlay {
  int open = 0;
  EscapePlanes planes;
};

EscapeOverlay g_escape;
EscapeOverlay g_variant;

// Copies a planar 4:2:0 QCIF or CIF frame into the planes, each chroma line twice (4:2:0 to
// 4:2:2); false when the frame does not fit them.
bool CopyFrame(const EscapePlanes& p, const uint8_t* frame, int frameWidth) {
  // A width of 352 selects CIF; a frame of another width is read as QCIF, 176 x 144.
  const bool cif = frameWidth == 352;
  const int width = cif ? 352 : 176, height = cif ? 288 : 144;
  const int line = width / 2;
  // The whole fit is tested before the first write, so a refused frame leaves the planes as they
  // were. A CIF frame needs Y lines of at least 352 bytes, chroma lines of at least 176 and 288
  // lines.
  if (!frame || !p.y || !p.u || !p.v || p.yStride < width || p.chromaLine < line || p.lines < height) return false;
  // Lines go one by one because yStride may be larger than the picture; the bytes past the width
  // keep what they held.
  for (int row = 0; row < height; ++row) std::memcpy(p.y + row * p.yStride, frame + row * width, width);
  // U follows the Y plane and V follows U: for QCIF they begin at bytes 25,344 and 31,680, for CIF
  // at 101,376 and 126,720.
  const uint8_t* u = frame + width * height;
  const uint8_t* v = u + width * height / 4;
  for (int row = 0; row < height / 2; ++row) {
    for (int twice = 0; twice < 2; ++twice) {
      std::memcpy(p.u + (2 * row + twice) * p.chromaLine, u + row * line, line);
      std::memcpy(p.v + (2 * row + twice) * p.chromaLine, v + row * line, line);
    }
  }
  return true;
}

}  // namespace

int qxOverlayEscapeOpen() { return 0; }

int qxOverlayEscapeClose() {
  if (!g_escape.open) return 0;
  const int32_t request[2] = {0, 0};
  // A refused escape leaves open set, so a later close can ask again.
  if (os::ExtEscape(nullptr, kOverlayEscapeClose, 4, request, 0, nullptr) <= 0) return 0;
  g_escape.open = 0;
  return 1;
}

int qxOverlayEscapeFrame(const uint8_t* frame, int width, int isRgb) {
  if (g_escape.open && !isRgb) CopyFrame(g_escape.planes, frame, width);
  return 0;
}

int qxOverlayEscapeVariantOpen(int width, int height) {
  if (g_variant.open) return 1;
  if (width < 1 || width > 352 || height < 1 || height > 288) return 0;
  OverlayEscapeRecord record{};
  record.width = static_cast<uint32_t>(width);
  record.height = static_cast<uint32_t>(height);
  record.format = 3;
  // The answer starts as a copy of the request: a field the driver does not write reads as zero
  // for the stride and the planes, and the check below refuses it.
  OverlayEscapeRecord answer = record;
  if (os::ExtEscape(nullptr, kOverlayEscapeCreate, sizeof record, &record, sizeof answer, &answer) <= 0) return 0;
  // The driver's planes must hold the overlay's lines before anything is written to them.
  if (answer.stride < record.width || answer.stride > 4096 || !answer.planeY || !answer.planeU || !answer.planeV)
    return 0;
  // The overlay is shown only after its stride and plane addresses have passed the check.
  if (os::ExtEscape(nullptr, kOverlayEscapeShow, 0, nullptr, 0, nullptr) <= 0) return 0;
  EscapePlanes& p = g_variant.planes;
  p.y = reinterpret_cast<uint8_t*>(answer.planeY);
  p.u = reinterpret_cast<uint8_t*>(answer.planeU);
  p.v = reinterpret_cast<uint8_t*>(answer.planeV);
  p.yStride = static_cast<int>(answer.stride);
  // The driver answers the Y line length alone; the chroma line is taken as half of it, so a
  // stride of 352 gives 176.
  p.chromaLine = p.yStride / 2;
  p.lines = height;
  // Black in YUV is Y 0 with U and V at their middle value 0x80; zeros in the chroma planes would
  // show as green.
  std::memset(p.y, 0, static_cast<size_t>(p.yStride) * height);
  std::memset(p.u, 0x80, static_cast<size_t>(p.chromaLine) * height);
  std::memset(p.v, 0x80, static_cast<size_t>(p.chromaLine) * height);
  g_variant.open = 1;
  return 1;
}

int qxOverlayEscapeVariantClose() {
  if (!g_variant.open) return 0;
  if (os::ExtEscape(nullptr, kOverlayEscapeDestroy, 0, nullptr, 0, nullptr) <= 0) return 0;
  // The reset drops the plane addresses together with the flag, so nothing keeps pointing at
  // planes the driver has taken back.
  g_variant = EscapeOverlay{};
  return 1;
}

int qxOverlayEscapeVariantFrame(const uint8_t* frame, int width, int isRgb) {
  if (!g_variant.open || isRgb) return 0;
  return CopyFrame(g_variant.planes, frame, width) ? 1 : 0;
}

// ---- W3200 overlay ----

namespace {

// Surfaces as camera kind 13 allocates them (two bytes a pixel), so a CIF surface holds a
// planar 4:2:0 CIF frame.
constexpr uint32_t kSurfaceFormat = 6, kSurfaceFlags = 8;
constexpr uint32_t kMaxOverlaySide = 640;

}  // namespace

int qxOverlayW3200Available() { return 0; }

int qxOverlayW3200Open(int x, int y, int width, int height) {
  W3200Device& d = qxW3200Device();
  if (!d.open) return 0;
  // An overlay that is already open keeps its place and size; the arguments of this call are not
  // applied.
  if (d.overlayOpen) return 1;
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxOverlaySide ||
      static_cast<uint32_t>(height) > kMaxOverlaySide)
    return 0;
  d.overlayWidth = static_cast<uint32_t>(width);
  d.overlayHeight = static_cast<uint32_t>(height);
  const AhiSize size{d.overlayWidth, d.overlayHeight};
  AhiHandle surface = nullptr, display = nullptr;
  uint32_t info[kAhiInfoWords] = {};
  // Converts modulo 2^32, so a negative position keeps its bit pattern: -1 becomes 0xFFFFFFFF.
  const auto w = [](int v) { return static_cast<uint32_t>(v); };
  // The first four words are the edges on the display, the next four those within the surface. At
  // (10, 20) with 176 x 144 they are 10, 20, 186, 164 and 0, 0, 176, 144.
  const AhiOverlayPlacement placement{{w(x), w(y), w(x + width), w(y + height), 0, 0, w(width), w(height),
                                       kAhiOverlayFormat, 0xFFFF, 0, 0, 0}};
  const uint32_t on = 1;
  // Kept apart from ok, because a failure after the overlay was switched on has to switch it off
  // again.
  bool shown = false;
  // From here each step runs only if the ones before it succeeded. A null surface counts as a
  // failure even when the call reports 0.
  bool ok = AhiSurfAlloc(d.context, &surface, &size, kSurfaceFormat, kSurfaceFlags) == 0 && surface;
  ok = ok && AhiDispSurfGet(d.context, &display, 0) == 0 && AhiSurfInfo(d.context, display, info) == 0 &&
       AhiDispOverlaySurf(d.context, surface, &placement, 0) == 0;
  ok = ok && (shown = AhiDispOverlayState(d.context, 1, 0) == 0);
  ok = ok && AhiPropertySet(d.context, kAhiOverlayProperty, &on, sizeof on) == 0;
  if (!ok) {
    // The display never keeps showing a surface that is freed.
    if (shown) AhiDispOverlayState(d.context, 0, 0);
    if (surface) AhiSurfFree(d.context, surface);
    d.overlayWidth = d.overlayHeight = 0;
    return 0;
  }
  d.overlaySurface = surface;
  d.overlayOpen = 1;
  return 1;
}

void qxOverlayW3200Close() {
  W3200Device& d = qxW3200Device();
  if (!d.overlayOpen) return;
  // Hidden first, then freed, so the display is not left reading a freed surface.
  AhiDispOverlayState(d.context, 0, 0);
  AhiSurfFree(d.context, d.overlaySurface);
  if (d.frameSurface) AhiSurfFree(d.context, d.frameSurface);
  d.overlaySurface = d.frameSurface = nullptr;
  d.overlayWidth = d.overlayHeight = 0;
  d.overlayOpen = 0;
}

int qxOverlayW3200Frame(const uint8_t* frame, int width, int stretch) {
  W3200Device& d = qxW3200Device();
  if (!d.overlayOpen || !frame || (width != 176 && width != 352)) return 0;
  const int32_t fw = width, fh = width == 352 ? 288 : 144;
  const int32_t ow = static_cast<int32_t>(d.overlayWidth), oh = static_cast<int32_t>(d.overlayHeight);
  // The frame's planes go into a surface of the chip, from which they are drawn.
  if (!d.frameSurface) {
    // The size is CIF whatever the first frame's width, so the same surface serves QCIF and CIF
    // frames until the close frees it.
    const AhiSize size{352, 288};
    if (AhiSurfAlloc(d.context, &d.frameSurface, &size, kSurfaceFormat, kSurfaceFlags) != 0 || !d.frameSurface) {
      d.frameSurface = nullptr;
      return 0;
    }
  }
  void* address = nullptr;
  if (AhiSurfLock(d.context, d.frameSurface, &address, 0) != 0) return 0;
  if (address) std::memcpy(address, frame, static_cast<size_t>(fw) * fh * 3 / 2);
  // Unlocked before the address is judged, so the path that gives up on a null address does not
  // leave the surface locked.
  AhiSurfUnlock(d.context, d.frameSurface, 0);
  if (!address) return 0;

  const bool scaled = width == 352 || stretch;
  // Unscaled, a picture that fits the overlay only turned is drawn turned.
  const bool turned = !scaled && ow < fw && oh >= fw && ow >= fh;
  const uint32_t selectors[3] = {kAhiPlaneY, kAhiPlaneU, kAhiPlaneV};
  const AhiPoint origin{0, 0};
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;  // chroma planes are half the size each way
    // Source and destination are switched to the same plane before each draw. A failure here
    // returns at once, with the planes before it already drawn.
    if (AhiDrawSurfSrcSet(d.context, d.frameSurface, selectors[plane]) != 0 ||
        AhiDrawSurfDstSet(d.context, d.overlaySurface, selectors[plane]) != 0)
      return 0;
    int result;
    if (scaled) {
      // On a 240 x 320 overlay the picture becomes 240 x 240, with chroma planes of 120 x 120.
      const AhiRect dst{0, 0, std::min(320, ow) >> shift, std::min(240, oh) >> shift};
      const AhiRect src{0, 0, fw >> shift, fh >> shift};
      result = AhiDrawStretchBlt(d.context, &dst, &src, 0);
    } else if (turned) {
      // Width and height change places: a QCIF picture covers 144 x 176, its chroma planes 72 x
      // 88.
      const AhiRect dst{0, 0, fh >> shift, fw >> shift};
      result = AhiDrawRotateBlt(d.context, &dst, &origin, kAhiRopCopy, 90, 0);
    } else {
      // A picture larger than the overlay is cut, not shrunk: 160 x 120 shows the top left 160 x
      // 120 of a QCIF picture.
      const AhiRect dst{0, 0, std::min(fw, ow) >> shift, std::min(fh, oh) >> shift};
      result = AhiDrawBitBlt(d.context, &dst, &origin, kAhiRopCopy, 0);
    }
    if (result != 0) return 0;
  }
  return 1;
}
