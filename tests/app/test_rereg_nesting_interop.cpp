// New settings end the registration run in progress and wait for it while the window's
// thread serves its messages. A message served in that wait may itself start or stop the
// re-registration on the same thread (a failed registration's notice, the close of the
// window, as a termination signal sends it): the phone goes on and ends normally instead of
// waiting for itself for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/comm_events.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/user/window.h"
#include "tests/support/comm_fake.h"
#include "tests/support/need.h"
#include "tests/support/veth_net.h"

namespace {

// A registration that stays in progress until the test lets it go (bounded at 30 s).
struct Registration {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  int entered = 0;
} g_reg;

void register_blocking() {
  std::unique_lock<std::mutex> hold(g_reg.lock);
  ++g_reg.entered;
  g_reg.changed.notify_all();
  g_reg.changed.wait_for(hold, std::chrono::seconds(30), [] { return g_reg.released; });
}

int registrations_entered() {
  std::lock_guard<std::mutex> hold(g_reg.lock);
  return g_reg.entered;
}

void release_registration(os::HWND, os::UINT, uintptr_t timer, os::DWORD) {
  os::KillTimer(nullptr, timer);
  std::lock_guard<std::mutex> hold(g_reg.lock);
  g_reg.released = true;
  g_reg.changed.notify_all();
}

std::atomic<int> g_reconfigures{0};

const QxCommLink kLink = {
    [] { return 1; },
    [] {},
    register_blocking,
    [](const char16_t*) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [] { ++g_reconfigures; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct Case {
  const char* name;
  // Posted to the main window just before the new settings are applied.
  os::UINT message;
  os::WPARAM wParam;
  bool closes;  // the message itself ends the phone
};

const Case* g_case = nullptr;
int g_step = 0;
int g_ticks = 0;
bool g_reconfigure_returned = false;

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  ++g_ticks;
  switch (g_step) {
    case 0:
      // A registration run that is sending right now.
      qxCommLinkSet(&kLink);
      g_app_flags.register_now = 1;
      qxReregStart();
      g_step = 1;
      g_ticks = 0;
      return;
    case 1:
      if (registrations_entered() == 0) {
        if (g_ticks > 1500) {
          ADD_FAILURE() << "the registration run never sent";
          g_step = 3;
          os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
        }
        return;
      }
      g_step = 2;
      // The message waits in the queue; the registration ends a little later, while the
      // settings' wait serves the queue.
      os::PostMessage(g_app.main_window, g_case->message, g_case->wParam, 0);
      os::SetTimer(nullptr, 0, 100, release_registration);
      qxCommLinkReconfigure();
      g_reconfigure_returned = true;
      if (!g_case->closes) os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
      g_step = 3;
      return;
    default: return;
  }
}

class ReregNesting : public AppRootTest {};

TEST_F(ReregNesting, AMessageServedWhileSettingsWaitForTheRunDoesNotHangThePhone) {
  std::string why;
  DUVRA_NEED(veth_net_enter(&why), why);
  // The phone registers only with a usable address of an Ethernet-type adapter.
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", "10.0.9.2/24"}, {"peer0", "", ""}));
  temp_.SetEnv("DUVRA_HEADLESS", "1");
  temp_.SetEnv("DUVRA_AUDIO", "null");

  const Case cases[] = {
      {"the window's close", os::WM_CLOSE, 0, true},
      {"a failed registration's notice", os::WM_COMMAND, QXCMD_REG_STATE, false},
  };
  // A phone that waits for itself never returns from its entry: the watchdog says so and
  // ends the test program, since nothing else can.
  std::mutex watch_lock;
  std::condition_variable watch_changed;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(watch_lock);
    if (!watch_changed.wait_for(hold, std::chrono::seconds(90), [&] { return finished; })) {
      std::fprintf(stderr, "the phone did not end within 90 s: it waits for itself (case: %s)\n",
                   g_case != nullptr ? g_case->name : "?");
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPreset();
    comm_fake_install();
    {
      std::lock_guard<std::mutex> hold(g_reg.lock);
      g_reg.released = false;
      g_reg.entered = 0;
    }
    g_reconfigures = 0;
    g_case = &c;
    g_step = 0;
    g_ticks = 0;
    g_reconfigure_returned = false;
    EXPECT_EQ(RunEntryWithTicks(on_tick), 0);
    EXPECT_TRUE(g_reconfigure_returned) << "the new settings' wait came back";
    // The new settings were pushed once, and the close (the message's or the test's) came
    // after them.
    EXPECT_EQ(g_reconfigures.load(), 1);
    {
      std::lock_guard<std::mutex> hold(g_reg.lock);
      g_reg.released = true;
      g_reg.changed.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> hold(watch_lock);
    finished = true;
    watch_changed.notify_all();
  }
  watchdog.join();
}

}  // namespace
