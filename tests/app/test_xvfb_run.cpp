// The phone under a real X server: a private Xvfb, the program make run builds (bin/duvra)
// with DISPLAY set, its window found with xdotool and captured with ImageMagick's import.
// The picture X shows of the main window must match the layer's own reviewed screenshot of
// the same screen (tests/data/app/main_portrait.png) wherever the menu bar does not cover it.
// On a mismatch the failure names the rectangle that differs and keeps the last capture
// beside the test programs (app_main_portrait.x_capture.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "os/gdi/gdi.h"
#include "tests/support/ui_driver.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"
#include "tests/support/need.h"

extern char** environ;

namespace {

using duvra_test::RunProgram;

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Asks the program to end, and kills it when it has not within thirty seconds (a sanitized
// build on a loaded machine takes its time to close).
int Stop(pid_t pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// Pixels of the reference's first `rows` rows that differ from the capture's part at (x, y);
// -1 when a picture cannot be read or the reference does not fit. `where` gets the rectangle
// (in the reference) that holds them all.
long Differing(const std::string& capture, int x, int y, const std::string& reference, int rows, std::string* where) {
  os::Surface* c = os::LoadSurfacePng(capture.c_str());
  os::Surface* r = os::LoadSurfacePng(reference.c_str());
  long diff = -1;
  if (c && r && x + r->width <= c->width && y + r->height <= c->height) {
    diff = 0;
    int left = r->width, top = r->height, right = -1, bottom = -1;
    for (int j = 0; j < r->height && j < rows; ++j)
      for (int i = 0; i < r->width; ++i)
        if ((c->pixels[(y + j) * c->stride + x + i] & 0xFFFFFF) != (r->pixels[j * r->stride + i] & 0xFFFFFF)) {
          ++diff;
          left = std::min(left, i);
          right = std::max(right, i);
          top = std::min(top, j);
          bottom = std::max(bottom, j);
        }
    *where = diff == 0 ? "" : "x " + std::to_string(left) + "-" + std::to_string(right) + ", y " + std::to_string(top) + "-" + std::to_string(bottom);
  }
  if (c) os::DestroySurface(c);
  if (r) os::DestroySurface(r);
  return diff;
}

// The phone's window comes up within this on a machine at a load of 60 (a sanitized build
// starting beside a full test run); it is waited for, not slept.
constexpr int kWindowWithinMs = 120000;

class XvfbRun : public AppRootTest {};

TEST_F(XvfbRun, MainScreenSeenThroughXMatchesTheLayersOwn) {
  DUVRA_NEED_PROGRAM("Xvfb");
  DUVRA_NEED_PROGRAM("xdotool");
  DUVRA_NEED_PROGRAM("import");
  duvra_test::Xvfb server(640, 480);
  ASSERT_TRUE(server.ok());
  server.Export();
  temp_.SetEnv("DUVRA_SCREEN", "240x320@96");
  AccountPreset();
  os::RegClose();

  pid_t phone = Spawn({std::string(DUVRA_BINARY_DIR) + "/bin/duvra"});
  ASSERT_GT(phone, 0);
  duvra_test::XProgramWindow window(server.display(), "Duvra");
  const bool appeared = window.Wait(kWindowWithinMs);
  std::string reference = std::string(DUVRA_SOURCE_DIR) + "/tests/data/app/main_portrait.png";
  std::string capture = dir_ + "/x_capture.png";
  long diff = -1;
  std::string where;
  if (appeared) {
    // The main screen is up once X shows what the layer drew; taken again until it matches,
    // each time from the phone's window of that moment.
    ui_driver::WaitUntil(
        [&] {
          const std::string now = window.Find();
          if (now.empty() || RunProgram({"import", "-window", now, capture}, server.display()) != 0) return false;
          // The menu bar covers the bottom 26 pixels of the screen, below the keypad.
          diff = Differing(capture, 0, 26, reference, 320 - 26 - 26, &where);
          return diff == 0;
        },
        60000);
  }
  int status = Stop(phone);
  ASSERT_TRUE(appeared) << "no phone window appeared on " << server.display();
  if (diff != 0) {
    // The test's folder goes with it: the last capture is kept beside the test programs.
    const std::string kept = std::string(DUVRA_BINARY_DIR) + "/app_main_portrait.x_capture.png";
    std::error_code error;
    const bool copied =
        std::filesystem::copy_file(capture, kept, std::filesystem::copy_options::overwrite_existing, error);
    ADD_FAILURE() << "X shows another picture than " << reference << ": "
                  << (diff < 0 ? "the capture cannot be read or is smaller"
                               : std::to_string(diff) + " pixels differ (" + where + ")")
                  << (copied ? "; the last capture is kept as " + kept
                             : "; no capture could be kept (" + error.message() + ")");
  }
  // The program ends in order on SIGTERM (no leak report, no crash under the sanitizers).
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
}

}  // namespace
