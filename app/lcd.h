// The LCD panel at the top of the main screen: the dial-box display, the second line, the
// status line, the call time, the service indicator and the two signal bars; how each text is
// cut, the nine colour schemes and the colours of every main-screen control.
//
// All setters run on the user-interface thread (worker threads set the status line through
// qxLcdStatusSet as well; the control layer serialises the text change). A setter's text is
// a caller's buffer of at least QX_TEXT_MAX characters and is cut in that buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/gdi/gdi_types.h"
#include "os/user/window.h"

// Cut limits: a text longer than the limit keeps its first `limit` characters and gets "...".
constexpr size_t QX_LCD_STATUS_KEEP = 34;
constexpr size_t QX_LCD_LINE2_KEEP = 35;
constexpr size_t QX_LCD_SERVICE_KEEP = 19;
constexpr size_t QX_LCD_DIALBOX_SHOWN = 15;

struct LcdScheme {
  os::COLORREF text;
  os::COLORREF background;
};

// --- Text rules (no window needed) ---
// Cuts text (a buffer of `capacity` characters) when it has more than `keep` characters: the
// first `keep` stay and "..." is appended, within the buffer.
void qxLcdTextCut(char16_t* text, size_t capacity, size_t keep);
// Replaces every '&' by '+' (the second line shows no mnemonics).
void qxLcdAmpersandReplace(char16_t* text);
// The part of the dial box the display shows: the whole text up to 15 characters, else the
// last 15.
const char16_t* qxDialBoxTail(const char16_t* dial_box);
// "%.2d:%.2d" of the minutes and seconds from start_tick to now_tick (the minutes are not
// limited to two digits; the 32-bit tick count may wrap in between).
void qxCallTimeFormat(uint32_t start_tick, uint32_t now_tick, char16_t* out, size_t capacity);
// The colour scheme for the setting value on the model (values above 8 take scheme 5).
LcdScheme qxLcdSchemeGet(uint32_t value, int device_model);

// --- Setters on the controls ---
void qxLcdColorSet();
void qxLcdStatusSet(char16_t* text);
void qxLcdLine2Set(char16_t* text);
void qxLcdServiceSet(char16_t* text);
void qxLcdCallTime(uint32_t start_tick);
void qxCellSignalShow(int value);
void qxWlanSignalShow(int value);
void qxDialBoxSet(const char16_t* text);
void qxDialBoxShow();
void qxDialBoxClear();
void qxLcdStatusHighlight(int on);
void qxLcdInvertToggle();
void qxLcdVisibilitySet();
// Convenience for fixed texts: copies into a field-sized buffer and sets the status line.
void qxLcdStatusText(const char16_t* text);
// The main window's WM_CTLCOLOR* answer for one control.
os::HBRUSH qxCtlColor(os::HDC dc, os::HWND control);

// Module state, read by the main screen.
int qxLcdInverse();
int qxLcdHighlight();
void qxLcdFlagsClear();
// Deletes the two LCD brushes (teardown).
void qxLcdBrushesDelete();
