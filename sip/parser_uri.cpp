// SIP parser: parameters, URIs, name-addresses and dates, read with the tokens of the scanner
// for the start line and header readers.
#include <cstring>

#include "sip/parser.h"
#include "sip/parser_internal.h"

namespace sip_parse {

// ---------------------------------------------------------------------------------------------
// Parameters of URIs and name-addresses

namespace {

// Characters that make a user part unusual; NUL counts too, as it did when this was a search
// of the literal (which finds its terminator).
constexpr ByteSet kUnusualUserChars(";?&=$,/:()~'!*`", false, true);
// Marks that may stand in a display name.
constexpr ByteSet kMarkChars("-.!%*_+`'~", false, false);

}  // namespace

int append_joined(Context* c, char* dst, size_t size, const char* sep, View v) {
  size_t len = strnlen(dst, size);
  size_t sl = (len > 0 && sep != nullptr) ? std::strlen(sep) : 0;
  if (len + sl + v.n >= size) return fail(c, "parameters too long");
  std::memcpy(dst + len, sep, sl);
  std::memcpy(dst + len + sl, v.p, v.n);
  dst[len + sl + v.n] = '\0';
  return 1;
}

// The characters of a URI parameter's value: those of a word (as the scanner joins them,
// bytes above 127 included) and the rest of RFC 3261's paramchar, "[]/:&+$()". A GRUU's
// "gr=urn:uuid:..." holds colons.
bool uri_param_char(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || u >= 0x80 ||
         (ch != '\0' && std::strchr("-_.!~*'`()%[]/:&+$", ch) != nullptr);
}

// A parameter value: a quoted text, a bracketed URI, or a joined word (as written). Inside a
// URI (between angle brackets, or in the request line) the word is read by the characters
// a URI parameter may hold.
int param_value(Context* c, View* out, bool in_uri) {
  const char* start = c->scan.token_text;
  if (in_uri && tok(c) != '"' && tok(c) != '<') {
    const char* limit = c->scan.text + c->scan.length;
    const char* q = start;
    while (q < limit && uri_param_char(*q)) ++q;
    if (q == start) return fail(c, "parameter value expected");
    *out = {start, static_cast<size_t>(q - start)};
    resume_at(c, q);
    return 1;
  }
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
  const bool in_uri = in_brackets != 0 || c->in_request_line;
  if (code == SIP_TOK_PARAM_GENERIC || code == SIP_TOK_PARAM_HIDDEN || code == SIP_TOK_PARAM_HANDLING) {
    if (tok(c) == '=') {
      adv(c);
      if (!param_value(c, &value, in_uri)) return 0;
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
    if (!param_value(c, &value, in_uri)) return 0;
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
      if (in_brackets) {
        if (t->uri_params_length + whole.n + 1 < sizeof t->uri_params) {
          t->uri_params[t->uri_params_length++] = ';';
          std::memcpy(t->uri_params + t->uri_params_length, whole.p, whole.n);
          t->uri_params_length += whole.n;
          t->uri_params[t->uri_params_length] = '\0';
        } else {
          t->uri_params_cut = true;
        }
      }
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace sip_parse
