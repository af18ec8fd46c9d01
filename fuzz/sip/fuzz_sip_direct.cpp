// libFuzzer target: the header and description readers that work on the bytes against the token
// readers and the general description reader alone.
// Any datagram parsed both ways into zeroed records must give the same result, the same
// failure text and the same record: the message headers byte for byte, the rest as a reader
// sees it (pointers are places in their own record).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sip/parser.h"
#include "sip/parser_internal.h"
#include "tests/sip/parser_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto direct = std::make_unique<SipParsedMessage>();
  static auto general = std::make_unique<SipParsedMessage>();
  // The datagram in a block of its own length: reading past it is caught too.
  auto text = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(text.get(), data, size);
  std::memset(direct.get(), 0, sizeof *direct);
  std::memset(general.get(), 0, sizeof *general);
  sip_parse::set_direct_headers(true);
  int a = sip_parse_message(text.get(), size, direct.get(), nullptr);
  const char* why_a = sip_parse_error();
  sip_parse::set_direct_headers(false);
  int b = sip_parse_message(text.get(), size, general.get(), nullptr);
  const char* why_b = sip_parse_error();
  sip_parse::set_direct_headers(true);
  if (a != b || std::strcmp(why_a, why_b) != 0 || !parser_test::visible_difference(*general, *direct).empty())
    __builtin_trap();
  // Every byte of the headers, past the list ends too: both records began as zeros.
  bool same = direct->kind == SIP_PARSED_RESPONSE
                  ? std::memcmp(&direct->msg.response, &general->msg.response, offsetof(SipResponse, sdp)) == 0
                  : std::memcmp(&direct->msg.request, &general->msg.request, offsetof(SipMessage, sdp)) == 0;
  if (!same) __builtin_trap();
  return 0;
}
