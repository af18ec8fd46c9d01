// Notification bubbles and the HTML view. The application keeps one ShellNotification per
// kind of bubble (ringing, missed calls) and fills its first six fields; these calls keep
// `shown` and the shell record. The bubble's HTML names its buttons "cmd:N": a tap reaches
// the sink window as WM_COMMAND N. Text from outside (a caller's name or address) goes into
// the HTML only through qxHtmlEscape. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/shell/notification.h"
#include "os/user/window.h"

struct ShellNotification {
  uint32_t shown = 0;               // 1 while this record's bubble is up
  os::HINSTANCE module = nullptr;   // module whose icon resource is shown
  os::HWND sink = nullptr;          // receives the bubble's commands and notices
  os::CLSID class_id{};             // with the id, names the bubble to the shell
  uint32_t id = 0;
  uint32_t duration = 0;            // seconds before the bubble folds away (0: stays)
  uint16_t icon_id = 0;             // icon resource of the module
  os::SHNOTIFICATIONDATA* system = nullptr;  // owned while shown
};

// Shows the bubble; nothing when the record's bubble is already up.
void qxNotifyAdd(ShellNotification* note, const char16_t* title, const char16_t* html);
// Replaces the HTML of the shown bubble; nothing when it is not shown or the user
// dismissed it (the record then stays shown until removed).
void qxNotifyUpdate(ShellNotification* note, const char16_t* html);
// Removes the bubble and frees the shell record; nothing when nothing is shown.
void qxNotifyRemove(ShellNotification* note);

// The sink's handling of a bubble's notice: for WM_NOTIFY with SHNN_LINKSEL from the
// record's bubble (its id), starts "iexplore.exe" with the selected link as its command line
// and answers 1 (handled); 0 for any other message or notice, which the sink handles itself.
int qxNotifySinkNotify(const ShellNotification* note, os::UINT message, os::WPARAM wParam,
                       os::LPARAM lParam);

inline constexpr uint32_t QX_NOTIFY_NONE = 0xFFFFFFFFu;
inline constexpr uint32_t QX_NOTIFY_LAST_ID = 0xFFFE;
// Removes a bubble named by its class id as text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}")
// and an id; with id 0, the first existing bubble of that class among ids 0 to 0xFFFE.
// The id removed, or QX_NOTIFY_NONE when the text is no class id or no such bubble was up.
uint32_t qxNotifyRemoveByClass(const char16_t* class_id, uint32_t id);
// Reads a class id written as text into *out: true when the text is exactly one.
bool qxNotifyClassIdParse(const char16_t* text, os::CLSID* out);

// An HTML view ("DISPLAYCLASS") filling the parent's client area; null on failure.
os::HWND qxHtmlViewCreate(os::HINSTANCE module, os::HWND parent);

// Writes text with "&", "<", ">", '"' and "'" as character references, and control
// characters other than tab and line ends left out, into out (capacity characters with
// the terminator). A character reference is never cut: the text ends before it. The
// number of characters written.
size_t qxHtmlEscape(const char16_t* text, char16_t* out, size_t capacity);
