// The menus by call state on the running phone. A call is driven as a user drives it: the
// TALK key clicked with a number, the connected notice, "Hold" and "Blind transfer" chosen in
// the call menu, its soft key pressed while held or transferring, a call ringing in, the
// hang-up. In each state (idle, dialling, ringing, talking, held, transfer) the toolbar's
// buttons and the main menu's items must be enabled, greyed and checked as the menu rules
// state them:
//  - toolbar, with "a call" meaning dialling, ringing or connected: no call with a camera
//    (capture not running) all on; no call without a camera all but Preview; a call with a
//    camera and video sent Contacts, Preview, Help and About; any other call Contacts, Help
//    and About;
//  - main menu: Application, Configuration, Updates and Exit greyed while a call is
//    connected; Contacts, Speed dial, Calls log, Help and About never; Preview greyed without
//    a camera, and not checked while no capture runs.
// Three set-ups are run: no camera, a camera with video sent, a camera without.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/menus.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/user/controls.h"
#include "os/user/menu.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/comm_fake.h"
#include "tests/support/ui_driver.h"

namespace {

enum class CallState { idle, dialling, ringing, talking, held, transfer };

const char* name_of(CallState s) {
  switch (s) {
    case CallState::idle: return "idle";
    case CallState::dialling: return "dialling";
    case CallState::ringing: return "ringing";
    case CallState::talking: return "talking";
    case CallState::held: return "held";
    case CallState::transfer: return "transfer";
  }
  return "?";
}

struct Setup {
  const char* name;
  int camera;
  int video_tx;
};

// Enabled toolbar buttons and main-menu items, by name; "Preview checked" for the check.
using Seen = std::map<std::string, bool>;

const std::vector<std::pair<std::string, uint32_t>> kToolbar = {
    {"bar Contacts", QXBTN_CONTACTS}, {"bar Call Log", QXCMD_CALL_LOG}, {"bar Preview", QXCMD_PREVIEW},
    {"bar Options", QXCMD_OPTIONS},   {"bar Help", QXCMD_HELP},         {"bar About", QXCMD_ABOUT}};
const std::vector<std::pair<std::string, unsigned>> kMenu = {
    {"menu Contacts", QX_MENU_CONTACTS},   {"menu Speed dial", QX_MENU_SPEED_DIAL},
    {"menu Calls log", QX_MENU_CALL_LOG},  {"menu Preview", QX_MENU_PREVIEW},
    {"menu Application", QX_MENU_APPLICATION}, {"menu Configuration", QX_MENU_CONFIGURATION},
    {"menu Updates", QX_MENU_UPDATES},     {"menu Exit", QX_MENU_EXIT},
    {"menu Help", QX_MENU_HELP},           {"menu About", QX_MENU_ABOUT}};

Seen seen() {
  Seen s;
  os::HWND bar = g_app.call.menu_bar_window;
  for (const auto& [name, id] : kToolbar)
    s[name] = bar != nullptr && os::SendMessage(bar, os::TB_ISBUTTONENABLED, id, 0) != 0;
  os::HMENU menu = qxMainMenuBuild();
  for (const auto& [name, id] : kMenu)
    s[name] = (os::GetMenuState(menu, id, os::MF_BYCOMMAND) & os::MF_GRAYED) == 0;
  s["menu Preview checked"] = (os::GetMenuState(menu, QX_MENU_PREVIEW, os::MF_BYCOMMAND) & os::MF_CHECKED) != 0;
  os::DestroyMenu(menu);
  return s;
}

// What the menu rules say for the state and set-up (no capture runs in this test).
Seen wanted(CallState state, const Setup& setup) {
  const bool call = state != CallState::idle;  // dialling, ringing or connected
  const bool connected = state == CallState::talking || state == CallState::held || state == CallState::transfer;
  Seen s;
  // Toolbar rows.
  bool contacts, call_log, preview, options, help, about;
  if (!call && setup.camera) {
    contacts = call_log = preview = options = help = about = true;
  } else if (!call) {
    contacts = call_log = options = help = about = true;
    preview = false;
  } else if (setup.camera && setup.video_tx) {
    contacts = preview = help = about = true;
    call_log = options = false;
  } else {
    contacts = help = about = true;
    call_log = preview = options = false;
  }
  s["bar Contacts"] = contacts, s["bar Call Log"] = call_log, s["bar Preview"] = preview;
  s["bar Options"] = options, s["bar Help"] = help, s["bar About"] = about;
  // Main menu.
  for (const char* always : {"menu Contacts", "menu Speed dial", "menu Calls log", "menu Help", "menu About"})
    s[always] = true;
  for (const char* grey_in_call : {"menu Application", "menu Configuration", "menu Updates", "menu Exit"})
    s[grey_in_call] = !connected;
  s["menu Preview"] = setup.camera != 0;
  s["menu Preview checked"] = false;
  return s;
}

// The next WM_COMMAND posted to the main window, taken out of its queue unhandled (0: none).
uint32_t take_posted_command() {
  os::MSG msg;
  if (!os::PeekMessage(&msg, g_app.main_window, os::WM_COMMAND, os::WM_COMMAND, os::PM_REMOVE)) return 0;
  return static_cast<uint32_t>(os::LOWORD(msg.wParam));
}

void post(unsigned id, os::LPARAM lParam) {
  os::PostMessage(g_app.main_window, os::WM_COMMAND, id, lParam);
  ui_driver::Settle(g_app.main_window);
}

// The call menu's soft key. It belongs to the soft-key menu bar of the newer systems, so
// that bar's system is in force while the key is handled (the toolbar stays as built).
// With an item: a second thread chooses it in the popup; true when chosen.
bool call_menu(const char16_t* item) {
  g_app.os_checks[3] = 1;
  std::atomic<int> chose{1};
  std::thread driver;
  if (item != nullptr) {
    driver = std::thread([&] {
      const bool ok = ui_driver::ChooseMenuItem(item, 20000);
      if (!ok) ui_driver::DismissMenu(5000);
      chose = ok ? 1 : 0;
    });
  }
  os::SendMessage(g_app.main_window, os::WM_COMMAND, QXCMD_LEFT_KEY, 0);
  if (driver.joinable()) driver.join();
  g_app.os_checks[3] = 0;
  return chose.load() == 1;
}

bool in_state(CallState state) {
  const auto& c = g_app.call;
  switch (state) {
    case CallState::idle:
      return !c.dialling && !c.connected && !c.incoming_kind && !c.hanging_up;
    case CallState::dialling: return c.dialling && !c.connected;
    case CallState::ringing: return c.incoming_kind == QX_CALL_VOIP && !c.connected && !c.dialling;
    case CallState::talking: return c.connected && !c.on_hold && !qxTransferMode();
    case CallState::held: return c.connected && c.on_hold && !qxTransferMode();
    case CallState::transfer: return c.connected && c.on_hold && qxTransferMode();
  }
  return false;
}

std::vector<std::string> g_failures;
int g_states_checked = 0;

void check(CallState state, const Setup& setup) {
  const std::string where = std::string(setup.name) + ", " + name_of(state) + ": ";
  if (!in_state(state)) {
    g_failures.push_back(where + "the phone did not reach the state");
    return;
  }
  ++g_states_checked;
  const Seen want = wanted(state, setup);
  const Seen got = seen();
  for (const auto& [name, on] : want)
    if (got.at(name) != on) g_failures.push_back(where + name + (on ? " should be on" : " should be off"));
}

void run_setup(const Setup& setup) {
  g_app.camera_present = setup.camera;
  g_app.settings.bVideoTx = static_cast<uint32_t>(setup.video_tx);
  qxMenuBarCreate(g_app.main_window);  // the camera card's arrival rebuilds it likewise
  check(CallState::idle, setup);

  // TALK with a number places the call.
  qxTextCopy(g_app.dial_box, u"1000");

  ui_driver::Click(qxBtnWindowGet(QXBTN_TALK));
  check(CallState::dialling, setup);

  post(QXCMD_CALL_CONNECTED, QX_CALL_VOIP);
  check(CallState::talking, setup);

  if (!call_menu(u"Hold")) g_failures.push_back(std::string(setup.name) + ": Hold could not be chosen");
  ui_driver::Settle(g_app.main_window);
  check(CallState::held, setup);

  // Held, the soft key resumes.
  call_menu(nullptr);
  ui_driver::Settle(g_app.main_window);
  check(CallState::talking, setup);

  if (!call_menu(u"Blind transfer")) g_failures.push_back(std::string(setup.name) + ": Blind transfer could not be chosen");
  ui_driver::Settle(g_app.main_window);
  check(CallState::transfer, setup);
  // Transferring, the soft key is the transfer key's second press (taken out unhandled).
  call_menu(nullptr);
  if (take_posted_command() != QXBTN_TRANSFER) g_failures.push_back(std::string(setup.name) + ": no second transfer press");

  post(QXCMD_HANGUP, QX_CALL_VOIP);
  post(QXCMD_CALL_ENDED, QX_CALL_VOIP);
  check(CallState::idle, setup);

  post(QXCMD_INCOMING_CALL, QX_CALL_VOIP);
  check(CallState::ringing, setup);
  post(QXCMD_HANGUP, QX_CALL_VOIP);
  post(QXCMD_CALL_ENDED, QX_CALL_VOIP);
  check(CallState::idle, setup);
}

bool g_done = false;

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_done = true;
  g_app.os_checks[3] = g_app.os_checks[4] = 0;  // the Pocket PC 2003 bar with its toolbar
  g_app.cell_available = 0;
  g_app.settings.bSIPdirectDial = 1;  // no registrar needed to place the call
  g_app.settings.bAttendedXfer = 1;   // "Blind transfer" must turn it off
  for (const Setup& setup : {Setup{"no camera", 0, 1}, Setup{"camera, video sent", 1, 1},
                             Setup{"camera, no video sent", 1, 0}})
    run_setup(setup);
  g_app.camera_present = 0;
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class MenuStates : public AppRootTest {};

TEST_F(MenuStates, ToolbarAndMainMenuFollowEveryCallState) {
  AccountPreset();
  g_done = false;
  g_failures.clear();
  g_states_checked = 0;
  comm_fake_install();
  EXPECT_EQ(RunEntryWithTicks(on_tick), 0);
  EXPECT_TRUE(g_done);
  EXPECT_EQ(g_failures, std::vector<std::string>{});
  EXPECT_EQ(g_states_checked, 3 * 9);
  EXPECT_EQ(g_app.settings.bAttendedXfer, 0u);
}

}  // namespace
