#include "tests/support/xvfb.h"
#include "tests/support/need.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace duvra_test {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Waits for the child's exit up to the deadline; kills it when it is late.
int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (MsLeft(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    poll(nullptr, 0, 10);
  }
}

}  // namespace

Xvfb::Xvfb(int width, int height) {
  if (!HaveProgram("Xvfb")) return;
  // Servers started side by side can race for one display number, and the loser exits at
  // once: a few tries, each bounded in time.
  for (int attempt = 0; attempt < 4 && display_.empty(); ++attempt) {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Reap(pid_, Clock::now() + std::chrono::seconds(5));
      pid_ = -1;
    }
    Start(width, height);
  }
}

void Xvfb::Start(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes descriptor 3 of the server, where it reports its number.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  // The number arrives, followed by a line end, once the server accepts connections.
  std::string number;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (MsLeft(deadline) > 0) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  size_t end = number.find('\n');
  if (end == std::string::npos || end == 0) return;
  // Appended, not prefixed: a colon put before a temporary string makes GCC's optimiser see
  // an overlapping copy that cannot happen (a false -Wrestrict at -O2).
  display_.assign(1, ':');
  display_.append(number, 0, end);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    Reap(pid_, Clock::now() + std::chrono::seconds(5));
  }
}

void Xvfb::Export() const {
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DUVRA_HEADLESS");
  // A private X server has no session bus; without this, D-Bus clients would try to
  // start one for it.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

int RunProgram(const std::vector<std::string>& args, const std::string& display,
               std::string* out, int timeout_ms) {
  int fds[2] = {-1, -1};
  if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The environment with DISPLAY replaced.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + display);
  std::vector<char*> envp = Argv(env);
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (out) close(fds[1]);
  if (rc != 0) {
    if (out) close(fds[0]);
    return -1;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (out) {
    out->clear();
    while (MsLeft(deadline) > 0) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
      char buf[4096];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
  }
  return Reap(pid, deadline);
}

bool HaveProgram(const std::string& name) { return !FindInPath(name).empty(); }

}  // namespace duvra_test
