// Waveform audio input and output in the shape of the handheld's wave API: a device is
// opened with a format and a callback, the client hands it buffers (headers pointing at
// its own blocks), and the device hands each one back through the callback on its driver
// thread once it has been played or filled. Reset returns every queued buffer at once,
// pause holds playback, close reports itself through the callback before it returns.
//
// Backends, chosen by AudioUse or else by the environment:
//   DUVRA_AUDIO=wav   capture from DUVRA_AUDIO_CAPTURE (a WAV file, "tone:HZ" or empty for
//                     silence), playback into DUVRA_AUDIO_PLAYBACK (a WAV file or empty),
//                     both paced in real time by the monotonic clock (the test default);
//                     "alsa" in place of either file takes that direction from ALSA
//   DUVRA_AUDIO=alsa  libasound, device DUVRA_AUDIO_DEVICE or "default"
//   DUVRA_AUDIO=null  paced like wav, silence in, nothing out
//   DUVRA_AUDIO=none  no devices at all
// Without DUVRA_AUDIO: wav when a capture or playback file is named, else alsa.
//
// Formats: PCM, 16 bits, 1 or 2 channels, 8000 to 48000 Hz. A capture file at another rate
// or with two channels is converted (mixed down, resampled linearly) as it is read.
// Playback files are written as 16-bit mono PCM at the rate of the stream that began them,
// one file per call: a playback stream's close ends its file once it played sound, and what
// plays next begins the next file, the path with "-2", "-3", ... before its extension (the
// sound player's tones and sounds go to the file in progress and end none). A capture file is
// read on from where the previous stream of the process stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/kernel/core.h"

namespace os {

using MMRESULT = uint32_t;
using HWAVEOUT = Handle;
using HWAVEIN = Handle;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
inline constexpr uint32_t CALLBACK_NULL = 0x00000;
inline constexpr uint32_t CALLBACK_WINDOW = 0x10000;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x30000;

// Callback messages; a device opened with CALLBACK_WINDOW posts the same numbers to its
// window (MM_WOM_OPEN ... MM_WIM_DATA) with the device as wParam and parameter 1 as lParam.
inline constexpr uint32_t WOM_OPEN = 0x3BB;
inline constexpr uint32_t WOM_CLOSE = 0x3BC;
inline constexpr uint32_t WOM_DONE = 0x3BD;
inline constexpr uint32_t WIM_OPEN = 0x3BE;
inline constexpr uint32_t WIM_CLOSE = 0x3BF;
inline constexpr uint32_t WIM_DATA = 0x3C0;

// Header flags.
inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

// What a device is and takes: its product name and the standard formats it plays or
// records (WAVE_FORMAT_1M16: 11025 Hz mono 16-bit, and so on).
inline constexpr uint32_t WAVE_FORMAT_1M16 = 0x00000004;
inline constexpr uint32_t WAVE_FORMAT_1S16 = 0x00000008;
inline constexpr uint32_t WAVE_FORMAT_2M16 = 0x00000040;
inline constexpr uint32_t WAVE_FORMAT_2S16 = 0x00000080;
inline constexpr uint32_t WAVE_FORMAT_4M16 = 0x00000400;
inline constexpr uint32_t WAVE_FORMAT_4S16 = 0x00000800;
inline constexpr size_t MAXPNAMELEN = 32;
struct WAVEOUTCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char16_t szPname[MAXPNAMELEN];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
  uint32_t dwSupport;
};
struct WAVEINCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char16_t szPname[MAXPNAMELEN];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
};

// One client buffer. The device owns a header from its write (or add) until it hands it
// back with WHDR_DONE set; dwBytesRecorded says how much of a capture buffer was filled.
struct WAVEHDR {
  uint8_t* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

// (device, message, instance, parameter 1, parameter 2). WOM_DONE and WIM_DATA carry the
// header as parameter 1. Runs on the device's driver thread; it may write, add, prepare
// and unprepare buffers, but must not reset or close its own device.
using WaveCallback = void (*)(Handle device, uint32_t message, uintptr_t instance,
                              uintptr_t param1, uintptr_t param2);

// Selects the backend for devices opened from now on: "wav", "alsa", "null" or "none";
// capture and playback as for the environment (null or empty: silence, discard). A null
// backend returns to the environment's choice. false for an unknown backend name.
bool AudioUse(const char* backend, const char* capture, const char* playback);
// The backend in force ("wav", "alsa", "null", "none").
const char* AudioBackendName();

uint32_t waveOutGetNumDevs();
uint32_t waveInGetNumDevs();

// The device's name and formats: "ALSA <device>" for the sound card, "WAV <file>" (or
// "WAV silence", "WAV discard") for the files, "Null"; cut to MAXPNAMELEN - 1 characters.
// MMSYSERR_BADDEVICEID for a device that does not exist, MMSYSERR_INVALPARAM without caps
// or with a size too small for it.
MMRESULT waveOutGetDevCaps(uint32_t device, WAVEOUTCAPS* caps, uint32_t size);
MMRESULT waveInGetDevCaps(uint32_t device, WAVEINCAPS* caps, uint32_t size);

// device is 0 or WAVE_MAPPER. With WAVE_FORMAT_QUERY only checks the format: the sound card
// is asked whether it takes it. With CALLBACK_WINDOW the callback argument is the window
// (a HWND cast to WaveCallback) that the notices are posted to.
MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format,
                     WaveCallback callback, uintptr_t instance, uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
// Stops playback and hands back every queued buffer (WOM_DONE) before it returns.
MMRESULT waveOutReset(HWAVEOUT device);
// WAVERR_STILLPLAYING while buffers are queued; else WOM_CLOSE, then the handle is gone.
MMRESULT waveOutClose(HWAVEOUT device);
// Both channels packed: low word left, high word right, 0xFFFF full volume. A null handle
// addresses device 0 itself: its volume is taken by playback devices as they open.
MMRESULT waveOutGetVolume(HWAVEOUT device, uint32_t* volume);
MMRESULT waveOutSetVolume(HWAVEOUT device, uint32_t volume);
// Driver-defined messages; MMSYSERR_NOTSUPPORTED unless a test hook answers them.
MMRESULT waveOutMessage(HWAVEOUT device, uint32_t message, uintptr_t param1, uintptr_t param2);

MMRESULT waveInOpen(HWAVEIN* out, uint32_t device, const WAVEFORMATEX* format,
                    WaveCallback callback, uintptr_t instance, uint32_t flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
// Stops recording and hands back every queued buffer with 0 bytes recorded (WIM_DATA).
MMRESULT waveInReset(HWAVEIN device);
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInMessage(HWAVEIN device, uint32_t message, uintptr_t param1, uintptr_t param2);

// Tests answer driver-defined messages (codec registers of some handhelds): the hook gets
// (capture 1 / playback 0, message, parameter 1, parameter 2) and returns the result.
// The device handle may be 0 (device 0 addressed by number). null removes the hook.
using WaveMessageHook = MMRESULT (*)(int capture, uint32_t message, uintptr_t param1,
                                     uintptr_t param2);
void WaveSetMessageHook(WaveMessageHook hook);

}  // namespace os
