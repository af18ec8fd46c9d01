// Waitable objects, threads and the tick count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "os/kernel/core.h"
#include "os/kernel/held.h"
#include "tests/support/held_end.h"

using namespace os;

namespace {

struct Elapsed {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  long ms() const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
  }
};

DWORD SetAfter(void* event) {
  Sleep(50);
  SetEvent(static_cast<Handle>(event));
  return 7;
}

}  // namespace

TEST(OsEvent, AutoResetReleasesOneWaitAndClears) {
  Handle e = CreateEvent(false, true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(OsEvent, ManualResetStaysSetUntilReset) {
  Handle e = CreateEvent(true, false);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(OsEvent, WaitEndsWhenAnotherThreadSets) {
  Handle e = CreateEvent(false, false);
  Handle t = CreateThread(SetAfter, e, nullptr, "setter");
  ASSERT_NE(t, nullptr);
  Elapsed clock;
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  EXPECT_LT(clock.ms(), 4000);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(e);
}

TEST(OsWait, TimeOutIsNoEarlierThanAsked) {
  Handle e = CreateEvent(true, false);
  Elapsed clock;
  EXPECT_EQ(WaitForSingleObject(e, 120), WAIT_TIMEOUT);
  EXPECT_GE(clock.ms(), 120);
  CloseHandle(e);
}

TEST(OsWait, AnyGivesFirstSignalledIndexAllNeedsEvery) {
  Handle a = CreateEvent(true, false);
  Handle b = CreateEvent(true, true);
  Handle both[2] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(OsWait, ClosedOrBadHandleFails) {
  Handle e = CreateEvent(true, true);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, false, 0), WAIT_FAILED);
}

namespace {
struct MutexProbe {
  Handle mutex;
  std::atomic<DWORD> result{0};
  bool hold_and_exit = false;
};

DWORD TryMutex(void* p) {
  auto* probe = static_cast<MutexProbe*>(p);
  probe->result = WaitForSingleObject(probe->mutex, probe->hold_and_exit ? INFINITE : 0);
  return 0;  // a holder ends without releasing: the mutex is abandoned
}
}  // namespace

TEST(OsMutex, RecursiveOwnerExcludesOthersAndAbandonIsReported) {
  Handle m = CreateMutex(false);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion

  MutexProbe probe{m};
  Handle t = CreateThread(TryMutex, &probe, nullptr);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  EXPECT_EQ(probe.result.load(), WAIT_TIMEOUT);

  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));  // no longer the owner

  MutexProbe holder{m};
  holder.hold_and_exit = true;
  t = CreateThread(TryMutex, &holder, nullptr);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  EXPECT_EQ(holder.result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(OsNamed, SecondCreateOpensTheSameObject) {
  Handle first = CreateEvent(true, false, "EMPTY-test");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Handle second = CreateEvent(false, false, "EMPTY-test");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_NE(second, nullptr);
  SetEvent(first);
  // Opened object keeps the first creation's manual-reset kind.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  // A name used by an event cannot open a mutex.
  EXPECT_EQ(CreateMutex(false, "EMPTY-test"), nullptr);
  CloseHandle(first);
  CloseHandle(second);
  // Once every handle is closed the name is free again.
  Handle fresh = CreateEvent(false, false, "EMPTY-test");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(fresh);
}

TEST(OsThread, NameAndPriorityAreRecorded) {
  Handle e = CreateEvent(false, false);
  Handle t = CreateThread(SetAfter, e, nullptr, "audioTX");
  EXPECT_STREQ(GetThreadName(t), "audioTX");
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_DEFAULT);
  EXPECT_TRUE(SetThreadPriority(t, 1));
  EXPECT_EQ(GetThreadPriority(t), 1);
  EXPECT_FALSE(SetThreadPriority(t, 8));
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  CloseHandle(e);
}

TEST(OsTick, CountWrapsAt32Bits) {
  SetTickCountOffset(0xFFFFFFFFu - 20);
  DWORD before = GetTickCount();
  Sleep(60);
  DWORD after = GetTickCount();
  SetTickCountOffset(0);
  EXPECT_GT(before, 0xFFFFFF00u);
  EXPECT_LT(after, 1000u);                   // wrapped
  EXPECT_GE(static_cast<DWORD>(after - before), 60u);  // modular difference still right
}

TEST(OsCriticalSection, IsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  EXPECT_EQ(cs.impl, nullptr);
}

namespace {

using duvra_test::HeldEnd;
std::atomic<HeldEnd*> g_held{nullptr};

DWORD ReturnWithHeldEnd(void*) {
  duvra_test::HoldThisThreadsEnd(g_held.load());
  return 5;
}

DWORD WaitForOwnEnd(void* handle) {
  auto* own = static_cast<std::atomic<Handle>*>(handle);
  for (int i = 0; i < 2000 && own->load() == nullptr; ++i) Sleep(5);
  return WaitForThreadEnd(own->load(), 100) ? 1 : 0;
}

}  // namespace

TEST(OsThread, WaitForThreadEndReturnsOnlyOnceTheSystemHasEndedTheThread) {
  HeldEnd held;
  g_held = &held;
  Handle t = CreateThread(ReturnWithHeldEnd, nullptr, nullptr, "heldEnd");
  ASSERT_NE(t, nullptr);
  // The routine has returned (the handle is signalled) but its thread-locals are not yet gone.
  ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(WaitForThreadEnd(t, 300));
  EXPECT_FALSE(held.destroyed.load());
  held.Release();
  EXPECT_TRUE(WaitForThreadEnd(t, 30000));
  EXPECT_TRUE(held.destroyed.load());
  // A second wait finds it ended; the exit code stays readable.
  EXPECT_TRUE(WaitForThreadEnd(t, 0));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 5u);
  g_held = nullptr;
  CloseHandle(t);
}

TEST(OsThread, WaitForThreadEndRefusesOtherObjectsAndTheThreadItself) {
  Handle e = CreateEvent(false, true);
  EXPECT_FALSE(WaitForThreadEnd(e, 0));
  EXPECT_FALSE(WaitForThreadEnd(nullptr, 0));
  CloseHandle(e);
  std::atomic<Handle> own{nullptr};
  Handle t = CreateThread(WaitForOwnEnd, &own, nullptr, "ownEnd");
  ASSERT_NE(t, nullptr);
  own = t;
  EXPECT_TRUE(WaitForThreadEnd(t, 30000));
  DWORD code = 9;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0u);  // its own wait was refused at once, not left to hang
  CloseHandle(t);
}

namespace {

struct HeldProbe {
  ObjectRef* ref;
  DWORD milliseconds;
  std::atomic<DWORD> result{WAIT_FAILED};
};

DWORD WaitHeld(void* p) {
  auto* probe = static_cast<HeldProbe*>(p);
  probe->result = WaitForSingleObject(*probe->ref, probe->milliseconds);
  if (probe->result == WAIT_OBJECT_0) ReleaseMutex(*probe->ref);  // fails harmlessly on an event
  return 0;
}

}  // namespace

// A held mutex or event is the object its handle names: calls through either are seen by the
// other, a held wait that must sleep ends when another thread sets or releases the object,
// and an unknown handle or a thread gives nothing to hold.
TEST(OsHeld, HeldObjectsAreTheHandlesObjects) {
  Handle m = CreateMutex(false);
  ObjectRef held_m = HoldObject(m);
  ASSERT_TRUE(held_m);
  EXPECT_EQ(WaitForSingleObject(held_m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion across the two ways
  HeldProbe other{&held_m, 0};
  Handle t = CreateThread(WaitHeld, &other, nullptr);
  ASSERT_TRUE(WaitForThreadEnd(t, 5000));
  CloseHandle(t);
  EXPECT_EQ(other.result.load(), WAIT_TIMEOUT);  // owned here
  EXPECT_TRUE(ReleaseMutex(held_m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(held_m));  // no longer the owner
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A waiter that sleeps on the held mutex takes it once it is released.
  ASSERT_EQ(WaitForSingleObject(held_m, 0), WAIT_OBJECT_0);
  HeldProbe sleeper{&held_m, 5000};
  t = CreateThread(WaitHeld, &sleeper, nullptr);
  EXPECT_TRUE(ReleaseMutex(held_m));
  ASSERT_TRUE(WaitForThreadEnd(t, 5000));
  CloseHandle(t);
  EXPECT_EQ(sleeper.result.load(), WAIT_OBJECT_0);

  Handle e = CreateEvent(true, false);
  ObjectRef held_e = HoldObject(e);
  ASSERT_TRUE(held_e);
  EXPECT_EQ(WaitForSingleObject(held_e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(held_e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(held_e, 0), WAIT_TIMEOUT);
  HeldProbe event_waiter{&held_e, 5000};
  t = CreateThread(WaitHeld, &event_waiter, nullptr);
  Handle setter = CreateThread(SetAfter, e, nullptr);
  ASSERT_TRUE(WaitForThreadEnd(t, 5000));
  ASSERT_TRUE(WaitForThreadEnd(setter, 5000));
  CloseHandle(t);
  CloseHandle(setter);
  EXPECT_EQ(event_waiter.result.load(), WAIT_OBJECT_0);

  // Closing the handle leaves the held object usable; letting go empties the hold.
  CloseHandle(e);
  EXPECT_TRUE(ResetEvent(held_e));
  EXPECT_EQ(WaitForSingleObject(held_e, 0), WAIT_TIMEOUT);
  LetGoObject(&held_e);
  EXPECT_FALSE(held_e);
  EXPECT_FALSE(SetEvent(held_e));
  EXPECT_EQ(WaitForSingleObject(held_e, 0), WAIT_FAILED);
  LetGoObject(&held_m);
  CloseHandle(m);

  EXPECT_FALSE(HoldObject(nullptr));
  EXPECT_FALSE(HoldObject(e));  // closed
  Handle spare = CreateEvent(false, false);
  Handle thread = CreateThread(SetAfter, spare, nullptr);
  EXPECT_FALSE(HoldObject(thread));
  ASSERT_TRUE(WaitForThreadEnd(thread, 5000));
  CloseHandle(thread);
  CloseHandle(spare);
}

namespace {

struct FastOwner {
  ObjectRef* ref;
  Handle taken;  // set by the owner after its takes
  Handle gate;   // set by the test when the owner may end
  std::atomic<DWORD> first{WAIT_FAILED};
  std::atomic<DWORD> second{WAIT_FAILED};
};

// Takes the held mutex twice (the second a recursion) and ends owning it.
DWORD TakeTwiceAndEnd(void* p) {
  auto* owner = static_cast<FastOwner*>(p);
  owner->first = WaitForSingleObject(*owner->ref, 0);
  owner->second = WaitForSingleObject(*owner->ref, 0);
  SetEvent(owner->taken);
  WaitForSingleObject(owner->gate, 20000);
  return 0;
}

// Whether the kernel shows the thread asleep ('S' in /proc), i.e. blocked in a wait.
bool Asleep(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* end = read ? std::strrchr(line, ')') : nullptr;
  return end != nullptr && end[1] == ' ' && end[2] == 'S';
}

struct Releaser {
  ObjectRef* ref;
  Handle taken;
  pid_t sleeper;  // the thread that waits for the mutex
  std::atomic<bool> waiting{false};  // set by it just before its wait
  std::atomic<bool> saw_sleep{false};
};

// Takes the held mutex, and releases it once the other thread is asleep waiting for it.
DWORD ReleaseOnceWaitedFor(void* p) {
  auto* r = static_cast<Releaser*>(p);
  if (WaitForSingleObject(*r->ref, 0) != WAIT_OBJECT_0) return 1;
  SetEvent(r->taken);
  for (int i = 0; i < 20000 && !r->saw_sleep; ++i) {
    if (r->waiting && Asleep(r->sleeper)) r->saw_sleep = true;
    else Sleep(1);
  }
  return ReleaseMutex(*r->ref) ? 0 : 2;
}

struct AllProbe {
  Handle objects[2];
  std::atomic<DWORD> result{0xFFFF};
};

DWORD WaitForBoth(void* p) {
  auto* probe = static_cast<AllProbe*>(p);
  probe->result = WaitForMultipleObjects(2, probe->objects, true, 20000);
  if (probe->result == WAIT_OBJECT_0) ReleaseMutex(probe->objects[0]);
  return 0;
}

}  // namespace

// A held mutex taken and released without the object's lock is still the handle's mutex: a
// thread that owns it that way keeps out waits with a time-out, through the handle and held,
// and a wait for it together with an event; a thread that ends owning it abandons it, which
// the waiter asleep at that moment and no later wait sees; and a wait for several objects
// that takes it leaves it free again for the quick way.
TEST(OsHeld, MutexTakenWithoutTheLockWaitsRecursesAndIsAbandoned) {
  Handle m = CreateMutex(false);
  ObjectRef held = HoldObject(m);
  ASSERT_TRUE(held);

  // A release the quick way wakes a thread asleep waiting for it (the wait's last look at its
  // deadline would find the mutex free, so the time it took tells a wake from none).
  Releaser releaser{&held, CreateEvent(true, false), static_cast<pid_t>(::gettid())};
  Handle r = CreateThread(ReleaseOnceWaitedFor, &releaser, nullptr, "releaser");
  ASSERT_EQ(WaitForSingleObject(releaser.taken, 20000), WAIT_OBJECT_0);
  const auto asked = std::chrono::steady_clock::now();
  releaser.waiting = true;
  EXPECT_EQ(WaitForSingleObject(held, 60000), WAIT_OBJECT_0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(40));
  EXPECT_TRUE(releaser.saw_sleep.load());
  EXPECT_TRUE(ReleaseMutex(held));
  ASSERT_TRUE(WaitForThreadEnd(r, 20000));
  DWORD code = 9;
  EXPECT_TRUE(GetExitCodeThread(r, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(r);
  CloseHandle(releaser.taken);

  FastOwner owner{&held, CreateEvent(true, false), CreateEvent(true, false)};
  Handle t = CreateThread(TakeTwiceAndEnd, &owner, nullptr, "owner");
  ASSERT_EQ(WaitForSingleObject(owner.taken, 20000), WAIT_OBJECT_0);
  ASSERT_EQ(owner.first.load(), WAIT_OBJECT_0);
  ASSERT_EQ(owner.second.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(held, 30), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseMutex(held));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  Handle set = CreateEvent(true, true);
  Handle pair[2] = {m, set};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, true, 30), WAIT_TIMEOUT);

  // This thread sleeps on it (or comes late, which must not matter) while the owner ends.
  SetEvent(owner.gate);
  EXPECT_EQ(WaitForSingleObject(held, 20000), WAIT_ABANDONED_0);
  ASSERT_TRUE(WaitForThreadEnd(t, 20000));
  CloseHandle(t);
  EXPECT_TRUE(ReleaseMutex(held));
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);  // released, not abandoned again
  EXPECT_TRUE(ReleaseMutex(m));

  // Taken together with an event by another thread, then released: free for the quick way.
  AllProbe both{{m, set}};
  t = CreateThread(WaitForBoth, &both, nullptr);
  ASSERT_TRUE(WaitForThreadEnd(t, 20000));
  CloseHandle(t);
  EXPECT_EQ(both.result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(held));
  EXPECT_FALSE(ReleaseMutex(held));

  LetGoObject(&held);
  CloseHandle(set);
  CloseHandle(owner.gate);
  CloseHandle(owner.taken);
  CloseHandle(m);
}
