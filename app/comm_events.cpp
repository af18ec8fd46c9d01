// Communication events and the SIP status texts (see comm_events.h).
#include "app/comm_events.h"

#include <iterator>

#include "app/call_control.h"
#include "app/comm/phone_api.h"
#include "app/dialing.h"
#include "app/lcd.h"
#include "app/messages.h"
#include "app/panels.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/kernel/text.h"
#include "platform/cellular.h"

namespace {

// Titles by source kind (rows 1 and 2 are replaced by the method name when shown).
const SipCodeText kSourceKinds[] = {{0, u"Message"}, {1, u"Received request"}, {2, u"< "}, {3, u"Timeout"}};

// Errors found locally (source kind 0).
const SipCodeText kLocalErrors[] = {
    {1, u"Dialed invalid SIP URI"}, {2, u"Invalid registrar address"}, {3, u"SDP Error in 200 OK for invite"},
    {4, u"SDP Error in Ack"},       {5, u"RTP Session Failed"},        {6, u"Unauthorized Realm"},
    {7, u"Invalid Auth Info"},
};

// Codes are matched by value through find, not by position. The two REGISTER constants further
// down, both 6, must stay equal to the code of the REGISTER row.
const SipCodeText kMethods[] = {
    {0, u"UNKNOWN"},   {1, u"ACK"},      {2, u"BYE"},      {3, u"CANCEL"},   {4, u"INVITE"},
    {5, u"OPTIONS"},   {6, u"REGISTER"}, {7, u"REFER"},    {8, u"SUBSCRIBE"}, {9, u"NOTIFY"},
    {10, u"INFO"},     {11, u"MESSAGE"}, {12, u"UPDATE"},  {13, u"BYE_REQ"}, {14, u"NOTIFY_REQ"},
};

// A status without a row, such as 180 or 200, yields an empty text, so the status line then shows
// the method name alone.
const SipCodeText kReasons[] = {
    {300, u"Multiple Choices"},
    {301, u"Moved Permanently"},
    {302, u"Moved Temporarily"},
    {305, u"Use Proxy"},
    {380, u"Alternative Service"},
    {400, u"Bad Request"},
    {401, u"Unauthorized"},
    {402, u"Payment Required"},
    {403, u"Forbidden"},
    {404, u"Not Found"},
    {405, u"Method Not Allowed"},
    {406, u"Not Acceptable"},
    {407, u"Proxy Auth. Req'd"},
    {408, u"Request Timeout"},
    {410, u"Gone"},
    {413, u"Req Entity Too Large"},
    {414, u"Req-URI Too Long"},
    {415, u"Unsupported Media Type"},
    {416, u"Unsupported URI Scheme"},
    {420, u"Bad Extension"},
    {421, u"Extension Required"},
    {422, u"Invalid MinSE"},
    {423, u"Interval Too Brief"},
    {480, u"Temporarily Unavailable"},
    {481, u"Call/Transaction Does Not Exist"},
    {482, u"Loop Detected"},
    {483, u"Too Many Hops"},
    {484, u"Address Incomplete"},
    {485, u"Ambiguous"},
    {486, u"Busy Here"},
    {487, u"Req Terminated"},
    {488, u"Not Acceptable Here"},
    {491, u"Req Pending"},
    {493, u"Undecipherable"},
    {500, u"Server Internal Error"},
    {501, u"Not Implemented"},
    {502, u"Bad Gateway"},
    {503, u"Service Unavailable"},
    {504, u"Server Time-out"},
    {505, u"Version Not Supported"},
    {513, u"Message Too Large"},
    {600, u"Busy Everywhere"},
    {603, u"Decline"},
    {604, u"Does Not Exist Anywhere"},
    {606, u"Not Acceptable"},
};

// Timers (source kind 3).
const SipCodeText kTimers[] = {
    {0, u"ACK wait timeout"},
    {1, u"OK for INVITE timeout"},
    {2, u"> CANCEL timeout"},
    {3, u"> INVITE timeout"},
    {4, u"for registration"},
    {6, u"Registration expiration"},
    {7, u"> REFER timeout"},
    {8, u"BYE wait timeout"},
    {9, u"> BYE timeout"},
    {10, u"Expires sent INVITE timeout"},
    {11, u"Expires recvd INVITE timeout"},
    {14, u"> MESSAGE timeout"},
};

// Must equal the code of the "for registration" row in kTimers: qxSipStatusText shows that row and
// raises register_now on the same number.
constexpr int kTimerRegistration = 4;
constexpr int kStatusUnavailable = 503;

// Deduces the row count from the array itself, so adding a row to a table needs no second change.
template <size_t N>
const char16_t* find(const SipCodeText (&table)[N], int code) {
  return qxSipCodeFind(table, N, code);
}

// The format must hold exactly one %s. The peer's text goes in as an argument, never as the
// format, so a percent sign in it is not read as a conversion; a null text becomes an empty one.
void status_format(const char16_t* format, const char16_t* text) {
  char16_t line[QX_TEXT_MAX];
  os::WFormat(line, QX_TEXT_MAX, format, text != nullptr ? text : u"");
  qxLcdStatusSet(line);
}

// A peer's text up to (not including) its last at-sign; the whole text without one.
void cut_at_last_at(const char16_t* text, char16_t* out, size_t capacity) {
  qxTextCopy(out, capacity, text);
  // SIZE_MAX marks "no at-sign", because 0 is a real position: "@host" is cut to an empty text.
  // With "a@b@host" the last hit wins and "a@b" remains. The scan runs over the copy, so an
  // at-sign beyond the capacity is not seen.
  size_t at = SIZE_MAX;
  for (size_t i = 0; out[i] != 0; ++i)
    if (out[i] == u'@') at = i;
  if (at != SIZE_MAX) out[at] = 0;
}

void buttons_refresh() { qxBtnStatesUpdate(static_cast<int>(g_app.call.connected.load())); }

// The registrar refused the account: a REGISTER answered 401, 403 or 407 after the
// credentials were sent (the user agent reports a challenge only when it cannot answer it).
bool credentials_refused(const QxSipStatus& info) {
  constexpr int kRegister = 6;
  // For the other kinds the status field holds a local error or timer code, so comparing it with
  // 401, 403 or 407 would be meaningless.
  if (info.source_kind != 1 && info.source_kind != 2) return false;
  return info.method == kRegister && (info.status == 401 || info.status == 403 || info.status == 407);
}

void sip_status_show(const QxSipStatus* info) {
  if (info == nullptr) return;
  // Runs ahead of the display filter below, so a refused account is still acted on when direct
  // dialling keeps the status off the screen.
  if (g_app.settings.bSIPregEna && credentials_refused(*info)) qxRegCredentialsRefused();
  // Without a registrar, or dialling directly, no SIP status is shown.
  if (!g_app.settings.bSIPregEna || g_app.settings.bSIPdirectDial) return;
  char16_t title[QX_TEXT_MAX];
  char16_t text[QX_TEXT_MAX];
  // More than a lookup: this call can also set service_unavailable or register_now, so removing it
  // would lose more than the text.
  qxSipStatusText(info, title, text);
  char16_t line[QX_TEXT_MAX];
  // A response (kind 2) with method 4 and status 486 becomes "S: INVITE Busy Here".
  os::WFormat(line, QX_TEXT_MAX, u"S: %s %s", title, text);
  qxLcdStatusSet(line);
  // The registration's own answers say nothing about the call being set up.
  constexpr int kRegisterMethod = 6;
  // The method is tested only for requests and responses; local errors and timers reach
  // qxCallStatusShown whatever their method field holds.
  if (!((info->source_kind == 1 || info->source_kind == 2) && info->method == kRegisterMethod)) qxCallStatusShown();
}

void xfer_show(const XferNotice* notice) {
  if (notice == nullptr) return;
  char16_t peer[QX_TEXT_MAX];
  qxTextCopy(peer, notice->peer);
  // A state outside 0 to 3 leaves the status line as it was.
  switch (notice->state) {
    case 0: qxLcdStatusText(u"transfer failed!"); break;
    case 1: status_format(u"called: %s ...", peer); break;
    case 2: status_format(u"xferring to %s ...", peer); break;
    case 3: status_format(u"xferred to %s ...", peer); break;
    default: break;
  }
}

void remote_media_show(os::LPARAM code) {
  switch (code) {
    case 13: qxLcdStatusText(u"remote audio off"); break;
    case 14:
      qxLcdStatusText(u"remote audio on, video off");
      // The blink is toggled, not set, so the on_hold test decides whether it may flip at all; a
      // toggle without it would start the blinking when there is no hold.
      if (g_app.call.on_hold) qxHoldBlinkToggle();
      break;
    case 15:
      qxLcdStatusText(u"remote audio and video off");
      // The order of the test matters: qxTransferSecondStep is called only when the call is not on
      // hold, and the blink flips only if it returns non-zero.
      if (!g_app.call.on_hold && qxTransferSecondStep()) qxHoldBlinkToggle();
      break;
    default: {
      char16_t line[QX_TEXT_MAX];
      os::WFormat(line, QX_TEXT_MAX, u"remote: unknown code %d", static_cast<int>(code));
      qxLcdStatusSet(line);
      break;
    }
  }
}

void digit_show(os::LPARAM digit) {
  // As a character, 33 would print as "!", so it is caught before the general case. Other values
  // are character codes: 53 shows "digit received: 5".
  if (digit == 33) {
    qxLcdStatusText(u"digit received: FLASH/HOOK");
    return;
  }
  char16_t line[QX_TEXT_MAX];
  os::WFormat(line, QX_TEXT_MAX, u"digit received: %c", static_cast<int>(static_cast<char16_t>(digit)));
  qxLcdStatusSet(line);
}

// Copies the values out because the record is valid only until qxPhoneNoticeDone, while
// g_rtcp_stats outlives the command.
void rtcp_copy(const RtcpNotice* notice) {
  if (notice == nullptr) return;
  g_rtcp_stats.jitter_ms = notice->jitter_ms;
  g_rtcp_stats.packets_lost = notice->packets_lost;
}

void session_timer_set(os::LPARAM seconds) {
  // Must precede the unsigned cast: -1 would otherwise be stored as 4294967295 seconds.
  if (seconds < 0) seconds = 0;
  g_app.settings.dwSIPsessiontimer = static_cast<uint32_t>(seconds);
  qxCommLinkSessionTimer(static_cast<int>(seconds));
  // Comes after the assignment so that the new value is the one in the settings when they are
  // saved.
  qxSettingsSave();
}

void ringing_name(const char16_t* text) {
  // Replaces the stored caller text as well as the display. A null or empty name becomes "Unknown
  // caller", and the text is kept whole, with its host part.
  qxTextCopy(g_app.caller_uri, text != nullptr && text[0] != 0 ? text : u"Unknown caller");
  status_format(u"ringing: %s ...", g_app.caller_uri);
}

}  // namespace

// Linear search in which the first matching row wins, so rows may stand in any order and codes may
// have gaps. The result is never null: a missing table or code gives an empty text that callers
// can copy unchecked.
const char16_t* qxSipCodeFind(const SipCodeText* table, size_t rows, int code) {
  if (table == nullptr) return u"";
  for (size_t i = 0; i < rows; ++i)
    if (table[i].code == code) return table[i].text;
  return u"";
}

// Both buffers must hold QX_TEXT_MAX characters, as no capacity is passed. They are emptied before
// the null check, so a null info or an unknown source kind leaves empty texts, not old contents.
void qxSipStatusText(const QxSipStatus* info, char16_t* title, char16_t* text) {
  if (title != nullptr) title[0] = 0;
  if (text != nullptr) text[0] = 0;
  if (info == nullptr || title == nullptr || text == nullptr) return;
  switch (info->source_kind) {
    case 0:
      qxTextCopy(title, QX_TEXT_MAX, find(kSourceKinds, 0));
      qxTextCopy(text, QX_TEXT_MAX, find(kLocalErrors, info->status));
      break;
    case 2:
      // Only a response raises this flag; a request (kind 1) enters below it and shares just the
      // lookups. Nothing here clears it again.
      if (info->status == kStatusUnavailable) g_app.service_unavailable = 1;
      [[fallthrough]];
    case 1:
      qxTextCopy(title, QX_TEXT_MAX, find(kMethods, info->method));
      qxTextCopy(text, QX_TEXT_MAX, find(kReasons, info->status));
      break;
    case 3:
      qxTextCopy(title, QX_TEXT_MAX, find(kSourceKinds, 3));
      qxTextCopy(text, QX_TEXT_MAX, find(kTimers, info->status));
      // Registration timer expiry is passed on as a flag; this function does not register by
      // itself.
      if (info->status == kTimerRegistration) g_app_flags.register_now = 1;
      break;
    default: break;
  }
}

void qxVoicemailShow() {
  char16_t name[QX_TEXT_MAX] = {};
  qxCellOperatorGet(name);
  // Together with the zeroed array this guarantees a terminated name, even if the call above fills
  // it to the end or writes nothing.
  name[QX_TEXT_MAX - 1] = 0;
  const uint32_t unread = qxVoicemailCountGet();
  char16_t line[QX_TEXT_MAX];
  // With the operator name "Net", 3 unread gives "Net: 3 new messages", 1 gives "Net: 1 new
  // message", and 0 gives just "Net".
  if (unread >= 2) os::WFormat(line, QX_TEXT_MAX, u"%s: %d new messages", name, static_cast<int>(unread));
  else if (unread == 1) os::WFormat(line, QX_TEXT_MAX, u"%s: %d new message", name, 1);
  else os::WFormat(line, QX_TEXT_MAX, u"%s", name);
  qxLcdLine2Set(line);
}

// Tells which commands carry a pointer in lParam and not a plain number. A command added to
// qxCommEventCommand with a pointer cast belongs in this list too. Some ids here are not handled
// by that function.
int qxNoticeCarriesRecord(unsigned id) {
  switch (id) {
    case QXCMD_SIP_STATUS:
    case QXCMD_XFER_STATE:
    case QXCMD_RTCP_STATS:
    case QXCMD_MESSAGE_RECEIVED:
    case QXCMD_REMOTE_RINGING:
    case QXCMD_PEER_TEXT_A:
    case QXCMD_PEER_TEXT_B:
    case QXCMD_RINGING_NAME:
      return 1;
    default:
      return 0;
  }
}

// Returns 1 when the command was handled here and 0 when it is left to the caller. Pointers in
// lParam are read only during the call and never kept.
int qxCommEventCommand(os::HWND window, unsigned id, os::LPARAM lParam) {
  switch (id) {
    case QXCMD_AUDIO_STARTED:
      // A start that arrives when no call is dialling, connected, incoming or hanging up leaves
      // media_idle alone, so a late notice does not mark the media as busy.
      if (g_app.call.dialling || g_app.call.connected || g_app.call.incoming_kind || g_app.call.hanging_up) {
        g_app.call.media_idle = 0;
        buttons_refresh();
      }
      return 1;
    case QXCMD_AUDIO_STOPPED:
      // With video receive or send enabled, the end of audio does not make the media idle;
      // QXCMD_VIDEO_STOPPED does so under the opposite condition.
      if (!g_app.settings.bVideoRx && !g_app.settings.bVideoTx) {
        g_app.call.media_idle = 1;
        buttons_refresh();
      }
      return 1;
    case QXCMD_VIDEO_STARTED:
      g_app.call.media_idle = 0;
      buttons_refresh();
      // Posted, not called, so the button command is handled from the message queue after this one
      // has returned.
      os::PostMessage(window, os::WM_COMMAND, QXBTN_VIDEO, 0);
      return 1;
    case QXCMD_VIDEO_STOPPED:
      if (g_app.settings.bVideoRx || g_app.settings.bVideoTx) {
        g_app.call.media_idle = 1;
        buttons_refresh();
      }
      os::PostMessage(window, os::WM_COMMAND, QXBTN_KEYPAD, 0);
      return 1;
    case QXCMD_REG_STATE: qxRegStateHandle(lParam); return 1;
    case QXCMD_RTCP_STATS: rtcp_copy(reinterpret_cast<const RtcpNotice*>(lParam)); return 1;
    case QXCMD_DIGIT_RECEIVED: digit_show(lParam); return 1;
    case QXCMD_REMOTE_RINGING: {
      char16_t who[QX_TEXT_MAX];
      // A peer text "alice@host" is shown as "ringing: alice ...".
      cut_at_last_at(reinterpret_cast<const char16_t*>(lParam), who, QX_TEXT_MAX);
      status_format(u"ringing: %s ...", who);
      return 1;
    }
    case QXCMD_CALL_HELD: qxLcdStatusText(u"call on hold..."); return 1;
    case QXCMD_XFER_STATE: xfer_show(reinterpret_cast<const XferNotice*>(lParam)); return 1;
    case QXCMD_SIP_STATUS: sip_status_show(reinterpret_cast<const QxSipStatus*>(lParam)); return 1;
    case QXCMD_REMOTE_MEDIA: remote_media_show(lParam); return 1;
    case QXCMD_SESSION_TIMER: session_timer_set(lParam); return 1;
    case QXCMD_LCD_INFO: qxCellSignalShow(static_cast<int>(lParam)); return 1;
    case QXCMD_VOICEMAIL: qxVoicemailShow(); return 1;
    case QXCMD_RINGING_NAME: ringing_name(reinterpret_cast<const char16_t*>(lParam)); return 1;
    default: return 0;
  }
}
