// Popup menus with TPM_RETURNCMD chosen, refused and dismissed through the test driver,
// submenus, templates, and the menu bar's soft keys and drop-down button.
#include <gtest/gtest.h>

#include <thread>

#include "os/user/menu.h"
#include "os/user/window.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

std::vector<WPARAM> g_commands;

LRESULT Owner(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) g_commands.push_back(wp);
  return DefWindowProc(w, m, wp, lp);
}

struct MenuTest : ::testing::Test {
  HWND main = nullptr;
  void SetUp() override {
    ScreenSetup(240, 320, 96, false);
    g_commands.clear();
    RegisterWindowClass(u"Owner", Owner);
    main = CreateWindowEx(0, u"Owner", u"Main", WS_POPUP | WS_VISIBLE, 0, 26, 240, 268, nullptr, nullptr,
                          nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(main);
    UnregisterWindowClass(u"Owner");
  }
  HMENU Build() {
    HMENU settings = CreatePopupMenu();
    AppendMenu(settings, MF_STRING, 17, u"Application");
    AppendMenu(settings, MF_STRING | MF_GRAYED, 20, u"Configuration");
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 2, u"Speed dial");
    AppendMenu(menu, MF_STRING, 4, u"Calls log");
    AppendMenu(menu, MF_POPUP, reinterpret_cast<uintptr_t>(settings), u"Settings");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, 12, u"Exit");
    return menu;
  }
};

}  // namespace

TEST_F(MenuTest, ReturnCmdGivesTheChosenItemOfASubmenu) {
  HMENU menu = Build();
  EXPECT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_EQ(GetMenuItemID(menu, 2), 0xFFFFFFFFu);
  EXPECT_EQ(GetMenuState(menu, 20, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  bool refused = false;
  std::thread driver([&] {
    ud::ChooseMenuItem(u"Settings");
    refused = !ud::ChooseMenuItem(u"Configuration", 1000);  // greyed
    ud::ChooseMenuItem(u"Application");
  });
  int id = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, 240, 294, main, nullptr);
  driver.join();
  EXPECT_EQ(id, 17);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(g_commands.empty());  // TPM_RETURNCMD posts nothing
  // Dismissing gives 0; without TPM_RETURNCMD the choice is posted.
  std::thread dismiss([] { ud::DismissMenu(); });
  EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 10, 100, main, nullptr), 0);
  dismiss.join();
  std::thread choose([] { ud::ChooseMenuItem(u"Exit"); });
  EXPECT_EQ(TrackPopupMenuEx(menu, TPM_CENTERALIGN | TPM_VCENTERALIGN, 120, 160, main, nullptr), 1);
  choose.join();
  ud::Settle(main);
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0], 12u);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(DestroyMenu(menu));
}

TEST_F(MenuTest, KeysWalkTheMenu) {
  HMENU menu = Build();
  std::thread driver([] {
    ud::WaitForWindow(u"MenuPopup", nullptr);
    ud::PressKey(VK_DOWN);  // Speed dial
    ud::PressKey(VK_DOWN);  // Calls log
    InjectKey(VK_RETURN, true);  // ends the menu: nothing to wait for afterwards
    InjectKey(VK_RETURN, false);
  });
  EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 100, main, nullptr), 4);
  driver.join();
  DestroyMenu(menu);
}

TEST_F(MenuTest, MenuBarSoftKeysAndDropDown) {
  static const MenuTemplateItem kTools[] = {{u"?", 30003, 0, nullptr, 0}};
  static const MenuTemplateItem kBarMenu[] = {{u"Tools", 0, 0, kTools, 1}};
  static const MenuTemplate kMenu{kBarMenu, 1};
  static const MenuBarButton kSoft[] = {{30012, u"Contacts", 0}, {30010, u"Menu", 0}};
  static const MenuBarTemplate kSoftBar{kSoft, 2};
  static const MenuBarButton kDrop[] = {{30001, u"Tools", 102}};
  static const MenuBarTemplate kDropBar{kDrop, 1};
  RegisterMenuTemplate(nullptr, 102, &kMenu);
  RegisterMenuBar(nullptr, 135, &kSoftBar);
  RegisterMenuBar(nullptr, 102, &kDropBar);

  SHMENUBARINFO mb;
  mb.hwndParent = main;
  mb.nToolBarId = 135;
  ASSERT_TRUE(SHCreateMenuBar(&mb));
  ASSERT_NE(mb.hwndMB, nullptr);
  RECT r = ud::ScreenRect(mb.hwndMB);
  EXPECT_EQ(r.bottom, 320);
  EXPECT_EQ(r.top, 320 - GetMenuBarHeight());
  ud::ClickAt(mb.hwndMB, 200, 10);  // the right soft key
  ud::ClickAt(mb.hwndMB, 20, 10);   // the left one
  ud::Settle(main);
  EXPECT_EQ(g_commands, (std::vector<WPARAM>{30010, 30012}));
  DestroyWindow(mb.hwndMB);

  g_commands.clear();
  SHMENUBARINFO tools;
  tools.hwndParent = main;
  tools.nToolBarId = 102;
  ASSERT_TRUE(SHCreateMenuBar(&tools));
  HMENU popup = reinterpret_cast<HMENU>(SendMessage(tools.hwndMB, SHCMBM_GETSUBMENU, 0, 30001));
  ASSERT_NE(popup, nullptr);
  InsertMenu(popup, 0, MF_BYPOSITION, 30004, u"Exit");
  std::thread driver([] { ud::ChooseMenuItem(u"Exit"); });
  ud::ClickAt(tools.hwndMB, 10, 10);  // opens the drop-down and runs it here
  driver.join();
  ud::Settle(main);
  EXPECT_EQ(g_commands, (std::vector<WPARAM>{30004}));
  // Destroying the parent takes the bar with it.
  DestroyWindow(main);
  EXPECT_FALSE(IsWindow(tools.hwndMB));
  main = nullptr;
}

// The menu bar never takes the activation: when another window goes, the application's
// window gets it back, so the phone's keys keep reaching it.
TEST_F(MenuTest, MenuBarNeverBecomesTheActiveWindow) {
  static const MenuBarButton kSoft[] = {{30012, u"Contacts", 0}, {30010, u"Menu", 0}};
  static const MenuBarTemplate kSoftBar{kSoft, 2};
  RegisterMenuBar(nullptr, 135, &kSoftBar);
  SetActiveWindow(main);
  SHMENUBARINFO mb;
  mb.hwndParent = main;
  mb.nToolBarId = 135;
  ASSERT_TRUE(SHCreateMenuBar(&mb));
  EXPECT_EQ(GetActiveWindow(), main);
  // A splash-like window above both comes and goes.
  HWND splash = CreateWindowEx(0, u"Owner", u"Splash", WS_POPUP, 20, 60, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(splash, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), splash);
  ShowWindow(mb.hwndMB, SW_SHOWNA);  // the bar is the top window now
  DestroyWindow(splash);
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(GetForegroundWindow(), main);
  DestroyWindow(mb.hwndMB);
}
