// Checks of recorded call audio against what the far side captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_check {

// Every recorded packet-sized frame from the first packet played to the last is explained
// by what the receiver does: a packet played (its round trip, cross-faded in after a loss),
// a slot concealed from the last packet, or silence after three concealed slots.
struct Match {
  size_t frames = 0;       // recorded frames from the first packet played to the last
  size_t played = 0;       // of those, the ones equal sample for sample to a played packet
  size_t concealed = 0;    // equal to the concealment of a slot without a packet
  size_t silent = 0;       // silence after three concealed slots
  size_t unexplained = 0;  // none of these: a fault
  size_t first_packet = 0;  // the capture's packet the recording starts with
  size_t first_frame = 0;   // and where in the recording it starts
  size_t last_packet = 0;   // the last packet played
};

// The codec round trip of `capture` (our encoder from its first sample, our decoder and
// concealment from the first packet the receiver played) against `recording`, packet by
// packet; packets are played in order, those that came too late skipped. codec is an
// encoding name ("PCMA", "PCMU", "G722", "GSM" as 65-byte pairs); packetSamples the samples
// of one packet, which is also one playback buffer of the recording.
Match match_round_trip(const char* codec, const std::vector<int16_t>& capture,
                       const std::vector<int16_t>& recording, int packetSamples);

// `capture` as our encoder sends it, one packet of packetSamples samples each.
std::vector<std::vector<uint8_t>> encode_packets(const char* codec, const std::vector<int16_t>& capture,
                                                 int packetSamples);

// The decoded round trip of `capture` from its first sample (no packet lost).
std::vector<int16_t> round_trip(const char* codec, const std::vector<int16_t>& capture,
                                int packetSamples);

// Segmental SNR of a recording against a reference, with the gain of each segment aligned
// by least squares (so a gain control's slow changes are no error). The recording is first
// placed on the reference: the shift, in whole segments, that correlates best; then each
// segment takes the best place within a few segments of the one before (the receiver's
// playout skips late packets and conceals lost ones). Segments
// where the reference is below active_db (dB against full scale) are not counted; each
// segment's SNR is held within [-10, 35] dB as is usual. When a few sounding segments in a
// row fit nowhere near their place (the playout jumped further), the recording is placed anew
// where the next segments fit best over the whole reference.
struct SegSnr {
  double mean_db = -100.0;
  double median_db = -100.0;  // half the active segments are at least this good
  size_t segments = 0;  // active segments counted
  long shift = 0;       // reference sample = recording sample + shift
  size_t replaced = 0;  // times the recording was placed anew
};
SegSnr segmental_snr(const std::vector<int16_t>& reference, const std::vector<int16_t>& recording,
                     int segment, double active_db = -45.0);

}  // namespace audio_check
