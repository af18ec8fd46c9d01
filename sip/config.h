// The SIP stack's configuration block: identity, servers, ports, line rows, media and vendor
// switches.
//
// There is one live block. The application's threads change it through the setters below
// while the user-agent thread reads it, so every access goes through one mutex:
//  - every setter writes under it;
//  - readers take a consistent copy with sip_config_snapshot (a multi-field setting such as
//    the session-timer pair or the proxy address and port is never seen half-changed);
//  - the stack may also work on the live block in place between sip_config_lock() and
//    sip_config_unlock() (sip_config_live() gives its address); it must not call a setter,
//    sip_config_snapshot, sip_config_defaults or sip_config_clamp_lines on the live block
//    while it holds the lock (the mutex is not recursive).
// Results: 0 success, 1 failure, as in the rest of the SIP layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The application's media-event callback: (event, first value, second value).
using SipMediaCallback = void (*)(int event, int value1, int value2);

constexpr int SIP_CONFIG_MAX_LINES = 4;

// Per-line identity and media row.
struct SipLineRow {
  char sip_user[48];
  char line_user[20];       // copied into the line's user at stack start
  char display_name[80];    // display name of the local Contact and From
  char local_address[16];
  int32_t rtp_audio_port;   // audio port of the local SDP
};

struct SipConfig {
  char sip_version[4];             // "2.0"
  char stack_name[24];             // "Zenvaro": session name of the local SDP
  int32_t transport;               // 1 UDP
  char sdp_version[5];             // "0"
  SipMediaCallback media_callback; // handed to every media start
  uintptr_t media_context;
  char user[80];                   // "1003"
  char local_address[96];
  char proxy_address[255];         // "192.168.0.103"
  char registrar_address[255];     // "192.168.0.103"
  uint16_t registrar_port;         // 5060
  uint16_t proxy_port;             // 5060
  uint16_t local_port;             // 5060, then the port the receiver bound
  int16_t line_count;              // 1; at most 4 once clamped at stack start
  int32_t video_receive;
  int32_t video_send;
  int32_t video_adaptive;
  int32_t single_codec;
  int32_t video_rate;              // 320 kbit/s
  int32_t video_max_bitrate;       // 128 (MaxBR of the SDP video line)
  int16_t video_cif;               // 1 CIF, 0 QCIF
  uint16_t sdp_bandwidth;          // 1000 (b=CT:)
  int32_t rport;
  char guid[128];                  // x-nt-GUID in vendor mode
  int32_t session_timer;
  int32_t session_interval;        // seconds
  int32_t firewall;
  int32_t keepalive_interval;      // PING interval in seconds, 0 none
  int32_t im_mode;
  int32_t identity_host_proxy;
  int32_t dmh;
  int32_t adopt_peer_ptime;
  int32_t vendor_mode;
  SipLineRow line_rows[SIP_CONFIG_MAX_LINES];
};

static_assert(std::is_trivially_copyable_v<SipConfig>);

// ---------------------------------------------------------------------------------------------
// Block-wide operations

// Writes the defaults into config: row 0 of line_rows gets the user "1003" in its three user
// fields, the start address and RTP port 8000; rows 1-3 are empty. The media callback and
// context are those last registered with ua_set_media_callback (none before), so a callback
// registered before the stack starts survives its defaults. Returns 0 (1 for null). The
// write happens under the block's lock.
int sip_config_defaults(SipConfig* config);

// Clamps line_count to 0..4; returns the resulting count (-1 for null). Locks the live block.
int sip_config_clamp_lines(SipConfig* config);

// Copies the whole live block into out under the lock. 0, or 1 for null.
int sip_config_snapshot(SipConfig* out);

// The live block, for in-place access by the stack while it holds the lock.
SipConfig* sip_config_live();
void sip_config_lock();
void sip_config_unlock();

// Module words beside the block.
// The local address handed to the stack at start (kept for the defaults).
void sip_config_set_start_address(const char* address);
// Called with the block each time the defaults are written (stack start), after them and
// under the block's lock: a program's own settings (servers, user, port) are then in place
// before the receiver binds and before anything is sent. It writes fields directly and calls
// no setter. Null removes it.
using SipConfigStartHook = void (*)(SipConfig* config);
void sip_config_set_start_hook(SipConfigStartHook hook);
// The local video RTP port (8002 when a call is allocated or an offer carries video, 0 when
// it carries none).
void sip_config_set_video_port(int port);
int sip_config_video_port();

// 1 for "TRUE", "True" or "true", else 0.
int sip_str_is_true(const char* text);

// Copies the proxy address and port, the registrar address and port and the user out of the
// live block; each text is cut to its given size. Null outputs are skipped.
void ua_get_server_settings(char* proxy_address, size_t proxy_size, uint16_t* proxy_port,
                            char* registrar_address, size_t registrar_size,
                            uint16_t* registrar_port, char* user, size_t user_size);

// ---------------------------------------------------------------------------------------------
// Setters of the application (they write the live block only)

void ua_set_media_callback(SipMediaCallback callback, uintptr_t context);
void ua_set_video_codec_values(int video_receive, int max_bitrate, int cif);
void ua_set_video_send(int flag);
void ua_set_video_rate(int rate, int adaptive);
void ua_set_sdp_bandwidth(int value);
// 0: session timer off and interval 0; else on with the given interval in seconds.
void ua_set_session_timer(int seconds);
// vendor_mode := mode; a switch from 0 to a non-zero mode also clears the firewall flag;
// guid := the text (empty for null).
void ua_set_vendor_mode(int mode, const char* guid);
void ua_set_ping_interval(int seconds);
void ua_set_im_mode(int flag);
void ua_set_identity_host_proxy(int flag);
void ua_set_dmh(int flag);

// Block halves of setters that also reach the user agent's lines or media control; the user
// agent's setters of those names call them.
// ua_set_local_address: local_address (96) and row 0's local address (16).
void sip_config_set_local_address(const char* address);
// ua_set_server_words: the rport switch.
void sip_config_set_rport(int flag);
// ua_set_audio_codec_values: the single-codec and adopt-peer-packet-time flags.
void sip_config_set_codec_flags(int single_codec, int adopt_peer_ptime);
// ua_apply_line_config (line configuration command): user, row 0's SIP user, line user and
// display name := user; then row 0's display name := display_name; proxy address and port.
// An empty or null proxy address clears proxy_address.
void sip_config_apply_line(const char* proxy_address, int proxy_port, const char* display_name,
                           const char* user);

// Words the stack itself changes while it runs.
void sip_config_set_registrar(const char* address, int port);  // registration command
void sip_config_set_firewall(int flag);                         // registration's address probe
void sip_config_set_local_port(int port);                       // port the receiver bound
void sip_config_set_session_interval(int seconds);              // raised by a 422 answer
