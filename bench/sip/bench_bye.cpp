// Time from sending a BYE to receiving its 200, in a call this program placed and the peer
// answered, on loopback: duvra-ua (the user agent as the phone runs it, answering by its
// console) beside baresip (answering by itself). Only the BYE's round trip is timed; each
// iteration is a whole call with its own Call-ID and tags, so no state carries over.
//
// Every wait is bounded; a peer that does not answer in time ends the benchmark with an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/sip/bench_peers.h"
#include "tests/support/sip_udp_client.h"

namespace {

constexpr const char* kSelf = "127.0.0.3";      // this program's SIP endpoint
constexpr const char* kDuvra = "127.0.0.2";     // duvra-ua
constexpr const char* kBaresip = "127.0.0.4";   // baresip
constexpr int kWaitMs = 5000;

std::string offer() {
  return "v=0\r\no=bench 1 1 IN IP4 127.0.0.3\r\ns=-\r\nc=IN IP4 127.0.0.3\r\nt=0 0\r\n"
         "m=audio 40000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";
}

struct Dialog {
  std::string call_id, from_tag, to_tag, peer, target;
  int n = 0;
};

std::string request(const Dialog& d, const std::string& method, int cseq, const std::string& branch,
                    const std::string& body = "") {
  std::string text = method + " " + d.target + " SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP " + std::string(kSelf) + ":5060;branch=z9hG4bK" + branch + "\r\n"
                     "Max-Forwards: 70\r\n"
                     "From: <sip:bench@" + kSelf + ">;tag=" + d.from_tag + "\r\n"
                     "To: <sip:bob@" + d.peer + ">" + (d.to_tag.empty() ? "" : ";tag=" + d.to_tag) + "\r\n"
                     "Call-ID: " + d.call_id + "\r\n"
                     "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
                     "Contact: <sip:bench@" + kSelf + ":5060>\r\n";
  if (!body.empty()) text += "Content-Type: application/sdp\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

// The ";tag=" value of a To header, empty when none.
std::string tag_of(const std::string& to) {
  size_t at = to.find(";tag=");
  if (at == std::string::npos) return "";
  size_t end = to.find_first_of(";> \r\n", at + 5);
  return to.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// A final answer to the request of that CSeq, within the bound (provisional ones skipped).
std::string final_answer(const SipUdpClient& client, const std::string& cseq) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (int i = 0; i < 64 && std::chrono::steady_clock::now() < end; ++i) {
    std::string answer = sip_udp_recv(client, kWaitMs);
    if (answer.empty()) return "";
    if (sip_status(answer) >= 200 && sip_header(answer, "CSeq") == cseq) return answer;
  }
  return "";
}

// One call to the peer: INVITE, 200, ACK (answer_hook answers for peers that need a hand),
// then the BYE, whose round trip is returned in seconds (negative on failure).
template <typename Hook>
double one_call(const SipUdpClient& client, Dialog d, Hook answer_hook) {
  d.call_id = "bye-" + std::to_string(d.n) + "-" + std::to_string(getpid()) + "@" + kSelf;
  d.from_tag = "b" + std::to_string(d.n);
  d.to_tag.clear();
  if (!sip_udp_send(client, d.peer, 5060, request(d, "INVITE", 1, "i" + std::to_string(d.n), offer())))
    return -1;
  if (!answer_hook()) return -1;
  std::string ok = final_answer(client, "1 INVITE");
  if (sip_status(ok) != 200) return -1;
  d.to_tag = tag_of(sip_header(ok, "To"));
  if (!sip_udp_send(client, d.peer, 5060, request(d, "ACK", 1, "a" + std::to_string(d.n)))) return -1;
  std::string bye = request(d, "BYE", 2, "e" + std::to_string(d.n));
  auto start = std::chrono::steady_clock::now();
  if (!sip_udp_send(client, d.peer, 5060, bye)) return -1;
  std::string done = final_answer(client, "2 BYE");
  auto stop = std::chrono::steady_clock::now();
  if (sip_status(done) != 200) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

void report(benchmark::State& state, std::vector<double> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2] * 1e6;
  state.counters["p90_us"] = times[times.size() * 9 / 10] * 1e6;
  state.counters["min_us"] = times.front() * 1e6;
}

void BM_ByeAnswer_Duvra(benchmark::State& state) {
  InteropProcess ua;
  std::string why;
  if (!bench_duvra_ua_start(kDuvra, kWaitMs, &ua, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  SipUdpClient client;
  if (!sip_udp_open(&client, kSelf, 5060)) {
    interop_stop(&ua, 500);
    state.SkipWithError("cannot bind 127.0.0.3:5060");
    return;
  }
  Dialog d;
  d.peer = kDuvra;
  d.target = std::string("sip:bob@") + kDuvra;
  std::vector<double> times;
  // The driver prints the incoming call; "answer" takes it. Its other lines are read on the way.
  auto answer_by_console = [&ua]() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string line;
    for (int i = 0; i < 64 && std::chrono::steady_clock::now() < end; ++i) {
      if (!interop_read_line(&ua, &line, kWaitMs)) return false;
      if (line.rfind("2145 ", 0) == 0 || line == "2145") return interop_send_line(&ua, "answer");
    }
    return false;
  };
  for (auto _ : state) {
    ++d.n;
    double t = one_call(client, d, answer_by_console);
    if (t < 0) {
      state.SkipWithError("a call to duvra-ua failed");
      break;
    }
    state.SetIterationTime(t);
    times.push_back(t);
    // The call's end is printed before the next call is placed.
    std::string line;
    if (!interop_wait_line(&ua, "2148", kWaitMs, &line)) {
      state.SkipWithError("duvra-ua printed no end of the call");
      break;
    }
  }
  report(state, times);
  sip_udp_close(&client);
  interop_stop(&ua, 2000);
}

void BM_ByeAnswer_Baresip(benchmark::State& state) {
  BaresipPeer peer;
  std::string why;
  if (!bench_baresip_start(kBaresip, &peer, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  SipUdpClient client;
  if (!sip_udp_open(&client, kSelf, 5060)) {
    baresip_stop(&peer);
    state.SkipWithError("cannot bind 127.0.0.3:5060");
    return;
  }
  Dialog d;
  d.peer = kBaresip;
  d.target = std::string("sip:bob@") + kBaresip;
  std::vector<double> times;
  for (auto _ : state) {
    ++d.n;
    double t = one_call(client, d, [] { return true; });
    if (t < 0) {
      state.SkipWithError("a call to baresip failed");
      break;
    }
    state.SetIterationTime(t);
    times.push_back(t);
  }
  report(state, times);
  sip_udp_close(&client);
  baresip_stop(&peer);
}

}  // namespace

// A fixed number of calls each: a call takes milliseconds, its BYE a fraction of one.
BENCHMARK(BM_ByeAnswer_Duvra)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByeAnswer_Baresip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
