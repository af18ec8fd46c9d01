// SDP offer and answer of a call.
#include "ua/sdp.h"

#include <atomic>
#include <cstring>

#include "sip/config.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"

namespace {

std::atomic<int> g_symmetric_codec{0};

// Local values of account row 0 that the descriptions take.
constexpr const char* kMediaAudio = "audio";
constexpr const char* kProfile = "RTP/AVP";
constexpr const char* kRtpmap = "rtpmap";
constexpr int kLocalClock = 8000;
constexpr int kVideoPort = 8002;

// Bit rates of the AMR modes 0-7 (the mode table of the SDP writer).
constexpr int kAmrModeRates[8] = {4800, 5200, 6000, 6800, 7600, 8000, 10400, 12400};

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool same_nocase(const char* a, const char* b) { return sip_stricmp(a, b) == 0; }

// A payload-type text's number, -1 when it is not a plain decimal number.
int payload_number(const char* text) { return empty(text) ? -1 : sip_atoi_digits(text); }

// A numeric dotted IPv4 address: four decimal parts of 0-255 and nothing else. Host names
// are not taken: the media engine sends to a numeric address.
bool numeric_ipv4(const char* text) {
  int parts = 0;
  const char* p = text;
  while (parts < 4) {
    int value = 0, digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + (*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (*p != '.') return false;
      ++p;
    }
  }
  return *p == '\0';
}

// A connection line (c=) media can be sent to: none given, or IN IP4 with a numeric address.
bool usable_connection(const SipSdpConnection& c) {
  if (empty(c.address)) return true;
  return (empty(c.net_type) || same_nocase(c.net_type, "IN")) &&
         (empty(c.addr_type) || same_nocase(c.addr_type, "IP4")) && numeric_ipv4(c.address);
}

// The configured audio codec (display name), as the writer reads it.
void configured_audio_name(char (&out)[SDP_CODEC_NAME_SIZE]) {
  SdpCodecSettings settings;
  sip_sdp_settings_snapshot(&settings);
  sip_copy_field(out, settings.audio_codec_name);
}

const SdpCodecEntry* audio_row_by_name(const char* name) {
  if (empty(name)) return nullptr;
  for (const SdpCodecEntry& row : sip_sdp_audio_codecs)
    if (same(row.display_name, name)) return &row;
  return nullptr;
}

bool is_codec_row(const SdpCodecEntry& row) { return !sip_sdp_is_telephone_event(row.payload_type); }

// Rate handed to the media engine for a row chosen from an entry: G.723.1 (payload type 4)
// runs at 5300 or 6400 bit/s by the entry's rate value, every other codec at the row's rate.
int rate_for_entry(const SdpCodecEntry& row, const SipSdpCodec& entry) {
  if (row.payload_type != 4) return row.rate_param;
  return (entry.rate_mode > 0 && entry.rate_mode < 6400) ? 5300 : 6400;
}
int rate_for_payload(const SdpCodecEntry& row) { return row.payload_type == 4 ? 6400 : row.rate_param; }

int first_ptime(const SipSdpMedia& m) {
  for (const SipSdpCodec& entry : m.attributes) {
    if (empty(entry.name)) break;
    if (same(entry.name, "ptime")) {
      int value = sip_atoi_digits(entry.value);
      return value > 0 ? value : 0;
    }
  }
  return -1;  // none named
}

void take_audio_row(MediaDescription* remote, const SdpCodecEntry& row, const char* encoding,
                    int rate) {
  remote->audio_payload = row.payload_type;
  remote->audio_clock_rate = row.clock_rate;
  remote->audio_rate = rate;
  sip_copy_field(remote->audio_encoding, encoding);
}

void take_video_row(MediaDescription* remote, const SdpCodecEntry& row, const char* encoding,
                    const SipSdpMedia& m) {
  remote->video_clock_rate = row.clock_rate;
  remote->video_rate = row.rate_param;
  remote->video_payload = row.payload_type;
  sip_copy_field(remote->video_encoding, encoding);
  if (!empty(m.connection[0].address)) sip_copy_field(remote->video_address, m.connection[0].address);
  remote->video_port = m.port;
}

void withdraw_video(MediaDescription* remote) {
  remote->video_clock_rate = 0;
  remote->video_rate = 0;
  remote->video_port = 0;
  remote->video_encoding[0] = '\0';
  remote->video_address[0] = '\0';
  remote->video_payload = -1;
}

void reset_negotiation(CallRecord* call) {
  SdpNegotiationState* st = sip_sdp_negotiation();
  st->chosen_entry = 0;
  st->chosen_payload = 0;
  st->telephone_event_pt = 0;
  st->audio_direction = 0;
  call->media[UA_MEDIA_LOCAL].video_port = kVideoPort;
  call->media[UA_MEDIA_REMOTE].video_port = 0;
}

// Video media of an offer; only read when video is switched on.
void read_offered_video(CallRecord* call, const SipSdpMedia& m) {
  MediaDescription* remote = &call->media[UA_MEDIA_REMOTE];
  SdpNegotiationState* st = sip_sdp_negotiation();
  if (same(m.attributes[0].name, "recvonly")) return;
  bool chosen = false;
  for (const SipSdpCodec& entry : m.attributes) {
    if (empty(entry.name)) break;
    if (!chosen) {
      for (const SdpCodecEntry& row : sip_sdp_video_codecs) {
        if (entry.payload_type == row.payload_type && entry.clock_rate == row.clock_rate) {
          take_video_row(remote, row, entry.encoding, m);
          st->video_section = 1;
          chosen = true;
          break;
        }
      }
    } else if (same(entry.name, "recvonly")) {
      withdraw_video(remote);
      st->video_section = 0;
    } else {
      break;
    }
  }
  if (!chosen) {
    for (const char* text : m.payload_types) {
      if (empty(text)) break;
      int pt = payload_number(text);
      const SdpCodecEntry* found = nullptr;
      for (const SdpCodecEntry& row : sip_sdp_video_codecs)
        if (row.payload_type == pt) found = &row;
      if (found != nullptr) {
        take_video_row(remote, *found, "", m);
        st->video_section = 1;
        break;
      }
    }
  }
  int port = m.port == 0 ? 0 : kVideoPort;
  call->media[UA_MEDIA_LOCAL].video_port = port;
  st->video_port = port;
  sip_config_set_video_port(port);
}

// Audio media of an offer: 1 when a codec was chosen.
int read_offered_audio(CallRecord* call, const SipSdp* received, int index) {
  const SipSdpMedia& m = received->media[index];
  MediaDescription* remote = &call->media[UA_MEDIA_REMOTE];
  SdpNegotiationState* st = sip_sdp_negotiation();
  ua_sdp_telephone_event(received, index);
  if (!empty(m.connection[0].address)) sip_copy_field(remote->audio_address, m.connection[0].address);
  remote->audio_port = static_cast<uint16_t>(m.port);

  int chosen = 0;
  if (!g_symmetric_codec.load()) chosen = ua_sdp_match_configured(call, received, index);
  int ptime = first_ptime(m);
  if (ptime >= 0) remote->ptime = ptime;
  if (!chosen) {
    for (int k = 0; k < SIP_SDP_MAX_ATTRIBUTES && !chosen; ++k) {
      const SipSdpCodec& entry = m.attributes[k];
      if (empty(entry.name)) break;
      for (const SdpCodecEntry& row : sip_sdp_audio_codecs) {
        if (!is_codec_row(row)) continue;
        if (row.payload_type == entry.payload_type && row.clock_rate == entry.clock_rate &&
            same_nocase(row.encoding_name, entry.encoding)) {
          take_audio_row(remote, row, row.encoding_name, rate_for_entry(row, entry));
          st->chosen_entry = k;
          chosen = 1;
          break;
        }
      }
    }
  }
  if (!chosen) {
    st->chosen_entry = -1;
    for (int k = 0; k < SIP_SDP_MAX_PAYLOADS && !chosen; ++k) {
      if (empty(m.payload_types[k])) break;
      int pt = payload_number(m.payload_types[k]);
      for (const SdpCodecEntry& row : sip_sdp_audio_codecs) {
        if (!is_codec_row(row) || row.payload_type != pt) continue;
        take_audio_row(remote, row, row.encoding_name, rate_for_payload(row));
        st->chosen_payload = k;
        chosen = 1;
        break;
      }
    }
  }
  return chosen;
}

}  // namespace

void ua_sdp_set_symmetric_codec(int on) { g_symmetric_codec.store(on ? 1 : 0); }
int ua_sdp_symmetric_codec() { return g_symmetric_codec.load(); }

void ua_sdp_build_local(CallRecord* call) {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  SipSdp* sdp = &call->local_sdp;
  sip_sdp_init(sdp);
  // A fresh description carries one audio media; nothing of an earlier offer stays behind.
  std::memset(sdp->media, 0, sizeof sdp->media);
  const char* local = cfg.line_rows[0].local_address;

  sip_copy_field(sdp->version, cfg.sdp_version);
  sip_copy_field(sdp->connection.net_type, "IN");
  sip_copy_field(sdp->connection.addr_type, "IP4");
  sip_copy_field(sdp->connection.address, local);

  SipSdpMedia& m = sdp->media[0];
  sip_copy_field(m.media, kMediaAudio);
  m.port = call->media[UA_MEDIA_LOCAL].audio_port;
  sip_copy_field(m.protocol, kProfile);
  sip_copy_field(m.attributes[0].name, kRtpmap);

  char configured[SDP_CODEC_NAME_SIZE];
  configured_audio_name(configured);
  if (const SdpCodecEntry* row = audio_row_by_name(configured)) {
    SipSdpCodec& entry = m.attributes[0];
    sip_copy_field(entry.encoding, row->encoding_name);
    entry.payload_type = row->payload_type;
    entry.rate_mode = row->rate_param;
    entry.clock_rate = kLocalClock;
    char number[12];
    std::snprintf(number, sizeof number, "%d", row->payload_type);
    sip_copy_field(m.payload_types[0], number);
  }

  sip_copy_field(sdp->session_name, cfg.stack_name);
  sip_copy_field(sdp->time_start, "0");
  sip_copy_field(sdp->time_stop, "0");
  sip_copy_field(sdp->origin.user, cfg.line_rows[0].line_user);
  sip_copy_field(sdp->origin.session_id, "1");
  sip_copy_field(sdp->origin.version, "1");
  sip_copy_field(sdp->origin.net_type, "IN");
  sip_copy_field(sdp->origin.addr_type, "IP4");
  sip_copy_field(sdp->origin.address, local);
}

void ua_sdp_answer_local(SipSdp* sdp) {
  if (sdp == nullptr) return;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  const char* local = cfg.line_rows[0].local_address;
  sip_copy_field(sdp->origin.address, local);
  if (!same(sdp->connection.address, "0.0.0.0")) sip_copy_field(sdp->connection.address, local);
  sdp->media[0].port = cfg.line_rows[0].rtp_audio_port;
  sip_copy_field(sdp->origin.user, cfg.user);
  sip_copy_field(sdp->session_name, cfg.stack_name);
}

void ua_sdp_telephone_event(const SipSdp* received, int media_index) {
  if (received == nullptr || media_index < 0 || media_index >= SIP_SDP_MAX_MEDIA) return;
  const SipSdpMedia& m = received->media[media_index];
  SdpNegotiationState* st = sip_sdp_negotiation();
  // The rtpmap lines stand in any order and need not name every payload type of the media
  // line (static types usually have none), so each telephone-event line is looked up by its
  // own payload type. Only an 8000 Hz event can go beside our 8000 Hz audio: the first such
  // line whose payload type the media line lists is taken.
  for (const SipSdpCodec& entry : m.attributes) {
    if (empty(entry.name)) break;
    if (!same_nocase(entry.name, kRtpmap) || !same_nocase(entry.encoding, "telephone-event")) continue;
    if (entry.clock_rate != 8000 || entry.payload_type < 96 || entry.payload_type > 127) continue;
    bool listed = false;
    for (const char* text : m.payload_types) {
      if (empty(text)) break;
      if (payload_number(text) == entry.payload_type) listed = true;
    }
    if (!listed) continue;
    st->telephone_event_pt = entry.payload_type;
    return;
  }
}

int ua_sdp_match_configured(CallRecord* call, const SipSdp* received, int media_index) {
  if (call == nullptr || received == nullptr || media_index < 0 || media_index >= SIP_SDP_MAX_MEDIA)
    return 0;
  char configured[SDP_CODEC_NAME_SIZE];
  configured_audio_name(configured);
  const SdpCodecEntry* row = audio_row_by_name(configured);
  if (row == nullptr || !is_codec_row(*row)) return 0;
  const SipSdpMedia& m = received->media[media_index];
  MediaDescription* remote = &call->media[UA_MEDIA_REMOTE];
  SdpNegotiationState* st = sip_sdp_negotiation();

  bool ptime_seen = false;
  for (int k = 0; k < SIP_SDP_MAX_ATTRIBUTES; ++k) {
    const SipSdpCodec& entry = m.attributes[k];
    if (empty(entry.name)) break;
    if (!ptime_seen && same(entry.name, "ptime")) {
      int value = sip_atoi_digits(entry.value);
      remote->ptime = value > 0 ? value : 0;
      ptime_seen = true;
    }
    if (entry.payload_type == row->payload_type && entry.clock_rate == row->clock_rate) {
      take_audio_row(remote, *row, entry.encoding, rate_for_entry(*row, entry));
      st->chosen_entry = k;
      return 1;
    }
  }
  st->chosen_entry = -1;
  for (int k = 0; k < SIP_SDP_MAX_PAYLOADS; ++k) {
    if (empty(m.payload_types[k])) break;
    if (payload_number(m.payload_types[k]) == row->payload_type) {
      take_audio_row(remote, *row, row->encoding_name, rate_for_payload(*row));
      st->chosen_payload = k;
      return 1;
    }
  }
  return 0;
}

namespace {

// 1 when the attribute list names sendonly, 2 inactive, 3 recvonly, 0 none of them.
int direction_of(const SipSdpCodec (&attributes)[SIP_SDP_MAX_ATTRIBUTES]) {
  for (const SipSdpCodec& a : attributes) {
    if (empty(a.name)) break;
    if (same(a.name, "sendonly")) return 1;
    if (same(a.name, "inactive")) return 2;
    if (same(a.name, "recvonly")) return 3;
  }
  return 0;
}

// The direction a description gives its first audio stream in use: its own attribute, else
// the session's.
int offered_direction(const SipSdp* sdp) {
  for (const SipSdpMedia& m : sdp->media) {
    if (empty(m.media)) break;
    if (!same(m.media, "audio") || m.port == 0) continue;
    int own = direction_of(m.attributes);
    return own != 0 ? own : direction_of(sdp->attributes);
  }
  return 0;
}

}  // namespace

int ua_sdp_check(const SipSdp* sdp) {
  if (sdp == nullptr) return 1;
  if (!usable_connection(sdp->connection)) return 1;
  for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
    const SipSdpMedia& m = sdp->media[i];
    if (empty(m.media)) break;
    if (m.port < 0 || m.port > 65535) return 1;
    if (m.port == 0) continue;  // a stream not in use
    if (!usable_connection(m.connection[0])) return 1;
    // Media need an address: the stream's own or the session's.
    if ((same(m.media, "audio") || same(m.media, "video")) && empty(m.connection[0].address) &&
        empty(sdp->connection.address))
      return 1;
  }
  return 0;
}

int ua_sdp_parse_offer(CallRecord* call, const SipSdp* received) {
  if (call == nullptr || received == nullptr) return 1;
  // Checked before anything of the call changes: a refused description leaves it as it was.
  if (ua_sdp_check(received) != 0) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  SdpNegotiationState* st = sip_sdp_negotiation();
  reset_negotiation(call);
  call->media[UA_MEDIA_LOCAL].ptime = 0;

  call->local_sdp = *received;
  MediaDescription* remote = &call->media[UA_MEDIA_REMOTE];
  if (!empty(received->connection.address)) {
    sip_copy_field(remote->audio_address, received->connection.address);
    sip_copy_field(remote->video_address, received->connection.address);
  }
  st->video_section = 0;

  int audio_chosen = 0;
  bool audio_seen = false;
  for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
    const SipSdpMedia& m = received->media[i];
    if (empty(m.media) || same(m.media, "application")) break;
    if (same(m.media, "video")) {
      if (cfg.video_receive || cfg.video_send) read_offered_video(call, m);
    } else if (same(m.media, "audio")) {
      // Port 0: the stream is not used, and no media go to it.
      if (m.port == 0 || audio_chosen) continue;
      audio_seen = true;
      audio_chosen = read_offered_audio(call, received, i);
    }
  }
  if (!audio_seen || !audio_chosen) return 1;
  if (st->telephone_event_pt == 0) call->dtmf_mode &= ~1;
  // A peer that holds by direction (a=sendonly or a=inactive, on the audio or the session)
  // is answered a=recvonly or a=inactive, and held as by the 0.0.0.0 address: no media go
  // to it and the application hears of the held remote media. One that only receives
  // (a=recvonly) is answered a=sendonly and still hears us, but sends nothing.
  int direction = offered_direction(received);
  if (direction != 0) {
    st->audio_direction = direction;
    if (direction != 3) sip_copy_field(remote->audio_address, "0.0.0.0");
  }
  remote->held = direction != 0 || same(remote->audio_address, "0.0.0.0") ? 1 : 0;
  return 0;
}

int ua_sdp_parse_answer(CallRecord* call, const SipSdp* received) {
  if (call == nullptr || received == nullptr) return 1;
  if (ua_sdp_check(received) != 0) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  SdpNegotiationState* st = sip_sdp_negotiation();
  reset_negotiation(call);
  MediaDescription* remote = &call->media[UA_MEDIA_REMOTE];
  int counter = 0;  // attribute counter of the video walk
  bool audio_chosen = false;

  if (!empty(received->connection.address)) {
    sip_copy_field(remote->audio_address, received->connection.address);
    sip_copy_field(remote->video_address, received->connection.address);
  }
  for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) {
    const SipSdpMedia& m = received->media[i];
    if (empty(m.media)) break;
    if (same(m.media, "video")) {
      if (!empty(m.connection[0].address)) sip_copy_field(remote->video_address, m.connection[0].address);
      if (empty(m.payload_types[0])) continue;
      int pt = payload_number(m.payload_types[0]);
      for (const SdpCodecEntry& row : sip_sdp_video_codecs) {
        if (row.payload_type != pt) continue;
        if ((same(m.attributes[0].name, "recvonly") && !cfg.video_send) ||
            (same(m.attributes[0].name, "sendonly") && !cfg.video_receive))
          break;
        take_video_row(remote, row, m.attributes[0].encoding, m);
        bool taken = false;
        for (; counter < SIP_SDP_MAX_ATTRIBUTES; ++counter) {
          const SipSdpCodec& entry = m.attributes[counter];
          if (empty(entry.name)) break;
          if (!taken) {
            if (entry.payload_type == row.payload_type && entry.clock_rate == row.clock_rate) {
              take_video_row(remote, row, entry.encoding, m);
              taken = true;
            }
          } else {
            if (same(entry.name, "sendonly")) withdraw_video(remote);
            ++counter;
            break;
          }
        }
      }
    } else if (same(m.media, "audio")) {
      // A refused stream (port 0) is not started.
      if (m.port == 0 || audio_chosen) continue;
      ua_sdp_telephone_event(received, i);
      if (!empty(m.connection[0].address)) sip_copy_field(remote->audio_address, m.connection[0].address);
      remote->audio_port = static_cast<uint16_t>(m.port);
      if (empty(m.payload_types[0])) return 1;
      int ptime = first_ptime(m);
      if (ptime >= 0) remote->ptime = ptime;
      int pt = payload_number(m.payload_types[0]);
      audio_chosen = false;
      for (const SdpCodecEntry& row : sip_sdp_audio_codecs) {
        // A telephone-event row is never the call's codec.
        if (!is_codec_row(row)) continue;
        if (pt >= 95) {
          if (!same_nocase(row.encoding_name, m.attributes[0].encoding)) continue;
          int rate = same(row.encoding_name, "G723") ? 6400
                     : same(row.encoding_name, "AMR") ? 4750 : row.rate_param;
          const char* params = nullptr;
          for (const SipSdpFmtp& f : m.fmtp)
            if (f.payload_type == pt && !empty(f.params)) { params = f.params; break; }
          if (params == nullptr && !empty(m.fmtp[0].params)) params = m.fmtp[0].params;
          if (params != nullptr) {
            if (const char* at = sip_stristr(params, "mode-set=")) {
              int mode = at[9] >= '0' && at[9] <= '9' ? at[9] - '0' : -1;
              if (mode >= 0 && mode < 8 && !(at[10] >= '0' && at[10] <= '9')) rate = kAmrModeRates[mode];
            }
          }
          take_audio_row(remote, row, row.encoding_name, rate);
          audio_chosen = true;
          break;
        }
        if (pt < 0 || row.payload_type != pt) continue;
        take_audio_row(remote, row, row.encoding_name, rate_for_payload(row));
        for (int k = 0; k < SIP_SDP_MAX_ATTRIBUTES; ++k) {
          const SipSdpCodec& entry = m.attributes[k];
          if (empty(entry.encoding)) break;
          if (entry.payload_type == row.payload_type && entry.clock_rate == row.clock_rate) {
            remote->audio_clock_rate = entry.clock_rate;
            remote->audio_rate = rate_for_entry(row, entry);
            sip_copy_field(remote->audio_encoding, entry.encoding);
            st->chosen_entry = k;
            break;
          }
        }
        audio_chosen = true;
        break;
      }
    }
  }
  // Media start from this answer only when its audio named a codec of ours; otherwise the
  // remote codec fields would be those of an earlier description.
  if (!audio_chosen) return 1;
  if (st->telephone_event_pt == 0) call->dtmf_mode &= ~1;
  // An answer that sends nothing (a=recvonly, a=inactive, a=sendonly to a held offer, or the
  // 0.0.0.0 address) holds the call as far as our receiver is concerned.
  remote->held = offered_direction(received) != 0 || same(remote->audio_address, "0.0.0.0") ? 1 : 0;
  return 0;
}
