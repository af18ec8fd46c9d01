// Exports of qxLibG1, the speech-codec library: G.723.1, AMR-NB (eight modes with DTX)
// and G.729 Annex A with Annex B silence frames, as byte frames at 8 kHz.
//
// One static state per codec and direction: each direction of each codec is driven by one
// thread at a time; an encoder and a decoder may run on two threads. The caller owns
// every buffer. Results are status codes: 0 ok, -4 no memory, -5 bad argument, except
// where a function says otherwise.
#pragma once

#include <cstdint>

#include "libs/qx_export.h"

inline constexpr int QX_G1_OK = 0;
inline constexpr int QX_G1_NO_MEMORY = -4;
inline constexpr int QX_G1_BAD_ARG = -5;
inline constexpr int QX_G1_BAD_FRAME = -8;

// Probe the binding calls once: fills info[0..3] with 48, 1, 1, 0.
QX_EXPORT void fnQxLibG1(int* info);

// G.723.1, 240 samples (30 ms) a frame. Frames are 24 bytes (6.3 kbit/s), 20 (5.3 kbit/s),
// 4 (silence) or 1 (untransmitted); the type is in the two low bits of the first byte
// (0, 1, 2, 3 in that order).
// Resets both states; 0, or -4 when a codec cannot be made.
QX_EXPORT int qxLibiG723init();
// One frame of 240 samples. Only the 6.3 kbit/s rate is built: rateSel non-zero (5.3 kbit/s)
// is refused with -5. Speech frames only (no silence frames), whatever vadOff says.
// The fifth argument is ignored. 0, or -5 (nothing written).
QX_EXPORT int qxLibiG723encode(const int16_t* pcm, uint8_t* out, int rateSel, int vadOff,
                               int unused);
// Decodes one frame, whose size comes from its first byte (the caller's block holds that
// many bytes), into 240 samples. `rate` is ignored. 0 ok, -5 before init or for a null
// pointer, -8 for a frame the decoder refuses (240 samples of silence written).
QX_EXPORT int qxLibiG723decode(const uint8_t* frame, int16_t* pcm, int rate);

// AMR-NB, 160 samples (20 ms) a frame. A frame is the speech bits of its mode in the order
// of TS 26.101, most significant bit first, zero-padded: 12, 13, 15, 17, 19, 20, 26, 31 bytes
// for modes 0-7, 5 bytes for a silence descriptor, nothing for no data. No header byte.
// Initialises the encoder with (dtx, vadOption) and the decoder; the encoder takes only
// dtx 0, or dtx 1 with vadOption 1 or 2, and is otherwise left as it was (not reported).
// Returns the decoder's status (0, or -4).
QX_EXPORT int qxLibGSMAMRinit(int dtx, int vadOption);
// Encodes 160 samples in `mode` 0-7. On entry *dtxInFrameTypeOut is the DTX switch, on
// return the frame type written (0-7 the mode, 8 silence descriptor, 15 no data).
// 0, or -5 for a mode outside 0-7, a null pointer or an encoder never initialised
// (nothing written, the word unchanged).
QX_EXPORT int qxLibGSMAMRencEncode(const int16_t* pcm, uint8_t* out, int mode,
                                   int* dtxInFrameTypeOut, int vadOption);
// Decodes one frame of type `frameType` (0-7 speech of that mode, 8 silence descriptor,
// anything else no data) into 160 samples; *mode gets the mode of the last speech frame.
// The caller's block holds the frame's bytes for its type. 0, or -5 before init or for a
// null pointer.
QX_EXPORT int qxLibGSMAMRdecDecode(const uint8_t* bits, int16_t* pcm, int* mode, int frameType);

// Wide-band AMR is not built: each returns -5 and does nothing.
QX_EXPORT int qxLibGSMAMRWBinit(int dtx, int vadOption);
QX_EXPORT int qxLibGSMAMRWBexit();
QX_EXPORT int qxLibGSMAMRWBencEncode(const int16_t* pcm, uint8_t* out, int mode,
                                     int* dtxInFrameTypeOut, int vadOption);
QX_EXPORT int qxLibGSMAMRWBdecDecode(const uint8_t* bits, int16_t* pcm, int* mode,
                                     int frameType);

// G.729 Annex A, 80 samples (10 ms) a frame; 10 bytes of speech or 2 bytes of an Annex B
// silence frame, most significant bit first.
// Makes the encoder (voice activity detection and silence frames on) and the decoder;
// a second init releases the first ones. 0, or -4.
QX_EXPORT int qxLibG729Ainit();
// Releases both; 0 (also when nothing was made).
QX_EXPORT int qxLibG729Aexit();
// 1 speech frame written (10 bytes), 2 silence frame written (2 bytes), 0 nothing to send,
// 3 malformed frame (nothing written); -5 before init or for a null pointer.
QX_EXPORT int qxLibG729AencEncode(const int16_t* pcm, uint8_t* out);
// Decodes 10 bytes as one speech frame into 80 samples. 0, or -5 before init or for a
// null pointer.
QX_EXPORT int qxLibG729AdecDecode(const uint8_t* frame, int16_t* pcm);
