// The About and Configuration dialogs (see about_dlg.h).
#include "app/about_dlg.h"

#include <string>

#include "app/commands.h"
#include "app/dialog_templates.h"
#include "app/idle.h"
#include "app/mainwnd.h"
#include "app/options_dlg.h"
#include "app/screen.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "os/kernel/device.h"
#include "os/gdi/gdi.h"
#include "os/html/html_view.h"
#include "os/user/menu.h"
#include "os/shell/shell.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"
#include "platform/draw.h"
#include "platform/netinfo.h"
#include "platform/notify.h"
#include "platform/widgets.h"

namespace {

const char16_t kProduct[] = u"Zenvaro Duvra\u2122";
const char16_t kSubtitle[] = u"Advanced SIP voice communication client.";

struct About {
  os::HWND html = nullptr;
  os::HBITMAP picture = nullptr;
};
About g_about;

struct Provision {
  uint32_t use_tftp_copy = 0;
};
Provision g_prov;

void version_text(char16_t* out, size_t capacity) {
  os::WFormat(out, capacity, u"%s.%s.%s%s", u"5", u"16", u"59a", u"pm");
}

const char16_t* os_name() {
  if (qxOsIsPocketPC51()) return u"Windows Mobile 5.0";
  if (qxOsIsPocketPC52()) return u"Windows Mobile 6.x";
  if (qxOsIsPocketPC420() || qxOsIsPocketPC421()) return u"Windows Mobile 2003";
  return u"Not Windows Mobile 2003";
}

// The program's picture (resource 110): the name on a blue field, made at the size shown.
os::HBITMAP picture_make(int width, int height) {
  os::HDC screen = os::GetDC(nullptr);
  os::HBITMAP bitmap = os::CreateCompatibleBitmap(screen, width, height);
  os::ReleaseDC(nullptr, screen);
  if (bitmap == nullptr) return nullptr;
  os::HDC dc = os::CreateCompatibleDC(nullptr);
  os::HGDIOBJ old = os::SelectObject(dc, bitmap);
  os::RECT all{0, 0, width, height};
  os::HBRUSH back = os::CreateSolidBrush(os::RGB(0, 0, 128));
  os::FillRect(dc, &all, back);
  os::DeleteObject(back);
  os::RECT band{0, height * 2 / 3, width, height};
  os::HBRUSH stripe = os::CreateSolidBrush(os::RGB(255, 0, 255));
  os::FillRect(dc, &band, stripe);
  os::DeleteObject(stripe);
  os::SetBkMode(dc, os::TRANSPARENT);
  os::SetTextColor(dc, os::RGB(255, 255, 255));
  os::RECT text{0, 0, width, height * 2 / 3};
  os::DrawText(dc, u"Duvra", -1, &text, os::DT_CENTER | os::DT_VCENTER | os::DT_SINGLELINE);
  os::SelectObject(dc, old);
  os::DeleteDC(dc);
  return bitmap;
}

void html_view_destroy() {
  if (g_about.html != nullptr && os::IsWindow(g_about.html)) os::DestroyWindow(g_about.html);
  g_about.html = nullptr;
}

int about_template() {
  if (!qxScreenIsShort()) return QX_DLG_ABOUT;
  return g_app.device_model == 37 ? QX_DLG_ABOUT_M37 : QX_DLG_ABOUT_SHORT;
}

int config_template() {
  if (!qxScreenIsShort()) return QX_DLG_CONFIG;
  return g_app.device_model == 37 ? QX_DLG_CONFIG_M37 : QX_DLG_CONFIG_SHORT;
}

void full_screen(os::HWND dialog, os::DWORD extra, int menu_bar) {
  os::SHINITDLGINFO info;
  info.hDlg = dialog;
  info.dwFlags = os::SHIDIF_DONEBUTTON | os::SHIDIF_SIZEDLGFULLSCREEN | os::SHIDIF_SIPDOWN | extra;
  os::SHInitDialog(&info);
  os::SHMENUBARINFO bar;
  bar.hwndParent = dialog;
  bar.nToolBarId = static_cast<os::UINT>(menu_bar);
  os::SHCreateMenuBar(&bar);
}

void about_size(os::HWND dialog) {
  qxDialogFit(nullptr, dialog, about_template());
  os::SetDlgItemText(dialog, QX_ID_ABOUT_SUBTITLE, kSubtitle);
  if (os::HWND image = os::GetDlgItem(dialog, QX_ID_ABOUT_IMAGE)) os::ShowWindow(image, os::SW_SHOW);
  static char16_t page[4096];
  qxAboutPageFormat(page, sizeof page / sizeof page[0]);
  html_view_destroy();
  os::HWND host = os::GetDlgItem(dialog, QX_ID_ABOUT_HTML);
  if (host == nullptr) return;
  g_about.html = qxHtmlViewCreate(nullptr, host);
  if (g_about.html == nullptr) return;
  os::PostMessage(g_about.html, os::DTM_ENABLESHRINK, 0, 1);
  os::SendMessage(g_about.html, os::WM_SETTEXT, 0, reinterpret_cast<os::LPARAM>(u""));
  os::SendMessage(g_about.html, os::DTM_ADDTEXTW, 0, reinterpret_cast<os::LPARAM>(page));
  os::SendMessage(g_about.html, os::DTM_ENDOFSOURCE, 0, 0);
}

void about_init(os::HWND dialog) {
  const bool ppc2003 = !qxOsIsPocketPC51() && !qxOsIsPocketPC52();
  g_about = About{};
  full_screen(dialog, ppc2003 ? os::SHIDIF_EMPTYMENU : 0, QX_MENUBAR_DONE);
  qxCommIdleEnable(0);
  char16_t caption[64];
  os::WFormat(caption, 64, u"About %s", kProduct);
  os::SetWindowText(dialog, caption);
  const int dpi = os::GetScreenDpi();
  g_about.picture = picture_make(qxScale(100, dpi), qxScale(60, dpi));
  os::SendDlgItemMessage(dialog, QX_ID_ABOUT_IMAGE, os::STM_SETIMAGE, os::IMAGE_BITMAP,
                         reinterpret_cast<os::LPARAM>(g_about.picture));
  os::SetDlgItemText(dialog, QX_ID_ABOUT_SUBTITLE, kSubtitle);
  g_app.call.about_dialog = dialog;
  about_size(dialog);
}

void about_end(os::HWND dialog, os::INT_PTR result) {
  html_view_destroy();
  qxCommIdleEnable(static_cast<int>(g_app.settings.bStandbyEna));
  g_app.call.about_dialog = nullptr;
  os::EndDialog(dialog, result);
  if (g_about.picture != nullptr) {
    os::SendDlgItemMessage(dialog, QX_ID_ABOUT_IMAGE, os::STM_SETIMAGE, os::IMAGE_BITMAP, 0);
    os::DeleteObject(g_about.picture);
    g_about.picture = nullptr;
  }
}

os::INT_PTR colours(os::WPARAM wParam, os::COLORREF back, os::COLORREF text, int brush) {
  auto dc = reinterpret_cast<os::HDC>(wParam);
  os::SetBkColor(dc, back);
  os::SetTextColor(dc, text);
  return reinterpret_cast<os::INT_PTR>(os::GetStockObject(brush));
}

// ---- Configuration -----------------------------------------------------------------------

void config_init(os::HWND dialog) {
  const AppSettings& s = g_app.settings;
  full_screen(dialog, 0, QX_MENUBAR_APPLY);
  qxCommIdleEnable(0);
  g_prov.use_tftp_copy = s.bUseTFTP;
  os::CheckDlgButton(dialog, QX_ID_TFTP_ALWAYS, g_prov.use_tftp_copy ? os::BST_CHECKED : 0);
  for (int id : {QX_ID_TFTP_SERVER, QX_ID_CFG_NAME, QX_ID_CFG_PASSWORD})
    os::SendDlgItemMessage(dialog, id, os::EM_LIMITTEXT, QX_TEXT_MAX - 1, 0);
  os::SetDlgItemText(dialog, QX_ID_TFTP_SERVER, s.szTFTPserver);
  os::SetDlgItemText(dialog, QX_ID_CFG_NAME, s.szUserAlias1);
  os::SetDlgItemText(dialog, QX_ID_CFG_PASSWORD, s.szSIPpwd);
  char16_t address[QX_NET_ADDRESS_CHARS + 1] = {};
  char16_t mac[QX_NET_MAC_CHARS + 1] = {};
  if (qxNetAdapterAddress(address, mac, 0, 1)) {
    os::SetDlgItemText(dialog, QX_ID_CFG_ADDRESS, address);
    os::SetDlgItemText(dialog, QX_ID_CFG_MAC, mac);
  } else {
    os::SetDlgItemText(dialog, QX_ID_CFG_ADDRESS, u"N/A");
    os::SetDlgItemText(dialog, QX_ID_CFG_MAC, u"N/A");
  }
  g_app.call.configuration_dialog = dialog;
}

void config_end(os::HWND dialog, os::INT_PTR result) {
  g_app.call.configuration_dialog = nullptr;
  qxCommIdleEnable(static_cast<int>(g_app.settings.bStandbyEna));
  os::EndDialog(dialog, result);
}

void text_get(os::HWND dialog, int id, char16_t (&out)[QX_TEXT_MAX]) {
  out[0] = 0;
  os::GetDlgItemText(dialog, id, out, QX_TEXT_MAX);
  out[QX_TEXT_MAX - 1] = 0;
}

void config_apply(os::HWND dialog) {
  AppSettings& s = g_app.settings;
  char16_t server[QX_TEXT_MAX];
  text_get(dialog, QX_ID_TFTP_SERVER, server);
  if (server[0] != 0 && !qxHostTextValid(server)) {
    os::MessageBox(dialog, u"TFTP server: enter a dotted IPv4 address (such as 192.168.0.10) or a host name.",
                   QX_MAIN_TITLE, os::MB_OK | os::MB_ICONEXCLAMATION);
    if (os::IsWindow(dialog)) os::SetDlgItemText(dialog, QX_ID_TFTP_SERVER, s.szTFTPserver);
    return;
  }
  s.bUseTFTP = g_prov.use_tftp_copy;
  qxTextCopy(s.szTFTPserver, server);
  text_get(dialog, QX_ID_CFG_NAME, s.szUserAlias1);
  text_get(dialog, QX_ID_CFG_PASSWORD, s.szSIPpwd);
  config_end(dialog, 1);
}

}  // namespace

os::HWND qxAboutHtmlView() { return g_about.html; }

void qxAboutPageFormat(char16_t* out, size_t capacity) {
  char16_t version[32];
  version_text(version, 32);
  char16_t build[64];
  os::WFormat(build, 64, u"%s-%s [%s %s]", version, u"std", os::Widen(__DATE__).c_str(),
              os::Widen(__TIME__).c_str());
  char16_t address[QX_NET_ADDRESS_CHARS + 1] = {};
  qxNetLocalAddress(address);
  char16_t mac[QX_NET_MAC_CHARS + 1] = {};
  qxNetMacGet(mac);
  char16_t oem[QX_TEXT_MAX] = {};
  os::GetOemInfo(oem, QX_TEXT_MAX);
  char16_t id[40] = {};
  qxDevIdGet(id, 1);
  // Texts from the system go into the markup with its special characters escaped.
  char16_t oem_text[QX_TEXT_MAX * 6];
  qxHtmlEscape(oem, oem_text, sizeof oem_text / sizeof oem_text[0]);
  os::WFormat(out, capacity,
              u"<html><body style=\"color:#000080;background-color:#ffffff\"><font size=\"1\">"
              u"<p>Zenvaro Duvra\u2122 is made by Zenvaro.<br>www.zenvaro.com</p><hr>"
              u"<font color=\"#0000ff\"><b>VERSION:</b></font><br><b>%s</b><br>"
              u"<font color=\"#0000ff\"><b>LOCAL IP ADDRESS:</b></font><br><b>%s (MAC: %s)</b><br>"
              u"<font color=\"#0000ff\"><b>DEVICE OS:</b></font><br><b>%s</b><br>"
              u"<font color=\"#0000ff\"><b>DEVICE INFO:</b></font><br><b>%s</b><br>"
              u"<font color=\"#0000ff\"><b>DEVICE ID:</b></font><br><b><font size=\"1\">%s</font></b>"
              u"</font></body></html>",
              build, address, mac[0] != 0 ? mac : u"none", os_name(), oem_text, id);
}

os::INT_PTR qxAboutDlgProc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM) {
  switch (message) {
    case os::WM_INITDIALOG: about_init(dialog); return 1;
    case os::WM_SIZE:
      if (g_app.call.about_dialog == dialog) about_size(dialog);
      return 1;
    case os::WM_COMMAND: {
      const unsigned id = os::LOWORD(wParam);
      if (id != os::IDOK && id != QXCMD_DONE && id != os::IDCANCEL) return 0;
      about_end(dialog, id);
      return 1;
    }
    case os::WM_CTLCOLORSTATIC:
      return colours(wParam, os::RGB(128, 128, 128), os::RGB(255, 255, 255), os::DKGRAY_BRUSH);
    case os::WM_CTLCOLORDLG:
      return colours(wParam, os::RGB(128, 128, 128), os::RGB(255, 0, 255), os::DKGRAY_BRUSH);
    default: return 0;
  }
}

os::INT_PTR qxProvisionDlgProc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM) {
  switch (message) {
    case os::WM_INITDIALOG: config_init(dialog); return 1;
    case os::WM_SIZE: qxDialogFit(nullptr, dialog, config_template()); return 1;
    case os::WM_HELP: qxHelpOpen(u"PegHelp.exe", u"Duvra.htm#Options"); return 1;
    case os::WM_COMMAND:
      switch (os::LOWORD(wParam)) {
        case QX_ID_TFTP_ALWAYS:
          g_prov.use_tftp_copy = g_prov.use_tftp_copy ? 0 : 1;
          os::CheckDlgButton(dialog, QX_ID_TFTP_ALWAYS, g_prov.use_tftp_copy ? os::BST_CHECKED : 0);
          return 1;
        case QXCMD_APPLY: config_apply(dialog); return 1;
        case QXCMD_CANCEL:
        case os::IDOK:
        case os::IDCANCEL: config_end(dialog, 0); return 1;
        default: return 0;
      }
    case os::WM_CTLCOLORSTATIC:
      return colours(wParam, os::RGB(255, 255, 255), os::RGB(0, 0, 128), os::WHITE_BRUSH);
    default: return 0;
  }
}
