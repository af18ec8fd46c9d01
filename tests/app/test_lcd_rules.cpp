// LCD text rules: cuts at their limits, ampersands, the dial-box tail, the call time, and
// the colour schemes.
#include <gtest/gtest.h>

#include <string>

#include "app/lcd.h"
#include "app/state.h"

namespace {

std::u16string cut(const std::u16string& in, size_t keep) {
  char16_t buf[QX_TEXT_MAX];
  qxTextCopy(buf, in.c_str());
  qxLcdTextCut(buf, QX_TEXT_MAX, keep);
  return buf;
}

TEST(LcdRules, CutsAtEachLinesLimit) {
  struct Case {
    size_t keep;
    size_t in_len;
    size_t out_len;
    bool dots;
  } cases[] = {
      {QX_LCD_STATUS_KEEP, 34, 34, false},  {QX_LCD_STATUS_KEEP, 35, 37, true},
      {QX_LCD_STATUS_KEEP, 259, 37, true},  {QX_LCD_LINE2_KEEP, 35, 35, false},
      {QX_LCD_LINE2_KEEP, 36, 38, true},    {QX_LCD_SERVICE_KEEP, 19, 19, false},
      {QX_LCD_SERVICE_KEEP, 20, 22, true},  {QX_LCD_STATUS_KEEP, 0, 0, false},
  };
  for (const auto& c : cases) {
    std::u16string in;
    for (size_t i = 0; i < c.in_len; ++i) in.push_back(u'a' + static_cast<char16_t>(i % 26));
    std::u16string out = cut(in, c.keep);
    EXPECT_EQ(out.size(), c.out_len) << c.keep << " " << c.in_len;
    if (c.dots) {
      EXPECT_EQ(out.substr(0, c.keep), in.substr(0, c.keep));
      EXPECT_EQ(out.substr(c.keep), u"...");
    } else {
      EXPECT_EQ(out, in);
    }
  }
}

TEST(LcdRules, CutStaysInsideASmallBuffer) {
  char16_t small[6] = u"abcde";
  qxLcdTextCut(small, 6, 3);
  EXPECT_EQ(std::u16string(small), u"ab...");
}

TEST(LcdRules, AmpersandsBecomePlus) {
  char16_t buf[QX_TEXT_MAX];
  qxTextCopy(buf, u"Tom & Jerry && co");
  qxLcdAmpersandReplace(buf);
  EXPECT_EQ(std::u16string(buf), u"Tom + Jerry ++ co");
}

TEST(LcdRules, DialBoxShowsItsLastFifteen) {
  EXPECT_EQ(std::u16string(qxDialBoxTail(u"123456789012345")), u"123456789012345");
  EXPECT_EQ(std::u16string(qxDialBoxTail(u"abcdefghijklmnop")), u"bcdefghijklmnop");
  EXPECT_EQ(std::u16string(qxDialBoxTail(u"")), u"");
}

TEST(LcdRules, CallTime) {
  struct Case {
    uint32_t start, now;
    const char16_t* text;
  } cases[] = {
      {1000, 1000, u"00:00"},
      {0, 3725 * 1000, u"62:05"},
      {0, 59999, u"00:59"},
      {0xFFFFF000u, 0xFFFFF000u + 61000, u"01:01"},
      {0xFFFFFC18u, 2000, u"00:03"},  // the tick count wrapped during the call
      {0, 6000u * 60 * 1000, u"6000:00"},
  };
  for (const auto& c : cases) {
    char16_t out[16];
    qxCallTimeFormat(c.start, c.now, out, 16);
    EXPECT_EQ(std::u16string(out), c.text);
  }
}

TEST(LcdRules, ColourSchemes) {
  using os::RGB;
  struct Case {
    uint32_t value;
    int model;
    os::COLORREF text, back;
  } cases[] = {
      {0, 0, RGB(255, 255, 0), RGB(0, 0, 0)},
      {1, 35, RGB(0, 255, 255), RGB(0, 0, 0)},
      {2, 0, RGB(64, 255, 64), RGB(0, 0, 0)},
      {3, 3, RGB(48, 48, 48), RGB(175, 255, 120)},
      {3, 30, RGB(48, 48, 48), RGB(175, 255, 120)},
      {3, 32, RGB(64, 64, 64), RGB(195, 255, 140)},
      {3, 135, RGB(108, 128, 100), RGB(208, 240, 208)},
      {3, 0, RGB(68, 86, 64), RGB(167, 212, 156)},
      {4, 135, RGB(0, 0, 144), RGB(128, 255, 255)},
      {4, 1, RGB(0, 0, 128), RGB(96, 224, 224)},
      {5, 30, RGB(0, 0, 0), RGB(148, 165, 247)},
      {5, 0, RGB(0, 0, 0), RGB(174, 208, 255)},
      {12, 0, RGB(0, 0, 0), RGB(174, 208, 255)},
      {0xFFFFFFFFu, 3, RGB(0, 0, 0), RGB(148, 165, 247)},
      {6, 36, RGB(0, 0, 192), RGB(240, 255, 160)},
      {6, 102, RGB(0, 0, 192), RGB(240, 255, 160)},
      {6, 103, RGB(0, 0, 192), RGB(224, 255, 160)},
      {7, 0, RGB(255, 255, 255), RGB(64, 160, 96)},
      {8, 0, RGB(255, 255, 255), RGB(85, 123, 190)},
  };
  for (const auto& c : cases) {
    LcdScheme s = qxLcdSchemeGet(c.value, c.model);
    EXPECT_EQ(s.text, c.text) << c.value << "/" << c.model;
    EXPECT_EQ(s.background, c.back) << c.value << "/" << c.model;
  }
}

}  // namespace
