// Standard receivers take our stream. duvra-ua with the media engine (127.0.0.2) calls sipp
// (127.0.0.3), whose answer sends the media to GStreamer's RTP receiver: GStreamer's
// depayloader and decoder record what we send, and the recording is the codec round trip of
// our capture. Two duvra-ua talk while tshark captures loopback: tshark decodes every RTP
// and RTCP packet without a malformed mark, with the sender reports of both sides.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/wave/audio_files.h"
#include "tests/media/audio_check.h"
#include "tests/media/call_peers.h"
#include "tests/media/media_test_audio.h"
#include "tests/support/capture_marks.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace call_peers;
using namespace std::chrono_literals;

constexpr int kWait = 15000;
constexpr int kReceiverPort = 7078;

off_t file_size(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Waits, bounded, until the file holds at least `bytes`.
bool wait_size(const std::string& path, off_t bytes, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (file_size(path) < bytes && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  return file_size(path) >= bytes;
}

// Stops a program that ends cleanly on SIGINT (GStreamer with -e sends end-of-stream, so the
// WAV header gets its sizes; tshark closes its capture file).
bool interrupt(InteropProcess* p, int ms) {
  if (p->pid <= 0) return true;
  kill(p->pid, SIGINT);
  if (interop_wait_exit(p, ms)) return true;
  interop_stop(p, 500);
  return false;
}

class Receivers : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED(access(driver_path().c_str(), X_OK) == 0, "duvra-ua (" << driver_path() << ")");
    temp_.Make("duvra-audio-receivers");
    setenv("DUVRA_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir_ + "/run").c_str(), 1);
  }
  void TearDown() override {
    a_.quit();
    b_.quit();
    sipp_.stop();
    interrupt(&tool_, 5000);
  }
  std::string capture_file(const std::vector<int16_t>& samples, int rate, const std::string& name) {
    os::audiofiles::WavData w;
    w.rate = static_cast<uint32_t>(rate);
    w.channels = 1;
    w.samples = samples;
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(os::audiofiles::write_wav(path, w));
    return path;
  }
  std::string transcript() {
    return a_.transcript() + "--- b\n" + b_.transcript() + "--- sipp\n" + sipp_.transcript() +
           "--- tool\n" + read_file(dir_ + "/tool.err");
  }
  duvra_test::TempDir temp_;  // removed after the members below have stopped
  const std::string& dir_ = temp_.path();
  Ua a_, b_;
  Sipp sipp_;
  InteropProcess tool_;
};

struct GstCase {
  const char* codec;  // --codec
  int pt;
  const char* rtpmap;
  int rate;          // sampling rate
  const char* depay;  // GStreamer elements after udpsrc
  const char* decoder;
  bool exact;        // the decoder is bit-exact with ours
};

// Names the case in test listings (its bytes otherwise).
void PrintTo(const GstCase& c, std::ostream* out) { *out << c.codec; }

class GstReceiver : public Receivers, public ::testing::WithParamInterface<GstCase> {};

}  // namespace

TEST_P(GstReceiver, RecordsWhatWeSend) {
  const GstCase c = GetParam();
  const std::string gst = interop_find_program("gst-launch-1.0");
  DUVRA_NEED(!gst.empty(), "gst-launch-1.0");
  DUVRA_NEED_PROGRAM("sipp");
  DUVRA_NEED_PROGRAM("timeout");
  const auto speech = media_test::loadSpeech(c.rate);
  ASSERT_GE(speech.size(), static_cast<size_t>(c.rate) * 10) << "no test speech";
  const std::vector<int16_t> capture(speech.begin(), speech.begin() + 10 * c.rate);
  const std::string recorded = dir_ + "/gst.wav";
  const std::string caps = std::string("application/x-rtp,media=audio,clock-rate=8000,encoding-name=") +
                           std::string(c.rtpmap).substr(0, std::string(c.rtpmap).find('/')) +
                           ",payload=" + std::to_string(c.pt);
  ASSERT_TRUE(interop_start(&tool_, gst,
                            {"-e", "udpsrc", "address=127.0.0.3", "port=" + std::to_string(kReceiverPort),
                             "caps=" + caps, "!", c.depay, "!", c.decoder, "!", "wavenc", "!", "filesink",
                             "location=" + recorded},
                            dir_ + "/tool.err"));
  ASSERT_TRUE(wait_udp_bound("127.0.0.3", kReceiverPort, kWait)) << transcript();
  ASSERT_TRUE(sipp_.start(dir_, scenario_path("media_uas_to_receiver.xml"), "127.0.0.3",
                          {"-key", "rport", std::to_string(kReceiverPort), "-key", "pt", std::to_string(c.pt),
                           "-key", "map", c.rtpmap}))
      << transcript();
  ASSERT_TRUE(a_.start(dir_, "127.0.0.2",
                       {"--media", "--capture", capture_file(capture, c.rate, "capture.wav"), "--playback",
                        dir_ + "/played.wav", "--codec", c.codec, "--rtp-timeout", "0"}))
      << transcript();
  ASSERT_TRUE(a_.send("call 1003@127.0.0.3"));
  ASSERT_TRUE(a_.wait("2154", kWait)) << transcript();
  // Four seconds of our sound reached GStreamer's file.
  EXPECT_TRUE(wait_size(recorded, 44 + 4 * c.rate * 2, 4000 + kWait)) << transcript();
  ASSERT_TRUE(a_.send("hangup"));
  EXPECT_TRUE(a_.wait("2148", kWait)) << transcript();
  EXPECT_EQ(sipp_.verdict(kWait), 0) << transcript();
  ASSERT_TRUE(interrupt(&tool_, kWait)) << transcript();

  os::audiofiles::WavData w;
  std::string error;
  ASSERT_TRUE(os::audiofiles::read_wav(recorded, &w, &error)) << error << transcript();
  EXPECT_EQ(w.rate, static_cast<uint32_t>(c.rate));
  const int P = c.rate / 50;
  const auto reference = audio_check::round_trip(c.codec, capture, P);
  if (c.exact) {
    // GStreamer decodes what we sent sample for sample as our own decoder does: every frame
    // of its recording is a frame of the round trip, in order. A busy machine may make our
    // capture miss a buffer's time, so the next frame may lie a little further on; a frame
    // is never played twice or out of order.
    ASSERT_GE(w.samples.size(), static_cast<size_t>(4 * c.rate));
    const size_t step = static_cast<size_t>(P), reach = 50 * step;
    auto frame_at = [&](size_t at, size_t from) {
      for (size_t o = from; o + step <= reference.size() && o <= from + reach; o += step)
        if (std::equal(w.samples.begin() + static_cast<long>(at), w.samples.begin() + static_cast<long>(at + step),
                       reference.begin() + static_cast<long>(o)))
          return o;
      return reference.size();
    };
    size_t next = reference.size();
    for (size_t o = 0; o < reference.size() && next == reference.size(); o += reach) next = frame_at(0, o);
    ASSERT_LT(next, reference.size()) << "the recording's first frame is none of ours";
    size_t frames = 0, same = 0;
    for (size_t at = 0; at + step <= w.samples.size() && next + step <= reference.size(); at += step) {
      ++frames;
      const size_t o = frame_at(at, next);
      if (o < reference.size()) {
        ++same;
        next = o + step;
      }
    }
    EXPECT_GE(frames, static_cast<size_t>(4 * 50));
    EXPECT_GE(same * 100, frames * 99) << same << " of " << frames << " frames";
    RecordProperty("frames", std::to_string(same) + " of " + std::to_string(frames));
  } else {
    // Another decoder of the same bits: the recording follows the round trip closely.
    const audio_check::SegSnr snr = audio_check::segmental_snr(reference, w.samples, P);
    EXPECT_GE(snr.segments, static_cast<size_t>(100));
    EXPECT_GE(snr.mean_db, 25.0) << snr.segments << " segments";
    RecordProperty("segSNR", std::to_string(snr.mean_db));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, GstReceiver,
    ::testing::Values(GstCase{"PCMU", 0, "PCMU/8000", 8000, "rtppcmudepay", "mulawdec", true},
                      GstCase{"PCMA", 8, "PCMA/8000", 8000, "rtppcmadepay", "alawdec", true},
                      GstCase{"G722", 9, "G722/8000", 16000, "rtpg722depay", "avdec_g722", false}),
    [](const auto& info) { return std::string(info.param.codec); });

namespace {

// tshark's fields of every packet matching filter in a capture, one line each. *ok is false
// when tshark did not read the capture through (a field or filter it does not know, say),
// so an empty answer is never taken for "nothing matched".
std::vector<std::string> tshark_fields(const std::string& tshark, const std::string& dir, const std::string& file,
                                       const std::string& filter, const std::vector<std::string>& fields, bool* ok) {
  std::vector<std::string> args = {"-r", file, "-d", "udp.port==8000,rtp", "-d", "udp.port==8001,rtcp",
                                   "-Y", filter, "-T", "fields", "-E", "separator=,"};
  for (const std::string& f : fields) {
    args.push_back("-e");
    args.push_back(f);
  }
  InteropProcess p;
  std::vector<std::string> lines;
  *ok = false;
  if (!interop_start(&p, tshark, args, dir + "/tshark-read.err")) return lines;
  std::string line;
  for (int i = 0; i < 1000000 && interop_read_raw_line(&p, &line, 30000); ++i) lines.push_back(line);
  *ok = interop_wait_exit(&p, 10000) && p.exit_status == 0;
  interop_stop(&p, 500);
  return lines;
}

// Ports of the marks sent before and after the call (nobody listens there). Each has its own
// port, so a start mark tshark shows late is never taken for the end mark.
constexpr int kStartMarkPort = 9, kEndMarkPort = 13;

// Sends marks to 127.0.0.1:port until tshark prints one, bounded: tshark is live only some
// time after it says so, and its file is written behind what it has shown.
bool capture_mark(InteropProcess* tshark, int port) {
  bool seen = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 150 && !seen && std::chrono::steady_clock::now() < end; ++i) {
    duvra_test::send_capture_mark(port);
    std::string line;
    while (!seen && std::chrono::steady_clock::now() < end && interop_read_raw_line(tshark, &line, 200))
      seen = line == "127.0.0.1," + std::to_string(port);
  }
  return seen;
}

// Reads tshark's live lines until it has shown at least `count` packets to port 8000 (RTP) of
// each address in `to`, bounded by ms.
bool capture_rtp(InteropProcess* tshark, const std::vector<std::string>& to, size_t count, int ms,
                 std::map<std::string, size_t>* seen) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto enough = [&] {
    for (const std::string& a : to)
      if ((*seen)[a] < count) return false;
    return true;
  };
  std::string line;
  for (int i = 0; i < 1000000 && !enough() && std::chrono::steady_clock::now() < end; ++i) {
    if (!interop_read_raw_line(tshark, &line, 200)) continue;
    const size_t comma = line.find(',');
    if (comma != std::string::npos && line.substr(comma + 1) == "8000") ++(*seen)[line.substr(0, comma)];
  }
  return enough();
}

}  // namespace

TEST_F(Receivers, TsharkDecodesOurRtpAndSenderReports) {
  const std::string tshark = interop_find_program("tshark");
  DUVRA_NEED(!tshark.empty(), "tshark");
  const auto speech = media_test::loadSpeech(8000);
  ASSERT_GE(speech.size(), 8000u * 20) << "no test speech";
  const std::string pcap = dir_ + "/call.pcapng";
  // tshark writes the capture and prints each packet's destination address and port as it
  // goes, so the test sees when the capture runs, how much of each stream it holds, and when
  // it holds everything sent before a mark.
  ASSERT_TRUE(interop_start(&tool_, tshark, {"-i", "lo", "-f", "udp", "-w", pcap, "-P", "-l", "-T", "fields", "-E",
                                             "separator=,", "-e", "ip.dst", "-e", "udp.dstport"},
                            dir_ + "/tool.err"));
  ASSERT_TRUE(capture_mark(&tool_, kStartMarkPort)) << "the capture never started\n" << transcript();
  const std::vector<int16_t> partA(speech.begin(), speech.begin() + 8000 * 10);
  const std::vector<int16_t> partB(speech.begin() + 8000 * 10, speech.begin() + 8000 * 20);
  ASSERT_TRUE(a_.start(dir_, "127.0.0.2", {"--media", "--capture", capture_file(partA, 8000, "a.wav"), "--playback",
                                           dir_ + "/a-played.wav", "--codec", "PCMA", "--rtp-timeout", "0"}));
  ASSERT_TRUE(b_.start(dir_, "127.0.0.3", {"--media", "--capture", capture_file(partB, 8000, "b.wav"), "--playback",
                                           dir_ + "/b-played.wav", "--codec", "PCMA", "--rtp-timeout", "0"}));
  ASSERT_TRUE(a_.send("call bob@127.0.0.3"));
  ASSERT_TRUE(b_.wait("2145", kWait)) << transcript();
  ASSERT_TRUE(b_.send("answer"));
  ASSERT_TRUE(a_.wait("2154", kWait)) << transcript();
  ASSERT_TRUE(b_.wait("2154", kWait)) << transcript();
  // Sender reports go out every few seconds: wait for each side's receiver-report notice
  // (event 30 comes from the other side's report about us), bounded.
  EXPECT_TRUE(a_.wait("2159", 20000)) << transcript();
  EXPECT_TRUE(b_.wait("2159", 20000)) << transcript();
  // The first reports may come well under two seconds in: the call lasts until the capture
  // holds at least 100 packets of each stream, however the machine schedules the senders.
  std::map<std::string, size_t> shown;
  EXPECT_TRUE(capture_rtp(&tool_, {"127.0.0.2", "127.0.0.3"}, 100, 30000, &shown))
      << shown["127.0.0.2"] << " packets to a, " << shown["127.0.0.3"] << " to b\n" << transcript();
  ASSERT_TRUE(a_.send("hangup"));
  EXPECT_TRUE(a_.wait("2148", kWait)) << transcript();
  EXPECT_TRUE(b_.wait("2148", kWait)) << transcript();
  // The capture file is whole once tshark has shown a mark sent after the call.
  ASSERT_TRUE(capture_mark(&tool_, kEndMarkPort)) << transcript();
  ASSERT_TRUE(interrupt(&tool_, kWait)) << transcript();

  // Nothing tshark decodes is malformed or an error.
  bool ok = false;
  const auto bad =
      tshark_fields(tshark, dir_, pcap, "_ws.malformed || _ws.expert.severity == error", {"frame.number"}, &ok);
  ASSERT_TRUE(ok) << read_file(dir_ + "/tshark-read.err");
  EXPECT_TRUE(bad.empty()) << bad.size() << " malformed packets, first " << (bad.empty() ? "" : bad[0]);
  // Each side's RTP: PCMA (8), sequence numbers one after another, timestamps 160 apart, one
  // marker (the first packet).
  const auto rtp = tshark_fields(tshark, dir_, pcap, "rtp", {"ip.src", "rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.marker"}, &ok);
  ASSERT_TRUE(ok) << read_file(dir_ + "/tshark-read.err");
  std::map<std::string, std::vector<std::vector<long long>>> by_source;
  for (const std::string& line : rtp) {
    std::stringstream in(line);
    std::string src, field;
    std::getline(in, src, ',');
    std::vector<long long> v;
    while (std::getline(in, field, ',')) v.push_back(field == "True" ? 1 : field == "False" ? 0 : std::stoll(field));
    if (v.size() == 4) by_source[src].push_back(v);
  }
  for (const char* src : {"127.0.0.2", "127.0.0.3"}) {
    const auto& packets = by_source[src];
    EXPECT_GE(packets.size(), 100u) << src;
    size_t markers = 0, steps = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i][0], 8) << src;
      markers += packets[i][3] != 0;
      if (i > 0 && (packets[i][1] - packets[i - 1][1]) % 65536 == 1 &&
          (packets[i][2] - packets[i - 1][2]) % 4294967296LL == 160)
        ++steps;
    }
    EXPECT_EQ(markers, 1u) << src;
    EXPECT_EQ(steps + 1, packets.size()) << src;
  }
  // Sender reports (RTCP 200) from both, about as many packets as tshark saw of the stream.
  const auto reports = tshark_fields(tshark, dir_, pcap, "rtcp.pt == 200", {"ip.src", "rtcp.sender.packetcount"}, &ok);
  ASSERT_TRUE(ok) << read_file(dir_ + "/tshark-read.err");
  std::map<std::string, long long> last_count;
  for (const std::string& line : reports) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    last_count[line.substr(0, comma)] = std::stoll(line.substr(comma + 1));
  }
  for (const char* src : {"127.0.0.2", "127.0.0.3"}) {
    ASSERT_EQ(last_count.count(src), 1u) << "no sender report from " << src << "\n" << transcript();
    EXPECT_GT(last_count[src], 0) << src;
    EXPECT_LE(last_count[src], static_cast<long long>(by_source[src].size())) << src;
  }
}
