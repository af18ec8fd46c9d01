// The file side of the paced wave backend: WAV files read for capture (or a tone
// generator, or silence) and written for playback. A capture file is read as it plays, a few
// thousand frames ahead, never whole. Within one process a capture path is read on from where
// its previous stream stopped.
//
// A playback path is written in takes, one file each: a stream (a call's sound) writes into the
// take in progress, and its close, once it wrote sound, ends that take; the next sound played
// begins the next take in a new file. Take 1 is the path itself, take n has "-n" before the
// extension (played.wav, played-2.wav, ...). The sound player's devices (opened under
// SoundOpen) write into the take in progress and end none, so a call's ring-back and key tones
// share its file. The samples reach the file in runs of about a tenth of a second, and at once
// when a device's playback goes idle or closes; the header's sizes always match the samples
// in the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os::audiofiles {

// A WAV file's PCM as 16-bit samples, channels interleaved.
struct WavData {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;
};

// Reads a RIFF/WAVE file of 16-bit PCM (format 1, or extensible with the PCM sub-format).
// Every size in the file is checked against the file itself. false with a message in
// `error` for anything else.
bool read_wav(const std::string& path, WavData* out, std::string* error);
// Writes 16-bit PCM as a WAV file; false on an I/O error.
bool write_wav(const std::string& path, const WavData& data);

class CaptureSource {
 public:
  // source: a WAV file path, "tone:HZ" (a sine at half of full scale) or "" (silence).
  // The samples come out mono at `rate`. null with a message in `error`.
  static std::unique_ptr<CaptureSource> open(const std::string& source, uint32_t rate,
                                             std::string* error);
  virtual ~CaptureSource() = default;
  // Writes `frames` frames of `channels` samples (the same value in each channel).
  virtual void read(int16_t* out, uint32_t frames, uint16_t channels) = 0;
  virtual void skip(uint32_t frames) = 0;
  // A file's next frame to be read and its rate; false for a generator or silence.
  virtual bool position(uint64_t* /*frame*/, uint32_t* /*rate*/) const { return false; }
};

class PlaybackSink {
 public:
  static std::unique_ptr<PlaybackSink> open(const std::string& path, uint32_t rate,
                                            std::string* error);
  virtual ~PlaybackSink() = default;
  // Bytes of interleaved 16-bit PCM; a second channel is dropped.
  virtual void write(const uint8_t* data, uint32_t bytes, uint16_t channels) = 0;
  virtual void silence(std::chrono::steady_clock::duration length, uint32_t rate) = 0;
  // The file frame the next sample played takes and the file's rate; false without a file.
  virtual bool position(uint64_t* frame, uint32_t* rate) const = 0;
  // Writes what was played and is still held back to the file (the file is written in runs
  // of about a tenth of a second; a sink's close writes what it holds too).
  virtual void flush() = 0;
};

// The file of take `take` (1, 2, ...) of a playback path.
std::string take_path(const std::string& path, int take);

// While one lives on a thread, the playback sinks that thread opens are the sound player's.
class SoundOpen {
 public:
  SoundOpen();
  ~SoundOpen();
  SoundOpen(const SoundOpen&) = delete;
  SoundOpen& operator=(const SoundOpen&) = delete;
};

// Forgets the read positions and written files of the process (tests start afresh).
void forget_all();

}  // namespace os::audiofiles
