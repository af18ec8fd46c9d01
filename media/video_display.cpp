// The video display's direct (frame buffer) and GDI paths, the table-driven colour
// conversion and the rate meter.
#include "media/video_display.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/video_overlay.h"
#include "os/kernel/clock.h"
#include "os/display/framebuffer.h"
#include "os/gdi/gdi.h"
#include "os/kernel/power.h"
#include "platform/device_model.h"
#include "platform/worker.h"

namespace {

constexpr int kQcifW = 176, kQcifH = 144;
constexpr int kCifW = 352, kCifH = 288;
constexpr int kRgbBufferBytes = kCifW * kCifH * 2;  // 202,752
constexpr int kRateWindowMs = 3000;
// The Game API display is retried once a second; after this many tries the GDI path is
// taken instead of waiting for ever.
constexpr int kDirectOpenTries = 3;
constexpr uintptr_t kFixedPanelAddress = 0xAC0755A0u;

enum FrameSource { SOURCE_GAPI, SOURCE_RAW, SOURCE_FIXED };

// Per-chroma-value contributions and the luma and clamping tables of one matrix code.
struct ColourTables {
  int crv[256], cbu[256], cgu[256], cgv[256];
  int luma[256];
  uint8_t clamp8[1024];  // index v + 384 for v in -384 .. 639
  uint8_t clamp5[1024];
  uint8_t clamp6[1024];
};

// One state serves both the direct and the GDI path, so only one can be open at a time; `open`
// makes the second init refuse, and `mode` tells qxDisplayFrame and qxDisplayClose which path to
// call.
struct DisplayState {
  os::HWND window = nullptr;
  os::RECT client{};
  int open = 0;
  int mode = VIDEO_DISPLAY_NONE;
  int model = 0;
  int halfToggle = 0;
  int rateFrames = 0;
  int fps = 0;
  int halfRate = 0;
  char16_t fpsText[16] = u"-.- fps";
  uint32_t rateTick = 0;
  int framesDrawn = 0;
  int framesDropped = 0;
  // Picture.
  int frameW = kQcifW, frameH = kQcifH;
  int x = 0, y = 0, drawW = 0, drawH = 0;
  int bpp = 0;
  std::vector<uint16_t> rgb[2];
  int rgbIndex = 0;
  // Screen description of the direct path.
  int screenW = 0, screenH = 0;
  // Byte steps for one pixel right and one pixel down. Either may be negative when the panel's
  // memory is turned against the picture.
  long xPitch = 0, yPitch = 0;
  int screenBpp = 0;
  uint32_t format = 0;
  FrameSource source = SOURCE_GAPI;
  uint8_t* fixedBuffer = nullptr;
  uint8_t* rawBuffer = nullptr;
  // GDI path.
  os::HBITMAP dib = nullptr;
  uint8_t* dibBits = nullptr;
  int dibW = 0, dibH = 0;
  std::vector<uint8_t> scratch;  // Y, then U and V
  ColourTables tables;
};

DisplayState g;
std::atomic<int> g_displayActive{0};
std::atomic<int> g_drawEnabled{0};
// Looked at by the direct path only: set until csDisplayInitGAPI succeeds, and set again by
// csDisplayCloseGX.
std::atomic<int> g_suspendDirect{1};
std::atomic<int> g_stretch{0};
std::atomic<int> g_lastWasCif{0};

// The four coefficients (crv, cbu, cgu, cgv) of each matrix-coefficients code.
constexpr int kMatrix[8][4] = {
    {117504, 138453, 13954, 34903},  // 0 (none given)
    {117504, 138453, 13954, 34903},  // 1 ITU-R BT.709
    {104597, 132201, 25675, 53279},  // 2 unspecified
    {104597, 132201, 25675, 53279},  // 3 reserved
    {104448, 132798, 24759, 53109},  // 4 FCC
    {104597, 132201, 25675, 53279},  // 5 ITU-R BT.470-2 B, G
    {104597, 132201, 25675, 53279},  // 6 SMPTE 170M
    {117579, 136230, 16907, 35559},  // 7 SMPTE 240M
};

// Coefficients are fixed point with 65536 as 1.0, so the per-pixel work needs only lookups and
// additions. Chroma is centred on 128 and luma on 16: with code 1, crv[255] is 117504 * 127 /
// 65536 = 227, and luma[255] is 278. The division truncates toward zero, and the mask keeps the
// code inside the eight rows.
void BuildTables(ColourTables& t, int code) {
  const int* m = kMatrix[code & 7];
  for (int c = 0; c < 256; ++c) {
    t.crv[c] = (m[0] * (c - 128)) / 65536;
    t.cbu[c] = (m[1] * (c - 128)) / 65536;
    t.cgu[c] = (m[2] * (c - 128)) / 65536;
    t.cgv[c] = (m[3] * (c - 128)) / 65536;
    t.luma[c] = (76309 * (c - 16)) / 65536;
  }
  for (int i = 0; i < 1024; ++i) {
    int v = std::clamp(i - 384, 0, 255);
    t.clamp8[i] = static_cast<uint8_t>(v);
    t.clamp5[i] = static_cast<uint8_t>(v >> 3);
    t.clamp6[i] = static_cast<uint8_t>(v >> 2);
  }
}

// Table lookups of one pixel; the index stays inside -384 .. 639 for every input.
inline uint16_t Pixel565(const ColourTables& t, int yl, int r, int gr, int b) {
  return static_cast<uint16_t>((t.clamp5[yl + r + 384] << 11) | (t.clamp6[yl - gr + 384] << 5) |
                               t.clamp5[yl + b + 384]);
}

// Planar 4:2:0 to RGB565, top row first, 2 x 2 pixels per chroma sample.
void ConvertTo565(const ColourTables& t, const uint8_t* frame, int w, int h, uint16_t* out) {
  const uint8_t* py = frame;
  // The planes follow each other without padding: for QCIF, 25,344 bytes of Y, then 6,336 each of
  // U and V. Width and height must be even, as the loops take two rows and two columns at a time.
  const uint8_t* pu = frame + w * h;
  const uint8_t* pv = pu + (w / 2) * (h / 2);
  for (int row = 0; row < h; row += 2) {
    for (int col = 0; col < w; col += 2) {
      int u = pu[(row / 2) * (w / 2) + col / 2], v = pv[(row / 2) * (w / 2) + col / 2];
      int r = t.crv[v], gr = t.cgu[u] + t.cgv[v], b = t.cbu[u];
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          int yl = t.luma[py[(row + dy) * w + col + dx]];
          out[(row + dy) * w + col + dx] = Pixel565(t, yl, r, gr, b);
        }
      }
    }
  }
}

// Planar 4:2:0 to 24-bit B, G, R pixels of a bottom-up DIB of the same size.
void ConvertTo24(const ColourTables& t, const uint8_t* frame, int w, int h, uint8_t* dib, int rowBytes) {
  const uint8_t* py = frame;
  const uint8_t* pu = frame + w * h;
  const uint8_t* pv = pu + (w / 2) * (h / 2);
  for (int row = 0; row < h; row += 2) {
    for (int col = 0; col < w; col += 2) {
      int u = pu[(row / 2) * (w / 2) + col / 2], v = pv[(row / 2) * (w / 2) + col / 2];
      int r = t.crv[v], gr = t.cgu[u] + t.cgv[v], b = t.cbu[u];
      for (int dy = 0; dy < 2; ++dy) {
        // The picture's top row goes to the last line in memory, h - 1, because a bottom-up DIB
        // stores its lowest row first.
        uint8_t* line = dib + static_cast<size_t>(h - 1 - row - dy) * rowBytes;
        for (int dx = 0; dx < 2; ++dx) {
          int yl = t.luma[py[(row + dy) * w + col + dx]];
          uint8_t* p = line + (col + dx) * 3;
          p[0] = t.clamp8[yl + b + 384];
          p[1] = t.clamp8[yl - gr + 384];
          p[2] = t.clamp8[yl + r + 384];
        }
      }
    }
  }
}

// RGB565 (top row first) to the same bottom-up 24-bit DIB.
void Convert565To24(const uint16_t* px, int w, int h, uint8_t* dib, int rowBytes) {
  for (int row = 0; row < h; ++row) {
    uint8_t* line = dib + static_cast<size_t>(h - 1 - row) * rowBytes;
    for (int col = 0; col < w; ++col) {
      uint16_t p = px[row * w + col];
      // The missing low bits stay zero, so full red or blue (31) becomes 248 and full green (63)
      // becomes 252.
      line[col * 3 + 0] = static_cast<uint8_t>((p & 0x1F) << 3);
      line[col * 3 + 1] = static_cast<uint8_t>(((p >> 5) & 0x3F) << 2);
      line[col * 3 + 2] = static_cast<uint8_t>(((p >> 11) & 0x1F) << 3);
    }
  }
}

// Leaves `fps` and `fpsText` alone, so after a reopen the last measured rate is still shown until
// a new window has passed.
void RateStart() {
  g.rateFrames = 0;
  g.rateTick = os::GetTickCount();
  g.framesDrawn = 0;
  g.framesDropped = 0;
  g.halfRate = 0;
}

// Counts a drawn frame and measures the rate every 3 s.
void RateMeter() {
  ++g.rateFrames;
  ++g.framesDrawn;
  uint32_t now = os::GetTickCount();
  // The unsigned difference stays right when the tick counter wraps past zero.
  uint32_t elapsed = now - g.rateTick;
  if (elapsed < static_cast<uint32_t>(kRateWindowMs)) return;
  // Whole frames a second, rounded down: 50 frames in 3,010 ms give 16, which does not start half
  // rate, while the text shows 16.6. 54 frames in 3,000 ms give 18, which does.
  int fps = static_cast<int>(static_cast<uint32_t>(g.rateFrames) * 1000u / elapsed);
  if (fps > 16) {
    g.halfRate = 1;
  } else if (g.halfRate && g.fps < 7) {
    g.halfRate = 0;
  }
  g.fps = fps;
  uint32_t tenths = static_cast<uint32_t>(g.rateFrames) * 10000u / elapsed;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%01u fps", tenths / 10, tenths % 10);
  for (int i = 0; i < 16; ++i) {
    g.fpsText[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    if (!text[i]) break;
  }
  g.rateFrames = 0;
  g.rateTick = now;
}

// True when half rate drops this frame.
bool HalfRateDrops() {
  if (!(g.halfRate && g_displayActive.load())) return false;
  g.halfToggle ^= 1;
  if (g.halfToggle) return false;
  ++g.framesDropped;
  return true;
}

// The direct path's pixel writer over one frame-buffer pointer, kept inside the screen.
struct Screen {
  uint8_t* base;
  int w, h;
  long xp, yp;
  void Put(int x, int y, uint16_t c) const {
    // Clipping works on screen coordinates, before the pitches are applied, so it holds for any
    // orientation and lets the drawing loops run past the edges.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    *reinterpret_cast<uint16_t*>(base + x * xp + y * yp) = c;
  }
};

// Draws a QCIF picture upright at (g.x, g.y). Screens up to 320 rows get it at 176 x 144; taller
// ones get each pixel as a 2 x 2 block, 352 x 288 in all, and Put cuts off what does not fit.
void DrawPlain(const Screen& s, const uint16_t* px, int fw, int fh) {
  if (s.h <= 320) {
    // One screen row per frame row; each even frame pixel fills a pixel pair.
    for (int r = 0; r < fh; ++r) {
      for (int c = 0; c < fw; c += 2) {
        uint16_t v = px[r * fw + c];
        s.Put(g.x + c, g.y + r, v);
        s.Put(g.x + c + 1, g.y + r, v);
      }
    }
  } else {
    for (int r = 0; r < fh; ++r) {
      for (int c = 0; c < fw; ++c) {
        uint16_t v = px[r * fw + c];
        s.Put(g.x + 2 * c, g.y + 2 * r, v);
        s.Put(g.x + 2 * c + 1, g.y + 2 * r, v);
        s.Put(g.x + 2 * c, g.y + 2 * r + 1, v);
        s.Put(g.x + 2 * c + 1, g.y + 2 * r + 1, v);
      }
    }
  }
}

// CIF, and QCIF when stretched: turned by 90 degrees from the screen's origin. Frame
// columns become screen rows (the right-most kept column on the top row), frame rows
// become screen columns (the bottom-most kept row on the left).
void DrawTurned(const Screen& s, const uint16_t* px, int fw, int fh, bool cif) {
  // Taller screens are treated as half-size ones with bigger blocks, so 240 x 320 and 480 x 640
  // show the same part of the picture.
  bool tall = s.h > 320;
  int d = tall ? s.h / 2 : s.h;  // logical height
  int e = tall ? s.w / 2 : s.w;  // logical width
  int cropC, cropR, block, pairRows;
  if (cif) {
    // CIF on 240 x 320 has d = 320 and e = 240, so 16 columns go from each side and 24 rows from
    // the top and bottom, leaving 320 x 240 to turn onto the screen.
    cropC = fw > d ? (fw - d) / 2 : 0;
    cropR = fh > e ? (fh - e) / 2 : 0;
    block = tall ? 2 : 1;
    pairRows = tall ? 0 : 1;  // small screens: every other frame row fills two pixels
  } else {
    // Stretched QCIF is doubled, so only half the logical size is kept: on 240 x 320, 8 columns
    // and 12 rows are cut from each side, and the remaining 160 x 120 fills the screen in blocks
    // of 2.
    cropC = std::max(0, (fw - d / 2) / 2);
    cropR = std::max(0, (fh - e / 2) / 2);
    block = tall ? 4 : 2;
    pairRows = 0;
  }
  int cols = fw - 2 * cropC, rows = fh - 2 * cropR;
  for (int sy = 0; sy < cols * block && sy < s.h; ++sy) {
    // For CIF on 240 x 320 the top screen row shows frame column 352 - 1 - 16 = 335, and the
    // leftmost pixel of that row comes from frame row 288 - 1 - 24 = 263.
    int fc = fw - 1 - cropC - sy / block;
    for (int sx = 0; sx < rows * block && sx < s.w; ++sx) {
      int k = sx / block;
      // Clearing the low bit makes neighbours share a row: screen columns 0 and 1 read frame row
      // 263, columns 2 and 3 read row 261.
      if (pairRows) k &= ~1;
      int fr = fh - 1 - cropR - k;
      s.Put(sx, sy, px[fr * fw + fc]);
    }
  }
}

int ModelIn(int model, std::initializer_list<int> list) {
  return std::find(list.begin(), list.end(), model) != list.end();
}

}  // namespace

int csDisplayInitGAPI(os::HWND window, int x, int y, int width, int height) {
  if (g.open) return 0;
  // This happens before the display is tried, so it also holds after a failure: the GDI open that
  // follows in qxDisplayOpen sizes its DIB for QCIF unless the switch is set again meanwhile.
  g_stretch = 0;
  g.halfToggle = 0;
  if (ModelIn(g.model, {100, 101}) && qxOverlayW3200Available()) {
    // The chip's overlay would take the picture; it is never available.
  }
  int tries = 0;
  // Three failed tries cost about two seconds, since the last one returns without sleeping;
  // nothing has been allocated by then.
  while (!os::GXOpenDisplay(window, 0)) {
    if (++tries >= kDirectOpenTries) return 0;
    qxSleepPump(1000);
  }
  // Both buffers are sized for CIF, so the frame width may change from call to call without
  // reallocating.
  g.rgb[0].assign(kRgbBufferBytes / 2, 0);
  g.rgb[1].assign(kRgbBufferBytes / 2, 0);
  g.window = window;
  os::GetClientRect(window, &g.client);
  g.frameW = kQcifW;
  g.frameH = kQcifH;
  g.drawW = width;
  g.drawH = height;
  g.y = y;
  int m = g.client.right - g.client.left;
  // One model takes the caller's x as given. Otherwise, with a width of 176, a client 240 wide
  // gives 34 and one 480 wide gives (480 - 352) / 4 + 2 = 34.
  if (g.model == 37) {
    g.x = x;
  } else if (m <= 240) {
    g.x = (m - width) / 2 + 2;
  } else {
    g.x = (m - 2 * width) / 4 + 2;
  }
  g.bpp = 16;
  BuildTables(g.tables, 1);
  g.fixedBuffer = nullptr;
  g.rawBuffer = nullptr;
  os::RawFrameBufferInfo raw;
  // The sources are tried in order: fixed panel, raw frame buffer, Game API. The address is mapped
  // only when model and maker both match, and a null result falls through to the next source.
  if (g.model == 3 && qxDevOemIs3800() &&
      (g.fixedBuffer = static_cast<uint8_t*>(os::FrameBufferAtAddress(kFixedPanelAddress)))) {
    g.source = SOURCE_FIXED;
    g.screenW = 240;
    g.screenH = 320;
    g.xPitch = -640;
    g.yPitch = 2;
    g.screenBpp = 16;
    g.format = 168;
  } else if (!ModelIn(g.model, {34, 50, 51, 52, 58, 59, 62}) &&
             (qxOsIsPocketPC420() || qxOsIsPocketPC421() || qxOsIsPocketPC51()) &&
             os::ExtEscape(nullptr, os::GETRAWFRAMEBUFFER, 0, nullptr, sizeof raw, &raw) > 0 &&
             raw.pFramePointer) {
    g.source = SOURCE_RAW;
    g.rawBuffer = static_cast<uint8_t*>(raw.pFramePointer);
    g.screenW = raw.cxPixels;
    g.screenH = raw.cyPixels;
    g.xPitch = raw.cxStride;
    g.yPitch = raw.cyStride;
    g.screenBpp = raw.wBPP;
    g.format = raw.wFormat;
  } else {
    // No buffer pointer is kept for this source; qxDisplayFrameGAPI asks for one with each frame.
    os::GXDisplayProperties p = os::GXGetDisplayProperties();
    g.source = SOURCE_GAPI;
    g.screenW = static_cast<int>(p.cxWidth);
    g.screenH = static_cast<int>(p.cyHeight);
    g.xPitch = p.cbxPitch;
    g.yPitch = p.cbyPitch;
    g.screenBpp = static_cast<int>(p.cBPP);
    g.format = p.ffFormat;
  }
  // The switches and `open` are set only after source, pitches and tables are filled in, because
  // qxDisplayFrameGAPI tests exactly these before drawing.
  g_suspendDirect = 0;
  g_drawEnabled = 1;
  g.open = 1;
  RateStart();
  return 1;
}

void csDisplayCloseGX() {
  if (ModelIn(g.model, {100, 101})) qxOverlayW3200Close();
  g.rgb[0].clear();
  g.rgb[0].shrink_to_fit();
  g.rgb[1].clear();
  g.rgb[1].shrink_to_fit();
  // Needed for all three sources, as the Game API display was opened before the source was chosen.
  os::GXCloseDisplay();
  g_drawEnabled = 0;
  g_suspendDirect = 1;
  g.open = 0;
}

void qxDisplayFrameGAPI(const uint8_t* frame, int width, int isRgb) {
  if (!g.open || !frame || !g_drawEnabled.load() || g_suspendDirect.load()) return;
  // The chip's overlay, while it shows, takes the picture instead of the screen.
  if (ModelIn(g.model, {100, 101}) && !isRgb && qxOverlayW3200Frame(frame, width, g_stretch)) return;
  bool cif = width == kCifW;
  g.frameW = cif ? kCifW : kQcifW;
  g.frameH = cif ? kCifH : kQcifH;
  // Recorded before the half-rate test, so a dropped frame updates it too.
  g_lastWasCif = cif ? 1 : 0;
  // Dropping here, ahead of the conversion, saves the costly part of the work.
  if (HalfRateDrops()) return;
  const uint16_t* px;
  if (isRgb) {
    // RGB565 input is drawn straight from the caller's buffer, which must therefore stay valid
    // until the call returns.
    px = reinterpret_cast<const uint16_t*>(frame);
  } else {
    g.rgbIndex ^= 1;
    ConvertTo565(g.tables, frame, g.frameW, g.frameH, g.rgb[g.rgbIndex].data());
    px = g.rgb[g.rgbIndex].data();
  }
  uint8_t* base = nullptr;
  if (g.source == SOURCE_FIXED) base = g.fixedBuffer;
  else if (g.source == SOURCE_RAW) base = g.rawBuffer;
  else base = static_cast<uint8_t*>(os::GXBeginDraw());
  // Returning here skips GXEndDraw, which belongs only after a GXBeginDraw that gave a pointer,
  // and leaves the frame out of the rate.
  if (!base) return;
  Screen s{base, g.screenW, g.screenH, g.xPitch, g.yPitch};
  if (cif || g_stretch.load()) DrawTurned(s, px, g.frameW, g.frameH, cif);
  else DrawPlain(s, px, g.frameW, g.frameH);
  if (g.source == SOURCE_GAPI) os::GXEndDraw();
  else os::RawFrameBufferFlush();  // the stand-in's panel shows memory when told
  RateMeter();
}

int csDisplayInitGDI(os::HWND window, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {
  if (g.open) return 0;
  // This makes 152,088 bytes, enough for the 152,064 of a CIF frame whatever size the DIB gets.
  g.scratch.assign(101392 + 2 * (101392 / 4), 0);
  g.window = window;
  os::GetClientRect(window, &g.client);
  if (g_stretch.load()) {
    g.frameW = kCifW;
    g.frameH = kCifH;
    g.x = 0;
    g.y = 0;
  } else {
    g.frameW = kQcifW;
    g.frameH = kQcifH;
    // A client 240 wide puts the picture at x = 32 + 2 = 34.
    g.x = (g.client.right - g.client.left - kQcifW) / 2 + 2;
    g.y = (g.client.bottom - g.client.top - kQcifH) / 2 + 11;
  }
  g.drawW = g.frameW;
  g.drawH = g.frameH;
  g.bpp = 24;
  BuildTables(g.tables, 4);
  os::BITMAPINFO info;
  info.bmiHeader.biWidth = g.frameW;
  info.bmiHeader.biHeight = g.frameH;  // bottom-up
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = os::BI_BITFIELDS;
  const uint32_t masks[3] = {0xF00, 0xF0, 0xF};
  std::memcpy(info.bmiColors, masks, sizeof masks);
  os::HDC dc = os::GetDC(window);
  void* bits = nullptr;
  g.dib = os::CreateDIBSection(dc, &info, os::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc) os::ReleaseDC(window, dc);
  // A failed open gives back what it took and leaves `open` at 0, so a later open can start
  // afresh.
  if (!g.dib || !bits) {
    if (g.dib) os::DeleteObject(g.dib);
    g.dib = nullptr;
    g.scratch.clear();
    return 0;
  }
  g.dibBits = static_cast<uint8_t*>(bits);
  g.dibW = g.frameW;
  g.dibH = g.frameH;
  g_drawEnabled = 1;
  g.open = 1;
  RateStart();
  return 1;
}

void csDisplayCloseGDI() {
  // The pixel memory belongs to the DIB section and goes with it, so `dibBits` must be cleared
  // along with the handle.
  if (g.dib) os::DeleteObject(g.dib);
  g.dib = nullptr;
  g.dibBits = nullptr;
  g.scratch.clear();
  g.scratch.shrink_to_fit();
  g_drawEnabled = 0;
  g.open = 0;
}

void qxDisplayFrameGDI(const uint8_t* frame, int width, int isRgb) {
  if (!g.open || !frame || !g.dibBits || !g_drawEnabled.load()) return;
  int fw = width == kCifW ? kCifW : kQcifW;
  int fh = width == kCifW ? kCifH : kQcifH;
  if (HalfRateDrops()) return;
  // The DIB has the size taken at open; a smaller frame fills its bottom-left part, a
  // larger one is not drawn (it would not fit).
  if (fw > g.dibW || fh > g.dibH) return;
  // DIB rows are padded to whole 4-byte units: 176 pixels take 528 bytes and 352 take 1,056.
  int rowBytes = ((g.dibW * 24 + 31) / 32) * 4;
  // Memory starts with the lowest row, so skipping dibH - fh rows puts a smaller frame at the top
  // left of the picture. QCIF in a CIF DIB starts at 144 * 1,056 = 152,064.
  uint8_t* target = g.dibBits + static_cast<size_t>(g.dibH - fh) * rowBytes;
  if (isRgb) {
    Convert565To24(reinterpret_cast<const uint16_t*>(frame), fw, fh, target, rowBytes);
  } else {
    size_t ySize = static_cast<size_t>(fw) * fh;
    std::memcpy(g.scratch.data(), frame, ySize + 2 * (ySize / 4));
    ConvertTo24(g.tables, g.scratch.data(), fw, fh, target, rowBytes);
  }
  os::HDC dc = os::GetDC(g.window);
  if (!dc) return;
  os::HDC mem = os::CreateCompatibleDC(dc);
  os::HGDIOBJ old = os::SelectObject(mem, g.dib);
  if (g_stretch.load()) {
    // The zoom scales the whole DIB to 240 x 196 below the top 20 pixels; otherwise it is copied
    // one to one to the place worked out at open.
    os::StretchBlt(dc, 0, 20, 240, 196, mem, 0, 0, g.dibW, g.dibH, os::SRCCOPY);
  } else {
    os::BitBlt(dc, g.x, g.y, g.dibW, g.dibH, mem, 0, 0, os::SRCCOPY);
  }
  // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected into
  // a device context.
  os::SelectObject(mem, old);
  os::DeleteDC(mem);
  os::ReleaseDC(g.window, dc);
  RateMeter();
}

// Close the previous path first: `mode` is reset here, and qxDisplayClose goes by it alone. The
// model is read before anything else because csDisplayInitGAPI chooses placement and source by it.
// Models 104 and 105 try the overlay first and fall back to the usual two paths.
int qxDisplayOpen(os::HWND window, int x, int y, int width, int height) {
  g.model = qxDevModelGet();
  g.mode = VIDEO_DISPLAY_NONE;
  if ((g.model == 104 || g.model == 105) && qxOverlayEscapeOpen()) {
    g.mode = VIDEO_DISPLAY_OVERLAY;
    return VIDEO_DISPLAY_OVERLAY;
  }
  if (csDisplayInitGAPI(window, x, y, width, height)) {
    g.mode = VIDEO_DISPLAY_DIRECT;
  } else if (csDisplayInitGDI(window, x, y, width, height)) {
    g.mode = VIDEO_DISPLAY_GDI;
  }
  return g.mode;
}

// Resetting the mode makes a second close do nothing, and frames arriving afterwards are ignored
// by qxDisplayFrame.
void qxDisplayClose() {
  if (g.mode == VIDEO_DISPLAY_OVERLAY) qxOverlayEscapeClose();
  else if (g.mode == VIDEO_DISPLAY_DIRECT) csDisplayCloseGX();
  else if (g.mode == VIDEO_DISPLAY_GDI) csDisplayCloseGDI();
  g.mode = VIDEO_DISPLAY_NONE;
}

void qxDisplayFrame(const uint8_t* frame, int width, int isRgb) {
  if (g.mode == VIDEO_DISPLAY_OVERLAY) qxOverlayEscapeFrame(frame, width, isRgb);
  else if (g.mode == VIDEO_DISPLAY_DIRECT) qxDisplayFrameGAPI(frame, width, isRgb);
  else if (g.mode == VIDEO_DISPLAY_GDI) qxDisplayFrameGDI(frame, width, isRgb);
}

void qxDisplayActiveSet(int active) { g_displayActive = active; }
// The argument is the drawing switch itself: 0 pauses both the direct and the GDI path, and a
// non-zero value resumes them.
void qxDisplayPauseSet(int drawEnabled) { g_drawEnabled = drawEnabled; }
void qxDisplaySuspendSet(int suspend) { g_suspendDirect = suspend; }
// The direct path reads this with each frame. The GDI path reads it with each blit too, but fixes
// its DIB size from it only at open.
void qxDisplayStretchSet(int stretch) { g_stretch = stretch; }
int qxDisplayStretchGet() { return g_stretch.load(); }

int qxDisplayIsCIF(int clear) {
  if (!clear) return g_lastWasCif.load();
  g_lastWasCif = 0;
  return 0;
}

void qxDisplayFpsTextGet(char16_t* out) {
  if (!out) return;
  std::memcpy(out, g.fpsText, sizeof g.fpsText);
  // The terminator is forced, so the caller gets a closed string whatever the buffer held.
  out[15] = 0;
}

VideoDisplayInfo qxDisplayInfoGet() {
  return VideoDisplayInfo{g.mode, g.x, g.y, g.drawW, g.drawH, g.halfRate, g.framesDrawn, g.framesDropped};
}
