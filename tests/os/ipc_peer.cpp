// A second process for the cross-process window tests: makes a top-level window of
// class "PeerWindow" titled "Peer" and answers:
//   WM_USER + 1 (sent): wParam * 3;
//   WM_USER + 2 (sent): reads the text of the window given in lParam (a window of the
//                       sender's process, read while the sender waits) and returns its
//                       length, keeping the text as its own title;
//   WM_USER + 3 (posted): sets its title to "posted <wParam>";
//   WM_USER + 4: refused by its filter of messages from other processes;
//   WM_CLOSE: ends.
// It also shows a top-level toolbar control titled "PeerBar" (a class of the window layer).
#include <cstdio>
#include <string>

#include "os/user/ipc.h"
#include "os/user/window.h"

using namespace os;

namespace {
LRESULT PeerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_USER + 1: return static_cast<LRESULT>(wp * 3);
    case WM_USER + 2: {
      char16_t text[260];
      int n = GetWindowText(reinterpret_cast<HWND>(lp), text, 260);
      SetWindowText(w, text);
      return n;
    }
    case WM_USER + 3: {
      std::u16string t = u"posted " + std::u16string(1, static_cast<char16_t>(u'0' + wp % 10));
      SetWindowText(w, t.c_str());
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProc(w, m, wp, lp);
  }
}
}  // namespace

int main() {
  RegisterWindowClass(u"PeerWindow", PeerProc);
  ipc::SetOutsideFilter([](HWND, UINT m, WPARAM, LPARAM) { return m != WM_USER + 4; });
  HWND bar = CreateWindowEx(0, u"ToolbarWindow32", u"PeerBar", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr);
  HWND w = CreateWindowEx(0, u"PeerWindow", u"Peer", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (!w || !bar) return 2;
  MSG msg;
  // Bounded: the test closes it, and it never outlives a minute.
  SetTimer(w, 1, 60000, nullptr);
  while (GetMessage(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER) break;
    DispatchMessage(&msg);
  }
  return 0;
}
