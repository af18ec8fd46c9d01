// Playout buffer: sequence order, loss and reorder, duplicates and late packets, the cap on
// the backlog, payloads that are not whole frames, restarted streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/playout.h"

namespace {

constexpr int kFrame = 80;

// A packet of `frames` frames whose bytes all hold the low byte of seq.
std::vector<uint8_t> packet(uint16_t seq, int frames = 2, int extra = 0) {
  return std::vector<uint8_t>(static_cast<size_t>(frames * kFrame + extra), static_cast<uint8_t>(seq));
}

struct Fixture {
  PlayoutBuffer b;
  // 80 timestamp units per frame, packets of two frames stamped seq x 160.
  explicit Fixture(int capacity) { qxPlayoutInit(&b, capacity, kFrame, 80); }
  int put(uint16_t seq, int frames = 2, int extra = 0, uint32_t ssrc = 1, int marker = 0) {
    auto p = packet(seq, frames, extra);
    return qxPlayoutPut(&b, seq, static_cast<uint32_t>(seq) * 160, ssrc, marker, p.data(), static_cast<int>(p.size()));
  }
  int put_at(uint16_t seq, uint32_t ts, int marker = 0) {
    auto p = packet(seq);
    return qxPlayoutPut(&b, seq, ts, 1, marker, p.data(), static_cast<int>(p.size()));
  }
  // One playback slot of two frames: "" when concealed, else the seq bytes of each frame.
  std::string take() {
    uint8_t out[2 * kFrame];
    const int got = qxPlayoutTake(&b, out, 2);
    std::string s;
    for (int i = 0; i < got; ++i) s += std::to_string(out[i * kFrame]) + (i + 1 < got ? "," : "");
    return s;
  }
};

}  // namespace

TEST(Playout, PlaysInSequenceOrderAndConcealsOnlyWhatWasLost) {
  struct Case {
    const char* name;
    std::vector<uint16_t> arrivals;
    std::vector<std::string> slots;
  } cases[] = {
      {"in order", {1, 2, 3}, {"1,1", "2,2", "3,3"}},
      {"two swapped", {1, 3, 2, 4}, {"1,1", "2,2", "3,3", "4,4"}},
      {"one lost", {1, 2, 4, 5}, {"1,1", "2,2", "", "4,4", "5,5"}},
      {"burst of four lost", {1, 6, 7}, {"1,1", "", "", "", "", "6,6", "7,7"}},
      {"duplicates", {1, 1, 2, 2, 3}, {"1,1", "2,2", "3,3", ""}},
      {"across the wrap", {65534, 65535, 0, 1}, {"254,254", "255,255", "0,0", "1,1"}},
  };
  for (const Case& c : cases) {
    Fixture f(8);
    // The first packet starts the playout; the others arrive ahead of their slots.
    f.put(c.arrivals[0]);
    EXPECT_EQ(f.take(), c.slots[0]) << c.name;
    for (size_t i = 1; i < c.arrivals.size(); ++i) f.put(c.arrivals[i]);
    for (size_t i = 1; i < c.slots.size(); ++i) EXPECT_EQ(f.take(), c.slots[i]) << c.name << " slot " << i;
  }
}

TEST(Playout, ALatePacketIsDroppedOnceItsSlotWasConcealed) {
  Fixture f(8);
  f.put(1);
  EXPECT_EQ(f.take(), "1,1");
  f.put(3);
  EXPECT_EQ(f.take(), "");  // 2 is due and missing
  EXPECT_EQ(f.put(2), 0);   // too late now
  EXPECT_EQ(f.take(), "3,3");
  EXPECT_EQ(qxPlayoutStats(&f.b).late, 1u);
}

TEST(Playout, PlayoutStartsWithTheNewestPacket) {
  Fixture f(8);
  for (uint16_t s = 1; s <= 5; ++s) f.put(s);  // queued while the device filled its first buffers
  EXPECT_EQ(f.take(), "5,5");
  EXPECT_EQ(qxPlayoutStats(&f.b).skipped, 4u);
  f.put(6);
  f.put(7);
  EXPECT_EQ(f.take(), "6,6");  // once playing, every packet is played
  EXPECT_EQ(f.take(), "7,7");
}

TEST(Playout, AnUnderrunIsNotConcealedTwiceWhenPacketsResume) {
  Fixture f(8);
  f.put(1);
  EXPECT_EQ(f.take(), "1,1");
  // Nothing arrives for three slots, then packet 5: 2, 3 and 4 were lost, and three slots
  // were already concealed while the buffer was empty.
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  f.put(5);
  EXPECT_EQ(f.take(), "5,5");
  // A sender that paused (silence suppression) goes on with the next number, its timestamp
  // moved on by the pause, and the marker of a new talk spurt.
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  f.put_at(6, 6 * 160 + 2 * 160, 1);
  EXPECT_EQ(f.take(), "6,6");
}

TEST(Playout, ABurstAfterAStallDropsWhatIsAlreadyLate) {
  Fixture f(8);
  f.put(1);
  EXPECT_EQ(f.take(), "1,1");
  // Three slots pass without a packet, then 2-5 arrive at once: 2, 3 and 4 belonged to the
  // slots already concealed; playing them would delay the call by 60 ms for good.
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  for (uint16_t s = 2; s <= 5; ++s) f.put(s);
  EXPECT_EQ(f.take(), "5,5");
  EXPECT_EQ(qxPlayoutStats(&f.b).late, 3u);
  f.put(6);
  EXPECT_EQ(f.take(), "6,6");
}

TEST(Playout, APacketThatJustMissedItsSlotIsPlayedAndTheCallGoesOn) {
  Fixture f(8);
  f.put(1);
  EXPECT_EQ(f.take(), "1,1");
  // From here each take comes just before the packet it wants: the first slot is concealed,
  // then every packet is played one slot later than planned.
  EXPECT_EQ(f.take(), "");
  for (uint16_t s = 2; s <= 20; ++s) {
    f.put(s);
    EXPECT_EQ(f.take(), std::to_string(s) + "," + std::to_string(s)) << s;
  }
  EXPECT_EQ(qxPlayoutStats(&f.b).late, 0u);
  // A lone packet that missed its slot by more than its length is still dropped.
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  f.put(21);
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(qxPlayoutStats(&f.b).late, 1u);
  f.put(25);
  EXPECT_EQ(f.take(), "25,25");
}

TEST(Playout, TheBacklogIsCappedByPushingTheOldestOut) {
  Fixture f(4);
  f.put(10);
  EXPECT_EQ(f.take(), "10,10");
  for (uint16_t s = 11; s < 17; ++s) f.put(s);  // a burst of six
  EXPECT_EQ(qxPlayoutPackets(&f.b), 4);
  EXPECT_EQ(qxPlayoutStats(&f.b).overflow, 2u);
  // The pushed-out packets are skipped, not concealed.
  EXPECT_EQ(f.take(), "13,13");
  EXPECT_EQ(f.take(), "14,14");
  // Full again: a packet older than everything waiting is the one that goes.
  for (uint16_t s = 17; s < 19; ++s) f.put(s);
  EXPECT_EQ(f.put(12), 0);
  EXPECT_EQ(f.take(), "15,15");
}

TEST(Playout, PayloadsAreCutToWholeFramesSoLaterPacketsKeepTheirFraming) {
  Fixture f(8);
  EXPECT_EQ(f.put(1, 2, 37), 1);  // two frames and 37 stray bytes
  EXPECT_EQ(f.take(), "1,1");
  EXPECT_EQ(f.put(2, 0, 40), 0);  // not even one frame
  f.put(3);
  EXPECT_EQ(f.take(), "");  // 2 was dropped: its slot is concealed
  EXPECT_EQ(f.take(), "3,3");
  EXPECT_EQ(qxPlayoutStats(&f.b).malformed, 1u);
}

TEST(Playout, PacketsOfOtherLengthsAreTakenFrameByFrame) {
  Fixture f(8);
  f.put(0);
  EXPECT_EQ(f.take(), "0,0");
  f.put(1, 1);  // 10 ms packets into 20 ms slots
  f.put(2, 1);
  f.put(3, 3);  // then 30 ms
  f.put(4, 1);
  EXPECT_EQ(f.take(), "1,2");
  EXPECT_EQ(f.take(), "3,3");
  EXPECT_EQ(f.take(), "3,4");
}

TEST(Playout, ANewSourceOrAJumpRestartsTheSequence) {
  Fixture f(8);
  f.put(100);
  EXPECT_EQ(f.take(), "100,100");
  f.put(7, 2, 0, 2);  // another SSRC: its numbers start anew
  EXPECT_EQ(f.take(), "7,7");
  f.put(30000, 2, 0, 2);  // same source, far ahead: a restarted stream
  EXPECT_EQ(f.take(), "48,48");
}
