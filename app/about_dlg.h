// The About dialog (template 103: version and the handheld's identity in an HTML view,
// rebuilt whenever the dialog changes size) and the Configuration dialog (template 145: the
// provisioning server and account; ends with 1 after "Apply", 0 otherwise). Both are
// full-screen, stop the idle timer while open and record themselves in CallState so an
// incoming call can close them. The password field is a password edit; a provisioning
// server that is neither a dotted IPv4 address nor a host name is refused with a message.
// User-interface thread only.
#pragma once

#include "os/user/dialog.h"

os::INT_PTR qxAboutDlgProc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
os::INT_PTR qxProvisionDlgProc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);

// The About page's markup for the current handheld (what the HTML view is fed).
void qxAboutPageFormat(char16_t* out, size_t capacity);
// The About dialog's HTML view while it is open, else null.
os::HWND qxAboutHtmlView();
