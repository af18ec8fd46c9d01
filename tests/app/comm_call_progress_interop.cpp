// Call progress as the caller hears and sees it, through the communication facade with sipp
// as the far side and the phone's playback recording (WAV backend) as its speaker:
//  - placing a call starts the ring-back (440 + 480 Hz) while the far side rings; it stops
//    when the call is answered, when it fails, and when the far side sends its own session
//    progress;
//  - a connected call shows the in-call colour, stops the tone and keeps the standby timer
//    from switching the display off; its end wakes a display switched off for the call,
//    shows the idle colour and lets standby run again;
//  - communication's start runs the standby timer with the configured minutes (the manual
//    clock moves it), and its stop ends the timer and shows the stopped colour.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/comm/comm.h"
#include "app/comm/phone_api.h"
#include "app/idle.h"
#include "app/state.h"
#include "os/kernel/clock.h"
#include "os/kernel/power.h"
#include "os/registry/registry.h"
#include "os/user/window.h"
#include "platform/display.h"
#include "platform/tones.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/played_files.h"
#include "tests/support/temp_root.h"
#include "tests/support/tone_share.h"
#include "tests/support/xvfb.h"

using namespace os;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPeer = "127.0.0.4";
constexpr int kRate = 8000;        // the tone player's rate
constexpr int kBlock = kRate / 50;  // 20 ms

std::vector<unsigned> g_commands;
Clock::time_point g_connected_at, g_ended_at;
CommConfig* g_config = nullptr;

// The main window's side of the call: connected and ended go to the facade as the call
// control does, with the time they arrived.
LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COMMAND) return DefWindowProc(window, message, wParam, lParam);
  const unsigned id = LOWORD(wParam);
  // As the main window does: a command whose record is not (or no longer) the notices' is
  // dropped unread: the records still posted when communication stops are freed with it.
  if (!qxPhoneNoticeBegin(id, lParam)) return 0;
  g_commands.push_back(id);
  if (id == unsigned(QXCMD_CALL_CONNECTED)) {
    g_connected_at = Clock::now();
    qxCallConnected(0xFFFF, 1);
  }
  if (id == unsigned(QXCMD_CALL_ENDED)) {
    g_ended_at = Clock::now();
    qxCallEnded(0, g_config);
  }
  qxPhoneNoticeDone(id, lParam);
  return 0;
}

bool seen(unsigned command) {
  for (unsigned c : g_commands)
    if (c == command) return true;
  return false;
}

bool pump_until(const std::function<bool()>& cond, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    if (cond()) return true;
    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
  }
  return cond();
}

// The same while the clock is manual (a message wait would wait on that clock): polls in
// real time, serving this thread's messages, at most 20 s.
bool poll_until(const std::function<bool()>& cond) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (Clock::now() > end) return false;
    MSG msg;
    for (int i = 0; i < 100 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void set(char16_t* out, size_t capacity, const std::u16string& text) {
  std::memset(out, 0, capacity * sizeof(char16_t));
  std::memcpy(out, text.data(), std::min(text.size(), capacity - 1) * sizeof(char16_t));
}


// What a phone played into its recording, call after call (each call has a file of its own;
// they are read one after the other, so a position marked before a hold or a new call still
// counts on from there).
std::vector<int16_t> wav_samples(const std::string& path) { return duvra_test::played_in_order(path); }

// Milliseconds of ring-back in the recording: 20 ms blocks of sound made of 440 and 480 Hz.
int ringback_ms(const std::vector<int16_t>& played) {
  int blocks = 0;
  for (size_t at = 0; at + kBlock <= played.size(); at += kBlock) {
    double energy = 0;
    for (size_t i = 0; i < kBlock; ++i) energy += double(played[at + i]) * played[at + i];
    if (std::sqrt(energy / kBlock) < 200) continue;
    const int16_t* block = &played[at];
    if (duvra_test::tone_share(block, kBlock, 440, kRate) + duvra_test::tone_share(block, kBlock, 480, kRate) > 0.6)
      ++blocks;
  }
  return blocks * 20;
}

int ms_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

uint32_t colour() {
  uint8_t data[4] = {};
  DWORD kind = 0, size = sizeof data;
  if (RegQueryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Color", u"40", &kind, data, &size) != ERROR_SUCCESS)
    return 0;
  return data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
}

constexpr uint32_t kIdleColour = 0x0000FF00, kStoppedColour = 0x00FF0000, kCallColour = 0x000000FF;

// poll_until for what the idle thread does once the manual clock has moved. That thread looks
// at the clock and then waits 5 s of it; woken just before a move (a reconfigure or a touch
// wakes it), it may begin that wait after the move, and then the move never ends it. So while
// the condition is not met the clock goes on 5 s more every 100 ms of real time: later than
// the move asked for, which every use here allows.
bool advance_until(const std::function<bool()>& cond) {
  auto nudge = Clock::now() + std::chrono::milliseconds(100);
  return poll_until([&] {
    if (cond()) return true;
    if (Clock::now() >= nudge) {
      ClockAdvance(5000);
      nudge = Clock::now() + std::chrono::milliseconds(100);
    }
    return false;
  });
}

// Waits (real time, bounded) until the idle thread has looked at the clock at `reading` or later.
bool idle_thread_saw(uint64_t reading) {
  return advance_until([&] { return IdleTimerLastReset() >= reading; });
}

uint32_t display() { return DeviceState(DeviceUnit::Display); }

class CommProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(duvra_test::HaveProgram("sipp")) << "sipp is missing (scripts/deps installs it)";
    played_ = root_.root() + "/played.wav";
    root_.SetEnv("DUVRA_AUDIO", "wav");
    root_.SetEnv("DUVRA_AUDIO_CAPTURE", "");
    root_.SetEnv("DUVRA_AUDIO_PLAYBACK", played_.c_str());
    DeviceEventsClear();
    g_commands.clear();
    ASSERT_TRUE(RegisterWindowClass(u"CommProgressMain", MainProc));
    window_ = CreateWindow(u"CommProgressMain", u"main");
    ASSERT_NE(window_, nullptr);
    fill(window_);
    ASSERT_EQ(qxCommInit(&g_comm_config), 1);
    started_ = true;
  }

  // The phone at 127.0.0.2 without registration, calls straight to the peer; standby after
  // one minute.
  static void fill(HWND window) {
    static char16_t caller_name[260], caller_uri[260];
    CommConfig& c = g_comm_config;
    std::memset(&c, 0, sizeof c);
    g_config = &c;
    c.window = window;
    set(c.title, 260, u"Zenvaro Duvra\u2122");
    set(c.local_address, 20, u"127.0.0.2");
    c.notice_word = 10;
    c.standby_enabled = 1;
    c.standby_minutes = 1;
    c.caller_name = caller_name;
    c.caller_uri = caller_uri;
    set(c.user_name, 260, u"1003");
    set(c.alias, 260, u"1003");
    set(c.ttl, 260, u"600");
    set(c.audio_codec, 260, u"G.711 ULaw");
    c.send_frame_size = c.receive_frame_size = 20;
    c.buffer_count = 4;
    c.jitter = 60;
    c.dtmf_mode = 1;
    c.wave_in = c.wave_out = -1;
    c.rtp_timeout = 30;
  }

  void TearDown() override {
    ClockSetManual(false);
    qxLineToneStop();
    if (started_) qxCommExit(&g_comm_config);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    qxPhoneNoticeTargetSet(nullptr, 10, nullptr, nullptr);
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterWindowClass(u"CommProgressMain");
  }

  // Places a call to sipp running `scenario`; the time it was placed.
  Clock::time_point place(duvra_test::SippPeer* sipp, const char* scenario) {
    EXPECT_TRUE(duvra_test::sipp_start(sipp, scenario, kPeer)) << duvra_test::sipp_diagnostics(*sipp);
    const Clock::time_point at = Clock::now();
    qxCallStart(0, u"1004@127.0.0.4", 0, &g_comm_config, 1, 0);
    return at;
  }

  // Waits until the recording holds `ms` of sound after the call was placed (the paced
  // playback writes as it plays, silence included).
  bool recorded(int ms) {
    return pump_until([&] { return wav_samples(played_).size() >= size_t(ms) * kRate / 1000; }, 30000);
  }

  TempRoot root_;
  std::string played_;
  HWND window_ = nullptr;
  bool started_ = false;
};

TEST_F(CommProgress, RingBackIsHeardWhileThePeerRingsAndStopsWhenItAnswers) {
  duvra_test::SippPeer sipp;
  const Clock::time_point placed = place(&sipp, "calls_uas_ring_answer.xml");
  EXPECT_EQ(qxLineTonePlaying(), 1) << "placing the call starts the ring-back";
  ASSERT_TRUE(pump_until([] { return seen(QXCMD_CALL_CONNECTED); }, 20000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(qxLineTonePlaying(), 0) << "the answer stops the ring-back";
  const int ringing = ms_between(placed, g_connected_at);
  // The call goes on for a while: a ring-back left playing would fill its two seconds.
  EXPECT_TRUE(recorded(ringing + 2500));
  qxCallHangup(0, &g_comm_config);
  ASSERT_TRUE(pump_until([] { return seen(QXCMD_CALL_ENDED); }, 20000));
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
  EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);

  const int heard = ringback_ms(wav_samples(played_));
  EXPECT_GE(heard, 600) << "ringing took " << ringing << " ms";
  EXPECT_LE(heard, ringing + 300) << "ringing took " << ringing << " ms";
}

TEST_F(CommProgress, RingBackStopsWhenTheCallFails) {
  duvra_test::SippPeer sipp;
  const Clock::time_point placed = place(&sipp, "calls_uas_ring_busy.xml");
  ASSERT_TRUE(pump_until([] { return seen(QXCMD_CALL_ENDED); }, 20000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(qxLineTonePlaying(), 0) << "the call's end stops the ring-back";
  EXPECT_FALSE(seen(QXCMD_CALL_CONNECTED));
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
  const int ringing = ms_between(placed, g_ended_at);
  const int heard = ringback_ms(wav_samples(played_));
  EXPECT_GE(heard, 600) << "ringing took " << ringing << " ms";
  EXPECT_LE(heard, ringing + 300) << "ringing took " << ringing << " ms";
}

TEST_F(CommProgress, SessionProgressOfTheFarSideStopsTheRingBack) {
  // The far side answers at once with 183 (no description), 1.5 s later with early media,
  // 1.5 s later with 200.
  duvra_test::SippPeer sipp;
  place(&sipp, "calls_uas_183.xml");
  EXPECT_EQ(qxLineTonePlaying(), 1) << "placing the call starts the ring-back";
  ASSERT_TRUE(pump_until([] { return seen(QXCMD_AUDIO_STARTED); }, 20000)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_EQ(qxLineTonePlaying(), 0) << "the progress stopped the ring-back";
  ASSERT_TRUE(pump_until([] { return seen(QXCMD_CALL_CONNECTED); }, 20000)) << duvra_test::sipp_diagnostics(sipp);
  qxCallHangup(0, &g_comm_config);
  ASSERT_TRUE(pump_until([] { return seen(QXCMD_CALL_ENDED); }, 20000));
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
  EXPECT_LT(ringback_ms(wav_samples(played_)), 500);
}

TEST_F(CommProgress, StandbyRunsFromTheStartAndRestsDuringACall) {
  // Communication started the standby timer with the idle colour.
  EXPECT_EQ(qxIdleRunning(), 1);
  EXPECT_EQ(colour(), kIdleColour);
  ClockSetManual(true);
  uint64_t from = ClockNow();
  ClockAdvance(61000);
  ASSERT_TRUE(advance_until([] { return display() == VideoPowerOff; })) << "one minute of standby";
  EXPECT_EQ(qxIdleReached(), 1);
  qxCommIdleTouch();
  EXPECT_EQ(display(), VideoPowerOn);

  // A call connects while the ring-back plays; the call wants the display off
  // ("Offhook LCD off").
  qxToneSet(QX_TONE_RINGBACK, 0);
  ASSERT_EQ(qxLineTonePlaying(), 1);
  qxCallConnected(0x8000, 1);
  qxScreenPowerSet(1);
  EXPECT_EQ(qxLineTonePlaying(), 0);
  EXPECT_EQ(colour(), kCallColour);
  EXPECT_EQ(qxCommCallUp(), 1);
  // No standby during the call, however long.
  qxScreenWake();
  from = ClockNow();
  ClockAdvance(600000);
  ASSERT_TRUE(idle_thread_saw(from + 600000));
  EXPECT_EQ(qxIdleReached(), 0);
  EXPECT_EQ(display(), VideoPowerOn);
  qxScreenPowerSet(1);

  // The end wakes the display, shows the idle colour, and standby counts again.
  qxCallEnded(0, &g_comm_config);
  EXPECT_EQ(qxScreenIsOff(), 0);
  EXPECT_EQ(display(), VideoPowerOn);
  EXPECT_EQ(colour(), kIdleColour);
  EXPECT_EQ(qxCommCallUp(), 0);
  ClockAdvance(61000);
  ASSERT_TRUE(advance_until([] { return display() == VideoPowerOff; })) << "standby after the call";

  // Stopped, communication takes the timer with it and shows the stopped colour.
  ClockSetManual(false);
  qxCommExit(&g_comm_config);
  started_ = false;
  EXPECT_EQ(qxIdleRunning(), 0);
  EXPECT_EQ(display(), VideoPowerOn);
  EXPECT_EQ(colour(), kStoppedColour);
}

TEST_F(CommProgress, ReconfigureSwitchesStandbyOffAndOn) {
  ClockSetManual(true);
  g_comm_config.standby_enabled = 0;
  qxCommReconfigure(&g_comm_config);
  uint64_t from = ClockNow();
  ClockAdvance(600000);
  ASSERT_TRUE(idle_thread_saw(from + 600000));
  EXPECT_EQ(qxIdleReached(), 0) << "standby switched off";
  g_comm_config.standby_enabled = 1;
  qxCommReconfigure(&g_comm_config);
  ClockAdvance(61000);
  EXPECT_TRUE(advance_until([] { return display() == VideoPowerOff; })) << "standby switched on again";
}

}  // namespace
