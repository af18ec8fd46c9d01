// Codec table, codec information by mode, name lookup, and the wrappers' dispatch: the
// built-in codecs against the reference libraries, the library codecs by their calls.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <cstring>
#include <vector>

#include "media/codec_table.h"
#include "media/g722.h"
#include "tests/media/media_test_audio.h"
#include "tests/support/libfake/lib_binding_fake.h"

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
  libfake::reset();
  CodecGuard g;
  MediaCodecInfo info{};
  info.mode = 5;
  qxMediaCodecInfoGet(QX_CODEC_AMR, &info);
  ASSERT_EQ(qxMediaEncoderInit("AMR", &g.enc), 1);
  ASSERT_EQ(qxMediaDecoderInit("AMR", &g.dec), 1);
  int16_t pcm[160] = {};
  uint8_t frame[33] = {};
  qxMediaEncodeFrame(g.enc, pcm, frame);
  EXPECT_EQ(frame[0], 0xF0);
  EXPECT_EQ(frame[1], 5 * 8 + 4);
  EXPECT_EQ(frame[2], 0xA5);  // the library's bits follow the two header bytes
  // Frame type from the table of contents; Q 0 means no data.
  const struct {
    uint8_t toc;
    int frameType;
  } decodes[] = {{8 * 8 + 4, 8}, {15 * 8 + 4, 15}, {5 * 8 + 4, 5}, {5 * 8, 15}};
  for (const auto& d : decodes) {
    frame[1] = d.toc;
    qxMediaDecodeFrame(g.dec, frame, pcm);
    ASSERT_FALSE(libfake::calls().empty());
    const libfake::Call last = libfake::calls().back();
    EXPECT_EQ(last.name, "AMRdecode");
    EXPECT_EQ(last.args[0], d.frameType) << int(d.toc);
  }
}

TEST(CodecTable, LibraryCodecsDoNothingWithoutTheLibrary) {
  libfake::reset();
  libfake::set_loaded(false);
  CodecGuard g;
  ASSERT_EQ(qxMediaEncoderInit("G729", &g.enc), 1);
  int16_t pcm[80] = {};
  uint8_t out[10];
  std::memset(out, 0x11, sizeof out);
  qxMediaEncodeFrame(g.enc, pcm, out);
  EXPECT_EQ(out[0], 0x11);
  libfake::set_loaded(true);
  qxMediaEncodeFrame(g.enc, pcm, out);
  EXPECT_EQ(out[0], 0x5A);
  qxMediaEncoderExit(&g.enc);
  EXPECT_EQ(libfake::count("G729exit"), 1);
  // Encode does nothing while no encoder is active.
  std::memset(out, 0x11, sizeof out);
  qxMediaEncodeFrame(QX_CODEC_G729, pcm, out);
  EXPECT_EQ(out[0], 0x11);
}
