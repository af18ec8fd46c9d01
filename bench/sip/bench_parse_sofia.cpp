// sofia-sip's parser behind plain functions, in its own file: its headers declare names
// (sip_method_names) that our records use too.
#include <sys/types.h>

#include <cstddef>

#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>

// Parses one message with msg_make and frees it; 1 when it parsed without error.
int bench_sofia_parse(const char* text, size_t length) {
  msg_t* msg = msg_make(sip_default_mclass(), 0, text, static_cast<ssize_t>(length));
  if (msg == nullptr) return 0;
  sip_t const* sip = sip_object(msg);
  int ok = sip != nullptr && sip->sip_error == nullptr && sip->sip_call_id != nullptr;
  msg_destroy(msg);
  return ok;
}

// msg_make as above, then sdp_parse on the payload in the message's home, the way a sofia-sip
// user agent reads an offer; 1 when both parsed (a message without payload counts as parsed).
int bench_sofia_parse_sdp(const char* text, size_t length) {
  msg_t* msg = msg_make(sip_default_mclass(), 0, text, static_cast<ssize_t>(length));
  if (msg == nullptr) return 0;
  sip_t const* sip = sip_object(msg);
  int ok = sip != nullptr && sip->sip_error == nullptr && sip->sip_call_id != nullptr;
  if (ok && sip->sip_payload != nullptr && sip->sip_payload->pl_len > 0) {
    sdp_parser_t* parser = sdp_parse(msg_home(msg), sip->sip_payload->pl_data,
                                     static_cast<issize_t>(sip->sip_payload->pl_len), 0);
    ok = parser != nullptr && sdp_session(parser) != nullptr;
    if (parser != nullptr) sdp_parser_free(parser);
  }
  msg_destroy(msg);
  return ok;
}
