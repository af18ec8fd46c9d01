// Worker threads and the message-pumping sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "os/user/window.h"
#include "platform/worker.h"
#include "tests/support/held_end.h"
#include "os/kernel/clock.h"
#include "tests/support/manual_clock.h"

namespace {

long MsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

WorkerThread g_worker;
std::atomic<int> g_cleaned{0};

uint32_t Looper(void*) {
  g_worker.running = 1;
  for (int i = 0; i < 2000 && !g_worker.stop; ++i) {
    if (os::Handle wake = g_worker.wake.load()) os::WaitForSingleObject(wake, 10);
  }
  os::Sleep(30);  // clean-up that the stopper must wait for
  g_cleaned = 1;
  qxThreadExit(&g_worker, "looper");
  return 0;
}

os::Handle g_hold;  // keeps NeverRuns inside until the test has looked

uint32_t NeverRuns(void*) {
  os::WaitForSingleObject(g_hold, 10000);
  return 0;
}

}  // namespace

TEST(WorkerThread, StopWaitsForCleanUpAndExit) {
  g_cleaned = 0;
  ASSERT_EQ(qxThreadStart(&g_worker, Looper, nullptr, "looper"), 1);
  for (int i = 0; i < 5000 && !g_worker.running; ++i) os::Sleep(2);
  ASSERT_EQ(g_worker.running.load(), 1);
  qxThreadStop(&g_worker, "looper");
  EXPECT_EQ(g_cleaned.load(), 1);
  EXPECT_EQ(g_worker.running.load(), 0);
  EXPECT_EQ(g_worker.thread.load(), nullptr);
  EXPECT_EQ(g_worker.wake.load(), nullptr);
  EXPECT_EQ(g_worker.done.load(), nullptr);
}

TEST(WorkerThread, StopOfThreadThatNeverSetRunningReturnsAtOnce) {
  g_hold = os::CreateEvent(true, false);
  WorkerThread w;
  ASSERT_EQ(qxThreadStart(&w, NeverRuns, nullptr, "idle"), 1);
  qxThreadStop(&w, "idle");
  // The stop returned while the thread is still inside: it did not wait for it.
  EXPECT_EQ(os::WaitForSingleObject(w.thread.load(), 0), os::WAIT_TIMEOUT);
  EXPECT_EQ(w.done.load(), nullptr);
  os::SetEvent(g_hold);
  EXPECT_EQ(os::WaitForSingleObject(w.thread.load(), 10000), os::WAIT_OBJECT_0);
  os::CloseHandle(w.thread.load());
  os::CloseHandle(g_hold);
}

namespace {

using duvra_test::HeldEnd;
std::atomic<HeldEnd*> g_held{nullptr};
std::atomic<WorkerThread*> g_record{nullptr};
std::atomic<os::Handle> g_may_end{nullptr};

// Runs until stopped (bounded at a minute), its end held by the test.
uint32_t HeldUntilStopped(void*) {
  WorkerThread* w = g_record.load();
  duvra_test::HoldThisThreadsEnd(g_held.exchange(nullptr));
  w->running = 1;
  for (int i = 0; i < 600 && !w->stop; ++i)
    if (os::Handle wake = w->wake.load()) os::WaitForSingleObject(wake, 100);
  qxThreadExit(w, "held");
  return 0;
}

// Runs, then ends by itself once the test lets it, its end held by the test.
uint32_t HeldEndsByItself(void*) {
  WorkerThread* w = g_record.load();
  duvra_test::HoldThisThreadsEnd(g_held.exchange(nullptr));
  w->running = 1;
  os::WaitForSingleObject(g_may_end.load(), 60000);
  qxThreadExit(w, "held");
  return 0;
}

template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    os::Sleep(2);
  }
  return true;
}

struct EndCase {
  const char* name;
  WorkerRoutine before;  // the thread whose end is held
  void (*step)(WorkerThread*);  // must not return before that thread has ended
};

void StopStep(WorkerThread* w) { qxThreadStop(w, "held"); }
void RestartStep(WorkerThread* w) {
  // The new thread holds nothing; it is stopped after the check.
  EXPECT_EQ(qxThreadStart(w, HeldUntilStopped, nullptr, "held"), 1);
}

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class WorkerThreadEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(WorkerThreadEnd, TheStepReturnsOnlyOnceTheThreadHasEndedForTheSystem) {
  const EndCase& c = GetParam();
  auto w = std::make_unique<WorkerThread>();
  g_record = w.get();
  HeldEnd held;
  g_held = &held;
  const os::Handle mayEnd = os::CreateEvent(true, false);
  g_may_end = mayEnd;
  ASSERT_EQ(qxThreadStart(w.get(), c.before, nullptr, "held"), 1);
  ASSERT_TRUE(WaitUntil([&] { return w->running.load() == 1; }, std::chrono::seconds(30)));
  if (c.before == HeldEndsByItself) {
    os::SetEvent(mayEnd);
    ASSERT_TRUE(WaitUntil([&] { return w->running.load() == 0; }, std::chrono::seconds(30)));
  }
  std::atomic<bool> returned{false}, endedAtReturn{false};
  std::thread stepper([&] {
    c.step(w.get());
    endedAtReturn = held.destroyed.load();
    returned = true;
  });
  // While the thread's end is held, the step waits for it.
  EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(300)))
      << c.name << " returned before the thread ended";
  held.Release();
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, std::chrono::seconds(60))) << c.name;
  stepper.join();
  EXPECT_TRUE(held.destroyed.load());
  EXPECT_TRUE(endedAtReturn.load()) << c.name << " returned before the thread ended";
  // Whatever runs now (the restarted thread, once it runs) is stopped; nothing is left
  // either way.
  if (w->thread.load() != nullptr) {
    EXPECT_TRUE(WaitUntil([&] { return w->running.load() == 1; }, std::chrono::seconds(30)));
  }
  qxThreadStop(w.get(), "held");
  EXPECT_EQ(w->thread.load(), nullptr);
  EXPECT_EQ(w->wake.load(), nullptr);
  EXPECT_EQ(w->done.load(), nullptr);
  EXPECT_EQ(w->running.load(), 0);
  g_held = nullptr;
  g_record = nullptr;
  g_may_end = nullptr;
  os::CloseHandle(mayEnd);
}

const EndCase kEndCases[] = {
    {"stop", HeldUntilStopped, StopStep},
    {"stop after a thread that ended by itself", HeldEndsByItself, StopStep},
    {"start after a thread that ended by itself", HeldEndsByItself, RestartStep},
};

std::string CaseName(const ::testing::TestParamInfo<EndCase>& info) {
  static const char* const names[] = {"Stop", "StopAfterOwnEnd", "RestartAfterOwnEnd"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Ways, WorkerThreadEnd, ::testing::ValuesIn(kEndCases), CaseName);

}  // namespace

namespace {
std::vector<std::chrono::steady_clock::time_point> g_dispatched;

os::LRESULT Note(os::HWND, os::UINT message, os::WPARAM, os::LPARAM) {
  if (message == os::WM_USER + 1) g_dispatched.push_back(std::chrono::steady_clock::now());
  return 0;
}

os::DWORD PostAfter100(void* window) {
  os::Sleep(100);
  os::PostMessage(static_cast<os::HWND>(window), os::WM_USER + 1, 0, 0);
  return 0;
}
}  // namespace

TEST(SleepPump, DispatchesAtOnceAndReturnsNoEarlierThanAsked) {
  g_dispatched.clear();
  os::RegisterWindowClass(u"PumpTest", Note);
  os::HWND w = os::CreateWindow(u"PumpTest", nullptr);
  os::Handle t = os::CreateThread(PostAfter100, w, nullptr);
  auto start = std::chrono::steady_clock::now();
  // Long beside the poster's 100 ms, so a slow start of the poster on a loaded machine still
  // posts while the pump waits.
  qxSleepPump(1000);
  long total = MsSince(start);
  ASSERT_EQ(g_dispatched.size(), 1u);
  long at = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  g_dispatched[0] - start)
                                  .count());
  EXPECT_GE(at, 95);
  EXPECT_LT(at, 990);  // dispatched while waiting, not after the wait
  EXPECT_GE(total, 1000);
  os::WaitForSingleObject(t, 5000);
  os::CloseHandle(t);
  os::DestroyWindow(w);
}

TEST(SleepPump, ZeroDispatchesNothing) {
  g_dispatched.clear();
  os::RegisterWindowClass(u"PumpTest0", Note);
  os::HWND w = os::CreateWindow(u"PumpTest0", nullptr);
  os::PostMessage(w, os::WM_USER + 1, 0, 0);
  qxSleepPump(0);
  EXPECT_TRUE(g_dispatched.empty());
  os::MSG msg;
  EXPECT_TRUE(os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE));  // still queued
  os::DestroyWindow(w);
}

namespace {
std::atomic<uintptr_t> g_fired_with{0};
std::atomic<uint64_t> g_fired_at{0};
void OnTimer(uintptr_t argument) {
  g_fired_at = os::ClockNow();
  g_fired_with = argument;
}
}  // namespace

TEST(QxTimer, RefusesShortDelayAndCancelRunsPendingCallback) {
  EXPECT_EQ(qxTimerStart(1, 99, OnTimer), 0);
  EXPECT_EQ(qxTimerStart(0, 500, OnTimer), 0);
  g_fired_with = 0;
  {
    // The delay passes on the manual clock; the timer looks every 100 ms.
    duvra_test::ManualClock clock;
    const uint64_t started = clock.Now();
    ASSERT_EQ(qxTimerStart(5, 150, OnTimer), 1);
    EXPECT_TRUE(clock.DriveUntil([] { return g_fired_with.load() != 0; }, 50, 5000));
    EXPECT_EQ(g_fired_with.load(), 5u);
    EXPECT_GE(g_fired_at.load() - started, 150u);
    EXPECT_LT(g_fired_at.load() - started, 400u);
  }

  g_fired_with = 0;
  ASSERT_EQ(qxTimerStart(9, 60000, OnTimer), 1);
  for (int i = 0; i < 2000 && !qxTimerCancel(); ++i) os::Sleep(5);  // once running
  EXPECT_EQ(g_fired_with.load(), 9u);  // ran at once, long before the delay
}
