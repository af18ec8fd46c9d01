// The phone's close ends the threads that play and fetch on their own: a looping event sound,
// a looping call-progress tone and a ring-media download still waiting for its server are
// all over when the entry returns, so none of them runs on into the program's exit (where
// the audio devices and the rest of the program's state are taken down under them).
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
