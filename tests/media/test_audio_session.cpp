// The audio session against a raw UDP peer on loopback: start and stop, set-up failures,
// what goes out on the wire (payloads, timestamps, marker, telephone events), what is
// accepted from the peer (address, payload type, digits, reports), playout with loss
// concealment, and the no-media time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_session.h"
#include "media/g711.h"
#include "os/wave/audio.h"
#include "os/wave/audio_files.h"
#include "rtp/rtp.h"
#include "media/lib_binding.h"
#include "tests/support/real_time.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using duvra_test::may_use_real_time;

// Media events as the session raised them.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::array<int, 3>> list;
  void add(int e, int a, int b) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back({e, a, b});
    cv.notify_all();
  }
  int count(int e) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (auto& x : list) n += x[0] == e;
    return n;
  }
  bool wait(int e, int n = 1, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] {
      int k = 0;
      for (auto& x : list) k += x[0] == e;
      return k >= n;
    });
  }
  std::vector<std::array<int, 3>> of(int e) {
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::array<int, 3>> out;
    for (auto& x : list)
      if (x[0] == e) out.push_back(x);
    return out;
  }
};
Events g_events;
void on_event(int e, int a, int b) { g_events.add(e, a, b); }

int bind_udp(const char* addr, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// An even port whose pair (RTP, RTCP) is free on 127.0.0.1.
uint16_t free_pair() {
  static std::mt19937 rng(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  static uint16_t last = 0;
  for (int i = 0; i < 200; ++i) {
    const uint16_t p = static_cast<uint16_t>(20000 + 2 * (rng() % 15000));
    int a = bind_udp("127.0.0.1", p), b = bind_udp("127.0.0.1", static_cast<uint16_t>(p + 1));
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (a >= 0 && b >= 0 && p != last) return last = p;
  }
  return 0;
}

struct Rtp {
  int pt = 0, marker = 0;
  uint16_t seq = 0;
  uint32_t ts = 0, ssrc = 0;
  std::vector<uint8_t> payload;
};

// The far end: an RTP and an RTCP socket on 127.0.0.1 (or another loopback address).
struct Peer {
  int rtp = -1, rtcp = -1;
  uint16_t port = 0;
  uint16_t session_port = 0;
  uint16_t seq = 1000;
  uint32_t ts = 5000;
  uint32_t ssrc = 0x1234ABCD;
  explicit Peer(uint16_t session, const char* addr = "127.0.0.1") : session_port(session) {
    port = free_pair();
    rtp = bind_udp(addr, port);
    rtcp = bind_udp(addr, static_cast<uint16_t>(port + 1));
  }
  ~Peer() {
    if (rtp >= 0) close(rtp);
    if (rtcp >= 0) close(rtcp);
  }
  // Receives one RTP packet within the limit; false when none came.
  bool receive(Rtp* out, int ms = 2000) {
    pollfd p{rtp, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    uint8_t b[2048];
    ssize_t n = recv(rtp, b, sizeof b, 0);
    if (n < 12) return false;
    out->pt = b[1] & 0x7F;
    out->marker = b[1] >> 7;
    out->seq = static_cast<uint16_t>(b[2] << 8 | b[3]);
    out->ts = static_cast<uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
    out->ssrc = static_cast<uint32_t>(b[8]) << 24 | b[9] << 16 | b[10] << 8 | b[11];
    out->payload.assign(b + 12, b + n);
    return true;
  }
  std::vector<Rtp> receive_n(size_t n, int ms = 5000) {
    std::vector<Rtp> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      Rtp r;
      if (receive(&r, 200)) out.push_back(r);
    }
    return out;
  }
  void send_to(int fd, uint16_t to, const std::vector<uint8_t>& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  void send(int pt, const std::vector<uint8_t>& payload, int marker = 0, int fd = -1) {
    std::vector<uint8_t> b = {0x80, static_cast<uint8_t>(pt | (marker ? 0x80 : 0)),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                              static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    b.insert(b.end(), payload.begin(), payload.end());
    send_to(fd >= 0 ? fd : rtp, session_port, b);
    ++seq;
    ts += 160;
  }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class AudioSession : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.Make("duvra-session");
    os::audiofiles::forget_all();
    ASSERT_TRUE(os::AudioUse("null", "", ""));
    ASSERT_EQ(qxLibLoadAll(), 1);
    {
      std::lock_guard<std::mutex> lock(g_events.m);
      g_events.list.clear();
    }
    MediaSession* s = qxMediaAudioSession();
    std::strcpy(s->local_address, "127.0.0.1");
    for (int& v : s->voice_switches) v = 0;
    s->voice_switches[VOICE_CAPTURE_DEVICE] = -1;
    s->voice_switches[VOICE_PLAYBACK_DEVICE] = -1;
    s->rfc2833_digit = 0;
    s->tone_code = 0;
    qxMediaAudioHoldSet(0);
    port_ = free_pair();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    ua_core_set_capture_tap(nullptr);
    qxMediaAudioStop();
    qxLibUnloadAll();
    os::AudioUse(nullptr, nullptr, nullptr);
    os::audiofiles::forget_all();
  }
  // Starts towards the peer; the same name both ways.
  void start(const Peer& peer, const char* name, int rate, int ptime, int buffers, int events = 0,
             int timeout = 0) {
    qxMediaAudioStart(on_event, 0, "127.0.0.1", port_, peer.port, name, name, rate, ptime, ptime,
                      buffers, buffers ? buffers + 4 : 0, events, 101, timeout);
  }
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
  uint16_t port_ = 0;
};

}  // namespace

TEST_F(AudioSession, AnUnknownEncodingEndsWithoutStarting) {
  Peer peer(port_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qxMediaAudioStart(on_event, 0, "127.0.0.1", port_, peer.port, "XYZ", "XYZ", 8000, 20,
                              20, 4, 8, 0, 101, 0),
            1);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_ENDED));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_events.count(MEDIA_EVENT_STARTED), 0);
  ASSERT_TRUE(wait_until([] { return qxMediaAudioStop() == 0; }));
  EXPECT_EQ(qxMediaAudioSession()->running.load(), 0);
}

TEST_F(AudioSession, ASecondStartIsRefusedAndChangesNothingAndAStartRightAfterAStopWorks) {
  Peer peer(port_);
  EXPECT_EQ(qxMediaAudioStop(), 0);  // nothing ran yet
  for (int round = 0; round < 4; ++round) {
    start(peer, "PCMU", 8000, 20, 4);
    ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED, round + 1)) << round;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qxMediaAudioStart(on_event, 0, "127.0.0.1", port_, peer.port, "PCMA", "PCMA", 8000,
                                30, 30, 4, 8, 0, 101, 0),
              0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a session runs already"), std::string::npos);
    EXPECT_STREQ(qxMediaAudioRecord()->encoderName, "PCMU");
    EXPECT_EQ(qxMediaAudioStop(), 1);
    EXPECT_EQ(g_events.count(MEDIA_EVENT_ENDED), round + 1);
    EXPECT_EQ(qxMediaAudioSession()->running.load(), 0);
  }
  EXPECT_EQ(g_events.count(MEDIA_EVENT_STARTED), 4);
}

// A stop lets the "audio" thread go from its receive wait at once: with that wait made an hour
// long (after the peer's packet has shown the thread took the new length), the stop still
// returns. A stop that waited the wait out would pass the test's minute.
TEST_F(AudioSession, AStopEndsTheReceiveWaitAtOnce) {
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 0);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  qxMediaAudioRecord()->recvWaitMs = 3600 * 1000;
  peer.send(0, std::vector<uint8_t>(160, 0xFF));
  // The packet was handled in a wait that began before the change or just after it; the next
  // wait is the hour.
  ASSERT_TRUE(wait_until([] { return qxMediaAudioStats().received >= 1; }, 30000ms));
  auto stop = std::async(std::launch::async, [] { return qxMediaAudioStop(); });
  if (stop.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the stop waited for the receive wait to run out";
    peer.send(0, std::vector<uint8_t>(160, 0xFF));  // lets the thread go, so the test ends
  }
  EXPECT_EQ(stop.get(), 1);
  EXPECT_EQ(g_events.count(MEDIA_EVENT_ENDED), 1);
  EXPECT_EQ(qxMediaAudioSession()->running.load(), 0);
}

// The session's end held up on the "audio" thread: its event 21 waits in the callback until
// the test lets it go, so the stop that asked for it is still under way.
struct HeldEnd {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  void reset() {
    std::lock_guard<std::mutex> lock(m);
    entered = released = false;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
};
HeldEnd g_held_end;
void on_event_holding_the_end(int e, int a, int b) {
  if (e == MEDIA_EVENT_ENDED) {
    std::unique_lock<std::mutex> lock(g_held_end.m);
    g_held_end.entered = true;
    g_held_end.cv.notify_all();
    // Bounded, so a test that fails early cannot hang the session.
    g_held_end.cv.wait_for(lock, 60s, [] { return g_held_end.released; });
  }
  g_events.add(e, a, b);
}

// A start that comes while the earlier session is still ending (its stop under way on another
// thread) waits for that end and then starts: it does not report success for a session that
// never started. One that ends too late for the start's bound is refused, and the next start
// works.
TEST_F(AudioSession, AStartWhileTheEarlierSessionEndsWaitsForItOrIsRefused) {
  Peer peer(port_);
  for (const bool ends_in_time : {true, false}) {
    SCOPED_TRACE(ends_in_time ? "the earlier session ends in time" : "the earlier session ends too late");
    g_held_end.reset();
    const int started_before = g_events.count(MEDIA_EVENT_STARTED);
    ASSERT_EQ(qxMediaAudioStart(on_event_holding_the_end, 0, "127.0.0.1", port_, peer.port, "PCMU", "PCMU", 8000, 20,
                                20, 4, 8, 0, 101, 0),
              1);
    ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED, started_before + 1));
    std::thread stopper([] { qxMediaAudioStop(); });
    {
      std::unique_lock<std::mutex> lock(g_held_end.m);
      ASSERT_TRUE(g_held_end.cv.wait_for(lock, 30s, [] { return g_held_end.entered; })) << "the session never ended";
    }
    std::atomic<int> result{-1};
    testing::internal::CaptureStderr();
    std::thread starter([&] {
      result = qxMediaAudioStart(on_event, 0, "127.0.0.1", port_, peer.port, "PCMA", "PCMA", 8000, 20, 20, 4, 8, 0,
                                 101, 0);
    });
    if (ends_in_time) {
      // While the old session has not ended the start does not come back (given a second
      // to do so wrongly), and then it starts the new session.
      EXPECT_FALSE(wait_until([&] { return result.load() != -1; }, 1000ms))
          << "the start came back with " << result.load() << " while the earlier session was still ending";
      g_held_end.release();
    } else {
      // The start gives up after its bound while the old session still has not ended.
      EXPECT_TRUE(wait_until([&] { return result.load() != -1; }, 30000ms));
      g_held_end.release();
    }
    starter.join();
    stopper.join();
    const std::string said = testing::internal::GetCapturedStderr();
    if (ends_in_time) {
      EXPECT_EQ(result.load(), 1);
      EXPECT_TRUE(g_events.wait(MEDIA_EVENT_STARTED, started_before + 2)) << "the second session never started";
      EXPECT_STREQ(qxMediaAudioRecord()->encoderName, "PCMA");
      EXPECT_EQ(qxMediaAudioSession()->running.load(), 1);
      Rtp r;
      ASSERT_TRUE(peer.receive(&r, 5000));
      EXPECT_EQ(qxMediaAudioStop(), 1);
    } else {
      EXPECT_EQ(result.load(), 0);
      EXPECT_NE(said.find("did not end within"), std::string::npos) << said;
      EXPECT_EQ(g_events.count(MEDIA_EVENT_STARTED), started_before + 1);
      EXPECT_EQ(qxMediaAudioSession()->running.load(), 0);
      // Nothing is left over: the next start runs.
      start(peer, "PCMA", 8000, 20, 4);
      EXPECT_TRUE(g_events.wait(MEDIA_EVENT_STARTED, started_before + 2));
      EXPECT_EQ(qxMediaAudioStop(), 1);
    }
  }
}

TEST_F(AudioSession, PacketTimesAreRoundedToWholeFramesOrRefused) {
  Peer peer(port_);
  struct Case {
    const char* name;
    int rate, ptime;
    bool runs;
    int sendPtime, framesPerPacket;
  } cases[] = {
      {"GSM", 26400, 20, true, 40, 1},  // MS-GSM pairs are 40 ms
      {"PCMA", 8000, 25, true, 30, 3},
      {"PCMU", 8000, 0, true, 10, 1},
      {"PCMU", 8000, 1000, false, 0, 0},  // beyond the packet buffers
      {"G722", 8000, 100, false, 0, 0},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_events.m);
      g_events.list.clear();
    }
    start(peer, c.name, c.rate, c.ptime, 4);
    if (c.runs) {
      ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED)) << c.name << " " << c.ptime;
      EXPECT_EQ(qxMediaAudioRecord()->sendPtime, c.sendPtime) << c.name;
      EXPECT_EQ(qxMediaAudioRecord()->encoderFramesPerPacket, c.framesPerPacket) << c.name;
      qxMediaAudioStop();
    } else {
      ASSERT_TRUE(g_events.wait(MEDIA_EVENT_ENDED)) << c.name << " " << c.ptime;
      EXPECT_EQ(g_events.count(MEDIA_EVENT_STARTED), 0) << c.name << " " << c.ptime;
      ASSERT_TRUE(wait_until([] { return qxMediaAudioStop() == 0; }));
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(AudioSession, SentPacketsCarryWholeFramesClockTimestampsAndOneMarker) {
  struct Case {
    const char* name;
    int rate, ptime, pt, bytes;
    uint32_t step;
  } cases[] = {
      {"PCMU", 8000, 20, 0, 160, 160}, {"PCMA", 8000, 30, 8, 240, 240},
      {"G722", 8000, 20, 9, 160, 160},  // 16 kHz sampling, 8000 Hz RTP clock
      {"GSM", 26400, 40, 3, 65, 320},   // one MS-GSM pair, 320 clock ticks
  };
  for (const Case& c : cases) {
    os::audiofiles::forget_all();
    ASSERT_TRUE(os::AudioUse("wav", "tone:700", ""));
    Peer peer(port_);
    start(peer, c.name, c.rate, c.ptime, 4);
    ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED)) << c.name;
    auto got = peer.receive_n(8);
    qxMediaAudioStop();
    {
      std::lock_guard<std::mutex> lock(g_events.m);
      g_events.list.clear();
    }
    ASSERT_EQ(got.size(), 8u) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].pt, c.pt) << c.name;
      EXPECT_EQ(got[i].payload.size(), static_cast<size_t>(c.bytes)) << c.name;
      EXPECT_EQ(got[i].marker, i == 0 ? 1 : 0) << c.name << " packet " << i;
      EXPECT_EQ(got[i].ssrc, got[0].ssrc);
      if (i > 0) {
        EXPECT_EQ(got[i].ts - got[i - 1].ts, c.step) << c.name << " packet " << i;
        EXPECT_EQ(static_cast<uint16_t>(got[i].seq - got[i - 1].seq), 1);
      }
    }
  }
}

TEST_F(AudioSession, TelephoneEventsGoOutWithOneTimestampAndThreeEndPackets) {
  ASSERT_TRUE(os::AudioUse("wav", "tone:700", ""));
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 4, 1);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  ASSERT_EQ(peer.receive_n(3).size(), 3u);
  MediaSession* s = qxMediaAudioSession();
  // A character without an event code is dropped and never stops the audio.
  s->rfc2833_digit = 'x';
  ASSERT_TRUE(wait_until([&] { return s->rfc2833_digit.load() == 0; }));
  s->rfc2833_duration = 1600;
  s->rfc2833_digit = '5';
  std::vector<Rtp> events;
  Rtp before{}, after{};
  bool have_after = false;
  for (int i = 0; i < 80 && !have_after; ++i) {
    Rtp r;
    if (!peer.receive(&r)) break;
    if (r.pt == 101) {
      events.push_back(r);
    } else if (events.empty()) {
      before = r;
    } else {
      after = r;
      have_after = true;
    }
  }
  ASSERT_TRUE(have_after);
  ASSERT_EQ(events.size(), 12u);  // ten packets covering 1600, the end sent three times
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& p = events[i].payload;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(events[i].ts, events[0].ts) << i;
    EXPECT_EQ(events[i].marker, i == 0 ? 1 : 0) << i;
    const unsigned dur = static_cast<unsigned>(p[2] << 8 | p[3]);
    EXPECT_EQ(dur, std::min<unsigned>(1600, 160 * static_cast<unsigned>(i + 1))) << i;
    EXPECT_EQ((p[1] & 0x80) != 0, i >= 9) << i;
  }
  EXPECT_EQ(events[0].ts, before.ts + 160);
  // Audio resumes on the media clock: ten packet times after the event began.
  EXPECT_EQ(after.ts, events[0].ts + 10 * 160);
  EXPECT_EQ(after.marker, 0);
  EXPECT_EQ(s->rfc2833_digit.load(), 0);
}

std::mutex g_tap_lock;
std::vector<std::vector<uint8_t>> g_tapped;
void record_tap(const uint8_t* bytes, unsigned length) {
  std::lock_guard<std::mutex> lock(g_tap_lock);
  g_tapped.emplace_back(bytes, bytes + length);
}
std::vector<std::vector<uint8_t>> tapped() {
  std::lock_guard<std::mutex> lock(g_tap_lock);
  return g_tapped;
}

// The capture tap sees each captured packet as the bytes that are then encoded and sent: with
// the voice processing off, every payload on the wire is the tapped packet in mu-law. Once the
// tap is set to null it sees nothing more.
TEST_F(AudioSession, TheCaptureTapSeesEachPacketBeforeItIsEncoded) {
  ASSERT_TRUE(os::AudioUse("wav", "tone:700", ""));
  {
    std::lock_guard<std::mutex> lock(g_tap_lock);
    g_tapped.clear();
  }
  ua_core_set_capture_tap(record_tap);
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  const std::vector<Rtp> got = peer.receive_n(10);
  ASSERT_EQ(got.size(), 10u);
  const auto seen = tapped();
  ASSERT_GE(seen.size(), got.size());
  int loud = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(seen[i].size(), 320u);  // 160 samples of 16 bits
    ASSERT_EQ(got[i].payload.size(), 160u);
    int peak = 0;
    for (size_t k = 0; k < 160; ++k) {
      const int sample = static_cast<int16_t>(seen[i][2 * k] | seen[i][2 * k + 1] << 8);
      peak = std::max(peak, std::abs(sample));
      EXPECT_EQ(got[i].payload[k], qxG711LinearToUlaw(sample)) << k;
    }
    loud += peak > 1000;
  }
  EXPECT_GT(loud, 0);  // the tone, not silence, was tapped
  ua_core_set_capture_tap(nullptr);
  ASSERT_EQ(peer.receive_n(2).size(), 2u);  // a packet already past the tap's load has gone
  const size_t after = tapped().size();
  ASSERT_EQ(peer.receive_n(5).size(), 5u);
  EXPECT_EQ(tapped().size(), after);
}

TEST_F(AudioSession, InbandDigitsReplaceTheCapturedAudio) {
  ASSERT_TRUE(os::AudioUse("null", "", ""));  // silence captured
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  MediaSession* s = qxMediaAudioSession();
  s->tone_duration = 100;
  s->tone_state = -1;
  s->tone_code = 11;
  int loud = 0;
  for (const Rtp& r : peer.receive_n(25)) {
    int peak = 0;
    for (uint8_t c : r.payload) peak = std::max(peak, std::abs(qxG711UlawToLinear(c)));
    loud += peak > 2000;
  }
  EXPECT_EQ(loud, 5);  // 100 ms of tone in 20 ms packets
  EXPECT_EQ(s->tone_code.load(), 0);
}

// A touch tone goes out as the generator makes it, with the voice processing on (automatic
// gain, noise reduction, echo canceller, level detector): that processing is for the
// microphone's sound, and run over a tone it changes the tone's level and shape (the noise
// reducer takes a steady tone for noise; the echo canceller adds its estimate of the far end)
// until a receiver no longer takes it for the key. The five packets of a 100 ms tone are the
// generator's samples in mu-law, in order.
TEST_F(AudioSession, InbandDigitsGoOutUntouchedByTheVoiceProcessing) {
  ASSERT_TRUE(os::AudioUse("wav", "tone:700", ""));
  MediaSession* s = qxMediaAudioSession();
  for (int which : {VOICE_AGC, VOICE_AEC, VOICE_NC, VOICE_LEVEL_DETECTOR}) s->voice_switches[which] = 1;
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  // The processing settles on the captured tone first.
  ASSERT_EQ(peer.receive_n(25).size(), 25u);
  // The generator starts a key's tone at phase 0 when the key differs from the last one, so
  // another key's sample first makes both the session's tone and the expected one start there.
  int16_t expected[5 * 160];
  ASSERT_EQ(qxCallGenerateDTMF(expected, 1, 1), 0);
  s->tone_duration = 100;
  s->tone_state = -1;
  s->tone_code = 12;
  const std::vector<Rtp> got = peer.receive_n(40);
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(s->tone_code.load(), 0);
  ASSERT_EQ(qxCallGenerateDTMF(expected, 1, 1), 0);
  ASSERT_EQ(qxCallGenerateDTMF(expected, 12, 5 * 160), 0);
  const auto is_block = [&](const Rtp& r, int k) {
    if (r.payload.size() != 160u) return false;
    for (size_t i = 0; i < 160; ++i)
      if (r.payload[i] != qxG711LinearToUlaw(expected[k * 160 + static_cast<int>(i)])) return false;
    return true;
  };
  size_t first = 0;
  while (first < got.size() && !is_block(got[first], 0)) ++first;
  ASSERT_LT(first, got.size()) << "no packet carries the tone's first 20 ms as generated";
  ASSERT_LE(first + 5, got.size());
  for (int k = 1; k < 5; ++k) EXPECT_TRUE(is_block(got[first + k], k)) << "tone packet " << k;
}

TEST_F(AudioSession, OnlyThePeersNegotiatedPayloadIsPlayedAndLossIsConcealedThenSilent) {
  const std::string out = dir_ + "/play.wav";
  ASSERT_TRUE(os::AudioUse("wav", "", out.c_str()));
  Peer peer(port_);
  Peer stranger(port_, "127.0.0.9");
  Peer other_port(port_);  // the peer's address, another port
  Peer cn(port_);
  cn.ssrc = 0x55667788;
  start(peer, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  // A low tone as u-law codes, one 20 ms packet per 20 ms.
  std::vector<uint8_t> tone(160);
  int k = 0;
  auto next_payload = [&] {
    for (auto& c : tone) c = qxG711LinearToUlaw(static_cast<int>(8000 * std::sin(2 * 3.14159265 * 200 * (k++) / 8000.0)));
    return tone;
  };
  // Paced on absolute deadlines; the playout runs a few packets behind the arrivals.
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 25; ++i) {
    peer.send(0, next_payload());
    stranger.send(0, std::vector<uint8_t>(160, 0x00), 0);  // loud, from the wrong address
    other_port.send(0, std::vector<uint8_t>(160, 0x00), 0);  // loud, from the wrong port
    cn.send(13, {0x40}, 0, peer.rtp);  // comfort noise, another source of the peer's address and port
    std::this_thread::sleep_until(begin + (i + 1) * 20ms);
  }
  const unsigned silent_before = qxMediaAudioStats().silent;
  // Three concealed slots, then silence long enough to have been played (four buffers queued).
  ASSERT_TRUE(wait_until([&] { return qxMediaAudioStats().silent > silent_before + 8; }));
  const MediaAudioStats st = qxMediaAudioStats();
  qxMediaAudioStop();
  EXPECT_EQ(st.received, 50u);  // the stranger's and the other port's packets never counted
  EXPECT_EQ(st.dropped_foreign_pt, 25u);
  // On a busy machine some of the peer's packets reach the playout in a bunch after a stall
  // and the backlog is cut back later, or they come after their time; every one of them
  // still went to the playout, and most were played.
  EXPECT_GT(st.played, 0u);
  EXPECT_GE(st.played + st.playout_late + st.playout_overflow + st.playout_trimmed, 20u)
      << "late " << st.playout_late << " overflow " << st.playout_overflow << " trimmed " << st.playout_trimmed
      << " dup " << st.playout_duplicate << " concealed " << st.concealed << " silent " << st.silent;
  EXPECT_GE(st.concealed, 3u);  // at the end: three concealed, then silence
  os::audiofiles::forget_all();
  os::audiofiles::WavData w;
  std::string error;
  ASSERT_TRUE(os::audiofiles::read_wav(out, &w, &error)) << error;
  // Nothing louder than the tone (the stranger's 0x00 codes are full scale).
  int peak = 0;
  for (int16_t v : w.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_LE(peak, 8200);
  EXPECT_GE(peak, 7000);
  // The recording ends in silence after the concealed slots.
  size_t last_loud = 0;
  for (size_t i = 0; i < w.samples.size(); ++i)
    if (std::abs(w.samples[i]) > 50) last_loud = i;
  EXPECT_LT(last_loud + 160, w.samples.size());
}

TEST_F(AudioSession, ReceivedDigitsAreReportedOncePerEvent) {
  Peer peer(port_);
  start(peer, "PCMA", 8000, 20, 0, 1);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  auto event = [&](uint8_t code, bool end, uint16_t dur, uint32_t ts, size_t len = 4) {
    std::vector<uint8_t> p = {code, static_cast<uint8_t>(end ? 0x8F : 0x0F), static_cast<uint8_t>(dur >> 8), static_cast<uint8_t>(dur)};
    p.resize(len);
    const uint32_t keep = peer.ts;
    peer.ts = ts;
    peer.send(101, p);
    peer.ts = keep;
  };
  event(7, false, 160, 800);
  event(7, false, 320, 800);
  event(7, true, 480, 800);
  event(7, true, 480, 800);
  event(7, true, 480, 800);
  event(9, true, 160, 1600, 3);  // too short: ignored
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_DIGIT));
  std::this_thread::sleep_for(300ms);
  event(7, true, 480, 4000);  // the same key pressed again
  event(11, true, 480, 6000);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_DIGIT, 3));
  std::this_thread::sleep_for(100ms);
  const auto digits = g_events.of(MEDIA_EVENT_DIGIT);
  ASSERT_EQ(digits.size(), 3u);
  EXPECT_EQ(digits[0][1], 7);
  EXPECT_EQ(digits[1][1], 7);
  EXPECT_EQ(digits[2][1], 11);
}

TEST_F(AudioSession, NoMediaRaisesTheTimeOutUnlessHeldOrSwitchedOff) {
  Peer peer(port_);
  struct Case {
    int timeout;
    bool held;
    bool raised;
  } cases[] = {{1, false, true}, {1, true, false}, {0, false, false}};
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_events.m);
      g_events.list.clear();
    }
    qxMediaAudioHoldSet(c.held ? 1 : 0);
    start(peer, "PCMU", 8000, 20, 4, 0, c.timeout);
    ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
    const bool raised = g_events.wait(MEDIA_EVENT_TIMEOUT, 2, c.raised ? 6000ms : 3500ms);
    EXPECT_EQ(raised, c.raised) << c.timeout << " " << c.held;
    qxMediaAudioStop();
  }
  qxMediaAudioHoldSet(0);
}

TEST_F(AudioSession, ReceiverReportsAboutUsBecomeEvent30) {
  ASSERT_TRUE(os::AudioUse("wav", "tone:500", ""));
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  Rtp r;
  ASSERT_TRUE(peer.receive(&r));
  auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (uint32_t about : {0xDEADBEEFu, r.ssrc}) {
    std::vector<uint8_t> rr = {0x81, 201, 0, 7};
    put32(rr, peer.ssrc);
    put32(rr, about);
    put32(rr, 0x02000005);  // fraction lost 2/256, 5 lost
    put32(rr, 1000);
    put32(rr, 123);  // jitter
    put32(rr, 0);
    put32(rr, 0);
    peer.send_to(peer.rtcp, static_cast<uint16_t>(port_ + 1), rr);
  }
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_RTCP));
  std::this_thread::sleep_for(100ms);
  const auto reports = g_events.of(MEDIA_EVENT_RTCP);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][1], 123);
  EXPECT_EQ(reports[0][2], 5);
}

namespace {

// Scheduling of this process's threads by name: policy (without the reset-on-fork flag) and
// real-time level; the first thread of each name.
struct ThreadSched {
  int policy = -1;
  int rtPriority = -1;
};
std::map<std::string, ThreadSched> threads_by_name() {
  std::map<std::string, ThreadSched> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    if (tid <= 0) continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (!std::getline(comm, name) || out.count(name)) continue;
    ThreadSched s;
    const int p = sched_getscheduler(tid);
    s.policy = p < 0 ? -1 : (p & ~SCHED_RESET_ON_FORK);
    sched_param param{};
    if (sched_getparam(tid, &param) == 0) s.rtPriority = param.sched_priority;
    out[name] = s;
  }
  closedir(dir);
  return out;
}

}  // namespace

// On a busy machine an ordinary thread may wait a second and more for a processor. The
// receive loop and the sender run above ordinary threads, the sound devices' threads above
// them, so packets are taken, played and sent in time.
TEST_F(AudioSession, TheMediaThreadsRunAboveOrdinaryThreadsAndTheDevicesAboveThem) {
  if (!may_use_real_time()) GTEST_SKIP() << "the process may not use real-time levels";
  ASSERT_TRUE(os::AudioUse("wav", "tone:700", (dir_ + "/played.wav").c_str()));
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  std::map<std::string, ThreadSched> seen;
  auto raised = [&] {
    seen = threads_by_name();
    for (const char* name : {"audio", "audioTX", "waveIn", "waveOut"})
      if (seen.count(name) == 0 || seen[name].policy != SCHED_RR) return false;
    return true;
  };
  const bool all = wait_until(raised);
  std::string figures;
  for (const auto& [name, s] : seen)
    figures += name + ": policy " + std::to_string(s.policy) + " level " + std::to_string(s.rtPriority) + "\n";
  ASSERT_TRUE(all) << figures;
  EXPECT_EQ(seen["audio"].rtPriority, seen["audioTX"].rtPriority) << figures;
  EXPECT_GT(seen["waveIn"].rtPriority, seen["audio"].rtPriority) << figures;
  EXPECT_GT(seen["waveOut"].rtPriority, seen["audio"].rtPriority) << figures;
  // The test's own thread, like every thread the program did not raise, stays ordinary.
  EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
  qxMediaAudioStop();
}

namespace {

std::mutex g_far_lock;
std::vector<int> g_far_reports;
void far_end_report(int talking) {
  std::lock_guard<std::mutex> lock(g_far_lock);
  g_far_reports.push_back(talking);
}
std::vector<int> far_reports() {
  std::lock_guard<std::mutex> lock(g_far_lock);
  return g_far_reports;
}

}  // namespace

// The far end talks (a tone), falls quiet (u-law silence) and talks again: the registered
// callback hears each change once, after the suppressor's hold for the quiet.
TEST_F(AudioSession, FarEndVoiceIsReportedToARegisteredCallback) {
  qxMediaFarEndVoiceRegister(far_end_report, 990, 100);  // quiet below 1% of full scale
  Peer peer(port_);
  start(peer, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  std::vector<uint8_t> tone(160);
  int k = 0;
  auto loud = [&] {
    for (auto& c : tone) c = qxG711LinearToUlaw(static_cast<int>(8000 * std::sin(2 * 3.14159265 * 1000 * (k++) / 8000.0)));
    return tone;
  };
  const std::vector<uint8_t> quiet(160, 0xFF);
  // Paced on absolute deadlines: 15 loud packets, 25 quiet ones (500 ms, beyond the hold and
  // the three packets concealed when one is late), 15 loud ones.
  const auto begin = std::chrono::steady_clock::now();
  int sent = 0;
  auto send = [&](const std::vector<uint8_t>& payload, int count) {
    for (int i = 0; i < count; ++i) {
      peer.send(0, payload);
      std::this_thread::sleep_until(begin + (++sent) * 20ms);
    }
  };
  auto last_is = [](int talking) {
    const std::vector<int> r = far_reports();
    return !r.empty() && r.back() == talking;
  };
  for (int i = 0; i < 15; ++i) send(loud(), 1);
  ASSERT_TRUE(wait_until([&] { return last_is(1); }));
  send(quiet, 25);
  ASSERT_TRUE(wait_until([&] { return last_is(0); }));
  for (int i = 0; i < 15; ++i) send(loud(), 1);
  ASSERT_TRUE(wait_until([&] { return last_is(1); }));
  qxMediaAudioStop();
  // The first played packet may count as quiet while the far end's noise reducer settles.
  std::vector<int> reports = far_reports();
  if (!reports.empty() && reports.front() == 0) reports.erase(reports.begin());
  EXPECT_EQ(reports, (std::vector<int>{1, 0, 1}));

  // Unregistered: a new session reports nothing.
  qxMediaFarEndVoiceRegister(nullptr, -1, 0);
  {
    std::lock_guard<std::mutex> lock(g_far_lock);
    g_far_reports.clear();
  }
  {
    std::lock_guard<std::mutex> lock(g_events.m);
    g_events.list.clear();
  }
  Peer again(port_);
  start(again, "PCMU", 8000, 20, 4);
  ASSERT_TRUE(g_events.wait(MEDIA_EVENT_STARTED));
  const unsigned played_before = qxMediaAudioStats().played;
  const auto second = std::chrono::steady_clock::now();
  for (int i = 0; i < 15; ++i) {
    again.send(0, loud());
    std::this_thread::sleep_until(second + (i + 1) * 20ms);
  }
  ASSERT_TRUE(wait_until([&] { return qxMediaAudioStats().played >= played_before + 5; }));
  qxMediaAudioStop();
  EXPECT_TRUE(far_reports().empty());
}
