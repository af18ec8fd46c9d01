// A call survives a flood: while duvra-ua holds a call with sipp, 5,000 hostile datagrams a
// second (random bytes, truncated and mangled requests) reach its SIP port for 20 seconds
// (a fifth of that under ThreadSanitizer, see kFloodPerTick).
// Meanwhile a second party sends OPTIONS every 20 ms, each as a SIP client transaction over
// UDP (sent again while unanswered, 0.5 s, 1.5 s and 3.5 s after its first sending); at least
// 99% of them must be answered within 4 s of their first sending, and afterwards the call is
// still up and ends in order. The driver's notices are read all along, as a terminal would:
// every mangled INVITE that still parses is refused busy and noted on a line, and a driver
// whose output nobody reads stops at the first full pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/interop.h"
#include "tests/support/sip_udp_client.h"
#include "tests/ua/hold_xfer_peers.h"

namespace {

using namespace hold_xfer;
using Clock = std::chrono::steady_clock;

constexpr const char* kFlooder = "127.0.0.5";
constexpr const char* kProber = "127.0.0.4";

// The prober's timers, as RFC 3261 sets them for a non-INVITE request over UDP: an unanswered
// request is sent again after T1, the wait doubling up to T2.
constexpr std::chrono::milliseconds kT1{500};
constexpr std::chrono::milliseconds kT2{4000};
// A probe is answered in time within T2 of its first sending. That bar is what tells a phone
// that stops answering during the flood (its probes wait until the flood is over, seconds
// later) from one that a busy machine slows down: with stress-ng on every core the agent's
// receive thread gets a fraction of a core, the flood then backs up in the socket's deep
// queue (several thousand datagrams) and an OPTIONS waits its turn behind them, and when that
// queue is full the kernel drops datagrams, the probes among them; a real prober's
// retransmissions are what get such a probe through. At load 33 nearly every probe is answered
// within 100 ms; in two runs at load 33-60, 5.6% and 8.7% took over a second and up to 4.1% of
// first sendings were never answered.
constexpr std::chrono::milliseconds kInTime = kT2;

#if defined(__SANITIZE_THREAD__)
#define DUVRA_FLOOD_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DUVRA_FLOOD_UNDER_TSAN 1
#endif
#endif

// Datagrams sent every 10 ms. Under ThreadSanitizer every memory access of the agent costs
// several times its usual time, and on a loaded machine its receive thread there takes about
// 2,000 datagrams a second, so a fixed 5,000 would only measure the sanitizer. That build
// offers 1,000 a second (20,000 hostile datagrams of every kind during the call), enough to
// keep the receive thread, the ring and the agent's thread busy together while it looks for
// races, and holds the call and the OPTIONS to the same checks; the other builds check the
// full rate.
#ifdef DUVRA_FLOOD_UNDER_TSAN
constexpr int kFloodPerTick = 10;
#else
constexpr int kFloodPerTick = 50;
#endif

int flood_seconds() {
  const char* text = std::getenv("DUVRA_FLOOD_SECONDS");
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 20;
}

std::string options(int cseq) {
  return "OPTIONS sip:1234@127.0.0.2 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.4:5060;branch=z9hG4bKprobe" + std::to_string(cseq) + "\r\n"
         "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.4>;tag=pr1\r\nTo: <sip:1234@127.0.0.2>\r\n"
         "Call-ID: probe-" + std::to_string(cseq) + "@127.0.0.4\r\nCSeq: " + std::to_string(cseq) +
         " OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// One hostile datagram: random bytes, a request cut short, or one with bytes changed.
std::string junk(std::mt19937* rng, int n) {
  static const std::string invite =
      "INVITE sip:1234@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bKf\r\n"
      "From: <sip:f@127.0.0.5>;tag=f\r\nTo: <sip:1234@127.0.0.2>\r\nCall-ID: flood@127.0.0.5\r\n"
      "CSeq: 1 INVITE\r\nContact: <sip:f@127.0.0.5>\r\nContent-Type: application/sdp\r\n"
      "Content-Length: 60\r\n\r\nv=0\r\no=- 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\n";
  std::uniform_int_distribution<int> byte(0, 255);
  switch (n % 3) {
    case 0: {
      std::string s(static_cast<size_t>(1 + (*rng)() % 1400), '\0');
      for (char& ch : s) ch = static_cast<char>(byte(*rng));
      return s;
    }
    case 1:
      return invite.substr(0, 1 + (*rng)() % (invite.size() - 1));
    default: {
      std::string s = n % 2 ? invite : options(1000000 + n);
      for (int k = 0; k < 8; ++k) s[(*rng)() % s.size()] = static_cast<char>(byte(*rng));
      return s;
    }
  }
}

class FloodStress : public SippFlowTest {
 protected:
  FloodStress() : SippFlowTest("duvra-flood") {}
  // sipp's built-in UAS for the one call, alive for the whole flood (the flows' usual sipp
  // gives up after 20 seconds).
  bool start_sipp(InteropProcess* p) {
    std::string limit = std::to_string(flood_seconds() + 60);
    std::vector<std::string> args = {limit, interop_find_program("sipp"), "-sn", "uas", "-i", kPeer,
                                     "-p", "5060", "-m", "1", "-nostdin", "-timeout", limit + "s",
                                     "-trace_err", "-error_file", dir_ + "/sipp-uas.err"};
    return interop_start(p, interop_find_program("timeout"), args, dir_ + "/sipp.stderr") &&
           wait_bound(kPeer, 5000);
  }
};

TEST_F(FloodStress, CallSurvivesAndOptionsAreAnswered) {
  InteropProcess sipp;
  ASSERT_TRUE(start_sipp(&sipp));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript();

  SipUdpClient flooder, prober;
  ASSERT_TRUE(sip_udp_open(&flooder, kFlooder, 5060));
  ASSERT_TRUE(sip_udp_open(&prober, kProber, 5060));
  const auto seconds = std::chrono::seconds(flood_seconds());
  const Clock::time_point start = Clock::now(), end = start + seconds;

  const size_t before_flood = ua.lines().size();
  std::atomic<long> flooded{0};
  std::atomic<bool> flooding{true};
  // The driver's notices, read while the flood runs (the main thread leaves the driver alone
  // until this reader is joined).
  std::thread notices([&] {
    while (flooding.load()) ua.wait("\x01", 200);
  });
  std::thread flood([&] {
    std::mt19937 rng(4475);
    // kFloodPerTick datagrams every 10 ms; a slow round is not made up for.
    for (Clock::time_point next = start; Clock::now() < end; next += std::chrono::milliseconds(10)) {
      for (int i = 0; i < kFloodPerTick; ++i) {
        sip_udp_send(flooder, kLocal, 5060, junk(&rng, static_cast<int>(flooded.load())));
        ++flooded;
      }
      std::this_thread::sleep_until(next + std::chrono::milliseconds(10));
    }
  });

  std::mutex lock;
  // Each probe's first sending, when it is due to go again and the wait after that.
  struct Probe {
    Clock::time_point first, again;
    Clock::duration wait;
  };
  std::map<int, Probe> sent;
  std::map<int, Clock::duration> answered;
  int probes = 0;
  bool probing = true;
  long resent = 0;
  std::thread receive([&] {
    // Ends when told to; each receive is bounded.
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (!probing) break;
      }
      std::string answer = sip_udp_recv(prober, 100);
      if (answer.empty()) continue;
      // Busy in a call, the agent answers OPTIONS as it would an INVITE (486).
      if (sip_status(answer) < 200) continue;
      std::string cseq = sip_header(answer, "CSeq");
      int n = std::atoi(cseq.c_str());
      std::lock_guard<std::mutex> g(lock);
      auto it = sent.find(n);
      if (it != sent.end() && !answered.count(n)) answered[n] = Clock::now() - it->second.first;
    }
  });
  // Sends again each unanswered probe whose timer came; a probe never goes again once the
  // answer time allowed is over, so the retransmissions stay bounded (at most three each).
  const auto resend_due = [&] {
    std::vector<int> due;
    {
      std::lock_guard<std::mutex> g(lock);
      const Clock::time_point now = Clock::now();
      for (auto& [n, p] : sent) {
        if (answered.count(n) || p.again > now || now - p.first > kInTime) continue;
        p.wait = std::min<Clock::duration>(p.wait * 2, kT2);
        p.again = now + p.wait;
        due.push_back(n);
      }
    }
    for (int n : due) sip_udp_send(prober, kLocal, 5060, options(n));
    resent += static_cast<long>(due.size());
  };
  for (Clock::time_point next = start; next < end; next += std::chrono::milliseconds(20)) {
    std::this_thread::sleep_until(next);
    int n;
    {
      std::lock_guard<std::mutex> g(lock);
      n = ++probes;
      const Clock::time_point now = Clock::now();
      sent[n] = Probe{now, now + kT1, kT1};
    }
    sip_udp_send(prober, kLocal, 5060, options(n));
    resend_due();
  }
  flood.join();
  // The last answers: until every probe is answered, at most the answer time allowed after
  // the last one, its retransmissions going out as their timers come.
  const Clock::time_point last_answer = Clock::now() + kInTime;
  for (int i = 0; i < 1000 && Clock::now() < last_answer; ++i) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (static_cast<int>(answered.size()) == probes) break;
    }
    resend_due();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> g(lock);
    probing = false;
  }
  receive.join();
  flooding = false;
  notices.join();
  sip_udp_close(&flooder);
  sip_udp_close(&prober);

  // The flood's INVITEs were refused busy; none rang, and the call did not end.
  int refused = 0;
  for (size_t i = before_flood; i < ua.lines().size(); ++i) {
    const std::string& line = ua.lines()[i];
    EXPECT_NE(line.rfind("2145", 0), 0u) << line;
    EXPECT_NE(line.rfind("2148", 0), 0u) << line;
    if (line.rfind("2168", 0) == 0 && line.find("status=486") != std::string::npos) ++refused;
  }
  EXPECT_GT(refused, 0) << "no mangled INVITE was refused busy";
  int in_time = 0, within_a_second = 0;
  for (const auto& [n, delay] : answered) {
    if (delay <= kInTime) ++in_time;
    if (delay <= std::chrono::seconds(1)) ++within_a_second;
  }
  // At least 40% of the rate offered went out.
  EXPECT_GE(flooded.load(), 40L * kFloodPerTick * flood_seconds()) << "the flood itself fell far behind";
  EXPECT_GE(in_time * 100, probes * 99) << in_time << " of " << probes << " OPTIONS answered within 4 s ("
                                        << within_a_second << " within 1 s), " << answered.size() << " at all, "
                                        << resent << " sent again; " << flooded.load() << " datagrams";
  // The call is still up and ends in order: sipp receives the BYE and answers it.
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_TRUE(interop_wait_exit(&sipp, 30000));
  EXPECT_EQ(sipp.exit_status, 0) << read_file(dir_ + "/sipp-uas.err");
  interop_stop(&sipp, 500);
  expect_idle(&ua);
}

}  // namespace
