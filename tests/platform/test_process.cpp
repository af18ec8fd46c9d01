// Starting programs: the exact command line as one argument, waiting while the caller's
// window keeps painting, a missing program, the updater's command line and path, the
// system's installer found by its handheld path, and closing another window with WM_CLOSE.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "os/gdi/gdi.h"
#include "os/kernel/paths.h"
#include "os/kernel/process.h"
#include "os/kernel/text.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

const std::string kPeer = std::string(DUVRA_BINARY_DIR) + "/bin/duvra_process_peer";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = root_.root() + "/peer.out";
    root_.SetEnv("PEER_OUT", out_.c_str());
  }
  TempRoot root_;
  std::string out_;
};

TEST_F(Processes, CommandLineArrivesWholeAndExitCodeIsRead) {
  const std::u16string program = Widen(kPeer);
  const char16_t* line = u"-i 555 0100 \"quoted\" $HOME;echo x exit=7";
  PROCESS_INFORMATION info;
  ASSERT_TRUE(CreateProcess(program.c_str(), line, &info));
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(info.hProcess);
  EXPECT_EQ(ReadAll(out_), "1\n-i 555 0100 \"quoted\" $HOME;echo x exit=7\n");
}

TEST_F(Processes, MissingProgramReturnsAtOnceAlsoWhenWaiting) {
  qxProcessRun(u"\\Windows\\nothing-here.exe", u"x", 1, 500);
  qxProcessRun(u"/nonexistent/program", u"x", 0, 500);
  EXPECT_FALSE(std::filesystem::exists(out_));
}

std::atomic<int> g_paints{0};
LRESULT Painted(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);
    EndPaint(w, &ps);
    ++g_paints;
    return 0;
  }
  return DefWindowProc(w, m, wp, lp);
}

TEST_F(Processes, WaitingKeepsTheCallersWindowPaintedUntilTheProgramEnds) {
  ScreenSetup(240, 320, 96, false);
  RegisterWindowClass(u"Waiter", Painted);
  HWND w = CreateWindowEx(0, u"Waiter", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr, nullptr,
                          nullptr);
  ud::Settle();
  const int before = g_paints.load();
  std::atomic<bool> stop{false};
  // Another thread keeps invalidating the window while the caller waits.
  std::thread other([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      InvalidateRect(w, nullptr, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  qxProcessRun(Widen(kPeer).c_str(), u"sleep=1500 exit=3", 1, 200);
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  other.join();
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(std::filesystem::exists(out_));
  EXPECT_GT(g_paints.load(), before);
  DestroyWindow(w);
}

TEST_F(Processes, UpdaterStartedFromItsFolderWithItsCommandLine) {
  char16_t line[64];
  qxUpdaterCommandLine(u"ZenvaroDuvra", 1, line, 64);
  EXPECT_EQ(std::u16string(line), u"-a -c ZenvaroDuvra");
  qxUpdaterCommandLine(u"ZenvaroDuvra", 0, line, 64);
  EXPECT_EQ(std::u16string(line), u"-c ZenvaroDuvra");
  // The updater program in \Program Files\App of the device root.
  const std::string folder = root_.root() + "/Program Files/App";
  ASSERT_TRUE(MakeDirs(folder));
  std::filesystem::copy_file(kPeer, folder + "/qxUpdater.exe");
  qxUpdaterStart(u"\\Program Files\\App", u"ZenvaroDuvra", 0);
  ASSERT_TRUE(ud::WaitUntil([&] { return ReadAll(out_).find('\n', 2) != std::string::npos; }, 20000));
  EXPECT_EQ(ReadAll(out_), "1\n-c ZenvaroDuvra\n");
  // A folder too long for the path starts nothing rather than a cut name.
  std::filesystem::remove(out_);
  qxUpdaterStart(std::u16string(300, u'a').c_str(), u"ZenvaroDuvra", 1);
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(Processes, SystemInstallerIsFoundByItsHandheldPath) {
  PROCESS_INFORMATION info;
  // No package named: the installer says so and ends with a failure code.
  ASSERT_TRUE(CreateProcess(u"\\Windows\\wceload.exe", u"", &info));
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_NE(code, 0u);
  CloseHandle(info.hProcess);
  // Only plain names are looked up beside the program.
  EXPECT_FALSE(CreateProcess(u"\\Windows\\..\\bin\\wceload.exe", u"", &info));
}

struct Closable {
  int closes = 0;
  int destroys = 0;
};
Closable g_closable;
LRESULT ClosableProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) {
    ++g_closable.closes;
    return 0;  // it decides for itself whether to go
  }
  if (m == WM_DESTROY) ++g_closable.destroys;
  return DefWindowProc(w, m, wp, lp);
}

TEST(WindowClose, OnlyAsksWithWmClose) {
  ScreenSetup(240, 320, 96, false);
  RegisterWindowClass(u"ClosableClass", ClosableProc);
  HWND w = CreateWindowEx(0, u"ClosableClass", u"Calendar", WS_POPUP | WS_VISIBLE, 0, 26, 100, 100, nullptr,
                          nullptr, nullptr, nullptr);
  EXPECT_EQ(qxWindowClose(u"NoSuchClass"), 0);
  EXPECT_EQ(qxWindowClose(u"ClosableClass"), 1);
  EXPECT_EQ(qxWindowCloseByTitle(u"Calendar"), 1);
  EXPECT_EQ(qxWindowCloseByTitle(u"Nothing"), 0);
  ASSERT_TRUE(ud::WaitUntil([] { return g_closable.closes == 2; }));
  EXPECT_EQ(g_closable.destroys, 0);
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
}

}  // namespace
