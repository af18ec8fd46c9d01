// The system's sound player: one WAV sound at a time, from a file or a WAVE image in
// memory, played once or looped, with the call returning at once (asynchronous) or when
// the sound has ended (synchronous; a looped one ends only when stopped). A new sound or a
// stop ends the one playing, also when another thread is blocked in its synchronous play.
//
// The sound goes out through the wave-out devices of os/wave/audio.h, so the backend in force
// (ALSA, the paced WAV sink that records what it played, null) decides where it is heard.
// Sounds are copied as they start: the caller may free a memory image once the call returns.
// A file that is missing or not a WAV file of 16-bit PCM plays the system's default sound
// (a short beep) unless SND_NODEFAULT is given. A bare name without a folder is a system
// sound in "\Windows", ".wav" added when it has no extension. Every wait inside is bounded.
#pragma once

#include <cstdint>
#include <string>

#include "os/kernel/core.h"
#include "os/kernel/library.h"

namespace os {

inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_MEMORY = 0x0004;
inline constexpr DWORD SND_LOOP = 0x0008;
inline constexpr DWORD SND_NOSTOP = 0x0010;
inline constexpr DWORD SND_NOWAIT = 0x00002000;
inline constexpr DWORD SND_FILENAME = 0x00020000;

// sound: a handheld file path (char16_t text) with SND_FILENAME, a WAVE image with
// SND_MEMORY, or null to stop every sound. false when nothing could be played (no default
// allowed, no device, or SND_NOSTOP while a sound plays).
bool PlaySound(const void* sound, HMODULE module, DWORD flags);

// What the player does now, for tests and status: serial numbers count the sounds started
// in the process (0: none plays).
struct SoundStatus {
  uint64_t serial = 0;
  bool loop = false;
  bool is_default = false;   // the default sound stands in for the one asked for
  std::u16string name;       // the file path asked for, or "" for a memory image
};
SoundStatus GetSoundStatus();

// The system's beeps, played as event sounds without waiting: 0xFFFFFFFF the simple beep
// (the default sound), 0x00 "\Windows\Default.wav", 0x10 "Critical.wav", 0x20
// "Question.wav", 0x30 "Exclamation.wav", 0x40 "Asterisk.wav"; a file that is missing plays
// the default sound. false for any other type or when nothing could be played.
bool MessageBeep(uint32_t type);

}  // namespace os
