// The HTML view control: window class "DISPLAYCLASS" over the document engine of
// os/html/html_document.h. It owns one child window (its first child, which scrolls: a
// WM_VSCROLL such as SB_BOTTOM may be sent to either) and paints the document into it.
//
// Commands: tapping a "cmd:N" link or button sends WM_COMMAND (wParam N, lParam the view)
// to the view's parent.
// Pictures: for each <img src="file:///NAME"> the parent gets WM_NOTIFY NM_INLINE_IMAGE
// with an NM_HTMLVIEW (szTarget the src, dwCookie); it answers DTM_SETIMAGE (lParam an
// INLINEIMAGEINFO) or DTM_IMAGEFAIL (lParam the cookie). The view itself never opens a
// file or URL named in the markup.
// Threads: the view belongs to the thread that created it, like every window.
#pragma once

#include <cstdint>

#include "os/gdi/gdi.h"
#include "os/html/html_document.h"
#include "os/user/window.h"

namespace os {

inline constexpr char16_t DISPLAYCLASS[] = u"DISPLAYCLASS";

// Messages of the view (lParam as noted; wParam unused).
inline constexpr UINT DTM_ADDTEXT = WM_USER + 101;   // 8-bit (UTF-8) markup
inline constexpr UINT DTM_ADDTEXTW = WM_USER + 102;  // UTF-16 markup
inline constexpr UINT DTM_SETIMAGE = WM_USER + 103;  // INLINEIMAGEINFO*
inline constexpr UINT DTM_ENDOFSOURCE = WM_USER + 104;
inline constexpr UINT DTM_ENABLESHRINK = WM_USER + 107;  // on (tables never overflow)
inline constexpr UINT DTM_SCROLLINTOVIEW = WM_USER + 108;
inline constexpr UINT DTM_IMAGEFAIL = WM_USER + 109;  // cookie
inline constexpr UINT DTM_ENABLECONTEXTMENU = WM_USER + 110;
inline constexpr UINT DTM_CLEAR = WM_USER + 113;
inline constexpr UINT DTM_ENABLECLEARTYPE = WM_USER + 114;
inline constexpr UINT DTM_ADDSTYLE = WM_USER + 126;  // UTF-16 rule

// Notification codes to the parent.
inline constexpr UINT NM_HOTSPOT = WM_USER + 101;
inline constexpr UINT NM_INLINE_IMAGE = WM_USER + 102;

struct NM_HTMLVIEW {
  NMHDR hdr;
  const char16_t* szTarget = nullptr;
  const char16_t* szData = nullptr;
  uintptr_t dwCookie = 0;
  const char16_t* szExInfo = nullptr;
};

struct INLINEIMAGEINFO {
  uintptr_t dwCookie = 0;
  int iOrigHeight = 0;
  int iOrigWidth = 0;
  HBITMAP hbm = nullptr;
  bool bOwnBitmap = false;  // the view deletes the bitmap when it is done with it
};

// Registers "DISPLAYCLASS"; later calls only report success.
bool InitHTMLControl(HINSTANCE instance);

// The document a view shows (for tests and the test driver); null for other windows.
HtmlDocument* HtmlViewDocument(HWND view);

}  // namespace os
