// The G.729 serial frame of ITU-T G.192: 16-bit words, the sync word 0x6B21, the size word
// (80 speech, 16 silence, 0 untransmitted), then one word per bit (0x0081 one, 0x007F zero).
#pragma once

#include <cstdint>

inline constexpr int G729_SPEECH_BYTES = 10;
inline constexpr int G729_SID_BYTES = 2;
inline constexpr uint16_t G729_SYNC = 0x6B21;
inline constexpr uint16_t G729_BIT_ONE = 0x0081;
inline constexpr uint16_t G729_BIT_ZERO = 0x007F;

struct G729SerialFrame {
    uint16_t words[2 + 80];  // sync, size, bits
};

// Builds the serial frame of `length` coded bytes (10 speech, 2 silence, 0 none; any other
// length gives an untransmitted frame).
void g729SerialFromBytes(const uint8_t* bytes, int length, G729SerialFrame* frame);

// Packs a serial frame most significant bit first: 1 speech (10 bytes written), 2 silence
// (2 bytes), 0 nothing to send (another size), 3 malformed (bad sync word, or a zero word
// among the first `size` words; nothing written).
int g729SerialPack(const G729SerialFrame* frame, uint8_t* out);
