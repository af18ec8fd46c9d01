// The phone under a real X server: Xvfb, the program make run builds (bin/duvra) with
// DISPLAY set, its window found with xdotool and captured with ImageMagick's import; the
// picture X shows of the main window must match the layer's own reviewed screenshot of the
// same screen (tests/data/app/main_portrait.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "os/gdi.h"
#include "os/window.h"

extern char** environ;

namespace {

bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

pid_t spawn(std::vector<std::string> args, int out_fd = -1) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// Differing pixels between the capture's part (x, y, w, h) and the reference; -1 when a
// picture cannot be read or does not fit.
long compare(const std::string& capture, int x, int y, const std::string& reference) {
  os::Surface* c = os::LoadSurfacePng(capture.c_str());
  os::Surface* r = os::LoadSurfacePng(reference.c_str());
  long diff = -1;
  if (c && r && x + r->width <= c->width && y + r->height <= c->height) {
    diff = 0;
    for (int j = 0; j < r->height; ++j)
      for (int i = 0; i < r->width; ++i)
        if ((c->pixels[(y + j) * c->stride + x + i] & 0xFFFFFF) != (r->pixels[j * r->stride + i] & 0xFFFFFF)) ++diff;
  }
  if (c) os::DestroySurface(c);
  if (r) os::DestroySurface(r);
  return diff;
}

class XvfbRun : public AppRootTest {};

TEST_F(XvfbRun, MainScreenSeenThroughXMatchesTheLayersOwn) {
  for (const char* tool : {"Xvfb", "xdotool", "import"})
    ASSERT_TRUE(have(tool)) << tool << " is missing (scripts/deps/app.txt installs it)";
  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten",
                      "tcp"});
  close(fds[1]);
  ASSERT_GT(xvfb, 0);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  std::string display = ":" + number;
  temp_.SetEnv("DISPLAY", display.c_str());
  temp_.SetEnv("DUVRA_SCREEN", "240x320@96");
  // The phone shows its screen in a real window only when the window layer does so.
  if (!os::ScreenSetup(240, 320, 96, true)) {
    stop(xvfb);
    GTEST_SKIP() << "the window layer shows no real window on " << display << " in this build";
  }

  pid_t phone = spawn({std::string(DUVRA_BINARY_DIR) + "/bin/duvra"});
  ASSERT_GT(phone, 0);
  std::string window = run("timeout 20 xdotool search --sync --onlyvisible --name 'Zenvaro' | head -1");
  std::string reference = std::string(DUVRA_SOURCE_DIR) + "/tests/data/app/main_portrait.png";
  std::string capture = dir_ + "/x_capture.png";
  long diff = -1;
  if (!window.empty()) {
    // The main screen is up once X shows what the layer drew; poll with a deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      run("import -display " + display + " -window " + window + " " + capture + " 2>/dev/null");
      diff = compare(capture, 0, 26, reference);
      if (diff == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  stop(phone);
  stop(xvfb);
  ASSERT_FALSE(window.empty()) << "no phone window appeared on " << display;
  EXPECT_EQ(diff, 0) << "X shows another picture than " << reference << "; capture: " << capture;
}

}  // namespace
