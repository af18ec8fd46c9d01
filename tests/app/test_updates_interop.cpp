// The Updates command end to end, with the real programs: bin/duvra runs in its own process
// with a stored account, its main window is given the Updates command as its menu gives it,
// the phone starts qxUpdater in automatic mode, the updater reads the version description
// from a local HTTP site, fetches and checks the package, asks the phone to close (the
// phone ends), runs the installer (our wceload), which unpacks the package into the device
// root, and then closes itself.
//
// The test makes itself the subreaper of its descendants, so the updater, left without a
// parent when the phone ends, is reaped (or stopped) here and never outlives the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "os/user/window.h"
#include "tests/app/app_fixture.h"
#include "tests/updater/update_site.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Polls cond every 20 ms until it holds or timeout_ms of real time have passed.
bool PollUntil(const std::function<bool()>& cond, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int i = 0; i < 100000; ++i) {
    if (cond()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The children of this process whose program is `name` (from /proc).
std::vector<pid_t> ChildrenNamed(const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ..."; comm may hold blanks, so read after the last ')'.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    pid_t ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid() && comm == name.substr(0, 15) && state != 'Z') found.push_back(std::stoi(pid));
  }
  return found;
}

class Updates : public AppRootTest {
 protected:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void TearDown() override {
    // Whatever of ours still runs (a failed run) is stopped and reaped.
    if (phone_ > 0 && waitpid(phone_, nullptr, WNOHANG) == 0) {
      kill(phone_, SIGKILL);
      waitpid(phone_, nullptr, 0);
    }
    for (const char* name : {"qxUpdater", "wceload"})
      for (pid_t pid : ChildrenNamed(name)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  pid_t Spawn(const std::string& program) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
  }

  pid_t phone_ = -1;
};

TEST_F(Updates, CommandStartsTheUpdaterWhichClosesThePhoneAndInstallsTheNewerPackage) {
  UpdateSite site;
  ASSERT_TRUE(site.Start(dir_, false)) << "python3 missing";
  std::string package;
  ASSERT_TRUE(site.PutPackage("duvra.cab", {{"Program Files/Duvra/duvra.txt", "version 6"}}, &package))
      << "gcab missing";
  site.Put("duvra.ini", "[Duvra]\r\nversion=6\r\nfile=duvra.cab\r\nfilesize=" + std::to_string(package.size()) +
                            "\r\nsha256=" + UpdateSite::Sha256Hex(package) + "\r\n");
  WriteFile(temp_.root() + "/My Documents/QXDuvraUI/qxAppUpdate.ini",
            "[main]\r\nurl=" + site.base() + "\r\nini=duvra.ini\r\nproduct=Duvra\r\nversion=5\r\n");
  WriteFile(temp_.root() + "/Program Files/Duvra/duvra.txt", "version 5");
  temp_.SetEnv("DUVRA_DEVICE_OS_VERSION", "4.21");
  AccountPreset();
  os::RegClose();

  phone_ = Spawn(std::string(DUVRA_BINARY_DIR) + "/bin/duvra");
  ASSERT_GT(phone_, 0);
  os::HWND window = nullptr;
  ASSERT_TRUE(PollUntil([&] { return (window = os::FindWindow(u"ZenvaroDuvra", nullptr)) != nullptr; }, 60000))
      << "the phone's window did not appear";
  ASSERT_TRUE(os::PostMessage(window, os::WM_COMMAND, QXCMD_UPDATES, 0));

  // The updater closes the phone: it ends by itself, in order.
  int status = -1;
  const bool ended = PollUntil([&] { return waitpid(phone_, &status, WNOHANG) == phone_; }, 90000);
  ASSERT_TRUE(ended) << "the phone is still running; site requests: " << site.Requests().size();
  phone_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  // The package is installed, and the updater (now ours to reap) closes its window and ends.
  EXPECT_TRUE(PollUntil([&] { return ReadFile(temp_.root() + "/Program Files/Duvra/duvra.txt") == "version 6"; },
                        60000));
  const bool updater_ended = PollUntil(
      [&] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return ChildrenNamed("qxUpdater").empty();
      },
      60000);
  EXPECT_TRUE(updater_ended) << "the updater did not close itself";
  EXPECT_EQ(site.Requests(), (std::vector<std::string>{"/duvra.ini", "/duvra.cab"}));
  EXPECT_EQ(ReadFile(temp_.root() + "/Temp/duvra.cab"), package);
  // The local copy of the description is gone; nothing of the updater is left running.
  EXPECT_FALSE(std::filesystem::exists(temp_.root() + "/My Documents/QXDuvraUI/duvra.ini"));
  EXPECT_EQ(os::FindWindow(u"ZenvaroWebCheck", nullptr), nullptr);
}

}  // namespace
