// Copy support of the parsed-message record.
#include "sip/parsed.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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
constexpr ListRange kRequestLists[] = {
    list_at<Vias>(general_at<SipMessage>(offsetof(SipGeneralHeaders, via))),
    list_at<Contacts>(general_at<SipMessage>(offsetof(SipGeneralHeaders, contact))),
    list_at<RecordRoutes>(general_at<SipMessage>(offsetof(SipGeneralHeaders, record_route))),
    list_at<Routes>(offsetof(SipMessage, request) + offsetof(SipRequestHeaders, route)),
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
