// Call-progress tones and event sounds: the WAVE images made with the DSP library's
// generator (header, both frequencies by analysis, cadence), the loop as the paced WAV
// sink recorded it, start and stop from several threads, and the event sounds' files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "media/lib_binding.h"
#include "os/wave/audio.h"
#include "os/wave/audio_files.h"
#include "os/kernel/paths.h"
#include "os/wave/sound.h"
#include "platform/registry.h"
#include "platform/tones.h"
#include "tests/support/held_end.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t Rd32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }
uint16_t Rd16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// Power of one frequency in the samples (Goertzel).
double Power(const std::vector<int16_t>& s, double hz) {
  const double w = 2 * M_PI * hz / 8000.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t v : s) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The two strongest frequencies between 200 and 800 Hz, in 1 Hz steps, lower first.
std::pair<int, int> TwoPeaks(const std::vector<int16_t>& s) {
  std::vector<double> p(801, 0);
  for (int f = 200; f <= 800; ++f) p[f] = Power(s, f);
  int a = 200;
  for (int f = 200; f <= 800; ++f) {
    if (p[f] > p[a]) a = f;
  }
  int b = a == 200 ? 201 : 200;
  for (int f = 200; f <= 800; ++f) {
    if (std::abs(f - a) > 20 && p[f] > p[b]) b = f;
  }
  return {std::min(a, b), std::max(a, b)};
}

// Runs of tone and of silence (16 or more zero samples), as (is_tone, length).
std::vector<std::pair<bool, size_t>> Runs(const std::vector<int16_t>& s) {
  std::vector<std::pair<bool, size_t>> runs;
  size_t i = 0;
  while (i < s.size()) {
    size_t z = i;
    while (z < s.size() && s[z] == 0) ++z;
    if (z - i >= 16 || z == s.size()) {
      runs.emplace_back(false, z - i);
      i = z;
      continue;
    }
    size_t j = i;
    while (j < s.size()) {
      size_t k = j;
      while (k < s.size() && s[k] == 0) ++k;
      if (k - j >= 16) break;
      j = k == j ? j + 1 : k;
    }
    if (!runs.empty() && runs.back().first) runs.back().second += j - i;
    else runs.emplace_back(true, j - i);
    i = j;
  }
  return runs;
}

struct Lib {
  Lib() { EXPECT_EQ(qxLibLoadAll(), 1); }
  ~Lib() { qxLibUnloadAll(); }
};

TEST(ToneImages, HeaderFrequenciesAndCadenceOfEveryRow) {
  TempRoot root;
  Lib lib;
  const struct {
    int lo, hi;
    uint32_t size, on;
  } expect[QX_TONE_COUNT] = {
      {350, 440, 16044, 8000}, {480, 620, 16044, 4000}, {480, 620, 8044, 2000}, {440, 480, 96044, 16000}};
  for (int index = 0; index < QX_TONE_COUNT; ++index) {
    SCOPED_TRACE(index);
    const ToneEntry* entry = qxLineToneEntry(index);
    ASSERT_NE(entry, nullptr);
    const uint32_t size = entry->period_ms * 16 + 44;
    EXPECT_EQ(size, expect[index].size);
    const uint32_t on = (entry->cadence ? entry->on_ms : entry->period_ms) * 8;
    EXPECT_EQ(on, expect[index].on);
    std::vector<uint8_t> image(size, 0);
    ASSERT_EQ(qxLineToneWaveBuild(entry->code, static_cast<int>(on), size, image.data()), 1);
    const uint8_t* h = image.data();
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    EXPECT_EQ(Rd32(h + 4), size - 8);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Rd32(h + 16), 16u);
    EXPECT_EQ(Rd16(h + 20), 1);
    EXPECT_EQ(Rd16(h + 22), 1);
    EXPECT_EQ(Rd32(h + 24), 8000u);
    EXPECT_EQ(Rd32(h + 28), 16000u);
    EXPECT_EQ(Rd16(h + 32), 2);
    EXPECT_EQ(Rd16(h + 34), 16);
    EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    EXPECT_EQ(Rd32(h + 40), size - 44);
    std::vector<int16_t> samples((size - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(Rd16(h + 44 + 2 * i));
    std::vector<int16_t> tone(samples.begin(), samples.begin() + on);
    auto [lo, hi] = TwoPeaks(tone);
    EXPECT_NEAR(lo, expect[index].lo, 2);
    EXPECT_NEAR(hi, expect[index].hi, 2);
    // Tone throughout the on time (no silent stretch), silence after it.
    auto runs = Runs(tone);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].first);
    for (size_t i = on; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;
  }
  EXPECT_EQ(qxLineToneEntry(-1), nullptr);
  EXPECT_EQ(qxLineToneEntry(4), nullptr);
}

TEST(ToneImages, MoreToneThanTheImageHoldsStopsAtItsEnd) {
  TempRoot root;
  Lib lib;
  // Exactly sized buffers, so writing past the end would be caught.
  std::vector<uint8_t> image(44 + 100);
  EXPECT_EQ(qxLineToneWaveBuild(21, 5000, 144, image.data()), 1);
  EXPECT_EQ(Rd32(image.data() + 40), 100u);
  std::vector<uint8_t> tiny(40, 0xAA);
  EXPECT_EQ(qxLineToneWaveBuild(21, 10, 40, tiny.data()), 0);
  EXPECT_EQ(tiny[0], 0xAA);
  EXPECT_EQ(qxLineToneWaveBuild(21, 10, 144, nullptr), 0);
}

// The paced WAV sink records what the player played.
struct Sink {
  TempRoot root;
  std::string path;
  Sink() {
    path = root.root() + "/played.wav";
    os::audiofiles::forget_all();
    EXPECT_TRUE(os::AudioUse("wav", "", path.c_str()));
  }
  ~Sink() {
    qxLineToneStop();
    os::AudioUse(nullptr, nullptr, nullptr);
  }
  size_t Samples() {
    os::audiofiles::WavData d;
    std::string error;
    return os::audiofiles::read_wav(path, &d, &error) ? d.samples.size() : 0;
  }
  std::vector<int16_t> Read() {
    os::audiofiles::WavData d;
    std::string error;
    EXPECT_TRUE(os::audiofiles::read_wav(path, &d, &error)) << error;
    return d.samples;
  }
  // Waits (at most 30 s) until the sink holds `count` samples.
  bool WaitFor(size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Samples() < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

TEST(LineTone, ReorderLoopsWithItsCadenceAndStopsAtOnce) {
  Sink sink;
  Lib lib;
  const auto started = Clock::now();
  ASSERT_EQ(qxLineToneStart(0, nullptr, QX_TONE_REORDER), 1);
  EXPECT_EQ(qxLineTonePlaying(), 1);
  // A second start while it plays is refused and changes nothing.
  EXPECT_EQ(qxLineToneStart(0, nullptr, QX_TONE_RINGBACK), 0);
  // Seven cycles: a busy machine's late buffer lengthens a silence, and two clean cycles
  // are still wanted among the rest.
  ASSERT_TRUE(sink.WaitFor(28000));
  // The time is taken before the count, so a pause of this thread between the two falls
  // inside the wait measured below.
  const auto asked = Clock::now();
  const size_t before = sink.Samples();
  EXPECT_EQ(qxLineToneStop(), 1);
  const auto stopped = Clock::now();
  const size_t after_stop = sink.Samples();
  EXPECT_EQ(qxLineTonePlaying(), 0);
  EXPECT_EQ(os::GetSoundStatus().serial, 0u);
  const std::vector<int16_t> played = sink.Read();
  // Nothing reaches the sink once the stop has returned.
  EXPECT_EQ(played.size(), after_stop);
  // Between the count above and the stop's return, only the buffers the driver took in
  // that time (one each 40 ms, 320 samples) and the one then playing reached the sink: a
  // busy machine may stretch that time, so the allowance follows it.
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(stopped - asked).count();
  // The sink keeps real time (an underrun is written as silence), so a driver that fell
  // behind (its thread not run on a busy machine) owes the samples of that lag and writes
  // them at once when it runs again: they are allowed beside the window's own buffers.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(asked - started).count();
  const size_t due = 8u * static_cast<size_t>(elapsed);
  const size_t lag = due > before ? due - before : 0;
  EXPECT_LE(played.size() - before,
            400u + 320u * static_cast<size_t>(waited / 40 + 1) + lag)
      << "waited " << waited << " ms, driver behind by " << lag << " samples";
  // 250 ms on, 250 ms off: whole cycles of 2000 and 2000 samples (a gap of a busy machine
  // can lengthen a silence, so at least two clean cycles are asked for).
  auto runs = Runs(played);
  int clean = 0;
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    if (runs[i].first && std::abs(static_cast<int>(runs[i].second) - 2000) <= 2 &&
        !runs[i + 1].first && std::abs(static_cast<int>(runs[i + 1].second) - 2000) <= 2) {
      ++clean;
    }
  }
  EXPECT_GE(clean, 2) << "runs: " << runs.size();
  std::vector<int16_t> first_on;
  for (size_t i = 0, at = 0; i < runs.size(); at += runs[i].second, ++i) {
    if (runs[i].first && runs[i].second >= 1900) {
      first_on.assign(played.begin() + at, played.begin() + at + 1900);
      break;
    }
  }
  ASSERT_FALSE(first_on.empty());
  auto [lo, hi] = TwoPeaks(first_on);
  EXPECT_NEAR(lo, 480, 2);
  EXPECT_NEAR(hi, 620, 2);
}

TEST(LineTone, StartStopStartAtOnceAndStopFromAnotherThread) {
  Sink sink;
  Lib lib;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(qxLineToneStart(0, nullptr, i % QX_TONE_COUNT), 1) << i;
    EXPECT_EQ(qxLineToneStop(), 1);
    EXPECT_EQ(qxLineTonePlaying(), 0);
    EXPECT_EQ(os::GetSoundStatus().serial, 0u) << i;
  }
  ASSERT_EQ(qxLineToneStart(0, nullptr, QX_TONE_DIAL), 1);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (os::GetSoundStatus().serial == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(os::GetSoundStatus().serial, 0u);
  EXPECT_TRUE(os::GetSoundStatus().loop);
  std::atomic<int> result{0};
  std::thread other([&] { result = qxLineToneStop(); });
  other.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(qxLineTonePlaying(), 0);
  EXPECT_EQ(os::GetSoundStatus().serial, 0u);
  ASSERT_EQ(qxLineToneStart(0, nullptr, QX_TONE_BUSY), 1);
  EXPECT_EQ(qxLineToneStop(), 1);
  // Stop on an idle player only stops sounds.
  EXPECT_EQ(qxLineToneStop(), 1);
}

// A stop asked on another thread ends the loop within 100 ms of sound, and so does a stop
// of a loop that another thread started: the dial tone's image lasts 3 s, so a stop that
// only took effect at the image's end would let up to 3 s more reach the sink.
TEST(LineTone, StopFromAnotherThreadEndsTheLoopWithin100Ms) {
  Sink sink;
  Lib lib;
  ASSERT_EQ(qxLineToneStart(0, nullptr, QX_TONE_DIAL), 1);
  ASSERT_TRUE(sink.WaitFor(4000));  // half a second of the tone played
  size_t before = 0;
  std::atomic<int> result{0};
  std::thread other([&] {
    before = sink.Samples();
    result = qxLineToneStop();
  });
  other.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(qxLineTonePlaying(), 0);
  EXPECT_EQ(os::GetSoundStatus().serial, 0u);
  const size_t after_stop = sink.Samples();
  ASSERT_GE(after_stop, before);
  EXPECT_LE(after_stop - before, 800u) << "samples after the stop was asked";

  // A loop started on a thread that has ended since is stopped here just as well.
  std::thread starter([] { EXPECT_EQ(qxLineToneStart(0, nullptr, QX_TONE_DIAL), 1); });
  starter.join();
  const size_t second = sink.Samples();
  ASSERT_TRUE(sink.WaitFor(second + 4000));
  const size_t before_second_stop = sink.Samples();
  EXPECT_EQ(qxLineToneStop(), 1);
  EXPECT_EQ(qxLineTonePlaying(), 0);
  EXPECT_EQ(os::GetSoundStatus().serial, 0u);
  EXPECT_LE(sink.Samples() - before_second_stop, 800u);
}

// The stop returns only once the tone's thread has ended for the system: its thread-local
// end is held until the test lets it go, and the stop must still be waiting then.
TEST(LineTone, StopReturnsOnlyOnceTheToneThreadHasEndedForTheSystem) {
  Sink sink;
  Lib lib;
  duvra_test::HeldEnd held;
  duvra_test::HoldEndOfThreadNamed("lineTone", &held);
  ASSERT_EQ(qxLineToneStart(0, nullptr, QX_TONE_DIAL), 1);
  ASSERT_TRUE(sink.WaitFor(800));  // the thread is playing
  std::atomic<bool> returned{false}, ended_at_return{false};
  std::thread stopper([&] {
    qxLineToneStop();
    ended_at_return = held.destroyed.load();
    returned = true;
  });
  auto wait_returned = [&](std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (!returned.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return returned.load();
  };
  EXPECT_FALSE(wait_returned(std::chrono::milliseconds(300))) << "the stop returned before the thread ended";
  held.Release();
  EXPECT_TRUE(wait_returned(std::chrono::seconds(30)));
  stopper.join();
  duvra_test::HoldEndOfThreadNamed(nullptr, nullptr);
  EXPECT_TRUE(held.destroyed.load()) << "no thread named lineTone ended";
  EXPECT_TRUE(ended_at_return.load()) << "the stop returned before the thread ended";
  EXPECT_EQ(qxLineTonePlaying(), 0);
}

TEST(LineTone, BadRequestsAreRefused) {
  Sink sink;
  EXPECT_EQ(qxLineToneStart(0, nullptr, 4), 0);
  EXPECT_EQ(qxLineToneStart(0, nullptr, -1), 0);
  EXPECT_EQ(qxLineToneStart(1, nullptr, 0), 0);
  EXPECT_EQ(qxLineToneStart(1, u"", 0), 0);
  EXPECT_EQ(qxLineToneStart(2, u"x", 0), 0);
  EXPECT_EQ(qxLineTonePlaying(), 0);
}

void WriteWav(const char16_t* handheld, double hz, size_t count) {
  const std::string real = os::MapPath(std::u16string_view(handheld));
  os::MakeDirs(real.substr(0, real.rfind('/')));
  os::audiofiles::WavData d;
  d.rate = 8000;
  d.channels = 1;
  for (size_t i = 0; i < count; ++i) d.samples.push_back(static_cast<int16_t>(6000 * std::sin(2 * M_PI * hz * i / 8000)));
  ASSERT_TRUE(os::audiofiles::write_wav(real, d));
}

TEST(LineTone, FileModeLoopsTheFileUntilStopped) {
  Sink sink;
  WriteWav(u"\\Program Files\\Duvra\\remoteRing.wav", 1000, 800);
  ASSERT_EQ(qxLineToneStart(1, u"\\Program Files\\Duvra\\remoteRing.wav", 0), 1);
  ASSERT_TRUE(sink.WaitFor(2400));  // three loops of the 100 ms file at least
  EXPECT_EQ(os::GetSoundStatus().name, u"\\Program Files\\Duvra\\remoteRing.wav");
  EXPECT_FALSE(os::GetSoundStatus().is_default);
  EXPECT_EQ(qxLineToneStop(), 1);
  auto played = sink.Read();
  ASSERT_GE(played.size(), 2400u);
  std::vector<int16_t> part(played.begin(), played.begin() + 2400);
  EXPECT_GT(Power(part, 1000), 100 * Power(part, 700));
}

void SetWave(const char16_t* event, const char16_t* wave) {
  std::u16string key = u"ControlPanel\\Notifications\\";
  key += event;
  qxRegSetString(os::HKEY_CURRENT_USER, key.c_str(), u"", u"Wave", wave);
}

TEST(EventSound, ResolvesTheChosenFileOrTheDefault) {
  Sink sink;
  WriteWav(u"\\Windows\\ring1.wav", 700, 4000);
  SetWave(u"Duvra: Ring", u"ring1");
  qxEventSoundPlay(u"Duvra: Ring", 1, 1);
  os::SoundStatus s = os::GetSoundStatus();
  EXPECT_NE(s.serial, 0u);
  EXPECT_EQ(s.name, u"\\windows\\ring1.wav");
  EXPECT_FALSE(s.is_default);
  EXPECT_TRUE(s.loop);
  // Sounds off: a running sound keeps playing, nothing new starts.
  qxEventSoundPlay(u"Duvra: Dial", 0, 0);
  qxEventSoundPlay(nullptr, 0, 0);
  EXPECT_EQ(os::GetSoundStatus().serial, s.serial);
  // Sounds on and no event: every sound stops.
  qxEventSoundPlay(nullptr, 1, 0);
  EXPECT_EQ(os::GetSoundStatus().serial, 0u);

  // No registry entry: "\windows\default.wav", which is not there: the system's default.
  qxEventSoundPlay(u"{A877D65F-239C-47a7-9304-0D347F580408}", 1, 0);
  s = os::GetSoundStatus();
  EXPECT_EQ(s.name, u"\\windows\\default.wav");
  EXPECT_TRUE(s.is_default);
  EXPECT_FALSE(s.loop);
  // A value that climbs out of the folder is refused: the default plays instead.
  SetWave(u"Duvra: Dial", u"..\\..\\..\\etc\\passwd");
  qxEventSoundPlay(u"Duvra: Dial", 1, 0);
  EXPECT_TRUE(os::GetSoundStatus().is_default);
  qxEventSoundPlay(nullptr, 1, 0);
}

TEST(EventSound, ToneAndEventShareThePlayer) {
  Sink sink;
  Lib lib;
  ASSERT_EQ(qxLineToneStart(0, nullptr, QX_TONE_BUSY), 1);
  // An event sound's stop also ends the tone; the tone thread then ends by itself.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (os::GetSoundStatus().serial == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  qxEventSoundPlay(nullptr, 1, 0);
  while (qxLineTonePlaying() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(qxLineTonePlaying(), 0);
  ASSERT_EQ(qxLineToneStart(0, nullptr, QX_TONE_BUSY), 1);
  EXPECT_EQ(qxLineToneStop(), 1);
}

}  // namespace
