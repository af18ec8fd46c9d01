// Menus: menu records with items and submenus, popup menus shown by TrackPopupMenuEx
// (a nested loop that holds the capture until an item is chosen or the menu is
// dismissed), menu templates as C++ tables, and the shell's menu bar at the bottom of
// the screen with its soft keys, drop-down buttons and toolbar buttons.
//
// A popup menu is a top-level window of class "MenuPopup" owned by the menu's owner;
// its items are drawn one line each. The menu bar is a top-level window of class
// "menu_worker" owned by its parent window; its commands arrive at the parent as
// WM_COMMAND.
#pragma once

#include <cstdint>

#include "os/user/controls.h"
#include "os/user/window.h"

namespace os {

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Frees the menu and its submenus.
bool DestroyMenu(HMENU menu);
// With MF_POPUP, id_or_submenu is the submenu (an HMENU cast to uintptr_t).
bool AppendMenu(HMENU menu, UINT flags, uintptr_t id_or_submenu, const char16_t* text);
bool InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t id_or_submenu, const char16_t* text);
bool DeleteMenu(HMENU menu, UINT position, UINT flags);  // frees a submenu too
bool RemoveMenu(HMENU menu, UINT position, UINT flags);  // keeps a submenu
// The previous state (MF_GRAYED, MF_CHECKED bits), -1 when there is no such item.
int EnableMenuItem(HMENU menu, UINT item, UINT flags);
int CheckMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);  // 0xFFFFFFFF for a submenu or none
int GetMenuString(HMENU menu, UINT item, char16_t* out, int max, UINT flags);

// Menu templates (resources as tables): items, each a command, a separator (null text)
// or a submenu.
struct MenuTemplateItem {
  const char16_t* text = nullptr;  // null: a separator
  UINT id = 0;
  UINT flags = 0;                  // MF_GRAYED, MF_CHECKED
  const MenuTemplateItem* sub = nullptr;
  int sub_count = 0;
};
struct MenuTemplate {
  const MenuTemplateItem* items = nullptr;
  int count = 0;
};
bool RegisterMenuTemplate(HINSTANCE module, int id, const MenuTemplate* menu);
// A menu built from the template: a menu whose items are those of the template.
HMENU LoadMenu(HINSTANCE module, int id);

// Popup menus.
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
struct TPMPARAMS {
  UINT cbSize = sizeof(TPMPARAMS);
  RECT rcExclude{};
};
// Shows the menu at the screen point and runs until a choice or a dismissal. With
// TPM_RETURNCMD the result is the chosen id (0 for none); otherwise the choice is posted
// to the owner as WM_COMMAND and the result is non-zero when something was chosen.
int TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params);
bool TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
// Closes any open popup menu of the calling thread (as a tap outside would).
bool EndMenu();
// For test drivers: the screen rectangle and state of the item of an open popup menu
// window with that text.
bool MenuPopupItem(HWND popup, const char16_t* text, RECT* screen_rect, bool* enabled);

// ---- Menu bar ------------------------------------------------------------------------

inline constexpr const char16_t* kMenuBarClass = u"menu_worker";
// A button of a menu-bar template: a soft key (posts its command) or, with a popup
// menu, a drop-down button that opens the menu above itself.
struct MenuBarButton {
  UINT command = 0;
  const char16_t* text = nullptr;
  int popup_menu_id = 0;  // a registered menu template; 0 for a plain soft key
};
struct MenuBarTemplate {
  const MenuBarButton* buttons = nullptr;
  int count = 0;
};
bool RegisterMenuBar(HINSTANCE module, int id, const MenuBarTemplate* bar);

inline constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;
inline constexpr DWORD SHCMBF_HIDDEN = 0x0002;
inline constexpr DWORD SHCMBF_HIDESIPBUTTON = 0x0004;
struct SHMENUBARINFO {
  DWORD cbSize = sizeof(SHMENUBARINFO);
  HWND hwndParent = nullptr;
  DWORD dwFlags = 0;
  UINT nToolBarId = 0;
  HINSTANCE hInstRes = nullptr;
  int nBmpId = 0;
  int cBmpImages = 0;
  HWND hwndMB = nullptr;  // out: the menu bar window
  COLORREF clrBk = 0;
};
// Creates the menu bar at the bottom of the screen for the parent window.
bool SHCreateMenuBar(SHMENUBARINFO* info);
// Height of the menu bar (26 pixels at 96 dpi).
int GetMenuBarHeight();
// Menu-bar messages: the popup menu of a drop-down button (wParam 0, lParam command).
inline constexpr UINT SHCMBM_SETSUBMENU = WM_USER + 400;
inline constexpr UINT SHCMBM_GETSUBMENU = WM_USER + 401;
inline constexpr UINT SHCMBM_GETMENU = WM_USER + 402;
inline constexpr UINT SHCMBM_OVERRIDEKEY = WM_USER + 403;
inline constexpr UINT SHMBOF_NODEFAULT = 0x00000001;
inline constexpr UINT SHMBOF_NOTIFY = 0x00000002;
// SHCMBM_OVERRIDEKEY (wParam the virtual key, lParam MAKELPARAM(mask, flags)) changes the
// masked flags of that key: SHMBOF_NODEFAULT keeps the bar's own action of the key from
// running, SHMBOF_NOTIFY hands the key's press and release to the bar's window as WM_HOTKEY
// with id kMenuBarKeyIdBase + key. TRUE when the bar took the request.
inline constexpr int kMenuBarKeyIdBase = 0xB000;
// The flags of a key overridden on a menu bar (0 when none or no bar).
UINT MenuBarKeyFlags(HWND bar, UINT virtual_key);
// Toolbar buttons may be added to a menu bar with TB_ADDBUTTONS and their images with
// TB_ADDBITMAP (or CommandBar_AddBitmap); they sit right of the bar's own buttons.
int CommandBar_AddBitmap(HWND bar, HINSTANCE module, HBITMAP bitmap, int count, int cx, int cy);

}  // namespace os
