// The threads of the start-up (the stage worker, the network monitor, the re-registration
// runs) are waited for to their real end by whoever ends them: the shutdown, the next stage,
// the next re-registration. Each thread's end is held by its name (tests/support/held_end.h);
// the one who ends it must still be waiting when the end is let go, and return only after it.
// The phone needs a local address for a re-registration: the test runs in a network namespace
// of its own with a veth adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/startup.h"
#include "app/state.h"
#include "platform/netinfo.h"
#include "tests/support/held_end.h"
#include "tests/support/need.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_registrations{0};
void RegisterAgain() { ++g_registrations; }

QxCommLink MakeLink() {
  QxCommLink link{};
  link.register_again = RegisterAgain;
  return link;
}
const QxCommLink kLink = MakeLink();

template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class StartupThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_enter(&why), why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", "10.0.9.2/24"}, {"peer0", "", ""}));
    ASSERT_TRUE(WaitUntil([] { return qxNetHasAddress(0) != 0; })) << "no local address";
    g_app.settings.bSIPdirectDial = 0;
    qxCommLinkSet(&kLink);
  }
  void TearDown() override {
    qxStartupStop();
    qxCommLinkSet(nullptr);
    g_app.stage = 0;
  }
  TempRoot root_;
};

struct Case {
  const char* thread;  // its name
  const char* ender;   // who ends it
  std::function<void()> start;
  std::function<void()> end;
};

TEST_F(StartupThreads, WhoeverEndsAThreadWaitsForItsRealEnd) {
  const Case cases[] = {
      {"stageWorker", "the shutdown",
       [] {
         g_app.stage = 2;  // a stage that only moves on to the next
         qxStageWorkerStart();
       },
       [] { qxStartupStop(); }},
      {"stageWorker", "the next stage",
       [] {
         g_app.stage = 2;
         qxStageWorkerStart();
         EXPECT_TRUE(WaitUntil([] { return g_app.stage.load() == 3; }));
       },
       [] {
         g_app.stage = 99;  // a stage with nothing to do
         qxStageWorkerStart();
       }},
      {"netMonitor", "the shutdown",
       [] {
         qxNetMonStart();
         EXPECT_TRUE(WaitUntil([] { return qxNetMonRunning() != 0; }));
       },
       [] { qxStartupStop(); }},
      {"reRegister", "the stop of a waiting run", [] { qxReregStart(); }, [] { qxReregStop(); }},
      {"reRegister", "the next run after one that ended by itself",
       [] {
         const int before = g_registrations.load();
         g_app_flags.register_now = 1;  // the run registers at once and ends
         qxReregStart();
         EXPECT_TRUE(WaitUntil([&] { return g_registrations.load() > before; }));
       },
       [] { qxReregStart(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.thread) + ", ended by " + c.ender);
    duvra_test::HeldStop r = duvra_test::StopWithHeldEnd(c.thread, c.start, c.end);
    EXPECT_TRUE(r.thread_seen) << "no thread named " << c.thread << " ended";
    EXPECT_TRUE(r.waited) << "it returned before the thread ended";
    EXPECT_TRUE(r.returned);
    EXPECT_TRUE(r.ended_at_return) << "it returned before the thread ended";
    qxStartupStop();
    EXPECT_EQ(qxNetMonRunning(), 0);
  }
}

}  // namespace
