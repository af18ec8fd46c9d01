// The controls the programs use, as window classes of the window layer: "static" (text,
// frames, bitmaps), "button" (push, default, check, radio, group box, owner-drawn),
// "edit" (single line, password, multi-line, read-only), "combobox" (drop-down list and
// editable), "listbox", "SysListView32" (report view with columns, images, check boxes,
// owner-drawn rows), "SysTabControl32", "msctls_trackbar32", "msctls_progress32",
// "ToolbarWindow32", and image lists.
//
// The classes are registered on first use (any window creation asks for them), so
// InitCommonControls only exists for callers that make the platform's call. Controls
// keep their text in the window text, so GetWindowText works from any thread and
// process. They notify their parent with WM_COMMAND or WM_NOTIFY as on the platform,
// ask it for colours with WM_CTLCOLOR*, and paint with the drawing layer.
#pragma once

#include <cstdint>

#include "os/gdi/gdi.h"
#include "os/user/window.h"

namespace os {

// Declares the vocabulary for driving the controls: style bits given at window creation, messages
// sent to a control, notification codes its parent receives, and the structures those messages
// carry. Numbers have meaning only together with the window class: 0x0002 is SS_RIGHT, BS_CHECKBOX
// and LBS_SORT, and WM_USER + 1 is a different message for a trackbar, a progress bar and a
// toolbar. The list view, tab and column structures carry a mask whose bits say which members take
// part. Image lists and the dialog button helpers are reached by plain functions instead of
// messages.
bool InitCommonControls();
// Registers the control classes now (idempotent).
void RegisterControlClasses();

// ---- Static -----------------------------------------------------------------------
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_BLACKRECT = 0x0004;
inline constexpr DWORD SS_GRAYRECT = 0x0005;
inline constexpr DWORD SS_WHITERECT = 0x0006;
inline constexpr DWORD SS_BLACKFRAME = 0x0007;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_ETCHEDFRAME = 0x0012;
// The low five bits hold one type as a number, not as flags, so mask first and then compare for
// equality. SS_CENTER with SS_CENTERIMAGE is 0x0201, and masking gives 0x0001; testing single bits
// would mistake SS_ETCHEDFRAME (0x0012) for SS_RIGHT (0x0002).
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_SUNKEN = 0x1000;
// As on the platform, wParam is IMAGE_BITMAP or IMAGE_ICON and lParam is the handle, so the kind
// must agree with the handle passed.
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT STN_CLICKED = 0;

// ---- Button -----------------------------------------------------------------------
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
// The AUTO kinds change their own check state when clicked; with the plain kinds the parent has to
// send BM_SETCHECK in answer to BN_CLICKED.
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
// The button kind is a number in the low four bits. A style of 0x4003 masks to 3, BS_AUTOCHECKBOX;
// BS_AUTORADIOBUTTON (9) also has bit 0 set, so a bit test for BS_DEFPUSHBUTTON would match it.
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_LEFTTEXT = 0x0020;
// Two bits wide: compare the masked value with BS_CENTER itself, since one of the two bits alone
// is a different alignment on the platform.
inline constexpr DWORD BS_CENTER = 0x0300;
inline constexpr DWORD BS_NOTIFY = 0x4000;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr WPARAM BST_INDETERMINATE = 2;
// BM_GETSTATE combines this bit and BST_FOCUS with the check state in the low two bits. A result
// of 5 is a checked button held down, so mask with 3 before comparing with BST_CHECKED.
inline constexpr LRESULT BST_PUSHED = 0x0004;
inline constexpr LRESULT BST_FOCUS = 0x0008;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_SETFOCUS = 6;
inline constexpr UINT BN_KILLFOCUS = 7;
bool CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks check_id and clears the other buttons from first_id to last_id, both ends included, so
// the ids of a radio group need to be consecutive and free of unrelated controls.
bool CheckRadioButton(HWND dialog, int first_id, int last_id, int check_id);

// ---- Edit -------------------------------------------------------------------------
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETSEL = 0x00B0;
// wParam is the start and lParam the position after the last selected character; 0 and -1 select
// the whole text, and equal values only place the insertion point.
inline constexpr UINT EM_SETSEL = 0x00B1;
// Replaces the selection, or inserts at the insertion point when nothing is selected. Moving the
// selection to the end first therefore appends text.
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
// Reaches the parent through WM_COMMAND after the text has changed. A handler that sets the same
// edit's text can cause another EN_CHANGE, so it needs a guard against re-entry.
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT EN_UPDATE = 0x0400;
inline constexpr UINT EN_MAXTEXT = 0x0501;

// The caret: a single-line edit that has the focus (and is not read-only) shows a caret at
// its insertion point. It blinks on a timer of GetCaretBlinkTime() milliseconds while the
// edit keeps the focus, and is shown again at once after typing, a move or a click. A
// password edit places it after the mask characters, so it tells nothing of the text. One
// caret in the process: the focused edit's.
UINT GetCaretBlinkTime();
// Where the caret is, in the client coordinates of the edit that has it; false when no
// edit has it.
bool GetCaretPos(POINT* point);
// A snapshot of the process's one caret. Test window before using rect; shown may be false while
// window is set, because the caret is then in the dark phase of its blink.
struct CaretState {
  HWND window = nullptr;  // the edit that has the caret, null when none
  RECT rect{};            // in that edit's client area
  bool shown = false;     // drawn in this phase of its blink
};
CaretState GetCaretState();

// ---- List box -----------------------------------------------------------------------
inline constexpr DWORD LBS_NOTIFY = 0x0001;
// In a sorted list an added string lands at its sorted place, so use the index LB_ADDSTRING
// returns for LB_SETITEMDATA rather than assuming the last row. LB_INSERTSTRING puts the string
// where it is told and does not sort.
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
// Combines LBS_NOTIFY (1) and LBS_SORT (2) with the window styles for a border (0x00800000) and a
// vertical scroll bar (0x00200000), so it reaches beyond the control's own style bits.
inline constexpr DWORD LBS_STANDARD = 0x00A00003;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
// Selecting by message sends no LBN_SELCHANGE on the platform; code that relies on the handler has
// to run it itself. An index of -1 clears the selection.
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
// The length leaves out the terminating null, so a buffer for LB_GETTEXT needs one character more:
// a result of 5 calls for 6.
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
// Matches the beginning of an item, while LB_FINDSTRINGEXACT needs the whole text. The search
// starts after the index in wParam, and -1 searches from the top.
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMRECT = 0x0198;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
// LB_GETCURSEL also gives this when nothing is selected, so it is an ordinary answer there. Check
// for it before using a result as an index.
inline constexpr LRESULT LB_ERR = -1;
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;

// ---- Combo box ----------------------------------------------------------------------
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
// The value 3 contains both CBS_SIMPLE and CBS_DROPDOWN, so compare the low two bits as a number;
// testing the CBS_DROPDOWN bit alone matches the list-only kind too.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
// As with the list box, selecting by message sends no CBN_SELCHANGE on the platform, and -1 clears
// the selection.
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DBLCLK = 2;
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT CBN_EDITCHANGE = 5;
inline constexpr UINT CBN_EDITUPDATE = 6;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;

// ---- Image lists --------------------------------------------------------------------
struct ImageListRecord;
using HIMAGELIST = ImageListRecord*;
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR = 0x0000;
inline constexpr UINT ILC_COLORDDB = 0x00FE;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;
// cx and cy fix the size of every image in the list. initial and grow concern capacity only: a new
// list holds no images whatever they say. The caller releases the list with ImageList_Destroy.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
bool ImageList_Destroy(HIMAGELIST list);
// Appends the bitmap's images (its width / cx of them); the index of the first, -1 on
// failure. With a mask colour, pixels of that colour are left out when drawing.
int ImageList_Add(HIMAGELIST list, HBITMAP bitmap, HBITMAP mask);
// The index counts from the images already present: adding a bitmap 64 wide to a list with cx 16
// that holds 3 images gives it 4 more and returns 3.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);
// Appends the icon redrawn at the list's image size, drawn later with its mask; the
// caller keeps the icon. The index, -1 on failure.
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_GetImageCount(HIMAGELIST list);
bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
bool ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

// ---- Notifications shared by the common controls -----------------------------------
inline constexpr UINT NM_FIRST = 0;
// NM_FIRST is an unsigned 0, so this wraps round to a very large value. Compare it with an
// unsigned code; widening it to a larger signed type gives a large positive number, not -2.
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RETURN = NM_FIRST - 4;
inline constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
inline constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;

// ---- List view ----------------------------------------------------------------------
inline constexpr DWORD LVS_ICON = 0x0000;
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SMALLICON = 0x0002;
inline constexpr DWORD LVS_LIST = 0x0003;
// The view is a number in the low two bits: LVS_REPORT with LVS_SINGLESEL is 0x0005, which masks
// to 1. LVS_LIST (3) contains the LVS_REPORT bit, so compare for equality.
inline constexpr DWORD LVS_TYPEMASK = 0x0003;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_SORTASCENDING = 0x0010;
inline constexpr DWORD LVS_SORTDESCENDING = 0x0020;
inline constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
// Extended styles are a separate set of bits, sent with LVM_SETEXTENDEDLISTVIEWSTYLE. In the
// window style the same value 0x0004 would mean LVS_SINGLESEL.
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
// The search begins after the item in wParam. To walk the selected rows, start with -1 and
// LVNI_SELECTED, pass each result back in, and stop when -1 is returned.
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
inline constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
inline constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
inline constexpr UINT LVM_SCROLL = LVM_FIRST + 20;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
inline constexpr UINT LVM_SETTEXTCOLOR = LVM_FIRST + 36;
inline constexpr UINT LVM_SETTEXTBKCOLOR = LVM_FIRST + 38;
inline constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
inline constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
// wParam is the row, and only the bits in the LVITEM's stateMask change. Selecting a row takes
// LVIS_SELECTED in both state and stateMask; clearing it takes the bit in stateMask alone.
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
inline constexpr UINT LVM_SETITEMCOUNT = LVM_FIRST + 47;
inline constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
// wParam is a mask of the extended styles to change and lParam their new values. A zero wParam
// applies lParam to all of them, which drops styles set before.
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
// Moves a 1-based state image index into the bits of LVIS_STATEIMAGEMASK. With LVS_EX_CHECKBOXES,
// 1 gives 0x1000 (unchecked) and 2 gives 0x2000 (checked), while 0 means no state image. The field
// is four bits wide, so 15 is the largest index that fits.
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr int LVSIL_NORMAL = 0;
inline constexpr int LVSIL_SMALL = 1;
inline constexpr int LVSIL_STATE = 2;
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;
inline constexpr int LVIR_BOUNDS = 0;
// Notification codes count downwards from a negative base held as unsigned: LVN_ITEMCHANGED is
// -101 converted to UINT. The bases keep list view, tab and shared NM_ codes apart in one
// WM_NOTIFY handler.
inline constexpr UINT LVN_FIRST = static_cast<UINT>(-100);
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
// Carries one cell or row in either direction. mask names the members in use, so a value set
// without its LVIF_ bit is not taken. When text is read, pszText is the caller's buffer and
// cchTextMax its size in characters; when text is set, pszText is the null-terminated source.
struct LVITEM {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  char16_t* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
};
struct LVCOLUMN {
  UINT mask = 0;
  int fmt = 0;
  int cx = 0;
  char16_t* pszText = nullptr;
  int cchTextMax = 0;
  int iSubItem = 0;
};
// hdr comes first so that a WM_NOTIFY lParam can be read as an NMHDR, and cast to this type once
// the code shows a list view notification. A row has just become selected when LVIS_SELECTED is in
// uNewState but not in uOldState.
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  POINT ptAction{};
  LPARAM lParam = 0;
};

// ---- Tab control --------------------------------------------------------------------
inline constexpr DWORD TCS_BOTTOM = 0x0002;
inline constexpr DWORD TCS_MULTILINE = 0x0200;
inline constexpr DWORD TCS_FIXEDWIDTH = 0x0400;
inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
// Changes the tab without sending TCN_SELCHANGE on the platform, so the caller has to switch the
// visible page itself.
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
// Converts between the control's whole rectangle and the area left for pages: a zero wParam goes
// from the whole to the page area, a nonzero one goes back. The RECT in lParam is changed in
// place.
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;
inline constexpr UINT TCM_SETITEMSIZE = TCM_FIRST + 41;
inline constexpr UINT TCM_GETCURFOCUS = TCM_FIRST + 47;
inline constexpr UINT TCM_SETCURFOCUS = TCM_FIRST + 48;
inline constexpr UINT TCM_GETITEMW = TCM_FIRST + 60;
inline constexpr UINT TCM_SETITEMW = TCM_FIRST + 61;
inline constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;
inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_IMAGE = 0x0002;
// Differs from LVIF_PARAM (0x0004), so the mask bits of the two structures cannot be exchanged.
inline constexpr UINT TCIF_PARAM = 0x0008;
inline constexpr UINT TCN_FIRST = static_cast<UINT>(-550);
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
// Sent before the selection moves; the parent returns nonzero to keep the current tab.
// TCN_SELCHANGE follows once the new tab is selected.
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;
struct TCITEM {
  UINT mask = 0;
  DWORD dwState = 0;
  DWORD dwStateMask = 0;
  char16_t* pszText = nullptr;
  int cchTextMax = 0;
  // -1 stands for no image, whereas LVITEM starts at 0, the first image of the list.
  int iImage = -1;
  LPARAM lParam = 0;
};

// ---- Trackbar -----------------------------------------------------------------------
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD TBS_ENABLESELRANGE = 0x0020;
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
// lParam packs the minimum in its low 16 bits and the maximum in its high 16 bits: 0 to 100 is
// 0x00640000. Limits that do not fit go through TBM_SETRANGEMIN and TBM_SETRANGEMAX.
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_SETSEL = WM_USER + 10;
inline constexpr UINT TBM_SETSELSTART = WM_USER + 11;
inline constexpr UINT TBM_SETSELEND = WM_USER + 12;
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
// This and the next three are not messages, unlike the toolbar's TB_ names: they arrive in the low
// word of wParam when a trackbar sends its parent WM_HSCROLL or WM_VSCROLL.
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_ENDTRACK = 8;
inline constexpr UINT TB_LINEUP = 0;
inline constexpr UINT TB_LINEDOWN = 1;

// ---- Progress bar ---------------------------------------------------------------------
inline constexpr DWORD PBS_SMOOTH = 0x01;
inline constexpr DWORD PBS_VERTICAL = 0x04;
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
// Takes the minimum in wParam and the maximum in lParam at full width, where PBM_SETRANGE packs
// both into lParam as 16-bit halves.
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;
inline constexpr UINT PBM_SETBKCOLOR = 0x2001;

// ---- Toolbar ------------------------------------------------------------------------
inline constexpr uint8_t TBSTATE_CHECKED = 0x01;
inline constexpr uint8_t TBSTATE_PRESSED = 0x02;
inline constexpr uint8_t TBSTATE_ENABLED = 0x04;
inline constexpr uint8_t TBSTATE_HIDDEN = 0x08;
inline constexpr uint8_t TBSTYLE_BUTTON = 0x00;
inline constexpr uint8_t TBSTYLE_SEP = 0x01;
inline constexpr uint8_t TBSTYLE_CHECK = 0x02;
inline constexpr uint8_t TBSTYLE_DROPDOWN = 0x08;
// wParam is the button's command id, as for TB_CHECKBUTTON and the two TB_ISBUTTON messages.
// TB_DELETEBUTTON and TB_GETBUTTON take a zero-based position instead.
inline constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;
inline constexpr UINT TB_CHECKBUTTON = WM_USER + 2;
inline constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
inline constexpr UINT TB_ISBUTTONCHECKED = WM_USER + 10;
inline constexpr UINT TB_ADDBITMAP = WM_USER + 19;
inline constexpr UINT TB_ADDBUTTONS = WM_USER + 20;
inline constexpr UINT TB_DELETEBUTTON = WM_USER + 22;
inline constexpr UINT TB_GETBUTTON = WM_USER + 23;
inline constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
inline constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
inline constexpr UINT TB_SETBUTTONSIZE = WM_USER + 31;
inline constexpr UINT TB_GETRECT = WM_USER + 51;
inline constexpr UINT TB_SETTOOLTIPS = WM_USER + 81;
// One button as passed to TB_ADDBUTTONS, which takes the count in wParam and an array of these in
// lParam. fsState starts at 0, which lacks TBSTATE_ENABLED, so a usable button has to set that
// bit. For a TBSTYLE_SEP entry the platform reads iBitmap as the width of the gap.
struct TBBUTTON {
  int iBitmap = 0;
  int idCommand = 0;
  uint8_t fsState = 0;
  uint8_t fsStyle = 0;
  uintptr_t dwData = 0;
  intptr_t iString = 0;
};
struct TBADDBITMAP {
  HINSTANCE hInst = nullptr;
  HBITMAP nID = nullptr;  // the bitmap itself here
};

}  // namespace os
