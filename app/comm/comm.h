// The communication facade: the user interface fills one CommConfig from the settings and
// drives communication through these functions only; they call the phone-API adapter
// (phone_api.h), the signal-processing library binding and the platform helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "os/user/window.h"

constexpr int QX_COMM_TEXT = 260;

struct CommConfig {
  os::HWND window;
  uintptr_t instance;
  char16_t title[QX_COMM_TEXT];
  char16_t local_address[20];
  int notice_word;
  int standby_enabled;
  int standby_minutes;
  char16_t* caller_name;
  char16_t* caller_uri;
  char16_t user_name[QX_COMM_TEXT];
  char16_t alias[QX_COMM_TEXT];
  int ua_log;
  int registration_enabled;
  int rport;
  char16_t guid[QX_COMM_TEXT];
  int session_timer;
  char16_t outbound_proxy[QX_COMM_TEXT];
  char16_t outbound_proxy_port[QX_COMM_TEXT];
  char16_t registrar[QX_COMM_TEXT];
  char16_t registrar_port[QX_COMM_TEXT];
  char16_t ttl[QX_COMM_TEXT];
  int account_present;
  char16_t account_user[QX_COMM_TEXT];
  char16_t account_password[QX_COMM_TEXT];
  char16_t account_realm[QX_COMM_TEXT];
  int message_enabled;
  char16_t message_content_type[QX_COMM_TEXT];
  char16_t message_encoding[QX_COMM_TEXT];
  char16_t message_language[QX_COMM_TEXT];
  char16_t message_disposition[QX_COMM_TEXT];
  char16_t message_mime_version[QX_COMM_TEXT];
  const char* message_body;
  int message_body_length;
  char16_t accept_types[QX_COMM_TEXT];
  char16_t accept_encodings[QX_COMM_TEXT];
  char16_t accept_languages[QX_COMM_TEXT];
  int dtmf_mode;
  int server_mode;
  int attended_transfer;
  int symmetric_codec;
  int bandwidth;
  int wmmx;
  int agc;
  int noise_reduction;
  int echo_canceller;
  int level_detector;
  int echo_delay;
  int nat;
  int single_codec;
  char16_t audio_codec[QX_COMM_TEXT];
  int send_frame_size;
  int receive_frame_size;
  int jitter;
  int buffer_count;
  int wave_in;
  int wave_out;
  int audio_option;
  int rtp_timeout;
  int video_x, video_y, video_width, video_height;
  int video_send;
  int video_receive;
  int video_cif;
  char16_t video_codec[80];
  int video_adaptive;
  int video_rate;
  int camera;
};

// The facade's own record (filled by stage 1 and by the refill after the settings dialogs).
extern CommConfig g_comm_config;

// Fills the record from the settings; refill 0 for start-up (window, instance, title, buffers,
// video rectangle too), 1 after the settings dialogs (Wireless MMX as well).
void qxCommConfigFill(CommConfig* config, int refill);

int qxCommInit(CommConfig* config);
void qxCommExit(CommConfig* config);
void qxCommReconfigure(CommConfig* config);
void qxCommRegister(CommConfig* config);
int qxCommAddressSet(CommConfig* config);

void qxCallStart(int kind, const char16_t* number, int, CommConfig* config, int audio_mode, int own_thread);
void qxCallConnected(int volume, int speaker);
void qxCallHangup(int ringing, CommConfig* config);
void qxCallEnded(int kind, CommConfig* config);
void qxCommDtmf(char16_t digit, int duration_ms);
void qxCommHold();
void qxCommTransfer(const char16_t* target, int attended);
void qxCommMessageSend(const char16_t* target, const CommConfig* message);
int qxVideoRateSelect(const CommConfig* config);
// The radio audio path of model 36: on asks the handheld's audio utility for its radio path
// and switches the radio's audio devices on; off switches them back.
void qxCommRadioPath(int on);
// The cellular call's volume (0..65535) from the volume slider: the phone path of the codec on
// model 120, else the cellular line's gain.
void qxCommCellGain(int value);
// The call-progress tone: stop set stops it, else tone `tone` of the tone table starts.
void qxToneSet(int tone, int stop);
// The speaker volume (0..65535) by model: the codec's output registers on model 120 (speaker
// set: the loudspeaker, else the earpiece), the "WAV1:" driver on model 135, else the
// playback volume of the wave mapper (both channels). A get (set 0) returns the current
// value; a set returns the value given, or -1 when the device refused it.
int qxSpeakerVolume(int value, int set, int speaker);
void qxCommVersionText(char16_t* buffer);
// The user agent's test parse of a file holding one SIP message (qxPhoneTestOpen); the text
// is not read. 1 when the message parsed, 0 when not.
int qxCommTestOpen(const char16_t* file_name, const char16_t* mode, const char16_t* text);

// 1 while a VoIP call is up (set at connect, cleared at the end and on address changes).
int qxCommCallUp();

// Hands the facade's functions to the staged start-up (app/startup.h); the phone program
// calls it once before its entry.
void qxCommLinkInstall();
// The lock of g_comm_config's local address and the registration it feeds: the network
// monitor and the re-registration runs take it, so does a refill on the user-interface
// thread.
std::mutex& qxCommConfigLock();
