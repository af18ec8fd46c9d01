// The media threads' end: every way a media thread ends (a stop, a start whose thread ends
// in its set-up, a thread that ended by itself and is cleared later) returns only once the
// thread has ended for the system too, its thread-local destructors included. A process
// that ends right after a stop then leaves nothing of the thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "media/media_thread.h"
#include "os/kernel/core.h"
#include "tests/support/held_end.h"

namespace {

using namespace std::chrono_literals;

using duvra_test::HeldEnd;
std::atomic<HeldEnd*> g_held{nullptr};
std::atomic<MediaThread*> g_thread{nullptr};

void HoldMyEnd() { duvra_test::HoldThisThreadsEnd(g_held.exchange(nullptr)); }

// Runs until stopped, bounded at a minute.
os::DWORD RunsUntilStopped(void*) {
  MediaThread* t = g_thread.load();
  HoldMyEnd();
  qxMediaThreadRunning(t);
  for (int i = 0; i < 600 && !t->stopRequested->load(); ++i)
    if (os::Handle wake = t->wakeEvent.load()) os::WaitForSingleObject(wake, 100);
  qxMediaThreadExit(t, "test");
  return 0;
}

// Ends in its set-up, before it reports running.
os::DWORD EndsInSetUp(void*) {
  MediaThread* t = g_thread.load();
  HoldMyEnd();
  qxMediaThreadExit(t, "test");
  return 0;
}

// Runs, then ends by itself once its start has returned (a thread that ended before that
// would count as ended in its set-up).
std::atomic<os::Handle> g_may_end{nullptr};
os::DWORD EndsByItself(void*) {
  MediaThread* t = g_thread.load();
  HoldMyEnd();
  qxMediaThreadRunning(t);
  os::WaitForSingleObject(g_may_end.load(), 60000);
  qxMediaThreadExit(t, "test");
  return 0;
}

template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct EndCase {
  const char* name;
  // Made before the step (nullptr: the step makes the thread itself).
  MediaThreadProc before;
  // The step that must not return before the held thread has ended.
  std::function<void(MediaThread*)> step;
};

void StopStep(MediaThread* t) { qxMediaThreadStop(t, "test"); }
void FailedStartStep(MediaThread* t) { EXPECT_EQ(qxMediaThreadStart(t, EndsInSetUp, "test", 1), 0); }
void LeftoverStep(MediaThread* t) { qxMediaThreadEndLeftover(t, "test"); }
void RestartStep(MediaThread* t) {
  // The new thread holds nothing; it is stopped after the check.
  EXPECT_EQ(qxMediaThreadStart(t, RunsUntilStopped, "test", 1), 1);
}

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class MediaThreadEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(MediaThreadEnd, TheStepReturnsOnlyOnceTheThreadHasEndedForTheSystem) {
  const EndCase& c = GetParam();
  auto t = std::make_unique<MediaThread>();
  g_thread = t.get();
  HeldEnd held;
  g_held = &held;
  const os::Handle mayEnd = os::CreateEvent(true, false);
  g_may_end = mayEnd;
  if (c.before != nullptr) {
    ASSERT_EQ(qxMediaThreadStart(t.get(), c.before, "test", 1), 1);
    os::SetEvent(mayEnd);
    if (c.before == EndsByItself) {
      ASSERT_TRUE(WaitUntil([&] { return t->running->load() == 0; }, 30s));
    }
  }
  std::atomic<bool> returned{false}, endedAtReturn{false};
  std::thread stepper([&] {
    c.step(t.get());
    endedAtReturn = held.destroyed.load();
    returned = true;
  });
  // While the thread's end is held, the step waits for it.
  EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, 300ms)) << c.name << " returned before the thread ended";
  held.Release();
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 60s)) << c.name;
  stepper.join();
  EXPECT_TRUE(held.destroyed.load());
  EXPECT_TRUE(endedAtReturn.load()) << c.name << " returned before the thread ended";
  // Whatever runs now (the restarted thread) is stopped; nothing is left either way.
  qxMediaThreadStop(t.get(), "test");
  EXPECT_EQ(t->thread.load(), nullptr);
  EXPECT_EQ(t->running->load(), 0);
  g_held = nullptr;
  g_thread = nullptr;
  g_may_end = nullptr;
  os::CloseHandle(mayEnd);
}

const EndCase kEndCases[] = {
    {"stop", RunsUntilStopped, StopStep},
    {"start whose thread ends in its set-up", nullptr, FailedStartStep},
    {"clearing a thread that ended by itself", EndsByItself, LeftoverStep},
    {"start after a thread that ended by itself", EndsByItself, RestartStep},
};

std::string CaseName(const ::testing::TestParamInfo<EndCase>& info) {
  static const char* const names[] = {"Stop", "FailedStart", "Leftover", "Restart"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Ways, MediaThreadEnd, ::testing::ValuesIn(kEndCases), CaseName);

}  // namespace
