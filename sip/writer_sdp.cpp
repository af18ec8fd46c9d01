// SDP writer: a call's session description printed as an offer (every codec the user allows,
// the preferred one first) or as an answer (the one codec the SDP reader chose, in the peer's
// numbering), with the telephone-event payload and the video section.
#include <cstring>
#include <mutex>

#include "sip/config.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "sip/writer.h"

// ---------------------------------------------------------------------------------------------
// Codec lists, settings and negotiation state

const SdpCodecEntry sip_sdp_audio_codecs[SDP_AUDIO_CODEC_COUNT] = {
    {"G.711 ALaw", "PCMA", 8, 0, 8000, 8000, 20, 20, {20, 0}, 8000},
    {"G.711 uLaw", "PCMU", 0, 0, 8000, 8000, 20, 20, {20, 0}, 8000},
    {"MS-GSM", "GSM", 3, 0, 8000, 26400, 40, 40, {1, 1}, 8000},
    {"G.722", "G722", 9, 0, 8000, 8000, 20, 20, {1, 1}, 16000},
    {"", "telephone-event", 101, 0, 8000, 8000, 0, 0, {0, 0}, 8000},
};

const SdpCodecEntry sip_sdp_video_codecs[SDP_VIDEO_CODEC_COUNT] = {
    {"none", "", 97, 0, 90000, 90000, 0, 0, {0, 0}, 0},
};

// The test goes by number alone, whatever encoding name the row has. A codec row numbered 96 or
// 101 is therefore never taken as the preferred voice codec, and an offer prints it through
// put_telephone_event instead of put_rtpmap.
int sip_sdp_is_telephone_event(int payload_type) {
  return payload_type == 96 || payload_type == 101;
}

namespace {

// The same starting values stand in sip_sdp_negotiation_reset, so a change to one must be made in
// the other, or the first call would start differently from one after a reset.
SdpNegotiationState g_negotiation = {0, 0, 0, 1, 8002, 0};

// Held for each read and write of g_settings after start-up, so that a snapshot never mixes an old
// list pointer with a new count or a half-copied name.
std::mutex g_settings_lock;
SdpCodecSettings g_settings = {
    sip_sdp_audio_codecs, SDP_AUDIO_CODEC_COUNT, sip_sdp_video_codecs, SDP_VIDEO_CODEC_COUNT,
    "G.711 ALaw", "", 0};

}  // namespace

// Hands out the live state, not a copy: sip_put_sdp reads the choices from it and then resets some
// of them through the same pointer.
SdpNegotiationState* sip_sdp_negotiation() { return &g_negotiation; }

void sip_sdp_negotiation_reset() { g_negotiation = SdpNegotiationState{0, 0, 0, 1, 8002, 0}; }

void sip_sdp_settings_defaults() {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  g_settings.audio_rows = sip_sdp_audio_codecs;
  g_settings.audio_count = SDP_AUDIO_CODEC_COUNT;
  g_settings.video_rows = sip_sdp_video_codecs;
  g_settings.video_count = SDP_VIDEO_CODEC_COUNT;
  sip_copy_field(g_settings.audio_codec_name, "G.711 ALaw");
  sip_copy_field(g_settings.video_codec_name, "");
  g_settings.dtmf_flags = 0;
}

// Only the addresses of the lists are kept, so the arrays must stay alive and unchanged for as
// long as these settings, or a snapshot taken from them, are in use.
void sip_sdp_set_codec_lists(const SdpCodecEntry* audio, int audio_count,
                             const SdpCodecEntry* video, int video_count) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  g_settings.audio_rows = audio;
  // A null list or a negative count is stored as zero rows, so the loops over the list simply do
  // not run.
  g_settings.audio_count = (audio == nullptr || audio_count < 0) ? 0 : audio_count;
  g_settings.video_rows = video;
  g_settings.video_count = (video == nullptr || video_count < 0) ? 0 : video_count;
}

// The name is not checked against the list here. It is matched when a description is written, and
// a name that fits no row then leaves the offer without a preferred codec.
void sip_sdp_set_audio_codec_name(const char* name) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  sip_copy_field(g_settings.audio_codec_name, name);
}

void sip_sdp_set_video_codec_name(const char* name) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  sip_copy_field(g_settings.video_codec_name, name);
}

// The writer looks at bit 0 only, through rfc2833_on: 1 and 3 turn the telephone-event payload on,
// 0 and 2 leave it off.
void sip_sdp_set_dtmf_flags(int flags) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  g_settings.dtmf_flags = flags;
}

// Copies the settings under the lock so that the writer can work without holding it. The codec
// names are copied, but the row pointers still lead to the shared lists.
void sip_sdp_settings_snapshot(SdpCodecSettings* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(g_settings_lock);
  *out = g_settings;
}

// Turns a bit rate into its position in the table, which becomes the mode-set number: 12400 gives
// 7. A rate that is not listed gives 0, the same result as 4800.
int sip_amr_mode_index(int value) {
  static constexpr int kRates[8] = {4800, 5200, 6000, 6800, 7600, 8000, 10400, 12400};
  for (int i = 0; i < 8; ++i) {
    if (kRates[i] == value) return i;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

constexpr const char* CRLF = "\r\n";

// Compares a fixed-size field that may fill its array without a closing zero. The length is
// bounded by N first, and memcmp runs only when both lengths agree, so neither side is read past
// its end.
template <size_t N>
bool field_equals(const char (&field)[N], const char* text) {
  size_t n = strnlen(field, N);
  return strlen(text) == n && memcmp(field, text, n) == 0;
}

bool rfc2833_on(const SdpCodecSettings* c) { return (c->dtmf_flags & 1) != 0; }

void put_rtpmap(SipOut* o, const SdpCodecEntry& row) {
  sip_out_text(o, "a=rtpmap:");
  sip_out_int(o, row.payload_type);
  sip_out_text(o, " ");
  sip_out_field(o, row.encoding_name);
  sip_out_text(o, "/");
  sip_out_int(o, row.clock_rate);
  sip_out_text(o, CRLF);
}

void put_amr_fmtp(SipOut* o, int payload_type, int rate) {
  sip_out_text(o, "a=fmtp:");
  sip_out_int(o, payload_type);
  sip_out_text(o, " octet-align=1 mode-set=");
  sip_out_int(o, sip_amr_mode_index(rate));
  sip_out_text(o, CRLF);
}

// The clock is fixed at 8000 and not taken from a codec row, because an answer calls this with the
// peer's number, for which there may be no row. The range 0-16 covers the digits, star, hash, A to
// D and flash.
void put_telephone_event(SipOut* o, int payload_type) {
  sip_out_text(o, "a=rtpmap:");
  sip_out_int(o, payload_type);
  sip_out_text(o, " telephone-event/8000\r\na=fmtp:");
  sip_out_int(o, payload_type);
  sip_out_text(o, " 0-16\r\n");
}

// The first audio row (telephone-event rows excluded) named like the configured codec; -1 none.
int preferred_audio_row(const SdpCodecSettings* c) {
  if (c->audio_rows == nullptr) return -1;
  for (int i = 0; i < c->audio_count; ++i) {
    const SdpCodecEntry& row = c->audio_rows[i];
    if (sip_sdp_is_telephone_event(row.payload_type)) continue;
    // strncmp stops at the width of display_name, so a longer configured name could match on its
    // first characters alone. The length test that follows rules that out.
    if (strncmp(row.display_name, c->audio_codec_name, sizeof row.display_name) == 0 &&
        strnlen(c->audio_codec_name, sizeof c->audio_codec_name) < sizeof row.display_name) {
      return i;
    }
  }
  return -1;
}

int preferred_video_row(const SdpCodecSettings* c) {
  if (c->video_rows == nullptr) return -1;
  for (int i = 0; i < c->video_count; ++i) {
    const SdpCodecEntry& row = c->video_rows[i];
    if (strncmp(row.display_name, c->video_codec_name, sizeof row.display_name) == 0 &&
        strnlen(c->video_codec_name, sizeof c->video_codec_name) < sizeof row.display_name) {
      return i;
    }
  }
  return -1;
}

// Which audio rows the offer lists, in list order. The preferred row comes first; of the rate
// variants of G.723.1 (4), G.729 (18) and AMR only one row is offered, and no payload type is
// named twice.
constexpr int kMaxRows = 64;
struct OfferRows {
  int preferred;         // row index or -1
  int count;
  int rows[kMaxRows];    // further rows, in list order
};

// Picks the rows once, for both the payload list and the attributes. With the built-in list,
// "G.711 uLaw" configured and DTMF bit 0 set, preferred is row 1 and rows holds 0, 2, 3, 4, so the
// offer reads 0 8 3 9 101. With single_codec set it shrinks to 0 101, since telephone-event rows
// are judged before that test.
OfferRows offer_rows(const SdpCodecSettings* c, const SipConfig* cfg) {
  OfferRows r{};
  r.preferred = preferred_audio_row(c);
  bool g723 = false, g729 = false, amr = false;
  // Indexed by payload type, which is a 7-bit number in RTP. Rows outside 0 to 127 are neither
  // recorded nor looked up here, which keeps the index within the array.
  bool seen[128] = {};
  auto mark = [&](const SdpCodecEntry& row) {
    if (row.payload_type == 4) g723 = true;
    if (row.payload_type == 18) g729 = true;
    if (field_equals(row.encoding_name, "AMR")) amr = true;
    if (row.payload_type >= 0 && row.payload_type < 128) seen[row.payload_type] = true;
  };
  // The preferred row is marked before the loop, so a later row with its payload type, or another
  // variant of the same codec, is left out even if it stands earlier in the list.
  if (r.preferred >= 0) mark(c->audio_rows[r.preferred]);
  int n = c->audio_rows == nullptr ? 0 : c->audio_count;
  for (int i = 0; i < n && r.count < kMaxRows; ++i) {
    const SdpCodecEntry& row = c->audio_rows[i];
    if (row.payload_type >= 0 && row.payload_type < 128 && seen[row.payload_type]) continue;
    if (sip_sdp_is_telephone_event(row.payload_type)) {
      if (!rfc2833_on(c)) continue;
    } else {
      if (cfg->single_codec) continue;
      // Besides the preferred row itself, this drops other rows that share its display name, even
      // under a different payload type.
      if (i == r.preferred || strncmp(row.display_name, c->audio_codec_name,
                                      sizeof row.display_name) == 0) {
        continue;
      }
      if (row.payload_type == 4 && g723) continue;
      if (row.payload_type == 18 && g729) continue;
      // AMR is recognised by name because its rows can have different dynamic payload types, which
      // the seen table would let through.
      if (field_equals(row.encoding_name, "AMR") && amr) continue;
    }
    mark(row);
    r.rows[r.count++] = i;
  }
  return r;
}

// Continues an m= line that is already begun. All payload numbers must stand on that line before
// the first attribute, hence two passes over the same row choice, which also keeps both in the
// same order.
void put_offer_codecs(SipOut* o, const SipConfig* cfg, const SdpCodecSettings* c) {
  OfferRows r = offer_rows(c, cfg);
  if (r.preferred >= 0) {
    sip_out_text(o, " ");
    sip_out_int(o, c->audio_rows[r.preferred].payload_type);
  }
  for (int k = 0; k < r.count; ++k) {
    sip_out_text(o, " ");
    sip_out_int(o, c->audio_rows[r.rows[k]].payload_type);
  }
  sip_out_text(o, CRLF);
  if (r.preferred >= 0) {
    const SdpCodecEntry& row = c->audio_rows[r.preferred];
    put_rtpmap(o, row);
    if (row.payload_type == 18) sip_out_text(o, "a=fmtp:18 annexb=no\r\n");
    if (field_equals(row.encoding_name, "AMR")) put_amr_fmtp(o, row.payload_type, row.rate_param);
  }
  for (int k = 0; k < r.count; ++k) {
    const SdpCodecEntry& row = c->audio_rows[r.rows[k]];
    if (sip_sdp_is_telephone_event(row.payload_type)) {
      put_telephone_event(o, row.payload_type);
    } else {
      put_rtpmap(o, row);
    }
  }
  sip_out_text(o, "a=encryption:rejected\r\n");
}

// Finishes the audio m= line with the codec the reader chose. A chosen_entry of 0 or more points
// to one of the peer's attributes, which is echoed back below; -1 means the number comes straight
// from the offer's payload list and no rtpmap is written. Any other value names no voice codec.
void put_answer_codecs(SipOut* o, const SipGeneralHeaders* general, const SipSdp* sdp,
                       const SdpCodecSettings* c, const SdpNegotiationState* st) {
  const SipSdpMedia& m = sdp->media[0];
  const SipSdpCodec* entry = nullptr;
  if (st->chosen_entry >= 0 && st->chosen_entry < SIP_SDP_MAX_ATTRIBUTES) {
    entry = &m.attributes[st->chosen_entry];
    sip_out_text(o, " ");
    sip_out_int(o, entry->payload_type);
  } else if (st->chosen_entry == -1 && st->chosen_payload >= 0 &&
             st->chosen_payload < SIP_SDP_MAX_PAYLOADS) {
    sip_out_text(o, " ");
    sip_out_field(o, m.payload_types[st->chosen_payload]);
  }
  const int te = st->telephone_event_pt;
  // The answer names the peer's own 8000 Hz telephone-event type, whatever its number.
  const bool events = rfc2833_on(c) && te >= 96 && te <= 127;
  if (events) {
    sip_out_text(o, " ");
    sip_out_int(o, te);
  }
  sip_out_text(o, CRLF);
  // The peer's own attribute is repeated with its number, encoding and clock rate, so a dynamic
  // payload type keeps the meaning the offer gave it.
  if (entry != nullptr && entry->name[0] != '\0') {
    sip_out_text(o, "a=");
    sip_out_field(o, entry->name);
    sip_out_text(o, ":");
    sip_out_int(o, entry->payload_type);
    sip_out_text(o, " ");
    sip_out_field(o, entry->encoding);
    sip_out_text(o, "/");
    sip_out_int(o, entry->clock_rate);
    sip_out_text(o, CRLF);
    // A missing general header block counts as another kind of peer, so the bitrate line is then
    // written. Only an exact user agent match leaves it out.
    const bool rtc_peer = general != nullptr && field_equals(general->user_agent, "RTC/1.2");
    if (entry->payload_type == 4 && !rtc_peer) {
      sip_out_text(o, "a=fmtp:4 bitrate=");
      sip_out_int(o, entry->rate_mode == 0 ? 6400 : entry->rate_mode);
      sip_out_text(o, CRLF);
    }
    if (entry->payload_type == 18) sip_out_text(o, "a=fmtp:18 annexb=no\r\n");
    if (field_equals(entry->encoding, "AMR")) {
      // The default 4750 is not in the table of sip_amr_mode_index, so a codec without a rate gets
      // mode-set=0 through that function's fallback.
      put_amr_fmtp(o, entry->payload_type, entry->rate_mode == 0 ? 4750 : entry->rate_mode);
    }
  }
  if (events) put_telephone_event(o, te);
  sip_out_text(o, "a=encryption:rejected\r\n");
  // The answer to an offer that holds the call mirrors its direction.
  if (st->audio_direction == 1) sip_out_text(o, "a=recvonly\r\n");
  else if (st->audio_direction == 2) sip_out_text(o, "a=inactive\r\n");
  else if (st->audio_direction == 3) sip_out_text(o, "a=sendonly\r\n");
}

void put_video_rtpmap(SipOut* o, const SdpCodecSettings* c, int row) {
  // A row outside the list writes nothing. For the position-style callers that is not a failure:
  // they get their position back unchanged.
  if (c->video_rows == nullptr || row < 0 || row >= c->video_count) return;
  put_rtpmap(o, c->video_rows[row]);
}

void put_video_fmtp(SipOut* o, const SipConfig* cfg, const SdpCodecSettings* c, int row) {
  if (c->video_rows == nullptr || row < 0 || row >= c->video_count) return;
  sip_out_text(o, "a=fmtp:");
  sip_out_int(o, c->video_rows[row].payload_type);
  sip_out_text(o, cfg->video_send ? " QCIF=2" : " QCIF=1");
  if (cfg->video_cif) sip_out_text(o, cfg->video_send ? " CIF=4" : " CIF=2");
  // Below 10 the limit is left out altogether. With payload type 97, video_send and video_cif set
  // and a limit of 128, the line reads a=fmtp:97 QCIF=2 CIF=4 MaxBR=128.
  if (cfg->video_max_bitrate >= 10) {
    sip_out_text(o, " MaxBR=");
    sip_out_int(o, cfg->video_max_bitrate);
  }
  sip_out_text(o, CRLF);
}

// Writes a whole video section, or nothing at all when the user allows neither direction. Only an
// offer without single_codec lists every row; otherwise just the preferred one is named.
void put_video(SipOut* o, const SipSdp* sdp, int mode, const SipConfig* cfg,
               const SdpCodecSettings* c, const SdpNegotiationState* st) {
  if (!cfg->video_receive && !cfg->video_send) return;
  const int preferred = preferred_video_row(c);
  const bool all_rows = mode == SIP_SDP_OFFER && !cfg->single_codec;
  const int rows = c->video_rows == nullptr ? 0 : c->video_count;
  sip_out_text(o, "m=video ");
  sip_out_int(o, st->video_port);
  sip_out_text(o, " ");
  // The protocol is taken from the audio line, so both media are described with the same
  // transport.
  sip_out_field(o, sdp->media[0].protocol);
  if (preferred >= 0) {
    sip_out_text(o, " ");
    sip_out_int(o, c->video_rows[preferred].payload_type);
  }
  if (all_rows) {
    for (int i = 0; i < rows; ++i) {
      if (i == preferred) continue;
      sip_out_text(o, " ");
      sip_out_int(o, c->video_rows[i].payload_type);
    }
  }
  sip_out_text(o, CRLF);
  // Port 0 marks a media line as disabled in SDP, so the attributes are left out.
  if (st->video_port == 0) return;
  for (int i = 0; i < rows; ++i) {
    // Attributes follow list order although the m= line puts the preferred row first. That does no
    // harm, as each attribute is tied to its codec by payload number.
    if (i != preferred && !all_rows) continue;
    put_video_rtpmap(o, c, i);
    if (cfg->video_receive) put_video_fmtp(o, cfg, c, i);
  }
  // With both directions allowed neither line is written, and SDP then takes the stream as
  // sendrecv.
  if (cfg->video_receive && !cfg->video_send) sip_out_text(o, "a=recvonly\r\n");
  if (cfg->video_send && !cfg->video_receive) sip_out_text(o, "a=sendonly\r\n");
  sip_out_text(o, "a=encryption:rejected\r\n");
}

// The media lines of an answer after the audio one: one for every further line of the
// offer, in its order (an answer has as many media lines as the offer). The first video
// line carries the video section when a video codec was chosen; every other line is
// declined with port 0 and its first format. A description with no further lines (an
// offer of our own in a response) still gets the video section when one is due.
void put_answer_other_media(SipOut* o, const SipSdp* sdp, const SipConfig* cfg, const SdpCodecSettings* c,
                            const SdpNegotiationState* st) {
  bool video_written = false;
  for (int i = 1; i < SIP_SDP_MAX_MEDIA; ++i) {
    const SipSdpMedia& m = sdp->media[i];
    // The first entry without a media name ends the list, so the entries must be filled without
    // gaps.
    if (m.media[0] == '\0') break;
    // The flag lets only one line carry the video section. A second video line falls through and
    // is declined, which keeps the number and order of lines equal to the offer's.
    if (!video_written && st->video_section == 1 && field_equals(m.media, "video") &&
        (cfg->video_receive || cfg->video_send)) {
      put_video(o, sdp, SIP_SDP_ANSWER, cfg, c, st);
      video_written = true;
      continue;
    }
    sip_out_text(o, "m=");
    sip_out_field(o, m.media);
    sip_out_text(o, " 0 ");
    if (m.protocol[0] != '\0') sip_out_field(o, m.protocol);
    else sip_out_text(o, "RTP/AVP");
    if (m.payload_types[0][0] != '\0') {
      sip_out_text(o, " ");
      sip_out_field(o, m.payload_types[0]);
    }
    sip_out_text(o, CRLF);
  }
  if (!video_written && st->video_section == 1 && sdp->media[1].media[0] == '\0')
    put_video(o, sdp, SIP_SDP_ANSWER, cfg, c, st);
}

SipConfig config_copy() {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  return cfg;
}

// Runs a position-style writer: appends at out + pos within room; the new position, or -1
// (output unchanged behind pos) when it did not fit.
template <typename F>
int append_at(char* out, int pos, int room, F&& put) {
  // room is the size of the whole buffer counted from out, not the space left behind pos: with
  // room 2000 and pos 1990, ten bytes remain. Requiring pos below room also makes the write to
  // out[pos] after an overflow stay inside the buffer.
  if (out == nullptr || pos < 0 || pos >= room) return -1;
  SipOut o;
  o.buf = out;
  o.cap = room;
  o.len = pos;
  o.full = 0;
  put(&o);
  if (o.full) {
    // Cuts off the partly written text, so the caller still has the string that ended at pos.
    out[pos] = '\0';
    return -1;
  }
  return o.len;
}

}  // namespace

// Besides writing, this changes its arguments: an empty origin user is filled in, and the
// negotiation state is partly reset for the next description. The codec writers must run before
// that reset because they read the choice from it. A null description or an unknown mode returns 0
// before anything is written or changed.
int sip_put_sdp(SipOut* o, const SipGeneralHeaders* general, SipSdp* sdp, int mode,
                const SipConfig* cfg, const SdpCodecSettings* codecs, SdpNegotiationState* st) {
  if (sdp == nullptr || (mode != SIP_SDP_OFFER && mode != SIP_SDP_ANSWER)) return 0;
  SipLine line(o);
  // The parts of the o= line are separated by single blanks, so an empty user would shift every
  // later part by one. SDP uses "-" for a missing user.
  if (sdp->origin.user[0] == '\0') sip_copy_field(sdp->origin.user, "-");

  // Each piece begins by ending the line before it, so the description opens with a line break of
  // its own.
  sip_out_text(o, "\r\nv=");
  sip_out_field(o, sdp->version);
  sip_out_text(o, "\r\no=");
  sip_out_field(o, sdp->origin.user);
  sip_out_text(o, " ");
  sip_out_field(o, sdp->origin.session_id);
  sip_out_text(o, " ");
  sip_out_field(o, sdp->origin.version);
  sip_out_text(o, " ");
  sip_out_field(o, sdp->origin.net_type);
  sip_out_text(o, " ");
  sip_out_field(o, sdp->origin.addr_type);
  sip_out_text(o, " ");
  sip_out_field(o, sdp->origin.address);
  sip_out_text(o, "\r\ns=");
  sip_out_field(o, sdp->session_name);
  sip_out_text(o, "\r\nc=IN IP4 ");
  const SipSdpMedia& m = sdp->media[0];
  if (field_equals(m.connection[0].address, "0.0.0.0")) {
    sip_out_text(o, "0.0.0.0");
  } else {
    sip_out_field(o, sdp->connection.address);
  }
  sip_out_text(o, "\r\nb=CT:");
  sip_out_int(o, cfg->sdp_bandwidth);
  sip_out_text(o, "\r\nt=");
  sip_out_field(o, sdp->time_start);
  sip_out_text(o, " ");
  sip_out_field(o, sdp->time_stop);
  sip_out_text(o, "\r\nm=");
  sip_out_field(o, m.media);
  sip_out_text(o, " ");
  sip_out_int(o, m.port);
  sip_out_text(o, " ");
  sip_out_field(o, m.protocol);
  // The m= line is still open here. Either codec writer adds the payload numbers, ends the line
  // and goes on with the attributes.
  if (mode == SIP_SDP_OFFER) {
    put_offer_codecs(o, cfg, codecs);
  } else {
    put_answer_codecs(o, general, sdp, codecs, st);
  }
  // The reader's choice applies to exactly one written description.
  st->chosen_entry = 0;
  st->chosen_payload = 0;
  if (mode == SIP_SDP_ANSWER) {
    put_answer_other_media(o, sdp, cfg, codecs, st);
  } else if (st->video_section == 1) {
    put_video(o, sdp, mode, cfg, codecs, st);
  }
  // Set only after the video decision above has read it. Another value therefore suppresses the
  // video section for this one description, and the next has it again.
  st->video_section = 1;
  return line.done();
}

int sip_write_sdp(char* out, const SipGeneralHeaders* general, SipSdp* sdp, int room, int mode) {
  if (out == nullptr || sdp == nullptr || room < SIP_SDP_MIN_ROOM) return 0;
  // Settings and configuration are copied once before writing, so the payload list and the
  // attributes agree even if another thread changes a setting meanwhile. The negotiation state is
  // the live one, and its choice is used up by this call.
  SipConfig cfg = config_copy();
  SdpCodecSettings codecs;
  sip_sdp_settings_snapshot(&codecs);
  return sip_write_into(out, room, [&](SipOut* o) {
    return sip_put_sdp(o, general, sdp, mode, &cfg, &codecs, sip_sdp_negotiation());
  });
}

// Appends only the codec part of an offer, beginning with a blank and a payload number, so the
// text before pos should be an m= line without its line break. It neither reads nor changes the
// negotiation state.
int sip_write_sdp_codecs(char* out, int pos, int room) {
  SipConfig cfg = config_copy();
  SdpCodecSettings codecs;
  sip_sdp_settings_snapshot(&codecs);
  return append_at(out, pos, room, [&](SipOut* o) { put_offer_codecs(o, &cfg, &codecs); });
}

// Unlike sip_put_sdp this does not look at video_section and leaves the negotiation state as it
// is; only the video port is read from it. With both video directions off, the position comes back
// unchanged.
int sip_write_sdp_video(const SipGeneralHeaders* /*general*/, char* out, int pos, int room,
                        const SipSdp* sdp, int mode) {
  if (sdp == nullptr) return -1;
  SipConfig cfg = config_copy();
  SdpCodecSettings codecs;
  sip_sdp_settings_snapshot(&codecs);
  return append_at(out, pos, room, [&](SipOut* o) {
    put_video(o, sdp, mode, &cfg, &codecs, sip_sdp_negotiation());
  });
}

// row counts within the video list in force at the moment of the call, so an index kept from
// before sip_sdp_set_codec_lists may name another codec.
int sip_write_sdp_video_rtpmap(char* out, int pos, int room, int row) {
  SdpCodecSettings codecs;
  sip_sdp_settings_snapshot(&codecs);
  return append_at(out, pos, room, [&](SipOut* o) { put_video_rtpmap(o, &codecs, row); });
}

// Needs the configuration as well as the codec list, because the picture sizes and the bitrate
// limit come from there.
int sip_write_sdp_video_fmtp(const SipGeneralHeaders* /*general*/, char* out, int pos, int room,
                             int row) {
  SipConfig cfg = config_copy();
  SdpCodecSettings codecs;
  sip_sdp_settings_snapshot(&codecs);
  return append_at(out, pos, room, [&](SipOut* o) { put_video_fmtp(o, &cfg, &codecs, row); });
}
