// The updater's window: status text, progress bar and the Check button; program entry.
#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/kernel/text.h"
#include "platform/worker.h"
#include "updater/updater.h"

namespace {

// Builds the updater's window and runs its message loop until the window is destroyed.
// qxUpdWinMain prepares the shared state, creates the window and dispatches messages to
// qxUpdWndProc. Creating the window builds the controls and, in automatic mode, queues the same
// command a button click sends. That command starts a worker, and the window refuses to close
// while g_upd.busy is set. Once g_upd.done is set, the button closes the window instead.
constexpr os::DWORD kBS_VCENTER = 0x0C00;

// For a child window the menu argument of CreateWindowEx carries the control id. It comes back in
// the low word of wParam with WM_COMMAND.
os::HMENU Id(int id) { return reinterpret_cast<os::HMENU>(static_cast<uintptr_t>(id)); }

void CreateControls(os::HWND window) {
  g_upd.status = os::CreateWindowEx(os::WS_EX_CLIENTEDGE, u"static", u"Check",
                                    os::WS_CHILD | os::WS_VISIBLE | os::SS_CENTER, 8, 8, 180, 36, window,
                                    Id(QX_UPD_ID_STATUS), g_upd.instance, nullptr);
  g_upd.progress = os::CreateWindowEx(os::WS_EX_CLIENTEDGE, u"msctls_progress32", u"Progress",
                                      os::WS_CHILD | os::WS_VISIBLE, 8, 52, 180, 18, window,
                                      Id(QX_UPD_ID_PROGRESS), g_upd.instance, nullptr);
  // The range of 0 to 100 lets the bar take a percentage directly as its position.
  os::SendMessage(g_upd.progress, os::PBM_SETRANGE, 0, os::MAKELPARAM(0, 100));
  os::SendMessage(g_upd.progress, os::PBM_SETPOS, 0, 0);
  g_upd.button = os::CreateWindowEx(0, u"button", u"Check",
                                    os::WS_CHILD | os::WS_VISIBLE | os::BS_CENTER | kBS_VCENTER, 60, 78, 80, 20,
                                    window, Id(QX_UPD_ID_CHECK), g_upd.instance, nullptr);
  os::LOGFONT font{};
  font.lfHeight = 14;
  font.lfWeight = os::FW_BOLD;
  os::WStrCopy(font.lfFaceName, os::LF_FACESIZE, u"Tahoma");
  // WM_SETFONT does not hand the font over to the control, so g_upd keeps the handle until
  // WM_CLOSE deletes it. If no font could be created, the control keeps its default one.
  g_upd.status_font = os::CreateFontIndirect(&font);
  if (g_upd.status_font) os::SendMessage(g_upd.status, os::WM_SETFONT, reinterpret_cast<os::WPARAM>(g_upd.status_font), 0);
}

}  // namespace

os::LRESULT qxUpdWndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_CREATE:
      g_upd.window = window;
      CreateControls(window);
      qxUpdSetStatus(QX_UPD_TEXT_WELCOME);
      if (g_upd.automatic) {
        // Posted, not sent, so the run starts from the message loop after the window has been
        // fully created.
        os::PostMessage(window, os::WM_COMMAND, QX_UPD_ID_CHECK, 0);
      } else {
        os::SetFocus(window);
        os::SetForegroundWindow(window);
      }
      return 0;
    case os::WM_COMMAND:
      switch (os::LOWORD(wParam)) {
        case QX_UPD_ID_CHECK:
          if (g_upd.done) {
            os::PostMessage(window, os::WM_CLOSE, 0, 0);
          } else if (!g_upd.busy) {
            // Disabled before the worker starts, so a second click cannot arrive in between. If
            // the start fails, the button is enabled again for another try.
            os::EnableWindow(g_upd.button, false);
            if (!qxUpdStartWorker()) os::EnableWindow(g_upd.button, true);
          }
          return 0;
        case os::IDOK:
        case QX_UPD_ID_CLOSE:
          os::SendMessage(window, os::WM_CLOSE, 0, 0);
          return 0;
      }
      return 0;
    case os::WM_CTLCOLORSTATIC: {
      os::HDC dc = reinterpret_cast<os::HDC>(wParam);
      os::SetTextColor(dc, os::RGB(0, 255, 0));
      os::SetBkMode(dc, os::TRANSPARENT);
      // The returned brush paints the control's background: green text on black. A stock object
      // does not have to be deleted.
      return reinterpret_cast<os::LRESULT>(os::GetStockObject(os::BLACK_BRUSH));
    }
    case os::WM_CLOSE:
      if (g_upd.busy) return 0;  // a run is under way: it ends first
      if (g_upd.status_font) os::DeleteObject(g_upd.status_font);
      g_upd.status_font = nullptr;
      os::DestroyWindow(window);
      return 0;
    case os::WM_DESTROY:
      // DestroyWindow destroys the controls as well, so their handles are cleared along with the
      // window's. The quit message then ends the loop in qxUpdWinMain.
      g_upd.window = g_upd.button = g_upd.progress = g_upd.status = nullptr;
      os::PostQuitMessage(0);
      return 0;
    default:
      return os::DefWindowProc(window, message, wParam, lParam);
  }
}

os::HWND qxUpdCreateWindow(os::HINSTANCE instance) {
  g_upd.instance = instance;
  os::WNDCLASS wc{};
  wc.style = os::CS_HREDRAW | os::CS_VREDRAW;
  wc.lpfnWndProc = qxUpdWndProc;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<os::HBRUSH>(os::GetStockObject(os::DKGRAY_BRUSH));
  wc.lpszClassName = QX_UPD_CLASS;
  os::RegisterClass(&wc);
  const int width = os::GetSystemMetrics(os::SM_CXSCREEN);
  const int height = os::GetSystemMetrics(os::SM_CYSCREEN);
  // WM_CREATE runs inside this call, so g_upd.instance must already be set for the controls. On a
  // 240 by 320 screen the window is placed at 20, 108.
  os::HWND window = os::CreateWindowEx(0, QX_UPD_CLASS, QX_UPD_TITLE, os::WS_VISIBLE | os::WS_CAPTION | os::WS_SYSMENU,
                                       (width - 200) / 2, (height - 52) / 2 - 26, 200, 136, nullptr, nullptr,
                                       instance, nullptr);
  if (window == nullptr) return nullptr;
  os::ShowWindow(window, os::SW_SHOW);
  os::UpdateWindow(window);
  return window;
}

int qxUpdWinMain(os::HINSTANCE instance, const char16_t* command_line) {
  qxUpdStateReset();
  // A second start brings the running window to the front and exits with 0; its own command line
  // is not read.
  if (os::HWND running = os::FindWindow(QX_UPD_CLASS, nullptr)) {
    os::ShowWindow(running, os::SW_SHOW);
    os::SetForegroundWindow(running);
    return 0;
  }
  // Must precede the window's creation, because WM_CREATE reads the automatic flag to decide
  // whether to start a run.
  qxUpdParseCommandLine(command_line);
  if (qxUpdCreateWindow(instance) == nullptr) return 1;
  os::MSG msg{};
  while (os::GetMessage(&msg, nullptr, 0, 0)) {
    os::TranslateMessage(&msg);
    os::DispatchMessage(&msg);
  }
  // The last run posted the close as its final step; it ends before the program does. One
  // that does not end within the bound is let go.
  if (!qxUpdWorkerEnd(5000) && g_upd.thread) {
    os::CloseHandle(g_upd.thread);
    g_upd.thread = nullptr;
  }
  return static_cast<int>(msg.wParam);
}
