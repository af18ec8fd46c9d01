// Registrations to run programs at system events, kept in the registry, and shortcut files.
#include "os/shell/notify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os/kernel/paths.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"

namespace os {
namespace {

// Each registration is a registry sub key named by a decimal number, and that number doubles as
// the handle given to callers. CeRunAppAtEvent first drops entries with the same command text,
// then writes a new one under the number kept in NextId; the other calls find entries by turning
// names into numbers and back. SHCreateShortcut stands apart and writes a small file.
constexpr const char16_t* kApps = u"System\\Notifications\\Apps";
constexpr size_t kMaxApplication = 260;

// For example, 7 gives "System\Notifications\Apps\7".
std::u16string KeyOf(DWORD id) {
  std::u16string key = kApps;
  key += u"\\";
  key += Widen(std::to_string(id));
  return key;
}

// The handle is the number itself cast to pointer form, so there is nothing to close or free.
DWORD IdOf(Handle h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

// Nine digits at most keep the value within 32 bits: the largest is 999999999. Zero is refused
// because it would be the null handle.
bool ParseId(const std::u16string& name, DWORD* id) {
  if (name.empty() || name.size() > 9) return false;
  DWORD v = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + static_cast<DWORD>(c - u'0');
  }
  *id = v;
  return v != 0;
}

}  // namespace

bool CeRunAppAtEvent(const char16_t* application, long event) {
  const std::u16string_view app = WView(application);
  if (app.empty() || app.size() > kMaxApplication) return false;
  // Registrations of exactly this text at any event are replaced.
  std::u16string name;
  for (DWORD i = 0; RegEnumKey(HKEY_LOCAL_MACHINE, kApps, i, &name) == ERROR_SUCCESS;) {
    DWORD id = 0;
    if (ParseId(name, &id) && RegGetString(HKEY_LOCAL_MACHINE, KeyOf(id), u"Application", u"") == app) {
      RegDeleteKey(HKEY_LOCAL_MACHINE, KeyOf(id));
      // Deleting moves the later keys down one place, so the index stays: after key 1 goes, the
      // former key 2 is found at 1.
      continue;
    }
    ++i;
  }
  // With no event the removal above was the whole job, and it succeeds even if nothing matched.
  if (event == NOTIFICATION_EVENT_NONE) return true;
  const DWORD id = RegGetDword(HKEY_LOCAL_MACHINE, kApps, u"NextId", 1);
  // The counter moves on before the entry is written, so a failed write loses a number but does
  // not lead to its reuse.
  RegSetDword(HKEY_LOCAL_MACHINE, kApps, u"NextId", id + 1);
  const std::u16string key = KeyOf(id);
  return RegSetString(HKEY_LOCAL_MACHINE, key, u"Application", app) == ERROR_SUCCESS &&
         RegSetDword(HKEY_LOCAL_MACHINE, key, u"Event", static_cast<DWORD>(event)) == ERROR_SUCCESS;
}

bool CeGetUserNotificationHandles(Handle* out, DWORD capacity, DWORD* count) {
  DWORD n = 0;
  std::u16string name;
  for (DWORD i = 0; i < 100000 && RegEnumKey(HKEY_LOCAL_MACHINE, kApps, i, &name) == ERROR_SUCCESS; ++i) {
    DWORD id = 0;
    if (!ParseId(name, &id)) continue;
    if (out && n < capacity) out[n] = reinterpret_cast<Handle>(static_cast<uintptr_t>(id));
    // Counts on past the capacity: with 5 registrations and room for 2, two handles are written
    // and *count is 5. A null out just counts.
    ++n;
  }
  if (count) *count = n;
  return true;
}

bool CeGetUserNotification(Handle notification, DWORD size, DWORD* needed, uint8_t* buffer) {
  const DWORD id = IdOf(notification);
  if (id == 0 || !RegKeyExists(HKEY_LOCAL_MACHINE, KeyOf(id))) return false;
  const std::u16string app = RegGetString(HKEY_LOCAL_MACHINE, KeyOf(id), u"Application", u"");
  const DWORD event = RegGetDword(HKEY_LOCAL_MACHINE, KeyOf(id), u"Event", 0);
  const size_t text_at = sizeof(CE_NOTIFICATION_INFO_HEADER) + sizeof(CE_NOTIFICATION_TRIGGER);
  const size_t total = text_at + (app.size() + 1) * sizeof(char16_t);
  // Set before the buffer is checked, so a caller can pass a null buffer to learn the size and
  // then call again.
  if (needed) *needed = static_cast<DWORD>(total);
  if (!buffer || size < total) return false;
  auto* header = reinterpret_cast<CE_NOTIFICATION_INFO_HEADER*>(buffer);
  auto* trigger = reinterpret_cast<CE_NOTIFICATION_TRIGGER*>(buffer + sizeof(*header));
  // The trigger and text pointers lead into this buffer, so the record is valid only while the
  // buffer stays in place. The buffer must be aligned for the structures.
  auto* text = reinterpret_cast<char16_t*>(buffer + text_at);
  std::memcpy(text, app.c_str(), (app.size() + 1) * sizeof(char16_t));
  *trigger = CE_NOTIFICATION_TRIGGER{sizeof(*trigger), CNT_EVENT, event, text, nullptr};
  *header = CE_NOTIFICATION_INFO_HEADER{notification, 0, trigger, nullptr};
  return true;
}

bool CeClearUserNotification(Handle notification) {
  const DWORD id = IdOf(notification);
  if (id == 0 || !RegKeyExists(HKEY_LOCAL_MACHINE, KeyOf(id))) return false;
  return RegDeleteKey(HKEY_LOCAL_MACHINE, KeyOf(id)) == ERROR_SUCCESS;
}

bool SHCreateShortcut(const char16_t* shortcut, const char16_t* target) {
  const std::string path = MapPath(WView(shortcut));
  if (path.empty() || !target) return false;
  const size_t slash = path.rfind('/');
  // The result is not checked here; if the folder is lacking, the open below fails.
  if (slash != std::string::npos) MakeDirs(path.substr(0, slash));
  const std::u16string_view t = WView(target);
  // The length counts UTF-16 units, not the bytes written: "\App.exe" becomes "8#\App.exe".
  const std::string text = std::to_string(t.size()) + "#" + Narrow(t);
  // Replaces an existing file, but fails if the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // A short write counts as failure; the partial file stays.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace os
