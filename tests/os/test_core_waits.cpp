// Waits of the core: auto-reset events release one waiter each, wait-all takes its
// objects together, a handle closed during a wait fails it, waiters on other objects
// sleep on, and ended threads abandon their mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/kernel/core.h"

namespace {

using namespace os;

// Waits (real time, bounded) until `done` holds.
template <typename Done>
bool Eventually(Done done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(OsWaits, AutoResetReleasesOneWaiterPerSet) {
  Handle e = CreateEvent(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 20000) == WAIT_OBJECT_0) ++released;
    });
  }
  for (int n = 1; n <= 6; ++n) {
    SetEvent(e);
    ASSERT_TRUE(Eventually([&] { return released.load() == n; })) << n;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(released.load(), n);  // one set, one release
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // every set was taken
  CloseHandle(e);
}

TEST(OsWaits, ManualResetReleasesEveryWaiter) {
  Handle e = CreateEvent(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 20000) == WAIT_OBJECT_0) ++released;
    });
  }
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 8);
  CloseHandle(e);
}

TEST(OsWaits, WaitAllTakesItsObjectsTogether) {
  Handle a = CreateEvent(false, false);
  Handle b = CreateEvent(false, false);
  Handle both[2] = {a, b};
  std::atomic<DWORD> result{0xFFFF};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, both, true, 20000); });
  SetEvent(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), 0xFFFFu);
  // The half-done wait took nothing: another thread can still take a.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  SetEvent(a);
  SetEvent(b);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // both auto-reset events taken
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(OsWaits, HandleClosedDuringAWaitFailsIt) {
  Handle e = CreateEvent(false, false);
  Handle other = CreateEvent(false, false);
  Handle pair[2] = {other, e};
  std::atomic<DWORD> result{0xFFFF};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, pair, false, 20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CloseHandle(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_FAILED);
  CloseHandle(other);
}

TEST(OsWaits, WaitOnManyObjectsGivesTheOneSet) {
  Handle events[MAXIMUM_WAIT_OBJECTS];
  for (auto& e : events) e = CreateEvent(false, false);
  for (DWORD pick : {0u, 7u, 63u}) {
    std::atomic<DWORD> result{0xFFFF};
    std::thread waiter([&] { result = WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events, false, 20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetEvent(events[pick]);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + pick);
  }
  Handle too_many[MAXIMUM_WAIT_OBJECTS + 1] = {};
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, too_many, false, 0), WAIT_FAILED);
  for (auto& e : events) CloseHandle(e);
}

DWORD TakeAndEnd(void* m) {
  WaitForSingleObject(static_cast<Handle>(m), INFINITE);
  return 7;
}

TEST(OsWaits, WaiterOnAMutexGetsItAbandonedWhenTheOwnerEnds) {
  Handle m = CreateMutex(false);
  Handle gate = CreateEvent(true, false);
  // The owner takes the mutex and ends while holding it. Only then does the other thread
  // wait on the mutex: it gets it with WAIT_ABANDONED_0 (and owns it), and the next wait
  // after its release gets it plainly.
  std::atomic<DWORD> result{0xFFFF};
  std::thread waiter([&] {
    WaitForSingleObject(gate, INFINITE);
    result = WaitForSingleObject(m, 20000);
    if (result == WAIT_ABANDONED_0) ReleaseMutex(m);
  });
  Handle owner = CreateThread(&TakeAndEnd, m, nullptr, "owner");
  ASSERT_EQ(WaitForSingleObject(owner, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(owner, &code));
  EXPECT_EQ(code, 7u);
  SetEvent(gate);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_ABANDONED_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // released, not abandoned again
  ReleaseMutex(m);
  CloseHandle(owner);
  CloseHandle(gate);
  CloseHandle(m);
}

TEST(OsWaits, MutexReleaseWakesTheNextOwner) {
  Handle m = CreateMutex(true);
  std::atomic<DWORD> result{0xFFFF};
  std::thread waiter([&] {
    result = WaitForSingleObject(m, 20000);
    ReleaseMutex(m);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), 0xFFFFu);
  ReleaseMutex(m);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(m);
}

}  // namespace
