// Receiver state of one remote source: sequence validation with probation, loss counts and
// interarrival jitter (RFC 3550 appendices A.1, A.3 and A.8).
#pragma once

#include <cstdint>

namespace rtpsrc {

constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kSeqMod = 1u << 16;

struct SeqState {
  uint16_t max_seq;       // highest sequence number seen
  uint32_t cycles;        // shifted count of sequence number wraps
  uint32_t base_seq;
  uint32_t bad_seq;       // last 'bad' sequence number + 1
  uint32_t probation;     // packets in sequence still needed before the source is valid
  uint32_t min_sequential;
  uint32_t received;
  uint32_t expected_prior;
  uint32_t received_prior;
  uint32_t transit;       // relative transit time of the previous packet
  uint32_t jitter_q4;     // jitter scaled by 16
  bool have_transit;
};

// Starts a source at its first packet; `min_sequential` packets in a row make it valid.
void init_source(SeqState *s, uint16_t seq, uint32_t min_sequential);

// Feeds a sequence number; true when the packet counts (valid source, not a jump).
bool update_seq(SeqState *s, uint16_t seq);

// Feeds the arrival time and RTP timestamp of a counted packet, both in clock units.
void update_jitter(SeqState *s, uint32_t arrival, uint32_t rtp_ts);

uint32_t jitter(const SeqState *s);
uint32_t extended_max(const SeqState *s);
uint32_t expected(const SeqState *s);
int32_t cumulative_lost(const SeqState *s);  // clamped to signed 24 bits

// Fraction lost since the previous call, in 1/256; advances the interval counters.
uint8_t fraction_lost(SeqState *s);

}  // namespace rtpsrc
