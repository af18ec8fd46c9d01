// The audio session's receive path behind a lossy relay: the far side's speech, encoded by
// our encoder, reaches the session paced in real time, with every tenth packet dropped, then
// a burst of four, then two swapped, then one with a stray byte. The recording must be
// explained frame by frame by the receiver's decoder and concealment: a lost slot concealed,
// silence after three, the packets after every loss played again from their first sample.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_session.h"
#include "media/lib_binding.h"
#include "os/wave/audio.h"
#include "os/wave/audio_files.h"
#include "tests/media/audio_check.h"
#include "tests/media/media_test_audio.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::mutex g_lock;
std::condition_variable g_cv;
int g_started = 0;
void on_event(int e, int, int) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (e == MEDIA_EVENT_STARTED) ++g_started;
  g_cv.notify_all();
}

int bind_udp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Two free even/odd port pairs on 127.0.0.1: the session's and the relay's.
bool free_pairs(uint16_t* session, uint16_t* relay, int fds[2]) {
  std::mt19937 rng(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  for (int i = 0; i < 200; ++i) {
    const uint16_t p = static_cast<uint16_t>(20000 + 2 * (rng() % 7000));
    const uint16_t q = static_cast<uint16_t>(p + 16000);
    int a = bind_udp(p), b = bind_udp(static_cast<uint16_t>(p + 1));
    int c = bind_udp(q), d = bind_udp(static_cast<uint16_t>(q + 1));
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (a >= 0 && b >= 0 && c >= 0 && d >= 0) {
      *session = p;
      *relay = q;
      fds[0] = c;
      fds[1] = d;
      return true;
    }
    if (c >= 0) close(c);
    if (d >= 0) close(d);
  }
  return false;
}

struct RelayCase {
  const char* codec;       // as the session and the check name it
  int rate;                // the session's rate argument
  int speechRate;          // sampling rate of the speech
  int ptime;               // ms
  int pt;                  // payload type
  uint32_t tsStep;         // RTP clock per packet
  int packetSamples;       // samples per packet
};

// What the relay does to packet i: nothing, drop it, or send it after the next one.
enum class Fate { Pass, Drop, SwapWithNext, StrayByte };
Fate fate(int i) {
  if (i >= 10 && i < 60 && i % 10 == 9) return Fate::Drop;  // every tenth
  if (i >= 70 && i < 74) return Fate::Drop;                 // a burst of four
  if (i == 90) return Fate::SwapWithNext;                   // two reordered
  if (i == 100) return Fate::StrayByte;                     // not whole frames
  return Fate::Pass;
}
constexpr int kPackets = 120;

class AudioRelay : public ::testing::TestWithParam<RelayCase> {
 protected:
  void SetUp() override {
    temp_.Make("duvra-relay");
    os::audiofiles::forget_all();
    ASSERT_EQ(qxLibLoadAll(), 1);
    MediaSession* s = qxMediaAudioSession();
    std::strcpy(s->local_address, "127.0.0.1");
    for (int& v : s->voice_switches) v = 0;
    s->voice_switches[VOICE_CAPTURE_DEVICE] = -1;
    s->voice_switches[VOICE_PLAYBACK_DEVICE] = -1;
    s->rfc2833_digit = 0;
    s->tone_code = 0;
    qxMediaAudioHoldSet(0);
    ASSERT_TRUE(free_pairs(&session_, &relay_, fds_));
  }
  void TearDown() override {
    qxMediaAudioStop();
    qxLibUnloadAll();
    os::AudioUse(nullptr, nullptr, nullptr);
    os::audiofiles::forget_all();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  void send(const RelayCase& c, int i, const std::vector<uint8_t>& payload) {
    const uint16_t seq = static_cast<uint16_t>(40000 + i);  // wraps on the way
    const uint32_t ts = 0xFFFF0000u + static_cast<uint32_t>(i) * c.tsStep;
    std::vector<uint8_t> b = {0x80, static_cast<uint8_t>(c.pt | (i == 0 ? 0x80 : 0)),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                              0x12, 0x34, 0x56, 0x78};
    b.insert(b.end(), payload.begin(), payload.end());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(session_);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    sendto(fds_[0], b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  duvra_test::TempDir temp_;  // removed after the members below have stopped
  const std::string& dir_ = temp_.path();
  uint16_t session_ = 0, relay_ = 0;
  int fds_[2] = {-1, -1};
};

}  // namespace

TEST_P(AudioRelay, LossIsConcealedThenSilentAndThePacketsAfterArePlayedWhole) {
  const RelayCase c = GetParam();
  const auto speech = media_test::loadSpeech(c.speechRate);
  ASSERT_GE(speech.size(), static_cast<size_t>(c.packetSamples) * kPackets) << "no test speech";
  const std::vector<int16_t> capture(speech.begin(), speech.begin() + static_cast<long>(c.packetSamples) * kPackets);
  const auto packets = audio_check::encode_packets(c.codec, capture, c.packetSamples);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kPackets));

  const std::string out = dir_ + "/played.wav";
  ASSERT_TRUE(os::AudioUse("wav", "", out.c_str()));
  qxMediaAudioStart(on_event, 0, "127.0.0.1", session_, relay_, c.codec, c.codec, c.rate, c.ptime,
                    c.ptime, 4, 8, 0, 101, 0);
  {
    std::unique_lock<std::mutex> lock(g_lock);
    ASSERT_TRUE(g_cv.wait_for(lock, 5s, [] { return g_started > 0; }));
    g_started = 0;
  }
  // Paced on absolute deadlines, one packet per packet time.
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kPackets; ++i) {
    std::this_thread::sleep_until(begin + i * std::chrono::milliseconds(c.ptime));
    switch (fate(i)) {
      case Fate::Drop: break;
      case Fate::Pass: send(c, i, packets[static_cast<size_t>(i)]); break;
      case Fate::SwapWithNext: break;  // sent after the next one
      case Fate::StrayByte: {
        auto p = packets[static_cast<size_t>(i)];
        p.push_back(0xA5);
        send(c, i, p);
        break;
      }
    }
    if (i > 0 && fate(i - 1) == Fate::SwapWithNext) send(c, i - 1, packets[static_cast<size_t>(i - 1)]);
  }
  // The last packet played, then concealment and silence (bounded wait).
  const unsigned silent_before = qxMediaAudioStats().silent;
  for (int i = 0; i < 400 && qxMediaAudioStats().silent < silent_before + 6; ++i)
    std::this_thread::sleep_for(10ms);
  const MediaAudioStats st = qxMediaAudioStats();
  qxMediaAudioStop();
  os::audiofiles::forget_all();

  os::audiofiles::WavData w;
  std::string error;
  ASSERT_TRUE(os::audiofiles::read_wav(out, &w, &error)) << error;
  const audio_check::Match m = audio_check::match_round_trip(c.codec, capture, w.samples, c.packetSamples);
  std::ostringstream figures;
  figures << c.codec << ": of " << m.frames << " frames from packet " << m.first_packet << " to "
          << m.last_packet << ", " << m.played << " played, " << m.concealed << " concealed, "
          << m.silent << " silent, " << m.unexplained << " unexplained; session: played "
          << st.played << " concealed " << st.concealed << " late " << st.playout_late
          << " malformed " << st.playout_malformed;
  RecordProperty("figures", figures.str());
  // Every frame is what the receiver makes of the packets that came through.
  EXPECT_EQ(m.unexplained, 0u) << figures.str();
  // Each single loss concealed, the burst concealed three times then silent.
  EXPECT_GE(m.concealed, 5u + 3u) << figures.str();
  EXPECT_GE(m.silent, 1u) << figures.str();
  // Speech went on to the end: the packets after the burst, the swap and the stray byte.
  EXPECT_LE(m.first_packet, 5u) << figures.str();
  EXPECT_GE(m.last_packet, static_cast<size_t>(kPackets - 3)) << figures.str();
  EXPECT_GE(m.played, static_cast<size_t>(kPackets * 3 / 4)) << figures.str();
  // And the check sees a single changed sample in the middle of the call.
  auto damaged = w.samples;
  damaged[(m.first_frame + 40) * static_cast<size_t>(c.packetSamples) + 7] ^= 0x10;
  EXPECT_GE(audio_check::match_round_trip(c.codec, capture, damaged, c.packetSamples).unexplained, 1u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioRelay,
                         ::testing::Values(RelayCase{"PCMU", 8000, 8000, 20, 0, 160, 160},
                                           RelayCase{"G722", 8000, 16000, 20, 9, 160, 320},
                                           RelayCase{"GSM", 26400, 8000, 40, 3, 320, 320}),
                         [](const auto& info) { return std::string(info.param.codec); });
