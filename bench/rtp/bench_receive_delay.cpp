// How late a busy machine lets an RTP receive loop take its packets: the audio session's loop
// (report, receive with a 10 ms wait, update) on one of our threads, at the level the session
// runs it now (1, above ordinary threads) beside the normal level it ran at before (3). A
// sender on loopback stamps each packet with its send time every 20 ms; the delay is from
// that time to the callback's. Meanwhile ordinary threads spinning on every processor, twice
// over, stand for a loaded machine (the figures are the same whether other programs add load
// or not; the hogs make them so on a quiet machine too).
//
// Counters: median, 99th percentile and largest delay in ms, and the packets later than 40 ms
// (two packet times: a receiver whose playback takes a packet every 20 ms has then played a
// concealed slot in its place). Without the right to real-time levels both runs are ordinary
// and the figures alike.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "os/kernel/core.h"
#include "rtp/rtp.h"

namespace {

constexpr int kPackets = 250;  // 5 s of 20 ms packets
constexpr uint16_t kRxPort = 41230;
constexpr uint16_t kTxPort = 41232;

uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

struct Run {
  int level = 3;
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::vector<double> delays;  // ms, written by the receive thread only
};

void on_event(rtp* session, rtp_event* e) {
  if (e->type != RX_RTP) return;
  auto* p = static_cast<rtp_packet*>(e->data);
  auto* run = static_cast<Run*>(rtp_get_userdata(session));
  uint64_t sent = 0;
  if (p->data_len >= static_cast<int>(sizeof sent)) {
    std::memcpy(&sent, p->data, sizeof sent);
    run->delays.push_back(static_cast<double>(now_ns() - sent) / 1e6);
  }
  rtp_packet_free(p);
}

os::DWORD receive_loop(void* parameter) {
  auto* run = static_cast<Run*>(parameter);
  rtp* session = rtp_init_if("127.0.0.1", "127.0.0.1", kRxPort, kTxPort, 16, 8000, on_event, run);
  if (session == nullptr) {
    run->ready = true;
    return 1;
  }
  rtp_set_option(session, RTP_OPT_WEAK_VALIDATION, 1);
  os::SetCurrentThreadPriority(run->level);
  run->ready = true;
  while (!run->stop.load()) {
    rtp_send_ctrl(session, 0, nullptr);
    timeval wait{0, 10000};
    rtp_recv(session, &wait, 0);
    rtp_update(session);
  }
  rtp_done(session);
  return 0;
}

void send_packets() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_port = htons(kTxPort);
  to.sin_port = htons(kRxPort);
  inet_pton(AF_INET, "127.0.0.1", &from.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  uint8_t packet[12 + 160] = {0x80, 0};
  const uint32_t ssrc = 0x5A5A0001;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kPackets; ++i) {
    const uint16_t seq = static_cast<uint16_t>(i);
    const uint32_t ts = static_cast<uint32_t>(i) * 160;
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    for (int b = 0; b < 4; ++b) {
      packet[4 + b] = static_cast<uint8_t>(ts >> (24 - 8 * b));
      packet[8 + b] = static_cast<uint8_t>(ssrc >> (24 - 8 * b));
    }
    const uint64_t stamp = now_ns();
    std::memcpy(packet + 12, &stamp, sizeof stamp);
    sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  close(fd);
}

void BM_ReceiveDelayUnderLoad(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Run run;
    run.level = level;
    std::atomic<bool> hogging{true};
    std::vector<std::thread> hogs;
    const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      hogs.emplace_back([&] {
        volatile uint64_t x = 0;
        while (hogging.load(std::memory_order_relaxed)) x = x + 1;
      });
    os::Handle t = os::CreateThread(receive_loop, &run, nullptr, "audio");
    for (int i = 0; i < 1000 && !run.ready.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The sender stands for the far phone, whose machine is not loaded: it runs above the
    // spinning threads, so the delay measured is the receive loop's alone.
    std::thread sender([] {
      os::SetCurrentThreadPriority(0);
      send_packets();
    });
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last packet's way in
    run.stop = true;
    os::WaitForSingleObject(t, 30000);
    os::CloseHandle(t);
    hogging = false;
    for (auto& h : hogs) h.join();
    std::vector<double> d = run.delays;
    if (d.empty()) {
      state.SkipWithError("no packet received");
      return;
    }
    std::sort(d.begin(), d.end());
    state.counters["received"] = static_cast<double>(d.size());
    state.counters["median_ms"] = d[d.size() / 2];
    state.counters["p99_ms"] = d[std::min(d.size() - 1, d.size() * 99 / 100)];
    state.counters["max_ms"] = d.back();
    state.counters["over_40ms"] = static_cast<double>(std::count_if(d.begin(), d.end(), [](double v) { return v > 40; }));
  }
}

}  // namespace

// Level 3: the receive loop as it ran before (normal); level 1: as the audio session runs it.
BENCHMARK(BM_ReceiveDelayUnderLoad)->Arg(3)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
