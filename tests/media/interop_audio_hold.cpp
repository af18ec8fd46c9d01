// The no-media time-out of a real call (duvra-ua with the media engine on 127.0.0.2) against
// a called party that really streams audio (sipp on 127.0.0.3 playing a PCMU file). The peer
// answers our hold a=recvonly and stops sending: a hold longer than the time-out must not end
// the call. After the resume the peer stays silent: then the time-out ends the call again.
// And what leaves the phone while it holds a call: tshark on loopback decodes every packet of
// our stream to a receiver of the test; nothing of the microphone's tone goes out between the
// answered hold and the resume, and the tone is back once the resume is answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "media/g711.h"
#include "os/wave/audio_files.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/media/call_peers.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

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
    DUVRA_NEED(access(driver_path().c_str(), X_OK) == 0, "duvra-ua (" << driver_path() << ")");
    DUVRA_NEED_PROGRAM("sipp");
    DUVRA_NEED_PROGRAM("timeout");
    temp_.Make("duvra-audio-hold");
    setenv("DUVRA_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir_ + "/run").c_str(), 1);
  }
  void TearDown() override {
    ua_.quit();
    sipp_.stop();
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
  duvra_test::TempDir temp_;  // removed after the members below have stopped
  const std::string& dir_ = temp_.path();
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

namespace {

// Our stream as tshark decodes it on loopback: one entry per RTP packet to the receiver's
// port (the RMS of its PCMU payload) and per mark (a datagram to port 9 that the test sends
// between the phases, so each packet is known to come before or after it).
class StreamWire {
 public:
  ~StreamWire() { stop(); }
  bool start(const std::string& tshark, int port, const std::string& errors) {
    port_ = port;
    const std::string filter = "udp and (dst port " + std::to_string(port) + " or dst port 9)";
    return interop_start(&tshark_, tshark,
                         {"-i", "lo", "-n", "-l", "-f", filter, "-d", "udp.port==" + std::to_string(port) + ",rtp",
                          "-T", "fields", "-E", "separator=,", "-e", "udp.dstport", "-e", "rtp.p_type", "-e",
                          "rtp.payload"},
                         errors);
  }
  // Sends a mark from 127.0.0.1 to 127.0.0.3:9 and reads until tshark shows it: at most 150
  // tries within 30 s (the capture runs only some time after tshark starts).
  bool mark() {
    duvra_test::UdpProbe probe;
    if (!probe.open("127.0.0.1")) return false;
    const size_t before = marks_.size();
    awaiting_mark_ = true;
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 150 && Clock::now() < end; ++i) {
      probe.send_to("mark", "127.0.0.3", 9);
      if (read_until([&] { return marks_.size() > before; }, 200)) return true;
    }
    return false;
  }
  // Reads tshark's lines until enough() holds, for at most timeout_ms.
  bool read_until(const std::function<bool()>& enough, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    for (int i = 0; i < 200000 && !enough(); ++i) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !interop_read_raw_line(&tshark_, &line, static_cast<int>(left))) break;
      take(line);
    }
    return enough();
  }
  // RMS of the packets after the n-th mark (from the first packet for n 0), up to the next.
  std::vector<double> phase(size_t n) const {
    const size_t from = n == 0 ? 0 : marks_[n - 1];
    const size_t to = n < marks_.size() ? marks_[n] : levels_.size();
    return std::vector<double>(levels_.begin() + static_cast<long>(from), levels_.begin() + static_cast<long>(to));
  }
  std::string shown() const { return text_; }
  void stop() {
    if (tshark_.pid <= 0) return;
    kill(tshark_.pid, SIGINT);
    if (!interop_wait_exit(&tshark_, 10000)) interop_stop(&tshark_, 500);
    interop_stop(&tshark_, 500);
  }

 private:
  void take(const std::string& line) {
    if (text_.size() < 6000) text_ += "\n  " + line.substr(0, 40);
    const size_t comma = line.find(',');
    const std::string port = line.substr(0, comma);
    // Only the first of the datagrams one mark() sent counts (it sends until one is seen).
    if (port == "9") {
      if (awaiting_mark_) marks_.push_back(levels_.size());
      awaiting_mark_ = false;
      return;
    }
    if (port != std::to_string(port_) || comma == std::string::npos) return;
    const size_t second = line.find(',', comma + 1);
    if (second == std::string::npos || line.substr(comma + 1, second - comma - 1) != "0") return;
    // The payload in hex, with or without colons between the bytes.
    double sum = 0;
    size_t count = 0;
    int nibbles = 0, value = 0;
    for (size_t i = second + 1; i < line.size(); ++i) {
      const char c = line[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) continue;
      value = value * 16 + d;
      if (++nibbles == 2) {
        const double x = qxG711UlawToLinear(static_cast<uint8_t>(value));
        sum += x * x;
        ++count;
        nibbles = value = 0;
      }
    }
    if (count > 0) levels_.push_back(std::sqrt(sum / static_cast<double>(count)));
  }

  InteropProcess tshark_;
  int port_ = 0;
  std::vector<double> levels_;
  std::vector<size_t> marks_;  // where in levels_ each mark came
  bool awaiting_mark_ = false;
  std::string text_;
};

size_t count_above(const std::vector<double>& levels, double floor) {
  return static_cast<size_t>(std::count_if(levels.begin(), levels.end(), [&](double v) { return v > floor; }));
}

}  // namespace

TEST_F(AudioHold, NothingOfTheMicrophoneLeavesWhileHeldAndTheToneReturnsOnResume) {
  const std::string tshark = interop_find_program("tshark");
  ASSERT_FALSE(tshark.empty()) << "tshark missing";
  constexpr int kReceiverPort = 7078;
  // A packet of the tone has an RMS far above kAudible; a held one stays below kSilent.
  constexpr double kAudible = 500.0, kSilent = 50.0;
  // The receiver only takes the stream, so no port-unreachable answer disturbs the sender.
  duvra_test::UdpProbe receiver;
  ASSERT_TRUE(receiver.open("127.0.0.3", kReceiverPort));
  StreamWire wire;
  ASSERT_TRUE(wire.start(tshark, kReceiverPort, dir_ + "/tshark.err"));
  ASSERT_TRUE(wire.mark()) << "the capture never started\n" << read_file(dir_ + "/tshark.err");

  ASSERT_TRUE(sipp_.start(dir_, scenario_path("media_uas_hold_receiver.xml"), "127.0.0.3",
                          {"-key", "rport", std::to_string(kReceiverPort)}, 80))
      << transcript();
  ASSERT_TRUE(ua_.start(dir_, "127.0.0.2", {"--media", "--capture", "tone:1000", "--codec", "PCMU"})) << transcript();
  ASSERT_TRUE(ua_.send("call 1003@127.0.0.3"));
  ASSERT_TRUE(ua_.wait_all({"2154", "2146"}, kWait)) << transcript();
  // Talking: the tone goes out.
  ASSERT_TRUE(wire.read_until([&] { return count_above(wire.phase(1), kAudible) >= 25; }, kWait))
      << "no tone before the hold" << wire.shown();

  ASSERT_TRUE(ua_.send("hold"));
  ASSERT_TRUE(ua_.wait("2166", kWait)) << transcript();
  ASSERT_TRUE(wire.mark());
  // A second and a half of the held call on the wire (75 packet times).
  const auto held_from = Clock::now();
  wire.read_until([&] { return Clock::now() - held_from > std::chrono::milliseconds(1500); }, 3000);
  // The held phase ends before the resume is asked for: the microphone goes out again from
  // the resume offer on, before its answer comes.
  ASSERT_TRUE(wire.mark());
  ASSERT_TRUE(ua_.send("hold"));  // resume
  ASSERT_TRUE(ua_.wait("2146", kWait)) << transcript();
  EXPECT_TRUE(wire.read_until([&] { return count_above(wire.phase(3), kAudible) >= 25; }, kWait))
      << "the tone did not come back after the resume" << wire.shown();
  ASSERT_TRUE(ua_.send("hangup"));
  EXPECT_EQ(sipp_.verdict(kWait), 0) << transcript();

  // The held phase: after the one packet that may have been on its way when the hold was
  // answered, nothing audible; the stream itself goes on (silence).
  std::vector<double> held = wire.phase(2);
  ASSERT_GE(held.size(), 2u) << wire.shown();
  held.erase(held.begin());
  double loudest = 0;
  for (double v : held) loudest = std::max(loudest, v);
  EXPECT_LT(loudest, kSilent) << held.size() << " packets while held, the loudest at RMS " << loudest << wire.shown();
  EXPECT_GE(held.size(), 25u) << wire.shown();
}
