// Communication start against a real registrar: the facade starts the user agent with the
// account of the configuration record, kamailio on loopback keeps the binding in its location
// table (a request to the user is routed to the phone instead of "404 Not Found"), and the
// registration notice reaches the main window. The stop unregisters again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/comm/comm.h"
#include "app/comm/phone_api.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/media_fake.h"
#include "tests/support/phone_entry.h"
#include "tests/support/temp_root.h"
#include "ua/neighbours.h"

using namespace os;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::pair<unsigned, LPARAM>> g_commands;

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COMMAND) return DefWindowProc(window, message, wParam, lParam);
  const unsigned id = LOWORD(wParam);
  // As the main window does: a command whose record is not (or no longer) the notices' is
  // dropped unread: the records still posted when communication stops are freed with it.
  if (!qxPhoneNoticeBegin(id, lParam)) return 0;
  g_commands.emplace_back(id, lParam);
  qxPhoneNoticeDone(id, lParam);
  return 0;
}

// Pumps the window's messages until a registration notice with the state came.
bool wait_reg_state(int state, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t seen = 0;
  while (Clock::now() < end) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    for (; seen < g_commands.size(); ++seen)
      if (g_commands[seen].first == unsigned(QXCMD_REG_STATE) && g_commands[seen].second == state) return true;
    MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, 0);
  }
  return false;
}

// What kamailio answers a request for the user: relayed to the phone when the location table
// has its binding, "404" from kamailio itself when not.
int options_status(const char* user) { return duvra_test::registrar_options_status("127.0.0.1", user, "127.0.0.3"); }

void set(char16_t* out, size_t capacity, const std::u16string& text) {
  std::memset(out, 0, capacity * sizeof(char16_t));
  std::memcpy(out, text.data(), std::min(text.size(), capacity - 1) * sizeof(char16_t));
}

}  // namespace

TEST(CommRegistration, TheFacadeRegistersAtKamailioAndTheNoticeReachesTheMainWindow) {
  TempRoot root;
  // The device emulator's model needs no signal-processing libraries.
  root.SetEnv("DUVRA_DEVICE_OEM", "Microsoft DeviceEmulator");
  media_fake_reset();
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  ASSERT_EQ(options_status("1003"), 404) << "no binding before the phone starts";

  ASSERT_TRUE(RegisterWindowClass(u"CommMain", MainProc));
  HWND window = CreateWindow(u"CommMain", u"main");
  ASSERT_NE(window, nullptr);
  static char16_t caller_name[260], caller_uri[260];

  CommConfig& c = g_comm_config;
  std::memset(&c, 0, sizeof c);
  c.window = window;
  set(c.title, 260, u"Zenvaro Duvra\u2122");
  set(c.local_address, 20, u"127.0.0.2");
  c.notice_word = 10;
  c.caller_name = caller_name;
  c.caller_uri = caller_uri;
  set(c.user_name, 260, u"1003");
  set(c.alias, 260, u"1003");
  c.registration_enabled = 1;
  set(c.registrar, 260, u"127.0.0.1");
  set(c.registrar_port, 260, u"5060");
  set(c.ttl, 260, u"3600");
  c.account_present = 1;
  set(c.account_user, 260, u"1003");
  set(c.account_password, 260, os::Widen(duvra_test::KAMAILIO_DEFAULT_PASSWORD));
  set(c.audio_codec, 260, u"G.711 uLaw");
  c.send_frame_size = c.receive_frame_size = 20;
  c.buffer_count = 4;
  c.jitter = 60;
  c.dtmf_mode = 4;
  c.wave_in = c.wave_out = -1;
  c.rtp_timeout = 30;

  ASSERT_EQ(qxCommInit(&c), 1);
  EXPECT_TRUE(wait_reg_state(2, 15000)) << duvra_test::kamailio_log(kam);
  const int routed = options_status("1003");
  EXPECT_NE(routed, 404);
  EXPECT_GT(routed, 0);

  qxCommExit(&c);
  EXPECT_EQ(options_status("1003"), 404) << "the stop removes the binding";
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  qxPhoneNoticeTargetSet(nullptr, 10, nullptr, nullptr);
  DestroyWindow(window);
  UnregisterWindowClass(u"CommMain");
  EXPECT_EQ(qxPhoneNoticesOutstanding(), 0);
}
