#include "sip/reject.h"

#include <cstring>

#include "sip/random.h"

namespace {

enum Kind { kVia, kFrom, kTo, kCallId, kCSeq, kOther };

struct Header {
  Kind kind = kOther;
  char value[SIP_REJECT_VALUE_MAX + 1] = {};
  size_t length = 0;
  bool too_long = false;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool name_is(const char* name, size_t n, const char* want) {
  size_t k = std::strlen(want);
  if (n != k) return false;
  for (size_t i = 0; i < n; ++i)
    if (lower(name[i]) != want[i]) return false;
  return true;
}

Kind kind_of(const char* name, size_t n) {
  if (name_is(name, n, "via") || name_is(name, n, "v")) return kVia;
  if (name_is(name, n, "from") || name_is(name, n, "f")) return kFrom;
  if (name_is(name, n, "to") || name_is(name, n, "t")) return kTo;
  if (name_is(name, n, "call-id") || name_is(name, n, "i")) return kCallId;
  if (name_is(name, n, "cseq")) return kCSeq;
  return kOther;
}

// A byte that ends a line's text: line ends and other control characters (a tab is text).
bool ends_text(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }

// Appends [p, p + n) to the header's value, blanks at the ends of a piece trimmed to one.
void add_text(Header* h, const char* p, size_t n) {
  while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
  if (n == 0) return;
  size_t extra = h->length > 0 ? 1 : 0;
  if (h->length + extra + n > SIP_REJECT_VALUE_MAX) {
    h->too_long = true;
    return;
  }
  if (extra) h->value[h->length++] = ' ';
  std::memcpy(h->value + h->length, p, n);
  h->length += n;
  h->value[h->length] = '\0';
}

// The sent-by port of a Via value ("SIP/2.0/UDP host:port;params").
int32_t via_port(const char* v) {
  const char* p = v;
  // Protocol name, version and transport, with blanks allowed around the slashes.
  for (int part = 0; part < 3; ++part) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p && *p != '/' && *p != ' ' && *p != '\t' && *p != ';') ++p;
    if (p == start) return SIP_REJECT_PORT_UNREADABLE;
    while (*p == ' ' || *p == '\t') ++p;
    if (part < 2) {
      if (*p != '/') return SIP_REJECT_PORT_UNREADABLE;
      ++p;
    }
  }
  // Host: a bracketed IPv6 reference or up to ":", ";", "," or a blank.
  if (*p == '[') {
    while (*p && *p != ']') ++p;
    if (*p != ']') return SIP_REJECT_PORT_UNREADABLE;
    ++p;
  } else {
    const char* start = p;
    while (*p && *p != ':' && *p != ';' && *p != ',' && *p != ' ' && *p != '\t') ++p;
    if (p == start) return SIP_REJECT_PORT_UNREADABLE;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != ':') return SIP_REJECT_PORT_ABSENT;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  int32_t port = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 6) {
    port = port * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || digits > 5 || port < 1 || port > 65535) return SIP_REJECT_PORT_UNREADABLE;
  return port;
}

bool has_tag(const char* v) {
  for (const char* p = v; *p; ++p) {
    if (*p != ';') continue;
    const char* q = p + 1;
    while (*q == ' ' || *q == '\t') ++q;
    if (lower(q[0]) == 't' && lower(q[1]) == 'a' && lower(q[2]) == 'g') {
      q += 3;
      while (*q == ' ' || *q == '\t') ++q;
      if (*q == '=') return true;
    }
  }
  return false;
}

// Bounded writer into the answer.
struct Out {
  char* at;
  size_t size;
  size_t used;
  bool full;
  void put(const char* p, size_t n) {
    if (full || used + n + 1 > size) {
      full = true;
      return;
    }
    std::memcpy(at + used, p, n);
    used += n;
    at[used] = '\0';
  }
  void put(const char* p) { put(p, std::strlen(p)); }
};

}  // namespace

size_t sip_reject_unreadable(const char* text, size_t length, char* out, size_t size,
                             int32_t* via_port_out) {
  if (via_port_out) *via_port_out = SIP_REJECT_PORT_UNREADABLE;
  if (!text || !out || size == 0) return 0;
  out[0] = '\0';
  // The first line: a request line ending in " SIP/2.0", not a status line.
  size_t first = 0;
  while (first < length && text[first] != '\n' && text[first] != '\0') ++first;
  if (first >= length || text[first] != '\n') return 0;
  size_t first_end = first > 0 && text[first - 1] == '\r' ? first - 1 : first;
  if (first_end < 8 || std::memcmp(text + first_end - 8, " SIP/2.0", 8) != 0) return 0;
  if (std::memcmp(text, "SIP/", 4) == 0) return 0;
  if (first_end >= 4 && std::memcmp(text, "ACK ", 4) == 0) return 0;

  // The header lines up to the blank line (or the end of the text): the first From, To,
  // Call-ID and CSeq, and every Via line in order. The Via lines go into the answer as they
  // are read, so that all of them go back whatever their number; the answer's room bounds them.
  Out o{out, size, 0, false};
  o.put("SIP/2.0 400 Bad Request\r\n");
  Header first_via;           // the first Via's value, for its port
  int vias = 0;               // Via headers seen
  bool via_open = false;      // a Via line is being written
  size_t via_line = 0;        // where it begins in the answer
  size_t via_text = 0;        // characters of its value written
  bool first_via_bad = false;  // the first Via is empty or too long to read
  auto via_piece = [&](const char* p, size_t n) {
    if (vias == 1) add_text(&first_via, p, n);
    while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
    if (n == 0) return;
    if (via_text > 0) o.put(" ", 1);
    o.put(p, n);
    via_text += n + (via_text > 0 ? 1 : 0);
  };
  auto close_via = [&]() {
    if (!via_open) return;
    via_open = false;
    if (vias == 1 && (first_via.too_long || first_via.length == 0)) first_via_bad = true;
    if (via_text > 0) {
      o.put("\r\n");
    } else if (!o.full) {
      o.used = via_line;  // an empty Via is no Via: left out
      out[o.used] = '\0';
    }
  };
  Header singles[4];  // From, To, Call-ID, CSeq
  Header* current = nullptr;
  size_t pos = first + 1;
  while (pos < length) {
    size_t end = pos;
    while (end < length && text[end] != '\n') ++end;
    size_t line_end = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    const char* line = text + pos;
    size_t n = line_end - pos;
    pos = end + 1;
    if (n == 0) break;  // the end of the headers
    // The line's text stops at the first control character.
    size_t usable = 0;
    while (usable < n && !ends_text(line[usable])) ++usable;
    if (line[0] == ' ' || line[0] == '\t') {
      if (via_open) via_piece(line, usable);
      else if (current) add_text(current, line, usable);
      continue;
    }
    close_via();
    current = nullptr;
    size_t name_end = 0;
    while (name_end < usable && line[name_end] != ':' && line[name_end] != ' ' &&
           line[name_end] != '\t')
      ++name_end;
    size_t colon = name_end;
    while (colon < usable && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    if (name_end == 0 || colon >= usable || line[colon] != ':') continue;
    Kind kind = kind_of(line, name_end);
    if (kind == kOther) continue;
    if (kind == kVia) {
      ++vias;
      via_open = true;
      via_line = o.used;
      via_text = 0;
      o.put("Via: ");
      via_piece(line + colon + 1, usable - colon - 1);
    } else {
      Header* h = &singles[kind - kFrom];
      if (h->kind != kOther) continue;  // the first one counts
      h->kind = kind;
      current = h;
      add_text(current, line + colon + 1, usable - colon - 1);
    }
  }
  close_via();
  if (vias == 0 || first_via_bad) {
    out[0] = '\0';
    return 0;
  }
  if (via_port_out) *via_port_out = via_port(first_via.value);

  static const char* const kNames[] = {"From: ", "To: ", "Call-ID: ", "CSeq: "};
  for (int i = 0; i < 4; ++i) {
    const Header& h = singles[i];
    if (h.kind == kOther || h.too_long || h.length == 0) continue;
    o.put(kNames[i]);
    o.put(h.value, h.length);
    if (h.kind == kTo && !has_tag(h.value)) {
      char tag[SIP_TAG_LENGTH + 1];
      sip_random_token(tag, sizeof tag, SIP_TAG_LENGTH);
      o.put(";tag=");
      o.put(tag);
    }
    o.put("\r\n");
  }
  o.put("Content-Length: 0\r\n\r\n");
  if (o.full) {
    out[0] = '\0';
    return 0;
  }
  return o.used;
}
