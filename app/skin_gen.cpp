// Writes the phone's default skin into a folder: the skin file "DuvraUI.ini" and its four
// bitmaps (background, number-key face, option-key face, long-key face); and the splash
// picture, bitmap resource 149, and the taskbar icons 114, 116 and 117 into the resource
// folder. Run at build time; the phone installs the skin into the device root on its first
// start.
//
// Faces hold three pictures of the key stacked vertically (normal, pressed, disabled), each
// as large as the key; magenta (255, 0, 255) marks the transparent corners. Everything is
// drawn here from simple shapes, so one background serves the three screen shapes (the
// program stretches it to each).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int r, g, b;
};

struct Image {
  int w, h;
  std::vector<Rgb> px;
  Image(int width, int height, Rgb fill) : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
  Rgb& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
};

int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

Rgb mix(Rgb a, Rgb b, double t) {
  return {clamp(static_cast<int>(std::lround(a.r + (b.r - a.r) * t))),
          clamp(static_cast<int>(std::lround(a.g + (b.g - a.g) * t))),
          clamp(static_cast<int>(std::lround(a.b + (b.b - a.b) * t)))};
}

bool write_bmp(const std::string& path, const Image& img) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  int row = (img.w * 3 + 3) & ~3;
  uint32_t data = static_cast<uint32_t>(row) * img.h;
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(img.w));
  put32(22, static_cast<uint32_t>(img.h));  // positive: rows bottom-up
  header[26] = 1;
  header[28] = 24;
  put32(34, data);
  put32(38, 3780);  // 96 dpi
  put32(42, 3780);
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<uint8_t> line(static_cast<size_t>(row), 0);
  for (int y = img.h - 1; ok && y >= 0; --y) {
    for (int x = 0; x < img.w; ++x) {
      Rgb c = const_cast<Image&>(img).at(x, y);
      line[x * 3] = static_cast<uint8_t>(c.b);
      line[x * 3 + 1] = static_cast<uint8_t>(c.g);
      line[x * 3 + 2] = static_cast<uint8_t>(c.r);
    }
    ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  return std::fclose(f) == 0 && ok;
}

// Distance of (x, y) outside a rounded rectangle's inner corner circle (<= 0: inside).
bool inside_rounded(int x, int y, int w, int h, int radius) {
  int cx = x < radius ? radius : x >= w - radius ? w - radius - 1 : x;
  int cy = y < radius ? radius : y >= h - radius ? h - radius - 1 : y;
  double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= (radius + 0.25) * (radius + 0.25);
}

// One key picture at (0, top) of size w x h: rounded body with a vertical gradient, a light
// rim above and a dark rim below (raised), or the reverse (pressed), or flat (disabled).
void draw_key(Image& img, int top, int w, int h, Rgb light, Rgb dark, int state) {
  const Rgb magenta{255, 0, 255};
  const int margin = 2, radius = 7;
  int kw = w - 2 * margin, kh = h - 2 * margin;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int lx = x - margin, ly = y - margin;
      Rgb c = magenta;
      if (lx >= 0 && ly >= 0 && lx < kw && ly < kh && inside_rounded(lx, ly, kw, kh, radius)) {
        double t = static_cast<double>(ly) / (kh - 1);
        if (state == 1) t = 1.0 - t;
        c = mix(light, dark, t);
        if (state == 2) c = mix(Rgb{70, 70, 74}, Rgb{52, 52, 56}, t);
        bool rim_top = !inside_rounded(lx, ly - 2, kw, kh, radius) || ly < 2;
        bool rim_bottom = !inside_rounded(lx, ly + 2, kw, kh, radius) || ly >= kh - 2;
        bool rim_side = !inside_rounded(lx - 2, ly, kw, kh, radius) || !inside_rounded(lx + 2, ly, kw, kh, radius) || lx < 2 || lx >= kw - 2;
        if (rim_top || rim_bottom || rim_side) {
          Rgb hi{205, 212, 224}, lo{18, 20, 26};
          if (state == 1) std::swap(hi, lo);
          if (state == 2) hi = lo = Rgb{88, 88, 92};
          c = rim_bottom ? lo : rim_top ? hi : mix(hi, lo, t);
        }
      }
      img.at(x, top + y) = c;
    }
  }
}

Image make_face(int w, int h, Rgb light, Rgb dark) {
  Image img(w, 3 * h, Rgb{255, 0, 255});
  for (int state = 0; state < 3; ++state) draw_key(img, state * h, w, h, light, dark, state);
  return img;
}

Image make_background() {
  const int w = 240, h = 268;
  Image img(w, h, Rgb{0, 0, 0});
  const Rgb top{58, 64, 78}, bottom{22, 24, 30};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb c = mix(top, bottom, static_cast<double>(y) / (h - 1));
      // A soft light falling from the upper left.
      double d = std::hypot(x - 40.0, y - 20.0) / 320.0;
      c = mix(Rgb{c.r + 18, c.g + 18, c.b + 22}, c, d > 1 ? 1 : d);
      // Fine horizontal grain, as on brushed metal.
      int grain = ((x * 7 + y * 13) % 5 == 0) ? 3 : 0;
      img.at(x, y) = {clamp(c.r + grain), clamp(c.g + grain), clamp(c.b + grain)};
    }
  }
  return img;
}

// The splash picture (bitmap resource 149): a night-blue field with a handset and three
// sound waves; the program writes its status line over the band near the bottom.
Image make_splash() {
  const int w = 220, h = 180;
  Image img(w, h, Rgb{0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at(x, y) = mix(Rgb{24, 48, 96}, Rgb{6, 12, 30}, std::hypot(x - 110.0, y - 60.0) / 160.0 > 1 ? 1 : std::hypot(x - 110.0, y - 60.0) / 160.0);
  const Rgb white{236, 242, 255}, wave{120, 190, 255};
  // Handset: two ear and mouth pieces joined by a slanted grip.
  auto disc = [&](double cx, double cy, double r, Rgb c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::hypot(x - cx, y - cy) <= r) img.at(x, y) = c;
  };
  for (double t = 0; t <= 1.0; t += 0.01) disc(70 + 50 * t, 100 - 60 * t + 18 * std::sin(t * 3.14159), 9, white);
  disc(66, 104, 15, white);
  disc(124, 36, 15, white);
  // Sound waves to the right of the mouth piece.
  for (int k = 1; k <= 3; ++k) {
    double r = 18.0 + 14.0 * k;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double d = std::hypot(x - 124.0, y - 36.0);
        double a = std::atan2(y - 36.0, x - 124.0);
        if (std::fabs(d - r) < 2.5 && a > -0.2 && a < 1.3) img.at(x, y) = wave;
      }
  }
  return img;
}

// A taskbar icon, 16 x 16: a round badge in the state's colour with a white handset,
// magenta (transparent) around it.
Image make_tray_icon(Rgb badge) {
  constexpr int n = 16;
  Image img(n, n, Rgb{255, 0, 255});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double d = std::hypot(x - 7.5, y - 7.5);
      if (d <= 7.5) img.at(x, y) = d > 6.5 ? mix(badge, Rgb{0, 0, 0}, 0.45) : badge;
    }
  // The handset: two ear pieces joined by a bar.
  for (int x = 4; x <= 11; ++x) img.at(x, 5) = Rgb{255, 255, 255};
  for (int y = 5; y <= 10; ++y)
    for (int x : {4, 5, 10, 11}) img.at(x, y) = Rgb{255, 255, 255};
  return img;
}

const char kSkinFile[] =
    "; Default skin of the Duvra phone. Lines end with CR LF.\r\n"
    "[main]\r\n"
    "appname=Zenvaro\r\n"
    "[skin]\r\n"
    "szBack=DuvraBack.bmp\r\n"
    "szButNum=DuvraButNum.bmp\r\n"
    "szButOpt=DuvraButOpt.bmp\r\n"
    "szButLong=DuvraButLong.bmp\r\n"
    "bButEtched=1\r\n"
    "szColorButNumR=255\r\nszColorButNumG=255\r\nszColorButNumB=255\r\n"
    "szColorButActionR=255\r\nszColorButActionG=220\r\nszColorButActionB=64\r\n"
    "szColorButInfoR=96\r\nszColorButInfoG=255\r\nszColorButInfoB=96\r\n"
    "szColorButNormalR=96\r\nszColorButNormalG=224\r\nszColorButNormalB=255\r\n"
    "szColorButDsbldR=110\r\nszColorButDsbldG=110\r\nszColorButDsbldB=116\r\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SKIN-FOLDER RESOURCE-FOLDER\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  const std::string res = argv[2];
  // Taskbar icons: 114 ready, 116 busy starting or ringing, 117 in a call or without network.
  bool ok = write_bmp(res + "/icon-114.bmp", make_tray_icon(Rgb{40, 170, 70})) &&
            write_bmp(res + "/icon-116.bmp", make_tray_icon(Rgb{235, 170, 20})) &&
            write_bmp(res + "/icon-117.bmp", make_tray_icon(Rgb{210, 40, 40}));
  ok = ok && write_bmp(res + "/149.bmp", make_splash()) && write_bmp(dir + "/DuvraBack.bmp", make_background()) &&
            write_bmp(dir + "/DuvraButNum.bmp", make_face(45, 45, Rgb{92, 98, 112}, Rgb{38, 42, 52})) &&
            write_bmp(dir + "/DuvraButOpt.bmp", make_face(90, 45, Rgb{70, 96, 150}, Rgb{26, 40, 78})) &&
            write_bmp(dir + "/DuvraButLong.bmp", make_face(75, 45, Rgb{80, 110, 96}, Rgb{28, 48, 40}));
  FILE* f = std::fopen((dir + "/DuvraUI.ini").c_str(), "wb");
  if (f == nullptr) return 1;
  ok = std::fwrite(kSkinFile, 1, sizeof kSkinFile - 1, f) == sizeof kSkinFile - 1 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "%s: cannot write the skin into %s\n", argv[0], dir.c_str());
  return ok ? 0 : 1;
}
