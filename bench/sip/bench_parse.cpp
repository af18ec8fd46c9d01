// Parser benchmark: messages parsed per second on three messages, with oSIP
// (osip_message_parse) and sofia-sip (msg_make) parsing the same bytes for comparison, and for
// information sofia-sip's msg_make followed by its SDP parser (BM_SofiaSdp).
//
//   invite_sdp   an INVITE with a session description
//   ok_3via_rr   a 200 OK with three Vias and a Record-Route
//   auth_401     a 401 with a Digest challenge
//
// Each side does its full parse the way it is normally used:
//   Duvra   sip_parse_message reads the start line, every header and the session description
//           into the fields of one SipParsedMessage that is reused from parse to parse, as the
//           receive thread reuses its record.
//   oSIP    osip_message_init, osip_message_parse (every header into its structures, the body
//           kept as text), osip_message_free: a new message each time, as oSIP is used.
//   sofia   msg_make with the default SIP class: every header it knows parsed into its
//           structures in a new message home, the payload kept as text (the description is not
//           parsed), then msg_destroy; a new message each time, as sofia-sip is used.
//   sofia+sdp (BM_SofiaSdp, for information) msg_make as above, then sdp_parse of the payload
//           in the message's home and sdp_parser_free: both sides then read the description
//           into structures. A message without payload does the same work as BM_Sofia.
//
// The receive path (BM_DuvraReceive), beside sofia's msg_make: what one datagram costs from the
// receive thread's buffer to the item the user-agent thread takes, as the receiver runs it
// (ua_receiver_deliver: the datagram parsed where it lies into the ring's spare item and put
// in) and the user-agent thread's take (sip_ring_take: the item's record becomes the taker's, no
// copy), with the ring's lock and events. BM_DuvraReceiveCopied does the same the way the receiver did
// it before the ring took items filled in place: parsed into the receiver's own item, copied
// into the ring (sip_ring_push) and out again. Beside them BM_SofiaReceive, what the same costs
// a sofia-sip user agent with a thread of its own: msg_make (which copies the datagram into the
// message's buffer and parses it), the message pointer put into a queue under a mutex with a
// condition variable and taken out again, its Call-ID read and the message destroyed.
//
// The three parsers of one message are registered side by side and, unless the command line
// says otherwise, run with five repetitions in random interleaving, reporting the aggregates
// (compare the medians). The rate is the "items_per_second" column.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "sip/queue_item.h"
#include "sip/ring.h"
#include "ua/receiver.h"

#if DUVRA_BENCH_OSIP
#include <osipparser2/osip_parser.h>
#endif
#if DUVRA_BENCH_SOFIA
int bench_sofia_parse(const char* text, size_t length);      // bench_parse_sofia.cpp
int bench_sofia_parse_sdp(const char* text, size_t length);  // bench_parse_sofia.cpp
int bench_sofia_receive(const char* text, size_t length);    // bench_parse_sofia.cpp
#endif

namespace {

const std::string kInvite =
    "INVITE sip:service@127.0.0.11:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.10:5060;branch=z9hG4bK-15450-1-0\r\n"
    "From: sipp <sip:sipp@127.0.0.10:5060>;tag=15450SIPpTag001\r\n"
    "To: service <sip:service@127.0.0.11:5060>\r\n"
    "Call-ID: 1-15450@127.0.0.10\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: sip:sipp@127.0.0.10:5060\r\n"
    "Max-Forwards: 70\r\n"
    "Subject: Performance Test\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length:   131\r\n"
    "\r\n"
    "v=0\r\n"
    "o=user1 53655765 2353687637 IN IP4 127.0.0.10\r\n"
    "s=-\r\n"
    "c=IN IP4 127.0.0.10\r\n"
    "t=0 0\r\n"
    "m=audio 6000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

const std::string kOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-3-1;received=127.0.0.5\r\n"
    "Via: SIP/2.0/UDP 127.0.0.6:5060;branch=z9hG4bK-2-1\r\n"
    "Via: SIP/2.0/UDP 127.0.0.10:5060;branch=z9hG4bK-15450-1-0\r\n"
    "Record-Route: <sip:127.0.0.5;lr>\r\n"
    "From: sipp <sip:sipp@127.0.0.10:5060>;tag=15450SIPpTag001\r\n"
    "To: service <sip:service@127.0.0.11:5060>;tag=15445SIPpTag011\r\n"
    "Call-ID: 1-15450@127.0.0.10\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:127.0.0.11:5060;transport=UDP>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

const std::string k401 =
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 127.0.0.22:5060;branch=z9hG4bKc701decf7769e010;rport=5060;received=127.0.0.22\r\n"
    "To: <sip:alice@127.0.0.30>;tag=a77fd15ba70b87b7f3540deff9041f2a.7a36826d\r\n"
    "From: <sip:alice@127.0.0.30>;tag=d6dd6304d1fc13a7\r\n"
    "Call-ID: 6fb45922c9918cf5\r\n"
    "CSeq: 57494 REGISTER\r\n"
    "WWW-Authenticate: Digest realm=\"127.0.0.30\", nonce=\"ax/9gGsf/FSQPQ9i6j7ClwyaZAdfX37p\", qop=\"auth\"\r\n"
    "Server: kamailio (5.6.3 (x86_64/linux))\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

const std::string* message(int which) {
  switch (which) {
    case 0: return &kInvite;
    case 1: return &kOk;
    default: return &k401;
  }
}

void label(benchmark::State& state) {
  static const char* const names[] = {"invite_sdp", "ok_3via_rr", "auth_401"};
  state.SetLabel(names[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

void BM_Duvra(benchmark::State& state) {
  const std::string& text = *message(static_cast<int>(state.range(0)));
  // One record for all rounds, created once like the receive thread's.
  auto out = std::make_unique<SipParsedMessage>();
  if (sip_parse_message(text.data(), text.size(), out.get(), nullptr) != 1) {
    state.SkipWithError(sip_parse_error());
    return;
  }
  for (auto _ : state) {
    int r = sip_parse_message(text.data(), text.size(), out.get(), nullptr);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  label(state);
}

// A ring as the user agent's, with the taking thread known (as after its first take).
struct BenchRing {
  std::unique_ptr<SipRing> ring = std::make_unique<SipRing>();
  std::unique_ptr<UaQueueItem> taken = std::make_unique<UaQueueItem>();
  BenchRing() {
    if (sip_ring_init(ring.get()) != 0) std::abort();
  }
  ~BenchRing() { sip_ring_destroy(ring.get()); }
};

void BM_DuvraReceive(benchmark::State& state) {
  const std::string& text = *message(static_cast<int>(state.range(0)));
  BenchRing r;
  for (auto _ : state) {
    int built = ua_receiver_deliver(text.data(), text.size(), "127.0.0.10", 5060, 0, r.ring.get());
    UaQueueItem* taken = nullptr;
    if (built != 0 || sip_ring_take(r.ring.get(), &taken) != 0) {
      state.SkipWithError("not delivered");
      return;
    }
    benchmark::DoNotOptimize(taken->u.message.msg.request.general.cseq.number);
    benchmark::ClobberMemory();
  }
  label(state);
}

void BM_DuvraReceiveCopied(benchmark::State& state) {
  const std::string& text = *message(static_cast<int>(state.range(0)));
  BenchRing r;
  auto own = std::make_unique<UaQueueItem>();
  std::memset(own.get(), 0, sizeof *own);
  for (auto _ : state) {
    int built = ua_receiver_build_item(text.data(), text.size(), "127.0.0.10", 5060, 0, own.get());
    if (built != 0 || sip_ring_push(r.ring.get(), own.get()) != 0 || sip_ring_pop(r.ring.get(), r.taken.get()) != 0) {
      state.SkipWithError("not delivered");
      return;
    }
    benchmark::DoNotOptimize(r.taken->u.message.msg.request.general.cseq.number);
    benchmark::ClobberMemory();
  }
  label(state);
}

#if DUVRA_BENCH_OSIP
void BM_oSIP(benchmark::State& state) {
  static const int init = parser_init();
  (void)init;
  const std::string& text = *message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    osip_message_t* sip = nullptr;
    osip_message_init(&sip);
    int r = osip_message_parse(sip, text.data(), text.size());
    if (r != 0) {
      osip_message_free(sip);
      state.SkipWithError("osip_message_parse failed");
      return;
    }
    benchmark::DoNotOptimize(sip);
    osip_message_free(sip);
  }
  label(state);
}
#endif

#if DUVRA_BENCH_SOFIA
void BM_Sofia(benchmark::State& state) {
  const std::string& text = *message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int r = bench_sofia_parse(text.data(), text.size());
    if (r != 1) {
      state.SkipWithError("msg_make failed");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  label(state);
}

void BM_SofiaSdp(benchmark::State& state) {
  const std::string& text = *message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int r = bench_sofia_parse_sdp(text.data(), text.size());
    if (r != 1) {
      state.SkipWithError("msg_make or sdp_parse failed");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  label(state);
}

void BM_SofiaReceive(benchmark::State& state) {
  const std::string& text = *message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int r = bench_sofia_receive(text.data(), text.size());
    if (r != 1) {
      state.SkipWithError("msg_make failed");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  label(state);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Side by side per message: Duvra, oSIP, sofia, and sofia with its SDP parser.
  for (int which = 0; which < 3; ++which) {
    benchmark::RegisterBenchmark("BM_Duvra", BM_Duvra)->Arg(which);
    benchmark::RegisterBenchmark("BM_DuvraReceive", BM_DuvraReceive)->Arg(which);
    benchmark::RegisterBenchmark("BM_DuvraReceiveCopied", BM_DuvraReceiveCopied)->Arg(which);
#if DUVRA_BENCH_OSIP
    benchmark::RegisterBenchmark("BM_oSIP", BM_oSIP)->Arg(which);
#endif
#if DUVRA_BENCH_SOFIA
    benchmark::RegisterBenchmark("BM_Sofia", BM_Sofia)->Arg(which);
    benchmark::RegisterBenchmark("BM_SofiaSdp", BM_SofiaSdp)->Arg(which);
    benchmark::RegisterBenchmark("BM_SofiaReceive", BM_SofiaReceive)->Arg(which);
#endif
  }
  // Defaults for a fair comparison, each left out when the command line sets it.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  auto given = [&](const char* name) {
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], name, std::strlen(name)) == 0) return true;
    return false;
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions);
  if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
