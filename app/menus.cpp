// The menu bar and the popup menus of the main window (see menus.h).
#include "app/menus.h"

#include "app/commands.h"
#include "app/idle.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/speeddial.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "os/gdi/gdi.h"
#include "os/user/menu.h"
#include "platform/process.h"
#include "platform/widgets.h"

namespace {

constexpr int kBarTools = 102;     // one drop-down button "Tools"
constexpr int kBarSoftKeys = 135;  // two soft keys
constexpr int kToolsMenu = 102;
constexpr int kImageCount = 6;
constexpr int kImageSize = 16;

bool in_call() { return g_app.call.connected != 0; }
bool call_active() { return in_call() || g_app.call.dialling != 0 || g_app.call.incoming_kind != 0; }
// Windows Mobile 5 or 6: the soft-key menu bar and the call menu.
bool soft_key_system() { return g_app.os_checks[3] != 0 || g_app.os_checks[4] != 0; }

void templates_register() {
  static bool done = false;
  if (done) return;
  done = true;
  static const os::MenuTemplateItem kTools[] = {{u"?", QXCMD_ABOUT, 0, nullptr, 0}};
  static const os::MenuTemplateItem kToolsBar[] = {{u"Tools", 0, 0, kTools, 1}};
  static const os::MenuTemplate kToolsTemplate{kToolsBar, 1};
  static const os::MenuBarButton kDrop[] = {{QXCMD_TOOLS, u"Tools", kToolsMenu}};
  static const os::MenuBarTemplate kDropBar{kDrop, 1};
  static const os::MenuBarButton kSoft[] = {{QXCMD_LEFT_KEY, u"Contacts", 0}, {QXCMD_MAIN_MENU, u"Menu", 0}};
  static const os::MenuBarTemplate kSoftBar{kSoft, 2};
  os::RegisterMenuTemplate(nullptr, kToolsMenu, &kToolsTemplate);
  os::RegisterMenuBar(nullptr, kBarTools, &kDropBar);
  os::RegisterMenuBar(nullptr, kBarSoftKeys, &kSoftBar);
}

// The six toolbar pictures side by side (contacts, call log, preview, options, help,
// about), each a coloured tile with its letter; grey (192, 192, 192) is transparent.
os::HBITMAP toolbar_images() {
  static const os::COLORREF kTile[kImageCount] = {os::RGB(0, 96, 160),  os::RGB(0, 128, 64),  os::RGB(160, 64, 0),
                                                  os::RGB(96, 96, 96),  os::RGB(0, 64, 192),  os::RGB(128, 0, 128)};
  static const char16_t* const kLetter[kImageCount] = {u"C", u"L", u"P", u"O", u"?", u"i"};
  os::HDC dc = os::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return nullptr;
  os::HBITMAP bitmap = os::CreateCompatibleBitmap(dc, kImageSize * kImageCount, kImageSize);
  if (bitmap == nullptr) {
    os::DeleteDC(dc);
    return nullptr;
  }
  os::HGDIOBJ old = os::SelectObject(dc, bitmap);
  os::HBRUSH clear = os::CreateSolidBrush(os::RGB(192, 192, 192));
  os::RECT all{0, 0, kImageSize * kImageCount, kImageSize};
  os::FillRect(dc, &all, clear);
  os::DeleteObject(clear);
  os::SetBkMode(dc, os::TRANSPARENT);
  os::SetTextColor(dc, os::RGB(255, 255, 255));
  for (int i = 0; i < kImageCount; ++i) {
    os::RECT tile{i * kImageSize + 1, 1, (i + 1) * kImageSize - 1, kImageSize - 1};
    os::HBRUSH brush = os::CreateSolidBrush(kTile[i]);
    os::FillRect(dc, &tile, brush);
    os::DeleteObject(brush);
    os::DrawText(dc, kLetter[i], -1, &tile, os::DT_CENTER | os::DT_VCENTER | os::DT_SINGLELINE);
  }
  os::SelectObject(dc, old);
  os::DeleteDC(dc);
  return bitmap;
}

uint8_t state(bool on) { return on ? os::TBSTATE_ENABLED : 0; }

void toolbar_add(os::HWND bar) {
  // Enabled by state: a call (dialling, ringing or connected) leaves only what does not
  // disturb it; a running capture leaves only the preview switch.
  const bool call = call_active();
  const bool camera = g_app.camera_present != 0;
  const bool capture = qxCaptureRunning() != 0;
  const bool idle_free = !call && !(camera && capture);
  const bool contacts = call || idle_free;
  const bool call_log = idle_free;
  const bool preview = call ? camera && g_app.settings.bVideoTx != 0 : camera;
  const bool options = idle_free;
  const bool help_about = call || idle_free;

  os::HBITMAP images = toolbar_images();
  if (images != nullptr) {
    os::CommandBar_AddBitmap(bar, nullptr, images, kImageCount, kImageSize, kImageSize);
    os::DeleteObject(images);
  }
  const os::TBBUTTON buttons[] = {
      {0, 0, os::TBSTATE_ENABLED, os::TBSTYLE_SEP, 0, 0},
      {0, QXBTN_CONTACTS, state(contacts), os::TBSTYLE_BUTTON, 0, 0},
      {1, QXCMD_CALL_LOG, state(call_log), os::TBSTYLE_BUTTON, 0, 0},
      {0, 0, os::TBSTATE_ENABLED, os::TBSTYLE_SEP, 0, 0},
      {2, QXCMD_PREVIEW, state(preview), os::TBSTYLE_BUTTON, 0, 0},
      {0, 0, os::TBSTATE_ENABLED, os::TBSTYLE_SEP, 0, 0},
      {3, QXCMD_OPTIONS, state(options), os::TBSTYLE_BUTTON, 0, 0},
      {4, QXCMD_HELP, state(help_about), os::TBSTYLE_BUTTON, 0, 0},
      {5, QXCMD_ABOUT, state(help_about), os::TBSTYLE_BUTTON, 0, 0},
  };
  os::SendMessage(bar, os::TB_ADDBUTTONS, sizeof buttons / sizeof buttons[0], reinterpret_cast<os::LPARAM>(buttons));
  static const char16_t* const kTips[] = {u"", u"Contacts", u"Call Log", u"Preview Video", u"Settings", u"Help", u"About"};
  os::SendMessage(bar, os::TB_SETTOOLTIPS, sizeof kTips / sizeof kTips[0], reinterpret_cast<os::LPARAM>(kTips));
}

os::HWND bar_create(os::HWND parent, int id) {
  os::SHMENUBARINFO info;
  info.hwndParent = parent;
  info.nToolBarId = static_cast<os::UINT>(id);
  info.hInstRes = nullptr;
  if (!os::SHCreateMenuBar(&info)) return nullptr;
  return info.hwndMB;
}

os::UINT grey_in_call() { return in_call() ? os::MF_GRAYED : os::MF_ENABLED; }

void append(os::HMENU menu, unsigned id, const char16_t* text, os::UINT flags = 0) {
  os::AppendMenu(menu, os::MF_STRING | flags, id, text);
}

// Both popup menus open at a corner given in 96-dpi units.
os::POINT menu_point(int x, int short_x, int y, int short_y) {
  const bool short_screen = qxScreenIsShort();
  const int dpi = os::GetScreenDpi();
  return {qxScale(short_screen ? short_x : x, dpi), qxScale(short_screen ? short_y : y, dpi)};
}

void post(os::UINT id) {
  if (g_app.main_window != nullptr) os::PostMessage(g_app.main_window, os::WM_COMMAND, id, 0);
}

void main_choice(unsigned choice) {
  switch (choice) {
    case QX_MENU_CLEAR: post(QXBTN_CLEAR); return;
    case QX_MENU_SPEED_DIAL: qxSpeedDialShow(); return;
    case QX_MENU_CONTACTS: qxProcessRun(u"poutlook.exe", u"contacts", 0, 0); return;
    case QX_MENU_CALL_LOG: post(QXCMD_CALL_LOG); return;
    case QX_MENU_PREVIEW: post(QXCMD_PREVIEW); return;
    case QX_MENU_ABOUT: post(QXCMD_ABOUT); return;
    case QX_MENU_UPDATES: post(QXCMD_UPDATES); return;
    case QX_MENU_CELL_SETTINGS: post(QXCMD_PHONE_SETTINGS); return;
    case QX_MENU_HIDE: post(1); return;
    case QX_MENU_EXIT: post(QXCMD_EXIT); return;
    case QX_MENU_APPLICATION: post(QXCMD_OPTIONS); return;
    case QX_MENU_HELP: post(QXCMD_HELP); return;
    case QX_MENU_CONFIGURATION: post(QXCMD_CONFIGURATION); return;
    case QX_MENU_STANDBY: qxCommStandbyNow(); return;
    default: return;
  }
}

}  // namespace

void qxMenuBarCreate(os::HWND parent) {
  if (g_app.device_model == 135) return;
  if (os::HWND old = g_app.call.menu_bar_window) os::DestroyWindow(old);
  g_app.call.menu_bar_window = nullptr;
  g_app.tools_popup = 0;
  templates_register();
  if (soft_key_system()) {
    g_app.call.menu_bar_window = bar_create(parent, kBarSoftKeys);
    return;
  }
  os::HWND bar = bar_create(parent, kBarTools);
  if (bar == nullptr) return;
  g_app.call.menu_bar_window = bar;
  auto tools = reinterpret_cast<os::HMENU>(os::SendMessage(bar, os::SHCMBM_GETSUBMENU, 0, QXCMD_TOOLS));
  g_app.tools_popup = reinterpret_cast<uintptr_t>(tools);
  if (tools != nullptr) {
    // Each goes in at the top, so the last one inserted comes first.
    os::InsertMenu(tools, 0, os::MF_BYPOSITION | os::MF_STRING, QXCMD_EXIT, u"Exit");
    os::InsertMenu(tools, 0, os::MF_BYPOSITION | os::MF_STRING, QXCMD_UPDATES, u"Updates");
    os::InsertMenu(tools, 0, os::MF_BYPOSITION | os::MF_STRING, QXCMD_CONFIGURATION, u"Configuration");
    if (g_app.cell_available) {
      os::InsertMenu(tools, 0, os::MF_BYPOSITION | os::MF_SEPARATOR, 0, nullptr);
      os::InsertMenu(tools, 0, os::MF_BYPOSITION | os::MF_STRING, QXCMD_PHONE_SETTINGS, u"Phone settings");
    }
  }
  toolbar_add(bar);
}

os::HMENU qxMainMenuBuild() {
  const bool model135 = g_app.device_model == 135;
  os::HMENU menu = os::CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  if (model135) append(menu, QX_MENU_CLEAR, u"Clear");
  append(menu, QX_MENU_CONTACTS, u"Contacts", model135 ? os::MF_GRAYED : 0);
  append(menu, QX_MENU_SPEED_DIAL, u"Speed dial");
  append(menu, QX_MENU_CALL_LOG, u"Calls log");
  os::UINT preview = g_app.camera_present ? 0 : os::MF_GRAYED;
  if (g_app.camera_present && qxPreviewAdjustable()) preview |= os::MF_CHECKED;
  append(menu, QX_MENU_PREVIEW, u"Preview", preview);
  if (model135) {
    append(menu, QX_MENU_APPLICATION, u"Application", grey_in_call());
  } else {
    os::HMENU settings = os::CreatePopupMenu();
    append(settings, QX_MENU_APPLICATION, u"Application", grey_in_call());
    if (g_app.cell_available) append(settings, QX_MENU_CELL_SETTINGS, u"Cellular phone", grey_in_call());
    append(settings, QX_MENU_CONFIGURATION, u"Configuration", grey_in_call());
    os::AppendMenu(menu, os::MF_POPUP, reinterpret_cast<uintptr_t>(settings), u"Settings");
  }
  os::AppendMenu(menu, os::MF_SEPARATOR, 0, nullptr);
  os::HMENU info = os::CreatePopupMenu();
  append(info, QX_MENU_HELP, u"Help");
  if (!model135) append(info, QX_MENU_UPDATES, u"Updates", grey_in_call());
  append(info, QX_MENU_ABOUT, u"About");
  append(info, QX_MENU_EXIT, u"Exit", grey_in_call());
  os::AppendMenu(menu, os::MF_POPUP, reinterpret_cast<uintptr_t>(info), u"Info");
  if (g_app.settings.bStandbyEna) append(menu, QX_MENU_STANDBY, u"Standby");
  if (model135) append(menu, QX_MENU_HIDE, u"Hide", grey_in_call());
  return menu;
}

void qxMainMenuShow() {
  qxVideoDrawEnable(0);
  os::HMENU menu = qxMainMenuBuild();
  unsigned choice = 0;
  if (menu != nullptr) {
    const os::POINT at = menu_point(240, 320, 294, 214);
    choice = static_cast<unsigned>(os::TrackPopupMenuEx(
        menu, os::TPM_RETURNCMD | os::TPM_BOTTOMALIGN | os::TPM_RIGHTALIGN, at.x, at.y, g_app.main_window, nullptr));
    os::DestroyMenu(menu);  // its two submenus with it
  }
  main_choice(choice);
  qxVideoDrawEnable(1);
}

void qxCallMenuShow() {
  if (g_app.device_model != 135 && !soft_key_system()) return;
  if (!in_call()) {
    qxProcessRun(u"poutlook.exe", u"contacts", 0, 0);
    return;
  }
  if (g_app.call.on_hold) {
    // Held: the key completes a transfer under way, or resumes.
    post(qxTransferMode() ? QXBTN_TRANSFER : QXBTN_HOLD);
    return;
  }
  qxVideoDrawEnable(0);
  os::HMENU menu = os::CreatePopupMenu();
  if (menu != nullptr) {
    append(menu, QX_MENU_HOLD, u"Hold");
    append(menu, QX_MENU_BLIND_TRANSFER, u"Blind transfer");
    const os::POINT at = menu_point(0, 0, 294, 214);
    const int choice =
        os::TrackPopupMenuEx(menu, os::TPM_RETURNCMD | os::TPM_BOTTOMALIGN, at.x, at.y, g_app.main_window, nullptr);
    os::DestroyMenu(menu);
    if (choice == QX_MENU_HOLD) {
      post(QXBTN_HOLD);
    } else if (choice == QX_MENU_BLIND_TRANSFER) {
      g_app.settings.bAttendedXfer = 0;
      post(QXBTN_TRANSFER);
    }
  }
  qxVideoDrawEnable(1);
}

void qxMenusInstall() {
  g_command_hooks.main_menu_show = [](os::HWND) { qxMainMenuShow(); };
  g_command_hooks.call_menu_show = [](os::HWND) { qxCallMenuShow(); };
  g_command_hooks.menu_bar_build = qxMenuBarCreate;
}
