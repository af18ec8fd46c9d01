// Dialogs from templates in dialog units, modal (a nested message loop that leaves the
// owner disabled) or modeless, the dialog manager's keyboard handling, and message
// boxes.
//
// Templates are C++ tables of the program's own (DialogTemplate with DialogItem rows),
// registered under a module and a resource number, or passed directly. Dialog units
// become pixels by the template font's base units at the screen's dpi: x * base_x / 4
// and y * base_y / 8, rounded, where base_x is the average width of the 52 Latin letters
// and base_y the font's cell height.
#pragma once

#include <cstdint>

#include "os/gdi/gdi.h"
#include "os/user/window.h"

namespace os {

using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Dialog styles.
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;

inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;

struct DialogItem {
  const char16_t* class_name = nullptr;  // "button", "edit", "static", "SysListView32", ...
  const char16_t* text = nullptr;
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;                   // WS_CHILD is implied; WS_VISIBLE as given
  DWORD ex_style = 0;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  const char16_t* caption = nullptr;
  const char16_t* font_face = u"Tahoma";
  int font_points = 8;
  const DialogItem* items = nullptr;
  int item_count = 0;
};

// Resource tables: a template under (module, id); a null module matches any module.
bool RegisterDialogTemplate(HINSTANCE module, int id, const DialogTemplate* dialog);
const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id);

INT_PTR DialogBoxParam(HINSTANCE module, int template_id, HWND parent, DLGPROC procedure,
                       LPARAM param);
INT_PTR DialogBoxIndirectParam(HINSTANCE module, const DialogTemplate* dialog, HWND parent,
                               DLGPROC procedure, LPARAM param);
HWND CreateDialogParam(HINSTANCE module, int template_id, HWND parent, DLGPROC procedure,
                       LPARAM param);
HWND CreateDialogIndirectParam(HINSTANCE module, const DialogTemplate* dialog, HWND parent,
                               DLGPROC procedure, LPARAM param);
// Ends a modal dialog's loop with the result (the dialog is destroyed by the loop), or
// destroys a modeless one.
bool EndDialog(HWND dialog, INT_PTR result);
// Handles the dialog keys (Tab, arrows, Enter, Escape) for a message meant for the
// dialog or one of its controls, and dispatches the rest; false when the message is
// not the dialog's.
bool IsDialogMessage(HWND dialog, MSG* msg);
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Converts a rectangle in dialog units of the dialog's font to pixels.
bool MapDialogRect(HWND dialog, RECT* rect);
// The base units of a template font at the screen's dpi.
SIZE DialogBaseUnits(const char16_t* face, int points);
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, bool previous);

bool SetDlgItemText(HWND dialog, int id, const char16_t* text);
UINT GetDlgItemText(HWND dialog, int id, char16_t* out, int max);
bool SetDlgItemInt(HWND dialog, int id, UINT value, bool is_signed);
UINT GetDlgItemInt(HWND dialog, int id, bool* translated, bool is_signed);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// Message boxes: a modal dialog with the text and the buttons; the result is the id of
// the button chosen (IDCANCEL for Escape or WM_CLOSE when there is a Cancel or only OK).
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
// The window class of message boxes, for finding them.
inline constexpr const char16_t* kMessageBoxClass = u"Dialog";

}  // namespace os
