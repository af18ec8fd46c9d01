// Fonts and text: metrics at both densities, DrawText's alignment, wrapping, prefixes,
// ellipses and measuring, and a reference picture of a text sample.
#include <gtest/gtest.h>

#include <string>

#include "os/gdi/gdi.h"
#include "tests/support/image_compare.h"

namespace {

using namespace os;

// A white surface with a DC over all of it, both freed at the end of the scope. It must not be
// copied, because each copy would release the same pair again.
struct Canvas {
  Surface* surface;
  HDC dc;
  Canvas(int w, int h, int dpi = 96) {
    surface = CreateSurface(w, h, dpi, dpi);
    dc = CreateSurfaceDC(surface, RECT{0, 0, w, h}, POINT{0, 0});
    RECT all{0, 0, w, h};
    FillRect(dc, &all, GetStockObject(WHITE_BRUSH));
    // Keeps the text background white, so that Ink finds only the strokes of the characters.
    SetBkMode(dc, TRANSPARENT);
  }
  ~Canvas() {
    // The DC draws on the surface, so it is released before the surface goes.
    ReleaseSurfaceDC(dc);
    DestroySurface(surface);
  }
  // Bounding box of the pixels that are not white.
  RECT Ink() const {
    // Starts inside out, so each coloured pixel can only widen it. If there is none, right stays
    // -1 and lies left of left, which callers test before using the box. Right and bottom are one
    // past the last pixel.
    RECT r{surface->width, surface->height, -1, -1};
    for (int y = 0; y < surface->height; ++y)
      for (int x = 0; x < surface->width; ++x)
        if ((surface->pixels[y * surface->stride + x] & 0xFFFFFF) != 0xFFFFFF) {
          r.left = std::min(r.left, x);
          r.top = std::min(r.top, y);
          r.right = std::max(r.right, x + 1);
          r.bottom = std::max(r.bottom, y + 1);
        }
    return r;
  }
};

// Makes a font of the given size in points; the caller deletes it.
HFONT Tahoma(int points, int dpi, int weight = FW_NORMAL) {
  LOGFONT lf;
  // The division drops the fraction: 8 points are 768 / 72 = 10 pixels at 96 dpi and 1536 / 72 =
  // 21 at 192. The minus sign asks for the em height rather than the cell height.
  lf.lfHeight = -(points * dpi / 72);
  lf.lfWeight = weight;
  std::u16string face = u"Tahoma";
  // copy adds no terminator, so the name relies on the rest of lfFaceName being zero already.
  face.copy(lf.lfFaceName, face.size());
  return CreateFontIndirect(&lf);
}

TEST(GdiFont, MetricsFollowTheHeightAskedFor) {
  for (int dpi : {96, 192}) {
    Canvas c(10, 10, dpi);
    HFONT f = Tahoma(8, dpi);
    ASSERT_NE(f, nullptr);
    SelectObject(c.dc, f);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
    // The same whole-number division as in Tahoma, so 10 and 21 are exact expectations.
    int em = 8 * dpi / 72;
    // A negative height is the em: the cell is the em plus the internal leading.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, em);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    // Loose limits that rule out a wrong scale: at an em of 10 the average width must lie between
    // 4 and 9.
    EXPECT_GT(tm.tmAveCharWidth, em / 3);
    EXPECT_LT(tm.tmAveCharWidth, em);
    // SelectObject returns the font that was in use, so one line takes it out of the DC and
    // deletes it.
    DeleteObject(SelectObject(c.dc, GetStockObject(SYSTEM_FONT)));
  }
  // A positive height is the cell.
  Canvas c(10, 10);
  LOGFONT lf;
  lf.lfHeight = 20;
  HFONT cell = CreateFontIndirect(&lf);
  SelectObject(c.dc, cell);
  TEXTMETRIC tm;
  GetTextMetrics(c.dc, &tm);
  EXPECT_NEAR(tm.tmHeight, 20, 1);
  LOGFONT back;
  // For a font GetObject returns the number of bytes written, and the height comes back as it was
  // asked for, not as it was fitted.
  ASSERT_EQ(GetObject(cell, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(back.lfHeight, 20);
  DeleteObject(SelectObject(c.dc, GetStockObject(SYSTEM_FONT)));
}

TEST(GdiFont, DoubleDensityTextIsTwiceAsLargeAndBoldIsWider) {
  Canvas a(10, 10, 96), b(10, 10, 192);
  HFONT fa = Tahoma(8, 96), fb = Tahoma(8, 192), bold = Tahoma(8, 96, FW_BOLD);
  const char16_t* text = u"Advanced SIP voice communication client.";
  SIZE sa, sb, sbold;
  SelectObject(a.dc, fa);
  SelectObject(b.dc, fb);
  // 40 is the whole text, the full stop included.
  ASSERT_TRUE(GetTextExtentPoint32(a.dc, text, 40, &sa));
  ASSERT_TRUE(GetTextExtentPoint32(b.dc, text, 40, &sb));
  // 8 points are 10 pixels at 96 dpi and 21 at 192: widths and heights follow the em
  // within what hinting changes.
  EXPECT_NEAR(sb.cx, sa.cx * 21 / 10, sa.cx / 20);
  EXPECT_NEAR(sb.cy, sa.cy * 21 / 10, 2);
  // The same DC and text as for sa, so only the weight differs.
  SelectObject(a.dc, bold);
  GetTextExtentPoint32(a.dc, text, 40, &sbold);
  EXPECT_GT(sbold.cx, sa.cx);
  TEXTMETRIC tm;
  GetTextMetrics(a.dc, &tm);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  // Both DCs go back to a stock font first, because a font should not be deleted while it is
  // selected.
  SelectObject(a.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(b.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(fa);
  DeleteObject(fb);
  DeleteObject(bold);
}

TEST(GdiText, ExtentsAddUpAndFitCounts) {
  Canvas c(10, 10);
  SIZE ab, a, b, empty;
  GetTextExtentPoint32(c.dc, u"ab", 2, &ab);
  GetTextExtentPoint32(c.dc, u"a", 1, &a);
  GetTextExtentPoint32(c.dc, u"b", 1, &b);
  // Widths are plain sums of the character widths, with no kerning between a and b. Later tests
  // add widths on this ground.
  EXPECT_EQ(ab.cx, a.cx + b.cx);
  ASSERT_TRUE(GetTextExtentPoint32(c.dc, u"", 0, &empty));
  EXPECT_EQ(empty.cx, 0);
  // An empty text has no width but still the height of a line.
  EXPECT_EQ(empty.cy, ab.cy);
  int fit = -1, partial[3];
  SIZE all;
  // The limit is exactly the width of the first two characters, so a text that just fills the
  // space counts as fitting. The partial widths are filled for all three characters, also beyond
  // the limit, and the last equals the full width.
  ASSERT_TRUE(GetTextExtentExPoint(c.dc, u"aba", 3, ab.cx, &fit, partial, &all));
  EXPECT_EQ(fit, 2);
  EXPECT_EQ(partial[1], ab.cx);
  EXPECT_EQ(partial[2], all.cx);
}

TEST(GdiText, CalcRectMeasuresLinesAndWrapping) {
  Canvas c(10, 10);
  TEXTMETRIC tm;
  GetTextMetrics(c.dc, &tm);
  SIZE one;
  GetTextExtentPoint32(c.dc, u"Volume", 6, &one);
  // Starts away from the origin, so that a measured width written as an absolute position would
  // show.
  RECT r{5, 7, 500, 500};
  int h = DrawText(c.dc, u"Volume", -1, &r, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(h, tm.tmHeight);
  EXPECT_EQ(r.right - r.left, one.cx);
  EXPECT_EQ(r.bottom - r.top, tm.tmHeight);
  // Line ends: CR LF, LF and CR each end a line.
  r = RECT{0, 0, 500, 500};
  // CR LF must count as one line end; taken as two it would make five lines.
  EXPECT_EQ(DrawText(c.dc, u"a\r\nb\nc\rd", -1, &r, DT_CALCRECT), 4 * tm.tmHeight);
  // Wrapping between words: the blank at a break is dropped.
  SIZE pair, word;
  GetTextExtentPoint32(c.dc, u"check voicemail", 15, &pair);
  GetTextExtentPoint32(c.dc, u"voicemail", 9, &word);
  // Just wide enough for two words and the blank between them. The five words then make three
  // lines, the last with one word. The height of 0 is no limit, since DT_CALCRECT works it out.
  r = RECT{0, 0, pair.cx, 0};
  h = DrawText(c.dc, u"check voicemail check voicemail check", -1, &r,
               DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(h, 3 * tm.tmHeight);
  EXPECT_EQ(r.right, pair.cx);
  // One pixel less pushes the second word down. The rectangle then shrinks to the wider line,
  // which is the second.
  r = RECT{0, 0, pair.cx - 1, 0};
  h = DrawText(c.dc, u"check voicemail", -1, &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(h, 2 * tm.tmHeight);
  EXPECT_EQ(r.right, word.cx);
  // A word wider than the rectangle stands alone and widens the measured rectangle.
  r = RECT{0, 0, 5, 0};
  h = DrawText(c.dc, u"voicemail", -1, &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(h, tm.tmHeight);
  EXPECT_EQ(r.right, word.cx);
}

TEST(GdiText, AlignmentPlacesTheInk) {
  struct Case {
    uint32_t format;
    int centre_x;  // expected centre of the ink, -1: left edge 10, -2: right edge 190
    // Here -3 stands for a bottom edge near 97.
    int centre_y;  // -1: top edge near 20
  } cases[] = {
      {DT_CENTER | DT_VCENTER | DT_SINGLELINE, 100, 60},
      {DT_LEFT | DT_TOP | DT_SINGLELINE, -1, -1},
      {DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, -2, -3},
  };
  for (const Case& k : cases) {
    Canvas c(200, 120);
    // Its centre is (100, 60), the point that the first case expects.
    RECT r{10, 20, 190, 100};
    ASSERT_GT(DrawText(c.dc, u"HHHH", -1, &r, k.format), 0);
    RECT ink = c.Ink();
    // Guards the checks below against the inside-out box that Ink returns for a blank canvas.
    ASSERT_GT(ink.right, ink.left) << k.format;
    if (k.centre_x > 0) {
      EXPECT_NEAR((ink.left + ink.right) / 2, k.centre_x, 2);
    }
    if (k.centre_x == -1) {
      EXPECT_NEAR(ink.left, 10, 2);
    }
    if (k.centre_x == -2) {
      EXPECT_NEAR(ink.right, 190, 2);
    }
    if (k.centre_y > 0) {
      EXPECT_NEAR((ink.top + ink.bottom) / 2, k.centre_y, 3);
    }
    if (k.centre_y == -1) {
      // Capitals start a little below the top of the text cell, hence 22 and not 20. In the same
      // way they end on the baseline, above the bottom of the cell, which is why the bottom case
      // expects 97 and not 100.
      EXPECT_NEAR(ink.top, 22, 3);
    }
    if (k.centre_y == -3) {
      EXPECT_NEAR(ink.bottom, 97, 3);
    }
  }
}

TEST(GdiText, InkIsTheTextColourAndStaysInsideTheRectangle) {
  Canvas c(100, 40);
  SetTextColor(c.dc, RGB(0, 0, 128));
  RECT r{10, 10, 40, 30};
  DrawText(c.dc, u"WWWWWWWWWWWW", -1, &r, DT_SINGLELINE);
  RECT ink = c.Ink();
  // Twelve wide letters do not fit in 30 pixels, so the ink is bounded by clipping and not by the
  // length of the text.
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 40);
  bool full = false;
  for (int i = 0; i < 100 * 40; ++i) {
    uint32_t p = c.surface->pixels[i];
    // At least one pixel must have the full text colour, so the strokes are not all blended edges.
    if (p == 0x000080) full = true;
    // Every pixel lies between white and the text colour.
    ASSERT_EQ((p >> 16) & 0xFF, (p >> 8) & 0xFF);
  }
  EXPECT_TRUE(full);
  // DT_NOCLIP lets it run on.
  DrawText(c.dc, u"WWWWWWWWWWWW", -1, &r, DT_SINGLELINE | DT_NOCLIP);
  // The canvas was not cleared, but the first text ended at 40 or before, so ink further right
  // comes from the second call.
  EXPECT_GT(c.Ink().right, 40);
}

TEST(GdiText, OpaqueBackgroundFillsTheTextCell) {
  Canvas c(60, 30);
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(255, 0, 0));
  RECT r{0, 0, 60, 30};
  DrawText(c.dc, u"ab", -1, &r, DT_SINGLELINE);
  // The corner belongs to the cell of the first letter.
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 0, 0));
  // The last pixel is inside the rectangle but beyond the two letters, so only the text cell is
  // filled and not the whole rectangle.
  EXPECT_EQ(GetPixel(c.dc, 59, 29), RGB(255, 255, 255));
  // TextOut in transparent mode leaves the background alone.
  Canvas t(60, 30);
  ASSERT_TRUE(TextOut(t.dc, 0, 0, u"ab", 2));
  EXPECT_EQ(GetPixel(t.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_LT(t.Ink().left, 10);
}

TEST(GdiText, PrefixCharactersAreHiddenAndUnderline) {
  Canvas a(100, 30), b(100, 30), n(100, 30);
  RECT r{0, 0, 100, 30};
  // DT_CALCRECT overwrites the rectangle it is given, so measuring uses a copy and r stays whole
  // for drawing.
  RECT m = r;
  SIZE file;
  GetTextExtentPoint32(a.dc, u"File", 4, &file);
  DrawText(a.dc, u"&File", -1, &m, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(m.right, file.cx);
  m = r;
  SIZE amp;
  GetTextExtentPoint32(a.dc, u"&", 1, &amp);
  DrawText(a.dc, u"a&&b", -1, &m, DT_CALCRECT | DT_SINGLELINE);
  SIZE ab;
  GetTextExtentPoint32(a.dc, u"ab", 2, &ab);
  // A doubled prefix character stands for one, so the width is that of a, b and a single
  // ampersand.
  EXPECT_EQ(m.right, ab.cx + amp.cx);
  // The underline reaches below the baseline; without the prefix it is not there.
  DrawText(a.dc, u"&File", -1, &r, DT_SINGLELINE);
  DrawText(b.dc, u"File", -1, &r, DT_SINGLELINE);
  DrawText(n.dc, u"&File", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
  // None of the letters in File goes below the baseline, so any lower ink is the underline.
  EXPECT_GT(a.Ink().bottom, b.Ink().bottom);
  EXPECT_GT(n.Ink().right, b.Ink().right);  // "&" drawn as a character
}

TEST(GdiText, EllipsisShortensLinesThatDoNotFit) {
  Canvas c(300, 30);
  SIZE whole;
  const char16_t* text = u"check voicemail messages!";
  GetTextExtentPoint32(c.dc, text, 25, &whole);
  for (uint32_t flag : {DT_END_ELLIPSIS, DT_WORD_ELLIPSIS, DT_PATH_ELLIPSIS}) {
    // Half the full width, so each form has to leave something out.
    RECT r{0, 0, whole.cx / 2, 30};
    DrawText(c.dc, text, -1, &r, DT_CALCRECT | DT_SINGLELINE | flag);
    EXPECT_LE(r.right, whole.cx / 2) << flag;
    EXPECT_GT(r.right, 0) << flag;
    // A text that fits is left alone.
    r = RECT{0, 0, whole.cx, 30};
    DrawText(c.dc, text, -1, &r, DT_CALCRECT | DT_SINGLELINE | flag);
    EXPECT_EQ(r.right, whole.cx) << flag;
  }
  // The path form keeps the file name.
  SIZE tail;
  GetTextExtentPoint32(c.dc, u"\\Duvra.htm", 10, &tail);
  // Leaves 30 pixels beside the file name for the start of the path and the dots.
  RECT r{0, 0, tail.cx + 30, 30};
  DrawText(c.dc, u"\\Windows\\Start Menu\\Programs\\Duvra.htm", -1, &r,
           DT_CALCRECT | DT_SINGLELINE | DT_PATH_ELLIPSIS);
  EXPECT_LE(r.right, tail.cx + 30);
  // Checked by width alone: a result narrower than the file name could not contain it.
  EXPECT_GE(r.right, tail.cx);
}

TEST(GdiText, DrawTextReturnsBottomOffsetForCentredSingleLines) {
  Canvas c(100, 100);
  TEXTMETRIC tm;
  GetTextMetrics(c.dc, &tm);
  RECT r{0, 10, 100, 60};
  int h = DrawText(c.dc, u"x", -1, &r, DT_SINGLELINE | DT_VCENTER);
  // With DT_VCENTER the result counts from the top of the rectangle to the bottom of the text. In
  // a rectangle 50 high, a line of 14 would give 18 + 14 = 32.
  EXPECT_EQ(h, (50 - tm.tmHeight) / 2 + tm.tmHeight);
  r = RECT{0, 10, 100, 60};
  EXPECT_EQ(DrawText(c.dc, u"x", -1, &r, DT_SINGLELINE), tm.tmHeight);
  // No text at all is answered with 0.
  EXPECT_EQ(DrawText(c.dc, nullptr, -1, &r, 0), 0);
}

TEST(GdiText, SurrogatePairsAndUnpairedHalvesAreDrawn) {
  Canvas c(100, 30);
  // One character made of a surrogate pair, a plain letter, a low half on its own and the
  // terminator.
  const char16_t text[] = {0xD83D, 0xDE00, u'a', 0xDC00, 0};
  RECT r{0, 0, 100, 30};
  EXPECT_GT(DrawText(c.dc, text, -1, &r, DT_SINGLELINE), 0);
  SIZE s;
  // The length counts 16-bit units, so the pair counts as two.
  EXPECT_TRUE(GetTextExtentPoint32(c.dc, text, 4, &s));
}

TEST(GdiText, SampleMatchesTheReferencePicture) {
  for (int dpi : {96, 192}) {
    // Every length is multiplied by k, so both pictures have the same layout at one and two times
    // the size.
    int k = dpi / 96;
    Canvas c(240 * k, 80 * k, dpi);
    HFONT bold = Tahoma(16, dpi, FW_BOLD), small = Tahoma(8, dpi);
    // Keeps the font the DC started with. The later selection of small returns bold, which is not
    // needed.
    HGDIOBJ old = SelectObject(c.dc, bold);
    SetTextColor(c.dc, RGB(0, 0, 0x60));
    RECT r{0, 0, 240 * k, 30 * k};
    DrawText(c.dc, u"Zenvaro Duvra 5.16", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(c.dc, small);
    SetTextColor(c.dc, RGB(0x60, 0x60, 0));
    r = RECT{4 * k, 30 * k, 236 * k, 80 * k};
    // No DT_NOPREFIX here, so the picture also covers an underlined letter, along with wrapping
    // and centring.
    DrawText(c.dc, u"Advanced SIP voice communication client. &Menu: 07/04/2009 18:05:09", -1,
             &r, DT_WORDBREAK | DT_CENTER);
    SelectObject(c.dc, old);
    DeleteObject(bold);
    DeleteObject(small);
    std::string why = duvra_test::CompareWithGolden(
        c.surface, "gdi/text_sample_" + std::to_string(dpi) + ".png");
    // The comparison answers with an empty text when the pictures agree; otherwise its message is
    // shown by the failed check.
    EXPECT_EQ(why, "");
  }
}

}  // namespace
