// Records the writer tests print: a call between 127.0.0.2 (us) and 127.0.0.3 (the peer),
// filled the way the user agent fills them, and a reset of every setting the writers read.
#pragma once

#include <cstring>
#include <string>

#include "sip/config.h"
#include "sip/records.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "sip/writer.h"

namespace writer_fixtures {

// Configuration defaults, shipped codec lists and a fresh negotiation state.
inline void reset_settings() {
  sip_config_set_start_address("127.0.0.2");
  sip_config_defaults(sip_config_live());
  sip_sdp_settings_defaults();
  sip_sdp_negotiation_reset();
}

inline void fill_uri(SipUri& u, const char* user, const char* host, int port = 0) {
  sip_uri_init(&u);
  sip_copy_field(u.user, user);
  sip_copy_field(u.host, host);
  u.port = port;
}

inline void fill_via(SipVia& v, const char* host, int port, const char* branch) {
  sip_via_init(&v);
  sip_copy_field(v.version, "2.0");
  v.transport = 1;
  sip_copy_field(v.host, host);
  v.port = port;
  sip_copy_field(v.branch, branch);
}

// A request from 1003 at 127.0.0.2 to 1004 at 127.0.0.3.
inline void fill_request(SipMessage& m, int method, int cseq, const char* call_id = "cid-1@127.0.0.2") {
  memset(&m, 0, sizeof m);
  sip_msg_init(&m);
  m.method = method;
  fill_uri(m.request_uri, "1004", "127.0.0.3");
  fill_via(m.general.via[0], "127.0.0.2", 5060, "z9hG4bK-abc");
  sip_copy_field(m.general.from.display_name, "Jo Bloggs");
  fill_uri(m.general.from.uri, "1003", "127.0.0.2");
  sip_copy_field(m.general.from.tag, "ftag1");
  fill_uri(m.general.to.uri, "1004", "127.0.0.3");
  sip_copy_field(m.general.call_id, call_id);
  m.general.cseq.number = cseq;
  m.general.cseq.method = method;
  fill_uri(m.general.contact[0].uri, "1003", "127.0.0.2");
}

// The local description as the user agent builds it before an offer.
inline void fill_local_sdp(SipSdp& s, const char* address = "127.0.0.2", int port = 8000) {
  memset(&s, 0, sizeof s);
  sip_sdp_init(&s);
  sip_copy_field(s.version, "0");
  sip_copy_field(s.origin.user, "1003");
  sip_copy_field(s.origin.session_id, "1");
  sip_copy_field(s.origin.version, "1");
  sip_copy_field(s.origin.net_type, "IN");
  sip_copy_field(s.origin.addr_type, "IP4");
  sip_copy_field(s.origin.address, address);
  sip_copy_field(s.session_name, "Zenvaro");
  sip_copy_field(s.connection.net_type, "IN");
  sip_copy_field(s.connection.addr_type, "IP4");
  sip_copy_field(s.connection.address, address);
  sip_copy_field(s.time_start, "0");
  sip_copy_field(s.time_stop, "0");
  SipSdpMedia& m = s.media[0];
  sip_copy_field(m.media, "audio");
  m.port = port;
  sip_copy_field(m.protocol, "RTP/AVP");
  sip_copy_field(m.payload_types[0], "8");
  sip_copy_field(m.attributes[0].name, "rtpmap");
  m.attributes[0].payload_type = 8;
  sip_copy_field(m.attributes[0].encoding, "PCMA");
  m.attributes[0].clock_rate = 8000;
}

// Session lines of fill_local_sdp as the writer prints them, up to the "m=" line's payloads.
inline std::string local_sdp_head(const char* address = "127.0.0.2", int bandwidth = 1000) {
  std::string a = address;
  return "\r\nv=0\r\no=1003 1 1 IN IP4 " + a + "\r\ns=Zenvaro\r\nc=IN IP4 " + a +
         "\r\nb=CT:" + std::to_string(bandwidth) + "\r\nt=0 0\r\nm=audio 8000 RTP/AVP";
}

// Everything behind the blank line that ends the headers; empty when there is none.
inline std::string body_of(const std::string& text) {
  size_t p = text.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : text.substr(p + 4);
}

// The value of the first header line named name (": " behind it), or "<none>".
inline std::string header_value(const std::string& text, const std::string& name) {
  size_t p = text.find("\r\n" + name + ": ");
  if (p == std::string::npos) return "<none>";
  p += 2 + name.size() + 2;
  return text.substr(p, text.find("\r\n", p) - p);
}

}  // namespace writer_fixtures
