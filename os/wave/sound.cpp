// The sound player over the wave-out devices: each sound is decoded into samples as it
// starts and played on its own thread (asynchronous) or the caller's (synchronous) in a few
// short buffers, so a stop hands everything back at once through a reset.
#include "os/wave/sound.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/wave/audio.h"
#include "os/wave/audio_files.h"
#include "os/wave/audio_files.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"

namespace os {
namespace {

constexpr int kBuffers = 3;
constexpr uint32_t kBufferMs = 40;
constexpr uint32_t kMaxImageBytes = 64u << 20;  // a WAVE image is trusted up to this size
constexpr DWORD kStopWaitMs = 1000;

struct Play {
  std::vector<int16_t> samples;  // interleaved
  uint32_t rate = 8000;
  uint16_t channels = 1;
  bool loop = false;
  uint64_t serial = 0;
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable cv;
  unsigned done_mask = 0;  // buffers handed back by the device
};

struct Player {
  std::mutex start;  // one start or stop at a time
  std::mutex m;
  std::condition_variable cv;
  std::shared_ptr<Play> current;
  SoundStatus status;
  uint64_t serials = 0;
};

// Never destroyed: a play abandoned after a time-out may still report its end to it.
Player& P() {
  static Player* player = new Player;
  return *player;
}

void WaveDone(Handle, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
  if (message != WOM_DONE) return;
  auto* play = reinterpret_cast<Play*>(instance);
  const auto* header = reinterpret_cast<const WAVEHDR*>(param1);
  {
    std::lock_guard<std::mutex> lock(play->m);
    play->done_mask |= 1u << header->dwUser;
  }
  play->cv.notify_all();
}

// Copies the next frames of the sound into `out` (room for `frames`), wrapping when looped.
uint32_t Fill(Play& play, size_t& pos, int16_t* out, uint32_t frames) {
  const size_t total = play.samples.size() / play.channels;
  uint32_t done = 0;
  while (done < frames && total > 0) {
    if (pos >= total) {
      if (!play.loop) break;
      pos = 0;
    }
    const size_t n = std::min<size_t>(frames - done, total - pos);
    std::memcpy(out + static_cast<size_t>(done) * play.channels,
                play.samples.data() + pos * play.channels, n * play.channels * sizeof(int16_t));
    pos += n;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

void Run(const std::shared_ptr<Play>& play) {
  WAVEFORMATEX format{WAVE_FORMAT_PCM, play->channels, play->rate,
                      play->rate * 2u * play->channels,
                      static_cast<uint16_t>(2 * play->channels), 16, 0};
  HWAVEOUT device = nullptr;
  // A sound joins the playback file of the call it belongs to and ends none.
  const auto opened = [&] {
    audiofiles::SoundOpen sound;
    return waveOutOpen(&device, WAVE_MAPPER, &format, &WaveDone, reinterpret_cast<uintptr_t>(play.get()),
                       CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
  };
  if (!play->samples.empty() && opened()) {
    const uint32_t frames = std::max<uint32_t>(1, play->rate * kBufferMs / 1000);
    std::vector<int16_t> blocks[kBuffers];
    WAVEHDR headers[kBuffers] = {};
    bool in_flight[kBuffers] = {};
    size_t pos = 0;
    bool ended = false;
    while (!play->stop) {
      for (int i = 0; i < kBuffers && !ended; ++i) {
        if (in_flight[i]) continue;
        blocks[i].resize(static_cast<size_t>(frames) * play->channels);
        const uint32_t got = Fill(*play, pos, blocks[i].data(), frames);
        if (got == 0) {
          ended = true;
          break;
        }
        WAVEHDR& h = headers[i];
        if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device, &h, sizeof(h));
        h = WAVEHDR{};
        h.lpData = reinterpret_cast<uint8_t*>(blocks[i].data());
        h.dwBufferLength = got * 2u * play->channels;
        h.dwUser = static_cast<uintptr_t>(i);
        waveOutPrepareHeader(device, &h, sizeof(h));
        if (waveOutWrite(device, &h, sizeof(h)) != MMSYSERR_NOERROR) {
          ended = true;
          break;
        }
        in_flight[i] = true;
      }
      if (std::none_of(in_flight, in_flight + kBuffers, [](bool b) { return b; })) break;
      std::unique_lock<std::mutex> lock(play->m);
      play->cv.wait_for(lock, std::chrono::milliseconds(200),
                        [&] { return play->done_mask != 0 || play->stop; });
      for (int i = 0; i < kBuffers; ++i) {
        if (play->done_mask & (1u << i)) in_flight[i] = false;
      }
      play->done_mask = 0;
    }
    // A stop hands back what is queued; a sound that ended has nothing queued.
    waveOutReset(device);
    for (WAVEHDR& h : headers) {
      if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device, &h, sizeof(h));
    }
    waveOutClose(device);
  }
  Player& p = P();
  {
    std::lock_guard<std::mutex> lock(p.m);
    if (p.current == play) {
      p.current.reset();
      p.status = SoundStatus{};
    }
  }
  p.cv.notify_all();
}

uint16_t Le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t Le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A WAVE image in memory: 16-bit PCM, one or two channels. Every chunk is checked against
// the size the RIFF header gives.
bool ParseImage(const uint8_t* image, Play* play) {
  if (std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0) return false;
  const uint32_t riff = Le32(image + 4);
  if (riff < 4 || riff > kMaxImageBytes) return false;
  const size_t size = static_cast<size_t>(riff) + 8;
  bool have_format = false;
  size_t at = 12;
  while (at + 8 <= size) {
    const uint8_t* chunk = image + at;
    const uint32_t length = Le32(chunk + 4);
    if (length > size - at - 8) return false;
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || Le16(body) != WAVE_FORMAT_PCM || Le16(body + 14) != 16) return false;
      play->channels = Le16(body + 2);
      play->rate = Le32(body + 4);
      if (play->channels < 1 || play->channels > 2) return false;
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return false;
      const size_t count = length / 2 / play->channels * play->channels;
      play->samples.resize(count);
      for (size_t i = 0; i < count; ++i) {
        play->samples[i] = static_cast<int16_t>(Le16(body + 2 * i));
      }
      return true;
    }
    at += 8 + length + (length & 1);
  }
  return false;
}

bool LoadFile(const char16_t* path, Play* play) {
  // A bare sound name is one of the system's sounds: "\Windows\<name>.wav".
  std::u16string name(WView(path));
  if (!name.empty() && name.find_first_of(u"\\/") == std::u16string::npos) {
    if (name.find(u'.') == std::u16string::npos) name += u".wav";
    name = u"\\Windows\\" + name;
  }
  const std::string real = MapPath(name);
  if (real.empty()) return false;
  audiofiles::WavData data;
  std::string error;
  if (!audiofiles::read_wav(real, &data, &error)) return false;
  if (data.channels < 1 || data.channels > 2) return false;
  play->rate = data.rate;
  play->channels = data.channels;
  play->samples = std::move(data.samples);
  return true;
}

// The system's default sound: a quarter second of 880 Hz.
void LoadDefault(Play* play) {
  play->rate = 8000;
  play->channels = 1;
  play->samples.resize(2000);
  for (size_t i = 0; i < play->samples.size(); ++i) {
    play->samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 880.0 * i / 8000.0));
  }
}

// Ends the sound playing; waits (bounded) until its device is closed.
void StopCurrent(Player& p) {
  std::unique_lock<std::mutex> lock(p.m);
  std::shared_ptr<Play> play = p.current;
  if (!play) return;
  play->stop = true;
  {
    std::lock_guard<std::mutex> play_lock(play->m);
  }
  play->cv.notify_all();
  if (!p.cv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return p.current != play; })) {
    // It did not end in time: it is left to finish on its own (it owns its data).
    p.current.reset();
    p.status = SoundStatus{};
  }
}

}  // namespace

bool PlaySound(const void* sound, HMODULE /*module*/, DWORD flags) {
  Player& p = P();
  std::shared_ptr<Play> play;
  {
    std::lock_guard<std::mutex> start(p.start);
    if (sound && (flags & SND_NOSTOP)) {
      std::lock_guard<std::mutex> lock(p.m);
      if (p.current) return false;
    }
    StopCurrent(p);
    if (!sound) return true;
    play = std::make_shared<Play>();
    SoundStatus status;
    bool loaded = false;
    if (flags & SND_MEMORY) {
      loaded = ParseImage(static_cast<const uint8_t*>(sound), play.get());
    } else {
      status.name = WView(static_cast<const char16_t*>(sound));
      loaded = LoadFile(static_cast<const char16_t*>(sound), play.get());
    }
    if (!loaded) {
      if (flags & SND_NODEFAULT) return false;
      play->samples.clear();
      LoadDefault(play.get());
      status.is_default = true;
    }
    play->loop = (flags & SND_LOOP) != 0;
    std::lock_guard<std::mutex> lock(p.m);
    play->serial = ++p.serials;
    status.serial = play->serial;
    status.loop = play->loop;
    p.status = status;
    p.current = play;
  }
  if (flags & SND_ASYNC) {
    std::thread([play] { Run(play); }).detach();
  } else {
    Run(play);
  }
  return true;
}

SoundStatus GetSoundStatus() {
  Player& p = P();
  std::lock_guard<std::mutex> lock(p.m);
  return p.status;
}

bool MessageBeep(uint32_t type) {
  static const struct {
    uint32_t type;
    const char16_t* file;
  } kBeeps[] = {{0x00, u"\\Windows\\Default.wav"},  {0x10, u"\\Windows\\Critical.wav"},
                {0x20, u"\\Windows\\Question.wav"}, {0x30, u"\\Windows\\Exclamation.wav"},
                {0x40, u"\\Windows\\Asterisk.wav"}};
  constexpr DWORD kFlags = SND_FILENAME | SND_ASYNC | SND_NOWAIT;
  // The simple beep names no file: the default sound plays.
  if (type == 0xFFFFFFFFu) return PlaySound(u"", nullptr, kFlags);
  for (const auto& beep : kBeeps)
    if (beep.type == type) return PlaySound(beep.file, nullptr, kFlags);
  return false;
}

}  // namespace os
