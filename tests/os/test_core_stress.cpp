// Many threads passing events and a mutex among themselves: nothing is lost, every wait
// ends. Run under ThreadSanitizer by make tsan (label "stress").
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "os/kernel/core.h"
#include "os/kernel/held.h"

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

// One mutex, held, taken by threads in every way there is: held (the quick way when it is
// free), through the handle with and without a time-out, recursively, and together with a set
// event. Each owner checks that it is alone and counts in a plain word; one owner ends holding
// it partway, and exactly one later take reports it abandoned.
struct Shared {
  Handle mutex = nullptr;
  ObjectRef held{nullptr, nullptr};
  Handle set = nullptr;  // manual reset, always set
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> abandoned{0};
  std::atomic<int> failures{0};
  long counter = 0;  // guarded by the mutex
  int rounds = 0;
};

struct Taker {
  Shared* shared;
  int way;
};

// Takes the mutex the taker's way; false when the wait failed.
bool TakeOne(Shared& s, int way, int round) {
  DWORD r = WAIT_FAILED;
  switch ((way + round) % 4) {
    case 0: r = WaitForSingleObject(s.held, INFINITE); break;
    case 1: r = WaitForSingleObject(s.mutex, 30000); break;
    case 2: {
      // Polls without sleeping at first, then waits.
      for (int i = 0; i < 100 && r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0; ++i) r = WaitForSingleObject(s.held, 0);
      if (r == WAIT_TIMEOUT) r = WaitForSingleObject(s.held, 30000);
      break;
    }
    default: {
      Handle both[2] = {s.set, s.mutex};
      r = WaitForMultipleObjects(2, both, true, 30000);
      break;
    }
  }
  if (r == WAIT_ABANDONED_0) ++s.abandoned;
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
}

void Inside(Shared& s) {
  if (s.inside.fetch_add(1) != 0) ++s.overlaps;
  ++s.counter;
  s.inside.fetch_sub(1);
}

DWORD TakeInEveryWay(void* p) {
  auto* t = static_cast<Taker*>(p);
  Shared& s = *t->shared;
  for (int i = 0; i < s.rounds; ++i) {
    if (!TakeOne(s, t->way, i)) {
      ++s.failures;
      return 1;
    }
    Inside(s);
    if (i % 3 == 0) {  // a recursive take and release inside
      if (WaitForSingleObject(s.held, 0) != WAIT_OBJECT_0) ++s.failures;
      ReleaseMutex(s.mutex);
    }
    const bool released = i % 2 ? ReleaseMutex(s.held) : ReleaseMutex(s.mutex);
    if (!released) ++s.failures;
  }
  return 0;
}

DWORD TakeAndEndOwning(void* p) {
  auto* s = static_cast<Shared*>(p);
  if (!TakeOne(*s, 0, 0)) ++s->failures;
  Inside(*s);
  return 0;
}

TEST(OsCoreStress, HeldMutexTakenEveryWayByManyThreadsExcludesAndCountsAll) {
  Shared s;
  s.rounds = 1500;
  s.mutex = CreateMutex(false);
  s.held = HoldObject(s.mutex);
  ASSERT_TRUE(s.held);
  s.set = CreateEvent(true, true);
  constexpr int kThreads = 8;
  std::vector<Taker> takers(kThreads);
  std::vector<Handle> threads;
  for (int i = 0; i < kThreads; ++i) {
    takers[i] = Taker{&s, i};
    threads.push_back(CreateThread(&TakeInEveryWay, &takers[i], nullptr, "taker"));
  }
  Handle ender = CreateThread(&TakeAndEndOwning, &s, nullptr, "ender");
  threads.push_back(ender);
  ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), true, 120000), WAIT_OBJECT_0);
  for (Handle t : threads) {
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  // The last take here sees the abandonment if no taker came after the ender's end.
  const DWORD last = WaitForSingleObject(s.held, 0);
  EXPECT_TRUE(last == WAIT_OBJECT_0 || last == WAIT_ABANDONED_0) << last;
  if (last == WAIT_ABANDONED_0) ++s.abandoned;
  EXPECT_EQ(s.failures.load(), 0);
  EXPECT_EQ(s.overlaps.load(), 0);
  EXPECT_EQ(s.abandoned.load(), 1);
  EXPECT_EQ(s.counter, kThreads * s.rounds + 1);
  ReleaseMutex(s.held);
  LetGoObject(&s.held);
  CloseHandle(s.set);
  CloseHandle(s.mutex);
}

}  // namespace
