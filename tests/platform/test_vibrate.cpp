// Vibration on each model group: the LED path timed on the settable clock, the
// notification library (a stand-in of the vendor's library), model 135's device, and the
// operating systems on which nothing vibrates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/kernel/clock.h"
#include "os/kernel/library.h"
#include "os/kernel/power.h"
#include "platform/vibrate.h"
#include "tests/support/held_end.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (real time, at most 20 s) until the condition holds.
template <typename F>
bool WaitUntil(F f) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!f()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<os::DeviceEvent> Leds() {
  std::vector<os::DeviceEvent> out;
  for (const auto& e : os::DeviceEvents()) {
    if (e.unit == os::DeviceUnit::Led) out.push_back(e);
  }
  return out;
}

struct ManualClock {
  TempRoot root;
  ManualClock() {
    os::DeviceEventsClear();
    os::ClockSetManual(true);
  }
  ~ManualClock() {
    // Let a vibration still running end, then give the clock back.
    qxVibrate(0);
    if (qxVibrateRunning()) AdvanceTo(os::ClockNow() + 50);
    WaitEnd();
    os::ClockSetManual(false);
    EXPECT_EQ(qxVibrateStop(), 1);  // its thread ended: the wait for its end returns at once
    qxVibratorUnload();
  }
  // Moves the clock to `reading` once the LED thread waits on it. The thread checks its end
  // at readings the clock passes through, so never later than the reading set here.
  void AdvanceTo(uint64_t reading) {
    os::ClockWaitForSleepers(1, 10000);
    if (reading > os::ClockNow()) os::ClockAdvance(reading - os::ClockNow());
  }
  // Waits (real time) until the LED thread has ended; the clock time of the last LED change.
  uint64_t WaitEnd() {
    EXPECT_TRUE(WaitUntil([] { return qxVibrateRunning() == 0; }));
    auto leds = Leds();
    return leds.empty() ? 0 : leds.back().time_ms;
  }
};

TEST(Vibrate, LedOfEachModelGoesOffAfterTheTime) {
  const struct {
    const char* oem;
    uint32_t led;
  } rows[] = {{"Unknown Maker", 1}, {"SYMBOL MC70", 4}, {"MOTOROLA MC70", 4},
              {"Intermec CN3", 5},  {"HP iPAQ hx4700", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.oem);
    ManualClock clock;
    clock.root.SetEnv("DUVRA_DEVICE_OEM", r.oem);
    const uint64_t start = os::ClockNow();
    qxVibrate(200);
    ASSERT_TRUE(WaitUntil([&] { return os::DeviceState(os::DeviceUnit::Led, r.led) == 1; }));
    clock.AdvanceTo(start + 150);
    EXPECT_EQ(qxVibrateRunning(), 1);
    clock.AdvanceTo(start + 250);
    const uint64_t off = clock.WaitEnd();
    auto leds = Leds();
    ASSERT_EQ(leds.size(), 2u);
    EXPECT_EQ(leds[0].number, r.led);
    EXPECT_EQ(leds[0].state, 1u);
    EXPECT_EQ(leds[0].time_ms, start);
    EXPECT_EQ(leds[1].number, r.led);
    EXPECT_EQ(leds[1].state, 0u);
    EXPECT_GE(off - start, 200u);
    EXPECT_LE(off - start, 250u);
  }
}

TEST(Vibrate, ZeroEndsWithinOnePollAndARequestWhileRunningSetsANewEnd) {
  ManualClock clock;
  qxVibrate(60000);
  ASSERT_TRUE(WaitUntil([] { return os::DeviceState(os::DeviceUnit::Led, 1) == 1; }));
  clock.AdvanceTo(os::ClockNow() + 100);
  const uint64_t stop_at = os::ClockNow();
  qxVibrate(0);
  clock.AdvanceTo(stop_at + 50);
  const uint64_t off = clock.WaitEnd();
  EXPECT_LE(off - stop_at, 50u);
  // 0 while nothing vibrates does nothing.
  qxVibrate(0);
  EXPECT_EQ(Leds().size(), 2u);

  os::DeviceEventsClear();
  qxVibrate(200);
  ASSERT_TRUE(WaitUntil([] { return os::DeviceState(os::DeviceUnit::Led, 1) == 1; }));
  clock.AdvanceTo(os::ClockNow() + 100);
  const uint64_t again = os::ClockNow();
  qxVibrate(200);  // one thread keeps driving the LED, until 200 ms after this request
  clock.AdvanceTo(again + 150);
  EXPECT_EQ(qxVibrateRunning(), 1);
  clock.AdvanceTo(again + 250);
  const uint64_t end = clock.WaitEnd();
  auto leds = Leds();
  ASSERT_EQ(leds.size(), 2u);
  EXPECT_GE(end - again, 200u);
  EXPECT_LE(end - again, 250u);
}

// The vendor's notification library: objects listed by FindFirst/FindNext.
struct NotifyObject {
  const char16_t* name;
  uint32_t type;
};
std::vector<NotifyObject> g_objects;
std::vector<std::string> g_log;
uint32_t g_cycle[10];

uint32_t Fill(NotifyFindRecord* r, size_t i) {
  if (i >= g_objects.size()) return 1;
  std::u16string n = g_objects[i].name;
  std::memset(r->name, 0, sizeof(r->name));
  std::memcpy(r->name, n.data(), std::min(n.size(), size_t{260}) * 2);  // unterminated when full
  r->type = g_objects[i].type;
  r->used = sizeof(*r);
  return 0;
}
size_t g_next = 0;
uint32_t FindFirst(NotifyFindRecord* r, void** search) {
  g_log.push_back("first");
  g_next = 1;
  *search = &g_next;
  return Fill(r, 0);
}
uint32_t FindNext(NotifyFindRecord* r, void* search) {
  if (search != &g_next) return 1;
  return Fill(r, g_next++);
}
uint32_t FindClose(void* search) {
  g_log.push_back(search == &g_next ? "close" : "close?");
  return 0;
}
uint32_t GetCycle(uint32_t object, NotifyCycleRecord* r) {
  if (object >= 10 || r->allocated != 92) return 1;
  r->duration_ms = g_cycle[object];
  return 0;
}
uint32_t SetCycle(uint32_t object, NotifyCycleRecord* r) {
  if (object >= 10) return 1;
  g_cycle[object] = r->duration_ms;
  g_log.push_back("cycle " + std::to_string(object) + " " + std::to_string(r->duration_ms));
  return 0;
}
uint32_t GetState(uint32_t, uint32_t* s) {
  *s = 0;
  return 0;
}
uint32_t SetState(uint32_t object, uint32_t state) {
  g_log.push_back("state " + std::to_string(object) + " " + std::to_string(state));
  return 0;
}

void RegisterNotify(bool complete) {
  std::vector<os::FakeExport> exports = {
      {"NOTIFY_FindFirst", reinterpret_cast<void*>(&FindFirst)},
      {"NOTIFY_FindNext", reinterpret_cast<void*>(&FindNext)},
      {"NOTIFY_FindClose", reinterpret_cast<void*>(&FindClose)},
      {"NOTIFY_GetCycleInfo", reinterpret_cast<void*>(&GetCycle)},
      {"NOTIFY_SetCycleInfo", reinterpret_cast<void*>(&SetCycle)},
      {"NOTIFY_GetState", reinterpret_cast<void*>(&GetState)},
  };
  if (complete) exports.push_back({"NOTIFY_SetState", reinterpret_cast<void*>(&SetState)});
  os::RegisterFakeLibrary("ntfyapi32.dll", exports.data(), exports.size());
  g_log.clear();
}

// Whoever ends the LED thread (the phone's close, or the next vibration once the thread has
// decided to end) returns only once the thread has ended for the system: its end is held by
// its name, and the stop must still be waiting when it is let go.
TEST(Vibrate, StopAndTheNextStartWaitForTheLedThreadsRealEnd) {
  TempRoot root;
  os::DeviceEventsClear();
  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"the close stops a long vibration",
       [] {
         qxVibrate(60000);
         ASSERT_TRUE(WaitUntil([] { return os::DeviceState(os::DeviceUnit::Led, 1) == 1; }));
       },
       [] { EXPECT_EQ(qxVibrateStop(), 1); }},
      {"the next vibration after one that ended by itself",
       [] {
         qxVibrate(20);
         ASSERT_TRUE(WaitUntil([] { return qxVibrateRunning() == 0; }));
       },
       [] { qxVibrate(20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    duvra_test::HeldStop r = duvra_test::StopWithHeldEnd("vibrate", c.start, c.stop);
    EXPECT_TRUE(r.thread_seen) << "no thread named vibrate ended";
    EXPECT_TRUE(r.waited) << "the stop returned before the thread ended";
    EXPECT_TRUE(r.returned);
    EXPECT_TRUE(r.ended_at_return) << "the stop returned before the thread ended";
    EXPECT_EQ(qxVibrateStop(), 1);
    EXPECT_EQ(qxVibrateRunning(), 0);
    EXPECT_EQ(os::DeviceState(os::DeviceUnit::Led, 1), 0u);
  }
}

TEST(Vibrate, NotificationLibraryDrivesTheVibratorObject) {
  ManualClock clock;
  RegisterNotify(true);
  std::u16string long_name(300, u'x');
  g_objects = {{u"LED", 1}, {long_name.c_str(), 1}, {u"Motor", 2}, {u"Vibrator", 1}};
  for (const char* oem : {"MOTOROLA MC55", "Motorola ES400", "SYMBOL MC50", "SYMBOL MC3000"}) {
    SCOPED_TRACE(oem);
    clock.root.SetEnv("DUVRA_DEVICE_OEM", oem);
    g_log.clear();
    qxVibrate(500);
    EXPECT_EQ(g_log, (std::vector<std::string>{"first", "cycle 2 500", "state 2 2", "close"}));
    g_log.clear();
    qxVibrate(0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"first", "cycle 2 0", "state 2 0", "close"}));
    EXPECT_TRUE(Leds().empty());
  }
  // Found by name when no object is of type 2.
  g_objects = {{u"LED", 1}, {u"Vibrator", 1}};
  g_log.clear();
  EXPECT_EQ(qxVibratorSet(1, 300), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first", "cycle 1 300", "state 1 2", "close"}));
  // No vibrator among them: bound, nothing switched.
  g_objects = {{u"LED", 1}};
  g_log.clear();
  EXPECT_EQ(qxVibratorSet(1, 300), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first", "close"}));
  qxVibratorUnload();
  EXPECT_EQ(os::FakeLibraryLoadCount("ntfyapi32.dll"), 0);
  os::UnregisterFakeLibrary("ntfyapi32.dll");
}

TEST(Vibrate, IncompleteLibraryIsUnloadedAndModel51UsesItsLed) {
  ManualClock clock;
  RegisterNotify(false);
  clock.root.SetEnv("DUVRA_DEVICE_OEM", "MOTOROLA MC55");
  EXPECT_EQ(qxVibratorSet(1, 100), 0);
  EXPECT_EQ(os::FakeLibraryLoadCount("ntfyapi32.dll"), 0);
  qxVibrate(100);
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(Leds().empty());
  RegisterNotify(true);
  g_objects = {{u"Motor", 2}};
  clock.root.SetEnv("DUVRA_DEVICE_OEM", "SYMBOL MC70");  // model 51
  qxVibrate(100);
  ASSERT_TRUE(WaitUntil([] { return os::DeviceState(os::DeviceUnit::Led, 4) == 1; }));
  clock.AdvanceTo(os::ClockNow() + 100);
  clock.WaitEnd();
  EXPECT_TRUE(g_log.empty());
  os::UnregisterFakeLibrary("ntfyapi32.dll");
}

TEST(Vibrate, Model135SwitchesItsDeviceAndOldSystemsNothing) {
  ManualClock clock;
  clock.root.SetEnv("DUVRA_DEVICE_OEM", "Qelva Q1");
  qxVibrate(200);
  EXPECT_EQ(os::DeviceState(os::DeviceUnit::Vibrator), 1u);
  qxVibrate(0);
  EXPECT_EQ(os::DeviceState(os::DeviceUnit::Vibrator), 0u);
  EXPECT_TRUE(Leds().empty());

  RegisterNotify(true);
  g_objects = {{u"Motor", 2}};
  os::DeviceEventsClear();
  clock.root.SetEnv("DUVRA_DEVICE_OS_VERSION", "3.0");
  for (const char* oem : {"Unknown Maker", "Qelva Q1", "MOTOROLA MC55", "SYMBOL MC70"}) {
    clock.root.SetEnv("DUVRA_DEVICE_OEM", oem);
    qxVibrate(200);
    EXPECT_EQ(qxVibrateRunning(), 0) << oem;
  }
  EXPECT_TRUE(os::DeviceEvents().empty());
  EXPECT_TRUE(g_log.empty());
  os::UnregisterFakeLibrary("ntfyapi32.dll");
}

}  // namespace
