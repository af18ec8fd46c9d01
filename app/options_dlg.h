// The Options dialog (template 105): a tab control with the pages "General" and "Comms",
// each a modeless child dialog made on first use from the template of the screen shape.
// The pages write AppState's settings as the user changes them; text fields are taken when
// a page closes, after they were checked: a port is 1-65535, a lifetime 1-604800 seconds, a
// server a dotted IPv4 address or a host name. "Done" with a bad value shows what is wrong,
// puts the old value back and keeps the dialog open; a page closed any other way keeps the
// old value of a bad field. The password field is a password edit: its text is never shown,
// logged or copied to another control.
// User-interface thread only.
#pragma once

#include "os/user/dialog.h"

os::INT_PTR qxOptionsDlgProc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
os::INT_PTR qxOptionsGeneralDlgProc(os::HWND page, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
os::INT_PTR qxOptionsCommsDlgProc(os::HWND page, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
// Makes the page (0 General, 1 Comms) on first use and shows it, hiding the other.
void qxOptionsPageShow(os::HWND tab, int page);
// The page window (0 or 1) while the dialog is open, else null.
os::HWND qxOptionsPage(int page);

// Checks of typed values: a decimal port 1-65535; a registration lifetime 1-604800
// seconds; a server: a strict dotted IPv4 address or a host name (labels of letters,
// digits and inner hyphens, up to 63 characters each, 253 in all, not all digits).
bool qxPortTextValid(const char16_t* text);
bool qxTtlTextValid(const char16_t* text);
bool qxHostTextValid(const char16_t* text);
