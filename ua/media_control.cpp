// Media control of the calls: start, update and stop of the media engine's sessions.
#include "ua/media_control.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "sip/config.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "ua/neighbours.h"

namespace {

// Holds the display names and numbers a session start reads. The configured names are the user's
// choice; audio_codec and video_codec are what the next start looks up, and an empty name means
// that none is set.
struct MediaStore {
  char configured_audio[32];
  char configured_video[32];
  char audio_codec[80];
  int32_t send_ptime;
  int32_t receive_ptime;
  int32_t buffers;
  int32_t timeout;
  char video_codec[80];
  char bind_address[20];
};

// Guards g_store. It is not recursive, so code that holds it must not call store_copy,
// set_audio_name or another function here that takes it.
std::mutex g_lock;
// ua_media_store_reset repeats these values, so a change to one has to be made in both.
MediaStore g_store = {"G.711 ALaw", "", "", 20, 20, 4, 30, "", ""};

// The call whose flags word started each session; a start never stops a session another
// call owns, and a stop only ends what its own word started.
int32_t* g_audio_owner = nullptr;
int32_t* g_video_owner = nullptr;

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void copy_out(char* out, int size, const char* text) {
  if (out == nullptr || size <= 0) return;
  sip_copy_field(out, static_cast<size_t>(size), text);
}

// Hands out a whole copy, so a caller reads values that belong together and holds no lock while it
// calls the media engine.
MediaStore store_copy() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_store;
}

// Matches number and rate together, because a dynamic RTP payload number names no codec by itself.
// Null means that no row fits.
const SdpCodecEntry* audio_row_by_payload(int payload, int rate) {
  for (const SdpCodecEntry& row : sip_sdp_audio_codecs)
    if (row.payload_type == static_cast<int16_t>(payload) && row.rate_param == rate) return &row;
  return nullptr;
}
// An empty name is turned away first, so a codec that was never set cannot match a table row whose
// display name is empty.
const SdpCodecEntry* audio_row_by_name(const char* name) {
  if (name[0] == '\0') return nullptr;
  for (const SdpCodecEntry& row : sip_sdp_audio_codecs)
    if (same(row.display_name, name)) return &row;
  return nullptr;
}
const SdpCodecEntry* video_row_by_payload(int payload, int rate) {
  for (const SdpCodecEntry& row : sip_sdp_video_codecs)
    if (row.payload_type == static_cast<int16_t>(payload) && row.rate_param == rate) return &row;
  return nullptr;
}
const SdpCodecEntry* video_row_by_name(const char* name) {
  if (name[0] == '\0') return nullptr;
  for (const SdpCodecEntry& row : sip_sdp_video_codecs)
    if (same(row.display_name, name)) return &row;
  return nullptr;
}

void set_audio_name(const char* name) {
  std::lock_guard<std::mutex> lock(g_lock);
  sip_copy_field(g_store.audio_codec, name);
}
void set_video_name(const char* name) {
  std::lock_guard<std::mutex> lock(g_lock);
  sip_copy_field(g_store.video_codec, name);
}

bool held(const char* address) { return same(address, "0.0.0.0"); }

// Video wanted by the rule of the media start: the peer gave a port, or (outside vendor
// server mode) we receive video and have a local video port.
// Video switched off in both directions is never wanted: the engine has nothing to start.
bool video_wanted(const SipConfig& cfg, const MediaDescription* local, const MediaDescription* remote) {
  if (cfg.video_receive == 0 && cfg.video_send == 0) return false;
  // With a peer port of 0, video_receive 1 and local port 5006, video is wanted when vendor_mode
  // is 0 and not wanted otherwise.
  return remote->video_port != 0 ||
         (cfg.vendor_mode == 0 && cfg.video_receive != 0 && local->video_port != 0);
}

// Stops the session `which` when this word owns it, or when nobody does.
void stop_own(int which, int32_t* flags) {
  int32_t*& owner = which == 0 ? g_audio_owner : g_video_owner;
  if (owner != nullptr && owner != flags) return;
  ua_media_session_stop(which);
  owner = nullptr;
}

// The bit and the owner are set only after the engine accepted, so a refused start leaves both as
// they were. The zeros for video_receive and video_send make ua_media_session_start take its audio
// branch.
int start_audio(const SipConfig& cfg, const MediaDescription* local, const MediaDescription* remote,
                int dtmf_mode, int32_t* flags) {
  if (g_audio_owner != nullptr && g_audio_owner != flags) return 0;
  int ok = ua_media_session_start(cfg.media_callback, cfg.media_context, remote->audio_address,
                                  local->audio_port, remote->audio_port, dtmf_mode,
                                  sip_sdp_negotiation()->telephone_event_pt, 0, 0, 0, 0, 0);
  if (!ok) return 0;
  *flags |= UA_MEDIA_AUDIO_RUNNING;
  g_audio_owner = flags;
  return 1;
}

int start_video(const SipConfig& cfg, const MediaDescription* local, const MediaDescription* remote,
                int dtmf_mode, int32_t* flags) {
  if (g_video_owner != nullptr && g_video_owner != flags) return 0;
  int ok = ua_media_session_start(cfg.media_callback, cfg.media_context, remote->video_address,
                                  static_cast<uint16_t>(local->video_port),
                                  static_cast<uint16_t>(remote->video_port), dtmf_mode,
                                  sip_sdp_negotiation()->telephone_event_pt, cfg.video_receive,
                                  cfg.video_send, cfg.video_adaptive, cfg.video_rate, cfg.video_cif);
  if (!ok) return 0;
  *flags |= UA_MEDIA_VIDEO_RUNNING;
  g_video_owner = flags;
  return 1;
}

void copy_audio(const MediaDescription* from, MediaDescription* to) {
  to->audio_clock_rate = from->audio_clock_rate;
  to->audio_rate = from->audio_rate;
  to->audio_payload = from->audio_payload;
  to->audio_port = from->audio_port;
  sip_copy_field(to->audio_encoding, from->audio_encoding);
  sip_copy_field(to->audio_address, from->audio_address);
}

void copy_video(const MediaDescription* from, MediaDescription* to) {
  to->video_clock_rate = from->video_clock_rate;
  to->video_rate = from->video_rate;
  to->video_payload = from->video_payload;
  to->video_port = from->video_port;
  sip_copy_field(to->video_encoding, from->video_encoding);
  sip_copy_field(to->video_address, from->video_address);
}

void pause_10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Store

int ua_media_set_audio_codec(const char* name, int send_ptime, int receive_ptime, int, int buffers,
                             int, int timeout) {
  std::lock_guard<std::mutex> lock(g_lock);
  sip_copy_field(g_store.audio_codec, name);
  g_store.send_ptime = send_ptime;
  g_store.receive_ptime = receive_ptime;
  g_store.buffers = buffers;
  g_store.timeout = timeout;
  return 1;
}

int ua_media_set_video_codec(const char* name) {
  set_video_name(name);
  return 1;
}

void ua_media_set_configured_audio_codec(const char* name) {
  {
    // The lock covers only the store; it is released before the SDP side is told, so no foreign
    // code runs under it.
    std::lock_guard<std::mutex> lock(g_lock);
    sip_copy_field(g_store.configured_audio, name);
  }
  sip_sdp_set_audio_codec_name(name);
}

void ua_media_set_configured_video_codec(const char* name) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    sip_copy_field(g_store.configured_video, name);
  }
  sip_sdp_set_video_codec_name(name);
}

void ua_set_bind_address(const char* address) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (address == nullptr || std::strlen(address) >= sizeof g_store.bind_address) {
    g_store.bind_address[0] = '\0';
    return;
  }
  sip_copy_field(g_store.bind_address, address);
}

void ua_media_audio_codec(char* out, int size) { copy_out(out, size, store_copy().audio_codec); }
void ua_media_video_codec(char* out, int size) { copy_out(out, size, store_copy().video_codec); }
void ua_media_configured_audio_codec(char* out, int size) { copy_out(out, size, store_copy().configured_audio); }
void ua_media_configured_video_codec(char* out, int size) { copy_out(out, size, store_copy().configured_video); }
void ua_media_bind_address(char* out, int size) { copy_out(out, size, store_copy().bind_address); }
int ua_media_send_ptime() { return store_copy().send_ptime; }
int ua_media_receive_ptime() { return store_copy().receive_ptime; }
int ua_media_buffers() { return store_copy().buffers; }
int ua_media_timeout() { return store_copy().timeout; }
void ua_media_set_send_ptime(int ms) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_store.send_ptime = ms;
}
void ua_media_set_receive_ptime(int ms) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_store.receive_ptime = ms;
}

// Forgets the owners without stopping the engine. A session still running then belongs to nobody,
// and the next stop_own from any word ends it.
void ua_media_store_reset() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_store = MediaStore{"G.711 ALaw", "", "", 20, 20, 4, 30, "", ""};
    g_audio_owner = nullptr;
    g_video_owner = nullptr;
  }
  sip_sdp_set_audio_codec_name("G.711 ALaw");
  sip_sdp_set_video_codec_name("");
}

// ---------------------------------------------------------------------------------------------
// Sessions

int ua_media_session_start(SipMediaCallback callback, uintptr_t context, const char* remote_address,
                           uint16_t local_port, uint16_t remote_port, int dtmf_mode,
                           int telephone_event_pt, int video_receive, int video_send, int adaptive,
                           int bit_rate, int cif) {
  MediaStore store = store_copy();
  if (video_receive != 0 || video_send != 0) {
    const SdpCodecEntry* row = video_row_by_name(store.video_codec);
    if (row == nullptr) return 0;
    return qxMediaVideoStart(remote_address, local_port, remote_port, row->encoding_name,
                             video_receive, video_send, adaptive, bit_rate, cif) != 0 ? 1 : 0;
  }
  const SdpCodecEntry* row = audio_row_by_name(store.audio_codec);
  if (row == nullptr) return 0;
  // Modes 1 and 3 switch telephone events on; any other mode, such as 0 or 2, leaves them off.
  int events = (dtmf_mode == 1 || dtmf_mode == 3) ? 1 : 0;
  // The same codec name serves as decoder and encoder. Playback gets the stored buffer count and
  // capture four more, so the initial 4 gives 4 and 8. The receive packet time comes before the
  // send one, the reverse of ua_media_set_audio_codec.
  return qxMediaAudioStart(callback, context, remote_address, local_port, remote_port,
                           row->encoding_name, row->encoding_name, row->rate_param,
                           store.receive_ptime, store.send_ptime, store.buffers,
                           store.buffers + 4, events, static_cast<uint8_t>(telephone_event_pt),
                           store.timeout) != 0 ? 1 : 0;
}

int ua_media_session_stop(int which) {
  if (which == 0) qxMediaAudioStop();
  else qxMediaVideoStop();
  return 1;
}

void ua_media_hold(const int32_t* flags, int held) {
  // Passes when nobody owns the audio session, unlike the mute below, because ua_media_start sets
  // the held word after its stop and before its start, when there may be no owner.
  if (g_audio_owner != nullptr && g_audio_owner != flags) return;
  qxMediaAudioSession()->held = held != 0 ? 1 : 0;
}

void ua_media_mute(const int32_t* flags, int muted) {
  // Null has to be refused by itself: with no session owned, it would equal the null owner and
  // pass the comparison.
  if (flags == nullptr || g_audio_owner != flags) return;
  qxMediaAudioSession()->muted = muted != 0 ? 1 : 0;
}

int ua_sdp_audio_differs(const MediaDescription* now, MediaDescription* previous) {
  // Encoding name and clock rate are not compared. If only the port moves from 4000 to 4002, the
  // result is 0 and previous takes 4002, so asking again with the same description gives 1.
  if (now->audio_port == previous->audio_port && now->audio_payload == previous->audio_payload &&
      now->audio_rate == previous->audio_rate && same(now->audio_address, previous->audio_address))
    return 1;
  copy_audio(now, previous);
  return 0;
}

int ua_sdp_video_differs(const MediaDescription* now, MediaDescription* previous) {
  if (now->video_port == previous->video_port && now->video_payload == previous->video_payload &&
      now->video_rate == previous->video_rate && same(now->video_address, previous->video_address))
    return 1;
  copy_video(now, previous);
  return 0;
}

// Runs in a fixed order: stop what this word started, settle hold and packet times, choose the
// codec, start audio, then video. Codec name and packet times go through the store, because
// ua_media_session_start reads them from there.
int16_t ua_media_start(MediaDescription* local, MediaDescription* remote, int dtmf_mode,
                       int32_t* flags) {
  // Only this call's own sessions are stopped; another call's media keep running.
  stop_own(0, flags);
  stop_own(1, flags);
  *flags &= ~(UA_MEDIA_AUDIO_RUNNING | UA_MEDIA_VIDEO_RUNNING);
  ua_media_hold(flags, remote->held);
  if (held(remote->audio_address)) return 0;

  SipConfig cfg;
  sip_config_snapshot(&cfg);
  // With local 20 and remote 30, adopting gives 30 for local, send and receive; without adopting
  // all three are 20. When neither branch applies, the store keeps its earlier packet times.
  if (cfg.adopt_peer_ptime != 0 && remote->ptime != 0) {
    local->ptime = remote->ptime;
    ua_media_set_send_ptime(remote->ptime);
    ua_media_set_receive_ptime(remote->ptime);
  } else if (local->ptime != 0) {
    ua_media_set_send_ptime(local->ptime);
    ua_media_set_receive_ptime(local->ptime);
  }

  MediaStore store = store_copy();
  // The negotiated payload decides and the configured codec is the fallback. When neither has a
  // row, the name already in use stays and the start is tried with it.
  const SdpCodecEntry* row = audio_row_by_payload(remote->audio_payload, remote->audio_rate);
  if (row == nullptr) row = audio_row_by_name(store.configured_audio);
  if (row != nullptr) set_audio_name(row->display_name);
  remote->audio_encoding[0] = '\0';

  if (!start_audio(cfg, local, remote, dtmf_mode, flags)) return -1;
  if (!video_wanted(cfg, local, remote)) return 0;

  // The order is the reverse of audio: the configured video codec wins, and the negotiated payload
  // is used only when that name has no row.
  const SdpCodecEntry* video = video_row_by_name(store.configured_video);
  if (video == nullptr) video = video_row_by_payload(remote->video_payload, remote->video_rate);
  if (video != nullptr) set_video_name(video->display_name);
  // A video stream the engine will not start leaves the audio call as it is.
  start_video(cfg, local, remote, dtmf_mode, flags);
  return 0;
}

int16_t ua_media_update(MediaDescription* local, MediaDescription* remote,
                        MediaDescription* previous, int dtmf_mode, int32_t* flags) {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  remote->audio_encoding[0] = '\0';
  ua_media_hold(flags, remote->held);

  // Port 0 means in SDP that the stream is refused, so it is treated like a hold.
  if (remote->audio_port == 0 || held(remote->audio_address)) {
    if (*flags & UA_MEDIA_AUDIO_RUNNING) {
      stop_own(0, flags);
      *flags &= ~UA_MEDIA_AUDIO_RUNNING;
      // Recording the held description matters for the resume: when the peer returns with the old
      // address and port, they must differ from previous or the audio would stay stopped.
      copy_audio(remote, previous);
    }
  } else if (ua_sdp_audio_differs(remote, previous) == 0) {
    if (*flags & UA_MEDIA_AUDIO_RUNNING) {
      stop_own(0, flags);
      *flags &= ~UA_MEDIA_AUDIO_RUNNING;
      pause_10ms();
    }
    // There is no fallback to the configured codec here; an unknown payload keeps the name in use.
    if (const SdpCodecEntry* row = audio_row_by_payload(remote->audio_payload, remote->audio_rate))
      set_audio_name(row->display_name);
    if (!start_audio(cfg, local, remote, dtmf_mode, flags)) return -1;
  }

  bool gone = held(remote->video_address) ||
              (remote->video_port == 0 && !video_wanted(cfg, local, remote));
  if (gone) {
    if (*flags & UA_MEDIA_VIDEO_RUNNING) {
      stop_own(1, flags);
      *flags &= ~UA_MEDIA_VIDEO_RUNNING;
      copy_video(remote, previous);
    }
  } else if (ua_sdp_video_differs(remote, previous) == 0) {
    if (*flags & UA_MEDIA_VIDEO_RUNNING) {
      stop_own(1, flags);
      *flags &= ~UA_MEDIA_VIDEO_RUNNING;
      pause_10ms();
    }
    if (const SdpCodecEntry* row = video_row_by_payload(remote->video_payload, remote->video_rate))
      set_video_name(row->display_name);
    // A refused video restart leaves the audio as it is.
    start_video(cfg, local, remote, dtmf_mode, flags);
  }
  return 0;
}

int16_t ua_media_stop(int32_t* flags) {
  if (flags == nullptr || *flags == 0) return 0;
  if (*flags & UA_MEDIA_AUDIO_RUNNING) {
    // Hold and mute are cleared before stop_own, which drops the ownership; afterwards
    // ua_media_mute would ignore this word and leave the mute as it was.
    ua_media_hold(flags, 0);
    ua_media_mute(flags, 0);
    stop_own(0, flags);
    *flags &= ~UA_MEDIA_AUDIO_RUNNING;
  }
  if (*flags & UA_MEDIA_VIDEO_RUNNING) {
    stop_own(1, flags);
    *flags &= ~UA_MEDIA_VIDEO_RUNNING;
  }
  return 0;
}
