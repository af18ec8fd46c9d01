// Copy support of the parsed-message record.
#include "sip/parsed.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sip/parser_internal.h"

namespace {

template <typename T>
T* moved_into(T* ptr, const T* old_target, T* new_target) {
  return ptr == old_target ? new_target : ptr;
}

}  // namespace

void sip_parsed_rebase(SipParsedMessage* dst, const SipParsedMessage* src) {
  if (dst == nullptr || src == nullptr) return;
  SipSdp** sdp = nullptr;
  char** body_text = nullptr;
  SipBodyPart** parts = nullptr;
  if (dst->kind == SIP_PARSED_RESPONSE) {
    sdp = &dst->msg.response.sdp;
    body_text = &dst->msg.response.body_text;
    parts = &dst->msg.response.parts;
  } else if (dst->kind == SIP_PARSED_REQUEST) {
    sdp = &dst->msg.request.sdp;
    body_text = &dst->msg.request.body_text;
    parts = &dst->msg.request.parts;
  }
  if (sdp != nullptr) {
    *sdp = moved_into(*sdp, const_cast<SipSdp*>(&src->sdp), &dst->sdp);
    *body_text = moved_into(*body_text, const_cast<char*>(src->body_text), dst->body_text);
    *parts = moved_into(*parts, const_cast<SipBodyPart*>(src->parts), dst->parts);
  }
  if (dst->part_count < 0) dst->part_count = 0;
  if (dst->part_count > SIP_MAX_BODY_PARTS) dst->part_count = SIP_MAX_BODY_PARTS;
  sip_body_parts_rebase(dst->parts, dst->part_count, SIP_MAX_BODY_PARTS, src->part_area,
                        SIP_PART_AREA_SIZE, dst->part_area);
}

bool sip_list_entry_empty(const SipVia& via) {
  return via.version[0] == '\0' && via.transport == 0 && via.host[0] == '\0' && via.branch[0] == '\0';
}

bool sip_list_entry_empty(const SipContact& contact) {
  return contact.display_name[0] == '\0' && contact.uri.user[0] == '\0' && contact.uri.host[0] == '\0';
}

bool sip_list_entry_empty(const SipRoute& route) {
  return route.display_name[0] == '\0' && route.uri.user[0] == '\0' && route.uri.host[0] == '\0' &&
         route.loose_route == 0;
}

void sip_list_entry_mark_empty(SipVia* via) {
  via->version[0] = '\0';
  via->transport = 0;
  via->host[0] = '\0';
  via->branch[0] = '\0';
}

void sip_list_entry_mark_empty(SipContact* contact) {
  contact->display_name[0] = '\0';
  contact->uri.user[0] = '\0';
  contact->uri.host[0] = '\0';
}

void sip_list_entry_mark_empty(SipRoute* route) {
  route->display_name[0] = '\0';
  route->uri.user[0] = '\0';
  route->uri.host[0] = '\0';
  route->loose_route = 0;
}

namespace {

// One list of a message record: where it lies, and how to copy it.
struct ListRange {
  size_t offset, size;
  void (*copy)(char* dst, const char* src);
};

// Copies a list whole up to the entry after its last filled one (that entry may be read as a
// fresh record); behind it only the fields that end a list, which are empty.
template <typename T, size_t N>
void copy_list(char* dst, const char* src) {
  T* d = reinterpret_cast<T*>(dst);
  const T* s = reinterpret_cast<const T*>(src);
  size_t whole = 1;
  for (size_t i = N; i-- > 0;) {
    if (!sip_list_entry_empty(s[i])) {
      whole = i + 2;
      break;
    }
  }
  if (whole > N) whole = N;
  std::memcpy(d, s, whole * sizeof(T));
  for (size_t i = whole; i < N; ++i) sip_list_entry_mark_empty(&d[i]);
}

// The list of array type A at offset.
template <typename A>
constexpr ListRange list_at(size_t offset) {
  return {offset, sizeof(A), copy_list<std::remove_extent_t<A>, std::extent_v<A>>};
}

// Copies the block [0, size) of a message record: the lists (in the order of the record) by
// copy_list, the bytes between them as they are.
template <size_t N>
void copy_around(void* dst, const void* src, size_t size, const ListRange (&lists)[N]) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  size_t from = 0;
  for (const ListRange& l : lists) {
    std::memcpy(d + from, s + from, l.offset - from);
    l.copy(d + l.offset, s + l.offset);
    from = l.offset + l.size;
  }
  std::memcpy(d + from, s + from, size - from);
}

template <typename M>
constexpr size_t general_at(size_t member) {
  return offsetof(M, general) + member;
}

using Vias = decltype(SipGeneralHeaders::via);
using Contacts = decltype(SipGeneralHeaders::contact);
using RecordRoutes = decltype(SipGeneralHeaders::record_route);
using Routes = decltype(SipRequestHeaders::route);

constexpr ListRange kResponseLists[] = {
    list_at<Vias>(general_at<SipResponse>(offsetof(SipGeneralHeaders, via))),
    list_at<Contacts>(general_at<SipResponse>(offsetof(SipGeneralHeaders, contact))),
    list_at<RecordRoutes>(general_at<SipResponse>(offsetof(SipGeneralHeaders, record_route))),
};
// The text of the Via values behind the list, as far as its length (the words before it,
// which hold the length, come first in the record and are copied already).
void copy_via_more_text(char* dst, const char* src) {
  const SipViaMore* s = reinterpret_cast<const SipViaMore*>(src - offsetof(SipViaMore, text));
  size_t n = s->length > 0 ? static_cast<size_t>(s->length) : 0;
  if (n > sizeof s->text) n = sizeof s->text;
  std::memcpy(dst, src, n);
}

constexpr ListRange kRequestLists[] = {
    list_at<Vias>(general_at<SipMessage>(offsetof(SipGeneralHeaders, via))),
    list_at<Contacts>(general_at<SipMessage>(offsetof(SipGeneralHeaders, contact))),
    list_at<RecordRoutes>(general_at<SipMessage>(offsetof(SipGeneralHeaders, record_route))),
    list_at<Routes>(offsetof(SipMessage, request) + offsetof(SipRequestHeaders, route)),
    {offsetof(SipMessage, via_more) + offsetof(SipViaMore, text), SIP_VIA_MORE_SIZE, copy_via_more_text},
};
static_assert(offsetof(SipGeneralHeaders, via) < offsetof(SipGeneralHeaders, contact) &&
              offsetof(SipGeneralHeaders, contact) < offsetof(SipGeneralHeaders, record_route) &&
              offsetof(SipMessage, general) < offsetof(SipMessage, request));

void copy_sdp(SipSdp* dst, const SipSdp* src) {
  std::memcpy(dst, src, offsetof(SipSdp, media));
  for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
    const SipSdpMedia& m = src->media[i];
    // The tables of a description are read only behind a media text.
    std::memcpy(&dst->media[i], &m, m.media[0] != '\0' ? sizeof m : offsetof(SipSdpMedia, attributes));
  }
}

}  // namespace

void sip_parsed_copy(SipParsedMessage* dst, const SipParsedMessage* src) {
  if (dst == nullptr || src == nullptr || dst == src) return;
  dst->kind = src->kind;
  dst->status = src->status;
  if (src->kind == SIP_PARSED_REQUEST)
    copy_around(&dst->msg.request, &src->msg.request, sizeof(SipMessage), kRequestLists);
  else if (src->kind == SIP_PARSED_RESPONSE)
    copy_around(&dst->msg.response, &src->msg.response, sizeof(SipResponse), kResponseLists);
  else
    std::memcpy(&dst->msg, &src->msg, sizeof dst->msg);
  std::memcpy(dst->source, src->source, sizeof dst->source);
  dst->source_port = src->source_port;
  dst->defects = src->defects;
  copy_sdp(&dst->sdp, &src->sdp);
  std::memcpy(dst->body_text, src->body_text, sizeof dst->body_text);
  dst->part_count = src->part_count;
  std::memcpy(dst->parts, src->parts, sizeof dst->parts);
  std::memcpy(dst->part_area, src->part_area,
              sip_body_parts_extent(src->parts, src->part_count, SIP_MAX_BODY_PARTS, src->part_area,
                                    SIP_PART_AREA_SIZE));
  sip_parsed_rebase(dst, src);
  // What the copy holds was not written by a parse into it.
  sip_parsed_forget(dst);
}

void sip_parsed_forget(SipParsedMessage* record) {
  if (record != nullptr) std::memset(&record->note, 0, sizeof record->note);
}

namespace {

using namespace sip_parse;

// The C library's memcpy, called through a pointer the compiler cannot see through: its
// vector code is quicker on the few hundred to few thousand bytes moved here than the string
// instruction the compiler would put in line for a copy of a size known only at run time.
void* (*volatile g_memcpy)(void*, const void*, size_t) = std::memcpy;
inline void copy_bytes(void* dst, const void* src, size_t n) { g_memcpy(dst, src, n); }

// The stretches of a message member in the parser's blocks: each is moved when a note names
// its block (kAlways: always); the lists go by their own counts.
constexpr unsigned kAlways = 0;
constexpr unsigned kListBlock = 1u << 31;

struct Stretch {
  size_t from, to;
  unsigned when;
};

using G = SipGeneralHeaders;
using Q = SipRequestHeaders;

template <typename M>
constexpr size_t at_general(size_t member) {
  return offsetof(M, general) + member;
}

template <typename M>
constexpr Stretch kGeneralStretches[] = {
    {at_general<M>(offsetof(G, via)), at_general<M>(offsetof(G, from)), kListBlock},
    {at_general<M>(offsetof(G, from)), at_general<M>(offsetof(G, contact)), kAlways},
    {at_general<M>(offsetof(G, contact)), at_general<M>(offsetof(G, accept)), kListBlock},
    {at_general<M>(offsetof(G, accept)), at_general<M>(offsetof(G, record_route)), kWroteGeneralA},
    {at_general<M>(offsetof(G, record_route)), at_general<M>(offsetof(G, require)), kListBlock},
    {at_general<M>(offsetof(G, require)), at_general<M>(sizeof(G)), kWroteGeneralB},
};

constexpr size_t at_request(size_t member) { return offsetof(SipMessage, request) + member; }

constexpr size_t kViaMoreText = offsetof(SipMessage, via_more) + offsetof(SipViaMore, text);
static_assert(offsetof(SipMessage, via_more) + sizeof(SipViaMore) + alignof(SipMessage) > sizeof(SipMessage));

constexpr Stretch kRequestStretches[] = {
    {0, at_general<SipMessage>(0), kAlways},
    kGeneralStretches<SipMessage>[0], kGeneralStretches<SipMessage>[1], kGeneralStretches<SipMessage>[2],
    kGeneralStretches<SipMessage>[3], kGeneralStretches<SipMessage>[4], kGeneralStretches<SipMessage>[5],
    {at_general<SipMessage>(sizeof(G)), at_request(0), kAlways},
    {at_request(0), at_request(offsetof(Q, max_forwards)), kWroteRequestA},
    {at_request(offsetof(Q, max_forwards)), at_request(offsetof(Q, route)), kAlways},
    {at_request(offsetof(Q, route)), at_request(offsetof(Q, subject)), kListBlock},
    {at_request(offsetof(Q, subject)), at_request(offsetof(Q, refer_to)), kWroteSubject},
    {at_request(offsetof(Q, refer_to)), offsetof(SipMessage, content), kWroteRequestB},
    {offsetof(SipMessage, content), kViaMoreText, kAlways},
    {kViaMoreText, sizeof(SipMessage), kListBlock},  // moved as far as its length
};

constexpr Stretch kResponseStretches[] = {
    {0, at_general<SipResponse>(0), kAlways},
    kGeneralStretches<SipResponse>[0], kGeneralStretches<SipResponse>[1], kGeneralStretches<SipResponse>[2],
    kGeneralStretches<SipResponse>[3], kGeneralStretches<SipResponse>[4], kGeneralStretches<SipResponse>[5],
    {at_general<SipResponse>(sizeof(G)), offsetof(SipResponse, server), kAlways},
    {offsetof(SipResponse, server), offsetof(SipResponse, unsupported), kWroteServer},
    {offsetof(SipResponse, unsupported), offsetof(SipResponse, proxy_auth_count), kWroteResponseA},
    {offsetof(SipResponse, proxy_auth_count), offsetof(SipResponse, www_auth_count), kWroteProxyChallenges},
    {offsetof(SipResponse, www_auth_count), offsetof(SipResponse, auth_info), kWroteWwwChallenges},
    {offsetof(SipResponse, auth_info), offsetof(SipResponse, content), kWroteAuthInfo},
    {offsetof(SipResponse, content), sizeof(SipResponse), kAlways},
};

template <size_t N>
constexpr bool gapless(const Stretch (&stretches)[N], size_t size) {
  size_t at = 0;
  for (const Stretch& r : stretches) {
    if (r.from != at || r.to < r.from) return false;
    at = r.to;
  }
  return at == size;
}
static_assert(gapless(kRequestStretches, sizeof(SipMessage)));
static_assert(gapless(kResponseStretches, sizeof(SipResponse)));

// Moves the stretches that are always moved or whose block is in `blocks`, neighbours in one go.
template <size_t N>
void move_stretches(void* dst, const void* src, const Stretch (&stretches)[N], unsigned blocks) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  size_t from = 0, to = 0;
  for (const Stretch& r : stretches) {
    const bool move = r.when != kListBlock && (r.when == kAlways || (r.when & blocks) != 0);
    if (!move) continue;
    if (r.from != to) {
      if (to > from) copy_bytes(d + from, s + from, to - from);
      from = r.from;
    }
    to = r.to;
  }
  if (to > from) copy_bytes(d + from, s + from, to - from);
}

// A list's entries up to the one after the further of the two ends (that entry and those
// behind it are in src as in a fresh record).
template <typename T, size_t N>
void move_entries(T (&dst)[N], const T (&src)[N], int reached, int had) {
  int last = reached > had ? reached : had;
  if (last < 0) last = 0;
  const size_t n = static_cast<size_t>(last) + 1 < N ? static_cast<size_t>(last) + 1 : N;
  copy_bytes(dst, src, n * sizeof(T));
}

// The Via text behind the list as far as src's length (its words are moved with their stretch).
void copy_via_more_text(SipViaMore* dst, const SipViaMore* src) {
  size_t n = src->length > 0 ? static_cast<size_t>(src->length) : 0;
  if (n > sizeof src->text) n = sizeof src->text;
  copy_bytes(dst->text, src->text, n);
}

void move_tables(SipSdpCodec* dst_attributes, SipSdpFmtp* dst_fmtp, const SipSdpCodec* attributes,
                 const SipSdpFmtp* fmtp, int used, int had) {
  size_t n = static_cast<size_t>(used > had ? used : had);
  if (n > static_cast<size_t>(SIP_SDP_MAX_ATTRIBUTES)) n = SIP_SDP_MAX_ATTRIBUTES;
  copy_bytes(dst_attributes, attributes, n * sizeof *attributes);
  copy_bytes(dst_fmtp, fmtp, n * sizeof *fmtp);
}

}  // namespace

void sip_parsed_copy_noted(SipParsedMessage* dst, const SipParsedMessage* src, const SipParseNote* dst_had) {
  if (dst == nullptr || src == nullptr || dst == src) return;
  const SipParseNote& now = src->note;
  if (dst_had == nullptr || dst_had->kind != now.kind || now.kind != src->kind ||
      (src->kind != SIP_PARSED_REQUEST && src->kind != SIP_PARSED_RESPONSE)) {
    sip_parsed_copy(dst, src);
    // The tables of media descriptions src does not have are empty in src: from now on dst's
    // are too, as the next noted copy into dst expects.
    copy_bytes(&dst->sdp, &src->sdp, sizeof dst->sdp);
    return;
  }
  const SipParseNote& had = *dst_had;
  const unsigned blocks = now.groups | had.groups;
  dst->kind = src->kind;
  dst->status = src->status;
  SipGeneralHeaders* dg;
  const SipGeneralHeaders* sg;
  if (src->kind == SIP_PARSED_REQUEST) {
    move_stretches(&dst->msg.request, &src->msg.request, kRequestStretches, blocks);
    move_entries(dst->msg.request.request.route, src->msg.request.request.route, now.route, had.route);
    copy_via_more_text(&dst->msg.request.via_more, &src->msg.request.via_more);
    dg = &dst->msg.request.general;
    sg = &src->msg.request.general;
  } else {
    move_stretches(&dst->msg.response, &src->msg.response, kResponseStretches, blocks);
    dg = &dst->msg.response.general;
    sg = &src->msg.response.general;
  }
  move_entries(dg->via, sg->via, now.via, had.via);
  move_entries(dg->contact, sg->contact, now.contact, had.contact);
  move_entries(dg->record_route, sg->record_route, now.record_route, had.record_route);
  std::memcpy(dst->source, src->source, sizeof dst->source);
  dst->source_port = src->source_port;
  dst->defects = src->defects;
  if (blocks & kWroteBody) {
    copy_bytes(&dst->sdp, &src->sdp, offsetof(SipSdp, attributes));
    move_tables(dst->sdp.attributes, dst->sdp.fmtp, src->sdp.attributes, src->sdp.fmtp, now.tables[0], had.tables[0]);
    const uint32_t media = now.media | had.media;
    for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
      if (!(media & (1u << i))) continue;
      SipSdpMedia& d = dst->sdp.media[i];
      const SipSdpMedia& m = src->sdp.media[i];
      copy_bytes(&d, &m, offsetof(SipSdpMedia, attributes));
      move_tables(d.attributes, d.fmtp, m.attributes, m.fmtp, now.tables[i + 1], had.tables[i + 1]);
    }
    copy_bytes(dst->body_text, src->body_text, sizeof dst->body_text);
  }
  dst->part_count = src->part_count;
  copy_bytes(dst->parts, src->parts, sizeof dst->parts);
  copy_bytes(dst->part_area, src->part_area,
              sip_body_parts_extent(src->parts, src->part_count, SIP_MAX_BODY_PARTS, src->part_area,
                                    SIP_PART_AREA_SIZE));
  sip_parsed_rebase(dst, src);
  sip_parsed_forget(dst);
}
