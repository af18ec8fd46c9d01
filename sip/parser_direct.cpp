// SIP parser: the common header forms and start lines read straight from the bytes, each
// giving the same record as the token readers or declining the line to them.
#include <bit>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sip/parser.h"
#include "sip/parser_internal.h"

namespace sip_parse {

// ---------------------------------------------------------------------------------------------
// The common header forms, read straight from the bytes
//
// Most messages write Via, Content-Length and Max-Forwards in one plain form. A reader here
// takes that form in one pass over the line's bytes, checks each run of token characters with
// the scanner's own rule (sip_scan_plain_run), and writes the fields only once the whole line
// has been accepted. Anything else (another case, blanks, a list, a parameter it does not know,
// a value the scanner might read otherwise) returns -1 with nothing changed, and the header is
// read token by token as before. Either way the record is the same.

namespace {

// A line end the token reader would see as it is: CR LF at p.
inline bool crlf_at(const SipScanner* s, size_t p) {
  return p + 1 < s->length && s->text[p] == '\r' && s->text[p + 1] == '\n';
}

// The end of one to `max` (at most ten) digits at p that the scanner takes as one number: no
// token character follows them. 0 for anything else. The same answer as sip_scan_plain_run
// giving a number of at most `max` digits there (no fixed word begins with a digit), without
// the run's classes. The digits' value is found in the same pass and given in *value where the
// end is not 0.
[[gnu::always_inline]] inline size_t number_at(const SipScanner* s, size_t p, size_t max, uint64_t* value) {
  const char* t = s->text;
  // One digit more than `max` is looked at, to refuse a longer number.
  size_t limit = p + max + 1 < s->length ? p + max + 1 : s->length;
  size_t e = p;
  uint64_t v = 0;
  for (; e < limit; ++e) {
    unsigned d = static_cast<unsigned>(static_cast<unsigned char>(t[e])) - unsigned{'0'};
    if (d > 9) break;
    v = v * 10 + d;
  }
  if (e == p || e - p > max) return 0;
  if (e < s->length) {
    unsigned char k = sip_scan_quick_detail::kTable.k[static_cast<unsigned char>(t[e])];
    if (!(k & (sip_scan_quick_detail::Q_SINGLE | sip_scan_quick_detail::Q_STOP))) return 0;  // a token character
  }
  *value = v;
  return e;
}

}  // namespace

size_t direct_number(const SipScanner* s, size_t p, size_t max, uint64_t* value) {
  return number_at(s, p, max, value);
}

namespace {

// A number of up to nine digits at p, followed by CR LF: its value and the CR's place, or false.
bool direct_number_line(const SipScanner* s, size_t p, int32_t* value, size_t* cr) {
  uint64_t v = 0;
  size_t e = number_at(s, p, 9, &v);
  if (e == 0 || !crlf_at(s, e)) return false;
  *value = static_cast<int32_t>(v);  // nine digits at most
  *cr = e;
  return true;
}

// The line is done: the scanner goes on at its CR, as the token reader would reach it. The
// empty line that ends the headers, with no white space running on from it, is that token
// taken here (the scanner's quick cases take only a line end before a header name).
// The scanner takes the line end token of `length` bytes at `cr` (`lines` lines of it), as
// its own reading would leave it.
[[gnu::always_inline]] inline int take_line_end(Context* c, size_t cr, SipToken token, size_t length, int lines) {
  SipScanner* s = &c->scan;
  s->token = token;
  s->token_text = s->text + cr;
  s->token_length = length;
  s->pos = cr + length;
  s->at_line_start = 1;
  s->lines += lines;
  c->prev_end = s->text + cr;
  return 1;
}

[[gnu::noinline]] int direct_done_other(Context* c, size_t cr) {
  SipScanner* s = &c->scan;
  const char* t = s->text;
  if (cr + 4 <= s->length && t[cr] == '\r' && t[cr + 1] == '\n' && t[cr + 2] == '\r' && t[cr + 3] == '\n' &&
      (cr + 4 == s->length || (t[cr + 4] != ' ' && t[cr + 4] != '\t' && t[cr + 4] != '\r' && t[cr + 4] != '\n')))
    return take_line_end(c, cr, SIP_TOK_HEADERS_END, 4, 2);
  resume_at(c, t + cr);
  return end_header(c);
}

// direct_done_other, with the usual case in line: CR LF before a letter, where the line end
// token the scanner's quick case gives there is set at once.
[[gnu::always_inline]] inline int direct_done(Context* c, size_t cr) {
  SipScanner* s = &c->scan;
  const char* t = s->text;
  if (cr + 2 < s->length && t[cr] == '\r' && t[cr + 1] == '\n' &&
      (sip_scan_quick_detail::kTable.k[static_cast<unsigned char>(t[cr + 2])] & sip_scan_quick_detail::Q_LETTER))
    return take_line_end(c, cr, SIP_TOK_LINE_END, 2, 1);
  return direct_done_other(c, cr);
}

}  // namespace

int direct_line_done(Context* c, size_t cr) { return direct_done(c, cr); }

int direct_content_length(Context* c, size_t p) {
  int32_t n = 0;
  size_t cr = 0;
  if (!direct_number_line(&c->scan, p, &n, &cr)) return -1;
  if (c->content_length_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  // As the token reader: the length counts only once the line has ended (CR LF may be
  // followed by what is no line end, such as an empty line and a blank).
  if (!direct_done(c, cr)) return 0;
  c->content->body_length = n;
  c->content_length = n;
  if (c->method_message) c->message_armed = 1;
  return 1;
}

int direct_max_forwards(Context* c, size_t p) {
  int32_t n = 0;
  size_t cr = 0;
  if (!direct_number_line(&c->scan, p, &n, &cr)) return -1;
  if (c->request != nullptr) c->request->request.max_forwards = n;
  return direct_done(c, cr);
}

// "SIP/2.0/" transport, one blank, a host of token characters, an optional port, then
// ";branch=", ";received=", ";maddr=", ";ttl=" or ";rport=" parameters with plain values, and
// the line end: one Via per line.
int direct_via(Context* c, size_t p) {
  // The value begins with "SIP/", which the scanner takes as the word SIP: no other fixed word
  // of three letters beginning with "s" matches it, and the run is no longer than the word.
  if (c->via_count >= SIP_MAX_VIA) return -1;
  const SipScanner* s = &c->scan;
  const char* t = s->text;
  if (p + 13 > s->length || std::memcmp(t + p, "SIP/2.0/", 8) != 0) return -1;
  size_t version_at = p + 4;
  p += 8;
  int transport = 0;
  if (std::memcmp(t + p, "UDP ", 4) == 0) transport = 1;
  else if (std::memcmp(t + p, "TCP ", 4) == 0) transport = 2;
  else if (std::memcmp(t + p, "TLS ", 4) == 0) transport = 3;
  else if (std::memcmp(t + p, "SCTP ", 5) == 0) transport = 4;
  else return -1;
  p += transport == 4 ? 5 : 4;
  // The host, read as one word: followed by the port, a parameter or the line end.
  int code = 0;
  size_t host_at = p;
  p = sip_scan_plain_part(s, host_at);
  if (p == 0) p = sip_scan_plain_run(s, host_at, &code);
  if (p == 0 || p - host_at >= kValueMax || p >= s->length) return -1;
  View host{t + host_at, p - host_at};
  int32_t port = -1;
  if (t[p] == ':') {
    size_t at = p + 1;
    uint64_t value = 0;
    p = number_at(s, at, 5, &value);
    if (p == 0 || value > 65535) return -1;
    port = static_cast<int32_t>(value);
  }
  struct Param {
    int code;
    View value;
    int32_t number;
  };
  Param params[6];
  int count = 0;
  while (p < s->length && t[p] == ';') {
    if (count == 6) return -1;
    size_t name = p + 1;
    size_t rest = s->length - name;
    Param& pm = params[count++];
    size_t n;
    if (rest > 7 && std::memcmp(t + name, "branch=", 7) == 0) pm.code = SIP_TOK_PARAM_BRANCH, n = 7;
    else if (rest > 9 && std::memcmp(t + name, "received=", 9) == 0) pm.code = SIP_TOK_PARAM_RECEIVED, n = 9;
    else if (rest > 6 && std::memcmp(t + name, "rport=", 6) == 0) pm.code = SIP_TOK_PARAM_RPORT, n = 6;
    else if (rest > 6 && std::memcmp(t + name, "maddr=", 6) == 0) pm.code = SIP_TOK_PARAM_MADDR, n = 6;
    else if (rest > 4 && std::memcmp(t + name, "ttl=", 4) == 0) pm.code = SIP_TOK_PARAM_TTL, n = 4;
    else return -1;
    size_t at = name + n;
    pm.number = 0;
    if (pm.code == SIP_TOK_PARAM_RPORT || pm.code == SIP_TOK_PARAM_TTL) {
      // Read as a number: more than nine digits may be out of range, left to the token reader.
      uint64_t value = 0;
      p = number_at(s, at, 9, &value);
      if (p == 0) return -1;
      pm.number = static_cast<int32_t>(value);  // nine digits at most
    } else {
      // A run of user-part characters taken whole is the plain run there; others are asked.
      p = sip_scan_plain_part(s, at);
      if (p == 0) p = sip_scan_plain_run(s, at, &code);
      if (p == 0) return -1;
    }
    pm.value = {t + at, p - at};
  }
  if (!crlf_at(s, p)) return -1;
  // The whole line is accepted: write it.
  SipVia* v = begin_entry(c->general->via, c->via_count, &c->via_begun);
  store(c, v->version, t + version_at, 3);
  v->transport = transport;
  store(c, v->host, host);
  if (port >= 0) v->port = port;
  for (int i = 0; i < count; ++i) {
    const Param& pm = params[i];
    if (pm.code == SIP_TOK_PARAM_BRANCH) store(c, v->branch, pm.value);
    else if (pm.code == SIP_TOK_PARAM_RECEIVED) store(c, v->received, pm.value);
    else if (pm.code == SIP_TOK_PARAM_MADDR) store(c, v->maddr, pm.value);
    else if (pm.code == SIP_TOK_PARAM_TTL) v->num_param = pm.number;
  }
  ++c->via_count;
  return direct_done(c, p);
}

namespace {

// The token the scanner reads at p inside a line (not at its start): its code, and in *end the
// place after it. A plain run is known without the scanner's longest-match rules; anything
// else is asked of the scanner itself, so the readers below see exactly the tokens the token
// reader would. A token whose text does not begin at p (a parameter's text begins after its
// ";") gives -1.
int token_at(const SipScanner* s, size_t p, size_t* end) {
  int code = 0;
  size_t e = sip_scan_plain_run(s, p, &code);
  if (e != 0) {
    *end = e;
    return code;
  }
  SipScanner t = *s;
  t.pos = p;
  t.at_line_start = 0;
  code = sip_scan_next(&t);
  *end = t.pos;
  return t.token_text == s->text + p ? code : -1;
}

// Bytes a user part or host may hold in the forms read directly: letters, digits, ".", "-" and
// "_" (none of them makes a user part unusual or starts an escape or a global number).
constexpr ByteSet kPlainPartChars("._-", true, false);

// A word (one the token reader joins as a user part, host or parameter value) of plain part
// characters from p: its end, or 0.
size_t direct_word(const SipScanner* s, size_t p) {
  size_t end = sip_scan_plain_part(s, p);
  return end != 0 && end - p < kValueMax ? end : 0;
}

// "sip:" [user "@"] host [":" port], every part a plain word that fits its field whole; inside
// angle brackets, where the header allows it, one ";transport=" word or one ";lr".
struct DirectUri {
  View user{nullptr, 0};
  View host{nullptr, 0};
  int32_t port = -1;  // -1 when absent
  View transport{nullptr, 0};
  bool lr = false;
};

// The parameter a URI inside angle brackets may carry in the forms read directly.
enum DirectParam { DP_NONE, DP_TRANSPORT, DP_LR };

// The ";transport=" word or ";lr" at p, followed by ">": the place of the ">", or 0.
size_t direct_uri_param(const SipScanner* s, size_t p, DirectParam kind, DirectUri* u) {
  const char* t = s->text;
  if (kind == DP_TRANSPORT) {
    // ";transport=" before a word is that parameter's token, as ";tag=" is the tag's.
    if (p + 12 >= s->length || std::memcmp(t + p, ";transport=", 11) != 0) return 0;
    p += 11;
    size_t e = 0;
    int code = token_at(s, p, &e);
    if (e <= p || e - p >= sizeof(SipUri::transport) ||
        (!is_word(code) && code != SIP_TOK_NUMBER && code != SIP_TOK_KW_UDP && code != SIP_TOK_KW_TCP &&
         code != SIP_TOK_KW_TLS && code != SIP_TOK_KW_STCP))
      return 0;
    u->transport = {t + p, e - p};
    p = e;
  } else if (kind == DP_LR) {
    if (p + 4 >= s->length || std::memcmp(t + p, ";lr>", 4) != 0) return 0;
    SipScanner next = *s;
    next.pos = p;
    next.at_line_start = 0;
    if (sip_scan_next(&next) != SIP_TOK_PARAM_GENERIC || next.pos != p + 3) return 0;
    u->lr = true;
    p += 3;
  } else {
    return 0;
  }
  return p < s->length && t[p] == '>' ? p : 0;
}

// Reads the URI at p; the place after it, or 0.
size_t direct_uri(const SipScanner* s, size_t p, DirectUri* u) {
  const char* t = s->text;
  if (p + 5 > s->length || std::memcmp(t + p, "sip:", 4) != 0) return 0;
  p += 4;
  size_t e = direct_word(s, p);
  if (e == 0 || e >= s->length) return 0;
  if (t[e] == '@') {
    u->user = {t + p, e - p};
    if (u->user.n >= sizeof(SipUri::user)) return 0;
    p = e + 1;
    e = direct_word(s, p);
    if (e == 0 || e >= s->length) return 0;
  }
  u->host = {t + p, e - p};
  if (u->host.n >= sizeof(SipUri::host)) return 0;
  p = e;
  if (t[p] == ':') {
    size_t at = p + 1;
    uint64_t port = 0;
    p = number_at(s, at, 5, &port);
    if (p == 0 || port > 65535) return 0;
    u->port = static_cast<int32_t>(port);
  }
  return p;
}

void write_uri(Context* c, SipUri* dst, const DirectUri& u) {
  if (u.user.p != nullptr) store(c, dst->user, u.user);
  store(c, dst->host, u.host);
  if (u.port >= 0) dst->port = u.port;
  if (u.transport.p != nullptr) store(c, dst->transport, u.transport);
}

// A name-address: "sip:" URI bare, or a display name (plain words with one blank between
// them, or one quoted text without escapes) and "<" URI ">"; then, where `tag` is not null,
// an optional ";tag=" word. Returns the place after it, or 0.
struct DirectNameAddr {
  View display{nullptr, 0};  // null: the bare form, which stores no display name
  DirectUri uri;
  View tag{nullptr, 0};
};

// A display-name word of plain part characters at p that the token reader takes as a word or
// number: its end, or 0. The one-pass check first; a fixed word that is a word there ("sip",
// "INVITE") is asked of the scanner.
size_t plain_word(const SipScanner* s, size_t p) {
  size_t end = sip_scan_plain_part(s, p);
  if (end != 0) return end;
  int code = token_at(s, p, &end);
  if (end <= p || (!is_word(code) && code != SIP_TOK_NUMBER)) return 0;
  for (size_t i = p; i < end; ++i)
    if (!kPlainPartChars.has(s->text[i])) return 0;
  return end;
}

size_t direct_name_addr(const SipScanner* s, size_t p, bool tag, DirectParam param, DirectNameAddr* na) {
  const char* t = s->text;
  size_t n = s->length;
  if (p >= n) return 0;
  if (t[p] == 's' && p + 4 < n && t[p + 1] == 'i' && t[p + 2] == 'p' && t[p + 3] == ':') {
    p = direct_uri(s, p, &na->uri);
    if (p == 0) return 0;
  } else {
    size_t from = p, to = p;
    if (t[p] == '"') {
      size_t q = p + 1;
      while (q < n && t[q] != '"') {
        unsigned char ch = static_cast<unsigned char>(t[q]);
        if (ch < 0x20 || ch > 0x7e || ch == '\\' || q - p > 200) return 0;
        ++q;
      }
      if (q >= n) return 0;
      from = p + 1;
      to = q;
      p = q + 1;
      while (from < to && t[from] == ' ') ++from;
      while (to > from && t[to - 1] == ' ') --to;
      if (p < n && t[p] == ' ') ++p;
    } else {
      // Words, each followed by one blank, up to the "<" (a blank before it may be left out).
      for (int words = 0; p < n && t[p] != '<'; ++words) {
        if (words == 8) return 0;
        size_t end = plain_word(s, p);
        if (end == 0) return 0;
        // A longer name fails in the token reader (its work buffer holds 349 characters).
        if (end - from > 300) return 0;
        to = end;
        p = end;
        if (p < n && t[p] == ' ') ++p;
      }
    }
    if (p + 1 >= n || t[p] != '<') return 0;
    na->display = {t + from, to - from};
    p = direct_uri(s, p + 1, &na->uri);
    if (p == 0 || p >= n) return 0;
    if (t[p] == ';' && param != DP_NONE) p = direct_uri_param(s, p, param, &na->uri);
    if (p == 0 || t[p] != '>') return 0;
    ++p;
  }
  // ";tag=" before a word is the tag parameter's token: no other parameter name begins so,
  // and a blank after "=" would join the token.
  if (tag && p + 6 < n && std::memcmp(t + p, ";tag=", 5) == 0 && t[p + 5] != ' ' && t[p + 5] != '\t') {
    p += 5;
    size_t e = sip_scan_plain_part(s, p);
    if (e == 0) {
      // Tags of other token characters, or fixed words, as the scanner reads them.
      int code = token_at(s, p, &e);
      if (e <= p || (!is_word(code) && code != SIP_TOK_NUMBER)) return 0;
    }
    if (e - p >= kValueMax) return 0;
    na->tag = {t + p, e - p};
    p = e;
  }
  return crlf_at(s, p) ? p : 0;
}

// The name-address readers take the value from its first byte: "sip:" (the word SIP and a
// colon), a quote or "<", or words each checked against the scanner's token there (a ";" or a
// blank, whose tokens show their text elsewhere, is refused).
int direct_from_to(Context* c, size_t at, SipNameAddr* na, int* seen) {
  DirectNameAddr d;
  size_t cr = direct_name_addr(&c->scan, at, true, DP_NONE, &d);
  if (cr == 0) return -1;
  if (*seen) {
    clear_bytes(na, sizeof *na);
    c->out->defects |= SIP_DEFECT_REPEATED;
  }
  *seen = 1;
  if (d.display.p != nullptr) store(c, na->display_name, d.display);
  write_uri(c, &na->uri, d.uri);
  // The tag passes through the header's tag collector, which holds at most 63 characters.
  if (d.tag.p != nullptr) store(c, na->tag, d.tag.p, d.tag.n < sizeof c->tag ? d.tag.n : sizeof c->tag - 1);
  return direct_done(c, cr);
}

}  // namespace

int direct_from(Context* c, size_t p) { return direct_from_to(c, p, &c->general->from, &c->from_seen); }
int direct_to(Context* c, size_t p) { return direct_from_to(c, p, &c->general->to, &c->to_seen); }

// One contact without parameters but a transport inside the brackets.
int direct_contact(Context* c, size_t at) {
  if (c->contact_count >= SIP_MAX_CONTACT) return -1;
  DirectNameAddr d;
  size_t cr = direct_name_addr(&c->scan, at, false, DP_TRANSPORT, &d);
  if (cr == 0) return -1;
  SipContact* ct = begin_entry(c->general->contact, c->contact_count, &c->contact_begun);
  if (d.display.p != nullptr) store(c, ct->display_name, d.display);
  write_uri(c, &ct->uri, d.uri);
  ++c->contact_count;
  return direct_done(c, cr);
}

// One Record-Route entry without parameters but ";lr" inside the brackets.
int direct_record_route(Context* c, size_t at) {
  if (c->record_route_count >= SIP_MAX_ROUTE) return -1;
  DirectNameAddr d;
  size_t cr = direct_name_addr(&c->scan, at, false, DP_LR, &d);
  if (cr == 0) return -1;
  SipRoute* r = begin_entry(c->general->record_route, c->record_route_count, &c->record_route_begun);
  if (d.display.p != nullptr) store(c, r->display_name, d.display);
  write_uri(c, &r->uri, d.uri);
  if (d.uri.lr) {
    store(c, r->params, "lr", 2);
    r->loose_route = 1;
  }
  ++c->record_route_count;
  return direct_done(c, cr);
}

// A number of up to nine digits, one blank and a method word, then the line end.
int direct_cseq(Context* c, size_t p) {
  const SipScanner* s = &c->scan;
  uint64_t n = 0;
  size_t e = number_at(s, p, 9, &n);
  if (e == 0 || e + 1 >= s->length || s->text[e] != ' ') return -1;
  size_t m = e + 1;
  // A method name in capitals right before the line end is the scanner's method token there
  // (no fixed word or rule takes more of it); any other word is asked of the scanner.
  size_t cr = m;
  while (cr < s->length && s->text[cr] >= 'A' && s->text[cr] <= 'Z') ++cr;
  if (cr == m || !crlf_at(s, cr) || method_of({s->text + m, cr - m}) == 0) {
    int t = token_at(s, m, &cr);
    if (cr <= m || (t != SIP_TOK_METHOD && !is_word(t)) || !crlf_at(s, cr)) return -1;
  }
  if (c->cseq_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  c->general->cseq.number = static_cast<int32_t>(n);  // nine digits at most
  c->general->cseq.method = method_code(c, {s->text + m, cr - m});
  return direct_done(c, cr);
}

namespace {

// "SIP/2.0" at p followed by CR LF: the CR's place, or 0.
size_t direct_version_end(const SipScanner* s, size_t p) {
  return p + 9 <= s->length && std::memcmp(s->text + p, "SIP/2.0\r\n", 9) == 0 ? p + 7 : 0;
}

}  // namespace

// "SIP/2.0 " code " " reason, the reason of letters, digits, ".", "-" and single blanks.
int direct_status_line(Context* c) {
  const SipScanner* s = &c->scan;
  const char* t = s->text;
  if (tok(c) != SIP_TOK_KW_SIP || s->token_text != t || s->length < 16 || std::memcmp(t, "SIP/2.0 ", 8) != 0)
    return -1;
  int code = 0;
  for (size_t i = 8; i < 11; ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    code = code * 10 + (t[i] - '0');
  }
  if (code < 100 || code > 699 || t[11] != ' ') return -1;
  size_t p = 12;
  size_t limit = s->length < 12 + 200 ? s->length : 12 + 200;
  while (p < limit && t[p] != '\r') {
    char ch = t[p];
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                 ch == '-' || (ch == ' ' && t[p - 1] != ' ');
    if (!plain) return -1;
    ++p;
  }
  if (p == 12 || t[p - 1] == ' ' || !crlf_at(s, p)) return -1;
  // The token reader takes the reason up to a line end token; CR LF followed by an empty line
  // and a blank is none, and the reason then runs on.
  SipScanner next = *s;
  next.pos = p;
  next.at_line_start = 0;
  if (!is_line_end(sip_scan_next(&next))) return -1;
  SipResponse* r = c->response;
  store(c, r->version, t + 4, 3);
  r->status_code = code;
  store(c, r->reason, t + 12, p - 12);
  c->scan = next;
  c->prev_end = t + p;
  return 1;
}

// A known method, one blank, a plain "sip:" URI, one blank and "SIP/2.0", then the line end.
int direct_request_line(Context* c) {
  const SipScanner* s = &c->scan;
  if (tok(c) != SIP_TOK_METHOD && !is_word(tok(c))) return -1;
  size_t p = static_cast<size_t>(s->token_text - s->text) + s->token_length;
  if (p >= s->length || s->text[p] != ' ') return -1;
  DirectUri u;
  p = direct_uri(s, p + 1, &u);
  if (p == 0 || p >= s->length || s->text[p] != ' ') return -1;
  size_t cr = direct_version_end(s, p + 1);
  if (cr == 0) return -1;
  SipMessage* m = c->request;
  m->method = method_code(c, tv(c));
  write_uri(c, &m->request_uri, u);
  store(c, m->version, s->text + p + 5, 3);
  resume_at(c, s->text + cr);
  return 1;
}

namespace {

// CR LF at p is the line end the token reader sees there: a header name follows, or an empty
// line that white space does not run on from.
bool line_ends_at(const SipScanner* s, size_t p) {
  if (!crlf_at(s, p)) return false;
  if (p + 2 < s->length) {
    unsigned char next = static_cast<unsigned char>(s->text[p + 2]);
    if ((next | 0x20) >= 'a' && (next | 0x20) <= 'z') return true;
  }
  if (!crlf_at(s, p + 2)) return false;
  if (p + 4 == s->length) return true;
  char after = s->text[p + 4];
  return after != ' ' && after != '\t' && after != '\r' && after != '\n';
}

// A piece of text the token readers take as a word (quotes excluded): a token that begins at
// p. Its end, or 0.
size_t direct_piece(const SipScanner* s, size_t p) {
  size_t end = 0;
  int code = token_at(s, p, &end);
  return end > p && is_piece(code) && code != '"' ? end : 0;
}

}  // namespace

// Words parted by single blanks to the line end: no separator cuts the subject short, so it is
// the whole value. Starts at the value's first byte p.
int direct_subject(Context* c, size_t p) {
  const SipScanner* s = &c->scan;
  size_t start = p;
  size_t e = direct_piece(s, p);
  if (e == 0) return -1;
  while (!line_ends_at(s, e)) {
    // One blank before a word is a blank of its own; anything else is left to the token reader.
    if (e + 1 >= s->length || s->text[e] != ' ') return -1;
    e = direct_piece(s, e + 1);
    if (e == 0) return -1;
  }
  size_t end = e;
  while (end > start && (s->text[end - 1] == ' ' || s->text[end - 1] == '\t')) --end;
  if (c->request != nullptr) store(c, c->request->request.subject, s->text + start, end - start);
  return direct_done(c, e);
}

// type "/" subtype and the line end, both single words without parameters, from the value's
// first byte p. "application/sdp" is two plain tokens of the scanner (no fixed word is either),
// so it is not asked about them.
int direct_content_type(Context* c, size_t p) {
  const SipScanner* s = &c->scan;
  size_t start = p, slash, cr;
  static constexpr char kSdp[] = "application/sdp";
  constexpr size_t kSdpLength = sizeof kSdp - 1;
  if (p + kSdpLength <= s->length && std::memcmp(s->text + p, kSdp, kSdpLength) == 0 &&
      line_ends_at(s, p + kSdpLength)) {
    // What content_type_read makes of exactly these words, without comparing them again.
    c->mime_type = {s->text + p, kSdpLength};
    c->kind_armed = 0;
    c->content->kind = SIP_CONTENT_SDP;
    return direct_done(c, p + kSdpLength);
  }
  slash = direct_piece(s, p);
  if (slash == 0 || slash + 1 >= s->length || s->text[slash] != '/' || slash - start >= kValueMax) return -1;
  cr = direct_piece(s, slash + 1);
  // A type or subtype too long for the token reader's text is refused there.
  if (cr == 0 || cr - slash - 1 >= kValueMax || !line_ends_at(s, cr)) return -1;
  content_type_read(c, s->text + start, s->text + cr, {s->text + start, slash - start},
                    {s->text + slash + 1, cr - slash - 1}, false);
  return direct_done(c, cr);
}

namespace {

// A text header (User-Agent, Server) stored as written up to its line end, read from the
// value's first byte p. Taken directly when the token reader's first token begins at p (not a
// blank, tab, line end or ";", whose tokens skip or show their text elsewhere) and nothing on
// the line can reach past the first CR LF: no other CR or LF before it, and no blank, tab or
// colon just before it (a value ending in "m:" or "contact:" and blanks would take the line end
// into its token).
int direct_text(Context* c, size_t start, char* dst, size_t size) {
  const SipScanner* s = &c->scan;
  if (start >= s->length) return -1;
  char first = s->text[start];
  if (first == ' ' || first == '\t' || first == '\r' || first == '\n' || first == ';') return -1;
  const char* from = s->text + start;
  size_t rest = s->length - start;
  const void* r = std::memchr(from, '\r', rest);
  size_t cr = r == nullptr ? s->length : static_cast<size_t>(static_cast<const char*>(r) - s->text);
  if (cr <= start || std::memchr(from, '\n', cr - start) != nullptr || !line_ends_at(s, cr)) return -1;
  char last = s->text[cr - 1];
  if (last == ' ' || last == '\t' || last == ':') return -1;
  if (dst != nullptr) store(c, dst, size, from, cr - start);
  resume_at(c, s->text + cr);
  return 1;
}

}  // namespace

int direct_user_agent(Context* c, size_t p) {
  return direct_text(c, p, c->general->user_agent, sizeof c->general->user_agent);
}
int direct_server(Context* c, size_t p) {
  return direct_text(c, p, c->response != nullptr ? c->response->server : nullptr, sizeof c->response->server);
}

// ---------------------------------------------------------------------------------------------
// Digest challenges (WWW-Authenticate, Proxy-Authenticate) read straight from the bytes
//
// "Digest", a blank, then name=value parameters parted by commas (blanks before and after a
// comma), to the line end. Each name and unquoted value is the scanner's own token there; a
// quoted value is the text up to the next double quote, in which no byte may start a token
// that reaches past that quote or past the line (CR, LF, NUL and ";" are left to the token
// reader). The fields are written only once the whole line has been accepted, in the order
// the token reader writes them; anything else returns -1 with nothing changed.

namespace {

// The digest parameter names the scanner reads, with the "=" after them, as one fixed word:
// no other fixed word of the same first letter and length can match a name followed by "=".
struct DigestName {
  const char* text;
  size_t length;
  int code;
  // The name and its "=" as one comparison of eight bytes, letters in any case, when they fit:
  // (bytes | fold) & keep == lower.
  uint64_t lower = 0, fold = 0, keep = 0;
  constexpr DigestName(const char* t, size_t n, int k) : text(t), length(n), code(k) {
    for (size_t i = 0; i <= n && n < 8; ++i) {
      lower |= static_cast<uint64_t>(i < n ? t[i] : '=') << (8 * i);
      fold |= static_cast<uint64_t>(i < n ? 0x20 : 0) << (8 * i);
      keep |= static_cast<uint64_t>(0xff) << (8 * i);
    }
  }
};
constexpr DigestName kDigestNames[] = {
    {"realm", 5, SIP_TOK_DIGEST_REALM},   {"nonce", 5, SIP_TOK_DIGEST_NONCE},
    {"qop", 3, SIP_TOK_DIGEST_QOP},       {"opaque", 6, SIP_TOK_DIGEST_OPAQUE},
    {"algorithm", 9, SIP_TOK_DIGEST_ALGORITHM}, {"stale", 5, SIP_TOK_DIGEST_STALE},
    {"domain", 6, SIP_TOK_DIGEST_DOMAIN},
};

// Whether the digest name d and its "=" are at p (p + length + 1 lies inside the text).
inline bool digest_name_at(const SipScanner* s, size_t p, const DigestName& d) {
  if (std::endian::native == std::endian::little && d.keep != 0 && p + 8 <= s->length) {
    uint64_t w;
    std::memcpy(&w, s->text + p, sizeof w);
    return ((w | d.fold) & d.keep) == d.lower;
  }
  return s->text[p + d.length] == '=' && eq_nocase(View{s->text + p, d.length}, d.text, d.length);
}

// The token at p where a challenge parameter's name is expected, and its end in *end.
int direct_digest_name(const SipScanner* s, size_t p, size_t* end) {
  const char* t = s->text;
  // The candidate of the first letter, then its length and letters.
  const DigestName* d = nullptr;
  switch (p < s->length ? t[p] | 0x20 : 0) {
    case 'r': d = &kDigestNames[0]; break;
    case 'n': d = &kDigestNames[1]; break;
    case 'q': d = &kDigestNames[2]; break;
    case 'o': d = &kDigestNames[3]; break;
    case 'a': d = &kDigestNames[4]; break;
    case 's': d = &kDigestNames[5]; break;
    case 'd': d = &kDigestNames[6]; break;
    default: break;
  }
  size_t e = p + (d != nullptr ? d->length : 0);
  if (d != nullptr && e + 1 < s->length && t[e + 1] != ' ' && digest_name_at(s, p, *d)) {
    *end = e + 1;
    return d->code;
  }
  return token_at(s, p, end);
}

// Bytes that end the run of a quoted text read directly: the closing quote, and what the
// token reader takes its own way (a line end, NUL, a ";", an escape by backslash).
constexpr ByteSet kQuotedStops("\"\r\n;\\", false, true);

// A quoted text at p: its inside in *v and the end after the closing quote, or 0.
size_t direct_quoted(const SipScanner* s, size_t p, View* v) {
  if (p >= s->length || s->text[p] != '"') return 0;
  const char* t = s->text;
  size_t i = p + 1;
#if defined(__SSE2__)
  // Sixteen bytes at a time while they lie inside the text.
  const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128(), semi = _mm_set1_epi8(';'), escape = _mm_set1_epi8('\\');
  for (; i + 16 <= s->length; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, cr)),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, nul)),
                                            _mm_or_si128(_mm_cmpeq_epi8(x, semi), _mm_cmpeq_epi8(x, escape))));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) {
      i += static_cast<size_t>(__builtin_ctz(mask));
      break;
    }
  }
#endif
  while (i < s->length && !kQuotedStops.has(t[i])) ++i;
  if (i >= s->length || t[i] != '"') return 0;
  *v = {t + p + 1, i - p - 1};
  return i + 1;
}

int direct_challenge(Context* c, size_t p, bool proxy) {
  const SipScanner* s = &c->scan;
  const char* t = s->text;
  if (p + 7 > s->length || !eq_nocase(View{t + p, 6}, "digest") || t[p + 6] != ' ') return -1;
  p += 7;
  while (p < s->length && t[p] == ' ') ++p;
  SipChallenge* ch = &c->challenge;
  struct Text {
    char* dst;
    size_t size;
    View v;
  };
  Text texts[8];
  int count = 0;
  int32_t stale = ch->stale, algorithm = ch->algorithm, qop = ch->qop;
  for (;;) {
    size_t q = 0, e = 0;
    int name = direct_digest_name(s, p, &q);
    View v;
    switch (name) {
      case SIP_TOK_DIGEST_REALM: case SIP_TOK_DIGEST_NONCE: case SIP_TOK_DIGEST_OPAQUE:
      case SIP_TOK_DIGEST_DOMAIN: {
        e = direct_quoted(s, q, &v);
        if (e == 0 || count == static_cast<int>(std::size(texts))) return -1;
        Text& x = texts[count++];
        if (name == SIP_TOK_DIGEST_REALM) x = {ch->realm, sizeof ch->realm, v};
        else if (name == SIP_TOK_DIGEST_NONCE) x = {ch->nonce, sizeof ch->nonce, v};
        else if (name == SIP_TOK_DIGEST_OPAQUE) x = {ch->opaque, sizeof ch->opaque, v};
        else x = {ch->domain, sizeof ch->domain, challenge_domain(v)};
        break;
      }
      case SIP_TOK_DIGEST_STALE:
        if (!is_word(token_at(s, q, &e))) return -1;
        stale = eq_nocase(View{t + q, e - q}, "true") ? 1 : 0;
        break;
      case SIP_TOK_DIGEST_ALGORITHM:
        if (q < s->length && t[q] == '"') {
          e = direct_quoted(s, q, &v);
          if (e == 0) return -1;
        } else if (is_word(token_at(s, q, &e))) {
          v = {t + q, e - q};
        } else {
          return -1;
        }
        algorithm = eq_nocase(v, "MD5") ? 0 : eq_nocase(v, "MD5-sess") ? 1 : 2;
        break;
      case SIP_TOK_DIGEST_QOP:
        e = direct_quoted(s, q, &v);
        if (e == 0) return -1;
        // "auth" alone, the usual offer, without taking the list apart.
        qop = v.n == 4 && eq_nocase(v, "auth") ? (qop == 1 ? 1 : 0) : challenge_qop(v, qop);
        break;
      default: {
        // Other parameters, not stored: a word and "=", or a digest word that holds its "=".
        if (is_word(name)) {
          if (q >= s->length || t[q] != '=') return -1;
          ++q;
        } else if (name != SIP_TOK_DIGEST_NEXTNONCE && name != SIP_TOK_DIGEST_RSPAUTH &&
                   (name < SIP_TOK_DIGEST_USERNAME || name > SIP_TOK_DIGEST_NC)) {
          return -1;
        }
        if (q < s->length && t[q] == '"') {
          e = direct_quoted(s, q, &v);
          if (e == 0) return -1;
        } else {
          int code = token_at(s, q, &e);
          if (e <= q || code == '"' || (!is_piece(code) && code != SIP_TOK_KW_UDP && code != SIP_TOK_KW_TCP &&
                                        code != SIP_TOK_KW_TLS && code != SIP_TOK_KW_STCP))
            return -1;
        }
        break;
      }
    }
    // Blanks, then a comma and the next parameter, or the line end.
    size_t b = e;
    while (b < s->length && t[b] == ' ') ++b;
    if (b < s->length && t[b] == ',') {
      p = b + 1;
      while (p < s->length && (t[p] == ' ' || t[p] == '\t')) ++p;
      continue;
    }
    if (!line_ends_at(s, b)) return -1;
    for (int i = 0; i < count; ++i) store(c, texts[i].dst, texts[i].size, texts[i].v.p, texts[i].v.n);
    ch->stale = stale;
    ch->algorithm = algorithm;
    ch->qop = qop;
    if (!direct_done(c, e)) return 0;
    return challenge_done(c, proxy);
  }
}

}  // namespace

int direct_www_authenticate(Context* c, size_t p) { return direct_challenge(c, p, false); }
int direct_proxy_authenticate(Context* c, size_t p) { return direct_challenge(c, p, true); }

}  // namespace sip_parse
