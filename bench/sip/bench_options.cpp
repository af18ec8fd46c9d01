// OPTIONS answered per second on loopback, sent by sipp at a fixed rate: duvra-ua beside
// baresip, each on its own loopback address. sipp does not retransmit (-nr) and gives up on an
// answer after 2 s, so every request or answer lost anywhere on the way counts as lost.
//
// For each rate the same number of requests (five seconds' worth) is sent to each peer; the
// counters are what sipp reports at its end (requests answered, requests lost, and the rate
// it reached) and the requests the peer's own socket dropped for want of room. sipp is bounded by its own time-out and by timeout(1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/sip/bench_peers.h"

#ifndef DUVRA_BENCH_OPTIONS_SCENARIO
#error "DUVRA_BENCH_OPTIONS_SCENARIO names the sipp scenario"
#endif

namespace {

constexpr const char* kSelf = "127.0.0.3";     // sipp
constexpr const char* kDuvra = "127.0.0.2";    // duvra-ua
constexpr const char* kBaresip = "127.0.0.4";  // baresip
constexpr int kWaitMs = 5000;
constexpr int kSeconds = 5;

// The last number on sipp's final-screen line that starts with label ("Successful call").
double sipp_figure(const std::vector<std::string>& lines, const std::string& label) {
  double value = -1;
  for (const auto& line : lines) {
    size_t at = line.find(label);
    if (at == std::string::npos || line.find('|') == std::string::npos) continue;
    size_t bar = line.rfind('|');
    value = std::strtod(line.c_str() + bar + 1, nullptr);
  }
  return value;
}

// Datagrams the kernel dropped at the UDP socket bound to address:5060 (its receive queue was
// full), from /proc/net/udp; -1 when no such socket is found.
double socket_drops(const char* address) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(address, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return -1;
  char local[32];
  std::snprintf(local, sizeof local, "%02X%02X%02X%02X:13C4", d, c, b, a);
  std::ifstream table("/proc/net/udp");
  std::string line;
  for (int i = 0; i < 100000 && std::getline(table, line); ++i) {
    std::istringstream fields(line);
    std::string slot, own;
    if (!(fields >> slot >> own) || own != local) continue;
    size_t end = line.find_last_not_of(" \n");
    size_t begin = line.find_last_of(' ', end);
    return std::strtod(line.c_str() + begin + 1, nullptr);
  }
  return -1;
}

// Runs sipp at rate against target for kSeconds' worth of requests and sets the counters.
void run_sipp(benchmark::State& state, const std::string& target) {
  const double drops_before = socket_drops(target.c_str());
  const int rate = static_cast<int>(state.range(0));
  const int count = rate * kSeconds;
  std::string sipp = interop_find_program("sipp");
  std::string bound = interop_find_program("timeout");
  if (sipp.empty() || bound.empty()) {
    state.SkipWithError("sipp or timeout is not installed");
    return;
  }
  char folder[] = "/tmp/duvra-bench-options-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  InteropProcess p;
  std::vector<std::string> args = {"60",  sipp,          "-sf", DUVRA_BENCH_OPTIONS_SCENARIO,
                                   "-i",  kSelf,         "-p",  "5060",
                                   target + ":5060",     "-r",  std::to_string(rate),
                                   "-m",  std::to_string(count), "-nr",
                                   "-recv_timeout", "2000", "-buff_size", "4194304",
                                   "-timeout", "50s", "-nostdin", "-trace_err",
                                   "-error_file", std::string(folder) + "/sipp.err"};
  std::vector<std::string> lines;
  auto start = std::chrono::steady_clock::now();
  if (!interop_start(&p, bound, args, std::string(folder) + "/sipp.stderr")) {
    state.SkipWithError("sipp did not start");
    return;
  }
  std::string line;
  // sipp prints its final screen as it ends; the whole run is bounded by timeout(1).
  for (int i = 0; i < 100000 && interop_read_raw_line(&p, &line, 60000); ++i) lines.push_back(line);
  interop_stop(&p, 2000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  double answered = sipp_figure(lines, "Successful call");
  double failed = sipp_figure(lines, "Failed call");
  if (answered < 0 || failed < 0) {
    state.SkipWithError("sipp printed no final counts");
    return;
  }
  state.SetIterationTime(seconds);
  state.counters["sent"] = count;
  state.counters["answered"] = answered;
  state.counters["lost"] = count - answered;
  // Requests the peer's socket dropped; the rest of the loss is sipp's (answers its own
  // receive queue had no room for, or requests it could not send in time).
  state.counters["peer_dropped"] = socket_drops(target.c_str()) - drops_before;
  state.counters["reached_per_s"] = sipp_figure(lines, "Call Rate");
}

void BM_Options_Duvra(benchmark::State& state) {
  InteropProcess ua;
  std::string why;
  if (!bench_duvra_ua_start(kDuvra, kWaitMs, &ua, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) run_sipp(state, kDuvra);
  interop_stop(&ua, 2000);
}

void BM_Options_Baresip(benchmark::State& state) {
  BaresipPeer peer;
  std::string why;
  if (!bench_baresip_start(kBaresip, &peer, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) run_sipp(state, kBaresip);
  baresip_stop(&peer);
}

}  // namespace

BENCHMARK(BM_Options_Duvra)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(15000)->Arg(20000)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Options_Baresip)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(15000)->Arg(20000)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
