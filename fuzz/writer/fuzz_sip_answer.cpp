// Whatever the parser accepts from the network goes straight to the writers: the request is
// printed back and answered (with the received description as the answer, when there is one).
// Every printer must stay inside its room and end its text with a terminator at the length it
// reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sip/parser.h"
#include "sip/sdp_state.h"
#include "sip/writer.h"

namespace {

void check(const std::vector<char>& out, int room, int n) {
  // Bodies may hold NUL bytes, so the length is checked against the terminator position only.
  if (n < 0 || n >= room || out[n] != '\0') abort();
  for (size_t i = room; i < out.size(); ++i) {
    if (out[i] != '#') abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto parsed = std::make_unique<SipParsedMessage>();
  if (sip_parse_message(reinterpret_cast<const char*>(data), size, parsed.get(), nullptr) != 1) return 0;
  if (parsed->kind != SIP_PARSED_REQUEST) return 0;

  // The receive thread hands the part table over with the message.
  SipMessage request = parsed->msg.request;
  request.parts = parsed->part_count > 0 ? parsed->parts : nullptr;
  request.part_count = parsed->part_count;
  SipContact contact = request.general.contact[0];

  // The negotiation state as a reader might leave it, from the input's first bytes.
  SdpNegotiationState* st = sip_sdp_negotiation();
  st->chosen_entry = size > 0 ? static_cast<int>(data[0] % 20) - 2 : 0;
  st->chosen_payload = size > 1 ? static_cast<int>(data[1] % 20) - 2 : 0;
  st->telephone_event_pt = size > 2 && (data[2] & 1) ? 101 : 0;
  st->video_section = size > 2 && (data[2] & 2) ? 1 : 0;
  sip_sdp_set_dtmf_flags(size > 2 ? data[2] >> 2 : 0);

  const int room = SIP_MSG_BUFFER_SIZE;
  std::vector<char> out(room + 64, '#');
  SipMessage copy = request;
  check(out, room, sip_msg_print_request(out.data(), &copy, room, 0));
  copy = request;
  check(out, room, sip_msg_print_response(out.data(), &copy, &contact, 200, room, &parsed->sdp, 0));
  copy = request;
  SipAcceptInfo accept = {};
  check(out, room, sip_msg_print_error_response(out.data(), &copy, 415, room, &accept, 0));

  std::vector<char> sdp(SIP_SDP_SCRATCH_SIZE + 64, '#');
  int n = sip_write_sdp(sdp.data(), &request.general, &parsed->sdp, SIP_SDP_SCRATCH_SIZE, SIP_SDP_ANSWER);
  check(sdp, SIP_SDP_SCRATCH_SIZE, n);
  return 0;
}
