// The phone program without a display ends in order when it is told to end: SIGTERM (a
// service manager, kill) and SIGINT (Ctrl-C in its terminal) close its main window as the
// desktop's close button does, so the program runs its own shutdown and exits with 0, with
// no sanitizer report, instead of being cut off by the signal. With nobody to see its screen,
// it writes its status line to standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/lcd.h"
#include "app/mainwnd.h"
#include "app_fixture.h"
#include "os/registry/registry.h"
#include "os/user/window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts bin/duvra with its standard error going to the file; the pid, or -1.
pid_t SpawnPhone(const std::string& error_file) {
  std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/duvra";
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// Waits up to timeout_ms for the process to end; its wait status, or -1 when it has not.
int WaitExit(pid_t pid, int timeout_ms) {
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Describe(int status) {
  if (status == -1) return "still running after 30 s";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

class HeadlessClose : public AppRootTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    temp_.SetEnv("DUVRA_HEADLESS", "1");
    temp_.SetEnv("DUVRA_AUDIO", "null");
    // An account without registration: no first-setup dialog, nothing sent to a registrar.
    AccountPreset();
    os::RegClose();
  }
  void TearDown() override {
    if (phone_ > 0 && WaitExit(phone_, 0) == -1) {
      kill(phone_, SIGKILL);
      waitpid(phone_, nullptr, 0);
    }
  }
  pid_t phone_ = -1;
};

TEST_P(HeadlessClose, SignalClosesThePhoneInOrder) {
  const int signal_number = GetParam();
  const std::string errors = dir_ + "/duvra.stderr";
  phone_ = SpawnPhone(errors);
  ASSERT_GT(phone_, 0);
  // The phone is up once its main window can be found from another process (60 s at most).
  bool found = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!found && Clock::now() < deadline && WaitExit(phone_, 0) == -1) {
    found = os::FindWindow(QX_MAIN_CLASS, nullptr) != nullptr;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(found) << "no phone window appeared; standard error:\n" << ReadAll(errors);
  // Its start-up shows on the terminal as status lines.
  bool shown = false;
  const auto shown_by = Clock::now() + std::chrono::seconds(30);
  while (!shown && Clock::now() < shown_by && WaitExit(phone_, 0) == -1) {
    shown = ReadAll(errors).find(" status: loading application ...\n") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(shown) << "standard error:\n" << ReadAll(errors);

  ASSERT_EQ(kill(phone_, signal_number), 0);
  const int status = WaitExit(phone_, 30000);
  const std::string report = ReadAll(errors);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << Describe(status) << "; standard error:\n" << report;
  EXPECT_EQ(report.find("Sanitizer"), std::string::npos) << report;
  EXPECT_EQ(report.find("runtime error"), std::string::npos) << report;
  if (status != -1) phone_ = -1;
  // The window went with the program.
  EXPECT_EQ(os::FindWindow(QX_MAIN_CLASS, nullptr), nullptr);
}

// A status text may carry a peer's words (a caller's name): on the terminal its control
// characters are shown as '?', so no peer can move the cursor or clear the screen.
TEST(HeadlessStatus, StatusTextsReachStandardErrorWithoutControlCharacters) {
  ::testing::internal::CaptureStderr();
  qxLcdStatusText(u"incoming: \x1b[2Jbob\r\n\x7f\u00e9");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(" status: incoming: ?[2Jbob???\u00e9\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  // One line, led by the time of day.
  ASSERT_GE(out.size(), 13u);
  EXPECT_EQ(out[2], ':');
  EXPECT_EQ(out[8], '.');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessClose, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

}  // namespace
