// A call as its user places it, timed at the two points a user waits on (headless phone at
// 240 x 320, in a network namespace of its own: the phone on a veth adapter 10.0.9.2, the far
// party in this program on the other end, 10.0.9.3):
//  - dial_to_invite: from the TALK key's click (the command the key posts to the main window)
//    to the INVITE arriving at the far party's socket (the kernel's receive time stamp);
//  - ok_to_painted: from the far party's 200 OK handed to the kernel to the end of the status
//    line's paint that shows the connected call ("called: ...").
// Each call is then hung up (BYE answered 200). Medians and 90th percentiles over 50 calls,
// after 3 calls not counted, are the counters of one run (goal: each median under 2 ms).
// Needs the rights to make a network namespace (root, or an unprivileged user namespace).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/comm/comm.h"
#include "app/entry.h"
#include "app/keypad.h"
#include "app/lcd.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"
#include "tests/support/app_setup.h"
#include "tests/support/veth_net.h"

namespace {

constexpr const char* kPhoneAddress = "10.0.9.2";
constexpr const char* kPeerAddress = "10.0.9.3";
constexpr const char16_t kNumber[] = u"1000@10.0.9.3";
constexpr int kWarmUp = 3;
constexpr int kCalls = 50;

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool wait_for(const std::function<bool()>& cond, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return cond();
}

// ---- the far party ------------------------------------------------------------------------

// A header line's value ("Via", "From", ...) of a request, without its line end.
std::string header(const std::string& message, const char* name) {
  const std::string key = std::string("\r\n") + name + ":";
  const size_t at = message.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + 2;
  const size_t end = message.find("\r\n", start);
  return message.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Peer {
  int fd = -1;
  int rtp_fd = -1;  // takes the phone's RTP (never read), so no port-unreachable comes back
  std::atomic<bool> run{true};
  std::atomic<int64_t> invite_at{0};  // kernel receive time of the last INVITE
  std::atomic<int64_t> ok_at{0};      // time the last 200 OK was handed to the kernel
  std::atomic<int> byes{0};
  std::thread thread;

  bool open() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    rtp_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || rtp_fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kPeerAddress, &a.sin_addr);
    a.sin_port = htons(5060);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    a.sin_port = htons(40000);
    return bind(rtp_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  void reply(const std::string& request, const sockaddr_in& to, bool answer) {
    std::string to_header = header(request, "To");
    if (to_header.find(";tag=") == std::string::npos) to_header += ";tag=bench1";
    std::string sdp;
    if (answer)
      sdp = std::string("v=0\r\no=bench 1 1 IN IP4 ") + kPeerAddress + "\r\ns=-\r\nc=IN IP4 " + kPeerAddress +
            "\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    std::string response = "SIP/2.0 200 OK\r\n" + header(request, "Via") + "\r\n" + header(request, "From") +
                           "\r\n" + to_header + "\r\n" + header(request, "Call-ID") + "\r\n" +
                           header(request, "CSeq") + "\r\nContact: <sip:1000@" + kPeerAddress + ":5060>\r\n";
    if (answer) response += "Content-Type: application/sdp\r\n";
    response += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    if (answer) ok_at = now_ns();
    sendto(fd, response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void serve() {
    char buffer[65536];
    char control[256];
    while (run) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      iovec io{buffer, sizeof buffer};
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd, &m, 0);
      if (n <= 0) continue;
      int64_t arrived = now_ns();
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec t;
          std::memcpy(&t, CMSG_DATA(c), sizeof t);
          arrived = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
      const std::string message(buffer, size_t(n));
      if (message.rfind("INVITE ", 0) == 0) {
        // A retransmission of an INVITE already answered is answered again, not timed.
        if (invite_at.load() == 0) invite_at = arrived;
        reply(message, from, true);
      } else if (message.rfind("BYE ", 0) == 0) {
        reply(message, from, false);
        ++byes;
      }
    }
  }

  void start() { thread = std::thread([this] { serve(); }); }
  ~Peer() {
    run = false;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
    if (rtp_fd >= 0) close(rtp_fd);
  }
};

// ---- the phone ----------------------------------------------------------------------------

// The status line, watched on the user-interface thread: a "called: " text arms it, and the
// end of its next paint is the connected screen painted.
std::atomic<int64_t> g_painted_at{0};
std::atomic<bool> g_armed{false};
os::WNDPROC g_status_proc = nullptr;
os::HWND g_status_window = nullptr;
std::atomic<bool> g_number_wanted{false};
std::atomic<bool> g_number_set{false};
std::atomic<bool> g_watching{false};

os::LRESULT status_proc(os::HWND w, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  if (message == os::WM_SETTEXT && lParam != 0) {
    const auto* text = reinterpret_cast<const char16_t*>(lParam);
    if (std::u16string(text).rfind(u"called: ", 0) == 0) g_armed = true;
  }
  const os::LRESULT result = os::CallWindowProc(g_status_proc, w, message, wParam, lParam);
  if (message == os::WM_PAINT && g_armed.exchange(false)) g_painted_at = now_ns();
  return result;
}

// Runs on the user-interface thread every few milliseconds: hooks the status line once it
// exists and puts the number in the dial box when asked.
void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  os::HWND w = qxScreenWindow(QX_WND_STATUS);
  if (w != nullptr && w != g_status_window) {
    g_status_window = w;
    g_status_proc = reinterpret_cast<os::WNDPROC>(os::GetWindowLongPtr(w, os::GWL_WNDPROC));
    os::SetWindowLongPtr(w, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(status_proc));
    g_watching = true;
  }
  if (g_number_wanted.exchange(false)) {
    qxTextCopy(g_app.dial_box, kNumber);
    qxDialBoxSet(qxDialBoxTail(g_app.dial_box));
    g_number_set = true;
  }
}

bool idle() {
  return g_app.call.dialling.load() == 0 && g_app.call.connected.load() == 0 && g_app.call.hanging_up.load() == 0 &&
         g_app.call.incoming_kind.load() == 0;
}

void settings() {
  app_phone::account_write(u"1003", u"10.0.9.3",
                           {{u"bSIPoutproxyEna", 0u}, {u"szSIPportReg", u"5060"}, {u"szSIPportProxy", u"5060"},
                            {u"szSIPttl", u"600"}, {u"bSIPregEna", 0u}, {u"bSIPdirectDial", 1u},
                            {u"dwRTPtimeout", 60u}});
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void DialAndConnect(benchmark::State& state) {
  std::string why;
  if (!veth_net_enter(&why)) {
    state.SkipWithError(("no network namespace: " + why).c_str());
    return;
  }
  if (!veth_pair_add({"eth0", "02:00:00:0a:09:02", std::string(kPhoneAddress) + "/24"},
                     {"peer0", "02:00:00:0a:09:03", std::string(kPeerAddress) + "/24"}) ||
      !veth_wait_running("eth0", true) || !veth_wait_running("peer0", true)) {
    state.SkipWithError("the veth pair did not come up");
    return;
  }
  TempRoot root;
  root.SetEnv("DUVRA_HEADLESS", "1");
  root.SetEnv("DUVRA_AUDIO", "null");
  settings();
  Peer peer;
  if (!peer.open()) {
    state.SkipWithError("the far party's sockets");
    return;
  }
  peer.start();

  std::vector<double> dial_us, painted_us;
  std::string error;
  for (auto _ : state) {
    os::ScreenSetup(240, 320, 96, false);
    qxCommLinkInstall();
    std::thread driver([&] {
      if (!wait_for([] { return g_app.main_window != nullptr && g_watching.load() &&
                               g_app.stage.load() == QX_STAGE_FINAL && g_app.network_up.load() == 1; },
                    60000)) {
        error = "the phone did not start";
      } else {
        g_number_wanted = true;
        if (!wait_for([] { return g_number_set.load(); }, 10000)) error = "the dial box was not set";
      }
      for (int call = 0; error.empty() && call < kWarmUp + kCalls; ++call) {
        peer.invite_at = 0;
        g_painted_at = 0;
        // The phone has handled everything the last call left queued (the end's screen).
        ui_driver::Settle(g_app.main_window);
        // The TALK key's click: the command the key posts to the main window.
        const int64_t clicked = now_ns();
        os::PostMessage(g_app.main_window, os::WM_COMMAND, QXBTN_TALK, 0);
        if (!wait_for([&] { return peer.invite_at.load() != 0; }, 10000)) {
          error = "no INVITE after the click";
          break;
        }
        if (!wait_for([] { return g_painted_at.load() != 0; }, 10000)) {
          error = "the connected screen was not painted";
          break;
        }
        if (call >= kWarmUp) {
          dial_us.push_back(double(peer.invite_at.load() - clicked) / 1000.0);
          painted_us.push_back(double(g_painted_at.load() - peer.ok_at.load()) / 1000.0);
        }
        const int byes = peer.byes.load();
        os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_HANGUP, QX_CALL_VOIP);
        if (!wait_for([&] { return peer.byes.load() > byes && idle(); }, 10000)) error = "the call did not end";
      }
      for (int i = 0; i < 200 && !os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    uintptr_t timer = os::SetTimer(nullptr, 0, 5, on_tick);
    qxWinMain(0, u"", 1);
    os::KillTimer(nullptr, timer);
    driver.join();
    qxCommLinkSet(nullptr);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["dial_to_invite_median_us"] = percentile(dial_us, 0.5);
  state.counters["dial_to_invite_p90_us"] = percentile(dial_us, 0.9);
  state.counters["ok_to_painted_median_us"] = percentile(painted_us, 0.5);
  state.counters["ok_to_painted_p90_us"] = percentile(painted_us, 0.9);
  state.counters["calls"] = double(dial_us.size());
}
BENCHMARK(DialAndConnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
