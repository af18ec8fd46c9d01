// Windows across processes: a second process's window is found by class and title, gets
// posted and sent messages (the send waits for its handling, and the other process reads
// this process's window text meanwhile); another user is refused; messages whose
// parameters would point into the sender's memory are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os/kernel/paths.h"
#include "os/user/ipc.h"
#include "os/user/controls.h"
#include "os/user/window.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

extern char** environ;

using namespace os;
namespace ud = ui_driver;

namespace {

struct Peer {
  pid_t pid = -1;
  Peer() {
    std::string path = std::string(DUVRA_TEST_BIN_DIR) + "/ipc_peer";
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  // What became of the peer, for a failure's message: still running, or how it ended, and
  // whether its window socket is there.
  std::string State() {
    const pid_t id = pid;
    std::string state = "peer " + std::to_string(id);
    int status = 0;
    if (id <= 0) return state + " never started";
    if (waitpid(id, &status, WNOHANG) == id) {
      state += WIFEXITED(status)     ? " exited with " + std::to_string(WEXITSTATUS(status))
               : WIFSIGNALED(status) ? " ended by signal " + std::to_string(WTERMSIG(status))
                                     : " ended";
      pid = -1;
    } else {
      state += " runs";
    }
    struct stat st {};
    const std::string socket = RuntimeDir() + "/win-" + std::to_string(id) + ".sock";
    state += ::stat(socket.c_str(), &st) == 0 ? ", its socket is there" : ", its socket is gone";
    return state;
  }
  ~Peer() {
    if (pid <= 0) return;
    // Bounded wait for its own exit, then make sure.
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return;
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

HWND WaitForPeer() {
  HWND found = nullptr;
  ud::WaitUntil([&] { return (found = FindWindow(u"PeerWindow", nullptr)) != nullptr; }, 10000);
  return found;
}

LRESULT Plain(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); }

}  // namespace

TEST(Ipc, FindPostSendAndReadTextAcrossProcesses) {
  TempRoot root;
  ScreenSetup(240, 320, 96, false);
  RegisterWindowClass(u"Local", Plain);
  // This process's own window, with a text the peer reads during a send.
  HWND number = CreateWindowEx(0, u"Local", u"555 1234", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(number, nullptr);
  Peer peer;
  ASSERT_GT(peer.pid, 0);
  HWND w = WaitForPeer();
  ASSERT_NE(w, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(peer.pid));
  EXPECT_EQ(FindWindow(nullptr, u"Peer"), w);
  EXPECT_EQ(FindWindow(u"PeerWindow", u"Other"), nullptr);
  EXPECT_TRUE(IsWindow(w));
  char16_t text[64];
  EXPECT_EQ(GetWindowText(w, text, 64), 4);
  EXPECT_EQ(std::u16string(text), u"Peer");
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 14, 0), 42);
  // The peer reads our window's text while this thread waits in the send.
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 0, reinterpret_cast<LPARAM>(number)), 8);
  EXPECT_EQ(GetWindowText(w, text, 64), 8);
  EXPECT_EQ(std::u16string(text), u"555 1234");
  // A password edit's text stays in its own process.
  HWND password = CreateWindowEx(0, u"edit", u"s3cret", WS_POPUP | ES_PASSWORD, 0, 0, 80, 20, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 0, reinterpret_cast<LPARAM>(password)), 0);
  DestroyWindow(password);
  EXPECT_TRUE(PostMessage(w, WM_USER + 3, 7, 0));
  EXPECT_TRUE(ud::WaitUntil([&] {
    GetWindowText(w, text, 64);
    return std::u16string(text) == u"posted 7";
  }));
  // A text pointer or a timer procedure from another process is refused.
  EXPECT_FALSE(PostMessage(w, WM_SETTEXT, 0, 0x1234));
  EXPECT_FALSE(PostMessage(w, WM_TIMER, 1, 0x1234));
  EXPECT_EQ(SendMessage(w, WM_GETTEXT, 64, 0x1234), 0);
  EXPECT_TRUE(PostMessage(w, WM_CLOSE, 0, 0)) << peer.State();
  EXPECT_TRUE(ud::WaitUntil([&] { return !IsWindow(w); }, 10000));
  DestroyWindow(number);
  ipc::StopServer();
}

// The layer's own controls take pointers in their private-range messages (a toolbar's
// TB_ADDBUTTONS reads button records from lParam), so another process may not deliver
// those; WM_DESTROY is not delivered either (closing is asked with WM_CLOSE); and a
// program's filter refuses what it names. The peer stays up and answers.
TEST(Ipc, ControlMessagesAndFilteredMessagesFromAnotherProcessAreRefused) {
  TempRoot root;
  ScreenSetup(240, 320, 96, false);
  Peer peer;
  ASSERT_GT(peer.pid, 0);
  HWND w = WaitForPeer();
  ASSERT_NE(w, nullptr);
  HWND bar = FindWindow(u"ToolbarWindow32", u"PeerBar");
  ASSERT_NE(bar, nullptr);
  const LPARAM wild = static_cast<LPARAM>(0x4141414141LL);
  EXPECT_FALSE(PostMessage(bar, TB_ADDBUTTONS, 1, wild));
  EXPECT_FALSE(PostMessage(bar, TB_GETBUTTON, 0, wild));
  EXPECT_EQ(SendMessage(bar, TB_SETTOOLTIPS, 1, wild), 0);
  EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 0);
  // Another program's window is asked to close, never destroyed from here.
  EXPECT_FALSE(PostMessage(w, WM_DESTROY, 0, 0));
  EXPECT_EQ(SendMessage(w, WM_DESTROY, 0, 0), 0);
  // The peer's own class takes its private messages, except what its filter refuses.
  EXPECT_FALSE(PostMessage(w, WM_USER + 4, 0, 0));
  EXPECT_TRUE(PostMessage(w, WM_USER + 3, 5, 0));
  char16_t text[64] = {};
  EXPECT_TRUE(ud::WaitUntil([&] {
    GetWindowText(w, text, 64);
    return std::u16string(text) == u"posted 5";
  }, 10000));
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 14, 0), 42);
  EXPECT_TRUE(IsWindow(bar));
  PostMessage(w, WM_CLOSE, 0, 0);
  ud::WaitUntil([&] { return !IsWindow(w); }, 10000);
  ipc::StopServer();
}

TEST(Ipc, AnotherUserIsRefused) {
  TempRoot root;
  ScreenSetup(240, 320, 96, false);
  EXPECT_TRUE(ipc::PeerAllowed(getuid()));
  EXPECT_FALSE(ipc::PeerAllowed(getuid() + 1));
  RegisterWindowClass(u"Local", Plain);
  HWND mine = CreateWindowEx(0, u"Local", u"Mine", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  Peer peer;
  ASSERT_GT(peer.pid, 0);
  HWND w = WaitForPeer();
  ASSERT_NE(w, nullptr);
  // Our listener now takes every caller for another user: the peer's read of our
  // window's text is refused, so it gets nothing.
  ipc::ForgePeerUidForTests(static_cast<int>(getuid()) + 1);
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 0, reinterpret_cast<LPARAM>(mine)), 0);
  ipc::ForgePeerUidForTests(-1);
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 0, reinterpret_cast<LPARAM>(mine)), 4);
  PostMessage(w, WM_CLOSE, 0, 0);
  ud::WaitUntil([&] { return !IsWindow(w); }, 10000);
  DestroyWindow(mine);
  ipc::StopServer();
}

// A process binds its socket before it listens on it. A search that meets the socket in
// between is refused, and must not take it for the leftover of an ended process: the
// socket stays while its process is there, and goes once the process has ended.
TEST(Ipc, ASocketNotYetListenedOnStaysWhileItsProcessLives) {
  TempRoot root;
  ScreenSetup(240, 320, 96, false);
  pid_t child = -1;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  const std::string path = RuntimeDir() + "/win-" + std::to_string(child) + ".sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct stat st{};
  EXPECT_EQ(FindWindow(u"NoSuchClass", nullptr), nullptr);
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << "the socket of a living process was removed";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(FindWindow(u"NoSuchClass", nullptr), nullptr);
  EXPECT_NE(::stat(path.c_str(), &st), 0) << "the socket of an ended process stays";
  ::close(fd);
}
