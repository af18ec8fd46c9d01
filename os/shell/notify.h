// The system's notification database (programs registered to run at a system event, such
// as the device waking up) and shell shortcut files.
//
// Registrations are kept in the registry (HKEY_LOCAL_MACHINE "System\Notifications\Apps",
// one sub key per registration with "Application" and "Event"), so they outlive the program
// and other processes of the user see them. A shortcut is a small text file, the target's
// length, "#", and the target.
#pragma once

#include <cstdint>

#include "os/kernel/core.h"

namespace os {

inline constexpr long NOTIFICATION_EVENT_NONE = 0;
inline constexpr long NOTIFICATION_EVENT_WAKEUP = 11;
inline constexpr DWORD CNT_EVENT = 1;

// Registers `application` (a command text: path and arguments) to run at `event`; with
// NOTIFICATION_EVENT_NONE removes every registration of exactly that text. false for an
// empty text or one longer than 260 characters.
bool CeRunAppAtEvent(const char16_t* application, long event);

struct CE_NOTIFICATION_TRIGGER {
  DWORD dwSize;
  DWORD dwType;   // CNT_EVENT
  DWORD dwEvent;
  const char16_t* lpszApplication;  // points into the same buffer
  const char16_t* lpszArguments;    // null
};
struct CE_NOTIFICATION_INFO_HEADER {
  Handle hNotification;
  DWORD dwStatus;
  CE_NOTIFICATION_TRIGGER* pcent;
  void* pceun;  // null: these registrations show nothing to the user
};

// Handles of every registration, at most `capacity` of them into `out`; *count gets how
// many there are in all. false when the database cannot be read.
bool CeGetUserNotificationHandles(Handle* out, DWORD capacity, DWORD* count);
// The registration's record (header, trigger, application text) into `buffer` of `size`
// bytes; *needed gets the size it takes. false when it does not fit or the handle is unknown.
bool CeGetUserNotification(Handle notification, DWORD size, DWORD* needed, uint8_t* buffer);
bool CeClearUserNotification(Handle notification);

// Writes the shortcut file (a handheld path) pointing at `target`; false when it cannot.
bool SHCreateShortcut(const char16_t* shortcut, const char16_t* target);

}  // namespace os
