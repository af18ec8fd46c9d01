// SIP parser, bodies: session descriptions, multipart bodies, raw single bodies and sipfrag
// lines, laid out in the SipParsedMessage; and the salvage of the headers an error response
// needs.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sip/parser.h"
#include "sip/parser_internal.h"

namespace sip_parse {

namespace {

struct Line {
  const char* p;
  size_t n;
};

// Next line of [*pos, end): without its CR LF or LF. False at the end.
bool next_line(const char* text, size_t end, size_t* pos, Line* line) {
  if (*pos >= end) return false;
  size_t s = *pos;
  const void* lf = std::memchr(text + s, '\n', end - s);
  size_t e = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text) : end;
  size_t next = e < end ? e + 1 : e;
  if (e > s && text[e - 1] == '\r') --e;
  *line = {text + s, e - s};
  *pos = next;
  return true;
}

inline bool ieq(const char* p, size_t n, const char* lit, size_t k) {
  if (n != k) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(lit[i]);
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}

// Comparison with a literal, its length known without strlen.
template <size_t N>
inline bool ieq(const char* p, size_t n, const char (&lit)[N]) {
  return ieq(p, n, lit, N - 1);
}

// Splits a line into fields separated by single blanks. Only the first n entries are set.
struct Fields {
  Line f[24];
  int n = 0;
};
// Index of the first `sep` in p[i, n), or n; eight bytes at a time while eight remain (the
// lowest flagged byte of the test is exact).
inline size_t find_sep(const char* p, size_t i, size_t n, char sep) {
  const uint64_t ones = 0x0101010101010101ull;
  const uint64_t pattern = ones * static_cast<unsigned char>(sep);
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, sizeof x);
    x ^= pattern;
    uint64_t hit = (x - ones) & ~x & (ones * 0x80);
    if (hit != 0) return i + static_cast<size_t>(std::countr_zero(hit) / 8);
  }
  while (i < n && p[i] != sep) ++i;
  return i;
}

Fields split(Line l, char sep = ' ') {
  Fields out;
  size_t i = 0;
  while (i < l.n && out.n < 24) {
    size_t s = i;
    i = find_sep(l.p, i, l.n, sep);
    out.f[out.n++] = {l.p + s, i - s};
    if (i < l.n) ++i;
  }
  return out;
}

bool digits(Line l) {
  if (l.n == 0) return false;
  for (size_t i = 0; i < l.n; ++i)
    if (l.p[i] < '0' || l.p[i] > '9') return false;
  return true;
}

bool has_control(Line l) {
  // Eight bytes at a time: no byte below 0x20 at all is the common answer.
  size_t i = 0;
  for (; i + 8 <= l.n; i += 8) {
    uint64_t x;
    std::memcpy(&x, l.p + i, sizeof x);
    const uint64_t ones = 0x0101010101010101ull;
    if (((x - ones * 0x20) & ~x & ones * 0x80) != 0) break;  // some byte below 0x20
  }
  for (; i < l.n; ++i) {
    unsigned char ch = static_cast<unsigned char>(l.p[i]);
    if (ch < 32 && ch != '\t') return true;
  }
  return false;
}

// "c=" IN IP4|IP6 address[/ttl[/count]]
int connection(Context* c, Line v, SipSdpConnection* out) {
  Fields f = split(v);
  if (f.n != 3 || !ieq(f.f[0].p, f.f[0].n, "IN") ||
      !(ieq(f.f[1].p, f.f[1].n, "IP4") || ieq(f.f[1].p, f.f[1].n, "IP6")))
    return fail(c, "SDP: bad connection line");
  Fields a = split(f.f[2], '/');
  if (a.n < 1 || a.n > 3 || a.f[0].n == 0) return fail(c, "SDP: bad connection address");
  if (out == nullptr) return 1;
  if (!store(c, out->net_type, f.f[0].p, f.f[0].n) || !store(c, out->addr_type, f.f[1].p, f.f[1].n) ||
      !store(c, out->address, a.f[0].p, a.f[0].n))
    return 0;
  if (a.n >= 2) {
    if (!to_int(c, a.f[1].p, a.f[1].n, &out->ttl)) return 0;
    out->ttl_flag = 1;
  }
  if (a.n == 3 && !to_int(c, a.f[2].p, a.f[2].n, &out->ttl_flag)) return 0;
  return 1;
}

int bandwidth(Context* c, Line v, SipSdpBandwidth* out) {
  size_t colon = 0;
  while (colon < v.n && v.p[colon] != ':') ++colon;
  if (colon == 0 || colon == v.n) return fail(c, "SDP: bad bandwidth line");
  Line num{v.p + colon + 1, v.n - colon - 1};
  int32_t value = 0;
  if (!to_int(c, num.p, num.n, &value)) return 0;
  if (out == nullptr) return 1;
  if (!store(c, out->modifier, v.p, colon)) return 0;
  out->value = value;
  return 1;
}

int key(Context* c, Line v, SipSdpKey* out) {
  SipSdpKey scratch{};
  if (out == nullptr) out = &scratch;
  auto starts = [&](const char* lit) {
    size_t k = std::strlen(lit);
    return v.n >= k && ieq(v.p, k, lit, k);
  };
  if (ieq(v.p, v.n, "prompt")) return store(c, out->method, v.p, v.n);
  if (starts("clear:") || starts("base64:")) {
    size_t k = starts("clear:") ? 5 : 6;
    return store(c, out->method, v.p, k) && store(c, out->key, v.p + k + 1, v.n - k - 1);
  }
  if (starts("uri:")) return store(c, out->method, v.p, 3) && store(c, out->uri, v.p + 4, v.n - 4);
  return fail(c, "SDP: bad key line");
}

struct SdpState {
  int media = -1;
  int session_lines = 0;
  int first_media_has_c = 0;
  int attributes[SIP_SDP_MAX_MEDIA + 1] = {};  // index 0 session, 1.. media
  int connections = 0, bandwidths = 0, session_bandwidths = 0, emails = 0, phones = 0, repeats = 0;
  int seen_t = 0;
};

// One "a=" line at session level (m == null) or in a media description.
int attribute(Context* c, Line v, SipSdpCodec* list, SipSdpFmtp* fmtp, int* count) {
  size_t colon = 0;
  while (colon < v.n && v.p[colon] != ':') ++colon;
  Line name{v.p, colon};
  if (name.n == 0) return fail(c, "SDP: empty attribute");
  if (colon == v.n) {
    // A flag attribute; a name longer than the field is one we do not use.
    if (*count < SIP_SDP_MAX_ATTRIBUTES && name.n < 15) {
      if (!store(c, list[*count].name, name.p, name.n)) return 0;
      ++*count;
    }
    return 1;
  }
  Line value{v.p + colon + 1, v.n - colon - 1};
  if (ieq(name.p, name.n, "rtpmap")) {
    // Forms without a clock rate are not used and are skipped.
    Fields f = split(value);
    if (f.n < 2 || !digits(f.f[0])) return 1;
    Fields e = split(f.f[1], '/');
    if (e.n < 2 || !digits(e.f[1])) return 1;
    int32_t pt = 0, clock = 0;
    if (!to_int(c, f.f[0].p, f.f[0].n, &pt) || !to_int(c, e.f[1].p, e.f[1].n, &clock)) return 0;
    if (name.n == 6 && std::memcmp(name.p, "rtpmap", 6) == 0 && *count < SIP_SDP_MAX_ATTRIBUTES) {
      SipSdpCodec* a = &list[*count];
      if (!store(c, a->name, name.p, name.n) || !store(c, a->encoding, e.f[0].p, e.f[0].n)) return 0;
      a->payload_type = pt;
      a->clock_rate = clock;
      ++*count;
    }
    return 1;
  }
  if (ieq(name.p, name.n, "ptime") && digits(value)) {
    int32_t ms = 0;
    if (!to_int(c, value.p, value.n, &ms)) return 0;
    if (*count < SIP_SDP_MAX_ATTRIBUTES) {
      SipSdpCodec* a = &list[*count];
      if (!store(c, a->name, name.p, name.n) || !store(c, a->value, value.p, value.n)) return 0;
      ++*count;
    }
    return 1;
  }
  if (ieq(name.p, name.n, "fmtp")) {
    size_t sp = 0;
    while (sp < value.n && value.p[sp] != ' ') ++sp;
    Line format{value.p, sp};
    Line params{value.p + (sp < value.n ? sp + 1 : sp), sp < value.n ? value.n - sp - 1 : 0};
    // Forms we do not use (lists with commas, a format that is not a number) are skipped.
    if (!digits(format) || std::memchr(params.p, ',', params.n) != nullptr) return 1;
    int32_t pt = 0;
    if (!to_int(c, format.p, format.n, &pt)) return 0;
    if (*count == 0) return 1;
    SipSdpFmtp* f = &fmtp[*count - 1];
    if (!store(c, f->params, params.p, params.n)) return 0;
    f->payload_type = pt;
    return 1;
  }
  return 1;  // attributes we do not use are ignored
}

// m=<media> <port>[/<count>] <proto> <fmt> ...
int media_line(Context* c, Line v, SipSdpMedia* m) {
  Fields f = split(v);
  if (f.n < 4) return fail(c, "SDP: bad media line");
  Fields port = split(f.f[1], '/');
  if (port.n < 1 || port.n > 2 || !digits(port.f[0])) return fail(c, "SDP: bad media port");
  int32_t p = 0, count = 0;
  if (!to_int(c, port.f[0].p, port.f[0].n, &p)) return 0;
  if (port.n == 2 && !to_int(c, port.f[1].p, port.f[1].n, &count)) return 0;
  if (m == nullptr) return 1;
  if (!store(c, m->media, f.f[0].p, f.f[0].n) || !store(c, m->protocol, f.f[2].p, f.f[2].n)) return 0;
  m->port = p;
  m->port_count = count;
  for (int i = 3, k = 0; i < f.n; ++i) {
    if (f.f[i].n == 0) continue;
    if (k >= SIP_SDP_MAX_PAYLOADS) break;
    if (!store(c, m->payload_types[k++], f.f[i].p, f.f[i].n)) return 0;
  }
  return 1;
}

// The common forms of the lines every offer and answer carries, read straight from their
// bytes: each reader takes only a form whose record it knows the general reading above gives
// field for field, writes that record, and returns true; for any other form it writes nothing
// and returns false, and the general reading takes the line (with its failures).

inline bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// store in line: the fields these readers write are short, and a call for each of them cost
// more than the copy.
template <size_t N>
[[gnu::always_inline]] inline int put(Context* c, char (&dst)[N], const char* src, size_t n) {
  return store(c, dst, N, src, n);
}

// The digits at p[i, n): their count (0 when there are none or more than nine, so the value
// always fits) and their value.
inline size_t small_number(const char* p, size_t i, size_t n, int32_t* value) {
  size_t s = i;
  int32_t v = 0;
  for (; i < n && is_digit(p[i]); ++i) {
    if (i - s == 9) return 0;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return i - s;
}

// A line of a description with the places of its blanks and, where asked for, its "/" among
// its first 64 bytes as bits (bit i: byte i), found sixteen bytes at a time where SSE2 is
// available; `end` is the end of the text the line lies in, which no load passes.
struct BitLine {
  const char* p;
  size_t n;
  uint64_t blank = 0, slash = 0;

  BitLine(Line v, const char* end, bool slashes) : p(v.p), n(v.n) {
    size_t k = n < 64 ? n : 64;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i < k && i + 16 <= static_cast<size_t>(end - p); i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      blank |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' '))))) << i;
      if (slashes)
        slash |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('/'))))) << i;
    }
#else
    (void)end;
#endif
    for (; i < k; ++i) {
      if (p[i] == ' ') blank |= uint64_t{1} << i;
      if (slashes && p[i] == '/') slash |= uint64_t{1} << i;
    }
    if (k < 64) {
      // Loads may have passed the line's end.
      blank &= (uint64_t{1} << k) - 1;
      slash &= (uint64_t{1} << k) - 1;
    }
  }
};

// The first place in [i, n) whose bit is set in `bits` (the line's first 64 bytes), or, past
// them, whose byte is `ch`; n when there is none.
inline size_t next_bit(const BitLine& l, uint64_t bits, char ch, size_t i, size_t n) {
  if (i < 64) {
    uint64_t m = bits >> i;
    if (m != 0) {
      size_t j = i + static_cast<size_t>(std::countr_zero(m));
      return j < n ? j : n;
    }
    i = 64;
  }
  while (i < n && l.p[i] != ch) ++i;
  return i < n ? i : n;
}

// The end of the run of bytes other than a blank at l[i, n).
inline size_t word_end(const BitLine& l, size_t i, size_t n) { return next_bit(l, l.blank, ' ', i, n); }
// Whether l[i, n) holds no blank (and no "/" when `slash`).
inline bool no_blank(const BitLine& l, size_t i, size_t n, bool slash) {
  if (next_bit(l, l.blank, ' ', i, n) != n) return false;
  return !slash || next_bit(l, l.slash, '/', i, n) == n;
}

// "IN IP4 " or "IN IP6 " at p[i, n) with something after it.
inline bool in_ip_at(const char* p, size_t i, size_t n) {
  return n - i > 7 && std::memcmp(p + i, "IN IP", 5) == 0 && (p[i + 5] == '4' || p[i + 5] == '6') &&
         p[i + 6] == ' ';
}

// o=<user> <session> <version> IN IP4|IP6 <address>, fields parted by single blanks.
bool direct_origin(Context* c, Line v, const char* end, SipSdpOrigin* o) {
  BitLine l(v, end, false);
  size_t e0 = word_end(l, 0, v.n);
  if (e0 == 0 || e0 == v.n) return false;
  size_t e1 = word_end(l, e0 + 1, v.n);
  if (e1 == e0 + 1 || e1 == v.n) return false;
  size_t e2 = word_end(l, e1 + 1, v.n);
  if (e2 == e1 + 1 || e2 == v.n || !in_ip_at(v.p, e2 + 1, v.n)) return false;
  size_t a = e2 + 8;
  if (!no_blank(l, a, v.n, false)) return false;
  put(c, o->user, v.p, e0);
  put(c, o->session_id, v.p + e0 + 1, e1 - e0 - 1);
  put(c, o->version, v.p + e1 + 1, e2 - e1 - 1);
  put(c, o->net_type, v.p + e2 + 1, 2);
  put(c, o->addr_type, v.p + e2 + 4, 3);
  put(c, o->address, v.p + a, v.n - a);
  return true;
}

// c=IN IP4|IP6 <address> without a TTL or count; out may be null (the line is only checked).
bool direct_connection(Context* c, Line v, const char* end, SipSdpConnection* out) {
  if (!in_ip_at(v.p, 0, v.n) || !no_blank(BitLine(v, end, true), 7, v.n, true)) return false;
  if (out == nullptr) return true;
  put(c, out->net_type, v.p, 2);
  put(c, out->addr_type, v.p + 3, 3);
  put(c, out->address, v.p + 7, v.n - 7);
  return true;
}

// t=<start> <stop>, two numbers of at most ten digits.
bool direct_timing(Context* c, Line v, SipSdp* sdp) {
  size_t i = 0;
  while (i < v.n && is_digit(v.p[i])) ++i;
  if (i == 0 || i > 10 || i == v.n || v.p[i] != ' ') return false;
  size_t s = i + 1, j = s;
  while (j < v.n && is_digit(v.p[j])) ++j;
  if (j == s || j - s > 10 || j != v.n) return false;
  put(c, sdp->time_start, v.p, i);
  put(c, sdp->time_stop, v.p + s, j - s);
  return true;
}

// m=<media> <port> <protocol> <format> ..., a port without a count and no more formats than
// the record holds; m may be null (the line is only checked).
bool direct_media(Context* c, Line v, const char* end, SipSdpMedia* m) {
  BitLine l(v, end, false);
  size_t media_end = word_end(l, 0, v.n);
  if (media_end == 0 || media_end == v.n) return false;
  int32_t port = 0;
  size_t digits = small_number(v.p, media_end + 1, v.n, &port);
  size_t i = media_end + 1 + digits;
  if (digits == 0 || i == v.n || v.p[i] != ' ') return false;
  size_t proto = i + 1;
  i = word_end(l, proto, v.n);
  if (i == proto || i == v.n) return false;
  size_t proto_end = i;
  Line formats[SIP_SDP_MAX_PAYLOADS];
  int count = 0;
  while (i < v.n) {
    size_t s = i + 1;
    i = word_end(l, s, v.n);
    if (i == s || count == SIP_SDP_MAX_PAYLOADS) return false;
    formats[count++] = {v.p + s, i - s};
  }
  if (m == nullptr) return true;
  put(c, m->media, v.p, media_end);
  put(c, m->protocol, v.p + proto, proto_end - proto);
  m->port = port;
  m->port_count = 0;
  for (int k = 0; k < count; ++k) put(c, m->payload_types[k], formats[k].p, formats[k].n);
  return true;
}

// a=rtpmap:<payload type> <encoding>/<clock rate>[...], numbers of at most nine digits.
bool direct_rtpmap(Context* c, Line v, SipSdpCodec* list, int* count) {
  if (v.n < 7 || std::memcmp(v.p, "rtpmap:", 7) != 0) return false;
  int32_t pt = 0, clock = 0;
  size_t digits = small_number(v.p, 7, v.n, &pt);
  size_t i = 7 + digits;
  if (digits == 0 || i == v.n || v.p[i] != ' ') return false;
  size_t enc = ++i;
  while (i < v.n && v.p[i] != ' ' && v.p[i] != '/') ++i;
  if (i == enc || i == v.n || v.p[i] != '/') return false;
  size_t enc_end = i++;
  digits = small_number(v.p, i, v.n, &clock);
  i += digits;
  if (digits == 0 || (i < v.n && v.p[i] != ' ' && v.p[i] != '/')) return false;
  if (*count < SIP_SDP_MAX_ATTRIBUTES) {
    SipSdpCodec* a = &list[*count];
    put(c, a->name, v.p, 6);
    put(c, a->encoding, v.p + enc, enc_end - enc);
    a->payload_type = pt;
    a->clock_rate = clock;
    ++*count;
  }
  return true;
}

}  // namespace

void begin_media(Context* c, int i) { c->media_begun |= 1u << i; }

namespace {

// The high bit of each of the 8 bytes at p that is below 0x20 (bytes above the first such
// byte may be flagged falsely; the lowest flag is exact).
inline uint64_t control8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const uint64_t ones = 0x0101010101010101ull;
  return (x - ones * 0x20) & ~x & ones * 0x80;
}

// Next line of a description in [*pos, end), without its CR LF or LF, found in one pass that
// also looks for control characters (tabs are text): 1 a line, 0 at the end, -1 when the line
// holds a control character. A CR ends a line only before LF or at the end of the text.
int sdp_line(const char* text, size_t end, size_t* pos, Line* line) {
  size_t s = *pos;
  if (s >= end) return 0;
  size_t i = s;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while sixteen remain: the first byte of at most 0x1f.
    for (; i + 16 <= end; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x);
      unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(low));
      if (hit != 0) {
        i += static_cast<size_t>(std::countr_zero(hit));
        goto found;
      }
    }
#endif
    // Eight bytes at a time while eight remain; the lowest flagged byte is the first below 0x20.
    for (; i + 8 <= end; i += 8) {
      uint64_t hit = control8(text + i);
      if (hit != 0) {
        i += static_cast<size_t>(std::countr_zero(hit) / 8);
        break;
      }
    }
    while (i < end && static_cast<unsigned char>(text[i]) >= 0x20) ++i;
#if defined(__SSE2__)
  found:
#endif
    if (i < end && text[i] == '\t') {
      ++i;
      continue;
    }
    break;
  }
  *line = {text + s, i - s};
  if (i == end) {
    *pos = end;
    return 1;
  }
  if (text[i] == '\n') {
    *pos = i + 1;
    return 1;
  }
  if (text[i] == '\r' && (i + 1 == end || text[i + 1] == '\n')) {
    *pos = i + 1 == end ? end : i + 2;
    return 1;
  }
  return -1;  // a control character inside the line
}

}  // namespace

int parse_sdp(Context* c, const char* text, size_t length) {
  SipSdp* sdp = &c->out->sdp;
  SdpState st;
  size_t pos = 0;
  Line l;
  int index = 0;
  for (;;) {
    int got = sdp_line(text, length, &pos, &l);
    if (got == 0) break;
    if (got < 0) return fail(c, "SDP: control character");
    if (l.n == 0) continue;  // blank lines between and after the description
    if (l.n < 2 || l.p[1] != '=') return fail(c, "SDP: bad line");
    char type = static_cast<char>(l.p[0] | 0x20);
    Line v{l.p + 2, l.n - 2};
    if (index == 0 && type != 'v') return fail(c, "SDP: v= expected");
    if (index == 1 && type != 'o') return fail(c, "SDP: o= expected");
    if (index == 2 && type != 's') return fail(c, "SDP: s= expected");
    ++index;
    SipSdpMedia* m = nullptr;
    bool in_media = st.media >= 0;
    bool media_room = in_media && st.media < SIP_SDP_MAX_MEDIA;
    if (media_room) m = &sdp->media[st.media];
    switch (type) {
      case 'v':
        if (index != 1) return fail(c, "SDP: second v=");
        if (!put(c, sdp->version, v.p, v.n)) return 0;
        break;
      case 'o': {
        if (index != 2) return fail(c, "SDP: misplaced o=");
        if (c->direct && direct_origin(c, v, text + length, &sdp->origin)) break;
        Fields f = split(v);
        if (f.n != 6) return fail(c, "SDP: bad origin");
        SipSdpOrigin* o = &sdp->origin;
        if (!ieq(f.f[3].p, f.f[3].n, "IN") ||
            !(ieq(f.f[4].p, f.f[4].n, "IP4") || ieq(f.f[4].p, f.f[4].n, "IP6")))
          return fail(c, "SDP: bad origin address type");
        if (!store(c, o->user, f.f[0].p, f.f[0].n) || !store(c, o->session_id, f.f[1].p, f.f[1].n) ||
            !store(c, o->version, f.f[2].p, f.f[2].n) || !store(c, o->net_type, f.f[3].p, f.f[3].n) ||
            !store(c, o->addr_type, f.f[4].p, f.f[4].n) || !store(c, o->address, f.f[5].p, f.f[5].n))
          return 0;
        break;
      }
      case 's':
        if (index != 3) return fail(c, "SDP: misplaced s=");
        if (!put(c, sdp->session_name, v.p, v.n)) return 0;
        break;
      case 'i':
        if (in_media) {
          if (m != nullptr && !store(c, m->info, v.p, v.n)) return 0;
        } else {
          if (!store(c, sdp->info, v.p, v.n)) return 0;
          ++st.session_lines;
        }
        break;
      case 'u':
        if (in_media) return fail(c, "SDP: u= inside media");
        if (!store(c, sdp->uri, v.p, v.n)) return 0;
        ++st.session_lines;
        break;
      case 'e':
      case 'p':
        if (in_media) return fail(c, "SDP: e= or p= inside media");
        if (type == 'e' && st.emails < 2 && !store(c, sdp->email[st.emails++], v.p, v.n)) return 0;
        if (type == 'p' && st.phones < 2 && !store(c, sdp->phone[st.phones++], v.p, v.n)) return 0;
        ++st.session_lines;
        break;
      case 'c':
        if (in_media) {
          if (st.media == 0) st.first_media_has_c = 1;
          SipSdpConnection* slot = (m != nullptr && st.connections < 2) ? &m->connection[st.connections] : nullptr;
          if (!(c->direct && direct_connection(c, v, text + length, slot)) && !connection(c, v, slot)) return 0;
          ++st.connections;
        } else {
          if (!(c->direct && direct_connection(c, v, text + length, &sdp->connection)) && !connection(c, v, &sdp->connection))
            return 0;
          ++st.session_lines;
        }
        break;
      case 'b':
        if (in_media) {
          SipSdpBandwidth* slot = (m != nullptr && st.bandwidths < 2) ? &m->bandwidth[st.bandwidths] : nullptr;
          if (!bandwidth(c, v, slot)) return 0;
          ++st.bandwidths;
        } else {
          SipSdpBandwidth* slot = st.session_bandwidths < 2 ? &sdp->bandwidth[st.session_bandwidths] : nullptr;
          if (!bandwidth(c, v, slot)) return 0;
          ++st.session_bandwidths;
          ++st.session_lines;
        }
        break;
      case 't': {
        if (in_media) return fail(c, "SDP: t= inside media");
        if (!(c->direct && direct_timing(c, v, sdp))) {
          Fields f = split(v);
          if (f.n != 2 || !digits(f.f[0]) || !digits(f.f[1]) || f.f[0].n > 10 || f.f[1].n > 10)
            return fail(c, "SDP: bad timing");
          if (!store(c, sdp->time_start, f.f[0].p, f.f[0].n) || !store(c, sdp->time_stop, f.f[1].p, f.f[1].n))
            return 0;
        }
        st.seen_t = 1;
        ++st.session_lines;
        break;
      }
      case 'r': {
        if (in_media || !st.seen_t) return fail(c, "SDP: misplaced r=");
        Fields f = split(v);
        if (f.n < 2) return fail(c, "SDP: bad repeat");
        if (st.repeats < SIP_SDP_MAX_REPEAT) {
          SipSdpRepeat* r = &sdp->repeat[st.repeats];
          if (!store(c, r->interval, f.f[0].p, f.f[0].n) || !store(c, r->duration, f.f[1].p, f.f[1].n)) return 0;
          if (f.n > 2) {
            const char* s = f.f[2].p;
            if (!store(c, r->offsets[0], s, static_cast<size_t>(v.p + v.n - s))) return 0;
          }
        }
        ++st.repeats;
        break;
      }
      case 'k':
        if (!key(c, v, in_media ? (m != nullptr ? &m->key : nullptr) : &sdp->key)) return 0;
        if (!in_media) ++st.session_lines;
        break;
      case 'a': {
        int slot = in_media ? st.media + 1 : 0;
        if (in_media && m == nullptr) {
          // A media description beyond the record: its lines are checked into a scratch
          // description of full size and dropped.
          SipSdpMedia scratch{};
          int scratch_count = 0;
          if (!attribute(c, v, scratch.attributes, scratch.fmtp, &scratch_count)) return 0;
          break;
        }
        SipSdpCodec* list = in_media ? m->attributes : sdp->attributes;
        SipSdpFmtp* fm = in_media ? m->fmtp : sdp->fmtp;
        if (!(c->direct && direct_rtpmap(c, v, list, &st.attributes[slot])) &&
            !attribute(c, v, list, fm, &st.attributes[slot]))
          return 0;
        if (!in_media) ++st.session_lines;
        break;
      }
      case 'm': {
        if (st.media < 0 && st.session_lines == 0) {
          // Checked once the first media section is read: it must then carry c=.
        }
        ++st.media;
        st.connections = st.bandwidths = 0;
        SipSdpMedia* nm = st.media < SIP_SDP_MAX_MEDIA ? &sdp->media[st.media] : nullptr;
        if (nm != nullptr) begin_media(c, st.media);
        if (!(c->direct && direct_media(c, v, text + length, nm)) && !media_line(c, v, nm)) return 0;
        break;
      }
      default:
        return fail(c, "SDP: unknown line type");
    }
  }
  if (st.media < 0) return fail(c, "SDP: no media");
  if (st.session_lines == 0 && !st.first_media_has_c) return fail(c, "SDP: no session line");
  return 1;
}

namespace {

// Appends a terminated text to the part area; returns its place or null (and fails).
const char* area_text(Context* c, size_t* offset, const char* p, size_t n) {
  if (*offset + n + 1 > SIP_PART_AREA_SIZE) {
    fail(c, "body does not fit");
    return nullptr;
  }
  char* dst = c->out->part_area + *offset;
  if (n > 0) std::memcpy(dst, p, n);
  dst[n] = '\0';
  *offset += n + 1;
  return dst;
}

bool is_delimiter(Context* c, const char* p, size_t n, bool* close) {
  size_t b = c->boundary_length;
  if (n < b + 2 || p[0] != '-' || p[1] != '-' || std::memcmp(p + 2, c->boundary, b) != 0) return false;
  if (n == b + 2) {
    *close = false;
    return true;
  }
  if (n == b + 4 && p[b + 2] == '-' && p[b + 3] == '-') {
    *close = true;
    return true;
  }
  return false;
}

// Finds the next delimiter line at a line start at or after `from`. Returns its start (or end
// of text) and sets the position after it and whether it closes the body.
size_t find_delimiter(Context* c, const char* text, size_t end, size_t from, size_t* after, bool* close,
                      bool* found) {
  size_t pos = from;
  while (pos < end) {
    size_t s = pos;
    Line l;
    next_line(text, end, &pos, &l);
    if (l.n >= 2 && l.p[0] == '-' && is_delimiter(c, l.p, l.n, close)) {
      *after = pos;
      *found = true;
      return s;
    }
  }
  *after = end;
  *found = false;
  *close = false;
  return end;
}

int multipart(Context* c, const char* text, size_t length) {
  size_t pos = 0;
  Line first;
  bool close = false;
  if (!next_line(text, length, &pos, &first) || !is_delimiter(c, first.p, first.n, &close) || close)
    return fail(c, "multipart body must begin with its delimiter");
  size_t offset = 0;
  int index = 0;
  for (;;) {
    SipBodyPart* part = &c->out->parts[index];
    std::memset(part, 0, sizeof *part);
    size_t part_start_offset = offset;
    int32_t declared = -1;
    bool sdp_part = false;
    // Part headers up to the empty line.
    Line l;
    bool headers_done = false;
    while (next_line(text, length, &pos, &l)) {
      if (l.n == 0) {
        headers_done = true;
        break;
      }
      bool dummy;
      if (l.p[0] == '-' && is_delimiter(c, l.p, l.n, &dummy)) return fail(c, "part without blank line");
      size_t colon = 0;
      while (colon < l.n && l.p[colon] != ':') ++colon;
      if (colon == l.n) return fail(c, "bad part header");
      size_t vs = colon + 1;
      while (vs < l.n && (l.p[vs] == ' ' || l.p[vs] == '\t')) ++vs;
      const char* vp = l.p + vs;
      size_t vn = l.n - vs;
      while (vn > 0 && (vp[vn - 1] == ' ' || vp[vn - 1] == '\t')) --vn;
      const char* name = l.p;
      size_t nn = colon;
      const char** slot = nullptr;
      if (ieq(name, nn, "Content-Disposition")) slot = &part->disposition;
      else if (ieq(name, nn, "Content-Encoding") || ieq(name, nn, "e")) slot = &part->encoding;
      else if (ieq(name, nn, "Content-Language")) slot = &part->language;
      else if (ieq(name, nn, "Content-Type") || ieq(name, nn, "c")) slot = &part->content_type;
      else if (ieq(name, nn, "MIME-Version")) slot = &part->mime_version;
      if (ieq(name, nn, "Content-Length") || ieq(name, nn, "l")) {
        if (!to_int(c, vp, vn, &declared)) return 0;
      } else if (slot != nullptr) {
        const char* t = area_text(c, &offset, vp, vn);
        if (t == nullptr) return 0;
        *slot = t;
        if (slot == &part->content_type) {
          size_t slash = 0;
          while (slash < vn && vp[slash] != '/') ++slash;
          if (ieq(vp, slash, "application") && vn >= slash + 4 && ieq(vp + slash + 1, 3, "sdp")) sdp_part = true;
        }
      }
      // Other part headers are ignored.
    }
    size_t after = length;
    bool found = false;
    size_t body_end = length;
    if (headers_done) {
      body_end = find_delimiter(c, text, length, pos, &after, &close, &found);
    } else {
      after = pos;
    }
    size_t body_start = headers_done ? pos : body_end;
    bool taken_out = false;
    if (headers_done && sdp_part && c->method_invite) {
      // The session description goes to the record's SipSdp and takes no entry.
      size_t sdp_end = body_end;
      if (!parse_sdp(c, text + body_start, sdp_end - body_start)) return 0;
      std::memset(c->out->part_area + part_start_offset, 0, offset - part_start_offset);
      offset = part_start_offset;
      std::memset(part, 0, sizeof *part);
      taken_out = true;
    } else {
      size_t n = body_end - body_start;
      if (offset + n > SIP_PART_AREA_SIZE) return fail(c, "body does not fit");
      part->body = c->out->part_area + offset;
      if (n > 0) std::memcpy(part->body, text + body_start, n);
      offset += n;
      int32_t held = static_cast<int32_t>(n);
      part->length = (declared > 0 && declared < held) ? declared : held;
      if (declared == 0) part->length = held;
    }
    pos = after;
    if (!taken_out) ++index;
    if (!found || close) break;
    if (index == SIP_MAX_BODY_PARTS) {
      c->stop = 1;  // a sixth part is not read
      break;
    }
  }
  c->out->part_count = index;
  return 1;
}

int raw_body(Context* c, const char* text, size_t n) {
  if (c->content->kind != SIP_CONTENT_PART) return 1;  // a MESSAGE with another content type
  if (n > SIP_PART_AREA_SIZE) return fail(c, "body does not fit");
  SipBodyPart* part = &c->out->parts[0];
  part->body = c->out->part_area;
  std::memcpy(part->body, text, n);
  size_t offset = n;
  part->length = static_cast<int32_t>(n);
  struct {
    View v;
    const char** slot;
  } texts[] = {{c->mime_type, &part->content_type},
               {c->mime_disposition, &part->disposition},
               {c->mime_encoding, &part->encoding},
               {{c->mime_language, std::strlen(c->mime_language)}, &part->language},
               {c->mime_version, &part->mime_version}};
  for (auto& t : texts) {
    if (t.v.n == 0) continue;
    const char* placed = area_text(c, &offset, t.v.p, t.v.n);
    if (placed == nullptr) return 0;
    *t.slot = placed;
  }
  c->out->part_count = 1;
  return 1;
}

// A body of one line of words and separators (message/sipfrag) goes to the body text.
int word_body(Context* c, const char* text, size_t n) {
  size_t pos = 0;
  Line l;
  next_line(text, n, &pos, &l);
  if (has_control(l)) return fail(c, "bad sipfrag line");
  return store(c, c->out->body_text, l.p, l.n);
}

}  // namespace

int parse_body(Context* c, size_t start, size_t available) {
  size_t n = available;
  if (c->content_length >= 0) {
    if (static_cast<size_t>(c->content_length) > available) return fail(c, "Content-Length beyond the datagram");
    n = static_cast<size_t>(c->content_length);
  }
  const char* body = c->scan.text + start;
  if (n == 0) return 1;
  // Only a body writes the description, the sipfrag line or the parts' texts: without one the
  // next parse into the record need not clear them nor a copy move them.
  c->written |= kWroteBody;
  if (c->boundary_length > 0) {
    c->scan.boundary = c->boundary;
    return multipart(c, body, n);
  }
  int kind = c->content->kind;
  if (c->kind_armed || c->message_armed) return raw_body(c, body, n);
  if (kind == SIP_CONTENT_SDP) return parse_sdp(c, body, n);
  if (kind == SIP_CONTENT_MULTIPART) return fail(c, "multipart body without boundary");
  // No content type, or sipfrag: a description under another type ends the parse here.
  if (n >= 2 && (body[0] | 0x20) == 'v' && body[1] == '=') {
    if (kind != SIP_CONTENT_SIPFRAG) {
      c->stop = 1;
      return 1;
    }
  }
  return word_body(c, body, n);
}

}  // namespace sip_parse

namespace {

// Position of the first CR LF + name + ":" (name without case) at or after `from`, or npos.
size_t find_header(const char* text, size_t length, size_t from, const char* name) {
  size_t k = std::strlen(name);
  for (size_t i = from; i + 2 + k + 1 <= length; ++i) {
    if (text[i] != '\r' || text[i + 1] != '\n') continue;
    bool eq = true;
    for (size_t j = 0; j < k && eq; ++j) {
      unsigned char a = static_cast<unsigned char>(text[i + 2 + j]);
      unsigned char b = static_cast<unsigned char>(name[j]);
      if (a >= 'A' && a <= 'Z') a += 32;
      eq = a == b;
    }
    if (eq && text[i + 2 + k] == ':') return i + 2;
  }
  return static_cast<size_t>(-1);
}

// Appends the line at `at` (up to CR or LF, at most 199 characters).
size_t copy_line(char* out, size_t used, const char* text, size_t length, size_t at) {
  size_t n = 0;
  while (at + n < length && n < 199 && text[at + n] != '\r' && text[at + n] != '\n') ++n;
  if (used + n + 3 > SIP_SALVAGE_SIZE) return used;
  std::memcpy(out + used, text + at, n);
  return used + n;
}

}  // namespace

void sip_salvage_headers(const char* text, size_t length, char* salvage) {
  if (salvage == nullptr) return;
  salvage[0] = '\0';
  if (text == nullptr || !sip_parse::plausible_start_line(text, length)) return;
  constexpr size_t npos = static_cast<size_t>(-1);
  auto first_of = [&](const char* a, const char* b) {
    size_t p = find_header(text, length, 0, a);
    return p != npos ? p : find_header(text, length, 0, b);
  };
  size_t from = first_of("from", "f");
  size_t to = first_of("to", "t");
  size_t call_id = first_of("call-id", "i");
  size_t cseq = find_header(text, length, 0, "cseq");
  size_t via = npos;
  {
    size_t a = find_header(text, length, 0, "via"), b = find_header(text, length, 0, "v");
    via = a < b ? a : b;
  }
  if (from == npos || to == npos || call_id == npos || cseq == npos || via == npos) return;
  size_t used = copy_line(salvage, 0, text, length, 0);
  auto add = [&](size_t at) {
    salvage[used++] = '\r';
    salvage[used++] = '\n';
    used = copy_line(salvage, used, text, length, at);
  };
  add(from);
  add(to);
  while (via != npos && used + 205 < SIP_SALVAGE_SIZE) {
    add(via);
    size_t a = find_header(text, length, via + 1, "via"), b = find_header(text, length, via + 1, "v");
    via = a < b ? a : b;
  }
  add(call_id);
  add(cseq);
  salvage[used] = '\0';
}
