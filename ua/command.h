// The command layer: the phone-core functions the application calls on its own threads.
// Those that change calls, registration or accounts post a numbered UaCommand into the ring;
// those that change settings write the configuration block or the media sessions directly.
// ua_command also runs the orderly shutdown (command 7) on the caller's thread.
#pragma once

#include <cstdint>

#include "sip/queue_item.h"
#include "ua/neighbours.h"

// Bounds of the shutdown waits (ms).
constexpr uint32_t UA_SHUTDOWN_POLL_MS = 200;
constexpr uint32_t UA_UNREGISTER_POLL_MS = 300;
constexpr uint32_t UA_UNREGISTER_WAIT_MS = 10000;
// Waits for calls to be released and pending requests to be answered had no bound; each
// pending request ends within its 10 s timer, so 15 s covers them with room to spare.
constexpr uint32_t UA_CALLS_WAIT_MS = 15000;
constexpr uint32_t UA_PENDING_WAIT_MS = 15000;
// Commands queued before the shutdown are carried out first (a text message sent just before
// a quit is sent, and then waited for as pending); the user-agent thread takes each in
// milliseconds, so the bound only matters when that thread is stuck.
constexpr uint32_t UA_QUEUED_POLL_MS = 10;
constexpr uint32_t UA_QUEUED_WAIT_MS = 10000;

using UaCommandCallback = int (*)(const UaCommand* command, const SipBodyPart* parts, int count);

int ua_set_command_callback(UaCommandCallback callback);  // 0, or -1 for null
int ua_command_forward(const UaCommand* command, const SipBodyPart* parts, int count);
// The callback registered at stack start: builds a command item and puts it at the ring's
// tail. 0 put; 1 refused (too many parts, texts beyond the area) or dropped.
int ua_post_command_item(const UaCommand* command, const SipBodyPart* parts, int count);
// Entry of every command; code 7 returns when the user agent has stopped.
void ua_command(const UaCommand* command, const SipBodyPart* parts, int count);

// Phone-core functions.
int ua_core_start(MediaEventCallback callback, uintptr_t context, const char* local_address,
                  int debug_log);
int ua_core_stop();
int ua_core_started();
int ua_core_stack_up();
int ua_core_set_local_address(const char* address);
void ua_core_call(const char* target);
void ua_core_answer(int answer);
void ua_core_hangup();
void ua_core_send_info(const char* content_type, const char* body);
void ua_core_send_dtmf(char digit, int duration);
void ua_core_hold();
void ua_core_transfer(const char* target);
// A MESSAGE with its body part(s): to the target, or in the first call's dialog when the
// target is empty.
void ua_core_send_message(const char* target, const SipBodyPart* parts, int count);
void ua_core_set_account(const char* user, const char* password, const char* realm);
void ua_core_configure_line(const char* proxy_address, int proxy_port,
                            const char* registrar_address, int registrar_port, int expiry,
                            const char* display_name, const char* user);
void ua_core_set_dtmf_mode(int mode);
int ua_core_dtmf_mode();
void ua_core_set_attended_transfer(int flag);
void ua_core_set_session_timer(int seconds);
// Reads one SIP message from a file (a handheld path; at most one datagram's size, read in a
// read mode only: `mode` must begin with "r") and parses it as a received one would be. 0
// parsed, 1 not (no file, too large, a mode that would write, or a message that does not
// parse).
int ua_core_test_parse(const char* file_name, const char* mode);
void ua_core_set_bandwidth(int kbits);
void ua_core_set_server_mode(int server_word, int server_type, int rport, const char* guid);
int ua_core_dtmf_inband(char digit, int duration);
int ua_core_dtmf_rfc2833(char digit, int duration);
void ua_core_set_media_address(const char* address);
void ua_core_set_video_session(uintptr_t owner_window, uintptr_t instance, int left, int top,
                               int width, int height);
void ua_core_set_video_option(int value);
void ua_core_set_voice_switches(const int values[8]);
void ua_core_set_video_params(int video_send, int bit_rate, int adaptive);
// values: six codec values for media control (send packet time, receive packet time, a
// reserved word, buffer count, jitter, media time-out), the single-codec flag, the
// adopt-peer-packet-time flag, then the eight voice-processing switches.
void ua_core_set_audio_codec(const char* name, const int values[16]);
void ua_core_set_video_codec(int video_receive, const char* name, int max_bitrate, int cif);
// System code-page conversion: each byte becomes one UTF-16 unit; at most out_units - 1.
void ua_narrow_to_wide(char16_t* out, const char* text, int out_units);

// Line 0's DTMF word (ua_set_dtmf_mode_value of the configuration setters).
void ua_set_dtmf_mode_value(int mode);
// The local address of the configuration and the bind address of media control.
void ua_set_local_address(const char* address);
// Media control's codec values and the configuration's two codec flags.
void ua_set_audio_codec_values(const char* name, const int codec_values[6], int single_codec,
                               int adopt_peer_ptime);
// The server word and the rport switch (media control keeps no server word of its own).
void ua_set_server_words(int server_word, int rport);
