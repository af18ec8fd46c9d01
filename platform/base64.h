// Base64 (RFC 2045 alphabet) for picture bodies.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes `text` into out[capacity]: 1 with *count bytes written, 0 when the text holds a
// character outside the alphabet or needs more than `capacity` bytes. Line breaks and
// other control characters are passed over; "=" is skipped; a blank is invalid. Leftover
// bits of a last partial group are dropped.
int qxBase64Decode(const char* text, uint8_t* out, size_t capacity, size_t* count);

// Encodes `size` bytes: lines of 72 characters ended by CR LF, "=" padding, a final CR LF
// and a zero byte. 1 with *length = characters of the alphabet and "=" plus 3; 0 when the
// text does not fit in out[capacity] (out is then an empty text when capacity > 0).
int qxBase64Encode(const uint8_t* bytes, size_t size, char* out, size_t capacity, size_t* length);
