// The RTCP report interval: minimum, the senders' and receivers' shares, randomisation.
#include "rtp/interval.h"

#include <gtest/gtest.h>

using namespace rtpint;

TEST(RtcpInterval, DeterministicInterval) {
  struct Case {
    const char *name;
    int members, senders;
    double bw;
    bool we_sent;
    double avg;
    bool initial;
    double want;
  } cases[] = {
      {"two members: the minimum", 2, 1, 8000, true, 100, false, 5.0},
      {"before the first report: half the minimum", 2, 1, 8000, false, 100, true, 2.5},
      {"no bandwidth given: the minimum", 2, 0, 0, false, 100, false, 5.0},
      // 1000 receivers, no sender: 1000 * 200 / (0.75 * 1000) s
      {"many receivers share three quarters", 1000, 0, 1000, false, 200, false, 1000 * 200 / 750.0},
      // 10 senders of 1000 members; we send: 10 * 200 / (0.25 * 1000)
      {"senders share one quarter", 1000, 10, 1000, true, 200, false, 10 * 200 / 250.0},
      // we receive: 990 * 200 / 750
      {"receivers exclude the senders", 1000, 10, 1000, false, 200, false, 990 * 200 / 750.0},
      // more than a quarter send: everyone shares the whole bandwidth
      {"many senders: one pool", 1000, 600, 1000, true, 200, false, 1000 * 200 / 1000.0},
  };
  for (const auto &c : cases) {
    EXPECT_DOUBLE_EQ(deterministic_interval(c.members, c.senders, c.bw, c.we_sent, c.avg, c.initial),
                     c.want)
        << c.name;
  }
}

TEST(RtcpInterval, RandomisedBetweenHalfAndOneAndAHalf) {
  const double td = 5.0;
  // The factor is the random number plus one half: 0 gives 5 * 0.5 = 2.5 and 0.5 gives 5, each
  // then divided by kCompensation. The upper end, 7.5, is approached but not reached.
  EXPECT_DOUBLE_EQ(randomised_interval(td, 0.0), 2.5 / kCompensation);
  EXPECT_DOUBLE_EQ(randomised_interval(td, 0.5), 5.0 / kCompensation);
  EXPECT_LT(randomised_interval(td, 0.9999999), 7.5 / kCompensation);
  EXPECT_DOUBLE_EQ(randomised_interval(td, -3), 2.5 / kCompensation) << "clamped below";
  EXPECT_LT(randomised_interval(td, 7), 7.5 / kCompensation) << "clamped above";
}

TEST(RtcpInterval, AverageSizeMovesBySixteenths) {
  EXPECT_DOUBLE_EQ(update_avg_size(100, 100), 100);
  // A sixteenth of the difference is added: 100 + (260 - 100) / 16 = 110.
  EXPECT_DOUBLE_EQ(update_avg_size(100, 260), 110);
  double avg = 100;
  // Each step leaves 15/16 of the gap, so after 200 steps the initial 200 has shrunk to about
  // 0.0005, well within the tolerance.
  for (int i = 0; i < 200; ++i) avg = update_avg_size(avg, 300);
  EXPECT_NEAR(avg, 300, 0.01);
}
