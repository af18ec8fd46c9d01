#include "tests/support/interop.h"
#include "tests/support/need.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool reap(InteropProcess* p, bool block) {
  if (p->pid <= 0) return true;
  int status = 0;
  pid_t r = waitpid(p->pid, &status, block ? 0 : WNOHANG);
  if (r == p->pid) {
    p->exit_status = WIFEXITED(status) ? WEXITSTATUS(status)
                                       : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    p->pid = -1;
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    p->pid = -1;
    return true;
  }
  return false;
}

}  // namespace

bool interop_start(InteropProcess* p, const std::string& program,
                   const std::vector<std::string>& args, const std::string& stderr_path) {
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return false;
  }
  p->pid = pid;
  p->stdin_fd = in_pipe[1];
  p->stdout_fd = out_pipe[0];
  p->pending.clear();
  p->exit_status = -1;
  return true;
}

bool interop_send_line(InteropProcess* p, const std::string& line) {
  if (p->stdin_fd < 0) return false;
  std::string data = line + "\n";
  size_t done = 0;
  for (int tries = 0; done < data.size() && tries < 100; ++tries) {
    ssize_t n = write(p->stdin_fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return done == data.size();
}

std::string interop_notice_text(const std::string& line) {
  static const char kStamp[] = "00:00:00.000 ";
  const size_t stamp = sizeof kStamp - 1;
  if (line.size() < stamp + 3) return line;
  for (size_t i = 0; i < stamp; ++i) {
    bool digit = kStamp[i] == '0';
    if (digit ? !(line[i] >= '0' && line[i] <= '9') : line[i] != kStamp[i]) return line;
  }
  size_t i = stamp;
  while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') || line[i] == '-' ||
                             (line[i] >= '0' && line[i] <= '9')))
    ++i;
  if (i == stamp || i + 1 >= line.size() || line[i] != ' ' || line[i + 1] < '0' ||
      line[i + 1] > '9')
    return line;
  return line.substr(i + 1);
}

bool interop_read_line(InteropProcess* p, std::string* line, int timeout_ms) {
  std::string raw;
  if (!interop_read_raw_line(p, &raw, timeout_ms)) return false;
  if (line) *line = interop_notice_text(raw);
  return true;
}

bool interop_read_raw_line(InteropProcess* p, std::string* line, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = p->pending.find('\n');
    if (nl != std::string::npos) {
      if (line) *line = p->pending.substr(0, nl);
      p->pending.erase(0, nl + 1);
      return true;
    }
    if (p->stdout_fd < 0) return false;
    int left = remaining_ms(deadline);
    if (left <= 0) return false;
    pollfd pfd{p->stdout_fd, POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = read(p->stdout_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(p->stdout_fd);
      p->stdout_fd = -1;
      continue;
    }
    p->pending.append(buf, static_cast<size_t>(n));
  }
}

bool interop_wait_line(InteropProcess* p, const std::string& prefix, int timeout_ms,
                       std::string* line, std::vector<std::string>* seen) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got;
  while (interop_read_line(p, &got, remaining_ms(deadline))) {
    if (seen) seen->push_back(got);
    if (got.compare(0, prefix.size(), prefix) == 0) {
      if (line) *line = got;
      return true;
    }
  }
  return false;
}

bool interop_wait_lines(InteropProcess* p, const std::vector<std::string>& prefixes, int timeout_ms,
                        std::vector<std::string>* seen) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<bool> found(prefixes.size(), false);
  auto all = [&] { return std::find(found.begin(), found.end(), false) == found.end(); };
  std::string got;
  while (!all() && interop_read_line(p, &got, remaining_ms(deadline))) {
    if (seen) seen->push_back(got);
    for (size_t i = 0; i < prefixes.size(); ++i)
      if (!found[i] && got.compare(0, prefixes[i].size(), prefixes[i]) == 0) {
        found[i] = true;
        break;
      }
  }
  return all();
}

bool interop_wait_exit(InteropProcess* p, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (reap(p, false)) return true;
    if (remaining_ms(deadline) <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int interop_stop(InteropProcess* p, int grace_ms) {
  if (p->stdin_fd >= 0) {
    close(p->stdin_fd);
    p->stdin_fd = -1;
  }
  if (p->pid > 0 && !interop_wait_exit(p, grace_ms)) {
    kill(p->pid, SIGTERM);
    if (!interop_wait_exit(p, grace_ms)) {
      kill(p->pid, SIGKILL);
      reap(p, true);
    }
  }
  if (p->stdout_fd >= 0) {
    close(p->stdout_fd);
    p->stdout_fd = -1;
  }
  return p->exit_status;
}

std::string interop_find_program(const std::string& name) { return duvra_test::FindInPath(name); }
