// Many threads passing events and a mutex among themselves: nothing is lost, every wait
// ends. Run under ThreadSanitizer by make tsan (label "stress").
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "os/kernel/core.h"

namespace {

using namespace os;

struct Ring {
  std::vector<Handle> events;
  int rounds = 0;
  std::atomic<int> passes{0};
  Handle mutex = nullptr;
  long counter = 0;  // guarded by mutex
};

struct Member {
  Ring* ring;
  int index;
};

DWORD Pass(void* p) {
  auto* m = static_cast<Member*>(p);
  Ring& r = *m->ring;
  const int n = static_cast<int>(r.events.size());
  for (int i = 0; i < r.rounds; ++i) {
    if (WaitForSingleObject(r.events[m->index], 30000) != WAIT_OBJECT_0) return 1;
    WaitForSingleObject(r.mutex, INFINITE);
    ++r.counter;
    ReleaseMutex(r.mutex);
    ++r.passes;
    SetEvent(r.events[(m->index + 1) % n]);
  }
  return 0;
}

TEST(OsCoreStress, TokenRingOf32ThreadsLosesNoWake) {
  Ring ring;
  ring.rounds = 300;
  ring.mutex = CreateMutex(false);
  constexpr int kThreads = 32;
  for (int i = 0; i < kThreads; ++i) ring.events.push_back(CreateEvent(false, false));
  std::vector<Member> members(kThreads);
  std::vector<Handle> threads;
  for (int i = 0; i < kThreads; ++i) {
    members[i] = Member{&ring, i};
    threads.push_back(CreateThread(&Pass, &members[i], nullptr, "ring"));
  }
  SetEvent(ring.events[0]);
  ASSERT_EQ(WaitForMultipleObjects(kThreads, threads.data(), true, 60000), WAIT_OBJECT_0);
  for (Handle t : threads) {
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  EXPECT_EQ(ring.passes.load(), kThreads * ring.rounds);
  EXPECT_EQ(ring.counter, kThreads * ring.rounds);
  for (Handle e : ring.events) CloseHandle(e);
  CloseHandle(ring.mutex);
}

DWORD SetMany(void* p) {
  auto* events = static_cast<Handle*>(p);
  for (int i = 0; i < 2000; ++i) SetEvent(events[i % 8]);
  return 0;
}

TEST(OsCoreStress, ConcurrentSettersAndMultiWaitersAgree) {
  Handle events[8];
  for (auto& e : events) e = CreateEvent(false, false);
  Handle setters[4];
  for (auto& t : setters) t = CreateThread(&SetMany, events, nullptr, "setter");
  int taken = 0;
  // Take until the setters are done and nothing is left set.
  for (int i = 0; i < 100000; ++i) {
    const DWORD r = WaitForMultipleObjects(8, events, false, 50);
    if (r < WAIT_OBJECT_0 + 8) {
      ++taken;
      continue;
    }
    ASSERT_EQ(r, WAIT_TIMEOUT);
    if (WaitForMultipleObjects(4, setters, true, 0) == WAIT_OBJECT_0) break;
  }
  EXPECT_GT(taken, 0);
  EXPECT_LE(taken, 4 * 2000);
  for (Handle t : setters) CloseHandle(t);
  for (Handle e : events) CloseHandle(e);
}

}  // namespace
