// The main screen's keypad and dial box: the command pre-handler that runs the on-screen
// keys, the text panel's buttons, the dial-box service codes and the transfer procedure
// before the main window's own dispatch; the dial-box editing used by the keys, typed
// characters, the call log and speed dial.
//
// User-interface thread only. The dial box is g_app.dial_box; keys and typed characters
// put at most QX_DIALBOX_KEYS characters into it, the terminator always kept.
#pragma once

#include <cstdint>

#include "os/user/window.h"

// Duration of a touch tone sent by a key (ms).
constexpr int QX_KEY_TONE_MS = 400;

// One WM_COMMAND seen before the main window's dispatch: 1 consumed, 0 for the main window
// to handle. The id is the low 16 bits of wParam; lParam is the sending control or 0.
int qxCmdPreHandle(uintptr_t instance, os::HWND window, os::WPARAM wParam, os::LPARAM lParam);

// A character typed on the keyboard (WM_CHAR).
void qxDialBoxKey(char16_t character);
// Appends one character while the dial box holds fewer than QX_DIALBOX_KEYS, then shows it.
void qxDialBoxAppend(char16_t character);
// Removes the last character when there is one and shows the dial box.
void qxDialBoxBack();
// Touch tones in the dial box: Begin keeps the box as it is before the first tone of a call
// is appended (or before a ringing call empties it); End (the call has ended) gives the box
// that text back, so TALK redials the number without the tones.
void qxDialBoxTonesBegin();
void qxDialBoxTonesEnd();
// One press of the transfer key during a connected call (the dial box is the target).
void qxCallTransferAsk();
