// Window classes and windows: records, geometry, z-order, visibility, focus and
// activation, texts and window words (see window.h).
#include "os/user/window.h"

#include <unistd.h>

#include <algorithm>

#include "os/user/controls.h"
#include "os/user/ipc.h"
#include "os/user/window_internal.h"

namespace os {
namespace win {

// Keeps the process's window records in one table keyed by serial number and builds classes,
// creation, geometry, z-order, focus, activation and capture on it. Public functions take WinLock,
// turn the handle into a record with Find, and change it or copy out what they need. They release
// the lock before any window procedure runs, because a procedure may call back in here or destroy
// windows; afterwards records are looked up again by handle. Helpers that take a Win* expect the
// lock to be held already. The mutex is not recursive, so functions that lock it themselves must
// not be called from such helpers.
std::mutex& WinLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Allocated once and never freed, so the state outlives static destruction and threads still
// running at exit can use it. Functions in this file touch its tables under WinLock.
State& S() {
  static State* state = new State();
  return *state;
}

namespace {

uint32_t OwnPid() {
  static const uint32_t pid = static_cast<uint32_t>(getpid());
  return pid;
}

// Makes the key of the class table: "Button" and "BUTTON" both become "button". Only A to Z are
// folded, other letters keep their case, and null gives an empty name.
std::u16string Fold(const char16_t* name) {
  std::u16string out = name ? name : u"";
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

}  // namespace

// The process id fills the upper 32 bits and the serial the lower: pid 0x1234 with serial 5 gives
// 0x0000123400000005. HandlePid and Find take the halves apart again, so this needs 64-bit
// pointers.
HWND MakeHandle(uint32_t serial) {
  return reinterpret_cast<HWND>((static_cast<uintptr_t>(OwnPid()) << 32) | serial);
}

uint32_t HandlePid(HWND window) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window) >> 32);
}

// Null is not local either, so callers test `window && !IsLocalHandle(window)` when they want to
// pick out a window of another process.
bool IsLocalHandle(HWND window) { return window && HandlePid(window) == OwnPid(); }

// Takes WinLock itself, so it must not be called with the lock held.
bool IsLayerClassWindow(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  return w != nullptr && w->cls && (w->cls->wc.style & CS_LAYER_INTERNAL) != 0;
}

// The result points into the table, which keeps ownership, so it is valid only while the lock is
// held. Null, foreign and destroyed handles all give null.
Win* Find(HWND window) {
  if (!IsLocalHandle(window)) return nullptr;
  auto serial = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window) & 0xFFFFFFFFu);
  auto it = S().windows.find(serial);
  if (it == S().windows.end()) return nullptr;
  return it->second.get();
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Rectangles that don't meet would come out inverted: {0,0,10,10} and {20,0,30,10} give left 20
  // and right 10. All zeros are returned in that case.
  if (Empty(r)) return RECT{};
  return r;
}

// An empty operand is ignored rather than merged; otherwise an all-zero rectangle would stretch
// the result to the point (0,0).
RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT Offset(RECT r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
  return r;
}

// The left and top edges belong to the rectangle, the right and bottom edges do not, so two
// rectangles side by side never both claim a pixel.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

namespace {
// Adding 48, half of 96, rounds to the nearest pixel. At 144 dpi a 1 becomes (144 + 48) / 96 = 2,
// and at 120 dpi it stays 1.
int Scale(int v) { return (v * S().dpi + 48) / 96; }
}  // namespace

// Follows parents only, not owners: an owned dialog is its own top window.
Win* TopOf(Win* w) {
  while (w && w->parent) w = w->parent;
  return w;
}

// A window shows only if its own visible bit and those of all its ancestors are set. Owners play
// no part.
bool VisibleChain(const Win* w) {
  for (; w; w = w->parent) {
    if (!(w->style & WS_VISIBLE)) return false;
  }
  return true;
}

// Works out how much the frame takes off each side. With a caption at 96 dpi the edge is 1 and the
// caption 20, so the client starts at (1, 21).
RECT ClientInsets(const Win* w) {
  RECT in{};
  int edge = 0;
  // All bits of WS_CAPTION must be set, because it shares bits with WS_BORDER and WS_DLGFRAME; a
  // plain border takes the branch below.
  if ((w->style & WS_CAPTION) == WS_CAPTION) {
    edge = std::max(1, Scale(1));
    in.top = Scale(20);
  } else if (w->style & (WS_BORDER | WS_DLGFRAME)) {
    edge = std::max(1, Scale(1));
  }
  // The client edge replaces the thin border instead of adding to it. At 96 dpi a border alone
  // gives 1, a client edge alone 2, and both together 1 + 2 - 1 = 2.
  if (w->ex_style & WS_EX_CLIENTEDGE) edge += std::max(1, Scale(2)) - (edge ? Scale(1) : 0);
  in.left += edge;
  in.right += edge;
  in.top += edge;
  in.bottom += edge;
  return in;
}

// The result is relative to the window's own frame corner. The max calls keep it from inverting: a
// captioned window 10 pixels high at 96 dpi has top 21 and bottom 9, and the bottom is raised to
// 21, giving height zero.
RECT ClientRectLocal(const Win* w) {
  RECT in = ClientInsets(w);
  int width = w->rect.right - w->rect.left;
  int height = w->rect.bottom - w->rect.top;
  RECT r{in.left, in.top, std::max<int>(in.left, width - in.right),
         std::max<int>(in.top, height - in.bottom)};
  return r;
}

// Child windows share the surface of their top-level window, whose frame corner is (0,0). This and
// ClientOriginOnSurface call each other up the parent chain: a child at (10,5) in a captioned
// top-level at 96 dpi lands at (1 + 10, 21 + 5) = (11, 26).
POINT WindowOriginOnSurface(const Win* w) {
  if (!w->parent) return POINT{0, 0};
  POINT p = ClientOriginOnSurface(w->parent);
  return POINT{p.x + w->rect.left, p.y + w->rect.top};
}

POINT ClientOriginOnSurface(const Win* w) {
  POINT p = WindowOriginOnSurface(w);
  RECT in = ClientInsets(w);
  return POINT{p.x + in.left, p.y + in.top};
}

// Surface coordinates start at the top-level window's corner, so adding that corner's screen
// position completes the conversion.
POINT ClientOriginOnScreen(const Win* w) {
  POINT p = ClientOriginOnSurface(w);
  const Win* top = w;
  while (top->parent) top = top->parent;
  return POINT{p.x + top->rect.left, p.y + top->rect.top};
}

namespace {

RECT ClientOnSurface(const Win* w) {
  POINT o = ClientOriginOnSurface(w);
  RECT c = ClientRectLocal(w);
  return RECT{o.x, o.y, o.x + (c.right - c.left), o.y + (c.bottom - c.top)};
}

// Starts from the whole surface and narrows it by the client area of each ancestor. The window's
// own area is left to the callers, and overlapping siblings are not subtracted.
RECT AncestorClip(const Win* w) {
  const Win* top = w;
  while (top->parent) top = top->parent;
  RECT clip{0, 0, top->rect.right - top->rect.left, top->rect.bottom - top->rect.top};
  for (const Win* a = w->parent; a; a = a->parent) clip = Intersect(clip, ClientOnSurface(a));
  return clip;
}

}  // namespace

RECT VisibleClientClip(const Win* w) { return Intersect(AncestorClip(w), ClientOnSurface(w)); }

RECT VisibleWindowClip(const Win* w) {
  POINT o = WindowOriginOnSurface(w);
  RECT r{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return Intersect(AncestorClip(w), r);
}

// Lists a window before its children and lower siblings before higher ones, so painting in list
// order puts the topmost last. A hidden window leaves out its whole subtree.
void PaintOrder(Win* top, std::vector<Win*>& out) {
  if (!(top->style & WS_VISIBLE)) return;
  out.push_back(top);
  for (Win* c : top->children) PaintOrder(c, out);
}

// Copies the procedure pointer under the lock and calls it after release, so the procedure can use
// every function here. It runs directly on the calling thread, and a window that is already gone
// yields 0.
LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(window, message, wParam, lParam) : 0;
}

}  // namespace win

using namespace win;

namespace {

// Places a top-level window in the z-order: topmost windows stay above the others.
void PlaceTop(Win* w, bool at_top) {
  // The list runs from the bottom of the z-order to the top, with the topmost windows as a block
  // at its end. Erasing first lets the same code place a new window and move an existing one.
  auto& top = S().top;
  std::erase(top, w);
  const bool topmost = (w->ex_style & WS_EX_TOPMOST) != 0;
  if (at_top) {
    auto it = top.end();
    // An ordinary window goes just below the first topmost one: raising A in [A, B, T] with T
    // topmost gives [B, A, T].
    if (!topmost) {
      it = std::find_if(top.begin(), top.end(),
                        [](Win* x) { return (x->ex_style & WS_EX_TOPMOST) != 0; });
    }
    top.insert(it, w);
  } else {
    auto it = top.begin();
    // Sent to the bottom, a topmost window still stays above the ordinary ones and only goes to
    // the start of the topmost block.
    if (topmost) {
      it = std::find_if(top.begin(), top.end(),
                        [](Win* x) { return (x->ex_style & WS_EX_TOPMOST) != 0; });
    }
    top.insert(it, w);
  }
}

// Raises the window and, above it, the windows it owns.
void RaiseWithOwned(Win* w) {
  PlaceTop(w, true);
  // The owned windows are collected before any is moved, since PlaceTop changes the list being
  // walked. Raising them in list order keeps their order among themselves.
  std::vector<Win*> owned;
  for (Win* x : S().top) {
    if (x != w && x->owner == w) owned.push_back(x);
  }
  for (Win* x : owned) RaiseWithOwned(x);
}

// Area of the window's frame in its parent's client (or on the screen for a top-level).
RECT AreaInParent(const Win* w) { return w->rect; }

// Has the area under the window's frame repainted, in the parent for a child or on the screen for
// a top-level. It reads the current rectangle and parent, so call it before either changes.
void InvalidateUncovered(Win* w) {
  if (w->parent) {
    Win* p = w->parent;
    if (!VisibleChain(p)) return;
    POINT o = ClientOriginOnSurface(p);
    InvalidateFrom(p, Offset(AreaInParent(w), o.x, o.y), true);
  } else {
    InvalidateBehind(w, w->rect);
  }
}

// A window counts as its own descendant. SetParent needs that to refuse a window as its own
// parent; IsChild excludes the case separately.
bool IsDescendant(const Win* ancestor, const Win* w) {
  for (; w; w = w->parent) {
    if (w == ancestor) return true;
  }
  return false;
}

Win* NextActiveCandidate(Win* leaving) {
  // The owner first (a closed dialog gives the activation back to its owner), then the
  // highest visible enabled top-level window.
  if (leaving && leaving->owner && (leaving->owner->style & WS_VISIBLE) &&
      !(leaving->owner->style & WS_DISABLED)) {
    return leaving->owner;
  }
  auto& top = S().top;
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    Win* x = *it;
    if (x == leaving || x->destroying || (x->ex_style & WS_EX_NOACTIVATE_INTERNAL)) continue;
    if ((x->style & WS_VISIBLE) && !(x->style & WS_DISABLED)) return x;
  }
  return nullptr;
}

// Leaves a strip free at the top of the screen: at 96 dpi a 480 by 640 screen gives {0, 26, 480,
// 640}.
RECT DefaultTopRect() {
  int bar = Scale(26);
  return RECT{0, bar, S().screen_w, S().screen_h};
}

void DestroyTree(HWND window);

}  // namespace

// ---- Classes ---------------------------------------------------------------------

ATOM RegisterClass(const WNDCLASS* window_class) {
  if (!window_class || !window_class->lpszClassName || !window_class->lpfnWndProc) return 0;
  auto rec = std::make_shared<ClassRec>();
  rec->name = window_class->lpszClassName;
  rec->wc = *window_class;
  // The caller's strings need not outlive the call, so the pointers are dropped and the name is
  // kept in rec->name. GetClassInfo therefore returns null for both.
  rec->wc.lpszClassName = nullptr;
  rec->wc.lpszMenuName = nullptr;
  Guard lock(WinLock());
  // emplace leaves an existing entry alone, so registering a name twice, in whatever case, fails
  // with 0 and the first class stays.
  auto [it, added] = S().classes.emplace(Fold(window_class->lpszClassName), rec);
  if (!added) return 0;
  return static_cast<ATOM>(0xC000 + (S().classes.size() & 0x3FFF));
}

bool UnregisterClass(const char16_t* class_name, HINSTANCE) {
  if (!class_name) return false;
  Guard lock(WinLock());
  // Windows already created hold a shared reference to their class record, so they go on working
  // after the name is gone from the table.
  return S().classes.erase(Fold(class_name)) != 0;
}

bool GetClassInfo(HINSTANCE, const char16_t* class_name, WNDCLASS* out) {
  if (!class_name) return false;
  Guard lock(WinLock());
  auto it = S().classes.find(Fold(class_name));
  if (it == S().classes.end()) return false;
  if (out) *out = it->second->wc;
  return true;
}

bool RegisterWindowClass(const char16_t* class_name, WNDPROC procedure) {
  WNDCLASS wc;
  wc.lpfnWndProc = procedure;
  wc.lpszClassName = class_name;
  return RegisterClass(&wc) != 0;
}

bool UnregisterWindowClass(const char16_t* class_name) { return UnregisterClass(class_name); }

int GetClassName(HWND window, char16_t* out, int max) {
  if (!out || max <= 0) return 0;
  out[0] = 0;
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return 0;
  // One place is kept for the terminator: "button" with max 4 yields "but" and returns 3.
  int n = static_cast<int>(std::min<size_t>(w->cls->name.size(), static_cast<size_t>(max - 1)));
  w->cls->name.copy(out, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

// ---- Windows ---------------------------------------------------------------------

HWND CreateWindowEx(DWORD ex_style, const char16_t* class_name, const char16_t* title,
                    DWORD style, int x, int y, int width, int height, HWND parent,
                    HMENU menu_or_id, HINSTANCE instance, void* param) {
  HWND handle = nullptr;
  CREATESTRUCT cs;
  {
    Guard lock(WinLock());
    if (!class_name) return nullptr;
  }
  // Called between the two locked blocks because registering a class takes WinLock, which one
  // thread can't lock twice.
  RegisterControlClasses();
  {
    Guard lock(WinLock());
    auto it = S().classes.find(Fold(class_name));
    if (it == S().classes.end()) return nullptr;
    Win* parent_rec = nullptr;
    Win* owner_rec = nullptr;
    if (parent) {
      Win* p = Find(parent);
      if (!p) return nullptr;
      // For a WS_CHILD window the parent argument is the real parent. For any other window it
      // names the owner, moved up to its top-level window, and the new window itself becomes
      // top-level.
      if (style & WS_CHILD) {
        parent_rec = p;
      } else {
        owner_rec = TopOf(p);
      }
    } else if (style & WS_CHILD) {
      return nullptr;
    }
    auto rec = std::make_unique<Win>();
    Win* w = rec.get();
    w->serial = S().next_serial++;
    w->handle = MakeHandle(w->serial);
    w->cls = it->second;
    w->title = title ? title : u"";
    // The record starts hidden even if WS_VISIBLE was asked for. ShowWindow sets the bit at the
    // end, so surface, painting and activation take the usual path; WM_CREATE still sees the
    // requested style in cs.
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    // For a child window this argument is the control id that GetDlgItem searches for.
    w->id = reinterpret_cast<uintptr_t>(menu_or_id);
    w->instance = instance;
    w->parent = parent_rec;
    w->owner = owner_rec;
    w->proc = it->second->wc.lpfnWndProc;
    w->thread = GetCurrentThreadId();
    // Rounds the extra bytes up to 4-byte slots and adds a spare one: 8 bytes give (8 + 3) / 4 + 1
    // = 3 slots, and 0 or a negative count gives 1.
    w->extra.assign(static_cast<size_t>(std::max(0, it->second->wc.cbWndExtra) + 3) / 4 + 1, 0);
    RECT r{};
    // CW_USEDEFAULT in x sets both coordinates of a top-level window and y is then ignored; the
    // same goes for width and height below. For a child window the default counts as 0.
    if (!parent_rec && x == CW_USEDEFAULT) {
      RECT d = DefaultTopRect();
      r.left = d.left;
      r.top = d.top;
    } else {
      r.left = x == CW_USEDEFAULT ? 0 : x;
      r.top = y == CW_USEDEFAULT ? 0 : y;
    }
    if (!parent_rec && width == CW_USEDEFAULT) {
      RECT d = DefaultTopRect();
      r.right = r.left + (d.right - d.left);
      r.bottom = r.top + (d.bottom - d.top);
    } else {
      r.right = r.left + std::max(0, width == CW_USEDEFAULT ? 0 : width);
      r.bottom = r.top + std::max(0, height == CW_USEDEFAULT ? 0 : height);
    }
    w->rect = r;
    if (parent_rec) {
      parent_rec->children.push_back(w);
    } else {
      PlaceTop(w, true);
    }
    handle = w->handle;
    // The table takes ownership here. Only the handle is used from now on, since the window may be
    // destroyed as soon as the lock is released.
    S().windows.emplace(w->serial, std::move(rec));
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu_or_id;
    cs.hwndParent = parent;
    cs.x = r.left;
    cs.y = r.top;
    cs.cx = r.right - r.left;
    cs.cy = r.bottom - r.top;
    cs.style = style;
    cs.lpszName = title;
    cs.lpszClass = class_name;
    cs.dwExStyle = ex_style;
  }
  // Other processes can reach this process's top-level windows from now on.
  if (!(style & WS_CHILD)) ipc::StartServer();
  // A procedure can veto the creation by returning -1. The window then goes through the normal
  // destruction, messages included, and the caller gets null.
  if (CallProc(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  RECT client{};
  // Fails if the WM_CREATE handler destroyed its own window.
  if (!GetClientRect(handle, &client)) return nullptr;
  CallProc(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  // The size and show messages may also have destroyed the window, so a dead handle is not handed
  // out.
  return IsWindow(handle) ? handle : nullptr;
}

HWND CreateWindow(const char16_t* class_name, const char16_t* title, HWND parent) {
  return CreateWindowEx(0, class_name, title, parent ? WS_CHILD : WS_POPUP, 0, 0, 0, 0, parent,
                        nullptr, nullptr, nullptr);
}

namespace {

// Tears down one window and its children: WM_DESTROY reaches a parent before its children,
// WM_NCDESTROY after them, and only then is the record removed.
void DestroyTree(HWND window) {
  CallProc(window, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return;
    for (Win* c : w->children) children.push_back(c->handle);
    // Marks the children so that a DestroyWindow call on one of them from a handler returns false
    // instead of starting a second teardown.
    for (Win* c : w->children) c->destroying = true;
  }
  for (HWND c : children) DestroyTree(c);
  CallProc(window, WM_NCDESTROY, 0, 0);
  Guard lock(WinLock());
  // Handlers ran without the lock, so the record is looked up anew.
  Win* w = Find(window);
  if (!w) return;
  if (w->parent) {
    std::erase(w->parent->children, w);
  } else {
    std::erase(S().top, w);
  }
  // Windows still owned by this one become ownerless; otherwise their owner pointer would dangle.
  for (auto& [serial, other] : S().windows) {
    if (other->owner == w) other->owner = nullptr;
  }
  if (S().focus == window) S().focus = nullptr;
  if (S().active == window) S().active = nullptr;
  if (S().capture == window) S().capture = nullptr;
  for (auto& [id, q] : S().queues) {
    std::erase_if(q.posted, [window](const MSG& m) { return m.hwnd == window; });
    for (auto& t : q.timers) {
      // The value -1 only marks the timers of this window for the erase that follows.
      if (t.window == window) t.window = reinterpret_cast<HWND>(-1);
    }
    std::erase_if(q.timers, [](const Timer& t) { return t.window == reinterpret_cast<HWND>(-1); });
  }
  DropWindowInput(window);
  std::erase_if(S().hotkeys, [window](const Hotkey& h) { return h.window == window; });
  FreeSurface(w);
  // Must stay last: it frees the record that the steps above still use.
  S().windows.erase(w->serial);
}

}  // namespace

bool DestroyWindow(HWND window) {
  std::vector<HWND> owned;
  bool was_active = false;
  bool had_focus = false;
  HWND next_active = nullptr;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w || w->destroying) return false;
    // Only the thread that created a window may destroy it.
    if (w->thread != GetCurrentThreadId()) return false;
    // Set before any message goes out, so a nested DestroyWindow on the same window returns false.
    w->destroying = true;
    for (auto& [serial, other] : S().windows) {
      if (other->owner == w && !other->destroying) owned.push_back(other->handle);
    }
    if (w->style & WS_VISIBLE) {
      // The bit is cleared just while the uncovered area is invalidated, then restored, so
      // IsWindowVisible can still answer true inside the destroy handlers.
      w->style &= ~WS_VISIBLE;
      InvalidateUncovered(w);
      w->style |= WS_VISIBLE;
    }
    Win* f = Find(S().focus);
    had_focus = f && IsDescendant(w, f);
    was_active = S().active == window || (f && had_focus && !w->parent);
    if (!w->parent && S().active == window) {
      // Chosen now, while the owner link still exists, but activated only after the window is
      // gone.
      Win* next = NextActiveCandidate(w);
      next_active = next ? next->handle : nullptr;
    }
    Win* cap = Find(S().capture);
    if (cap && IsDescendant(w, cap)) S().capture = nullptr;
  }
  // Owned windows go first, with the lock released, each through its own full DestroyWindow.
  for (HWND o : owned) DestroyWindow(o);
  if (had_focus) {
    HWND old = nullptr;
    {
      // The focus is read again because destroying the owned windows may have moved it. It is
      // cleared before WM_KILLFOCUS, so GetFocus already returns null in the handler.
      Guard lock(WinLock());
      old = S().focus;
      S().focus = nullptr;
    }
    if (old) SendMessage(old, WM_KILLFOCUS, 0, 0);
  }
  if (was_active) {
    Guard lock(WinLock());
    if (S().active == window) S().active = nullptr;
  }
  DestroyTree(window);
  // If the chosen window was destroyed in the meantime, SetActiveWindow finds no record and does
  // nothing.
  if (next_active) SetActiveWindow(next_active);
  return true;
}

bool IsWindow(HWND window) {
  if (window && !IsLocalHandle(window)) return ipc::RemoteIsWindow(window);
  Guard lock(WinLock());
  return Find(window) != nullptr;
}

namespace win {
// Searches from the top of the z-order down. A null class or title matches anything; the class
// ignores case, the title must match exactly.
HWND FindLocalWindow(const char16_t* class_name, const char16_t* title) {
  {
    Guard lock(WinLock());
    std::u16string folded = class_name ? Fold(class_name) : u"";
    auto& top = S().top;
    for (auto it = top.rbegin(); it != top.rend(); ++it) {
      Win* w = *it;
      if (w->destroying) continue;
      if (class_name && Fold(w->cls->name.c_str()) != folded) continue;
      if (title && w->title != title) continue;
      return w->handle;
    }
  }
  return nullptr;
}
}  // namespace win

HWND FindWindow(const char16_t* class_name, const char16_t* title) {
  if (HWND local = FindLocalWindow(class_name, title)) return local;
  return ipc::RemoteFindWindow(class_name, title);
}

DWORD GetWindowThreadId(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  return w ? w->thread : 0;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) {
  // The process id is read out of the handle itself, without asking whether the window still
  // exists. The thread is reported as 0.
  if (window && !IsLocalHandle(window)) {
    if (process_id) *process_id = HandlePid(window);
    return 0;
  }
  Guard lock(WinLock());
  Win* w = Find(window);
  if (process_id) *process_id = w ? HandlePid(window) : 0;
  return w ? w->thread : 0;
}

int GetWindowText(HWND window, char16_t* out, int max) {
  if (!out || max <= 0) return 0;
  out[0] = 0;
  if (window && !IsLocalHandle(window)) return ipc::RemoteGetWindowText(window, out, max);
  bool own_thread;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return 0;
    own_thread = w->thread == GetCurrentThreadId();
    if (!own_thread) {
      // Another thread's window: its stored text, without waiting for that thread.
      int n = static_cast<int>(std::min<size_t>(w->title.size(), static_cast<size_t>(max - 1)));
      w->title.copy(out, static_cast<size_t>(n));
      out[n] = 0;
      return n;
    }
  }
  // A window of the calling thread is asked by message, so a procedure that keeps its own text can
  // supply it.
  LRESULT n = SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out));
  // The procedure's return value is clamped to 0..max - 1, so the terminator below always lands
  // inside the buffer.
  if (n < 0) n = 0;
  if (n > max - 1) n = max - 1;
  out[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextLength(HWND window) {
  if (window && !IsLocalHandle(window)) {
    char16_t buffer[1024];
    return ipc::RemoteGetWindowText(window, buffer, 1024);
  }
  bool own_thread;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return 0;
    own_thread = w->thread == GetCurrentThreadId();
    if (!own_thread) return static_cast<int>(w->title.size());
  }
  return static_cast<int>(SendMessage(window, WM_GETTEXTLENGTH, 0, 0));
}

bool SetWindowText(HWND window, const char16_t* title) {
  if (!IsWindow(window)) return false;
  return SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title ? title : u"")) != 0;
}

LPARAM GetWindowLongPtr(HWND window) { return GetWindowLongPtr(window, GWL_USERDATA); }

void SetWindowLongPtr(HWND window, LPARAM value) {
  SetWindowLongPtr(window, GWL_USERDATA, value);
}

LONG_PTR GetWindowLongPtr(HWND window, int index) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return 0;
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent->handle
                                                  : (w->owner ? w->owner->handle : nullptr));
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->ex_style);
    case GWL_USERDATA: return w->user_data;
    case GWL_ID: return static_cast<LONG_PTR>(w->id);
    default: break;
  }
  if (index < 0) return 0;
  // Other indexes are byte offsets into the extra words: offset 4 is slot 1, offset 8 slot 2.
  // Offsets past the end read as 0.
  size_t slot = static_cast<size_t>(index) / 4;
  return slot < w->extra.size() ? w->extra[slot] : 0;
}

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // A null procedure is ignored, though the current one is still returned.
      if (value) w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      // Visibility changes only through ShowWindow, so the paint state stays consistent.
      w->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (w->style & WS_VISIBLE);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->ex_style);
      // Only the bits change here. A new WS_EX_TOPMOST affects the z-order the next time PlaceTop
      // handles the window.
      w->ex_style = static_cast<DWORD>(value);
      return old;
    case GWL_USERDATA:
      old = w->user_data;
      w->user_data = value;
      return old;
    case GWL_ID:
      old = static_cast<LONG_PTR>(w->id);
      w->id = static_cast<uintptr_t>(value);
      return old;
    case GWL_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    default: break;
  }
  if (index < 0) return 0;
  size_t slot = static_cast<size_t>(index) / 4;
  if (slot >= w->extra.size()) return 0;
  old = w->extra[slot];
  w->extra[slot] = value;
  return old;
}

LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                       LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

HWND GetParent(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return nullptr;
  if (w->parent) return w->parent->handle;
  return w->owner ? w->owner->handle : nullptr;
}

HWND SetParent(HWND window, HWND parent) {
  Guard lock(WinLock());
  Win* w = Find(window);
  Win* p = Find(parent);
  // Making a window the child of itself or of a descendant would close a loop, and the walks up
  // the parent chain would never end. Null is returned for a refusal and also for a window that
  // had no parent before.
  if (!w || (parent && !p) || (p && IsDescendant(w, p))) return nullptr;
  HWND old = w->parent ? w->parent->handle : nullptr;
  // Has to come before the unlinking, as it needs the old parent and position.
  if (w->style & WS_VISIBLE) InvalidateUncovered(w);
  if (w->parent) {
    std::erase(w->parent->children, w);
  } else {
    std::erase(S().top, w);
    // A child draws on its top-level window's surface, so a former top-level gives up its own.
    FreeSurface(w);
  }
  w->parent = p;
  if (p) {
    p->children.push_back(w);
    w->style |= WS_CHILD;
    w->style &= ~WS_POPUP;
  } else {
    w->style &= ~WS_CHILD;
    PlaceTop(w, true);
  }
  if (VisibleChain(w)) InvalidateAll(w, true);
  return old;
}

HWND GetWindow(HWND window, UINT relation) {
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return nullptr;
  // Lists run from the top of the z-order, as on the platform.
  std::vector<Win*> siblings;
  const std::vector<Win*>& list = w->parent ? w->parent->children : S().top;
  // Stored lists run bottom to top, so the copy is reversed: [A, B, C] becomes [C, B, A], and
  // GW_HWNDNEXT of C is B, the one below it.
  siblings.assign(list.rbegin(), list.rend());
  auto pos = std::find(siblings.begin(), siblings.end(), w);
  switch (relation) {
    case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front()->handle;
    case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back()->handle;
    case GW_HWNDNEXT:
      if (pos == siblings.end() || pos + 1 == siblings.end()) return nullptr;
      return (*(pos + 1))->handle;
    case GW_HWNDPREV:
      if (pos == siblings.end() || pos == siblings.begin()) return nullptr;
      return (*(pos - 1))->handle;
    case GW_OWNER: return w->owner ? w->owner->handle : nullptr;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.back()->handle;
    default: return nullptr;
  }
}

HWND GetDlgItem(HWND dialog, int id) {
  Guard lock(WinLock());
  Win* w = Find(dialog);
  if (!w) return nullptr;
  // Looks at direct children only. With duplicate ids the lowest in the z-order is found.
  for (Win* c : w->children) {
    if (static_cast<int>(c->id) == id) return c->handle;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  // Top-level windows give 0, since their id field comes from the menu argument.
  return w && w->parent ? static_cast<int>(w->id) : 0;
}

bool IsChild(HWND parent, HWND window) {
  Guard lock(WinLock());
  Win* p = Find(parent);
  Win* w = Find(window);
  return p && w && w != p && IsDescendant(p, w);
}

namespace {
// Adds each window before its own children and starts with the topmost sibling.
void CollectChildren(Win* w, std::vector<HWND>& out) {
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    out.push_back((*it)->handle);
    CollectChildren(*it, out);
  }
}
}  // namespace

bool EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) return false;
  std::vector<HWND> list;
  {
    Guard lock(WinLock());
    for (auto it = S().top.rbegin(); it != S().top.rend(); ++it) list.push_back((*it)->handle);
  }
  // Works on a copy of the handles with the lock released, so the callback may create or destroy
  // windows; those gone by their turn are skipped. A false result stops the loop, but the function
  // still returns true.
  for (HWND h : list) {
    if (IsWindow(h) && !callback(h, lParam)) break;
  }
  return true;
}

bool EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) return false;
  std::vector<HWND> list;
  {
    Guard lock(WinLock());
    Win* p = Find(parent);
    if (!p) return false;
    CollectChildren(p, list);
  }
  for (HWND h : list) {
    if (IsWindow(h) && !callback(h, lParam)) break;
  }
  return true;
}

// ---- Visibility, geometry, z-order ------------------------------------------------

bool ShowWindow(HWND window, int command) {
  bool was_visible;
  bool activate = false;
  // Minimizing is treated as hiding.
  bool hide = command == SW_HIDE || command == SW_MINIMIZE;
  HWND next_active = nullptr;
  HWND lose_focus = nullptr;
  if (window && !IsLocalHandle(window)) return ipc::RemoteShow(window, command);
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return false;
    was_visible = (w->style & WS_VISIBLE) != 0;
    if (hide) {
      // Hiding a hidden window ends here, without a WM_SHOWWINDOW.
      if (!was_visible) return false;
      w->style &= ~WS_VISIBLE;
      InvalidateUncovered(w);
      Win* f = Find(S().focus);
      if (f && IsDescendant(w, f)) lose_focus = S().focus;
      if (!w->parent && S().active == window) {
        Win* next = NextActiveCandidate(w);
        next_active = next ? next->handle : nullptr;
      }
    } else {
      if (!w->parent) {
        activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                   !(w->style & WS_DISABLED);
      }
      if (!was_visible) {
        w->style |= WS_VISIBLE;
        // A top-level window needs its surface before it can be painted; children use the surface
        // of their top-level.
        if (!w->parent) EnsureSurface(w);
        if (VisibleChain(w)) InvalidateAll(w, true);
      }
    }
  }
  CallProc(window, WM_SHOWWINDOW, hide ? 0 : 1, 0);
  if (hide) {
    if (lose_focus) {
      HWND top_handle = nullptr;
      {
        Guard lock(WinLock());
        Win* w = Find(window);
        Win* top = w ? TopOf(w) : nullptr;
        // When a child is hidden, the focus goes to its top-level window. When the top-level
        // itself is hidden, the handle stays null and the focus is cleared.
        if (w && w->parent && top) top_handle = top->handle;
      }
      SetFocus(top_handle);
    }
    if (next_active) {
      SetActiveWindow(next_active);
    } else {
      Guard lock(WinLock());
      if (S().active == window) S().active = nullptr;
    }
  } else if (activate) {
    // Also reached when the window was already visible, so showing it again raises and activates
    // it.
    SetActiveWindow(window);
  }
  return was_visible;
}

bool IsWindowVisible(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  return w && VisibleChain(w);
}

bool EnableWindow(HWND window, bool enable) {
  bool was_disabled;
  HWND lose_focus = nullptr;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return false;
    was_disabled = (w->style & WS_DISABLED) != 0;
    // Nothing to do when the state already matches: enabling an enabled window returns false here
    // and sends no message.
    if (was_disabled == !enable) return was_disabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      Win* f = Find(S().focus);
      // Only a disabled child loses the focus; disabling a top-level window leaves it where it is.
      if (f && IsDescendant(w, f) && w->parent) lose_focus = S().focus;
    }
    if (VisibleChain(w)) InvalidateAll(w, true);
  }
  if (lose_focus) SetFocus(nullptr);
  CallProc(window, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled;
}

bool IsWindowEnabled(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  return w && !(w->style & WS_DISABLED);
}

bool SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height,
                  UINT flags) {
  bool moved = false;
  bool sized = false;
  bool activate = false;
  RECT client{};
  POINT client_origin{};
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (!w) return false;
    const bool visible = VisibleChain(w);
    RECT old = w->rect;
    RECT now = old;
    if (!(flags & SWP_NOMOVE)) {
      // Shifts the whole rectangle, which keeps its size: {10,10,50,30} moved to x 20, y 10
      // becomes {20,10,60,30}.
      now = Offset(now, x - old.left, y - old.top);
    }
    if (!(flags & SWP_NOSIZE)) {
      now.right = now.left + std::max(0, width);
      now.bottom = now.top + std::max(0, height);
    }
    moved = now.left != old.left || now.top != old.top;
    sized = (now.right - now.left) != (old.right - old.left) ||
            (now.bottom - now.top) != (old.bottom - old.top);
    bool restack = false;
    if (!(flags & SWP_NOZORDER)) {
      if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
      std::vector<Win*>& list = w->parent ? w->parent->children : S().top;
      if (insert_after == HWND_BOTTOM) {
        if (w->parent) {
          std::erase(list, w);
          list.insert(list.begin(), w);
        } else {
          PlaceTop(w, false);
        }
      } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST ||
                 insert_after == HWND_NOTOPMOST) {
        if (w->parent) {
          std::erase(list, w);
          list.push_back(w);
        } else {
          PlaceTop(w, true);
        }
      } else if (Win* after = Find(insert_after); after && after != w &&
                 after->parent == w->parent) {
        // Placed just below `after`.
        std::erase(list, w);
        // Looked up only after the erase, which may shift positions. The list runs bottom to top,
        // so inserting before `after` puts the window beneath it: C placed after B turns [A, B, C]
        // into [A, C, B].
        auto it = std::find(list.begin(), list.end(), after);
        list.insert(it, w);
      }
      restack = true;
    }
    if (visible && (moved || sized || restack)) {
      // Uses the old rectangle, so it must run before the new one is stored. The new area is
      // invalidated further down.
      InvalidateUncovered(w);
    }
    w->rect = now;
    if (!w->parent && sized && (w->style & WS_VISIBLE)) EnsureSurface(w);
    if (visible && (moved || sized || restack)) {
      if (w->parent) {
        InvalidateAll(w, true);
      } else {
        // A top-level window that was only moved or restacked keeps its painted surface, so just
        // the screen area is refreshed. Its content is repainted only when the size changed.
        InvalidateBehind(nullptr, w->rect);
        if (sized) InvalidateAll(w, true);
      }
    }
    RECT c = ClientRectLocal(w);
    client = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    client_origin = POINT{now.left + c.left, now.top + c.top};
    activate = !w->parent && !(flags & SWP_NOACTIVATE) && !(flags & SWP_HIDEWINDOW) &&
               (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) &&
               !(flags & SWP_NOZORDER);
  }
  // From here on the lock is free, as ShowWindow and the procedures need it. WM_MOVE and WM_SIZE
  // go out only for a real change.
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  if (flags & SWP_SHOWWINDOW) {
    ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  }
  if (moved) CallProc(window, WM_MOVE, 0, MAKELPARAM(client_origin.x, client_origin.y));
  if (sized) CallProc(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  if (activate) SetActiveWindow(window);
  return true;
}

bool MoveWindow(HWND window, int x, int y, int width, int height, bool /*repaint*/) {
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool BringWindowToTop(HWND window) {
  // Without SWP_NOACTIVATE this also activates the window if it is a visible, enabled top-level.
  return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool GetWindowRect(HWND window, RECT* out) {
  if (!out) return false;
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  if (!w->parent) {
    *out = w->rect;
    return true;
  }
  // A child's rectangle is stored relative to its parent's client area, so it is shifted by that
  // area's screen origin.
  POINT o = ClientOriginOnScreen(w->parent);
  *out = Offset(w->rect, o.x, o.y);
  return true;
}

bool GetClientRect(HWND window, RECT* out) {
  if (!out) return false;
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  RECT c = ClientRectLocal(w);
  *out = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return true;
}

bool ClientToScreen(HWND window, POINT* point) {
  if (!point) return false;
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  POINT o = ClientOriginOnScreen(w);
  point->x += o.x;
  point->y += o.y;
  return true;
}

bool ScreenToClient(HWND window, POINT* point) {
  if (!point) return false;
  Guard lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  POINT o = ClientOriginOnScreen(w);
  point->x -= o.x;
  point->y -= o.y;
  return true;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  Guard lock(WinLock());
  // A null window stands for the screen, with origin (0,0). From a client at (100,50) to one at
  // (30,20) the shift is (70,30), so the point (5,5) becomes (75,35).
  POINT a{}, b{};
  if (from) {
    Win* w = Find(from);
    if (!w) return 0;
    a = ClientOriginOnScreen(w);
  }
  if (to) {
    Win* w = Find(to);
    if (!w) return 0;
    b = ClientOriginOnScreen(w);
  }
  int dx = a.x - b.x;
  int dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELPARAM(dx, dy);
}

namespace win {

// Labels and group boxes let clicks through to what lies beneath, as on the platform.
bool TransparentToMouse(const Win* w) {
  const std::u16string& name = w->cls->name;
  auto is = [&](const char16_t* n) { return Fold(name.c_str()) == n; };
  if (is(u"static")) return (w->style & 0x0100) == 0;  // without SS_NOTIFY
  if (is(u"button")) return (w->style & 0x000F) == 0x0007;  // BS_GROUPBOX
  return false;
}

// Changes the stored text without sending WM_SETTEXT.
void SetTextRaw(HWND window, std::u16string text) {
  Guard lock(WinLock());
  if (Win* w = Find(window)) w->title = std::move(text);
}

std::u16string TextOf(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  return w ? w->title : std::u16string();
}

HFONT FontOf(HWND window) {
  Guard lock(WinLock());
  Win* w = Find(window);
  return w ? w->font : nullptr;
}

// The deepest visible window under a screen point; disabled children give way to their
// parent.
Win* HitTest(POINT p) {
  auto& top = S().top;
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    Win* w = *it;
    if (!(w->style & WS_VISIBLE) || w->destroying) continue;
    if (!Contains(w->rect, p)) continue;
    Win* hit = w;
    // Goes down one level per round, taking the topmost matching child, and ends when no child
    // contains the point.
    for (bool descended = true; descended;) {
      descended = false;
      POINT o = ClientOriginOnScreen(hit);
      RECT client = ClientRectLocal(hit);
      POINT local{p.x - o.x, p.y - o.y};
      // A point on the frame rather than in the client area belongs to the window itself, so its
      // children are not searched.
      if (!Contains(RECT{0, 0, client.right - client.left, client.bottom - client.top}, local)) {
        break;
      }
      for (auto c = hit->children.rbegin(); c != hit->children.rend(); ++c) {
        Win* child = *c;
        if (!(child->style & WS_VISIBLE) || (child->style & WS_DISABLED)) continue;
        if (TransparentToMouse(child)) continue;
        if (Contains(child->rect, local)) {
          hit = child;
          descended = true;
          break;
        }
      }
    }
    // The highest top-level window containing the point settles the search, even if it is
    // disabled.
    return hit;
  }
  return nullptr;
}

}  // namespace win

HWND WindowFromPoint(POINT screen_point) {
  Guard lock(WinLock());
  Win* w = HitTest(screen_point);
  return w ? w->handle : nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT client_point) {
  Guard lock(WinLock());
  Win* p = Find(parent);
  if (!p) return nullptr;
  // Checks direct children only and, unlike HitTest, also returns disabled ones, labels and group
  // boxes.
  for (auto c = p->children.rbegin(); c != p->children.rend(); ++c) {
    if (((*c)->style & WS_VISIBLE) && Contains((*c)->rect, client_point)) return (*c)->handle;
  }
  RECT client = ClientRectLocal(p);
  if (!Contains(RECT{0, 0, client.right - client.left, client.bottom - client.top}, client_point)) {
    return nullptr;
  }
  return parent;
}

// ---- Focus and activation -----------------------------------------------------------

HWND SetFocus(HWND window) {
  HWND old;
  HWND activate = nullptr;
  {
    Guard lock(WinLock());
    Win* w = nullptr;
    if (window) {
      w = Find(window);
      if (!w) return nullptr;
      Win* top = TopOf(w);
      // The focus has to lie in the active window, so the target's top-level window is activated
      // first.
      if (S().active != top->handle) activate = top->handle;
    }
    old = S().focus;
    if (old == window && !activate) return old;
  }
  if (activate) {
    SetActiveWindow(activate);
    Guard lock(WinLock());
    // Activation sends messages whose handlers may move the focus, so the old value is read again.
    // If a handler already focused this window, nothing is left to do.
    old = S().focus;
    if (old == window) return old;
  }
  {
    Guard lock(WinLock());
    // The window may have been destroyed during the activation.
    if (!Find(window) && window) return nullptr;
    S().focus = window;
    if (Win* w = Find(window)) {
      Win* top = TopOf(w);
      top->last_focus = window;
    }
  }
  // Both messages follow the state change, so GetFocus in a WM_KILLFOCUS handler already returns
  // the new window.
  if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window) SendMessage(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  Guard lock(WinLock());
  return S().focus;
}

HWND SetActiveWindow(HWND window) {
  HWND old;
  {
    Guard lock(WinLock());
    Win* w = Find(window);
    if (window && !w) return nullptr;
    if (w) {
      // A child stands for its top-level window, and only top-level handles are stored as active.
      w = TopOf(w);
      window = w->handle;
    }
    old = S().active;
    if (w && (w->style & WS_VISIBLE)) {
      // Comes before the check for an unchanged window, so activating the active window still
      // brings it and its owned windows to the front.
      RaiseWithOwned(w);
      InvalidateBehind(nullptr, w->rect);
    }
    if (old == window) return old;
    if (Win* o = Find(old)) {
      Win* f = Find(S().focus);
      // Remembers where the focus was in the window being left.
      if (f && IsDescendant(o, f)) o->last_focus = S().focus;
    }
    S().active = window;
  }
  if (old && IsWindow(old)) {
    SendMessage(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(window));
  }
  if (window) {
    SendMessage(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
  }
  return old;
}

HWND GetActiveWindow() {
  Guard lock(WinLock());
  return S().active;
}

bool SetForegroundWindow(HWND window) {
  // The platform's trick: the lowest bit also brings the window's owned windows along.
  window = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(window) & ~uintptr_t{1});
  if (window && !IsLocalHandle(window)) return ipc::RemoteShow(window, SW_SHOW);
  if (!IsWindow(window)) return false;
  SetActiveWindow(window);
  return true;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND window) {
  HWND old;
  {
    Guard lock(WinLock());
    if (window && !Find(window)) return nullptr;
    old = S().capture;
    S().capture = window;
  }
  // The previous holder is told after the switch. Capturing again for the same window sends
  // nothing.
  if (old && old != window) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return old;
}

bool ReleaseCapture() {
  HWND old;
  {
    Guard lock(WinLock());
    old = S().capture;
    // Cleared before the message, so GetCapture already returns null in the WM_CAPTURECHANGED
    // handler. The result is true even when nothing was captured.
    S().capture = nullptr;
  }
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() {
  Guard lock(WinLock());
  return S().capture;
}

}  // namespace os
