// The main window's menu bar and its two popup menus: the main menu (soft key "Menu") and
// the call menu (left soft key). Every choice becomes a WM_COMMAND posted to the main
// window; the menu bar is rebuilt whenever the call state changes, because its toolbar
// buttons are enabled by state.
//
// User-interface thread only. The popup menus run a nested message loop until a choice or
// a dismissal; they are built for each showing and destroyed after it.
#pragma once

#include "os/user/window.h"

// Main menu item ids (the choices the menu returns).
enum : unsigned {
  QX_MENU_CLEAR = 1,
  QX_MENU_SPEED_DIAL = 2,
  QX_MENU_CONTACTS = 3,
  QX_MENU_CALL_LOG = 4,
  QX_MENU_PREVIEW = 5,
  QX_MENU_ABOUT = 7,
  QX_MENU_UPDATES = 8,
  QX_MENU_CELL_SETTINGS = 9,
  QX_MENU_HIDE = 11,
  QX_MENU_EXIT = 12,
  QX_MENU_HOLD = 14,
  QX_MENU_BLIND_TRANSFER = 15,
  QX_MENU_APPLICATION = 17,
  QX_MENU_HELP = 18,
  QX_MENU_CONFIGURATION = 20,
  QX_MENU_STANDBY = 21,
};

// The Tools drop-down button of the older menu bar.
constexpr unsigned QXCMD_TOOLS = 30001;

// Builds (or rebuilds) the menu bar of the main window for the model and system.
void qxMenuBarCreate(os::HWND parent);
// Shows the main menu and acts on the choice.
void qxMainMenuShow();
// The left soft key: contacts, resume or complete a transfer, or the Hold/Blind transfer
// menu, by call state.
void qxCallMenuShow();
// Puts the two menus behind the main window's QXCMD_MAIN_MENU and QXCMD_LEFT_KEY, and the
// menu bar behind the rebuilds of call control.
void qxMenusInstall();

// The main menu as it would be shown now (for tests; the caller destroys it).
os::HMENU qxMainMenuBuild();
