// The no-media time-out of a real call (duvra-ua with the media engine on 127.0.0.2) against
// a called party that really streams audio (sipp on 127.0.0.3 playing a PCMU file). The peer
// answers our hold a=recvonly and stops sending: a hold longer than the time-out must not end
// the call. After the resume the peer stays silent: then the time-out ends the call again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/g711.h"
#include "os/wave/audio_files.h"
#include "tests/media/call_peers.h"

namespace {

using namespace call_peers;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutSec = 2;  // the call's no-media time-out
constexpr int kWait = 15000;

// A mu-law WAV file of a 1 kHz tone, as sipp's stream player reads it.
bool write_ulaw_wav(const std::string& path, int seconds) {
  std::vector<uint8_t> data(static_cast<size_t>(8000 * seconds));
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = qxG711LinearToUlaw(static_cast<int>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 8000.0)));
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto put16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  };
  std::string h = "RIFF";
  put32(h, static_cast<uint32_t>(36 + data.size()));
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 7);  // mu-law
  put16(h, 1);
  put32(h, 8000);
  put32(h, 8000);
  put16(h, 1);
  put16(h, 8);
  h += "data";
  put32(h, static_cast<uint32_t>(data.size()));
  std::ofstream out(path, std::ios::binary);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

class AudioHold : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(driver_path().c_str(), X_OK) != 0) GTEST_SKIP() << "duvra-ua missing";
    if (interop_find_program("sipp").empty() || interop_find_program("timeout").empty())
      GTEST_SKIP() << "sipp or timeout missing";
    char pattern[] = "/tmp/duvra-audio-hold-XXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("DUVRA_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir_ + "/run").c_str(), 1);
  }
  void TearDown() override {
    ua_.quit();
    sipp_.stop();
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }
  // sipp as the called party, with the stream file put into its scenario.
  bool start_peer() {
    const std::string stream = dir_ + "/stream.wav";
    if (!write_ulaw_wav(stream, 4)) return false;
    std::string xml = read_file(scenario_path("media_uas_hold_stream.xml"));
    const size_t at = xml.find("STREAM_FILE");
    if (at == std::string::npos) return false;
    xml.replace(at, std::strlen("STREAM_FILE"), stream);
    const std::string scenario = dir_ + "/scenario.xml";
    std::ofstream(scenario) << xml;
    return sipp_.start(dir_, scenario, "127.0.0.3", {}, 80);
  }
  std::string transcript() { return ua_.transcript() + "--- sipp\n" + sipp_.transcript(); }
  std::string dir_;
  Ua ua_;
  Sipp sipp_;
};

}  // namespace

TEST_F(AudioHold, HoldOutlastsTheTimeOutAndASilentPeerStillEndsTheCall) {
  ASSERT_TRUE(start_peer()) << transcript();
  ASSERT_TRUE(ua_.start(dir_, "127.0.0.2",
                        {"--media", "--capture", "tone:440", "--playback", dir_ + "/played.wav",
                         "--codec", "PCMU", "--rtp-timeout", std::to_string(kTimeoutSec)}))
      << transcript();
  ASSERT_TRUE(ua_.send("call 1003@127.0.0.3"));
  // Audio started (from the media thread) and connected (from the user agent) come in
  // either order.
  ASSERT_TRUE(ua_.wait_all({"2154", "2146"}, kWait)) << transcript();
  // The peer streams: the call outlives the time-out twice over before the hold.
  EXPECT_FALSE(ua_.wait("2148", 2 * kTimeoutSec * 1000 + 1000)) << "ended while the peer streamed\n" << transcript();
  ASSERT_TRUE(ua_.send("hold"));
  ASSERT_TRUE(ua_.wait("2166", kWait)) << transcript();
  // Held three time-outs long while nothing arrives: the call stays.
  EXPECT_FALSE(ua_.wait("2148", 3 * kTimeoutSec * 1000 + 1000)) << "a held call was ended\n" << transcript();
  ASSERT_TRUE(ua_.send("hold"));  // resume
  ASSERT_TRUE(ua_.wait("2146", kWait)) << transcript();
  // The peer stays silent: the time-out counts from the resume and ends the call.
  const auto resumed = Clock::now();
  ASSERT_TRUE(ua_.wait("2148", kTimeoutSec * 1000 + kWait)) << "no time-out after the resume\n" << transcript();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resumed).count();
  EXPECT_GE(after, kTimeoutSec * 1000 - 200) << "the time-out ran from before the resume";
  // The hang-up reached the peer: its scenario ends with our BYE answered.
  EXPECT_EQ(sipp_.verdict(kWait), 0) << transcript();
  // What the peer streamed was played: a second of the recording holds its 1 kHz tone.
  ASSERT_TRUE(ua_.wait("2155", kWait)) << transcript();
  os::audiofiles::WavData w;
  std::string error;
  ASSERT_TRUE(os::audiofiles::read_wav(dir_ + "/played.wav", &w, &error)) << error;
  EXPECT_GE(frames_of_tone(w.samples, 160, 1000.0, 8000.0), 50u) << transcript();
}
