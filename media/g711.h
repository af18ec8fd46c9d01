// G.711 A-law and mu-law conversions of 16-bit linear samples, and the direct
// transcodings between the two laws. Pure functions without state.
#pragma once

#include <cstdint>

uint8_t qxG711LinearToAlaw(int sample);
int qxG711AlawToLinear(uint8_t code);
uint8_t qxG711LinearToUlaw(int sample);
int qxG711UlawToLinear(uint8_t code);
uint8_t qxG711AlawToUlaw(uint8_t code);
uint8_t qxG711UlawToAlaw(uint8_t code);

// Index of the first of the 8 segment ends not below value, or 8 when value exceeds all.
int qxG711Search(int value, const int16_t ends[8]);

extern const int16_t qxG711AlawSegEnd[8];
extern const int16_t qxG711UlawSegEnd[8];
