// Menus, popup menus and the menu bar (see menu.h).
#include "os/user/menu.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/user/controls_internal.h"
#include "os/kernel/text.h"

namespace os {

// Menus are trees of MenuRecord objects behind raw HMENU handles; a set of live handles under one
// lock decides whether a handle may be followed. Templates registered by module and id are turned
// into such trees by LoadMenu. TrackPopupMenuEx shows a tree as a chain of popup windows and runs
// its own message loop until an item is chosen or the menu is dismissed. The menu bar is a window
// whose buttons post commands or open such menus, with a toolbar added on demand. The lock is not
// recursive, so it must be released before calling another public menu function or sending a
// message.
struct MenuItemRec {
  std::u16string text;
  UINT id = 0;
  UINT flags = 0;
  HMENU sub = nullptr;
};

// Allocated by CreateMenu and CreatePopupMenu and deleted in FreeMenu; the pointer itself is the
// HMENU. Read or change items only while holding MenuLock and after Live has accepted the handle.
struct MenuRecord {
  bool popup = true;
  std::vector<MenuItemRec> items;
};

namespace {

// Guards the live set, the contents of all menus and both template tables. The mutex is allocated
// and left in place, as are the tables below, so menu calls made while static objects are being
// destroyed at exit still find it.
std::mutex& MenuLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::set<HMENU>& Menus() {
  static auto* s = new std::set<HMENU>();
  return *s;
}
// Checks the handle by its address without following it, so a destroyed handle can be tested. The
// caller holds MenuLock, and the answer holds only as long as that lock does.
bool Live(HMENU m) { return m && Menus().count(m) != 0; }

// The item addressed by position or by command (searching submenus too).
MenuItemRec* Locate(HMENU menu, UINT item, UINT flags, HMENU* owner_menu = nullptr, size_t* index = nullptr) {
  // This test also runs on each recursion, so a submenu that was destroyed on its own while its
  // parent still points at it is passed over instead of being read.
  if (!Live(menu)) return nullptr;
  // A position counts in this one menu and does not descend; separators and submenu items can be
  // reached this way too.
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return nullptr;
    if (owner_menu) *owner_menu = menu;
    if (index) *index = item;
    return &menu->items[item];
  }
  for (size_t i = 0; i < menu->items.size(); ++i) {
    MenuItemRec& it = menu->items[i];
    // A command matches plain items alone: separators and items with a submenu carry id 0 or no
    // command of their own. The search is depth first, so with duplicate ids the first one in menu
    // order wins, including one inside an earlier submenu.
    if (!it.sub && !(it.flags & MF_SEPARATOR) && it.id == item) {
      if (owner_menu) *owner_menu = menu;
      if (index) *index = i;
      return &it;
    }
    if (it.sub) {
      if (MenuItemRec* found = Locate(it.sub, item, flags, owner_menu, index)) return found;
    }
  }
  return nullptr;
}

// Frees a menu and the submenus below it. The caller holds MenuLock. Null and already freed
// handles are ignored, so callers may pass an item's sub without checking it.
void FreeMenu(HMENU menu) {
  if (!Live(menu)) return;
  // Unregistered before the children are visited, so a menu that can be reached again from its own
  // submenus is not freed twice.
  Menus().erase(menu);
  for (MenuItemRec& it : menu->items) FreeMenu(it.sub);
  delete menu;
}

MenuItemRec MakeItem(UINT flags, uintptr_t id_or_submenu, const char16_t* text) {
  MenuItemRec it;
  // Just the state bits are stored. MF_POPUP is left out because the sub pointer expresses it, and
  // GetMenuState adds it back; addressing bits such as MF_BYPOSITION say nothing about the item.
  it.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
  if (flags & MF_POPUP) {
    it.sub = reinterpret_cast<HMENU>(id_or_submenu);
    // A handle that is not live is dropped here, leaving an item without a submenu and with id 0.
    if (!Live(it.sub)) it.sub = nullptr;
  } else {
    it.id = static_cast<UINT>(id_or_submenu);
  }
  if (text && !(flags & MF_SEPARATOR)) it.text = text;
  return it;
}

}  // namespace

HMENU CreateMenu() {
  std::lock_guard<std::mutex> lock(MenuLock());
  auto* m = new MenuRecord;
  m->popup = false;
  Menus().insert(m);
  return m;
}

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> lock(MenuLock());
  auto* m = new MenuRecord;
  Menus().insert(m);
  return m;
}

bool DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (!Live(menu)) return false;
  FreeMenu(menu);
  return true;
}

// With MF_POPUP the submenu becomes part of this menu and is freed along with it, so the caller
// must not destroy it separately afterwards.
bool AppendMenu(HMENU menu, UINT flags, uintptr_t id_or_submenu, const char16_t* text) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (!Live(menu)) return false;
  menu->items.push_back(MakeItem(flags, id_or_submenu, text));
  return true;
}

bool InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t id_or_submenu, const char16_t* text) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (!Live(menu)) return false;
  size_t at = menu->items.size();
  if (flags & MF_BYPOSITION) {
    // A position past the end appends: with 3 items, position 9 becomes 3.
    at = std::min<size_t>(position, menu->items.size());
  } else {
    HMENU where = nullptr;
    size_t index = 0;
    // The search may find the command inside a submenu, whose index means nothing here, so it
    // counts only when the item sits directly in this menu. Otherwise the new item goes to the
    // end.
    if (Locate(menu, position, MF_BYCOMMAND, &where, &index) && where == menu) at = index;
  }
  menu->items.insert(menu->items.begin() + static_cast<long>(at), MakeItem(flags, id_or_submenu, text));
  return true;
}

namespace {
// Takes an item out of whichever menu holds it, which for a command may be a submenu of the given
// one. With free_sub the item's submenu is destroyed as well; without it the submenu stays live
// and belongs to the caller.
bool Remove(HMENU menu, UINT position, UINT flags, bool free_sub) {
  std::lock_guard<std::mutex> lock(MenuLock());
  HMENU where = nullptr;
  size_t index = 0;
  if (!Locate(menu, position, flags, &where, &index)) return false;
  // Read before the erase, which destroys the item that holds the pointer.
  HMENU sub = where->items[index].sub;
  where->items.erase(where->items.begin() + static_cast<long>(index));
  if (free_sub) FreeMenu(sub);
  return true;
}
}  // namespace

bool DeleteMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, true); }
bool RemoveMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, false); }

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(MenuLock());
  MenuItemRec* it = Locate(menu, item, flags);
  if (!it) return -1;
  int old = static_cast<int>(it->flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together, so flags with neither of them enable the item again. The
  // return value holds the previous two bits, or -1 when there is no such item.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

int CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(MenuLock());
  MenuItemRec* it = Locate(menu, item, flags);
  if (!it) return -1;
  int old = static_cast<int>(it->flags & MF_CHECKED);
  it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(MenuLock());
  MenuItemRec* it = Locate(menu, item, flags);
  if (!it) return 0xFFFFFFFFu;
  return it->flags | (it->sub ? MF_POPUP : 0);
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (!Live(menu) || position < 0 || position >= static_cast<int>(menu->items.size())) return nullptr;
  return menu->items[static_cast<size_t>(position)].sub;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(MenuLock());
  return Live(menu) ? static_cast<int>(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (!Live(menu) || position < 0 || position >= static_cast<int>(menu->items.size())) return 0xFFFFFFFFu;
  const MenuItemRec& it = menu->items[static_cast<size_t>(position)];
  // An item that opens a submenu has no command, and answers with the same value as a bad
  // position.
  return it.sub ? 0xFFFFFFFFu : it.id;
}

int GetMenuString(HMENU menu, UINT item, char16_t* out, int max, UINT flags) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (out && max > 0) out[0] = 0;
  MenuItemRec* it = Locate(menu, item, flags);
  if (!it) return 0;
  // Without a buffer the full length of the text is returned, so a caller can size one first.
  if (!out || max <= 0) return static_cast<int>(it->text.size());
  return static_cast<int>(WStrCopy(out, static_cast<size_t>(max), it->text));
}

// ---- Templates ----------------------------------------------------------------------

namespace {
std::map<std::pair<HINSTANCE, int>, const MenuTemplate*>& MenuTable() {
  static auto* t = new std::map<std::pair<HINSTANCE, int>, const MenuTemplate*>();
  return *t;
}
std::map<std::pair<HINSTANCE, int>, const MenuBarTemplate*>& BarTable() {
  static auto* t = new std::map<std::pair<HINSTANCE, int>, const MenuBarTemplate*>();
  return *t;
}

// Builds each submenu completely before attaching it to its parent. An entry with neither submenu
// nor text becomes a separator. It calls the public functions, which lock for themselves, so the
// caller must not hold MenuLock.
void Fill(HMENU menu, const MenuTemplateItem* items, int count) {
  for (int i = 0; i < count && items; ++i) {
    const MenuTemplateItem& t = items[i];
    if (t.sub) {
      HMENU sub = CreatePopupMenu();
      Fill(sub, t.sub, t.sub_count);
      AppendMenu(menu, MF_POPUP | t.flags, reinterpret_cast<uintptr_t>(sub), t.text);
    } else if (!t.text) {
      AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenu(menu, MF_STRING | t.flags, t.id, t.text);
    }
  }
}
}  // namespace

// The table keeps the pointer and not a copy, so the template must stay in place as long as it is
// registered. A null template removes the entry and tells whether there was one; registering an id
// again replaces the earlier template.
bool RegisterMenuTemplate(HINSTANCE module, int id, const MenuTemplate* menu) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (!menu) return MenuTable().erase({module, id}) != 0;
  MenuTable()[{module, id}] = menu;
  return true;
}

HMENU LoadMenu(HINSTANCE module, int id) {
  const MenuTemplate* t = nullptr;
  {
    std::lock_guard<std::mutex> lock(MenuLock());
    auto it = MenuTable().find({module, id});
    // A template registered without a module serves as the fallback for any module that has none
    // of its own under this id.
    if (it == MenuTable().end()) it = MenuTable().find({nullptr, id});
    if (it == MenuTable().end()) return nullptr;
    t = it->second;
  }
  // The lock was released above because CreateMenu and Fill take it again. The caller owns the new
  // menu and ends it with DestroyMenu.
  HMENU menu = CreateMenu();
  Fill(menu, t->items, t->count);
  return menu;
}

bool RegisterMenuBar(HINSTANCE module, int id, const MenuBarTemplate* bar) {
  std::lock_guard<std::mutex> lock(MenuLock());
  if (!bar) return BarTable().erase({module, id}) != 0;
  BarTable()[{module, id}] = bar;
  return true;
}

// ---- Popup menus ----------------------------------------------------------------------

namespace {

constexpr const char16_t* kPopupClass = u"MenuPopup";
constexpr UINT MN_FINDITEM = WM_USER + 500;  // wParam text, lParam MenuFind*

struct MenuFind {
  RECT rect{};
  bool enabled = false;
  bool found = false;
};

// State of one popup window. The menu handle is borrowed: closing the popup leaves the menu alive.
// hot is the index of the highlighted item, -1 for none.
struct PopupData {
  HMENU menu = nullptr;
  int hot = -1;
};

int ItemHeight(HWND w) { return ctl::LineHeight(w) + ctl::Scale(6); }
int SeparatorHeight() { return ctl::Scale(7); }

// Returns a copy, so painting, measuring and hit testing run without the lock while other code
// changes the menu. A destroyed menu gives an empty list. Indexes kept from an earlier copy may no
// longer fit, so check them against the new one.
std::vector<MenuItemRec> Items(HMENU menu) {
  std::lock_guard<std::mutex> lock(MenuLock());
  return Live(menu) ? menu->items : std::vector<MenuItemRec>();
}

// One rectangle per item in client coordinates, stacked from the top and as wide as the window.
// Painting, hit testing and MN_FINDITEM share this, so what is seen and what is tapped agree.
std::vector<RECT> ItemRects(HWND w, const std::vector<MenuItemRec>& items) {
  RECT c;
  GetClientRect(w, &c);
  std::vector<RECT> out;
  int y = 0;
  for (const MenuItemRec& it : items) {
    int h = (it.flags & MF_SEPARATOR) ? SeparatorHeight() : ItemHeight(w);
    out.push_back(RECT{0, y, c.right, y + h});
    y += h;
  }
  return out;
}

// Window size for a menu, border included. The row heights must agree with those ItemRects uses,
// or rows would be cut off at the bottom. Where Scale leaves its argument unchanged, a widest text
// of 50 pixels gives 50 + 32 + 2 = 84, and two items of text height 14 with one separator give 20
// + 20 + 7 + 2 = 49.
SIZE MeasureMenu(HMENU menu) {
  std::vector<MenuItemRec> items = Items(menu);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ctl::Font(nullptr));
  int width = 0, height = 0;
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  for (const MenuItemRec& it : items) {
    if (it.flags & MF_SEPARATOR) {
      height += SeparatorHeight();
      continue;
    }
    width = std::max(width, ctl::TextWidth(dc, it.text));
    height += tm.tmHeight + ctl::Scale(6);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{width + ctl::Scale(32) + 2, height + 2};
}

void PaintPopup(HWND w) {
  ctl::Painter p(w);
  auto* d = ctl::Data<PopupData>(w);
  if (!p.dc || !d) return;
  FillRect(p.dc, &p.client, GetSysColorBrush(COLOR_MENU));
  SetBkMode(p.dc, TRANSPARENT);
  std::vector<MenuItemRec> items = Items(d->menu);
  std::vector<RECT> rects = ItemRects(w, items);
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItemRec& it = items[i];
    RECT r = rects[i];
    if (it.flags & MF_SEPARATOR) {
      RECT line{r.left + ctl::Scale(2), (r.top + r.bottom) / 2, r.right - ctl::Scale(2), (r.top + r.bottom) / 2 + 1};
      FillRect(p.dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
      continue;
    }
    const bool hot = static_cast<int>(i) == d->hot;
    const bool grey = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    // A greyed item can be hot, since the arrow keys stop on it, but it gets no highlight bar and
    // keeps its grey text.
    if (hot && !grey) FillRect(p.dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(p.dc, GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    if (it.flags & MF_CHECKED) {
      RECT mark{r.left + ctl::Scale(3), r.top, r.left + ctl::Scale(14), r.bottom};
      DrawText(p.dc, u"\u2713", -1, &mark, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    RECT t{r.left + ctl::Scale(16), r.top, r.right - ctl::Scale(12), r.bottom};
    DrawText(p.dc, it.text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER);
    if (it.sub) {
      RECT arrow{r.right - ctl::Scale(12), r.top, r.right - ctl::Scale(2), r.bottom};
      DrawText(p.dc, u"\u25B8", -1, &arrow, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    }
  }
}

LRESULT PopupProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto* d = ctl::Data<PopupData>(w);
  switch (m) {
    case WM_CREATE: {
      auto* nd = ctl::Attach<PopupData>(w);
      // OpenPopup passes the menu as the last argument of CreateWindowEx, which arrives here as
      // lpCreateParams.
      nd->menu = static_cast<HMENU>(reinterpret_cast<const CREATESTRUCT*>(lp)->lpCreateParams);
      return 0;
    }
    case WM_NCDESTROY: ctl::Detach<PopupData>(w); return 0;
    case WM_PAINT: PaintPopup(w); return 0;
    // PaintPopup fills the whole client area itself, so a separate erase would just flicker.
    case WM_ERASEBKGND: return 1;
    case MN_FINDITEM: {
      auto* find = reinterpret_cast<MenuFind*>(lp);
      auto* text = reinterpret_cast<const char16_t*>(wp);
      if (!d || !find || !text) return 0;
      std::vector<MenuItemRec> items = Items(d->menu);
      std::vector<RECT> rects = ItemRects(w, items);
      for (size_t i = 0; i < items.size(); ++i) {
        // The text must match exactly, and the first of several equal items is taken.
        if (items[i].text != text) continue;
        POINT a{rects[i].left, rects[i].top}, b{rects[i].right, rects[i].bottom};
        ClientToScreen(w, &a);
        ClientToScreen(w, &b);
        find->rect = RECT{a.x, a.y, b.x, b.y};
        find->enabled = !(items[i].flags & (MF_GRAYED | MF_DISABLED));
        find->found = true;
        return 1;
      }
      return 0;
    }
    default: return DefWindowProc(w, m, wp, lp);
  }
}

void RegisterPopupClass() {
  static std::once_flag once;
  std::call_once(once, [] { ctl::RegisterControl(kPopupClass, PopupProc); });
}

// One open menu on a thread: its chain of popup windows, root first.
struct Tracking {
  HWND owner = nullptr;
  std::vector<HWND> chain;
  UINT result = 0;
  bool done = false;
};

std::mutex& RootsLock() {
  static auto* m = new std::mutex();
  return *m;
}
// The root popup of the menu being tracked, by thread id. EndMenu uses it to find the loop running
// on its own thread.
std::map<DWORD, HWND>& Roots() {
  static auto* r = new std::map<DWORD, HWND>();
  return *r;
}

// A root popup is opened hidden (`show` false): the tracking loop shows it once it holds the
// capture, so a tap that comes as soon as the menu can be seen reaches the menu.
HWND OpenPopup(HWND owner, HMENU menu, int x, int y, UINT flags, bool send_init, bool show = true) {
  // Sent before measuring, so items the owner adds, removes or renames in its handler count
  // towards the popup's size.
  if (send_init && owner) SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  SIZE size = MeasureMenu(menu);
  // Alignment moves the given point from the left or top edge to the middle or the far edge. With
  // x = 100 and a width of 84, centring gives 58 and right alignment gives 16.
  if (flags & TPM_CENTERALIGN) x -= size.cx / 2;
  else if (flags & TPM_RIGHTALIGN) x -= size.cx;
  if (flags & TPM_VCENTERALIGN) y -= size.cy / 2;
  else if (flags & TPM_BOTTOMALIGN) y -= size.cy;
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // Keeps the popup on the screen: with a screen 240 wide and a popup of 84, x = 200 becomes 156.
  // A popup larger than the screen starts at 0, so its beginning stays visible.
  x = std::clamp(x, 0, std::max(0, sw - static_cast<int>(size.cx)));
  y = std::clamp(y, 0, std::max(0, sh - static_cast<int>(size.cy)));
  HWND popup = CreateWindowEx(WS_EX_TOPMOST, kPopupClass, u"", WS_POPUP | WS_BORDER, x, y, size.cx, size.cy,
                              owner, nullptr, nullptr, menu);
  if (popup && show) ShowWindow(popup, SW_SHOWNA);
  return popup;
}

// Destroys popups from the deepest up until `level` of them remain; level 0 closes the root too.
void CloseFrom(Tracking& t, size_t level) {
  while (t.chain.size() > level) {
    DestroyWindow(t.chain.back());
    t.chain.pop_back();
  }
}

// The popup of the chain under a screen point (deepest first), and the item there.
bool HitItem(Tracking& t, POINT pt, size_t* level, int* index) {
  // Deepest first, because a submenu overlaps the edge of its parent and lies on top of it. A hit
  // on a popup but on none of its items, such as its border, returns true with index -1.
  for (size_t k = t.chain.size(); k-- > 0;) {
    HWND w = t.chain[k];
    RECT r;
    GetWindowRect(w, &r);
    if (!(pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom)) continue;
    *level = k;
    *index = -1;
    POINT local = pt;
    ScreenToClient(w, &local);
    auto* d = ctl::Data<PopupData>(w);
    std::vector<MenuItemRec> items = Items(d->menu);
    std::vector<RECT> rects = ItemRects(w, items);
    for (size_t i = 0; i < rects.size(); ++i) {
      if (win::Contains(rects[i], local)) *index = static_cast<int>(i);
    }
    return true;
  }
  return false;
}

// Makes an item hot and brings the popups below it in line: those belonging to another item close,
// and the item's own submenu opens if open_sub is set. An index of -1 clears the highlight and
// closes everything deeper.
void Highlight(Tracking& t, size_t level, int index, bool open_sub) {
  HWND w = t.chain[level];
  auto* d = ctl::Data<PopupData>(w);
  if (d->hot != index) {
    d->hot = index;
    InvalidateRect(w, nullptr, true);
  }
  std::vector<MenuItemRec> items = Items(d->menu);
  const bool has_sub = index >= 0 && index < static_cast<int>(items.size()) && items[static_cast<size_t>(index)].sub &&
                       !(items[static_cast<size_t>(index)].flags & (MF_GRAYED | MF_DISABLED));
  // A submenu already open for this item stays; any other deeper popup closes.
  if (t.chain.size() > level + 1) {
    auto* child = ctl::Data<PopupData>(t.chain[level + 1]);
    if (!has_sub || child->menu != items[static_cast<size_t>(index)].sub) CloseFrom(t, level + 1);
  }
  if (has_sub && open_sub && t.chain.size() == level + 1) {
    RECT r;
    GetWindowRect(w, &r);
    std::vector<RECT> rects = ItemRects(w, items);
    SIZE size = MeasureMenu(items[static_cast<size_t>(index)].sub);
    int x = r.right - ctl::Scale(4);
    // No room on the right, so the submenu opens on the left. With a parent from 116 to 200, a
    // submenu 84 wide, a screen of 240 and an unscaled overlap of 4, x would be 196 and end at
    // 280, so it becomes 116 - 84 + 4 = 36.
    if (x + size.cx > GetSystemMetrics(SM_CXSCREEN)) x = std::max<int>(0, r.left - size.cx + ctl::Scale(4));
    HWND sub = OpenPopup(t.owner, items[static_cast<size_t>(index)].sub, x, r.top + rects[static_cast<size_t>(index)].top,
                         0, true);
    if (sub) t.chain.push_back(sub);
  }
}

void Choose(Tracking& t, size_t level, int index) {
  auto* d = ctl::Data<PopupData>(t.chain[level]);
  std::vector<MenuItemRec> items = Items(d->menu);
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  const MenuItemRec& it = items[static_cast<size_t>(index)];
  // Submenu items, separators and greyed items do not end the menu; the tracking loop carries on
  // as if nothing was tapped.
  if (it.sub || (it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) return;
  t.result = it.id;
  t.done = true;
}

// Moves the highlight in the deepest popup by one step, wrapping at the ends and skipping
// separators. With items A, separator, B and A hot, one step down passes index 1 and stops at 2,
// and the next wraps to 0. The loop takes at most n steps, so a menu of nothing but separators
// still ends it.
void MoveHot(Tracking& t, int step) {
  size_t level = t.chain.size() - 1;
  auto* d = ctl::Data<PopupData>(t.chain[level]);
  std::vector<MenuItemRec> items = Items(d->menu);
  const int n = static_cast<int>(items.size());
  int i = d->hot;
  for (int k = 0; k < n; ++k) {
    i = (i + step + n) % n;
    if (i < 0) i = 0;
    if (!(items[static_cast<size_t>(i)].flags & MF_SEPARATOR)) break;
  }
  Highlight(t, level, i, false);
}

}  // namespace

// Runs the menu to its end before returning. With TPM_RETURNCMD the result is the chosen command;
// otherwise it is 1 or 0, and the command is posted to the owner unless TPM_NONOTIFY is set.
// Dismissal gives 0 either way.
int TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* /*params*/) {
  {
    // Held for this check alone: OpenPopup locks again to read the items, and the owner's
    // WM_INITMENUPOPUP handler may call menu functions.
    std::lock_guard<std::mutex> lock(MenuLock());
    if (!Live(menu)) return 0;
  }
  RegisterPopupClass();
  RegisterControlClasses();
  Tracking t;
  t.owner = owner;
  HWND root = OpenPopup(owner, menu, x, y, flags, true, false);
  if (!root) return 0;
  t.chain.push_back(root);
  {
    std::lock_guard<std::mutex> lock(RootsLock());
    Roots()[GetCurrentThreadId()] = root;
  }
  // Capture first, then show: before the capture a tap outside the menu (the way to dismiss
  // it) would reach no window and be lost, leaving the menu up.
  SetCapture(root);
  ShowWindow(root, SW_SHOWNA);
  MSG msg;
  bool quit = false;
  int quit_code = 0;
  while (!t.done) {
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // WM_QUIT was meant for the program's own loop. It is remembered here and posted again once
      // the popups are gone, or the program would not end.
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      break;
    }
    // This is how EndMenu stops the loop.
    if (msg.message == WM_CANCELMODE && msg.hwnd == root) break;
    if (msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONUP || msg.message == WM_MOUSEMOVE) {
      size_t level = 0;
      int index = -1;
      // The capture sends mouse messages to the root whichever popup they fall on, so the target
      // is worked out from the screen position and not from msg.hwnd.
      const bool inside = HitItem(t, msg.pt, &level, &index);
      if (msg.message == WM_LBUTTONDOWN && !inside) break;  // a tap outside dismisses
      // Lifting outside must not dismiss: when a press on a menu bar button opened this menu, the
      // release of that same press arrives here, outside the popups.
      if (!inside) continue;
      if (msg.message == WM_LBUTTONUP) {
        Choose(t, level, index);
      } else if (msg.message == WM_LBUTTONDOWN || (msg.wParam & MK_LBUTTON)) {
        // Pressing or dragging with the button held highlights and opens submenus; moving without
        // it changes nothing. The choice is made on release.
        Highlight(t, level, index, true);
      }
      continue;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      size_t level = t.chain.size() - 1;
      auto* d = ctl::Data<PopupData>(t.chain[level]);
      switch (msg.wParam) {
        case VK_ESCAPE:
          // Escape goes back one level, and at the root it ends the menu with no result.
          if (level == 0) t.done = true;
          else CloseFrom(t, level);
          break;
        case VK_UP: MoveHot(t, -1); break;
        case VK_DOWN: MoveHot(t, 1); break;
        case VK_LEFT:
          if (level > 0) CloseFrom(t, level);
          break;
        case VK_RIGHT:
        case VK_RETURN: {
          std::vector<MenuItemRec> items = Items(d->menu);
          if (d->hot >= 0 && d->hot < static_cast<int>(items.size()) && items[static_cast<size_t>(d->hot)].sub) {
            Highlight(t, level, d->hot, true);
            // A greyed item does not open its submenu, so the first entry is highlighted only if a
            // deeper popup is really there.
            if (t.chain.size() > level + 1) Highlight(t, level + 1, 0, false);
          } else if (msg.wParam == VK_RETURN) {
            Choose(t, level, d->hot);
          }
          break;
        }
        default: break;
      }
      continue;
    }
    // Swallowed, so the rest of a keystroke does not reach the window that has the focus.
    if (msg.message == WM_KEYUP || msg.message == WM_CHAR || msg.message == WM_SYSKEYUP) continue;
    TranslateMessage(&msg);
    // Everything else is delivered as usual, so painting and timers go on while the menu is up.
    // Handlers run from here may change or destroy menus and windows, including the owner.
    DispatchMessage(&msg);
  }
  {
    std::lock_guard<std::mutex> lock(RootsLock());
    // Removed before the popups are destroyed, so EndMenu called from a handler during the cleanup
    // finds no root.
    Roots().erase(GetCurrentThreadId());
  }
  ReleaseCapture();
  CloseFrom(t, 0);
  if (quit) PostQuitMessage(quit_code);
  if (flags & TPM_RETURNCMD) return static_cast<int>(t.result);
  if (t.result && owner && !(flags & TPM_NONOTIFY)) PostMessage(owner, WM_COMMAND, t.result, 0);
  return t.result != 0;
}

bool TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr) != 0;
}

// Must be called on the thread that tracks the menu. The message is only posted, so the menu is
// still open on return and closes when its loop takes the message.
bool EndMenu() {
  HWND root = nullptr;
  {
    std::lock_guard<std::mutex> lock(RootsLock());
    auto it = Roots().find(GetCurrentThreadId());
    if (it != Roots().end()) root = it->second;
  }
  return root && PostMessage(root, WM_CANCELMODE, 0, 0);
}

bool MenuPopupItem(HWND popup, const char16_t* text, RECT* screen_rect, bool* enabled) {
  MenuFind find;
  // SendMessage waits for the answer, so the record and the text can stay on the caller's side.
  // The outputs are left untouched when no item matches.
  if (!SendMessage(popup, MN_FINDITEM, reinterpret_cast<WPARAM>(text), reinterpret_cast<LPARAM>(&find))) return false;
  if (screen_rect) *screen_rect = find.rect;
  if (enabled) *enabled = find.enabled;
  return find.found;
}

// ---- Menu bar ------------------------------------------------------------------------

namespace {

constexpr int kToolbarId = 1;

// A button with a popup opens it, and one without posts its command. The bar owns the popup and
// destroys it together with itself.
struct BarButton {
  UINT command = 0;
  std::u16string text;
  HMENU popup = nullptr;
};

struct BarData {
  std::vector<BarButton> buttons;
  HWND parent = nullptr;
  HWND toolbar = nullptr;
  int pressed = -1;
  std::map<UINT, UINT> key_flags;  // keys overridden by SHCMBM_OVERRIDEKEY
};

// Changes the masked flags of an overridden key; with SHMBOF_NOTIFY the key becomes a hot key
// of the bar's window (press and release), without it that hot key goes.
LRESULT OverrideKey(BarData* d, WPARAM wp, LPARAM lp) {
  const UINT vk = static_cast<UINT>(wp);
  const UINT mask = LOWORD(lp);
  const UINT value = HIWORD(lp);
  constexpr UINT kKnown = SHMBOF_NODEFAULT | SHMBOF_NOTIFY;
  if (vk == 0 || vk > 0xFF || (mask & ~kKnown) != 0) return 0;
  const UINT before = d->key_flags.count(vk) ? d->key_flags[vk] : 0;
  // Bits outside the mask keep their value: with both flags set, a mask of SHMBOF_NOTIFY and a
  // value of 0 clears that flag and leaves SHMBOF_NODEFAULT.
  const UINT after = (before & ~mask) | (value & mask);
  const int id = kMenuBarKeyIdBase + static_cast<int>(vk);
  if ((after & SHMBOF_NOTIFY) && !(before & SHMBOF_NOTIFY)) {
    // On failure the stored flags stay as they were, so they do not claim a hot key that was not
    // registered.
    if (!RegisterHotKey(d->parent, id, MOD_KEYUP, vk)) return 0;
  } else if (!(after & SHMBOF_NOTIFY) && (before & SHMBOF_NOTIFY)) {
    UnregisterHotKey(d->parent, id);
  }
  if (after) d->key_flags[vk] = after;
  else d->key_flags.erase(vk);
  return 1;
}

// One rectangle per button, in button order, shared by painting, tapping and layout. Without a
// toolbar, two buttons split the bar (a width of 241 gives 0 to 120 and 120 to 241) and a single
// one takes the left half. Otherwise buttons are as wide as their text plus a margin, packed from
// the left.
std::vector<RECT> BarRects(HWND w, const BarData* d) {
  RECT c;
  GetClientRect(w, &c);
  std::vector<RECT> out;
  const int n = static_cast<int>(d->buttons.size());
  if (!d->toolbar && n == 2) {
    // Two soft keys share the bar, one half each.
    out.push_back(RECT{0, 0, c.right / 2, c.bottom});
    out.push_back(RECT{c.right / 2, 0, c.right, c.bottom});
    return out;
  }
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ctl::Font(w));
  int x = 0;
  for (const BarButton& b : d->buttons) {
    int cx = ctl::TextWidth(dc, b.text) + ctl::Scale(16);
    if (!d->toolbar && n == 1) cx = c.right / 2;
    out.push_back(RECT{x, 0, x + cx, c.bottom});
    x += cx;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return out;
}

// Gives the toolbar the space right of the last button. When the buttons already fill the bar its
// width becomes 0 and not negative.
void LayoutBar(HWND w, BarData* d) {
  if (!d->toolbar) return;
  std::vector<RECT> rects = BarRects(w, d);
  int x = rects.empty() ? 0 : rects.back().right;
  RECT c;
  GetClientRect(w, &c);
  MoveWindow(d->toolbar, x, 0, std::max<int>(0, c.right - x), c.bottom, true);
}

HWND EnsureToolbar(HWND w, BarData* d) {
  if (!d->toolbar) {
    d->toolbar = CreateWindowEx(0, u"ToolbarWindow32", u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, w,
                                reinterpret_cast<HMENU>(uintptr_t{kToolbarId}), nullptr, nullptr);
    // The toolbar is created with no size, and its presence also switches BarRects from halves to
    // text widths, so the layout can be computed only after the handle is stored.
    LayoutBar(w, d);
  }
  return d->toolbar;
}

void PaintBar(HWND w) {
  ctl::Painter p(w);
  auto* d = ctl::Data<BarData>(w);
  if (!p.dc || !d) return;
  FillRect(p.dc, &p.client, GetSysColorBrush(COLOR_BTNFACE));
  RECT top{0, 0, p.client.right, 1};
  FillRect(p.dc, &top, GetSysColorBrush(COLOR_BTNSHADOW));
  SetBkMode(p.dc, TRANSPARENT);
  std::vector<RECT> rects = BarRects(w, d);
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT r = rects[i];
    if (static_cast<int>(i) == d->pressed) FillRect(p.dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(p.dc, GetSysColor(static_cast<int>(i) == d->pressed ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
    std::u16string text = d->buttons[i].text;
    DrawText(p.dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    if (i + 1 < rects.size()) {
      RECT sep{r.right - 1, r.top + ctl::Scale(4), r.right, r.bottom - ctl::Scale(4)};
      FillRect(p.dc, &sep, GetSysColorBrush(COLOR_BTNSHADOW));
    }
  }
}

void Press(HWND w, BarData* d, int i) {
  if (i < 0 || i >= static_cast<int>(d->buttons.size())) return;
  // Copied, like the parent, because the menu's loop below delivers messages whose handlers may
  // change the buttons or destroy the bar.
  BarButton b = d->buttons[static_cast<size_t>(i)];
  const HWND parent = d->parent;
  if (!b.popup) {
    PostMessage(parent, WM_COMMAND, MAKEWPARAM(b.command, 0), reinterpret_cast<LPARAM>(w));
    return;
  }
  std::vector<RECT> rects = BarRects(w, d);
  RECT r = rects[static_cast<size_t>(i)];
  // The top left corner of the button. With TPM_BOTTOMALIGN the menu's lower edge sits there, so
  // it opens upwards from the bar.
  POINT at{r.left, 0};
  ClientToScreen(w, &at);
  d->pressed = i;
  InvalidateRect(w, nullptr, true);
  int id = TrackPopupMenuEx(b.popup, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_LEFTALIGN, at.x, at.y, parent, nullptr);
  // Looked up again because the bar may have been destroyed while the menu was open; the old
  // pointer must not be used after tracking.
  if (auto* again = ctl::Data<BarData>(w)) {
    again->pressed = -1;
    InvalidateRect(w, nullptr, true);
  }
  // A menu choice is posted with lParam 0, while a plain button passes the bar's handle, so the
  // parent can tell them apart.
  if (id) PostMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), 0), 0);
}

LRESULT BarProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto* d = ctl::Data<BarData>(w);
  switch (m) {
    case WM_CREATE: ctl::Attach<BarData>(w); return 0;
    case WM_NCDESTROY:
      if (d) {
        // The popups and the hot keys are released before Detach, because both lists live in the
        // bar's data.
        for (BarButton& b : d->buttons) {
          if (b.popup) DestroyMenu(b.popup);
        }
        for (const auto& [vk, flags] : d->key_flags) {
          if (flags & SHMBOF_NOTIFY) UnregisterHotKey(d->parent, kMenuBarKeyIdBase + static_cast<int>(vk));
        }
      }
      ctl::Detach<BarData>(w);
      return 0;
    case WM_PAINT: PaintBar(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
      if (d) LayoutBar(w, d);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!d) return 0;
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      std::vector<RECT> rects = BarRects(w, d);
      for (size_t i = 0; i < rects.size(); ++i) {
        if (win::Contains(rects[i], pt)) {
          Press(w, d, static_cast<int>(i));
          break;
        }
      }
      return 0;
    }
    case WM_COMMAND:
      // From the toolbar: passed on to the parent.
      if (d && reinterpret_cast<HWND>(lp) == d->toolbar) PostMessage(d->parent, WM_COMMAND, wp, 0);
      return 0;
    case SHCMBM_GETSUBMENU:
      if (d) {
        for (const BarButton& b : d->buttons) {
          if (b.command == static_cast<UINT>(lp)) return reinterpret_cast<LRESULT>(b.popup);
        }
      }
      return 0;
    case SHCMBM_SETSUBMENU:
      if (d) {
        for (BarButton& b : d->buttons) {
          if (b.command == static_cast<UINT>(wp)) {
            HMENU old = b.popup;
            b.popup = reinterpret_cast<HMENU>(lp);
            // Ownership changes hands: the bar will destroy the new menu, and the old one returned
            // here is the caller's to destroy. An unknown command returns 0 and leaves the new
            // menu with the caller.
            return reinterpret_cast<LRESULT>(old);
          }
        }
      }
      return 0;
    case SHCMBM_GETMENU: return 0;
    case SHCMBM_OVERRIDEKEY: return d ? OverrideKey(d, wp, lp) : 0;
    default:
      if (m >= TB_ENABLEBUTTON && m <= TB_SETTOOLTIPS && d) {
        // Toolbar messages go to the bar's toolbar, made on first use.
        LRESULT r = SendMessage(EnsureToolbar(w, d), m, wp, lp);
        if (m == TB_ADDBUTTONS || m == TB_DELETEBUTTON) LayoutBar(w, d);
        return r;
      }
      return DefWindowProc(w, m, wp, lp);
  }
}

void RegisterBarClass() {
  static std::once_flag once;
  std::call_once(once, [] { ctl::RegisterControl(kMenuBarClass, BarProc); });
}

}  // namespace

UINT MenuBarKeyFlags(HWND bar, UINT virtual_key) {
  if (!IsWindow(bar)) return 0;
  const BarData* d = ctl::Data<BarData>(bar);
  if (!d) return 0;
  auto it = d->key_flags.find(virtual_key);
  return it == d->key_flags.end() ? 0 : it->second;
}

int GetMenuBarHeight() { return ctl::Scale(26); }

bool SHCreateMenuBar(SHMENUBARINFO* info) {
  if (!info || !IsWindow(info->hwndParent)) return false;
  const MenuBarTemplate* t = nullptr;
  if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
    std::lock_guard<std::mutex> lock(MenuLock());
    auto it = BarTable().find({info->hInstRes, static_cast<int>(info->nToolBarId)});
    // A bar registered without a module is the fallback, as for menus. If neither exists the call
    // fails before any window is made.
    if (it == BarTable().end()) it = BarTable().find({nullptr, static_cast<int>(info->nToolBarId)});
    if (it == BarTable().end()) return false;
    t = it->second;
  }
  RegisterBarClass();
  RegisterControlClasses();
  const int h = GetMenuBarHeight();
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  HWND bar = CreateWindowEx(win::WS_EX_NOACTIVATE_INTERNAL, kMenuBarClass, u"", WS_POPUP, 0, sh - h, sw, h,
                            info->hwndParent, nullptr, info->hInstRes, nullptr);
  if (!bar) return false;
  // WM_CREATE has attached the data by the time CreateWindowEx returns, so it can be filled here.
  // The window was made without WS_VISIBLE and is shown once the buttons are in.
  auto* d = ctl::Data<BarData>(bar);
  d->parent = info->hwndParent;
  for (int i = 0; t && i < t->count; ++i) {
    BarButton b;
    b.command = t->buttons[i].command;
    b.text = t->buttons[i].text ? t->buttons[i].text : u"";
    if (t->buttons[i].popup_menu_id) {
      HMENU loaded = LoadMenu(info->hInstRes, t->buttons[i].popup_menu_id);
      // The template's first submenu is the drop-down; a flat template is used whole.
      HMENU sub = GetSubMenu(loaded, 0);
      if (sub) {
        // The submenu must be detached first, since destroying its parent would free it as well.
        // What remains of the loaded menu is then dropped, and the bar keeps the submenu.
        RemoveMenu(loaded, 0, MF_BYPOSITION);
        DestroyMenu(loaded);
        b.popup = sub;
      } else {
        // If the menu template is missing this is null, and the button just posts its command.
        b.popup = loaded;
      }
    }
    d->buttons.push_back(b);
  }
  if (!(info->dwFlags & SHCMBF_HIDDEN)) ShowWindow(bar, SW_SHOWNA);
  info->hwndMB = bar;
  return true;
}

// The size arguments are not used. The message goes to the bar, which makes its toolbar if there
// is none yet and returns the toolbar's answer. A missing bitmap or a count below 1 gives -1
// without creating a toolbar.
int CommandBar_AddBitmap(HWND bar, HINSTANCE, HBITMAP bitmap, int count, int cx, int cy) {
  if (!bitmap || count <= 0) return -1;
  (void)cx;
  (void)cy;
  TBADDBITMAP ab;
  ab.nID = bitmap;
  return static_cast<int>(SendMessage(bar, TB_ADDBITMAP, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&ab)));
}

}  // namespace os
