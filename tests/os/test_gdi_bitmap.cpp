// BMP files (good ones of every depth and broken ones), DIB sections and PNG files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/gdi/gdi.h"

namespace {

using namespace os;

// Stores the low 16 bits of x with the lowest byte first, the byte order of BMP fields. The vector
// must already reach at + 1, since operator[] does not grow it.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = x & 0xFF;
  v[at + 1] = (x >> 8) & 0xFF;
}
// Like Put16 but four bytes. A negative number cast to uint32_t keeps its two's complement form,
// so -5 is stored as FB FF FF FF.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// A BMP file of the given depth whose pixel (x, y) has a colour made from x and y, written
// independently of the reader: headers by hand, rows bottom-up, each padded to 4 bytes.
struct Bmp {
  std::vector<uint8_t> bytes;
  int width, height, bpp;
  // Worked out from the same x and y as the file bytes, never read back from them, so a mistake in
  // the reader cannot hide in it.
  std::vector<uint32_t> expected;  // 0x00RRGGBB, rows top-down
};

// Sizes the whole file first and then fills it in place. Ask for bitfields565 only with bpp 16:
// the masks are written at whatever depth is given, but only the 16-bit branch packs pixels to
// match them.
Bmp MakeBmp(int width, int height, int bpp, bool top_down = false, bool bitfields565 = false) {
  Bmp b{{}, width, height, bpp, {}};
  int palette = bpp <= 8 ? (1 << bpp) : 0;
  // File header, info header, optional masks, then four bytes per palette entry: an 8-bit file has
  // its pixels at 54 + 4 * 256 = 1078.
  size_t header = 14 + 40 + (bitfields565 ? 12 : 0) + 4 * palette;
  // Rounds the row up to whole 32-bit words. Seven pixels at 24 bits are 168 bits, (168 + 31) / 32
  // = 6 words, so 24 bytes of which 21 are used.
  size_t row = ((width * bpp + 31) / 32) * 4;
  // The zero fill matters later: packed indexes are ORed into the rows, and header fields not set
  // below, such as the colour count at 46, have to read as 0.
  b.bytes.assign(header + row * height, 0);
  b.bytes[0] = 'B';
  b.bytes[1] = 'M';
  Put32(b.bytes, 2, static_cast<uint32_t>(b.bytes.size()));
  Put32(b.bytes, 10, static_cast<uint32_t>(header));
  Put32(b.bytes, 14, 40);
  Put32(b.bytes, 18, static_cast<uint32_t>(width));
  // The sign of the height carries the row order: negative means that the first row in the file is
  // the top one.
  Put32(b.bytes, 22, static_cast<uint32_t>(top_down ? -height : height));
  Put16(b.bytes, 26, 1);
  Put16(b.bytes, 28, static_cast<uint32_t>(bpp));
  Put32(b.bytes, 30, bitfields565 ? BI_BITFIELDS : BI_RGB);
  size_t at = 54;
  if (bitfields565) {
    // The masks for red, green and blue stand between the info header and the pixels, and header
    // already counts their 12 bytes.
    Put32(b.bytes, at, 0xF800);
    Put32(b.bytes, at + 4, 0x07E0);
    Put32(b.bytes, at + 8, 0x001F);
    at += 12;
  }
  for (int i = 0; i < palette; ++i) {
    // The blue value wraps at 256, so entry 100 gets 300 - 256 = 44. The fourth byte of an entry
    // stays 0.
    b.bytes[at + 4 * i] = static_cast<uint8_t>(i * 3);       // blue
    b.bytes[at + 4 * i + 1] = static_cast<uint8_t>(255 - i);  // green
    b.bytes[at + 4 * i + 2] = static_cast<uint8_t>(i);        // red
  }
  b.expected.resize(width * height);
  for (int y = 0; y < height; ++y) {
    // In a bottom-up file of height 5, picture row 0 goes to file row 4 and row 4 to file row 0.
    size_t file_row = top_down ? y : height - 1 - y;
    uint8_t* p = b.bytes.data() + header + file_row * row;
    for (int x = 0; x < width; ++x) {
      uint32_t& e = b.expected[y * width + x];
      if (bpp <= 8) {
        // The modulus keeps the index inside the palette. At 4 bits, x = 3 and y = 2 give 7; at 1
        // bit the 2 * y term drops out and the columns simply alternate.
        int index = (x + 2 * y) % (1 << bpp);
        int per = 8 / bpp;
        // The leftmost pixel takes the highest bits of its byte. At 4 bits x = 0 is shifted by 4
        // and x = 1 by 0; at 1 bit x = 0 is shifted by 7.
        p[x / per] |= static_cast<uint8_t>(index << (8 - bpp * (x % per + 1)));
        // Repeats the palette formulas, with the same wrap of blue at 256.
        e = (uint32_t(index) << 16) | (uint32_t(255 - index) << 8) | uint32_t(index * 3 & 0xFF);
      } else if (bpp == 16) {
        uint32_t r = (x * 3) & 31, g = (y * 5) & 31, bl = (x + y) & 31;
        // With 5-6-5 the green field has six bits, so g is doubled to fill it; without masks each
        // colour has five bits and the top bit stays 0.
        uint32_t v = bitfields565 ? (r << 11) | ((g * 2) << 5) | bl : (r << 10) | (g << 5) | bl;
        p[2 * x] = v & 0xFF;
        p[2 * x + 1] = v >> 8;
        // Widens to eight bits by repeating the top bits at the bottom, so that a full field
        // becomes 255. For g = 20 the 5-bit form gives 160 | 5 = 165, and the 6-bit form, holding
        // 40, gives 160 | 2 = 162.
        uint32_t g8 = bitfields565 ? ((g * 2) << 2) | ((g * 2) >> 4) : (g << 3) | (g >> 2);
        e = (((r << 3) | (r >> 2)) << 16) | (g8 << 8) | ((bl << 3) | (bl >> 2));
      } else {
        uint8_t r = static_cast<uint8_t>(x * 20), g = static_cast<uint8_t>(y * 30),
                bl = static_cast<uint8_t>(x ^ y);
        // Three or four bytes per pixel; at 32 bits the fourth byte is left 0.
        int n = bpp / 8;
        p[n * x] = bl;
        p[n * x + 1] = g;
        p[n * x + 2] = r;
        e = (uint32_t(r) << 16) | (uint32_t(g) << 8) | bl;
      }
    }
  }
  return b;
}

// Copies the surface row by row through its stride, which may exceed the width, and masks off the
// top byte. Without a surface the result is empty, so a comparison fails instead of reading
// through null.
std::vector<uint32_t> PixelsOf(HBITMAP bmp) {
  const Surface* s = GetBitmapSurface(bmp);
  std::vector<uint32_t> out;
  if (!s) return out;
  for (int y = 0; y < s->height; ++y)
    for (int x = 0; x < s->width; ++x) out.push_back(s->pixels[y * s->stride + x] & 0xFFFFFF);
  return out;
}

TEST(GdiBmp, EveryDepthReadsAsWritten) {
  struct Case {
    int bpp;
    bool top_down;
    bool b565;
  } cases[] = {{1, false, false}, {4, false, false}, {8, false, false}, {8, true, false},
               {16, false, false}, {16, false, true}, {24, false, false}, {24, true, false},
               {32, false, false}};
  for (const Case& k : cases) {
    // Widths that need row padding at every depth.
    Bmp b = MakeBmp(7, 5, k.bpp, k.top_down, k.b565);
    HBITMAP bmp = LoadBitmapMemory(b.bytes.data(), b.bytes.size());
    ASSERT_NE(bmp, nullptr) << k.bpp;
    BITMAP info;
    ASSERT_GT(GetObject(bmp, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 7);
    // Holds for the top-down cases too, whose files store -5: the reported height is positive.
    EXPECT_EQ(info.bmHeight, 5);
    EXPECT_EQ(PixelsOf(bmp), b.expected) << k.bpp << " " << k.top_down << " " << k.b565;
    DeleteObject(bmp);
  }
}

TEST(GdiBmp, BrokenFilesAreRefused) {
  Bmp good = MakeBmp(4, 4, 24);
  // The untouched file has to load, so that each refusal below can only come from the one field
  // that was changed.
  ASSERT_NE(LoadBitmapMemory(good.bytes.data(), good.bytes.size()), nullptr);
  // at is an offset into the file: 10 holds the start of the pixels, 14 the header size, 18 the
  // width, 22 the height, 28 the depth and 30 the compression. A height of 5 needs 60 bytes of
  // rows where the file has 48, and 0x80000000 has no positive counterpart in 32 bits.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int width;  // 2 or 4 bytes
  } cases[] = {
      {"not BM", 0, 'X', 1},
      {"pixels start past the end", 10, 1u << 30, 4},
      {"pixels start inside the header", 10, 20, 4},
      {"header longer than the file", 14, 1u << 20, 4},
      {"zero width", 18, 0, 4},
      {"negative width", 18, 0xFFFFFFF0u, 4},
      {"huge width", 18, 1u << 20, 4},
      {"huge height", 22, 1u << 20, 4},
      {"smallest negative height", 22, 0x80000000u, 4},
      {"rows past the end", 22, 5, 4},
      {"odd depth", 28, 7, 2},
      {"run-length compression", 30, 1, 4},
  };
  for (const Case& k : cases) {
    // A new copy for each case, so that damage does not add up.
    std::vector<uint8_t> bad = good.bytes;
    // One byte only, so the M after the replaced B stays.
    if (k.width == 1) bad[k.at] = static_cast<uint8_t>(k.value);
    else if (k.width == 2) Put16(bad, k.at, k.value);
    else Put32(bad, k.at, k.value);
    EXPECT_EQ(LoadBitmapMemory(bad.data(), bad.size()), nullptr) << k.what;
  }
  // Cut short anywhere: never read past the end.
  for (size_t n = 0; n < good.bytes.size(); ++n)
    ASSERT_EQ(LoadBitmapMemory(good.bytes.data(), n), nullptr) << n;
  // A palette larger than 256 entries, or one running past the end.
  Bmp pal = MakeBmp(4, 4, 8);
  std::vector<uint8_t> bad = pal.bytes;
  // Offset 46 is the number of palette colours, left 0 by MakeBmp for a full table. 257 is one
  // more than an 8-bit index can reach.
  Put32(bad, 46, 257);
  EXPECT_EQ(LoadBitmapMemory(bad.data(), bad.size()), nullptr);
  // Indexes beyond a short palette read as black instead of past the table.
  Bmp small = MakeBmp(4, 1, 8);
  // Only the count shrinks to 2; the table and the pixel offset stay as they were. The single row
  // holds the indexes 0, 1, 2 and 3.
  Put32(small.bytes, 46, 2);
  HBITMAP bmp = LoadBitmapMemory(small.bytes.data(), small.bytes.size());
  ASSERT_NE(bmp, nullptr);
  std::vector<uint32_t> px = PixelsOf(bmp);
  EXPECT_EQ(px[0], small.expected[0]);
  // The file still has bytes for entry 3 (red 3, green 252, blue 9), so black shows that the
  // stated count decides.
  EXPECT_EQ(px[3], 0u);  // index 3
  DeleteObject(bmp);
  EXPECT_EQ(LoadBitmapFile("/nonexistent/skin.bmp"), nullptr);
}

TEST(GdiDib, TwentyFourBitSectionIsDrawnAndDrawnOn) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = 3;
  info.bmiHeader.biHeight = 2;  // bottom-up
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  auto* b = static_cast<uint8_t*>(bits);
  // The first row in memory is the bottom row; rows are 12 bytes (9 padded to 4).
  b[0] = 0x11; b[1] = 0x22; b[2] = 0x33;  // bottom-left: B G R
  b[12] = 0x44; b[13] = 0x55; b[14] = 0x66;  // top-left
  Surface* screen = CreateSurface(3, 2, 96, 96);
  HDC dc = CreateSurfaceDC(screen, RECT{0, 0, 3, 2}, POINT{});
  HDC mem = CreateCompatibleDC(dc);
  // The object selected before is kept, to be put back before the section is deleted.
  HGDIOBJ old = SelectObject(mem, dib);
  ASSERT_TRUE(BitBlt(dc, 0, 0, 3, 2, mem, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0x33, 0x22, 0x11));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x66, 0x55, 0x44));
  // Changing the bits after selection is seen by the next blit.
  b[3] = 0xAA;
  BitBlt(dc, 0, 0, 3, 2, mem, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0xAA));
  // Drawing into the section lands in its bits.
  RECT px{2, 0, 3, 1};
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  FillRect(mem, &px, brush);
  // Pixel (2, 0) is in the top row, which starts at byte 12, and its offset there is 2 * 3 = 6.
  // The bytes run blue, green, red, so RGB(1, 2, 3) reads 3, 2, 1.
  EXPECT_EQ(b[12 + 6], 3);
  EXPECT_EQ(b[12 + 7], 2);
  EXPECT_EQ(b[12 + 8], 1);
  BITMAP desc;
  GetObject(dib, sizeof desc, &desc);
  EXPECT_EQ(desc.bmBits, bits);
  EXPECT_EQ(desc.bmWidthBytes, 12);
  EXPECT_EQ(desc.bmBitsPixel, 24);
  // The section leaves the DC first, then the DCs go, then the surface and the objects they used.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseSurfaceDC(dc);
  DestroySurface(screen);
  DeleteObject(dib);
  DeleteObject(brush);
}

TEST(GdiDib, ThirtyTwoAndSixteenBitSections) {
  struct Case {
    int bpp;
    int height;
    bool masks565;
  } cases[] = {{32, 2, false}, {32, -2, false}, {16, 2, true}};
  for (const Case& k : cases) {
    BITMAPINFO info;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = k.height;
    info.bmiHeader.biBitCount = static_cast<uint16_t>(k.bpp);
    if (k.masks565) {
      info.bmiHeader.biCompression = BI_BITFIELDS;
      uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
      // With BI_BITFIELDS the three masks take the place of the colour table right after the
      // header.
      std::memcpy(info.bmiColors, masks, sizeof masks);
    }
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    // Pixel (1, top row) set to pure red in the section's own layout.
    int top_row = k.height > 0 ? 1 : 0;
    if (k.bpp == 32) {
      static_cast<uint32_t*>(bits)[top_row * 2 + 1] = 0x00FF0000;
    } else {
      // Two 16-bit pixels fill a row of 4 bytes without padding. Pure red is 0xF800, stored low
      // byte first as 00 F8.
      auto* p = static_cast<uint8_t*>(bits) + top_row * 4 + 2;
      p[0] = 0x00;
      p[1] = 0xF8;
    }
    // The surface is asked for after the bits were written, so it has to reflect them.
    const Surface* s = GetBitmapSurface(dib);
    ASSERT_NE(s, nullptr);
    // Surface rows run top-down whatever the section's order, so index 1 is the same point in each
    // case. The five red bits, all set, must widen to 255.
    EXPECT_EQ(s->pixels[1] & 0xFFFFFF, 0xFF0000u) << k.bpp << " " << k.height;
    EXPECT_EQ(s->pixels[0] & 0xFFFFFF, 0u);
    DeleteObject(dib);
  }
  BITMAPINFO bad;
  bad.bmiHeader.biWidth = 2;
  bad.bmiHeader.biHeight = 2;
  bad.bmiHeader.biBitCount = 8;
  // Starts as a non-null value, so that null afterwards shows the failed call cleared it.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
}

TEST(GdiPng, SavedAreaReadsBackPixelForPixel) {
  Surface* s = CreateSurface(17, 9, 96, 96);
  // Each colour stays within its byte: the largest are 16 * 15 = 240, 8 * 28 = 224 and 16 ^ 8 =
  // 24. The top byte is 0.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) s->pixels[y * s->stride + x] = (x * 15) << 16 | (y * 28) << 8 | (x ^ y);
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/duvra-png-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/part.png";
  // The right edge 40 is cut to 17, giving 17 - 3 = 14 columns; the rows 2 to 6 all exist.
  RECT area{3, 2, 40, 7};  // clipped to the surface: 14 x 5
  ASSERT_TRUE(SaveSurfacePng(s, &area, path.c_str()));
  Surface* back = LoadSurfacePng(path.c_str());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->width, 14);
  ASSERT_EQ(back->height, 5);
  // Point (0, 0) of the file is (3, 2) of the surface. Whole pixels are compared, top byte
  // included.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 14; ++x)
      ASSERT_EQ(back->pixels[y * back->stride + x], s->pixels[(y + 2) * s->stride + x + 3]);
  // Shares no pixel with the surface, so there is nothing to save.
  RECT outside{20, 20, 30, 30};
  EXPECT_FALSE(SaveSurfacePng(s, &outside, path.c_str()));
  EXPECT_FALSE(SaveSurfacePng(s, nullptr, (std::string(dir) + "/no/such/dir.png").c_str()));
  EXPECT_EQ(LoadSurfacePng((std::string(dir) + "/missing.png").c_str()), nullptr);
  // rmdir removes only an empty directory, so the picture goes first.
  unlink(path.c_str());
  rmdir(dir);
  DestroySurface(back);
  DestroySurface(s);
}

}  // namespace
