// A program's top-level window on a private X server (xvfb.h), found by its title with
// xdotool, and clicks at points of it. The window is looked up again for every click, not
// kept from the first search: a program may replace its window while it starts (a desktop
// library that swaps the one it showed first for another), and on a busy machine a search
// can catch the one that is about to go. A click that X could not deliver, or that went to
// a window that was replaced meanwhile, is reported as not delivered; the caller repeats
// what it was doing, in the window of that moment.
#pragma once

#include <string>

namespace duvra_test {

class XProgramWindow {
 public:
  // `title` is xdotool's pattern for the window's name (a regular expression).
  XProgramWindow(std::string display, std::string title);

  // The visible window of that name now, the newest when there are more; empty when none.
  std::string Find() const;
  // Waits up to timeout_ms for a visible window; true once there is one (id() names it).
  bool Wait(int timeout_ms);
  // The window of the last search that found one; empty before.
  const std::string& id() const { return id_; }

  // One left click at (x, y) of the window of this moment. False when there was no window,
  // xdotool failed, or the window was no longer the program's after the click (the click may
  // then have gone nowhere); in those cases it first waits, up to wait_ms, for a window
  // other than the one just used to come up.
  bool Click(int x, int y, int wait_ms = 10000);
  // Why the last click failed (xdotool's words), for a failure message.
  const std::string& last_error() const { return last_error_; }

 private:
  std::string display_, title_, id_, last_error_;
};

}  // namespace duvra_test
