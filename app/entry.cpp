// Program entry and start-up up to the message loop.
#include "app/entry.h"

#include <string>

#include "app/cmdline.h"
#include "app/mainwnd.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/state.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/user/ipc.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"
#include "platform/ini.h"
#include "platform/splash.h"
#include "platform/widgets.h"
#include "platform/worker.h"

const char16_t QX_INSTANCE_MUTEX[] = u"_QX_DUVRA_EXE_MUTEX_";

namespace {

const char16_t kSkinFolder[] = u"\\My Documents\\QXDuvraUI\\";
const char16_t kSkinName[] = u"DuvraUI.ini";

os::Handle g_mutex = nullptr;
int g_dpi_x = 0;
int g_dpi_y = 0;

// The hand-over to a running instance: -h sends the hang-up; -i and -a send the number (or
// nothing) through a hidden static window whose text the receiver copies. Only an -a given
// on this command line counts: auto-answer stored in the settings would otherwise turn every
// second start, -h included, into an auto-answer request.
void hand_over() {
  os::HWND running = os::FindWindow(QX_MAIN_CLASS, QX_MAIN_TITLE);
  if (running == nullptr) return;  // still starting: nothing visible happens
  bool was_hidden = !os::IsWindowVisible(running);
  os::ShowWindow(running, os::SW_SHOW);
  if (was_hidden) os::SetForegroundWindow(running);
  if (!g_app.dial_on_start && !g_app_flags.answer_request) {
    if (g_app_flags.hangup_request) os::SendMessage(running, os::WM_COMMAND, QXCMD_HANGUP, QX_CALL_VOIP);
    qxWindowToFront(running);
    return;
  }
  os::HWND number = os::CreateWindowEx(0, u"static", g_app.dial_box, os::WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       reinterpret_cast<os::HINSTANCE>(g_app.instance), nullptr);
  os::SendMessage(running, QXM_CALL_REQUEST, g_app.dial_on_start ? 1 : 0, reinterpret_cast<os::LPARAM>(number));
  if (number != nullptr) os::DestroyWindow(number);
}

}  // namespace

void qxScreenDpiInit() {
  if (g_dpi_x != 0) return;
  g_dpi_x = g_dpi_y = os::GetScreenDpi();
  g_app.screen_scale = g_dpi_x / 96;
}

int qxStartupPrepare(uintptr_t instance, const char16_t* command_line) {
  // A running "Calendar" window would hold the screen: it is told to close and that it is
  // being destroyed, then given a second to go.
  if (os::HWND calendar = os::FindWindow(nullptr, u"Calendar")) {
    os::SendMessage(calendar, os::WM_CLOSE, 0, 0);
    os::SendMessage(calendar, os::WM_DESTROY, 0, 0);
    qxSleepPump(1000);
  }

  qxAppStateReset();
  g_app.instance = instance;
  g_app.stage = QX_STAGE_COMM;
  g_app.os_checks[0] = qxOsIsPocketPC3();
  g_app.os_checks[1] = qxOsIsPocketPC420();
  g_app.os_checks[2] = qxOsIsPocketPC421();
  g_app.os_checks[3] = qxOsIsPocketPC51();
  g_app.os_checks[4] = qxOsIsPocketPC52();
  g_app.wireless_mmx = qxDevHasWmmx();
  g_app.symbol_group = qxDevModelIsSymbolPPC();
  g_app.device_model = qxDevModelGet();

  if (!g_app.os_checks[1] && !g_app.os_checks[2] && !g_app.os_checks[3] && !g_app.os_checks[4]) {
    os::MessageBox(nullptr,
                   u"This application requires Windows Mobile 2003 to run properly.\n\n"
                   u"Please contact your device manufacturer for upgrading information.",
                   QX_MAIN_TITLE, os::MB_OK | os::MB_ICONEXCLAMATION);
    return 0;
  }

  qxFirstRunInstall();
  qxSettingsLoad();
  qxCmdLineParse(command_line);

  g_mutex = os::CreateMutex(false, os::Narrow(QX_INSTANCE_MUTEX).c_str());
  if (g_mutex == nullptr) return 0;
  if (os::GetLastError() == os::ERROR_ALREADY_EXISTS) {
    hand_over();
    os::CloseHandle(g_mutex);
    g_mutex = nullptr;
    return 0;
  }
  qxScreenDpiInit();
  return 1;
}

os::HWND qxMainWindowCreate(uintptr_t instance) {
  static bool registered = false;
  if (!registered) {
    os::WNDCLASS wc{};
    wc.style = os::CS_HREDRAW | os::CS_VREDRAW;
    wc.lpfnWndProc = qxMainWndProc;
    wc.hInstance = reinterpret_cast<os::HINSTANCE>(instance);
    wc.hbrBackground = static_cast<os::HBRUSH>(os::GetStockObject(os::GRAY_BRUSH));
    wc.lpszClassName = QX_MAIN_CLASS;
    registered = os::RegisterClass(&wc) != 0;
    os::ipc::SetOutsideFilter(qxMainOutsideAllowed);
  }

  qxTextCopy(g_app.program_folder, os::ProgramFolder().c_str());
  // On the handheld the program's folder holds the program itself; here it is made on the
  // first start, so the call log can live in it.
  os::MakeDirs(os::MapPath(os::ProgramFolder()));
  qxDefaultSkinInstall();
  qxTextCopy(g_app.skin_file, (std::u16string(kSkinFolder) + kSkinName).c_str());
  qxIniReadString(u"main", u"appname", u"Zenvaro", g_app.app_name, g_app.skin_file);
  qxIniReadString(u"main", u"apptitle", QX_MAIN_TITLE, g_app.app_title, g_app.skin_file);

  const bool qelva = g_app.device_model == 135;
  os::HWND window = os::CreateWindowEx(0, QX_MAIN_CLASS, g_app.app_title, os::WS_VISIBLE,
                                       qelva ? 0 : os::CW_USEDEFAULT, qelva ? 26 : os::CW_USEDEFAULT,
                                       qelva ? 240 : os::CW_USEDEFAULT, qelva ? 294 : os::CW_USEDEFAULT,
                                       nullptr, nullptr, reinterpret_cast<os::HINSTANCE>(instance), nullptr);
  if (window == nullptr) return nullptr;
  g_app.main_window = window;
  os::PostMessage(window, QXM_APP_INIT, 0, 0);
  return window;
}

void qxInstanceRelease() {
  if (g_mutex != nullptr) os::CloseHandle(g_mutex);
  g_mutex = nullptr;
}

int qxWinMain(uintptr_t instance, const char16_t* command_line, int) {
  if (!qxStartupPrepare(instance, command_line)) return 0;
  if (qxSplashCreate(instance, nullptr, 149, u"... starting ...", 26, 20)) {
    qxSplashShow(1, u"... starting ...");
    qxSleepPump(3000);
  }
  // Asked to end while the splash was up: nothing has started that needs ending.
  if (os::TerminateRequested()) {
    qxSplashShow(0, u"");
    qxSplashClose();
    qxInstanceRelease();
    return 0;
  }
  os::HWND window = qxMainWindowCreate(instance);
  if (window == nullptr) {
    qxSplashShow(0, u"");
    qxSplashClose();
    qxInstanceRelease();
    return 0;
  }
  os::MSG msg{};
  while (os::GetMessage(&msg, nullptr, 0, 0)) {
    os::TranslateMessage(&msg);
    os::DispatchMessage(&msg);
  }
  qxInstanceRelease();
  return static_cast<int>(msg.wParam);
}
