// The main window's menu bar and popup menus on the running phone: the Tools popup with and
// without a cellular phone, the toolbar buttons enabled by call state, the soft-key bar of
// the newer systems and none on model 135; the main menu's items greyed during a call and
// its model 135 form; choices made through the test driver on the real popup menus (the
// main menu's soft key, the call menu's Hold and Blind transfer) reaching the main window.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "app/mainwnd.h"
#include "app/menus.h"
#include "app/panels.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/user/controls.h"
#include "os/user/menu.h"
#include "os/user/window.h"
#include "tests/support/comm_fake.h"
#include "tests/support/ui_driver.h"

namespace {

// The next WM_COMMAND posted to the main window, taken out of its queue (0 for none).
uint32_t next_command() {
  os::MSG msg;
  if (!os::PeekMessage(&msg, g_app.main_window, os::WM_COMMAND, os::WM_COMMAND, os::PM_REMOVE)) return 0;
  return static_cast<uint32_t>(os::LOWORD(msg.wParam));
}

void set_call(int dialling, int ringing, int connected) {
  g_app.call.dialling = dialling;
  g_app.call.incoming_kind = ringing ? QX_CALL_VOIP : 0;
  g_app.call.connected = connected;
  g_app.call.hanging_up = 0;
  g_app.call.on_hold = 0;
  qxTransferModeSet(0, 0);
}

std::u16string item_text(os::HMENU menu, int position) {
  char16_t text[64] = {};
  os::GetMenuString(menu, static_cast<os::UINT>(position), text, 64, os::MF_BYPOSITION);
  return text;
}
// The items of a menu by position: texts, "-" for a separator, ">" after a submenu's text.
std::vector<std::u16string> items(os::HMENU menu) {
  std::vector<std::u16string> out;
  for (int i = 0; i < os::GetMenuItemCount(menu); ++i) {
    const os::UINT state = os::GetMenuState(menu, static_cast<os::UINT>(i), os::MF_BYPOSITION);
    if (state & os::MF_SEPARATOR) out.push_back(u"-");
    else out.push_back(item_text(menu, i) + ((state & os::MF_POPUP) ? u">" : u""));
  }
  return out;
}
bool greyed(os::HMENU menu, unsigned id) { return (os::GetMenuState(menu, id, os::MF_BYCOMMAND) & os::MF_GRAYED) != 0; }

void check_tools_bar() {
  SCOPED_TRACE("Tools bar");
  os::HWND main = g_app.main_window;
  g_app.os_checks[3] = g_app.os_checks[4] = 0;
  g_app.cell_available = 0;
  set_call(0, 0, 0);
  qxMenuBarCreate(main);
  os::HWND bar = g_app.call.menu_bar_window;
  ASSERT_NE(bar, nullptr);
  auto tools = reinterpret_cast<os::HMENU>(g_app.tools_popup);
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(items(tools), (std::vector<std::u16string>{u"Configuration", u"Updates", u"Exit", u"?"}));
  g_app.cell_available = 1;
  qxMenuBarCreate(main);
  EXPECT_FALSE(os::IsWindow(bar));  // the old bar went
  tools = reinterpret_cast<os::HMENU>(g_app.tools_popup);
  EXPECT_EQ(items(tools),
            (std::vector<std::u16string>{u"Phone settings", u"-", u"Configuration", u"Updates", u"Exit", u"?"}));
  g_app.cell_available = 0;

  // The toolbar's buttons by state (the preview capture never runs in this build).
  struct Case {
    const char* name;
    int camera, dialling, ringing, connected, video_tx;
    bool contacts, call_log, preview, options, help, about;
  };
  const Case cases[] = {
      {"idle with camera", 1, 0, 0, 0, 0, true, true, true, true, true, true},
      {"idle without camera", 0, 0, 0, 0, 0, true, true, false, true, true, true},
      {"call with camera and video", 1, 0, 0, 1, 1, true, false, true, false, true, true},
      {"ringing with camera, no video", 1, 0, 1, 0, 0, true, false, false, false, true, true},
      {"dialling without camera", 0, 1, 0, 0, 1, true, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_app.camera_present = c.camera;
    g_app.settings.bVideoTx = static_cast<uint32_t>(c.video_tx);
    set_call(c.dialling, c.ringing, c.connected);
    qxMenuBarCreate(main);
    bar = g_app.call.menu_bar_window;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(os::SendMessage(bar, os::TB_BUTTONCOUNT, 0, 0), 9);
    auto on = [&](uint32_t id) { return os::SendMessage(bar, os::TB_ISBUTTONENABLED, id, 0) != 0; };
    EXPECT_EQ(on(QXBTN_CONTACTS), c.contacts);
    EXPECT_EQ(on(QXCMD_CALL_LOG), c.call_log);
    EXPECT_EQ(on(QXCMD_PREVIEW), c.preview);
    EXPECT_EQ(on(QXCMD_OPTIONS), c.options);
    EXPECT_EQ(on(QXCMD_HELP), c.help);
    EXPECT_EQ(on(QXCMD_ABOUT), c.about);
  }
  g_app.camera_present = 0;
  g_app.settings.bVideoTx = 0;
  set_call(0, 0, 0);

  // Windows Mobile 5 and 6: the two soft keys and no Tools popup; model 135: no bar.
  g_app.os_checks[3] = 1;
  qxMenuBarCreate(main);
  EXPECT_NE(g_app.call.menu_bar_window, nullptr);
  EXPECT_EQ(g_app.tools_popup, 0u);
  const int saved_model = g_app.device_model;
  g_app.device_model = 135;
  os::HWND kept = g_app.call.menu_bar_window;
  qxMenuBarCreate(main);
  EXPECT_EQ(g_app.call.menu_bar_window, kept);  // nothing built, nothing destroyed
  g_app.device_model = saved_model;
}

void check_main_menu_items() {
  SCOPED_TRACE("main menu");
  const int saved_model = g_app.device_model;
  g_app.device_model = 1;
  g_app.cell_available = 0;
  g_app.settings.bStandbyEna = 0;
  set_call(0, 0, 0);
  os::HMENU menu = qxMainMenuBuild();
  EXPECT_EQ(items(menu), (std::vector<std::u16string>{u"Contacts", u"Speed dial", u"Calls log", u"Preview",
                                                      u"Settings>", u"-", u"Info>"}));
  EXPECT_EQ(items(os::GetSubMenu(menu, 4)), (std::vector<std::u16string>{u"Application", u"Configuration"}));
  EXPECT_EQ(items(os::GetSubMenu(menu, 6)), (std::vector<std::u16string>{u"Help", u"Updates", u"About", u"Exit"}));
  for (unsigned id : {QX_MENU_APPLICATION, QX_MENU_CONFIGURATION, QX_MENU_UPDATES, QX_MENU_EXIT, QX_MENU_HELP})
    EXPECT_FALSE(greyed(menu, id)) << id;
  EXPECT_TRUE(greyed(menu, QX_MENU_PREVIEW));  // no camera
  os::DestroyMenu(menu);

  // During a connected call the settings, updates and exit are greyed; help and about not.
  set_call(0, 0, 1);
  g_app.cell_available = 1;
  g_app.settings.bStandbyEna = 1;
  g_app.camera_present = 1;
  menu = qxMainMenuBuild();
  for (unsigned id : {QX_MENU_APPLICATION, QX_MENU_CELL_SETTINGS, QX_MENU_CONFIGURATION, QX_MENU_UPDATES, QX_MENU_EXIT})
    EXPECT_TRUE(greyed(menu, id)) << id;
  for (unsigned id : {QX_MENU_HELP, QX_MENU_ABOUT, QX_MENU_CONTACTS, QX_MENU_PREVIEW}) EXPECT_FALSE(greyed(menu, id)) << id;
  // A camera whose capture does not run offers the preview unchecked.
  EXPECT_EQ(os::GetMenuState(menu, QX_MENU_PREVIEW, os::MF_BYCOMMAND) & os::MF_CHECKED, 0u);
  EXPECT_EQ(items(os::GetSubMenu(menu, 4)),
            (std::vector<std::u16string>{u"Application", u"Cellular phone", u"Configuration"}));
  EXPECT_EQ(item_text(menu, os::GetMenuItemCount(menu) - 1), u"Standby");
  os::DestroyMenu(menu);

  // Model 135: "Clear" first, "Hide" last, Contacts always greyed, no Updates.
  g_app.device_model = 135;
  set_call(0, 0, 0);
  menu = qxMainMenuBuild();
  EXPECT_EQ(items(menu), (std::vector<std::u16string>{u"Clear", u"Contacts", u"Speed dial", u"Calls log", u"Preview",
                                                      u"Application", u"-", u"Info>", u"Standby", u"Hide"}));
  EXPECT_EQ(items(os::GetSubMenu(menu, 7)), (std::vector<std::u16string>{u"Help", u"About", u"Exit"}));
  EXPECT_TRUE(greyed(menu, QX_MENU_CONTACTS));
  EXPECT_FALSE(greyed(menu, QX_MENU_HIDE));
  os::DestroyMenu(menu);
  set_call(0, 0, 1);
  menu = qxMainMenuBuild();
  EXPECT_TRUE(greyed(menu, QX_MENU_HIDE));
  EXPECT_TRUE(greyed(menu, QX_MENU_APPLICATION));
  os::DestroyMenu(menu);

  g_app.device_model = saved_model;
  g_app.cell_available = 0;
  g_app.settings.bStandbyEna = 0;
  g_app.camera_present = 0;
  set_call(0, 0, 0);
}

// Chooses menu items from a second thread while the phone's thread runs the popup.
void choose_then(const std::vector<const char16_t*>& path, std::atomic<int>* result) {
  int ok = 1;
  for (const char16_t* text : path) ok = ok && ui_driver::ChooseMenuItem(text, 20000);
  if (!ok) ui_driver::DismissMenu(5000);
  *result = ok;
}

void check_popups() {
  SCOPED_TRACE("popups");
  os::HWND main = g_app.main_window;
  g_app.os_checks[3] = 1;
  set_call(0, 0, 0);

  // The main menu's soft key: "Calls log" posts the call-log command.
  std::atomic<int> chose{-1};
  std::thread driver(choose_then, std::vector<const char16_t*>{u"Calls log"}, &chose);
  os::SendMessage(main, os::WM_COMMAND, QXCMD_MAIN_MENU, 0);
  driver.join();
  EXPECT_EQ(chose.load(), 1);
  EXPECT_EQ(next_command(), QXCMD_CALL_LOG);

  // During a call "Exit" is greyed: it cannot be chosen, and nothing is posted.
  set_call(0, 0, 1);
  chose = -1;
  std::thread greyed_driver(choose_then, std::vector<const char16_t*>{u"Info", u"Exit"}, &chose);
  os::SendMessage(main, os::WM_COMMAND, QXCMD_MAIN_MENU, 0);
  greyed_driver.join();
  EXPECT_EQ(chose.load(), 0);
  EXPECT_EQ(next_command(), 0u);

  // The call menu during a connected call: "Blind transfer" turns attended transfer off and
  // presses the transfer key; "Hold" presses the hold key.
  g_app.settings.bAttendedXfer = 1;
  chose = -1;
  std::thread xfer_driver(choose_then, std::vector<const char16_t*>{u"Blind transfer"}, &chose);
  os::SendMessage(main, os::WM_COMMAND, QXCMD_LEFT_KEY, 0);
  xfer_driver.join();
  EXPECT_EQ(chose.load(), 1);
  EXPECT_EQ(g_app.settings.bAttendedXfer, 0u);
  EXPECT_EQ(next_command(), QXBTN_TRANSFER);

  chose = -1;
  std::thread hold_driver(choose_then, std::vector<const char16_t*>{u"Hold"}, &chose);
  os::SendMessage(main, os::WM_COMMAND, QXCMD_LEFT_KEY, 0);
  hold_driver.join();
  EXPECT_EQ(chose.load(), 1);
  EXPECT_EQ(next_command(), QXBTN_HOLD);

  // Held: the key resumes, or completes a transfer under way; no menu.
  g_app.call.on_hold = 1;
  os::SendMessage(main, os::WM_COMMAND, QXCMD_LEFT_KEY, 0);
  EXPECT_EQ(next_command(), QXBTN_HOLD);
  qxTransferModeSet(1, 0);
  os::SendMessage(main, os::WM_COMMAND, QXCMD_LEFT_KEY, 0);
  EXPECT_EQ(next_command(), QXBTN_TRANSFER);
  set_call(0, 0, 0);
  g_app.os_checks[3] = 0;
}

bool g_done = false;

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_done = true;
  check_tools_bar();
  check_main_menu_items();
  check_popups();
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class Menus : public AppRootTest {};

TEST_F(Menus, BarAndPopupsFollowTheCallState) {
  AccountPreset();
  g_done = false;
  comm_fake_install();
  EXPECT_EQ(RunEntryWithTicks(on_tick), 0);
  EXPECT_TRUE(g_done);
}

}  // namespace

namespace {

class MenuBarAtCreate : public AppRootTest {};

// The main window's creation puts up the menu bar at once (unless the phone starts hidden),
// before the application's initialisation builds it again.
TEST_F(MenuBarAtCreate, TheWindowsCreationMakesTheMenuBarUnlessStartedHidden) {
  os::ScreenSetup(240, 320, 96, false);
  ASSERT_TRUE(os::RegisterWindowClass(u"MenuBarAtCreate", qxMainWndProc));
  for (int hidden : {0, 1}) {
    SCOPED_TRACE(hidden ? "started hidden" : "shown");
    g_app.call.menu_bar_window = nullptr;
    g_app_flags.start_hidden = hidden;
    os::HWND window = os::CreateWindow(u"MenuBarAtCreate", u"main");
    ASSERT_NE(window, nullptr);
    os::HWND bar = g_app.call.menu_bar_window;
    if (hidden) {
      EXPECT_EQ(bar, nullptr);
    } else {
      ASSERT_NE(bar, nullptr);
      EXPECT_TRUE(os::IsWindow(bar));
      EXPECT_NE(g_app.tools_popup, 0u) << "the Tools bar with its popup";
      os::DestroyWindow(bar);
      g_app.call.menu_bar_window = nullptr;
    }
    os::DestroyWindow(window);
  }
  g_app_flags.start_hidden = 0;
  os::UnregisterWindowClass(u"MenuBarAtCreate");
}

}  // namespace
