// Codec table, codec information by mode, name lookup, and the wrappers' dispatch: the
// built-in codecs against the reference libraries, the library codecs by their calls, AMR's
// frames against opencore-amrnb's decoder, the module's own dual tones against spandsp's
// receiver, and the video dispatch's answer for the codec it implements.
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/codec_table.h"
#include "media/g722.h"
#include "tests/media/media_test_audio.h"
#include "media/lib_binding.h"
#include "media/video_codec.h"
#include "tests/support/dtmf_find.h"
#include "tests/support/need.h"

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
  DUVRA_NEED(speech.size() >= 16000, "test speech (scripts/media-speech.sh makes it)");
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

// Speech frames, then silence descriptors (FT 8), then frames without data (FT 15), and a
// descriptor marked bad (Q 0): each decodes as opencore-amrnb's own decoder decodes the same
// frame with that frame type, so a descriptor is decoded as one and yields comfort noise.
TEST(CodecTable, AmrSilenceDescriptorsDecodeAsTheReferenceDecodesThem) {
  ASSERT_EQ(qxLibLoadAll(), 1);
  CodecGuard g;
  MediaCodecInfo info{};
  info.mode = 7;
  qxMediaCodecInfoGet(QX_CODEC_AMR, &info);
  ASSERT_EQ(qxMediaEncoderInit("AMR", &g.enc), 1);
  ASSERT_EQ(qxMediaDecoderInit("AMR", &g.dec), 1);
  auto tone = media_test::sine(160 * 10, 440, 8000, -12);
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < 10; ++f) {
    std::vector<uint8_t> frame(33, 0);
    qxMediaEncodeFrame(g.enc, &tone[f * 160], frame.data());
    frames.push_back(frame);
  }
  // A descriptor: CMR, TOC F 0 FT 8 Q 1, 35 parameter bits, the update marker, mode 7.
  const std::vector<uint8_t> sid = {0xF0, 8 * 8 + 4, 0x5A, 0x3C, 0x81, 0x42, 0x1E};
  for (int i = 0; i < 8; ++i) frames.push_back(sid);
  for (int i = 0; i < 3; ++i) frames.push_back({0xF0, 15 * 8 + 4});
  std::vector<uint8_t> bad_sid = sid;
  bad_sid[1] = 8 * 8;  // Q 0: no data
  frames.push_back(bad_sid);

  void* reference = Decoder_Interface_init();
  ASSERT_NE(reference, nullptr);
  static constexpr int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
  double sid_energy = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& f = frames[i];
    int16_t ours[160], theirs[160];
    std::memset(ours, 0x55, sizeof ours);
    qxMediaDecodeFrame(g.dec, f.data(), ours);
    // The reference gets the frame type the wrapper hands on: FT, or no data when Q is 0.
    const int ft = (f[1] >> 3) & 0x0F;
    const int type = (f[1] & 0x04) ? ft : 15;
    uint8_t mime[32] = {static_cast<uint8_t>(type << 3 | 0x04)};
    if (type < 16 && kBytes[type] > 0) std::memcpy(mime + 1, f.data() + 2, static_cast<size_t>(kBytes[type]));
    Decoder_Interface_Decode(reference, mime, theirs, 0);
    ASSERT_EQ(0, std::memcmp(ours, theirs, sizeof ours));
    if (ft == 8 && (f[1] & 0x04) && i >= 12) sid_energy += media_test::rms(ours, 160);
  }
  Decoder_Interface_exit(reference);
  EXPECT_GT(sid_energy, 0.0);  // comfort noise, not silence
  qxLibUnloadAll();
}

TEST(CodecTable, OwnDualTonesAreTheKeysSpandspHears) {
  const std::string keys = "123A456B789C*0#D";
  std::vector<int16_t> recording;
  for (char key : keys) {
    // 100 ms of the key in calls of 33 and 47 samples (the phases run on), 100 ms of silence.
    size_t start = recording.size();
    recording.resize(start + 800);
    int16_t* at = recording.data() + start;
    for (int done = 0; done < 800;) {
      const int n = std::min(done % 2 ? 47 : 33, 800 - done);
      ASSERT_EQ(qxMediaDualToneSynth(at + done, key, n), 1);
      done += n;
    }
    recording.resize(recording.size() + 800, 0);
  }
  EXPECT_EQ(duvra_test::dtmf_found(recording), keys);

  // The tone of "5" (770 + 1336 Hz) against the two sines computed directly: the
  // polynomial and the phase steps keep it within a few steps of 16-bit samples.
  std::vector<int16_t> five(400);
  ASSERT_EQ(qxMediaDualToneSynth(five.data(), '4', 1), 1);  // another key first: phases restart
  ASSERT_EQ(qxMediaDualToneSynth(five.data(), '5', 400), 1);
  double worst = 0;
  for (int i = 0; i < 400; ++i) {
    const double row = std::sin(2 * M_PI * (std::round(770 * 65536.0 / 8000) / 65536.0) * i);
    const double column = std::sin(2 * M_PI * (std::round(1336 * 65536.0 / 8000) / 65536.0) * i);
    worst = std::max(worst, std::fabs(five[i] - 10000 * (row + column)));
  }
  EXPECT_LT(worst, 4.0);
  int peak = 0;
  for (int16_t v : five) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 15000);
  EXPECT_LE(peak, 20002);

  // Keys that are not on the keypad leave the samples alone.
  for (char other : std::string("xE9\x01")) {
    if (other == '9') continue;
    int16_t untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(qxMediaDualToneSynth(untouched, other, 4), 0) << static_cast<int>(other);
    EXPECT_EQ(untouched[0], 7);
  }
  EXPECT_EQ(qxMediaDualToneSynth(nullptr, '1', 4), 0);
}

TEST(CodecTable, VideoDispatchAnswersForTheCodecItImplements) {
  for (int id = -1; id <= 10; ++id) EXPECT_EQ(qxMediaVideoCodecSupported(id), id == 2 ? 1 : 0) << id;
  // Id 2 is the table's H.263 row.
  EXPECT_STREQ(qxMediaVideoCodecs[1].name, "H263");
  EXPECT_EQ(qxMediaVideoCodecs[1].codecId, 2);
}
