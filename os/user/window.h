// Windows and message queues: one queue per thread, window classes with a window
// procedure and styles, child windows with focus and z-order, posted and sent messages,
// paint with invalidation, input, timers, hot keys and the low-level key hook.
//
// A window belongs to the thread that created it; messages posted to it go to that
// thread's queue and are dispatched there. A send from another thread waits until the
// owner has handled the message, and serves messages sent to the waiting thread
// meanwhile, so two threads that send to each other do not deadlock.
//
// Window handles are words that name a window across processes (the process id in the
// high half, a per-process serial number in the low half), so a handle passed in a
// message to another process of the same user still names the same window there.
// Handles of destroyed windows are never reused within a process.
//
// Geometry: a top-level window's rectangle is in screen pixels, a child's in its
// parent's client pixels. Every top-level window draws into its own surface; a child
// draws into its top-level window's surface, clipped to its parent chain. Paint runs
// in painter's order (parent before children, lower siblings before higher ones), and
// invalidating an area also invalidates what is drawn over it, so no region clipping
// is needed.
#pragma once

#include <cstdint>

#include "os/kernel/core.h"
#include "os/gdi/gdi_types.h"

namespace os {

struct WindowRecord;
using HWND = WindowRecord*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT = uint32_t;
using LONG_PTR = intptr_t;
using ATOM = uint16_t;
using HINSTANCE = void*;
using HMENU = struct MenuRecord*;
using HICON = void*;
using HCURSOR = void*;
using HHOOK = struct HookRecord*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, uintptr_t, DWORD);
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt{};
};

constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) {
  return static_cast<WPARAM>((lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16));
}
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<uint32_t>((static_cast<uint32_t>(lo) & 0xFFFFu) |
                                                   ((static_cast<uint32_t>(hi) & 0xFFFFu) << 16)));
}
constexpr unsigned LOWORD(uintptr_t v) { return static_cast<unsigned>(v & 0xFFFFu); }
constexpr unsigned HIWORD(uintptr_t v) { return static_cast<unsigned>((v >> 16) & 0xFFFFu); }
// Signed coordinates packed in an lParam.
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<int16_t>(v & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// Message numbers kept from the platform: other programs and stored files rely on them.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_ACTIVATE states.
inline constexpr unsigned WA_INACTIVE = 0;
inline constexpr unsigned WA_ACTIVE = 1;
inline constexpr unsigned WA_CLICKACTIVE = 2;
// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
// Mouse key state in wParam of mouse messages.
inline constexpr WPARAM MK_LBUTTON = 0x0001;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CAPTIONOKBTN = 0x80000000;
inline constexpr DWORD WS_EX_NODRAG = 0x40000000;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos.
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// GetWindowLongPtr indexes.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWL_HINSTANCE = -6;
inline constexpr int GWL_HWNDPARENT = -8;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_USERDATA = -21;
inline constexpr int GWL_ID = -12;
// Words of dialog windows.
inline constexpr int DWL_MSGRESULT = 0;
inline constexpr int DWL_DLGPROC = 4;
inline constexpr int DWL_USER = 8;

// GetWindow relations.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;

inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

// Wake masks of the message-aware wait.
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY;
inline constexpr DWORD QS_ALLINPUT = 0x00FF;

// Virtual keys used by the layer and its controls.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_LWIN = 0x5B;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F2 = 0x71;

// Hot-key modifiers.
inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;
inline constexpr UINT MOD_KEYUP = 0x1000;

// The low-level keyboard hook.
inline constexpr int WH_KEYBOARD_LL = 20;
inline constexpr int HC_ACTION = 0;
inline constexpr DWORD LLKHF_UP = 0x80;
struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0;
  DWORD scanCode = 0;
  DWORD flags = 0;
  DWORD time = 0;
  uintptr_t dwExtraInfo = 0;
};

// Dialog codes (WM_GETDLGCODE).
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// System metrics.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;

struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  DWORD style = 0;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;
  RECT rcPaint{};
};

// Header of every WM_NOTIFY record.
struct NMHDR {
  HWND hwndFrom = nullptr;
  uintptr_t idFrom = 0;
  UINT code = 0;
};

// WM_DRAWITEM record.
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_LISTVIEW = 102;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  HWND hwndItem = nullptr;
  HDC hDC = nullptr;
  RECT rcItem{};
  uintptr_t itemData = 0;
};
struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  uintptr_t itemData = 0;
};

// ---- Screen ----------------------------------------------------------------------

// Sets the screen's size in pixels and its logical dots per inch (the same in x and y)
// before windows are made; by default 240 x 320 at 96 dpi, or $DUVRA_SCREEN given as
// "WIDTHxHEIGHT" or "WIDTHxHEIGHT@DPI". With show set, the screen is also shown in a
// real window when a display is available; the calling thread then pumps the display's
// input inside its message waits. Returns whether a real window is shown.
bool ScreenSetup(int width, int height, int dpi, bool show);
// Reads the setup from $DUVRA_SCREEN (or the defaults) and shows the screen when show.
bool ScreenSetupFromEnvironment(bool show);
// True once a termination signal (SIGTERM, SIGINT) has asked a program that set up its
// shown screen to end. Its main window then gets WM_CLOSE, modal boxes and dialogs return
// as cancelled and open no more, and the process ends within a bound however the program
// answers; the program ends in order without asking anybody.
bool TerminateRequested();
int GetScreenDpi();
int GetSystemMetrics(int index);
// Height of the shell's bar at the top of the screen (26 pixels at 96 dpi); default
// top-level windows fill the screen below it.
int GetTaskBarHeight();
// The screen as shown: every visible top-level window composed bottom to top. Valid
// until the next composition; null before any window was drawn.
const Surface* GetScreenSurface();
// Composes the screen now and presents it when it is shown.
void ScreenUpdate();

// ---- Classes and windows -------------------------------------------------------

ATOM RegisterClass(const WNDCLASS* window_class);
bool UnregisterClass(const char16_t* class_name, HINSTANCE instance = nullptr);
bool GetClassInfo(HINSTANCE instance, const char16_t* class_name, WNDCLASS* out);
// Short forms: a class with only a name and a procedure.
bool RegisterWindowClass(const char16_t* class_name, WNDPROC procedure);
bool UnregisterWindowClass(const char16_t* class_name);
int GetClassName(HWND window, char16_t* out, int max);

// Creates a window of a registered class on the calling thread; the procedure gets
// WM_CREATE (lParam: the CREATESTRUCT) before the call returns, and a result of -1
// destroys the window again (null is returned). CW_USEDEFAULT for a top-level window
// gives the screen below the task bar.
HWND CreateWindowEx(DWORD ex_style, const char16_t* class_name, const char16_t* title,
                    DWORD style, int x, int y, int width, int height, HWND parent,
                    HMENU menu_or_id, HINSTANCE instance, void* param);
// A hidden top-level window (or a child when parent is given) without geometry.
HWND CreateWindow(const char16_t* class_name, const char16_t* title, HWND parent = nullptr);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// Finds a top-level window by class and title (either may be null); looks in this
// process first, then in the other processes of the same user.
HWND FindWindow(const char16_t* class_name, const char16_t* title);
DWORD GetWindowThreadId(HWND window);
DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id);
// Copies the window's text (at most max - 1 characters, terminated); the length copied.
// Works on windows of other processes too (their stored text is read).
int GetWindowText(HWND window, char16_t* out, int max);
int GetWindowTextLength(HWND window);
bool SetWindowText(HWND window, const char16_t* title);
// One word of user data per window (GWL_USERDATA).
LPARAM GetWindowLongPtr(HWND window);
void SetWindowLongPtr(HWND window, LPARAM value);
// The window's words by index: GWL_* values, DWL_* on dialogs, or extra words at
// byte offsets 0, 8, 16 ... below the class's extra size.
LONG_PTR GetWindowLongPtr(HWND window, int index);
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                       LPARAM lParam);

HWND GetParent(HWND window);
HWND SetParent(HWND window, HWND parent);
HWND GetWindow(HWND window, UINT relation);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
bool IsChild(HWND parent, HWND window);
// Calls back for every top-level window (top first) or child (all depths) until false.
using WNDENUMPROC = bool (*)(HWND, LPARAM);
bool EnumWindows(WNDENUMPROC callback, LPARAM lParam);
bool EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);

bool ShowWindow(HWND window, int command);
bool IsWindowVisible(HWND window);  // visible itself and every ancestor
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
bool SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height,
                  UINT flags);
bool BringWindowToTop(HWND window);
bool GetWindowRect(HWND window, RECT* out);  // screen pixels
bool GetClientRect(HWND window, RECT* out);  // 0, 0, width, height of the client area
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
HWND WindowFromPoint(POINT screen_point);
HWND ChildWindowFromPoint(HWND parent, POINT client_point);

// Focus and activation. The active window is the top-level window in front; the focus
// window receives the keys.
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
bool SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();

// ---- Paint -----------------------------------------------------------------------

bool InvalidateRect(HWND window, const RECT* rect, bool erase);
bool ValidateRect(HWND window, const RECT* rect);
bool GetUpdateRect(HWND window, RECT* out, bool erase);
// Paints the window (and what it invalidated) at once when it has anything to paint.
bool UpdateWindow(HWND window);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
bool EndPaint(HWND window, const PAINTSTRUCT* paint);
// A DC over the whole client area; ReleaseDC ends it and marks the area drawn.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// The surface of the window's top-level window and the client's place on it (surface
// pixels); null while the window has never been shown.
const Surface* GetWindowSurface(HWND window, RECT* client_on_surface);
// Saves the window as it is drawn now (client and frame) as a PNG file.
bool SaveWindowPng(HWND window, const char* path);

// ---- Messages --------------------------------------------------------------------

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sends and waits at most timeout_ms for the result (false on time-out; the handler may
// still run later).
inline constexpr UINT SMTO_NORMAL = 0x0000;
bool SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                        UINT timeout_ms, LRESULT* result);
// Sends and does not wait (the handler runs on the owner thread later).
bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Whether the calling thread is handling a message sent from another thread.
bool InSendMessage();

// Takes the next message (after handling pending sent messages): posted messages,
// then input, then paint, then timers. Filters by window (null: all) and by a message
// range (0, 0: all).
bool PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Blocks for the next message; false (0) when it is WM_QUIT.
bool GetMessage(MSG* msg, HWND window, UINT first, UINT last);
// Posts WM_CHAR for key-downs that make a character.
bool TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD GetMessageTime();
DWORD GetQueueStatus(UINT flags);

// Whether the thread has nothing queued: no posted, sent or input message, no key for
// its hooks and nothing to paint (timers do not count). For test drivers.
bool IsQueueIdle(DWORD thread_id);

// Waits for one of the objects or for a message in the calling thread's queue whose
// kind is in wake_mask; WAIT_OBJECT_0 + count when a message is there. Messages sent
// to the thread are handled inside the wait. count may be 0.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const Handle* handles, DWORD milliseconds,
                                  DWORD wake_mask, DWORD flags);
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// ---- Timers and hot keys ---------------------------------------------------------

// A timer of the window (or, with no window, of the calling thread: the result is a new
// id) posts WM_TIMER every elapse milliseconds of the tick count; with a procedure,
// dispatching the WM_TIMER calls it. Setting an existing id restarts it.
uintptr_t SetTimer(HWND window, uintptr_t id, UINT elapse_ms, TIMERPROC procedure);
bool KillTimer(HWND window, uintptr_t id);

// A key with its modifiers pressed anywhere posts WM_HOTKEY (id, modifiers | key << 16)
// to the window instead of reaching the focus window. False when taken by another
// registration.
bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtual_key);
bool UnregisterHotKey(HWND window, int id);

// The low-level keyboard hook: procedures see every key event, newest first, on the
// thread that installed them (which must pump messages), before hot keys and windows.
// A non-zero result consumes the key.
HHOOK SetWindowsHookEx(int kind, HOOKPROC procedure, HINSTANCE module, DWORD thread_id);
bool UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

int16_t GetKeyState(int virtual_key);
int16_t GetAsyncKeyState(int virtual_key);

// ---- Input -------------------------------------------------------------------------

// Key and mouse input as it comes from the keyboard, the display or a test driver: the
// key goes through the hooks, the hot keys and then to the focus window; the mouse to
// the window under the point (or the capture), in screen pixels.
void InjectKey(UINT virtual_key, bool down);
// A typed character for the focus window (WM_CHAR), for text that has no key.
void InjectChar(char16_t character);
enum class MouseAction { Down, Up, Move };
void InjectMouse(MouseAction action, POINT screen_point);

}  // namespace os
