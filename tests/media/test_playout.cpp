// Playout buffer: sequence order, loss and reorder, duplicates and late packets, the cap on
// the backlog, payloads that are not whole frames, restarted streams.
#include <gtest/gtest.h>

#include <algorithm>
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
  explicit Fixture(int capacity) { qxPlayoutInit(&b, capacity, kFrame, 100); }
  int put(uint16_t seq, int frames = 2, int extra = 0, uint32_t ssrc = 1) {
    auto p = packet(seq, frames, extra);
    return qxPlayoutPut(&b, seq, ssrc, p.data(), static_cast<int>(p.size()));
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
  EXPECT_EQ(qxPlayoutStats(&f.b).concealed_slots, 3u);
}

// Three slots pass without a packet, then 2-5 arrive at once (the network or the receiving
// thread held them): they are played in order, none dropped, and the delay they brought
// stays until the backlog's window shows it is not needed.
TEST(Playout, ABurstAfterAStallIsPlayedInOrder) {
  Fixture f(8);
  f.put(1);
  EXPECT_EQ(f.take(), "1,1");
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  for (uint16_t s = 2; s <= 5; ++s) f.put(s);
  for (uint16_t s = 2; s <= 5; ++s) {
    f.put(static_cast<uint16_t>(s + 4));
    EXPECT_EQ(f.take(), std::to_string(s) + "," + std::to_string(s));
  }
  EXPECT_EQ(qxPlayoutStats(&f.b).late, 0u);
  EXPECT_EQ(qxPlayoutStats(&f.b).trimmed, 0u);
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
  // One that missed its slot by more than its length is played as well: nothing newer waits
  // that could take its place.
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  EXPECT_EQ(f.take(), "");
  f.put(21);
  EXPECT_EQ(f.take(), "21,21");
  EXPECT_EQ(qxPlayoutStats(&f.b).late, 0u);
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

// The sender's numbering moves while the stream runs (a media server switching sources on
// one SSRC, a restarted sender): a step back of more than 100 or a gap ahead of more than
// 100 is heard within two slots, as the RTP layer takes such a stream after two packets in
// sequence, and the call does not fall silent until the numbers catch up.
TEST(Playout, AStepInTheNumberingIsHeardWithinTwoSlots) {
  for (int step : {-101, -500, -999, -1000, -5000, 150, 999, 1001, 5000}) {
    SCOPED_TRACE("step " + std::to_string(step));
    Fixture f(8);
    uint16_t seq = 1000;
    f.put(seq);
    EXPECT_EQ(f.take(), "232,232");
    for (int i = 0; i < 20; ++i) {
      f.put(++seq);
      EXPECT_NE(f.take(), "");
    }
    seq = static_cast<uint16_t>(seq + 1 + step);
    int concealed = 0;
    std::string last;
    for (int i = 0; i < 20; ++i, ++seq) {
      f.put(seq);
      last = f.take();
      if (last.empty()) ++concealed;
    }
    EXPECT_LE(concealed, 2);
    const std::string newest = std::to_string(static_cast<uint8_t>(seq - 1));
    EXPECT_EQ(last, newest + "," + newest);
  }
}

// One packet from far back in the stream (a stray repeat) is dropped alone: the stream
// around it plays on without a gap.
TEST(Playout, AStrayPacketFromFarBackChangesNothing) {
  for (int back : {101, 500, 5000}) {
    SCOPED_TRACE("back " + std::to_string(back));
    Fixture f(8);
    uint16_t seq = 1000;
    f.put(seq);
    f.take();
    int concealed = 0;
    for (int i = 0; i < 40; ++i) {
      f.put(++seq);
      if (i == 20) {
        EXPECT_EQ(f.put(static_cast<uint16_t>(seq - back)), 0);
      }
      const std::string got = f.take();
      const std::string want = std::to_string(static_cast<uint8_t>(seq));
      EXPECT_EQ(got, want + "," + want) << "slot " << i;
      if (got.empty()) ++concealed;
    }
    EXPECT_EQ(concealed, 0);
  }
}

namespace {

// A stream on a time line in milliseconds: packet k (20 ms, stamped k x 160) leaves the
// sender at send[k] and reaches the buffer at arrive[k]; the playback side takes one
// packet's worth every 20 ms from `firstTake` on, with every packet that arrived by then put
// first, in order of arrival.
struct Timeline {
  std::vector<int> send, arrive;
  std::vector<int> takes;       // time of each take
  std::vector<int> played;      // seq played at each take, -1 when concealed
  PlayoutStats stats{};
  int packets() const { return static_cast<int>(send.size()); }
  void run(int capacity, int firstTake, int stallFrom = -1, int stallSlots = 0) {
    PlayoutBuffer b;
    qxPlayoutInit(&b, capacity, kFrame, 100);
    std::vector<int> byArrival(send.size());
    for (size_t k = 0; k < send.size(); ++k) byArrival[k] = static_cast<int>(k);
    std::stable_sort(byArrival.begin(), byArrival.end(), [&](int x, int y) { return arrive[x] < arrive[y]; });
    size_t next = 0;
    const int end = *std::max_element(arrive.begin(), arrive.end()) + 200;
    for (int slot = 0, t = firstTake; t <= end && slot < 100000; ++slot, t += 20) {
      if (slot >= stallFrom && slot < stallFrom + stallSlots) continue;  // the playback side stalled
      for (; next < byArrival.size() && arrive[byArrival[next]] <= t; ++next) {
        const int k = byArrival[next];
        std::vector<uint8_t> p(2 * kFrame, static_cast<uint8_t>(k & 0xFF));
        std::fill(p.begin() + kFrame, p.end(), static_cast<uint8_t>(k >> 8));
        qxPlayoutPut(&b, static_cast<uint16_t>(k), 1, p.data(), static_cast<int>(p.size()));
      }
      uint8_t out[2 * kFrame];
      const int got = qxPlayoutTake(&b, out, 2);
      takes.push_back(t);
      played.push_back(got == 2 ? out[0] | out[kFrame] << 8 : -1);
    }
    stats = qxPlayoutStats(&b);
  }
  // Time from sending to playing each packet played, by seq; -1 for one never played.
  std::vector<int> delays() const {
    std::vector<int> d(send.size(), -1);
    for (size_t i = 0; i < played.size(); ++i)
      if (played[i] >= 0) d[static_cast<size_t>(played[i])] = takes[i] - send[static_cast<size_t>(played[i])];
    return d;
  }
  // Seqs played, in the order played.
  std::vector<int> order() const {
    std::vector<int> o;
    for (int s : played)
      if (s >= 0) o.push_back(s);
    return o;
  }
  std::string figures() const {
    std::string out = "late " + std::to_string(stats.late) + " trimmed " + std::to_string(stats.trimmed) +
                      " overflow " + std::to_string(stats.overflow) + " concealed " +
                      std::to_string(stats.concealed_slots) + "; delays:";
    const auto d = delays();
    for (size_t k = 0; k < d.size(); k += d.size() / 30 + 1) out += " " + std::to_string(k) + ":" + std::to_string(d[k]);
    return out;
  }
};

// A small generator of its own, so that the jitter is the same on every machine.
struct Lcg {
  uint32_t x;
  int below(int n) {
    x = x * 1664525u + 1013904223u;
    return static_cast<int>((x >> 8) % static_cast<uint32_t>(n));
  }
};

}  // namespace

// The sender stops for a while (a transfer, a hold, a loaded far machine) and goes on at its
// pace with the next number, its timestamps either carried on from before or moved on by
// the pause. Each packet after the pause missed its planned slot by the pause; playout must
// take it up at once and keep it, at the delay it had before, with nothing dropped.
TEST(PlayoutTiming, AfterTheSenderPausedPlayoutResumesAtOnceAtTheDelayItHadBefore) {
  for (int pause : {30, 100, 510, 2000}) {
    Timeline tl;
    for (int k = 0; k < 300; ++k) {
      tl.send.push_back(20 * k + (k >= 100 ? pause : 0));
      tl.arrive.push_back(tl.send.back() + 3);
    }
    tl.run(8, 7);
    const std::string why = "pause " + std::to_string(pause) + " ms: " + tl.figures();
    std::vector<int> all(300);
    for (int k = 0; k < 300; ++k) all[static_cast<size_t>(k)] = k;
    EXPECT_EQ(tl.order(), all) << why;
    EXPECT_EQ(tl.stats.late, 0u) << why;
    EXPECT_EQ(tl.stats.trimmed, 0u) << why;
    const auto d = tl.delays();
    const int before = d[99];
    // Played at the first take after it came, and the packets after it as near in time.
    EXPECT_LE(d[100] - 3, 20) << why;
    int worst = 101;
    for (int k = 101; k < 300; ++k) worst = d[static_cast<size_t>(k)] > d[static_cast<size_t>(worst)] ? k : worst;
    EXPECT_LE(d[static_cast<size_t>(worst)], before + 20) << "packet " << worst << ", " << why;
  }
}

// Packets reach the buffer in order but late by anything from nothing to `jitter` ms (a
// queue on the way, a receive thread that waits for a processor): the delay settles where
// every packet is in time, and not one packet is dropped, neither as late nor by the trim.
TEST(PlayoutTiming, ASteadyStreamWithJitterLosesNoPacket) {
  for (int jitter : {15, 45, 90}) {
    Timeline tl;
    Lcg rng{static_cast<uint32_t>(jitter)};
    for (int k = 0; k < 3000; ++k) {
      tl.send.push_back(20 * k);
      const int at = 20 * k + (k == 0 ? 0 : rng.below(jitter + 1));
      tl.arrive.push_back(k == 0 ? at : std::max(at, tl.arrive.back()));
    }
    tl.run(8, 7);
    const std::string why = "jitter " + std::to_string(jitter) + " ms: " + tl.figures();
    std::vector<int> all(3000);
    for (int k = 0; k < 3000; ++k) all[static_cast<size_t>(k)] = k;
    EXPECT_EQ(tl.order(), all) << why;
    EXPECT_EQ(tl.stats.late + tl.stats.trimmed + tl.stats.overflow, 0u) << why;
    const auto d = tl.delays();
    EXPECT_LE(*std::max_element(d.begin(), d.end()), jitter + 40) << why;
  }
}

// A backlog builds up that no late packet needs: the playback side stalled while packets kept
// coming, or the network held the packets and then delivered them at twice the pace. After
// about a second of steady flow again, the waiting packets beyond one are dropped, one at a
// time and at least 100 ms apart (a touch tone of 100 ms loses one packet at most), until
// the delay is back within a packet of where it was; every packet after that is played.
TEST(PlayoutTiming, ABacklogNoLatePacketNeedsIsCutBackAPacketATenthOfASecond) {
  struct Case {
    const char* name;
    int capacity, stallSlots, heldMs;
  } cases[] = {
      {"playback stalled 120 ms", 8, 6, 0},
      {"playback stalled 400 ms", 68, 20, 0},
      {"network held 300 ms", 68, 0, 300},
      {"network held 1000 ms", 68, 0, 1000},
  };
  for (const Case& c : cases) {
    Timeline tl;
    constexpr int kFrom = 100;  // the packet or take where the trouble starts
    constexpr int kPackets = 800;
    for (int k = 0; k < kPackets; ++k) {
      tl.send.push_back(20 * k);
      int at = 20 * k + 3;
      // Held from packet kFrom on, then handed over two per slot until caught up.
      if (c.heldMs > 0 && at >= 20 * kFrom) at = std::max(at, 20 * kFrom + c.heldMs + 10 * (k - kFrom));
      tl.arrive.push_back(at);
    }
    tl.run(c.capacity, 7, kFrom, c.stallSlots);
    const std::string why = std::string(c.name) + ": " + tl.figures();
    const auto d = tl.delays();
    const int before = d[kFrom - 1];
    // The flow is steady again once the held packets are in; then a window of a second, a
    // packet cut every fifth slot, and half a second to spare.
    const int steady = c.heldMs > 0 ? kFrom + c.heldMs / 10 : kFrom + c.stallSlots;
    const int backlog = std::min(c.capacity, c.stallSlots + c.heldMs / 20);
    const int settled = steady + 50 + 5 * backlog + 25;
    ASSERT_LT(settled, kPackets) << why;
    const auto bad = std::find_if(d.begin() + settled, d.end(), [&](int x) { return x < 0 || x > before + 20; });
    EXPECT_EQ(bad, d.end()) << "packet " << (bad - d.begin()) << " not played or late, " << why;
    EXPECT_GT(tl.stats.trimmed, 0u) << why;
    EXPECT_EQ(tl.stats.late, 0u) << why;
    // Between two takes that both played, the numbers step by one, or by two where a packet
    // was cut; two cuts are at least five slots apart.
    int lastCut = -100;
    for (size_t i = 1; i < tl.played.size(); ++i) {
      if (tl.played[i] < 0 || tl.played[i - 1] < 0) continue;
      const int step = tl.played[i] - tl.played[i - 1];
      ASSERT_TRUE(step == 1 || step == 2) << "take " << i << " stepped " << step << ", " << why;
      if (step == 2) {
        ASSERT_GE(static_cast<int>(i) - lastCut, 5) << "cuts at takes " << lastCut << " and " << i << ", " << why;
        lastCut = static_cast<int>(i);
      }
    }
  }
}
