// Notification bubbles (see notification.h): each bubble is a top-most pop-up of the class
// "DuvraBubble" under the task bar, a title band with the icon, the title and a close box,
// and an HTML view below it sized to its content (at most half the screen).
#include "os/shell/notification.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/html/html_view.h"
#include "os/user/icon.h"
#include "os/kernel/text.h"
#include "os/user/window_internal.h"

namespace os {

namespace {

// The code keeps one process-wide list of bubbles behind a mutex and gives each entry a pop-up
// window with an HTML child view. Public calls check their arguments, look up or change the list
// under the lock, and send window messages only after releasing it, because BubbleProc takes the
// same lock through BubbleOf. Laying out and removing belong to the window's own thread; a call
// from another thread reaches it as a private message. A tap on the close box runs through
// Dismiss, which removes the entry first and then notifies the sink.
constexpr char16_t kBubbleClass[] = u"DuvraBubble";
constexpr UINT kRemoveSelf = WM_APP + 0x3B1;  // remove sent from another thread
constexpr UINT kUpdateSelf = WM_APP + 0x3B2;  // update sent from another thread
constexpr uintptr_t kFoldTimer = 1;

// Held by unique_ptr, so its address stays put when the list grows or other entries are erased.
// The raw pointers used after the lock is released depend on that. Removal runs on the window's
// thread, so a pointer found there stays good until that thread removes the bubble.
struct Bubble {
  CLSID clsid{};
  DWORD id = 0;
  DWORD priority = SHNP_INFORM;
  DWORD duration = 0;
  HICON icon = nullptr;  // the caller's; drawn while it lives
  DWORD flags = 0;
  HWND sink = nullptr;
  LPARAM user = 0;
  std::u16string title;
  std::u16string html;
  HWND window = nullptr;
  HWND view = nullptr;
  HFONT title_font = nullptr;
};

// Texts handed out by SHNotificationGetData and not yet freed.
std::atomic<size_t> g_texts_out{0};

// Allocated once and not deleted, so it still exists while other static objects are destroyed at
// exit. It is not recursive: a thread that holds it must not call BubbleOf, RemoveBubble or send a
// message to a bubble.
std::mutex& Lock() {
  static auto* m = new std::mutex();
  return *m;
}
// Read or change the list only with Lock() held.
std::vector<std::unique_ptr<Bubble>>& Bubbles() {
  static auto* v = new std::vector<std::unique_ptr<Bubble>>();
  return *v;
}

// Turns units of 1/96 inch into pixels, adding half the divisor to round to the nearest. At 120
// dpi, Scale(3) is (360 + 48) / 96 = 4, where plain division would give 3.
int Scale(int v) { return (v * GetScreenDpi() + 48) / 96; }

// With the lock held.
Bubble* FindLocked(const CLSID& clsid, DWORD id) {
  for (auto& b : Bubbles())
    if (b->clsid == clsid && b->id == id) return b.get();
  return nullptr;
}

// Null while the window is being created, since the entry is listed afterwards, and again during
// its destruction, since the entry is taken out first. Message handlers must therefore check the
// result.
Bubble* BubbleOf(HWND window) {
  std::lock_guard<std::mutex> lock(Lock());
  for (auto& b : Bubbles())
    if (b->window == window) return b.get();
  return nullptr;
}

// A null text passes, as it is stored as an empty one. The limit itself is still allowed.
bool TextFits(const char16_t* text) {
  return !text || WStrLen(text) <= kMaxNotificationText;
}

// A square at the right end of the title band, used both for drawing and for the hit test so that
// the two agree. For a client 300 wide at 96 dpi it spans x 280 to 300 and y 0 to 20.
RECT CloseBox(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  const int band = Scale(20);
  return RECT{client.right - band, 0, client.right, band};
}

// Places the bubble and its view: as tall as the body's content, between 40 units and
// half the screen.
void Layout(Bubble* b) {
  const int margin = Scale(4);
  const int band = Scale(20);
  const int width = std::max(Scale(60), GetSystemMetrics(SM_CXSCREEN) - 2 * margin);
  // The view gets its final width first, with a provisional height, so the content is measured at
  // the width it will be shown in. No repaint yet, as it is moved again below.
  MoveWindow(b->view, 1, band, width - 2, Scale(40), false);
  int content = HtmlContentHeight(HtmlViewDocument(b->view));
  // The limit never drops below the minimum, because std::clamp needs its bounds in order. At 96
  // dpi with a screen 320 high and a task bar of 26, the limit is 147: content of 200 gives a body
  // of 147, content of 10 gives 40.
  const int limit = std::max(Scale(40), (GetSystemMetrics(SM_CYSCREEN) - GetTaskBarHeight()) / 2);
  const int body = std::clamp(content + 2, Scale(40), limit);
  MoveWindow(b->view, 1, band, width - 2, body, true);
  // Each layout sets the visibility afresh, so updating an informing bubble that has folded away
  // brings it back.
  const int show = b->priority == SHNP_ICONIC ? SWP_HIDEWINDOW : SWP_SHOWWINDOW;
  // The extra pixel below the body, with the one left at each side of the view, keeps the frame
  // drawn by Paint uncovered. The bubble does not take the activation from the user's window.
  SetWindowPos(b->window, HWND_TOPMOST, margin, GetTaskBarHeight(), width, band + body + 1,
               static_cast<UINT>(show) | SWP_NOACTIVATE);
}

// The text must be set before Layout, which measures the view's current document. Call this on the
// window's thread without the lock.
void SetBody(Bubble* b) {
  SendMessage(b->view, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(b->html.c_str()));
  Layout(b);
}

void Paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  Bubble* b = BubbleOf(window);
  if (dc && b) {
    RECT client{};
    GetClientRect(window, &client);
    const int band = Scale(20);
    RECT top{0, 0, client.right, band};
    HBRUSH title_brush = CreateSolidBrush(RGB(0x1C, 0x3C, 0x78));
    FillRect(dc, &top, title_brush);
    DeleteObject(title_brush);
    HBRUSH frame = CreateSolidBrush(RGB(0x1C, 0x3C, 0x78));
    FrameRect(dc, &client, frame);
    DeleteObject(frame);
    int text_left = Scale(4);
    int icon_w = 0, icon_h = 0;
    // The size found is not used; the call only decides whether there is an icon to draw. Without
    // one the title starts further left.
    if (b->icon && GetIconSize(b->icon, &icon_w, &icon_h)) {
      const int side = Scale(16);
      DrawIconEx(dc, Scale(2), (band - side) / 2, b->icon, side, side, 0, nullptr, DI_NORMAL);
      text_left = Scale(20);
    }
    RECT close = CloseBox(window);
    RECT text{text_left, 0, close.left - Scale(2), band};
    // If the font could not be created, the title is drawn in the font the device context already
    // has.
    HGDIOBJ old_font = b->title_font ? SelectObject(dc, b->title_font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    DrawText(dc, b->title.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    // The close box: a cross in a frame.
    HPEN pen = CreatePen(PS_SOLID, std::max(1, Scale(2) / 2), RGB(255, 255, 255));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    const int inset = Scale(6);
    MoveToEx(dc, close.left + inset, close.top + inset, nullptr);
    LineTo(dc, close.right - inset, close.bottom - inset);
    // LineTo leaves out its end point, hence the shift by one. In a box 20 wide with an inset of
    // 6, the first stroke covers x 6 to 13 and this one 13 back to 6.
    MoveToEx(dc, close.right - inset - 1, close.top + inset, nullptr);
    LineTo(dc, close.left + inset - 1, close.bottom - inset);
    // The pen must be out of the device context before it is deleted.
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    if (old_font) SelectObject(dc, old_font);
  }
  // Runs even when no bubble was found: BeginPaint and EndPaint must pair up, and without them the
  // window would go on getting WM_PAINT.
  EndPaint(window, &ps);
}

// Must run on the thread that created the window, as DestroyWindow fails elsewhere. The child view
// goes with its parent. The icon is left alone because it is the caller's.
void Destroy(Bubble* b) {
  if (b->window) DestroyWindow(b->window);
  if (b->title_font) DeleteObject(b->title_font);
}

// Removes the bubble of that class and id; its window is destroyed on its own thread.
HRESULT RemoveBubble(const CLSID& clsid, DWORD id) {
  // Declared outside the locked block so that the window is destroyed after the lock is released.
  std::unique_ptr<Bubble> gone;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto& all = Bubbles();
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const std::unique_ptr<Bubble>& b) { return b->clsid == clsid && b->id == id; });
    if (it == all.end()) return E_NOTIFICATION_MISSING;
    window = (*it)->window;
    // Only the window's own thread takes the entry out. Another thread leaves it listed and sends
    // kRemoveSelf, whose handler calls this function again and then passes this test.
    if (GetWindowThreadId(window) == GetCurrentThreadId()) {
      gone = std::move(*it);
      all.erase(it);
    }
  }
  if (!gone) {
    // The key can live on this stack because SendMessage returns only after the handler has
    // finished with it.
    const std::pair<CLSID, DWORD> key(clsid, id);
    return static_cast<HRESULT>(SendMessage(window, kRemoveSelf, 0, reinterpret_cast<LPARAM>(&key)));
  }
  Destroy(gone.get());
  return S_OK;
}

void Dismiss(HWND window) {
  Bubble* b = BubbleOf(window);
  if (!b) return;
  // Everything the notice needs is copied out now, since RemoveBubble frees the Bubble that b
  // points to.
  HWND sink = b->sink;
  NMSHN nm;
  nm.hdr.hwndFrom = window;
  nm.hdr.idFrom = b->id;
  nm.hdr.code = SHNN_DISMISS;
  nm.lParam = b->user;
  const CLSID clsid = b->clsid;
  const DWORD id = b->id;
  RemoveBubble(clsid, id);
  // The sink hears of it after the bubble is gone, so it may add a fresh one at once.
  if (sink && IsWindow(sink)) SendMessage(sink, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&nm));
}

LRESULT BubbleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    // Reports the background as erased, which avoids flicker: Paint fills the title band and the
    // view covers the body.
    case WM_ERASEBKGND:
      return 1;
    case WM_COMMAND: {
      // A "cmd:N" of the body: the sink gets the command.
      Bubble* b = BubbleOf(window);
      // Only the low word, the command number, is passed on. It is posted, so the sink handles it
      // after the view's own call has returned.
      if (b && b->sink) PostMessage(b->sink, WM_COMMAND, LOWORD(wParam), 0);
      return 0;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      // Bubbles show no pictures: the markup names no file the shell would open.
      if (hdr && hdr->code == NM_INLINE_IMAGE) {
        auto* nm = reinterpret_cast<const NM_HTMLVIEW*>(lParam);
        // The cookie tells the view which picture request has failed.
        PostMessage(hdr->hwndFrom, DTM_IMAGEFAIL, 0, static_cast<LPARAM>(nm->dwCookie));
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT box = CloseBox(window);
      // The right and bottom edges lie outside the box. Dismiss may destroy this window, so
      // nothing may use it afterwards.
      if (p.x >= box.left && p.x < box.right && p.y >= box.top && p.y < box.bottom) Dismiss(window);
      return 0;
    }
    case WM_TIMER:
      // A window timer repeats until killed; left running, it would hide the bubble again after a
      // later update had shown it.
      if (wParam == kFoldTimer) {
        // The bubble folds away; the notification stays until it is removed.
        KillTimer(window, kFoldTimer);
        ShowWindow(window, SW_HIDE);
      }
      return 0;
    case kRemoveSelf: {
      auto* key = reinterpret_cast<const std::pair<CLSID, DWORD>*>(lParam);
      return key ? RemoveBubble(key->first, key->second) : E_INVALIDARG;
    }
    case kUpdateSelf: {
      Bubble* b = BubbleOf(window);
      // The bubble may have been removed before the message came, hence the check.
      if (b) SetBody(b);
      return 0;
    }
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

bool RegisterBubbleClass() {
  WNDCLASS existing;
  if (GetClassInfo(nullptr, kBubbleClass, &existing)) return true;
  WNDCLASS wc;
  wc.style = win::CS_LAYER_INTERNAL;
  wc.lpfnWndProc = BubbleProc;
  wc.lpszClassName = kBubbleClass;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  // Registering fails if another thread registered the class after the first look, so finding it
  // now counts as success too.
  return RegisterClass(&wc) != 0 || GetClassInfo(nullptr, kBubbleClass, &existing);
}

// Accepts the handheld's 56 bytes as well as this build's own size, which depends on the pointer
// width.
bool SizeOk(const SHNOTIFICATIONDATA* data) {
  return data && (data->cbStruct == kShNotificationDataSize || data->cbStruct == sizeof(SHNOTIFICATIONDATA));
}

}  // namespace

HRESULT SHNotificationAdd(const SHNOTIFICATIONDATA* data) {
  if (!SizeOk(data) || !TextFits(data->pszHTML) || !TextFits(data->pszTitle)) return E_INVALIDARG;
  if (!RegisterBubbleClass() || !InitHTMLControl(nullptr)) return E_FAIL;
  auto b = std::make_unique<Bubble>();
  b->clsid = data->clsid;
  b->id = data->dwID;
  b->priority = data->npPriority;
  b->duration = data->csDuration;
  b->icon = data->hicon;
  b->flags = data->grfFlags;
  b->sink = data->hwndSink;
  b->user = data->lParam;
  if (data->pszTitle) b->title = data->pszTitle;
  if (data->pszHTML) b->html = data->pszHTML;
  {
    std::lock_guard<std::mutex> lock(Lock());
    // An early check that saves creating windows in vain. The lock is dropped while they are
    // created, so the key is checked again before the entry is listed.
    if (FindLocked(data->clsid, data->dwID)) return E_NOTIFICATION_EXISTS;
    if (Bubbles().size() >= kMaxNotifications) return E_OUTOFMEMORY;
  }
  // Created without WS_VISIBLE and at a provisional size; Layout places it and decides whether it
  // shows.
  HWND window = CreateWindowEx(WS_EX_TOPMOST, kBubbleClass, b->title.c_str(), WS_POPUP, 0, 0, Scale(60),
                               Scale(60), nullptr, nullptr, nullptr, nullptr);
  if (!window) return E_FAIL;
  HWND view = CreateWindowEx(0, DISPLAYCLASS, u"", WS_CHILD | WS_VISIBLE, 1, Scale(20), Scale(58), Scale(38),
                             window, nullptr, nullptr, nullptr);
  if (!view) {
    DestroyWindow(window);
    return E_FAIL;
  }
  b->window = window;
  b->view = view;
  LOGFONT lf;
  // A negative height asks for the character height, here 9 points: at 96 dpi 864 / 72 = 12, so
  // -12.
  lf.lfHeight = -((GetScreenDpi() * 9) / 72);
  lf.lfWeight = 700;
  const char16_t face[] = u"Tahoma";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  b->title_font = CreateFontIndirect(&lf);
  Bubble* raw = b.get();
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (FindLocked(data->clsid, data->dwID)) {  // added meanwhile by another thread
      // Bubble has no destructor that releases its window and font, so this must come before b
      // goes away.
      Destroy(raw);
      return E_NOTIFICATION_EXISTS;
    }
    Bubbles().push_back(std::move(b));
  }
  // The style goes in before the body text, so the first measurement already counts its margins.
  SendMessage(raw->view, DTM_ADDSTYLE, 0, reinterpret_cast<LPARAM>(u"BODY { margin-top:2; margin-left:2; background:#ffffff; color:#000000 }"));
  SetBody(raw);
  // Seconds become milliseconds, 5 giving 5000; with 0 no timer is set and the bubble stays up.
  if (raw->duration > 0) SetTimer(window, kFoldTimer, raw->duration * 1000u, nullptr);
  return S_OK;
}

HRESULT SHNotificationUpdate(DWORD mask, const SHNOTIFICATIONDATA* data) {
  if (!SizeOk(data)) return E_INVALIDARG;
  // A text is looked at only when the mask names it, and before anything changes, so a refused
  // update leaves the bubble as it was.
  if ((mask & SHNUM_HTML) && !TextFits(data->pszHTML)) return E_INVALIDARG;
  if ((mask & SHNUM_TITLE) && !TextFits(data->pszTitle)) return E_INVALIDARG;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Bubble* b = FindLocked(data->clsid, data->dwID);
    if (!b) return E_NOTIFICATION_MISSING;
    if (mask & SHNUM_PRIORITY) b->priority = data->npPriority;
    if (mask & SHNUM_DURATION) b->duration = data->csDuration;
    if (mask & SHNUM_ICON) b->icon = data->hicon;
    // A null text clears the stored one.
    if (mask & SHNUM_HTML) b->html = data->pszHTML ? data->pszHTML : u"";
    if (mask & SHNUM_TITLE) b->title = data->pszTitle ? data->pszTitle : u"";
    window = b->window;
  }
  if (mask & SHNUM_TITLE) SetWindowText(window, data->pszTitle ? data->pszTitle : u"");
  // Sent whatever the mask holds, so a new priority takes effect through Layout as well. On the
  // window's own thread this calls BubbleProc directly, which would block if the lock were still
  // held.
  SendMessage(window, kUpdateSelf, 0, 0);
  InvalidateRect(window, nullptr, false);
  return S_OK;
}

HRESULT SHNotificationRemove(const CLSID* clsid, DWORD id) {
  if (!clsid) return E_INVALIDARG;
  return RemoveBubble(*clsid, id);
}

HRESULT SHNotificationGetData(const CLSID* clsid, DWORD id, SHNOTIFICATIONDATA* data) {
  if (!clsid || !SizeOk(data)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(Lock());
  Bubble* b = FindLocked(*clsid, id);
  if (!b) return E_NOTIFICATION_MISSING;
  auto copy = [](const std::u16string& s) {
    // Allocated with new[] to match the delete[] in SHNotificationFreeText, with one more
    // character for the closing zero.
    auto* out = new char16_t[s.size() + 1];
    g_texts_out.fetch_add(1);
    std::copy(s.begin(), s.end(), out);
    out[s.size()] = 0;
    return out;
  };
  // Saved because resetting the record overwrites it. The reset also drops old text pointers, so
  // copies from an earlier call must be freed before the record is used again.
  const DWORD size = data->cbStruct;
  *data = SHNOTIFICATIONDATA{};
  data->cbStruct = size;
  data->dwID = b->id;
  data->npPriority = b->priority;
  data->csDuration = b->duration;
  data->hicon = b->icon;
  data->grfFlags = b->flags;
  data->clsid = b->clsid;
  data->hwndSink = b->sink;
  data->lParam = b->user;
  data->pszHTML = copy(b->html);
  data->pszTitle = copy(b->title);
  return S_OK;
}

// Takes only texts from SHNotificationGetData, each once. Null is ignored and leaves the count
// unchanged.
void SHNotificationFreeText(const char16_t* text) {
  if (!text) return;
  delete[] text;
  g_texts_out.fetch_sub(1);
}

size_t SHNotificationTextsOutstanding() { return g_texts_out.load(); }

HWND SHNotificationWindow(const CLSID* clsid, DWORD id) {
  if (!clsid) return nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  Bubble* b = FindLocked(*clsid, id);
  return b ? b->window : nullptr;
}

size_t SHNotificationCount() {
  std::lock_guard<std::mutex> lock(Lock());
  return Bubbles().size();
}

RECT SHNotificationCloseBox(HWND bubble) { return CloseBox(bubble); }

}  // namespace os
