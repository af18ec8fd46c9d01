// Surfaces, device contexts, objects, fills, shapes, edges and blits.
#include "os/gdi/gdi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace os;

// Reads the surface directly, in surface coordinates and as 0xRRGGBB. GetPixel instead takes the
// DC's logical coordinates and returns a COLORREF with red in the low byte, so pure red is
// 0xFF0000 here but 0x0000FF there.
uint32_t At(const Surface* s, int x, int y) { return s->pixels[y * s->stride + x]; }

// Owns a surface and a DC that draws on it. Clip and origin are given in surface coordinates.
struct Canvas {
  Surface* surface;
  HDC dc;
  Canvas(int w, int h, int dpi = 96, RECT clip = {0, 0, 0, 0}, POINT origin = {0, 0}) {
    surface = CreateSurface(w, h, dpi, dpi);
    // A clip whose right edge is 0 stands for the whole surface, which is what the default
    // argument relies on.
    if (clip.right == 0) clip = RECT{0, 0, w, h};
    dc = CreateSurfaceDC(surface, clip, origin);
  }
  ~Canvas() {
    // The DC goes before the surface it draws on.
    ReleaseSurfaceDC(dc);
    DestroySurface(surface);
  }
};

TEST(GdiSurface, SizesAreCheckedAndDpiIsReported) {
  EXPECT_EQ(CreateSurface(0, 10, 96, 96), nullptr);
  EXPECT_EQ(CreateSurface(10, -1, 96, 96), nullptr);
  // Too large a width is refused even when the height is small.
  EXPECT_EQ(CreateSurface(100000, 10, 96, 96), nullptr);
  for (int dpi : {96, 192}) {
    // The size grows with the dpi: 192 gives 480 by 640 pixels, the same physical size as 240 by
    // 320 at 96.
    Canvas c(240 * dpi / 96, 320 * dpi / 96, dpi);
    EXPECT_EQ(GetDeviceCaps(c.dc, LOGPIXELSX), dpi);
    EXPECT_EQ(GetDeviceCaps(c.dc, LOGPIXELSY), dpi);
    EXPECT_EQ(GetDeviceCaps(c.dc, HORZRES), 240 * dpi / 96);
    EXPECT_EQ(GetDeviceCaps(c.dc, VERTRES), 320 * dpi / 96);
    // A memory DC made like it reports the same dpi.
    HDC mem = CreateCompatibleDC(c.dc);
    EXPECT_EQ(GetDeviceCaps(mem, LOGPIXELSY), dpi);
    DeleteDC(mem);
  }
}

TEST(GdiSurface, WindowDcDrawsAtItsOriginAndOnlyInsideItsClip) {
  // A DC for a window at (10, 20) whose visible part is (10, 20)-(40, 50).
  Canvas c(64, 64, 96, RECT{10, 20, 40, 50}, POINT{10, 20});
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Moved by the origin this is (-90, -80)-(110, 120) on the surface, larger than all of it, so
  // the clip alone decides what turns red.
  RECT all{-100, -100, 100, 100};
  ASSERT_TRUE(FillRect(c.dc, &all, red));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inside = x >= 10 && x < 40 && y >= 20 && y < 50;
      ASSERT_EQ(At(c.surface, x, y), inside ? 0xFF0000u : 0u) << x << "," << y;
    }
  // Logical (0, 0) is the window's corner.
  EXPECT_EQ(SetPixel(c.dc, 0, 0, RGB(0, 0, 255)), RGB(0, 0, 255));
  EXPECT_EQ(At(c.surface, 10, 20), 0x0000FFu);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 255));
  // Logical x 30 is surface column 40, the first one past the clip, because right edges are
  // exclusive.
  EXPECT_EQ(SetPixel(c.dc, 30, 0, RGB(0, 0, 255)), CLR_INVALID);  // outside the clip
  RECT box;
  ASSERT_TRUE(GetClipBox(c.dc, &box));
  // The box comes back in logical coordinates: surface columns 10 to 40 less the origin's 10 give
  // 0 to 30.
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 30);
  // Also logical, so on the surface the clip is now (15, 25)-(20, 30). The first pixel inside
  // turns white below, and the one at the excluded corner stays red.
  ASSERT_TRUE(IntersectClipRect(c.dc, 5, 5, 10, 10));
  ASSERT_TRUE(FillRect(c.dc, &all, GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(At(c.surface, 15, 25), 0xFFFFFFu);
  EXPECT_EQ(At(c.surface, 20, 30), 0xFF0000u);
  DeleteObject(red);
}

TEST(GdiObjects, StaleHandlesFailInsteadOfDrawing) {
  Canvas c(8, 8);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_TRUE(DeleteObject(brush));
  RECT r{0, 0, 8, 8};
  EXPECT_FALSE(FillRect(c.dc, &r, brush));
  // A second delete of the same handle must be reported as a failure, and so must selecting it.
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_EQ(SelectObject(c.dc, brush), nullptr);
  HDC gone = CreateSurfaceDC(c.surface, r, POINT{});
  ReleaseSurfaceDC(gone);
  EXPECT_FALSE(FillRect(gone, &r, GetStockObject(WHITE_BRUSH)));
  EXPECT_FALSE(DeleteDC(gone));
  // A stale DC answers 0 rather than the dpi of the surface it once drew on.
  EXPECT_EQ(GetDeviceCaps(gone, LOGPIXELSX), 0);
  // Stock objects survive DeleteObject.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_TRUE(FillRect(c.dc, &r, GetStockObject(BLACK_BRUSH)));
}

TEST(GdiObjects, ObjectDeletedWhileSelectedLivesUntilDeselected) {
  Canvas c(8, 8);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  // The returned handle is the DC's default brush, needed below to push the green one out again.
  HGDIOBJ old = SelectObject(c.dc, green);
  ASSERT_NE(old, nullptr);
  // The delete succeeds, but the brush lives on as long as the DC holds it. When it is later
  // deselected, SelectObject returns null, since the handle it would normally give back no longer
  // exists.
  ASSERT_TRUE(DeleteObject(green));
  // Still drawn with by the DC that holds it.
  ASSERT_TRUE(Rectangle(c.dc, 0, 0, 8, 8));
  EXPECT_EQ(At(c.surface, 4, 4), 0x00FF00u);
  // Letting go of it frees it; the handle is stale from then on.
  EXPECT_EQ(SelectObject(c.dc, old), nullptr);
  RECT r{0, 0, 1, 1};
  EXPECT_FALSE(FillRect(c.dc, &r, green));
}

TEST(GdiObjects, BitmapGoesIntoOneMemoryDcAtATime) {
  Canvas c(4, 4);
  HBITMAP bmp = CreateCompatibleBitmap(c.dc, 4, 4);
  HDC a = CreateCompatibleDC(c.dc), b = CreateCompatibleDC(c.dc);
  HGDIOBJ old_a = SelectObject(a, bmp);
  EXPECT_NE(old_a, nullptr);
  // Refused because the first memory DC still holds the bitmap. It becomes free once that DC has
  // its old bitmap back.
  EXPECT_EQ(SelectObject(b, bmp), nullptr);
  EXPECT_EQ(SelectObject(c.dc, bmp), nullptr);  // not into a surface DC
  SelectObject(a, old_a);
  EXPECT_NE(SelectObject(b, bmp), nullptr);
  DeleteDC(a);
  DeleteDC(b);  // deleting the DC lets go of the bitmap
  BITMAP info;
  // On success GetObject returns the number of bytes it filled in.
  ASSERT_EQ(GetObject(bmp, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 4);
  EXPECT_TRUE(DeleteObject(bmp));
}

TEST(GdiShapes, RectangleLinesAndFrames) {
  Canvas c(20, 20);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(c.dc, pen);
  SelectObject(c.dc, brush);
  // Right and bottom are exclusive, so the shape covers columns 2 to 9 and rows 2 to 7, outline
  // included.
  ASSERT_TRUE(Rectangle(c.dc, 2, 2, 10, 8));
  EXPECT_EQ(At(c.surface, 2, 2), 0xFF0000u);  // outline
  EXPECT_EQ(At(c.surface, 9, 7), 0xFF0000u);  // right and bottom edges are inside
  EXPECT_EQ(At(c.surface, 10, 8), 0u);
  EXPECT_EQ(At(c.surface, 5, 5), 0x0000FFu);  // inside
  // A horizontal line leaves its end point out.
  MoveToEx(c.dc, 0, 15, nullptr);
  ASSERT_TRUE(LineTo(c.dc, 5, 15));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(At(c.surface, x, 15), 0xFF0000u);
  EXPECT_EQ(At(c.surface, 5, 15), 0u);
  // A diagonal line steps one pixel per row.
  POINT pts[] = {{12, 10}, {17, 15}};
  ASSERT_TRUE(Polyline(c.dc, pts, 2));
  // Pixels (12, 10) to (16, 14) are checked; the end point (17, 15) is not part of this check.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At(c.surface, 12 + i, 10 + i), 0xFF0000u);
  // A frame with a null pen and null brush draws nothing.
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  // The 400 values are the 20 by 20 pixels of the canvas. This copy serves both the null pen check
  // and the focus frame check.
  std::vector<uint32_t> before(c.surface->pixels, c.surface->pixels + 400);
  Rectangle(c.dc, 0, 0, 20, 20);
  EXPECT_EQ(std::vector<uint32_t>(c.surface->pixels, c.surface->pixels + 400), before);
  // The null pen and brush have taken their places in the DC, so both objects can be freed at
  // once.
  DeleteObject(pen);
  DeleteObject(brush);
  // The focus frame drawn twice leaves the picture as it was.
  RECT f{1, 1, 11, 9};
  DrawFocusRect(c.dc, &f);
  // Without this check, a DrawFocusRect that drew nothing would pass the comparison after the
  // second call.
  EXPECT_NE(std::vector<uint32_t>(c.surface->pixels, c.surface->pixels + 400), before);
  DrawFocusRect(c.dc, &f);
  EXPECT_EQ(std::vector<uint32_t>(c.surface->pixels, c.surface->pixels + 400), before);
}

TEST(GdiShapes, EllipseStaysInsideItsBox) {
  Canvas c(30, 30);
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  // With no outline, the white pixels come from the fill alone.
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  ASSERT_TRUE(Ellipse(c.dc, 5, 5, 25, 15));
  EXPECT_EQ(At(c.surface, 15, 10), 0xFFFFFFu);
  EXPECT_EQ(At(c.surface, 5, 5), 0u);    // corners of the box stay
  EXPECT_EQ(At(c.surface, 24, 14), 0u);
  // Scans all pixels outside columns 5 to 24 and rows 5 to 14; the fill must not have touched
  // them.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      if (x < 5 || x >= 25 || y < 5 || y >= 15) {
        ASSERT_EQ(At(c.surface, x, y), 0u);
      }
}

TEST(GdiEdges, RaisedSunkenAndAdjust) {
  // An edge is two rings, each one pixel wide. The fields hold the expected colours of the outer
  // and the inner ring, with tl for the top and left sides and br for the bottom and right.
  struct Case {
    uint32_t edge;
    COLORREF outer_tl, outer_br, inner_tl, inner_br;
  } cases[] = {
      {EDGE_RAISED, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW),
       GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW)},
      {EDGE_SUNKEN, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT),
       GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT)},
      {EDGE_ETCHED, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT),
       GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW)},
  };
  for (const Case& k : cases) {
    Canvas c(20, 20);
    HDC dc = c.dc;
    RECT r{2, 2, 18, 18};
    // BF_MIDDLE fills the inside with the button face colour. BF_ADJUST shrinks r by both rings,
    // so 2 to 18 becomes 4 to 16.
    ASSERT_TRUE(DrawEdge(dc, &r, k.edge, BF_RECT | BF_MIDDLE | BF_ADJUST));
    // The outer ring lies on row and column 2 and 17, the inner one on 3 and 16. Sampling at 5
    // keeps clear of the corners, where two sides meet.
    EXPECT_EQ(GetPixel(dc, 5, 2), k.outer_tl);
    EXPECT_EQ(GetPixel(dc, 2, 5), k.outer_tl);
    EXPECT_EQ(GetPixel(dc, 5, 17), k.outer_br);
    EXPECT_EQ(GetPixel(dc, 17, 5), k.outer_br);
    EXPECT_EQ(GetPixel(dc, 5, 3), k.inner_tl);
    EXPECT_EQ(GetPixel(dc, 5, 16), k.inner_br);
    EXPECT_EQ(GetPixel(dc, 10, 10), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetPixel(dc, 1, 1), 0u);
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.top, 4);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.bottom, 16);
  }
  // Only the sides asked for are drawn.
  Canvas c(10, 10);
  RECT r{0, 0, 10, 10};
  DrawEdge(c.dc, &r, EDGE_RAISED, BF_BOTTOM);
  EXPECT_EQ(GetPixel(c.dc, 5, 0), 0u);
  EXPECT_EQ(GetPixel(c.dc, 5, 9), GetSysColor(COLOR_3DDKSHADOW));
}

// A 4 x 2 source with distinct pixels in a memory DC.
struct Source {
  // Each pixel encodes its own position as RGB(10x + 1, 10y + 1, 7), so a copied pixel tells where
  // it came from: (3, 1) is RGB(31, 11, 7). None is black, which sets them apart from an untouched
  // destination.
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  explicit Source(HDC like, int w = 4, int h = 2) {
    dc = CreateCompatibleDC(like);
    bitmap = CreateCompatibleBitmap(like, w, h);
    old = SelectObject(dc, bitmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(dc, x, y, RGB(10 * x + 1, 10 * y + 1, 7));
  }
  ~Source() {
    // The old bitmap goes back in first, so that ours is no longer held by a DC when it is
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

TEST(GdiBlit, BitBltCopiesAndClipsToBothSides) {
  Canvas c(10, 10);
  Source s(c.dc);
  ASSERT_TRUE(BitBlt(c.dc, 1, 1, 4, 2, s.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(1, 1, 7));
  // The destination starts at (1, 1), so (4, 2) holds source pixel (3, 1), the last one.
  EXPECT_EQ(GetPixel(c.dc, 4, 2), RGB(31, 11, 7));
  EXPECT_EQ(GetPixel(c.dc, 5, 1), 0u);
  // Past the source's edge nothing is copied; past the destination nothing is written.
  ASSERT_TRUE(BitBlt(c.dc, 6, 6, 8, 8, s.dc, 2, 0, SRCCOPY));
  // Starting at source column 2 leaves 2 columns and 2 rows of the 8 by 8 asked for. Only (6, 6)
  // to (7, 7) are written, so (8, 6) and (6, 8) stay black.
  EXPECT_EQ(GetPixel(c.dc, 6, 6), RGB(21, 1, 7));
  EXPECT_EQ(GetPixel(c.dc, 8, 6), 0u);
  EXPECT_EQ(GetPixel(c.dc, 6, 8), 0u);
  // Raster operations.
  SetPixel(c.dc, 0, 9, RGB(0xF0, 0, 0));
  BitBlt(c.dc, 0, 9, 1, 1, s.dc, 0, 0, SRCPAINT);
  // SRCPAINT is a bitwise OR: 0xF0 with the source's 1 gives 0xF1, and the two zero channels take
  // over 1 and 7. The SRCINVERT that follows is an XOR with the same pixel, which brings back
  // 0xF0, 0, 0.
  EXPECT_EQ(GetPixel(c.dc, 0, 9), RGB(0xF1, 1, 7));
  BitBlt(c.dc, 0, 9, 1, 1, s.dc, 0, 0, SRCINVERT);
  EXPECT_EQ(GetPixel(c.dc, 0, 9), RGB(0xF0, 0, 0));
  // An unknown raster operation must make the call fail.
  EXPECT_FALSE(BitBlt(c.dc, 0, 0, 1, 1, s.dc, 0, 0, 0x12345678));
}

TEST(GdiBlit, OverlappingBlitWithinOneSurfaceScrolls) {
  Canvas c(6, 1);
  for (int x = 0; x < 6; ++x) SetPixel(c.dc, x, 0, RGB(x, 0, 0));
  // The row 0 1 2 3 4 5 must become 0 0 1 2 3 4. A plain copy from left to right would read pixels
  // it had just overwritten and spread the 0 over the whole row.
  ASSERT_TRUE(BitBlt(c.dc, 1, 0, 5, 1, c.dc, 0, 0, SRCCOPY));
  for (int x = 1; x < 6; ++x) EXPECT_EQ(GetPixel(c.dc, x, 0), RGB(x - 1, 0, 0));
}

TEST(GdiBlit, StretchIsNearestNeighbourAndMirrors) {
  Canvas c(8, 4);
  Source s(c.dc);
  ASSERT_TRUE(StretchBlt(c.dc, 0, 0, 8, 4, s.dc, 0, 0, 4, 2, SRCCOPY));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(GetPixel(c.dc, x, y), RGB(10 * (x / 2) + 1, 10 * (y / 2) + 1, 7)) << x << y;
  // Halving picks one of every two.
  Canvas half(2, 1);
  StretchBlt(half.dc, 0, 0, 2, 1, s.dc, 0, 0, 4, 2, SRCCOPY);
  // Of each pair the second is taken, in both directions: destination 0 comes from source (1, 1)
  // and destination 1 from (3, 1).
  EXPECT_EQ(GetPixel(half.dc, 0, 0), RGB(11, 11, 7));
  EXPECT_EQ(GetPixel(half.dc, 1, 0), RGB(31, 11, 7));
  // A negative width mirrors; the block runs from x + width to x.
  Canvas m(4, 1);
  StretchBlt(m.dc, 4, 0, -4, 1, s.dc, 0, 0, 4, 1, SRCCOPY);
  // Destination column 0 gets source column 3, so its red is 31, and column 3 gets source column 0
  // with red 1.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(m.dc, x, 0), RGB(10 * (3 - x) + 1, 1, 7));
}

TEST(GdiBlit, TransparentBlitSkipsTheKeyColour) {
  Canvas c(4, 2);
  RECT all{0, 0, 4, 2};
  HBRUSH grey = CreateSolidBrush(RGB(50, 50, 50));
  FillRect(c.dc, &all, grey);
  Source s(c.dc);
  // Two pixels of the source are set to the key colour; the grey underneath must show through at
  // exactly these places.
  SetPixel(s.dc, 1, 0, RGB(255, 0, 255));
  SetPixel(s.dc, 2, 1, RGB(255, 0, 255));
  ASSERT_TRUE(TransparentBlt(c.dc, 0, 0, 4, 2, s.dc, 0, 0, 4, 2, RGB(255, 0, 255)));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(50, 50, 50));
  EXPECT_EQ(GetPixel(c.dc, 2, 1), RGB(50, 50, 50));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(1, 1, 7));
  EXPECT_EQ(GetPixel(c.dc, 3, 1), RGB(31, 11, 7));
  // Stretched: every destination pixel of a keyed source pixel keeps its colour.
  FillRect(c.dc, &all, grey);
  // The single source pixel (1, 0) has the key colour and is stretched over the whole canvas, so
  // all of it stays grey.
  TransparentBlt(c.dc, 0, 0, 4, 2, s.dc, 1, 0, 1, 1, RGB(255, 0, 255));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(c.dc, x, y), RGB(50, 50, 50));
  DeleteObject(grey);
}

TEST(GdiBlit, PatBltUsesTheSelectedBrush) {
  Canvas c(4, 4);
  HBRUSH b = CreateSolidBrush(RGB(9, 8, 7));
  SelectObject(c.dc, b);
  // Covers (1, 1) to (2, 2), which leaves (3, 3) black.
  ASSERT_TRUE(PatBlt(c.dc, 1, 1, 2, 2, PATCOPY));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(9, 8, 7));
  EXPECT_EQ(GetPixel(c.dc, 3, 3), 0u);
  // DSTINVERT works on the destination alone and ignores the brush, so the black pixel turns
  // white.
  ASSERT_TRUE(PatBlt(c.dc, 0, 0, 4, 4, DSTINVERT));
  EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(255, 255, 255));
  // Selecting another brush first lets the delete free this one at once.
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(b);
}

}  // namespace
