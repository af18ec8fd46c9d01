// A private X server for tests: Xvfb started on a display number it picks itself (so
// tests running side by side never share one), stopped by the destructor. Programs run
// against it (xdotool, import) are started without a shell and bounded in time.
#pragma once

#include <string>
#include <vector>

namespace duvra_test {

class Xvfb {
 public:
  // Starts "Xvfb -displayfd ... -screen 0 WxHx24 -nolisten tcp" and waits (up to 20 s)
  // until it accepts connections. ok() tells whether it did.
  Xvfb(int width = 640, int height = 480);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":N"
  const std::string& display() const { return display_; }
  // Sets $DISPLAY to this server for the calling process, clears $WAYLAND_DISPLAY and
  // $DUVRA_HEADLESS, and turns D-Bus session lookups off (the server has no session bus).
  void Export() const;

 private:
  void Start(int width, int height);
  int pid_ = -1;
  std::string display_;
};

// Runs argv (argv[0] found on the path) with $DISPLAY set to `display`, waits up to
// timeout_ms, and returns its exit status (-1 when it could not start or timed out, in
// which case it is killed); its standard output goes to *out when given.
int RunProgram(const std::vector<std::string>& argv, const std::string& display,
               std::string* out = nullptr, int timeout_ms = 10000);

// True when the named program is on the path.
bool HaveProgram(const std::string& name);

}  // namespace duvra_test
