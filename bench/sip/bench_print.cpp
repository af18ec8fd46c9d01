// Messages printed per second: the request and response printers on three messages (an INVITE
// with an offer, a 200 OK with three Vias, a Record-Route and an answer, and the REGISTER with
// Digest credentials that answers a 401 challenge), beside oSIP's osip_message_to_str
// serialising the same messages (oSIP parses the text we print once, then prints it each round).
#include <benchmark/benchmark.h>
#include <osipparser2/osip_parser.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sip/test_writer_fixtures.h"

using namespace writer_fixtures;

namespace {

// The INVITE, the 200 and the REGISTER, built once and then only printed. The print methods below
// share the buffer, so each print overwrites the text of the one before.
struct Messages {
  SipMessage invite;
  SipSdp offer;
  SipMessage ok_request;  // the INVITE the 200 answers
  SipSdp answer;
  SipContact contact;
  SipMessage reg;
  // Sized by the same constant that the print methods pass as their limit, so the two must change
  // together.
  std::vector<char> out = std::vector<char>(SIP_MSG_BUFFER_SIZE);

  Messages() {
    reset_settings();
    sip_sdp_set_audio_codec_name("G.711 uLaw");
    sip_sdp_set_dtmf_flags(1);

    fill_request(invite, SIP_METHOD_INVITE, 1, "7f2a9c31e0b54d18@127.0.0.2");
    fill_local_sdp(offer);
    // This points into the same object: a copied Messages would still refer to the offer of its
    // source, which is why messages() hands out a reference.
    invite.sdp = &offer;
    invite.content.kind = SIP_CONTENT_SDP;
    sip_copy_field(invite.general.supported, "timer");

    // The response printer takes the request being answered, so what the 200 shows of Via, To tag
    // and Record-Route is set up on this INVITE.
    fill_request(ok_request, SIP_METHOD_INVITE, 1, "7f2a9c31e0b54d18@127.0.0.2");
    sip_copy_field(ok_request.general.to.tag, "a83b1f");
    fill_via(ok_request.general.via[1], "127.0.0.5", 5060, "z9hG4bK-p1a2");
    fill_via(ok_request.general.via[2], "127.0.0.6", 5060, "z9hG4bK-p2b3");
    fill_uri(ok_request.general.record_route[0].uri, "", "127.0.0.5");
    sip_copy_field(ok_request.general.record_route[0].params, "lr");
    ok_request.content.allow[0] = SIP_METHOD_INVITE;
    ok_request.content.allow[1] = SIP_METHOD_ACK;
    ok_request.content.allow[2] = SIP_METHOD_CANCEL;
    ok_request.content.allow[3] = SIP_METHOD_BYE;
    ok_request.content.allow[4] = SIP_METHOD_OPTIONS;
    fill_local_sdp(answer, "127.0.0.3");
    sip_contact_init(&contact);
    fill_uri(contact.uri, "1004", "127.0.0.3");

    fill_request(reg, SIP_METHOD_REGISTER, 2, "reg-5d1c@127.0.0.2");
    // The request goes to the registrar's host with no user part; the digest uri below names the
    // same address, while To carries the account.
    fill_uri(reg.request_uri, "", "127.0.0.3");
    fill_uri(reg.general.to.uri, "1003", "127.0.0.3");
    reg.general.expires.kind = SIP_EXPIRY_SECONDS;
    reg.general.expires.seconds = 3600;
    reg.request.authorization.count = 1;
    SipAuthorization& a = reg.request.authorization.entries[0];
    sip_copy_field(a.user, "1003");
    sip_copy_field(a.realm, "duvra.test");
    sip_copy_field(a.nonce, "5f3a9b2c7d1e4f60a8b9c0d1e2f3a4b5");
    sip_copy_field(a.uri, "sip:127.0.0.3");
    // The digest values are fixed text and nothing here computes them, so the credentials are the
    // same in each run.
    sip_copy_field(a.response, "0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e");
    sip_copy_field(a.cnonce, "6a7b8c9d");
    sip_copy_field(a.opaque, "c0ffee");
    a.qop = 0;
    a.nonce_count = 1;
  }

  int print_invite() { return sip_msg_print_request(out.data(), &invite, SIP_MSG_BUFFER_SIZE, 0); }
  int print_ok() {
    // Set again on each call, so that a print does not depend on the entry an earlier negotiation
    // or print left chosen. The store is part of the measured time.
    sip_sdp_negotiation()->chosen_entry = 0;
    return sip_msg_print_response(out.data(), &ok_request, &contact, 200, SIP_MSG_BUFFER_SIZE, &answer, 0);
  }
  int print_register() { return sip_msg_print_request(out.data(), &reg, SIP_MSG_BUFFER_SIZE, 0); }
};

Messages& messages() {
  // Built on the first call and shared by the benchmarks of both printers.
  static Messages m;
  return m;
}

// The method is a template argument, so each message gets its own instantiation and the call
// target is known at compile time.
template <int (Messages::*Print)()>
void BM_DuvraPrint(benchmark::State& state) {
  // Fetched before the loop, which keeps building the messages out of the measured time.
  Messages& m = messages();
  int bytes = 0;
  for (auto _ : state) {
    bytes = (m.*Print)();
    benchmark::DoNotOptimize(m.out.data());
  }
  if (bytes <= 0) state.SkipWithError("printer refused the message");
  state.SetItemsProcessed(state.iterations());
  // The total is the last round's length times the rounds, which holds because each round prints
  // the same message.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// oSIP prints the message our printer produced, parsed once; its text cache is marked stale each
// round so that every round really serialises the structure.
template <int (Messages::*Print)()>
void BM_OsipToStr(benchmark::State& state) {
  // The library may call this function several times while it looks for a round count; the static
  // keeps parser_init to one run per instantiation.
  static bool initialised = [] { return parser_init() == 0; }();
  Messages& m = messages();
  int n = (m.*Print)();
  osip_message_t* msg = nullptr;
  // The tests run in this order: msg is still null if setup or printing failed, hence the null
  // check before the free.
  if (!initialised || n <= 0 || osip_message_init(&msg) != 0 ||
      osip_message_parse(msg, m.out.data(), static_cast<size_t>(n)) != 0) {
    state.SkipWithError("oSIP could not parse the printed message");
    if (msg != nullptr) osip_message_free(msg);
    return;
  }
  size_t len = 0;
  for (auto _ : state) {
    char* text = nullptr;
    msg->message_property = 2;
    if (osip_message_to_str(msg, &text, &len) != 0) {
      state.SkipWithError("osip_message_to_str failed");
      // The loop must be left after an error is reported; the parsed message is still freed below.
      break;
    }
    benchmark::DoNotOptimize(text);
    // oSIP allocates a new text each round, so allocating and freeing count in its time, while our
    // printer reuses one buffer.
    osip_free(text);
  }
  osip_message_free(msg);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
}

BENCHMARK_TEMPLATE(BM_DuvraPrint, &Messages::print_invite)->Name("Duvra/invite_sdp");
BENCHMARK_TEMPLATE(BM_OsipToStr, &Messages::print_invite)->Name("oSIP/invite_sdp");
BENCHMARK_TEMPLATE(BM_DuvraPrint, &Messages::print_ok)->Name("Duvra/ok_3via_rr_sdp");
BENCHMARK_TEMPLATE(BM_OsipToStr, &Messages::print_ok)->Name("oSIP/ok_3via_rr_sdp");
BENCHMARK_TEMPLATE(BM_DuvraPrint, &Messages::print_register)->Name("Duvra/register_digest");
BENCHMARK_TEMPLATE(BM_OsipToStr, &Messages::print_register)->Name("oSIP/register_digest");

}  // namespace

BENCHMARK_MAIN();
