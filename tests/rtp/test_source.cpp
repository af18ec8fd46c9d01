// Sequence validation with probation, loss counts and interarrival jitter of one source.
#include "rtp/source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace rtpsrc;

namespace {

struct SeqCase {
  const char *name;
  uint32_t min_sequential;
  std::vector<uint16_t> seqs;
  std::vector<bool> counted;  // update_seq's answer for each packet
  uint32_t received;
  uint32_t extended_max;
  int32_t lost;
};

std::vector<bool> feed(SeqState *s, const SeqCase &c) {
  std::vector<bool> out;
  init_source(s, c.seqs.front(), c.min_sequential);
  for (uint16_t q : c.seqs) out.push_back(update_seq(s, q));
  return out;
}

}  // namespace

TEST(RtpSourceSequence, ProbationLossWrapAndJumps) {
  const SeqCase cases[] = {
      {"two in sequence validate; the first is not counted", 2, {10, 11, 12}, {false, true, true},
       2, 12, 0},
      {"one packet suffices with weak validation", 1, {10, 11, 12}, {true, true, true}, 3, 12, 0},
      {"out of sequence restarts probation", 2, {10, 12, 13, 14}, {false, false, true, true}, 2,
       14, 0},
      {"gap after validation is loss", 2, {1, 2, 3, 6, 7}, {false, true, true, true, true}, 4, 7,
       2},
      {"wrap counts a cycle", 2, {65534, 65535, 0, 1}, {false, true, true, true}, 3, 65536 + 1, 0},
      {"duplicate counted, loss goes negative", 2, {5, 6, 7, 7}, {false, true, true, true}, 3, 7,
       -1},
      {"late packet within misorder is counted", 2, {20, 21, 23, 22}, {false, true, true, true}, 3,
       23, 0},
      {"single big jump is refused", 2, {100, 101, 102, 9000, 103},
       {false, true, true, false, true}, 3, 103, 0},
      {"big jump followed in sequence restarts the source", 2, {100, 101, 102, 9000, 9001, 9002},
       {false, true, true, false, true, true}, 2, 9002, 0},
  };
  for (const auto &c : cases) {
    SeqState s{};
    EXPECT_EQ(feed(&s, c), c.counted) << c.name;
    EXPECT_EQ(s.received, c.received) << c.name;
    EXPECT_EQ(extended_max(&s), c.extended_max) << c.name;
    EXPECT_EQ(cumulative_lost(&s), c.lost) << c.name;
  }
}

TEST(RtpSourceSequence, LossOverManyWrapsAndClamping) {
  SeqState s{};
  init_source(&s, 0, 1);
  uint32_t fed = 0;
  // Three wraps with every 10th packet missing.
  for (uint32_t i = 0; i < 3 * 65536 + 5; ++i) {
    if (i % 10 == 9) continue;
    ASSERT_TRUE(update_seq(&s, static_cast<uint16_t>(i))) << i;
    ++fed;
  }
  EXPECT_EQ(s.received, fed);
  EXPECT_EQ(extended_max(&s), 3u * 65536 + 4);
  EXPECT_EQ(expected(&s), 3u * 65536 + 5);
  EXPECT_EQ(cumulative_lost(&s), static_cast<int32_t>(expected(&s) - fed));

  // A loss beyond 24 bits is clamped rather than wrapped.
  SeqState big{};
  init_source(&big, 0, 1);
  big.probation = 0;
  big.received = 1;
  big.cycles = 200u * 65536;
  EXPECT_EQ(cumulative_lost(&big), 0x7fffff);
  big.cycles = 0;
  big.max_seq = 0;
  big.received = 0x1000000;
  EXPECT_EQ(cumulative_lost(&big), -0x800000);
}

TEST(RtpSourceSequence, FractionLostPerInterval) {
  SeqState s{};
  init_source(&s, 0, 1);
  for (uint16_t q = 0; q < 100; ++q)
    if (q % 4 != 3) update_seq(&s, q);  // 25 lost of the first 100 (the last, 99, is lost too)
  update_seq(&s, 100);                   // ... so 101 expected, 76 received
  EXPECT_EQ(fraction_lost(&s), (25 << 8) / 101);
  for (uint16_t q = 101; q < 151; ++q) update_seq(&s, q);
  EXPECT_EQ(fraction_lost(&s), 0) << "nothing lost in the second interval";
  update_seq(&s, 151);
  update_seq(&s, 151);
  EXPECT_EQ(fraction_lost(&s), 0) << "duplicates make the interval's loss negative: reported 0";
  EXPECT_EQ(fraction_lost(&s), 0) << "an empty interval";
}

TEST(RtpSourceJitter, FollowsTheTransitDifferences) {
  // Packets every 160 units; transit alternates between +0 and +80: |D| = 80 on every packet
  // after the first, so J(n) = 80 (1 - (15/16)^(n-1)).
  SeqState s{};
  init_source(&s, 0, 1);
  double model = 0;
  for (int i = 0; i < 200; ++i) {
    const uint32_t ts = 160u * i + 0xfffff000u;  // crosses the 32-bit wrap
    const uint32_t arrival = 5000 + 160u * i + (i % 2 ? 80 : 0);
    update_seq(&s, static_cast<uint16_t>(i));
    update_jitter(&s, arrival, ts);
    if (i > 0) model += (80 - model) / 16;
    EXPECT_NEAR(jitter(&s), model, 1.5) << i;  // the integer form truncates
  }
  EXPECT_NEAR(jitter(&s), 80, 1);

  // A constant transit keeps jitter at zero whatever its value.
  SeqState flat{};
  init_source(&flat, 0, 1);
  for (int i = 0; i < 50; ++i) {
    update_seq(&flat, static_cast<uint16_t>(i));
    update_jitter(&flat, 123456789u + 160u * i, 160u * i);
  }
  EXPECT_EQ(jitter(&flat), 0u);
}
