// The phone-API adapter: the seam between the application (UTF-16 texts, window messages) and
// the user agent (8-bit texts, numbered commands, events).
//
// Downwards each operation narrows its texts and calls one phone-core function of the user
// agent. Upwards the notice functions the user agent calls (ua/neighbours.h) post WM_COMMAND
// to the main window. A notice that carries data posts a record of its own, allocated per
// notice, so that a second notice of the same kind never overwrites what the window has not
// read yet: the window reads it through the lParam while handling the command and then hands
// it back with qxPhoneNoticeDone. Incoming and connected calls post the notice word; their
// caller texts are queued and copied into the caller buffers on the window's thread by
// qxPhoneNoticeBegin, just before the window handles the command.
#pragma once

#include <cstdint>

#include "os/user/window.h"

constexpr int QX_PHONE_TEXT_MAX = 260;        // UTF-16 texts of the notice records
constexpr int QX_IM_BODY_MAX = 32784;         // body bytes of a received message

// QXCMD_SIP_STATUS: source kind (0 command or local error, 1 request, 2 response, 3 timer),
// method code, status or timer or error code.
struct QxSipStatus {
  int32_t source_kind;
  int32_t method;
  int32_t status;
};

// QXCMD_XFER_STATE: 0 failed, 1 called, 2 transferring, 3 transferred, and the peer text.
struct XferNotice {
  int state;
  char16_t peer[QX_PHONE_TEXT_MAX];
};

// QXCMD_RTCP_STATS.
struct RtcpNotice {
  int jitter_ms;
  int packets_lost;
};

// QXCMD_MESSAGE_RECEIVED: kind 1 a body delivered, kind 0 a refused sent message.
struct ImMessage {
  int kind;
  int result;
  int body_length;
  uint8_t body[QX_IM_BODY_MAX];
  char16_t disposition[QX_PHONE_TEXT_MAX];
  char16_t encoding[QX_PHONE_TEXT_MAX];
  char16_t language[QX_PHONE_TEXT_MAX];
  char16_t content_type[QX_PHONE_TEXT_MAX];
  char16_t mime_version[QX_PHONE_TEXT_MAX];
  char16_t sender[QX_PHONE_TEXT_MAX];
  char16_t accept[QX_PHONE_TEXT_MAX];
  char16_t accept_language[QX_PHONE_TEXT_MAX];
  char16_t accept_encoding[QX_PHONE_TEXT_MAX];
};

// Window side: call qxPhoneNoticeBegin before and qxPhoneNoticeDone after handling a
// WM_COMMAND. The lParam of QXCMD_SIP_STATUS points at a QxSipStatus, of QXCMD_XFER_STATE
// at an XferNotice, of QXCMD_RTCP_STATS at an RtcpNotice, of QXCMD_MESSAGE_RECEIVED at an
// ImMessage, of QXCMD_REMOTE_RINGING, QXCMD_PEER_TEXT_A and QXCMD_PEER_TEXT_B at a UTF-16
// text; they stay valid until qxPhoneNoticeDone. qxPhoneNoticeBegin returns 0 for a command
// that should carry a record when its lParam is not a record posted with that command and
// not yet taken (a forged or repeated post): the command must then be dropped unread, and
// not handed back. For every other command it returns 1. qxPhoneNoticeDone frees only
// records the notices posted.
int qxPhoneNoticeBegin(unsigned command, os::LPARAM lParam);
void qxPhoneNoticeDone(unsigned command, os::LPARAM lParam);
// Where the notices go: the main window, the notice word and the caller buffers (set by
// qxPhoneStart; a null window stops the posts). A null window also frees the records posted
// and not yet taken: a window about to go away never reads them (its posted messages go with
// it), and their commands, should they still come, are then dropped unread.
void qxPhoneNoticeTargetSet(os::HWND window, int notice_word, char16_t* caller_name,
                            char16_t* caller_uri);
// Call-end notices posted and not yet handled by the window (its call state is then that of
// a call that is over).
int qxPhoneEndsPending();
// Records handed out and not yet handed back (for tests and the shutdown).
int qxPhoneNoticesOutstanding();

// Downward operations.
// Starts the user agent: 1 when it runs, 0 when its stack could not start (no socket on the
// local address, no thread); nothing runs then and the notices go nowhere.
int qxPhoneStart(os::HWND window, int notice_word, const char16_t* local_address,
                 char16_t* caller_name, char16_t* caller_uri, int log);
int qxPhoneStop();
int qxPhoneAddressSet(os::HWND window, const char16_t* local_address);
void qxPhoneSessionTimerSet(int seconds);
void qxPhoneServerModeSet(int nat, int server_mode, int rport, const char16_t* guid);
void qxPhoneBandwidthSet(int value);
void qxPhoneDtmfModeSet(int mode);
void qxPhoneAttendedXferSet(int flag);
void qxPhoneAudioSet(int wmmx, int wave_in, int wave_out, const char16_t* codec, int send_size,
                     int receive_size, int audio_option, int buffer_count, int jitter,
                     int single_codec, int symmetric_codec, int rtp_timeout, int agc, int aec,
                     int nc, int level_detector, int echo_delay);
void qxPhoneVideoWindowSet(os::HWND window, uintptr_t instance, int x, int y, int width, int height);
void qxPhoneVideoOptionSet(int option);
void qxPhoneVideoRxSet(int receive, int cif, const char16_t* codec, int rate);
void qxPhoneVideoTxSet(int send, int rate, int adaptive);
void qxPhoneAcceptSet(const char16_t* types, const char16_t* encodings, const char16_t* languages);
void qxPhoneAccountSet(const char16_t* user, const char16_t* password, const char16_t* realm);
void qxPhoneLineSet(const char16_t* user_name, const char16_t* alias, const char16_t* proxy,
                    const char16_t* proxy_port, const char16_t* registrar,
                    const char16_t* registrar_port, const char16_t* ttl);
int qxPhoneCall(int call_up, const char16_t* uri);
int qxPhoneAnswer(int call_up, int answer);
void qxPhoneHangup(int word);
int qxPhoneHold(int call_up);
void qxPhoneTransfer(const char16_t* target);
void qxPhoneMessageSend(const char16_t* target, const char16_t* content_type, const char* body,
                        int body_length, const char16_t* disposition, const char16_t* encoding,
                        const char16_t* language, const char16_t* mime_version);
int qxPhoneDtmf(int call_up, char16_t digit, int duration_ms);
// Hands a file holding one SIP message to the user agent's test parse (both texts narrowed
// to 260 bytes). 1 when it parsed, 0 when not.
int qxPhoneTestOpen(const char16_t* file_name, const char16_t* mode);

// 1 when the value passes the list (blank, semicolon, comma, line end or tab separated; the
// item "empty" stands for an empty value), else 0. A value is compared whole, without its
// parameters and without case.
int qxPhoneAcceptMatch(const char* value, const char* list);
