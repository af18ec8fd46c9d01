// The handheld shell's pieces the programs use: full-screen dialogs and the taskbar's
// notification icons. A tap on an icon reaches its window as the icon's callback message
// (wParam: the icon id, lParam: WM_LBUTTONDOWN).
#pragma once

#include "os/user/window.h"

namespace os {

inline constexpr DWORD SHIDIM_FLAGS = 0x0001;
inline constexpr DWORD SHIDIF_DONEBUTTON = 0x0001;
inline constexpr DWORD SHIDIF_SIZEDLG = 0x0002;
inline constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x0004;
inline constexpr DWORD SHIDIF_SIPDOWN = 0x0008;
inline constexpr DWORD SHIDIF_FULLSCREENNOMENUBAR = 0x0010;
inline constexpr DWORD SHIDIF_EMPTYMENU = 0x0020;
struct SHINITDLGINFO {
  DWORD dwMask = SHIDIM_FLAGS;
  HWND hDlg = nullptr;
  DWORD dwFlags = 0;
};
// Sizes the dialog to the screen below the task bar (SHIDIF_SIZEDLGFULLSCREEN, also
// SHIDIF_SIZEDLG) and above the menu bar unless SHIDIF_FULLSCREENNOMENUBAR.
bool SHInitDialog(SHINITDLGINFO* info);

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x0001;
inline constexpr UINT NIF_ICON = 0x0002;
inline constexpr UINT NIF_TIP = 0x0004;
struct NOTIFYICONDATA {
  DWORD cbSize = sizeof(NOTIFYICONDATA);
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  char16_t szTip[64] = {};
};
bool Shell_NotifyIcon(DWORD action, NOTIFYICONDATA* data);
// Whether an icon of the window with that id is on the taskbar.
bool ShellHasIcon(HWND window, UINT id);
// The image the icon shows (null when there is no such icon or it has no image).
HICON ShellIconImage(HWND window, UINT id);
// A tap on the icon (the taskbar's own window would make it): posts the callback message.
bool ShellTapIcon(HWND window, UINT id);

}  // namespace os
