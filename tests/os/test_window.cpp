// Message queues, window procedures, sends across threads and the message-aware wait.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "os/kernel/core.h"
#include "os/user/window.h"

using namespace os;

namespace {

// The tests drive message queues from the window's own thread and from others. Recorder serves
// both window classes and reports through this pointer to the running test's vector; while it is
// null, nothing is recorded. The tests may share one thread and so one queue, so each has to
// remove what it posts.
std::vector<UINT>* g_seen = nullptr;

LRESULT Recorder(HWND, UINT message, WPARAM wParam, LPARAM) {
  // Messages below WM_USER are skipped, so system messages around creation and destruction cannot
  // disturb the expected list.
  if (g_seen && message >= WM_USER) g_seen->push_back(message);
  return message == WM_USER + 50 ? static_cast<LRESULT>(wParam * 2) : 0;
}

struct ClassGuard {
  // Only the pointer is kept for unregistering, so the string must outlive the guard; the tests
  // pass literals.
  const char16_t* name;
  explicit ClassGuard(const char16_t* n, WNDPROC p) : name(n) { RegisterWindowClass(n, p); }
  ~ClassGuard() { UnregisterWindowClass(name); }
};

}  // namespace

TEST(OsWindow, PostedMessagesAreDispatchedInOrder) {
  std::vector<UINT> seen;
  g_seen = &seen;
  ClassGuard cls(u"Recorder", Recorder);
  HWND w = CreateWindow(u"Recorder", u"main");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(RegisterWindowClass(u"Recorder", Recorder));  // name taken
  PostMessage(w, WM_USER + 1, 0, 0);
  PostMessage(w, WM_USER + 2, 0, 0);
  MSG msg;
  // Peeking without removal must leave the first message queued, or the loop below would miss
  // WM_USER + 1.
  EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(FindWindow(u"Recorder", nullptr), w);
  EXPECT_EQ(FindWindow(u"Recorder", u"other"), nullptr);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER + 3, 0, 0));
  // The vector dies with this test while Recorder is used again later.
  g_seen = nullptr;
}

TEST(OsWindow, RangeFilterAndQuit) {
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 9, 0, 0);
  PostThreadMessage(GetCurrentThreadId(), WM_COMMAND, 2147, 0);
  MSG msg;
  // The filter takes WM_COMMAND although it was posted second, and WM_USER + 9 stays queued for
  // the unfiltered GetMessage.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2147u);
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 9);
  PostQuitMessage(3);
  EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

namespace {

struct Owner {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> stop{false};
};

DWORD OwnerThread(void* p) {
  auto* owner = static_cast<Owner*>(p);
  owner->window = CreateWindow(u"Doubler", nullptr);
  MSG msg;
  // Setting stop wakes nothing, so the 10 ms wait bounds how late it is noticed; 500 idle rounds
  // end the loop after about five seconds.
  for (int i = 0; i < 500 && !owner->stop; ++i) {
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  DestroyWindow(owner->window);
  return 0;
}

}  // namespace

TEST(OsWindow, SendToAnotherThreadWaitsForTheResult) {
  ClassGuard cls(u"Doubler", Recorder);
  Owner owner;
  Handle t = CreateThread(OwnerThread, &owner, nullptr, "owner");
  for (int i = 0; i < 5000 && !owner.window; ++i) Sleep(2);
  ASSERT_NE(owner.window.load(), nullptr);
  EXPECT_NE(GetWindowThreadId(owner.window), GetCurrentThreadId());
  EXPECT_EQ(SendMessage(owner.window, WM_USER + 50, 21, 0), 42);
  owner.stop = true;
  // The thread uses owner, which lives on this stack, so it has to end before the test returns.
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  CloseHandle(t);
}

namespace {
DWORD PostLater(void* p) {
  // The delay lets the test enter its wait first, so that the post has to wake it.
  Sleep(80);
  PostThreadMessage(static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)), WM_USER + 7, 0, 0);
  return 0;
}
}  // namespace

TEST(OsWindow, MessageAwareWaitReturnsForAPostOrAnObject) {
  Handle e = CreateEvent(true, false);
  Handle t = CreateThread(PostLater, reinterpret_cast<void*>(uintptr_t{GetCurrentThreadId()}),
                          nullptr);
  // Queue input is reported as the index just past the handles: with one handle, WAIT_OBJECT_0 +
  // 1.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 5000, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 1);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 7);
  SetEvent(e);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 0, QS_ALLINPUT, 0), WAIT_OBJECT_0);
  // The event is manual-reset and stays signalled after a wait, so without this the next wait
  // could not time out.
  ResetEvent(e);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 20, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  CloseHandle(e);
}
