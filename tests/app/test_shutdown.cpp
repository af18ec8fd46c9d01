// The phone's close ends the threads that play and fetch on their own: a looping event sound,
// a looping call-progress tone and a ring-media download still waiting for its server are
// all over when the entry returns, so none of them runs on into the program's exit (where
// the audio devices and the rest of the program's state are taken down under them). And the
// close takes the phone down in its order, watched from the windows it destroys.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/entry.h"
#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/wave/sound.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/fetch.h"
#include "platform/netinfo.h"
#include "platform/tones.h"
#include "tests/support/comm_fake.h"

namespace {

// A loopback server that takes connections and never answers: a download from it waits.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Case {
  const char* name;
  std::function<void()> start;      // on the window's thread, once the phone is up
  std::function<bool()> running;    // whether the thread it started is still at work
};

const Case* g_case = nullptr;
bool g_started = false;
bool g_closing = false;
bool g_was_running = false;
int g_ticks_left = 0;

// Starts the case once the phone is up, and closes the phone as soon as the case's thread is
// at work (or after 30 s of ticks without it).
void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_closing || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  if (!g_started) {
    g_started = true;
    g_case->start();
    g_ticks_left = 1500;
  }
  g_was_running = g_case->running();
  if (g_was_running || --g_ticks_left <= 0) {
    g_closing = true;
    os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
  }
}

class Shutdown : public AppRootTest {};

TEST_F(Shutdown, SoundsTonesAndDownloadsEndWithThePhone) {
  temp_.SetEnv("DUVRA_HEADLESS", "1");
  temp_.SetEnv("DUVRA_AUDIO", "null");
  // One WLAN adapter in the wireless table, so the WLAN information opens.
  const std::string wireless = temp_.root() + "/../wireless";
  std::ofstream(wireless) << "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
                             " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
                             " wlan0: 0000   54.  -56.  -256        0      0      0      0      0        0\n";
  temp_.SetEnv("DUVRA_NET_WIRELESS", wireless.c_str());
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  const std::u16string source =
      u"http://127.0.0.1:" + os::Widen(std::to_string(server.port())) + u"/ring.wav";
  const Case cases[] = {
      {"looping event sound", [] { qxEventSoundPlay(u"RingTone0", 1, 1); },
       [] { return os::GetSoundStatus().serial != 0; }},
      {"call-progress tone", [] { qxLineToneStart(0, nullptr, QX_TONE_RINGBACK); },
       [] { return qxLineTonePlaying() != 0 || os::GetSoundStatus().serial != 0; }},
      {"ring-media download",
       [&] { qxFetchStart(source.c_str(), u"\\Temp\\ring.wav", QXM_RING_MEDIA_READY, g_app.main_window); },
       [] { return qxFetchBusy() != 0; }},
      // Started by the first start-up stage when the WLAN information opens.
      {"WLAN signal timer", [] {},
       [] { return g_app_flags.signal_timer.load() != 0 && qxWlanPresent(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPreset();
    comm_fake_install();
    g_case = &c;
    g_started = false;
    g_closing = false;
    g_was_running = false;
    EXPECT_EQ(RunEntryWithTicks(on_tick), 0);
    EXPECT_TRUE(g_was_running) << "it ran while the phone was up";
    EXPECT_FALSE(c.running()) << "it ended with the phone";
    // Whatever the phone left behind ends here, before the next case.
    qxFetchShutdown();
    qxLineToneStop();
  }
}

}  // namespace

namespace {

// What was still there when a window of the phone received WM_DESTROY.
struct AtDestroy {
  bool seen = false;
  int comm_stops = -1;    // communication stopped before
  int signal_timer = -1;  // the WLAN signal timer still running
  bool status_line = false;  // the status line of the main screen still exists
  bool menu_bar = false;     // the menu bar still exists
  bool main_window = false;  // the main window still exists
};
AtDestroy g_status_destroyed, g_bar_destroyed;
os::WNDPROC g_status_proc = nullptr, g_bar_proc = nullptr;
os::HWND g_status = nullptr;
bool g_order_closing = false;

void note(AtDestroy* at) {
  at->seen = true;
  at->comm_stops = comm_fake().stops.load();
  at->signal_timer = g_app_flags.signal_timer.load();
  at->status_line = os::IsWindow(g_status);
  at->menu_bar = os::IsWindow(g_app.call.menu_bar_window);
  at->main_window = os::IsWindow(g_app.main_window);
}

os::LRESULT bar_proc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_DESTROY && !g_bar_destroyed.seen) note(&g_bar_destroyed);
  return os::CallWindowProc(g_bar_proc, w, m, wp, lp);
}
// The menu bar is watched from here on: the one there now is the one the close destroys.
os::LRESULT status_proc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_DESTROY && !g_status_destroyed.seen) {
    note(&g_status_destroyed);
    if (os::HWND bar = g_app.call.menu_bar_window; os::IsWindow(bar))
      g_bar_proc = reinterpret_cast<os::WNDPROC>(
          os::SetWindowLongPtr(bar, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(&bar_proc)));
  }
  return os::CallWindowProc(g_status_proc, w, m, wp, lp);
}

// Once the phone is up with its WLAN signal shown: watch the status line (and from its end
// the menu bar) go, and close the phone.
void order_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_order_closing || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  if (!g_app_flags.signal_timer.load() || !qxWlanPresent()) return;
  g_status = qxScreenWindow(QX_WND_STATUS);
  if (g_status == nullptr || g_app.call.menu_bar_window == nullptr) return;
  g_order_closing = true;
  g_app.sms_open = 1;  // as if the SMS receiver had been opened: the close closes it
  g_status_proc = reinterpret_cast<os::WNDPROC>(
      os::SetWindowLongPtr(g_status, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(&status_proc)));
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

// The close takes the phone down in its order: communication stopped and the WLAN signal
// timer ended before the screen's controls go, the controls before the menu bar, the menu
// bar before the main window; an open SMS receiver is closed.
TEST_F(Shutdown, TheCloseTakesThePhoneDownInItsOrder) {
  temp_.SetEnv("DUVRA_HEADLESS", "1");
  temp_.SetEnv("DUVRA_AUDIO", "null");
  const std::string wireless = temp_.root() + "/../wireless";
  std::ofstream(wireless) << "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
                             " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
                             " wlan0: 0000   54.  -56.  -256        0      0      0      0      0        0\n";
  temp_.SetEnv("DUVRA_NET_WIRELESS", wireless.c_str());
  AccountPreset();
  comm_fake_install();
  g_status_destroyed = AtDestroy{};
  g_bar_destroyed = AtDestroy{};
  EXPECT_EQ(RunEntryWithTicks(order_tick), 0);
  ASSERT_TRUE(g_order_closing) << "the phone came up with its WLAN signal shown";
  ASSERT_TRUE(g_status_destroyed.seen);
  ASSERT_TRUE(g_bar_destroyed.seen);
  EXPECT_EQ(g_app.sms_open, 0);
  const struct {
    const char* what;
    const AtDestroy& at;
    int comm_stops, signal_timer;
    bool status_line, menu_bar, main_window;
  } cases[] = {
      {"status line", g_status_destroyed, 1, 0, true, true, true},
      {"menu bar", g_bar_destroyed, 1, 0, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.at.comm_stops, c.comm_stops);
    EXPECT_EQ(c.at.signal_timer, c.signal_timer);
    EXPECT_EQ(c.at.status_line, c.status_line);
    EXPECT_EQ(c.at.menu_bar, c.menu_bar);
    EXPECT_EQ(c.at.main_window, c.main_window);
  }
}

}  // namespace
