// libFuzzer target: any bytes as one received datagram. The record and the salvage buffer are
// heap blocks of their exact sizes, so AddressSanitizer sees any write outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sip/parser.h"
#include "sip/parser_internal.h"
#include "tests/sip/parser_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto out = std::make_unique<SipParsedMessage>();
  static auto salvage = std::make_unique<char[]>(SIP_SALVAGE_SIZE);
  // The same datagram into a zeroed record: the reused one must show a reader the same.
  static auto fresh = std::make_unique<SipParsedMessage>();
  // The datagram in a block of its own length: reading past it is caught too.
  auto text = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(text.get(), data, size);
  // The header section found sixty-four bytes at a time and byte by byte: the same.
  sip_parse::HeaderSection fast = sip_parse::find_header_section(text.get(), size);
  sip_parse::HeaderSection bytes = sip_parse::find_header_section_bytes(text.get(), size);
  if (fast.end != bytes.end || fast.unusual != bytes.unusual) __builtin_trap();
  int r = sip_parse_message(text.get(), size, out.get(), salvage.get());
  std::memset(fresh.get(), 0, sizeof *fresh);
  if (sip_parse_message(text.get(), size, fresh.get(), nullptr) != r ||
      !parser_test::visible_difference(*fresh, *out).empty())
    __builtin_trap();
  if (r == 1) {
    // Part pointers stay inside the record's part area with their lengths.
    for (int i = 0; i < out->part_count; ++i) {
      const SipBodyPart& p = out->parts[i];
      if (p.body != nullptr &&
          (p.body < out->part_area || p.body + p.length > out->part_area + SIP_PART_AREA_SIZE))
        __builtin_trap();
    }
    if (out->part_count < 0 || out->part_count > SIP_MAX_BODY_PARTS) __builtin_trap();
  } else if (strnlen(salvage.get(), SIP_SALVAGE_SIZE) >= SIP_SALVAGE_SIZE) {
    __builtin_trap();
  } else if (salvage[0] != '\0') {
    // The receive thread parses the salvage text into the same record.
    sip_parse_message(salvage.get(), std::strlen(salvage.get()), out.get(), nullptr);
  }
  return 0;
}
