// A focused top-level window that records the keys it receives, for the key-hook tests.
#pragma once

#include <vector>

#include "os/user/window.h"

namespace keyhook_test {

inline std::vector<os::UINT>& WindowKeys() {
  static std::vector<os::UINT> keys;
  return keys;
}

inline os::LRESULT KeyWindowProc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_KEYDOWN) WindowKeys().push_back(static_cast<os::UINT>(wp));
  return os::DefWindowProc(w, m, wp, lp);
}

inline os::HWND MakeKeyWindow() {
  os::WNDCLASS wc;
  wc.lpfnWndProc = KeyWindowProc;
  wc.lpszClassName = u"KeyHookProbe";
  os::RegisterClass(&wc);
  os::HWND w = os::CreateWindowEx(0, u"KeyHookProbe", u"", os::WS_VISIBLE | os::WS_POPUP, 0, 0,
                                  100, 100, nullptr, nullptr, nullptr, nullptr);
  os::SetActiveWindow(w);
  os::SetFocus(w);
  return w;
}

// Dispatches what the thread has queued, the hook's keys included (bounded).
inline void Pump() {
  os::MSG msg;
  for (int i = 0; i < 1000 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) {
    os::TranslateMessage(&msg);
    os::DispatchMessage(&msg);
  }
}

// A key pressed and released, then pumped through.
inline void Press(os::UINT vk) {
  os::InjectKey(vk, true);
  os::InjectKey(vk, false);
  Pump();
}

}  // namespace keyhook_test
