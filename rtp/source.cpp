/*
 * Decides whether a sender's packets form a believable sequence, then keeps the counters from
 * which loss and jitter are computed. All state sits in the caller's SeqState, which init_source
 * must fill before update_seq sees a number. Loss is derived from base_seq, max_seq, cycles and
 * received, so no per-packet record is needed. The jitter filter shares only have_transit with the
 * sequence logic, which clears it when the numbering restarts.
 */
#include "rtp/source.h"

namespace rtpsrc {

static void init_seq(SeqState *s, uint16_t seq) {
  s->base_seq = seq;
  s->max_seq = seq;
  s->bad_seq = kSeqMod + 1;  // so seq == bad_seq is false
  s->cycles = 0;
  s->received = 0;
  s->received_prior = 0;
  s->expected_prior = 0;
}

void init_source(SeqState *s, uint16_t seq, uint32_t min_sequential) {
  *s = SeqState{};
  init_seq(s, seq);
  // One behind seq, so passing that same first packet to update_seq counts as in order. With
  // min_sequential 2 and seq 100, packet 100 returns false and 101 returns true.
  s->max_seq = static_cast<uint16_t>(seq - 1);
  s->min_sequential = min_sequential == 0 ? 1 : min_sequential;
  s->probation = s->min_sequential;
}

bool update_seq(SeqState *s, uint16_t seq) {
  const uint16_t udelta = static_cast<uint16_t>(seq - s->max_seq);
  if (s->probation) {
    if (seq == static_cast<uint16_t>(s->max_seq + 1)) {
      s->probation--;
      s->max_seq = seq;
      if (s->probation == 0) {
        // Counting starts at the packet that ends probation; earlier ones are neither expected nor
        // received.
        init_seq(s, seq);
        s->received++;
        return true;
      }
    } else {
      // Out of sequence: probation starts over with this packet as the first.
      s->probation = s->min_sequential > 1 ? s->min_sequential - 1 : 1;
      s->max_seq = seq;
    }
    return false;
  }
  if (udelta < kMaxDropout) {
    // udelta is modulo 65536: from max_seq 65534 to seq 1 it is 3, and the smaller seq reveals the
    // wrap. A duplicate gives 0 and adds no cycle.
    if (seq < s->max_seq) s->cycles += kSeqMod;  // wrapped
    s->max_seq = seq;
  } else if (udelta <= kSeqMod - kMaxMisorder) {
    // A large jump: accept it only when the next packet follows it (the sender restarted).
    if (seq == s->bad_seq) {
      init_seq(s, seq);
      s->have_transit = false;
    } else {
      s->bad_seq = (seq + 1u) & (kSeqMod - 1);
      return false;
    }
  }
  // else: duplicate or reordered packet, counted
  s->received++;
  return true;
}

void update_jitter(SeqState *s, uint32_t arrival, uint32_t rtp_ts) {
  const uint32_t transit = arrival - rtp_ts;
  if (!s->have_transit) {
    s->transit = transit;
    s->have_transit = true;
    return;
  }
  int32_t d = static_cast<int32_t>(transit - s->transit);
  s->transit = transit;
  // Widened first, because negating the smallest int32_t would overflow.
  uint32_t ad = d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
  // J += (|D| - J) / 16, kept scaled by 16 (the integer form of A.8).
  s->jitter_q4 += ad - ((s->jitter_q4 + 8) >> 4);
}

uint32_t jitter(const SeqState *s) { return s->jitter_q4 >> 4; }

uint32_t extended_max(const SeqState *s) { return s->cycles + s->max_seq; }

uint32_t expected(const SeqState *s) {
  if (s->probation) return 0;
  return extended_max(s) - s->base_seq + 1;
}

int32_t cumulative_lost(const SeqState *s) {
  if (s->probation) return 0;
  int64_t lost = static_cast<int64_t>(expected(s)) - static_cast<int64_t>(s->received);
  if (lost > 0x7fffff) lost = 0x7fffff;
  if (lost < -0x800000) lost = -0x800000;
  return static_cast<int32_t>(lost);
}

uint8_t fraction_lost(SeqState *s) {
  const uint32_t exp = expected(s);
  const uint32_t expected_interval = exp - s->expected_prior;
  // Saved before the early return, so a loss-free interval is closed too. With 100 expected and 90
  // received the result is 2560 / 100 = 25.
  s->expected_prior = exp;
  const uint32_t received_interval = s->received - s->received_prior;
  s->received_prior = s->received;
  const int64_t lost_interval =
      static_cast<int64_t>(expected_interval) - static_cast<int64_t>(received_interval);
  if (expected_interval == 0 || lost_interval <= 0) return 0;
  return static_cast<uint8_t>((lost_interval << 8) / expected_interval);
}

}  // namespace rtpsrc
