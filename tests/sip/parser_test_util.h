// Helpers of the parser tests: parse a text into a heap record, build messages from lines.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "sip/parser.h"

namespace parser_test {

struct Parsed {
  int result = 0;
  std::unique_ptr<SipParsedMessage> msg = std::make_unique<SipParsedMessage>();
  std::string salvage;
  const SipGeneralHeaders& general() const {
    return msg->kind == SIP_PARSED_RESPONSE ? msg->msg.response.general : msg->msg.request.general;
  }
  const SipContentType& content() const {
    return msg->kind == SIP_PARSED_RESPONSE ? msg->msg.response.content : msg->msg.request.content;
  }
  const SipMessage& req() const { return msg->msg.request; }
  const SipResponse& resp() const { return msg->msg.response; }
};

// Parses exactly the bytes of `text` (the copy has no terminator behind it, so a read past
// the datagram is seen by AddressSanitizer).
inline Parsed parse(const std::string& text, bool with_salvage = true) {
  Parsed p;
  std::unique_ptr<char[]> copy(new char[text.size() == 0 ? 1 : text.size()]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  std::unique_ptr<char[]> salvage;
  if (with_salvage) {
    salvage.reset(new char[SIP_SALVAGE_SIZE]);
    salvage[0] = '\x7f';
  }
  p.result = sip_parse_message(copy.get(), text.size(), p.msg.get(), salvage.get());
  if (with_salvage && p.result == 0) p.salvage = salvage.get();
  return p;
}

// Joins lines with CR LF and ends the headers with an empty line, then the body.
inline std::string msg(const std::vector<std::string>& lines, const std::string& body = "") {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  s += "\r\n";
  s += body;
  return s;
}

// A request with the headers every test needs, plus `extra` header lines.
inline std::string request(const std::vector<std::string>& extra, const std::string& body = "",
                           const std::string& start = "INVITE sip:bob@127.0.0.2 SIP/2.0") {
  std::vector<std::string> lines = {start,
                                    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776",
                                    "From: <sip:alice@127.0.0.1>;tag=a1",
                                    "To: <sip:bob@127.0.0.2>",
                                    "Call-ID: c1@127.0.0.1",
                                    "CSeq: 1 INVITE"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return msg(lines, body);
}

inline std::string response(const std::vector<std::string>& extra, const std::string& body = "",
                            const std::string& start = "SIP/2.0 200 OK") {
  return request(extra, body, start);
}

namespace detail {

inline bool all_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Only the fields a reader tests for the end of a list kept, the rest zero.
inline void keep_end_fields(SipVia* v) {
  SipVia k{};
  k.version[0] = v->version[0];
  k.transport = v->transport;
  k.host[0] = v->host[0];
  k.branch[0] = v->branch[0];
  *v = k;
}
inline void keep_end_fields(SipContact* c) {
  SipContact k{};
  k.display_name[0] = c->display_name[0];
  k.uri.user[0] = c->uri.user[0];
  k.uri.host[0] = c->uri.host[0];
  *c = k;
}
inline void keep_end_fields(SipRoute* r) {
  SipRoute k{};
  k.display_name[0] = r->display_name[0];
  k.uri.user[0] = r->uri.user[0];
  k.uri.host[0] = r->uri.host[0];
  k.loose_route = r->loose_route;
  *r = k;
}

// An entry whose fields that end a list are all empty: a reader stops at it, or skips it.
template <typename T>
bool ends_list(const T& entry) {
  T k = entry;
  keep_end_fields(&k);
  return all_zero(&k, sizeof k);
}

// Behind the entry after the last one that the reference shows filled, a list entry is seen
// only through the fields that end a list: the rest is dropped from both sides. (An entry the
// parse began but whose ending fields stayed empty, such as a Contact whose URI is of another
// scheme, may still hold its parameters; a reader never gets past those fields.)
template <typename T, size_t N>
void keep_list_ends(T (&ref)[N], T (&other)[N]) {
  size_t whole = 1;
  for (size_t i = N; i-- > 0;) {
    if (!ends_list(ref[i])) {
      whole = i + 2;
      break;
    }
  }
  for (size_t i = whole; i < N; ++i) {
    keep_end_fields(&ref[i]);
    keep_end_fields(&other[i]);
  }
}

template <typename M>
void keep_header_list_ends(M* ref, M* other) {
  keep_list_ends(ref->general.via, other->general.via);
  keep_list_ends(ref->general.contact, other->general.contact);
  keep_list_ends(ref->general.record_route, other->general.record_route);
  if constexpr (std::is_same_v<M, SipMessage>) keep_list_ends(ref->request.route, other->request.route);
}

}  // namespace detail

// What a reader of two parsed records can see differently, "" when nothing; `a` is the
// reference (a record parsed from zero). Compared: kind and status; every byte of the message
// member of that kind up to its description pointer, except that in the Via, Contact,
// Record-Route and Route lists, behind the entry after the last one the reference fills, only
// the fields that end a list count; a
// request's Via values behind the list as far as their length; every byte of the session
// description except the attribute and format tables of media descriptions with an empty
// media text; the sipfrag line; the sender; the body parts through their pointers and
// lengths. Pointers are compared as places in their own record.
inline std::string visible_difference(const SipParsedMessage& a, const SipParsedMessage& b) {
  std::string d;
  auto check = [&d](bool same, const std::string& what) {
    if (!same) d += what + " ";
  };
  auto place = [](const void* p, const void* base) -> long {
    return p == nullptr ? -1 : static_cast<long>(static_cast<const char*>(p) - static_cast<const char*>(base));
  };
  check(a.kind == b.kind, "kind");
  check(a.status == b.status, "status");
  if (a.kind != b.kind) return d;
  auto tail = [&](const auto& ma, const auto& mb) {
    using M = std::remove_cvref_t<decltype(ma)>;
    auto ca = std::make_unique<M>(ma);
    auto cb = std::make_unique<M>(mb);
    detail::keep_header_list_ends(ca.get(), cb.get());
    // The place of the first byte that differs names the field.
    const unsigned char* ba = reinterpret_cast<const unsigned char*>(ca.get());
    const unsigned char* bb = reinterpret_cast<const unsigned char*>(cb.get());
    size_t at = 0;
    while (at < offsetof(M, sdp) && ba[at] == bb[at]) ++at;
    check(at == offsetof(M, sdp), "headers (from byte " + std::to_string(at) + ")");
    check(place(ma.sdp, &a) == place(mb.sdp, &b), "sdp pointer");
    check(place(ma.body_text, &a) == place(mb.body_text, &b), "body_text pointer");
    check(place(ma.parts, &a) == place(mb.parts, &b), "parts pointer");
    check(ma.part_count == mb.part_count, "message part_count");
  };
  if (a.kind == SIP_PARSED_RESPONSE) tail(a.msg.response, b.msg.response);
  else if (a.kind == SIP_PARSED_REQUEST) tail(a.msg.request, b.msg.request);
  if (a.kind == SIP_PARSED_REQUEST) {
    // A request's Via values behind the list: the text is read as far as its length.
    const SipViaMore& va = a.msg.request.via_more;
    const SipViaMore& vb = b.msg.request.via_more;
    check(va.count == vb.count && va.length == vb.length, "via_more count or length");
    if (va.length == vb.length && va.length > 0 && va.length <= SIP_VIA_MORE_SIZE)
      check(std::memcmp(va.text, vb.text, static_cast<size_t>(va.length)) == 0, "via_more text");
  }
  check(std::memcmp(a.source, b.source, sizeof a.source) == 0 && a.source_port == b.source_port, "source");
  check(std::memcmp(&a.sdp, &b.sdp, offsetof(SipSdp, media)) == 0, "sdp session");
  for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
    const SipSdpMedia& ma = a.sdp.media[i];
    const SipSdpMedia& mb = b.sdp.media[i];
    check(std::memcmp(&ma, &mb, offsetof(SipSdpMedia, attributes)) == 0, "sdp media " + std::to_string(i));
    if (ma.media[0] != '\0')
      check(std::memcmp(ma.attributes, mb.attributes, sizeof ma.attributes + sizeof ma.fmtp) == 0,
            "sdp media tables " + std::to_string(i));
  }
  check(std::memcmp(a.body_text, b.body_text, sizeof a.body_text) == 0, "body_text");
  check(a.part_count == b.part_count, "part_count");
  for (int i = 0; i < SIP_MAX_BODY_PARTS; ++i) {
    const SipBodyPart& pa = a.parts[i];
    const SipBodyPart& pb = b.parts[i];
    std::string n = "part " + std::to_string(i) + " ";
    check(pa.length == pb.length, n + "length");
    const char* const ta[] = {pa.disposition, pa.encoding, pa.language, pa.content_type, pa.mime_version, pa.body};
    const char* const tb[] = {pb.disposition, pb.encoding, pb.language, pb.content_type, pb.mime_version, pb.body};
    for (int k = 0; k < 6; ++k) {
      check(place(ta[k], a.part_area) == place(tb[k], b.part_area), n + "pointer " + std::to_string(k));
      if (ta[k] == nullptr || tb[k] == nullptr || i >= a.part_count) continue;
      if (k < 5) check(std::strcmp(ta[k], tb[k]) == 0, n + "text " + std::to_string(k));
      else if (pa.length > 0 && pa.length == pb.length)
        check(std::memcmp(ta[k], tb[k], static_cast<size_t>(pa.length)) == 0, n + "body");
    }
  }
  return d;
}

}  // namespace parser_test
