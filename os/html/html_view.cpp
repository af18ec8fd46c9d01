// The HTML view control (see html_view.h): an outer window that takes the messages and
// keeps the document, and its one child that paints the document, scrolls and takes taps.
#include "os/html/html_view.h"

#include <algorithm>
#include <string>

#include "os/kernel/text.h"
#include "os/user/window_internal.h"

namespace os {

namespace {

constexpr char16_t kContentClass[] = u"DuvraHtmlContent";

// Scroll requests of WM_VSCROLL (the platform's values).
constexpr unsigned kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbPosition = 4,
                   kThumbTrack = 5, kTop = 6, kBottom = 7;

struct View {
  HWND outer = nullptr;
  HWND content = nullptr;
  HtmlDocument* doc = nullptr;
  int scroll = 0;
  int pressed_command = -1;
};

View* ViewOf(HWND outer) {
  if (!outer) return nullptr;
  return reinterpret_cast<View*>(GetWindowLongPtr(outer, GWL_USERDATA));
}

// The view of either window: the outer one or its content child.
View* AnyView(HWND window) {
  char16_t name[32] = {};
  GetClassName(window, name, 32);
  if (std::u16string_view(name) == kContentClass) return ViewOf(GetParent(window));
  if (std::u16string_view(name) == DISPLAYCLASS) return ViewOf(window);
  return nullptr;
}

int Height(HWND window) {
  RECT r;
  return GetClientRect(window, &r) ? r.bottom - r.top : 0;
}

int Width(HWND window) {
  RECT r;
  return GetClientRect(window, &r) ? r.right - r.left : 0;
}

int MaxScroll(View* v) {
  return std::max(0, HtmlContentHeight(v->doc) - Height(v->content));
}

void Relayout(View* v) {
  HtmlLayout(v->doc, std::max(1, Width(v->content)));
  v->scroll = std::clamp(v->scroll, 0, MaxScroll(v));
  InvalidateRect(v->content, nullptr, false);
}

// Hands every waiting picture request to the parent; each gets its answer by message.
void AskForPictures(View* v) {
  HWND parent = GetParent(v->outer);
  uintptr_t cookie = 0;
  const char16_t* target = nullptr;
  // Bounded by the document's pictures, each handed out once.
  while (HtmlNextImageRequest(v->doc, &cookie, &target)) {
    if (!parent) {
      HtmlImageFailed(v->doc, cookie);
      continue;
    }
    std::u16string copy(target);
    NM_HTMLVIEW nm;
    nm.hdr.hwndFrom = v->outer;
    nm.hdr.idFrom = static_cast<uintptr_t>(GetDlgCtrlID(v->outer));
    nm.hdr.code = NM_INLINE_IMAGE;
    nm.szTarget = copy.c_str();
    nm.dwCookie = cookie;
    SendMessage(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  }
}

void Scroll(View* v, unsigned request, int position) {
  int page = std::max(1, Height(v->content) - 8);
  int line = std::max(1, (12 * GetScreenDpi() + 48) / 96);
  int s = v->scroll;
  switch (request) {
    case kLineUp: s -= line; break;
    case kLineDown: s += line; break;
    case kPageUp: s -= page; break;
    case kPageDown: s += page; break;
    case kThumbPosition:
    case kThumbTrack: s = position; break;
    case kTop: s = 0; break;
    case kBottom: s = MaxScroll(v); break;
    default: return;
  }
  s = std::clamp(s, 0, MaxScroll(v));
  if (s != v->scroll) {
    v->scroll = s;
    InvalidateRect(v->content, nullptr, false);
  }
}

LRESULT CALLBACK_Content(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  View* v = AnyView(window);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      if (dc && v) HtmlPaint(v->doc, dc, v->scroll);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint fills the background
    case WM_VSCROLL:
      if (v) Scroll(v, LOWORD(wParam), static_cast<int16_t>(HIWORD(wParam)));
      return 0;
    case WM_LBUTTONDOWN:
      if (v) {
        POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
                static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam))) + v->scroll};
        v->pressed_command = HtmlCommandAt(v->doc, p);
        SetCapture(window);
      }
      return 0;
    case WM_LBUTTONUP:
      if (v) {
        ReleaseCapture();
        POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
                static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam))) + v->scroll};
        int command = HtmlCommandAt(v->doc, p);
        // A tap is a press and a release on the same link or button.
        if (command >= 0 && command == v->pressed_command) {
          HWND parent = GetParent(v->outer);
          if (parent)
            PostMessage(parent, WM_COMMAND, static_cast<WPARAM>(command),
                        reinterpret_cast<LPARAM>(v->outer));
        }
        v->pressed_command = -1;
      }
      return 0;
    case WM_KEYDOWN:
      if (v) {
        if (wParam == VK_UP) Scroll(v, kLineUp, 0);
        else if (wParam == VK_DOWN) Scroll(v, kLineDown, 0);
        else if (wParam == VK_PRIOR) Scroll(v, kPageUp, 0);
        else if (wParam == VK_NEXT) Scroll(v, kPageDown, 0);
        else if (wParam == VK_HOME) Scroll(v, kTop, 0);
        else if (wParam == VK_END) Scroll(v, kBottom, 0);
      }
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK_Outer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  View* v = ViewOf(window);
  switch (message) {
    case WM_CREATE: {
      auto* view = new View();
      view->outer = window;
      view->doc = HtmlCreate(GetScreenDpi());
      SetWindowLongPtr(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(view));
      RECT r;
      GetClientRect(window, &r);
      view->content = CreateWindowEx(0, kContentClass, u"", WS_CHILD | WS_VISIBLE, 0, 0,
                                     r.right, r.bottom, window, nullptr, nullptr, nullptr);
      if (!view->content) return -1;
      return 0;
    }
    case WM_NCDESTROY:
      if (v) {
        SetWindowLongPtr(window, GWL_USERDATA, 0);
        HtmlDestroy(v->doc);
        delete v;
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_SIZE:
      if (v) {
        RECT r;
        GetClientRect(window, &r);
        MoveWindow(v->content, 0, 0, r.right, r.bottom, true);
        Relayout(v);
      }
      return 0;
    case WM_SETFOCUS:
      if (v) SetFocus(v->content);
      return 0;
    case WM_SETTEXT:
      if (v) {
        HtmlClear(v->doc);
        v->scroll = 0;
        if (lParam) HtmlAddText(v->doc, reinterpret_cast<const char16_t*>(lParam), -1);
        Relayout(v);
        AskForPictures(v);
      }
      return 1;
    case DTM_CLEAR:
      if (v) {
        HtmlClear(v->doc);
        v->scroll = 0;
        Relayout(v);
      }
      return 0;
    case DTM_ADDTEXTW:
    case DTM_ADDTEXT:
      if (v && lParam) {
        if (message == DTM_ADDTEXTW) {
          HtmlAddText(v->doc, reinterpret_cast<const char16_t*>(lParam), -1);
        } else {
          std::u16string wide = Widen(reinterpret_cast<const char*>(lParam));
          HtmlAddText(v->doc, wide.c_str(), static_cast<ptrdiff_t>(wide.size()));
        }
        Relayout(v);
        AskForPictures(v);
      }
      return 0;
    case DTM_ADDSTYLE:
      if (v && lParam) {
        HtmlAddStyle(v->doc, reinterpret_cast<const char16_t*>(lParam));
        Relayout(v);
      }
      return 0;
    case DTM_ENDOFSOURCE:
      if (v) {
        Relayout(v);
        AskForPictures(v);
      }
      return 0;
    case DTM_SETIMAGE:
      if (v && lParam) {
        auto* info = reinterpret_cast<const INLINEIMAGEINFO*>(lParam);
        HtmlSetImage(v->doc, info->dwCookie, info->hbm, info->bOwnBitmap);
        Relayout(v);
      }
      return 0;
    case DTM_IMAGEFAIL:
      if (v) {
        HtmlImageFailed(v->doc, static_cast<uintptr_t>(lParam));
        Relayout(v);
      }
      return 0;
    case WM_VSCROLL:
      if (v) Scroll(v, LOWORD(wParam), static_cast<int16_t>(HIWORD(wParam)));
      return 0;
    case DTM_ENABLESHRINK:
    case DTM_SCROLLINTOVIEW:
    case DTM_ENABLECONTEXTMENU:
    case DTM_ENABLECLEARTYPE:
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

bool InitHTMLControl(HINSTANCE instance) {
  WNDCLASS existing;
  if (GetClassInfo(nullptr, DISPLAYCLASS, &existing)) return true;
  WNDCLASS content;
  content.style = win::CS_LAYER_INTERNAL;
  content.lpfnWndProc = CALLBACK_Content;
  content.hInstance = instance;
  content.lpszClassName = kContentClass;
  if (!RegisterClass(&content) && !GetClassInfo(nullptr, kContentClass, &existing))
    return false;
  WNDCLASS outer;
  outer.style = win::CS_LAYER_INTERNAL;
  outer.lpfnWndProc = CALLBACK_Outer;
  outer.hInstance = instance;
  outer.lpszClassName = DISPLAYCLASS;
  return RegisterClass(&outer) != 0 || GetClassInfo(nullptr, DISPLAYCLASS, &existing);
}

HtmlDocument* HtmlViewDocument(HWND view) {
  View* v = AnyView(view);
  return v ? v->doc : nullptr;
}

}  // namespace os
