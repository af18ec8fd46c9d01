// The main window of class "ZenvaroDuvra": the one place where window messages, the private
// QXM_ messages, the keys, the commands and the timers meet. User-interface thread only;
// other threads post to it, and a second instance or the contacts add-in send it
// QXM_CALL_REQUEST.
//
// Commands whose handlers come with the calls, the dialogs and communication are received
// and ignored here until those handlers exist.
#pragma once

#include "os/user/window.h"

extern const char16_t QX_MAIN_CLASS[];  // "ZenvaroDuvra"
extern const char16_t QX_MAIN_TITLE[];  // "Zenvaro Duvra™"

os::LRESULT qxMainWndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);

// What another program may deliver to the phone's windows: everything the window layer
// lets through except the messages whose lParam points at the phone's own records (the
// notices' commands and the fetched picture's path), which only the phone posts.
bool qxMainOutsideAllowed(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);

// The start-up messages (QXM_APP_INIT, QXM_STAGE_DONE).
void qxAppInit(os::HWND window);
void qxStageDone(os::HWND window);
// Orderly shutdown (WM_CLOSE outside a call).
void qxMainShutdown(os::HWND window);
