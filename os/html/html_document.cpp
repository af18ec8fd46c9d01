// The HTML view's document engine (see html_document.h): gumbo-parser builds the tree;
// a walk turns it into blocks of inline items with their styles; the layout places
// words, pictures and buttons in lines and table cells and records what to draw; the
// paint replays that list.
//
// gumbo-parser is bound by name at the first document laid out, not linked: a phone that
// shows no HTML view does not carry it. Without it a document has no content.
#include "os/html/html_document.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "os/kernel/system_library.h"
#include "os/kernel/number.h"
#include "os/kernel/text.h"

namespace os {

namespace {

// The gumbo-parser functions and defaults used here, bound by name.
struct GumboApi {
  // A data symbol, not a function: it is bound by address, and Parse copies the options behind it
  // before changing one.
  const GumboOptions* default_options;
  decltype(&gumbo_parse_with_options) parse_with_options;
  decltype(&gumbo_destroy_output) destroy_output;
  decltype(&gumbo_get_attribute) get_attribute;
};

// The bound library; null when it is missing or lacks one of its names (said once).
const GumboApi* Gumbo() {
  // The initialiser runs once, at the first call. A failed binding is kept as null as well, so the
  // library is not looked for again.
  static const GumboApi* api = []() -> const GumboApi* {
    // Static, because the returned pointer must outlive the initialiser.
    static GumboApi a{};
    SystemLibrary lib;
    lib.Open({"libgumbo.so.1"});
    lib.Bind(a.default_options, "kGumboDefaultOptions");
    lib.Bind(a.parse_with_options, "gumbo_parse_with_options");
    lib.Bind(a.destroy_output, "gumbo_destroy_output");
    lib.Bind(a.get_attribute, "gumbo_get_attribute");
    if (!lib.Finish()) {
      std::fprintf(stderr, "html: the HTML parser library (libgumbo.so.1) is not present\n");
      return nullptr;
    }
    return &a;
  }();
  return api;
}

// No colour. RGB leaves the top byte zero, so this value cannot be mistaken for a real colour.
constexpr COLORREF kNone = 0xFFFFFFFFu;
// Bounds the cells read from a row, a cell's colspan and the columns laid out.
constexpr int kMaxTableColumns = 64;

// ----- Styles -----------------------------------------------------------------------------

struct Style {
  // The walk passes styles by value, so what an element changes reaches its children but not its
  // siblings.
  COLORREF colour = RGB(0, 0, 0);
  COLORREF background = kNone;  // of a block or cell
  int points10 = 90;            // font size in tenths of a point
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int align = 0;  // 0 left, 1 centre, 2 right
  bool nowrap = false;
  int command = -1;  // of a link
  int margin_top = 0;
  int margin_left = 0;
};

// A rule's properties; unset ones leave the style as it is.
struct Rule {
  // One flag for each value below. A value counts only when its flag is set, so black, size 0 or
  // left alignment can be told from a property the rule did not name.
  bool has_colour = false, has_background = false, has_size = false, has_bold = false,
       has_italic = false, has_align = false, has_top = false, has_left = false;
  COLORREF colour = 0, background = 0;
  int points10 = 0;
  bool bold = false, italic = false;
  int align = 0, margin_top = 0, margin_left = 0;

  void ApplyTo(Style* s) const {
    if (has_colour) s->colour = colour;
    if (has_background) s->background = background;
    if (has_size) s->points10 = points10;
    if (has_bold) s->bold = bold;
    if (has_italic) s->italic = italic;
    if (has_align) s->align = align;
    if (has_top) s->margin_top = margin_top;
    if (has_left) s->margin_left = margin_left;
  }
};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which the bytes of UTF-8 text are where char is
  // signed, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks gives an empty string; without this test the substr below would
  // start at npos and throw.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// "#rrggbb", "rrggbb", "#rgb" or a few colour names.
bool ParseColour(std::string v, COLORREF* out) {
  // On failure *out keeps its value. Callers that ignore the result rely on this to keep the
  // inherited colour.
  v = Lower(Trim(v));
  static const std::pair<const char*, COLORREF> names[] = {
      {"black", RGB(0, 0, 0)},        {"white", RGB(255, 255, 255)},
      {"red", RGB(255, 0, 0)},        {"green", RGB(0, 128, 0)},
      {"lime", RGB(0, 255, 0)},       {"blue", RGB(0, 0, 255)},
      {"navy", RGB(0, 0, 128)},       {"yellow", RGB(255, 255, 0)},
      {"gray", RGB(128, 128, 128)},   {"grey", RGB(128, 128, 128)},
      {"silver", RGB(192, 192, 192)}, {"maroon", RGB(128, 0, 0)},
      {"purple", RGB(128, 0, 128)},   {"teal", RGB(0, 128, 128)},
      {"olive", RGB(128, 128, 0)},    {"aqua", RGB(0, 255, 255)},
      {"fuchsia", RGB(255, 0, 255)},
  };
  for (const auto& [name, c] : names)
    if (v == name) {
      *out = c;
      return true;
    }
  if (!v.empty() && v[0] == '#') v.erase(0, 1);
  if (v.size() != 6 && v.size() != 3) return false;
  // Checked digit by digit because strtoul would also take a sign or a "0x" prefix.
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  unsigned long x = std::strtoul(v.c_str(), nullptr, 16);
  // Each digit of the short form is doubled: "f80" is 0xF80, its digits become 0xFF0000, 0x8800
  // and 0, and together they give 0xFF8800.
  if (v.size() == 3)
    x = ((x & 0xF00) << 12 | (x & 0xF00) << 8) | ((x & 0xF0) << 8 | (x & 0xF0) << 4) |
        ((x & 0xF) << 4 | (x & 0xF));
  *out = RGB(static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
             static_cast<uint8_t>(x));
  return true;
}

// A leading decimal number ("4.0pt", "12", "1px"): tenths, limited to a sane range.
bool ParseTenths(const std::string& v, int* out) {
  const char* p = v.c_str();
  while (*p == ' ') ++p;
  // A sign is no digit, so a negative value is refused and the caller keeps its default.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long whole = 0;
  int digits = 0;
  // Six digits at most, so whole stays under 1,000,000 and the multiplication below cannot
  // overflow. Longer numbers end at the cap in any case.
  while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 6) {
    whole = whole * 10 + (*p++ - '0');
    ++digits;
  }
  int tenth = 0;
  // One decimal is kept and the others are dropped: "4.25pt" gives 42.
  if (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1]))) tenth = p[1] - '0';
  *out = static_cast<int>(std::min<long>(whole * 10 + tenth, 10000));
  return true;
}

int ParseAlign(const std::string& v) {
  // Any other word, such as "left" or "justify", falls through to 0.
  std::string a = Lower(Trim(v));
  if (a == "center" || a == "middle") return 1;
  if (a == "right") return 2;
  return 0;
}

// "SELECTOR { a: b; c: d }": the selector (lower case) and the rule.
bool ParseRule(const std::string& text, std::string* selector, Rule* rule) {
  size_t open = text.find('{');
  if (open == std::string::npos) return false;
  // A missing closing brace is accepted: the body then runs to the end of the text. What follows
  // the first closing brace is not read.
  size_t close = text.find('}', open);
  *selector = Lower(Trim(text.substr(0, open)));
  if (selector->empty()) return false;
  std::string body = text.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                      : close - open - 1);
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find(';', start);
    if (end == std::string::npos) end = body.size();
    std::string decl = body.substr(start, end - start);
    // After the last declaration this lies past the end of body, which ends the loop.
    start = end + 1;
    size_t colon = decl.find(':');
    // A piece without a colon, such as the blank after the last semicolon, is skipped, and the
    // rest of the rule still counts.
    if (colon == std::string::npos) continue;
    std::string name = Lower(Trim(decl.substr(0, colon)));
    std::string value = Lower(Trim(decl.substr(colon + 1)));
    int tenths = 0;
    if (name == "color") {
      // The flag takes the parser's result, so an unreadable colour leaves the style's own colour
      // in place.
      rule->has_colour = ParseColour(value, &rule->colour);
    } else if (name == "background" || name == "background-color") {
      rule->has_background = ParseColour(value, &rule->background);
    } else if (name == "font-size") {
      if (ParseTenths(value, &tenths)) {
        // Pixels are taken as points at 96 dpi.
        if (value.find("px") != std::string::npos) tenths = tenths * 3 / 4;
        rule->has_size = true;
        // One to 72 points. For example "12px" is read as 120 tenths, becomes 90 above and is
        // stored as 9 points.
        rule->points10 = std::clamp(tenths, 10, 720);
      }
    } else if (name == "font-weight") {
      // Set for any value, so "normal" turns off a bold that was inherited.
      rule->has_bold = true;
      int w = 0;
      // The weight is read in tenths, so 6000 stands for 600: "700" gives 7000 and is bold, "400"
      // gives 4000 and is not.
      rule->bold = value == "bold" || value == "bolder" || (ParseTenths(value, &w) && w >= 6000);
    } else if (name == "font-style") {
      rule->has_italic = true;
      rule->italic = value == "italic" || value == "oblique";
    } else if (name == "text-align") {
      rule->has_align = true;
      rule->align = ParseAlign(value);
    } else if (name == "margin-top") {
      // Whole units are kept, at most 200. The layout scales them from 96 dpi like the other
      // sizes.
      if (ParseTenths(value, &tenths)) {
        rule->has_top = true;
        rule->margin_top = std::min(tenths / 10, 200);
      }
    } else if (name == "margin-left") {
      if (ParseTenths(value, &tenths)) {
        rule->has_left = true;
        rule->margin_left = std::min(tenths / 10, 200);
      }
    }
  }
  return true;
}

// ----- Content ----------------------------------------------------------------------------

struct Item {
  // Space and Break are items of their own, so the layout can drop a blank at either end of a line
  // and give an empty line its height.
  enum Kind { Word, Space, Break, Image, Button };
  Kind kind = Word;
  std::u16string text;  // a word, or a button's label
  Style style;
  // An index and not a pointer, because the picture list grows while the tree is walked.
  int image = -1;  // index into the document's pictures
  // Zero means not given; the layout then takes that side from the bitmap.
  int width_attr = 0, height_attr = 0;
};

// Cells hold blocks and blocks hold cells, so one of the two has to be declared ahead. A vector
// may be declared with the incomplete type.
struct Block;

// Has a block list of its own, so a cell is laid out like a small document and may hold further
// tables.
struct Cell {
  std::vector<Block> blocks;
  int width_attr = 0;  // pixels; 0 = share what is left
  int colspan = 1;
  Style style;
};

// The kind decides which members count: items for Flow, and rows with the table sizes for Table. A
// Rule uses its style alone.
struct Block {
  enum Kind { Flow, Table, Rule };
  Kind kind = Flow;
  Style style;  // alignment, margins, background of the block
  std::vector<Item> items;
  std::vector<std::vector<Cell>> rows;
  int width_attr = 0;
  int border = 0, padding = 1, spacing = 2;
};

struct Picture {
  std::u16string target;
  // Set when the target has the form Requestable accepts; other pictures are not offered to the
  // caller.
  bool requestable = false;
  // Set when the picture is handed out, before any answer. HtmlSetImage refuses a picture that was
  // not requested.
  bool requested = false;
  HBITMAP bitmap = nullptr;
  // Whether the document deletes the bitmap. When false, the handle stays the caller's to free.
  bool own = false;
};

// ----- Laid-out drawing -------------------------------------------------------------------

struct Draw {
  // The list is painted in order, so a later entry covers an earlier one: a cell's fill comes
  // before its content and its frame after it.
  enum Kind { Fill, Text, Picture, Button, Frame, Line };
  Kind kind = Fill;
  // In document coordinates; painting subtracts the scroll position, so scrolling needs no new
  // layout.
  RECT rect;
  COLORREF colour = 0;
  // Index into the document's fonts. No font is removed while the document lives, so the index
  // stays good across layouts.
  int font = -1;
  std::u16string text;
  int image = -1;
};

struct Hit {
  RECT rect;
  int command;
};

}  // namespace

// Holds the source and two stages derived from it: blocks and pictures from the parse, then draws,
// hits, text and height from the layout. The flag parsed guards the first stage and width the
// second, so a change to the source or the rules must reset both, and a change to a bitmap only
// the width.
struct HtmlDocument {
  int dpi = 96;
  std::u16string source;
  std::map<std::string, Rule> rules;  // "body" or ".class"
  std::vector<Block> blocks;
  Style page;  // the body's style
  COLORREF page_background = RGB(255, 255, 255);
  std::vector<Picture> pictures;
  // Counted over the whole document, table cells included, against kHtmlMaxItems.
  size_t items = 0;
  bool parsed = false;
  // The width the draw list was made for; -1 matches no request and so forces a new layout.
  int width = -1;
  int height = 0;
  std::vector<Draw> draws;
  std::vector<Hit> hits;
  std::u16string text;  // the shown text, rebuilt by the layout
  // Fonts by (tenths of points, bold, italic, underline).
  std::map<std::tuple<int, bool, bool, bool>, int> font_index;
  // The three vectors run in parallel: one index gives a font, its height and its ascent.
  std::vector<HFONT> fonts;
  std::vector<int> font_heights;
  std::vector<int> font_ascents;
  HDC measure = nullptr;

  ~HtmlDocument() {
    ClearPictures();
    for (HFONT f : fonts) DeleteObject(f);
    if (measure) DeleteDC(measure);
  }

  // Bitmaps that were passed without ownership are dropped from the list but not deleted.
  void ClearPictures() {
    for (Picture& p : pictures)
      if (p.own && p.bitmap) DeleteObject(p.bitmap);
    pictures.clear();
  }

  int Font(const Style& s) {
    auto key = std::make_tuple(s.points10, s.bold, s.italic, s.underline);
    auto it = font_index.find(key);
    if (it != font_index.end()) return it->second;
    LOGFONT lf;
    // Tenths of a point times dpi over 720 gives pixels, and 360 rounds to the nearest. The 90
    // tenths at 96 dpi make 9000 / 720, so 12 pixels. The minus sign asks for that character
    // height instead of a cell height, and the minimum of 1 avoids 0, which would mean a default
    // size.
    lf.lfHeight = -std::max(1, (s.points10 * dpi + 360) / 720);
    lf.lfWeight = s.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = s.italic;
    lf.lfUnderline = s.underline;
    const char16_t face[] = u"Tahoma";
    // Six letters and the terminating zero.
    std::copy(face, face + 7, lf.lfFaceName);
    HFONT f = CreateFontIndirect(&lf);
    TEXTMETRIC tm;
    // The metrics are those of the font selected in the device context, so the selection has to
    // come first.
    SelectObject(measure, f);
    GetTextMetrics(measure, &tm);
    int index = static_cast<int>(fonts.size());
    fonts.push_back(f);
    font_heights.push_back(tm.tmHeight);
    font_ascents.push_back(tm.tmAscent);
    font_index[key] = index;
    return index;
  }

  int TextWidth(int font, const std::u16string& t) {
    // Font and this method share one device context and leave their font selected in it, so the
    // font is selected anew before each measurement.
    SelectObject(measure, fonts[static_cast<size_t>(font)]);
    SIZE size;
    GetTextExtentPoint32(measure, t.data(), static_cast<int>(t.size()), &size);
    return size.cx;
  }
};

namespace {

// ----- From the tree to blocks ------------------------------------------------------------

const char* Attr(const GumboElement& e, const char* name) {
  // Attributes are read only while a parsed tree is walked, so the library is bound here. The
  // returned text belongs to the tree and ends with it; whatever must last is copied.
  const GumboAttribute* a = Gumbo()->get_attribute(&e.attributes, name);
  return a ? a->value : nullptr;
}

// A missing attribute or one without a leading number gives the fallback, and a fraction is
// dropped.
int AttrInt(const GumboElement& e, const char* name, int fallback, int limit) {
  const char* v = Attr(e, name);
  int tenths = 0;
  if (!v || !ParseTenths(v, &tenths)) return fallback;
  return std::min(tenths / 10, limit);
}

// "cmd:N" with N in 0..65535; -1 otherwise.
int Command(const char* v) {
  if (!v) return -1;
  std::string s = Lower(Trim(v));
  // Nine characters leave at most five digits after "cmd:", so n cannot overflow. "cmd:70000"
  // passes here and is refused by the range test at the end.
  if (s.rfind("cmd:", 0) != 0 || s.size() == 4 || s.size() > 9) return -1;
  long n = 0;
  for (size_t i = 4; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    n = n * 10 + (s[i] - '0');
  }
  return n <= 0xFFFF ? static_cast<int>(n) : -1;
}

// "file:///NAME" with NAME a plain file name.
bool Requestable(const std::string& src) {
  if (src.rfind("file:///", 0) != 0) return false;
  std::string name = src.substr(8);
  // A leading dot is refused, which also rules out "." and "..". The loop below lets no slash
  // through, so the name stays a single path part.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return false;
  return true;
}

// The size of <font size=N> in tenths of points (3 is the page's normal size).
int FontSize(const char* v, int current) {
  // A font element without a size keeps the size around it.
  if (!v) return current;
  std::string s = Trim(v);
  // Index 0 is size 1, so the normal size 3 is 90 tenths, or 9 points.
  static const int sizes[] = {70, 80, 90, 120, 140, 180, 240};
  // "3", "+2" or "-1": a size of 1 to 7, relative ones to the base size 3; a number too
  // large for any size is the largest.
  const bool relative = !s.empty() && (s[0] == '+' || s[0] == '-');
  // A view into s, which must outlive it.
  const std::string_view digits = relative ? std::string_view(s).substr(1) : std::string_view(s);
  size_t count = 0;
  while (count < digits.size() && digits[count] >= '0' && digits[count] <= '9') ++count;
  uint64_t value = 0;  // no digits read as 0, as before
  if (count > 0 && !ParseDecimal(digits.substr(0, count), 1000, &value)) value = 1000;
  long long n = relative ? (s[0] == '+' ? 3 + static_cast<long long>(value) : 3 - static_cast<long long>(value))
                         : static_cast<long long>(value);
  // "+2" gives 3 + 2 = 5 and so 14 points. "-9" gives -6, which is raised to 1 and so 7 points.
  n = std::clamp(n, 1LL, 7LL);
  return sizes[n - 1];
}

// Turns the tree into blocks by recursion. The list to fill is passed along, so the same methods
// fill the page and the inside of a table cell, while pictures and the item count go straight to
// the document.
struct Builder {
  HtmlDocument* doc;

  Block& Flow(std::vector<Block>* out, const Style& style) {
    // The style is used only when a block has to be opened; later items join the open block
    // whatever their own style is. The returned reference holds until the list grows.
    if (out->empty() || out->back().kind != Block::Flow) {
      out->emplace_back();
      out->back().style = style;
    }
    return out->back();
  }

  // Ends the current flow so that what follows starts a new block.
  void NewBlock(std::vector<Block>* out, const Style& style) {
    // An empty flow is restyled and reused, so nested block elements do not pile up empty blocks.
    // Either way the list ends in an empty flow carrying the given style.
    if (!out->empty() && out->back().kind == Block::Flow && out->back().items.empty()) {
      out->back().style = style;
      return;
    }
    out->emplace_back();
    out->back().style = style;
  }

  bool Room() { return doc->items < kHtmlMaxItems; }

  void Add(std::vector<Block>* out, const Style& style, Item item) {
    // Once the limit is reached items are dropped without notice, and the document shows what
    // fitted.
    if (!Room()) return;
    ++doc->items;
    // The style passed in replaces any the item had, so a caller with a special style must pass it
    // as the argument, as the button does.
    item.style = style;
    Flow(out, style).items.push_back(std::move(item));
  }

  void Text(std::vector<Block>* out, const Style& style, const char* utf8) {
    std::u16string t = Widen(utf8);
    size_t i = 0;
    while (i < t.size() && Room()) {
      char16_t c = t[i];
      // A run of blanks within one text becomes a single Space. The no-break space is not in the
      // list, so it stays inside a word and the line cannot break there.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' ||
                                t[i] == '\f'))
          ++i;
        Item space;
        space.kind = Item::Space;
        Add(out, style, space);
        continue;
      }
      // Very long words are cut into pieces of 256 characters, so no item is unbounded.
      size_t j = i;
      while (j < t.size() && j - i < 256 && t[j] != ' ' && t[j] != '\t' && t[j] != '\n' &&
             t[j] != '\r' && t[j] != '\f')
        ++j;
      Item word;
      word.kind = Item::Word;
      word.text = t.substr(i, j - i);
      i = j;
      Add(out, style, word);
    }
  }

  void ApplyClass(const GumboElement& e, Style* s) {
    if (const char* cls = Attr(e, "class")) {
      std::string key(1, '.');
      // ParseRule also lowers its selectors, so class="Note" finds a rule written as ".NOTE".
      key.append(Lower(Trim(cls)));
      auto it = doc->rules.find(key);
      if (it != doc->rules.end()) it->second.ApplyTo(s);
    }
  }

  void Children(const GumboNode* node, Style style, std::vector<Block>* out, int depth) {
    // Templates reach this too; the parser keeps their children in the same element member.
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i)
      Walk(static_cast<const GumboNode*>(kids.data[i]), style, out, depth + 1);
  }

  void Table(const GumboNode* node, const Style& style, std::vector<Block>* out, int depth) {
    const GumboElement& e = node->v.element;
    // Filled apart from the output list and moved in when complete. Cells write into their own
    // lists, so nothing is added to the output list meanwhile.
    Block table;
    table.kind = Block::Table;
    table.style = style;
    table.width_attr = AttrInt(e, "width", 0, 4096);
    table.border = AttrInt(e, "border", 0, 8);
    table.padding = AttrInt(e, "cellpadding", 1, 32);
    table.spacing = AttrInt(e, "cellspacing", 2, 32);
    // Rows directly inside, or inside a tbody, thead or tfoot; cells directly in rows.
    auto rows = [&](const GumboNode* parent, int d, auto& self) -> void {
      // The lambda takes itself as the parameter self, since it cannot name itself while it
      // recurses into row groups.
      const GumboVector& kids = parent->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        auto* kid = static_cast<const GumboNode*>(kids.data[i]);
        // Blanks and comments between rows are not elements and are passed over.
        if (kid->type != GUMBO_NODE_ELEMENT) continue;
        GumboTag tag = kid->v.element.tag;
        if ((tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TFOOT) &&
            d < kHtmlMaxDepth) {
          self(kid, d + 1, self);
        } else if (tag == GUMBO_TAG_TR) {
          std::vector<Cell> row;
          const GumboVector& cells = kid->v.element.children;
          for (unsigned c = 0; c < cells.length && row.size() < kMaxTableColumns; ++c) {
            auto* cn = static_cast<const GumboNode*>(cells.data[c]);
            if (cn->type != GUMBO_NODE_ELEMENT) continue;
            GumboTag ct = cn->v.element.tag;
            if (ct != GUMBO_TAG_TD && ct != GUMBO_TAG_TH) continue;
            const GumboElement& ce = cn->v.element;
            Cell cell;
            cell.style = style;
            // A cell does not take over the background around it; kNone lets what lies beneath
            // show through.
            cell.style.background = kNone;
            if (ct == GUMBO_TAG_TH) {
              cell.style.bold = true;
              cell.style.align = 1;
            }
            // A th starts bold and centred, then the attributes apply and the class last. For
            // cells the class therefore wins over align and bgcolor.
            if (const char* a = Attr(ce, "align")) cell.style.align = ParseAlign(a);
            if (const char* bg = Attr(ce, "bgcolor")) ParseColour(bg, &cell.style.background);
            ApplyClass(ce, &cell.style);
            // Assigned outright, so a nested cell does not take nowrap from the cell around it.
            cell.style.nowrap = Attr(ce, "nowrap") != nullptr;
            cell.width_attr = AttrInt(ce, "width", 0, 4096);
            // The lower bound turns colspan="0" into 1; the layout subtracts 1 from the span and
            // needs at least one column.
            cell.colspan = std::clamp(AttrInt(ce, "colspan", 1, kMaxTableColumns), 1,
                                      kMaxTableColumns);
            Style inner = cell.style;
            // The cell's own fill paints its background, so the content must not carry it on.
            inner.background = kNone;
            // Two levels are added for the row and the cell, which the walk does not visit itself.
            // Without them nested tables would count too little towards the depth limit.
            Children(cn, inner, &cell.blocks, d + 2);
            row.push_back(std::move(cell));
          }
          table.rows.push_back(std::move(row));
        }
      }
    };
    rows(node, depth, rows);
    out->push_back(std::move(table));
    // Text after the table must start in a flow of its own, with the style from before the table.
    NewBlock(out, style);
  }

  void Walk(const GumboNode* node, Style style, std::vector<Block>* out, int depth) {
    // Bounds the recursion; whatever lies deeper is left out.
    if (depth > kHtmlMaxDepth) return;
    // Whitespace nodes count as text, because the blank between two inline elements is what
    // separates their words.
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
        node->type == GUMBO_NODE_WHITESPACE) {
      Text(out, style, node->v.text.text);
      return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = node->v.element;
    // The class comes before the tag's own effects, so the tag wins where both set the same thing:
    // a b element is bold whatever its class says.
    ApplyClass(e, &style);
    switch (e.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_TITLE:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
        // Nothing inside these elements is shown, so their children are not visited.
        return;
      case GUMBO_TAG_BODY: {
        if (const char* c = Attr(e, "text")) ParseColour(c, &style.colour);
        COLORREF bg;
        // Overrides the background that Parse took from a "body" rule. The local colour keeps an
        // unreadable value from touching the page.
        if (const char* b = Attr(e, "bgcolor"); b && ParseColour(b, &bg)) {
          doc->page_background = bg;
        }
        // Stored before the children are walked, because closing a block element reads the page's
        // alignment.
        doc->page = style;
        Children(node, style, out, depth);
        return;
      }
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
        style.bold = true;
        break;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
        style.italic = true;
        break;
      case GUMBO_TAG_U:
        style.underline = true;
        break;
      case GUMBO_TAG_SMALL:
        // Two points smaller, but not below one point. The next case mirrors it with a limit of 72
        // points.
        style.points10 = std::max(10, style.points10 - 20);
        break;
      case GUMBO_TAG_BIG:
        style.points10 = std::min(720, style.points10 + 20);
        break;
      case GUMBO_TAG_FONT:
        if (const char* c = Attr(e, "color")) ParseColour(c, &style.colour);
        style.points10 = FontSize(Attr(e, "size"), style.points10);
        break;
      case GUMBO_TAG_A: {
        // Only "cmd:N" targets work as links. Any other anchor is shown as plain text, without the
        // link's colour or underline.
        int command = Command(Attr(e, "href"));
        if (command >= 0) {
          style.command = command;
          style.underline = true;
          style.colour = RGB(0, 0, 255);
        }
        break;
      }
      case GUMBO_TAG_BR: {
        Item br;
        br.kind = Item::Break;
        Add(out, style, br);
        return;
      }
      case GUMBO_TAG_HR: {
        Block rule;
        rule.kind = Block::Rule;
        rule.style = style;
        out->push_back(rule);
        NewBlock(out, style);
        return;
      }
      case GUMBO_TAG_IMG: {
        // Tested before the picture is stored, so a picture is not registered without the item
        // that shows it.
        if (!Room()) return;
        Item img;
        img.kind = Item::Image;
        img.width_attr = AttrInt(e, "width", 0, 2048);
        // The spelling "heigth" is accepted too, as the fallback when height is missing or not a
        // number.
        img.height_attr = AttrInt(e, "height", AttrInt(e, "heigth", 0, 2048), 2048);
        Picture p;
        const char* src = Attr(e, "src");
        p.target = Widen(src ? src : "");
        p.requestable = src && Requestable(src);
        // Taken before the push, so it is the index the new picture is about to get.
        img.image = static_cast<int>(doc->pictures.size());
        doc->pictures.push_back(std::move(p));
        Add(out, style, img);
        return;
      }
      case GUMBO_TAG_INPUT: {
        const char* type = Attr(e, "type");
        std::string t = type ? Lower(type) : "";
        // A missing type counts as none of the three, so text fields and the like are left out.
        if (t != "button" && t != "submit" && t != "reset") return;
        Item button;
        button.kind = Item::Button;
        const char* value = Attr(e, "value");
        button.text = Widen(value ? value : "");
        if (button.text.size() > 256) button.text.resize(256);
        Style bs = style;
        // Replaces the command of a link around the button, with -1 when the name is not of the
        // form "cmd:N".
        bs.command = Command(Attr(e, "name"));
        Add(out, bs, button);
        return;
      }
      case GUMBO_TAG_TABLE:
        NewBlock(out, style);
        Table(node, style, out, depth);
        // Table has already walked the cells, so the common walk of the children must not run.
        return;
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_P:
      case GUMBO_TAG_CENTER:
      case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
      case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
      case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_LI:
      case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE: {
        if (e.tag == GUMBO_TAG_CENTER) style.align = 1;
        // Read after the tag, so an align attribute wins over the centring of a center element.
        if (const char* a = Attr(e, "align")) style.align = ParseAlign(a);
        // The range test and the subtraction need the six heading tags to be consecutive. H1 adds
        // 60 tenths and H6 adds 10, so on a page of 9 points an H1 has 15.
        if (e.tag >= GUMBO_TAG_H1 && e.tag <= GUMBO_TAG_H6) {
          style.bold = true;
          style.points10 = std::min(720, style.points10 + 10 * (GUMBO_TAG_H6 - e.tag + 1));
        }
        NewBlock(out, style);
        Children(node, style, out, depth);
        Style after = style;
        after.align = doc->page.align;
        NewBlock(out, after);
        if (e.tag == GUMBO_TAG_P) {
          // A break in an otherwise empty line takes the height of a line, which makes the gap
          // after a paragraph.
          Item br;
          br.kind = Item::Break;
          Add(out, after, br);
        }
        return;
      }
      default:
        break;
    }
    Children(node, style, out, depth);
  }
};

// ----- Layout -----------------------------------------------------------------------------

struct Layouter {
  // Places blocks from top to bottom. The caller's y is the pen: each method starts at it and
  // moves it below what it placed. The block lists must not change meanwhile, because placed items
  // point into them.
  HtmlDocument* doc;

  // From pixels at 96 dpi to the document's; adding 48 rounds to the nearest. A 10 at 120 dpi
  // gives 1248 / 96, so 13.
  int Scale(int v) { return (v * doc->dpi + 48) / 96; }

  // One line of placed items before alignment.
  struct Placed {
    // The x is relative to the start of the line, so that alignment can still move the whole line.
    int x, width, height, ascent;
    const Item* item;
    int font;
  };

  void FlushLine(std::vector<Placed>* line, int x0, int width, int align, int* y,
                 std::u16string* text) {
    // Blanks at the end of a line take no room.
    while (!line->empty() && line->back().item->kind == Item::Space) line->pop_back();
    // A line of nothing but blanks ends here and takes no height.
    if (line->empty()) return;
    int used = line->back().x + line->back().width - line->front().x;
    // With 200 pixels of room and 120 used, a centred line moves by 40 and a right-aligned one by
    // 80.
    int shift = align == 1 ? (width - used) / 2 : align == 2 ? width - used : 0;
    // A line wider than its room would get a negative shift; it starts at the left edge instead.
    shift = std::max(0, shift);
    int ascent = 0, descent = 0;
    for (const Placed& p : *line) {
      // All items share one baseline, set by the largest ascent, and the line is as high as the
      // largest ascent plus the largest descent. A word of ascent 12 and height 15 beside a
      // picture 40 high gives 40 + 3 = 43, and the word's top lies 28 below the line's.
      ascent = std::max(ascent, p.ascent);
      descent = std::max(descent, p.height - p.ascent);
    }
    for (const Placed& p : *line) {
      RECT r{x0 + shift + p.x, *y + ascent - p.ascent, x0 + shift + p.x + p.width,
             *y + ascent - p.ascent + p.height};
      const Item& it = *p.item;
      Draw d;
      d.rect = r;
      switch (it.kind) {
        case Item::Word:
          d.kind = Draw::Text;
          d.colour = it.style.colour;
          d.font = p.font;
          d.text = it.text;
          text->append(it.text);
          break;
        case Item::Space:
          text->push_back(u' ');
          // Words draw their own underline, but a blank is not drawn as text. A line one pixel
          // high fills the gap, so the underline runs through.
          if (it.style.underline) {
            d.kind = Draw::Line;
            d.colour = it.style.colour;
            d.rect = RECT{r.left, r.top + p.ascent + 1, r.right, r.top + p.ascent + 2};
            doc->draws.push_back(d);
          }
          continue;
        case Item::Image:
          d.kind = Draw::Picture;
          d.image = it.image;
          break;
        case Item::Button:
          d.kind = Draw::Button;
          d.colour = it.style.colour;
          d.font = p.font;
          d.text = it.text;
          // In the plain text a button is told from words by the brackets around its label.
          text->push_back(u'[');
          text->append(it.text);
          text->push_back(u']');
          break;
        default:
          continue;
      }
      doc->draws.push_back(d);
      if (it.style.command >= 0) doc->hits.push_back(Hit{r, it.style.command});
    }
    text->push_back(u'\n');
    *y += ascent + descent;
    line->clear();
  }

  // Lays a flow of items into [x0, x0 + width) from *y on.
  void FlowBlock(const Block& b, int x0, int width, int* y, std::u16string* text) {
    std::vector<Placed> line;
    int x = 0;
    // The block's font gives an empty line its height, since such a line holds no item to measure.
    int blank_font = doc->Font(b.style);
    int blank_height = doc->font_heights[static_cast<size_t>(blank_font)];
    bool any = false;
    for (const Item& it : b.items) {
      if (it.kind == Item::Break) {
        // A break after content only ends that line; a break with nothing before it adds an empty
        // one. Two breaks after a word therefore leave one blank line.
        if (line.empty() || (line.size() == 1 && line[0].item->kind == Item::Space)) {
          line.clear();
          text->push_back(u'\n');
          *y += blank_height;
        } else {
          FlushLine(&line, x0, width, b.style.align, y, text);
        }
        x = 0;
        continue;
      }
      Placed p{x, 0, 0, 0, &it, -1};
      switch (it.kind) {
        case Item::Word:
        case Item::Space: {
          if (it.kind == Item::Space && line.empty()) continue;  // no blank at a line start
          p.font = doc->Font(it.style);
          p.width = doc->TextWidth(p.font, it.kind == Item::Word ? it.text : u" ");
          p.height = doc->font_heights[static_cast<size_t>(p.font)];
          p.ascent = doc->font_ascents[static_cast<size_t>(p.font)];
          break;
        }
        case Item::Image: {
          const Picture& pic = doc->pictures[static_cast<size_t>(it.image)];
          BITMAP bm;
          // Until the bitmap arrives the picture takes the size from its attributes, or no room if
          // it has none.
          bool have = pic.bitmap && GetObject(pic.bitmap, sizeof bm, &bm) > 0;
          // Each side falls back separately and the proportions are not kept: a bitmap of 50 by 40
          // with width="100" is shown as 100 by 40.
          int w = it.width_attr ? it.width_attr : (have ? bm.bmWidth : 0);
          int h = it.height_attr ? it.height_attr : (have ? bm.bmHeight : 0);
          p.width = Scale(w);
          p.height = Scale(h);
          // The whole height counts as ascent, so the picture stands on the baseline.
          p.ascent = p.height;
          break;
        }
        case Item::Button: {
          p.font = doc->Font(it.style);
          p.width = doc->TextWidth(p.font, it.text) + Scale(12);
          p.height = doc->font_heights[static_cast<size_t>(p.font)] + Scale(6);
          // Half the extra height lies above the label, which puts it on the same baseline as the
          // words beside it.
          p.ascent = doc->font_ascents[static_cast<size_t>(p.font)] + Scale(3);
          break;
        }
        default:
          continue;
      }
      bool wrap = !b.style.nowrap && !it.style.nowrap;
      // The first item of a line stays even if it is too wide, since a new line would give it no
      // more room. A blank does not wrap: it may stick out, and FlushLine removes it if it ends
      // the line.
      if (wrap && x > 0 && x + p.width > width && it.kind != Item::Space) {
        FlushLine(&line, x0, width, b.style.align, y, text);
        x = 0;
        p.x = 0;
      }
      line.push_back(p);
      x += p.width;
      any = true;
    }
    FlushLine(&line, x0, width, b.style.align, y, text);
    (void)any;
  }

  void TableBlock(const Block& b, int x0, int width, int* y, std::u16string* text,
                  int depth) {
    size_t columns = 0;
    for (const auto& row : b.rows) {
      size_t n = 0;
      // A row counts the columns its cells span, and the widest row decides for the table.
      for (const Cell& c : row) n += static_cast<size_t>(c.colspan);
      columns = std::max(columns, n);
    }
    columns = std::min<size_t>(columns, kMaxTableColumns);
    if (columns == 0) return;
    // Any border width is drawn as a frame one pixel wide.
    int spacing = Scale(b.spacing), padding = Scale(b.padding), border = b.border ? 1 : 0;
    // The table's width: as asked, but never wider than the room (shrink to fit).
    int table_width = b.width_attr ? std::min(Scale(b.width_attr), width) : width;
    // There is a gap on both sides of each column, so one more than the columns. A width of 300
    // with 3 columns and a spacing of 2 leaves 292.
    int inner = table_width - spacing * static_cast<int>(columns + 1);
    // At least one pixel for each column, even when the gaps take up all the room.
    if (inner < static_cast<int>(columns)) inner = static_cast<int>(columns);
    // Column widths: asked widths first (from single-column cells), the rest shared.
    std::vector<int> asked(columns, 0);
    for (const auto& row : b.rows) {
      size_t col = 0;
      for (const Cell& c : row) {
        if (col >= columns) break;
        // The widest request in a column wins. Cells that span several columns are left out, as
        // their width belongs to no single column.
        if (c.colspan == 1 && c.width_attr) asked[col] = std::max(asked[col], Scale(c.width_attr));
        col += static_cast<size_t>(c.colspan);
      }
    }
    long long asked_total = 0;
    size_t free_columns = 0;
    for (int a : asked) {
      asked_total += a;
      if (!a) ++free_columns;
    }
    std::vector<int> widths(columns, 0);
    // Also taken when all columns asked for a width, so that they fill the table: 50 and 50 in a
    // room of 200 become 100 each, while 300 and 100 shrink to 150 and 50.
    if (asked_total > inner || free_columns == 0) {
      // Scale the asked widths to the room; columns without a width get an equal share.
      long long total = asked_total + static_cast<long long>(free_columns) * (inner / static_cast<int>(columns));
      for (size_t i = 0; i < columns; ++i) {
        long long a = asked[i] ? asked[i] : inner / static_cast<int>(columns);
        widths[i] = static_cast<int>(total > 0 ? a * inner / total : 0);
      }
    } else {
      // With 292 of room, one column asking for 100 and two without a width, the two get 96 each.
      int share = static_cast<int>((inner - asked_total) / static_cast<long long>(free_columns));
      for (size_t i = 0; i < columns; ++i) widths[i] = asked[i] ? asked[i] : share;
    }
    int top = *y + spacing;
    for (const auto& row : b.rows) {
      if (row.empty()) continue;
      // Lay each cell out below the row's top, then give every cell the row's height.
      size_t draws_before = doc->draws.size();
      struct Placement {
        RECT rect;
        const Cell* cell;
        // An index, because the draw list grows while the contents are laid out and a pointer into
        // it would not last.
        size_t fill_index;
      };
      std::vector<Placement> placed;
      int row_height = 0;
      int x = x0 + spacing;
      size_t col = 0;
      for (const Cell& c : row) {
        if (col >= columns) break;
        // Cut at the last column, so the widths are not read past their end.
        size_t span = std::min(static_cast<size_t>(c.colspan), columns - col);
        int w = 0;
        for (size_t k = 0; k < span; ++k) w += widths[col + k];
        // A spanning cell also covers the gaps between its columns.
        w += spacing * static_cast<int>(span - 1);
        // A placeholder fill for the background, sized when the row's height is known.
        Draw fill;
        fill.kind = Draw::Fill;
        fill.colour = c.style.background;
        size_t fill_index = doc->draws.size();
        // Added before the content so that it is painted underneath.
        doc->draws.push_back(fill);
        int cy = top + padding;
        int content = std::max(1, w - 2 * padding);
        LayBlocks(c.blocks, x + padding, content, &cy, text, depth + 1);
        // The line end after a cell's last line becomes a tab, and the last tab of the row a line
        // end below, so a row with the cells a and b reads "a", tab, "b", line end.
        if (!text->empty() && text->back() == u'\n') text->back() = u'\t';
        // The pen started below the upper padding, so only the lower one is added here. The
        // tallest cell sets the height of the row.
        row_height = std::max(row_height, cy - top + padding);
        placed.push_back(Placement{RECT{x, top, x + w, top}, &c, fill_index});
        x += w + spacing;
        col += span;
      }
      (void)draws_before;
      if (!text->empty() && text->back() == u'\t') text->back() = u'\n';
      for (Placement& p : placed) {
        p.rect.bottom = top + row_height;
        // This reference ends with the push below, which may move the list, so the fill is
        // completed first.
        Draw& fill = doc->draws[p.fill_index];
        fill.rect = p.rect;
        if (border) {
          Draw frame;
          frame.kind = Draw::Frame;
          frame.colour = RGB(128, 128, 128);
          frame.rect = p.rect;
          doc->draws.push_back(frame);
        }
      }
      top += row_height + spacing;
    }
    *y = top;
  }

  void LayBlocks(const std::vector<Block>& blocks, int x0, int width, int* y,
                 std::u16string* text, int depth) {
    // The same limit as in the walk, here for the recursion between this method and TableBlock.
    if (depth > kHtmlMaxDepth) return;
    for (const Block& b : blocks) {
      int left = x0 + Scale(b.style.margin_left);
      // A left margin larger than the room still leaves one pixel, so the layout goes on with a
      // positive width.
      int room = std::max(1, width - Scale(b.style.margin_left));
      *y += Scale(b.style.margin_top);
      switch (b.kind) {
        case Block::Flow:
          FlowBlock(b, left, room, y, text);
          break;
        case Block::Table:
          TableBlock(b, left, room, y, text, depth);
          break;
        case Block::Rule: {
          Draw d;
          d.kind = Draw::Fill;
          d.colour = RGB(128, 128, 128);
          int h = std::max(1, Scale(2));
          // At 96 dpi the rule is 2 pixels high with 3 above and 3 below, so the pen moves by 8.
          d.rect = RECT{left, *y + Scale(3), left + room, *y + Scale(3) + h};
          doc->draws.push_back(d);
          *y += h + Scale(6);
          text->push_back(u'\n');
          break;
        }
      }
    }
  }
};

void Parse(HtmlDocument* doc) {
  if (doc->parsed) return;
  // Set even if the library turns out to be missing; the document then stays empty and is not
  // parsed again until it changes.
  doc->parsed = true;
  doc->blocks.clear();
  doc->items = 0;
  // Pictures keep their answers across re-parses: the source only grows, so the n-th
  // picture stays the n-th one.
  std::vector<Picture> old;
  old.swap(doc->pictures);
  doc->page = Style();
  doc->page_background = RGB(255, 255, 255);
  auto body = doc->rules.find("body");
  if (body != doc->rules.end()) {
    body->second.ApplyTo(&doc->page);
    if (body->second.has_background) doc->page_background = body->second.background;
    // The page background is painted once for the whole area. Left in the style, it would pass on
    // to each block.
    doc->page.background = kNone;
  }
  // The parser's work grows faster than linearly with deeply nested formatting, so only
  // the first kHtmlMaxTags tags of the source are parsed.
  size_t end = doc->source.size();
  size_t tags = 0;
  for (size_t i = 0; i < doc->source.size(); ++i)
    if (doc->source[i] == u'<' && ++tags > kHtmlMaxTags) {
      // The cut falls just before the first tag over the limit, so no tag is split. Each '<'
      // counts, closing tags included.
      end = i;
      break;
    }
  // The tree refers to this buffer, so it must live until the output is destroyed.
  std::string utf8 = Narrow(std::u16string_view(doc->source).substr(0, end));
  const GumboApi* gumbo = Gumbo();
  GumboOutput* output = nullptr;
  GumboOptions options{};
  if (gumbo != nullptr) {
    options = *gumbo->default_options;
    options.max_errors = 100;
    output = gumbo->parse_with_options(&options, utf8.data(), utf8.size());
  }
  if (output) {
    Builder builder{doc};
    builder.Walk(output->root, doc->page, &doc->blocks, 0);
    // The builder has copied the texts it needs, so nothing in the document points into the tree
    // any more. The options are the ones used for parsing, as they carry the deallocator.
    gumbo->destroy_output(&options, output);
  }
  for (size_t i = 0; i < doc->pictures.size() && i < old.size(); ++i) {
    // The target must match as well as the place. Where it differs, the picture starts without an
    // answer and can be requested again.
    if (doc->pictures[i].target == old[i].target) {
      doc->pictures[i].requested = old[i].requested;
      doc->pictures[i].bitmap = old[i].bitmap;
      doc->pictures[i].own = old[i].own;
      // The bitmap now belongs to the new entry; without this the loop below would delete it while
      // in use.
      old[i].bitmap = nullptr;
    }
  }
  for (Picture& p : old)
    if (p.own && p.bitmap) DeleteObject(p.bitmap);
}

void Changed(HtmlDocument* doc) {
  // Nothing is rebuilt here. The next layout or picture request parses once for however many
  // changes came before it.
  doc->parsed = false;
  doc->width = -1;
}

}  // namespace

HtmlDocument* HtmlCreate(int dpi) {
  auto* doc = new HtmlDocument();
  // A dpi of zero or less falls back to 96, where one unit is one pixel.
  doc->dpi = dpi > 0 ? dpi : 96;
  doc->measure = CreateCompatibleDC(nullptr);
  return doc;
}

void HtmlDestroy(HtmlDocument* doc) { delete doc; }

void HtmlClear(HtmlDocument* doc) {
  if (!doc) return;
  doc->source.clear();
  // The style rules and the fonts stay, so a document can be cleared and filled again under the
  // same rules.
  doc->ClearPictures();
  doc->blocks.clear();
  doc->draws.clear();
  doc->hits.clear();
  doc->text.clear();
  doc->height = 0;
  Changed(doc);
}

void HtmlAddText(HtmlDocument* doc, const char16_t* text, ptrdiff_t length) {
  if (!doc || !text) return;
  // A negative length means the text ends with a zero.
  size_t n = length < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(length);
  // The inner minimum keeps the subtraction from wrapping below zero. Text beyond the limit is cut
  // off without notice.
  size_t room = kHtmlMaxSource - std::min(kHtmlMaxSource, doc->source.size());
  doc->source.append(text, std::min(n, room));
  Changed(doc);
}

void HtmlAddStyle(HtmlDocument* doc, const char16_t* rule) {
  if (!doc || !rule) return;
  std::u16string_view view(rule);
  if (view.size() > 4096) view = view.substr(0, 4096);
  std::string selector;
  Rule parsed;
  if (!ParseRule(Narrow(view), &selector, &parsed)) return;
  // At 256 rules a new selector is refused, while a known one can still be replaced.
  if (doc->rules.size() >= 256 && !doc->rules.count(selector)) return;
  // Replaces the earlier rule as a whole; properties of the two are not merged.
  doc->rules[selector] = parsed;
  Changed(doc);
}

int HtmlLayout(HtmlDocument* doc, int width) {
  if (!doc) return 0;
  width = std::max(1, width);
  // Must come before the width test: it rebuilds the blocks of a changed document, and the width
  // of -1 then makes the layout follow.
  Parse(doc);
  // Asking again for the same width costs nothing until the source, a rule or a picture changes.
  if (doc->width == width) return doc->height;
  doc->width = width;
  doc->draws.clear();
  doc->hits.clear();
  doc->text.clear();
  Layouter layouter{doc};
  int y = 0;
  layouter.LayBlocks(doc->blocks, 0, width, &y, &doc->text, 0);
  doc->height = y;
  return y;
}

int HtmlContentHeight(const HtmlDocument* doc) { return doc ? doc->height : 0; }

// Paints the result of the last layout and does not start one, so HtmlLayout has to run first
// after a change.
void HtmlPaint(HtmlDocument* doc, HDC dc, int scroll_y) {
  if (!doc || !dc) return;
  RECT clip;
  if (!GetClipBox(dc, &clip)) return;
  HBRUSH page = CreateSolidBrush(doc->page_background);
  FillRect(dc, &clip, page);
  DeleteObject(page);
  // The font and the background mode are the caller's; both are put back at the end.
  HGDIOBJ old_font = GetCurrentObject(dc, OBJ_FONT);
  int old_mode = SetBkMode(dc, TRANSPARENT);
  HDC mem = nullptr;
  for (const Draw& d : doc->draws) {
    RECT r{d.rect.left, d.rect.top - scroll_y, d.rect.right, d.rect.bottom - scroll_y};
    // What lies wholly above or below the clip is skipped, so a long document costs little per
    // repaint.
    if (r.bottom <= clip.top || r.top >= clip.bottom) continue;
    switch (d.kind) {
      case Draw::Fill:
      case Draw::Line:
        // A cell without a background left a fill of this colour in the list; it paints nothing.
        if (d.colour != kNone) {
          HBRUSH b = CreateSolidBrush(d.colour);
          FillRect(dc, &r, b);
          DeleteObject(b);
        }
        break;
      case Draw::Frame: {
        HBRUSH b = CreateSolidBrush(d.colour);
        FrameRect(dc, &r, b);
        DeleteObject(b);
        break;
      }
      case Draw::Text:
        SelectObject(dc, doc->fonts[static_cast<size_t>(d.font)]);
        SetTextColor(dc, d.colour);
        ExtTextOut(dc, r.left, r.top, 0, nullptr, d.text.data(), static_cast<int>(d.text.size()),
                   nullptr);
        break;
      case Draw::Button: {
        RECT edge = r;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT | BF_MIDDLE);
        SelectObject(dc, doc->fonts[static_cast<size_t>(d.font)]);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // No prefix handling, so an '&' in the label is shown as it is and not as an underline
        // mark.
        DrawText(dc, d.text.data(), static_cast<int>(d.text.size()), &r,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        break;
      }
      case Draw::Picture: {
        const Picture& p = doc->pictures[static_cast<size_t>(d.image)];
        // A picture that has not arrived or has failed leaves its place blank.
        if (!p.bitmap || r.right <= r.left || r.bottom <= r.top) break;
        BITMAP bm;
        if (GetObject(p.bitmap, sizeof bm, &bm) <= 0) break;
        // Made at the first picture that is drawn and shared by the others.
        if (!mem) mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, p.bitmap);
        if (old) {
          StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, 0, 0,
                     bm.bmWidth, bm.bmHeight, SRCCOPY);
          // The bitmap is taken out again so that it is not left selected in a device context when
          // its owner deletes it.
          SelectObject(mem, old);
        }
        break;
      }
    }
  }
  if (mem) DeleteDC(mem);
  if (old_font) SelectObject(dc, old_font);
  if (old_mode) SetBkMode(dc, old_mode);
}

// The point is in document coordinates, so the caller adds the scroll position first. The right
// and bottom edges do not belong to a rectangle, so neighbours do not overlap.
int HtmlCommandAt(const HtmlDocument* doc, POINT p) {
  if (!doc) return -1;
  for (const Hit& h : doc->hits)
    if (p.x >= h.rect.left && p.x < h.rect.right && p.y >= h.rect.top && p.y < h.rect.bottom)
      return h.command;
  return -1;
}

bool HtmlNextImageRequest(HtmlDocument* doc, uintptr_t* cookie, const char16_t** target) {
  if (!doc) return false;
  // Pictures can thus be asked for before any layout. Call again until the result is false; each
  // call hands out the next picture.
  Parse(doc);
  for (size_t i = 0; i < doc->pictures.size(); ++i) {
    Picture& p = doc->pictures[i];
    if (p.requestable && !p.requested) {
      p.requested = true;
      // One more than the index, so that 0 is no valid cookie.
      if (cookie) *cookie = i + 1;
      // Points into the picture's own string, so the caller must copy it if it is needed after the
      // document changes or is cleared.
      if (target) *target = p.target.c_str();
      return true;
    }
  }
  return false;
}

void HtmlSetImage(HtmlDocument* doc, uintptr_t cookie, HBITMAP bitmap, bool own) {
  if (!doc) return;
  if (cookie == 0 || cookie > doc->pictures.size() || !doc->pictures[cookie - 1].requested) {
    // With own set the bitmap passes to the document even when the cookie is refused, so it is
    // deleted here and not handed back.
    if (own && bitmap) DeleteObject(bitmap);
    return;
  }
  Picture& p = doc->pictures[cookie - 1];
  // Setting the same handle again must not delete the bitmap about to be stored.
  if (p.own && p.bitmap && p.bitmap != bitmap) DeleteObject(p.bitmap);
  p.bitmap = bitmap;
  p.own = own;
  doc->width = -1;  // sizes may change
}

void HtmlImageFailed(HtmlDocument* doc, uintptr_t cookie) {
  if (!doc || cookie == 0 || cookie > doc->pictures.size()) return;
  Picture& p = doc->pictures[cookie - 1];
  if (p.own && p.bitmap) DeleteObject(p.bitmap);
  // The picture stays marked as requested, so it is not offered again, and its place falls back to
  // the size from its attributes.
  p.bitmap = nullptr;
  p.own = false;
  doc->width = -1;
}

size_t HtmlGetText(const HtmlDocument* doc, char16_t* out, size_t capacity) {
  if (!doc) return 0;
  if (out && capacity > 0) {
    // One place is kept for the terminating zero. With 10 characters and a capacity of 5, four are
    // copied and the result is still 10, which tells the caller that the text was cut.
    size_t n = std::min(capacity - 1, doc->text.size());
    std::copy(doc->text.begin(), doc->text.begin() + static_cast<ptrdiff_t>(n), out);
    out[n] = u'\0';
  }
  // Counts no terminating zero, so a caller that asks for the size with a null buffer has to add
  // one.
  return doc->text.size();
}

}  // namespace os
