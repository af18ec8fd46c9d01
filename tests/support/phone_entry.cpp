// The phone's entry run in the test's process, its status line recorded, and a registrar's
// answer about a user's binding.
#include "tests/support/phone_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/comm/comm.h"
#include "app/entry.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/kernel/text.h"
#include "tests/interop/kamailio/kamailio_peer.h"

namespace duvra_test {
namespace {

using Clock = std::chrono::steady_clock;

struct StatusRecord {
  std::mutex lock;
  std::vector<std::u16string> texts;
  // Set once the status line's procedure is wrapped: texts set from then on are recorded.
  std::atomic<bool> recording{false};
  // User-interface thread only (reset between runs, when that thread is not running).
  os::WNDPROC wrapped_proc = nullptr;
  os::HWND wrapped = nullptr;
};
StatusRecord g_status;

os::LRESULT status_proc(os::HWND w, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  if (message == os::WM_SETTEXT && lParam != 0) {
    std::u16string text(reinterpret_cast<const char16_t*>(lParam));
    std::lock_guard<std::mutex> hold(g_status.lock);
    if (g_status.texts.empty() || g_status.texts.back() != text) g_status.texts.push_back(text);
  }
  return os::CallWindowProc(g_status.wrapped_proc, w, message, wParam, lParam);
}

}  // namespace

bool phone_wait_for(const std::function<bool()>& cond, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

void status_reset() {
  std::lock_guard<std::mutex> hold(g_status.lock);
  g_status.texts.clear();
  g_status.recording = false;
  g_status.wrapped = nullptr;
  g_status.wrapped_proc = nullptr;
}

void status_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  os::HWND w = qxScreenWindow(QX_WND_STATUS);
  if (w == nullptr || w == g_status.wrapped) return;
  g_status.wrapped = w;
  g_status.wrapped_proc = reinterpret_cast<os::WNDPROC>(os::GetWindowLongPtr(w, os::GWL_WNDPROC));
  os::SetWindowLongPtr(w, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(status_proc));
  g_status.recording = true;
}

bool status_recording() { return g_status.recording.load(); }

size_t status_mark() {
  std::lock_guard<std::mutex> hold(g_status.lock);
  return g_status.texts.size();
}

size_t status_index(const std::u16string& text, size_t from) {
  std::lock_guard<std::mutex> hold(g_status.lock);
  for (size_t i = from; i < g_status.texts.size(); ++i)
    if (g_status.texts[i] == text) return i;
  return SIZE_MAX;
}

bool status_seen_since(size_t from, const std::u16string& text) { return status_index(text, from) != SIZE_MAX; }

bool status_seen(const std::u16string& text) { return status_seen_since(0, text); }

bool status_wait(size_t from, const std::u16string& text, int timeout_ms) {
  return phone_wait_for([&] { return status_seen_since(from, text); }, timeout_ms);
}

std::vector<std::u16string> status_texts(size_t from) {
  std::lock_guard<std::mutex> hold(g_status.lock);
  if (from >= g_status.texts.size()) return {};
  return std::vector<std::u16string>(g_status.texts.begin() + static_cast<std::ptrdiff_t>(from), g_status.texts.end());
}

std::string status_log(size_t from) {
  std::lock_guard<std::mutex> hold(g_status.lock);
  std::string out;
  for (size_t i = from; i < g_status.texts.size(); ++i) out += "\n  " + os::Narrow(g_status.texts[i]);
  return out;
}

int phone_entry_run(const PhoneRun& run) {
  os::ScreenSetup(240, 320, 96, false);
  qxCommLinkInstall();
  std::atomic<bool> done{false};
  std::thread driver([&] {
    if (phone_wait_for(run.ready, run.ready_ms)) {
      if (run.script) run.script();
    } else {
      ADD_FAILURE() << run.not_ready << " (stage " << g_app.stage.load() << ")" << status_log();
    }
    done = true;
    if (run.before_close) run.before_close();
    // Close once the window exists (the phone may still be in its first stage).
    for (int i = 0; i < 200 && !os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  std::thread watchdog([&] {
    const auto end = Clock::now() + std::chrono::milliseconds(run.timeout_ms);
    while (!done && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) ADD_FAILURE() << "the script did not end in time";
  });
  const uintptr_t timer = os::SetTimer(nullptr, 0, 20, run.tick);
  const int exit_code = qxWinMain(0, u"", 1);
  os::KillTimer(nullptr, timer);
  driver.join();
  watchdog.join();
  qxCommLinkSet(nullptr);
  return exit_code;
}

int registrar_options_status(const char* registrar, const char* user, const char* from_address) {
  UdpProbe probe;
  if (!probe.open(from_address)) return -1;
  const std::string from = from_address;
  const std::string branch = "z9hG4bK-" + std::to_string(Clock::now().time_since_epoch().count());
  const std::string request = std::string("OPTIONS sip:") + user + "@" + registrar + " SIP/2.0\r\n" +
                              "Via: SIP/2.0/UDP " + from + ":" + std::to_string(probe.local_port()) +
                              ";branch=" + branch + "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + from +
                              ">;tag=p1\r\nTo: <sip:" + user + "@" + registrar + ">\r\nCall-ID: " + branch + "@" +
                              from + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  if (!probe.send_to(request, registrar, 5060)) return -1;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    const int status = sip_status_of(probe.receive(500));
    if (status >= 200) return status;
  }
  return 0;
}

}  // namespace duvra_test
