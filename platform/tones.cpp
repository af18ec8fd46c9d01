// Call-progress tones on the "lineTone" thread, event sounds and the sounds applet.
#include "platform/tones.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "media/lib_binding.h"
#include "os/kernel/core.h"
#include "os/kernel/process.h"
#include "os/wave/sound.h"
#include "os/kernel/text.h"
#include "platform/registry.h"

namespace {

const ToneEntry kTones[QX_TONE_COUNT] = {
    {20, 1000, 0, 1000},  // dial tone, continuous
    {21, 1000, 1, 500},   // busy
    {21, 500, 1, 250},    // reorder
    {22, 6000, 1, 2000},  // ringback
};

constexpr os::DWORD kStopWaitMs = 2000;
constexpr os::DWORD kPollMs = 100;

// One run of "lineTone". It is shared by the thread and the player, so a thread that a stop
// gave up waiting for still owns its events and texts.
struct ToneRun {
  int mode = 0;
  int index = 0;
  char16_t path[261] = {};
  uint64_t generation = 0;
  std::atomic<int> stop{0};
  os::Handle wake = nullptr;  // auto-reset: a stop rouses the thread
  os::Handle done = nullptr;  // manual-reset: set as the thread ends
  std::atomic<os::Handle> thread{nullptr};  // the thread, until a stop has waited for its end
  ~ToneRun() {
    if (wake) os::CloseHandle(wake);
    if (done) os::CloseHandle(done);
    if (os::Handle t = thread.exchange(nullptr)) os::CloseHandle(t);
  }
};

struct TonePlayer {
  std::mutex m;  // the start and stop of a sound, the run and its generation
  std::shared_ptr<ToneRun> run;
  uint64_t generation = 0;
  std::atomic<int> playing{0};
};

TonePlayer& Player() {
  static TonePlayer* player = new TonePlayer;  // outlives threads left running at exit
  return *player;
}

void Le16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t LineToneThread(void* parameter) {
  std::unique_ptr<std::shared_ptr<ToneRun>> holder(static_cast<std::shared_ptr<ToneRun>*>(parameter));
  std::shared_ptr<ToneRun> run = *holder;
  TonePlayer& player = Player();

  std::vector<uint8_t> image;
  if (run->mode == 0) {
    const ToneEntry& tone = kTones[run->index];
    const uint32_t on_ms = tone.cadence ? tone.on_ms : tone.period_ms;
    const uint32_t size = tone.period_ms * 16000 / 1000 + QX_WAVE_HEADER_BYTES;
    image.assign(size, 0);
    qxLineToneWaveBuild(tone.code, static_cast<int>(on_ms * 8000 / 1000), size, image.data());
  }
  uint64_t serial = 0;
  {
    // Under the player's lock, so a stop either finds this sound playing or keeps it from
    // starting.
    std::lock_guard<std::mutex> lock(player.m);
    if (!run->stop) {
      const bool started =
          run->mode == 1
              ? os::PlaySound(run->path, nullptr, os::SND_FILENAME | os::SND_LOOP | os::SND_ASYNC)
              : os::PlaySound(image.data(), nullptr, os::SND_MEMORY | os::SND_LOOP | os::SND_ASYNC);
      if (started) serial = os::GetSoundStatus().serial;
    }
  }
  image.clear();
  image.shrink_to_fit();
  // The sound loops until all sound is stopped (or another sound takes the player).
  while (serial != 0 && !run->stop && os::GetSoundStatus().serial == serial) {
    os::WaitForSingleObject(run->wake, kPollMs);
  }
  {
    std::lock_guard<std::mutex> lock(player.m);
    if (player.generation == run->generation) {
      player.playing = 0;
      player.run.reset();
    }
  }
  os::SetEvent(run->done);
  return 0;
}

}  // namespace

const ToneEntry* qxLineToneEntry(int index) {
  return index >= 0 && index < QX_TONE_COUNT ? &kTones[index] : nullptr;
}

int qxLineTonePlaying() { return Player().playing.load(); }

int qxLineToneWaveBuild(int code, int on_samples, uint32_t image_size, uint8_t* buffer) {
  if (!buffer || image_size < QX_WAVE_HEADER_BYTES) return 0;
  std::memcpy(buffer, "RIFF", 4);
  Le32(buffer + 4, image_size - 8);
  std::memcpy(buffer + 8, "WAVE", 4);
  std::memcpy(buffer + 12, "fmt ", 4);
  Le32(buffer + 16, 16);
  Le16(buffer + 20, 1);      // PCM
  Le16(buffer + 22, 1);      // mono
  Le32(buffer + 24, 8000);   // samples per second
  Le32(buffer + 28, 16000);  // bytes per second
  Le16(buffer + 32, 2);      // block alignment
  Le16(buffer + 34, 16);     // bits per sample
  std::memcpy(buffer + 36, "data", 4);
  Le32(buffer + 40, image_size - QX_WAVE_HEADER_BYTES);
  // Never more tone than the data area holds.
  const uint32_t room = (image_size - QX_WAVE_HEADER_BYTES) / 2;
  const uint32_t count = on_samples > 0 ? std::min<uint32_t>(static_cast<uint32_t>(on_samples), room) : 0;
  if (count > 0) {
    std::vector<int16_t> samples(count, 0);
    qxCallGenerateDTMF(samples.data(), code, static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
      Le16(buffer + QX_WAVE_HEADER_BYTES + 2 * i, static_cast<uint16_t>(samples[i]));
    }
  }
  return 1;
}

int qxLineToneStart(int mode, const char16_t* path, int index) {
  if (mode == 0 && !qxLineToneEntry(index)) return 0;
  if (mode == 1 && (!path || !path[0])) return 0;
  if (mode != 0 && mode != 1) return 0;
  TonePlayer& player = Player();
  std::lock_guard<std::mutex> lock(player.m);
  if (player.playing) return 0;
  auto run = std::make_shared<ToneRun>();
  run->mode = mode;
  run->index = index;
  if (mode == 1) os::WStrCopy(run->path, std::size(run->path), os::WView(path));
  run->wake = os::CreateEvent(false, false);
  run->done = os::CreateEvent(true, false);
  if (!run->wake || !run->done) return 0;
  run->generation = ++player.generation;
  player.playing = 1;
  player.run = run;
  auto* parameter = new std::shared_ptr<ToneRun>(run);
  os::DWORD id = 0;
  os::Handle thread = os::CreateThread(&LineToneThread, parameter, &id, "lineTone");
  if (!thread) {
    delete parameter;
    player.playing = 0;
    player.run.reset();
    return 0;
  }
  run->thread = thread;
  return 1;
}

int qxLineToneStop() {
  TonePlayer& player = Player();
  std::shared_ptr<ToneRun> run;
  {
    std::lock_guard<std::mutex> lock(player.m);
    run = player.run;
    if (run) run->stop = 1;
    os::PlaySound(nullptr, nullptr, 0);
  }
  if (!run) return 1;
  os::SetEvent(run->wake);
  // The thread's end for the system too (its thread-local destructors run after the done
  // event), so nothing of it outlives the stop; one stop waits, a second finds no thread.
  bool ended = os::WaitForSingleObject(run->done, kStopWaitMs) == os::WAIT_OBJECT_0;
  if (ended) {
    if (os::Handle thread = run->thread.exchange(nullptr)) {
      ended = os::WaitForThreadEnd(thread, kStopWaitMs);
      os::CloseHandle(thread);
    }
  }
  if (!ended) {
    // The thread did not end in time: it is left to end on its own with its own run, and
    // the player is free for the next tone.
    std::lock_guard<std::mutex> lock(player.m);
    if (player.run == run) {
      player.run.reset();
      player.playing = 0;
    }
  }
  return 1;
}

void qxEventSoundPlay(const char16_t* event, int enabled, int loop) {
  if (!enabled) return;
  if (!event) {
    os::PlaySound(nullptr, nullptr, 0);
    return;
  }
  char16_t wave[261] = {};
  std::u16string key = u"ControlPanel\\Notifications\\";
  key += os::WView(event);
  qxRegGetString(os::HKEY_CURRENT_USER, key.c_str(), u"", u"Wave", u"default", wave, sizeof(wave));
  char16_t path[300] = {};
  os::WStrCopy(path, std::size(path), u"\\windows\\");
  os::WStrCat(path, std::size(path), wave);
  os::WStrCat(path, std::size(path), u".wav");
  os::DWORD flags = os::SND_FILENAME | os::SND_NOWAIT | os::SND_ASYNC;
  if (loop) flags |= os::SND_LOOP;
  os::PlaySound(path, nullptr, flags);
}

int qxCtlPanelSoundsOpen() {
  char16_t command[64] = {};
  os::WStrCopy(command, std::size(command), u"cplmain.cpl,9,1");
  os::PROCESS_INFORMATION info{};
  if (!os::CreateProcess(u"\\Windows\\ctlpnl.exe", command, &info)) return 0;
  if (info.hProcess) os::CloseHandle(info.hProcess);
  return 1;
}
