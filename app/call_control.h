// Call control in the main window: the five commands that carry a call (QXCMD_DIAL places or
// answers, QXCMD_INCOMING_CALL announces a ringing call, QXCMD_CALL_CONNECTED and
// QXCMD_CALL_ENDED come from the notices, QXCMD_HANGUP ends or declines), the incoming-call
// alert (vibration, ring sound, status-line blink, the ringing bubble) and the closing of
// what must not cover a ringing call.
//
// User-interface thread only. The handlers keep the call-state words of AppState and drive
// communication through the link of app/startup.h (qxCommLinkCall*). Cellular calls take the
// same paths through the cellular-line helpers, which are inert here. Texts from the caller
// (name, address) reach the bubble's HTML only escaped.
#pragma once

#include <cstddef>

#include "os/user/window.h"

// The ringing bubble's notification id and its Answer and Ignore commands.
constexpr unsigned QX_RING_BUBBLE_ID = 3091;

// One call-control command (QXCMD_DIAL, QXCMD_INCOMING_CALL, QXCMD_CALL_CONNECTED,
// QXCMD_HANGUP, QXCMD_CALL_ENDED): 1 when the id was one of them (handled), else 0.
int qxCallCommand(os::HWND window, unsigned id, os::LPARAM lParam);

// The incoming-call alert: 10 VoIP or 20 cellular switches it on, 0 off.
void qxCallAlert(int kind);

// Closes the dialogs and lists that must not cover a ringing call.
void qxCallDialogsClose();
// The same without switching the video view off: the dialogs close and the preview stops.
void qxCallDialogsDismiss();

// The ringing bubble's HTML for a VoIP call (name, address up to its last at-sign) or a
// cellular one (the caller text in `name`), both escaped; and whether the bubble is up.
void qxRingBubbleHtml(int kind, const char16_t* name, const char16_t* uri, char16_t* out, size_t capacity);
bool qxRingBubbleShown();

// A SIP status text was shown: while a call is being set up it is the reason the call
// fails, and the call's end keeps it on the status line.
void qxCallStatusShown();

// WM_CLOSE during a call: asks whether to hang up; Yes hangs up and closes once the call is
// down. true when the question was asked (the window stays either way).
bool qxCallCloseAsk(os::HWND window);
