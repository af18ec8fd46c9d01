// Display power and the idle timer on the settable clock, the call-state colour, the start
// at wake-up with its shortcut, and the taskbar icon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/kernel/clock.h"
#include "os/shell/notify.h"
#include "os/kernel/paths.h"
#include "os/kernel/power.h"
#include "os/registry/registry.h"
#include "os/shell/shell.h"
#include "os/kernel/text.h"
#include "os/user/icon.h"
#include "os/user/window.h"
#include "platform/display.h"
#include "tests/support/bmp_file.h"
#include "tests/support/held_end.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (real time, at most 20 s) while serving this thread's messages: the idle thread
// brings this thread's window to the front.
template <typename F>
bool WaitUntil(F f) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!f()) {
    if (Clock::now() > deadline) return false;
    os::MSG msg;
    for (int i = 0; i < 100 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) {
      os::DispatchMessage(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

os::LRESULT Plain(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  return os::DefWindowProc(w, m, wp, lp);
}

std::vector<os::DeviceEvent> DisplayEvents() {
  std::vector<os::DeviceEvent> out;
  for (const auto& e : os::DeviceEvents()) {
    if (e.unit == os::DeviceUnit::Display) out.push_back(e);
  }
  return out;
}

struct IdleFixture : ::testing::Test {
  TempRoot root;
  os::HWND phone = nullptr, other = nullptr;
  size_t base = 0;  // threads other than the idle thread that wait on the clock
  void SetUp() override {
    os::DeviceEventsClear();
    os::WNDCLASS wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = u"IdleProbe";
    os::RegisterClass(&wc);
    phone = os::CreateWindowEx(0, u"IdleProbe", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
    other = os::CreateWindowEx(0, u"IdleProbe", u"", os::WS_POPUP | os::WS_VISIBLE, 0, 0, 10, 10,
                               nullptr, nullptr, nullptr, nullptr);
    os::SetForegroundWindow(other);
    os::ClockSetManual(true);
    base = os::ClockSleepers();
  }
  void TearDown() override {
    qxIdleStop();
    os::ClockSetManual(false);
    os::DestroyWindow(phone);
    os::DestroyWindow(other);
  }
  // Moves the clock to `reading` once the idle thread waits on it.
  void AdvanceTo(uint64_t reading) {
    WaitUntil([&] { return os::ClockSleepers() > base; });
    if (reading > os::ClockNow()) os::ClockAdvance(reading - os::ClockNow());
  }
  // Makes `call`, which wakes the idle thread, and waits until the thread has made the pass
  // of its loop that the wake brings (each pass keeps the system's idle timer from running
  // out, which counts it); the call's result. A thread still on its way back to its wait when
  // the clock moves would take its next deadline from the moved clock and sleep on past it.
  template <typename F>
  static int Wake(F call) {
    const uint64_t resets = os::IdleTimerResets();
    const int result = call();
    EXPECT_TRUE(WaitUntil([&] { return os::IdleTimerResets() > resets; })) << "the idle thread did not wake";
    return result;
  }
  static uint32_t Display() { return os::DeviceState(os::DeviceUnit::Display); }
};

TEST_F(IdleFixture, DisplayGoesOffAfterTheIdleTimeAndActivityWakesIt) {
  const uint64_t start = os::ClockNow();
  ASSERT_EQ(qxIdleStart(phone, 5, 1), 1);
  EXPECT_EQ(qxIdleStart(phone, 5, 1), 0);
  AdvanceTo(start + 295000);
  EXPECT_TRUE(WaitUntil([] { return os::IdleTimerResets() >= 2; }));
  EXPECT_EQ(Display(), os::VideoPowerOn);
  EXPECT_EQ(qxIdleReached(), 0);
  AdvanceTo(start + 305000);
  ASSERT_TRUE(WaitUntil([] { return Display() == os::VideoPowerOff; }));
  auto events = DisplayEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(events[0].time_ms - start, 300000u);
  EXPECT_LE(events[0].time_ms - start, 305000u);
  EXPECT_EQ(qxScreenIsOff(), 1);
  EXPECT_EQ(qxIdleReached(), 1);
  EXPECT_EQ(os::GetForegroundWindow(), phone);
  // The system's idle timer is kept from suspending the handheld all along.
  EXPECT_GE(os::IdleTimerLastReset(), start + 295000);

  EXPECT_EQ(Wake(qxIdleTouch), 1);
  EXPECT_EQ(Display(), os::VideoPowerOn);
  EXPECT_EQ(qxScreenIsOff(), 0);
  EXPECT_EQ(qxIdleReached(), 0);
  // The idle time counts afresh from the activity.
  const uint64_t touched = os::ClockNow();
  AdvanceTo(touched + 290000);
  EXPECT_TRUE(WaitUntil([&] { return os::IdleTimerLastReset() >= touched + 290000; }));
  EXPECT_EQ(Display(), os::VideoPowerOn);
}

TEST_F(IdleFixture, ExpireSwitchesOffAtOnceAndDisabledOnlyKeepsAwake) {
  ASSERT_EQ(qxIdleStart(nullptr, 10, 1), 1);
  WaitUntil([&] { return os::ClockSleepers() > base; });
  qxIdleExpire();
  ASSERT_TRUE(WaitUntil([] { return Display() == os::VideoPowerOff; }));
  EXPECT_EQ(os::GetForegroundWindow(), other);  // no window was given

  EXPECT_EQ(Wake([] { return qxIdleEnable(0); }), 1);
  EXPECT_EQ(Wake(qxIdleTouch), 1);
  const uint64_t from = os::ClockNow();
  AdvanceTo(from + 3600000);
  EXPECT_TRUE(WaitUntil([&] { return os::IdleTimerLastReset() >= from + 3600000; }));
  Wake([] {
    qxIdleExpire();
    return 0;
  });
  AdvanceTo(from + 3700000);
  EXPECT_TRUE(WaitUntil([&] { return os::IdleTimerLastReset() >= from + 3700000; }));
  EXPECT_EQ(Display(), os::VideoPowerOn);

  EXPECT_EQ(qxIdleStop(), 1);
  EXPECT_EQ(qxIdleRunning(), 0);
  EXPECT_EQ(qxIdleStop(), 0);
  EXPECT_EQ(qxIdleTouch(), 0);
  EXPECT_EQ(qxIdleEnable(1), 0);
}

TEST_F(IdleFixture, StopSwitchesTheDisplayOnAndAStopWithoutStartReturnsZero) {
  EXPECT_EQ(qxIdleStop(), 0);
  ASSERT_EQ(qxIdleStart(phone, 1, 1), 1);
  WaitUntil([&] { return os::ClockSleepers() > base; });
  qxIdleExpire();
  ASSERT_TRUE(WaitUntil([] { return Display() == os::VideoPowerOff; }));
  EXPECT_EQ(qxIdleStop(), 1);
  EXPECT_EQ(Display(), os::VideoPowerOn);
  EXPECT_EQ(qxScreenIsOff(), 0);
  // It starts again after a stop.
  ASSERT_EQ(qxIdleStart(phone, 1, 1), 1);
  EXPECT_EQ(qxIdleStop(), 1);
}

// The stop returns only once the idle thread has ended for the system: its thread-local end
// is held until the test lets it go, and the stop must still be waiting then.
TEST_F(IdleFixture, StopReturnsOnlyOnceTheIdleThreadHasEndedForTheSystem) {
  duvra_test::HeldEnd held;
  duvra_test::HoldEndOfThreadNamed("idleTimer", &held);
  ASSERT_EQ(qxIdleStart(phone, 1, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return os::ClockSleepers() > base; }));  // the thread runs
  std::atomic<bool> returned{false}, ended_at_return{false};
  std::atomic<int> result{0};
  std::thread stopper([&] {
    result = qxIdleStop();
    ended_at_return = held.destroyed.load();
    returned = true;
  });
  const auto until = Clock::now() + std::chrono::milliseconds(300);
  while (!returned.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(returned.load()) << "the stop returned before the thread ended";
  held.Release();
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
  stopper.join();
  duvra_test::HoldEndOfThreadNamed(nullptr, nullptr);
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(held.destroyed.load()) << "no thread named idleTimer ended";
  EXPECT_TRUE(ended_at_return.load()) << "the stop returned before the thread ended";
}

// A stop that gives up waiting (the idle thread is held in a send to a window whose thread
// does not pump) leaves the thread its own run: when the window's thread serves the send
// later, the thread finishes its step and ends on its own events, and a new start works.
// Under the address sanitizer a run freed by the stop would be reported here.
TEST(IdleTimer, StopThatGivesUpLeavesTheAbandonedThreadItsOwnRun) {
  TempRoot root;
  os::DeviceEventsClear();
  os::Handle ready = os::CreateEvent(true, false);
  os::Handle release = os::CreateEvent(true, false);
  std::atomic<os::HWND> window{nullptr};
  std::atomic<bool> quit{false};
  std::thread owner([&] {
    os::WNDCLASS wc;
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = u"IdleOwner";
    os::RegisterClass(&wc);
    window = os::CreateWindowEx(0, u"IdleOwner", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
    os::SetEvent(ready);
    os::WaitForSingleObject(release, 120000);  // not pumping: a send to the window waits
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!quit.load() && Clock::now() < deadline) {
      os::MSG msg;
      for (int i = 0; i < 100 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) os::DispatchMessage(&msg);
      os::MsgWaitForMultipleObjectsEx(0, nullptr, 20, 0x7F, 0);
    }
    os::DestroyWindow(window.load());
  });
  ASSERT_EQ(os::WaitForSingleObject(ready, 30000), os::WAIT_OBJECT_0);
  ASSERT_EQ(qxIdleStart(window.load(), 1, 1), 1);
  qxIdleExpire();
  // The idle thread shows the window (then waits for its thread to take the activation).
  const auto shown_by = Clock::now() + std::chrono::seconds(30);
  while (!os::IsWindowVisible(window.load()) && Clock::now() < shown_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(os::IsWindowVisible(window.load()));
  {
    // The stop gives up after its bound of 10 s on the clock (made manual here, so no real
    // time passes): the thread cannot end before the send.
    duvra_test::ManualClock clock;
    const uint64_t stop_asked = clock.Now();
    std::atomic<bool> stopped{false};
    std::atomic<int> result{0};
    std::atomic<uint64_t> stopped_at{0};
    std::thread stopper([&] {
      result = qxIdleStop();
      stopped_at = os::ClockNow();
      stopped = true;
    });
    EXPECT_TRUE(clock.DriveUntil([&] { return stopped.load(); }, 100, 60000));
    stopper.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_GE(stopped_at.load() - stop_asked, 10000u);
    EXPECT_LT(stopped_at.load() - stop_asked, 12000u);
  }
  EXPECT_EQ(qxScreenIsOff(), 0);
  // The window's thread serves the send: the abandoned thread finishes its step (the
  // display goes off) and ends.
  os::SetEvent(release);
  const auto off_by = Clock::now() + std::chrono::seconds(30);
  while (!qxScreenIsOff() && Clock::now() < off_by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(qxScreenIsOff(), 1);
  // The timer starts and stops again as usual.
  EXPECT_EQ(qxIdleStart(nullptr, 1, 1), 1);
  EXPECT_EQ(qxIdleStop(), 1);
  EXPECT_EQ(qxScreenIsOff(), 0);
  quit = true;
  owner.join();
  os::CloseHandle(ready);
  os::CloseHandle(release);
}

TEST(DisplayPower, DriverWithoutTheEscapeKeepsOnlyTheFlag) {
  TempRoot root;
  os::DeviceEventsClear();
  os::DisplaySetPowerEscapeSupported(false);
  qxScreenPowerSet(1);
  EXPECT_EQ(qxScreenIsOff(), 1);
  EXPECT_TRUE(os::DeviceEvents().empty());
  qxScreenWake();
  EXPECT_EQ(qxScreenIsOff(), 0);
  os::DisplaySetPowerEscapeSupported(true);
  qxScreenWake();  // not off: nothing sent
  EXPECT_TRUE(os::DeviceEvents().empty());
  qxScreenPowerSet(1);
  qxScreenWake();
  ASSERT_EQ(os::DeviceEvents().size(), 2u);
  EXPECT_EQ(os::DeviceEvents()[0].state, os::VideoPowerOff);
  EXPECT_EQ(os::DeviceEvents()[1].state, os::VideoPowerOn);
}

TEST(SystemSettings, CallStateColour) {
  TempRoot root;
  const std::pair<int, uint32_t> rows[] = {
      {1, 0x0000FF00}, {2, 0x00FF0000}, {3, 0x000000FF}, {0, 0x0000FF0A}, {7, 0x0000FF0A}};
  for (auto [state, colour] : rows) {
    qxSysColorSet(state);
    uint8_t data[8] = {};
    os::DWORD kind = 0, size = sizeof(data);
    ASSERT_EQ(os::RegQueryValue(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Color", u"40", &kind,
                                data, &size),
              os::ERROR_SUCCESS);
    EXPECT_EQ(kind, os::REG_BINARY);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24, colour) << state;
  }
}

std::vector<std::pair<std::u16string, os::DWORD>> Registrations() {
  std::vector<std::pair<std::u16string, os::DWORD>> out;
  os::Handle handles[64];
  os::DWORD count = 0;
  EXPECT_TRUE(os::CeGetUserNotificationHandles(handles, 64, &count));
  for (os::DWORD i = 0; i < count && i < 64; ++i) {
    uint8_t buffer[2048];
    os::DWORD needed = 0;
    EXPECT_TRUE(os::CeGetUserNotification(handles[i], sizeof(buffer), &needed, buffer));
    auto* h = reinterpret_cast<os::CE_NOTIFICATION_INFO_HEADER*>(buffer);
    out.emplace_back(h->pcent->lpszApplication, h->pcent->dwEvent);
  }
  return out;
}

TEST(SystemSettings, AutoStartRegistersAndClearsOnlyThisProgram) {
  TempRoot root;
  // Appended piece by piece: a text put before a temporary string makes GCC's optimiser see
  // an overlapping copy that cannot happen (a false -Wrestrict at -O2).
  const std::u16string program = os::ModuleFileName();
  const std::u16string command = std::u16string(1, u'"').append(program).append(u"\" -m");
  const char16_t* link = u"\\Windows\\StartUp\\Duvra.lnk";
  // Other programs' registrations, one of them in a path that contains ours.
  const std::u16string elsewhere = std::u16string(u"\"\\Storage Card").append(program).append(u"\" -m");
  const std::u16string longer = std::u16string(1, u'"').append(program).append(u".bak\"");
  ASSERT_TRUE(os::CeRunAppAtEvent(elsewhere.c_str(), os::NOTIFICATION_EVENT_WAKEUP));
  ASSERT_TRUE(os::CeRunAppAtEvent(longer.c_str(), os::NOTIFICATION_EVENT_WAKEUP));

  qxAutoStartSet(nullptr, 1, link);
  auto regs = Registrations();
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[2].first, command);
  EXPECT_EQ(regs[2].second, 11u);
  std::ifstream in(os::MapPath(std::u16string_view(link)));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), std::to_string(command.size()) + "#" + os::Narrow(command));

  // A registration of this program under another spelling of its path is ours too.
  std::u16string upper = os::ModuleFileName();
  for (auto& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  ASSERT_TRUE(os::CeRunAppAtEvent((u"\"" + upper + u"\" -m").c_str(), os::NOTIFICATION_EVENT_WAKEUP));
  qxAutoStartSet(nullptr, 0, link);
  regs = Registrations();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].first, elsewhere);
  EXPECT_EQ(regs[1].first, longer);
  EXPECT_FALSE(std::ifstream(os::MapPath(std::u16string_view(link))).good());
  // Without the clear flag nothing goes.
  EXPECT_EQ(qxAutoStartClear(elsewhere.c_str(), 0), 1u);
  EXPECT_EQ(Registrations().size(), 2u);
}

TEST(SystemSettings, TaskbarIconAppearsAndGoes) {
  TempRoot root;
  os::WNDCLASS wc;
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = u"TrayProbe";
  os::RegisterClass(&wc);
  os::HWND w = os::CreateWindowEx(0, u"TrayProbe", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
  constexpr uint32_t kTap = os::WM_APP + 7;
  // The program's images 101 (red) and 102 (blue); 103 is not there.
  const std::string dir = root.root() + "/res";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteBmp24(dir + "/icon-101.bmp", 16, 16, [](int, int) { return 0xFF0000u; }));
  ASSERT_TRUE(WriteBmp24(dir + "/icon-102.bmp", 16, 16, [](int, int) { return 0x0000FFu; }));
  root.SetEnv("DUVRA_RES", dir.c_str());
  auto shown = [&] {
    os::ICONINFO info;
    if (!os::GetIconInfo(os::ShellIconImage(w, 3), &info)) return os::COLORREF(0xFFFFFFFF);
    os::HDC dc = os::CreateCompatibleDC(nullptr);
    os::HGDIOBJ old = os::SelectObject(dc, info.hbmColor);
    const os::COLORREF c = os::GetPixel(dc, 8, 8);
    os::SelectObject(dc, old);
    os::DeleteDC(dc);
    os::DeleteObject(info.hbmColor);
    os::DeleteObject(info.hbmMask);
    return c;
  };
  EXPECT_EQ(qxTrayIconAdd(nullptr, w, 3, 103, kTap), 0) << "no image, no icon";
  EXPECT_FALSE(os::ShellHasIcon(w, 3));
  EXPECT_EQ(qxTrayIconAdd(nullptr, w, 3, 101, kTap), 1);
  EXPECT_TRUE(os::ShellHasIcon(w, 3));
  EXPECT_EQ(shown(), os::RGB(255, 0, 0));
  EXPECT_EQ(qxTrayIconModify(nullptr, w, 3, 102, kTap), 1);
  EXPECT_EQ(shown(), os::RGB(0, 0, 255));
  EXPECT_EQ(qxTrayIconModify(nullptr, w, 3, 103, kTap), 0);
  EXPECT_EQ(shown(), os::RGB(0, 0, 255)) << "a missing image leaves the one shown";
  ASSERT_TRUE(os::ShellTapIcon(w, 3));
  os::MSG msg;
  bool tapped = false;
  for (int i = 0; i < 100 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) {
    if (msg.hwnd == w && msg.message == kTap && msg.wParam == 3) tapped = true;
  }
  EXPECT_TRUE(tapped);
  EXPECT_EQ(qxTrayIconDelete(nullptr, w, 3, 102, kTap), 1);
  EXPECT_FALSE(os::ShellHasIcon(w, 3));
  os::DestroyWindow(w);
}

}  // namespace
