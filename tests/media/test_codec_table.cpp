// Codec table, codec information by mode, name lookup, and the wrappers' dispatch: the
// built-in codecs against the reference libraries, the library codecs by their calls.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <cstring>
#include <vector>

#include "media/codec_table.h"
#include "media/g722.h"
#include "tests/media/media_test_audio.h"
#include "media/lib_binding.h"

namespace {

struct CodecGuard {
  int enc = 0, dec = 0;
  ~CodecGuard() {
    qxMediaEncoderExit(&enc);
    qxMediaDecoderExit(&dec);
  }
};

}  // namespace

TEST(CodecTable, InfoByIdAndMode) {
  struct Case {
    int id, mode, frameMs, bytesPerSec, pt, clock;
  } cases[] = {
      {QX_CODEC_PCMU, 0, 10, 8000, 0, 8000},  {QX_CODEC_PCMA, 0, 10, 8000, 8, 8000},
      {QX_CODEC_G722, 0, 10, 8000, 9, 16000}, {QX_CODEC_GSM, 1, 40, 1625, 3, 8000},
      {QX_CODEC_GSM, 0, 20, 1650, 3, 8000},   {QX_CODEC_AMR, 7, 20, 1650, 97, 8000},
      {QX_CODEC_AMR, 0, 20, 700, 97, 8000},   {QX_CODEC_G723, 1, 30, 667, 4, 8000},
      {QX_CODEC_G723, 0, 30, 800, 4, 8000},   {QX_CODEC_G729, 0, 10, 1000, 18, 8000},
  };
  for (const Case& c : cases) {
    MediaCodecInfo info{};
    info.mode = c.mode;
    ASSERT_EQ(qxMediaCodecInfoGet(c.id, &info), 1);
    EXPECT_EQ(info.frameMs, c.frameMs) << c.id << "/" << c.mode;
    EXPECT_EQ(info.bytesPerSec, c.bytesPerSec) << c.id << "/" << c.mode;
    EXPECT_EQ(info.payloadType, c.pt) << c.id;
    EXPECT_EQ(info.clock, c.clock) << c.id;
  }
  MediaCodecInfo info{};
  info.mode = 99;  // an AMR mode outside 0-7 never reads outside the rate table
  EXPECT_EQ(qxMediaCodecInfoGet(QX_CODEC_AMR, &info), 1);
  EXPECT_EQ(qxMediaCodecInfoGet(0, &info), 0);
  EXPECT_EQ(qxMediaCodecInfoGet(9, &info), 0);
}

TEST(CodecTable, NamesAreExactAndASecondInitChangesNothing) {
  CodecGuard g;
  EXPECT_EQ(qxMediaEncoderInit("pcmu", &g.enc), 0);  // case matters
  EXPECT_EQ(g.enc, 0);
  EXPECT_EQ(qxMediaEncoderInit("PCMU", &g.enc), 1);
  EXPECT_EQ(g.enc, QX_CODEC_PCMU);
  EXPECT_EQ(qxMediaEncoderInit("G722", &g.enc), 1);
  EXPECT_EQ(g.enc, QX_CODEC_PCMU);
  qxMediaEncoderExit(&g.enc);
  EXPECT_EQ(g.enc, 0);
  EXPECT_EQ(qxMediaDecoderInit("H263", &g.dec), 0);  // a video name is no audio codec
}

TEST(CodecTable, G711PayloadsDecodeWithTheirOwnLaw) {
  for (const char* name : {"PCMA", "PCMU"}) {
    CodecGuard g;
    ASSERT_EQ(qxMediaDecoderInit(name, &g.dec), 1);
    uint8_t codes[80];
    for (int i = 0; i < 80; ++i) codes[i] = static_cast<uint8_t>(i * 3 + 1);
    int16_t pcm[80];
    qxMediaDecodeFrame(g.dec, codes, pcm);
    for (int i = 0; i < 80; ++i) {
      const int16_t want = std::strcmp(name, "PCMA") == 0 ? alaw_to_linear(codes[i]) : ulaw_to_linear(codes[i]);
      ASSERT_EQ(pcm[i], want) << name << " code " << int(codes[i]);
    }
  }
}

TEST(CodecTable, G722FramesDecodeAsTheReferenceDecoderDoes) {
  auto speech = media_test::loadSpeech(16000);
  if (speech.size() < 16000) GTEST_SKIP() << "no test speech";
  CodecGuard g;
  ASSERT_EQ(qxMediaEncoderInit("G722", &g.enc), 1);
  ASSERT_EQ(qxMediaDecoderInit("G722", &g.dec), 1);
  g722_decode_state_t* ref = g722_decode_init(nullptr, 64000, 0);
  double energy = 0;
  for (int f = 0; f < 100; ++f) {
    uint8_t frame[80];
    int16_t ours[160], theirs[160];
    qxMediaEncodeFrame(g.enc, &speech[f * 160], frame);
    qxMediaDecodeFrame(g.dec, frame, ours);
    ASSERT_EQ(g722_decode(ref, theirs, frame, 80), 160);
    ASSERT_EQ(0, std::memcmp(ours, theirs, sizeof ours)) << "frame " << f;
    for (int16_t v : ours) energy += static_cast<double>(v) * v;
  }
  g722_decode_free(ref);
  EXPECT_GT(energy, 0);  // 160 samples of 16 kHz speech make one 80-byte frame
}

TEST(CodecTable, AmrFramesCarryTheOctetAlignedHeader) {
  ASSERT_EQ(qxLibLoadAll(), 1);
  CodecGuard g;
  MediaCodecInfo info{};
  info.mode = 5;
  qxMediaCodecInfoGet(QX_CODEC_AMR, &info);
  ASSERT_EQ(qxMediaEncoderInit("AMR", &g.enc), 1);
  ASSERT_EQ(qxMediaDecoderInit("AMR", &g.dec), 1);
  auto tone = media_test::sine(160 * 20, 440, 8000, -12);
  uint8_t frame[33] = {};
  for (int f = 0; f < 20; ++f) qxMediaEncodeFrame(g.enc, &tone[f * 160], frame);
  EXPECT_EQ(frame[0], 0xF0);        // no mode request
  EXPECT_EQ(frame[1], 5 * 8 + 4);  // F 0, FT 5, Q 1
  // A good frame decodes to speech; the same bits marked bad (Q 0) are concealed instead.
  int16_t good[160], bad[160];
  qxMediaDecodeFrame(g.dec, frame, good);
  frame[1] = 5 * 8;
  qxMediaDecodeFrame(g.dec, frame, bad);
  EXPECT_GT(media_test::rms(good, 160), 100.0);
  EXPECT_NE(0, std::memcmp(good, bad, sizeof good));
  qxLibUnloadAll();
}

TEST(CodecTable, LibraryCodecsDoNothingWithoutTheLibrary) {
  qxLibUnloadAll();
  CodecGuard g;
  ASSERT_EQ(qxMediaEncoderInit("G729", &g.enc), 1);
  auto tone = media_test::sine(80, 440, 8000, -12);
  uint8_t out[10];
  std::memset(out, 0x11, sizeof out);
  qxMediaEncodeFrame(g.enc, tone.data(), out);
  EXPECT_EQ(out[0], 0x11);
  qxMediaEncoderExit(&g.enc);
  ASSERT_EQ(qxLibLoadAll(), 1);
  ASSERT_EQ(qxMediaEncoderInit("G729", &g.enc), 1);
  for (int i = 0; i < 5; ++i) qxMediaEncodeFrame(g.enc, tone.data(), out);
  EXPECT_NE(std::vector<uint8_t>(out, out + 10), std::vector<uint8_t>(10, 0x11));
  qxMediaEncoderExit(&g.enc);
  // Encode does nothing while no encoder is active.
  std::memset(out, 0x11, sizeof out);
  qxMediaEncodeFrame(QX_CODEC_G729, tone.data(), out);
  EXPECT_EQ(out[0], 0x11);
  qxLibUnloadAll();
}
