// What the user agent calls outside itself: the media engine's session functions and words,
// and the application's notice functions. The product links the media engine and the
// application; the duvra-ua driver links console implementations of both (cli/), the tests
// link the recording fakes of tests/support.
//
// Every notice function runs on the user-agent thread, returns at once and copies what it
// keeps: nothing handed to it stays valid after the call.
#pragma once

#include <atomic>
#include <cstdint>

#include "sip/records.h"
#include "ua/records.h"

// ---------------------------------------------------------------------------------------------
// Media engine

// (event, first value, second value): 10 no media within the time-out, 20 session started
// (0 audio, 1 video), 21 session ended, 30 receiver report (jitter, lost), 40 RFC 2833 digit.
using MediaEventCallback = void (*)(int event, int value1, int value2);

enum MediaEventCode : int {
  MEDIA_EVENT_TIMEOUT = 10,
  MEDIA_EVENT_STARTED = 20,
  MEDIA_EVENT_ENDED = 21,
  MEDIA_EVENT_RTCP = 30,
  MEDIA_EVENT_DIGIT = 40,
};

// The words of a media session the user agent reads and writes directly. The running and
// stopping words are written by the media threads; the tone, telephone-event and placement
// words by the application's threads through the phone core.
struct MediaSession {
  std::atomic<int32_t> running;
  std::atomic<int32_t> stopping;
  std::atomic<int32_t> tone_code;      // keypad code 1-12 of the in-band tone
  std::atomic<int32_t> tone_duration;  // ms
  std::atomic<int32_t> tone_state;     // -1 start; above 0 a tone is playing
  std::atomic<int32_t> telephone_events;  // 1 when RFC 2833 events are enabled
  std::atomic<char> rfc2833_digit;        // cleared by the send path once sent
  std::atomic<uint16_t> rfc2833_duration;
  // 1 while either side holds the call (written by the user agent): a held call receives
  // nothing, so the engine's no-media time-out does not run then.
  std::atomic<int32_t> held;
  // 1 while this side holds the call (written by the user agent): nothing of the captured
  // sound is sent until the call is resumed.
  std::atomic<int32_t> muted;
  char local_address[32];
  uintptr_t owner_window;
  uintptr_t instance;
  int32_t left, top, width, height;
  int32_t video_option;
  int32_t voice_switches[8];
};

MediaSession* qxMediaAudioSession();
MediaSession* qxMediaVideoSession();

// 1 when the session was started (a failed set-up ends with event 21 later); 0 when nothing
// was started (a session runs already, or the earlier one did not end in time).
int qxMediaAudioStart(MediaEventCallback callback, uintptr_t context, const char* remote_address,
                      uint16_t local_port, uint16_t remote_port, const char* decoder,
                      const char* encoder, int rate, int receive_ptime, int send_ptime,
                      int playback_buffers, int capture_buffers, int telephone_events,
                      uint8_t telephone_event_payload, int media_timeout);
// 0 when nothing ran, else 1 after the session has ended.
int qxMediaAudioStop();
// 0 when the receive and send flags are both 0 or nothing was started, else 1.
int qxMediaVideoStart(const char* remote_address, uint16_t local_port, uint16_t remote_port,
                      const char* codec, int receive, int send, int adaptive, int bit_rate,
                      int cif);
int qxMediaVideoStop();

// ---------------------------------------------------------------------------------------------
// Application notices (texts widened to UTF-16 by the user agent, at most 299 units)

// Window command numbers the notices post to the main window.
enum QxCommand : int {
  QXCMD_INCOMING_CALL = 2145,
  QXCMD_CALL_CONNECTED = 2146,
  QXCMD_CALL_ENDED = 2148,
  QXCMD_AUDIO_STARTED = 2154,
  QXCMD_AUDIO_STOPPED = 2155,
  QXCMD_VIDEO_STARTED = 2156,
  QXCMD_VIDEO_STOPPED = 2157,
  QXCMD_REG_STATE = 2158,
  QXCMD_RTCP_STATS = 2159,
  QXCMD_DIGIT_RECEIVED = 2164,
  QXCMD_REMOTE_RINGING = 2165,
  QXCMD_CALL_HELD = 2166,
  QXCMD_XFER_STATE = 2167,
  QXCMD_SIP_STATUS = 2168,
  QXCMD_REMOTE_MEDIA = 2169,
  QXCMD_MESSAGE_RECEIVED = 2170,
  QXCMD_SESSION_TIMER = 2171,
  QXCMD_PEER_TEXT_A = 2172,
  QXCMD_PEER_TEXT_B = 2173,
};

// The word posted with the incoming, connected and ended notices of a SIP call.
constexpr int QX_NOTICE_VOIP = 10;

// End reasons of qxPhoneCallEndStatus and qxPhoneAuthFailed.
constexpr int QX_END_DECLINED = 0;
constexpr int QX_END_FAILED = 3;
constexpr int QX_END_BUSY = 15;
constexpr int QX_END_UNAVAILABLE = 23;

// The application's media-event callback handed to ua_core_start.
void qxPhoneMediaEvent(int event, int value1, int value2);

void qxPhoneIncomingCall(const char16_t* uri, const char16_t* display_name);
void qxPhoneConnected(const char16_t* uri, const char16_t* display_name);
void qxPhoneRemoteRinging(const char16_t* uri);
void qxPhoneToneStop(const char16_t* display_name, int value1, int value2);
void qxPhoneStatusPost(const SipStatusInfo* info);
void qxPhoneCallEndStatus(const SipStatusInfo* info, int end_reason);
void qxPhoneAuthFailed(const SipStatusInfo* info, const char16_t* reason, int end_reason);
void qxPhoneRegState(int state, const char16_t* text, const SipStatusInfo* info);
void qxPhoneSessionTimerPost(const char* interval);
void qxPhoneRemoteMedia(int code);
void qxPhoneHeld();
// kind 10 with a status record; kinds 20-23 with a text (either may be null).
void qxPhoneXferState(int kind, const SipStatusInfo* info, const char16_t* text);
void qxPhonePeerTextAPost(const char16_t* text);
void qxPhonePeerTextBPost(const char16_t* text);
// Body parts of a received request or response; kind 0 MESSAGE, 1 INVITE, 2 NOTIFY, 3 INFO,
// 4 response. 1 taken; 0 refused, with the accepted types, encodings and languages written
// into the three texts (255 bytes each, terminated); 2 busy: too many received messages
// still wait for the application (the request is answered 486).
int qxPhoneMessageIn(const SipBodyPart* parts, int count, const char16_t* sender,
                     char* accept_types, char* accept_encodings, char* accept_languages,
                     int kind);
// The outcome of a message the user agent sent: 0 delivered; non-zero failed, with the
// peer's Accept, Accept-Language and Accept-Encoding texts when it listed them (else null).
void qxPhoneContentRefused(int result, const char* accept, const char* accept_language,
                           const char* accept_encoding);
void qxPhoneDigitIn(char digit);
// 1 when the application is busy and takes no new call (a new incoming call is then refused
// 486); 0 when it is free. Asked on the user-agent thread for each new incoming call.
int qxPhoneBusy();
