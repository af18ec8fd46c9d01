// Sending from two threads while the session thread receives, reports and updates, and a third
// thread reads the counters: every packet gets its own sequence number and arrives once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "rtp/rtp.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sink {
  std::mutex mu;
  std::vector<uint16_t> seqs;
  int reports = 0;
};

void on_event(rtp *s, rtp_event *e) {
  auto *sink = static_cast<Sink *>(rtp_get_userdata(s));
  std::lock_guard<std::mutex> lock(sink->mu);
  if (e->type == RX_RTP) {
    auto *p = static_cast<rtp_packet *>(e->data);
    sink->seqs.push_back(p->seq);
    rtp_packet_free(p);
  } else if (e->type == RX_RTCP_START) {
    sink->reports++;
  } else if (e->type == RX_APP) {
    rtcp_app_free(static_cast<rtcp_app *>(e->data));
  }
}

void session_loop(rtp *s, std::atomic<bool> *stop) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (uint32_t j = 0; !*stop && Clock::now() < end; ++j) {
    rtp_send_ctrl(s, j * 160, nullptr);
    timeval tv{0, 2000};
    rtp_recv(s, &tv, 0);
    rtp_update(s);
  }
}

}  // namespace

TEST(RtpStress, ConcurrentSendersAndReceiver) {
  constexpr int kThreads = 2;
  constexpr int kPerThread = 400;
  Sink sink_a, sink_b;
  rtp *a = rtp_init_if("127.0.0.6", "127.0.0.5", 43000, 43010, 16, 8000, on_event, &sink_a);
  rtp *b = rtp_init_if("127.0.0.5", "127.0.0.6", 43010, 43000, 16, 8000, on_event, &sink_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (rtp *s : {a, b}) {
    rtp_set_option(s, RTP_OPT_WEAK_VALIDATION, 1);
    rtp_set_option(s, RTP_OPT_FILTER_MY_PACKETS, 1);
  }
  std::atomic<bool> stop_a{false}, stop_b{false}, stop_reader{false};
  std::thread loop_a(session_loop, a, &stop_a), loop_b(session_loop, b, &stop_b);
  std::thread reader([&] {
    rtp_stats st{};
    while (!stop_reader) {
      rtp_get_stats(a, &st);
      rtp_get_stats(b, &st);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto count = [&] {
    std::lock_guard<std::mutex> lock(sink_b.mu);
    return sink_b.seqs.size();
  };
  // The senders keep at most kInFlight packets on their way to B between them: a session
  // thread held back on a busy machine would otherwise let B's socket buffer fill and the
  // kernel drop what it cannot queue, which is loss on the way, not a fault of the session.
  constexpr size_t kInFlight = 64;
  std::atomic<size_t> sent{0};
  const auto send_deadline = Clock::now() + std::chrono::seconds(20);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([a, t, &sent, &count, send_deadline] {
      uint8_t payload[160] = {};
      for (int i = 0; i < kPerThread; ++i) {
        while (sent.load() >= count() + kInFlight && Clock::now() < send_deadline)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        sent++;
        payload[0] = static_cast<uint8_t>(t);
        ASSERT_GT(rtp_send_data(a, static_cast<uint32_t>(i * 160), 0, 0, 0, nullptr, payload,
                                sizeof payload, nullptr, 0, 0),
                  0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  for (auto &t : senders) t.join();

  // Wait, bounded, until B has everything.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && count() < static_cast<size_t>(kThreads * kPerThread))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop_a = stop_b = stop_reader = true;
  loop_a.join();
  loop_b.join();
  reader.join();

  rtp_stats st{};
  rtp_get_stats(a, &st);
  EXPECT_EQ(st.rtp_sent, static_cast<uint64_t>(kThreads * kPerThread));
  ASSERT_EQ(sink_b.seqs.size(), static_cast<size_t>(kThreads * kPerThread));
  // Distinct sequence numbers, consecutive from the first (mod 2^16).
  std::set<uint16_t> distinct;
  const uint16_t first = sink_b.seqs.front();
  for (uint16_t q : sink_b.seqs) distinct.insert(static_cast<uint16_t>(q - first));
  EXPECT_EQ(distinct.size(), sink_b.seqs.size());
  EXPECT_EQ(*distinct.rbegin(), kThreads * kPerThread - 1);
  rtp_done(a);
  rtp_done(b);
}
