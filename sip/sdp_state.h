// What the SDP writer reads besides the session description and the configuration block:
// the static SDP codec lists, the codec names the user chose, the DTMF word of line 0, and
// the negotiation state that the user agent's SDP reader leaves for the next written
// description. The user agent fills these through the functions below; the message layer
// never reaches into the user agent's own records.
#pragma once

#include <cstdint>

// One row of a static SDP codec list.
struct SdpCodecEntry {
  char display_name[20];   // the name the user's settings use
  char encoding_name[20];  // RTP encoding name of "a=rtpmap:" lines
  int16_t payload_type;
  int16_t reserved;        // always 0
  int32_t clock_rate;      // Hz, as written in "a=rtpmap:" lines
  int32_t rate_param;      // codec rate handed to the media engine
  int32_t ptime;           // packet time, ms
  int32_t ptime2;          // second packet time, ms
  int32_t flags[2];        // codec flags (not read by the writer)
  int32_t sample_rate;     // Hz
};

constexpr int SDP_AUDIO_CODEC_COUNT = 5;
constexpr int SDP_VIDEO_CODEC_COUNT = 1;
constexpr int SDP_CODEC_NAME_SIZE = 32;

// The shipped lists: PCMA, PCMU, GSM, G722 and telephone-event; one video row "none" (97).
extern const SdpCodecEntry sip_sdp_audio_codecs[SDP_AUDIO_CODEC_COUNT];
extern const SdpCodecEntry sip_sdp_video_codecs[SDP_VIDEO_CODEC_COUNT];

// A telephone-event row (payload type 96 or 101) never counts as an audio codec.
int sip_sdp_is_telephone_event(int payload_type);

// Result of the last SDP read, consumed by the next written description. Process-wide and
// touched by the user-agent thread only.
struct SdpNegotiationState {
  int32_t chosen_entry;        // attribute entry of media 0 holding the chosen codec, -1: bare payload type
  int32_t chosen_payload;      // payload-type text of media 0 when chosen_entry is -1
  int32_t telephone_event_pt;  // the 8000 Hz telephone-event type (96-127) of the last description read, 0 none
  int32_t video_section;       // 1: write the video section (initially 1)
  int32_t video_port;          // 8002, or 0 when the last read video media had port 0
  // Direction of the audio answer (RFC 3264, 6.1): 0 none written (send and receive), 1 the
  // offer was a=sendonly and the answer says a=recvonly, 2 a=inactive for a=inactive, 3 the
  // offer was a=recvonly and the answer says a=sendonly.
  int32_t audio_direction;
};

// The one negotiation state of the process.
SdpNegotiationState* sip_sdp_negotiation();
// Back to the initial values: chosen entry and payload 0, no telephone event, video section 1,
// video port 8002.
void sip_sdp_negotiation_reset();

// The codec settings the writer reads; set from the user agent's threads, copied whole by the
// writer under a lock so a description never mixes two settings.
struct SdpCodecSettings {
  const SdpCodecEntry* audio_rows;  // null: no audio rows
  int32_t audio_count;
  const SdpCodecEntry* video_rows;  // null: no video rows
  int32_t video_count;
  char audio_codec_name[SDP_CODEC_NAME_SIZE];  // configured audio codec (display name)
  char video_codec_name[SDP_CODEC_NAME_SIZE];  // configured video codec (display name)
  int32_t dtmf_flags;                          // line 0's DTMF word; bit 0: RFC 2833 events on
};

// Shipped lists, audio codec "G.711 ALaw", video codec empty, DTMF word 0.
void sip_sdp_settings_defaults();
// Lists the writer offers from; the rows must stay valid while they are set (constant tables).
// A negative count counts as 0.
void sip_sdp_set_codec_lists(const SdpCodecEntry* audio, int audio_count,
                             const SdpCodecEntry* video, int video_count);
void sip_sdp_set_audio_codec_name(const char* name);  // null counts as empty; cut to 31
void sip_sdp_set_video_codec_name(const char* name);
void sip_sdp_set_dtmf_flags(int flags);
void sip_sdp_settings_snapshot(SdpCodecSettings* out);
