// The HTML document engine on the pages the system writes: bubbles with buttons, the
// chat rows with their style sheets and emoticons, the About page; commands under
// points, picture requests only for plain file names, bounds on hostile input, and a
// reference picture of a bubble at both densities.
#include "os/html/html_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/gdi/gdi.h"
#include "tests/support/image_compare.h"

namespace {

using namespace os;

// Command 0 is a real command, which is why the checks use -1 for none. The tabs between the tags
// are white space in the source.
const char16_t kMissed[] =
    u"<html><body text=#000080 bgcolor=#ffffff>\tYou have 2 missed call(s)!\t<br>\t<br>\t"
    u"<div align=right>\t<input type=button name='cmd:3066' value='View'>\t"
    u"<input type=button name='cmd:0' value='Dismiss'>\t</div>\t</body></html>";

// Its colours differ between the body and the caller's lines, so each can be counted by itself.
const char16_t kIncoming[] =
    u"<html><body text=#0000FF bgcolor=#ffffff>\t<b>Incoming VoIP call from:</b>\t<br>\t<br>\t"
    u"<font color=#800000>Alice</font>\t<br>\t<font color=#800000>sip:alice</font>\t<br>\t<br>\t"
    u"<div align=right>\t<input type=button name='cmd:3039' value='Answer'>\t"
    u"<input type=button name='cmd:3054' value='Ignore'>\t</div>\t</body></html>";

// Owns a document and, once something is painted, a surface with its DC. A test that only lays out
// never gets a surface. A test may also set surface and dc itself, and they are freed here in the
// same way.
struct Page {
  HtmlDocument* doc;
  Surface* surface = nullptr;
  HDC dc = nullptr;
  explicit Page(int dpi = 96) : doc(HtmlCreate(dpi)) {}
  ~Page() {
    // The DC goes before the surface it draws on. DestroySurface is also called for a page that
    // was never painted, with null.
    if (dc) ReleaseSurfaceDC(dc);
    DestroySurface(surface);
    HtmlDestroy(doc);
  }
  // The length -1 means that the text ends at its terminator. Calls add to the same source, so
  // markup may be split over several of them.
  void Add(const char16_t* text) { HtmlAddText(doc, text, -1); }
  std::u16string Text() {
    // Enough for the short pages; a test with a long text brings its own buffer.
    char16_t buf[4096];
    HtmlGetText(doc, buf, 4096);
    return buf;
  }
  // Lays out at width and paints into a surface of width x height.
  void Paint(int width, int height, int scroll = 0) {
    // Painting uses the positions found here, so the layout comes first on each call.
    HtmlLayout(doc, width);
    // Made once, at the size of the first call; later calls paint over the same surface, whatever
    // height they pass. It is made at 96 dpi, so a page of another density needs a surface of its
    // own.
    if (!surface) {
      surface = CreateSurface(width, height, 96, 96);
      dc = CreateSurfaceDC(surface, RECT{0, 0, width, height}, POINT{});
    }
    HtmlPaint(doc, dc, scroll);
  }
  // Counts exact matches only. The blended edges of characters are left out, so tests of text
  // colour ask for a small minimum and not for a full count.
  int Count(uint32_t pixel) const {
    int n = 0;
    for (int i = 0; i < surface->width * surface->height; ++i)
      if ((surface->pixels[i] & 0xFFFFFF) == pixel) ++n;
    return n;
  }
  // The bounding box of the points that carry a command.
  RECT CommandBox(int command, int width, int height) const {
    // Tries each point of the area. The box starts inside out, so when the command is nowhere
    // right stays at -1, and right and bottom are one past the last point found.
    RECT r{width, height, -1, -1};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (HtmlCommandAt(doc, POINT{x, y}) == command) {
          r.left = std::min(r.left, x);
          r.top = std::min(r.top, y);
          r.right = std::max(r.right, x + 1);
          r.bottom = std::max(r.bottom, y + 1);
        }
    return r;
  }
};

TEST(HtmlDocument, MissedCallBubbleShowsItsTextAndRightAlignedButtons) {
  Page p;
  p.Add(kMissed);
  p.Paint(220, 100);
  std::u16string text = p.Text();
  EXPECT_NE(text.find(u"You have 2 missed call(s)!"), std::u16string::npos) << std::string(text.begin(), text.end());
  // In the plain text a button appears as its label in square brackets.
  EXPECT_LT(text.find(u"[View]"), text.find(u"[Dismiss]"));
  // Found through HtmlCommandAt, the same question a tap would ask, so this checks where the
  // buttons respond and not merely where they are painted.
  RECT view = p.CommandBox(3066, 220, 100), dismiss = p.CommandBox(0, 220, 100);
  ASSERT_GT(view.right, view.left);
  ASSERT_GT(dismiss.right, dismiss.left);
  EXPECT_LT(view.right, dismiss.left);  // side by side, View first
  EXPECT_NEAR(dismiss.right, 220, 2);   // right-aligned
  EXPECT_GT(view.top, 20);              // below the text and the two breaks
  // A point in the text, outside both buttons.
  EXPECT_EQ(HtmlCommandAt(p.doc, POINT{5, 5}), -1);
  // The text is drawn in the body's colour on the body's background.
  EXPECT_GT(p.Count(0x000080), 10);
  EXPECT_GT(p.Count(0xFFFFFF), 1000);
  // Buttons are raised faces.
  EXPECT_GT(p.Count(GetSysColor(COLOR_BTNFACE)), 100);
}

TEST(HtmlDocument, CommandsOnlyFromCmdNumbersInRange) {
  // The number must lie from 0 to 65535 and follow the prefix directly. The prefix is matched in
  // either case, has to open the target, and on an input counts only for a button.
  struct Case {
    const char16_t* markup;
    int command;
  } cases[] = {
      {u"<a href='cmd:12'>x</a>", 12},
      {u"<a href='CMD:65535'>x</a>", 65535},
      {u"<a href='cmd:65536'>x</a>", -1},
      {u"<a href='cmd:-1'>x</a>", -1},
      {u"<a href='cmd:'>x</a>", -1},
      {u"<a href='http://host/cmd:5'>x</a>", -1},
      {u"<input type=button name='cmd:7' value='x'>", 7},
      {u"<input type=text name='cmd:7' value='x'>", -1},
  };
  for (const Case& k : cases) {
    Page p;
    p.Add(k.markup);
    HtmlLayout(p.doc, 200);
    // Searches until the first point with a command. Both loops test found, so a hit ends the
    // whole search, and without one -1 is left.
    int found = -1;
    for (int y = 0; y < 40 && found < 0; ++y)
      for (int x = 0; x < 200 && found < 0; ++x) found = HtmlCommandAt(p.doc, POINT{x, y});
    // Prints the first 20 characters of the markup. The shortest case is exactly 20 long, and a
    // new one must not be shorter.
    EXPECT_EQ(found, k.command) << std::string(k.markup, k.markup + 20);
  }
}

TEST(HtmlDocument, IncomingCallBubbleUsesFontColoursAndBold) {
  Page p;
  p.Add(kIncoming);
  p.Paint(220, 140);
  EXPECT_GT(p.Count(0x800000), 5);  // the caller in #800000
  EXPECT_GT(p.Count(0x0000FF), 5);  // the heading in the body's #0000FF
  std::u16string text = p.Text();
  // A line break in the markup becomes a newline in the plain text.
  EXPECT_NE(text.find(u"Incoming VoIP call from:\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"Alice\n"), std::u16string::npos);
}

// The first and last cell classes have backgrounds that no other rule uses as a background, so
// their cells can be told apart by counting pixels.
const char16_t* kImStyles[] = {
    u"BODY { margin-top:1; margin-left:1; border-width:0px; font-size:4.0pt; font-weight:normal; font-style:normal; color:#000080; background:#e0e0ff}",
    u".x1 { font-size:8.0pt; font-weight:bold; font-style:normal; text-align:center; color:#ffff00; background:#000080}",
    u".x2 { font-size:4.0pt; font-weight:normal; font-style:normal; text-align:right; color:#606060; background:#c0c0ff}",
    u".x3 { font-size:8.0pt; font-weight:normal; font-style:normal; text-align:left; color:#000080; background:#e0e0ff}",
    u".x4 { font-size:8.0pt; font-weight:bold; font-style:normal; text-align:center; color:#ffffff; background:#404040}",
};

TEST(HtmlDocument, ChatRowsTakeTheirClassesAndAskForEmoticons) {
  Page p;
  for (const char16_t* rule : kImStyles) HtmlAddStyle(p.doc, rule);
  // The table is left open, so the rows added by later calls become part of it.
  p.Add(u"<html><title></title><body width=205><table width=200 border=0 cellpadding=0 cellspacing=0>");
  p.Add(u"<tr><td width=110 class=x1>alice</td><td nowrap width=90 class=x2>07/04/09 [18:05:09]</td></tr>"
        u"<tr><td class=x3 colspan=2>hi <img src=\"file:///happy.bmp\" width=13 heigth=13 border=0> there</td></tr>");
  p.Add(u"<tr><td width=110 class=x4>[me]</td><td nowrap width=90 class=x2>07/04/09 [18:05:10]</td></tr>"
        u"<tr><td class=x3 colspan=2>&lt;b&gt; <b>bold</b></td></tr>");
  // The first picture is asked for once, with its target as written.
  uintptr_t cookie = 0;
  const char16_t* target = nullptr;
  ASSERT_TRUE(HtmlNextImageRequest(p.doc, &cookie, &target));
  EXPECT_EQ(std::u16string(target), u"file:///happy.bmp");
  // A picture that has been asked for is not offered again while its answer is outstanding. Null
  // is allowed for both results when only the yes or no matters.
  EXPECT_FALSE(HtmlNextImageRequest(p.doc, nullptr, nullptr));
  // Answered with a green 13 x 13 picture, which the page draws.
  HDC screen = CreateCompatibleDC(nullptr);
  HBITMAP smile = CreateCompatibleBitmap(screen, 13, 13);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, smile);
  RECT all{0, 0, 13, 13};
  HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
  FillRect(mem, &all, green);
  // The bitmap is taken out of the DC before it is handed to the page.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteDC(screen);
  DeleteObject(green);
  // The last argument gives the bitmap to the page, so the test does not delete it.
  HtmlSetImage(p.doc, cookie, smile, true);
  p.Paint(240, 160);
  // Exactly 169 pixels: the picture is drawn once, whole and unscaled.
  EXPECT_EQ(p.Count(0x00C800), 13 * 13);
  EXPECT_GT(p.Count(0x000080), 200);   // .x1 cell background
  EXPECT_GT(p.Count(0x404040), 200);   // .x4 cell background
  EXPECT_GT(p.Count(0xE0E0FF), 1000);  // the page
  std::u16string text = p.Text();
  // In the plain text cells are parted by a tab and rows end with a newline.
  EXPECT_NE(text.find(u"alice\t07/04/09 [18:05:09]\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"<b> bold"), std::u16string::npos);  // escaped markup is text
  // Appending a row keeps the answered picture and asks only for the new one.
  p.Add(u"<tr><td class=x3 colspan=2>:( <img src=\"file:///unhappy.bmp\" width=13 heigth=13></td></tr>");
  ASSERT_TRUE(HtmlNextImageRequest(p.doc, &cookie, &target));
  EXPECT_EQ(std::u16string(target), u"file:///unhappy.bmp");
  // A failed answer also settles the request. The count below must stay at 169, so the first
  // picture is still drawn and nothing green stands in for the missing one.
  HtmlImageFailed(p.doc, cookie);
  p.Paint(240, 160);
  EXPECT_EQ(p.Count(0x00C800), 13 * 13);
}

TEST(HtmlDocument, PicturesAreAskedForOnlyByPlainFileName) {
  // Refused are absolute paths, parent and sub directories with either slash, other schemes, a
  // host, a name starting with a dot, a percent escape and a picture without a source.
  const char16_t* refused[] = {
      u"<img src='/etc/passwd'>",          u"<img src='file:///../secret.bmp'>",
      u"<img src='file:///a/b.bmp'>",      u"<img src='file:///a\\b.bmp'>",
      u"<img src='http://host/x.bmp'>",    u"<img src='file:///.hidden'>",
      u"<img src='file://host/x.bmp'>",    u"<img>",
      u"<img src='file:///x%2fy.bmp'>",
  };
  for (const char16_t* markup : refused) {
    Page p;
    p.Add(markup);
    HtmlLayout(p.doc, 100);
    EXPECT_FALSE(HtmlNextImageRequest(p.doc, nullptr, nullptr)) << std::string(markup, markup + 30);
  }
  // Answers to cookies never handed out are dropped (an owned bitmap is deleted).
  Page p;
  p.Add(u"<img src='file:///lmao.bmp' width=13 height=13>");
  HDC screen = CreateCompatibleDC(nullptr);
  HBITMAP stray = CreateCompatibleBitmap(screen, 4, 4);
  DeleteDC(screen);
  // No request has been made yet, so 99 cannot be a cookie of this page.
  HtmlSetImage(p.doc, 99, stray, true);
  BITMAP bm;
  // GetObject returns 0 for a deleted object. The page took the bitmap over with the call, so it
  // must free it even though it has no use for it.
  EXPECT_EQ(GetObject(stray, sizeof bm, &bm), 0);
}

TEST(HtmlDocument, PictureSizesComeFromTheMarkupBeforeTheAnswer) {
  Page p;
  p.Add(u"a<img src='file:///happy.bmp' width=13 heigth=13>b");
  HtmlLayout(p.doc, 200);
  Page q;
  // The same letters without a picture, to compare heights.
  q.Add(u"ab");
  HtmlLayout(q.doc, 200);
  // The picture's room is kept: the line is at least 13 high.
  EXPECT_GE(HtmlContentHeight(p.doc), 13);
  EXPECT_GE(HtmlContentHeight(p.doc), HtmlContentHeight(q.doc));
}

TEST(HtmlDocument, AboutPageReadsInOrderAndWrapsToTheWidth) {
  std::u16string page =
      u"<html><body text=#000080 bgcolor=#ffffff><font size=1>Zenvaro makes telephones "
      u"for handhelds.<br>www.example.invalid<hr>";
  // Pairs of a heading and its value, used both to build the page and to check its text.
  const char16_t* sections[][2] = {{u"VERSION:", u"5.16.59apm-std [Dec 14 2026 21:00:00]"},
                                   {u"LOCAL IP ADDRESS:", u"10.0.0.2 (MAC: none)"},
                                   {u"DEVICE OS:", u"Windows Mobile 6.x"},
                                   {u"DEVICE INFO:", u"Duvra handheld"},
                                   {u"DEVICE ID:", u"0011-2233-4455"}};
  for (auto& s : sections)
    page += std::u16string(u"<font color=#0000ff><b>") + s[0] + u"</b></font><br><b>" + s[1] + u"</b><br>";
  page += u"</font></body></html>";
  Page wide, narrow;
  wide.Add(page.c_str());
  narrow.Add(page.c_str());
  int h_wide = HtmlLayout(wide.doc, 400);
  int h_narrow = HtmlLayout(narrow.doc, 90);
  // The same source in less than a quarter of the width has to wrap into more lines.
  EXPECT_GT(h_narrow, h_wide);
  std::u16string text = wide.Text();
  size_t at = 0;
  for (auto& s : sections) {
    // Each search starts where the last value was found, so the loop passes only if headings and
    // values come in the order of the table.
    size_t h = text.find(s[0], at);
    ASSERT_NE(h, std::u16string::npos) << std::string(s[0], s[0] + 5);
    size_t v = text.find(s[1], h);
    ASSERT_NE(v, std::u16string::npos);
    at = v;
  }
  // Narrow, the page still paints: the rule spans the width, the text stays inside it.
  narrow.Paint(90, h_narrow + 10);
  EXPECT_GT(narrow.Count(0x000080), 50);
}

TEST(HtmlDocument, HostileMarkupIsLaidOutInBoundedTime) {
  // No clock is read: a layout that runs away shows as a test that does not end, and unbounded
  // recursion as a crash.
  struct Case {
    const char* what;
    std::u16string markup;
  } cases[] = {
      {"deep nesting", [] {
         std::u16string s;
         // Leaves 40000 elements open inside one another, too deep for careless recursion.
         for (int i = 0; i < 20000; ++i) s += u"<div><b>";
         return s + u"deep";
       }()},
      {"nested tables", [] {
         std::u16string s;
         // Each table is the only cell of the one around it. If every level measured its content
         // twice, the work would double 500 times over.
         for (int i = 0; i < 500; ++i) s += u"<table><tr><td>";
         return s + u"x";
       }()},
      {"many columns", [] {
         std::u16string s = u"<table><tr>";
         // The spans claim 5000 * 999 columns, nearly five million, from a short source.
         for (int i = 0; i < 5000; ++i) s += u"<td width=9999 colspan=999>c";
         return s;
       }()},
      {"many words", std::u16string(300000, u'a') + std::u16string(200000, u' ')},
      {"huge sizes", u"<font size=99999><img src='file:///a.bmp' width=99999999 heigth=-5>"
                     u"<table width=2147483647 cellpadding=99999><tr><td>x"},
      {"broken", u"<<<>>><td><tr></table><img src=\"<a href='cmd:1'\"><input type=button"},
  };
  for (const Case& k : cases) {
    Page p;
    p.Add(k.markup.c_str());
    int h = HtmlLayout(p.doc, 240);
    // A sum of sizes that overflowed could come out negative.
    EXPECT_GE(h, 0) << k.what;
    p.Paint(240, 320);
    // The result does not matter here; the call only has to return.
    HtmlNextImageRequest(p.doc, nullptr, nullptr);
  }
  // The source stops growing at its limit.
  Page p;
  // Two chunks together pass the limit by a few characters, so the second must be cut and not
  // refused, and the third adds nothing.
  std::u16string chunk(kHtmlMaxSource / 2 + 7, u'x');
  p.Add(chunk.c_str());
  p.Add(chunk.c_str());
  p.Add(chunk.c_str());
  HtmlLayout(p.doc, 240);
  // Larger than the three chunks together, so the limit on the source is what cuts the text and
  // not this buffer. Unused elements are 0 and do not count as x.
  std::vector<char16_t> text(3 * kHtmlMaxSource);
  HtmlGetText(p.doc, text.data(), text.size());
  EXPECT_EQ(std::count(text.begin(), text.end(), u'x'), static_cast<ptrdiff_t>(kHtmlMaxSource));
}

TEST(HtmlDocument, ClearDropsTheSourceAndKeepsTheStyles) {
  Page p;
  HtmlAddStyle(p.doc, u"BODY { background:#ffffc0 }");
  p.Add(u"first");
  HtmlClear(p.doc);
  p.Add(u"second");
  p.Paint(100, 40);
  // The first text is gone, and the last line ends with a newline like the others.
  EXPECT_EQ(p.Text(), u"second\n");
  // The colour comes from the rule added before the clear; the surface has 4000 pixels.
  EXPECT_GT(p.Count(0xFFFFC0), 1000);
}

TEST(HtmlDocument, BubbleMatchesTheReferencePicture) {
  for (int dpi : {96, 192}) {
    int k = dpi / 96;
    Page p(dpi);
    p.Add(kIncoming);
    HtmlLayout(p.doc, 220 * k);
    // Made here and not by Paint, because the surface must have the density of the page. Page
    // still frees both.
    p.surface = CreateSurface(220 * k, 130 * k, dpi, dpi);
    p.dc = CreateSurfaceDC(p.surface, RECT{0, 0, 220 * k, 130 * k}, POINT{});
    HtmlPaint(p.doc, p.dc, 0);
    EXPECT_EQ(duvra_test::CompareWithGolden(p.surface, "gdi/html_bubble_" + std::to_string(dpi) + ".png"),
              "");
  }
}

}  // namespace
