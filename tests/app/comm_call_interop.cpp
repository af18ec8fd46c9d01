// Calls placed through the communication facade to sipp as the answering side. The phone
// offers G.711 A-law first and sipp answers with PCMU only, so the audio session must start
// with PCMU both ways; the notices reach the window in the order of the call.
//  - With sipp's built-in scenario and -rtp_echo, every packet we send comes back unchanged:
//    it carries our own SSRC, so the session recognises it as a loop and drops it (counted).
//  - With a reflector in the test that answers our packets under its own SSRC (the way an
//    echo service does), our captured tone is found in our playback recording (WAV backend).
//  - The handheld's audio: the call's volume given at connect is the playback's, the one
//    before the call comes back at its end; an iPAQ (over a fake of its vendor library) is
//    switched into its call setting before the call's audio opens and back when it ends, and
//    without that library communication does not start.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "app/comm/comm.h"
#include "app/comm/phone_api.h"
#include "media/audio_session.h"
#include "os/wave/audio.h"
#include "os/kernel/library.h"
#include "os/user/dialog.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/played_files.h"
#include "tests/support/interop.h"
#include "tests/support/temp_root.h"
#include "tests/support/tone_share.h"
#include "rtp/rtp.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/udp_bound.h"
#include "tests/support/ui_driver.h"

using namespace os;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kToneHz = 1000.0;

std::vector<std::pair<unsigned, LPARAM>> g_commands;
std::string g_codec_at_start;
std::vector<std::string> g_statuses;
CommConfig* g_config = nullptr;
// The volume the main window gives the facade when the call connects (dwVolVoIP).
int g_connect_volume = 0xFFFF;

// The main window's side of the call: notices recorded; connected and ended go to the
// facade as the call control does; the codec read when the audio session reports its start.
LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COMMAND) return DefWindowProc(window, message, wParam, lParam);
  const unsigned id = LOWORD(wParam);
  // As the main window does: a command whose record is not (or no longer) the notices' is
  // dropped unread: the records still posted when communication stops are freed with it.
  if (!qxPhoneNoticeBegin(id, lParam)) return 0;
  g_commands.emplace_back(id, lParam);
  if (id == unsigned(QXCMD_SIP_STATUS) && lParam != 0) {
    const auto* st = reinterpret_cast<const QxSipStatus*>(lParam);
    g_statuses.push_back(std::to_string(st->source_kind) + "/" + std::to_string(st->method) + "/" +
                         std::to_string(st->status));
  }
  if (id == unsigned(QXCMD_CALL_CONNECTED)) qxCallConnected(g_connect_volume, 1);
  if (id == unsigned(QXCMD_CALL_ENDED)) qxCallEnded(0, g_config);
  if (id == unsigned(QXCMD_AUDIO_STARTED)) {
    const MediaSessionRecord* r = qxMediaAudioRecord();
    g_codec_at_start = std::string(r->encoderName) + "/" + r->decoderName;
  }
  qxPhoneNoticeDone(id, lParam);
  return 0;
}

bool pump_until(const std::function<bool()>& cond, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    if (cond()) return true;
    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
  }
  return cond();
}

bool seen(unsigned command) {
  for (const auto& c : g_commands)
    if (c.first == command) return true;
  return false;
}

size_t index_of(unsigned command) {
  for (size_t i = 0; i < g_commands.size(); ++i)
    if (g_commands[i].first == command) return i;
  return SIZE_MAX;
}

std::string notices_text() {
  std::string out = "notices:";
  for (const auto& c : g_commands) out += " " + std::to_string(c.first) + "(" + std::to_string(c.second) + ")";
  for (const auto& st : g_statuses) out += " status " + st;
  return out;
}

std::string sipp_text(const std::string& path) {
  std::ifstream in(path);
  return "\nsipp: " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void set(char16_t* out, size_t capacity, const std::u16string& text) {
  std::memset(out, 0, capacity * sizeof(char16_t));
  std::memcpy(out, text.data(), std::min(text.size(), capacity - 1) * sizeof(char16_t));
}


// What a phone played into its recording, call after call (each call has a file of its own;
// they are read one after the other, so a position marked before a hold or a new call still
// counts on from there).
std::vector<int16_t> wav_samples(const std::string& path) { return duvra_test::played_in_order(path); }

}  // namespace

// Sends every RTP packet back to its sender under another SSRC, until stopped.
struct Reflector {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> reflected{0};
  std::thread thread;
  bool start(const char* address, int port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    thread = std::thread([this] {
      uint8_t buf[2048];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t len = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (len < 12) continue;
        buf[8] = 0x5E, buf[9] = 0xF1, buf[10] = 0xEC, buf[11] = 0x70;
        sendto(fd, buf, size_t(len), 0, reinterpret_cast<sockaddr*>(&from), n);
        ++reflected;
      }
    });
    return true;
  }
  ~Reflector() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

uint64_t own_dropped() {
  rtp_stats st{};
  if (rtp* session = qxMediaAudioRecord()->rtpSession.load()) rtp_get_stats(session, &st);
  return st.own_dropped;
}

class CommCall : public ::testing::Test {
 protected:
  void SetUp() override {
    g_connect_volume = 0xFFFF;
    playback_ = root_.root() + "/played.wav";
    root_.SetEnv("DUVRA_AUDIO", "wav");
    root_.SetEnv("DUVRA_AUDIO_CAPTURE", "tone:1000");
    root_.SetEnv("DUVRA_AUDIO_PLAYBACK", playback_.c_str());
    ASSERT_TRUE(duvra_test::kamailio_start(&kam_)) << duvra_test::kamailio_log(kam_);
    ASSERT_TRUE(RegisterWindowClass(u"CommCallMain", MainProc));
    window_ = CreateWindow(u"CommCallMain", u"main");
    ASSERT_NE(window_, nullptr);
    config_fill(window_);
    ASSERT_EQ(qxCommInit(&g_comm_config), 1);
    started_ = true;
    ASSERT_TRUE(pump_until([] { return seen(QXCMD_REG_STATE); }, 15000)) << notices_text();
  }

  // The phone at 127.0.0.2, registered at kamailio as 1003, offering A-law first.
 public:
  static void config_fill(HWND window) {
    static char16_t caller_name[260], caller_uri[260];
    CommConfig& c = g_comm_config;
    std::memset(&c, 0, sizeof c);
    g_config = &c;
    c.window = window;
    set(c.title, 260, u"Zenvaro Duvra\u2122");
    set(c.local_address, 20, u"127.0.0.2");
    c.notice_word = 10;
    c.caller_name = caller_name;
    c.caller_uri = caller_uri;
    set(c.user_name, 260, u"1003");
    set(c.alias, 260, u"1003");
    // Registered at kamailio as 1003; the calls go straight to sipp.
    c.registration_enabled = 1;
    set(c.registrar, 260, u"127.0.0.1");
    set(c.registrar_port, 260, u"5060");
    set(c.ttl, 260, u"600");
    c.account_present = 1;
    set(c.account_user, 260, u"1003");
    set(c.account_password, 260, os::Widen(duvra_test::KAMAILIO_DEFAULT_PASSWORD));
    set(c.audio_codec, 260, u"G.711 ALaw");
    c.send_frame_size = c.receive_frame_size = 20;
    c.buffer_count = 4;
    c.jitter = 60;
    c.dtmf_mode = 1;
    c.wave_in = c.wave_out = -1;
    c.rtp_timeout = 30;
  }

 protected:

  void TearDown() override {
    if (started_) qxCommExit(&g_comm_config);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    qxPhoneNoticeTargetSet(nullptr, 10, nullptr, nullptr);
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterWindowClass(u"CommCallMain");
    EXPECT_EQ(qxPhoneNoticesOutstanding(), 0);
  }

  // Places the call, waits for the connected call with its audio session, lets `during`
  // check the running media, hangs up and waits for the ends; the notices in order.
  void call(const std::function<void()>& during) {
    g_commands.clear();
    g_codec_at_start.clear();
    qxCallStart(0, u"service@127.0.0.4", 0, &g_comm_config, 0, 0);
    ASSERT_TRUE(pump_until([] { return seen(QXCMD_AUDIO_STARTED) && seen(QXCMD_CALL_CONNECTED); }, 20000))
        << notices_text();
    EXPECT_EQ(g_codec_at_start, "PCMU/PCMU") << "the answer's codec, not the one we offered first";
    EXPECT_EQ(qxCommCallUp(), 1);
    during();
    qxCallHangup(0, &g_comm_config);
    EXPECT_TRUE(pump_until([] { return seen(QXCMD_CALL_ENDED) && seen(QXCMD_AUDIO_STOPPED); }, 20000))
        << notices_text();
    EXPECT_EQ(qxCommCallUp(), 0);
    const size_t ringing = index_of(QXCMD_REMOTE_RINGING), connected = index_of(QXCMD_CALL_CONNECTED),
                 started = index_of(QXCMD_AUDIO_STARTED), stopped = index_of(QXCMD_AUDIO_STOPPED),
                 ended = index_of(QXCMD_CALL_ENDED);
    EXPECT_LT(ringing, connected) << notices_text();
    EXPECT_LT(connected, ended) << notices_text();
    EXPECT_LT(started, stopped) << notices_text();
    EXPECT_LT(started, ended) << notices_text();
  }

  void reflected_call(const std::function<void()>& during = {});

  TempRoot root_;
  std::string playback_;
  duvra_test::KamailioPeer kam_;
  HWND window_ = nullptr;
  bool started_ = false;
};

TEST_F(CommCall, SippsRtpEchoReturnsOurOwnPacketsWhichTheSessionTakesForALoop) {
  InteropProcess sipp;
  ASSERT_TRUE(interop_start(&sipp, interop_find_program("sipp"),
                            {"-sn", "uas", "-i", "127.0.0.4", "-p", "5060", "-mi", "127.0.0.4", "-mp", "6000",
                             "-rtp_echo", "-m", "1", "-nostdin", "-timeout", "60s"},
                            root_.root() + "/sipp.log"));
  ASSERT_TRUE(pump_until([] { return duvra_test::udp_bound("127.0.0.4", 5060); }, 10000)) << "sipp listens on 127.0.0.4:5060";
  call([] {
    EXPECT_TRUE(pump_until([] { return own_dropped() >= 50; }, 20000)) << "echoed back: " << own_dropped();
    EXPECT_EQ(qxMediaAudioStats().received, 0u) << "none of them reached the playout";
    EXPECT_GE(qxMediaAudioStats().sent_audio, 50u);
  });
  EXPECT_TRUE(interop_wait_exit(&sipp, 15000)) << "sipp ends after its one call";
  EXPECT_EQ(sipp.exit_status, 0) << sipp_text(root_.root() + "/sipp.log");
  interop_stop(&sipp);
}

// A call to sipp whose media goes to a reflector: it lasts until 100 packets came back
// (`during` checks the running call first) and ends with sipp's exit.
void CommCall::reflected_call(const std::function<void()>& during) {
  Reflector reflector;
  ASSERT_TRUE(reflector.start("127.0.0.4", 6200));
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_echo_port.xml", "127.0.0.4", {{"echo_port", "6200"}}));
  ASSERT_TRUE(pump_until([] { return duvra_test::udp_bound("127.0.0.4", 5060); }, 10000)) << "sipp listens on 127.0.0.4:5060";
  call([&] {
    if (during) during();
    EXPECT_TRUE(pump_until([] { return qxMediaAudioStats().received >= 100; }, 20000))
        << "received " << qxMediaAudioStats().received << ", reflected " << reflector.reflected.load();
  });
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
}

TEST_F(CommCall, OurCaptureReflectedByThePeerIsFoundInOurPlayback) {
  reflected_call();
  // Our tone came back: the played recording holds it where the reflection arrived.
  std::vector<int16_t> played = wav_samples(playback_);
  ASSERT_GT(played.size(), 8000u) << "at least a second played";
  size_t tonal_blocks = 0, loud_blocks = 0;
  for (size_t at = 0; at + 160 <= played.size(); at += 160) {
    double energy = 0;
    for (size_t i = 0; i < 160; ++i) energy += double(played[at + i]) * played[at + i];
    if (energy / 160 < 1e4) continue;  // silence before the reflection and after the end
    ++loud_blocks;
    if (duvra_test::tone_share(&played[at], 160, kToneHz, 8000) > 0.8) ++tonal_blocks;
  }
  EXPECT_GE(loud_blocks, 25u) << "the reflection was played (half a second at least)";
  EXPECT_GE(tonal_blocks * 10, loud_blocks * 9) << tonal_blocks << " of " << loud_blocks << " blocks hold the tone";
}

// The volume given when the call connects is the playback's at once (a quarter here: the
// reflected tone of amplitude 16384 plays at about 4096); the call's end puts back the
// volume the speaker had before the call.
TEST_F(CommCall, TheConnectedVolumeIsThePlaybacksAndTheEndPutsTheOldOneBack) {
  constexpr uint32_t kBefore = 0xC000C000u;
  ASSERT_EQ(waveOutSetVolume(nullptr, kBefore), MMSYSERR_NOERROR);
  g_connect_volume = 0x4000;
  reflected_call([] {
    uint32_t during = 0;
    EXPECT_EQ(waveOutGetVolume(nullptr, &during), MMSYSERR_NOERROR);
    EXPECT_EQ(during, 0x40004000u);
  });
  uint32_t after = 0;
  EXPECT_EQ(waveOutGetVolume(nullptr, &after), MMSYSERR_NOERROR);
  EXPECT_EQ(after, kBefore) << "the volume before the call";
  waveOutSetVolume(nullptr, 0xFFFFFFFFu);

  std::vector<int16_t> played = wav_samples(playback_);
  std::vector<double> rms;
  for (size_t at = 0; at + 160 <= played.size(); at += 160) {
    double energy = 0;
    for (size_t i = 0; i < 160; ++i) energy += double(played[at + i]) * played[at + i];
    if (energy / 160 >= 1e4) rms.push_back(std::sqrt(energy / 160));
  }
  ASSERT_GE(rms.size(), 25u) << "the reflection was played (half a second at least)";
  std::nth_element(rms.begin(), rms.begin() + rms.size() / 2, rms.end());
  const double expected = 16384.0 / 4 / std::sqrt(2.0);
  EXPECT_NEAR(rms[rms.size() / 2], expected, expected * 0.15) << "median level of the played tone";
}

namespace {

// A fake of the iPAQ utility library: its two words, and each set as "name=value" in order.
constexpr char kAutoGain[] = "AutoGain", kMicGain[] = "MicGain";
std::map<std::string, uint32_t> g_ipaq;
std::vector<std::string> g_ipaq_sets;
size_t g_ipaq_sets_before_audio = 0;  // sets made before the call's audio had started

template <const char* Name>
uint32_t IpaqGet(uint32_t* v) {
  *v = g_ipaq[Name];
  return 0;
}
template <const char* Name>
uint32_t IpaqSet(uint32_t* v) {
  g_ipaq[Name] = *v;
  g_ipaq_sets.push_back(std::string(Name) + "=" + std::to_string(*v));
  if (!seen(QXCMD_AUDIO_STARTED)) g_ipaq_sets_before_audio = g_ipaq_sets.size();
  return 0;
}
const FakeExport kIpaqExports[] = {
    {"iPAQGetAutoGainStatus", reinterpret_cast<void*>(&IpaqGet<kAutoGain>)},
    {"iPAQSetAutoGainStatus", reinterpret_cast<void*>(&IpaqSet<kAutoGain>)},
    {"iPAQGetMicrophoneGainLevel", reinterpret_cast<void*>(&IpaqGet<kMicGain>)},
    {"iPAQSetMicrophoneGainLevel", reinterpret_cast<void*>(&IpaqSet<kMicGain>)},
};

}  // namespace

// The phone on an HP iPAQ h5000 with its utility library (a fake).
class CommCallIpaq : public CommCall {
 protected:
  void SetUp() override {
    root_.SetEnv("DUVRA_DEVICE_OEM", "hp iPAQ h5000");
    g_ipaq = {{kAutoGain, 1}, {kMicGain, 9}};
    g_ipaq_sets.clear();
    g_ipaq_sets_before_audio = 0;
    RegisterFakeLibrary("iPAQUtil.dll", kIpaqExports, std::size(kIpaqExports));
    CommCall::SetUp();
  }
  void TearDown() override {
    CommCall::TearDown();
    EXPECT_EQ(FakeLibraryLoadCount("iPAQUtil.dll"), 0) << "communication's stop unloads it";
    UnregisterFakeLibrary("iPAQUtil.dll");
  }
};

// Bound at communication start; the call start turns auto gain off and sets microphone gain
// 3 before the call's audio opens; the call's end puts both back as they were.
TEST_F(CommCallIpaq, SwitchedIntoItsCallSettingBeforeTheCallsAudioAndBackAtItsEnd) {
  EXPECT_EQ(FakeLibraryLoadCount("iPAQUtil.dll"), 1) << "bound at communication start";
  EXPECT_TRUE(g_ipaq_sets.empty()) << "nothing set before a call";
  reflected_call([] {
    EXPECT_EQ(g_ipaq_sets, (std::vector<std::string>{"AutoGain=0", "MicGain=3"}));
    EXPECT_EQ(g_ipaq_sets_before_audio, 2u) << "set before the call's audio started";
  });
  EXPECT_EQ(g_ipaq_sets, (std::vector<std::string>{"AutoGain=0", "MicGain=3", "AutoGain=1", "MicGain=9"}));
  EXPECT_EQ(g_ipaq[kAutoGain], 1u);
  EXPECT_EQ(g_ipaq[kMicGain], 9u);
}

// An iPAQ without its utility library: communication does not start, with the message, and
// the phone core never opens its SIP port.
TEST(CommDeviceAudio, AnIpaqWithoutItsUtilityLibraryDoesNotStartCommunication) {
  TempRoot root;
  root.SetEnv("DUVRA_AUDIO", "null");
  root.SetEnv("DUVRA_DEVICE_OEM", "hp iPAQ h5000");
  ScreenSetup(240, 320, 96, false);  // headless: the message box is read through its window
  ASSERT_TRUE(RegisterWindowClass(u"CommCallMain", MainProc));
  HWND window = CreateWindow(u"CommCallMain", u"main");
  ASSERT_NE(window, nullptr);
  CommCall::config_fill(window);
  std::u16string text;
  bool answered = false;
  std::thread driver([&] { answered = ui_driver::AnswerMessageBox(IDOK, &text, u"Zenvaro Duvra\u2122", 20000); });
  EXPECT_EQ(qxCommInit(&g_comm_config), 0);
  driver.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(text, u"Cannot init device DLL(s)!");
  EXPECT_FALSE(duvra_test::udp_bound("127.0.0.2", 5060)) << "the phone core was not started";
  DestroyWindow(window);
  UnregisterWindowClass(u"CommCallMain");
}
