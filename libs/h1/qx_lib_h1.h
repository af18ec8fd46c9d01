// Exports of qxLibH1, the H.263 baseline library: one decoder fed from a linear buffer of
// received coded bytes, one encoder with constant quantisers or rate control.
//
// Frames are planar 4:2:0 with 8-bit samples: Y (width*height bytes), then U and V
// (width*height/4 bytes each), without gaps. Picture formats: 1 sub-QCIF 128x96, 2 QCIF
// 176x144, 3 CIF 352x288, 4 4CIF 704x576, 5 16CIF 1408x1152.
//
// The decoder is driven by one thread at a time and so is the encoder; they may run on
// two threads. The caller owns every buffer.
#pragma once

#include <cstdint>

#include "libs/qx_export.h"

// Size of the decoder's input buffer: coded bytes not yet decoded never exceed it.
inline constexpr int QX_H263_INPUT_BYTES = 242144;

// Probe the binding calls once: 49.
QX_EXPORT int fnQxLibH1();

// Makes the input buffer (once per decoder); 1, or 0 out of memory.
QX_EXPORT int qxH263decInit();
// Appends coded bytes; 1 appended, 0 when they do not fit, len is negative or there is no
// input buffer (nothing appended).
QX_EXPORT int qxH263PutData2buf(const uint8_t* data, int len);
// Decodes the next whole picture (from one picture start code to the next) of the buffered
// bytes into yuvOut, which holds `capacity` bytes. 1: the picture is written and *width
// holds its width. 0: no whole picture buffered, the decoder refused the bytes, or the
// picture does not fit `capacity` (nothing written); *width is 0. *flag is set to 0.
QX_EXPORT int qxH263decode(int* width, uint8_t* yuvOut, int capacity, int* flag);
// Releases the decoder and its input buffer; 1.
QX_EXPORT int qxH263decExit();

// Makes the encoder for `format` 1-5: quant1 codes intra pictures and quant2 the others
// (1-31), unless rateControl is non-zero, when bitRate (bit/s) steers the quantiser.
// 1 made, 0 refused (nothing kept).
QX_EXPORT int qxH263EncInit(int format, int unused, int quant1, int quant2, int rateControl,
                            int bitRate);
// Records the values for the parameter record; the running encoder keeps its own. 1.
QX_EXPORT int qxH263EncSetCaps(int unused1, int unused2, int quant1, int quant2, int rateControl,
                               int bitRate);
// Codes one picture of the encoder's format into `out`, which must hold width*height*3
// bytes; *len gets the coded byte count, *flag 0. 1 coded, 0 failure (nothing copied).
QX_EXPORT int qxH263EncEncode(const uint8_t* yuv420, uint8_t* out, int* len, int* flag);
// Releases the encoder; 1.
QX_EXPORT int qxH263EncExit();

// ---- Further routines of the library that no path of the phone uses ----

// A second linear input buffer of QX_H263_INPUT2_BYTES, filled by the rule of
// qxH263PutData2buf. Init makes it zeroed (once): 1, or 0 out of memory.
inline constexpr int QX_H263_INPUT2_BYTES = 262144;
QX_EXPORT int qxH263Input2Init();
// Appends coded bytes: 0 appended, -4 when they do not fit, len is negative or there is no
// buffer (nothing appended).
QX_EXPORT int qxH263Input2Put(const uint8_t* data, int len);
// The unread bytes of the second buffer (null and 0 when it does not exist).
QX_EXPORT const uint8_t* qxH263Input2Data(int* unread);
// Releases the second buffer; 1.
QX_EXPORT int qxH263Input2Exit();

// Luminance post-filter over a width x height plane: every interior sample becomes
// (6c - up - down - left - right) / 2 limited to 16..255; the border rows and columns are
// copied. `in` and `out` must not overlap. 1 filtered, 0 for a null plane or a size below
// 1 x 1 (nothing written).
QX_EXPORT int qxH263PostFilterLuma(const uint8_t* in, uint8_t* out, int width, int height);
