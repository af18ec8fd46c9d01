// The video session: start and stop rules and its events in one process, and H.263 video
// between two processes on loopback started directly: the peer sends its synthetic camera,
// this process receives, decodes and shows it. Received pictures are compared with the
// camera pictures they came from (their number is written into the picture). tshark reads
// the RFC 2190 headers of the packets; a relay that loses 5% of the packets shows that the
// picture comes back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_session.h"
#include "media/lib_binding.h"
#include "media/video_display.h"
#include "media/video_session.h"
#include "os/camera/camera.h"
#include "os/kernel/clock.h"
#include "os/display/framebuffer.h"
#include "os/gdi/gdi.h"
#include "os/user/window.h"
#include "tests/support/temp_root.h"
#include "tests/support/capture_marks.h"
#include "tests/support/need.h"

extern char** environ;

namespace {

// ---- Pictures received ---------------------------------------------------------------

std::mutex g_m;
std::vector<double> g_psnr;  // luma PSNR of each picture shown, in order
std::vector<uint32_t> g_index;

std::atomic<int> g_cifPictures{0};

void OnPicture(const uint8_t* shown, int width) {
  // A CIF picture carries the QCIF camera picture doubled: every other pixel of every
  // other row is the camera's.
  std::vector<uint8_t> luma;
  const uint8_t* picture = shown;
  if (width == 352) {
    ++g_cifPictures;
    luma.resize(176 * 144);
    for (int r = 0; r < 144; ++r)
      for (int c = 0; c < 176; ++c) luma[r * 176 + c] = shown[(2 * r) * 352 + 2 * c];
    picture = luma.data();
  } else if (width != 176) {
    return;
  }
  std::vector<uint8_t> sent(os::kCameraFrameBytes);
  uint32_t index = os::CameraSyntheticIndex(picture);
  os::CameraSyntheticFrame(index, sent.data());
  double err = 0;
  for (int i = 0; i < 176 * 144; ++i) err += std::pow(double(picture[i]) - sent[i], 2);
  double psnr = err == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (err / (176 * 144)));
  std::lock_guard<std::mutex> lock(g_m);
  g_psnr.push_back(psnr);
  g_index.push_back(index);
}

size_t Pictures() {
  std::lock_guard<std::mutex> lock(g_m);
  return g_psnr.size();
}

std::vector<double> Psnr() {
  std::lock_guard<std::mutex> lock(g_m);
  return g_psnr;
}

template <typename F>
bool WaitFor(F cond, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (cond()) return true;
    usleep(50 * 1000);
  }
  return cond();
}

// ---- Events --------------------------------------------------------------------------

std::mutex g_em;
std::vector<std::pair<int, int>> g_events;
// While set, a video session's event 21 waits in the callback until it is cleared (at most
// 60 s), so the session's end is still under way.
std::atomic<bool> g_hold_video_end{false};
std::atomic<bool> g_video_end_entered{false};
void OnEvent(int event, int value1, int) {
  if (event == MEDIA_EVENT_ENDED && value1 == 1 && g_hold_video_end.load()) {
    g_video_end_entered = true;
    WaitFor([] { return !g_hold_video_end.load(); }, 60000);
  }
  std::lock_guard<std::mutex> lock(g_em);
  g_events.emplace_back(event, value1);
}
std::vector<std::pair<int, int>> VideoEvents() {
  std::lock_guard<std::mutex> lock(g_em);
  std::vector<std::pair<int, int>> out;
  for (auto& e : g_events)
    if (e.second == 1) out.push_back(e);
  return out;
}

// ---- A child process with a pipe on its standard input --------------------------------

struct Child {
  pid_t pid = -1;
  int stdinWrite = -1;
  std::string out;  // file of its standard output
  bool Start(const std::vector<std::string>& args, const std::string& outFile) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    stdinWrite = fds[1];
    out = outFile;
    return rc == 0;
  }
  // Ends it: closes its input (it stops by itself), then signals after the bound.
  int Stop(int boundMs) {
    if (stdinWrite >= 0) close(stdinWrite);
    stdinWrite = -1;
    if (pid < 0) return -1;
    int status = 0;
    for (int waited = 0; waited < boundMs; waited += 50) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }
  std::string Output() const {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ~Child() { Stop(5000); }
};

// ---- A relay that loses some packets ---------------------------------------------------

struct LossyRelay {
  int in = -1, out = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::atomic<int> forwarded{0}, dropped{0};
  bool Start(const char* listenAddr, uint16_t listenPort, const char* fromAddr, const char* toAddr,
             uint16_t toPort, int lossPercent) {
    in = socket(AF_INET, SOCK_DGRAM, 0);
    out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listenPort);
    inet_pton(AF_INET, listenAddr, &a.sin_addr);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddr, &b.sin_addr);
    if (bind(in, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        bind(out, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0)
      return false;
    timeval tv{0, 100 * 1000};
    setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    inet_pton(AF_INET, toAddr, &to.sin_addr);
    thread = std::thread([this, to, lossPercent] {
      uint32_t lcg = 12345;
      uint8_t buf[2048];
      while (!stop.load()) {
        ssize_t n = recv(in, buf, sizeof buf, 0);
        if (n <= 0) continue;
        lcg = lcg * 1103515245u + 12345u;
        if ((lcg >> 16) % 100 < static_cast<uint32_t>(lossPercent)) {
          ++dropped;
          continue;
        }
        sendto(out, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ++forwarded;
      }
    });
    return true;
  }
  ~LossyRelay() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
};

class VideoSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qxLibLoadAll(), 1);
    {
      std::lock_guard<std::mutex> lock(g_m);
      g_psnr.clear();
      g_index.clear();
    }
    {
      std::lock_guard<std::mutex> lock(g_em);
      g_events.clear();
    }
    std::snprintf(qxMediaVideoRecord()->shared.local_address, 32, "127.0.0.2");
    qxMediaVideoPictureTapSet(OnPicture);
  }
  void TearDown() override {
    qxMediaVideoSessionStop();
    qxMediaVideoPictureTapSet(nullptr);
    qxLibUnloadAll();
  }
  // Stores the event callback the way a call's audio start does (its set-up fails at
  // once on the unknown codec and ends).
  void StoreCallback() {
    qxMediaAudioSessionStart(OnEvent, 0, "127.0.0.3", 43000, 43002, "NOPE", "NOPE", 8000, 20, 20, 4, 8,
                             0, 101, 0);
    WaitFor([] { return !qxMediaAudioRecord()->shared.running.load(); }, 5000);
    qxMediaAudioSessionStop();
  }
  TempRoot root_;
};

TEST_F(VideoSession, StartAndStopRulesAndEvents) {
  StoreCallback();
  EXPECT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42100, 42200, "H263", 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(qxMediaVideoSessionStop(), 0);
  // A codec without implementation while receiving: event 21 alone.
  EXPECT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42100, 42200, "H261", 1, 0, 0, 0, 0), 1);
  ASSERT_TRUE(WaitFor([] { return VideoEvents().size() == 1; }, 10000));
  EXPECT_EQ(VideoEvents()[0].first, MEDIA_EVENT_ENDED);
  ASSERT_TRUE(WaitFor([] { return qxMediaVideoSessionStop() == 0; }, 5000));
  // H.263 receiving: 20, a second start is refused and changes nothing, the stop gives 21.
  EXPECT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42100, 42200, "H263", 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(qxMediaVideoRecord()->shared.running.load(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qxMediaVideoSessionStart("127.0.0.9", 42300, 42400, "H263", 1, 1, 0, 0, 1), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("a session runs already"), std::string::npos);
  EXPECT_STREQ(qxMediaVideoRecord()->remoteAddress, "127.0.0.3");
  EXPECT_EQ(qxMediaVideoRecord()->recvWaitMs, 5);
  EXPECT_EQ(qxMediaVideoSessionStop(), 1);
  EXPECT_EQ(qxMediaVideoSessionStop(), 0);
  auto events = VideoEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].first, MEDIA_EVENT_STARTED);
  EXPECT_EQ(events[2].first, MEDIA_EVENT_ENDED);
  // The name negotiated by SIP ("none" has no codec): a receiving session ends at once,
  // a sending one runs and sends nothing.
  EXPECT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42100, 42200, "", 1, 0, 0, 0, 0), 1);
  ASSERT_TRUE(WaitFor([] { return VideoEvents().size() == 4; }, 10000));
  EXPECT_EQ(VideoEvents()[3].first, MEDIA_EVENT_ENDED);
  ASSERT_TRUE(WaitFor([] { return qxMediaVideoSessionStop() == 0; }, 5000));
  EXPECT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42100, 42200, "", 0, 1, 0, 0, 0), 1);
  EXPECT_EQ(qxMediaVideoRecord()->shared.running.load(), 1);
  // "videoTX" was started and ended in its set-up (no encoder) before the start returned;
  // the stop waits for everything, so a packet sent at any time would be counted.
  EXPECT_EQ(qxMediaVideoSessionStop(), 1);
  EXPECT_EQ(qxMediaVideoStats().packetsSent, 0u);
}

// A start that comes while the earlier session is still ending (its stop under way on another
// thread) waits for that end and then starts the new session, instead of reporting a start
// that never happened.
TEST_F(VideoSession, AStartWhileTheEarlierSessionEndsWaitsForIt) {
  StoreCallback();
  ASSERT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42100, 42200, "H263", 1, 0, 0, 0, 0), 1);
  ASSERT_EQ(qxMediaVideoRecord()->shared.running.load(), 1);
  g_video_end_entered = false;
  g_hold_video_end = true;
  std::thread stopper([] { qxMediaVideoSessionStop(); });
  EXPECT_TRUE(WaitFor([] { return g_video_end_entered.load(); }, 30000)) << "the session never ended";
  std::atomic<int> result{-1};
  std::thread starter([&] { result = qxMediaVideoSessionStart("127.0.0.9", 42300, 42400, "H263", 1, 0, 0, 0, 1); });
  // The start does not come back while the old session has not ended (given a second to do
  // so wrongly).
  EXPECT_FALSE(WaitFor([&] { return result.load() != -1; }, 1000))
      << "the start came back with " << result.load() << " while the earlier session was still ending";
  g_hold_video_end = false;
  starter.join();
  stopper.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(qxMediaVideoRecord()->shared.running.load(), 1);
  EXPECT_STREQ(qxMediaVideoRecord()->remoteAddress, "127.0.0.9");
  EXPECT_EQ(qxMediaVideoRecord()->recvWaitMs, 20);
  EXPECT_EQ(qxMediaVideoSessionStop(), 1);
  auto events = VideoEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].first, MEDIA_EVENT_STARTED);
  EXPECT_EQ(events[3].first, MEDIA_EVENT_ENDED);
}

// RTP packets from the far address, as a video peer sends them (H.263, no marker, so
// nothing is decoded).
struct RtpPeer {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t seq = 1;
  explicit RtpPeer(const char* from) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  bool Send(const char* to, uint16_t port) {
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_port = htons(port);
    inet_pton(AF_INET, to, &b.sin_addr);
    const uint8_t packet[20] = {0x80, 34, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 90,
                                0x0B, 0xAD, 0xF0, 0x0D, 0, 0x40, 0, 0, 1, 2, 3, 4};
    ++seq;
    return fd >= 0 && sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&b), sizeof b) ==
                          static_cast<ssize_t>(sizeof packet);
  }
  ~RtpPeer() {
    if (fd >= 0) close(fd);
  }
};

// A stop lets "videoRX" go from its receive wait at once: with that wait made an hour long
// (after a packet has shown the thread took the new length), the stop still returns. A stop
// that waited the wait out would pass the test's minute.
TEST_F(VideoSession, AStopEndsTheReceiveWaitAtOnce) {
  StoreCallback();
  ASSERT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42100, 42200, "H263", 1, 0, 0, 0, 0), 1);
  ASSERT_EQ(qxMediaVideoRecord()->shared.running.load(), 1);
  qxMediaVideoRecord()->recvWaitMs = 3600 * 1000;
  RtpPeer peer("127.0.0.3");
  ASSERT_GE(peer.fd, 0);
  // The packet that counts was handled in a wait that began before the change or just after
  // it; the next wait is the hour.
  ASSERT_TRUE(WaitFor([&] { return peer.Send("127.0.0.2", 42100) && qxMediaVideoStats().packetsReceived >= 1; },
                      30000));
  auto stop = std::async(std::launch::async, [] { return qxMediaVideoSessionStop(); });
  if (stop.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop waited for the receive wait to run out";
    peer.Send("127.0.0.2", 42100);  // lets the thread go, so the test ends
  }
  EXPECT_EQ(stop.get(), 1);
  EXPECT_EQ(qxMediaVideoRecord()->shared.running.load(), 0);
  auto events = VideoEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, MEDIA_EVENT_ENDED);
}

TEST_F(VideoSession, H263BetweenTwoProcessesArrivesAtThirtyDecibels) {
  os::ScreenSetup(240, 320, 96, false);
  os::FrameBufferReset();
  os::RegisterWindowClass(u"VideoCallHost", os::DefWindowProc);
  os::HWND window = os::CreateWindowEx(0, u"VideoCallHost", u"", os::WS_POPUP | os::WS_VISIBLE, 0, 26, 240,
                                       294, nullptr, nullptr, nullptr, nullptr);
  // What the user agent's video-session setter writes.
  MediaSession& shared = qxMediaVideoRecord()->shared;
  shared.owner_window = reinterpret_cast<uintptr_t>(window);
  shared.left = 34;
  shared.top = 99;
  shared.width = 176;
  shared.height = 144;
  std::string pcap = root_.root() + "/video.pcap";
  Child tshark;
  const auto markShown = [&](int port) {
    duvra_test::send_capture_mark(port);
    return duvra_test::capture_marks_shown(tshark.out, port) > 0;
  };
  bool haveTshark = access("/usr/bin/tshark", X_OK) == 0;
  DUVRA_NEED(haveTshark, "tshark (/usr/bin/tshark)");
  if (haveTshark) {
    // The video to port 42000, and marks to ports 9 and 13 that tell when tshark captures.
    ASSERT_TRUE(tshark.Start({"/usr/bin/tshark", "-i", "lo", "-f", "udp dst port 42000 or udp dst port 9 or udp dst port 13",
                              "-w", pcap, "-P", "-l", "-T", "fields", "-e", "udp.dstport"},
                             root_.root() + "/tshark.out"));
    // Capturing once it shows a mark (it loads its dissectors first: slow on a busy machine).
    ASSERT_TRUE(WaitFor([&] { return markShown(9); }, 60000));
  }
  ASSERT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42000, 40000, "H263", 1, 0, 1, 0, 0), 1);
  Child peer;
  ASSERT_TRUE(peer.Start({DUVRA_VIDEO_PEER, "127.0.0.3", "40000", "127.0.0.2", "42000", "120", "128"},
                         root_.root() + "/peer.out"));
  EXPECT_TRUE(WaitFor([] { return Pictures() >= 40; }, 90000)) << Pictures();
  std::filesystem::create_directories(DUVRA_VIDEO_SHOTS_DIR);
  os::ScreenUpdate();
  os::SaveSurfacePng(os::GetScreenSurface(), nullptr,
                     (std::string(DUVRA_VIDEO_SHOTS_DIR) + "/received_qcif.png").c_str());
  EXPECT_EQ(peer.Stop(20000), 0);
  EXPECT_NE(peer.Output().find("sent"), std::string::npos) << peer.Output();
  qxMediaVideoSessionStop();
  std::vector<double> psnr = Psnr();
  ASSERT_GE(psnr.size(), 40u);
  double worst = *std::min_element(psnr.begin(), psnr.end());
  double sum = 0;
  for (double p : psnr) sum += p;
  std::printf("pictures %zu, luma PSNR mean %.1f dB, worst %.1f dB\n", psnr.size(), sum / psnr.size(), worst);
  EXPECT_GE(worst, 30.0);
  if (haveTshark) {
    // Stopped once the file holds every video packet: a mark sent after them has been shown.
    ASSERT_TRUE(WaitFor([&] { return markShown(13); }, 30000));
    kill(tshark.pid, SIGINT);
    tshark.Stop(20000);
    // Every packet is read as H.263 with its RFC 2190 header, none malformed.
    std::string fields = root_.root() + "/fields.txt";
    Child reader;
    ASSERT_TRUE(reader.Start({"/usr/bin/tshark", "-r", pcap, "-Y", "udp.dstport == 42000", "-d", "udp.port==42000,rtp",
                              "-T", "fields", "-e",
                              "rfc2190.ftype", "-e", "rfc2190.srcformat", "-e", "rfc2190.picture_coding_type",
                              "-e", "_ws.malformed"},
                             fields));
    EXPECT_EQ(reader.Stop(60000), 0);
    std::ifstream in(fields);
    std::string line;
    int packets = 0, intra = 0, malformed = 0;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string x;
      while (std::getline(ss, x, '\t')) f.push_back(x);
      f.resize(4);
      ++packets;
      EXPECT_TRUE(f[0] == "False" || f[0] == "0") << line;  // mode A
      EXPECT_EQ(f[1], "2") << line;                          // QCIF
      if (f[2] == "False" || f[2] == "0") ++intra;
      if (!f[3].empty()) ++malformed;
    }
    EXPECT_GE(packets, 40);
    EXPECT_GE(intra, 1);
    EXPECT_EQ(malformed, 0);
  }
  os::DestroyWindow(window);
}

TEST_F(VideoSession, CifPicturesBetweenTwoProcesses) {
  g_cifPictures = 0;
  ASSERT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42000, 40000, "H263", 1, 0, 1, 0, 1), 1);
  EXPECT_EQ(qxMediaVideoRecord()->recvWaitMs, 20);
  Child peer;
  ASSERT_TRUE(peer.Start({DUVRA_VIDEO_PEER, "127.0.0.3", "40000", "127.0.0.2", "42000", "120", "256", "cif"},
                         root_.root() + "/peer.out"));
  EXPECT_TRUE(WaitFor([] { return Pictures() >= 20; }, 90000)) << Pictures();
  EXPECT_EQ(peer.Stop(20000), 0);
  qxMediaVideoSessionStop();
  std::vector<double> psnr = Psnr();
  ASSERT_GE(psnr.size(), 20u);
  EXPECT_EQ(g_cifPictures.load(), static_cast<int>(psnr.size()));
  double worst = *std::min_element(psnr.begin(), psnr.end());
  std::printf("CIF pictures %zu, worst luma PSNR %.1f dB\n", psnr.size(), worst);
  EXPECT_GE(worst, 30.0);
}

TEST_F(VideoSession, FivePercentLossRecoversAtTheNextIntraPicture) {
  LossyRelay relay;
  ASSERT_TRUE(relay.Start("127.0.0.4", 44000, "127.0.0.3", "127.0.0.2", 42000, 5));
  ASSERT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42000, 40000, "H263", 1, 0, 1, 0, 0), 1);
  Child peer;
  ASSERT_TRUE(peer.Start({DUVRA_VIDEO_PEER, "127.0.0.3", "40000", "127.0.0.4", "44000", "120", "128"},
                         root_.root() + "/peer.out"));
  // Pictures keep coming, and good ones come again after losses.
  EXPECT_TRUE(WaitFor([] { return Pictures() >= 80; }, 120000)) << Pictures();
  EXPECT_EQ(peer.Stop(20000), 0);
  qxMediaVideoSessionStop();
  std::vector<double> psnr = Psnr();
  ASSERT_GE(psnr.size(), 60u);
  EXPECT_GT(relay.dropped.load(), 0);
  int goodLate = 0;
  for (size_t i = psnr.size() * 2 / 3; i < psnr.size(); ++i)
    if (psnr[i] >= 30) ++goodLate;
  int good = 0;
  for (double p : psnr)
    if (p >= 30) ++good;
  std::printf("pictures %zu, %d at 30 dB or more, %d of them in the last third; %d packets lost\n",
              psnr.size(), good, goodLate, relay.dropped.load());
  EXPECT_GE(goodLate, 5);
  EXPECT_GE(good, static_cast<int>(psnr.size() / 3));
}

}  // namespace

// A sending session's packets, received on the far address: each carries the packet counter
// times 33 as its timestamp (0, 33, 66, ... from the session's first packet, also within one
// picture) and the next sequence number.
TEST_F(VideoSession, SentPacketsCarryTimestampsThirtyThreeApart) {
  root_.SetEnv("DUVRA_DEVICE_OEM", "ASUS MyPal A730");
  root_.SetEnv("DUVRA_DEVICE_CAMERA", "synthetic");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_port = htons(42600);
  inet_pton(AF_INET, "127.0.0.3", &far.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&far), sizeof far), 0);
  ASSERT_EQ(qxMediaVideoSessionStart("127.0.0.3", 42500, 42600, "H263", 0, 1, 1, 0, 0), 1);
  struct Packet {
    uint16_t seq;
    uint32_t ts;
    int marker;
  };
  std::vector<Packet> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < 30 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    uint8_t b[2048];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n < 12 || (b[1] & 0x7F) >= 72) continue;  // RTCP goes to the next port; nothing else is RTP
    got.push_back(Packet{static_cast<uint16_t>(b[2] << 8 | b[3]),
                         static_cast<uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7], b[1] >> 7});
  }
  qxMediaVideoSessionStop();
  close(fd);
  ASSERT_EQ(got.size(), 30u);
  EXPECT_EQ(got[0].ts, 0u);
  int markers = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ts - got[i - 1].ts, 33u) << i;
    EXPECT_EQ(static_cast<uint16_t>(got[i].seq - got[i - 1].seq), 1u) << i;
    markers += got[i].marker;
  }
  EXPECT_GT(markers, 0);  // whole pictures went out, and the step held across them
}
