// Waitable objects, threads and the tick count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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
