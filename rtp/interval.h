// The RTCP transmission interval (RFC 3550 section 6.3 and appendix A.7).
#pragma once

namespace rtpint {

constexpr double kMinTime = 5.0;           // seconds between reports at least
constexpr double kSenderFraction = 0.25;   // share of the RTCP bandwidth for senders
constexpr double kCompensation = 2.71828 - 1.5;

// The deterministic interval Td: the larger of the minimum (halved before the first report)
// and the time the members' reports of avg_size bytes take at rtcp_bw bytes per second.
double deterministic_interval(int members, int senders, double rtcp_bw, bool we_sent,
                              double avg_size, bool initial);

// The randomised interval: Td times a factor in [0.5, 1.5) taken from random01 in [0, 1),
// divided by e - 3/2 to make up for timer reconsideration.
double randomised_interval(double td, double random01);

// The average compound size after one more packet of `size` bytes (with UDP and IP headers).
double update_avg_size(double avg, double size);

}  // namespace rtpint
