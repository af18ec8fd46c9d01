// Memory, bit-buffer and string helpers, and the two conversions between 8-bit texts
// (UTF-8, the system code page here) and UTF-16 that every module uses at its edges.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts at most n - 1 characters and a terminator into out (n in UTF-16 units);
// invalid bytes become U+FFFD; a text that does not fit is cut at a whole character.
// out starts empty, so a null input leaves an empty text. Returns out.
char16_t* qxStrToWide(char16_t* out, const char* text, int n);
// The reverse, n in bytes; a character that does not fit whole is left out. Returns out.
char* qxWideToStr(char* out, const char16_t* text, int n);

// A zeroed block of at least `size` bytes at an address that is a multiple of 8: 1, or 0
// with *block null. The byte before the block holds its offset from the allocation (1-8).
int qxAlignedAlloc(void** block, size_t size);
// Frees a block from qxAlignedAlloc and sets *block to null; 1.
int qxAlignedFree(void** block);

// Shifts `count` bytes left in place by `shift` bits (0-7), the last byte filled with zero
// bits; returns 8 - shift. A shift outside 0-7 changes nothing.
int qxBitShiftLeft(uint8_t* bytes, int count, int shift);

// 1 for a null or empty text, else 0.
int qxStrIsEmpty(const char* text);

// Output buffers of the splitters: 260 characters each (tokens cut at 259).
inline constexpr int QX_SPLIT_FIELD = 260;
// Splits on blank, ";", ",", line feed, carriage return and tab into at most `count`
// outputs; the token "empty" gives an empty output. Returns the number of outputs filled.
int qxStrSplit(const char* text, char (*out)[QX_SPLIT_FIELD], int count);
// The same for UTF-16 with the separators given by the caller.
int qxWstrSplit(const char16_t* text, char16_t (*out)[QX_SPLIT_FIELD], const char16_t* separators,
                int count);
