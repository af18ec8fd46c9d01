// Worker threads and the message-pumping sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "os/window.h"
#include "platform/worker.h"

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
void OnTimer(uintptr_t argument) { g_fired_with = argument; }
}  // namespace

TEST(QxTimer, RefusesShortDelayAndCancelRunsPendingCallback) {
  EXPECT_EQ(qxTimerStart(1, 99, OnTimer), 0);
  EXPECT_EQ(qxTimerStart(0, 500, OnTimer), 0);
  g_fired_with = 0;
  ASSERT_EQ(qxTimerStart(5, 150, OnTimer), 1);
  for (int i = 0; i < 1000 && g_fired_with == 0; ++i) os::Sleep(10);
  EXPECT_EQ(g_fired_with.load(), 5u);

  g_fired_with = 0;
  ASSERT_EQ(qxTimerStart(9, 60000, OnTimer), 1);
  for (int i = 0; i < 2000 && !qxTimerCancel(); ++i) os::Sleep(5);  // once running
  EXPECT_EQ(g_fired_with.load(), 9u);  // ran at once, long before the delay
}
