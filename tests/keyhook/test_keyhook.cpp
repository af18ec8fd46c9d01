// The keyboard-hook library over the window layer's low-level key hook: callbacks in
// registration order, the consumption rules, removal (also from inside a callback),
// reinstallation, and a second process with its own list and the shared mutex.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "keyhook/keyhook.h"
#include "os/kernel/clock.h"
#include "os/kernel/core.h"
#include "os/kernel/power.h"
#include "platform/display.h"
#include "tests/keyhook/keyhook_window.h"
#include "tests/support/temp_root.h"

extern char** environ;

namespace {

using keyhook_test::Press;
using keyhook_test::Pump;
using keyhook_test::WindowKeys;

struct Probe {
  int32_t result = 0;
  int index = 0;
};

struct Call {
  int index;
  uint32_t message;
  uint32_t vk;
};
std::vector<Call> g_calls;

int32_t Record(void* user, int32_t code, uint32_t message, intptr_t record) {
  auto* probe = static_cast<Probe*>(user);
  EXPECT_GE(code, 0);
  const auto* key = reinterpret_cast<const os::KBDLLHOOKSTRUCT*>(record);
  g_calls.push_back(Call{probe->index, message, key ? key->vkCode : 0});
  return probe->result;
}

std::vector<int> DownOrder() {
  std::vector<int> order;
  for (const Call& c : g_calls) {
    if (c.message == os::WM_KEYDOWN) order.push_back(c.index);
  }
  return order;
}

class KeyHook : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = keyhook_test::MakeKeyWindow();
    ASSERT_NE(window_, nullptr);
    g_calls.clear();
    WindowKeys().clear();
  }
  void TearDown() override {
    for (Probe& p : probes_) qxKeyHookRemove(&Record, &p);
    os::DestroyWindow(window_);
  }
  Probe* P(int i) { return &probes_[i]; }

  TempRoot root_;
  os::HWND window_ = nullptr;
  Probe probes_[4] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
};

TEST_F(KeyHook, WithoutRegistrationsKeysReachTheWindowUnchanged) {
  Press('A');
  EXPECT_EQ(WindowKeys(), std::vector<os::UINT>{'A'});
  EXPECT_TRUE(g_calls.empty());
}

// Each row: the results of the registered callbacks, which of them are called on a key
// down, and whether the window still gets the key.
TEST_F(KeyHook, CallbacksRunInOrderUntilOneReturnsMoreThanZero) {
  struct Row {
    std::vector<int32_t> results;
    std::vector<int> called;
    bool reaches_window;
  };
  const Row rows[] = {
      {{0}, {0}, true},
      {{1}, {0}, false},
      {{0, 0, 0}, {0, 1, 2}, true},
      {{0, 1, 0}, {0, 1}, false},
      {{5, 0}, {0}, false},
      {{-1, 0}, {0, 1}, true},     // the last callback called passes it on
      {{-1}, {0}, false},          // a single negative result consumes it
      {{0, -1}, {0, 1}, false},
      {{-1, -1, 0}, {0, 1, 2}, true},
      {{-1, 2, 0}, {0, 1}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.results));
    for (size_t i = 0; i < row.results.size(); ++i) {
      P(static_cast<int>(i))->result = row.results[i];
      ASSERT_EQ(qxKeyHookAdd(&Record, P(static_cast<int>(i))), 1);
      EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);
    }
    g_calls.clear();
    WindowKeys().clear();
    Press('K');
    EXPECT_EQ(DownOrder(), row.called);
    EXPECT_EQ(WindowKeys().size(), row.reaches_window ? 1u : 0u);
    for (size_t i = 0; i < row.results.size(); ++i) {
      EXPECT_EQ(qxKeyHookRemove(&Record, P(static_cast<int>(i))), 1);
    }
  }
}

TEST_F(KeyHook, CallbackSeesMessageAndKeyRecord) {
  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  Press(0x72);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].message, os::WM_KEYDOWN);
  EXPECT_EQ(g_calls[0].vk, 0x72u);
  EXPECT_EQ(g_calls[1].message, os::WM_KEYUP);
  EXPECT_EQ(g_calls[1].vk, 0x72u);
}

TEST_F(KeyHook, NullCallbackIsRefusedAndUnknownRemovalChangesNothing) {
  os::SetLastError(0);
  EXPECT_EQ(qxKeyHookAdd(nullptr, P(0)), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  Press('B');
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(WindowKeys().size(), 1u);

  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  os::SetLastError(5);
  EXPECT_EQ(qxKeyHookRemove(&Record, P(3)), 1);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);
  g_calls.clear();
  Press('C');
  EXPECT_EQ(DownOrder(), std::vector<int>{0});
}

TEST_F(KeyHook, SameCallbackWithTwoUserDataIsTwoNodesAndDuplicatesAreCalledTwice) {
  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  ASSERT_EQ(qxKeyHookAdd(&Record, P(1)), 1);
  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  Press('D');
  EXPECT_EQ(DownOrder(), (std::vector<int>{0, 1, 0}));
  // Removing a pair removes both of its nodes and leaves the other pair.
  ASSERT_EQ(qxKeyHookRemove(&Record, P(0)), 1);
  g_calls.clear();
  Press('E');
  EXPECT_EQ(DownOrder(), std::vector<int>{1});
}

TEST_F(KeyHook, RemovingTheLastRegistrationUninstallsAndAddingReinstalls) {
  P(0)->result = 1;
  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  Press('F');
  EXPECT_TRUE(WindowKeys().empty());
  ASSERT_EQ(qxKeyHookRemove(&Record, P(0)), 1);
  g_calls.clear();
  Press('G');
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(WindowKeys(), std::vector<os::UINT>{'G'});
  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  Press('H');
  EXPECT_EQ(DownOrder(), std::vector<int>{0});
  EXPECT_EQ(WindowKeys(), std::vector<os::UINT>{'G'});
}

// A callback that removes itself and the registration after it while the walk is at it:
// the removed one is not called, nothing freed is touched, and the hook goes once the
// list is empty.
Probe* g_victim = nullptr;
int32_t RemoveSelfAndNext(void* user, int32_t, uint32_t, intptr_t) {
  qxKeyHookRemove(&RemoveSelfAndNext, user);
  qxKeyHookRemove(&Record, g_victim);
  return 0;
}

TEST_F(KeyHook, CallbackMayRemoveItselfAndOthersDuringTheWalk) {
  g_victim = P(1);
  ASSERT_EQ(qxKeyHookAdd(&RemoveSelfAndNext, P(0)), 1);
  ASSERT_EQ(qxKeyHookAdd(&Record, P(1)), 1);
  os::InjectKey('I', true);
  Pump();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(WindowKeys(), std::vector<os::UINT>{'I'});
  os::InjectKey('I', false);
  Pump();
  EXPECT_TRUE(g_calls.empty());
  // Empty list: the hook is gone; a new registration installs a new one.
  ASSERT_EQ(qxKeyHookAdd(&Record, P(2)), 1);
  Press('J');
  EXPECT_EQ(DownOrder(), std::vector<int>{2});
}

// Adds and removes from another thread wait while the hook's thread walks, and never lose
// or duplicate a node.
TEST_F(KeyHook, AddsAndRemovesFromAnotherThreadWhileKeysFlow) {
  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      qxKeyHookAdd(&Record, P(1));
      qxKeyHookRemove(&Record, P(1));
    }
  });
  for (int i = 0; i < 50; ++i) Press('L');
  stop = true;
  other.join();
  g_calls.clear();
  Press('M');
  EXPECT_EQ(DownOrder(), std::vector<int>{0});
}

// Runs the peer program and waits (bounded) for its exit code.
int RunPeer() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(DUVRA_KEYHOOK_PEER), nullptr};
  if (posix_spawn(&pid, DUVRA_KEYHOOK_PEER, nullptr, nullptr, argv, environ) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST_F(KeyHook, EachProcessHasItsOwnListAndKeysButTheMutexIsShared) {
  P(0)->result = 1;
  ASSERT_EQ(qxKeyHookAdd(&Record, P(0)), 1);
  // The peer finds the mutex made here, registers its own callback and sees only its own
  // window's keys; this process's callback is not called for them.
  EXPECT_EQ(RunPeer(), 0);
  EXPECT_TRUE(g_calls.empty());
  Press('N');
  EXPECT_EQ(DownOrder(), std::vector<int>{0});
  EXPECT_TRUE(WindowKeys().empty());
}

// The phone's callback records user activity for the idle timer: once the display has gone
// dark, a key through the hook switches it on again.
int32_t TouchIdle(void*, int32_t, uint32_t message, intptr_t) {
  if (message == os::WM_KEYDOWN) qxIdleTouch();
  return 0;
}

TEST_F(KeyHook, KeyThroughTheHookWakesTheIdleDisplay) {
  os::DeviceEventsClear();
  ASSERT_EQ(qxKeyHookAdd(&TouchIdle, nullptr), 1);
  ASSERT_EQ(qxIdleStart(nullptr, 1, 1), 1);
  qxIdleExpire();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (os::DeviceState(os::DeviceUnit::Display) != os::VideoPowerOff &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(os::DeviceState(os::DeviceUnit::Display), os::VideoPowerOff);
  Press('W');
  EXPECT_EQ(os::DeviceState(os::DeviceUnit::Display), os::VideoPowerOn);
  EXPECT_EQ(qxIdleReached(), 0);
  EXPECT_EQ(WindowKeys(), std::vector<os::UINT>{'W'});
  EXPECT_EQ(qxIdleStop(), 1);
  qxKeyHookRemove(&TouchIdle, nullptr);
}

}  // namespace
