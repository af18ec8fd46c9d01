// Two duvra-ua processes with the media engine call each other on loopback (127.0.0.2 and
// 127.0.0.3), each capturing speech from its own WAV file and recording what it plays into
// another. Each recording must be, frame for frame, the codec round trip of the other side's
// capture: our encoder, then our decoder and concealment from the first packet that side
// played. A busy machine may delay packets past their slot; the check follows the
// receiver's concealment and skips exactly, so only a frame nothing explains is a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spandsp.h>

#include "media/codec_table.h"
#include "media/g711.h"
#include "os/wave/audio_files.h"
#include "tests/media/audio_check.h"
#include "tests/media/media_test_audio.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/dtmf_find.h"
#include "tests/support/interop.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string kDriver = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua";
constexpr int kWait = 10000;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Side {
  std::string address;
  std::string capture, playback, err;
  InteropProcess process;
  std::vector<std::string> seen;
  bool wait(const std::string& prefix, std::string* line = nullptr, int ms = kWait) {
    return interop_wait_line(&process, prefix, ms, line, &seen);
  }
};

class AudioCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
    temp_.Make("duvra-audio-calls");
    setenv("DUVRA_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir_ + "/run").c_str(), 1);
    a_.address = "127.0.0.2";
    b_.address = "127.0.0.3";
  }
  void TearDown() override {
    for (Side* s : {&a_, &b_}) {
      if (s->process.pid > 0) {
        interop_send_line(&s->process, "quit");
        if (!interop_wait_exit(&s->process, 15000)) interop_stop(&s->process, 500);
      }
    }
  }
  std::string transcript() {
    std::string out;
    for (Side* s : {&a_, &b_}) {
      out += "--- " + s->address + "\n";
      for (const auto& l : s->seen) out += l + "\n";
      out += "--- stderr\n" + read_file(s->err);
    }
    return out;
  }
  // Writes the side's capture file and starts its driver.
  void start(Side* s, const std::vector<int16_t>& speech, int rate, const std::string& codec,
             const std::vector<std::string>& extra = {}) {
    const std::string stem = dir_ + "/" + s->address;
    s->capture = stem + "-capture.wav";
    s->playback = stem + "-played.wav";
    s->err = stem + ".err";
    os::audiofiles::WavData w;
    w.rate = static_cast<uint32_t>(rate);
    w.channels = 1;
    w.samples = speech;
    ASSERT_TRUE(os::audiofiles::write_wav(s->capture, w));
    std::vector<std::string> args = {"--local", s->address, "--dtmf-mode", "1", "--media",
                                     "--capture", s->capture, "--playback", s->playback,
                                     "--codec", codec, "--rtp-timeout", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(interop_start(&s->process, kDriver, args, s->err));
    ASSERT_TRUE(s->wait("# ready")) << transcript();
  }
  // b calls a, a answers; both have their audio running.
  void connect() {
    ASSERT_TRUE(interop_send_line(&b_.process, "call alice@" + a_.address));
    ASSERT_TRUE(a_.wait("2145")) << transcript();
    ASSERT_TRUE(interop_send_line(&a_.process, "answer"));
    ASSERT_TRUE(a_.wait("2154")) << transcript();
    ASSERT_TRUE(b_.wait("2154")) << transcript();
  }
  // Waits until both recordings hold `seconds` of sound, bounded.
  void talk_for(double seconds, int rate) {
    const auto bytes = static_cast<off_t>(44 + seconds * rate * 2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 15000);
    auto size = [](const std::string& p) {
      struct stat st{};
      return stat(p.c_str(), &st) == 0 ? st.st_size : 0;
    };
    while ((size(a_.playback) < bytes || size(b_.playback) < bytes) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    ASSERT_GE(size(a_.playback), bytes) << transcript();
    ASSERT_GE(size(b_.playback), bytes) << transcript();
  }
  void hang_up() {
    for (Side* s : {&a_, &b_}) {
      interop_send_line(&s->process, "media");
      EXPECT_TRUE(s->wait("# media end")) << transcript();
    }
    ASSERT_TRUE(interop_send_line(&b_.process, "hangup"));
    EXPECT_TRUE(b_.wait("2148")) << transcript();
    EXPECT_TRUE(a_.wait("2148")) << transcript();
    for (Side* s : {&a_, &b_}) {
      interop_send_line(&s->process, "quit");
      s->wait("# stopped");
      EXPECT_TRUE(interop_wait_exit(&s->process, 15000)) << transcript();
    }
  }
  std::vector<int16_t> played(const Side& s) {
    os::audiofiles::WavData w;
    std::string error;
    EXPECT_TRUE(os::audiofiles::read_wav(s.playback, &w, &error)) << error;
    return w.samples;
  }
  duvra_test::TempDir temp_;  // removed after the members below have stopped
  const std::string& dir_ = temp_.path();
  Side a_, b_;
};

struct CodecCase {
  const char* codec;  // as --codec takes it
  int rate;           // sampling rate of the capture
  int packetSamples;  // samples of one 20 ms (GSM pair: 40 ms) packet
};

class AudioCallsByCodec : public AudioCalls, public ::testing::WithParamInterface<CodecCase> {};

}  // namespace

TEST_P(AudioCallsByCodec, EachSidePlaysTheCodecRoundTripOfTheOther) {
  const CodecCase c = GetParam();
  const auto speech = media_test::loadSpeech(c.rate);
  ASSERT_GE(speech.size(), static_cast<size_t>(c.rate) * 40) << "no test speech";
  const size_t len = static_cast<size_t>(c.rate) * 8;
  const std::vector<int16_t> speechA(speech.begin(), speech.begin() + static_cast<long>(len));
  const std::vector<int16_t> speechB(speech.begin() + static_cast<long>(20 * c.rate),
                                     speech.begin() + static_cast<long>(20 * c.rate + len));
  start(&a_, speechA, c.rate, c.codec);
  start(&b_, speechB, c.rate, c.codec);
  connect();
  talk_for(5.0, c.rate);
  hang_up();
  for (const auto& [who, capture, recording] :
       {std::tuple{"a plays b", speechB, played(a_)}, std::tuple{"b plays a", speechA, played(b_)}}) {
    const audio_check::Match m = audio_check::match_round_trip(c.codec, capture, recording, c.packetSamples);
    std::ostringstream figures;
    figures << who << " " << c.codec << ": of " << m.frames << " frames from packet " << m.first_packet
            << " at frame " << m.first_frame << ", " << m.played << " played, " << m.concealed
            << " concealed, " << m.silent << " silent, " << m.unexplained << " unexplained";
    // Speech really flowed: three seconds of packets played, most slots had their packet.
    EXPECT_GE(m.played, static_cast<size_t>(3 * c.rate / c.packetSamples)) << figures.str() << transcript();
    EXPECT_GE(m.played * 2, m.frames) << figures.str();
    // Every frame but one in a hundred is what the receiver makes of the far side's packets.
    EXPECT_LE(m.unexplained * 100, m.frames) << figures.str() << transcript();
    RecordProperty(std::string(who) + " frames", figures.str());
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioCallsByCodec,
                         ::testing::Values(CodecCase{"PCMA", 8000, 160}, CodecCase{"PCMU", 8000, 160},
                                           CodecCase{"G722", 16000, 320}, CodecCase{"GSM", 8000, 320}),
                         [](const auto& info) { return std::string(info.param.codec); });

// One side dies without a BYE: the other hears nothing more and its no-media time-out ends
// the call, not before the time-out and within a bound after it.
TEST_F(AudioCalls, KilledPeerEndsTheCallAfterTheTimeOut) {
  constexpr int kTimeoutSec = 2;
  const auto speech = media_test::loadSpeech(8000);
  ASSERT_GE(speech.size(), 8000u * 10) << "no test speech";
  const std::vector<int16_t> part(speech.begin(), speech.begin() + 8000 * 10);
  start(&a_, part, 8000, "PCMA", {"--rtp-timeout", std::to_string(kTimeoutSec)});
  start(&b_, part, 8000, "PCMA");
  connect();
  // Media flow both ways for a while longer than the time-out: the call stays up.
  EXPECT_FALSE(a_.wait("2148", nullptr, 2 * kTimeoutSec * 1000 + 500)) << transcript();
  ASSERT_EQ(kill(b_.process.pid, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(interop_wait_exit(&b_.process, kWait));
  ASSERT_TRUE(a_.wait("2148", nullptr, kTimeoutSec * 1000 + kWait)) << transcript();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_GE(after, kTimeoutSec * 1000 - 200) << "ended before the time-out";
  b_.process.pid = -1;
}

namespace {

using duvra_test::dtmf_found;

class AudioCallsInband : public AudioCalls, public ::testing::WithParamInterface<CodecCase> {
 protected:
  // Sends each digit as an in-band tone from `from`; the next goes once the far side has
  // played this one's tone to its end and 200 ms more (a digit asked for while one plays
  // would be refused, and on a busy machine the far side's playback moves on by the silence
  // of its underruns while the sender is held, so its length alone does not tell that the
  // tone is over). The tone looked for is this digit's, as the last one heard: a tone broken
  // in two must not count as the next digit's.
  void send_digits(Side* from, const Side& to, const std::string& digits, int rate) {
    const size_t before = duvra_test::dtmf_tones(played(to), rate, kBridgeMs).size();
    for (size_t i = 0; i < digits.size(); ++i) {
      ASSERT_TRUE(interop_send_line(&from->process, std::string("dtmf ") + digits[i]));
      const auto end = std::chrono::steady_clock::now() + 15s;
      bool over = false;
      while (!over && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        const std::vector<int16_t> far = played(to);
        const auto tones = duvra_test::dtmf_tones(far, rate, kBridgeMs);
        // Tone positions count 8000 Hz samples.
        over = tones.size() > before + i && tones.back().digit == digits[i] && tones.back().off > tones.back().on &&
               far.size() * 8000 / static_cast<size_t>(rate) >= tones.back().off + 1600;
      }
      ASSERT_TRUE(over) << "digit " << digits[i] << " not played to its end at the far side: "
                        << dtmf_found(played(to), rate, kBridgeMs) << transcript();
    }
  }
  // One key's tone broken by a gap counts once when its pieces are less than this apart. A
  // packet the receiver conceals or cuts from its backlog (both happen when a busy machine
  // holds a thread back) puts G.722's adaptive decoder out of step for some seven packets,
  // so its gap in a tone can outlast the 100 ms that bridges G.711's; the digits sent here
  // never repeat a key, so no two presses can be taken for one.
  static constexpr int kBridgeMs = 300;
};

}  // namespace

// In-band touch tones both ways: the far recording, decoded by spandsp's DTMF receiver,
// holds exactly the digits sent, once each, in order.
TEST_P(AudioCallsInband, DigitsAreFoundInTheFarRecording) {
  const CodecCase c = GetParam();
  // Quiet line noise as the microphone: nothing in it looks like a digit.
  const std::vector<int16_t> quiet = media_test::noise(static_cast<size_t>(c.rate) * 30, 200, 7);
  start(&a_, quiet, c.rate, c.codec, {"--dtmf-mode", "2"});
  start(&b_, quiet, c.rate, c.codec, {"--dtmf-mode", "2"});
  connect();
  talk_for(0.5, c.rate);
  send_digits(&a_, b_, "159#0*", c.rate);
  send_digits(&b_, a_, "2468", c.rate);
  hang_up();
  EXPECT_EQ(dtmf_found(played(b_), c.rate, kBridgeMs), "159#0*") << transcript();
  EXPECT_EQ(dtmf_found(played(a_), c.rate, kBridgeMs), "2468") << transcript();
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioCallsInband,
                         ::testing::Values(CodecCase{"PCMA", 8000, 160}, CodecCase{"G722", 16000, 320}),
                         [](const auto& info) { return std::string(info.param.codec); });

// With echo canceller, noise reduction and gain control on at both sides the far recording
// still holds the speech: segmental SNR of at least 15 dB against the codec round trip of
// the capture, each 20 ms segment's gain aligned by least squares. The median of the active
// segments is held to it: a busy machine can make a sender late, and every packet the
// receiver skips or conceals spoils the segments after it (G.722's adaptive decoder needs
// some seven packets to fall back into step), which a mean would count against the voice
// processing; a processing fault spoils most segments and so the median. A receiver held
// long enough that its backlog was cut moves the rest of the recording further than the
// segment placing follows step by step: the check then places the recording anew, so such
// a jump does not spoil every segment after it.
// Waveform codecs only: GSM's decoder gives back a voice of its own, not the waveform.
namespace {
class AudioCallsByWaveformCodec : public AudioCalls, public ::testing::WithParamInterface<CodecCase> {};
}  // namespace

TEST_P(AudioCallsByWaveformCodec, VoiceProcessingKeepsTheSpeech) {
  const CodecCase c = GetParam();
  const auto speech = media_test::loadSpeech(c.rate);
  ASSERT_GE(speech.size(), static_cast<size_t>(c.rate) * 40) << "no test speech";
  // The two talk in turns, as people do (while both talk an echo canceller rightly holds
  // the near side back), over faint line noise: two seconds of it first (the noise reducer
  // and gain control settle on the line before the speech; after one second the first
  // talker's recording came out some 4 dB worse than the second's), then a talks for 3.5 s,
  // then b for 4 s after half a second more.
  const size_t len = static_cast<size_t>(c.rate) * 13, sec = static_cast<size_t>(c.rate);
  std::vector<int16_t> speechA = media_test::noise(len, 30, 11), speechB = media_test::noise(len, 30, 12);
  std::copy(speech.begin(), speech.begin() + static_cast<long>(sec * 7 / 2), speechA.begin() + static_cast<long>(2 * sec));
  std::copy(speech.begin() + static_cast<long>(20 * sec), speech.begin() + static_cast<long>(24 * sec),
            speechB.begin() + static_cast<long>(6 * sec));
  start(&a_, speechA, c.rate, c.codec, {"--voice", "agc,aec,nc"});
  start(&b_, speechB, c.rate, c.codec, {"--voice", "agc,aec,nc"});
  connect();
  talk_for(10.5, c.rate);
  hang_up();
  const int segment = c.rate / 50;
  for (const auto& [who, capture, recording] :
       {std::tuple{"a plays b", speechB, played(a_)}, std::tuple{"b plays a", speechA, played(b_)}}) {
    const auto reference = audio_check::round_trip(c.codec, capture, c.packetSamples);
    const audio_check::SegSnr snr = audio_check::segmental_snr(reference, recording, segment);
    std::ostringstream figures;
    figures << who << " " << c.codec << ": segmental SNR median " << snr.median_db << " dB, mean " << snr.mean_db
            << " dB over " << snr.segments << " segments, shift " << snr.shift << ", placed anew " << snr.replaced
            << " times";
    EXPECT_GE(snr.segments, static_cast<size_t>(50)) << figures.str();  // a second of speech at least
    EXPECT_GE(snr.median_db, 15.0) << figures.str() << transcript();
    RecordProperty(std::string(who) + " segSNR", figures.str());
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioCallsByWaveformCodec,
                         ::testing::Values(CodecCase{"PCMA", 8000, 160}, CodecCase{"PCMU", 8000, 160},
                                           CodecCase{"G722", 16000, 320}),
                         [](const auto& info) { return std::string(info.param.codec); });

// Two phones registered at kamailio call each other through it (as outbound proxy and
// registrar, with digest authentication): each recording is the round trip of the other's
// speech, as on a direct call.
TEST_F(AudioCalls, CallThroughKamailioCarriesSpeechBothWays) {
  DUVRA_NEED(access("/usr/sbin/kamailio", X_OK) == 0, "kamailio (/usr/sbin/kamailio)");
  duvra_test::KamailioPeer proxy;
  ASSERT_TRUE(duvra_test::kamailio_start(&proxy)) << duvra_test::kamailio_log(proxy);
  const auto speech = media_test::loadSpeech(8000);
  ASSERT_GE(speech.size(), 8000u * 30) << "no test speech";
  const std::vector<int16_t> speechA(speech.begin(), speech.begin() + 8000 * 8);
  const std::vector<int16_t> speechB(speech.begin() + 8000 * 20, speech.begin() + 8000 * 28);
  // The password goes by the environment, not the command line.
  setenv("DUVRA_UA_PASSWORD", duvra_test::KAMAILIO_DEFAULT_PASSWORD, 1);
  auto account = [](const char* user) {
    return std::vector<std::string>{"--registrar", "127.0.0.1:5060", "--proxy", "127.0.0.1:5060", "--user", user,
                                    "--domain", duvra_test::KAMAILIO_REALM, "--register"};
  };
  start(&a_, speechA, 8000, "PCMA", account("2000"));
  start(&b_, speechB, 8000, "PCMA", account("2001"));
  unsetenv("DUVRA_UA_PASSWORD");
  ASSERT_TRUE(a_.wait("2158 2")) << transcript() << duvra_test::kamailio_log(proxy);
  ASSERT_TRUE(b_.wait("2158 2")) << transcript() << duvra_test::kamailio_log(proxy);
  ASSERT_TRUE(interop_send_line(&b_.process, "call 2000"));
  ASSERT_TRUE(a_.wait("2145")) << transcript() << duvra_test::kamailio_log(proxy);
  ASSERT_TRUE(interop_send_line(&a_.process, "answer"));
  ASSERT_TRUE(a_.wait("2154")) << transcript();
  ASSERT_TRUE(b_.wait("2154")) << transcript();
  talk_for(5.0, 8000);
  hang_up();
  // The caller's INVITE went through the proxy.
  bool proxied = false;
  for (const auto& r : duvra_test::kamailio_requests(proxy, "INVITE")) proxied |= r.from.rfind("127.0.0.3:", 0) == 0;
  EXPECT_TRUE(proxied) << duvra_test::kamailio_log(proxy);
  for (const auto& [who, capture, recording] :
       {std::tuple{"a plays b", speechB, played(a_)}, std::tuple{"b plays a", speechA, played(b_)}}) {
    const audio_check::Match m = audio_check::match_round_trip("PCMA", capture, recording, 160);
    EXPECT_GE(m.played, static_cast<size_t>(3 * 50)) << who << transcript();
    EXPECT_LE(m.unexplained * 100, m.frames) << who << ": " << m.unexplained << " of " << m.frames;
  }
}
