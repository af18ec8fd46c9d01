// Wave streams of the media engine over the paced file backend: buffer sizes, the silent
// pre-queue, the fill and data callbacks, retiring at stop, stopping on an empty fill, and
// the no-device path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "media/wave.h"
#include "os/wave/audio.h"
#include "os/wave/audio_files.h"

namespace {

std::atomic<int> g_fills{0};
std::atomic<unsigned> g_first_fill_submitted{0};
std::atomic<int> g_empty_after{-1};  // the fill sets length 0 from this call on
std::atomic<int> g_captured{0};
std::atomic<unsigned> g_captured_zero{0};

void fill(uint8_t* data, unsigned* length) {
  const int n = ++g_fills;
  if (n == 1) g_first_fill_submitted = qxAudioPlaybackStream()->submitted.load();
  if (g_empty_after >= 0 && n > g_empty_after) {
    *length = 0;
    return;
  }
  auto* s = reinterpret_cast<int16_t*>(data);
  for (unsigned i = 0; i < *length / 2; ++i) s[i] = 1000;
}

void data(const uint8_t*, unsigned length) {
  ++g_captured;
  if (length == 0) ++g_captured_zero;
}

bool wait_until(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class Wave : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/duvra-wave-XXXXXX";
    dir_ = mkdtemp(tmpl);
    g_fills = 0;
    g_first_fill_submitted = 0;
    g_empty_after = -1;
    g_captured = 0;
    g_captured_zero = 0;
    os::audiofiles::forget_all();
  }
  void TearDown() override {
    qxAudioPlaybackStop(0);
    qxAudioCaptureStop(0);
    os::AudioUse(nullptr, nullptr, nullptr);
    os::audiofiles::forget_all();
  }
  std::string dir_;
};

}  // namespace

TEST_F(Wave, PlaybackPrequeuesSilenceThenFillsAndRecordsInOrder) {
  const std::string out = dir_ + "/play.wav";
  ASSERT_TRUE(os::AudioUse("wav", "", out.c_str()));
  ASSERT_EQ(qxAudioPlaybackStart(0, 6, 8000, 20, fill), 1);
  WaveStream* ws = qxAudioPlaybackStream();
  EXPECT_EQ(ws->bufferBytes, 320);
  EXPECT_EQ(ws->open.load(), 1);
  EXPECT_EQ(ws->state.load(), WAVE_PLAYING);
  ASSERT_TRUE(wait_until([] { return g_fills.load() >= 3; }));
  // Seven submissions of silence (N + 1); the eighth is the first the callback fills.
  EXPECT_EQ(g_first_fill_submitted.load(), 8u);
  qxAudioPlaybackStop(1);
  EXPECT_EQ(ws->state.load(), WAVE_IDLE);
  EXPECT_EQ(ws->open.load(), 0);
  os::audiofiles::forget_all();
  os::audiofiles::WavData w;
  std::string error;
  ASSERT_TRUE(os::audiofiles::read_wav(out, &w, &error)) << error;
  ASSERT_GE(w.samples.size(), 9u * 160);
  for (size_t i = 0; i < 7u * 160; ++i) ASSERT_EQ(w.samples[i], 0) << i;
  // The first six blocks written at open are silence, the seventh too (queued again
  // before any fill), then the callback's blocks.
  for (size_t i = 7u * 160; i < 9u * 160; ++i) ASSERT_EQ(w.samples[i], 1000) << i;
}

TEST_F(Wave, AnEmptyFillStopsTheStream) {
  ASSERT_TRUE(os::AudioUse("null", "", ""));
  g_empty_after = 2;
  ASSERT_EQ(qxAudioPlaybackStart(0, 3, 8000, 10, fill), 1);
  WaveStream* ws = qxAudioPlaybackStream();
  ASSERT_TRUE(wait_until([&] { return ws->state.load() == WAVE_STOPPING; }));
  const int fills = g_fills.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_fills.load(), fills);  // nothing is queued any more
  qxAudioPlaybackStop(0);
  EXPECT_EQ(ws->state.load(), WAVE_IDLE);
}

TEST_F(Wave, StopWithWaitRetiresTheQueuedBuffersFirst) {
  ASSERT_TRUE(os::AudioUse("null", "", ""));
  ASSERT_EQ(qxAudioPlaybackStart(0, 4, 8000, 20, fill), 1);
  ASSERT_TRUE(wait_until([] { return g_fills.load() >= 2; }));
  const auto start = std::chrono::steady_clock::now();
  qxAudioPlaybackStop(1);
  // Each of the four queued buffers came back once more to be written empty.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(qxAudioPlaybackStream()->state.load(), WAVE_IDLE);
}

TEST_F(Wave, CaptureHandsEveryFilledBufferOnAndNeverAnEmptyOne) {
  ASSERT_TRUE(os::AudioUse("wav", "tone:440", ""));
  ASSERT_EQ(qxAudioCaptureStart(7, 0, 4, 16000, 20, data), 1);
  WaveStream* ws = qxAudioCaptureStream();
  EXPECT_EQ(ws->owner, 7);
  EXPECT_EQ(ws->bufferBytes, 640);
  ASSERT_TRUE(wait_until([] { return g_captured.load() >= 6; }));
  // The reset at stop hands the queued buffers back empty: they are not passed on.
  qxAudioCaptureStop(1);
  EXPECT_EQ(g_captured_zero.load(), 0u);
  EXPECT_EQ(ws->state.load(), WAVE_IDLE);
  EXPECT_EQ(ws->open.load(), 0);
}

TEST_F(Wave, NoDeviceGivesTheWarningAndTheErrorState) {
  ASSERT_TRUE(os::AudioUse("none", "", ""));
  static std::string shown;
  qxWaveSetWarning([](const char* text, const char* caption) { shown = std::string(caption) + ": " + text; });
  EXPECT_EQ(qxAudioPlaybackStart(0, 4, 8000, 20, fill), 0);
  EXPECT_EQ(shown, "Warning: No WaveOut Devices");
  EXPECT_EQ(qxAudioPlaybackStream()->state.load(), WAVE_ERROR);
  EXPECT_EQ(qxAudioCaptureStart(0, 0, 4, 8000, 20, data), 0);
  EXPECT_EQ(shown, "Warning: No WaveIn Devices");
  qxWaveSetWarning(nullptr);
  // A file that cannot be read fails the open: error state, nothing left open.
  ASSERT_TRUE(os::AudioUse("wav", (dir_ + "/missing.wav").c_str(), ""));
  testing::internal::CaptureStderr();
  EXPECT_EQ(qxAudioCaptureStart(0, 0, 4, 8000, 20, data), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(qxAudioCaptureStream()->state.load(), WAVE_ERROR);
  EXPECT_EQ(qxAudioCaptureStream()->open.load(), 0);
}
