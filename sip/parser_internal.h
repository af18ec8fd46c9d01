// Shared state of the header parser and the body parser for one parse.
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
  kWroteChallenges = 1u << 7,  // a response's challenges and Authentication-Info
  kWroteBody = 1u << 8,        // the session description and the sipfrag line
  kWroteAll = (1u << 9) - 1,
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

// True when the header section [text, text + end) uses a form the scanner does not read
// itself and must be rewritten first: a tab, a blank beside "=", a line folded onto the next,
// or blanks between a header name and its colon.
bool needs_normalising(const char* text, size_t end);

// Where the header section of a message ends (behind the line feed of its first empty line,
// or at the length) and whether that section needs rewriting (needs_normalising), found in
// one pass: sixty-four bytes at a time where SSE2 is available, byte by byte otherwise
// (find_header_section_bytes, which tests compare with it).
struct HeaderSection {
  size_t end;
  bool unusual;
};
HeaderSection find_header_section(const char* text, size_t length);
HeaderSection find_header_section_bytes(const char* text, size_t length);

// Lays out the body [start, start + length) once the headers are read. 0 when it fails.
int parse_body(Context* c, size_t start, size_t length);

// Parses a session description in [start, start + length) into the record's SipSdp.
int parse_sdp(Context* c, const char* text, size_t length);

// Copies n bytes from src to dst (not overlapping). Short texts, the usual case, are moved in
// at most two overlapping loads and stores each way, without a call; neither side is touched
// outside its n bytes.
inline void copy_text(char* dst, const char* src, size_t n) {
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
// to the field.
inline int store(Context*, char* dst, size_t size, const char* src, size_t n) {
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

}  // namespace sip_parse
