// SIP parser: start lines and headers, read with the tokens of the scanner into the records
// of one SipParsedMessage. The body is laid out by parser_body.cpp.
#include "sip/parser.h"

#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sip/parser_internal.h"
#include "sip/transport.h"

namespace sip_parse {

namespace {

thread_local const char* t_last_error = "";
thread_local bool t_general_only = false;

// A set of bytes as a table, for checks made on every byte: membership is one load.
struct ByteSet {
  bool on[256];
  // The characters of `chars`, with letters and digits when `alnum`, with NUL when `nul`.
  constexpr ByteSet(const char* chars, bool alnum, bool nul) : on() {
    for (int ch = 0; ch < 256 && alnum; ++ch)
      on[ch] = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    for (const char* p = chars; *p != '\0'; ++p) on[static_cast<unsigned char>(*p)] = true;
    on[0] = nul;
  }
  bool has(char ch) const { return on[static_cast<unsigned char>(ch)]; }
};

// Characters that make a user part unusual; NUL counts too, as it did when this was a search
// of the literal (which finds its terminator).
constexpr ByteSet kUnusualUserChars(";?&=$,/:()~'!*`", false, true);
// Marks that may stand in a display name, and the characters of a header name.
constexpr ByteSet kMarkChars("-.!%*_+`'~", false, false);
constexpr ByteSet kNameChars("-.!%*_+`'~", true, false);

constexpr size_t kValueMax = 350;  // a value form holds at most 349 characters

inline int tok(Context* c) { return c->scan.token; }
inline void adv(Context* c) {
  c->prev_end = c->scan.token_text + c->scan.token_length;
  if (sip_scan_quick(&c->scan) < 0) sip_scan_full(&c->scan);
}
// Bytes from `start` to the end of the last token read; 0 when none was read since.
inline size_t span_from(Context* c, const char* start) {
  return c->prev_end > start ? static_cast<size_t>(c->prev_end - start) : 0;
}
inline View tv(Context* c) { return {c->scan.token_text, c->scan.token_length}; }
inline const char* tok_end(Context* c) { return c->scan.token_text + c->scan.token_length; }
inline bool ok(Context* c) { return c->error == nullptr && !c->stop; }
// Goes on scanning at p, a place inside the current line past the current token.
inline void resume_at(Context* c, const char* p) {
  c->scan.pos = static_cast<size_t>(p - c->scan.text);
  c->scan.at_line_start = 0;
  sip_scan_next(&c->scan);
  c->prev_end = p;
}

bool is_word(int t) {
  switch (t) {
    case SIP_TOK_TOKEN: case SIP_TOK_HEX_TOKEN: case SIP_TOK_KW_SIP: case SIP_TOK_KW_IP:
    case SIP_TOK_METHOD: case SIP_TOK_KW_PHONE: case SIP_TOK_KW_DIGEST: case SIP_TOK_GLOBAL_NUMBER:
      return true;
    default:
      return false;
  }
}
bool is_piece(int t) {
  return is_word(t) || t == SIP_TOK_NUMBER || t == SIP_TOK_ESCAPED || t == '"';
}
bool is_line_end(int t) {
  return t == SIP_TOK_LINE_END || t == SIP_TOK_HEADERS_END || t == SIP_TOK_END;
}
void skip_lws(Context* c) {
  while (tok(c) == SIP_TOK_LWS) adv(c);
}

inline bool eq_nocase(View v, const char* lit, size_t n) {
  if (v.n != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(v.p[i]);
    unsigned char b = static_cast<unsigned char>(lit[i]);
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}
inline bool eq_exact(View v, const char* lit, size_t n) { return v.n == n && std::memcmp(v.p, lit, n) == 0; }
// Comparisons with a literal: its length is known without strlen.
template <size_t N>
inline bool eq_nocase(View v, const char (&lit)[N]) {
  return eq_nocase(v, lit, N - 1);
}
template <size_t N>
inline bool eq_exact(View v, const char (&lit)[N]) {
  return eq_exact(v, lit, N - 1);
}

// Text builder over a fixed buffer; overflow fails the parse. A text of one piece (the common
// case) stays a view of its source and is copied only when a second piece joins it.
struct Buf {
  char b[kValueMax];
  size_t n = 0;
  const char* single = nullptr;  // the only piece so far, not copied
  int add(Context* c, const char* p, size_t k) {
    if (n + k >= sizeof b) return fail(c, "value too long");
    if (n == 0 && single == nullptr) {
      single = p;
      n = k;
      return 1;
    }
    if (single != nullptr) {
      if (n > 0) std::memcpy(b, single, n);
      single = nullptr;
    }
    std::memcpy(b + n, p, k);
    n += k;
    return 1;
  }
  View view() const { return {single != nullptr ? single : b, n}; }
};

// Joined word: word values, numbers and escapes written together; quotes contribute nothing.
int joined(Context* c, Buf* out) {
  int any = 0;
  while (is_piece(tok(c))) {
    if (tok(c) != '"' && !out->add(c, c->scan.token_text, c->scan.token_length)) return 0;
    any = 1;
    adv(c);
  }
  return any;
}

// A part of a URI. In a header whose URI is an address this agent may send to or call
// (Contact, Route, Record-Route, Refer-To) a part that does not fit its field fails the parse:
// cut, it would name another place. Elsewhere it is cut like any other text.
template <size_t N>
inline int store_address(Context* c, char (&dst)[N], View v) {
  if (c->uri_whole != 0 && v.n >= N) return fail(c, "address longer than its field");
  return store(c, dst, v);
}
// The user part: whole in a route and a transfer target (it names the party called); in a
// Contact it may be cut, as requests in the dialog reach the same host and are matched there by
// their dialog.
template <size_t N>
inline int store_user(Context* c, char (&dst)[N], View v) {
  if (c->uri_whole == 2 && v.n >= N) return fail(c, "address longer than its field");
  return store(c, dst, v);
}
template <size_t N>
inline int store_user(Context* c, char (&dst)[N], const char* p, size_t n) {
  return store_user(c, dst, View{p, n});
}
template <size_t N>
inline int store_address(Context* c, char (&dst)[N], const char* p, size_t n) {
  return store_address(c, dst, View{p, n});
}

// The value ends here: optional blanks, then the line end.
int end_header(Context* c) {
  skip_lws(c);
  if (!is_line_end(tok(c))) return fail(c, "unexpected text in header");
  return 1;
}

// Everything up to the line end, as written (trailing blanks dropped).
View rest_of_line(Context* c) {
  const char* start = c->scan.token_text;
  const char* end = start;
  while (!is_line_end(tok(c))) {
    if (tok(c) != SIP_TOK_LWS) end = tok_end(c);
    adv(c);
  }
  return {start, static_cast<size_t>(end - start)};
}

// The code of a method name as written in capitals, or 0.
int method_of(View v) {
  struct Name {
    const char* text;
    size_t length;
    int code;
  };
  static constexpr Name names[] = {
      {"ACK", 3, SIP_METHOD_ACK},           {"BYE", 3, SIP_METHOD_BYE},
      {"CANCEL", 6, SIP_METHOD_CANCEL},     {"INVITE", 6, SIP_METHOD_INVITE},
      {"OPTIONS", 7, SIP_METHOD_OPTIONS},   {"REGISTER", 8, SIP_METHOD_REGISTER},
      {"REFER", 5, SIP_METHOD_REFER},       {"SUBSCRIBE", 9, SIP_METHOD_SUBSCRIBE},
      {"NOTIFY", 6, SIP_METHOD_NOTIFY},     {"INFO", 4, SIP_METHOD_INFO},
      {"MESSAGE", 7, SIP_METHOD_MESSAGE},   {"UPDATE", 6, SIP_METHOD_UPDATE},
      {"PING", 4, SIP_METHOD_PING}};
  for (const Name& n : names)
    if (v.n == n.length && v.p[0] == n.text[0] && eq_exact(v, n.text, n.length)) return n.code;
  return 0;
}

int method_code(Context* c, View v) {
  int code = method_of(v);
  c->method_invite = code == SIP_METHOD_INVITE;
  c->method_message = code == SIP_METHOD_MESSAGE;
  return code;
}

// A method token or another word; -1 when the current token is neither.
int read_method(Context* c) {
  if (tok(c) != SIP_TOK_METHOD && !is_word(tok(c))) return -1;
  int code = method_code(c, tv(c));
  adv(c);
  return code;
}

int read_number(Context* c, int32_t* value) {
  if (tok(c) != SIP_TOK_NUMBER) return fail(c, "number expected");
  if (!to_int(c, c->scan.token_text, c->scan.token_length, value)) return 0;
  adv(c);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Parameters of URIs and name-addresses

struct Target {
  SipUri* uri = nullptr;          // URI fields; null: parsed and dropped
  SipContact* contact = nullptr;  // ;q= ;action= ;expires=
  SipRoute* route = nullptr;      // parameter text and loose-route word
  char* params = nullptr;         // parameters joined with ";" (Refer-To, Referred-By)
  size_t params_size = 0;
  int generic_pairs = 0;          // name=value generic parameters inside the brackets
  int other_params = 0;           // any other parameter
  char generic_text[256];         // ";n=v" pairs as written, for the vendor Contact form
  size_t generic_length = 0;
};

int append_joined(Context* c, char* dst, size_t size, const char* sep, View v) {
  size_t len = strnlen(dst, size);
  size_t sl = (len > 0 && sep != nullptr) ? std::strlen(sep) : 0;
  if (len + sl + v.n >= size) return fail(c, "parameters too long");
  std::memcpy(dst + len, sep, sl);
  std::memcpy(dst + len + sl, v.p, v.n);
  dst[len + sl + v.n] = '\0';
  return 1;
}

// A parameter value: a quoted text, a bracketed URI, or a joined word (as written).
int param_value(Context* c, View* out) {
  const char* start = c->scan.token_text;
  if (tok(c) == '"' || tok(c) == '<') {
    int close = tok(c) == '"' ? '"' : '>';
    adv(c);
    while (tok(c) != close) {
      if (is_line_end(tok(c))) return fail(c, "unterminated parameter value");
      adv(c);
    }
    adv(c);
    *out = {start, span_from(c, start)};
    return 1;
  }
  // A joined word; the transport keywords count as words here.
  int any = 0;
  for (;;) {
    int t = tok(c);
    if (!is_piece(t) && t != SIP_TOK_KW_UDP && t != SIP_TOK_KW_TCP && t != SIP_TOK_KW_TLS &&
        t != SIP_TOK_KW_STCP)
      break;
    any = 1;
    adv(c);
  }
  if (!any) return fail(c, "parameter value expected");
  *out = {start, span_from(c, start)};
  // Quotes contribute nothing to a joined word.
  if (out->n >= 2 && out->p[0] == '"' && out->p[out->n - 1] == '"') *out = {out->p + 1, out->n - 2};
  return 1;
}

int parse_date(Context* c, SipDate* d);

// One parameter at the current token; 0 with no error when the token is not a parameter.
int param(Context* c, Target* t, int in_brackets) {
  int code = tok(c);
  View name = tv(c);
  switch (code) {
    case SIP_TOK_PARAM_TRANSPORT: case SIP_TOK_PARAM_USER: case SIP_TOK_PARAM_METHOD:
    case SIP_TOK_PARAM_MADDR: case SIP_TOK_PARAM_TTL: case SIP_TOK_PARAM_TAG:
    case SIP_TOK_PARAM_EPID: case SIP_TOK_PARAM_Q: case SIP_TOK_PARAM_ACTION:
    case SIP_TOK_PARAM_EXPIRES: case SIP_TOK_PARAM_METHODS: case SIP_TOK_PARAM_RECEIVED:
    case SIP_TOK_PARAM_ID: case SIP_TOK_PARAM_LEVEL: case SIP_TOK_PARAM_SCREEN:
    case SIP_TOK_PARAM_PARTY: case SIP_TOK_PARAM_ID_TYPE: case SIP_TOK_PARAM_PRIVACY:
    case SIP_TOK_PARAM_REFRESHER: case SIP_TOK_PARAM_NT_INFO: case SIP_TOK_PARAM_RPORT:
    case SIP_TOK_PARAM_BRANCH: case SIP_TOK_PARAM_HIDDEN: case SIP_TOK_PARAM_HANDLING:
    case SIP_TOK_PARAM_GENERIC:
      break;
    default:
      return 0;
  }
  adv(c);
  View value{nullptr, 0};
  int has_value = 0;
  if (code == SIP_TOK_PARAM_GENERIC || code == SIP_TOK_PARAM_HIDDEN || code == SIP_TOK_PARAM_HANDLING) {
    if (tok(c) == '=') {
      adv(c);
      if (!param_value(c, &value)) return 0;
      has_value = 1;
    }
  } else if (code == SIP_TOK_PARAM_EXPIRES && t->contact != nullptr &&
             (tok(c) == SIP_TOK_WEEKDAY || tok(c) == '"')) {
    int quoted = tok(c) == '"';
    if (quoted) adv(c);
    if (!parse_date(c, &t->contact->expires.date)) return 0;
    if (quoted) {
      if (tok(c) != '"') return fail(c, "unterminated date");
      adv(c);
    }
    t->contact->expires.kind = SIP_EXPIRY_DATE;
    return 1;
  } else {
    if (!param_value(c, &value)) return 0;
    has_value = 1;
  }
  View whole{name.p, span_from(c, name.p)};
  // Strip blanks the next token may have taken before it.
  while (whole.n > 0 && (whole.p[whole.n - 1] == ' ' || whole.p[whole.n - 1] == '\t')) --whole.n;
  if (t->params != nullptr && !append_joined(c, t->params, t->params_size, ";", whole)) return 0;
  if (t->route != nullptr && in_brackets) {
    if (!append_joined(c, t->route->params, sizeof t->route->params, ";", whole)) return 0;
    if (code == SIP_TOK_PARAM_GENERIC && eq_nocase(name, "lr")) t->route->loose_route = 1;
  }
  SipUri* u = t->uri;
  switch (code) {
    case SIP_TOK_PARAM_TRANSPORT:
      if (u != nullptr) return store_address(c, u->transport, value);
      return 1;
    case SIP_TOK_PARAM_USER:
      if (u != nullptr) return store_address(c, u->user_param, value);
      return 1;
    case SIP_TOK_PARAM_METHOD:
      if (u != nullptr) return store_address(c, u->method_param, value);
      return 1;
    case SIP_TOK_PARAM_MADDR:
      if (u != nullptr) return store_address(c, u->maddr, value);
      return 1;
    case SIP_TOK_PARAM_TTL:
      if (u != nullptr) return to_int(c, value.p, value.n, &u->num_param);
      return 1;
    case SIP_TOK_PARAM_TAG:
      if (!store(c, c->tag, value)) return 0;
      c->tag_set = 1;
      return 1;
    case SIP_TOK_PARAM_Q:
      if (t->contact != nullptr) return store(c, t->contact->q, value);
      return 1;
    case SIP_TOK_PARAM_ACTION:
      if (t->contact != nullptr) return store(c, t->contact->action, value);
      return 1;
    case SIP_TOK_PARAM_EXPIRES:
      if (t->contact != nullptr) {
        t->contact->expires.kind = SIP_EXPIRY_SECONDS;
        return to_int(c, value.p, value.n, &t->contact->expires.seconds);
      }
      return 1;
    case SIP_TOK_PARAM_GENERIC:
      if (in_brackets && has_value) {
        ++t->generic_pairs;
        if (t->generic_length + whole.n + 1 < sizeof t->generic_text) {
          t->generic_text[t->generic_length++] = ';';
          std::memcpy(t->generic_text + t->generic_length, whole.p, whole.n);
          t->generic_length += whole.n;
          t->generic_text[t->generic_length] = '\0';
        }
      } else {
        ++t->other_params;
      }
      return 1;
    default:
      ++t->other_params;
      return 1;
  }
}

// "?" name "=" value pairs joined by "&".
int uri_headers(Context* c, SipUri* u) {
  adv(c);  // "?"
  // A header name may be any word, also one the scanner knows as a keyword ("Route"); a value
  // runs to the next "&", ">" or blank, escapes and keywords included.
  auto header_end = [](int k) {
    return k == '&' || k == '>' || k == SIP_TOK_LWS || k == SIP_TOK_NUL || is_line_end(k);
  };
  for (;;) {
    const char* name_start = c->scan.token_text;
    while (tok(c) != '=' && !header_end(tok(c))) adv(c);
    View name{name_start, span_from(c, name_start)};
    if (name.n == 0) return fail(c, "URI header name expected");
    if (tok(c) != '=') return fail(c, "URI header value expected");
    adv(c);
    const char* start = c->scan.token_text;
    while (!header_end(tok(c))) adv(c);
    View value{start, span_from(c, start)};
    if (u != nullptr && eq_nocase(name, "replaces") && !store_address(c, u->replaces, value)) return 0;
    if (tok(c) != '&') return 1;
    adv(c);
  }
}

// A user part written with characters the word rules do not join ("user;par=x@host",
// "a(b)&c$d@host", a password after ":"): read as written up to its "@", the password
// dropped. `semicolons` tells whether ";" and "?" may be part of it (inside "<>" and in the
// request line; a bare URI in a header ends at them). Returns 1 when it read one.
int unusual_user(Context* c, SipUri* u, bool semicolons) {
  const char* p = c->scan.token_text;
  const char* limit = c->scan.text + c->scan.length;
  const char* q = p;
  bool unusual = false;
  while (q < limit && *q != '@' && *q != ' ' && *q != '\r' && *q != '\n' && *q != '>' && *q != '<' && *q != '"') {
    if (!semicolons && (*q == ';' || *q == '?' || *q == ',')) return 0;
    if (kUnusualUserChars.has(*q) || (*q == '+' && q != p)) unusual = true;
    ++q;
  }
  if (!unusual || q >= limit || *q != '@' || q == p) return 0;
  const char* user_end = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(q - p)));
  if (user_end == nullptr) user_end = q;
  if (u != nullptr && !store_user(c, u->user, p, static_cast<size_t>(user_end - p))) return 0;
  resume_at(c, q + 1);
  return 1;
}

// A URI of another scheme ("sips:", "tel:", "http://...", "isbn:..."): its text is passed
// over and nothing of it is stored, so the URI reads as one without user and host (a request
// sent to such a URI is answered 416).
int other_scheme(Context* c, SipUri* u, int in_brackets) {
  const char* p = c->scan.token_text;
  const char* limit = c->scan.text + c->scan.length;
  const char* q = p;
  auto alpha = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  if (q >= limit || !alpha(*q)) return fail(c, "URI expected");
  while (q < limit && (alpha(*q) || (*q >= '0' && *q <= '9') || *q == '+' || *q == '-' || *q == '.')) ++q;
  if (q >= limit || *q != ':') return fail(c, "URI expected");
  bool bare_header = in_brackets == 0 && !c->in_request_line;
  while (q < limit && *q != ' ' && *q != '\r' && *q != '\n' && *q != '>' &&
         !(bare_header && (*q == ';' || *q == ','))) {
    if (static_cast<unsigned char>(*q) < 0x20 || *q == 0x7f) return fail(c, "control character in URI");
    ++q;
  }
  if (u != nullptr) {
    u->user[0] = '\0';
    u->host[0] = '\0';
  }
  resume_at(c, q);
  return 1;
}

// "sip" ":" [user "@"] host [":" port] parameters ["?" headers]
int parse_uri(Context* c, Target* t, int in_brackets) {
  if (tok(c) != SIP_TOK_KW_SIP || c->scan.pos >= c->scan.length || c->scan.text[c->scan.pos] != ':')
    return other_scheme(c, t->uri, in_brackets);
  adv(c);
  if (tok(c) != ':') return fail(c, "sip URI expected");
  adv(c);
  SipUri* u = t->uri;
  bool number_user = false;
  bool phone_form = false;
  if (unusual_user(c, u, in_brackets != 0 || c->in_request_line)) {
    number_user = true;  // the user part is read; the host follows
    Buf host;
    if (!joined(c, &host)) return fail(c, "host expected");
    if (u != nullptr && !store_address(c, u->host, host.view())) return 0;
  } else if (tok(c) == SIP_TOK_GLOBAL_NUMBER) {
    View number = tv(c);
    adv(c);
    if (c->in_request_line) c->number_end = c->prev_end;
    int sep = tok(c);
    if (sep == '@') {
      // A global number as the user part of a plain URI: "+19725552222@host".
      adv(c);
      Buf host;
      if (!joined(c, &host)) return fail(c, "host expected");
      if (u != nullptr && (!store_user(c, u->user, number) || !store_address(c, u->host, host.view())))
        return 0;
      number_user = true;
    } else {
      if (sep != '=' && sep != '{' && sep != '}' && sep != '(' && sep != ')' && sep != '/')
        return fail(c, "bad telephone-number URI");
      adv(c);
      if (!is_word(tok(c))) return fail(c, "host expected");
      if (u != nullptr && (!store_user(c, u->user, number) || !store_address(c, u->host, tv(c)))) return 0;
      adv(c);
      phone_form = true;
    }
  }
  if (!phone_form) {
    if (!number_user) {
      Buf first;
      if (!joined(c, &first)) return fail(c, "host expected");
      if (tok(c) == '@') {
        adv(c);
        Buf host;
        if (!joined(c, &host)) return fail(c, "host expected");
        if (u != nullptr && (!store_user(c, u->user, first.view()) || !store_address(c, u->host, host.view())))
          return 0;
      } else if (u != nullptr && !store_address(c, u->host, first.view())) {
        return 0;
      }
    }
    if (tok(c) == ':') {
      adv(c);
      int32_t port = 0;
      if (!read_number(c, &port)) return 0;
      if (port > 65535) return fail(c, "port out of range");
      if (u != nullptr) u->port = port;
    }
  }
  while (ok(c)) {
    int r = param(c, t, in_brackets);
    if (!ok(c)) return 0;
    if (r == 0) break;
  }
  if (tok(c) == '?') return uri_headers(c, u);
  return 1;
}

// True when a URI scheme and its ":" start here (a name-address without angle brackets).
bool scheme_here(Context* c) {
  const char* p = c->scan.token_text;
  const char* limit = c->scan.text + c->scan.length;
  if (p == nullptr || p >= limit || !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
  while (p < limit && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                       *p == '+' || *p == '-' || *p == '.'))
    ++p;
  return p < limit && *p == ':';
}

// Display name (words, quoted text, "@", "/", "in", blanks), then "<" URI ">" or a bare URI,
// then parameters.
int parse_name_addr(Context* c, Target* t, char* display, size_t display_size) {
  char name[kValueMax];
  size_t n = 0;
  int quoted = 0;
  bool bare = scheme_here(c);
  if (!bare) {
    while (tok(c) != '<') {
      int k = tok(c);
      if (k == '"' && !quoted) {
        // Quoted text is read as written, escapes kept, up to its closing quote.
        const char* q = c->scan.token_text + 1;
        const char* limit = c->scan.text + c->scan.length;
        while (q < limit && *q != '"' && *q != '\r' && *q != '\n') q += (*q == '\\' && q + 1 < limit) ? 2 : 1;
        if (q >= limit || *q != '"') return fail(c, "unterminated quoted text");
        size_t len = static_cast<size_t>(q - (c->scan.token_text + 1));
        if (n + len >= sizeof name) return fail(c, "display name too long");
        std::memcpy(name + n, c->scan.token_text + 1, len);
        n += len;
        resume_at(c, q + 1);
        continue;
      }
      if (k == '"') {
        quoted = !quoted;
      } else if (is_piece(k) || k == SIP_TOK_LWS || k == '@' || k == '/' || k == SIP_TOK_KW_IN ||
                 (k > 0 && k < 128 && kMarkChars.on[k]) ||
                 (quoted && !is_line_end(k) && k != SIP_TOK_NUL)) {
        if (n + c->scan.token_length >= sizeof name) return fail(c, "display name too long");
        std::memcpy(name + n, c->scan.token_text, c->scan.token_length);
        n += c->scan.token_length;
      } else {
        return fail(c, "name-address expected");
      }
      adv(c);
    }
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
    size_t lead = 0;
    while (lead < n && (name[lead] == ' ' || name[lead] == '\t')) ++lead;
    if (display != nullptr && !store(c, display, display_size, name + lead, n - lead)) return 0;
    adv(c);  // "<"
    skip_lws(c);
    if (!parse_uri(c, t, 1)) return 0;
    skip_lws(c);
    if (tok(c) != '>') return fail(c, "'>' expected");
    adv(c);
  } else if (!parse_uri(c, t, 0)) {
    return 0;
  }
  while (ok(c)) {
    int r = param(c, t, 0);
    if (!ok(c)) return 0;
    if (r == 0) break;
  }
  return ok(c) ? 1 : 0;
}

// weekday "," day month year hh:mm:ss "GMT", or parts of it.
int parse_date(Context* c, SipDate* d) {
  if (tok(c) == SIP_TOK_WEEKDAY) {
    if (!store(c, d->weekday, tv(c))) return 0;
    adv(c);
    if (tok(c) == SIP_TOK_COMMA || tok(c) == ',') adv(c);
    skip_lws(c);
    if (tok(c) != SIP_TOK_NUMBER) return 1;  // the weekday alone
  }
  int32_t v = 0;
  if (!read_number(c, &v)) return 0;
  if (v > 31) return fail(c, "bad day");
  d->day = static_cast<int16_t>(v);
  skip_lws(c);
  if (tok(c) != SIP_TOK_MONTH) return fail(c, "month expected");
  if (!store(c, d->month, tv(c))) return 0;
  adv(c);
  skip_lws(c);
  if (!read_number(c, &v)) return 0;
  if (v > 32767) return fail(c, "bad year");
  d->year = static_cast<int16_t>(v);
  skip_lws(c);
  int16_t* hms[3] = {&d->hour, &d->minute, &d->second};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (tok(c) != ':') return fail(c, "time expected");
      adv(c);
    }
    if (!read_number(c, &v)) return 0;
    if (v > 60) return fail(c, "bad time");
    *hms[i] = static_cast<int16_t>(v);
  }
  if (tok(c) == SIP_TOK_LWS) {
    adv(c);
    if (tok(c) == SIP_TOK_KW_GMT) {
      if (!store(c, d->zone, tv(c))) return 0;
      adv(c);
    } else if (is_word(tok(c))) {
      adv(c);
    }
  }
  return 1;
}

int parse_expiry(Context* c, SipExpiry* e) {
  if (tok(c) == SIP_TOK_NUMBER) {
    e->kind = SIP_EXPIRY_SECONDS;
    return read_number(c, &e->seconds);
  }
  e->kind = SIP_EXPIRY_DATE;
  return parse_date(c, &e->date);
}

// ---------------------------------------------------------------------------------------------
// Headers

// Entry `index` of a Via, Contact, Record-Route or Route list, cleared the first time the parse
// reaches it (the record's clearing leaves these lists to the parse, see finish_lists).
template <typename T>
T* begin_entry(T* list, int index, int* begun) {
  if (index >= *begun) {
    clear_bytes(&list[index], sizeof(T));
    *begun = index + 1;
  }
  return &list[index];
}

int h_via(Context* c) {
  for (;;) {
    skip_lws(c);
    SipVia scratch;  // a Via beyond the list is parsed into it and dropped
    SipVia* v = &scratch;
    if (c->via_count < SIP_MAX_VIA) v = begin_entry(c->general->via, c->via_count, &c->via_begun);
    else scratch = SipVia{};
    if (tok(c) != SIP_TOK_KW_SIP) return fail(c, "Via: SIP expected");
    adv(c);
    skip_lws(c);
    if (tok(c) != '/') return fail(c, "Via: '/' expected");
    adv(c);
    skip_lws(c);
    Buf version;
    if (!joined(c, &version)) return fail(c, "Via: version expected");
    if (!store(c, v->version, version.view())) return 0;
    skip_lws(c);
    if (tok(c) != '/') return fail(c, "Via: '/' expected");
    adv(c);
    skip_lws(c);
    int t = tok(c);
    if (t != SIP_TOK_KW_UDP && t != SIP_TOK_KW_TCP && t != SIP_TOK_KW_TLS && t != SIP_TOK_KW_STCP &&
        !is_word(t))
      return fail(c, "Via: transport expected");
    if (eq_nocase(tv(c), "UDP")) v->transport = 1;
    else if (eq_nocase(tv(c), "TCP")) v->transport = 2;
    else if (eq_nocase(tv(c), "TLS")) v->transport = 3;
    else if (eq_nocase(tv(c), "SCTP")) v->transport = 4;
    adv(c);
    if (tok(c) != SIP_TOK_LWS) return fail(c, "Via: blank expected");
    skip_lws(c);
    Buf host;
    if (!joined(c, &host)) return fail(c, "Via: host expected");
    if (!store(c, v->host, host.view())) return 0;
    if (tok(c) == ':') {
      adv(c);
      int32_t port = 0;
      if (!read_number(c, &port)) return 0;
      if (port > 65535) return fail(c, "Via: port out of range");
      v->port = port;
    }
    for (;;) {
      int code = tok(c);
      if (code == SIP_TOK_LWS) {
        adv(c);
        continue;
      }
      if (code != SIP_TOK_PARAM_BRANCH && code != SIP_TOK_PARAM_RECEIVED && code != SIP_TOK_PARAM_MADDR &&
          code != SIP_TOK_PARAM_TTL && code != SIP_TOK_PARAM_HIDDEN && code != SIP_TOK_PARAM_RPORT &&
          code != SIP_TOK_PARAM_NT_INFO && code != SIP_TOK_PARAM_GENERIC && code != SIP_TOK_SEMI) {
        Target dummy;
        if (code >= SIP_TOK_PARAM_TRANSPORT && code <= SIP_TOK_PARAM_RPORT) {
          if (!param(c, &dummy, 0)) return 0;
          continue;
        }
        if (code == SIP_TOK_PARAM_USER || code == SIP_TOK_PARAM_Q || code == SIP_TOK_PARAM_ID ||
            (code >= SIP_TOK_PARAM_LEVEL && code <= SIP_TOK_PARAM_PRIVACY) ||
            (code >= SIP_TOK_PARAM_ACTION && code <= SIP_TOK_PARAM_REFRESHER)) {
          if (!param(c, &dummy, 0)) return 0;
          continue;
        }
        break;
      }
      if (code == SIP_TOK_SEMI) return fail(c, "Via: parameter expected");
      adv(c);
      if (code == SIP_TOK_PARAM_HIDDEN) {
        v->hidden = 1;
        continue;
      }
      if (code == SIP_TOK_PARAM_GENERIC) {
        if (tok(c) == '=') {
          adv(c);
          View value;
          if (!param_value(c, &value)) return 0;
        }
        continue;
      }
      View value;
      if (!param_value(c, &value)) return 0;
      if (code == SIP_TOK_PARAM_BRANCH && !store(c, v->branch, value)) return 0;
      if (code == SIP_TOK_PARAM_RECEIVED && !store(c, v->received, value)) return 0;
      if (code == SIP_TOK_PARAM_MADDR && !store(c, v->maddr, value)) return 0;
      if (code == SIP_TOK_PARAM_TTL && !to_int(c, value.p, value.n, &v->num_param)) return 0;
      if (code == SIP_TOK_PARAM_RPORT) {
        int32_t port = 0;
        if (!to_int(c, value.p, value.n, &port)) return 0;
      }
    }
    if (c->via_count < SIP_MAX_VIA) ++c->via_count;
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_from_to(Context* c, SipNameAddr* na, int* seen) {
  skip_lws(c);
  // A repeated header replaces the earlier one; the first finds the record cleared. The
  // message then names two parties, which is noted.
  if (*seen) {
    clear_bytes(na, sizeof *na);
    c->out->defects |= SIP_DEFECT_REPEATED;
  }
  *seen = 1;
  Target t;
  t.uri = &na->uri;
  if (!parse_name_addr(c, &t, na->display_name, sizeof na->display_name)) return 0;
  if (c->tag_set && !store(c, na->tag, c->tag, std::strlen(c->tag))) return 0;
  return end_header(c);
}

// Phrase, or phrase "@" phrase (Call-ID, In-Reply-To item).
int call_id_value(Context* c, View* out) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* end = start;
  int ats = 0;
  for (;;) {
    int t = tok(c);
    if (is_piece(t) && t != '"') {
      end = tok_end(c);
    } else if (t == '@' && ats == 0) {
      ++ats;
      end = tok_end(c);
    } else if (t == SIP_TOK_LWS) {
    } else {
      break;
    }
    adv(c);
  }
  if (end == start) return fail(c, "Call-ID expected");
  *out = {start, static_cast<size_t>(end - start)};
  return 1;
}

// The Call-ID is read as written to the line end: its words may hold nearly any mark
// ("a.b%ZK-!*_+'@w`~)(><:\/"][?}{") and any word the scanner knows ("in@host").
int call_id_from(Context* c, const char* start) {
  if (c->call_id_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  const char* limit = c->scan.text + c->scan.length;
  const char* q = start;
#if defined(__SSE2__)
  // Sixteen bytes at a time to the first control character (the line end among them).
  const __m128i low = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
  while (limit - q >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i ctl = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, low), low), _mm_cmpeq_epi8(x, del));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ctl));
    if (mask != 0) {
      q += __builtin_ctz(mask);
      break;
    }
    q += 16;
  }
#endif
  while (q < limit && *q != '\r' && *q != '\n') {
    if (static_cast<unsigned char>(*q) < 0x20 || *q == 0x7f) return fail(c, "Call-ID: control character");
    ++q;
  }
  const char* end = q;
  while (end > start && end[-1] == ' ') --end;
  if (end == start || std::memchr(start, ' ', static_cast<size_t>(end - start)) != nullptr)
    return fail(c, "Call-ID expected");
  if (!store(c, c->general->call_id, start, static_cast<size_t>(end - start))) return 0;
  resume_at(c, end);
  return end_header(c);
}

int h_call_id(Context* c) {
  skip_lws(c);
  return call_id_from(c, c->scan.token_text);
}

// The value's first token begins at its first byte unless that byte is a blank, a line end or
// a ";" (whose parameter tokens show their text after it): from there both read the same.
int direct_call_id(Context* c, size_t p) {
  char first = p < c->scan.length ? c->scan.text[p] : '\r';
  if (first == ' ' || first == '\t' || first == ';' || first == '\r' || first == '\n') return -1;
  return call_id_from(c, c->scan.text + p);
}

int h_cseq(Context* c) {
  if (c->cseq_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  skip_lws(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (tok(c) != SIP_TOK_LWS) return fail(c, "CSeq: blank expected");
  skip_lws(c);
  int m = read_method(c);
  if (m < 0) return fail(c, "CSeq: method expected");
  c->general->cseq.number = n;
  c->general->cseq.method = m;
  return end_header(c);
}

int h_contact(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;  // an empty Contact stores nothing
  for (;;) {
    skip_lws(c);
    if (tok(c) == '*') return fail(c, "Contact: '*' not accepted");
    SipContact scratch;
    bool room = c->contact_count < SIP_MAX_CONTACT;
    SipContact* ct = &scratch;
    if (room) ct = begin_entry(c->general->contact, c->contact_count, &c->contact_begun);
    else scratch = SipContact{};
    Target t;
    t.uri = &ct->uri;
    t.contact = ct;
    if (!parse_name_addr(c, &t, ct->display_name, sizeof ct->display_name)) return 0;
    // Vendor form: user@host:port with exactly two name=value parameters inside the brackets.
    if (t.generic_pairs == 2 && t.other_params == 0 && ct->uri.user[0] != '\0' && ct->uri.port > 0 &&
        ct->display_name[0] == '\0') {
      if (!store(c, ct->uri.params, t.generic_text, t.generic_length)) return 0;
      if (c->contact_count > 0) {
        SipContact copy = *ct;
        c->general->contact[0] = copy;
        if (room) std::memset(ct, 0, sizeof *ct);
        room = false;
      }
    }
    if (room) ++c->contact_count;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_route(Context* c, SipRoute* list, int* count, int* begun) {
  skip_lws(c);
  for (;;) {
    skip_lws(c);
    SipRoute scratch;
    SipRoute* r = &scratch;
    if (*count < SIP_MAX_ROUTE) r = begin_entry(list, *count, begun);
    else scratch = SipRoute{};
    Target t;
    t.uri = &r->uri;
    t.route = r;
    if (!parse_name_addr(c, &t, r->display_name, sizeof r->display_name)) return 0;
    if (*count < SIP_MAX_ROUTE) ++*count;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

// Text headers stored as written, after checking that the value holds only allowed tokens.
int h_text(Context* c, char* dst, size_t size) {
  skip_lws(c);
  View v = rest_of_line(c);
  if (dst != nullptr && !store(c, dst, size, v.p, v.n)) return 0;
  return 1;
}

// Require, Proxy-Require: word, then groups of a separator, a blank and a word; no commas.
int h_require(Context* c, char* dst, size_t size) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  Buf w;
  if (!joined(c, &w)) return fail(c, "option tag expected");
  const char* end = c->prev_end;
  for (;;) {
    int t = tok(c);
    if (t == SIP_TOK_LWS) {
      adv(c);
      continue;
    }
    // "=", braces, brackets and "/" join parts of one tag; "," starts the next tag.
    if (t == '=' || t == '{' || t == '}' || t == '(' || t == ')' || t == '/' || t == ',' || t == SIP_TOK_COMMA) {
      adv(c);
      skip_lws(c);
      Buf w2;
      if (!joined(c, &w2)) return fail(c, "option tag expected");
      end = c->prev_end;
      continue;
    }
    break;
  }
  if (!end_header(c)) return 0;
  return store(c, dst, size, start, static_cast<size_t>(end - start));
}

// Comma list of joined words, or nothing; stored as written.
int h_supported(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* end = start;
  while (!is_line_end(tok(c))) {
    Buf w;
    if (!joined(c, &w)) return fail(c, "Supported: option tag expected");
    end = c->prev_end;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
    skip_lws(c);
  }
  if (!end_header(c)) return 0;
  return store(c, c->general->supported, start, static_cast<size_t>(end - start));
}

int h_organization(Context* c) {
  skip_lws(c);
  if (!is_word(tok(c))) return fail(c, "Organization: word expected");
  View v = tv(c);
  adv(c);
  if (!end_header(c)) return 0;
  return store(c, c->general->organization, v);
}

int h_timestamp(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  if (!is_word(tok(c)) && tok(c) != SIP_TOK_NUMBER) return fail(c, "Timestamp expected");
  adv(c);
  const char* end = c->prev_end;
  if (tok(c) == SIP_TOK_LWS) {
    adv(c);
    if (is_word(tok(c)) || tok(c) == SIP_TOK_NUMBER) {
      adv(c);
      end = c->prev_end;
    }
  }
  if (!end_header(c)) return 0;
  return store(c, c->general->timestamp, start, static_cast<size_t>(end - start));
}

int h_content_length(Context* c) {
  // Two lengths leave the body's end unknown.
  if (c->content_length_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  skip_lws(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (!end_header(c)) return 0;
  c->content->body_length = n;
  c->content_length = n;
  if (c->method_message) c->message_armed = 1;
  return 1;
}

// The Content-Type's value [start, end) is read: the media type as written, and the kind of
// body it announces.
void content_type_read(Context* c, const char* start, const char* end, View type, View sub, bool params) {
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  c->mime_type = {start, static_cast<size_t>(end - start)};
  c->kind_armed = 0;
  if (eq_nocase(type, "application") && eq_nocase(sub, "sdp")) {
    c->content->kind = SIP_CONTENT_SDP;
  } else if (eq_nocase(type, "message") && eq_nocase(sub, "sipfrag")) {
    c->content->kind = SIP_CONTENT_SIPFRAG;
  } else if (eq_nocase(type, "multipart") && eq_nocase(sub, "mixed") && params) {
    c->content->kind = SIP_CONTENT_MULTIPART;
  } else {
    c->content->kind = SIP_CONTENT_PART;
    c->kind_armed = 1;
  }
}

int h_content_type(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  Buf type, sub;
  if (!joined(c, &type)) return fail(c, "Content-Type: type expected");
  if (tok(c) != '/') return fail(c, "Content-Type: '/' expected");
  adv(c);
  if (!joined(c, &sub)) return fail(c, "Content-Type: subtype expected");
  bool params = false;
  for (;;) {
    skip_lws(c);
    if (tok(c) != SIP_TOK_PARAM_GENERIC) break;
    View name = tv(c);
    adv(c);
    if (tok(c) != '=') return fail(c, "Content-Type: parameter value expected");
    adv(c);
    View value;
    if (!param_value(c, &value)) return 0;
    params = true;
    if (eq_nocase(name, "boundary")) {
      if (value.n >= 2 && value.p[0] == '"') value = {value.p + 1, value.n - 2};
      if (value.n == 0 || value.n >= sizeof c->boundary - 6) return fail(c, "bad boundary");
      std::memcpy(c->boundary, value.p, value.n);
      c->boundary[value.n] = '\0';
      c->boundary_length = value.n;
      if (value.n < sizeof c->content->boundary) {
        std::memcpy(c->content->boundary, value.p, value.n);
        c->content->boundary[value.n] = '\0';
      }
    }
  }
  const char* end = c->prev_end;
  if (!end_header(c)) return 0;
  content_type_read(c, start, end, type.view(), sub.view(), params);
  return 1;
}

int encoding_code(View v) {
  if (eq_exact(v, "identity") || eq_exact(v, "*")) return SIP_ENCODING_IDENTITY;
  if (eq_exact(v, "gzip")) return SIP_ENCODING_GZIP;
  if (eq_exact(v, "compress")) return SIP_ENCODING_COMPRESS;
  return SIP_ENCODING_OTHER;
}

int h_content_encoding(Context* c) {
  skip_lws(c);
  if (!is_word(tok(c)) && tok(c) != '*') return fail(c, "Content-Encoding: coding expected");
  View v = tv(c);
  adv(c);
  if (!end_header(c)) return 0;
  int code = encoding_code(v);
  if (code != SIP_ENCODING_OTHER) c->content->encoding = code;
  c->mime_encoding = v;
  return 1;
}

int h_content_language(Context* c) {
  skip_lws(c);
  c->mime_language[0] = '\0';
  for (;;) {
    skip_lws(c);
    if (!is_word(tok(c))) return fail(c, "Content-Language: language expected");
    View v = tv(c);
    adv(c);
    if (c->content_language_count < SIP_MAX_CONTENT_LANGUAGE) {
      if (!store(c, c->content->content_language[c->content_language_count].language, v)) return 0;
      ++c->content_language_count;
    }
    if (!append_joined(c, c->mime_language, sizeof c->mime_language, ",", v)) return 0;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_content_disposition(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  if (!is_word(tok(c))) return fail(c, "Content-Disposition: type expected");
  View type = tv(c);
  adv(c);
  int code = 0;
  if (eq_exact(type, "session")) code = 1;
  else if (eq_exact(type, "render") || eq_exact(type, "icon")) code = 2;
  else if (eq_exact(type, "alert")) code = 4;
  if (c->disposition_count < SIP_MAX_DISPOSITION) c->content->disposition[c->disposition_count++] = code;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_HANDLING) {
      adv(c);
      if (tok(c) != '=') return fail(c, "handling value expected");
      adv(c);
      if (!is_word(tok(c))) return fail(c, "handling value expected");
      View h = tv(c);
      adv(c);
      c->content->handling = eq_exact(h, "optional") ? SIP_HANDLING_OPTIONAL
                             : eq_exact(h, "required") ? SIP_HANDLING_REQUIRED
                                                       : SIP_HANDLING_OTHER;
      continue;
    }
    if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
      continue;
    }
    break;
  }
  const char* end = c->prev_end;
  if (!end_header(c)) return 0;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  c->mime_disposition = {start, static_cast<size_t>(end - start)};
  return 1;
}

int h_mime_version(Context* c) {
  skip_lws(c);
  Buf w;
  const char* start = c->scan.token_text;
  if (!joined(c, &w)) return fail(c, "MIME-Version expected");
  View v{start, span_from(c, start)};
  if (!end_header(c)) return 0;
  c->mime_version = v;
  return store(c, c->general->mime_version, w.view());
}

int h_allow(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return fail(c, "Allow: empty");
  // The methods an Allow lists are not the message's: the INVITE and MESSAGE flags, which
  // decide how a multipart body is taken, stay as the CSeq set them.
  const int method_invite = c->method_invite, method_message = c->method_message;
  struct Restore {
    Context* c;
    int invite, message;
    ~Restore() {
      c->method_invite = invite;
      c->method_message = message;
    }
  } restore{c, method_invite, method_message};
  for (;;) {
    skip_lws(c);
    int m = read_method(c);
    if (m < 0) return fail(c, "Allow: method expected");
    if (c->allow_count < SIP_MAX_ALLOW) c->content->allow[c->allow_count++] = m;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

// Optional ";q=" value of a list item.
int q_param(Context* c, char* q, size_t qsize) {
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t != SIP_TOK_PARAM_Q && t != SIP_TOK_PARAM_LEVEL && t != SIP_TOK_PARAM_GENERIC) return 1;
    adv(c);
    View value{nullptr, 0};
    if (t == SIP_TOK_PARAM_GENERIC) {
      if (tok(c) != '=') continue;
      adv(c);
    }
    if (!param_value(c, &value)) return 0;
    if (t == SIP_TOK_PARAM_Q && q != nullptr && !store(c, q, qsize, value.p, value.n)) return 0;
  }
}

int h_accept(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;
  for (;;) {
    skip_lws(c);
    Buf type, sub;
    if (!joined(c, &type) && tok(c) != '*') return fail(c, "Accept: type expected");
    if (tok(c) == '*') {
      type.add(c, "*", 1);
      adv(c);
    }
    if (tok(c) != '/') return fail(c, "Accept: '/' expected");
    adv(c);
    if (tok(c) == '*') {
      sub.add(c, "*", 1);
      adv(c);
    } else if (!joined(c, &sub)) {
      return fail(c, "Accept: subtype expected");
    }
    if (!q_param(c, nullptr, 0)) return 0;
    if (c->accept_count < SIP_MAX_ACCEPT) {
      SipAcceptKind* a = &c->general->accept[c->accept_count++];
      View t = type.view(), s = sub.view();
      if (eq_exact(t, "application") && eq_exact(s, "sdp")) a->kind = SIP_CONTENT_SDP;
      else if (eq_exact(t, "text") && eq_exact(s, "plain")) a->kind = SIP_CONTENT_TEXT;
      else if (eq_exact(t, "nt-im-1.0")) a->kind = SIP_CONTENT_VENDOR_IM;
      else if (eq_exact(t, "message") && eq_exact(s, "sipfrag")) a->kind = SIP_CONTENT_SIPFRAG;
      else {
        a->kind = SIP_CONTENT_PART;
        Buf text;
        if (!text.add(c, t.p, t.n) || !text.add(c, "/", 1) || !text.add(c, s.p, s.n)) return 0;
        if (!store(c, a->text, text.view())) return 0;
      }
    }
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_accept_encoding(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) {
    if (c->accept_encoding_count < SIP_MAX_ACCEPT_ENCODING)
      c->general->accept_encoding[c->accept_encoding_count++].code = SIP_ENCODING_IDENTITY;
    return 1;
  }
  for (;;) {
    skip_lws(c);
    View v;
    if (tok(c) == '*' || is_word(tok(c))) {
      v = tv(c);
      adv(c);
    } else {
      return fail(c, "Accept-Encoding: coding expected");
    }
    SipAcceptEncoding scratch{};
    SipAcceptEncoding* e = c->accept_encoding_count < SIP_MAX_ACCEPT_ENCODING
                               ? &c->general->accept_encoding[c->accept_encoding_count++]
                               : &scratch;
    e->code = encoding_code(v);
    if (e->code == SIP_ENCODING_OTHER && !store(c, e->text, v)) return 0;
    if (!q_param(c, e->q, sizeof e->q)) return 0;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_accept_language(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;
  for (;;) {
    skip_lws(c);
    if (!is_word(tok(c)) && tok(c) != '*') return fail(c, "Accept-Language: language expected");
    View v = tv(c);
    adv(c);
    SipAcceptLanguage scratch{};
    SipAcceptLanguage* l = c->accept_language_count < SIP_MAX_ACCEPT_LANGUAGE
                               ? &c->general->accept_language[c->accept_language_count++]
                               : &scratch;
    if (!store(c, l->language, v)) return 0;
    if (!q_param(c, l->q, sizeof l->q)) return 0;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

// Whether a view is all decimal digits.
bool all_digits(View v) {
  if (v.n == 0) return false;
  for (size_t i = 0; i < v.n; ++i)
    if (v.p[i] < '0' || v.p[i] > '9') return false;
  return true;
}

// "<" http://, ftp:// or file:// URI ">" with parameters; Call-Info entries or a text.
// Call-Info also takes "<sip:" and "<sips:" URIs, the form paging servers name themselves in
// with ";answer-after=".
int h_info_list(Context* c, char* text, size_t text_size, bool call_info) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  for (;;) {
    skip_lws(c);
    if (tok(c) == '<') {
      adv(c);
      int scheme = tok(c);
      const char* ustart = c->scan.token_text;
      const bool sip_uri = call_info && (scheme == SIP_TOK_KW_SIP || eq_nocase(tv(c), "sips"));
      if (scheme != SIP_TOK_SCHEME_HTTP && scheme != SIP_TOK_SCHEME_FTP && scheme != SIP_TOK_SCHEME_FILE &&
          !sip_uri)
        return fail(c, "absolute URI expected");
      adv(c);
      if (sip_uri && tok(c) != ':') return fail(c, "absolute URI expected");
      if (!sip_uri) ustart = c->scan.token_text;  // a sip: URI is kept with its scheme
      while (tok(c) != '>') {
        if (is_line_end(tok(c)) || tok(c) == SIP_TOK_LWS) return fail(c, "'>' expected");
        adv(c);
      }
      View uri{ustart, span_from(c, ustart)};
      adv(c);
      int purpose = 0;
      View answer_after{};
      for (;;) {
        skip_lws(c);
        if (tok(c) != SIP_TOK_PARAM_GENERIC) break;
        View name = tv(c);
        adv(c);
        if (tok(c) != '=') return fail(c, "parameter value expected");
        adv(c);
        View value;
        if (!param_value(c, &value)) return 0;
        if (eq_nocase(name, "purpose"))
          purpose = eq_exact(value, "card") ? 1 : eq_exact(value, "icon") ? 2 : eq_exact(value, "info") ? 10 : 4;
        else if (eq_nocase(name, "answer-after"))
          answer_after = value;
      }
      if (call_info && c->call_info_count < SIP_MAX_CALL_INFO) {
        SipCallInfo* ci = &c->general->call_info[c->call_info_count++];
        if (!store(c, ci->uri, uri)) return 0;
        ci->purpose = purpose;
        ci->scheme = scheme == SIP_TOK_SCHEME_HTTP  ? SIP_INFO_SCHEME_HTTP
                     : scheme == SIP_TOK_SCHEME_FTP ? SIP_INFO_SCHEME_FTP
                     : scheme == SIP_TOK_SCHEME_FILE ? SIP_INFO_SCHEME_FILE
                                                     : SIP_INFO_SCHEME_NONE;
        // A number too long for the field is not kept at all: cut, it could read as another.
        if (all_digits(answer_after) && answer_after.n < sizeof ci->answer_after &&
            !store(c, ci->answer_after, answer_after))
          return 0;
      }
    } else if (!call_info && is_word(tok(c))) {
      adv(c);
      skip_lws(c);
      if (is_word(tok(c))) adv(c);
    } else {
      return fail(c, "info URI expected");
    }
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  const char* end = c->prev_end;
  if (!end_header(c)) return 0;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (text != nullptr) return store(c, text, text_size, start, static_cast<size_t>(end - start));
  return 1;
}

// Subject: phrases and the separators ' : # ; @ [ ] ^ / |; the first item is stored.
int h_subject(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* first_end = nullptr;
  bool in_phrase = false;
  while (!is_line_end(tok(c))) {
    int t = tok(c);
    bool word = is_piece(t) && t != '"';
    bool sep = t == '\'' || t == ':' || t == '#' || t == SIP_TOK_SEMI || t == '@' || t == '[' ||
               t == ']' || t == '^' || t == '/' || t == '|' || t == SIP_TOK_PARAM_GENERIC;
    if (!word && !sep && t != SIP_TOK_LWS) return fail(c, "Subject: unexpected text");
    if (first_end == nullptr) {
      if (sep && !in_phrase) first_end = tok_end(c);
      else if (sep) first_end = c->prev_end;
      else if (word) in_phrase = true;
    }
    adv(c);
  }
  const char* end = c->prev_end;
  if (first_end == nullptr) first_end = end;
  while (first_end > start && (first_end[-1] == ' ' || first_end[-1] == '\t')) --first_end;
  if (c->request == nullptr) return 1;
  return store(c, c->request->request.subject, start, static_cast<size_t>(first_end - start));
}

int h_in_reply_to(Context* c) {
  for (;;) {
    View v;
    if (!call_id_value(c, &v)) return 0;
    if (c->request != nullptr && c->in_reply_to_count < SIP_MAX_IN_REPLY_TO &&
        !store(c, c->request->request.in_reply_to[c->in_reply_to_count++], v))
      return 0;
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_max_forwards(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (c->request != nullptr) c->request->request.max_forwards = n;
  return end_header(c);
}

int h_priority(Context* c) {
  skip_lws(c);
  if (tok(c) != SIP_TOK_PRIORITY_VALUE) return fail(c, "Priority: value expected");
  View v = tv(c);
  adv(c);
  if (!end_header(c)) return 0;
  if (c->request != nullptr)
    c->request->request.priority = eq_exact(v, "emergency") ? 1 : eq_exact(v, "urgent") ? 2 : eq_exact(v, "normal") ? 3 : 4;
  return 1;
}

int h_event(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* end = start;
  while (is_piece(tok(c)) || tok(c) == SIP_TOK_LWS || tok(c) == '(' || tok(c) == ')') {
    if (tok(c) != SIP_TOK_LWS) end = tok_end(c);
    adv(c);
  }
  if (end == start) return fail(c, "Event: package expected");
  View pkg{start, static_cast<size_t>(end - start)};
  View id{nullptr, 0};
  bool first = true;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t != SIP_TOK_PARAM_ID && t != SIP_TOK_PARAM_GENERIC) break;
    adv(c);
    if (t == SIP_TOK_PARAM_GENERIC) {
      if (tok(c) != '=') return fail(c, "Event: parameter value expected");
      adv(c);
    }
    View value;
    if (!param_value(c, &value)) return 0;
    if (first) id = value;
    first = false;
  }
  if (!end_header(c)) return 0;
  if (c->request == nullptr) return 1;
  if (!store(c, c->request->request.event, pkg)) return 0;
  return id.p == nullptr ? 1 : store(c, c->request->request.event_id, id);
}

int h_refer_to(Context* c) {
  skip_lws(c);
  SipReferTo scratch{};
  SipReferTo* r = c->request != nullptr ? &c->request->request.refer_to : &scratch;
  std::memset(r, 0, sizeof *r);
  Target t;
  t.uri = &r->uri;
  t.params = r->tag;
  t.params_size = sizeof r->tag;
  if (!parse_name_addr(c, &t, r->display_name, sizeof r->display_name)) return 0;
  return end_header(c);
}

int h_referred_by(Context* c) {
  skip_lws(c);
  SipReferredBy scratch{};
  SipReferredBy* r = c->request != nullptr ? &c->request->request.referred_by : &scratch;
  std::memset(r, 0, sizeof *r);
  Target t;
  t.uri = &r->uri;
  t.params = r->content_id;
  t.params_size = sizeof r->content_id;
  if (!parse_name_addr(c, &t, r->display_name, sizeof r->display_name)) return 0;
  return end_header(c);
}

int h_replaces(Context* c) {
  View id;
  if (!call_id_value(c, &id)) return 0;
  SipRequestHeaders scratch{};
  SipRequestHeaders* rq = c->request != nullptr ? &c->request->request : &scratch;
  int params = 0;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_EARLY_ONLY) {
      adv(c);
    } else if (t == SIP_TOK_PARAM_TO_TAG || t == SIP_TOK_PARAM_FROM_TAG) {
      adv(c);
      View v;
      if (!param_value(c, &v)) return 0;
      if (!store(c, t == SIP_TOK_PARAM_TO_TAG ? rq->replaces_to_tag : rq->replaces_from_tag, v)) return 0;
    } else if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
    } else {
      break;
    }
    ++params;
  }
  if (params == 0) return fail(c, "Replaces: tags expected");
  if (!end_header(c)) return 0;
  return store(c, rq->replaces_call_id, id);
}

int h_session_expires(Context* c) {
  skip_lws(c);
  if (!parse_expiry(c, &c->general->session_expires)) return 0;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_REFRESHER) {
      adv(c);
      Buf w;
      if (!joined(c, &w)) return fail(c, "refresher expected");
      if (!store(c, c->general->session_refresher, w.view())) return 0;
    } else if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
    } else {
      break;
    }
  }
  return end_header(c);
}

int h_retry_after(Context* c) {
  skip_lws(c);
  SipResponse scratch{};
  SipResponse* r = c->response != nullptr ? c->response : &scratch;
  if (tok(c) == SIP_TOK_NUMBER) {
    if (!read_number(c, &r->retry_after_seconds)) return 0;
  } else if (!parse_date(c, &r->retry_after_date)) {
    return 0;
  }
  skip_lws(c);
  if (tok(c) == '(') {
    const char* start = c->scan.token_text;
    int depth = 0;
    do {
      if (tok(c) == '(') ++depth;
      if (tok(c) == ')') --depth;
      if (is_line_end(tok(c))) return fail(c, "Retry-After: ')' expected");
      adv(c);
    } while (depth > 0);
    if (!store(c, r->retry_after_comment, start + 1, static_cast<size_t>(c->prev_end - start - 2))) return 0;
  }
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_GENERIC && eq_nocase(tv(c), "duration")) {
      adv(c);
      if (tok(c) != '=') return fail(c, "duration expected");
      adv(c);
      if (!read_number(c, &r->retry_after_duration)) return 0;
    } else if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
    } else {
      break;
    }
  }
  return end_header(c);
}

// Digest challenge parameters into the collector; quoted texts are taken as written.
int quoted(Context* c, View* out) {
  if (tok(c) != '"') return fail(c, "quoted text expected");
  adv(c);
  const char* start = c->scan.token_text;
  while (tok(c) != '"') {
    if (is_line_end(tok(c)) || tok(c) == SIP_TOK_NUL) return fail(c, "unterminated quoted text");
    adv(c);
  }
  *out = {start, span_from(c, start)};
  adv(c);
  return 1;
}

// The domain as stored: the part after "sip:" when the value is a SIP URI.
View challenge_domain(View v) {
  if (v.n >= 4 && eq_nocase({v.p, 4}, "sip:")) v = {v.p + 4, v.n - 4};
  return v;
}

// The qop of a challenge after a qop value (the quoted text): comma-separated words, auth-int
// wins over what came before.
int32_t challenge_qop(View v, int32_t qop) {
  size_t i = 0;
  while (i < v.n) {
    while (i < v.n && (v.p[i] == ' ' || v.p[i] == '\t' || v.p[i] == ',')) ++i;
    size_t s = i;
    while (i < v.n && v.p[i] != ',' && v.p[i] != ' ' && v.p[i] != '\t') ++i;
    if (i == s) break;
    View w{v.p + s, i - s};
    if (qop != 1) qop = eq_nocase(w, "auth") ? 0 : eq_nocase(w, "auth-int") ? 1 : 3;
  }
  return qop;
}

// The challenge is read whole: it joins the response's list, and the collector starts again.
int challenge_done(Context* c, bool proxy) {
  SipChallenge* ch = &c->challenge;
  if (c->response != nullptr) {
    int32_t* count = proxy ? &c->response->proxy_auth_count : &c->response->www_auth_count;
    SipChallenge* list = proxy ? c->response->proxy_auth : c->response->www_auth;
    if (*count < SIP_MAX_CHALLENGES) list[(*count)++] = *ch;
  }
  std::memset(ch, 0, sizeof *ch);
  ch->qop = 2;
  return 1;
}

int h_challenge(Context* c, bool proxy) {
  skip_lws(c);
  if (tok(c) != SIP_TOK_KW_DIGEST) return fail(c, "Digest expected");
  adv(c);
  if (tok(c) != SIP_TOK_LWS) return fail(c, "blank expected after Digest");
  SipChallenge* ch = &c->challenge;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    adv(c);
    View v;
    switch (t) {
      case SIP_TOK_DIGEST_REALM:
        if (!quoted(c, &v) || !store(c, ch->realm, v)) return 0;
        break;
      case SIP_TOK_DIGEST_NONCE:
        if (!quoted(c, &v) || !store(c, ch->nonce, v)) return 0;
        break;
      case SIP_TOK_DIGEST_OPAQUE:
        if (!quoted(c, &v) || !store(c, ch->opaque, v)) return 0;
        break;
      case SIP_TOK_DIGEST_DOMAIN:
        if (!quoted(c, &v) || !store(c, ch->domain, challenge_domain(v))) return 0;
        break;
      case SIP_TOK_DIGEST_STALE:
        if (!is_word(tok(c))) return fail(c, "stale value expected");
        ch->stale = eq_nocase(tv(c), "true") ? 1 : 0;
        adv(c);
        break;
      case SIP_TOK_DIGEST_ALGORITHM:
        if (tok(c) == '"') {
          if (!quoted(c, &v)) return 0;
        } else if (is_word(tok(c))) {
          v = tv(c);
          adv(c);
        } else {
          return fail(c, "algorithm expected");
        }
        ch->algorithm = eq_nocase(v, "MD5") ? 0 : eq_nocase(v, "MD5-sess") ? 1 : 2;
        break;
      case SIP_TOK_DIGEST_QOP:
        if (!quoted(c, &v)) return 0;
        ch->qop = challenge_qop(v, ch->qop);
        break;
      default:
        // Other parameters (userhash, charset, ...): name "=" value, not stored.
        if (is_word(t) || t == SIP_TOK_DIGEST_NEXTNONCE || t == SIP_TOK_DIGEST_RSPAUTH ||
            (t >= SIP_TOK_DIGEST_USERNAME && t <= SIP_TOK_DIGEST_NC)) {
          if (is_word(t)) {
            skip_lws(c);
            if (tok(c) != '=') return fail(c, "challenge parameter expected");
            adv(c);
            skip_lws(c);
          }
          if (tok(c) == '"') {
            if (!quoted(c, &v)) return 0;
          } else if (!param_value(c, &v)) {
            return 0;
          }
          break;
        }
        return fail(c, "challenge parameter expected");
    }
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  if (!end_header(c)) return 0;
  return challenge_done(c, proxy);
}

int h_min_expires(Context* c) {
  skip_lws(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (!end_header(c)) return 0;
  if (c->response != nullptr) {
    c->response->min_expires_present = 1;
    c->response->min_expires = n;
  }
  return 1;
}

int h_min_se(Context* c) {
  skip_lws(c);
  if (tok(c) != SIP_TOK_NUMBER) return fail(c, "Min-SE: number expected");
  View v = tv(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  for (;;) {
    skip_lws(c);
    if (tok(c) != SIP_TOK_PARAM_GENERIC) break;
    Target dummy;
    if (!param(c, &dummy, 0)) return 0;
  }
  if (!end_header(c)) return 0;
  return store(c, c->general->min_se, v);
}

// Headers of unknown names: words, numbers, blanks, quoted text, parameters, name-addresses
// and separators, but none of the scanner's keywords that no value form lists.
int h_extension(Context* c) {
  while (!is_line_end(tok(c))) {
    switch (tok(c)) {
      case SIP_TOK_KW_IN: case SIP_TOK_KW_UDP: case SIP_TOK_KW_TCP: case SIP_TOK_KW_IP4:
      case SIP_TOK_KW_IP6: case SIP_TOK_KW_TLS: case SIP_TOK_KW_STCP: case SIP_TOK_NUL:
        return fail(c, "keyword in extension header");
      default:
        adv(c);
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// The common header forms, read straight from the bytes
//
// Most messages write Via, Content-Length and Max-Forwards in one plain form. A reader here
// takes that form in one pass over the line's bytes, checks each run of token characters with
// the scanner's own rule (sip_scan_plain_run), and writes the fields only once the whole line
// has been accepted. Anything else (another case, blanks, a list, a parameter it does not know,
// a value the scanner might read otherwise) returns -1 with nothing changed, and the header is
// read token by token as before. Either way the record is the same.

// A line end the token reader would see as it is: CR LF at p.
inline bool crlf_at(const SipScanner* s, size_t p) {
  return p + 1 < s->length && s->text[p] == '\r' && s->text[p + 1] == '\n';
}

// A number of up to nine digits at p, followed by CR LF: its value and the CR's place, or false.
bool direct_number_line(const SipScanner* s, size_t p, int32_t* value, size_t* cr) {
  int code = 0;
  size_t e = sip_scan_plain_run(s, p, &code);
  if (e == 0 || code != SIP_TOK_NUMBER || e - p > 9 || !crlf_at(s, e)) return false;
  int32_t v = 0;
  for (size_t i = p; i < e; ++i) v = v * 10 + (s->text[i] - '0');
  *value = v;
  *cr = e;
  return true;
}

// The line is done: the scanner goes on at its CR, as the token reader would reach it.
int direct_done(Context* c, size_t cr) {
  resume_at(c, c->scan.text + cr);
  return end_header(c);
}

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
  p = sip_scan_plain_run(s, p, &code);
  if (p == 0 || p - host_at >= kValueMax || p >= s->length) return -1;
  View host{t + host_at, p - host_at};
  int32_t port = -1;
  if (t[p] == ':') {
    size_t at = p + 1;
    p = sip_scan_plain_run(s, at, &code);
    if (p == 0 || code != SIP_TOK_NUMBER || p - at > 5) return -1;
    port = 0;
    for (size_t i = at; i < p; ++i) port = port * 10 + (t[i] - '0');
    if (port > 65535) return -1;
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
    p = sip_scan_plain_run(s, at, &code);
    if (p == 0) return -1;
    pm.value = {t + at, p - at};
    pm.number = 0;
    if (pm.code == SIP_TOK_PARAM_RPORT || pm.code == SIP_TOK_PARAM_TTL) {
      // Read as a number: more than nine digits may be out of range, left to the token reader.
      if (code != SIP_TOK_NUMBER || p - at > 9) return -1;
      for (size_t i = at; i < p; ++i) pm.number = pm.number * 10 + (t[i] - '0');
    }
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
    int code = 0;
    p = sip_scan_plain_run(s, at, &code);
    if (p == 0 || code != SIP_TOK_NUMBER || p - at > 5) return 0;
    int32_t port = 0;
    for (size_t i = at; i < p; ++i) port = port * 10 + (t[i] - '0');
    if (port > 65535) return 0;
    u->port = port;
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

int direct_from(Context* c, size_t p) { return direct_from_to(c, p, &c->general->from, &c->from_seen); }
int direct_to(Context* c, size_t p) { return direct_from_to(c, p, &c->general->to, &c->to_seen); }
int h_from(Context* c) { return h_from_to(c, &c->general->from, &c->from_seen); }
int h_to(Context* c) { return h_from_to(c, &c->general->to, &c->to_seen); }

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

int h_record_route(Context* c) {
  return h_route(c, c->general->record_route, &c->record_route_count, &c->record_route_begun);
}

// A number of up to nine digits, one blank and a method word, then the line end.
int direct_cseq(Context* c, size_t p) {
  const SipScanner* s = &c->scan;
  int code = 0;
  size_t e = sip_scan_plain_run(s, p, &code);
  if (e == 0 || code != SIP_TOK_NUMBER || e - p > 9 || e + 1 >= s->length || s->text[e] != ' ') return -1;
  size_t m = e + 1;
  // A method name in capitals right before the line end is the scanner's method token there
  // (no fixed word or rule takes more of it); any other word is asked of the scanner.
  size_t cr = m;
  while (cr < s->length && s->text[cr] >= 'A' && s->text[cr] <= 'Z') ++cr;
  if (cr == m || !crlf_at(s, cr) || method_of({s->text + m, cr - m}) == 0) {
    int t = token_at(s, m, &cr);
    if (cr <= m || (t != SIP_TOK_METHOD && !is_word(t)) || !crlf_at(s, cr)) return -1;
  }
  int32_t n = 0;
  for (size_t i = p; i < e; ++i) n = n * 10 + (s->text[i] - '0');
  if (c->cseq_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  c->general->cseq.number = n;
  c->general->cseq.method = method_code(c, {s->text + m, cr - m});
  return direct_done(c, cr);
}

// "SIP/2.0" at p followed by CR LF: the CR's place, or 0.
size_t direct_version_end(const SipScanner* s, size_t p) {
  return p + 9 <= s->length && std::memcmp(s->text + p, "SIP/2.0\r\n", 9) == 0 ? p + 7 : 0;
}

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
  resume_at(c, s->text + e);
  return 1;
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
    slash = p + 11;
    cr = p + kSdpLength;
  } else {
    slash = direct_piece(s, p);
    if (slash == 0 || slash + 1 >= s->length || s->text[slash] != '/' || slash - start >= kValueMax) return -1;
    cr = direct_piece(s, slash + 1);
    // A type or subtype too long for the token reader's text is refused there.
    if (cr == 0 || cr - slash - 1 >= kValueMax || !line_ends_at(s, cr)) return -1;
  }
  content_type_read(c, s->text + start, s->text + cr, {s->text + start, slash - start},
                    {s->text + slash + 1, cr - slash - 1}, false);
  resume_at(c, s->text + cr);
  return 1;
}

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

int direct_user_agent(Context* c, size_t p) {
  return direct_text(c, p, c->general->user_agent, sizeof c->general->user_agent);
}
int h_user_agent(Context* c) { return h_text(c, c->general->user_agent, sizeof c->general->user_agent); }
int direct_server(Context* c, size_t p) {
  return direct_text(c, p, c->response != nullptr ? c->response->server : nullptr, sizeof c->response->server);
}
int h_server(Context* c) {
  return h_text(c, c->response != nullptr ? c->response->server : nullptr, sizeof c->response->server);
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
// token reader takes its own way (a line end, NUL, the ";" of a parameter token).
constexpr ByteSet kQuotedStops("\"\r\n;", false, true);

// A quoted text at p: its inside in *v and the end after the closing quote, or 0.
size_t direct_quoted(const SipScanner* s, size_t p, View* v) {
  if (p >= s->length || s->text[p] != '"') return 0;
  const char* t = s->text;
  size_t i = p + 1;
#if defined(__SSE2__)
  // Sixteen bytes at a time while they lie inside the text.
  const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128(), semi = _mm_set1_epi8(';');
  for (; i + 16 <= s->length; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, cr)),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, nul)),
                                            _mm_cmpeq_epi8(x, semi)));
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

int direct_www_authenticate(Context* c, size_t p) { return direct_challenge(c, p, false); }
int h_www_authenticate(Context* c) { return h_challenge(c, false); }
int direct_proxy_authenticate(Context* c, size_t p) { return direct_challenge(c, p, true); }
int h_proxy_authenticate(Context* c) { return h_challenge(c, true); }

// The direct reader when it takes the line, else the token reader.
inline int direct_or(Context* c, int (*direct)(Context*), int (*general)(Context*)) {
  int r = c->direct ? direct(c) : -1;
  return r >= 0 ? r : general(c);
}

// The same for a reader that starts at the first byte of the value, before the scanner has
// read its first token: the token reader gets that token only when the direct one declines.
inline int direct_at_or(Context* c, int (*direct)(Context*, size_t), int (*general)(Context*)) {
  if (c->direct) {
    int r = direct(c, c->scan.pos);
    if (r >= 0) return r;
  }
  adv(c);
  return general(c);
}

// Headers accepted and not stored.
int h_skip(Context* c) {
  while (!is_line_end(tok(c))) {
    if (tok(c) == SIP_TOK_NUL) return fail(c, "NUL in header");
    adv(c);
  }
  return 1;
}

// The blocks a header of kind t can write. A header kind not named here is taken to write
// every block.
unsigned header_writes(int t) {
  switch (t) {
    // Fields cleared by every parse, list entries cleared where reached, or nothing written.
    case SIP_TOK_HDR_VIA: case SIP_TOK_HDR_FROM: case SIP_TOK_HDR_TO: case SIP_TOK_HDR_CALL_ID:
    case SIP_TOK_HDR_CSEQ: case SIP_TOK_HDR_CONTACT: case SIP_TOK_HDR_CONTACT_EMPTY:
    case SIP_TOK_HDR_RECORD_ROUTE: case SIP_TOK_HDR_ROUTE: case SIP_TOK_HDR_CONTENT_LENGTH:
    case SIP_TOK_HDR_CONTENT_TYPE: case SIP_TOK_HDR_CONTENT_ENCODING: case SIP_TOK_HDR_CONTENT_LANGUAGE:
    case SIP_TOK_HDR_CONTENT_DISPOSITION: case SIP_TOK_HDR_ALLOW: case SIP_TOK_HDR_EXTENSION:
    case SIP_TOK_HDR_P_ASSERTED_IDENTITY: case SIP_TOK_HDR_P_ASSOCIATED_URI:
    case SIP_TOK_HDR_REMOTE_PARTY_ID: case SIP_TOK_HDR_REASON: case SIP_TOK_HDR_WARNING:
    case SIP_TOK_HDR_ALLOW_EVENTS: case SIP_TOK_HDR_ENCRYPTION: case SIP_TOK_HDR_MAX_FORWARDS:
    case SIP_TOK_HDR_PRIORITY:
      return 0;
    case SIP_TOK_HDR_ACCEPT: case SIP_TOK_HDR_ACCEPT_ENCODING: case SIP_TOK_HDR_ACCEPT_LANGUAGE:
    case SIP_TOK_HDR_CALL_INFO: case SIP_TOK_HDR_DATE: case SIP_TOK_HDR_EXPIRES:
    case SIP_TOK_HDR_SESSION_EXPIRES: case SIP_TOK_HDR_MIN_SE: case SIP_TOK_HDR_ORGANIZATION:
      return kWroteGeneralA;
    case SIP_TOK_HDR_REQUIRE: case SIP_TOK_HDR_PROXY_REQUIRE: case SIP_TOK_HDR_SUPPORTED:
    case SIP_TOK_HDR_TIMESTAMP: case SIP_TOK_HDR_USER_AGENT: case SIP_TOK_HDR_MIME_VERSION:
      return kWroteGeneralB;
    case SIP_TOK_HDR_ALERT_INFO: case SIP_TOK_HDR_IN_REPLY_TO: return kWroteRequestA;
    case SIP_TOK_HDR_SUBJECT: return kWroteSubject;
    case SIP_TOK_HDR_REFER_TO: case SIP_TOK_HDR_REFERRED_BY: case SIP_TOK_HDR_REPLACES:
    case SIP_TOK_HDR_EVENT: case SIP_TOK_HDR_AUTHORIZATION: case SIP_TOK_HDR_PROXY_AUTHORIZATION:
      return kWroteRequestB;
    case SIP_TOK_HDR_SERVER: return kWroteServer;
    case SIP_TOK_HDR_UNSUPPORTED: case SIP_TOK_HDR_ERROR_INFO: case SIP_TOK_HDR_RETRY_AFTER:
    case SIP_TOK_HDR_MIN_EXPIRES:
      return kWroteResponseA;
    case SIP_TOK_HDR_PROXY_AUTHENTICATE: case SIP_TOK_HDR_WWW_AUTHENTICATE:
    case SIP_TOK_HDR_AUTHENTICATION_INFO:
      return kWroteChallenges;
    default: return kWroteAll;
  }
}

int header(Context* c) {
  int t = tok(c);
  c->written |= header_writes(t);
  SipGeneralHeaders* g = c->general;
  if (t == SIP_TOK_HDR_CONTACT_EMPTY) {
    // The token took the line end; give it back so the end of the headers is seen.
    c->scan.pos = static_cast<size_t>(tok_end(c) - c->scan.text) - 2;
    c->scan.at_line_start = 0;
    adv(c);
    return 1;
  }
  c->uri_whole = t == SIP_TOK_HDR_CONTACT                                                   ? 1
                 : t == SIP_TOK_HDR_ROUTE || t == SIP_TOK_HDR_RECORD_ROUTE || t == SIP_TOK_HDR_REFER_TO ? 2
                                                                                            : 0;
  switch (t) {
    case SIP_TOK_HDR_VIA: return direct_at_or(c, direct_via, h_via);
    case SIP_TOK_HDR_FROM: return direct_at_or(c, direct_from, h_from);
    case SIP_TOK_HDR_TO: return direct_at_or(c, direct_to, h_to);
    case SIP_TOK_HDR_CSEQ: return direct_at_or(c, direct_cseq, h_cseq);
    case SIP_TOK_HDR_CALL_ID: return direct_at_or(c, direct_call_id, h_call_id);
    case SIP_TOK_HDR_CONTACT: return direct_at_or(c, direct_contact, h_contact);
    case SIP_TOK_HDR_RECORD_ROUTE: return direct_at_or(c, direct_record_route, h_record_route);
    case SIP_TOK_HDR_CONTENT_LENGTH: return direct_at_or(c, direct_content_length, h_content_length);
    case SIP_TOK_HDR_MAX_FORWARDS: return direct_at_or(c, direct_max_forwards, h_max_forwards);
    case SIP_TOK_HDR_WWW_AUTHENTICATE: return direct_at_or(c, direct_www_authenticate, h_www_authenticate);
    case SIP_TOK_HDR_PROXY_AUTHENTICATE: return direct_at_or(c, direct_proxy_authenticate, h_proxy_authenticate);
    case SIP_TOK_HDR_USER_AGENT: return direct_at_or(c, direct_user_agent, h_user_agent);
    case SIP_TOK_HDR_SERVER: return direct_at_or(c, direct_server, h_server);
    case SIP_TOK_HDR_CONTENT_TYPE: return direct_at_or(c, direct_content_type, h_content_type);
    case SIP_TOK_HDR_SUBJECT: return direct_at_or(c, direct_subject, h_subject);
    default: break;
  }
  adv(c);
  switch (t) {
    case SIP_TOK_HDR_ROUTE: {
      SipRoute scratch[SIP_MAX_ROUTE] = {};
      int scratch_begun = 0;
      return h_route(c, c->request != nullptr ? c->request->request.route : scratch, &c->route_count,
                     c->request != nullptr ? &c->route_begun : &scratch_begun);
    }
    case SIP_TOK_HDR_EXPIRES:
      skip_lws(c);
      return parse_expiry(c, &g->expires) && end_header(c);
    case SIP_TOK_HDR_SESSION_EXPIRES: return h_session_expires(c);
    case SIP_TOK_HDR_MIN_SE: return h_min_se(c);
    case SIP_TOK_HDR_DATE:
      skip_lws(c);
      return parse_date(c, &g->date) && end_header(c);
    case SIP_TOK_HDR_REQUIRE: return h_require(c, g->require, sizeof g->require);
    case SIP_TOK_HDR_PROXY_REQUIRE: return h_require(c, g->proxy_require, sizeof g->proxy_require);
    case SIP_TOK_HDR_SUPPORTED: return h_supported(c);
    case SIP_TOK_HDR_TIMESTAMP: return h_timestamp(c);
    case SIP_TOK_HDR_ORGANIZATION: return h_organization(c);
    case SIP_TOK_HDR_MIME_VERSION: return h_mime_version(c);
    case SIP_TOK_HDR_CALL_INFO: return h_info_list(c, nullptr, 0, true);
    case SIP_TOK_HDR_ACCEPT: return h_accept(c);
    case SIP_TOK_HDR_ACCEPT_ENCODING: return h_accept_encoding(c);
    case SIP_TOK_HDR_ACCEPT_LANGUAGE: return h_accept_language(c);
    case SIP_TOK_HDR_ALLOW: return h_allow(c);
    case SIP_TOK_HDR_CONTENT_ENCODING: return h_content_encoding(c);
    case SIP_TOK_HDR_CONTENT_LANGUAGE: return h_content_language(c);
    case SIP_TOK_HDR_CONTENT_DISPOSITION: return h_content_disposition(c);
    case SIP_TOK_HDR_IN_REPLY_TO: return h_in_reply_to(c);
    case SIP_TOK_HDR_PRIORITY: return h_priority(c);
    case SIP_TOK_HDR_ALERT_INFO:
      return h_info_list(c, c->request != nullptr ? c->request->request.alert_info : nullptr,
                         sizeof c->request->request.alert_info, false);
    case SIP_TOK_HDR_EVENT: return h_event(c);
    case SIP_TOK_HDR_REFER_TO: return h_refer_to(c);
    case SIP_TOK_HDR_REFERRED_BY: return h_referred_by(c);
    case SIP_TOK_HDR_REPLACES: return h_replaces(c);
    case SIP_TOK_HDR_UNSUPPORTED: {
      skip_lws(c);
      Buf w;
      const char* start = c->scan.token_text;
      if (!joined(c, &w)) return fail(c, "Unsupported: option tag expected");
      View v{start, span_from(c, start)};
      if (!end_header(c)) return 0;
      return c->response != nullptr ? store(c, c->response->unsupported, v) : 1;
    }
    case SIP_TOK_HDR_ERROR_INFO:
      return h_info_list(c, c->response != nullptr ? c->response->error_info : nullptr,
                         sizeof c->response->error_info, false);
    case SIP_TOK_HDR_RETRY_AFTER: return h_retry_after(c);
    case SIP_TOK_HDR_MIN_EXPIRES: return h_min_expires(c);
    case SIP_TOK_HDR_EXTENSION: return h_extension(c);
    case SIP_TOK_HDR_P_ASSERTED_IDENTITY: case SIP_TOK_HDR_P_ASSOCIATED_URI:
    case SIP_TOK_HDR_REMOTE_PARTY_ID: case SIP_TOK_HDR_REASON: case SIP_TOK_HDR_WARNING:
    case SIP_TOK_HDR_ALLOW_EVENTS: case SIP_TOK_HDR_AUTHORIZATION:
    case SIP_TOK_HDR_PROXY_AUTHORIZATION: case SIP_TOK_HDR_AUTHENTICATION_INFO:
    case SIP_TOK_HDR_ENCRYPTION:
      return h_skip(c);
    default:
      return fail(c, "header expected");
  }
}

// ---------------------------------------------------------------------------------------------
// Start lines

int version(Context* c, char* dst, size_t size) {
  if (tok(c) != SIP_TOK_KW_SIP) return fail(c, "SIP version expected");
  adv(c);
  if (tok(c) != '/') return fail(c, "SIP version expected");
  adv(c);
  Buf v;
  if (!joined(c, &v)) return fail(c, "SIP version expected");
  View w = v.view();
  return store(c, dst, size, w.p, w.n);
}

int status_line(Context* c) {
  SipResponse* r = c->response;
  if (!version(c, r->version, sizeof r->version)) return 0;
  if (tok(c) != SIP_TOK_LWS) return fail(c, "blank expected");
  adv(c);
  int32_t code = 0;
  if (!read_number(c, &code)) return 0;
  if (code < 100 || code > 699) return fail(c, "status code out of range");
  r->status_code = code;
  if (tok(c) == SIP_TOK_LWS) adv(c);
  const char* start = c->scan.token_text;
  const char* end = start;
  while (!is_line_end(tok(c))) {
    int t = tok(c);
    if (t == SIP_TOK_NUL || (t > 0 && t < 32)) return fail(c, "control character in reason");
    if (t != SIP_TOK_LWS) end = tok_end(c);
    adv(c);
  }
  return store(c, r->reason, start, static_cast<size_t>(end - start));
}

int request_line(Context* c) {
  SipMessage* m = c->request;
  int code = read_method(c);
  if (code < 0) return fail(c, "method expected");
  m->method = code;
  if (tok(c) != SIP_TOK_LWS) return fail(c, "blank expected");
  adv(c);
  Target t;
  t.uri = &m->request_uri;
  const char* uri_start = c->scan.token_text;
  c->in_request_line = 1;
  int read = parse_uri(c, &t, 0);
  c->in_request_line = 0;
  if (!read) return 0;
  // The request URI is one word: the scanner takes blanks around ";", "=" and ":" in header
  // values, but in the request line "sip:u@h; lr" is a malformed URI, not a parameter. Only a
  // telephone number as the user part ("sip:+49 30 1234 =gw") carries blanks of its own.
  const char* uri_end = c->prev_end;
  while (uri_end > uri_start && (uri_end[-1] == ' ' || uri_end[-1] == '\t')) --uri_end;
  if (c->number_end != nullptr && c->number_end > uri_start) uri_start = c->number_end;
  for (const char* p = uri_start; p < uri_end; ++p)
    if (*p == ' ' || *p == '\t') return fail(c, "blank in request URI");
  c->tag[0] = '\0';
  c->tag_set = 0;
  if (tok(c) != SIP_TOK_LWS) return fail(c, "blank expected");
  adv(c);
  if (!version(c, m->version, sizeof m->version)) return 0;
  return 1;
}

// A request names its transaction and dialog by Via, From, To, Call-ID and CSeq; one without
// any of them cannot be matched or answered in order, which is noted.
int identified(Context* c) {
  if (c->request == nullptr) return 1;
  if (c->via_count == 0 || !c->from_seen || !c->to_seen || !c->call_id_seen || !c->cseq_seen)
    c->out->defects |= SIP_DEFECT_MISSING;
  return 1;
}

int run(Context* c) {
  adv(c);
  if (c->response != nullptr ? !direct_or(c, direct_status_line, status_line)
                             : !direct_or(c, direct_request_line, request_line))
    return 0;
  skip_lws(c);
  if (tok(c) != SIP_TOK_LINE_END) return fail(c, "line end expected after start line");
  adv(c);
  int headers = 0;
  for (;;) {
    int t = tok(c);
    if (t == SIP_TOK_END) break;
    if (t == SIP_TOK_HEADERS_END) {
      if (headers == 0) return fail(c, "no headers");
      if (!identified(c)) return 0;
      c->written |= kWroteBody;
      return parse_body(c, c->scan.pos, c->scan.length - c->scan.pos);
    }
    if (t == SIP_TOK_LINE_END) {
      adv(c);
      continue;
    }
    if (!header(c)) return 0;
    c->tag[0] = '\0';
    c->tag_set = 0;
    ++headers;
    if (!ok(c)) return c->error == nullptr;
  }
  if (headers == 0) return fail(c, "no headers");
  if (!identified(c)) return 0;
  c->written |= kWroteBody;
  return parse_body(c, c->scan.length, 0);
}

}  // namespace

// The C library's memset, called through a pointer the compiler cannot see through: its
// vector code is quicker on blocks of a few hundred bytes than the string instruction the
// compiler would put in line for them.
static void* (*volatile g_memset)(void*, int, size_t) = std::memset;

// Large blocks are cleared in pieces of under 2 KB: above that size the C library switches to
// the string instruction, which on the record's blocks of 4 to 13 KB is about a fifth slower
// than its vector loop.
constexpr size_t kClearPiece = 2016;

void clear_bytes(void* p, size_t n) {
  char* d = static_cast<char*>(p);
  while (n > kClearPiece) {
    g_memset(d, 0, kClearPiece);
    d += kClearPiece;
    n -= kClearPiece;
  }
  g_memset(d, 0, n);
}

bool plausible_start_line(const char* text, size_t length) {
  if (text == nullptr || length < 8) return false;
  if (std::memcmp(text, "SIP/2.0 ", 8) == 0) return true;
  const char* nl = static_cast<const char*>(std::memchr(text, '\n', length < 4096 ? length : 4096));
  if (nl == nullptr) return false;
  const char* end = nl;
  if (end > text && end[-1] == '\r') --end;
  return end - text >= 8 && std::memcmp(end - 8, " SIP/2.0", 8) == 0;
}

int fail(Context* c, const char* why) {
  if (c->error == nullptr) c->error = why;
  return 0;
}

int to_int(Context* c, const char* p, size_t n, int32_t* value) {
  if (n == 0) return fail(c, "number expected");
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return fail(c, "number expected");
    v = v * 10 + (p[i] - '0');
    if (v > INT32_MAX) return fail(c, "number out of range");
  }
  *value = static_cast<int32_t>(v);
  return 1;
}

void set_direct_headers(bool on) { t_general_only = !on; }
bool direct_headers() { return !t_general_only; }

const char* last_error_slot(const char* set) {
  if (set != nullptr) t_last_error = set;
  return t_last_error;
}

}  // namespace sip_parse

using namespace sip_parse;

namespace {


// Clears what a reader of the record can reach, so that nothing of an earlier message shows:
// the header fields of the message kind being parsed (the other member of the union is never
// read under this kind), the session description, the sipfrag line and the part table. The
// part area is not cleared: its bytes are reached only through the part table's pointers and
// lengths. The Via, Contact, Record-Route and Route lists are left to the parse (begin_entry,
// finish_lists).
//
// When the record's note holds, only what the noted parse wrote is cleared: the blocks of
// rarely used fields it noted, the session description's head and the media descriptions it
// began, and of the attribute and format tables the entries it left in use. Otherwise all of
// it, the tables of every media description too; so a media description's tables are always
// empty when the parse begins it.
static_assert(offsetof(SipSdp, media) + sizeof(SipSdp::media) == sizeof(SipSdp));
static_assert(offsetof(SipSdp, attributes) + sizeof(SipSdp::attributes) == offsetof(SipSdp, fmtp));
static_assert(offsetof(SipSdpMedia, attributes) + sizeof(SipSdpMedia::attributes) == offsetof(SipSdpMedia, fmtp));
static_assert(offsetof(SipSdpMedia, fmtp) + sizeof(SipSdpMedia::fmtp) == sizeof(SipSdpMedia));

constexpr unsigned kAlways = 0;        // cleared by every parse
constexpr unsigned kList = 1u << 31;   // a list: left to the parse

// One stretch [from, to) of a message member and when it is cleared.
struct Region {
  size_t from, to;
  unsigned when;
};

template <typename M>
constexpr size_t general_at(size_t member) {
  return offsetof(M, general) + member;
}

template <typename M>
constexpr size_t request_at(size_t member) {
  return offsetof(M, request) + member;
}

using G = SipGeneralHeaders;
using Q = SipRequestHeaders;

template <typename M>
constexpr Region kGeneralRegions[] = {
    {general_at<M>(offsetof(G, via)), general_at<M>(offsetof(G, from)), kList},
    {general_at<M>(offsetof(G, from)), general_at<M>(offsetof(G, contact)), kAlways},
    {general_at<M>(offsetof(G, contact)), general_at<M>(offsetof(G, accept)), kList},
    {general_at<M>(offsetof(G, accept)), general_at<M>(offsetof(G, record_route)), kWroteGeneralA},
    {general_at<M>(offsetof(G, record_route)), general_at<M>(offsetof(G, require)), kList},
    {general_at<M>(offsetof(G, require)), general_at<M>(sizeof(G)), kWroteGeneralB},
};

constexpr Region kRequestRegions[] = {
    {0, general_at<SipMessage>(0), kAlways},
    kGeneralRegions<SipMessage>[0], kGeneralRegions<SipMessage>[1], kGeneralRegions<SipMessage>[2],
    kGeneralRegions<SipMessage>[3], kGeneralRegions<SipMessage>[4], kGeneralRegions<SipMessage>[5],
    {general_at<SipMessage>(sizeof(G)), request_at<SipMessage>(0), kAlways},
    {request_at<SipMessage>(0), request_at<SipMessage>(offsetof(Q, max_forwards)), kWroteRequestA},
    {request_at<SipMessage>(offsetof(Q, max_forwards)), request_at<SipMessage>(offsetof(Q, route)), kAlways},
    {request_at<SipMessage>(offsetof(Q, route)), request_at<SipMessage>(offsetof(Q, subject)), kList},
    {request_at<SipMessage>(offsetof(Q, subject)), request_at<SipMessage>(offsetof(Q, refer_to)), kWroteSubject},
    {request_at<SipMessage>(offsetof(Q, refer_to)), offsetof(SipMessage, content), kWroteRequestB},
    {offsetof(SipMessage, content), sizeof(SipMessage), kAlways},
};

constexpr Region kResponseRegions[] = {
    {0, general_at<SipResponse>(0), kAlways},
    kGeneralRegions<SipResponse>[0], kGeneralRegions<SipResponse>[1], kGeneralRegions<SipResponse>[2],
    kGeneralRegions<SipResponse>[3], kGeneralRegions<SipResponse>[4], kGeneralRegions<SipResponse>[5],
    {general_at<SipResponse>(sizeof(G)), offsetof(SipResponse, server), kAlways},
    {offsetof(SipResponse, server), offsetof(SipResponse, unsupported), kWroteServer},
    {offsetof(SipResponse, unsupported), offsetof(SipResponse, proxy_auth_count), kWroteResponseA},
    {offsetof(SipResponse, proxy_auth_count), offsetof(SipResponse, content), kWroteChallenges},
    {offsetof(SipResponse, content), sizeof(SipResponse), kAlways},
};

// The regions follow each other without a gap from the first byte of the member to its last.
template <size_t N>
constexpr bool covers(const Region (&regions)[N], size_t size) {
  size_t at = 0;
  for (const Region& r : regions) {
    if (r.from != at || r.to < r.from) return false;
    at = r.to;
  }
  return at == size;
}
static_assert(covers(kRequestRegions, sizeof(SipMessage)));
static_assert(covers(kResponseRegions, sizeof(SipResponse)));

// Clears the regions of the member at base that are always cleared or whose block is in
// `groups`; neighbouring regions are cleared in one go.
template <size_t N>
void clear_regions(void* base, const Region (&regions)[N], unsigned groups) {
  char* b = static_cast<char*>(base);
  size_t from = 0, to = 0;
  for (const Region& r : regions) {
    bool clear = r.when != kList && (r.when == kAlways || (r.when & groups) != 0);
    if (!clear) continue;
    if (r.from != to) {
      if (to > from) clear_bytes(b + from, to - from);
      from = r.from;
    }
    to = r.to;
  }
  if (to > from) clear_bytes(b + from, to - from);
}

// The note of a record holds only at the record's own place.
uint64_t stamp_of(const SipParsedMessage* out) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out)) ^ 0x9E3779B97F4A7C15ull;
}

void clear_tables(SipSdpCodec* attributes, SipSdpFmtp* fmtp, int used) {
  if (used <= 0) return;
  size_t n = static_cast<size_t>(used < SIP_SDP_MAX_ATTRIBUTES ? used : SIP_SDP_MAX_ATTRIBUTES);
  clear_bytes(attributes, n * sizeof *attributes);
  clear_bytes(fmtp, n * sizeof *fmtp);
}

// Clears the record for a parse of the given kind; `prev` is its note when that holds.
void clear_record(SipParsedMessage* out, bool response, const SipParseNote* prev) {
  int32_t kind = response ? SIP_PARSED_RESPONSE : SIP_PARSED_REQUEST;
  unsigned groups = prev != nullptr && prev->kind == kind ? prev->groups : kWroteAll;
  out->kind = 0;
  out->status = SIP_PARSE_RUNNING;
  if (response) clear_regions(&out->msg.response, kResponseRegions, groups);
  else clear_regions(&out->msg.request, kRequestRegions, groups);
  std::memset(out->source, 0, sizeof out->source);
  out->source_port = 0;
  out->defects = 0;
  SipSdp* sdp = &out->sdp;
  if (prev == nullptr) {
    clear_bytes(sdp, sizeof *sdp);
    std::memset(out->body_text, 0, sizeof out->body_text);
  } else if (prev->groups & kWroteBody) {
    clear_bytes(sdp, offsetof(SipSdp, attributes));
    clear_tables(sdp->attributes, sdp->fmtp, prev->tables[0]);
    for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
      if (!(prev->media & (1u << i))) continue;
      SipSdpMedia* m = &sdp->media[i];
      clear_bytes(m, offsetof(SipSdpMedia, attributes));
      clear_tables(m->attributes, m->fmtp, prev->tables[i + 1]);
    }
    std::memset(out->body_text, 0, sizeof out->body_text);
  }
  out->part_count = 0;
  std::memset(out->parts, 0, sizeof out->parts);
}

// The entries of an attribute table a parse has used: they are filled in order, each from its
// name on, and the first with an empty name ends the list. A format entry is written only
// beside an attribute entry in use.
uint8_t tables_used(const SipSdpCodec* attributes) {
  uint8_t n = 0;
  while (n < SIP_SDP_MAX_ATTRIBUTES && attributes[n].name[0] != '\0') ++n;
  return n;
}

void write_note(SipParsedMessage* out, const Context* c) {
  SipParseNote& n = out->note;
  n.stamp = stamp_of(out);
  n.kind = out->kind;
  n.groups = c->written;
  n.via = c->via_begun;
  n.contact = c->contact_begun;
  n.record_route = c->record_route_begun;
  n.route = c->route_begun;
  n.media = c->media_begun;
  std::memset(n.tables, 0, sizeof n.tables);
  if (c->written & kWroteBody) {
    n.tables[0] = tables_used(out->sdp.attributes);
    for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i)
      if (c->media_begun & (1u << i)) n.tables[i + 1] = tables_used(out->sdp.media[i].attributes);
  }
}

// The entry after the last one the parse reached is cleared whole, so a reader that takes the
// first empty entry (the end of the list) sees it as a fresh record shows it; the entries
// behind it get empty texts in every field a reader tests for the end of a list. With the
// note of the previous parse (`noted` entries reached then), that parse left its entry after
// the last cleared and those behind it marked: only what differs is done.
template <typename T, size_t N, typename Mark>
void finish_list(T (&list)[N], int begun, int noted, Mark mark_empty) {
  if (begun < 0 || static_cast<size_t>(begun) >= N) return;
  size_t n = static_cast<size_t>(begun);
  size_t marked = N;
  if (noted >= 0) {
    if (noted == begun) return;
    if (static_cast<size_t>(noted) < N) marked = static_cast<size_t>(noted) + 1;
  }
  clear_bytes(&list[n], sizeof(T));
  for (size_t i = n + 1; i < marked; ++i) mark_empty(&list[i]);
}

void finish_lists(Context* c, const SipParseNote* prev) {
  SipGeneralHeaders* g = c->general;
  auto mark = [](auto* entry) { sip_list_entry_mark_empty(entry); };
  bool same = prev != nullptr && prev->kind == c->out->kind;
  finish_list(g->via, c->via_begun, same ? prev->via : -1, mark);
  finish_list(g->contact, c->contact_begun, same ? prev->contact : -1, mark);
  finish_list(g->record_route, c->record_route_begun, same ? prev->record_route : -1, mark);
  if (c->request != nullptr) finish_list(c->request->request.route, c->route_begun, same ? prev->route : -1, mark);
}

}  // namespace

namespace {

inline bool is_name_char(unsigned char ch) { return kNameChars.on[ch]; }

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

}  // namespace

namespace {

// Whether the byte at i (a tab, "=" or line feed) shows one of those forms: any tab, a blank
// on either side of "=", or a line that starts with a blank or with a name and a blank.
bool unusual_at(const char* text, size_t end, size_t i) {
  char ch = text[i];
  if (ch == '\t') return true;
  if (ch == '=') return (i > 0 && text[i - 1] == ' ') || (i + 1 < end && text[i + 1] == ' ');
  if (ch != '\n' || i + 1 >= end) return false;
  size_t p = i + 1;
  if (text[p] == ' ') return true;
#if defined(__SSE2__)
  // The usual line, "Name: value": a colon before any blank means the name is not followed
  // by a blank (a colon is no name character).
  if (p + 16 <= end) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    unsigned colon = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    if (colon != 0 && (blank == 0 || std::countr_zero(colon) < std::countr_zero(blank))) return false;
  }
#endif
  size_t q = p;
  while (q < end && is_name_char(static_cast<unsigned char>(text[q]))) ++q;
  return q > p && q < end && text[q] == ' ';
}

}  // namespace

// One pass over the header section; only tabs, "=" and line feeds need a closer look, and
// sixteen bytes at a time are searched for them where SSE2 is available.
bool sip_parse::needs_normalising(const char* text, size_t end) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i eq = _mm_set1_epi8('=');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= end; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, eq)), _mm_cmpeq_epi8(v, lf));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      if (unusual_at(text, end, i + static_cast<size_t>(std::countr_zero(mask)))) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < end; ++i) {
    char ch = text[i];
    if ((ch == '\t' || ch == '=' || ch == '\n') && unusual_at(text, end, i)) return true;
  }
  return false;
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

HeaderSection sip_parse::find_header_section_bytes(const char* text, size_t length) {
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
HeaderSection sip_parse::find_header_section(const char* text, size_t length) {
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

int sip_parse_message(const char* text, size_t length, SipParsedMessage* out, char* salvage) {
  if (out == nullptr) return 0;
  if (text == nullptr) length = 0;
  if (length > 0 && length <= static_cast<size_t>(SIP_SOCKET_BUFFER) && plausible_start_line(text, length)) {
    HeaderSection section = find_header_section(text, length);
    if (section.unusual) {
      char* normalised = normalised_area();
      if (text != normalised) {
        normalise(text, length, section.end, normalised);
        text = normalised;
      }
    }
  }
  bool response = length >= 3 && text[0] == 'S' && text[1] == 'I' && text[2] == 'P';
  SipParseNote note = out->note;
  const SipParseNote* prev = note.stamp == stamp_of(out) ? &note : nullptr;
  clear_record(out, response, prev);
  Context c;
  clear_bytes(&c, sizeof c);
  c.out = out;
  c.content_length = -1;
  c.challenge.qop = 2;
  c.direct = direct_headers();
  sip_scan_init(&c.scan, text != nullptr ? text : "", length);
  if (response) {
    out->kind = SIP_PARSED_RESPONSE;
    SipResponse* r = &out->msg.response;
    c.response = r;
    c.general = &r->general;
    c.content = &r->content;
    r->sdp = &out->sdp;
    r->body_text = out->body_text;
  } else {
    out->kind = SIP_PARSED_REQUEST;
    SipMessage* m = &out->msg.request;
    c.request = m;
    c.general = &m->general;
    c.content = &m->content;
    m->sdp = &out->sdp;
    m->body_text = out->body_text;
  }
  int parsed = run(&c);
  finish_lists(&c, prev);
  write_note(out, &c);
  if (parsed && c.error == nullptr) {
    out->status = SIP_PARSE_OK;
    last_error_slot("");
    return 1;
  }
  out->status = SIP_PARSE_FAILED;
  last_error_slot(c.error != nullptr ? c.error : "syntax error");
  if (salvage != nullptr) sip_salvage_headers(text, length, salvage);
  return 0;
}

const char* sip_parse_error() { return sip_parse::last_error_slot(nullptr); }
