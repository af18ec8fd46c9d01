// SIP parser: the header section of a message found in one pass, and the rewriting of a
// section in a form the scanner does not read itself (tabs, folded lines, blanks beside "="
// or before a header name's colon) into the plain form it reads.
#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sip/parser.h"
#include "sip/parser_internal.h"
#include "sip/transport.h"

namespace sip_parse {

namespace {

// Whether the line feed at i ends the header section: an empty line follows it.
inline bool ends_headers(const char* text, size_t length, size_t at) {
  return (at + 1 < length && text[at + 1] == '\n') || (at + 2 < length && text[at + 1] == '\r' && text[at + 2] == '\n');
}

// The header section ends at the first empty line; only that part is looked at.
size_t header_section(const char* text, size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, each line feed of a block in turn.
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= length; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    while (mask != 0) {
      size_t at = i + static_cast<size_t>(std::countr_zero(mask));
      if (ends_headers(text, length, at)) return at + 1;
      mask &= mask - 1;
    }
  }
#endif
  // The rest (or all, without SSE2): line feed by line feed.
  for (; i + 1 < length; ++i) {
    const char* nl = static_cast<const char*>(std::memchr(text + i, '\n', length - i));
    if (nl == nullptr) return length;
    size_t at = static_cast<size_t>(nl - text);
    if (ends_headers(text, length, at)) return at + 1;
    i = at;
  }
  return length;
}

}  // namespace

// Writes the message into `to` (same length, so every offset and the body stay where they
// were) with the header section in the plain form: a folded line end becomes blanks, a tab a
// blank, and the blanks between a header name and its colon move behind the colon.
void normalise(const char* text, size_t length, size_t end, char* to) {
  std::memcpy(to, text, length);
  for (size_t i = 0; i < end; ++i)
    if (to[i] == '\t') to[i] = ' ';
  for (size_t i = 0; i < end; ++i) {
    if (to[i] != '\n' || i + 1 >= end) continue;
    size_t next = i + 1;
    if (to[next] == ' ') {
      // A continuation line: its line end is a blank like any other.
      to[i] = ' ';
      if (i > 0 && to[i - 1] == '\r') to[i - 1] = ' ';
      continue;
    }
    size_t q = next;
    while (q < end && is_name_char(static_cast<unsigned char>(to[q]))) ++q;
    size_t b = q;
    while (b < end && to[b] == ' ') ++b;
    if (q > next && b > q && b < end && to[b] == ':') {
      to[q] = ':';
      for (size_t k = q + 1; k <= b; ++k) to[k] = ' ';
    }
  }
  // Blanks around "=", ";", "," and "/" outside quoted text are dropped; the line keeps its
  // length with the blanks moved to its end, where they are read as trailing blanks.
  size_t line = 0;
  while (line < end && to[line] != '\n') ++line;  // the start line stays as it is
  while (line < end) {
    size_t stop = line;
    while (stop < end && to[stop] != '\r' && to[stop] != '\n') ++stop;
    size_t w = line;
    bool quoted = false;
    for (size_t r = line; r < stop; ++r) {
      char ch = to[r];
      if (quoted) {
        to[w++] = ch;
        if (ch == '\\' && r + 1 < stop) to[w++] = to[++r];
        else if (ch == '"') quoted = false;
        continue;
      }
      if (ch == '"') quoted = true;
      if (ch == ' ') {
        size_t n = r;
        while (n < stop && to[n] == ' ') ++n;
        bool before_sep = n < stop && (to[n] == '=' || to[n] == ';' || to[n] == ',' || to[n] == '/');
        bool after_sep = w > line && (to[w - 1] == '=' || to[w - 1] == ';' || to[w - 1] == ',' || to[w - 1] == '/');
        if (before_sep || after_sep) {
          r = n - 1;
          continue;
        }
      }
      to[w++] = ch;
    }
    while (w < stop) to[w++] = ' ';
    line = stop;
    while (line < end && (to[line] == '\r' || to[line] == '\n')) ++line;
  }
}

// The normalised copy of a message, per thread, made at the thread's first parse: thread-local
// arrays are cleared in every thread of the process when it starts, so only threads that parse
// carry this one.
char* normalised_area() {
  thread_local std::unique_ptr<char[]> area(new char[SIP_SOCKET_BUFFER]());
  return area.get();
}

namespace {

// Whether the line after the line feed at i starts with a blank, or with a name and a blank.
// The name cannot run past the section's last line feed, so the text's length bounds it.
bool line_starts_oddly(const char* text, size_t length, size_t i) {
  size_t p = i + 1;
  if (p >= length) return false;
  if (text[p] == ' ') return true;
  size_t q = p;
  while (q < length && is_name_char(static_cast<unsigned char>(text[q]))) ++q;
  return q > p && q < length && text[q] == ' ';
}

// find_header_section byte by byte.
HeaderSection section_bytes(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char ch = text[i];
    if (ch == '\t') return {header_section(text, length), true};
    if (ch == '=') {
      if ((i > 0 && text[i - 1] == ' ') || (i + 1 < length && text[i + 1] == ' '))
        return {header_section(text, length), true};
      continue;
    }
    if (ch != '\n') continue;
    if (ends_headers(text, length, i)) return {i + 1, false};
    if (line_starts_oddly(text, length, i)) return {header_section(text, length), true};
  }
  return {length, false};
}

}  // namespace

HeaderSection find_header_section_bytes(const char* text, size_t length) {
  return section_bytes(text, length);
}

// Sixty-four bytes at a time where SSE2 is available, with one bit per byte for line feeds,
// tabs and "=", blanks and colons. A tab is unusual, an "=" is looked at with its neighbours.
// A line is usual when the first colon or blank from its start on is a colon: then its name
// (a run of name characters, which holds neither) cannot end in a blank. That first colon or
// blank is found for every line of a block at once: adding the line starts to the bits of all
// other bytes carries each start up to the next colon or blank, and a line still open at the
// end of a block carries into the next. A blank reached that way is rare; the byte-by-byte
// pass then decides.
HeaderSection find_header_section(const char* text, size_t length) {
#if defined(__SSE2__)
  const __m128i lf_byte = _mm_set1_epi8('\n'), tab_byte = _mm_set1_epi8('\t'), eq_byte = _mm_set1_epi8('=');
  const __m128i blank_byte = _mm_set1_epi8(' '), colon_byte = _mm_set1_epi8(':');
  auto bits = [](__m128i v) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))); };
  alignas(16) char last[80];
  uint64_t open = 0;  // bit 0: a line start carried over from the block before
  for (size_t i = 0; i < length; i += 64) {
    // The block and the two bytes behind it; the last block from a copy padded with zeros.
    const char* d = text + i;
    if (i + 66 > length) {
      std::memset(last, 0, sizeof last);
      std::memcpy(last, d, length - i);
      d = last;
    }
    uint64_t lf = 0, odd = 0, blank = 0, colon = 0;
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k));
      int at = 16 * k;
      lf |= bits(_mm_cmpeq_epi8(v, lf_byte)) << at;
      odd |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, tab_byte), _mm_cmpeq_epi8(v, eq_byte))) << at;
      blank |= bits(_mm_cmpeq_epi8(v, blank_byte)) << at;
      colon |= bits(_mm_cmpeq_epi8(v, colon_byte)) << at;
    }
    // The line feed that ends the section has another one byte or two bytes on.
    uint64_t lf64 = d[64] == '\n', lf65 = d[65] == '\n';
    uint64_t end = 0;
    for (uint64_t m = lf & ((lf >> 1) | (lf >> 2) | (lf64 << 63) | (lf64 << 62) | (lf65 << 63)); m != 0; m &= m - 1) {
      if (ends_headers(text, length, i + static_cast<size_t>(std::countr_zero(m)))) {
        end = m & (~m + 1);
        break;
      }
    }
    uint64_t within = end != 0 ? (end ^ (end - 1)) : ~0ull;  // up to that line feed
    for (uint64_t m = odd & within; m != 0; m &= m - 1) {
      size_t k = i + static_cast<size_t>(std::countr_zero(m));
      if (text[k] == '\t' || (k > 0 && text[k - 1] == ' ') || (k + 1 < length && text[k + 1] == ' '))
        return {header_section(text, length), true};
    }
    // A start on a colon or blank is its own first one; the others are carried. (Two carries
    // must not meet on a colon or blank: the sum there would wrap and miss it.)
    uint64_t lines = lf & within & ~end;
    uint64_t others = ~(blank | colon);
    uint64_t starts = (lines << 1) | open;
    uint64_t reached = 0;
    bool carried = __builtin_add_overflow(others, starts & others, &reached);
    if (((reached | starts) & blank) != 0) return section_bytes(text, length);
    if (end != 0) return {i + static_cast<size_t>(std::countr_zero(end)) + 1, false};
    open = static_cast<uint64_t>(carried) | (lines >> 63);
  }
  // A line still open at the end holds no blank, so its name is not followed by one.
  return {length, false};
#else
  return section_bytes(text, length);
#endif
}

}  // namespace sip_parse
