// Full-screen dialogs and the taskbar's notification icons (see shell.h).
#include "os/shell/shell.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "os/user/menu.h"
#include "os/kernel/text.h"

namespace os {
namespace {

// Fits dialogs into the free part of the screen and keeps one process-wide list of notification
// icons, where a window and an id together name an entry. Shell_NotifyIcon alone changes the list;
// ShellHasIcon, ShellIconImage and ShellTapIcon search it. Icons() does not lock, so each of these
// callers takes Lock() first and holds it while using references or iterators into the vector.
struct Icon {
  HWND window = nullptr;
  UINT id = 0;
  UINT message = 0;
  HICON icon = nullptr;
  std::u16string tip;
};
std::mutex& Lock() {
  // Allocated once and never freed, so the mutex stays usable while static objects are destroyed
  // at exit.
  static auto* m = new std::mutex();
  return *m;
}
std::vector<Icon>& Icons() {
  static auto* v = new std::vector<Icon>();
  return *v;
}

}  // namespace

bool SHInitDialog(SHINITDLGINFO* info) {
  if (!info || !IsWindow(info->hDlg)) return false;
  if (info->dwFlags & (SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIZEDLG)) {
    const int top = GetTaskBarHeight();
    int bottom = GetSystemMetrics(SM_CYSCREEN);
    // With a screen 320 high and both bars 26 high, top is 26, bottom becomes 294 and the dialog
    // gets 268 rows.
    if (!(info->dwFlags & SHIDIF_FULLSCREENNOMENUBAR)) bottom -= GetMenuBarHeight();
    SetWindowPos(info->hDlg, nullptr, 0, top, GetSystemMetrics(SM_CXSCREEN), std::max(0, bottom - top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return true;
}

bool Shell_NotifyIcon(DWORD action, NOTIFYICONDATA* data) {
  if (!data) return false;
  std::lock_guard<std::mutex> lock(Lock());
  auto& icons = Icons();
  auto it = std::find_if(icons.begin(), icons.end(),
                         [&](const Icon& i) { return i.window == data->hWnd && i.id == data->uID; });
  switch (action) {
    case NIM_ADD: {
      // A second add of the same window and id is refused; changing an icon takes NIM_MODIFY.
      if (it != icons.end() || !IsWindow(data->hWnd)) return false;
      Icon icon;
      icon.window = data->hWnd;
      icon.id = data->uID;
      if (data->uFlags & NIF_MESSAGE) icon.message = data->uCallbackMessage;
      if (data->uFlags & NIF_ICON) icon.icon = data->hIcon;
      if (data->uFlags & NIF_TIP) icon.tip.assign(data->szTip, WStrLen(data->szTip) < 64 ? WStrLen(data->szTip) : 63);
      icons.push_back(icon);
      return true;
    }
    case NIM_MODIFY:
      if (it == icons.end()) return false;
      if (data->uFlags & NIF_MESSAGE) it->message = data->uCallbackMessage;
      if (data->uFlags & NIF_ICON) it->icon = data->hIcon;
      if (data->uFlags & NIF_TIP) it->tip.assign(data->szTip, WStrLen(data->szTip) < 64 ? WStrLen(data->szTip) : 63);
      return true;
    case NIM_DELETE:
      if (it == icons.end()) return false;
      icons.erase(it);
      return true;
    default:
      return false;
  }
}

bool ShellHasIcon(HWND window, UINT id) {
  std::lock_guard<std::mutex> lock(Lock());
  return std::any_of(Icons().begin(), Icons().end(), [&](const Icon& i) { return i.window == window && i.id == id; });
}

HICON ShellIconImage(HWND window, UINT id) {
  std::lock_guard<std::mutex> lock(Lock());
  for (const Icon& i : Icons())
    if (i.window == window && i.id == id) return i.icon;
  return nullptr;
}

bool ShellTapIcon(HWND window, UINT id) {
  UINT message = 0;
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto& icons = Icons();
    auto it = std::find_if(icons.begin(), icons.end(), [&](const Icon& i) { return i.window == window && i.id == id; });
    // A zero message means the icon has no callback to post.
    if (it == icons.end() || !it->message) return false;
    message = it->message;
  }
  // Posted after the lock is released, because the mutex is not recursive.
  return PostMessage(window, message, id, WM_LBUTTONDOWN);
}

}  // namespace os
