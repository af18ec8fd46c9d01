// Telephone-event payloads (build and parse) and the in-band digit tone's packets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>


#include "media/dtmf.h"
#include "tests/support/dtmf_find.h"
#include "tests/support/tone_share.h"
#include "media/lib_binding.h"

// Checks telephone events and digit tones by driving the media functions packet by packet and
// comparing bytes, samples or spectrum. For the event payloads, a key maps to a code, a sender
// state carries one event across repeated build calls, and the parser reads the code back from end
// packets. The in-band tests put a tone request in a session and let successive calls overwrite
// audio buffers until the request is cleared. Those calls need the libraries loaded first, and the
// tests unload them again. The last test feeds synthesized keys to the digit finder.
TEST(Rfc2833, EventCodesOfEveryKey) {
  const char* keys = "0123456789*#AaBbCcDd!";
  const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16};
  for (int i = 0; keys[i]; ++i) EXPECT_EQ(qxMediaRfc2833Code(keys[i]), codes[i]) << keys[i];
  for (char c : {'E', 'e', ' ', '\0', 'p', '+'}) EXPECT_EQ(qxMediaRfc2833Code(c), -1) << int(c);
}

TEST(Rfc2833, PacketsOfOneEventCoverItsDurationAndEndOnce) {
  struct Case {
    uint16_t duration;
    std::vector<unsigned> covered;  // duration field of each packet
  } cases[] = {
      {1600, {160, 320, 480, 640, 800, 960, 1120, 1280, 1440, 1600}},
      {100, {100}},  // shorter than one step: the first packet already ends it
      {320, {160, 320}},
  };
  for (const Case& c : cases) {
    // The sender holds the progress of one event, so each case starts a new one and passes it to
    // all of that case's calls. With a step of 160, the second call for duration 320 reports 320
    // and ends.
    Rfc2833Sender s;
    for (size_t i = 0; i < c.covered.size(); ++i) {
      uint8_t p[4];
      unsigned len = 0;
      int ended = -1;
      ASSERT_EQ(qxMediaRfc2833Build(&s, 160, p, &len, &ended, '5', c.duration), 1);
      EXPECT_EQ(len, 4u);
      EXPECT_EQ(p[0], 5);
      const bool last = i + 1 == c.covered.size();
      EXPECT_EQ(ended, last ? 1 : 0) << c.duration << " packet " << i;
      // The top bit marks the end and the low six bits carry the volume, so 0x0F becomes 0x8F on
      // the last packet.
      EXPECT_EQ(p[1], last ? 0x8F : 0x0F);
      // The duration is big-endian: 0x06, 0x40 gives 1600.
      EXPECT_EQ(static_cast<unsigned>(p[2] << 8 | p[3]), c.covered[i]) << c.duration << " packet " << i;
    }
  }
  Rfc2833Sender s;
  uint8_t p[4];
  unsigned len = 0;
  int ended = 0;
  EXPECT_EQ(qxMediaRfc2833Build(&s, 160, p, &len, &ended, 'x', 800), 0);
}

TEST(Rfc2833, ParseReportsOnlyEndPacketsOfFourBytesOrMore) {
  // Event 11 with the end bit and duration 0x0320 = 800; the other payload lacks the end bit and
  // is at 0x0140 = 320.
  const uint8_t end[] = {11, 0x8F, 0x03, 0x20};
  const uint8_t mid[] = {11, 0x0F, 0x01, 0x40};
  uint8_t code = 99;
  EXPECT_EQ(qxMediaRfc2833Parse(end, 4, &code), 1);
  EXPECT_EQ(code, 11);
  code = 99;
  EXPECT_EQ(qxMediaRfc2833Parse(mid, 4, &code), 0);
  EXPECT_EQ(qxMediaRfc2833Parse(end, 3, &code), 0);
  EXPECT_EQ(qxMediaRfc2833Parse(end, 1, &code), 0);
  EXPECT_EQ(qxMediaRfc2833Parse(nullptr, 4, &code), 0);
  // The preset 99 survives the rejected payloads, so a caller's code is left alone when the parser
  // returns 0.
  EXPECT_EQ(code, 99);
}

TEST(InbandTone, ADigitLastsWholePacketsThenTheCapturedAudioReturns) {
  ASSERT_EQ(qxLibLoadAll(), 1);
  MediaSession req{};
  req.tone_code = 11;  // "0"
  // In milliseconds: 160 samples at 8 kHz are 20 ms, so 400 fills 20 packets and the remaining
  // five keep the captured audio.
  req.tone_duration = 400;
  req.tone_state = -1;
  int tonePackets = 0;
  for (int packet = 0; packet < 25; ++packet) {
    std::vector<int16_t> s(160, 1234);  // the captured audio
    qxMediaInbandToneGet(s.data(), 160, &req, 8000);
    bool captured = true;
    // A tone sample may happen to equal 1234, so a packet counts as captured only when its whole
    // buffer is unchanged.
    for (int16_t v : s) captured = captured && v == 1234;
    if (!captured) ++tonePackets;
    EXPECT_EQ(captured, packet >= 20) << "packet " << packet;
  }
  EXPECT_EQ(tonePackets, 20);
  EXPECT_EQ(req.tone_code.load(), 0);
  EXPECT_LE(req.tone_state.load(), 0);
  qxLibUnloadAll();
}

TEST(InbandTone, ATooShortToneEndsAtOnceAndAMissingLibraryLeavesTheAudio) {
  ASSERT_EQ(qxLibLoadAll(), 1);
  MediaSession req{};
  req.tone_code = 5;
  req.tone_duration = 0;  // no samples at all
  req.tone_state = -1;
  std::vector<int16_t> s(160, 77);
  qxMediaInbandToneGet(s.data(), 160, &req, 8000);
  // Even a tone without samples must clear its code, or the request would stay pending.
  EXPECT_EQ(req.tone_code.load(), 0);
  EXPECT_EQ(s[0], 77);
  qxLibUnloadAll();
  req.tone_code = 5;
  req.tone_duration = 100;
  req.tone_state = -1;
  qxMediaInbandToneGet(s.data(), 160, &req, 8000);
  EXPECT_EQ(s[0], 77);
}

// A digit over a 16 kHz codec keeps its two frequencies ("5": 770 and 1336 Hz): together
// they hold nearly all of the tone's energy, also across packet bounds.
TEST(InbandTone, AtSixteenKilohertzTheDigitKeepsItsFrequencies) {
  ASSERT_EQ(qxLibLoadAll(), 1);
  for (int clock : {8000, 16000}) {
    MediaSession req{};
    req.tone_code = 5;
    req.tone_duration = 200;
    req.tone_state = -1;
    // 20 ms per packet, 160 or 320 samples, so ten packets span exactly the 200 ms tone.
    const unsigned n = static_cast<unsigned>(clock / 50);
    std::vector<int16_t> tone;
    for (int packet = 0; packet < 10; ++packet) {
      std::vector<int16_t> s(n, 0);
      qxMediaInbandToneGet(s.data(), n, &req, clock);
      tone.insert(tone.end(), s.begin(), s.end());
    }
    auto share_at = [&](double hz) { return duvra_test::tone_share(tone.data(), tone.size(), hz, clock); };
    EXPECT_GT(share_at(770) + share_at(1336), 0.95) << clock;
    // Half of each frequency, where the energy would lie if the tone ran at half speed.
    EXPECT_LT(share_at(385) + share_at(668), 0.01) << clock;
  }
  qxLibUnloadAll();
}

// The recordings' digit finder: one key's tone broken by a short playback gap counts once,
// two presses of one key count twice, and the order of different keys is kept.
TEST(DtmfFinder, AShortGapInOneToneCountsOnceSeparatePressesTwice) {
  auto tone = [](std::vector<int16_t>* out, double low, double high, int ms) {
    // Eight samples make 1 ms at 8 kHz. The two sines peak at 12000 together, well inside 16 bits.
    for (int i = 0; i < ms * 8; ++i)
      out->push_back(static_cast<int16_t>(6000 * std::sin(2 * M_PI * low * i / 8000.0) +
                                          6000 * std::sin(2 * M_PI * high * i / 8000.0)));
  };
  auto silence = [](std::vector<int16_t>* out, int ms) { out->insert(out->end(), ms * 8, 0); };
  struct Case {
    int gap_ms;
    const char* found;
  } cases[] = {{40, "4"}, {60, "4"}, {600, "44"}};
  for (const Case& c : cases) {
    std::vector<int16_t> pcm;
    silence(&pcm, 200);
    tone(&pcm, 770, 1209, 200);  // '4'
    silence(&pcm, c.gap_ms);
    tone(&pcm, 770, 1209, 200);
    silence(&pcm, 200);
    EXPECT_EQ(duvra_test::dtmf_found(pcm), c.found) << "gap " << c.gap_ms << " ms";
  }
  std::vector<int16_t> pcm;
  // '2' returns after '4', so the finder must report it again although the same key was already
  // found.
  for (auto [low, high] : {std::pair{697.0, 1336.0}, std::pair{770.0, 1209.0}, std::pair{697.0, 1336.0}}) {
    tone(&pcm, low, high, 300);  // '2', '4', '2'
    silence(&pcm, 300);
  }
  EXPECT_EQ(duvra_test::dtmf_found(pcm), "242");
}
