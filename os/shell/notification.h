// The shell's notification bubbles: a bubble is named by its class (a GUID) and an id
// within it, has a title, an icon and an HTML body, and tells its sink window of what the
// user does. Its body is an HTML view (os/html/html_view.h): a "cmd:N" link or button tapped
// there reaches the sink as WM_COMMAND N. The close box in the bubble's title band
// dismisses it: the bubble is removed and the sink gets WM_NOTIFY SHNN_DISMISS.
//
// The shell copies the title and HTML texts when a bubble is added or updated; the
// caller's texts stay the caller's. SHNotificationGetData hands back copies that the
// caller frees with SHNotificationFreeText.
//
// Threads: a bubble's window belongs to the thread that added it; update and remove come
// from that thread too (the user-interface thread). The bubbles are bounded in number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/net/cellular.h"  // GUID, HRESULT
#include "os/user/window.h"

namespace os {

using CLSID = GUID;

// Priorities: an iconic notification shows only its icon; an informing one its bubble.
inline constexpr DWORD SHNP_ICONIC = 0;
inline constexpr DWORD SHNP_INFORM = 0x1B1;

// Flags.
inline constexpr DWORD SHNF_STRAIGHTTOTRAY = 0x00000001;
inline constexpr DWORD SHNF_CRITICAL = 0x00000002;
inline constexpr DWORD SHNF_FORCEMESSAGE = 0x00000008;
inline constexpr DWORD SHNF_DISPLAYON = 0x00000010;
inline constexpr DWORD SHNF_SILENT = 0x00000020;

// Update masks of SHNotificationUpdate.
inline constexpr DWORD SHNUM_PRIORITY = 0x0001;
inline constexpr DWORD SHNUM_DURATION = 0x0002;
inline constexpr DWORD SHNUM_ICON = 0x0004;
inline constexpr DWORD SHNUM_HTML = 0x0008;
inline constexpr DWORD SHNUM_TITLE = 0x0010;

// Notices to the sink (WM_NOTIFY with an NMSHN).
inline constexpr UINT SHNN_LINKSEL = static_cast<UINT>(-1000);
inline constexpr UINT SHNN_DISMISS = static_cast<UINT>(-1001);
inline constexpr UINT SHNN_SHOW = static_cast<UINT>(-1002);

// The platform's record is 56 bytes on the handheld; cbStruct holds that size.
inline constexpr DWORD kShNotificationDataSize = 56;

struct SHNOTIFICATIONDATA {
  DWORD cbStruct = kShNotificationDataSize;
  DWORD dwID = 0;
  DWORD npPriority = SHNP_INFORM;
  DWORD csDuration = 0;  // seconds before the bubble folds away; 0 stays up
  HICON hicon = nullptr;
  DWORD grfFlags = 0;
  CLSID clsid{};
  HWND hwndSink = nullptr;
  const char16_t* pszHTML = nullptr;
  const char16_t* pszTitle = nullptr;
  LPARAM lParam = 0;
};

struct NMSHN {
  NMHDR hdr;
  LPARAM lParam = 0;
  DWORD dwReturn = 0;
  const char16_t* pszLink = nullptr;
};

// Results.
inline constexpr HRESULT E_NOTIFICATION_EXISTS = static_cast<HRESULT>(0x800700B7u);  // already there
inline constexpr HRESULT E_NOTIFICATION_MISSING = static_cast<HRESULT>(0x80070490u);  // no such bubble
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

inline constexpr size_t kMaxNotifications = 64;
inline constexpr size_t kMaxNotificationText = 16384;  // characters of a title or HTML body

// Shows the bubble (or only its icon, for SHNP_ICONIC); E_NOTIFICATION_EXISTS when that
// class and id are already up.
HRESULT SHNotificationAdd(const SHNOTIFICATIONDATA* data);
// Changes what the mask names of the bubble of data's class and id.
HRESULT SHNotificationUpdate(DWORD mask, const SHNOTIFICATIONDATA* data);
HRESULT SHNotificationRemove(const CLSID* clsid, DWORD id);
// Fills *data (whose cbStruct must be set) with the bubble's record; its title and HTML
// are copies to free with SHNotificationFreeText. E_NOTIFICATION_MISSING when none.
HRESULT SHNotificationGetData(const CLSID* clsid, DWORD id, SHNOTIFICATIONDATA* data);
void SHNotificationFreeText(const char16_t* text);

// For tests and the test driver: the bubble's window (its title band above the HTML view
// that is its first child), null when none is up; and the number of bubbles.
HWND SHNotificationWindow(const CLSID* clsid, DWORD id);
size_t SHNotificationCount();
// The number of texts SHNotificationGetData handed out and SHNotificationFreeText has not
// taken back yet.
size_t SHNotificationTextsOutstanding();
// The close box's rectangle in the bubble window's client area.
RECT SHNotificationCloseBox(HWND bubble);

}  // namespace os
