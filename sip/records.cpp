// Initial values of the SIP message records and the method-name table.
#include "sip/records.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "sip/strings.h"

// Puts message records into their starting state and looks after the text that lies beside them.
// sip_msg_init works down through the nested initialisers, and each passes a 0 from below up to
// its caller. Via values behind the fixed list are packed one after another into a single text
// area, which sip_via_more_add fills and sip_via_more_next walks. For body parts, whose pointers
// reach into their owner's text area, one function measures how much of the area is in use and
// another moves the pointers after a copy. The method table is indexed by the SipMethod code, so
// its order must follow that enum.
const char* const sip_method_names[SIP_METHOD_COUNT] = {
    "",        "ACK",   "BYE",       "CANCEL", "INVITE", "OPTIONS", "REGISTER",   "REFER",
    "SUBSCRIBE", "NOTIFY", "INFO", "MESSAGE", "UPDATE", "BYE_REQ", "NOTIFY_REQ", "PING",
};

const char* sip_method_name(int32_t method) {
  if (method < 0 || method >= SIP_METHOD_COUNT) return "";
  return sip_method_names[method];
}

// Texts are emptied by their first byte alone, so old bytes stay behind the terminator and two
// initialised records need not be equal byte for byte.
int sip_uri_init(SipUri* uri) {
  if (uri == nullptr) return 0;
  uri->user[0] = '\0';
  uri->host[0] = '\0';
  uri->port = 0;
  uri->params[0] = '\0';
  uri->transport[0] = '\0';
  uri->user_param[0] = '\0';
  uri->method_param[0] = '\0';
  uri->maddr[0] = '\0';
  uri->replaces[0] = '\0';
  uri->num_param = 0;
  return 1;
}

int sip_via_init(SipVia* via) {
  if (via == nullptr) return 0;
  // Zeroing leaves transport at 0, outside the codes 1 to 4, so the Via cannot be written until a
  // transport is set.
  std::memset(via, 0, sizeof *via);
  return 1;
}

static int name_addr_init(SipNameAddr* addr) {
  // The check comes before the address of the nested URI is formed, so a null record never reaches
  // sip_uri_init.
  if (addr == nullptr) return 0;
  addr->display_name[0] = '\0';
  if (!sip_uri_init(&addr->uri)) return 0;
  addr->tag[0] = '\0';
  return 1;
}

int sip_from_init(SipNameAddr* from) { return name_addr_init(from); }

int sip_to_init(SipNameAddr* to) { return name_addr_init(to); }

int sip_cseq_init(SipCSeq* cseq) {
  if (cseq == nullptr) return 0;
  // 0 is a legal sequence number, so -1 marks one that is not set.
  cseq->number = -1;
  cseq->method = SIP_METHOD_NONE;
  return 1;
}

int sip_date_init(SipDate* date) {
  if (date == nullptr) return 0;
  date->weekday[0] = '\0';
  date->day = 0;
  date->month[0] = '\0';
  // Hour, minute and second can really be 0, so -1 stands for unset; the day can use 0 because no
  // month has a day 0.
  date->year = -1;
  date->hour = -1;
  date->minute = -1;
  date->second = -1;
  date->zone[0] = '\0';
  return 1;
}

int sip_expiry_init(SipExpiry* expiry) {
  if (expiry == nullptr) return 0;
  // The kind decides whether the other fields count: 0 seconds with kind SIP_EXPIRY_SECONDS is a
  // real value that means immediate expiry, while here it means nothing.
  expiry->kind = SIP_EXPIRY_ABSENT;
  expiry->seconds = 0;
  return sip_date_init(&expiry->date);
}

int sip_contact_init(SipContact* contact) {
  if (contact == nullptr) return 0;
  contact->display_name[0] = '\0';
  if (!sip_uri_init(&contact->uri)) return 0;
  contact->q[0] = '\0';
  contact->action[0] = '\0';
  return sip_expiry_init(&contact->expires);
}

int sip_route_init(SipRoute* route) {
  if (route == nullptr) return 0;
  route->display_name[0] = '\0';
  return sip_uri_init(&route->uri);
}

// Once g is known to be non-null, the nested calls receive addresses of its own members, so their
// null checks cannot fail.
int sip_general_headers_init(SipGeneralHeaders* g) {
  if (g == nullptr) return 0;
  for (SipVia& via : g->via)
    if (!sip_via_init(&via)) return 0;
  if (!sip_from_init(&g->from)) return 0;
  if (!sip_to_init(&g->to)) return 0;
  g->call_id[0] = '\0';
  if (!sip_cseq_init(&g->cseq)) return 0;
  for (SipContact& contact : g->contact)
    if (!sip_contact_init(&contact)) return 0;
  for (SipAcceptKind& accept : g->accept) {
    accept.kind = SIP_CONTENT_NONE;
    accept.text[0] = '\0';
  }
  // Received-only lists are cleared too, so a record the user agent builds holds no stale text.
  std::memset(g->accept_language, 0, sizeof g->accept_language);
  std::memset(g->accept_encoding, 0, sizeof g->accept_encoding);
  for (SipCallInfo& info : g->call_info) {
    info.uri[0] = '\0';
    info.purpose = 0;
    info.answer_after[0] = '\0';
    info.scheme = SIP_INFO_SCHEME_NONE;
  }
  if (!sip_date_init(&g->date)) return 0;
  if (!sip_expiry_init(&g->expires)) return 0;
  if (!sip_expiry_init(&g->session_expires)) return 0;
  g->min_se[0] = '\0';
  g->session_refresher[0] = '\0';
  g->organization[0] = '\0';
  for (SipRoute& route : g->record_route)
    if (!sip_route_init(&route)) return 0;
  g->require[0] = '\0';
  g->proxy_require[0] = '\0';
  g->supported[0] = '\0';
  g->timestamp[0] = '\0';
  // The one text that does not start empty: a record built here names the agent unless the caller
  // overwrites it.
  sip_copy_field(g->user_agent, SIP_AGENT_NAME);
  g->mime_version[0] = '\0';
  return 1;
}

int sip_request_headers_init(SipRequestHeaders* r) {
  if (r == nullptr) return 0;
  r->alert_info[0] = '\0';
  // This is the short URI record, which sip_uri_init cannot take, so its four fields are set one
  // by one.
  r->also.user[0] = '\0';
  r->also.host[0] = '\0';
  r->also.port = 0;
  r->also.params[0] = '\0';
  for (auto& id : r->in_reply_to) id[0] = '\0';
  r->max_forwards = 0;
  r->priority = SIP_PRIORITY_OTHER;
  for (SipRoute& route : r->route) {
    if (!sip_route_init(&route)) return 0;
    // sip_route_init does not touch the parameter text, so it is emptied here.
    route.params[0] = '\0';
  }
  r->subject[0] = '\0';
  r->refer_to.display_name[0] = '\0';
  if (!sip_uri_init(&r->refer_to.uri)) return 0;
  r->refer_to.tag[0] = '\0';
  r->referred_by.display_name[0] = '\0';
  if (!sip_uri_init(&r->referred_by.uri)) return 0;
  r->referred_by.content_id[0] = '\0';
  r->referred_by.reference[0] = '\0';
  r->event[0] = '\0';
  r->event_id[0] = '\0';
  r->subscription_state[0] = '\0';
  r->replaces[0] = '\0';
  r->replaces_call_id[0] = '\0';
  r->replaces_from_tag[0] = '\0';
  r->replaces_to_tag[0] = '\0';
  // A count of 0 is enough to empty the list; the entries keep their old bytes and must not be
  // read past the count.
  r->proxy_authorization.count = 0;
  r->authorization.count = 0;
  return 1;
}

int sip_content_type_init(SipContentType* c) {
  if (c == nullptr) return 0;
  c->body_length = 0;
  c->kind = SIP_CONTENT_NONE;
  c->boundary[0] = '\0';
  // SIP_METHOD_NONE lies outside 1 to 12, the range that continues the list, so the list ends at
  // its first entry.
  for (int32_t& method : c->allow) method = SIP_METHOD_NONE;
  for (int32_t& type : c->disposition) type = 0;
  c->handling = SIP_HANDLING_OTHER;
  c->encoding = SIP_ENCODING_OTHER;
  std::memset(c->content_language, 0, sizeof c->content_language);
  return 1;
}

int sip_sdp_init(SipSdp* sdp) {
  if (sdp == nullptr) return 0;
  sdp->version[0] = '\0';
  std::memset(&sdp->origin, 0, sizeof sdp->origin);
  sdp->session_name[0] = '\0';
  sdp->info[0] = '\0';
  sdp->uri[0] = '\0';
  for (auto& email : sdp->email) email[0] = '\0';
  for (auto& phone : sdp->phone) phone[0] = '\0';
  std::memset(&sdp->connection, 0, sizeof sdp->connection);
  sip_copy_field(sdp->time_start, "0");
  sdp->time_stop[0] = '\0';
  std::memset(sdp->repeat, 0, sizeof sdp->repeat);
  sdp->zone[0] = '\0';
  std::memset(sdp->bandwidth, 0, sizeof sdp->bandwidth);
  std::memset(&sdp->key, 0, sizeof sdp->key);
  // An empty name ends the list, so the numeric fields and the encoding keep their old values;
  // whoever adds an entry must set those too.
  for (SipSdpCodec& attr : sdp->attributes) {
    attr.name[0] = '\0';
    attr.value[0] = '\0';
  }
  // The media descriptions are the builder's or the parser's to fill.
  return 1;
}

int sip_msg_init(SipMessage* msg) {
  if (msg == nullptr) return 0;
  msg->method = SIP_METHOD_NONE;
  if (!sip_uri_init(&msg->request_uri)) return 0;
  msg->version[0] = '\0';
  if (!sip_general_headers_init(&msg->general)) return 0;
  if (!sip_request_headers_init(&msg->request)) return 0;
  if (!sip_content_type_init(&msg->content)) return 0;
  // The pointers are dropped, not freed, because the message does not own what they reach; on a
  // reused message the owner must still hold its own references.
  msg->sdp = nullptr;
  msg->body_text = nullptr;
  msg->parts = nullptr;
  msg->part_count = 0;
  // Count and length alone decide what is read, so the 8192 bytes of text need no clearing.
  msg->via_more.count = 0;
  msg->via_more.length = 0;
  return 1;
}

int sip_via_more_add(SipViaMore* more, const char* value, size_t n) {
  if (more == nullptr || value == nullptr || n == 0) return 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(value[i]);
    // A NUL would split the value in two when it is read back, and a CR or LF would break the
    // header line it is later written to. Tab is refused as well, while bytes from 0x80 up pass
    // because the comparison is unsigned.
    if (ch < 0x20 || ch == 0x7f) return 0;
  }
  const int32_t length = more->length < 0 ? 0 : more->length;
  // The limit is 70 - 6 = 64 values behind the list.
  if (more->count < 0 || more->count >= SIP_MAX_VIA_TOTAL - SIP_MAX_VIA) return 0;
  // The first test keeps the subtraction from going negative before the cast. The extra byte is
  // for the terminator: at length 8190 two bytes are left, so a value of 1 byte fits and one of 2
  // is refused.
  if (length > SIP_VIA_MORE_SIZE || n + 1 > static_cast<size_t>(SIP_VIA_MORE_SIZE - length)) return 0;
  std::memcpy(more->text + length, value, n);
  more->text[length + static_cast<int32_t>(n)] = '\0';
  // The next value starts right behind this terminator: a first value of 5 bytes puts the NUL at 5
  // and makes the length 6.
  more->length = length + static_cast<int32_t>(n) + 1;
  more->count += 1;
  return 1;
}

// Start with *offset at 0 and call until null comes back; the offset moves past each value and its
// terminator. The count is not consulted, only the length. On null, *offset and *n are unchanged.
const char* sip_via_more_next(const SipViaMore* more, int32_t* offset, size_t* n) {
  if (more == nullptr || offset == nullptr || n == nullptr) return nullptr;
  int32_t end = more->length < SIP_VIA_MORE_SIZE ? more->length : SIP_VIA_MORE_SIZE;
  if (*offset < 0 || *offset >= end) return nullptr;
  const char* at = more->text + *offset;
  const void* stop = std::memchr(at, '\0', static_cast<size_t>(end - *offset));
  if (stop == nullptr) return nullptr;  // a value without its terminator is not read
  *n = static_cast<size_t>(static_cast<const char*>(stop) - at);
  *offset += static_cast<int32_t>(*n) + 1;
  return at;
}

namespace {

// A template because body is a char pointer and the other texts are const char pointers; each
// keeps its own type.
template <typename P>
P rebase(P ptr, const char* old_area, size_t area_size, char* new_area) {
  if (ptr == nullptr || old_area == nullptr || new_area == nullptr) return ptr;
  // Compare as integers: relational comparison of unrelated pointers is unspecified.
  auto p = reinterpret_cast<uintptr_t>(ptr);
  auto base = reinterpret_cast<uintptr_t>(old_area);
  // The lower bound is tested first, since the unsigned subtraction would wrap below it. With an
  // old area at 1000 of 100 bytes, 1040 becomes new_area + 40, while 1100 is already outside and
  // stays.
  if (p < base || p - base >= area_size) return ptr;
  return new_area + (p - base);
}

}  // namespace

// Only addresses are compared and the old area's bytes are not read. A negative count passes the
// clamp but leaves the loop with nothing to do.
void sip_body_parts_rebase(SipBodyPart* parts, int count, int max_parts, const char* old_area,
                           size_t area_size, char* new_area) {
  if (parts == nullptr) return;
  if (count > max_parts) count = max_parts;
  for (int i = 0; i < count; ++i) {
    SipBodyPart& part = parts[i];
    part.disposition = rebase(part.disposition, old_area, area_size, new_area);
    part.encoding = rebase(part.encoding, old_area, area_size, new_area);
    part.language = rebase(part.language, old_area, area_size, new_area);
    part.content_type = rebase(part.content_type, old_area, area_size, new_area);
    part.mime_version = rebase(part.mime_version, old_area, area_size, new_area);
    part.body = rebase(part.body, old_area, area_size, new_area);
  }
}

size_t sip_body_parts_extent(const SipBodyPart* parts, int count, int max_parts, const char* area,
                             size_t area_size) {
  if (parts == nullptr || area == nullptr) return 0;
  if (count > max_parts) count = max_parts;
  const auto base = reinterpret_cast<uintptr_t>(area);
  // Offset of p in the area, or area_size when p lies outside it (a static text, or null).
  auto offset_of = [&](const char* p) -> size_t {
    auto at = reinterpret_cast<uintptr_t>(p);
    // area_size can serve as the mark for outside, because a place inside has an offset of at most
    // area_size - 1.
    return p == nullptr || at < base || at - base >= area_size ? area_size : at - base;
  };
  size_t extent = 0;
  for (int i = 0; i < count; ++i) {
    const SipBodyPart& part = parts[i];
    for (const char* text : {part.disposition, part.encoding, part.language, part.content_type, part.mime_version}) {
      size_t at = offset_of(text);
      if (at == area_size) continue;
      size_t n = strnlen(text, area_size - at);
      // The terminator is counted only if it lies in the area. In an area of 100, "abc" at 10 ends
      // at 14; a text at 96 with no terminator ends at 100.
      size_t end = at + n + (at + n < area_size ? 1 : 0);
      if (end > extent) extent = end;
    }
    size_t at = offset_of(part.body);
    if (at == area_size || part.length <= 0) continue;
    size_t n = static_cast<size_t>(part.length);
    // Comparing with the room left avoids overflow in at + n: in an area of 100, a body of 20
    // bytes at 90 is taken to end at 100.
    size_t end = n > area_size - at ? area_size : at + n;
    if (end > extent) extent = end;
  }
  return extent;
}

int sip_call_info_address(const SipCallInfo* info, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  // Emptied before the other checks, so each later failure leaves an empty text.
  out[0] = '\0';
  if (info == nullptr) return 0;
  const char* scheme = info->scheme == SIP_INFO_SCHEME_HTTP   ? "http://"
                       : info->scheme == SIP_INFO_SCHEME_FTP  ? "ftp://"
                       : info->scheme == SIP_INFO_SCHEME_FILE ? "file://"
                                                              : "";
  const size_t head = std::strlen(scheme);
  const size_t uri = strnlen(info->uri, sizeof info->uri);
  // An address cut short would name another file; it is not given at all.
  if (head + uri >= size) return 0;
  std::memcpy(out, scheme, head);
  std::memcpy(out + head, info->uri, uri);
  out[head + uri] = '\0';
  return 1;
}
