// Picture conversions of the capture front end beside the ones its camera kinds use: the
// centring of 16-bit rows, an RGB24 picture cropped out of a larger one, RGB24 to 16-bit
// grey read from the picture's end, and packed Y U Y V to planar 4:2:0 of the same size.
//
// Plain functions on caller-owned buffers; sizes are checked and a conversion whose sizes do
// not fit writes nothing and returns 0.
#pragma once

#include <cstdint>

// A sw x sh picture of 16-bit pixels centred in a cleared (0) dw x dh one: (dw - sw) / 2
// pixels from the left, (dh - sh) / 2 from the top. 1, or 0 when the source is larger.
int qxVidCapCentre16(const uint16_t* src, int sw, int sh, uint16_t* dst, int dw, int dh);
// The dw x dh middle of a sw x sh RGB24 picture (rows of 3 bytes a pixel), from
// (sw - dw) / 2 and (sh - dh) / 2. 1, or 0 when the target is larger.
int qxVidCapCropRgb24(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh);
// A w x h RGB24 picture (B, G, R bytes) read from its last pixel back into 16-bit pixels
// of the grey of each blue byte b (red b >> 3, green (b >> 3) << 1, blue b >> 3): the
// picture turned by 180 degrees, as a bottom-up bitmap becomes top-down and mirrored.
int qxVidCapGreyFromEnd(const uint8_t* src, int w, int h, uint16_t* dst);
// Packed Y U Y V (two pixels in four bytes) to planar 4:2:0 of the same size (w and h
// even), without centring: Y as it comes, U and V of each pair of rows averaged.
int qxVidCapYuyvTo420(const uint8_t* src, int w, int h, uint8_t* dst);
