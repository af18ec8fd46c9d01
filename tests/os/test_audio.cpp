// Wave devices of the paced file backend: buffers handed back in order on the driver
// thread, paced in real time, reset, close notices, WAV files read and written, hostile
// WAV files refused with a message.
#include <gtest/gtest.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (its runtime exports them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/wave/audio.h"
#include "os/wave/audio_files.h"
#include "tests/support/temp_dir.h"

using namespace os;

namespace {

WAVEFORMATEX mono16(uint32_t rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = rate * 2;
  return f;
}

// What the driver thread handed back, in order.
struct Record {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> messages;
  std::vector<WAVEHDR*> headers;
  std::vector<uint32_t> recorded;
  std::vector<std::vector<int16_t>> data;
  std::thread::id thread;

  bool wait_for(size_t headers_wanted, int ms = 5000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return headers.size() >= headers_wanted; });
  }
  bool wait_message(uint32_t msg, int ms = 5000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (uint32_t x : messages)
        if (x == msg) return true;
      return false;
    });
  }
};

void on_device(Handle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
  auto* r = reinterpret_cast<Record*>(instance);
  std::lock_guard<std::mutex> lock(r->m);
  r->messages.push_back(msg);
  r->thread = std::this_thread::get_id();
  if (msg == WOM_DONE || msg == WIM_DATA) {
    auto* h = reinterpret_cast<WAVEHDR*>(p1);
    r->headers.push_back(h);
    r->recorded.push_back(h->dwBytesRecorded);
    const int16_t* s = reinterpret_cast<const int16_t*>(h->lpData);
    r->data.emplace_back(s, s + h->dwBytesRecorded / 2);
  }
  r->cv.notify_all();
}

class OsAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.Make("duvra-audio");
    audiofiles::forget_all();
  }
  void TearDown() override {
    AudioUse(nullptr, nullptr, nullptr);
    audiofiles::forget_all();
  }
  std::string path(const char* leaf) const { return dir_ + "/" + leaf; }
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
};

}  // namespace

TEST_F(OsAudio, PlaybackHandsBuffersBackInOrderPacedAndWritesTheFile) {
  const std::string out = path("out.wav");
  ASSERT_TRUE(AudioUse("wav", "", out.c_str()));
  ASSERT_EQ(waveOutGetNumDevs(), 1u);
  Record r;
  const WAVEFORMATEX f = mono16(8000);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  constexpr int kBuffers = 10;  // 10 x 20 ms
  std::vector<std::vector<int16_t>> blocks(kBuffers, std::vector<int16_t>(160));
  WAVEHDR hdr[kBuffers]{};
  for (int i = 0; i < kBuffers; ++i) {
    for (int k = 0; k < 160; ++k) blocks[i][k] = static_cast<int16_t>(i * 1000 + k);
    hdr[i].lpData = reinterpret_cast<uint8_t*>(blocks[i].data());
    hdr[i].dwBufferLength = 320;
    EXPECT_EQ(waveOutWrite(h, &hdr[i], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  const auto start = std::chrono::steady_clock::now();
  // Queued while paused, then started: a test thread held back between two writes would
  // otherwise let the queue run dry, and the file keeps such a gap as silence.
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  for (int i = 0; i < kBuffers; ++i) ASSERT_EQ(waveOutWrite(h, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(r.wait_for(kBuffers));
  const auto took = std::chrono::steady_clock::now() - start;
  // Paced by the clock: ten 20 ms buffers take at least about 200 ms.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 180);
  for (int i = 0; i < kBuffers; ++i) {
    EXPECT_EQ(r.headers[i], &hdr[i]);
    EXPECT_TRUE(hdr[i].dwFlags & WHDR_DONE);
  }
  EXPECT_NE(r.thread, std::this_thread::get_id());
  {
    // While the device is still open the header already holds the sizes of what was written:
    // the RIFF size and the data size.
    std::ifstream in(out, std::ios::binary);
    uint8_t head[44] = {};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(head), sizeof head));
    auto at = [&](int i) { return head[i] | head[i + 1] << 8 | head[i + 2] << 16 | static_cast<uint32_t>(head[i + 3]) << 24; };
    EXPECT_EQ(at(4), 36u + 3200u);
    EXPECT_EQ(at(40), 3200u);
  }
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_TRUE(r.wait_message(WOM_CLOSE, 0));  // the notice came before close returned
  audiofiles::WavData w;
  std::string error;
  ASSERT_TRUE(audiofiles::read_wav(out, &w, &error)) << error;
  EXPECT_EQ(w.rate, 8000u);
  ASSERT_EQ(w.samples.size(), 1600u);
  for (int i = 0; i < kBuffers; ++i)
    EXPECT_EQ(0, std::memcmp(&w.samples[i * 160], blocks[i].data(), 320)) << "buffer " << i;
}

namespace {

// Plays `samples` through a playback device opened for it and closes it: as a stream of the
// program, or (sound) as the sound player opens its devices. `open_only` leaves the device
// without any buffer written.
void play_through_device(const std::vector<int16_t>& samples, uint32_t rate, bool sound, bool open_only = false) {
  Record r;
  const WAVEFORMATEX f = mono16(rate);
  HWAVEOUT h = nullptr;
  if (sound) {
    audiofiles::SoundOpen as_sound;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  } else {
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  }
  std::vector<int16_t> block = samples;
  WAVEHDR hdr{};
  hdr.lpData = reinterpret_cast<uint8_t*>(block.data());
  hdr.dwBufferLength = static_cast<uint32_t>(block.size() * 2);
  if (!open_only) {
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(r.wait_for(1));
  }
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

std::vector<int16_t> ramp(int16_t from, size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + static_cast<int16_t>(i));
  return v;
}

}  // namespace

// The playback file is written call by call: each stream of the program (a call's sound)
// ends its file when it closes, and what plays next begins the next file, the path with
// "-2", "-3" before its extension. The sound player's sounds (a ring-back before a call, a
// key tone) go to the file in progress and end none; a stream that played nothing ends none.
TEST_F(OsAudio, EachCallsSoundIsAFileOfItsOwnWithTheSoundsThatLedUpToIt) {
  const std::string out = path("played.wav");
  ASSERT_TRUE(AudioUse("wav", "", out.c_str()));
  const std::vector<int16_t> ring1 = ramp(100, 160), call1 = ramp(1000, 320), idle = ramp(3000, 80);
  const std::vector<int16_t> ring2 = ramp(5000, 160), call2 = ramp(7000, 480), after = ramp(9000, 160);
  play_through_device(ring1, 8000, true);
  play_through_device(call1, 8000, false);
  play_through_device(idle, 8000, false, /*open_only=*/true);  // opened and closed, nothing played
  play_through_device(ring2, 8000, true);
  play_through_device(call2, 8000, false);
  play_through_device(after, 8000, true);

  struct Case {
    const char* file;
    std::vector<std::vector<int16_t>> parts;
  } cases[] = {
      {"played.wav", {ring1, call1}},
      {"played-2.wav", {ring2, call2}},
      {"played-3.wav", {after}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<int16_t> want;
    for (const auto& p : c.parts) want.insert(want.end(), p.begin(), p.end());
    audiofiles::WavData w;
    std::string error;
    ASSERT_TRUE(audiofiles::read_wav(path(c.file), &w, &error)) << error;
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_EQ(w.samples, want);
  }
  EXPECT_FALSE(std::ifstream(path("played-4.wav")).good()) << "no file without a sound";
}

TEST(OsAudioTakes, TakeFilesCarryTheirNumberBeforeTheExtension) {
  const struct {
    const char* path;
    int take;
    const char* want;
  } cases[] = {
      {"/tmp/x.wav", 1, "/tmp/x.wav"},   {"/tmp/x.wav", 2, "/tmp/x-2.wav"},
      {"/tmp/x.y.wav", 12, "/tmp/x.y-12.wav"}, {"/tmp/x", 3, "/tmp/x-3"},
      {"/tmp/a.d/x", 2, "/tmp/a.d/x-2"}, {"/tmp/.x", 2, "/tmp/.x-2"},
      {"x.wav", 2, "x-2.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(audiofiles::take_path(c.path, c.take), c.want) << c.path << " take " << c.take;
}

TEST_F(OsAudio, ResetReturnsEveryQueuedBufferAndCloseRefusesWhileQueued) {
  ASSERT_TRUE(AudioUse("null", "", ""));
  Record r;
  const WAVEFORMATEX f = mono16(8000);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, 0, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  std::vector<int16_t> block(8000);  // 1 s each
  WAVEHDR hdr[3]{};
  for (auto& x : hdr) {
    x.lpData = reinterpret_cast<uint8_t*>(block.data());
    x.dwBufferLength = 16000;
    waveOutPrepareHeader(h, &x, sizeof x);
    ASSERT_EQ(waveOutWrite(h, &x, sizeof x), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  // Every buffer came back before reset returned, long before its second had passed.
  EXPECT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(h, &hdr[0], sizeof hdr[0]), MMSYSERR_INVALHANDLE);
}

TEST_F(OsAudio, PausedPlaybackHoldsItsBuffersUntilRestart) {
  ASSERT_TRUE(AudioUse("null", "", ""));
  Record r;
  const WAVEFORMATEX f = mono16(8000);
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, 0, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  std::vector<int16_t> block(80);
  WAVEHDR x{};
  x.lpData = reinterpret_cast<uint8_t*>(block.data());
  x.dwBufferLength = 160;
  waveOutPrepareHeader(h, &x, sizeof x);
  ASSERT_EQ(waveOutWrite(h, &x, sizeof x), MMSYSERR_NOERROR);
  EXPECT_FALSE(r.wait_for(1, 200));
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  EXPECT_TRUE(r.wait_for(1));
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// The playback file is written in runs of several buffers, but a playback that stops (a
// pause, a reset) leaves every buffer that started playing in the file while the device is
// still open, in order and whole, with the header's sizes matching.
TEST_F(OsAudio, APlaybackThatStopsLeavesEveryBufferItStartedInTheFile) {
  const struct {
    const char* name;
    MMRESULT (*stop)(HWAVEOUT);
  } cases[] = {
      {"pause", waveOutPause},
      {"reset", waveOutReset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path((std::string(c.name) + ".wav").c_str());
    ASSERT_TRUE(AudioUse("wav", "", out.c_str()));
    Record r;
    const WAVEFORMATEX f = mono16(8000);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    constexpr int kBuffers = 20;  // 20 ms each
    std::vector<std::vector<int16_t>> blocks(kBuffers, std::vector<int16_t>(160));
    WAVEHDR hdr[kBuffers]{};
    // Every buffer is queued before the playback starts: a thread held back between two
    // writes would otherwise let the queue run dry, and the file rightly keeps that gap as
    // silence, which is not what this test looks at.
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    for (int i = 0; i < kBuffers; ++i) {
      for (int k = 0; k < 160; ++k) blocks[i][k] = static_cast<int16_t>(i * 200 + k + 1);
      hdr[i].lpData = reinterpret_cast<uint8_t*>(blocks[i].data());
      hdr[i].dwBufferLength = 320;
      ASSERT_EQ(waveOutPrepareHeader(h, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(h, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(r.wait_for(2));
    size_t played = 0;
    {
      std::lock_guard<std::mutex> lock(r.m);
      played = r.headers.size();
    }
    // Fewer than a run of the file: without the write at the stop none of them would be there.
    ASSERT_EQ(c.stop(h), MMSYSERR_NOERROR);
    const size_t want = played;
    // The file as it stands, read while the device is open: waited for until it holds the
    // buffers that played, within a bound.
    std::vector<int16_t> file;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      audiofiles::WavData w;
      std::string error;
      ASSERT_TRUE(audiofiles::read_wav(out, &w, &error)) << error;
      file = w.samples;
      if (file.size() >= want * 160) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < give_up);
    ASSERT_GE(file.size(), want * 160) << "buffers that played are missing from the file";
    ASSERT_EQ(file.size() % 160, 0u) << "whole buffers only";
    for (size_t i = 0; i < file.size() / 160; ++i)
      EXPECT_EQ(0, std::memcmp(&file[i * 160], blocks[i].data(), 320)) << "buffer " << i;
    if (c.stop == waveOutPause) {
      ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    audiofiles::forget_all();
  }
}

TEST_F(OsAudio, CaptureReadsTheFileInOrderAndGoesOnWhereTheLastStreamStopped) {
  const std::string in = path("in.wav");
  audiofiles::WavData src;
  src.rate = 8000;
  src.channels = 1;
  for (int i = 0; i < 8000; ++i) src.samples.push_back(static_cast<int16_t>(i * 7 - 20000));
  ASSERT_TRUE(audiofiles::write_wav(in, src));
  ASSERT_TRUE(AudioUse("wav", in.c_str(), ""));
  const WAVEFORMATEX f = mono16(8000);
  std::vector<int16_t> got;
  for (int round = 0; round < 2; ++round) {
    Record r;
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, 0, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    std::vector<int16_t> blocks[2] = {std::vector<int16_t>(160), std::vector<int16_t>(160)};
    WAVEHDR hdr[2]{};
    for (int i = 0; i < 2; ++i) {
      hdr[i].lpData = reinterpret_cast<uint8_t*>(blocks[i].data());
      hdr[i].dwBufferLength = 320;
      waveInPrepareHeader(h, &hdr[i], sizeof hdr[i]);
      ASSERT_EQ(waveInAddBuffer(h, &hdr[i], sizeof hdr[i]), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(r.wait_for(2));
    EXPECT_EQ(r.recorded[0], 320u);
    for (const auto& d : r.data) got.insert(got.end(), d.begin(), d.end());
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(r.wait_message(WIM_CLOSE, 0));
  }
  ASSERT_EQ(got.size(), 640u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 320, src.samples.begin()));
  // The second stream reads on from the first: the time between the streams (when no
  // buffer was queued) is lost, as sound is while nothing records it.
  const int16_t* second = &got[320];
  bool found = false;
  for (size_t k = 320; k + 320 <= src.samples.size() && !found; ++k)
    found = std::equal(second, second + 320, src.samples.begin() + static_cast<long>(k));
  EXPECT_TRUE(found);
}

TEST_F(OsAudio, CaptureResetHandsBuffersBackEmpty) {
  ASSERT_TRUE(AudioUse("null", "", ""));
  Record r;
  const WAVEFORMATEX f = mono16(16000);
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, 0, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  std::vector<int16_t> block(16000);
  WAVEHDR x{};
  x.lpData = reinterpret_cast<uint8_t*>(block.data());
  x.dwBufferLength = 32000;  // one second: reset comes first
  waveInPrepareHeader(h, &x, sizeof x);
  waveInAddBuffer(h, &x, sizeof x);
  waveInStart(h);
  EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  ASSERT_EQ(r.recorded.size(), 1u);
  EXPECT_EQ(r.recorded[0], 0u);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(OsAudio, ToneCaptureHasItsFrequency) {
  ASSERT_TRUE(AudioUse("wav", "tone:1000", ""));
  auto src = audiofiles::CaptureSource::open("tone:1000", 8000, nullptr);
  ASSERT_TRUE(src);
  std::vector<int16_t> s(800);
  src->read(s.data(), 800, 1);
  // 1000 Hz at 8000 Hz: 200 zero crossings in 800 samples.
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  EXPECT_NEAR(crossings, 200, 2);
  std::string error;
  EXPECT_FALSE(audiofiles::CaptureSource::open("tone:abc", 8000, &error));
  EXPECT_NE(error.find("tone"), std::string::npos);
}

TEST_F(OsAudio, BackendNoneHasNoDevicesAndBadFormatsAreRefused) {
  const WAVEFORMATEX f = mono16(8000);
  HWAVEOUT h = nullptr;
  ASSERT_TRUE(AudioUse("none", "", ""));
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_NE(waveOutOpen(&h, 0, &f, nullptr, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_TRUE(AudioUse("null", "", ""));
  WAVEFORMATEX bad = f;
  bad.wBitsPerSample = 8;
  EXPECT_EQ(waveOutOpen(&h, 0, &bad, nullptr, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(&h, 3, &f, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_FALSE(AudioUse("pulse", "", ""));
}

TEST_F(OsAudio, MissingCaptureFileFailsTheOpenWithAMessage) {
  ASSERT_TRUE(AudioUse("wav", path("absent.wav").c_str(), ""));
  const WAVEFORMATEX f = mono16(8000);
  HWAVEIN h = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(waveInOpen(&h, 0, &f, nullptr, 0, CALLBACK_NULL), MMSYSERR_ERROR);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("absent.wav"), std::string::npos);
}

TEST_F(OsAudio, HostileWavFilesAreRefusedWithoutReadingPastTheirEnd) {
  auto put = [&](const char* leaf, const std::vector<uint8_t>& bytes) {
    std::ofstream(path(leaf), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return path(leaf);
  };
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const std::vector<uint8_t> fmt = cat({{'f', 'm', 't', ' '}, le32(16), {1, 0, 1, 0}, le32(8000), le32(16000), {2, 0, 16, 0}});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t samples;
  } cases[] = {
      {"empty", {}, false, 0},
      {"not_riff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0},
      {"no_fmt", cat({riff, {'d', 'a', 't', 'a'}, le32(2), {1, 0}}), false, 0},
      {"fmt_too_long", cat({riff, {'f', 'm', 't', ' '}, le32(0xFFFFFFF0u), {1, 0}}), false, 0},
      {"chunk_past_end", cat({riff, fmt, {'L', 'I', 'S', 'T'}, le32(0x7FFFFFFF)}), false, 0},
      // A data size beyond the file (a recorder killed before it wrote the size) takes what is there.
      {"data_past_end", cat({riff, fmt, {'d', 'a', 't', 'a'}, le32(1000), {1, 0, 2, 0, 3}}), true, 2},
      {"eight_bit", cat({riff, {'f', 'm', 't', ' '}, le32(16), {1, 0, 1, 0}, le32(8000), le32(8000), {1, 0, 8, 0}, {'d', 'a', 't', 'a'}, le32(1), {7}}), false, 0},
      {"good", cat({riff, fmt, {'d', 'a', 't', 'a'}, le32(4), {1, 0, 2, 0}}), true, 2},
  };
  for (const auto& c : cases) {
    audiofiles::WavData w;
    std::string error;
    const bool ok = audiofiles::read_wav(put(c.name, c.bytes), &w, &error);
    EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
    if (ok) {
      EXPECT_EQ(w.samples.size(), c.samples) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

namespace {

// The clock starts the file devices noted: (kind, steady-clock ns, file frame, rate).
struct ClockLine {
  std::string kind;
  long long ns;
  unsigned long long frame;
  unsigned rate;
};
std::vector<ClockLine> clock_lines(const std::string& path) {
  std::vector<ClockLine> out;
  std::ifstream in(path);
  ClockLine l;
  while (in >> l.kind >> l.ns >> l.frame >> l.rate) out.push_back(l);
  return out;
}

long long steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// With a clock log, every start of a file device's clock is noted with the file frame that
// lies at that time: a playback that ran dry goes on at a frame whose distance from the first
// start matches the time between them (the silence of the gap is in the file), and a capture
// started again notes the frame it reads on from.
TEST_F(OsAudio, ClockLogNotesEachClockStartWithItsFileFrame) {
  const std::string in = path("in.wav"), out = path("out.wav"), log = path("clock.log");
  audiofiles::WavData src;
  src.rate = 8000;
  src.channels = 1;
  for (int i = 0; i < 8000; ++i) src.samples.push_back(static_cast<int16_t>(i * 3 - 12000));
  ASSERT_TRUE(audiofiles::write_wav(in, src));
  setenv("DUVRA_AUDIO_CLOCK_LOG", log.c_str(), 1);
  ASSERT_TRUE(AudioUse("wav", in.c_str(), out.c_str()));
  unsetenv("DUVRA_AUDIO_CLOCK_LOG");
  const WAVEFORMATEX f = mono16(8000);

  // Playback: 4 buffers, a gap of at least 100 ms with none queued, 2 more.
  Record r;
  HWAVEOUT h = nullptr;
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  std::vector<std::vector<int16_t>> blocks(6, std::vector<int16_t>(160));
  WAVEHDR hdr[6]{};
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 160; ++k) blocks[i][k] = static_cast<int16_t>(1000 + i * 160 + k);
    hdr[i].lpData = reinterpret_cast<uint8_t*>(blocks[i].data());
    hdr[i].dwBufferLength = 320;
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  const long long before = steady_ns();
  // Each run of buffers is queued while paused, then started, so that only the gap made on
  // purpose starts the clock again (a test thread held back between two writes would make
  // one more).
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(waveOutWrite(h, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(r.wait_for(4));
  const long long dry = steady_ns();
  while (steady_ns() - dry < 100'000'000LL) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  for (int i = 4; i < 6; ++i) ASSERT_EQ(waveOutWrite(h, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(r.wait_for(6));
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  std::vector<ClockLine> lines = clock_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, "playback");
  EXPECT_EQ(lines[0].frame, 0u);
  EXPECT_EQ(lines[0].rate, 8000u);
  EXPECT_GE(lines[0].ns, before);
  EXPECT_LE(lines[0].ns, dry);
  EXPECT_EQ(lines[1].kind, "playback");
  EXPECT_GE(lines[1].frame, 640u + 800u) << "four buffers and at least 100 ms of silence before it";
  const double frames_by_time = static_cast<double>(lines[1].ns - lines[0].ns) * 8000 / 1e9;
  EXPECT_NEAR(static_cast<double>(lines[1].frame), frames_by_time, 2.0) << "one time line";
  audiofiles::WavData w;
  std::string error;
  ASSERT_TRUE(audiofiles::read_wav(out, &w, &error)) << error;
  ASSERT_GE(w.samples.size(), lines[1].frame + 320);
  EXPECT_EQ(0, std::memcmp(&w.samples[lines[1].frame], blocks[4].data(), 320)) << "the fifth buffer at the noted frame";

  // Capture: two streams; the second notes the frame it reads on from.
  std::vector<int16_t> first_of_stream;
  for (int round = 0; round < 2; ++round) {
    Record c;
    HWAVEIN in_h = nullptr;
    ASSERT_EQ(waveInOpen(&in_h, 0, &f, on_device, reinterpret_cast<uintptr_t>(&c), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    std::vector<int16_t> block(160);
    WAVEHDR ch{};
    ch.lpData = reinterpret_cast<uint8_t*>(block.data());
    ch.dwBufferLength = 320;
    waveInPrepareHeader(in_h, &ch, sizeof ch);
    ASSERT_EQ(waveInAddBuffer(in_h, &ch, sizeof ch), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in_h), MMSYSERR_NOERROR);
    ASSERT_TRUE(c.wait_for(1));
    first_of_stream.push_back(c.data[0].at(0));
    EXPECT_EQ(waveInReset(in_h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in_h), MMSYSERR_NOERROR);
  }
  lines = clock_lines(log);
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(lines[i].kind, "capture");
    EXPECT_EQ(lines[i].rate, 8000u);
    ASSERT_LT(lines[i].frame, src.samples.size());
    EXPECT_EQ(src.samples[lines[i].frame], first_of_stream[i - 2]) << "the first sample read lies at the noted frame";
  }
  EXPECT_EQ(lines[2].frame, 0u);
  EXPECT_GE(lines[3].frame, 160u);
}

// A capture thread waiting for the end of a long buffer is woken by a reset: the reset
// returns at once, not when the buffer's minute is over.
TEST_F(OsAudio, AResetWakesACaptureWaitingOnALongBuffer) {
  // A capture file, so the device notes its clock's start just before its first wait.
  const std::string in = path("in.wav"), log = path("clock.log");
  audiofiles::WavData src;
  src.rate = 8000;
  src.channels = 1;
  src.samples.assign(800, 0);
  ASSERT_TRUE(audiofiles::write_wav(in, src));
  setenv("DUVRA_AUDIO_CLOCK_LOG", log.c_str(), 1);
  ASSERT_TRUE(AudioUse("wav", in.c_str(), ""));
  unsetenv("DUVRA_AUDIO_CLOCK_LOG");
  Record r;
  const WAVEFORMATEX f = mono16(8000);
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, 0, &f, on_device, reinterpret_cast<uintptr_t>(&r), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  std::vector<int16_t> block(8000 * 60);
  WAVEHDR x{};
  x.lpData = reinterpret_cast<uint8_t*>(block.data());
  x.dwBufferLength = static_cast<uint32_t>(block.size() * 2);  // a minute
  waveInPrepareHeader(h, &x, sizeof x);
  waveInAddBuffer(h, &x, sizeof x);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  const auto noted = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (clock_lines(log).empty() && std::chrono::steady_clock::now() < noted)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(clock_lines(log).empty()) << "the capture's clock never started";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30) << "the reset waited for the buffer's end";
  ASSERT_EQ(r.recorded.size(), 1u);
  EXPECT_EQ(r.recorded[0], 0u);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

namespace {

// Bytes of the heap in use (the sanitizer's allocator takes the C library's place when it runs).
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace

// A capture file is read as it plays: samples read in steps of any size, over many read-ahead
// windows, are those of the whole file mixed down and resampled the same way, and the past
// end is silent; a long file costs no more memory than a short one.
TEST_F(OsAudio, CaptureFilesAreReadAsTheyPlayWithTheWholeFilesSamples) {
  struct Case {
    const char* name;
    uint32_t file_rate;
    uint16_t channels;
    uint32_t rate;  // the stream's
    size_t frames;
  };
  const Case cases[] = {
      {"mono, same rate", 8000, 1, 8000, 3 * 4096 + 77},
      {"stereo 48 kHz to 16 kHz", 48000, 2, 16000, 5 * 4096 + 1},
      {"44.1 kHz to 8 kHz", 44100, 1, 8000, 9000},
      {"three channels, 8 kHz to 16 kHz", 8000, 3, 16000, 4095},
  };
  const uint32_t steps[] = {1, 7, 160, 4096, 333};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audiofiles::forget_all();
    audiofiles::WavData w;
    w.rate = c.file_rate;
    w.channels = c.channels;
    uint32_t x = 12345;
    for (size_t i = 0; i < c.frames * c.channels; ++i) {
      x = x * 1664525u + 1013904223u;
      w.samples.push_back(static_cast<int16_t>(x >> 16));
    }
    const std::string file = path("long.wav");
    ASSERT_TRUE(audiofiles::write_wav(file, w));
    // The reference: the whole file mixed down, then linear steps at file_rate / rate.
    std::vector<int16_t> mono(c.frames);
    for (size_t i = 0; i < c.frames; ++i) {
      int sum = 0;
      for (uint16_t k = 0; k < c.channels; ++k) sum += w.samples[i * c.channels + k];
      mono[i] = static_cast<int16_t>(sum / c.channels);
    }
    std::vector<int16_t> want;
    for (double pos = 0; static_cast<size_t>(pos) < c.frames; pos += static_cast<double>(c.file_rate) / c.rate) {
      const size_t i = static_cast<size_t>(pos);
      const double f = pos - static_cast<double>(i);
      const double b = i + 1 < c.frames ? mono[i + 1] : 0;
      want.push_back(c.file_rate == c.rate ? mono[i] : static_cast<int16_t>(std::lround(mono[i] * (1 - f) + b * f)));
    }
    std::string error;
    auto src = audiofiles::CaptureSource::open(file, c.rate, &error);
    ASSERT_TRUE(src) << error;
    // Every other read asks for two channels, which carry the same samples.
    std::vector<int16_t> got;
    size_t unequal = 0;
    for (size_t k = 0; got.size() < want.size() + 50; ++k) {
      const uint32_t n = steps[k % std::size(steps)];
      const uint16_t out_channels = k % 2 ? 2 : 1;
      std::vector<int16_t> block(n * out_channels);
      src->read(block.data(), n, out_channels);
      for (uint32_t j = 0; j < n; ++j) {
        got.push_back(block[j * out_channels]);
        if (block[j * out_channels + out_channels - 1] != block[j * out_channels]) ++unequal;
      }
    }
    ASSERT_GE(got.size(), want.size() + 50);
    EXPECT_EQ(unequal, 0u);
    const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
    EXPECT_TRUE(diff.first == want.end()) << "first difference at sample " << (diff.first - want.begin());
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(want.size()), got.end(), [](int16_t v) { return v == 0; }));
  }
  // A file of 16 MB: opening it and reading a second of it takes a few kilobytes of the heap,
  // not the file's size.
  audiofiles::forget_all();
  audiofiles::WavData big;
  big.rate = 16000;
  big.channels = 1;
  big.samples.assign(8u << 20, 1000);
  const std::string file = path("big.wav");
  ASSERT_TRUE(audiofiles::write_wav(file, big));
  big.samples = {};
  big.samples.shrink_to_fit();
  const size_t before = heap_in_use();
  std::string error;
  auto src = audiofiles::CaptureSource::open(file, 16000, &error);
  ASSERT_TRUE(src) << error;
  std::vector<int16_t> second(16000);
  src->read(second.data(), 16000, 1);
  const size_t after = heap_in_use();
  EXPECT_EQ(second[15999], 1000);
  EXPECT_LT(after - std::min(after, before), 256u * 1024) << "bytes held after opening and reading";
}

namespace {

// Both directions streaming as a call's devices do: every buffer handed back is queued again
// at once, the playback buffers filled with the next numbers of a count (from 1), so the
// played file shows any buffer lost, repeated or out of order.
struct Duplex {
  static constexpr int kBuffers = 4;
  HWAVEIN in = nullptr;
  HWAVEOUT out = nullptr;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::thread::id> in_threads, out_threads;  // of each buffer handed back
  std::atomic<bool> requeue_in{true}, requeue_out{true};
  // While set, the capture's callback keeps the capture's thread (it runs there) until a
  // playback buffer comes back or `hold_for` has passed: a capture thread that is late.
  bool hold_in = false, holding = false;
  std::chrono::milliseconds hold_for{0};
  int16_t count = 1;
  WAVEHDR in_hdr[kBuffers]{}, out_hdr[kBuffers]{};
  std::vector<int16_t> in_blocks[kBuffers], out_blocks[kBuffers];

  void fill(WAVEHDR* h) {
    auto* s = reinterpret_cast<int16_t*>(h->lpData);
    for (uint32_t i = 0; i < h->dwBufferLength / 2; ++i) s[i] = count++;
  }
  size_t played() {
    std::lock_guard<std::mutex> lock(m);
    return out_threads.size();
  }
  bool wait_played(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return out_threads.size() >= n && !in_threads.empty(); });
  }
  // The threads the last `n` playback buffers came back on, against the capture's.
  bool last_on_capture_thread(size_t n, bool* all, bool* none) {
    std::lock_guard<std::mutex> lock(m);
    if (out_threads.size() < n || in_threads.empty()) return false;
    *all = *none = true;
    for (size_t i = out_threads.size() - n; i < out_threads.size(); ++i) {
      const bool same = out_threads[i] == in_threads.back();
      *all = *all && same;
      *none = *none && !same;
    }
    return true;
  }
};

void on_duplex(Handle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
  auto* d = reinterpret_cast<Duplex*>(instance);
  auto* h = reinterpret_cast<WAVEHDR*>(p1);
  if (msg == WIM_DATA) {
    {
      std::unique_lock<std::mutex> lock(d->m);
      d->in_threads.push_back(std::this_thread::get_id());
      if (d->hold_in) {
        d->hold_in = false;
        d->holding = true;
        d->cv.notify_all();
        const size_t played = d->out_threads.size();
        d->cv.wait_for(lock, d->hold_for, [&] { return d->out_threads.size() > played; });
        d->holding = false;
      }
    }
    d->cv.notify_all();
    if (!d->requeue_in.load() || h->dwBytesRecorded == 0) return;
    waveInAddBuffer(d->in, h, sizeof *h);
  } else if (msg == WOM_DONE) {
    {
      std::lock_guard<std::mutex> lock(d->m);
      d->out_threads.push_back(std::this_thread::get_id());
      if (d->requeue_out.load()) d->fill(h);
    }
    d->cv.notify_all();
    if (d->requeue_out.load()) waveOutWrite(d->out, h, sizeof *h);
  }
}

}  // namespace

// A playback whose clock starts while a capture runs with buffers of the same length is paced
// on the capture's beat: its buffers come back on the capture's thread, in the same wake-up.
// The beat ends when either side stops, pauses, resets or closes, and the playback goes on
// by itself from where it was; nothing played is lost, repeated or reordered on the way.
TEST_F(OsAudio, APlaybackStartedWhileACaptureRunsIsPacedOnTheCapturesBeat) {
  enum Action { kNone, kCaptureStops, kCaptureCloses, kPlaybackPauses, kPlaybackResets };
  const struct {
    const char* name;
    int playback_ms;
    Action action;
    bool joined_after;   // the buffers after the action come back on the capture's thread
    bool continuous;     // the played file holds the count without a gap (silence aside)
  } cases[] = {
      {"buffers of another length are paced apart", 10, kNone, false, true},
      {"the capture stops", 20, kCaptureStops, false, true},
      {"the capture closes", 20, kCaptureCloses, false, true},
      {"the playback pauses and restarts", 20, kPlaybackPauses, false, true},
      {"the playback resets and starts again", 20, kPlaybackResets, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audiofiles::forget_all();
    const std::string out = path("duplex.wav");
    ASSERT_TRUE(AudioUse("wav", "", out.c_str()));
    const WAVEFORMATEX f = mono16(8000);
    Duplex d;
    ASSERT_EQ(waveInOpen(&d.in, 0, &f, on_duplex, reinterpret_cast<uintptr_t>(&d), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    for (int i = 0; i < Duplex::kBuffers; ++i) {
      d.in_blocks[i].assign(160, 0);
      d.in_hdr[i].lpData = reinterpret_cast<uint8_t*>(d.in_blocks[i].data());
      d.in_hdr[i].dwBufferLength = 320;
      ASSERT_EQ(waveInPrepareHeader(d.in, &d.in_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(d.in, &d.in_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(d.in), MMSYSERR_NOERROR);
    {
      std::unique_lock<std::mutex> lock(d.m);
      ASSERT_TRUE(d.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !d.in_threads.empty(); }));
    }
    ASSERT_EQ(waveOutOpen(&d.out, 0, &f, on_duplex, reinterpret_cast<uintptr_t>(&d), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    for (int i = 0; i < Duplex::kBuffers; ++i) {
      d.out_blocks[i].assign(static_cast<size_t>(8 * c.playback_ms), 0);
      d.out_hdr[i].lpData = reinterpret_cast<uint8_t*>(d.out_blocks[i].data());
      d.out_hdr[i].dwBufferLength = static_cast<uint32_t>(16 * c.playback_ms);
      {
        std::lock_guard<std::mutex> lock(d.m);
        d.fill(&d.out_hdr[i]);
      }
      ASSERT_EQ(waveOutPrepareHeader(d.out, &d.out_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(d.out, &d.out_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(d.wait_played(10));
    bool all = false, none = false;
    ASSERT_TRUE(d.last_on_capture_thread(5, &all, &none));
    EXPECT_EQ(c.playback_ms == 20 ? all : none, true) << "before the action";

    switch (c.action) {
      case kNone: break;
      case kCaptureStops: ASSERT_EQ(waveInStop(d.in), MMSYSERR_NOERROR); break;
      case kCaptureCloses:
        d.requeue_in = false;
        ASSERT_EQ(waveInReset(d.in), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInClose(d.in), MMSYSERR_NOERROR);
        d.in = nullptr;
        break;
      case kPlaybackPauses: {
        size_t before = 0;
        {
          std::lock_guard<std::mutex> lock(d.m);
          before = d.out_threads.size();
        }
        ASSERT_EQ(waveOutPause(d.out), MMSYSERR_NOERROR);
        // The buffer playing when the pause came is handed back by the playback's own thread.
        // A pause that comes while the capture's thread is handing a finished buffer back
        // finds no buffer playing: that one is the last handed back, and nothing plays on.
        std::unique_lock<std::mutex> lock(d.m);
        if (!d.cv.wait_for(lock, std::chrono::seconds(10), [&] { return d.out_threads.back() != d.in_threads.back(); })) {
          EXPECT_LE(d.out_threads.size() - before, 1u) << "the paused playback went on";
        }
        lock.unlock();
        ASSERT_EQ(waveOutRestart(d.out), MMSYSERR_NOERROR);
        break;
      }
      case kPlaybackResets: ASSERT_EQ(waveOutReset(d.out), MMSYSERR_NOERROR); break;
    }
    ASSERT_TRUE(d.wait_played(d.played() + 10));
    ASSERT_TRUE(d.last_on_capture_thread(5, &all, &none));
    EXPECT_EQ(c.joined_after ? all : none, true) << "after the action";

    d.requeue_out = false;
    d.requeue_in = false;
    ASSERT_EQ(waveOutReset(d.out), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(d.out), MMSYSERR_NOERROR);
    if (d.in != nullptr) {
      ASSERT_EQ(waveInReset(d.in), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInClose(d.in), MMSYSERR_NOERROR);
    }
    audiofiles::WavData w;
    std::string error;
    ASSERT_TRUE(audiofiles::read_wav(out, &w, &error)) << error;
    ASSERT_GE(w.samples.size(), 20u * 8 * c.playback_ms);
    if (!c.continuous) continue;
    int16_t want = 1;
    size_t wrong = 0;
    for (int16_t v : w.samples) {
      if (v == 0) continue;  // silence the file keeps for a pause
      if (v != want) ++wrong;
      want = static_cast<int16_t>(v + 1);
    }
    EXPECT_EQ(wrong, 0u) << "the played numbers run on without a loss, repeat or reorder";
  }
}

// A playback that asks to join while the capture's thread is late (a busy machine) still
// joins once that thread comes back, instead of pacing itself apart for good.
TEST_F(OsAudio, APlaybackJoinsTheBeatOfACaptureWhoseThreadIsLate) {
  audiofiles::forget_all();
  ASSERT_TRUE(AudioUse("wav", "", path("late.wav").c_str()));
  const WAVEFORMATEX f = mono16(8000);
  Duplex d;
  ASSERT_EQ(waveInOpen(&d.in, 0, &f, on_duplex, reinterpret_cast<uintptr_t>(&d), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  for (int i = 0; i < Duplex::kBuffers; ++i) {
    d.in_blocks[i].assign(160, 0);
    d.in_hdr[i].lpData = reinterpret_cast<uint8_t*>(d.in_blocks[i].data());
    d.in_hdr[i].dwBufferLength = 320;
    ASSERT_EQ(waveInPrepareHeader(d.in, &d.in_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(d.in, &d.in_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  {
    std::lock_guard<std::mutex> lock(d.m);
    d.hold_in = true;
    d.hold_for = std::chrono::milliseconds(400);  // 20 of the capture's buffers
  }
  ASSERT_EQ(waveInStart(d.in), MMSYSERR_NOERROR);
  {
    std::unique_lock<std::mutex> lock(d.m);
    ASSERT_TRUE(d.cv.wait_for(lock, std::chrono::seconds(10), [&] { return d.holding; }));
  }
  ASSERT_EQ(waveOutOpen(&d.out, 0, &f, on_duplex, reinterpret_cast<uintptr_t>(&d), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  for (int i = 0; i < Duplex::kBuffers; ++i) {
    d.out_blocks[i].assign(160, 0);
    d.out_hdr[i].lpData = reinterpret_cast<uint8_t*>(d.out_blocks[i].data());
    d.out_hdr[i].dwBufferLength = 320;
    {
      std::lock_guard<std::mutex> lock(d.m);
      d.fill(&d.out_hdr[i]);
    }
    ASSERT_EQ(waveOutPrepareHeader(d.out, &d.out_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(d.out, &d.out_hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_TRUE(d.wait_played(10));
  {
    // Every buffer, the first included, came back on the capture's thread.
    std::lock_guard<std::mutex> lock(d.m);
    size_t apart = 0;
    for (const auto& t : d.out_threads) apart += t != d.in_threads.front() ? 1 : 0;
    EXPECT_EQ(apart, 0u) << "of " << d.out_threads.size() << " buffers played";
  }
  d.requeue_out = false;
  d.requeue_in = false;
  ASSERT_EQ(waveOutReset(d.out), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(d.out), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInReset(d.in), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(d.in), MMSYSERR_NOERROR);
}
