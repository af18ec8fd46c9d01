// Wave devices: one driver thread per open device moves the client's buffers through a
// backend (paced WAV files and generators, ALSA, or nothing) and hands them back through
// the client's callback.
//
// libasound is bound by name when the first ALSA device opens, not linked: a phone that
// plays no sound through the card does not carry it. Without it the ALSA backend has no
// driver (MMSYSERR_NODRIVER).
#include "os/wave/audio.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/wave/audio_files.h"
#include "os/kernel/system_library.h"
#include "os/user/window.h"

namespace os {
namespace {

using Clock = std::chrono::steady_clock;

enum class Backend { Wav, Alsa, Null, None };

struct Settings {
  Backend backend = Backend::Alsa;
  std::string capture;
  std::string playback;
  std::string alsa_device = "default";
  std::string clock_log;  // DUVRA_AUDIO_CLOCK_LOG: where the file devices note their clock starts
};

// The settings and the device table are never destroyed: a sound or call thread may still
// open, find or close a device while the program ends and its static objects go.
std::mutex& g_settings_mutex = *new std::mutex;
bool g_settings_set = false;
Settings& g_settings = *new Settings;
std::atomic<WaveMessageHook> g_message_hook{nullptr};
// Volume of device 0, taken by playback devices as they open.
std::atomic<uint32_t> g_device_volume{0xFFFFFFFFu};

bool parse_backend(const char* name, Backend* out) {
  static const struct {
    const char* name;
    Backend backend;
  } kNames[] = {{"wav", Backend::Wav}, {"alsa", Backend::Alsa}, {"null", Backend::Null},
                {"none", Backend::None}};
  for (const auto& n : kNames) {
    if (std::strcmp(name, n.name) == 0) {
      *out = n.backend;
      return true;
    }
  }
  return false;
}

const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Settings current_settings() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  if (g_settings_set) return g_settings;
  Settings s;
  s.capture = env_text("DUVRA_AUDIO_CAPTURE");
  s.playback = env_text("DUVRA_AUDIO_PLAYBACK");
  if (*env_text("DUVRA_AUDIO_DEVICE")) s.alsa_device = env_text("DUVRA_AUDIO_DEVICE");
  s.clock_log = env_text("DUVRA_AUDIO_CLOCK_LOG");
  const char* name = env_text("DUVRA_AUDIO");
  if (!*name || !parse_backend(name, &s.backend)) {
    if (*name) std::fprintf(stderr, "audio: unknown DUVRA_AUDIO \"%s\", using the default\n", name);
    s.backend = (!s.capture.empty() || !s.playback.empty()) ? Backend::Wav : Backend::Alsa;
  }
  return s;
}

const char* backend_name(Backend b) {
  switch (b) {
    case Backend::Wav: return "wav";
    case Backend::Alsa: return "alsa";
    case Backend::Null: return "null";
    case Backend::None: return "none";
  }
  return "none";
}

// ---------------------------------------------------------------------------------------------
// Devices

struct Device {
  bool capture = false;
  Backend backend = Backend::Null;
  WAVEFORMATEX format{};
  WaveCallback callback = nullptr;
  HWND window = nullptr;  // CALLBACK_WINDOW: the notices are posted here
  uintptr_t instance = 0;
  Handle handle = nullptr;

  std::mutex m;
  std::condition_variable cv;
  // What the playback thread waits on while its steps run on a capture device's beat: told
  // of a reset, pause or close and of the end of a step, not of every buffer queued.
  std::condition_variable beat_cv;
  std::deque<WAVEHDR*> queue;
  bool paused = false;    // playback: held by waveOutPause
  bool started = false;   // capture: between start and stop
  bool reset = false;     // a reset asks the thread to hand every buffer back
  bool closing = false;
  bool closed = false;    // the thread sent the close notice and ended
  std::thread::id driver_id;
  // Pacing of a file playback device (wav, null).
  Clock::time_point next{};    // when the buffer playing now ends
  bool clock_running = false;
  bool playing = false;        // the head buffer is written to the sink and plays until `next`
  bool wants_beat = false;     // asks a capture device to run it on its beat
  const Device* server = nullptr;  // the capture device whose thread runs its steps
  bool in_step = false;        // that thread is inside one of its steps
  bool awaits_step = false;    // the device's own thread waits for that step to end
  std::thread::id step_thread; // ... and is this one
  std::thread thread;
  // A paced capture device's wait for the end of its buffer is on this word, not on `cv`: a
  // condition variable's wait hands the lock back marked as contended, so each unlock after
  // it was a system call of its own. The word moves whenever the device is started,
  // stopped, reset or closed; `pacing` tells that its thread waits (or is about to).
  std::atomic<uint32_t> pace_word{0};
  bool pacing = false;
  uint32_t volume = 0xFFFFFFFFu;
  std::string clock_log;

  // Backends
  std::unique_ptr<audiofiles::PlaybackSink> sink;       // wav playback
  std::unique_ptr<audiofiles::CaptureSource> source;    // wav and null capture
  snd_pcm_t* pcm = nullptr;                             // alsa
};

// Never destroyed: a sound left to end on its own thread may still close its device while
// the program exits.
std::mutex& g_devices_mutex = *new std::mutex;
std::map<uintptr_t, std::shared_ptr<Device>>& g_devices = *new std::map<uintptr_t, std::shared_ptr<Device>>;
uintptr_t g_next_handle = 0x7A000;

std::shared_ptr<Device> find(Handle h, bool capture) {
  std::lock_guard<std::mutex> lock(g_devices_mutex);
  auto it = g_devices.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_devices.end() || it->second->capture != capture) return nullptr;
  return it->second;
}

void forget(Handle h) {
  std::lock_guard<std::mutex> lock(g_devices_mutex);
  g_devices.erase(reinterpret_cast<uintptr_t>(h));
}

void notify(Device* d, uint32_t message, uintptr_t param1) {
  if (d->window) {
    PostMessage(d->window, message, reinterpret_cast<WPARAM>(d->handle), static_cast<LPARAM>(param1));
    return;
  }
  if (d->callback) d->callback(d->handle, message, d->instance, param1, 0);
}

uint32_t bytes_per_second(const WAVEFORMATEX& f) { return f.nSamplesPerSec * f.nBlockAlign; }

Clock::duration duration_of(const WAVEFORMATEX& f, uint32_t bytes) {
  const uint64_t bps = bytes_per_second(f);
  if (bps == 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
      static_cast<int64_t>(static_cast<uint64_t>(bytes) * 1000000000ull / bps)));
}

// Wakes a paced capture device's thread from its wait for the end of its buffer, to look at
// its words again. With d->m held.
void wake_pacer(Device* d) {
  if (!d->pacing) return;
  d->pace_word.fetch_add(1);
  syscall(SYS_futex, &d->pace_word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Waits, with d->m held (released while waiting), until `until` passes or `done` holds (a
// wake_pacer call makes it look); true when `done` holds.
template <typename Done>
bool pace_until(Device* d, std::unique_lock<std::mutex>& lock, Clock::time_point until, Done done) {
  while (!done()) {
    if (Clock::now() >= until) return false;
    const uint32_t seen = d->pace_word.load();
    d->pacing = true;
    lock.unlock();
    // The steady clock is the monotonic one, which an absolute futex time-out is read on.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    const timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    syscall(SYS_futex, &d->pace_word, FUTEX_WAIT_BITSET_PRIVATE, seen, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
    lock.lock();
    d->pacing = false;
  }
  return true;
}

// Hands back every queued buffer; called on the driver thread with the lock held, which it
// releases around the callbacks.
void return_all(Device* d, std::unique_lock<std::mutex>& lock) {
  std::deque<WAVEHDR*> gone;
  gone.swap(d->queue);
  for (WAVEHDR* h : gone) {
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (d->capture) h->dwBytesRecorded = 0;
  }
  lock.unlock();
  // A reset ends what plays: the file gets what it still holds back first.
  if (d->sink) d->sink->flush();
  for (WAVEHDR* h : gone) notify(d, d->capture ? WIM_DATA : WOM_DONE, reinterpret_cast<uintptr_t>(h));
  lock.lock();
}

void scale_volume(Device* d, uint8_t* data, uint32_t bytes) {
  const uint32_t left = d->volume & 0xFFFF;
  if (left == 0xFFFF) return;
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    int16_t s;
    std::memcpy(&s, data + i, 2);
    s = static_cast<int16_t>(static_cast<int32_t>(s) * static_cast<int32_t>(left) / 0xFFFF);
    std::memcpy(data + i, &s, 2);
  }
}

// With a clock log set, a file device notes each start of its clock: the kind, the time
// (steady clock, ns), the file frame that lies at that time and the file's rate, one line
// each. A frame's time is then that of the latest start before it plus its distance at the
// rate, so a capture and a far playback can be set on one time line (delay measurements).
void clock_note(const Device* d, Clock::time_point at, bool have, uint64_t frame, uint32_t rate) {
  if (d->clock_log.empty() || !have) return;
  static std::mutex& m = *new std::mutex;
  std::lock_guard<std::mutex> lock(m);
  if (FILE* f = std::fopen(d->clock_log.c_str(), "a")) {
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    std::fprintf(f, "%s %lld %llu %u\n", d->capture ? "capture" : "playback", ns,
                 static_cast<unsigned long long>(frame), rate);
    std::fclose(f);
  }
}

// ---- Paced devices (wav, null) ----
//
// Each paced device keeps its own clock: the time its current buffer ends (`next`). A
// playback device whose clock starts while a paced capture device runs with buffers of the
// same length joins that device's beat, as a duplex sound card serves both directions on
// one period: the capture device's thread then runs the playback's steps in the same
// wake-up as its own, on the same time line, and the playback's thread waits idle until it
// is let go (a reset, pause or close of either device, or a stall of its stream).

// The playback device waiting to join a capture device's beat, taken by the capture thread
// at its next step.
std::mutex& g_beat_mutex = *new std::mutex;
std::weak_ptr<Device>& g_beat_request = *new std::weak_ptr<Device>;
// Paced capture devices started (and not yet stopped or closed): only then is there a beat
// to join.
std::atomic<int> g_beats{0};

// Sets a capture device's started word, keeping the count of paced ones. With d->m held.
void set_started(Device* d, bool on) {
  if (d->started == on) return;
  d->started = on;
  if (d->backend != Backend::Alsa) g_beats += on ? 1 : -1;
}

// Starts the playback device's head buffer at `next`: writes it to the sink. With d->m held;
// released around the write.
void start_buffer(Device* d, std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& scratch) {
  WAVEHDR* h = d->queue.front();
  const uint32_t len = h->dwBufferLength;
  if (d->sink && len > 0) {
    // The head buffer is the device's until it is handed back, and only the thread running
    // its steps hands it back: at full volume it is written as it is.
    const uint8_t* play = h->lpData;
    if ((d->volume & 0xFFFF) != 0xFFFF) {
      scratch.assign(h->lpData, h->lpData + len);
      scale_volume(d, scratch.data(), len);
      play = scratch.data();
    }
    lock.unlock();
    d->sink->write(play, len, d->format.nChannels);
    lock.lock();
  }
  d->next += duration_of(d->format, len);
  d->playing = true;
}

// The step due at the end of the playback device's current buffer: hands it back and starts
// the next one. With d->m held (released around the callback); false when no buffer is left
// to start (paused, stalled, reset or closing).
bool playback_step(Device* d, std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& scratch) {
  if (d->playing) {
    // Still the head: only the thread running the device's steps takes buffers off the queue.
    WAVEHDR* h = d->queue.front();
    d->queue.pop_front();
    d->playing = false;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    // With nothing queued after it the playback goes idle: what the file still holds back is
    // written before the client hears that its last buffer played.
    const bool idle = d->queue.empty() || d->closing || d->reset || d->paused;
    lock.unlock();
    if (idle && d->sink) d->sink->flush();
    notify(d, WOM_DONE, reinterpret_cast<uintptr_t>(h));
    lock.lock();
  }
  if (d->closing || d->reset || d->paused || d->queue.empty()) return false;
  start_buffer(d, lock, scratch);
  return true;
}

// Asks the running paced capture device to take the playback device onto its beat and waits,
// bounded, for its answer. true when it did: the clock then runs on the capture's thread.
bool join_beat(const std::shared_ptr<Device>& d, std::unique_lock<std::mutex>& lock) {
  if (g_beats.load() == 0 || d->queue.empty()) return false;
  {
    std::lock_guard<std::mutex> beat(g_beat_mutex);
    if (!g_beat_request.expired()) return false;  // another device is asking
    g_beat_request = d;
  }
  d->wants_beat = true;
  // The capture device answers at its next step, within one of its buffers. On a busy
  // machine its thread may be late, so the wait goes on, three of our buffers at a time,
  // while a paced capture device still runs; a second bounds it in all.
  const Clock::duration slice = 3 * duration_of(d->format, d->queue.front()->dwBufferLength);
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(1);
  while (!d->cv.wait_until(lock, std::min(Clock::now() + slice, give_up),
                           [&] { return !d->wants_beat || d->closing || d->reset; })) {
    if (Clock::now() >= give_up || g_beats.load() == 0) break;
  }
  d->wants_beat = false;
  {
    std::lock_guard<std::mutex> beat(g_beat_mutex);
    if (g_beat_request.lock() == d) g_beat_request.reset();
  }
  return d->server != nullptr;
}

// Lets a playback device go from the beat it was on: its own thread paces it from its
// `next` on. With d->m held.
void leave_beat(Device* d) {
  d->server = nullptr;
  d->beat_cv.notify_all();
}

// Playback over a paced clock: each buffer is written to the sink when it starts and handed
// back once its duration has passed.
void paced_playback(std::shared_ptr<Device> d) {
  std::unique_lock<std::mutex> lock(d->m);
  std::vector<uint8_t> scratch;
  while (true) {
    if (d->server != nullptr) {
      d->beat_cv.wait(lock, [&] { return d->server == nullptr || d->closing || d->reset || d->paused; });
      // Taken back from the beat; a step the capture thread runs is finished first.
      d->awaits_step = true;
      d->beat_cv.wait(lock, [&] { return !d->in_step; });
      d->awaits_step = false;
      if (d->server != nullptr) leave_beat(d.get());
      continue;
    }
    if (d->reset) {
      return_all(d.get(), lock);
      d->reset = false;
      d->playing = false;
      d->clock_running = false;
      d->cv.notify_all();
      continue;
    }
    if (d->closing) break;
    if (!d->playing) {
      const bool ready = !d->paused && !d->queue.empty();
      if (!ready) {
        d->cv.wait(lock, [&] { return d->closing || d->reset || (!d->paused && !d->queue.empty()); });
        continue;
      }
      if (!d->clock_running && join_beat(d, lock)) continue;
      if (d->server != nullptr || d->closing || d->reset || d->paused || d->queue.empty()) continue;
      const Clock::time_point now = Clock::now();
      if (!d->clock_running || d->next < now) {
        // An underrun leaves a gap that a sound card would have played as silence; the
        // recording keeps it, so it stays on the real-time axis of the call.
        if (d->clock_running && d->sink) d->sink->silence(now - d->next, d->format.nSamplesPerSec);
        d->next = now;
        d->clock_running = true;
        if (d->sink) {
          uint64_t frame = 0;
          uint32_t rate = 0;
          const bool have = d->sink->position(&frame, &rate);
          clock_note(d.get(), now, have, frame, rate);
        }
      }
      start_buffer(d.get(), lock, scratch);
      continue;
    }
    d->cv.wait_until(lock, d->next, [&] { return d->closing || d->reset; });
    if (d->reset || d->closing) continue;
    playback_step(d.get(), lock, scratch);
  }
  lock.unlock();
  d->sink.reset();
  notify(d.get(), WOM_CLOSE, 0);
  lock.lock();
  d->closed = true;
  d->cv.notify_all();
}

// The capture thread's share of the beat at its step ending at `at`: takes a playback device
// that asked to join when its buffers last as long as the capture's (`step`), and runs the
// joined device's step when it is due at `at`. A device that left, or whose clock no longer
// falls on the beat, is let go.
void beat_step(Device* capture, std::shared_ptr<Device>& served, Clock::time_point at, Clock::duration step,
               std::vector<uint8_t>& scratch) {
  if (served) {
    // One that left (it may be asking again) is let go first. `keep` holds it while its
    // lock is held, whatever becomes of `served`.
    const std::shared_ptr<Device> keep = served;
    std::lock_guard<std::mutex> lock(keep->m);
    if (keep->server != capture) served.reset();
  }
  std::shared_ptr<Device> asking;
  {
    std::lock_guard<std::mutex> beat(g_beat_mutex);
    asking = g_beat_request.lock();
    g_beat_request.reset();
  }
  if (asking) {
    std::lock_guard<std::mutex> lock(asking->m);
    const bool fits = asking->wants_beat && !asking->closing && !asking->reset && !asking->queue.empty() && !served &&
                      step > Clock::duration::zero() &&
                      duration_of(asking->format, asking->queue.front()->dwBufferLength) == step;
    asking->wants_beat = false;
    if (fits) {
      // Its clock starts on this beat.
      asking->server = capture;
      asking->next = at;
      asking->clock_running = true;
      asking->playing = false;
      if (asking->sink) {
        uint64_t frame = 0;
        uint32_t rate = 0;
        const bool have = asking->sink->position(&frame, &rate);
        clock_note(asking.get(), at, have, frame, rate);
      }
    }
    // Refused at once otherwise (one device per beat, of the same buffer length): it paces
    // itself.
    asking->cv.notify_all();
    if (fits) served = std::move(asking);
  }
  if (!served) return;
  const std::shared_ptr<Device> keep = served;
  Device* p = keep.get();
  std::unique_lock<std::mutex> lock(p->m);
  if (p->server != capture) {
    served.reset();
    return;
  }
  if (p->closing || p->reset || p->paused) return;  // its own thread takes it back
  if (p->next > at) return;
  p->in_step = true;
  p->step_thread = std::this_thread::get_id();
  const bool late = p->playing && p->next < at;
  const bool going = p->playing ? playback_step(p, lock, scratch) : (!p->queue.empty() && (start_buffer(p, lock, scratch), true));
  p->in_step = false;
  p->step_thread = std::thread::id();
  if (p->server == capture && (!going || late)) {
    leave_beat(p);
    served.reset();
  }
  if (p->awaits_step) p->beat_cv.notify_all();
}

// Lets the served playback device go (the capture stops or closes).
void end_beat(Device* capture, std::shared_ptr<Device>& served) {
  if (!served) return;
  const std::shared_ptr<Device> p = std::move(served);
  std::lock_guard<std::mutex> lock(p->m);
  if (p->server == capture) leave_beat(p.get());
}

// Capture over a paced clock: the head buffer is filled and handed back each time its
// duration has passed; with no buffer queued, the sound of that time is lost.
void paced_capture(std::shared_ptr<Device> d) {
  std::unique_lock<std::mutex> lock(d->m);
  Clock::time_point next{};
  bool clock_running = false;
  const uint32_t block = std::max<uint32_t>(1, d->format.nBlockAlign);
  std::shared_ptr<Device> served;  // the playback device on this device's beat
  std::vector<uint8_t> scratch;
  while (true) {
    if (!d->started) {
      // Stopped (also while this thread was away from its wait): the clock starts afresh with
      // the next start, and the playback on the beat goes on by itself.
      clock_running = false;
      lock.unlock();
      end_beat(d.get(), served);
      lock.lock();
    }
    d->cv.wait(lock, [&] { return d->closing || d->reset || d->started; });
    if (d->reset) {
      return_all(d.get(), lock);
      d->reset = false;
      d->cv.notify_all();
      continue;
    }
    if (d->closing) break;
    uint32_t len = d->queue.empty() ? bytes_per_second(d->format) / 100 : d->queue.front()->dwBufferLength;
    len -= len % block;
    if (!clock_running) {
      next = Clock::now();
      clock_running = true;
      uint64_t frame = 0;
      uint32_t rate = 0;
      const bool have = d->source->position(&frame, &rate);
      clock_note(d.get(), next, have, frame, rate);
    }
    const Clock::duration step = duration_of(d->format, len);
    next += step;
    pace_until(d.get(), lock, next, [&] { return d->closing || d->reset || !d->started; });
    if (d->closing || d->reset) continue;
    if (!d->started) continue;
    if (d->queue.empty()) {
      d->source->skip(len / 2);
    } else {
      WAVEHDR* h = d->queue.front();
      d->queue.pop_front();
      const uint32_t fill = std::min(len, h->dwBufferLength);
      lock.unlock();
      d->source->read(reinterpret_cast<int16_t*>(h->lpData), fill / 2, d->format.nChannels);
      lock.lock();
      h->dwBytesRecorded = fill;
      h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      lock.unlock();
      notify(d.get(), WIM_DATA, reinterpret_cast<uintptr_t>(h));
      lock.lock();
    }
    lock.unlock();
    beat_step(d.get(), served, next, step, scratch);
    lock.lock();
  }
  lock.unlock();
  end_beat(d.get(), served);
  notify(d.get(), WIM_CLOSE, 0);
  lock.lock();
  d->closed = true;
  d->cv.notify_all();
}

// The libasound functions used here, bound by name at the first ALSA device.
struct AlsaApi {
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_set_params) pcm_set_params;
  decltype(&snd_pcm_close) pcm_close;
  decltype(&snd_pcm_drop) pcm_drop;
  decltype(&snd_pcm_prepare) pcm_prepare;
  decltype(&snd_pcm_start) pcm_start;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_readi) pcm_readi;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_strerror) strerror;
};

// The bound library; null when it is missing or lacks one of the functions. Once bound it
// stays loaded: its configuration cache lives in its own globals.
const AlsaApi* Alsa() {
  static const AlsaApi* api = []() -> const AlsaApi* {
    static AlsaApi a{};
    SystemLibrary lib;
    lib.Open({"libasound.so.2"});
    lib.Bind(a.pcm_open, "snd_pcm_open");
    lib.Bind(a.pcm_set_params, "snd_pcm_set_params");
    lib.Bind(a.pcm_close, "snd_pcm_close");
    lib.Bind(a.pcm_drop, "snd_pcm_drop");
    lib.Bind(a.pcm_prepare, "snd_pcm_prepare");
    lib.Bind(a.pcm_start, "snd_pcm_start");
    lib.Bind(a.pcm_writei, "snd_pcm_writei");
    lib.Bind(a.pcm_readi, "snd_pcm_readi");
    lib.Bind(a.pcm_recover, "snd_pcm_recover");
    lib.Bind(a.strerror, "snd_strerror");
    if (!lib.Finish()) return nullptr;
    return &a;
  }();
  return api;
}

// ALSA: the sound card paces both directions through blocking reads and writes.
void alsa_playback(std::shared_ptr<Device> d) {
  const AlsaApi* alsa = Alsa();
  std::unique_lock<std::mutex> lock(d->m);
  std::vector<uint8_t> scratch;
  while (true) {
    d->cv.wait(lock, [&] { return d->closing || d->reset || (!d->paused && !d->queue.empty()); });
    if (d->reset) {
      alsa->pcm_drop(d->pcm);
      alsa->pcm_prepare(d->pcm);
      return_all(d.get(), lock);
      d->reset = false;
      d->cv.notify_all();
      continue;
    }
    if (d->closing) break;
    WAVEHDR* h = d->queue.front();
    scratch.assign(h->lpData, h->lpData + h->dwBufferLength);
    lock.unlock();
    scale_volume(d.get(), scratch.data(), static_cast<uint32_t>(scratch.size()));
    const snd_pcm_uframes_t frames = scratch.size() / std::max<uint16_t>(1, d->format.nBlockAlign);
    snd_pcm_uframes_t done = 0;
    for (int tries = 0; done < frames && tries < 8; ++tries) {
      snd_pcm_sframes_t n = alsa->pcm_writei(d->pcm, scratch.data() + done * d->format.nBlockAlign, frames - done);
      if (n < 0) n = alsa->pcm_recover(d->pcm, static_cast<int>(n), 1) < 0 ? -1 : 0;
      if (n < 0) break;
      done += static_cast<snd_pcm_uframes_t>(n);
    }
    lock.lock();
    if (d->reset || d->closing || d->queue.empty() || d->queue.front() != h) continue;
    d->queue.pop_front();
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    lock.unlock();
    notify(d.get(), WOM_DONE, reinterpret_cast<uintptr_t>(h));
    lock.lock();
  }
  lock.unlock();
  alsa->pcm_drop(d->pcm);
  alsa->pcm_close(d->pcm);
  d->pcm = nullptr;
  notify(d.get(), WOM_CLOSE, 0);
  lock.lock();
  d->closed = true;
  d->cv.notify_all();
}

void alsa_capture(std::shared_ptr<Device> d) {
  const AlsaApi* alsa = Alsa();
  std::unique_lock<std::mutex> lock(d->m);
  std::vector<uint8_t> scratch;
  bool running = false;
  while (true) {
    d->cv.wait(lock, [&] { return d->closing || d->reset || d->started; });
    if (d->reset) {
      return_all(d.get(), lock);
      d->reset = false;
      d->cv.notify_all();
      continue;
    }
    if (d->closing) break;
    uint32_t len = d->queue.empty() ? bytes_per_second(d->format) / 100 : d->queue.front()->dwBufferLength;
    len -= len % std::max<uint16_t>(1, d->format.nBlockAlign);
    scratch.resize(len);
    lock.unlock();
    if (!running) {
      alsa->pcm_prepare(d->pcm);
      alsa->pcm_start(d->pcm);
      running = true;
    }
    const snd_pcm_uframes_t frames = len / std::max<uint16_t>(1, d->format.nBlockAlign);
    snd_pcm_uframes_t done = 0;
    for (int tries = 0; done < frames && tries < 8; ++tries) {
      snd_pcm_sframes_t n = alsa->pcm_readi(d->pcm, scratch.data() + done * d->format.nBlockAlign, frames - done);
      if (n < 0) n = alsa->pcm_recover(d->pcm, static_cast<int>(n), 1) < 0 ? -1 : 0;
      if (n < 0) break;
      done += static_cast<snd_pcm_uframes_t>(n);
    }
    lock.lock();
    if (!d->started) {
      alsa->pcm_drop(d->pcm);
      running = false;
    }
    if (d->closing || d->reset || d->queue.empty()) continue;
    WAVEHDR* h = d->queue.front();
    d->queue.pop_front();
    const uint32_t fill = std::min<uint32_t>(static_cast<uint32_t>(done * d->format.nBlockAlign), h->dwBufferLength);
    std::memcpy(h->lpData, scratch.data(), fill);
    h->dwBytesRecorded = fill;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    lock.unlock();
    notify(d.get(), WIM_DATA, reinterpret_cast<uintptr_t>(h));
    lock.lock();
  }
  lock.unlock();
  alsa->pcm_drop(d->pcm);
  alsa->pcm_close(d->pcm);
  d->pcm = nullptr;
  notify(d.get(), WIM_CLOSE, 0);
  lock.lock();
  d->closed = true;
  d->cv.notify_all();
}

bool format_ok(const WAVEFORMATEX* f) {
  if (f == nullptr || f->wFormatTag != WAVE_FORMAT_PCM || f->wBitsPerSample != 16) return false;
  if (f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->nSamplesPerSec < 8000 || f->nSamplesPerSec > 48000) return false;
  if (f->nBlockAlign != f->nChannels * 2) return false;
  return true;
}

bool alsa_open(Device* d, const Settings& s) {
  const AlsaApi* alsa = Alsa();
  const snd_pcm_stream_t dir = d->capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  int rc = alsa->pcm_open(&d->pcm, s.alsa_device.c_str(), dir, 0);
  if (rc < 0) {
    std::fprintf(stderr, "audio: cannot open ALSA %s device \"%s\": %s\n",
                 d->capture ? "capture" : "playback", s.alsa_device.c_str(), alsa->strerror(rc));
    d->pcm = nullptr;
    return false;
  }
  rc = alsa->pcm_set_params(d->pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                          d->format.nChannels, d->format.nSamplesPerSec, 1, 60000);
  if (rc < 0) {
    std::fprintf(stderr, "audio: ALSA device \"%s\" refuses %u Hz, %u channel(s): %s\n",
                 s.alsa_device.c_str(), d->format.nSamplesPerSec, d->format.nChannels, alsa->strerror(rc));
    alsa->pcm_close(d->pcm);
    d->pcm = nullptr;
    return false;
  }
  return true;
}

// The backend that serves a direction: a file backend may take one direction from the
// sound card ("alsa" as its file).
Backend backend_of(const Settings& s, bool capture) {
  if (s.backend == Backend::Wav && (capture ? s.capture : s.playback) == "alsa") return Backend::Alsa;
  return s.backend;
}

// A format query: the files and the null device take every format the checks let through;
// the sound card is opened with it and closed again.
MMRESULT query_format(bool capture, const WAVEFORMATEX* format, const Settings& s) {
  if (backend_of(s, capture) != Backend::Alsa) return MMSYSERR_NOERROR;
  if (Alsa() == nullptr) return MMSYSERR_NODRIVER;
  Device probe;
  probe.capture = capture;
  probe.format = *format;
  if (!alsa_open(&probe, s)) return WAVERR_BADFORMAT;
  Alsa()->pcm_close(probe.pcm);
  return MMSYSERR_NOERROR;
}

std::u16string device_name(const Settings& s, bool capture) {
  std::string name;
  switch (backend_of(s, capture)) {
    case Backend::Alsa: name = "ALSA " + s.alsa_device; break;
    case Backend::Null: name = "Null"; break;
    case Backend::None: break;
    case Backend::Wav: {
      const std::string& file = capture ? s.capture : s.playback;
      if (file.empty()) {
        name = capture ? "WAV silence" : "WAV discard";
      } else {
        const size_t slash = file.find_last_of('/');
        name = "WAV " + (slash == std::string::npos ? file : file.substr(slash + 1));
      }
      break;
    }
  }
  std::u16string wide;
  for (unsigned char c : name) wide += static_cast<char16_t>(c < 0x80 ? c : '?');
  if (wide.size() > MAXPNAMELEN - 1) wide.resize(MAXPNAMELEN - 1);
  return wide;
}

template <typename Caps>
MMRESULT dev_caps(bool capture, uint32_t device, Caps* caps, uint32_t size) {
  const Settings s = current_settings();
  if (s.backend == Backend::None || (device != 0 && device != WAVE_MAPPER)) return MMSYSERR_BADDEVICEID;
  if (caps == nullptr || size < sizeof(Caps)) return MMSYSERR_INVALPARAM;
  *caps = Caps{};
  const std::u16string name = device_name(s, capture);
  std::copy(name.begin(), name.end(), caps->szPname);
  caps->szPname[name.size()] = 0;
  // Mono and stereo 16-bit PCM from 8000 to 48000 Hz (format_ok).
  caps->dwFormats = WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                    WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16;
  caps->wChannels = 2;
  return MMSYSERR_NOERROR;
}

MMRESULT open_device(Handle* out, bool capture, uint32_t device, const WAVEFORMATEX* format,
                     WaveCallback callback, uintptr_t instance, uint32_t flags) {
  const Settings s = current_settings();
  if (s.backend == Backend::None) return MMSYSERR_NODRIVER;
  if (device != 0 && device != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  if (!format_ok(format)) return WAVERR_BADFORMAT;
  if (flags & WAVE_FORMAT_QUERY) return query_format(capture, format, s);
  if (out == nullptr) return MMSYSERR_INVALPARAM;
  const uint32_t kind = flags & 0x70000;
  if (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL && kind != CALLBACK_WINDOW)
    return MMSYSERR_INVALFLAG;
  HWND window = kind == CALLBACK_WINDOW ? reinterpret_cast<HWND>(callback) : nullptr;
  if (kind == CALLBACK_WINDOW && !IsWindow(window)) return MMSYSERR_INVALPARAM;

  auto d = std::make_shared<Device>();
  d->capture = capture;
  d->format = *format;
  d->callback = kind == CALLBACK_FUNCTION ? callback : nullptr;
  d->window = window;
  d->instance = instance;
  d->volume = g_device_volume.load();
  d->clock_log = s.clock_log;
  std::string error;
  const Backend backend = backend_of(s, capture);
  d->backend = backend;
  switch (backend) {
    case Backend::Wav:
    case Backend::Null:
      if (capture) {
        d->source = audiofiles::CaptureSource::open(s.backend == Backend::Wav ? s.capture : std::string(),
                                                    format->nSamplesPerSec, &error);
      } else if (s.backend == Backend::Wav && !s.playback.empty()) {
        d->sink = audiofiles::PlaybackSink::open(s.playback, format->nSamplesPerSec, &error);
      }
      if (!error.empty()) {
        std::fprintf(stderr, "audio: %s\n", error.c_str());
        return MMSYSERR_ERROR;
      }
      break;
    case Backend::Alsa:
      if (Alsa() == nullptr) {
        std::fprintf(stderr, "audio: the ALSA library (libasound.so.2) is not present\n");
        return MMSYSERR_NODRIVER;
      }
      if (!alsa_open(d.get(), s)) return MMSYSERR_ERROR;
      break;
    case Backend::None:
      return MMSYSERR_NODRIVER;
  }
  {
    std::lock_guard<std::mutex> lock(g_devices_mutex);
    d->handle = reinterpret_cast<Handle>(g_next_handle);
    g_next_handle += 4;
    g_devices.emplace(reinterpret_cast<uintptr_t>(d->handle), d);
  }
  *out = d->handle;
  notify(d.get(), capture ? WIM_OPEN : WOM_OPEN, 0);
  std::lock_guard<std::mutex> lock(d->m);
  void (*driver)(std::shared_ptr<Device>) = backend == Backend::Alsa ? (capture ? alsa_capture : alsa_playback)
                                                                     : (capture ? paced_capture : paced_playback);
  // A sound driver's thread runs above every thread of the programs it serves: the buffer
  // callbacks it makes decode and fill in time even on a busy machine.
  d->thread = std::thread([driver, d, capture] {
    pthread_setname_np(pthread_self(), capture ? "waveIn" : "waveOut");
    SetCurrentThreadPriority(0);
    driver(d);
  });
  d->driver_id = d->thread.get_id();
  return MMSYSERR_NOERROR;
}

MMRESULT prepare(Handle h, bool capture, WAVEHDR* header, bool on) {
  auto d = find(h, capture);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->m);
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (on) {
    if (header->lpData == nullptr && header->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
  } else {
    header->dwFlags &= ~WHDR_PREPARED;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT enqueue(Handle h, bool capture, WAVEHDR* header) {
  auto d = find(h, capture);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->m);
  if (d->closing) return MMSYSERR_INVALHANDLE;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  d->queue.push_back(header);
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

// Whether the caller is the thread running the device's steps: its own, or the capture
// thread whose beat it is on, inside one of its steps. With d->m held.
bool on_driver_thread(const Device* d) {
  const std::thread::id me = std::this_thread::get_id();
  return me == d->driver_id || (d->in_step && me == d->step_thread);
}

MMRESULT reset_device(Handle h, bool capture) {
  auto d = find(h, capture);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lock(d->m);
  if (capture) set_started(d.get(), false);
  if (on_driver_thread(d.get())) {
    // From the device's own callback: hand the buffers back here.
    return_all(d.get(), lock);
    return MMSYSERR_NOERROR;
  }
  d->reset = true;
  d->cv.notify_all();
  d->beat_cv.notify_all();
  wake_pacer(d.get());
  d->cv.wait(lock, [&] { return !d->reset || d->closed; });
  return MMSYSERR_NOERROR;
}

MMRESULT close_device(Handle h, bool capture) {
  auto d = find(h, capture);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lock(d->m);
  if (!d->queue.empty()) return WAVERR_STILLPLAYING;
  d->closing = true;
  if (capture) set_started(d.get(), false);
  d->cv.notify_all();
  d->beat_cv.notify_all();
  wake_pacer(d.get());
  forget(h);
  if (on_driver_thread(d.get())) {
    // Closed from its own callback: the thread sends the close notice when it gets back.
    d->thread.detach();
    return MMSYSERR_NOERROR;
  }
  lock.unlock();
  if (d->thread.joinable()) d->thread.join();
  return MMSYSERR_NOERROR;
}

// Sets a control word of an open device (playback paused, capture started) under its lock and
// wakes its driver thread to look at it.
MMRESULT set_control(Handle h, bool capture, bool Device::*word, bool on) {
  auto d = find(h, capture);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(d->m);
  if (word == &Device::started) set_started(d.get(), on);
  else (*d).*word = on;
  d->cv.notify_all();
  d->beat_cv.notify_all();
  wake_pacer(d.get());
  return MMSYSERR_NOERROR;
}

MMRESULT message(Handle h, bool capture, uint32_t msg, uintptr_t p1, uintptr_t p2) {
  if (h != nullptr && !find(h, capture)) return MMSYSERR_INVALHANDLE;
  WaveMessageHook hook = g_message_hook.load();
  if (hook == nullptr) return MMSYSERR_NOTSUPPORTED;
  return hook(capture ? 1 : 0, msg, p1, p2);
}

}  // namespace

bool AudioUse(const char* backend, const char* capture, const char* playback) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  if (backend == nullptr) {
    g_settings_set = false;
    return true;
  }
  Settings s;
  if (!parse_backend(backend, &s.backend)) return false;
  s.capture = capture ? capture : "";
  s.playback = playback ? playback : "";
  if (*env_text("DUVRA_AUDIO_DEVICE")) s.alsa_device = env_text("DUVRA_AUDIO_DEVICE");
  s.clock_log = env_text("DUVRA_AUDIO_CLOCK_LOG");
  g_settings = s;
  g_settings_set = true;
  return true;
}

const char* AudioBackendName() { return backend_name(current_settings().backend); }

uint32_t waveOutGetNumDevs() { return current_settings().backend == Backend::None ? 0 : 1; }
uint32_t waveInGetNumDevs() { return current_settings().backend == Backend::None ? 0 : 1; }

MMRESULT waveOutGetDevCaps(uint32_t device, WAVEOUTCAPS* caps, uint32_t size) {
  return dev_caps(false, device, caps, size);
}
MMRESULT waveInGetDevCaps(uint32_t device, WAVEINCAPS* caps, uint32_t size) {
  return dev_caps(true, device, caps, size);
}

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format,
                     WaveCallback callback, uintptr_t instance, uint32_t flags) {
  return open_device(out, false, device, format, callback, instance, flags);
}
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* header, uint32_t) { return prepare(h, false, header, true); }
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* header, uint32_t) { return prepare(h, false, header, false); }
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* header, uint32_t) { return enqueue(h, false, header); }

MMRESULT waveOutPause(HWAVEOUT h) { return set_control(h, false, &Device::paused, true); }
MMRESULT waveOutRestart(HWAVEOUT h) { return set_control(h, false, &Device::paused, false); }

MMRESULT waveOutReset(HWAVEOUT h) { return reset_device(h, false); }
MMRESULT waveOutClose(HWAVEOUT h) { return close_device(h, false); }

MMRESULT waveOutGetVolume(HWAVEOUT h, uint32_t* volume) {
  if (h == nullptr && volume != nullptr) {
    *volume = g_device_volume.load();
    return MMSYSERR_NOERROR;
  }
  auto d = find(h, false);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->m);
  *volume = d->volume;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT h, uint32_t volume) {
  if (h == nullptr) {
    g_device_volume.store(volume);
    return MMSYSERR_NOERROR;
  }
  auto d = find(h, false);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(d->m);
  d->volume = volume;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutMessage(HWAVEOUT h, uint32_t msg, uintptr_t p1, uintptr_t p2) { return message(h, false, msg, p1, p2); }

MMRESULT waveInOpen(HWAVEIN* out, uint32_t device, const WAVEFORMATEX* format,
                    WaveCallback callback, uintptr_t instance, uint32_t flags) {
  return open_device(out, true, device, format, callback, instance, flags);
}
MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* header, uint32_t) { return prepare(h, true, header, true); }
MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* header, uint32_t) { return prepare(h, true, header, false); }
MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* header, uint32_t) { return enqueue(h, true, header); }

MMRESULT waveInStart(HWAVEIN h) { return set_control(h, true, &Device::started, true); }
MMRESULT waveInStop(HWAVEIN h) { return set_control(h, true, &Device::started, false); }

MMRESULT waveInReset(HWAVEIN h) { return reset_device(h, true); }
MMRESULT waveInClose(HWAVEIN h) { return close_device(h, true); }
MMRESULT waveInMessage(HWAVEIN h, uint32_t msg, uintptr_t p1, uintptr_t p2) { return message(h, true, msg, p1, p2); }

void WaveSetMessageHook(WaveMessageHook hook) { g_message_hook.store(hook); }

}  // namespace os
