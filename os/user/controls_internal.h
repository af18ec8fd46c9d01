// Helpers shared by the control classes: per-control records, colours from the parent,
// notifications, fonts and measurements.
#pragma once

#include <string>
#include <vector>

#include "os/user/controls.h"
#include "os/user/window_internal.h"

namespace os::ctl {

// The control's record lives in its first extra word; created on WM_NCCREATE-like first
// use and freed on WM_NCDESTROY.
template <typename T>
T* Data(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtr(window, 0));
}
template <typename T>
T* Attach(HWND window) {
  T* d = new T();
  SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(d));
  return d;
}
template <typename T>
void Detach(HWND window) {
  delete Data<T>(window);
  SetWindowLongPtr(window, 0, 0);
}

bool RegisterControl(const char16_t* name, WNDPROC proc, HBRUSH background = nullptr);

inline int Scale(int v) { return win::ScaleDpi(v); }
inline DWORD Style(HWND w) { return static_cast<DWORD>(GetWindowLongPtr(w, GWL_STYLE)); }
inline DWORD ExStyle(HWND w) { return static_cast<DWORD>(GetWindowLongPtr(w, GWL_EXSTYLE)); }
inline int Id(HWND w) { return static_cast<int>(GetWindowLongPtr(w, GWL_ID)); }
inline std::u16string Text(HWND w) { return win::TextOf(w); }

// The font set with WM_SETFONT, or the default one (8-point Tahoma at the screen's dpi).
HFONT Font(HWND window);
int LineHeight(HWND window);  // the font's cell height
// Asks the parent for the colours and brush of `message` (WM_CTLCOLOR*); falls back to
// the default colours.
HBRUSH CtlColor(HWND window, UINT message, HDC dc);
void NotifyCommand(HWND window, UINT code);
LRESULT Notify(HWND window, NMHDR* header, UINT code);
// Draws a vertical scroll bar in r for `first` of `total` rows with `page` visible.
void DrawScrollBar(HDC dc, const RECT& r, int first, int page, int total);
int TextWidth(HDC dc, const std::u16string& text);

// Paint helper: begins, selects the font, and ends on destruction.
struct Painter {
  HWND window;
  PAINTSTRUCT ps;
  HDC dc;
  HGDIOBJ old_font = nullptr;
  RECT client{};
  explicit Painter(HWND w);
  ~Painter();
};

}  // namespace os::ctl
