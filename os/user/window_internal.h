// Shared records of the window layer's files (window, queue, paint, input). Every record
// here is guarded by WinLock(); window procedures, hooks and timer procedures always run
// without it. Records are reached through handles and never kept across an unlock.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/user/window.h"

namespace os::win {

std::mutex& WinLock();
using Guard = std::lock_guard<std::mutex>;
using ULock = std::unique_lock<std::mutex>;

struct ClassRec {
  std::u16string name;
  WNDCLASS wc;
};

// Extended style of windows that never become the active window when another one leaves
// (the shell's menu bar: activation stays with the application's windows).
inline constexpr DWORD WS_EX_NOACTIVATE_INTERNAL = 0x08000000;

// Class style of the layer's own classes (controls, dialogs, menus, bubbles, the HTML
// view). Their messages of the private range take pointers into the caller's memory, so
// another process may not deliver those to their windows.
inline constexpr UINT CS_LAYER_INTERNAL = 0x40000000;

struct Win {
  HWND handle = nullptr;
  uint32_t serial = 0;
  std::shared_ptr<ClassRec> cls;
  std::u16string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  uintptr_t id = 0;  // control id of a child, menu of a top-level window
  HINSTANCE instance = nullptr;
  Win* parent = nullptr;
  Win* owner = nullptr;  // owner of a top-level window (dialogs, boxes)
  std::vector<Win*> children;  // bottom to top
  RECT rect{};  // window rectangle: parent's client pixels, screen pixels for top-level
  WNDPROC proc = nullptr;
  LONG_PTR user_data = 0;
  LONG_PTR dialog_words[3] = {0, 0, 0};
  std::vector<LONG_PTR> extra;
  DWORD thread = 0;
  bool destroying = false;
  HFONT font = nullptr;
  HWND last_focus = nullptr;  // top-level: the child that had the focus
  // Paint.
  bool has_update = false;
  bool erase = false;
  bool frame_dirty = false;
  RECT update{};  // client pixels
  // Top-level windows: the surface and its area drawn since the last composition.
  Surface* surface = nullptr;
  RECT drawn{};
};

struct Timer {
  HWND window = nullptr;
  uintptr_t id = 0;
  UINT elapse = 0;
  DWORD due = 0;
  TIMERPROC proc = nullptr;
};

struct SentMessage {
  MSG msg;
  LRESULT result = 0;
  bool done = false;
  bool notify = false;  // no one waits (any more): the record is freed by the handler
  DWORD sender = 0;
};

// A key as it leaves the keyboard, before hooks and hot keys have seen it.
struct RawKey {
  UINT vk = 0;
  bool down = false;
  DWORD time = 0;
};

// Modifier keys as they were when an input message was made; the thread's view of
// them (GetKeyState) follows the messages it takes.
struct InputMods {
  uint8_t shift = 0, control = 0, menu = 0, lwin = 0, lbutton = 0;
};

struct Queue {
  DWORD thread = 0;
  std::deque<InputMods> input_mods;  // beside `input`, one per message
  InputMods mods;                    // as of the last input message taken
  Handle wake = nullptr;  // auto-reset: set on every change a waiter of this thread may need
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::deque<SentMessage*> sent;
  std::deque<RawKey> raw_keys;  // for the hooks installed by this thread
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  int in_send = 0;
  DWORD message_time = 0;
};

struct Hotkey {
  HWND window = nullptr;
  int id = 0;
  UINT modifiers = 0;
  UINT vk = 0;
};

struct Hook {
  HHOOK handle = nullptr;
  HOOKPROC proc = nullptr;
  DWORD thread = 0;
};

struct State {
  std::map<std::u16string, std::shared_ptr<ClassRec>> classes;  // by folded name
  std::map<uint32_t, std::unique_ptr<Win>> windows;              // by serial
  uint32_t next_serial = 1;
  std::vector<Win*> top;  // top-level windows, bottom to top
  std::map<DWORD, Queue> queues;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  std::vector<Hotkey> hotkeys;
  std::vector<Hook> hooks;  // oldest first; called newest first
  uintptr_t next_hook = 1;
  uintptr_t next_thread_timer = 0x7000;
  uint8_t keys[256] = {};  // bit 0x80: down, bit 0x01: toggled
  // Screen.
  int screen_w = 240;
  int screen_h = 320;
  int dpi = 96;
  bool screen_set = false;
  bool shown = false;  // a real window shows the screen
  DWORD display_thread = 0;
  Surface* screen = nullptr;
  RECT screen_dirty{};
};

State& S();

// Lays what was drawn straight into the frame buffer over the composed screen (framebuffer.cpp).
void FrameBufferComposeLocked(Surface* screen, const RECT& dirty);

// Handles: the process id in the high half, a serial number in the low half.
HWND MakeHandle(uint32_t serial);
Win* Find(HWND window);  // null for a destroyed, foreign or null handle
bool IsLocalHandle(HWND window);
// Whether the window is one of this process's and of a class with CS_LAYER_INTERNAL.
bool IsLayerClassWindow(HWND window);
uint32_t HandlePid(HWND window);
Queue& QueueOf(DWORD thread_id);
void Wake(Queue& q);
void WakeThread(DWORD thread_id);
DWORD Now();

// Rectangles.
bool Empty(const RECT& r);
RECT Intersect(const RECT& a, const RECT& b);
RECT Union(const RECT& a, const RECT& b);
RECT Offset(RECT r, int dx, int dy);
bool Contains(const RECT& r, POINT p);

// Geometry under the lock.
Win* TopOf(Win* w);
bool VisibleChain(const Win* w);
RECT ClientInsets(const Win* w);     // left, top, right, bottom widths of the frame
RECT ClientRectLocal(const Win* w);  // client area in the window's own coordinates
POINT WindowOriginOnSurface(const Win* w);
POINT ClientOriginOnSurface(const Win* w);
POINT ClientOriginOnScreen(const Win* w);
RECT VisibleClientClip(const Win* w);  // surface pixels
RECT VisibleWindowClip(const Win* w);  // surface pixels, frame included
void PaintOrder(Win* top, std::vector<Win*>& out);  // visible windows, parent first

// Paint under the lock: marks area (surface pixels of top) dirty on `from` and on every
// window drawn after it that overlaps it.
void InvalidateFrom(Win* from, const RECT& area_on_surface, bool erase);
void InvalidateAll(Win* w, bool erase);
void InvalidateBehind(Win* top_or_null, const RECT& screen_area);
void EnsureSurface(Win* top);
void FreeSurface(Win* top);
Win* NextToPaint(DWORD thread, HWND filter);
void NoteDrawn(Win* top, const RECT& surface_area);
// Composes and presents the screen when this thread shows it. Called without the lock.
void PresentIfDue();
// Pumps the real window's input when this thread shows it. Called without the lock.
void PumpDisplay();
bool ShownOnThisThread();
// Ends every modal loop of every thread (each returns as if cancelled); used once the
// program has been asked to end (TerminateRequested).
void EndModalLoops();

// Input under the lock.
bool TakeInput(Queue& q, MSG* msg, HWND window, UINT first, UINT last, bool remove);
// Runs the hooks of this thread on raw keys; called without the lock.
void ServeHooks();
void DropWindowInput(HWND window);

// Control helpers: the stored window text and font, read and written directly.
void SetTextRaw(HWND window, std::u16string text);
std::u16string TextOf(HWND window);
HFONT FontOf(HWND window);
int ScaleDpi(int v);  // 96-dpi units to screen pixels

// Across processes: a top-level window of this process only; handling of the messages
// sent to the calling thread (for waits outside the queue's own).
HWND FindLocalWindow(const char16_t* class_name, const char16_t* title);
void ServeSentMessages();

// Messages.
LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void DropTimersOf(HWND window);
void DropHotkeysOf(HWND window);

}  // namespace os::win
