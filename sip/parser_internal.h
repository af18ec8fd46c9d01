// Shared state and reading helpers of the parser's files (start line, URIs, headers, the forms
// read straight from the bytes, the prefilter, the body) for one parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sip/parser.h"

namespace sip_parse {

// A text held as a view into the datagram.
struct View {
  const char* p;
  size_t n;
};

// Blocks of rarely used header fields, each noted when a header that writes it is read, so
// that the next parse into the record clears it only then (SipParseNote::groups).
enum : unsigned {
  kWroteGeneralA = 1u << 0,    // Accept .. Organization of the general headers
  kWroteGeneralB = 1u << 1,    // Require .. MIME-Version of the general headers
  kWroteRequestA = 1u << 2,    // Alert-Info .. In-Reply-To of a request
  kWroteSubject = 1u << 3,     // a request's Subject
  kWroteRequestB = 1u << 4,    // Refer-To .. the credentials of a request
  kWroteServer = 1u << 5,      // a response's Server
  kWroteResponseA = 1u << 6,   // Unsupported .. Min-Expires of a response
  kWroteProxyChallenges = 1u << 7,  // a response's Proxy-Authenticate challenges
  kWroteBody = 1u << 8,        // the session description and the sipfrag line (a body was read)
  kWroteWwwChallenges = 1u << 9,    // a response's WWW-Authenticate challenges
  kWroteAuthInfo = 1u << 10,        // a response's Authentication-Info
  kWroteAll = (1u << 11) - 1,
};

struct Context {
  SipScanner scan;
  SipParsedMessage* out;
  SipGeneralHeaders* general;
  SipContentType* content;
  SipMessage* request;    // null for a response
  SipResponse* response;  // null for a request
  const char* error;      // first failure; null while all is well
  int stop;               // 1: the parse ended early with success
  const char* prev_end;   // end of the token before the current one

  // Tag collector, cleared at the end of every header.
  char tag[64];
  int tag_set;

  // List indexes.
  int via_count, contact_count, accept_count, allow_count, accept_language_count;
  int accept_encoding_count, disposition_count, content_language_count, call_info_count;
  int in_reply_to_count, route_count, record_route_count;
  // Entries of the Via, Contact, Record-Route and Route lists cleared so far.
  int via_begun, contact_begun, record_route_begun, route_begun;
  int from_seen, to_seen;  // a From or To header was read
  int call_id_seen, cseq_seen, content_length_seen;  // each may come once only
  int in_request_line;     // the request URI is being read
  const char* number_end;  // end of a telephone number read in the request URI, blanks and all
  int uri_whole;           // URIs of this header are addresses: 1 host never cut, 2 nothing cut

  // Method flags: the method read last was INVITE / MESSAGE.
  int method_invite, method_message;

  // Challenge collector.
  SipChallenge challenge;

  // Body state.
  int64_t content_length;  // -1 when the message had none
  int message_armed;       // a Content-Length arrived while the MESSAGE flag was set
  int kind_armed;          // a Content-Type other than sdp, sipfrag or multipart
  char boundary[100];
  size_t boundary_length;
  View mime_type, mime_disposition, mime_encoding, mime_version;
  char mime_language[128];
  unsigned media_begun;    // bit i: media description i was begun
  int direct;              // common header forms are read straight from the bytes
  unsigned written;        // blocks of the record this parse wrote besides those always cleared
};

// Notes that the parse reached media description i. Its attribute and format tables are
// empty then: the parse entry clears every entry an earlier parse left in use.
void begin_media(Context* c, int i);

// sip_scan_next for a caller that has just had -1 from sip_scan_quick at this place: the
// quick cases are not tried a second time.
int sip_scan_full(SipScanner* s);

// sip_scan_next for a scanner at the start of a line, where a usual header name is likely:
// that name is tried first, without the quick cases that cannot take a letter.
int sip_scan_line_start(SipScanner* s);

// The scanner's rules without its shortcuts: the same token as sip_scan_next in every state,
// found the slow way. Tests compare the two.
int sip_scan_rules(SipScanner* s);

// The end of the run of token characters at p when the scanner, inside a line (not at its
// start), takes that run whole as one number, hexadecimal word or token, with its code in
// *code; 0 when the run is empty, begins a global number or an escape, or a fixed word matches
// there. The header readers that work on the bytes themselves use it to stay with the tokens.
size_t sip_scan_plain_run(const SipScanner* s, size_t p, int* code);

// The end of the run of letters, digits, ".", "-" and "_" at p when the scanner, inside a line,
// takes exactly that run as one number, hexadecimal word or token (no other token character
// follows it and no fixed word matches there); else 0. One pass over the run, for the words of
// user parts, hosts and parameter values.
size_t sip_scan_plain_part(const SipScanner* s, size_t p);

// The end of one to `max` (at most ten) digits at p that the scanner, inside a line, takes as
// one number (no token character follows them); else 0. Where it is not 0 it is the end
// sip_scan_plain_run gives there, with the number's code. The digits' value, found in the same
// pass, goes to *value where the end is not 0.
size_t direct_number(const SipScanner* s, size_t p, size_t max, uint64_t* value);

// Whether this thread's parses may read the common header forms straight from the bytes
// (the default) or must take every header token by token. Both give the same record; tests
// and a fuzz target compare them.
void set_direct_headers(bool on);
bool direct_headers();

// Sets n bytes at p to zero.
void clear_bytes(void* p, size_t n);

// Records a failure (the first one wins) and returns 0.
int fail(Context* c, const char* why);

// True when the text begins with a line that can start a SIP message: "SIP/2.0 " first (a
// response), or a first line ending in " SIP/2.0" (a request). Random bytes fail it at once,
// so the costlier rescue passes are spent only on what may be a message.
bool plausible_start_line(const char* text, size_t length);

// Where the header section of a message ends (behind the line feed of its first empty line,
// or at the length) and whether that section uses a form the scanner does not read itself and
// must be rewritten first (a tab, a blank beside "=", a line folded onto the next, or blanks
// between a header name and its colon), found in one pass: sixty-four bytes at a time where
// SSE2 is available, byte by byte otherwise (find_header_section_bytes, which tests compare
// with it).
struct HeaderSection {
  size_t end;
  bool unusual;
};
HeaderSection find_header_section(const char* text, size_t length);
HeaderSection find_header_section_bytes(const char* text, size_t length);

// Writes the message into `to` (same length, so every offset and the body stay where they
// were) with the header section [text, text + end) in the plain form the scanner reads.
void normalise(const char* text, size_t length, size_t end, char* to);

// This thread's buffer of SIP_SOCKET_BUFFER bytes for the rewritten copy of a message.
char* normalised_area();

// Lays out the body [start, start + length) once the headers are read. 0 when it fails.
int parse_body(Context* c, size_t start, size_t length);

// Parses a session description in [start, start + length) into the record's SipSdp.
int parse_sdp(Context* c, const char* text, size_t length);

// Copies n bytes from src to dst (not overlapping). Short texts, the usual case, are moved in
// at most two overlapping loads and stores each way, without a call; neither side is touched
// outside its n bytes.
[[gnu::always_inline]] inline void copy_text(char* dst, const char* src, size_t n) {
  if (n >= 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n > 0) {
    char a = src[0], b = src[n / 2], e = src[n - 1];
    dst[0] = a;
    dst[n / 2] = b;
    dst[n - 1] = e;
  }
}

// Copies n bytes into a text field of `size` bytes with its terminator; a longer value is cut
// to the field. A field of no bytes (a value the caller does not keep) is left untouched.
[[gnu::always_inline]] inline int store(Context*, char* dst, size_t size, const char* src, size_t n) {
  if (size == 0) return 1;
  if (n >= size) n = size - 1;
  copy_text(dst, src, n);
  dst[n] = '\0';
  return 1;
}

template <size_t N>
inline int store(Context* c, char (&dst)[N], const char* src, size_t n) {
  return store(c, dst, N, src, n);
}
template <size_t N>
inline int store(Context* c, char (&dst)[N], View v) {
  return store(c, dst, N, v.p, v.n);
}

// Decimal digits to a number; fails above 2^31-1.
int to_int(Context* c, const char* p, size_t n, int32_t* value);

// ---------------------------------------------------------------------------------------------
// Reading tokens: helpers of the start line and header readers in every file of the parser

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

// The characters of a header name.
inline constexpr ByteSet kNameChars("-.!%*_+`'~", true, false);
inline bool is_name_char(unsigned char ch) { return kNameChars.on[ch]; }

inline constexpr size_t kValueMax = 350;  // a value form holds at most 349 characters

inline int tok(Context* c) { return c->scan.token; }
inline void adv(Context* c) {
  c->prev_end = c->scan.token_text + c->scan.token_length;
  if (sip_scan_quick(&c->scan) < 0) sip_scan_full(&c->scan);
}
// adv for a scanner that stands at the start of a line (after a line end token).
inline void adv_line(Context* c) {
  c->prev_end = c->scan.token_text + c->scan.token_length;
  sip_scan_line_start(&c->scan);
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
  if (sip_scan_quick(&c->scan) < 0) sip_scan_full(&c->scan);
  c->prev_end = p;
}

inline bool is_word(int t) {
  switch (t) {
    case SIP_TOK_TOKEN: case SIP_TOK_HEX_TOKEN: case SIP_TOK_KW_SIP: case SIP_TOK_KW_IP:
    case SIP_TOK_METHOD: case SIP_TOK_KW_PHONE: case SIP_TOK_KW_DIGEST: case SIP_TOK_GLOBAL_NUMBER:
      return true;
    default:
      return false;
  }
}
inline bool is_piece(int t) {
  return is_word(t) || t == SIP_TOK_NUMBER || t == SIP_TOK_ESCAPED || t == '"';
}
inline bool is_line_end(int t) {
  return t == SIP_TOK_LINE_END || t == SIP_TOK_HEADERS_END || t == SIP_TOK_END;
}
inline void skip_lws(Context* c) {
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
inline int joined(Context* c, Buf* out) {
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
inline int end_header(Context* c) {
  skip_lws(c);
  if (!is_line_end(tok(c))) return fail(c, "unexpected text in header");
  return 1;
}

// Everything up to the line end, as written (trailing blanks dropped).
inline View rest_of_line(Context* c) {
  const char* start = c->scan.token_text;
  const char* end = start;
  while (!is_line_end(tok(c))) {
    if (tok(c) != SIP_TOK_LWS) end = tok_end(c);
    adv(c);
  }
  return {start, static_cast<size_t>(end - start)};
}

// The code of a method name as written in capitals, or 0.
inline int method_of(View v) {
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

inline int method_code(Context* c, View v) {
  int code = method_of(v);
  c->method_invite = code == SIP_METHOD_INVITE;
  c->method_message = code == SIP_METHOD_MESSAGE;
  return code;
}

// A method token or another word; -1 when the current token is neither.
inline int read_method(Context* c) {
  if (tok(c) != SIP_TOK_METHOD && !is_word(tok(c))) return -1;
  int code = method_code(c, tv(c));
  adv(c);
  return code;
}

inline int read_number(Context* c, int32_t* value) {
  if (tok(c) != SIP_TOK_NUMBER) return fail(c, "number expected");
  if (!to_int(c, c->scan.token_text, c->scan.token_length, value)) return 0;
  adv(c);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Parameters, URIs and name-addresses (parser_uri.cpp)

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
  // Every other parameter inside the brackets (";gr=urn:uuid:...", ";gr", ";ob") as written:
  // a Contact keeps them with its URI, the dialog's target.
  char uri_params[256];
  size_t uri_params_length = 0;
  bool uri_params_cut = false;
};

// Appends a text to the parameter text dst (`size` bytes), after `sep` when dst is not empty.
int append_joined(Context* c, char* dst, size_t size, const char* sep, View v);

// A parameter value: a quoted text, a bracketed URI, or a joined word (as written).
// in_uri: the value stands inside a URI (between angle brackets or in the request line), where
// it may hold the characters of RFC 3261's paramchar, ":" among them.
int param_value(Context* c, View* out, bool in_uri = false);

// One parameter at the current token into the target; 0 with no error when the token is not
// a parameter.
int param(Context* c, Target* t, int in_brackets);

// "sip" ":" [user "@"] host [":" port] parameters ["?" headers]; a URI of another scheme is
// passed over with nothing stored.
int parse_uri(Context* c, Target* t, int in_brackets);

// Display name, then "<" URI ">" or a bare URI, then parameters.
int parse_name_addr(Context* c, Target* t, char* display, size_t display_size);

// weekday "," day month year hh:mm:ss "GMT", or parts of it.
int parse_date(Context* c, SipDate* d);

// Seconds or a date.
int parse_expiry(Context* c, SipExpiry* e);

// ---------------------------------------------------------------------------------------------
// Headers (parser_headers.cpp)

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

// Reads the header line at the current token, a header name, with its reader.
int header(Context* c);

// The Content-Type's value [start, end) is read: the media type as written, and the kind of
// body it announces.
void content_type_read(Context* c, const char* start, const char* end, View type, View sub, bool params);

// The domain of a challenge as stored: the part after "sip:" when the value is a SIP URI.
View challenge_domain(View v);

// The qop of a challenge after a qop value (the quoted text): comma-separated words, auth-int
// wins over what came before.
int32_t challenge_qop(View v, int32_t qop);

// A challenge read whole joins the response's list, and the collector starts again.
int challenge_done(Context* c, bool proxy);

// ---------------------------------------------------------------------------------------------
// The common header forms, read straight from the bytes (parser_direct.cpp)
//
// Each returns -1, with nothing changed, when the line is not in the form it reads; the token
// reader then reads it.

// Start lines, at the line's first token.
int direct_status_line(Context* c);
int direct_request_line(Context* c);

// The header line is done at its line end at cr: the scanner goes on there, as the token reader
// would reach it, and the header ends; CR LF before a letter is that token set at once.
int direct_line_done(Context* c, size_t cr);

// Header values, from the first byte p of the value.
int direct_via(Context* c, size_t p);
int direct_from(Context* c, size_t p);
int direct_to(Context* c, size_t p);
int direct_cseq(Context* c, size_t p);
int direct_contact(Context* c, size_t p);
int direct_record_route(Context* c, size_t p);
int direct_content_length(Context* c, size_t p);
int direct_max_forwards(Context* c, size_t p);
int direct_www_authenticate(Context* c, size_t p);
int direct_proxy_authenticate(Context* c, size_t p);
int direct_user_agent(Context* c, size_t p);
int direct_server(Context* c, size_t p);
int direct_content_type(Context* c, size_t p);
int direct_subject(Context* c, size_t p);

}  // namespace sip_parse
