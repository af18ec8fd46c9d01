// libFuzzer target: any bytes as one received datagram. The record and the salvage buffer are
// heap blocks of their exact sizes, so AddressSanitizer sees any write outside them. A datagram
// that parses also goes the receive path's way (parsed into the ring's spare, put in, taken
// in place by turns with taken out into one item, and written into by the user agent after each
// take): the item taken must show what a fresh parse shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "sip/parser.h"
#include "sip/parser_internal.h"
#include "sip/ring.h"
#include "sip/strings.h"
#include "tests/sip/parser_test_util.h"

namespace {

// Says which check failed (and what differed) before stopping, so a crash report names it.
[[noreturn]] void fail(const char* what, const std::string& difference = "") {
  std::fprintf(stderr, "fuzz_sip_parse: %s%s%s\n", what, difference.empty() ? "" : ": ", difference.c_str());
  __builtin_trap();
}

}  // namespace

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
  if (fast.end != bytes.end || fast.unusual != bytes.unusual) fail("the two header-section finders differ");
  int r = sip_parse_message(text.get(), size, out.get(), salvage.get());
  std::memset(fresh.get(), 0, sizeof *fresh);
  if (sip_parse_message(text.get(), size, fresh.get(), nullptr) != r) fail("a fresh parse gives another result");
  if (std::string d = parser_test::visible_difference(*fresh, *out); !d.empty())
    fail("the reused record differs from a fresh parse", d);
  if (r == 1) {
    // Part pointers stay inside the record's part area with their lengths.
    for (int i = 0; i < out->part_count; ++i) {
      const SipBodyPart& p = out->parts[i];
      if (p.body != nullptr &&
          (p.body < out->part_area || p.body + p.length > out->part_area + SIP_PART_AREA_SIZE))
        fail("a part lies outside the part area");
    }
    if (out->part_count < 0 || out->part_count > SIP_MAX_BODY_PARTS) fail("part count out of range");
    static SipRing* ring = [] {
      auto* made = new SipRing();
      if (sip_ring_init(made) != 0) fail("the ring did not start");
      return made;
    }();
    static auto copied = std::make_unique<UaQueueItem>();
    static unsigned takes = 0;
    UaQueueItem* spare = sip_ring_fill(ring);
    if (sip_parse_message(text.get(), size, &spare->u.message, nullptr) != 1) fail("the ring's spare parses otherwise");
    std::memset(spare, 0, offsetof(UaQueueItem, u));
    spare->kind = UA_ITEM_MESSAGE;
    if (sip_ring_commit(ring) != 0) fail("the ring refused the item");
    // In place as the user-agent thread takes (the record goes back into the ring at the next
    // take and is parsed into again), or copied out.
    UaQueueItem* taken = copied.get();
    if (++takes % 2 == 0 ? sip_ring_take(ring, &taken) != 0 : sip_ring_pop(ring, taken) != 0) fail("nothing to take");
    if (taken->kind != UA_ITEM_MESSAGE) fail("the item taken is no message");
    if (std::string d = parser_test::visible_difference(*fresh, taken->u.message); !d.empty())
      fail(takes % 2 == 0 ? "the item taken in place differs from a fresh parse"
                          : "the item copied out differs from a fresh parse", d);
    // What the user agent writes into a message it took: a To tag, an answer's Allow list, the
    // parts handed on and detached, the dialog's words it rewrites.
    SipParsedMessage& m = taken->u.message;
    SipGeneralHeaders& g = m.kind == SIP_PARSED_REQUEST ? m.msg.request.general : m.msg.response.general;
    sip_copy_field(g.to.tag, size % 2 ? "agent-tag" : "a-longer-tag-the-agent-made-0123456789");
    sip_copy_field(g.call_id, "call-id-the-agent-wrote@127.0.0.1");
    g.cseq.number = static_cast<int32_t>(size);
    if (m.kind == SIP_PARSED_REQUEST) {
      for (int i = 0; i < SIP_MAX_ALLOW; ++i) m.msg.request.content.allow[i] = i % 13;
      m.msg.request.parts = nullptr;
      m.msg.request.part_count = 0;
    } else {
      m.msg.response.parts = nullptr;
      m.msg.response.part_count = 0;
    }
    m.part_count = 0;
    sip_copy_field(m.source, "127.0.0.250");
  } else if (strnlen(salvage.get(), SIP_SALVAGE_SIZE) >= SIP_SALVAGE_SIZE) {
    fail("the salvage text is not ended");
  } else if (salvage[0] != '\0') {
    // The receive thread parses the salvage text into the same record.
    sip_parse_message(salvage.get(), std::strlen(salvage.get()), out.get(), nullptr);
  }
  return 0;
}
