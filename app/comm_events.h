// Communication events on the main window: the WM_COMMAND numbers 2154-2176 that the notices
// and the media events post (media sessions, registration, RTCP figures, received digits,
// remote ringing, hold, transfer progress, SIP status lines, the remote party's media, a
// session interval, received bodies and ring hints), turned into call-state changes and
// status-line texts; and the SIP status-text tables that turn a status record into a short
// title and text.
//
// User-interface thread only. The record or text a command's lParam points at belongs to
// the notices and stays valid while the command is handled (qxCommNoticeBegin/Done around
// it); nothing here keeps a pointer to it. Titles and texts are written into buffers of
// QX_TEXT_MAX characters, cut with their terminator kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/user/window.h"

struct QxSipStatus;

// One row of a status-text table.
struct SipCodeText {
  uint16_t code;
  const char16_t* text;
};

// The text of `code` in the table of `rows` rows; "" when the code is not in it.
const char16_t* qxSipCodeFind(const SipCodeText* table, size_t rows, int code);

// Title and text of a status record (both empty first; both stay empty for an unknown
// source kind). A response of 503 sets the service-unavailable flag; the registration's
// timer (code 4) sets register now.
void qxSipStatusText(const QxSipStatus* info, char16_t* title, char16_t* text);

// The voicemail line on the second status line (the operator name and unread count).
void qxVoicemailShow();

// 1 for the commands whose lParam points at a record or text of the notices (status,
// transfer, RTCP figures, received bodies, ringing and peer texts, the ringing name): such
// an lParam is followed only after the notices have vouched for it.
int qxNoticeCarriesRecord(unsigned id);

// One communication-event command: 1 when the id was one of them (handled), else 0.
int qxCommEventCommand(os::HWND window, unsigned id, os::LPARAM lParam);
