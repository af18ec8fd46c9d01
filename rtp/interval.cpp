#include "rtp/interval.h"

namespace rtpint {

double deterministic_interval(int members, int senders, double rtcp_bw, bool we_sent,
                              double avg_size, bool initial) {
  double min_time = initial ? kMinTime / 2 : kMinTime;
  if (members < 1) members = 1;
  if (senders < 0) senders = 0;
  double n = members;
  if (!(rtcp_bw > 0)) return min_time;  // no bandwidth given: the minimum governs
  double bw = rtcp_bw;
  // While senders are at most a quarter of the members, they share a quarter of the
  // bandwidth and the receivers the rest.
  if (senders <= members * kSenderFraction) {
    if (we_sent) {
      bw *= kSenderFraction;
      n = senders > 0 ? senders : 1;
    } else {
      bw *= 1 - kSenderFraction;
      n = members - senders > 0 ? members - senders : 1;
    }
  }
  double t = avg_size * n / bw;
  return t < min_time ? min_time : t;
}

double randomised_interval(double td, double random01) {
  if (random01 < 0) random01 = 0;
  if (random01 >= 1) random01 = 0.999999;
  return td * (random01 + 0.5) / kCompensation;
}

double update_avg_size(double avg, double size) { return size / 16 + avg * 15 / 16; }

}  // namespace rtpint
