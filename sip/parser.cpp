// SIP parser: the entry (sip_parse_message), the start line, the loop over the header lines,
// and the clearing of the record between parses. Parameters and URIs are read by
// parser_uri.cpp, the headers by parser_headers.cpp (their common forms straight from the
// bytes by parser_direct.cpp), unusual header sections are rewritten by parser_prefilter.cpp
// and the body is laid out by parser_body.cpp.
#include "sip/parser.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "sip/parser_internal.h"
#include "sip/transport.h"

namespace sip_parse {

namespace {

thread_local const char* t_last_error = "";
thread_local bool t_general_only = false;

// The direct reader when it takes the line, else the token reader.
inline int direct_or(Context* c, int (*direct)(Context*), int (*general)(Context*)) {
  int r = c->direct ? direct(c) : -1;
  return r >= 0 ? r : general(c);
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
  adv_line(c);
  int headers = 0;
  for (;;) {
    int t = tok(c);
    if (t == SIP_TOK_END) break;
    if (t == SIP_TOK_HEADERS_END) {
      if (headers == 0) return fail(c, "no headers");
      if (!identified(c)) return 0;
      return parse_body(c, c->scan.pos, c->scan.length - c->scan.pos);
    }
    if (t == SIP_TOK_LINE_END) {
      adv_line(c);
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

// The text of a request's Via values behind the list: the record's last field.
constexpr size_t kViaMoreText = offsetof(SipMessage, via_more) + offsetof(SipViaMore, text);
static_assert(offsetof(SipMessage, via_more) + sizeof(SipViaMore) + alignof(SipMessage) > sizeof(SipMessage));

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
    {offsetof(SipMessage, content), kViaMoreText, kAlways},
    {kViaMoreText, sizeof(SipMessage), kList},  // read only as far as its length
};

constexpr Region kResponseRegions[] = {
    {0, general_at<SipResponse>(0), kAlways},
    kGeneralRegions<SipResponse>[0], kGeneralRegions<SipResponse>[1], kGeneralRegions<SipResponse>[2],
    kGeneralRegions<SipResponse>[3], kGeneralRegions<SipResponse>[4], kGeneralRegions<SipResponse>[5],
    {general_at<SipResponse>(sizeof(G)), offsetof(SipResponse, server), kAlways},
    {offsetof(SipResponse, server), offsetof(SipResponse, unsupported), kWroteServer},
    {offsetof(SipResponse, unsupported), offsetof(SipResponse, proxy_auth_count), kWroteResponseA},
    {offsetof(SipResponse, proxy_auth_count), offsetof(SipResponse, www_auth_count), kWroteProxyChallenges},
    {offsetof(SipResponse, www_auth_count), offsetof(SipResponse, auth_info), kWroteWwwChallenges},
    {offsetof(SipResponse, auth_info), offsetof(SipResponse, content), kWroteAuthInfo},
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
// `groups`; neighbouring regions are cleared in one go. The table is a constant and the loop
// over it is unrolled, so what is left at run time is one test of `groups` per noted region and
// the clearing calls.
template <const auto& Regions, size_t I>
[[gnu::always_inline]] inline void clear_region(char* b, unsigned groups, size_t& from, size_t& to) {
  constexpr Region r = Regions[I];
  if constexpr (r.when == kList) {
    return;
  } else {
    if constexpr (r.when != kAlways)
      if ((r.when & groups) == 0) return;
    if (r.from != to) {
      if (to > from) clear_bytes(b + from, to - from);
      from = r.from;
    }
    to = r.to;
  }
}

template <const auto& Regions, size_t... I>
inline void clear_regions(void* base, unsigned groups, std::index_sequence<I...>) {
  char* b = static_cast<char*>(base);
  size_t from = 0, to = 0;
  (clear_region<Regions, I>(b, groups, from, to), ...);
  if (to > from) clear_bytes(b + from, to - from);
}

template <const auto& Regions>
inline void clear_regions(void* base, unsigned groups) {
  clear_regions<Regions>(base, groups, std::make_index_sequence<std::size(Regions)>{});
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
  if (response) clear_regions<kResponseRegions>(&out->msg.response, groups);
  else clear_regions<kRequestRegions>(&out->msg.request, groups);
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
  clear_bytes(out->parts, sizeof out->parts);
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
