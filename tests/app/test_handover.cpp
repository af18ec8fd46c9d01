// A second start of the phone hands its request to the running one and ends: -i with the
// number (wParam 1), -a with an empty text (wParam 0), -h as the hang-up command. This test
// plays the running phone: it holds the single-instance mutex and owns a main window of the
// phone's class and title whose procedure records what arrives before the phone's own
// procedure handles it. The second start is the real program, bin/duvra.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/mainwnd.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/core.h"
#include "os/user/ipc.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "os/user/window.h"

extern char** environ;

namespace {

struct Received {
  os::UINT message;
  os::WPARAM wParam;
  os::LPARAM lParam;
};
std::vector<Received> g_received;

os::LRESULT recording_proc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == QXM_CALL_REQUEST || m == os::WM_COMMAND) g_received.push_back({m, wp, lp});
  return qxMainWndProc(w, m, wp, lp);
}

class HandOver : public AppRootTest {
 protected:
  void SetUp() override {
    // The hand-over needs windows that other processes can find and send to.
    if (!os::ipc::StartServer()) GTEST_SKIP() << "windows of other processes are not reachable in this build";
    os::ScreenSetup(240, 320, 96, false);
    qxAppStateReset();
    g_received.clear();
    mutex_ = os::CreateMutex(false, "_QX_DUVRA_EXE_MUTEX_");
    ASSERT_NE(mutex_, nullptr);
    os::WNDCLASS wc{};
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = QX_MAIN_CLASS;
    os::RegisterClass(&wc);
    window_ = os::CreateWindowEx(0, QX_MAIN_CLASS, QX_MAIN_TITLE, os::WS_VISIBLE, os::CW_USEDEFAULT,
                                 os::CW_USEDEFAULT, os::CW_USEDEFAULT, os::CW_USEDEFAULT, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    g_app.main_window = window_;
  }
  void TearDown() override {
    if (mutex_ == nullptr) return;
    if (window_ != nullptr) os::DestroyWindow(window_);
    os::UnregisterClass(QX_MAIN_CLASS);
    os::CloseHandle(mutex_);
  }

  // Starts bin/duvra with the arguments and serves this thread's messages until it has
  // ended (deadline 30 s); its exit status.
  int second_start(std::vector<std::string> args) {
    std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/duvra";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      os::MSG msg{};
      while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) {
        os::TranslateMessage(&msg);
        os::DispatchMessage(&msg);
      }
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Anything it posted before it ended is taken too.
        while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&msg);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      os::MsgWaitForMultipleObjectsEx(0, nullptr, 20, os::QS_ALLINPUT, 0);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
  }

  const Received* first(os::UINT message, unsigned command = 0) {
    for (const Received& r : g_received)
      if (r.message == message && (message != os::WM_COMMAND || os::LOWORD(r.wParam) == command)) return &r;
    return nullptr;
  }

  os::Handle mutex_ = nullptr;
  os::HWND window_ = nullptr;
};

TEST_F(HandOver, NumberGivenWithI) {
  EXPECT_EQ(second_start({"-i", "555 1234"}), 0);
  const Received* r = first(QXM_CALL_REQUEST);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->wParam, 1u);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"555 1234");
  EXPECT_EQ(g_app.dial_on_start, 1u);
  // Not registered, so the dial request goes the cellular way; dialling it is the calls' part.
  const Received* dial = first(os::WM_COMMAND, QXCMD_DIAL);
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->lParam, QX_CALL_CELL);
  EXPECT_EQ(first(os::WM_COMMAND, QXCMD_HANGUP), nullptr);
}

TEST_F(HandOver, AutoAnswerWithA) {
  EXPECT_EQ(second_start({"-a"}), 0);
  const Received* r = first(QXM_CALL_REQUEST);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->wParam, 0u);
  EXPECT_EQ(g_app.settings.bAutoAnswer, 1u);
  EXPECT_EQ(g_app.dial_box[0], 0);
  EXPECT_EQ(g_app.dial_on_start, 0u);
  EXPECT_EQ(first(os::WM_COMMAND, QXCMD_DIAL), nullptr);
}

TEST_F(HandOver, HangUpWithH) {
  EXPECT_EQ(second_start({"-h"}), 0);
  const Received* r = first(os::WM_COMMAND, QXCMD_HANGUP);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lParam, QX_CALL_VOIP);
  EXPECT_EQ(first(QXM_CALL_REQUEST), nullptr);
}

TEST_F(HandOver, HangUpWithHWhileAutoAnswerIsStored) {
  // Auto-answer kept in the settings is no -a of this start: -h still hangs up.
  os::RegSetDword(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"bAutoAnswer", 1);
  os::RegFlush();
  os::RegClose();
  EXPECT_EQ(second_start({"-h"}), 0);
  const Received* r = first(os::WM_COMMAND, QXCMD_HANGUP);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lParam, QX_CALL_VOIP);
  EXPECT_EQ(first(QXM_CALL_REQUEST), nullptr);
}

TEST_F(HandOver, DashNOnlyBringsTheWindowToTheFront) {
  EXPECT_EQ(second_start({"-i", "-n"}), 0);
  ASSERT_NE(first(QXM_CALL_REQUEST), nullptr);
  EXPECT_EQ(g_app.dial_on_start, 0u);
  EXPECT_EQ(first(os::WM_COMMAND, QXCMD_DIAL), nullptr);
}

TEST_F(HandOver, RequestDuringACallIsDropped) {
  g_app.call.connected = 1;
  qxTextCopy(g_app.dial_box, u"777");
  EXPECT_EQ(second_start({"-i", "555"}), 0);
  ASSERT_NE(first(QXM_CALL_REQUEST), nullptr);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"777");
  EXPECT_EQ(first(os::WM_COMMAND, QXCMD_DIAL), nullptr);
}

TEST_F(HandOver, LongNumberIsCutToItsField) {
  std::string number(600, '9');
  EXPECT_EQ(second_start({"-i", number}), 0);
  ASSERT_NE(first(QXM_CALL_REQUEST), nullptr);
  EXPECT_EQ(qxTextLen(g_app.dial_box), static_cast<size_t>(QX_TEXT_MAX - 1));
}

// A window titled "Calendar" is told WM_CLOSE and then WM_DESTROY by a starting phone, before
// anything else of its start. (The window is this process's: a window of another program
// takes WM_CLOSE from outside, but its own layer refuses an outside WM_DESTROY.)
std::vector<os::UINT> g_calendar;
os::LRESULT calendar_proc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_CLOSE || m == os::WM_DESTROY) {
    g_calendar.push_back(m);
    return 0;
  }
  return os::DefWindowProc(w, m, wp, lp);
}

class CalendarAtStart : public AppRootTest {};

TEST_F(CalendarAtStart, ARunningCalendarIsToldToCloseAndThatItIsDestroyed) {
  os::ScreenSetup(240, 320, 96, false);
  os::WNDCLASS wc{};
  wc.lpfnWndProc = calendar_proc;
  wc.lpszClassName = u"CalendarClass";
  ASSERT_TRUE(os::RegisterClass(&wc));
  os::HWND calendar = os::CreateWindowEx(0, u"CalendarClass", u"Calendar", os::WS_VISIBLE, 0, 26, 100, 100, nullptr,
                                         nullptr, nullptr, nullptr);
  ASSERT_NE(calendar, nullptr);
  g_calendar.clear();
  EXPECT_EQ(qxStartupPrepare(0, u""), 1) << "the first instance";
  qxInstanceRelease();
  EXPECT_EQ(g_calendar, (std::vector<os::UINT>{os::WM_CLOSE, os::WM_DESTROY}));
  os::DestroyWindow(calendar);
  os::UnregisterClass(u"CalendarClass");
}

}  // namespace
