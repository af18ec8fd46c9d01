// baresip 1.0 in a call with duvra-ua and the media engine, placed by either side: baresip
// (127.0.0.1) sends its sine source and records what it decodes with its sndfile module;
// duvra-ua (127.0.0.2) sends a tone of another frequency and records what it plays. Each
// recording must hold the other side's tone, found by its frequency, and not its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/wave/audio_files.h"
#include "tests/media/call_peers.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace call_peers;
using namespace std::chrono_literals;

constexpr int kWait = 15000;
constexpr const char* kBaresipAddress = "127.0.0.1";

struct BaresipCase {
  const char* codec;         // duvra-ua's --codec
  const char* baresip_codec;  // baresip's account codec list
  int rate;                   // sampling rate of the codec
  bool baresip_calls;         // baresip places the call and duvra-ua answers; else the other way
};

void PrintTo(const BaresipCase& c, std::ostream* out) {
  *out << c.codec << (c.baresip_calls ? " from baresip" : " to baresip");
}

class BaresipCall : public ::testing::TestWithParam<BaresipCase> {
 protected:
  void SetUp() override {
    DUVRA_NEED(access(driver_path().c_str(), X_OK) == 0, "duvra-ua (" << driver_path() << ")");
    DUVRA_NEED(baresip_available(), "baresip (/usr/bin/baresip)");
    temp_.Make("duvra-audio-baresip");
    setenv("DUVRA_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir_ + "/run").c_str(), 1);
  }
  void TearDown() override {
    ua_.quit();
    baresip_stop(&peer_);
  }
  // The recording baresip's sndfile module made of what it decoded, empty when none.
  std::string baresip_recording() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/snd", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) return entry.path().string();
    }
    return "";
  }
  std::string transcript() { return ua_.transcript() + "--- baresip\n" + baresip_log(peer_); }
  duvra_test::TempDir temp_;  // removed after the members below have stopped
  const std::string& dir_ = temp_.path();
  Ua ua_;
  BaresipPeer peer_;
};

}  // namespace

TEST_P(BaresipCall, EachSideRecordsTheOthersTone) {
  const BaresipCase c = GetParam();
  std::filesystem::create_directories(dir_ + "/snd");
  BaresipOptions options;
  options.codecs = c.baresip_codec;
  // baresip binds its RTP socket to no address, so its packets leave from the address the
  // kernel picks for loopback, 127.0.0.1; our receiver takes packets only from the address
  // the peer's description names, so baresip lives there.
  options.address = kBaresipAddress;
  options.extra_config = "module\t\t\tg722.so\nmodule\t\t\tsndfile.so\nsnd_path\t\t" + dir_ + "/snd\n";
  const std::string played = dir_ + "/played.wav";
  ASSERT_TRUE(ua_.start(dir_, "127.0.0.2", {"--media", "--capture", "tone:1000", "--playback", played,
                                            "--codec", c.codec, "--rtp-timeout", "0"}))
      << transcript();
  if (c.baresip_calls) options.commands = {"/dial sip:alice@127.0.0.2"};
  ASSERT_TRUE(baresip_start(options, &peer_));
  if (c.baresip_calls) {
    ASSERT_TRUE(ua_.wait("2145", kWait)) << transcript();
    ASSERT_TRUE(ua_.send("answer"));
  } else {
    ASSERT_TRUE(ua_.send(std::string("call bob@") + kBaresipAddress));
  }
  // Audio started (from the media thread) and connected (from the user agent) come in
  // either order.
  ASSERT_TRUE(ua_.wait_all({"2154", "2146"}, kWait)) << transcript();
  // Three seconds of baresip's sound played here (the recording grows as it plays).
  const auto end = std::chrono::steady_clock::now() + 20s;
  const auto bytes = static_cast<std::uintmax_t>(44 + 3 * c.rate * 2);
  std::error_code ec;
  while (std::filesystem::file_size(played, ec) < bytes && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(std::filesystem::file_size(played, ec), bytes) << transcript();
  ASSERT_TRUE(ua_.send("hangup"));
  ASSERT_TRUE(ua_.wait("2148", kWait)) << transcript();
  ASSERT_TRUE(ua_.wait("2155", kWait)) << transcript();
  // baresip closes its recording with the call.
  EXPECT_TRUE(baresip_wait_log(peer_, "terminated", kWait)) << transcript();

  os::audiofiles::WavData ours, theirs;
  std::string error;
  ASSERT_TRUE(os::audiofiles::read_wav(played, &ours, &error)) << error;
  const std::string recording = baresip_recording();
  ASSERT_FALSE(recording.empty()) << "baresip recorded nothing\n" << transcript();
  ASSERT_TRUE(os::audiofiles::read_wav(recording, &theirs, &error)) << error << " " << recording;
  ASSERT_GT(theirs.channels, 0);
  EXPECT_EQ(ours.rate, static_cast<uint32_t>(c.rate)) << "the call did not run the codec asked for";
  EXPECT_TRUE(baresip_wait_log(peer_, std::string("Set audio decoder: ") + c.baresip_codec, 0)) << transcript();
  // 50 ms frames hold whole periods of both tones.
  const size_t frame = ours.rate / 20;
  const size_t ours_440 = frames_of_tone(ours.samples, frame, 440.0, ours.rate);
  EXPECT_GE(ours_440, 40u) << "frames of baresip's 440 Hz here: " << ours_440 << "\n" << transcript();
  EXPECT_EQ(frames_of_tone(ours.samples, frame, 1000.0, ours.rate), 0u);
  // baresip's recording may be stereo: its first channel.
  std::vector<int16_t> left;
  for (size_t i = 0; i < theirs.samples.size(); i += theirs.channels) left.push_back(theirs.samples[i]);
  const size_t theirs_frame = theirs.rate / 20;
  const size_t theirs_1000 = frames_of_tone(left, theirs_frame, 1000.0, theirs.rate);
  EXPECT_GE(theirs_1000, 40u) << "frames of our 1000 Hz at baresip: " << theirs_1000 << " (rate " << theirs.rate
                              << ")\n" << transcript();
  EXPECT_EQ(frames_of_tone(left, theirs_frame, 440.0, theirs.rate), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, BaresipCall,
                         ::testing::Values(BaresipCase{"PCMU", "PCMU", 8000, false},
                                           BaresipCase{"G722", "G722", 16000, false},
                                           BaresipCase{"PCMA", "PCMA", 8000, true},
                                           BaresipCase{"G722", "G722", 16000, true}),
                         [](const auto& info) {
                           return std::string(info.param.codec) + (info.param.baresip_calls ? "FromBaresip" : "ToBaresip");
                         });
