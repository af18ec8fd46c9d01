// Notification bubbles through the shell, the HTML view, and HTML escaping.
#include "platform/notify.h"

#include <cstring>
#include <new>
#include <string>

#include "os/html/html_view.h"
#include "os/kernel/process.h"
#include "os/user/icon.h"

namespace {

// The longest link handed on as a command line.
constexpr size_t kMaxLinkChars = 2048;

}  // namespace

// The shown test also keeps a second call from overwriting the record's system pointer and losing
// the data it owns. Without memory the record stays not shown, so the call can be repeated.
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
  // Kept because it holds the icon handle loaded above; qxNotifyRemove destroys the icon and then
  // frees this structure.
  note->system = data;
  note->shown = 1;
}

// Reads the bubble's present data, swaps only the HTML and writes it back, so title, icon and
// flags stay as the shell has them.
void qxNotifyUpdate(ShellNotification* note, const char16_t* html) {
  if (note == nullptr || !note->shown) return;
  os::SHNOTIFICATIONDATA current;
  current.cbStruct = os::kShNotificationDataSize;
  if (os::SHNotificationGetData(&note->class_id, note->id, &current) != os::S_OK) return;
  // Both texts handed back by the query must be freed here. The HTML pointer is saved before it is
  // replaced, and the title is still in use by the update, so the freeing waits until after that
  // call.
  const char16_t* old_html = current.pszHTML;
  const char16_t* old_title = current.pszTitle;
  current.pszHTML = html;
  os::SHNotificationUpdate(os::SHNUM_HTML, &current);
  os::SHNotificationFreeText(old_html);
  os::SHNotificationFreeText(old_title);
}

// The shell's answer is ignored: for a bubble the user already dismissed, the record must still be
// released and marked as not shown, or qxNotifyAdd would refuse it from then on.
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

// InitHTMLControl registers the window class, so it has to come before CreateWindowEx. The size is
// taken from the parent once; a later resize of the parent does not move the view.
os::HWND qxHtmlViewCreate(os::HINSTANCE module, os::HWND parent) {
  if (!os::InitHTMLControl(module)) return nullptr;
  os::RECT client{};
  os::GetClientRect(parent, &client);
  return os::CreateWindowEx(0, os::DISPLAYCLASS, nullptr, os::WS_CHILD | os::WS_VISIBLE, client.left,
                            client.top, client.right - client.left, client.bottom - client.top, parent,
                            nullptr, module, nullptr);
}

// Each step checks its full length plus the terminator before writing, and stops the whole text
// when it does not fit. For "a&b" a capacity of 6 gives "a" and returns 1, since 1 + 5 leaves no
// room for the terminator; a capacity of 7 gives "a&amp;" and returns 6. Null text gives an empty
// string.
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
      // Steps over the second half here; the loop's own increment then moves to the next
      // character.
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

int qxNotifySinkNotify(const ShellNotification* note, os::UINT message, os::WPARAM wParam,
                       os::LPARAM lParam) {
  if (note == nullptr || message != os::WM_NOTIFY || lParam == 0) return 0;
  const auto* nm = reinterpret_cast<const os::NMSHN*>(lParam);
  // The id must match in the notice header and in wParam; a notice for another record's bubble is
  // left to the sink.
  if (nm->hdr.code != os::SHNN_LINKSEL || nm->hdr.idFrom != note->id ||
      static_cast<uint32_t>(wParam) != note->id)
    return 0;
  // The link is the bubble's own text: bounded before it becomes a command line.
  std::u16string link;
  if (nm->pszLink != nullptr) {
    for (const char16_t* p = nm->pszLink; *p != 0 && link.size() < kMaxLinkChars; ++p) link += *p;
  }
  os::PROCESS_INFORMATION info;
  if (os::CreateProcess(u"iexplore.exe", link.c_str(), &info)) os::CloseHandle(info.hProcess);
  // Answers handled even when the browser did not start, so the sink does not process the notice
  // again.
  return 1;
}

bool qxNotifyClassIdParse(const char16_t* text, os::CLSID* out) {
  // {8-4-4-4-12} hexadecimal digits.
  if (text == nullptr || out == nullptr) return false;
  // Digits per group; the longest, 12 digits or 48 bits, fits its 64-bit value.
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  uint64_t values[5] = {};
  const char16_t* p = text;
  if (*p++ != u'{') return false;
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < kGroups[g]; ++i, ++p) {
      int digit = -1;
      if (*p >= u'0' && *p <= u'9') digit = *p - u'0';
      else if (*p >= u'a' && *p <= u'f') digit = *p - u'a' + 10;
      else if (*p >= u'A' && *p <= u'F') digit = *p - u'A' + 10;
      // The terminator is no digit either, so a text that is too short ends here before anything
      // past it is read.
      if (digit < 0) return false;
      values[g] = values[g] << 4 | static_cast<uint64_t>(digit);
    }
    if (*p++ != (g == 4 ? u'}' : u'-')) return false;
  }
  if (*p != 0) return false;
  os::CLSID id;
  id.Data1 = static_cast<uint32_t>(values[0]);
  id.Data2 = static_cast<uint16_t>(values[1]);
  id.Data3 = static_cast<uint16_t>(values[2]);
  // The fourth group fills the first two bytes and the fifth the other six, highest byte first:
  // 1234 becomes 0x12, 0x34.
  id.Data4[0] = static_cast<uint8_t>(values[3] >> 8);
  id.Data4[1] = static_cast<uint8_t>(values[3]);
  for (int i = 0; i < 6; ++i) id.Data4[2 + i] = static_cast<uint8_t>(values[4] >> (40 - 8 * i));
  *out = id;
  return true;
}

// Works on the shell alone: a ShellNotification for the same bubble keeps its shown flag and
// system data until qxNotifyRemove is called on it.
uint32_t qxNotifyRemoveByClass(const char16_t* class_id, uint32_t id) {
  os::CLSID clsid;
  if (!qxNotifyClassIdParse(class_id, &clsid)) return QX_NOTIFY_NONE;
  if (id != 0) return os::SHNotificationRemove(&clsid, id) == os::S_OK ? id : QX_NOTIFY_NONE;
  // Id 0 itself is among the candidates. The search ends at the first bubble found, even if its
  // removal fails.
  for (uint32_t candidate = 0; candidate <= QX_NOTIFY_LAST_ID; ++candidate) {
    os::SHNOTIFICATIONDATA data;
    data.cbStruct = os::kShNotificationDataSize;
    if (os::SHNotificationGetData(&clsid, candidate, &data) != os::S_OK) continue;
    // The bubble goes first; the texts the query handed back are freed whatever the
    // removal answered.
    const bool removed = os::SHNotificationRemove(&clsid, candidate) == os::S_OK;
    os::SHNotificationFreeText(data.pszHTML);
    os::SHNotificationFreeText(data.pszTitle);
    return removed ? candidate : QX_NOTIFY_NONE;
  }
  return QX_NOTIFY_NONE;
}
