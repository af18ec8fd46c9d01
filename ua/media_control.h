// Media control: turns a call's negotiated media summaries into running media sessions of
// the media engine and back, restarts only the stream a re-INVITE changed, and keeps the
// store of negotiated-codec parameters that every audio start reads.
// User-agent thread only, except the store's setters, which the application's threads call
// through the phone core (the store is guarded by its own lock).
#pragma once

#include <cstdint>

#include "ua/records.h"

// Starts a call's media after the offer/answer completed: 0 started, or held (nothing
// started); -1 when the audio start was refused or another call owns the audio session.
// flags is the call's media_running word. A video stream that cannot start leaves the audio
// running and the result 0.
int16_t ua_media_start(MediaDescription* local, MediaDescription* remote, int dtmf_mode,
                       int32_t* flags);
// Applies a changed remote description (re-INVITE): restarts only what changed and stops a
// stream the peer put on hold; brings previous up to date. 0, or -1 when the audio restart
// was refused.
int16_t ua_media_update(MediaDescription* local, MediaDescription* remote,
                        MediaDescription* previous, int dtmf_mode, int32_t* flags);
// Stops the sessions whose bits are set in flags (and that this word started) and clears the
// bits; 0.
int16_t ua_media_stop(int32_t* flags);

// Tells the media engine whether the call whose flags word this is is held by either side:
// while held, the engine's no-media time-out does not run. The word of an audio session that
// another call owns is left alone. Start and update take the held state of the remote
// description; the hold handlers add this side's own hold.
void ua_media_hold(const int32_t* flags, int held);
// The mute word of the audio session owned by `flags` (a session owned by another call is
// left alone): 1 sends silence in place of the captured sound.
void ua_media_mute(const int32_t* flags, int muted);

// 1 when the audio (video) parts of the two descriptions are equal; 0 when they differ, and
// then previous has been brought up to date.
int ua_sdp_audio_differs(const MediaDescription* now, MediaDescription* previous);
int ua_sdp_video_differs(const MediaDescription* now, MediaDescription* previous);

// One session of the media engine: the video session when video_receive or video_send is
// non-zero, the audio session otherwise. 1 started, 0 refused.
int ua_media_session_start(SipMediaCallback callback, uintptr_t context, const char* remote_address,
                           uint16_t local_port, uint16_t remote_port, int dtmf_mode,
                           int telephone_event_pt, int video_receive, int video_send,
                           int adaptive, int bit_rate, int cif);
// 0 stops the audio session, any other value the video session; 1.
int ua_media_session_stop(int which);

// ---------------------------------------------------------------------------------------------
// Negotiated-codec store

// Audio codec in use (display name) and its numbers; reserved and jitter have no effect. 1.
int ua_media_set_audio_codec(const char* name, int send_ptime, int receive_ptime, int reserved,
                             int buffers, int jitter, int timeout);
int ua_media_set_video_codec(const char* name);  // 1
// The codecs the user chose (display names); the SDP offer and answer read the same names.
void ua_media_set_configured_audio_codec(const char* name);
void ua_media_set_configured_video_codec(const char* name);
// Local address the UDP sender binds to (at most 19 characters kept; a longer text clears it,
// since a cut address would name another host).
void ua_set_bind_address(const char* address);

// Getters (copies into out, cut to size) and the packet-time setters.
void ua_media_audio_codec(char* out, int size);
void ua_media_video_codec(char* out, int size);
void ua_media_configured_audio_codec(char* out, int size);
void ua_media_configured_video_codec(char* out, int size);
void ua_media_bind_address(char* out, int size);
int ua_media_send_ptime();
int ua_media_receive_ptime();
int ua_media_buffers();
int ua_media_timeout();
void ua_media_set_send_ptime(int ms);
void ua_media_set_receive_ptime(int ms);
// Back to the values at stack start: configured audio codec "G.711 ALaw", packet times 20 ms,
// 4 buffers, 30 s time-out, nothing in use, no session owned.
void ua_media_store_reset();
