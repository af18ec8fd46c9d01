// The main window's menu commands, the after-dialog steps and the timers: the handlers the
// main window's dispatch and the menus call. User-interface thread only.
#pragma once

#include <cstdint>

#include "os/user/window.h"

// One WM_COMMAND of the menus and soft keys (QXCMD_PHONE_SETTINGS, QXCMD_CONFIGURATION,
// QXCMD_ABOUT, QXCMD_EXIT, QXCMD_OPTIONS, QXCMD_HELP, QXCMD_UPDATES, QXCMD_MAIN_MENU,
// QXCMD_LEFT_KEY); true when the id was one of them.
bool qxMenuCommand(os::HWND window, unsigned id);
// One WM_TIMER of the main window (the timer id in wParam); unknown ids do nothing.
void qxMainTimer(os::HWND window, uintptr_t timer_id);

// After the Options or Configuration dialog: optional provisioning, then CommConfig refilled
// from the settings and pushed to communication, with the status texts.
void qxSettingsApply(os::HWND window, int provision);

// The slider panel's running flag, for the main screen.
int qxPanelShownGet();
// The taskbar icon's current image (114, 116 or 117).
uint32_t qxTrayImageGet();
void qxTrayImageSet(os::HWND window, uint32_t image);
// The taskbar icon of the window added with the image (start-up), or removed (shutdown).
void qxTrayIconShow(os::HWND window, uint32_t image);
void qxTrayIconRemove(os::HWND window);

// Starts the help viewer with a topic (not waiting); nothing happens when it cannot start.
void qxHelpOpen(const char16_t* program, const char16_t* topic);

// Hooks filled by the menus' module (null: the menu is not shown): the main menu and the
// in-call menu.
struct QxCommandHooks {
  void (*main_menu_show)(os::HWND window);
  void (*call_menu_show)(os::HWND window);
  // Builds the menu bar again for the call state (after a call starts or ends).
  void (*menu_bar_build)(os::HWND window);
};
extern QxCommandHooks g_command_hooks;
