// UTF-8 / UTF-16 conversions, bounded wide-text helpers and the wide formatter.
#include "os/kernel/text.h"

#include <cstdint>
#include <cstring>

namespace os {
namespace {

// Converts between UTF-8 and UTF-16 and gives bounded copy, append, compare and printf-style
// formatting for wide text. The conversions share a decoder for each direction: it takes one code
// point from the input, moves the index on and turns bad input into a replacement character, and
// the caller then encodes the result for its output. The fixed-buffer functions hold back one unit
// for the terminator and report the length kept, not the length wanted. Formatting parses the
// format once and sends each unit through a Sink, which either fills a fixed buffer or grows a
// string.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at in[i]; advances i by the bytes taken (one for an invalid byte).
char32_t DecodeUtf8(std::string_view in, size_t& i) {
  // The caller guarantees i < in.size(); the lead byte is read without a check.
  const auto b0 = static_cast<unsigned char>(in[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t need;
  char32_t cp;
  char32_t min;
  // Lead bytes C0 and C1 could only begin overlong forms and F5 and up would pass U+10FFFF, so
  // both fall to the invalid branch. min is the smallest code point that needs this length, used
  // below to refuse overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end gives up only its lead byte, so the bytes left are decoded
    // again by themselves: E2 82 at the end of the input gives two replacements.
    if (i + k >= in.size()) {
      ++i;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(in[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-formed bytes can still name no character: E0 80 80 is an overlong zero, and ED A0 80 is
  // the surrogate D800, which must not reach UTF-16 output as half a pair.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += need + 1;
  return cp;
}

}  // namespace

// Stops at an embedded zero byte, at the end of the input or at the first character without room,
// whichever comes first. With a null or empty output nothing is written, not even a terminator.
size_t Utf8ToUtf16(std::string_view in, char16_t* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  size_t n = 0;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '\0') break;
    const char32_t cp = DecodeUtf8(in, i);
    if (cp >= 0x10000) {
      // A pair needs two units plus the terminator, so capacity 3 is the least that takes one.
      // Stopping here, rather than skipping, keeps a later, shorter character from following a
      // gap.
      if (n + 2 >= capacity) break;
      const char32_t v = cp - 0x10000;
      // The 20 bits above 0x10000 are split in two halves: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      out[n++] = static_cast<char16_t>(0xD800 + (v >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      if (n + 1 >= capacity) break;
      out[n++] = static_cast<char16_t>(cp);
    }
  }
  out[n] = 0;
  return n;
}

namespace {

// Next code point of a UTF-16 text; unpaired surrogates give U+FFFD.
char32_t DecodeUtf16(std::u16string_view in, size_t& i) {
  // Needs i < in.size(). The index moves before the pair test, so a high surrogate without its
  // partner uses up one unit and the next is decoded separately.
  const char16_t u = in[i++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i < in.size() && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
      const char16_t lo = in[i++];
      // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
    }
    return kReplacement;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
  return u;
}

// Writes one to four bytes without a terminator, so buf must hold four. The range is not checked
// here; DecodeUtf16 yields no surrogates and nothing above U+10FFFF.
size_t EncodeUtf8(char32_t cp, char* buf) {
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  buf[0] = static_cast<char>(0xF0 | (cp >> 18));
  buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

size_t Utf16ToUtf8(std::u16string_view in, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  size_t n = 0;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == 0) break;
    char buf[4];
    const size_t len = EncodeUtf8(DecodeUtf16(in, i), buf);
    // The character is encoded aside first, so its length is known before any byte reaches out. A
    // three-byte character needs capacity 4 in an empty buffer.
    if (n + len >= capacity) break;
    std::memcpy(out + n, buf, len);
    n += len;
  }
  out[n] = 0;
  return n;
}

std::u16string Widen(std::string_view utf8) {
  std::u16string out;
  // No UTF-8 sequence gives more units than it has bytes (four bytes give two units, an invalid
  // byte one), so this reservation is enough. Unlike Utf8ToUtf16, an embedded zero is kept.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Narrow(std::u16string_view utf16) {
  std::string out;
  // Only a lower bound: a single unit can take three bytes, so the string may still grow.
  out.reserve(utf16.size());
  size_t i = 0;
  while (i < utf16.size()) {
    char buf[4];
    out.append(buf, EncodeUtf8(DecodeUtf16(utf16, i), buf));
  }
  return out;
}

size_t WStrLen(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

size_t WStrCopy(char16_t* out, size_t capacity, std::u16string_view text) {
  if (!out || capacity == 0) return 0;
  size_t n = 0;
  // An embedded zero ends the copy too, so the result can be shorter than text even when there is
  // room.
  while (n < text.size() && text[n] && n + 1 < capacity) {
    out[n] = text[n];
    ++n;
  }
  out[n] = 0;
  return n;
}

// capacity counts the whole buffer, not the room left, and out must already hold a text.
size_t WStrCat(char16_t* out, size_t capacity, std::u16string_view text) {
  if (!out || capacity == 0) return 0;
  size_t len = 0;
  while (len < capacity && out[len]) ++len;
  if (len >= capacity) {  // not terminated within capacity: end it at its last unit
    out[capacity - 1] = 0;
    return capacity - 1;
  }
  // With 5 units in a buffer of 8, WStrCopy gets 3: two more units and the terminator.
  return len + WStrCopy(out + len, capacity - len, text);
}

namespace {
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
}  // namespace

int WStrCmp(std::u16string_view a, std::u16string_view b) {
  // Order is by UTF-16 unit, not code point, so a surrogate pair sorts before U+FF01. compare may
  // return any magnitude; callers get -1, 0 or 1.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int WStrICmp(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAscii(a[i]);
    const char16_t y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter text sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool WStrIEquals(std::u16string_view a, std::u16string_view b) {
  // The size test comes first, so texts of different length are settled without folding a unit.
  return a.size() == b.size() && WStrICmp(a, b) == 0;
}

namespace {

// Output with a hard capacity; counts what it keeps.
struct Sink {
  char16_t* out;
  size_t capacity;
  size_t n = 0;
  // When set, units go to this string and out, capacity and n are not used.
  std::u16string* grow = nullptr;
  void Put(char16_t c) {
    if (grow) {
      grow->push_back(c);
      return;
    }
    // Keeps the last place for the terminator. Units past it are dropped silently while Format
    // runs on, so n is the length kept.
    if (n + 1 < capacity) out[n++] = c;
  }
  void Fill(char16_t c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
};

void PutNumber(Sink& sink, uint64_t magnitude, bool negative, unsigned base, bool upper,
               bool left, bool zero, char sign_flag, int width, int precision) {
  char16_t digits[32];
  int nd = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // As in C, a zero value with precision 0 has no digits. Digits are gathered lowest first and
  // written in reverse below.
  if (!(magnitude == 0 && precision == 0)) {
    do {
      digits[nd++] = static_cast<char16_t>(set[magnitude % base]);
      magnitude /= base;
    } while (magnitude != 0 && nd < 32);
  }
  char16_t sign = 0;
  if (negative) {
    sign = u'-';
  } else if (sign_flag) {
    sign = static_cast<char16_t>(sign_flag);
  }
  const int zeros = precision > nd ? precision - nd : 0;
  int len = nd + zeros + (sign ? 1 : 0);
  int pad = width > len ? width - len : 0;
  // Blanks go before the sign, zeros after it, and a precision switches zero padding off. 42 under
  // "%+05d" gives "+0042"; -42 under "%8.3d" gives four blanks and "-042".
  if (!left && !(zero && precision < 0)) sink.Fill(u' ', pad), pad = 0;
  if (sign) sink.Put(sign);
  if (!left && pad) sink.Fill(u'0', pad), pad = 0;
  sink.Fill(u'0', zeros);
  while (nd) sink.Put(digits[--nd]);
  if (left) sink.Fill(u' ', pad);
}

void Format(Sink& sink, const char16_t* format, va_list args) {
  if (!format) return;
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      sink.Put(*p);
      continue;
    }
    ++p;
    if (*p == u'%') {
      sink.Put(u'%');
      continue;
    }
    bool left = false, zero = false;
    char sign_flag = 0;
    for (;; ++p) {
      if (*p == u'-') left = true;
      else if (*p == u'0') zero = true;
      else if (*p == u'+') sign_flag = '+';
      else if (*p == u' ') { if (!sign_flag) sign_flag = ' '; }
      else break;
    }
    int width = 0;
    if (*p == u'*') {
      width = va_arg(args, int);
      // A negative width passed for "*" means left-aligned with its magnitude.
      if (width < 0) left = true, width = -width;
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    }
    if (width > 4096) width = 4096;
    // -1 stands for no precision given; a negative value passed for "*" acts the same way in the
    // tests below.
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
      if (precision > 4096) precision = 4096;
    }
    int longs = 0;
    bool half = false;
    for (;; ++p) {
      if (*p == u'l') ++longs;
      else if (*p == u'h') half = true;
      else break;
    }
    const char16_t conv = *p;
    // The format ended inside a conversion. Leaving here keeps the loop's own step from moving
    // past the terminator.
    if (conv == 0) break;
    switch (conv) {
      case u'd':
      case u'i': {
        int64_t v = longs >= 2 ? va_arg(args, long long) : (longs == 1 ? va_arg(args, long) : va_arg(args, int));
        // Variadic calls pass a short as an int, so it is read as one and then cut: 70000 under
        // "%hd" prints 4464.
        if (half && longs == 0) v = static_cast<short>(v);
        // Negating in unsigned arithmetic gives the right magnitude for the lowest 64-bit value
        // too, which has no positive counterpart.
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutNumber(sink, mag, v < 0, 10, false, left, zero, sign_flag, width, precision);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        uint64_t v = longs >= 2 ? va_arg(args, unsigned long long)
                                : (longs == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned));
        if (half && longs == 0) v = static_cast<unsigned short>(v);
        PutNumber(sink, v, false, conv == u'u' ? 10 : 16, conv == u'X', left, zero, 0, width, precision);
        break;
      }
      case u'c': {
        const char16_t c = static_cast<char16_t>(va_arg(args, int));
        // Without a width the count is -1, and Fill then writes nothing.
        if (!left) sink.Fill(u' ', width - 1);
        sink.Put(c);
        if (left) sink.Fill(u' ', width - 1);
        break;
      }
      case u's':
      case u'S': {
        std::u16string narrow_widened;
        std::u16string_view text;
        if (half || conv == u'S') {
          const char* s = va_arg(args, const char*);
          narrow_widened = Widen(s ? std::string_view(s) : std::string_view("(null)"));
          text = narrow_widened;
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          text = s ? std::u16string_view(s) : std::u16string_view(u"(null)");
        }
        // Counts UTF-16 units, for 8-bit text after widening. The text has already been measured
        // to its terminator, so it needs one even with a precision.
        if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text = text.substr(0, precision);
        const int pad = width > static_cast<int>(text.size()) ? width - static_cast<int>(text.size()) : 0;
        if (!left) sink.Fill(u' ', pad);
        for (char16_t c : text) sink.Put(c);
        if (left) sink.Fill(u' ', pad);
        break;
      }
      default:  // unknown conversion: written as it stands
        // No argument is taken and flags, width and precision are dropped: "%5q" gives "%q".
        sink.Put(u'%');
        sink.Put(conv);
        break;
    }
  }
}

}  // namespace

size_t WFormatV(char16_t* out, size_t capacity, const char16_t* format, va_list args) {
  if (!out || capacity == 0) return 0;
  Sink sink{out, capacity};
  Format(sink, format, args);
  // n stays at most capacity - 1, so this write is within the buffer. A null format gives an empty
  // text.
  out[sink.n] = 0;
  return sink.n;
}

size_t WFormat(char16_t* out, size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = WFormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

std::u16string WFormatString(const char16_t* format, ...) {
  std::u16string result;
  // The zero capacity is never consulted because grow is set before the first unit is put.
  Sink sink{nullptr, 0};
  sink.grow = &result;
  va_list args;
  va_start(args, format);
  Format(sink, format, args);
  va_end(args);
  return result;
}

}  // namespace os
