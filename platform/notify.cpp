// Notification bubbles through the shell, the HTML view, and HTML escaping.
#include "platform/notify.h"

#include <cstring>
#include <new>

#include "os/html/html_view.h"
#include "os/user/icon.h"

void qxNotifyAdd(ShellNotification* note, const char16_t* title, const char16_t* html) {
  if (note == nullptr || note->shown) return;
  auto* data = new (std::nothrow) os::SHNOTIFICATIONDATA();
  if (data == nullptr) return;
  data->cbStruct = os::kShNotificationDataSize;
  data->dwID = note->id;
  data->npPriority = os::SHNP_INFORM;
  data->csDuration = note->duration;
  data->hicon = os::LoadIcon(note->module, note->icon_id);
  data->grfFlags = os::SHNF_DISPLAYON;
  data->clsid = note->class_id;
  data->hwndSink = note->sink;
  data->pszHTML = html;
  data->pszTitle = title;
  data->lParam = 0;
  os::SHNotificationAdd(data);
  // The shell keeps its own copies; the caller's texts are not kept past this call.
  data->pszHTML = nullptr;
  data->pszTitle = nullptr;
  note->system = data;
  note->shown = 1;
}

void qxNotifyUpdate(ShellNotification* note, const char16_t* html) {
  if (note == nullptr || !note->shown) return;
  os::SHNOTIFICATIONDATA current;
  current.cbStruct = os::kShNotificationDataSize;
  if (os::SHNotificationGetData(&note->class_id, note->id, &current) != os::S_OK) return;
  const char16_t* old_html = current.pszHTML;
  const char16_t* old_title = current.pszTitle;
  current.pszHTML = html;
  os::SHNotificationUpdate(os::SHNUM_HTML, &current);
  os::SHNotificationFreeText(old_html);
  os::SHNotificationFreeText(old_title);
}

void qxNotifyRemove(ShellNotification* note) {
  if (note == nullptr || !note->shown) return;
  os::SHNotificationRemove(&note->class_id, note->id);
  if (note->system != nullptr) {
    if (note->system->hicon) os::DestroyIcon(note->system->hicon);
    delete note->system;
    note->system = nullptr;
  }
  note->shown = 0;
}

os::HWND qxHtmlViewCreate(os::HINSTANCE module, os::HWND parent) {
  if (!os::InitHTMLControl(module)) return nullptr;
  os::RECT client{};
  os::GetClientRect(parent, &client);
  return os::CreateWindowEx(0, os::DISPLAYCLASS, nullptr, os::WS_CHILD | os::WS_VISIBLE, client.left,
                            client.top, client.right - client.left, client.bottom - client.top, parent,
                            nullptr, module, nullptr);
}

size_t qxHtmlEscape(const char16_t* text, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  size_t n = 0;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
    const char16_t* ref = nullptr;
    switch (*p) {
      case u'&': ref = u"&amp;"; break;
      case u'<': ref = u"&lt;"; break;
      case u'>': ref = u"&gt;"; break;
      case u'"': ref = u"&quot;"; break;
      case u'\'': ref = u"&#39;"; break;
      default: break;
    }
    if (ref == nullptr) {
      if (*p < 0x20 && *p != u'\t' && *p != u'\n' && *p != u'\r') continue;
      // A surrogate pair is copied whole or not at all.
      const bool pair = *p >= 0xD800 && *p < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000;
      if (n + (pair ? 2 : 1) >= capacity) break;
      out[n++] = *p;
      if (pair) out[n++] = *++p;
      continue;
    }
    size_t len = 0;
    while (ref[len] != 0) ++len;
    if (n + len >= capacity) break;
    for (size_t i = 0; i < len; ++i) out[n++] = ref[i];
  }
  out[n] = 0;
  return n;
}
