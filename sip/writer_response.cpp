// Response writer: every response is printed from the request it answers, with the reason
// phrase from the table of the codes the system sends.
#include <cstring>
#include <memory>

#include "sip/config.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "sip/writer.h"

namespace {

constexpr const char* CRLF = "\r\n";
constexpr const char* FIREWALL_OPTION = "com.nortelnetworks.firewall";

struct Reason {
  int code;
  const char* text;
};

constexpr Reason kReasons[] = {
    {100, "100 Trying"},
    {180, "180 Ringing"},
    {200, "200 OK"},
    {202, "202 Accepted"},
    {400, "400 Bad Request"},
    {403, "403 Forbidden"},
    {404, "404 Not Found"},
    {405, "405 Method Not Allowed"},
    {415, "415 Unsupported Media Type"},
    {416, "416 Unsupported URI Scheme"},
    {420, "420 Bad Extension"},
    {480, "480 Temporarily Unavailable"},
    {481, "481 Call Leg/Transaction Does Not Exist"},
    {486, "486 Busy Here"},
    {487, "487 Request Terminated"},
    {488, "488 Not Acceptable Here"},
    {491, "491 Request Pending"},
    {500, "500 Server Internal Error"},
    {501, "501 Not Implemented"},
    {505, "505 Version Not Supported"},
    {603, "603 Decline"},
};

const char* reason_text(int code) {
  for (const Reason& r : kReasons) {
    if (r.code == code) return r.text;
  }
  return nullptr;
}

// Scratch area for a description measured before it is copied into the message. Per thread,
// made at the thread's first use: thread-local arrays are cleared in every thread of the
// process when it starts, so only threads that write messages carry it.
char* sdp_scratch() {
  thread_local std::unique_ptr<char[]> area(new char[SIP_SDP_SCRATCH_SIZE]());
  return area.get();
}

// The request's Via values behind the list, each as received, in order.
void put_via_more(SipOut* o, const SipViaMore* more, int compact) {
  int32_t at = 0;
  size_t n = 0;
  for (const char* value = sip_via_more_next(more, &at, &n); value != nullptr;
       value = sip_via_more_next(more, &at, &n)) {
    if (n == 0) continue;
    SipLine line(o);
    sip_out_text(o, compact ? "v: " : "Via: ");
    sip_out_put(o, value, n);
    sip_out_text(o, CRLF);
    line.done();
  }
}

// Status line, the request's Via lines, and (200 only, when asked) its Record-Route lines: 0
// when no Via could be written. A request that crossed more hops than the list holds has the
// rest of its Vias behind it, so every Via goes back in order.
int put_head(SipOut* o, const SipMessage* req, int status, const SipConfig* cfg, int compact,
             bool record_routes) {
  SipStatusLine line{};
  sip_copy_field(line.version, "2.0");
  line.status_code = status;
  if (sip_put_status_line(o, &line) == 0) return 0;
  if (sip_put_via(o, &req->general.via[0], cfg, compact) == 0) return 0;
  int written = 1;
  while (written < SIP_MAX_VIA && sip_put_via(o, &req->general.via[written], cfg, compact) != 0) ++written;
  if (written == SIP_MAX_VIA) put_via_more(o, &req->via_more, compact);
  if (record_routes && status == 200) {
    for (int i = 0; i < SIP_MAX_RECORD_ROUTE; ++i) {
      if (sip_put_record_route(o, &req->general.record_route[i]) == 0) break;
    }
  }
  sip_put_from(o, &req->general.from, compact);
  sip_put_to(o, &req->general.to, compact);
  sip_put_call_id(o, req->general.call_id, compact);
  sip_put_cseq(o, &req->general.cseq);
  return 1;
}

void put_end_without_body(SipOut* o, int compact) {
  sip_put_content_length(o, 0, compact);
  sip_out_text(o, CRLF);
}

int finish(SipOut* o, char* out) {
  if (o->full) {
    out[0] = '\0';
    return 0;
  }
  return o->len;
}

}  // namespace

int sip_put_status_line(SipOut* o, const SipStatusLine* sl) {
  if (sl == nullptr) return 0;
  const char* phrase = reason_text(sl->status_code);
  if (phrase == nullptr && sl->reason[0] == '\0') return 0;
  SipLine line(o);
  sip_out_text(o, "SIP/");
  sip_out_field(o, sl->version);
  sip_out_text(o, " ");
  if (phrase != nullptr) {
    sip_out_text(o, phrase);
  } else {
    sip_out_int(o, sl->status_code);
    sip_out_text(o, " ");
    sip_out_field(o, sl->reason);
  }
  sip_out_text(o, CRLF);
  return line.done();
}

int sip_put_allow(SipOut* o, const int32_t* allow) {
  if (allow == nullptr || allow[0] < SIP_METHOD_ACK || allow[0] > SIP_METHOD_UPDATE) return 0;
  SipLine line(o);
  sip_out_text(o, "Allow: ");
  for (int i = 0; i < SIP_MAX_ALLOW; ++i) {
    if (allow[i] < SIP_METHOD_ACK || allow[i] > SIP_METHOD_UPDATE) break;
    if (i > 0) sip_out_text(o, ",");
    sip_out_text(o, sip_method_name(allow[i]));
  }
  sip_out_text(o, CRLF);
  return line.done();
}

int sip_reason_phrase(char* out, int code, int room) {
  const char* phrase = reason_text(code);
  if (phrase == nullptr) return 0;
  return sip_write_into(out, room, [&](SipOut* o) {
    sip_out_text(o, phrase);
    return o->len;
  });
}

int sip_write_status_line(char* out, const SipStatusLine* line, int room) {
  return sip_write_into(out, room, [&](SipOut* o) { return sip_put_status_line(o, line); });
}

int sip_write_allow(char* out, const int32_t* allow, int room) {
  return sip_write_into(out, room, [&](SipOut* o) { return sip_put_allow(o, allow); });
}

int sip_write_server(char* out, const char* text, int room) {
  if (text == nullptr) return 0;
  return sip_write_into(out, room, [&](SipOut* o) {
    SipLine line(o);
    sip_out_text(o, "Server: ");
    sip_out_text(o, text);
    sip_out_text(o, CRLF);
    return line.done();
  });
}

namespace {

// The caller's own extra body parts of a response, written after the description.
struct ResponseParts {
  const SipBodyPart* parts;
  int count;
  const char* boundary;
};

// The multipart/mixed body of the description and the caller's parts, with its Content-Type
// and Content-Length lines; false when it cannot be written whole. The request record lends
// its body fields to the multipart writer and gets them back unchanged.
bool put_multipart_body(SipOut* o, SipMessage* req, SipSdp* sdp, const ResponseParts& extra,
                        const SipConfig* cfg, int compact) {
  int count = extra.count > SIP_MAX_BODY_PARTS ? SIP_MAX_BODY_PARTS : extra.count;
  SipBodyPart table[SIP_MAX_BODY_PARTS] = {};
  for (int i = 0; i < count; ++i) {
    table[i] = extra.parts[i];
    if (table[i].length < 0) table[i].length = 0;
  }
  SipSdp* saved_sdp = req->sdp;
  SipBodyPart* saved_parts = req->parts;
  int32_t saved_count = req->part_count;
  SipContentType saved_content = req->content;
  req->sdp = sdp;
  req->parts = table;
  req->part_count = count;
  req->content.kind = SIP_CONTENT_MULTIPART;
  sip_copy_field(req->content.boundary, extra.boundary);
  SipOut b;
  sip_out_open(&b, sdp_scratch(), SIP_SDP_SCRATCH_SIZE);
  int n = sip_put_multipart(&b, req, SIP_MULTIPART_RESPONSE, cfg);
  bool written = !b.full && n >= 2;
  if (written) {
    sip_put_content_type_header(o, &req->content, cfg, compact);
    sip_put_content_length(o, n - 2, compact);
    sip_out_put(o, sdp_scratch(), static_cast<size_t>(n));
  }
  req->sdp = saved_sdp;
  req->parts = saved_parts;
  req->part_count = saved_count;
  req->content = saved_content;
  return written;
}

int print_response(char* out, SipMessage* req, const SipContact* contact, int status, int room,
                   SipSdp* sdp, const ResponseParts& extra, int compact) {
  if (out == nullptr || req == nullptr) return 0;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  SipOut o;
  sip_out_open(&o, out, room);
  if (put_head(&o, req, status, &cfg, compact, true) == 0) {
    if (room > 0) out[0] = '\0';
    return 0;
  }
  SipGeneralHeaders& g = req->general;

  // Session timer: only towards a peer that supports it.
  char supported[sizeof g.supported];
  sip_copy_field(supported, sizeof supported, g.supported);  // a terminated copy to search
  if (cfg.session_timer && sip_stristr(supported, "timer") != nullptr) {
    if (g.session_expires.kind == SIP_EXPIRY_ABSENT) {
      g.session_expires.kind = SIP_EXPIRY_SECONDS;
      g.session_expires.seconds = cfg.session_interval;
    }
    sip_put_expiry(&o, "Session-Expires: ", &g.session_expires, ";refresher=uac");
    sip_copy_field(g.supported, "timer");
    sip_out_text(&o, compact ? "k: timer\r\n" : "Supported: timer\r\n");
  }

  if (status == 200 && contact != nullptr) sip_put_contact(&o, contact, &cfg, compact);
  sip_put_allow(&o, req->content.allow);
  sip_out_text(&o, "Server: " SIP_AGENT_NAME "\r\n");

  if (status == 420) {
    sip_put_header_field(&o, "Unsupported: ", g.require);
    sip_put_header_field(&o, "Unsupported: ", g.proxy_require);
  } else {
    if (cfg.firewall == 1) sip_copy_field(g.proxy_require, FIREWALL_OPTION);
    sip_put_header_field(&o, "Proxy-Require: ", g.proxy_require);
  }

  if ((req->method == SIP_METHOD_OPTIONS && status == 200) || status == 415) {
    sip_out_text(&o,
                 "Accept: application/sdp\r\n"
                 "Accept-Encoding: identity\r\n"
                 "Accept-Language: en,en-gb;q=0.8\r\n"
                 "Supported: \r\n");
  }

  // The body is the given description and the caller's own parts: nothing the peer sent is
  // echoed back.
  if (extra.parts != nullptr && extra.count > 0) {
    if (extra.boundary == nullptr || extra.boundary[0] == '\0' ||
        !put_multipart_body(&o, req, sdp, extra, &cfg, compact)) {
      out[0] = '\0';
      return 0;
    }
    return finish(&o, out);
  }
  int n = 0;
  if (sdp != nullptr) {
    SdpCodecSettings codecs;
    sip_sdp_settings_snapshot(&codecs);
    SipOut s;
    sip_out_open(&s, sdp_scratch(), SIP_SDP_SCRATCH_SIZE);
    n = sip_put_sdp(&s, &g, sdp, SIP_SDP_ANSWER, &cfg, &codecs, sip_sdp_negotiation());
    if (s.full) n = 0;
  }
  if (n > 0) {
    sip_put_content_type(&o, SIP_CONTENT_SDP, &cfg, compact);
    sip_put_content_length(&o, n - 2, compact);
    sip_out_put(&o, sdp_scratch(), static_cast<size_t>(n));
  } else {
    put_end_without_body(&o, compact);
  }
  return finish(&o, out);
}

}  // namespace

int sip_msg_print_response(char* out, SipMessage* req, const SipContact* contact, int status,
                           int room, SipSdp* sdp, int compact) {
  return print_response(out, req, contact, status, room, sdp, ResponseParts{nullptr, 0, nullptr},
                        compact);
}

int sip_msg_print_response_parts(char* out, SipMessage* req, const SipContact* contact,
                                 int status, int room, SipSdp* sdp, const SipBodyPart* parts,
                                 int count, const char* boundary, int compact) {
  return print_response(out, req, contact, status, room, sdp,
                        ResponseParts{parts, count, boundary}, compact);
}

int sip_msg_print_error_response(char* out, SipMessage* req, int status, int room,
                                 const SipAcceptInfo* accept, int compact) {
  if (out == nullptr || req == nullptr) return 0;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  SipOut o;
  sip_out_open(&o, out, room);
  if (put_head(&o, req, status, &cfg, compact, false) == 0) {
    if (room > 0) out[0] = '\0';
    return 0;
  }
  sip_put_allow(&o, req->content.allow);
  sip_out_text(&o, "Server: " SIP_AGENT_NAME "\r\n");
  if (status == 415 && accept != nullptr) {
    sip_put_header_field(&o, "Accept: ", accept->types);
    sip_put_header_field(&o, "Accept-Encoding: ", accept->encodings);
    sip_put_header_field(&o, "Accept-Language: ", accept->languages);
  }
  put_end_without_body(&o, compact);
  return finish(&o, out);
}
