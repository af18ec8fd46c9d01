// Reading the start of an H.263 picture: the picture start code and the source format.
#pragma once

#include <cstdint>

// Offset of the first byte-aligned picture start code (22 bits 0000 0000 0000 0000 1000 00)
// within `size` bytes, or -1.
int h263FindStartCode(const uint8_t* data, int size);

// Source format (1 sub-QCIF ... 5 16CIF) of the picture header at `data` (which starts with
// a start code), or 0 when the header is short, not baseline or names another format.
int h263SourceFormat(const uint8_t* data, int size);
