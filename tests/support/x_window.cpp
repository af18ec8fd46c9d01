#include "tests/support/x_window.h"

#include <chrono>
#include <thread>
#include <utility>

#include "tests/support/xvfb.h"

namespace duvra_test {

namespace {

using Clock = std::chrono::steady_clock;

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

XProgramWindow::XProgramWindow(std::string display, std::string title)
    : display_(std::move(display)), title_(std::move(title)) {}

std::string XProgramWindow::Find() const {
  std::string out;
  if (RunProgram({"xdotool", "search", "--onlyvisible", "--name", title_}, display_, &out) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // xdotool lists the windows in stacking order, bottom first: a window mapped later is
  // above the earlier ones.
  std::string last = out.substr(out.find_last_of('\n') + 1);
  return AllDigits(last) ? last : "";
}

bool XProgramWindow::Wait(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int i = 0; i < 100000; ++i) {
    if (std::string now = Find(); !now.empty()) {
      id_ = now;
      return true;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool XProgramWindow::Click(int x, int y, int wait_ms) {
  const std::string window = Find();
  // After a refused click: the window that replaced `stale`, or `stale` itself once it has
  // stayed the visible one for a second (X was busy; the window is not going away).
  auto await_successor = [&](const std::string& stale) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(wait_ms);
    for (int i = 0; i < 100000 && Clock::now() < deadline; ++i) {
      const std::string now = Find();
      if (!now.empty() && (now != stale || Clock::now() - start >= std::chrono::seconds(1))) {
        id_ = now;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  if (window.empty()) {
    last_error_ = "no visible window named \"" + title_ + "\" on " + display_;
    await_successor("");
    return false;
  }
  id_ = window;
  // Through the shell only to keep xdotool's complaint (standard error) for the message; the
  // window is all digits, the point two numbers.
  const std::string command = "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1 2>&1";
  std::string out;
  const int status = RunProgram({"sh", "-c", command}, display_, &out);
  if (status != 0) {
    last_error_ = "xdotool exit " + std::to_string(status) + " clicking window " + window + ": " + out;
    await_successor(window);
    return false;
  }
  // The click went to the window's place on the screen: it reached the program only when
  // that window was still its window afterwards. A search that found nothing is asked again
  // (a search, too, can fail on a busy X server), so a delivered click is not taken for a
  // lost one and repeated.
  std::string after;
  for (int i = 0; i < 3 && after.empty(); ++i) after = Find();
  if (after != window) {
    last_error_ = "window " + window + " was replaced by \"" + after + "\" during the click";
    await_successor(window);
    return false;
  }
  return true;
}

}  // namespace duvra_test
