// Wave streams of the media engine over the paced file backend: buffer sizes, the silent
// pre-queue, the fill and data callbacks, retiring at stop, stopping on an empty fill, and
// the no-device path; device names and format probes over the file devices and ALSA; the
// window-message form of the capture callback; the playback volume of a device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/wave.h"
#include "os/wave/audio.h"
#include "os/wave/audio_files.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/temp_dir.h"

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
    temp_.Make("duvra-wave");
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
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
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

namespace {

std::u16string Name(int capture, int device, int chars = kWaveNameChars) {
  char16_t name[kWaveNameChars] = u"junk";
  const int found = qxWaveDeviceName(capture, device, name, chars);
  return found ? name : u"<none:" + std::u16string(name) + u">";
}

}  // namespace

TEST_F(Wave, DeviceNamesAndFormatsOfTheFileDevices) {
  const std::string long_name = dir_ + "/a-recording-with-a-rather-long-name.wav";
  const struct {
    const char* backend;
    std::string capture;
    std::string playback;
    int count;
    const char16_t* capture_name;
    const char16_t* playback_name;
  } cases[] = {
      {"wav", "tone:440", dir_ + "/play.wav", 1, u"WAV tone:440", u"WAV play.wav"},
      {"wav", "", "", 1, u"WAV silence", u"WAV discard"},
      {"wav", "", long_name, 1, u"WAV silence", u"WAV a-recording-with-a-rather-l"},
      {"null", "", "", 1, u"Null", u"Null"},
      {"none", "", "", 0, u"<none:>", u"<none:>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend + (" " + c.playback));
    ASSERT_TRUE(os::AudioUse(c.backend, c.capture.c_str(), c.playback.c_str()));
    EXPECT_EQ(qxWaveDeviceCount(1), c.count);
    EXPECT_EQ(qxWaveDeviceCount(0), c.count);
    EXPECT_EQ(Name(1, 0), c.capture_name);
    EXPECT_EQ(Name(0, 0), c.playback_name);
    EXPECT_EQ(Name(0, 1), u"<none:>");
    EXPECT_EQ(Name(0, -1), u"<none:>");
    char16_t names[kWaveMaxDevices][kWaveNameChars] = {};
    EXPECT_EQ(qxWaveDevicesList(0, names, kWaveMaxDevices), c.count);
    if (c.count) {
      EXPECT_EQ(std::u16string(names[0]), c.playback_name);
    }
    EXPECT_EQ(qxWaveDevicesList(0, names, 0), 0);
    EXPECT_EQ(qxWaveDevicesList(0, nullptr, 20), 0);
    // Mono 16-bit PCM at each rate the devices take, none outside.
    const unsigned all = c.count ? 0xFu : 0u;
    EXPECT_EQ(qxWaveRateProbe(0), all);
    EXPECT_EQ(qxWaveRateProbe(1), all);
    const std::pair<int, int> rates[] = {{8000, 1}, {11025, 1}, {44100, 1}, {48000, 1},
                                         {7999, 0}, {48001, 0}, {0, 0},     {-8000, 0}};
    for (const auto& [rate, taken] : rates) {
      EXPECT_EQ(qxWaveFormatSupported(0, 0, rate), c.count ? taken : 0) << rate;
      EXPECT_EQ(qxWaveFormatSupported(1, -1, rate), c.count ? taken : 0) << rate;
    }
    EXPECT_EQ(qxWaveFormatSupported(0, 1, 8000), 0);  // no such device
  }
  ASSERT_TRUE(os::AudioUse("null", "", ""));
  EXPECT_EQ(Name(0, 0, 3), u"Nu");  // cut to the caller's buffer
  EXPECT_EQ(qxWaveDeviceName(0, 0, nullptr, 10), 0);
  os::WAVEOUTCAPS caps;
  EXPECT_EQ(os::waveOutGetDevCaps(0, &caps, sizeof caps - 1), os::MMSYSERR_INVALPARAM);
  EXPECT_EQ(os::waveOutGetDevCaps(0, nullptr, sizeof caps), os::MMSYSERR_INVALPARAM);
  EXPECT_EQ(os::waveOutGetDevCaps(2, &caps, sizeof caps), os::MMSYSERR_BADDEVICEID);
  ASSERT_EQ(os::waveOutGetDevCaps(os::WAVE_MAPPER, &caps, sizeof caps), os::MMSYSERR_NOERROR);
  EXPECT_TRUE(caps.dwFormats & os::WAVE_FORMAT_1M16);
}

// The sound card is asked whether it takes a format: ALSA's own "null" device takes every
// rate; a device name ALSA does not know takes none, though the device is still listed.
TEST_F(Wave, AlsaDevicesAreAskedForTheFormat) {
  const char* before = std::getenv("DUVRA_AUDIO_DEVICE");
  const std::string saved = before ? before : "";
  const struct {
    const char* device;
    unsigned rates;
    const char16_t* name;
  } cases[] = {
      {"null", 0xF, u"ALSA null"},
      {"duvra_no_such_device", 0, u"ALSA duvra_no_such_device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    setenv("DUVRA_AUDIO_DEVICE", c.device, 1);
    ASSERT_TRUE(os::AudioUse("alsa", "", ""));
    EXPECT_EQ(qxWaveDeviceCount(0), 1);
    EXPECT_EQ(Name(0, 0), c.name);
    EXPECT_EQ(Name(1, 0), c.name);
    testing::internal::CaptureStderr();  // ALSA's refusals are reported there
    EXPECT_EQ(qxWaveRateProbe(0), c.rates);
    EXPECT_EQ(qxWaveRateProbe(1), c.rates);
    EXPECT_EQ(qxWaveFormatSupported(0, 0, 44100), c.rates ? 1 : 0);
    testing::internal::GetCapturedStderr();
  }
  // A file backend that takes one direction from the sound card asks it for that direction.
  setenv("DUVRA_AUDIO_DEVICE", "duvra_no_such_device", 1);
  ASSERT_TRUE(os::AudioUse("wav", "alsa", ""));
  EXPECT_EQ(Name(1, 0), u"ALSA duvra_no_such_device");
  EXPECT_EQ(Name(0, 0), u"WAV discard");
  testing::internal::CaptureStderr();
  EXPECT_EQ(qxWaveRateProbe(1), 0u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(qxWaveRateProbe(0), 0xFu);
  if (saved.empty()) unsetenv("DUVRA_AUDIO_DEVICE");
  else setenv("DUVRA_AUDIO_DEVICE", saved.c_str(), 1);
}

namespace {

std::atomic<int> g_notices{0};
std::atomic<int> g_other_messages{0};
std::vector<int16_t> g_window_samples;
std::thread::id g_data_thread;

void window_data(const uint8_t* bytes, unsigned length) {
  g_data_thread = std::this_thread::get_id();
  for (unsigned i = 0; i + 1 < length && g_window_samples.size() < 16000; i += 2)
    g_window_samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
}

constexpr os::UINT kProbeMessage = os::WM_USER + 77;

os::LRESULT CaptureWindowProc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (qxWaveInWindowMessage(m, wp, lp)) {
    ++g_notices;
    return 0;
  }
  if (m == kProbeMessage) {
    ++g_other_messages;
    return 0;
  }
  return os::DefWindowProc(w, m, wp, lp);
}

}  // namespace

TEST_F(Wave, CaptureNoticesAsWindowMessagesOnTheWindowsThread) {
  ASSERT_TRUE(os::RegisterWindowClass(u"WaveInProbe", CaptureWindowProc));
  os::HWND window = os::CreateWindowEx(0, u"WaveInProbe", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr,
                                       nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(qxWaveInWindowMessage(kProbeMessage, 0, 0), 0);
  ASSERT_TRUE(os::AudioUse("wav", "tone:1000", ""));
  g_window_samples.clear();
  qxWaveInCallbackWindow(window);
  ASSERT_EQ(qxAudioCaptureStart(0, 0, 4, 8000, 20, window_data), 1);
  WaveStream* ws = qxAudioCaptureStream();
  // Nothing reaches the data callback until this thread takes its messages.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_window_samples.size() < 800 && std::chrono::steady_clock::now() < deadline) {
    os::MSG msg;
    while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(g_window_samples.size(), 800u);
  EXPECT_EQ(g_data_thread, std::this_thread::get_id());
  // The captured tone: 1000 Hz at 8000 Hz, eight samples a period.
  int crossings = 0;
  for (size_t i = 1; i < 800; ++i)
    if ((g_window_samples[i - 1] < 0) != (g_window_samples[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 200, 4);
  // The stop takes the thread's messages in its two pumping sleeps (the buffers handed back
  // are not passed on); the close notice comes after it and releases the buffers.
  os::PostMessage(window, kProbeMessage, 0, 0);
  const auto start = std::chrono::steady_clock::now();
  const size_t samples_before = g_window_samples.size();
  qxAudioCaptureStop(0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(480));
  EXPECT_EQ(g_other_messages.load(), 1);
  EXPECT_LE(g_window_samples.size(), samples_before + 4 * 160);  // at most what was queued
  const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ws->state.load() != WAVE_IDLE && std::chrono::steady_clock::now() < closed) {
    os::MSG msg;
    while (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ws->state.load(), WAVE_IDLE);
  EXPECT_EQ(ws->open.load(), 0);
  EXPECT_EQ(ws->headers, nullptr);
  EXPECT_GE(g_notices.load(), 2 + 5);  // open, close and the five buffers of 800 samples
  qxWaveInCallbackWindow(nullptr);
  os::DestroyWindow(window);
  // Back to the driver-thread callback.
  g_captured = 0;
  ASSERT_EQ(qxAudioCaptureStart(0, 0, 4, 8000, 20, data), 1);
  ASSERT_TRUE(wait_until([] { return g_captured.load() >= 2; }));
  qxAudioCaptureStop(0);
}

// Sets the volume while the playback's device opens, before its handle is published: the
// stream getter is asked for the stream when the device reports its opening.
std::atomic<bool> g_set_volume_on_open{false};
WaveStream* volume_setting_getter(os::Handle) {
  if (g_set_volume_on_open.exchange(false)) {
    unsigned v = 0x20002000u;
    EXPECT_EQ(qxWaveOutVolume(0, &v, 1), 1);
  }
  return qxAudioPlaybackStream();
}

TEST_F(Wave, AVolumeSetWhileThePlaybackOpensReachesIt) {
  ASSERT_TRUE(os::AudioUse("null", "", ""));
  unsigned full = 0xFFFFFFFFu;
  ASSERT_EQ(qxWaveOutVolume(0, &full, 1), 1);
  g_set_volume_on_open = true;
  ASSERT_EQ(qxWaveOutOpen(qxAudioPlaybackStream(), 0, 3, 8000, 1, 16, 20, fill, volume_setting_getter), 1);
  EXPECT_FALSE(g_set_volume_on_open.load());  // the set came while the device opened
  uint32_t running = 0;
  ASSERT_EQ(os::waveOutGetVolume(qxAudioPlaybackStream()->outHandle.load(), &running), os::MMSYSERR_NOERROR);
  EXPECT_EQ(running, 0x20002000u);
  unsigned got = 0;
  EXPECT_EQ(qxWaveOutVolume(0, &got, 0), 1);
  EXPECT_EQ(got, 0x20002000u);
}

TEST_F(Wave, PlaybackVolumeOfItsDevice) {
  ASSERT_TRUE(os::AudioUse("null", "", ""));
  const struct {
    int device;
    unsigned value;
    int result;
  } cases[] = {{0, 0x80008000u, 1}, {-1, 0x40004000u, 1}, {1, 0x10001000u, 0}, {7, 0x20002000u, 0}};
  unsigned last = 0xFFFFFFFFu;
  unsigned v = last;
  ASSERT_EQ(qxWaveOutVolume(0, &v, 1), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    unsigned set = c.value;
    EXPECT_EQ(qxWaveOutVolume(c.device, &set, 1), c.result);
    if (c.result) last = c.value;
    unsigned got = 0x12345678u;
    EXPECT_EQ(qxWaveOutVolume(c.device, &got, 0), c.result);
    EXPECT_EQ(got, c.result ? last : 0x12345678u);
    EXPECT_EQ(qxWaveOutVolume(0, &got, 0), 1);
    EXPECT_EQ(got, last);  // a refused device changed nothing
  }
  // A running playback follows its device.
  ASSERT_EQ(qxAudioPlaybackStart(0, 3, 8000, 20, fill), 1);
  unsigned set = 0x30003000u;
  EXPECT_EQ(qxWaveOutVolume(0, &set, 1), 1);
  uint32_t running = 0;
  ASSERT_EQ(os::waveOutGetVolume(qxAudioPlaybackStream()->outHandle.load(), &running), os::MMSYSERR_NOERROR);
  EXPECT_EQ(running, 0x30003000u);
  qxAudioPlaybackStop(0);
  ASSERT_TRUE(os::AudioUse("none", "", ""));
  EXPECT_EQ(qxWaveOutVolume(0, &set, 0), 0);
  EXPECT_EQ(qxWaveOutVolume(0, nullptr, 0), 0);
}
