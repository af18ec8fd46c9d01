// The Options dialog against a real registrar: the phone runs with a stale account and no
// registrar; the account, the proxy and the registrar with their ports and the lifetime are
// typed into Options through the test driver, and "Done" saves them and pushes them to the
// user agent, which registers the new user at kamailio on loopback with the new lifetime
// (seen in kamailio's request log and its location table). The codec and touch-tone mode
// chosen go into the pushed configuration for the next call.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/comm/comm.h"
#include "app/comm/phone_api.h"
#include "app/commands.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "dialog_driver.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/device_model.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/media_fake.h"
#include "tests/support/phone_entry.h"
#include "tests/support/temp_root.h"

using namespace dialog_driver;



namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::pair<unsigned, os::LPARAM>> g_commands;

os::LRESULT MainProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  if (message != os::WM_COMMAND) return os::DefWindowProc(window, message, wParam, lParam);
  const unsigned id = os::LOWORD(wParam);
  // As the main window does: a command whose record is not (or no longer) the notices' is
  // dropped unread: the records still posted when communication stops are freed with it.
  if (!qxPhoneNoticeBegin(id, lParam)) return 0;
  g_commands.emplace_back(id, lParam);
  qxPhoneNoticeDone(id, lParam);
  return 0;
}

bool wait_reg_state(int state, int timeout_ms, size_t from) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t seen = from;
  while (Clock::now() < end) {
    os::MSG msg;
    while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&msg);
    for (; seen < g_commands.size(); ++seen)
      if (g_commands[seen].first == unsigned(QXCMD_REG_STATE) && g_commands[seen].second == state) return true;
    os::MsgWaitForMultipleObjectsEx(0, nullptr, 50, os::QS_ALLINPUT, 0);
  }
  return false;
}

// kamailio's answer to a request for the user: relayed to the phone when bound, 404 when not.
int options_status(const char* user) { return duvra_test::registrar_options_status("127.0.0.1", user, "127.0.0.3"); }

}  // namespace

TEST(OptionsRegistration, EditedAccountAndServersRegisterAtKamailioWithTheNewLifetime) {
  TempRoot root;
  root.SetEnv("DUVRA_DEVICE_OEM", "Microsoft DeviceEmulator");
  os::ScreenSetup(240, 320, 96, false);
  media_fake_reset();
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  ASSERT_EQ(options_status("2001"), 404);

  qxAppStateReset();
  g_app.device_model = qxDevModelGet();
  qxSettingsLoad();
  AppSettings& s = g_app.settings;
  qxTextCopy(s.szUserName, u"2000");
  qxTextCopy(s.szUserAlias1, u"2000");
  qxTextCopy(s.szSIPpwd, u"stale");
  qxTextCopy(g_app.local_address, u"127.0.0.2");
  ASSERT_TRUE(os::RegisterWindowClass(u"OptionsMain", MainProc));
  os::HWND window = os::CreateWindow(u"OptionsMain", u"main");
  ASSERT_NE(window, nullptr);
  g_app.main_window = window;
  qxCommLinkInstall();
  {
    std::lock_guard<std::mutex> hold(qxCommConfigLock());
    qxCommConfigFill(&g_comm_config, 0);
    ASSERT_EQ(qxCommInit(&g_comm_config), 1);
  }

  const size_t before = g_commands.size();
  const std::u16string password = os::Widen(duvra_test::KAMAILIO_DEFAULT_PASSWORD);
  std::thread driver([&] {
    os::HWND dialog = ud::WaitForWindow(nullptr, u"Duvra Options");
    if (dialog == nullptr) return;
    os::HWND general = page(0);
    if (general != nullptr) {
      retype(item(general, QX_ID_ALIAS), u"2001");
      retype(item(general, QX_ID_PASSWORD), password.c_str());
    }
    tab_select(dialog, 1);
    if (os::HWND comms = page(1)) {
      retype(combo_edit(item(comms, QX_ID_PROXY)), u"127.0.0.1");
      retype(item(comms, QX_ID_PROXY_PORT), u"5060");
      retype(combo_edit(item(comms, QX_ID_REGISTRAR)), u"127.0.0.1");
      retype(item(comms, QX_ID_REG_PORT), u"5060");
      retype(item(comms, QX_ID_TTL), u"600");
      combo_step(comms, item(comms, QX_ID_CODEC), 1);   // G.711 ALaw
      combo_step(comms, item(comms, QX_ID_DIGITS), -1);  // RFC2833 digits
    }
    os::PostMessage(dialog, os::WM_COMMAND, QXCMD_DONE, 0);
    ud::WaitUntil([&] { return !os::IsWindow(dialog); }, 5000);
  });
  qxMenuCommand(window, QXCMD_OPTIONS);
  driver.join();

  EXPECT_TRUE(wait_reg_state(2, 15000, before)) << duvra_test::kamailio_log(kam);
  bool seen = false;
  std::string registers;
  for (const auto& r : duvra_test::kamailio_requests(kam, "REGISTER")) {
    registers += r.from + " expires=" + r.expires + (r.authorized ? " authorized\n" : "\n");
    if (r.expires == "600" && r.authorized) seen = true;
  }
  EXPECT_TRUE(seen) << registers;
  const int routed = options_status("2001");
  EXPECT_NE(routed, 404);
  EXPECT_GT(routed, 0);
  EXPECT_EQ(std::u16string(g_comm_config.audio_codec), u"G.711 ALaw");
  EXPECT_EQ(g_comm_config.dtmf_mode, 1);
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"szUserAlias1", u""), u"2001");

  qxCommExit(&g_comm_config);
  EXPECT_EQ(options_status("2001"), 404) << "the stop removes the binding";
  os::MSG msg;
  while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&msg);
  qxCommLinkSet(nullptr);
  qxPhoneNoticeTargetSet(nullptr, 10, nullptr, nullptr);
  os::DestroyWindow(window);
  os::UnregisterWindowClass(u"OptionsMain");
}
