// Wave devices of the media engine: one capture and one playback stream of 16-bit PCM,
// each a fixed ring of N driver buffers handed back and forth with the device. Captured
// buffers go to a data callback and are queued again; played buffers are refilled by a
// fill callback and written again. The callbacks run on the device's driver thread.
//
// Open and stop run on the "audio" thread; the driver callbacks touch only their stream
// and the client callbacks. State 3 (stopping) is the only coordination: once set,
// returning buffers are neither passed on nor queued again.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/user/window.h"
#include "os/wave/audio.h"

enum WaveStreamState : int {
  WAVE_IDLE = 0,
  WAVE_RECORDING = 1,
  WAVE_PLAYING = 2,
  WAVE_STOPPING = 3,
  WAVE_ERROR = 4,
};

inline constexpr int kWaveMaxBuffers = 64;

struct WaveStream {
  int owner = 0;                 // stored by the capture start; not used by the stream
  std::atomic<int> open{0};      // 1 while the device is open and its buffers are queued
  std::atomic<int> state{WAVE_IDLE};
  int bufferCount = 0;           // N
  int bufferBytes = 0;
  uint8_t** buffers = nullptr;   // N PCM blocks
  os::WAVEHDR** headers = nullptr;
  std::atomic<os::HWAVEOUT> outHandle{nullptr};
  std::atomic<os::HWAVEIN> inHandle{nullptr};
  std::atomic<unsigned> submitted{0};  // playback: buffers handed to the device so far
  std::atomic<int> retireCount{0};     // playback: returning buffers still to be retired
};

// Playback fill: *length holds the block's capacity on entry and the bytes to play on
// return (0 ends the stream).
using WaveFillCallback = void (*)(uint8_t* data, unsigned* length);
using WaveDataCallback = void (*)(const uint8_t* data, unsigned length);
using WaveStreamGetter = WaveStream* (*)(os::Handle device);

int qxWaveOutOpen(WaveStream* ws, int device, int bufferCount, int rate, int channels, int bits,
                  int msPerBuffer, WaveFillCallback fill, WaveStreamGetter getter);
int qxWaveInOpen(WaveStream* ws, int device, int bufferCount, int rate, int channels, int bits,
                 int msPerBuffer, WaveDataCallback data, WaveStreamGetter getter);
// capture 0: pause, reset, close; capture 1: stop, reset, close, with a message-pumping
// sleep of 250 ms after the stop and after the reset (the window-message form of the
// capture callback gets its notices meanwhile).
void qxWaveStreamStop(WaveStream* ws, int capture);
// Retire (write empty) the next N returning playback buffers, or stop retiring.
void qxWaveOutSkipSet(WaveStream* ws, int retire);
// Reads or sets the volume of a playback device (both channels packed, 0xFFFF each at
// full): device 0 (or -1, the wave mapper), which the running playback stream follows; 0
// for a device that does not exist.
int qxWaveOutVolume(int device, unsigned* volume, int set);

// The engine's two streams (mono, 16 bits).
int qxAudioCaptureStart(int owner, int device, int bufferCount, int rate, int msPerBuffer,
                        WaveDataCallback data);
void qxAudioCaptureStop(int wait);
int qxAudioPlaybackStart(int device, int bufferCount, int rate, int msPerBuffer,
                         WaveFillCallback fill);
void qxAudioPlaybackStop(int wait);
WaveStream* qxAudioCaptureStream();
WaveStream* qxAudioPlaybackStream();

// Device enumeration and format probing (capture 1: wave-in devices, 0: wave-out devices).
inline constexpr int kWaveMaxDevices = 20;
inline constexpr int kWaveNameChars = 32;  // a device name with its terminator
// The names of the first max devices (at most kWaveMaxDevices) into names; the number of
// names written.
int qxWaveDevicesList(int capture, char16_t (*names)[kWaveNameChars], int max);
// The number of devices.
int qxWaveDeviceCount(int capture);
// The name of one device into name (chars with the terminator): 1, or 0 with name empty.
int qxWaveDeviceName(int capture, int device, char16_t* name, int chars);
// 1 when the device (or -1, the wave mapper) takes mono 16-bit PCM at the rate, else 0.
int qxWaveFormatSupported(int capture, int device, int rate);
// The rates the wave mapper is asked for, in order; the probe's bit i stands for rate i.
inline constexpr int kWaveProbeRates[4] = {8000, 11025, 16000, 22050};
unsigned qxWaveRateProbe(int capture);

// The window-message form of the capture callback: with a window set, capture devices are
// opened with CALLBACK_WINDOW and their notices are posted to it; its window procedure hands
// MM_WIM_OPEN, MM_WIM_DATA and MM_WIM_CLOSE to qxWaveInWindowMessage, which does what the
// driver-thread callback does, on the window's thread. 1 when the message was a capture
// notice. null returns to the callback function.
void qxWaveInCallbackWindow(os::HWND window);
int qxWaveInWindowMessage(os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
// true while capture notices go to a window (set by qxWaveInCallbackWindow).
bool qxWaveInDeliversToWindow();

// Shows a device warning ("No WaveOut Devices", "Warning"). It must not block: the audio
// thread calls it. The default writes the text to the standard error stream.
using WaveWarningFn = void (*)(const char* text, const char* caption);
void qxWaveSetWarning(WaveWarningFn fn);
