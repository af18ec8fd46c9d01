// Fonts and text (see gdi.h): faces opened from their files where the system installs them,
// otherwise found through fontconfig; glyphs rendered by FreeType as 8-bit coverage, cached
// per font size, and blended onto the surface in the text colour. Advances are whole pixels,
// as the platform's text functions measure them.
//
// fontconfig is bound by name only when a face has to be looked up through it: its
// configuration and cache parse costs most of a megabyte of heap, which a phone whose fonts
// sit in their usual place never needs.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/gdi/gdi_internal.h"
#include "os/kernel/system_library.h"

namespace os {
namespace detail {

namespace {

constexpr int kMaxPixelSize = 512;  // fonts larger than this are drawn at this size
constexpr int kDefaultPixelSize = 12;

struct Glyph {
  int left = 0;     // from the pen position to the bitmap's left column
  int top = 0;      // from the baseline up to the bitmap's top row
  int width = 0;
  int height = 0;
  int advance = 0;  // whole pixels
  std::vector<uint8_t> coverage;
};

struct Face {
  FT_Face face = nullptr;
};

std::mutex& FontMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
    return l;
  }();
  return library;
}

bool FixedPitchName(const std::u16string& face) {
  std::string lower;
  for (char16_t c : face) lower += static_cast<char>(c < 128 ? std::tolower(c) : '?');
  return lower.find("courier") != std::string::npos || lower.find("mono") != std::string::npos;
}

// The fontconfig functions used here, bound by name.
struct FontconfigApi {
  decltype(&FcInit) init;
  decltype(&FcFini) fini;
  decltype(&FcPatternCreate) pattern_create;
  decltype(&FcPatternDestroy) pattern_destroy;
  decltype(&FcPatternAddString) pattern_add_string;
  decltype(&FcPatternAddInteger) pattern_add_integer;
  decltype(&FcPatternAddBool) pattern_add_bool;
  decltype(&FcPatternGetString) pattern_get_string;
  decltype(&FcPatternGetInteger) pattern_get_integer;
  decltype(&FcConfigSubstitute) config_substitute;
  decltype(&FcDefaultSubstitute) default_substitute;
  decltype(&FcFontMatch) font_match;
};

// The bound and initialised library; null when it is missing, lacks a function or does not
// start. The configuration is released at exit so leak checkers see its memory freed; the
// library itself stays loaded.
const FontconfigApi* Fontconfig() {
  static const FontconfigApi* api = []() -> const FontconfigApi* {
    static FontconfigApi a{};
    SystemLibrary lib;
    lib.Open({"libfontconfig.so.1"});
    lib.Bind(a.init, "FcInit");
    lib.Bind(a.fini, "FcFini");
    lib.Bind(a.pattern_create, "FcPatternCreate");
    lib.Bind(a.pattern_destroy, "FcPatternDestroy");
    lib.Bind(a.pattern_add_string, "FcPatternAddString");
    lib.Bind(a.pattern_add_integer, "FcPatternAddInteger");
    lib.Bind(a.pattern_add_bool, "FcPatternAddBool");
    lib.Bind(a.pattern_get_string, "FcPatternGetString");
    lib.Bind(a.pattern_get_integer, "FcPatternGetInteger");
    lib.Bind(a.config_substitute, "FcConfigSubstitute");
    lib.Bind(a.default_substitute, "FcDefaultSubstitute");
    lib.Bind(a.font_match, "FcFontMatch");
    if (!lib.Finish()) return nullptr;
    if (a.init() != FcTrue) return nullptr;
    std::atexit([] { a.fini(); });
    return &a;
  }();
  return api;
}

// The font file for the family stand-in at the weight and slant, as fontconfig finds it;
// empty when it finds none or is not there.
std::pair<std::string, int> FindFile(bool mono, bool bold, bool italic) {
  const FontconfigApi* fc = Fontconfig();
  if (fc == nullptr) return {"", 0};
  FcPattern* pattern = fc->pattern_create();
  fc->pattern_add_string(pattern, FC_FAMILY,
                         reinterpret_cast<const FcChar8*>(mono ? "DejaVu Sans Mono" : "DejaVu Sans"));
  fc->pattern_add_integer(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  fc->pattern_add_integer(pattern, FC_SLANT, italic ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN);
  fc->pattern_add_integer(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  fc->pattern_add_bool(pattern, FC_SCALABLE, FcTrue);
  fc->config_substitute(nullptr, pattern, FcMatchPattern);
  fc->default_substitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc->font_match(nullptr, pattern, &result);
  std::pair<std::string, int> found{"", 0};
  if (match) {
    FcChar8* file = nullptr;
    int index = 0;
    if (fc->pattern_get_string(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      fc->pattern_get_integer(match, FC_INDEX, 0, &index);
      found = {reinterpret_cast<const char*>(file), index};
    }
    fc->pattern_destroy(match);
  }
  fc->pattern_destroy(pattern);
  return found;
}

// A face's file is read with pread into FreeType's own buffers rather than mapped whole:
// FreeType keeps the tables it needs in memory either way, and a mapped file keeps every
// page it was ever read from (and the pages around them) resident for as long as the face
// is open, which is the whole life of the phone.
unsigned long ReadFaceFile(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                           unsigned long count) {
  if (count == 0) return offset <= stream->size ? 0 : 1;  // a seek: 0 when it is inside
  const int fd = static_cast<int>(stream->descriptor.value);
  unsigned long done = 0;
  for (int tries = 0; done < count && tries < 64; ++tries) {
    const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned long>(n);
  }
  return done;
}

void CloseFaceFile(FT_Stream stream) {
  ::close(static_cast<int>(stream->descriptor.value));
  delete stream;
}

// FT_New_Face over a file read as above.
FT_Error OpenFaceFile(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FT_Err_Cannot_Open_Resource;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<unsigned long long>(st.st_size) > 0x7FFFFFFFull) {
    ::close(fd);
    return FT_Err_Cannot_Open_Stream;
  }
  auto* stream = new FT_StreamRec{};
  stream->size = static_cast<unsigned long>(st.st_size);
  stream->descriptor.value = fd;
  stream->read = ReadFaceFile;
  stream->close = CloseFaceFile;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = stream;
  // The stream is FreeType's from here: it closes it (CloseFaceFile) with the face, or at
  // once when the file is no face.
  return FT_Open_Face(library, &args, index, face);
}

// Opens the stand-in face from the file the distributions install it as, when that file
// holds exactly the family, weight and slant asked for; null otherwise. Not tried when the
// environment points fontconfig at a configuration of its own: its choice holds then.
FT_Face OpenInstalledFace(FT_Library library, bool mono, bool bold, bool italic) {
  if (std::getenv("FONTCONFIG_FILE") != nullptr || std::getenv("FONTCONFIG_PATH") != nullptr)
    return nullptr;
  static const char* const kFolders[] = {"/usr/share/fonts/truetype/dejavu/",
                                         "/usr/share/fonts/dejavu/", "/usr/share/fonts/TTF/"};
  const char* family = mono ? "DejaVu Sans Mono" : "DejaVu Sans";
  const std::string name = std::string(mono ? "DejaVuSansMono" : "DejaVuSans") +
                           (bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "") +
                           ".ttf";
  for (const char* folder : kFolders) {
    const std::string path = folder + name;
    FT_Face face = nullptr;
    if (OpenFaceFile(library, path.c_str(), 0, &face) != 0) continue;
    const bool is_bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    const bool is_italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    if (face->family_name != nullptr && std::strcmp(face->family_name, family) == 0 &&
        FT_IS_SCALABLE(face) && is_bold == bold && is_italic == italic)
      return face;
    FT_Done_Face(face);
  }
  return nullptr;
}

}  // namespace

struct FontImpl {
  FT_Face face = nullptr;
  FT_Size size = nullptr;
  int em = 0;  // pixel size asked of FreeType
  int ascent = 0;
  int descent = 0;
  int internal_leading = 0;
  int ave_width = 0;
  int max_width = 0;
  int weight = FW_NORMAL;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  bool mono = false;
  std::unordered_map<uint32_t, Glyph> glyphs;  // never erased: pointers stay valid

  int Height() const { return ascent + descent; }

  // With FontMutex held.
  const Glyph* GlyphOf(uint32_t cp) {
    auto it = glyphs.find(cp);
    if (it != glyphs.end()) return &it->second;
    Glyph g;
    FT_Activate_Size(size);
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
      FT_GlyphSlot slot = face->glyph;
      g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
      const FT_Bitmap& b = slot->bitmap;
      if (b.pixel_mode == FT_PIXEL_MODE_GRAY && b.width > 0 && b.rows > 0) {
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(b.width);
        g.height = static_cast<int>(b.rows);
        g.coverage.resize(static_cast<size_t>(g.width) * g.height);
        for (int y = 0; y < g.height; ++y) {
          const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
          std::copy(src, src + g.width, g.coverage.begin() + static_cast<ptrdiff_t>(y) * g.width);
        }
      }
    }
    return &glyphs.emplace(cp, std::move(g)).first->second;
  }
};

FontImpl* FontFor(const LOGFONT& d) {
  bool bold = d.lfWeight >= FW_SEMIBOLD;
  bool italic = d.lfItalic != 0;
  std::u16string face_name(d.lfFaceName,
                           std::find(d.lfFaceName, d.lfFaceName + LF_FACESIZE, u'\0'));
  bool mono = FixedPitchName(face_name);
  // Pixel size of the em: negative heights are the em, positive ones the cell.
  int64_t h = d.lfHeight;
  std::lock_guard<std::mutex> lock(FontMutex());
  static std::map<std::tuple<bool, bool, bool>, FT_Face>* faces =
      new std::map<std::tuple<bool, bool, bool>, FT_Face>();
  static std::map<std::tuple<bool, bool, bool, int, bool, bool, int>, FontImpl*>* fonts =
      new std::map<std::tuple<bool, bool, bool, int, bool, bool, int>, FontImpl*>();
  FT_Face face = nullptr;
  auto fit = faces->find({mono, bold, italic});
  if (fit != faces->end()) {
    face = fit->second;
  } else {
    FT_Library library = Library();
    if (!library) return nullptr;
    face = OpenInstalledFace(library, mono, bold, italic);
    if (face == nullptr) {
      auto [file, index] = FindFile(mono, bold, italic);
      if (file.empty() || OpenFaceFile(library, file.c_str(), index, &face) != 0) return nullptr;
    }
    (*faces)[{mono, bold, italic}] = face;
  }
  int em;
  if (h < 0) {
    em = static_cast<int>(std::min<int64_t>(-h, kMaxPixelSize));
  } else if (h > 0) {
    int64_t cell_units = int64_t{face->ascender} - face->descender;
    if (cell_units <= 0) cell_units = face->units_per_EM;
    em = static_cast<int>(std::min<int64_t>(
        (h * face->units_per_EM + cell_units / 2) / cell_units, kMaxPixelSize));
  } else {
    em = kDefaultPixelSize;
  }
  if (em < 1) em = 1;
  auto key = std::make_tuple(mono, bold, italic, em, d.lfUnderline != 0, d.lfStrikeOut != 0,
                             bold ? FW_BOLD : FW_NORMAL);
  auto it = fonts->find(key);
  if (it != fonts->end()) return it->second;
  auto* f = new FontImpl();
  f->face = face;
  if (FT_New_Size(face, &f->size) != 0) {
    delete f;
    return nullptr;
  }
  FT_Activate_Size(f->size);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
  f->em = em;
  int upm = face->units_per_EM ? face->units_per_EM : 2048;
  f->ascent = static_cast<int>((int64_t{face->ascender} * em + upm / 2) / upm);
  f->descent = static_cast<int>((-int64_t{face->descender} * em + upm / 2) / upm);
  f->internal_leading = std::max(0, f->ascent + f->descent - em);
  f->weight = bold ? FW_BOLD : FW_NORMAL;
  f->italic = italic;
  f->underline = d.lfUnderline != 0;
  f->strikeout = d.lfStrikeOut != 0;
  f->mono = mono;
  // Average width as the platform measures it: the lower-case letters and the blank.
  int total = 0;
  const char* sample = "abcdefghijklmnopqrstuvwxyz ";
  for (const char* p = sample; *p; ++p) total += f->GlyphOf(static_cast<uint8_t>(*p))->advance;
  f->ave_width = (total + 13) / 27;
  f->max_width = static_cast<int>((face->max_advance_width * int64_t{em} + upm - 1) / upm);
  (*fonts)[key] = f;
  return f;
}

GdiObject* DefaultFont(int dpi_y) {
  // Called with GdiMutex held. One default font per dpi: 9 points.
  static std::map<int, GdiObject*>* defaults = new std::map<int, GdiObject*>();
  auto it = defaults->find(dpi_y);
  if (it != defaults->end()) return it->second;
  LOGFONT lf;
  lf.lfHeight = -(9 * dpi_y / 72);
  lf.lfWeight = FW_NORMAL;
  const char16_t face[] = u"Tahoma";
  std::copy(face, face + 7, lf.lfFaceName);
  FontImpl* impl = FontFor(lf);
  if (!impl) return nullptr;
  GdiObject* o = NewObject(GdiObject::kFont);
  o->stock = true;
  o->logfont = lf;
  o->font = impl;
  (*defaults)[dpi_y] = o;
  return o;
}

}  // namespace detail

HFONT CreateFontIndirect(const LOGFONT* description) {
  if (!description) return nullptr;
  LOGFONT lf = *description;
  lf.lfFaceName[LF_FACESIZE - 1] = u'\0';
  detail::FontImpl* impl = detail::FontFor(lf);
  if (!impl) return nullptr;
  std::lock_guard<std::mutex> lock(detail::GdiMutex());
  GdiObject* o = detail::NewObject(GdiObject::kFont);
  o->logfont = lf;
  o->font = impl;
  return o;
}

namespace {

using detail::FontImpl;
using detail::Glyph;
using detail::Row;

// A character of laid-out text: a code point and whether it is underlined (by "&").
struct Ch {
  uint32_t cp;
  bool underline;
};
using Line = std::vector<Ch>;

FontImpl* FontOf(const DeviceContext* dc) {
  return dc->font && dc->font->font ? dc->font->font : nullptr;
}

// UTF-16 to code points; unpaired surrogates become U+FFFD.
std::vector<uint32_t> Decode(const char16_t* text, int count) {
  std::vector<uint32_t> out;
  if (!text) return out;
  size_t n = count < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(count);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

// Advance of one character; tabs are handled by the caller.
int Advance(FontImpl* f, uint32_t cp) {
  std::lock_guard<std::mutex> lock(detail::FontMutex());
  return f->GlyphOf(cp)->advance;
}

int TabStop(FontImpl* f) { return std::max(1, 8 * f->ave_width); }

int Width(FontImpl* f, const Line& line, bool tabs) {
  int w = 0;
  std::lock_guard<std::mutex> lock(detail::FontMutex());
  for (const Ch& c : line) {
    if (c.cp == u'\t' && tabs) {
      int stop = TabStop(f);
      w = (w / stop + 1) * stop;
    } else {
      w += f->GlyphOf(c.cp)->advance;
    }
  }
  return w;
}

inline uint32_t Blend(uint32_t dst, uint32_t src, unsigned a) {
  if (a == 255) return src;
  unsigned na = 255 - a;
  unsigned r = (((src >> 16) & 0xFF) * a + ((dst >> 16) & 0xFF) * na + 127) / 255;
  unsigned g = (((src >> 8) & 0xFF) * a + ((dst >> 8) & 0xFF) * na + 127) / 255;
  unsigned b = ((src & 0xFF) * a + (dst & 0xFF) * na + 127) / 255;
  return (r << 16) | (g << 8) | b;
}

// Draws one line with its cell's top-left at device (x, y), clipped to `clip` (device).
// `advances`, when given, replaces the font's advances.
void DrawLine(DeviceContext* dc, FontImpl* f, int x, int y, const Line& line, bool tabs,
              const RECT& clip, const int* advances) {
  const Surface* s = dc->surface;
  uint32_t colour = detail::Pixel(dc->text_colour);
  int baseline = y + f->ascent;
  int pen = x;
  int start = x;
  std::lock_guard<std::mutex> lock(detail::FontMutex());
  for (size_t i = 0; i < line.size(); ++i) {
    const Ch& c = line[i];
    int advance;
    if (c.cp == u'\t' && tabs) {
      int stop = TabStop(f);
      advance = ((pen - start) / stop + 1) * stop - (pen - start);
    } else {
      const Glyph* g = f->GlyphOf(c.cp);
      advance = g->advance;
      int gx = pen + g->left, gy = baseline - g->top;
      RECT box{gx, gy, gx + g->width, gy + g->height}, cut;
      if (g->width > 0 && detail::Intersect(box, clip, &cut)) {
        for (int yy = cut.top; yy < cut.bottom; ++yy) {
          const uint8_t* cov = g->coverage.data() + static_cast<ptrdiff_t>(yy - gy) * g->width;
          uint32_t* row = Row(s, yy);
          for (int xx = cut.left; xx < cut.right; ++xx) {
            unsigned a = cov[xx - gx];
            if (a) row[xx] = Blend(row[xx] & 0xFFFFFF, colour, a);
          }
        }
      }
    }
    if (advances) advance = advances[i];
    int thickness = std::max(1, f->em / 14);
    auto bar = [&](int top) {
      RECT r{pen, top, pen + advance, top + thickness}, cut;
      if (detail::Intersect(r, clip, &cut))
        for (int yy = cut.top; yy < cut.bottom; ++yy)
          std::fill(Row(s, yy) + cut.left, Row(s, yy) + cut.right, colour);
    };
    if (c.underline || f->underline) bar(baseline + std::max(1, f->descent / 2));
    if (f->strikeout) bar(baseline - f->ascent / 3);
    pen += advance;
  }
}

// Cuts the line so that it fits max_width with "..." at the end, in the middle (path:
// the part after the last separator is kept) or after the last whole word.
Line Ellipsize(FontImpl* f, const Line& line, int max_width, uint32_t format, bool tabs) {
  Line dots{{'.', false}, {'.', false}, {'.', false}};
  int dots_width = Width(f, dots, false);
  auto prefix_fitting = [&](const Line& l, int room) {
    Line out;
    int w = 0;
    for (const Ch& c : l) {
      int a = Advance(f, c.cp);
      if (w + a > room) break;
      w += a;
      out.push_back(c);
    }
    return out;
  };
  if (format & DT_PATH_ELLIPSIS) {
    size_t sep = line.size();
    for (size_t i = line.size(); i-- > 0;)
      if (line[i].cp == '\\' || line[i].cp == '/') {
        sep = i;
        break;
      }
    if (sep < line.size()) {
      Line tail(line.begin() + static_cast<ptrdiff_t>(sep), line.end());
      int room = max_width - dots_width - Width(f, tail, tabs);
      if (room >= 0) {
        Line head(line.begin(), line.begin() + static_cast<ptrdiff_t>(sep));
        Line out = prefix_fitting(head, room);
        out.insert(out.end(), dots.begin(), dots.end());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
      }
    }
  }
  Line out = prefix_fitting(line, std::max(0, max_width - dots_width));
  if ((format & DT_WORD_ELLIPSIS) && out.size() < line.size()) {
    // Back off to the end of the last word that fits whole.
    size_t keep = out.size();
    if (line[keep].cp != ' ') {
      while (keep > 0 && out[keep - 1].cp != ' ') --keep;
      if (keep > 0) out.resize(keep);
    }
    while (!out.empty() && out.back().cp == ' ') out.pop_back();
  }
  out.insert(out.end(), dots.begin(), dots.end());
  return out;
}

// Splits the text into lines by the format: prefix characters, line ends, word wrap.
std::vector<Line> Layout(FontImpl* f, const std::vector<uint32_t>& cps, int width,
                         uint32_t format) {
  bool tabs = format & DT_EXPANDTABS;
  // Prefix processing: "&x" underlines x, "&&" is "&", a final "&" is dropped.
  Line text;
  text.reserve(cps.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    if (!(format & DT_NOPREFIX) && cps[i] == '&') {
      if (i + 1 < cps.size()) {
        ++i;
        text.push_back({cps[i], cps[i] != '&' && !(format & DT_HIDEPREFIX)});
      }
      continue;
    }
    text.push_back({cps[i], false});
  }
  std::vector<Line> paragraphs;
  if (format & DT_SINGLELINE) {
    Line one;
    for (const Ch& c : text)
      if (c.cp != '\r' && c.cp != '\n') one.push_back(c);
    paragraphs.push_back(std::move(one));
  } else {
    Line cur;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i].cp == '\r' || text[i].cp == '\n') {
        if (text[i].cp == '\r' && i + 1 < text.size() && text[i + 1].cp == '\n') ++i;
        paragraphs.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.push_back(text[i]);
      }
    }
    paragraphs.push_back(std::move(cur));
  }
  std::vector<Line> lines;
  bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  for (Line& p : paragraphs) {
    if (!wrap) {
      lines.push_back(std::move(p));
      continue;
    }
    // Greedy wrap between words; blanks at a break are dropped; a word wider than the
    // rectangle stands alone on its line.
    Line cur;
    size_t i = 0;
    while (i < p.size()) {
      size_t j = i;
      while (j < p.size() && p[j].cp == ' ') ++j;
      size_t k = j;
      while (k < p.size() && p[k].cp != ' ') ++k;
      Line candidate = cur;
      candidate.insert(candidate.end(), p.begin() + static_cast<ptrdiff_t>(i),
                       p.begin() + static_cast<ptrdiff_t>(k));
      if (!cur.empty() && Width(f, candidate, tabs) > width) {
        lines.push_back(std::move(cur));
        cur.assign(p.begin() + static_cast<ptrdiff_t>(j), p.begin() + static_cast<ptrdiff_t>(k));
      } else {
        cur = std::move(candidate);
      }
      i = k;
    }
    lines.push_back(std::move(cur));
  }
  if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS))
    for (Line& l : lines)
      if (Width(f, l, tabs) > width) l = Ellipsize(f, l, width, format, tabs);
  return lines;
}

}  // namespace

int DrawText(HDC handle, const char16_t* text, int count, RECT* rect, uint32_t format) {
  DeviceContext* dc = detail::LiveDC(handle);
  if (!dc || !text || !rect) return 0;
  FontImpl* f = FontOf(dc);
  if (!f) return 0;
  std::vector<uint32_t> cps = Decode(text, count);
  int width = rect->right - rect->left;
  std::vector<Line> lines = Layout(f, cps, width, format);
  bool tabs = format & DT_EXPANDTABS;
  int lh = f->Height();
  int height = lh * static_cast<int>(lines.size());
  std::vector<int> widths;
  widths.reserve(lines.size());
  int max_width = 0;
  for (const Line& l : lines) {
    widths.push_back(Width(f, l, tabs));
    max_width = std::max(max_width, widths.back());
  }
  bool single = format & DT_SINGLELINE;
  int top = rect->top;
  if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lh) / 2;
  else if (single && (format & DT_BOTTOM)) top = rect->bottom - lh;
  if (format & DT_CALCRECT) {
    if (format & DT_CENTER) {
      // Measuring keeps the left edge; the right moves to bound the widest line.
    }
    rect->right = rect->left + max_width;
    rect->bottom = rect->top + height;
    return height;
  }
  RECT clip = dc->clip;
  if (!(format & DT_NOCLIP)) {
    RECT r{rect->left + dc->origin.x, rect->top + dc->origin.y, rect->right + dc->origin.x,
           rect->bottom + dc->origin.y};
    if (!detail::Intersect(r, dc->clip, &clip)) clip = RECT{0, 0, 0, 0};
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (width - widths[i]) / 2;
    else if (format & DT_RIGHT) x = rect->right - widths[i];
    int y = top + static_cast<int>(i) * lh;
    int dx = x + dc->origin.x, dy = y + dc->origin.y;
    if (dc->bk_mode == OPAQUE) {
      RECT cell{dx, dy, dx + widths[i], dy + lh}, cut;
      if (detail::Intersect(cell, clip, &cut)) {
        uint32_t bk = detail::Pixel(dc->bk_colour);
        for (int yy = cut.top; yy < cut.bottom; ++yy)
          std::fill(Row(dc->surface, yy) + cut.left, Row(dc->surface, yy) + cut.right, bk);
      }
    }
    DrawLine(dc, f, dx, dy, lines[i], tabs, clip, nullptr);
  }
  detail::Drawn(dc);
  if (single && (format & (DT_VCENTER | DT_BOTTOM))) return top - rect->top + lh;
  return height;
}

bool ExtTextOut(HDC handle, int x, int y, uint32_t options, const RECT* rect,
                const char16_t* text, int count, const int* spacing) {
  DeviceContext* dc = detail::LiveDC(handle);
  if (!dc) return false;
  FontImpl* f = FontOf(dc);
  if (!f) return false;
  RECT clip = dc->clip;
  if (rect) {
    RECT r{rect->left + dc->origin.x, rect->top + dc->origin.y, rect->right + dc->origin.x,
           rect->bottom + dc->origin.y};
    if (options & ETO_OPAQUE) detail::FillDevice(dc, r, detail::Pixel(dc->bk_colour));
    if ((options & ETO_CLIPPED) && !detail::Intersect(r, dc->clip, &clip))
      clip = RECT{0, 0, 0, 0};
  }
  std::vector<uint32_t> cps = Decode(text, count);
  Line line;
  for (uint32_t c : cps) line.push_back({c, false});
  // The advances given are per UTF-16 unit; with surrogate pairs they no longer line up,
  // so they are used only when every character is one unit.
  const int* advances =
      (spacing && count >= 0 && cps.size() == static_cast<size_t>(count)) ? spacing : nullptr;
  int dx = x + dc->origin.x, dy = y + dc->origin.y;
  if (dc->bk_mode == OPAQUE && !(options & ETO_OPAQUE)) {
    int w = 0;
    if (advances)
      for (size_t i = 0; i < line.size(); ++i) w += advances[i];
    else
      w = Width(f, line, false);
    RECT cell{dx, dy, dx + w, dy + f->Height()}, cut;
    if (detail::Intersect(cell, clip, &cut))
      for (int yy = cut.top; yy < cut.bottom; ++yy)
        std::fill(Row(dc->surface, yy) + cut.left, Row(dc->surface, yy) + cut.right,
                  detail::Pixel(dc->bk_colour));
  }
  if (!line.empty()) DrawLine(dc, f, dx, dy, line, false, clip, advances);
  detail::Drawn(dc);
  return true;
}

bool TextOut(HDC dc, int x, int y, const char16_t* text, int count) {
  if (!text) return false;
  return ExtTextOut(dc, x, y, 0, nullptr, text, count, nullptr);
}

bool GetTextExtentExPoint(HDC handle, const char16_t* text, int count, int max_width,
                          int* fit, int* partial, SIZE* size) {
  DeviceContext* dc = detail::LiveDC(handle);
  if (!dc || !text || count < 0) return false;
  FontImpl* f = FontOf(dc);
  if (!f) return false;
  int w = 0, fitted = 0;
  bool fitting = true;
  std::lock_guard<std::mutex> lock(detail::FontMutex());
  for (int i = 0; i < count; ++i) {
    uint32_t c = text[i];
    int a = 0;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      a = f->GlyphOf(c)->advance;
      w += a;
      if (partial) partial[i] = w;
      ++i;
    } else {
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
      a = f->GlyphOf(c)->advance;
      w += a;
    }
    if (partial) partial[i] = w;
    if (fitting && w <= max_width) fitted = i + 1;
    else fitting = false;
  }
  if (fit) *fit = fitted;
  if (size) *size = SIZE{w, f->Height()};
  return true;
}

bool GetTextExtentPoint32(HDC dc, const char16_t* text, int count, SIZE* size) {
  if (!size) return false;
  return GetTextExtentExPoint(dc, text, count, 0, nullptr, nullptr, size);
}

bool GetTextMetrics(HDC handle, TEXTMETRIC* m) {
  DeviceContext* dc = detail::LiveDC(handle);
  if (!dc || !m) return false;
  FontImpl* f = FontOf(dc);
  if (!f) return false;
  *m = TEXTMETRIC();
  m->tmHeight = f->Height();
  m->tmAscent = f->ascent;
  m->tmDescent = f->descent;
  m->tmInternalLeading = f->internal_leading;
  m->tmExternalLeading = 0;
  m->tmAveCharWidth = f->ave_width;
  m->tmMaxCharWidth = f->max_width;
  m->tmWeight = f->weight;
  m->tmItalic = f->italic;
  m->tmUnderlined = f->underline;
  m->tmStruckOut = f->strikeout;
  // Low bit set means variable pitch on this platform.
  m->tmPitchAndFamily = f->mono ? 0x30 : 0x21;
  return true;
}

}  // namespace os
