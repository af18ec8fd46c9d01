// The media engine's codec tables and the audio codec wrappers behind one dispatch by
// codec id. G.711, G.722 and GSM 06.10 are built in; G.723.1, AMR and G.729 Annex A go
// through the speech-codec library's call-throughs (media/lib_binding.h).
//
// One encoder and one decoder are active at a time. Init and exit run on the "audio"
// thread, encode on "audioTX" and decode on the wave-out driver's thread; the active flags
// and the mode words are atomic, the codecs keep one state per direction.
#pragma once

#include <cstdint>

struct MediaCodecEntry {
  char name[12];  // encoding name as used in SDP
  int payloadType;
  int codecId;
  int clock;        // Hz
  int bytesPerSec;  // encoded bytes per second
  int frameMs;      // codec frame time
};

enum MediaAudioCodecId : int {
  QX_CODEC_PCMU = 1,
  QX_CODEC_PCMA = 2,
  QX_CODEC_G722 = 3,
  QX_CODEC_G729 = 4,
  QX_CODEC_G723 = 5,
  QX_CODEC_GSM = 6,
  QX_CODEC_AMR = 7,
  QX_CODEC_GSMW = 8,
};

inline constexpr int kMediaAudioCodecs = 8;
inline constexpr int kMediaVideoCodecs = 4;
extern const MediaCodecEntry qxMediaAudioCodecs[kMediaAudioCodecs];
extern const MediaCodecEntry qxMediaVideoCodecs[kMediaVideoCodecs];

struct MediaCodecInfo {
  int frameMs;
  int bytesPerSec;
  int8_t payloadType;
  int clock;
  int mode;  // input: the codec mode the session chose
};

// Copies audio row codecId (1-8) into info and applies the mode (G.723.1 low rate, GSM
// pairs, AMR mode). 0 for an id outside the table, info untouched; else 1.
int qxMediaCodecInfoGet(int codecId, MediaCodecInfo* info);
int qxMediaVideoCodecInfoGet(int codecId, MediaCodecInfo* info);

// Looks the name up (exact, case-sensitive) and runs the codec's init. 1 when the direction
// is active afterwards (also when it already was); 0 for a name not in the table while no
// id is left at codecId.
int qxMediaEncoderInit(const char* name, int* codecId);
int qxMediaDecoderInit(const char* name, int* codecId);
void qxMediaEncoderExit(int* codecId);
void qxMediaDecoderExit(int* codecId);

// One codec frame as the session counts it (a 65-byte pair for GSM in pairs). Nothing while
// the direction is not active.
void qxMediaEncodeFrame(int codecId, const int16_t* pcm, uint8_t* out);
void qxMediaDecodeFrame(int codecId, const uint8_t* in, int16_t* pcm);

// `count` samples of the dual tone of keypad code 1-12 through the DSP library (nothing
// while it is not loaded).
int qxMediaToneGenerate(int16_t* samples, int keypadCode, int count);
int qxDtmfToneGenerate(int16_t* samples, int keypadCode, int count);

// The module's own dual-tone synthesiser at 8000 Hz: `count` samples of the row and column
// tones of a key ('0'-'9', '*', '#', 'A'-'D'), each a polynomial sine over a 16-bit phase
// accumulator. The phases run on from call to call while the key stays the same and start
// at 0 for a new key. 1, or 0 (samples untouched) for another key. One thread at a time.
int qxMediaDualToneSynth(int16_t* samples, char key, int count);
