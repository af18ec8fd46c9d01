// Input: keys through the low-level hooks and the hot keys to the focus window, the
// mouse to the window under the point or the capture, key state, hooks and hot keys,
// and TranslateMessage (see window.h).
#include <algorithm>

#include "os/user/window_internal.h"

namespace os {
namespace win {

// Turns raw key, character and mouse events into queued window messages. InjectKey updates the
// shared key state, then either parks the key with the thread of the newest hook, where ServeHooks
// runs the procedure and routes what it lets through, or calls RouteKey at once. RouteKey posts
// WM_HOTKEY or appends an input message. TakeInput later hands that message out and makes the key
// snapshot stored with it the thread's own view, which GetKeyState and TranslateMessage read. The
// shared state sits behind S() and the file-local helpers expect WinLock to be held, while hook
// procedures run with it released.
Win* HitTest(POINT p);

namespace {

constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_LWIN_KEY = 0x5B;
constexpr UINT VK_RWIN = 0x5C;

// Bit 0x80 of a key's state byte means held; bit 0x01 is the toggle that InjectKey flips on a
// fresh press.
bool Down(UINT vk) { return (S().keys[vk & 0xFF] & 0x80) != 0; }

UINT Modifiers() {
  UINT m = 0;
  if (Down(VK_MENU)) m |= MOD_ALT;
  if (Down(VK_CONTROL)) m |= MOD_CONTROL;
  if (Down(VK_SHIFT)) m |= MOD_SHIFT;
  if (Down(VK_LWIN_KEY) || Down(VK_RWIN)) m |= MOD_WIN;
  return m;
}

// RouteKey skips the hot-key search for these keys, since they only form the modifier part of a
// combination.
bool IsModifierKey(UINT vk) {
  return vk == VK_MENU || vk == VK_CONTROL || vk == VK_SHIFT || vk == VK_LWIN_KEY || vk == VK_RWIN;
}

// Alt makes a key a system key unless Ctrl is held too; Ctrl+Alt combinations arrive as plain
// WM_KEYDOWN and WM_KEYUP.
bool IsSysKey() { return Down(VK_MENU) && !Down(VK_CONTROL); }

InputMods Snapshot() {
  InputMods m;
  m.shift = S().keys[VK_SHIFT];
  m.control = S().keys[VK_CONTROL];
  m.menu = S().keys[VK_MENU];
  m.lwin = S().keys[VK_LWIN_KEY];
  m.lbutton = S().keys[VK_LBUTTON];
  return m;
}

// input and input_mods run in parallel: entry i of one belongs to entry i of the other, so
// whatever adds or erases in one must do the same in the other. The snapshot is taken at queueing
// time, so a slow thread still sees Shift as it was when the key was pressed.
void PushInput(Queue& q, const MSG& m) {
  q.input.push_back(m);
  q.input_mods.push_back(Snapshot());
  Wake(q);
}

// The thread's view of a key: modifiers as of its last input message, others as now.
uint8_t SyncKey(UINT vk) {
  Queue& q = QueueOf(GetCurrentThreadId());
  switch (vk) {
    case VK_SHIFT: return q.mods.shift;
    case VK_CONTROL: return q.mods.control;
    case VK_MENU: return q.mods.menu;
    case VK_LWIN_KEY: return q.mods.lwin;
    case VK_LBUTTON: return q.mods.lbutton;
    default: return S().keys[vk & 0xFF];
  }
}

// After the hooks: a hot key, or the focus window (the active window without focus).
void RouteKey(UINT vk, bool down, DWORD time) {
  if (!IsModifierKey(vk)) {
    const UINT mods = Modifiers();
    for (const Hotkey& h : S().hotkeys) {
      // MOD_KEYUP is an option of the registration, not a key, so it is masked out before the
      // modifiers are compared. They must match exactly: a hot key for Ctrl+F1 does not fire on
      // Ctrl+Shift+F1.
      if (h.vk != vk || (h.modifiers & ~MOD_KEYUP) != mods) continue;
      if (!down && !(h.modifiers & MOD_KEYUP)) break;  // the release goes to the window
      Win* w = Find(h.window);
      if (!w) break;
      Queue& q = QueueOf(w->thread);
      // The low word carries the modifiers, the high word the key. Ctrl+F1 gives 0x00700002 on the
      // press and, if registered with MOD_KEYUP, 0x00701002 on the release.
      q.posted.push_back(MSG{h.window, WM_HOTKEY, static_cast<WPARAM>(h.id),
                             MAKELPARAM(static_cast<int>(mods | (down ? 0 : MOD_KEYUP)),
                                        static_cast<int>(vk)),
                             time, {}});
      Wake(q);
      return;
    }
  }
  Win* target = Find(S().focus);
  if (!target) target = Find(S().active);
  if (!target) return;
  UINT message = IsSysKey() ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The low bits hold a repeat count of 1; a release also sets bits 30 and 31 (key was down
  // before, key is going up).
  LPARAM lp = 1 | (down ? 0 : static_cast<LPARAM>(0xC0000000u));
  PushInput(QueueOf(target->thread), MSG{target->handle, message, vk, lp, time, {}});
}

// The pointer goes into the hook list itself, so it must not be used after the list changes.
Hook* FindHook(HHOOK handle) {
  for (Hook& h : S().hooks) {
    if (h.handle == handle) return &h;
  }
  return nullptr;
}

}  // namespace

bool TakeInput(Queue& q, MSG* msg, HWND window, UINT first, UINT last, bool remove) {
  for (size_t i = 0; i < q.input.size(); ++i) {
    const MSG& m = q.input[i];
    if (window && m.hwnd != window) continue;
    // A range of 0, 0 means no filter; otherwise both ends are inclusive.
    if (!(first == 0 && last == 0) && (m.message < first || m.message > last)) continue;
    *msg = m;
    // Only a removal moves the thread's key view forward; a peek that leaves the message queued
    // leaves q.mods alone. The message was copied out above because m refers to the element erased
    // here.
    if (remove) {
      q.mods = q.input_mods[i];
      q.input.erase(q.input.begin() + static_cast<long>(i));
      q.input_mods.erase(q.input_mods.begin() + static_cast<long>(i));
    }
    return true;
  }
  return false;
}

void DropWindowInput(HWND window) {
  for (auto& [id, q] : S().queues) {
    // Walks backwards so that an erase shifts only entries already checked.
    for (size_t i = q.input.size(); i-- > 0;) {
      if (q.input[i].hwnd != window) continue;
      q.input.erase(q.input.begin() + static_cast<long>(i));
      q.input_mods.erase(q.input_mods.begin() + static_cast<long>(i));
    }
  }
}

void ServeHooks() {
  const DWORD self = GetCurrentThreadId();
  // The bound keeps one call from running on forever while keys keep arriving; after 256 keys the
  // rest stay queued for the next call.
  for (int i = 0; i < 256; ++i) {
    RawKey key;
    HOOKPROC proc = nullptr;
    {
      Guard lock(WinLock());
      Queue& q = QueueOf(self);
      if (q.raw_keys.empty()) return;
      key = q.raw_keys.front();
      q.raw_keys.pop_front();
      // The newest hook runs first; it passes the key on with CallNextHookEx.
      if (!S().hooks.empty()) proc = S().hooks.back().proc;
      if (!proc) {
        RouteKey(key.vk, key.down, key.time);
        continue;
      }
    }
    // The record lives on this stack frame, so a procedure may use the pointer only during the
    // call.
    KBDLLHOOKSTRUCT record;
    record.vkCode = key.vk;
    record.flags = key.down ? 0 : LLKHF_UP;
    record.time = key.time;
    WPARAM message;
    {
      Guard lock(WinLock());
      message = IsSysKey() ? (key.down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                           : (key.down ? WM_KEYDOWN : WM_KEYUP);
    }
    // Called without the lock, so a procedure may itself call functions that take it, such as
    // CallNextHookEx.
    LRESULT consumed = proc(HC_ACTION, message, reinterpret_cast<LPARAM>(&record));
    // A consumed key reaches neither hot keys nor windows, but InjectKey has already changed the
    // key state, so GetAsyncKeyState still reports it.
    if (consumed != 0) continue;
    Guard lock(WinLock());
    RouteKey(key.vk, key.down, key.time);
  }
}

}  // namespace win

using namespace win;

void InjectKey(UINT virtual_key, bool down) {
  Guard lock(WinLock());
  const UINT vk = virtual_key & 0xFF;
  uint8_t& state = S().keys[vk];
  if (down) {
    // The toggle flips only when the key was up, so auto-repeat does not disturb it. From 0x00,
    // press, release, press, release gives 0x81, 0x01, 0x80, 0x00.
    if (!(state & 0x80)) state ^= 0x01;
    state |= 0x80;
  } else {
    state &= static_cast<uint8_t>(~0x80);
  }
  const DWORD time = Now();
  // With a hook installed, nothing is routed here; the key waits until the hook's thread runs
  // ServeHooks.
  if (!S().hooks.empty()) {
    Queue& q = QueueOf(S().hooks.back().thread);
    q.raw_keys.push_back(RawKey{vk, down, time});
    Wake(q);
    return;
  }
  RouteKey(vk, down, time);
}

// Skips hooks, hot keys and key state. The character joins the input queue behind input already
// waiting there.
void InjectChar(char16_t character) {
  Guard lock(WinLock());
  Win* target = Find(S().focus);
  if (!target) target = Find(S().active);
  if (!target) return;
  PushInput(QueueOf(target->thread), MSG{target->handle, WM_CHAR, character, 1, Now(), {}});
}

void InjectMouse(MouseAction action, POINT screen_point) {
  HWND activate = nullptr;
  {
    Guard lock(WinLock());
    // The button state changes before any early return below, so a release over no window still
    // clears it.
    if (action == MouseAction::Down) S().keys[VK_LBUTTON] |= 0x80;
    if (action == MouseAction::Up) S().keys[VK_LBUTTON] &= static_cast<uint8_t>(~0x80);
    // A capture window gets the mouse wherever the point is, without the hit test, the disabled
    // checks or the activation below.
    Win* target = Find(S().capture);
    if (!target) {
      target = HitTest(screen_point);
      if (!target) return;
      // A window disabled by a modal dialog, or a disabled child's window, takes no clicks.
      if ((TopOf(target)->style & WS_DISABLED) || (target->style & WS_DISABLED)) return;
      if (action == MouseAction::Down && S().active != TopOf(target)->handle) {
        activate = TopOf(target)->handle;
      }
    }
    POINT o = ClientOriginOnScreen(target);
    // Client coordinates can be negative under capture. With the client origin at (40, 60), the
    // point (30, 100) becomes (-10, 40), packed as 0x0028FFF6; GET_X_LPARAM restores the sign.
    LPARAM lp = MAKELPARAM(screen_point.x - o.x, screen_point.y - o.y);
    WPARAM keys = Down(VK_LBUTTON) ? MK_LBUTTON : 0;
    UINT message = action == MouseAction::Down ? WM_LBUTTONDOWN
                   : action == MouseAction::Up ? WM_LBUTTONUP
                                               : WM_MOUSEMOVE;
    Queue& q = QueueOf(target->thread);
    // Only the last queued message is a candidate, so a move is never merged across a button or
    // key message and their order holds.
    if (message == WM_MOUSEMOVE && !q.input.empty() && q.input.back().message == WM_MOUSEMOVE &&
        q.input.back().hwnd == target->handle) {
      // Moves not yet taken are merged into the newest.
      q.input.back().lParam = lp;
      q.input.back().wParam = keys;
      q.input.back().pt = screen_point;
      Wake(q);
    } else {
      PushInput(q, MSG{target->handle, message, keys, lp, Now(), screen_point});
    }
  }
  // Runs after the lock's scope has ended, with the click already queued.
  if (activate) SetActiveWindow(activate);
}

bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtual_key) {
  Guard lock(WinLock());
  if (window && !Find(window)) return false;
  for (const Hotkey& h : S().hotkeys) {
    if (h.window == window && h.id == id) return false;
    // Two registrations that differ only in MOD_KEYUP count as the same key, so at most one can
    // match in RouteKey, which therefore stops at the first.
    if (h.vk == (virtual_key & 0xFF) && (h.modifiers & ~MOD_KEYUP) == (modifiers & ~MOD_KEYUP)) {
      return false;
    }
  }
  S().hotkeys.push_back(Hotkey{window, id, modifiers, virtual_key & 0xFF});
  return true;
}

bool UnregisterHotKey(HWND window, int id) {
  Guard lock(WinLock());
  return std::erase_if(S().hotkeys, [&](const Hotkey& h) {
           return h.window == window && h.id == id;
         }) != 0;
}

HHOOK SetWindowsHookEx(int kind, HOOKPROC procedure, HINSTANCE /*module*/, DWORD thread_id) {
  // Only a keyboard hook for all threads (thread_id 0) is accepted.
  if (kind != WH_KEYBOARD_LL || !procedure || thread_id != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard lock(WinLock());
  // The handle is a running number rather than an address, so it stays valid when the hook list
  // moves its elements.
  HHOOK handle = reinterpret_cast<HHOOK>(S().next_hook++);
  S().hooks.push_back(Hook{handle, procedure, GetCurrentThreadId()});
  return handle;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  Guard lock(WinLock());
  Hook* h = FindHook(hook);
  if (!h) return false;
  // Read before the erase, which invalidates h.
  const DWORD thread = h->thread;
  std::erase_if(S().hooks, [hook](const Hook& x) { return x.handle == hook; });
  // Keys waiting for this thread's hooks go to the next hook's thread, or straight on.
  Queue& q = QueueOf(thread);
  if (S().hooks.empty()) {
    while (!q.raw_keys.empty()) {
      RawKey k = q.raw_keys.front();
      q.raw_keys.pop_front();
      RouteKey(k.vk, k.down, k.time);
    }
  } else if (S().hooks.back().thread != thread) {
    Queue& next = QueueOf(S().hooks.back().thread);
    for (const RawKey& k : q.raw_keys) next.raw_keys.push_back(k);
    q.raw_keys.clear();
    Wake(next);
  }
  return true;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC next = nullptr;
  {
    Guard lock(WinLock());
    auto& hooks = S().hooks;
    // Hooks are stored oldest first, so the next one to run sits just below the given one. The
    // oldest hook, or an unknown handle, yields 0, which leaves the key unconsumed.
    for (size_t i = hooks.size(); i-- > 0;) {
      if (hooks[i].handle == hook) {
        if (i > 0) next = hooks[i - 1].proc;
        break;
      }
    }
  }
  return next ? next(code, wParam, lParam) : 0;
}

int16_t GetKeyState(int virtual_key) {
  Guard lock(WinLock());
  uint8_t s = SyncKey(static_cast<UINT>(virtual_key) & 0xFF);
  // Bit 15 makes the result negative while the key is held, and bit 0 carries the toggle: state
  // 0x81 gives 0x8001, that is -32767.
  return static_cast<int16_t>(((s & 0x80) ? 0x8000 : 0) | (s & 0x01));
}

// Reads the state as it is now, not as of the thread's last input message, and leaves out the
// toggle bit.
int16_t GetAsyncKeyState(int virtual_key) {
  Guard lock(WinLock());
  return static_cast<int16_t>((S().keys[virtual_key & 0xFF] & 0x80) ? 0x8000 : 0);
}

namespace {

// The character a key makes with the shift state, 0 for none.
char16_t KeyChar(UINT vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') {
    // Indexed by digit in the order 0 to 9, so Shift+1 takes element 1, the exclamation mark.
    static const char16_t shifted[] = u")!@#$%^&*(";
    return shift ? shifted[vk - '0'] : static_cast<char16_t>(vk);
  }
  if (vk >= 0x60 && vk <= 0x69) return static_cast<char16_t>(u'0' + (vk - 0x60));
  switch (vk) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_ESCAPE: return 27;
    case 0x6A: return u'*';
    case 0x6B: return u'+';
    case 0x6D: return u'-';
    case 0x6E: return u'.';
    case 0x6F: return u'/';
    // The handheld's phone keys: star and pound.
    case 0x77: return u'*';
    case 0x78: return u'#';
    case 0xBA: return shift ? u':' : u';';
    case 0xBB: return shift ? u'+' : u'=';
    case 0xBC: return shift ? u'<' : u',';
    case 0xBD: return shift ? u'_' : u'-';
    case 0xBE: return shift ? u'>' : u'.';
    case 0xBF: return shift ? u'?' : u'/';
    case 0xDB: return shift ? u'{' : u'[';
    case 0xDC: return shift ? u'|' : u'\\';
    case 0xDD: return shift ? u'}' : u']';
    case 0xDE: return shift ? u'"' : u'\'';
    default: return 0;
  }
}

}  // namespace

// Must run on the thread that took the message, because SyncKey reads the calling thread's view of
// Shift and Ctrl. That view dates from the key-down, so a Shift released since then still counts.
bool TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return false;
  bool shift, control;
  {
    Guard lock(WinLock());
    shift = (SyncKey(VK_SHIFT) & 0x80) != 0;
    control = (SyncKey(VK_CONTROL) & 0x80) != 0;
  }
  char16_t c = KeyChar(static_cast<UINT>(msg->wParam), shift);
  // Ctrl with a letter gives control codes 1 to 26 whatever Shift is: Ctrl+C is 0x43 - 0x41 + 1 =
  // 3.
  if (control && msg->wParam >= 'A' && msg->wParam <= 'Z') {
    c = static_cast<char16_t>(msg->wParam - 'A' + 1);
  }
  if (!c) return false;
  UINT message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  Guard lock(WinLock());
  // The window is looked up under the same lock as the push, as it may have been destroyed since
  // the message was taken.
  Win* w = Find(msg->hwnd);
  if (!w) return false;
  Queue& q = QueueOf(w->thread);
  // The character comes next, before anything posted meanwhile.
  q.posted.push_front(MSG{msg->hwnd, message, c, msg->lParam, msg->time, {}});
  Wake(q);
  return true;
}

}  // namespace os
