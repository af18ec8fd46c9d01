// Exports of qxLibDI, the DSP library: dual tones of the keypad and of call progress,
// colour conversion of camera pictures, a JPEG file codec, and the echo canceller and
// noise reducer that the audio pipeline runs on its captured blocks.
//
// Plain functions with static state: one tone generator, one echo canceller, one noise
// reducer. No export takes a lock except inside the rings of the echo canceller and the
// noise reducer, so each tool is driven by one thread at a time (the echo canceller's
// far-end store may run on a second thread). The caller owns every buffer.
#pragma once

#include <cstdint>

#include "libs/qx_export.h"

// Result of a call with a null pointer or a size out of range.
inline constexpr int QX_DI_BAD_ARG = -5;

// Probe the binding calls once after binding: 47.
QX_EXPORT int fnQxLibDI();

// Dual tone of `code` (1-12 keypad: row (code-1)/3, column (code-1)%3, so 10 is star,
// 11 the 0 key, 12 hash; 20-22 dial, busy, ring-back), `samples` samples at 8 kHz into
// `out`, the lower tone generated into `work` (which must hold `samples` samples) and
// added with saturation. The tone continues its phase across calls with the same code.
// 0 done; QX_DI_BAD_ARG for another code, a null buffer or a count below 1 (nothing written).
QX_EXPORT int qxGenerateDTMF(int16_t* out, int16_t* work, int code, int samples);

// No detector is built: returns its argument.
QX_EXPORT int qxDecodeDTMF(int value);

// Three bytes a pixel (blue, green, red), rows of width*3 bytes, to planar 4:2:0
// (Y, then U at width*height, then V at width*height*5/4). Even sizes only.
// 0 done; QX_DI_BAD_ARG otherwise (nothing written).
QX_EXPORT int qxConvertRGB24toI420(const uint8_t* pixels24, uint8_t* dst, int width, int height);

// Planar 4:2:2 (Y, U at width*height, V at width*height*3/2, chroma rows width/2 wide and
// full height) to planar 4:2:0, turned by `rotation`: 0 none, 1 a quarter turn clockwise,
// 2 a quarter turn counter-clockwise, 3 half a turn, 4 mirrored left to right, 5 mirrored
// top to bottom. A quarter turn makes the frame height wide and width high. Even sizes only;
// anything else writes nothing.
QX_EXPORT void qxConvert422toI420(const uint8_t* src422, uint8_t* dst, int width, int height,
                                  int rotation);

// Planar 4:2:0 to RGB555 pixels (bit 15 clear, red in bits 14-10), rows of width pixels.
// 0 done; QX_DI_BAD_ARG for a null buffer or odd or non-positive sizes.
QX_EXPORT int qxConvertPlanar420toRGB555(const uint8_t* yuv420, uint16_t* dst, int width,
                                         int height);

// Baseline JPEG (standard tables) from a picture of three bytes a pixel (blue, green, red),
// width and height multiples of 16; the file is replaced. 1 written, 0 on any failure.
QX_EXPORT int qxJPEGencodeRGB24frameToJPEGfile(const char* path, const uint8_t* pixels24,
                                               int width, int height);
// Reads a JPEG file into three bytes a pixel (blue, green, red). On entry *width and
// *height give the caller's frame; a larger picture is refused. On success they hold the
// picture's size. 1 read, 0 on any failure (the frame may then hold part of a picture).
QX_EXPORT int qxJPEGdecodeJPEGfileToRGB24frame(const char* path, uint8_t* pixels24, int* width,
                                               int* height);

// The encoder with its choice of quantisation tables: unitTables 0 the Annex K pair (as
// the export above), 1 the all-ones pair (no quantisation beyond the transform's rounding).
int qxJPEGencodeRGB24frameWithTables(const char* path, const uint8_t* pixels24, int width,
                                     int height, int unitTables);

// 24-bit BMP files of the same pictures (three bytes a pixel, blue, green, red; any size up
// to 8192 a side). Writing replaces the file (bottom-up rows padded to four bytes); 1 written,
// 0 on any failure. Reading takes uncompressed 24-bit files, bottom-up or top-down; on entry
// *width and *height give the caller's frame, a larger picture is refused; on success they
// hold the picture's size. 1 read, 0 on any failure.
QX_EXPORT int qxBMPwriteRGB24file(const char* path, const uint8_t* pixels24, int width, int height);
QX_EXPORT int qxBMPreadRGB24file(const char* path, uint8_t* pixels24, int* width, int* height);

// Echo canceller on the pipeline's blocks (frames of 128 samples, hops of 64).
// 1 initialised (also when it already was), 0 out of memory or sizes out of range.
QX_EXPORT int qxAECinit(int blockSamples, int rate, int delaySamples, int bufferCount);
// 1, or 0 when not initialised.
QX_EXPORT int qxAECexit();
// Queues far-end samples as they are played. Returns the free bytes of the far-end ring
// when they do not fit (nothing queued), else 0.
QX_EXPORT int qxAECsaveRefBuf(const int16_t* farEnd, int count);
// Processes `count` captured samples in place: 1 when the block now holds output (or was
// passed through unchanged), 0 when nothing was done (block unchanged).
QX_EXPORT int qxAECoperate(int16_t* mic, int count);

// Noise reducer on the pipeline's blocks (frames of 128 samples, hops of 64).
QX_EXPORT int qxNCinit(int rate);
QX_EXPORT int qxNCexit();
QX_EXPORT int qxNCoperate(int16_t* pcm, int count);
