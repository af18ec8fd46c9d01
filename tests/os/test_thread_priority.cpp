// Thread priorities reach the kernel's scheduler: the two highest levels preempt ordinary
// threads (round-robin real-time), the lower ones weigh less (nice), a thread created here
// starts at normal whatever its creator ran at, and a level set before a thread runs holds
// once it runs.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "os/kernel/core.h"
#include "tests/support/real_time.h"

using namespace os;
using duvra_test::may_use_real_time;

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

// Whether this process may give a thread back a lower nice value once it was raised (an
// ordinary user may not, by default); tried on a scratch thread.
bool may_lower_nice_again() {
  bool ok = false;
  std::thread([&] {
    const pid_t tid = static_cast<pid_t>(gettid());
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    ok = errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(n + 1, 19)) == 0 &&
         setpriority(PRIO_PROCESS, static_cast<id_t>(tid), n) == 0;
  }).join();
  return ok;
}

int own_nice() {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return errno == 0 ? n : 0;
}

// A thread created here that reports its scheduling each time it is asked, then ends when told.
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
    for (int i = 0; i < 64; ++i) {  // answers until told to finish, bounded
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
  const bool lowerable = may_lower_nice_again();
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
      // A process that could not come back to normal leaves the lower levels at normal.
      const int expected = c.step > 0 && !lowerable ? base : std::clamp(base + c.step, -20, 19);
      EXPECT_EQ(s.nice, expected) << c.priority;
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

namespace {

// Runs `body` on a thread that holds no right to raise priorities: CAP_SYS_NICE dropped from
// its effective set (capabilities are per thread, and threads it creates inherit them) and
// the process's real-time and nice limits at 0 meanwhile, as for an ordinary user or a
// container that refuses real-time scheduling.
void run_unprivileged(const std::function<void()>& body) {
  rlimit oldRt{}, oldNice{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &oldRt), 0);
  ASSERT_EQ(getrlimit(RLIMIT_NICE, &oldNice), 0);
  rlimit zeroRt = oldRt, zeroNice = oldNice;
  zeroRt.rlim_cur = 0;
  zeroNice.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &zeroRt), 0);
  ASSERT_EQ(setrlimit(RLIMIT_NICE, &zeroNice), 0);
  bool dropped = false;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    if (syscall(SYS_capset, &header, data) != 0) return;
    // The thread really may not: a real-time level is refused.
    sched_param p{};
    p.sched_priority = 1;
    dropped = sched_setscheduler(0, SCHED_RR, &p) != 0;
    if (dropped) body();
  }).join();
  setrlimit(RLIMIT_RTPRIO, &oldRt);
  setrlimit(RLIMIT_NICE, &oldNice);
  ASSERT_TRUE(dropped) << "the test thread could not give up the right to raise priorities";
}

}  // namespace

// Without the right to raise priorities every level is still accepted and kept as asked, and
// the thread runs as an ordinary one at the process's own weight: no level above normal can
// be had, and none below either, since the thread could not come back to normal from it.
TEST(ThreadPriority, WithoutTheRightToRaiseEveryLevelRunsAtNormalAndIsKept) {
  const int base = own_nice();
  run_unprivileged([&] {
    Reporter r;
    Handle t = CreateThread(Reporter::Run, &r, nullptr, "plain");
    ASSERT_NE(t, nullptr);
    // 4 then 3 is the step that stranded a thread at the lower weight.
    for (int level : {1, 0, 2, 4, 3, 7, 3, 1, 3}) {
      EXPECT_TRUE(SetThreadPriority(t, level)) << level;
      EXPECT_EQ(GetThreadPriority(t), level);
      const Sched s = r.report();
      EXPECT_EQ(s.policy, SCHED_OTHER) << level;
      EXPECT_EQ(s.nice, base) << level;
    }
    end_thread(&r, t);
    // A thread not created here raises itself the same way.
    EXPECT_TRUE(SetCurrentThreadPriority(1));
    EXPECT_EQ(sched_self().policy, SCHED_OTHER);
    EXPECT_EQ(sched_self().nice, base);
  });
}
