// The control styles and messages, and the message box, the main screen uses. They come
// from the window layer's controls and dialogs; until those are part of the tree, the
// platform's numbers stand here and the message box writes to the standard error stream.
#pragma once

#include "os/window.h"

#if __has_include("os/controls.h")
#include "os/controls.h"
#else
namespace os {
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD TBS_ENABLESELRANGE = 0x0020;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_SETSELSTART = WM_USER + 11;
inline constexpr UINT TBM_SETSELEND = WM_USER + 12;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
}  // namespace os
#endif

#if __has_include("os/dialog.h")
#include "os/dialog.h"
#else
#include <cstdio>

#include "os/text.h"
namespace os {
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline int MessageBox(HWND, const char16_t* text, const char16_t* caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", Narrow(caption ? caption : u"").c_str(), Narrow(text ? text : u"").c_str());
  return 1;
}
}  // namespace os
#endif

// The class name of the trackbar control.
inline constexpr char16_t QX_TRACKBAR_CLASS[] = u"msctls_trackbar32";
