// Wave streams over the platform's wave devices.
#include "media/wave.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/worker.h"

namespace {

// One callback and one stream getter for each direction, replaced by each open that gets as far as
// setting them. They are atomic because the device's callback reads them on another thread.
std::atomic<WaveFillCallback> g_fill{nullptr};
std::atomic<WaveStreamGetter> g_out_getter{nullptr};
std::atomic<WaveDataCallback> g_data{nullptr};
std::atomic<WaveStreamGetter> g_in_getter{nullptr};

std::atomic<os::HWND> g_in_window{nullptr};

WaveStream g_capture;
WaveStream g_playback;

// Orders a volume set against a playback that opens meanwhile: the device's volume a new
// playback starts with is read while the device opens, before its handle is published, so
// without it a set that comes in between reached neither.
std::mutex g_volume_lock;

void default_warning(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}
std::atomic<WaveWarningFn> g_warning{default_warning};

constexpr uint32_t kHdr = sizeof(os::WAVEHDR);

// Works on a half-built stream, since unfilled slots are null, and a second call finds null arrays
// and does nothing. bufferCount must still be the value the arrays were made with.
void release(WaveStream* ws) {
  if (ws->headers) {
    for (int i = 0; i < ws->bufferCount; ++i) delete ws->headers[i];
    delete[] ws->headers;
    ws->headers = nullptr;
  }
  if (ws->buffers) {
    for (int i = 0; i < ws->bufferCount; ++i) delete[] ws->buffers[i];
    delete[] ws->buffers;
    ws->buffers = nullptr;
  }
}

os::WAVEFORMATEX format_of(int rate, int channels, int bits) {
  os::WAVEFORMATEX f{};
  f.wFormatTag = os::WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = static_cast<uint32_t>(rate);
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  // 16-bit mono gives 2 bytes a sample frame, so 8,000 Hz gives 16,000 bytes a second.
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  return f;
}

// Sets up the stream's bookkeeping; false for sizes the stream cannot hold.
bool setup(WaveStream* ws, int bufferCount, int rate, int channels, int bits, int msPerBuffer) {
  if (bufferCount < 1 || bufferCount > kWaveMaxBuffers || rate <= 0 || channels <= 0 ||
      bits <= 0 || msPerBuffer <= 0 || msPerBuffer > 1000)
    return false;
  ws->bufferCount = bufferCount;
  // Computed in 64 bits so that the product does not overflow before the division. 16-bit mono at
  // 8,000 Hz and 20 ms gives 2 x 8,000 x 20 / 1,000 = 320 bytes.
  ws->bufferBytes = static_cast<int>(static_cast<long long>(bits / 8) * channels * rate * msPerBuffer / 1000);
  // Cuts the size down to whole sample frames: 11,025 Hz, 16-bit mono and 30 ms give 661 bytes,
  // which become 660.
  ws->bufferBytes -= ws->bufferBytes % ((bits / 8) * channels);
  if (ws->bufferBytes <= 0) return false;
  // The trailing parentheses zero the arrays; release relies on that when only some buffers were
  // made.
  ws->buffers = new uint8_t*[static_cast<size_t>(bufferCount)]();
  ws->headers = new os::WAVEHDR*[static_cast<size_t>(bufferCount)]();
  return true;
}

// Queues one playback buffer (at open and on every return). A stream's buffers are prepared
// once, as they are made, and stay prepared while it is open: a buffer handed back is written
// again as it is, without a round of unprepare and prepare per packet.
int queue_out(WaveStream* ws, os::WAVEHDR* h) {
  // A buffer that went out empty has come back: the stream turns to stopping, and further returns
  // are not written again.
  if (h->dwBufferLength == 0) {
    ws->state = WAVE_STOPPING;
    return 0;
  }
  if (ws->state.load() == WAVE_STOPPING) return 0;
  // Counts the writes of this stream from 1. The fill callback is left out for the first
  // bufferCount + 1 of them, so with four buffers writes 1 to 5 carry the zeros they were
  // allocated with and the sixth is the first one filled.
  const unsigned n = ++ws->submitted;
  WaveFillCallback fill = g_fill.load();
  if (n > static_cast<unsigned>(ws->bufferCount) + 1 && fill != nullptr) {
    int retire = ws->retireCount.load();
    // Takes one from the retire count without going below zero. Another thread may set the count
    // meanwhile; a failed exchange reloads it and the loop tries again.
    while (retire > 0 && !ws->retireCount.compare_exchange_weak(retire, retire - 1)) {
    }
    if (retire > 0) {
      // A retired buffer is still written, with length 0, so that its return reaches the test at
      // the top.
      h->dwBufferLength = 0;
    } else {
      // Carries the room in and the filled length out; a larger answer is cut to the buffer's
      // size. An answer of 0 sends the buffer out empty, which stops the stream when it returns.
      unsigned length = static_cast<unsigned>(ws->bufferBytes);
      fill(h->lpData, &length);
      h->dwBufferLength = length <= static_cast<unsigned>(ws->bufferBytes) ? length : static_cast<unsigned>(ws->bufferBytes);
    }
  }
  return os::waveOutWrite(ws->outHandle.load(), h, kHdr) == os::MMSYSERR_NOERROR ? 1 : 0;
}

int queue_in(WaveStream* ws, os::WAVEHDR* h) {
  if (ws->state.load() == WAVE_STOPPING) return 0;
  // The header keeps its preparation from the open, so it goes back to the device as it is.
  return os::waveInAddBuffer(ws->inHandle.load(), h, kHdr) == os::MMSYSERR_NOERROR ? 1 : 0;
}

void out_callback(os::Handle device, uint32_t message, uintptr_t, uintptr_t param1, uintptr_t) {
  WaveStreamGetter getter = g_out_getter.load();
  WaveStream* ws = getter ? getter(device) : nullptr;
  if (ws == nullptr) return;
  if (message == os::WOM_CLOSE) {
    // The buffers go before the state turns idle, so a thread waiting for idle finds them
    // released.
    release(ws);
    ws->open = 0;
    ws->state = WAVE_IDLE;
  } else if (message == os::WOM_DONE) {
    // The reset in a stop hands the queued buffers back through here; writing them again would
    // keep the device busy and its close would fail.
    if (ws->state.load() == WAVE_STOPPING) return;
    queue_out(ws, reinterpret_cast<os::WAVEHDR*>(param1));
  }
}

void in_callback(os::Handle device, uint32_t message, uintptr_t, uintptr_t param1, uintptr_t) {
  WaveStreamGetter getter = g_in_getter.load();
  WaveStream* ws = getter ? getter(device) : nullptr;
  if (ws == nullptr) return;
  if (message == os::WIM_CLOSE) {
    release(ws);
    ws->open = 0;
    ws->state = WAVE_IDLE;
  } else if (message == os::WIM_DATA) {
    auto* h = reinterpret_cast<os::WAVEHDR*>(param1);
    // Buffers without data, and those handed back during a stop, are neither delivered nor queued
    // again.
    if (h->dwBytesRecorded == 0 || ws->state.load() == WAVE_STOPPING) return;
    // The callback runs before the buffer is queued again, so the device cannot overwrite the
    // samples while they are being read.
    if (WaveDataCallback data = g_data.load()) data(h->lpData, h->dwBytesRecorded);
    h->dwBufferLength = static_cast<uint32_t>(ws->bufferBytes);
    queue_in(ws, h);
  }
}

// Allocates buffer i (a zero-filled block and its header); false when memory runs out.
bool allocate(WaveStream* ws, int i) {
  // Without exceptions a shortage of memory comes back as false. What was allocated stays in the
  // arrays, where release finds it.
  ws->buffers[i] = new (std::nothrow) uint8_t[static_cast<size_t>(ws->bufferBytes)]();
  ws->headers[i] = new (std::nothrow) os::WAVEHDR{};
  if (ws->buffers[i] == nullptr || ws->headers[i] == nullptr) return false;
  ws->headers[i]->lpData = ws->buffers[i];
  ws->headers[i]->dwBufferLength = static_cast<uint32_t>(ws->bufferBytes);
  return true;
}

// For opens that fail before the device has a handle: there is no close notice to come, so the
// buffers are released here.
void fail(WaveStream* ws) {
  ws->state = WAVE_ERROR;
  release(ws);
}

WaveStream* capture_getter(os::Handle) { return &g_capture; }
WaveStream* playback_getter(os::Handle) { return &g_playback; }

// Sleeps in 200 ms steps until the stream's state is one of the given ones, at most
// `limit_ms` (a device that never reports back does not hang the caller).
void wait_state(WaveStream* ws, int a, int b, int c, int limit_ms) {
  // A limit of 5,000 ms means at most 25 sleeps. Callers that want fewer than three states pass
  // one of them twice.
  for (int waited = 0; waited < limit_ms; waited += 200) {
    const int s = ws->state.load();
    if (s == a || s == b || s == c) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

// Null brings back the default, so the opens can call the function without testing it.
void qxWaveSetWarning(WaveWarningFn fn) { g_warning = fn ? fn : default_warning; }

int qxWaveOutOpen(WaveStream* ws, int device, int bufferCount, int rate, int channels, int bits,
                  int msPerBuffer, WaveFillCallback fill, WaveStreamGetter getter) {
  // An open stream is left as it is and reported as success; the new format, buffers and callbacks
  // are not taken over.
  if (ws->open.load()) return 1;
  if (os::waveOutGetNumDevs() == 0) {
    g_warning.load()("No WaveOut Devices", "Warning");
    ws->open = 0;
    ws->state = WAVE_ERROR;
    return 0;
  }
  // Set before any buffer is queued, because queue_out refuses to write while the state is still
  // stopping from an earlier run.
  ws->state = WAVE_PLAYING;
  ws->outHandle = nullptr;
  ws->submitted = 0;
  ws->retireCount = 0;
  g_fill = fill;
  // Set before the device opens, since its callback finds the stream through the getter.
  g_out_getter = getter;
  if (!setup(ws, bufferCount, rate, channels, bits, msPerBuffer)) {
    fail(ws);
    return 0;
  }
  const os::WAVEFORMATEX f = format_of(rate, channels, bits);
  // A negative device number leaves the choice to the wave mapper.
  const uint32_t id = device < 0 ? os::WAVE_MAPPER : static_cast<uint32_t>(device);
  os::HWAVEOUT h = nullptr;
  // The first call only asks whether the format is supported; the second opens the device.
  if (os::waveOutOpen(nullptr, id, &f, nullptr, 0, os::WAVE_FORMAT_QUERY) != os::MMSYSERR_NOERROR ||
      os::waveOutOpen(&h, id, &f, out_callback, 0, os::CALLBACK_FUNCTION) != os::MMSYSERR_NOERROR) {
    fail(ws);
    return 0;
  }
  {
    // The playback takes the device's volume as it stands once its handle is there to see.
    std::lock_guard<std::mutex> hold(g_volume_lock);
    ws->outHandle = h;
    uint32_t volume = 0;
    if (os::waveOutGetVolume(nullptr, &volume) == os::MMSYSERR_NOERROR) os::waveOutSetVolume(h, volume);
  }
  // Comes before the first write, so it cannot throw away a buffer of this stream.
  os::waveOutReset(h);
  // Allocates, prepares and queues buffer by buffer. The first failure ends the loop but not the
  // open, which goes on with the buffers queued so far.
  for (int i = 0; i < ws->bufferCount; ++i) {
    if (!allocate(ws, i) || os::waveOutPrepareHeader(h, ws->headers[i], kHdr) != os::MMSYSERR_NOERROR ||
        !queue_out(ws, ws->headers[i]))
      break;
  }
  ws->open = 1;
  return 1;
}

int qxWaveInOpen(WaveStream* ws, int device, int bufferCount, int rate, int channels, int bits,
                 int msPerBuffer, WaveDataCallback data, WaveStreamGetter getter) {
  if (ws->open.load()) return 1;
  if (os::waveInGetNumDevs() == 0) {
    g_warning.load()("No WaveIn Devices", "Warning");
    ws->open = 0;
    ws->state = WAVE_ERROR;
    return 0;
  }
  ws->state = WAVE_RECORDING;
  ws->inHandle = nullptr;
  g_data = data;
  g_in_getter = getter;
  if (!setup(ws, bufferCount, rate, channels, bits, msPerBuffer)) {
    fail(ws);
    return 0;
  }
  const os::WAVEFORMATEX f = format_of(rate, channels, bits);
  const uint32_t id = device < 0 ? os::WAVE_MAPPER : static_cast<uint32_t>(device);
  os::HWAVEIN h = nullptr;
  const os::HWND window = g_in_window.load();
  // With CALLBACK_WINDOW the device expects a window handle in the callback argument. The notices
  // then reach in_callback through qxWaveInWindowMessage.
  const os::WaveCallback callback = window ? reinterpret_cast<os::WaveCallback>(window) : in_callback;
  const uint32_t kind = window ? os::CALLBACK_WINDOW : os::CALLBACK_FUNCTION;
  if (os::waveInOpen(nullptr, id, &f, nullptr, 0, os::WAVE_FORMAT_QUERY) != os::MMSYSERR_NOERROR ||
      os::waveInOpen(&h, id, &f, callback, 0, kind) != os::MMSYSERR_NOERROR) {
    fail(ws);
    return 0;
  }
  // Published before the loop, because queue_in takes the handle from the stream.
  ws->inHandle = h;
  for (int i = 0; i < ws->bufferCount; ++i) {
    if (!allocate(ws, i) || os::waveInPrepareHeader(h, ws->headers[i], kHdr) != os::MMSYSERR_NOERROR ||
        !queue_in(ws, ws->headers[i]))
      break;
  }
  // Recording starts after the buffers are queued, so the first samples have somewhere to go.
  os::waveInStart(h);
  ws->open = 1;
  return 1;
}

void qxWaveStreamStop(WaveStream* ws, int capture) {
  if (capture == 0) {
    os::HWAVEOUT h = ws->outHandle.load();
    // A stream that was not opened, or whose close succeeded, has no handle and there is nothing
    // to stop.
    if (h == nullptr) return;
    // Set before the reset: the reset returns the queued buffers, and the callback must already
    // see that they are not to be written again.
    ws->state = WAVE_STOPPING;
    os::waveOutPause(h);
    if (os::waveOutReset(h) != os::MMSYSERR_NOERROR) return;
    // The close notice, on the driver thread, releases the buffers and sets state 0.
    if (os::waveOutClose(h) == os::MMSYSERR_NOERROR) ws->outHandle = nullptr;
  } else {
    os::HWAVEIN h = ws->inHandle.load();
    if (h == nullptr) return;
    // Set first, so that data notices arriving from here on are dropped and their buffers stay
    // with the stream.
    ws->state = WAVE_STOPPING;
    os::waveInStop(h);
    qxSleepPump(250);
    // A failed reset keeps the handle, so a later stop can try again.
    if (os::waveInReset(h) != os::MMSYSERR_NOERROR) return;
    qxSleepPump(250);
    if (os::waveInClose(h) == os::MMSYSERR_NOERROR) ws->inHandle = nullptr;
  }
}

// Non-zero lets as many returning buffers go out empty as the stream has; 0 withdraws what is left
// of an earlier request.
void qxWaveOutSkipSet(WaveStream* ws, int retire) { ws->retireCount = retire ? ws->bufferCount : 0; }

int qxWaveOutVolume(int device, unsigned* volume, int set) {
  if (volume == nullptr) return 0;
  // Device 0 is the only playback device (the wave mapper stands for it).
  if (device != 0 && device != -1) return 0;
  if (os::waveOutGetNumDevs() == 0) return 0;
  if (set) {
    // The device's own volume, which playback opened later starts with, and the running
    // playback's at once (a playback that closed meanwhile has nothing to change).
    std::lock_guard<std::mutex> hold(g_volume_lock);
    if (os::waveOutSetVolume(nullptr, *volume) != os::MMSYSERR_NOERROR) return 0;
    // Reaches the playback in progress; its result does not change the answer, since the device's
    // volume is already set.
    if (os::HWAVEOUT h = g_playback.outHandle.load(); h != nullptr) os::waveOutSetVolume(h, *volume);
    return 1;
  }
  os::HWAVEOUT h = g_playback.outHandle.load();
  uint32_t v = 0;
  // The running playback's volume is preferred; without a playback, or when its handle gives none,
  // the device's own is read.
  if ((h == nullptr || os::waveOutGetVolume(h, &v) != os::MMSYSERR_NOERROR) &&
      os::waveOutGetVolume(nullptr, &v) != os::MMSYSERR_NOERROR)
    return 0;
  *volume = v;
  return 1;
}

int qxAudioCaptureStart(int owner, int device, int bufferCount, int rate, int msPerBuffer,
                        WaveDataCallback data) {
  g_capture.owner = owner;
  return qxWaveInOpen(&g_capture, device, bufferCount, rate, 1, 16, msPerBuffer, data, capture_getter);
}

void qxAudioCaptureStop(int wait) {
  qxWaveStreamStop(&g_capture, 1);
  // Idle is set by the close notice, after the buffers are released; the wait also ends on an
  // error state or after 5 s.
  if (wait) wait_state(&g_capture, WAVE_IDLE, WAVE_ERROR, WAVE_ERROR, 5000);
}

int qxAudioPlaybackStart(int device, int bufferCount, int rate, int msPerBuffer, WaveFillCallback fill) {
  // Cleared here as well as in the open, which returns early for a stream already playing: such a
  // stream drops its pending retirement and plays on.
  g_playback.retireCount = 0;
  return qxWaveOutOpen(&g_playback, device, bufferCount, rate, 1, 16, msPerBuffer, fill, playback_getter);
}

void qxAudioPlaybackStop(int wait) {
  // Asked for before the wait, so that returning buffers go out empty and the playback runs down
  // by itself. Without the wait, the stop below cuts off what is still queued.
  g_playback.retireCount = g_playback.bufferCount;
  // Each queued buffer comes back once more and is written empty; the last one to come
  // back empty ends the stream. Bounded by the time the queued buffers take and a margin.
  if (wait) wait_state(&g_playback, WAVE_IDLE, WAVE_STOPPING, WAVE_ERROR, 5000);
  qxWaveStreamStop(&g_playback, 0);
}

WaveStream* qxAudioCaptureStream() { return &g_capture; }
WaveStream* qxAudioPlaybackStream() { return &g_playback; }

void qxWaveInCallbackWindow(os::HWND window) { g_in_window = window; }

bool qxWaveInDeliversToWindow() { return g_in_window.load() != nullptr; }

int qxWaveInWindowMessage(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  // Other messages return 0, so the window procedure can tell that they were not handled here.
  if (message != os::WIM_OPEN && message != os::WIM_DATA && message != os::WIM_CLOSE) return 0;
  // The window message carries the device handle in wParam and the buffer's header in lParam, the
  // values the function callback gets as device and param1.
  in_callback(reinterpret_cast<os::Handle>(wParam), message, 0, static_cast<uintptr_t>(lParam), 0);
  return 1;
}

int qxWaveDeviceCount(int capture) {
  const uint32_t n = capture ? os::waveInGetNumDevs() : os::waveOutGetNumDevs();
  // Limited to the largest int, so a huge count cannot turn negative.
  return static_cast<int>(std::min<uint32_t>(n, 0x7FFFFFFF));
}

int qxWaveDeviceName(int capture, int device, char16_t* name, int chars) {
  if (name == nullptr || chars <= 0) return 0;
  // Emptied first, so that a failure from here on leaves an empty text and not the caller's old
  // one.
  name[0] = 0;
  if (device < 0 || device >= qxWaveDeviceCount(capture)) return 0;
  char16_t pname[os::MAXPNAMELEN] = {};
  os::MMRESULT rc;
  if (capture) {
    os::WAVEINCAPS caps;
    rc = os::waveInGetDevCaps(static_cast<uint32_t>(device), &caps, sizeof caps);
    std::memcpy(pname, caps.szPname, sizeof pname);
  } else {
    os::WAVEOUTCAPS caps;
    rc = os::waveOutGetDevCaps(static_cast<uint32_t>(device), &caps, sizeof caps);
    std::memcpy(pname, caps.szPname, sizeof pname);
  }
  if (rc != os::MMSYSERR_NOERROR) return 0;
  pname[os::MAXPNAMELEN - 1] = 0;  // the device's text, terminated whatever it held
  int n = 0;
  // Copies at most chars - 1 characters, which leaves room for the terminator; longer names are
  // cut.
  while (n < chars - 1 && pname[n] != 0) {
    name[n] = pname[n];
    ++n;
  }
  name[n] = 0;
  return 1;
}

int qxWaveDevicesList(int capture, char16_t (*names)[kWaveNameChars], int max) {
  if (names == nullptr || max <= 0) return 0;
  const int count = std::min({qxWaveDeviceCount(capture), max, kWaveMaxDevices});
  int listed = 0;
  for (int i = 0; i < count; ++i) {
    // The slot advances only on success, so the list has no gaps: if device 1 of three gives no
    // name, names[1] holds that of device 2.
    if (qxWaveDeviceName(capture, i, names[listed], kWaveNameChars)) ++listed;
  }
  return listed;
}

int qxWaveFormatSupported(int capture, int device, int rate) {
  if (rate <= 0) return 0;
  const os::WAVEFORMATEX f = format_of(rate, 1, 16);
  const uint32_t id = device < 0 ? os::WAVE_MAPPER : static_cast<uint32_t>(device);
  // The query flag asks about the format without opening the device, so there is no handle to
  // close.
  const os::MMRESULT rc = capture ? os::waveInOpen(nullptr, id, &f, nullptr, 0, os::WAVE_FORMAT_QUERY)
                                  : os::waveOutOpen(nullptr, id, &f, nullptr, 0, os::WAVE_FORMAT_QUERY);
  return rc == os::MMSYSERR_NOERROR ? 1 : 0;
}

unsigned qxWaveRateProbe(int capture) {
  unsigned taken = 0;
  for (unsigned i = 0; i < std::size(kWaveProbeRates); ++i) {
    // Bit i stands for entry i of kWaveProbeRates, asked of the wave mapper: if entries 0 and 2
    // are supported, the result is 5.
    if (qxWaveFormatSupported(capture, -1, kWaveProbeRates[i])) taken |= 1u << i;
  }
  return taken;
}
