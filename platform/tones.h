// Call-progress tones and event sounds through the system's sound player (os/wave/sound.h).
//
// The tone player loops one tone of its table, or one sound file, on its thread "lineTone"
// until it is stopped. A tone is one period built as a WAVE image in memory (8000 Hz, 16-bit
// mono): the tone from the DSP library's generator for the tone-on time, silence to the end
// of the period. Event sounds are the files the user chose for the notification classes.
//
// Start and stop run on the user-interface thread or the ring-media fetch thread. A stop
// ends the tone (also one started on another thread) and waits for "lineTone" at most
// 2000 ms; a start right after it is accepted. Tones and event sounds share the one sound
// player, so stopping either stops both.
#pragma once

#include <cstdint>

struct ToneEntry {
  int code;            // tone code of the generator (20 dial, 21 busy/reorder, 22 ringback)
  uint32_t period_ms;  // length of one period
  int cadence;         // 1: tone-on time, then silence; 0: tone for the whole period
  uint32_t on_ms;
};

inline constexpr int QX_TONE_DIAL = 0;
inline constexpr int QX_TONE_BUSY = 1;
inline constexpr int QX_TONE_REORDER = 2;
inline constexpr int QX_TONE_RINGBACK = 3;
inline constexpr int QX_TONE_COUNT = 4;
inline constexpr uint32_t QX_WAVE_HEADER_BYTES = 44;

// The table row of an index, or null outside 0-3.
const ToneEntry* qxLineToneEntry(int index);

// Mode 0 loops the tone of table row `index`; mode 1 loops the sound file at `path`
// (UTF-16, at most 260 characters). 1 when "lineTone" started; 0 while a tone or file
// plays, for an index outside the table, a missing path, or when the thread could not start.
int qxLineToneStart(int mode, const char16_t* path, int index);
// Stops every sound and the "lineTone" thread; 1.
int qxLineToneStop();
// 1 from a start until "lineTone" has ended.
int qxLineTonePlaying();

// Writes the 44-byte WAVE header for an image of `image_size` bytes into `buffer` and asks
// the generator for `on_samples` samples of tone `code` right after it (fewer when the image
// has no room for them). The rest of the buffer is left as it is (the caller clears it).
// 1 when written, 0 for an image smaller than its header or no buffer.
int qxLineToneWaveBuild(int code, int on_samples, uint32_t image_size, uint8_t* buffer);

// With sounds enabled: no event stops every sound; an event plays its file
// ("\windows\<Wave>.wav", Wave from HKEY_CURRENT_USER "ControlPanel\Notifications\<event>",
// default "default") at once, looped when asked. With sounds disabled: nothing at all.
void qxEventSoundPlay(const char16_t* event, int enabled, int loop);

// Starts the system's sounds applet; 1 when it started.
int qxCtlPanelSoundsOpen();
