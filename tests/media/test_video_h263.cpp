// RFC 2190 packetising and depacketising over a stand-in H.263 library that codes
// pictures of chosen sizes and records what the decoder side is handed, and the real
// library's round trip through the same wrappers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "media/lib_binding.h"
#include "media/video_codec.h"
#include "media/video_h263.h"
#include "os/camera/camera.h"
#include "os/kernel/clock.h"
#include "os/kernel/library.h"
#include "tests/support/temp_root.h"

namespace {

// ---- The stand-in library ----------------------------------------------------------

struct FakeH1 {
  // By default 3,000 bytes: with 1,376 coded bytes to a packet, a picture is cut into 1,376, 1,376
  // and 248.
  int codedLength = 3000;
  uint8_t ptype = 0x08;  // picture header byte 4: format in bits 4-2, inter in bit 1
  int encInits = 0;
  int lastFormat = 0, lastBitRate = 0, lastRateControl = 0;
  std::vector<uint8_t> appended;
  int decodeWidth = 176;
  int decodeCapacity = 0;
  // Pictures Decode still has to give; at 0 it answers width 0 and returns 0, so a test sets this
  // before each decode.
  int decodesLeft = 0;
};
FakeH1 fake;

// The picture heights follow 11:9, so 176 gives 144 and 352 gives 288; 128 is the exception with
// 96, where the ratio would give 104.
int Height(int width) { return width == 128 ? 96 : width * 9 / 11; }

int FnQxLibH1() { return 49; }
int DecInit() { return 1; }
int PutData(const uint8_t* data, int len) {
  fake.appended.insert(fake.appended.end(), data, data + len);
  return 1;
}
// A picture larger than the capacity is still reported with its width and a 1, only its bytes are
// held back. The wrapper therefore has to refuse it by its width, not by the return value.
int Decode(int* width, uint8_t* out, int capacity, int* flag) {
  *flag = 0;
  fake.decodeCapacity = capacity;
  if (fake.decodesLeft <= 0) {
    *width = 0;
    return 0;
  }
  --fake.decodesLeft;
  *width = fake.decodeWidth;
  int h = Height(fake.decodeWidth);
  long need = static_cast<long>(fake.decodeWidth) * h * 3 / 2;
  if (need <= capacity) std::memset(out, 0x33, static_cast<size_t>(need));
  return 1;
}
int DecExit() { return 1; }
// Notes the arguments before judging the format, so a refused call counts too. The count lets a
// test tell whether a bit rate change made the encoder again.
int EncInit(int format, int, int, int, int rateControl, int bitRate) {
  ++fake.encInits;
  fake.lastFormat = format;
  fake.lastRateControl = rateControl;
  fake.lastBitRate = bitRate;
  return format >= 1 && format <= 5 ? 1 : 0;
}
int EncSetCaps(int, int, int, int, int, int) { return 1; }
int EncEncode(const uint8_t*, uint8_t* out, int* len, int* flag) {
  *flag = 0;
  // Each byte tells its offset (byte 5 is 36), so a test can check where a packet's payload
  // starts. The pattern repeats every 256 bytes.
  for (int i = 0; i < fake.codedLength; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  // The start of an H.263 picture: the 22-bit start code, temporal reference 0, and the first two
  // PTYPE bits in the low bits of 0x02. Byte 4 then carries format and coding type. A shorter
  // picture keeps the plain pattern.
  if (fake.codedLength >= 5) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 0x80;
    out[3] = 0x02;
    out[4] = fake.ptype;
  }
  *len = fake.codedLength;
  return 1;
}
int EncExit() { return 1; }

// Runs the wrappers over the fake exports above. The tests steer the library and read what it was
// given through the global `fake`.
class H263Packets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qxLibLoadAll(), 1);
    // The library is dropped here and loaded again below, so that its entry points resolve to the
    // fake registered in between.
    qxLibH1Unload();
    const os::FakeExport exports[] = {
        {"fnQxLibH1", reinterpret_cast<void*>(&FnQxLibH1)},
        {"qxH263decInit", reinterpret_cast<void*>(&DecInit)},
        {"qxH263PutData2buf", reinterpret_cast<void*>(&PutData)},
        {"qxH263decode", reinterpret_cast<void*>(&Decode)},
        {"qxH263decExit", reinterpret_cast<void*>(&DecExit)},
        {"qxH263EncInit", reinterpret_cast<void*>(&EncInit)},
        {"qxH263EncSetCaps", reinterpret_cast<void*>(&EncSetCaps)},
        {"qxH263EncEncode", reinterpret_cast<void*>(&EncEncode)},
        {"qxH263EncExit", reinterpret_cast<void*>(&EncExit)},
    };
    os::RegisterFakeLibrary("qxLibH1wx.dll", exports, std::size(exports));
    ASSERT_EQ(qxLibH1Load(), 1);
    // Counts and settings left by the test before would otherwise carry over, since `fake`
    // outlives the fixture.
    fake = FakeH1{};
  }
  void TearDown() override {
    // Both sides close while their library is still loaded. This also runs after tests that closed
    // a side themselves or never opened it.
    qxH263EncClose();
    qxH263DecClose();
    qxLibH1Unload();
    os::UnregisterFakeLibrary("qxLibH1wx.dll");
    qxLibUnloadAll();
  }
  // Packets of one picture: each packet's length and marker.
  std::vector<std::pair<int, int>> OnePicture() {
    std::vector<std::pair<int, int>> out;
    // 38,016 bytes are one QCIF picture in 4:2:0: 176 x 144 x 3 / 2.
    std::vector<uint8_t> picture(38016, 0), packet(kH263PacketBytes);
    // The limit ends the loop should the marker never come; the longest picture tested needs three
    // packets.
    for (int i = 0; i < 10; ++i) {
      int len = 0, marker = 0;
      if (!qxH263Packetize(picture.data(), packet.data(), &len, &marker)) break;
      out.emplace_back(len, marker);
      last_ = packet;
      if (i == 0) first_ = packet;
      if (marker) break;
    }
    return out;
  }
  TempRoot root_;
  std::vector<uint8_t> first_, last_;
};

// A packet is a 4-byte payload header and at most 1,376 coded bytes. 1,376 bytes fill one packet
// exactly and it carries the marker, with no empty packet after it; one byte more makes a second
// packet of 4 + 1.
TEST_F(H263Packets, PictureIsCutIntoChunksWithTheMarkerOnTheLast) {
  struct Case {
    int coded;
    std::vector<std::pair<int, int>> packets;
  } cases[] = {
      {3000, {{1380, 0}, {1380, 0}, {252, 1}}},
      {1376, {{1380, 1}}},
      {1377, {{1380, 0}, {5, 1}}},
      {5, {{9, 1}}},
  };
  ASSERT_EQ(qxH263EncOpen(0), 1);
  ASSERT_EQ(qxH263BitrateSet(0, 0), 1);  // no pacing in this test
  for (const Case& c : cases) {
    fake.codedLength = c.coded;
    EXPECT_EQ(OnePicture(), c.packets) << c.coded;
    // The bit stream behind the headers is the coded picture, in order.
    if (c.coded > 5) {
      // The first coded byte past the fake's five-byte picture header, behind the 4-byte payload
      // header. The 5-byte picture has none, hence the condition.
      EXPECT_EQ(first_[4 + 5], static_cast<uint8_t>(5 * 7 + 1)) << c.coded;
    }
  }
}

// Byte 1 of the header holds the format in its top three bits and the inter flag in 0x10. For
// ptype 0x0E, bits 4-2 give 3 and bit 1 gives 1, so the byte is 3 << 5 | 0x10 = 0x70.
TEST_F(H263Packets, PayloadHeaderTellsFormatAndCodingType) {
  struct Case {
    int cif;
    uint8_t ptype;
    uint8_t header[4];
  } cases[] = {
      {0, 0x08, {0x00, 0x40, 0x00, 0x00}},  // QCIF intra
      {0, 0x0A, {0x00, 0x50, 0x00, 0x00}},  // QCIF inter
      {1, 0x0C, {0x00, 0x60, 0x00, 0x00}},  // CIF intra
      {1, 0x0E, {0x00, 0x70, 0x00, 0x00}},  // CIF inter
  };
  for (const Case& c : cases) {
    ASSERT_EQ(qxH263EncOpen(c.cif), 1);
    qxH263BitrateSet(0, 0);
    fake.codedLength = 100;
    fake.ptype = c.ptype;
    ASSERT_EQ(OnePicture().size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(first_.begin(), first_.begin() + 4),
              std::vector<uint8_t>(c.header, c.header + 4))
        << int(c.ptype);
    // Closed within the loop, so that the next case opens an encoder of its own format.
    qxH263EncClose();
  }
}

TEST_F(H263Packets, BitRateIsClampedAndPacesNewPictures) {
  ASSERT_EQ(qxH263EncOpen(0), 1);
  struct Case {
    int kbps;
    int bitRate;
  } cases[] = {{5, 8 * 1024}, {2000, 1024 * 1024}, {64, 65536}};
  for (const Case& c : cases) {
    EXPECT_EQ(qxH263BitrateSet(c.kbps, 1), 1);
    EXPECT_EQ(qxH263EncoderInfoGet().bitRate, c.bitRate) << c.kbps;
    // The clamped rate has to reach the library too, not just the wrapper's own record.
    EXPECT_EQ(fake.lastBitRate, c.bitRate);
    EXPECT_EQ(fake.lastRateControl, 1);
  }
  // 3,000 coded bytes at 65,536 bit/s: (3,004 x 8,000 / 65,536) - 33 = 333 ms.
  fake.codedLength = 3000;
  os::Handle wake = os::CreateEvent(false, false);
  std::vector<uint8_t> picture(38016), packet(kH263PacketBytes);
  int len = 0, marker = 0;
  uint64_t before = os::ClockNow();
  ASSERT_EQ(qxH263Packetize(picture.data(), packet.data(), &len, &marker, wake), 1);
  EXPECT_EQ(qxH263EncoderInfoGet().lastPacedMs, 333);
  // Slightly under the 333 ms asked for, to allow for the clock's grain. Nothing has signalled the
  // event yet, so the wait runs to its end.
  EXPECT_GE(os::ClockNow() - before, 330u);
  // A stop (the wake event) ends the wait early.
  while (!marker) qxH263Packetize(picture.data(), packet.data(), &len, &marker, wake);
  ASSERT_EQ(qxH263BitrateSet(8, 1), 1);  // 3,004 bytes at 8 kbit/s: about 2.9 s
  // Signalled before the call, so the wait finds it set and ends at once.
  os::SetEvent(wake);
  before = os::ClockNow();
  ASSERT_EQ(qxH263Packetize(picture.data(), packet.data(), &len, &marker, wake), 1);
  // This is the wait worked out from the rate, about 2,900 ms, not the time spent; the clock check
  // below shows that the wait was cut short.
  EXPECT_GT(qxH263EncoderInfoGet().lastPacedMs, 2800);
  EXPECT_LT(os::ClockNow() - before, 2000u);
  // kbps 0: no wait at all, and the encoder is not made again.
  int inits = fake.encInits;
  EXPECT_EQ(qxH263BitrateSet(0, 0), 1);
  EXPECT_EQ(fake.encInits, inits);
  while (!marker) qxH263Packetize(picture.data(), packet.data(), &len, &marker, wake);
  // The loop above took the old picture up to its marker, so this call codes a new one, which is
  // where a wait would come.
  ASSERT_EQ(qxH263Packetize(picture.data(), packet.data(), &len, &marker, wake), 1);
  EXPECT_EQ(qxH263EncoderInfoGet().lastPacedMs, 0);
  os::CloseHandle(wake);
}

TEST_F(H263Packets, DepacketiserRefusesShortPayloadsAndWaitsForAnIntraPicture) {
  ASSERT_EQ(qxH263DecOpen(), 1);
  struct Case {
    std::vector<uint8_t> payload;
    int taken;
    std::vector<uint8_t> appended;  // what reached the decoder's buffer
  } cases[] = {
      {{0x00, 0x40, 0x00}, 0, {}},                                     // shorter than its header
      {{0x00, 0x50, 0x00, 0x00, 0xAA}, 0, {}},                          // inter while waiting
      {{0x80, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0xBB}, 0, {}},              // mode B while waiting
      {{0x00, 0x40, 0x00, 0x00, 0x11, 0x22}, 1, {0x11, 0x22}},          // intra: the wait ends
      {{0x00, 0x50, 0x00, 0x00, 0x33}, 1, {0x33}},                      // inter now taken
      {{0x80, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x44}, 1, {0x44}},          // mode B taken
      {{0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55}, 1, {0x55}},       // mode C taken
      {{0x80, 0x00, 0x00, 0x00, 0, 0, 0}, 0, {}},                       // mode B, 7 bytes
      {{0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}},                    // mode C, 11 bytes
      {{0x18, 0x00, 0x00, 0x00, 0x0F, 0xF0}, 1, {0x7F, 0x80}},          // SBIT 3 shifts left
      {{0x00, 0x40, 0x00, 0x00}, 1, {}},                                // header alone
  };
  // The cases share one open decoder and depend on their order: the fourth ends the wait for an
  // intra picture, and those after it rely on that. In the SBIT case the bytes join across their
  // border: 0x0F << 3 | 0xF0 >> 5 = 0x7F, then 0xF0 << 3 leaves 0x80.
  for (auto& c : cases) {
    fake.appended.clear();
    std::vector<uint8_t> copy = c.payload;
    EXPECT_EQ(qxH263Depacketize(copy.data(), static_cast<int>(copy.size())), c.taken) << copy.size();
    EXPECT_EQ(fake.appended, c.appended) << copy.size();
  }
}

TEST_F(H263Packets, DecodedPicturesLargerThanCifAreRefused) {
  ASSERT_EQ(qxH263DecOpen(), 1);
  // Larger than a CIF picture of 152,064 bytes, so the byte just past the picture can be checked
  // for each width shown.
  std::vector<uint8_t> buffer(202784, 0);
  struct Case {
    int width;
    int shown;
  } cases[] = {{176, 1}, {352, 1}, {128, 1}, {704, 0}, {1408, 0}, {200, 0}};
  for (const Case& c : cases) {
    std::fill(buffer.begin(), buffer.end(), 0);
    fake.decodeWidth = c.width;
    fake.decodesLeft = 1;
    int width = -1;
    EXPECT_EQ(qxH263DecodeFrame(buffer.data(), &width), c.shown) << c.width;
    EXPECT_EQ(fake.decodeCapacity, 352 * 288 * 3 / 2);  // the library may write one CIF picture
    if (c.shown) {
      EXPECT_EQ(width, c.width);
      int h = Height(c.width);
      EXPECT_EQ(buffer[c.width * h * 3 / 2 - 1], 0x33);
      EXPECT_EQ(buffer[c.width * h * 3 / 2], 0);
    } else {
      // Width 200 is the telling case: 200 x 163 x 3 / 2 = 48,900 bytes fit the capacity, so the
      // fake does write them, yet none may reach the caller's buffer.
      EXPECT_EQ(buffer[0], 0);
    }
  }
}

TEST_F(H263Packets, UnimplementedCodecsOpenNothingAndLeaveNoMark) {
  // A value no codec here answers with, so any write by a refused init shows.
  int id = 77;
  for (const char* name : {"H261", "H264", "MP4V-ES", "none", ""}) {
    EXPECT_EQ(qxMediaVideoEncoderInit(name, &id, 0), 0) << name;
    EXPECT_EQ(qxMediaVideoDecoderInit(name, &id), 0) << name;
    EXPECT_EQ(id, 77) << name;
  }
  // A refused codec does not keep the next session from opening H.263.
  EXPECT_EQ(qxMediaVideoEncoderInit("H263", &id, 0), 1);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(qxMediaVideoDecoderInit("H263", &id), 1);
  qxMediaVideoEncoderExit(&id);
  // The encoder's exit was handed this same variable, so the codec's number is put back for the
  // decoder's exit, which has to clear it.
  id = 2;
  qxMediaVideoDecoderExit(&id);
  EXPECT_EQ(id, 0);
}

// The real library through the same wrappers: camera pictures go out as packets and come
// back as pictures close to what was sent.
TEST(H263RoundTrip, PacketsOfTheRealLibraryDecodeToTheSentPicture) {
  TempRoot root;
  ASSERT_EQ(qxLibLoadAll(), 1);
  ASSERT_EQ(qxH263EncOpen(0), 1);
  ASSERT_EQ(qxH263BitrateSet(0, 0), 1);
  ASSERT_EQ(qxH263DecOpen(), 1);
  std::vector<uint8_t> frame422(os::kCameraFrameBytes), picture(38016), packet(kH263PacketBytes);
  std::vector<uint8_t> shown(202784);
  int pictures = 0;
  // Starts above any value expected; the picture count checked at the end keeps a run that decoded
  // nothing from passing on it.
  double worst = 99;
  for (uint32_t n = 0; n < 30; ++n) {
    os::CameraSyntheticFrame(n, frame422.data());
    std::memcpy(picture.data(), frame422.data(), 176 * 144);  // luma; chroma left grey
    std::memset(picture.data() + 176 * 144, 128, 176 * 144 / 2);
    int marker = 0;
    // The limit turns a marker that never comes into a failed test instead of an endless loop.
    for (int guard = 0; guard < 100 && !marker; ++guard) {
      int len = 0;
      ASSERT_EQ(qxH263Packetize(picture.data(), packet.data(), &len, &marker), 1);
      ASSERT_LE(len, 4 + kH263MaxChunk);
      ASSERT_EQ(qxH263Depacketize(packet.data(), len), 1);
    }
    int width = 0;
    // A picture need not come out for each one sent in, which is why 25 of 30 are enough below.
    if (qxH263DecodeFrame(shown.data(), &width)) {
      ASSERT_EQ(width, 176);
      // The frame number is read back from the decoded picture itself, so a decoder that lags is
      // compared with the frame it really shows, never one later than n.
      uint32_t index = os::CameraSyntheticIndex(shown.data());
      ASSERT_LT(index, n + 1);
      os::CameraSyntheticFrame(index, frame422.data());
      double err = 0;
      for (int i = 0; i < 176 * 144; ++i) err += std::pow(double(shown[i]) - frame422[i], 2);
      // A mean squared error of about 65 gives 30 dB, the least accepted: 65,025 / 65 is about
      // 1,000. No error at all gives infinity, which leaves the worst value as it was.
      double psnr = 10 * std::log10(255.0 * 255.0 / (err / (176 * 144)));
      worst = std::min(worst, psnr);
      ++pictures;
    }
  }
  EXPECT_GE(pictures, 25);
  EXPECT_GE(worst, 30.0);
  RecordProperty("worst_psnr_db", std::to_string(worst));
  std::printf("pictures %d, worst luma PSNR %.1f dB\n", pictures, worst);
  qxH263EncClose();
  qxH263DecClose();
  qxLibUnloadAll();
}

}  // namespace
