// Thread priorities reach the kernel's scheduler: the two highest levels preempt ordinary
// threads (round-robin real-time), the lower ones weigh less (nice), a thread created here
// starts at normal whatever its creator ran at, and a level set before a thread runs holds
// once it runs.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "os/core.h"

using namespace os;

namespace {

// How a thread runs, as the kernel has it.
struct Sched {
  int policy = -1;       // without the reset-on-fork flag
  bool resetOnFork = false;
  int rtPriority = -1;
  int nice = 99;
};

Sched sched_of(pid_t tid) {
  Sched s;
  const int p = sched_getscheduler(tid);
  if (p < 0) return s;
  s.policy = p & ~SCHED_RESET_ON_FORK;
  s.resetOnFork = (p & SCHED_RESET_ON_FORK) != 0;
  sched_param param{};
  if (sched_getparam(tid, &param) == 0) s.rtPriority = param.sched_priority;
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) s.nice = n;
  return s;
}

Sched sched_self() { return sched_of(static_cast<pid_t>(gettid())); }

// Whether this process may raise a thread to a real-time level at all; tried on a scratch
// thread so the test's own thread is untouched.
bool may_use_real_time() {
  bool ok = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = 1;
    ok = sched_setscheduler(0, SCHED_RR, &p) == 0;
  }).join();
  return ok;
}

int own_nice() {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return errno == 0 ? n : 0;
}

// A thread created here that reports its scheduling once asked, then ends when told.
struct Reporter {
  Handle ask = CreateEvent(false, false);
  Handle told = CreateEvent(false, false);
  Handle finish = CreateEvent(true, false);
  int setOwn = -1;  // a level the thread sets itself before it reports
  Sched seen;
  std::atomic<pid_t> tid{0};
  ~Reporter() {
    CloseHandle(ask);
    CloseHandle(told);
    CloseHandle(finish);
  }
  static DWORD Run(void* p) {
    auto* r = static_cast<Reporter*>(p);
    r->tid = static_cast<pid_t>(gettid());
    if (r->setOwn >= 0) SetCurrentThreadPriority(r->setOwn);
    for (int i = 0; i < 2; ++i) {
      const Handle both[2] = {r->ask, r->finish};
      if (WaitForMultipleObjects(2, both, false, 30000) != WAIT_OBJECT_0) return 1;
      r->seen = sched_self();
      SetEvent(r->told);
    }
    WaitForSingleObject(r->finish, 30000);
    return 0;
  }
  // The thread's scheduling as it sees it now.
  Sched report() {
    SetEvent(ask);
    EXPECT_EQ(WaitForSingleObject(told, 30000), WAIT_OBJECT_0);
    return seen;
  }
};

void end_thread(Reporter* r, Handle t) {
  SetEvent(r->finish);
  EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  CloseHandle(t);
}

}  // namespace

TEST(ThreadPriority, EachLevelReachesTheScheduler) {
  const bool rt = may_use_real_time();
  const int base = own_nice();
  struct Case {
    int priority;
    bool realTime;  // a real-time level; otherwise an ordinary one at nice `step` from the process's
    int step;
  } cases[] = {{0, true, 0}, {1, true, 0}, {2, false, -5}, {3, false, 0},
               {4, false, 5}, {5, false, 10}, {7, false, 20}};
  int rtOfZero = -1, rtOfOne = -1;
  for (const Case& c : cases) {
    // Raising a level needs the right to; lowering one never does.
    if (c.priority < 3 && !rt) continue;
    Reporter r;
    Handle t = CreateThread(Reporter::Run, &r, nullptr, "prio");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(SetThreadPriority(t, c.priority));
    const Sched s = r.report();
    if (c.realTime) {
      EXPECT_EQ(s.policy, SCHED_RR) << c.priority;
      EXPECT_TRUE(s.resetOnFork) << c.priority;
      (c.priority == 0 ? rtOfZero : rtOfOne) = s.rtPriority;
    } else {
      EXPECT_EQ(s.policy, SCHED_OTHER) << c.priority;
      EXPECT_EQ(s.nice, std::clamp(base + c.step, -20, 19)) << c.priority;
    }
    // Back at normal, the thread is an ordinary one again.
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_DEFAULT));
    const Sched back = r.report();
    EXPECT_EQ(back.policy, SCHED_OTHER) << c.priority;
    EXPECT_EQ(back.nice, base) << c.priority;
    end_thread(&r, t);
  }
  if (rt) EXPECT_GT(rtOfZero, rtOfOne) << "time-critical runs above highest";
  else GTEST_SKIP() << "the process may not use real-time levels: only the lower levels were checked";
}

TEST(ThreadPriority, ALevelSetBeforeTheThreadRunsHoldsOnceItRuns) {
  if (!may_use_real_time()) GTEST_SKIP() << "the process may not use real-time levels";
  // The set may come before or after the thread's start; either way it holds.
  for (int round = 0; round < 20; ++round) {
    Reporter r;
    Handle t = CreateThread(Reporter::Run, &r, nullptr, "early");
    ASSERT_NE(t, nullptr);
    SetThreadPriority(t, 1);
    EXPECT_EQ(r.report().policy, SCHED_RR) << round;
    EXPECT_EQ(GetThreadPriority(t), 1);
    end_thread(&r, t);
  }
}

TEST(ThreadPriority, AThreadRaisesItselfAndWhatItStartsRunsAtNormal) {
  if (!may_use_real_time()) GTEST_SKIP() << "the process may not use real-time levels";
  // One of ours raises itself; its handle then holds that level.
  Reporter self;
  self.setOwn = 1;
  Handle t = CreateThread(Reporter::Run, &self, nullptr, "self");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(self.report().policy, SCHED_RR);
  EXPECT_EQ(GetThreadPriority(t), 1);
  end_thread(&self, t);

  // A thread not created here (a driver's) raises itself, then starts one of ours and a
  // plain one: neither inherits its level.
  Reporter ours;
  Handle child = nullptr;
  Sched raised, plain;
  std::thread([&] {
    SetCurrentThreadPriority(1);
    raised = sched_self();
    child = CreateThread(Reporter::Run, &ours, nullptr, "child");
    std::thread([&] { plain = sched_self(); }).join();
  }).join();
  EXPECT_EQ(raised.policy, SCHED_RR);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ours.report().policy, SCHED_OTHER);
  EXPECT_EQ(GetThreadPriority(child), THREAD_PRIORITY_DEFAULT);
  EXPECT_EQ(plain.policy, SCHED_OTHER);
  end_thread(&ours, child);
}

TEST(ThreadPriority, OutOfRangeLevelsAreRefused) {
  EXPECT_FALSE(SetCurrentThreadPriority(-1));
  EXPECT_FALSE(SetCurrentThreadPriority(8));
  EXPECT_EQ(sched_self().policy, SCHED_OTHER);
}
