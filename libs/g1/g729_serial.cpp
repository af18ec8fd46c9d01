#include "libs/g1/g729_serial.h"

void g729SerialFromBytes(const uint8_t* bytes, int length, G729SerialFrame* frame) {
    int bits = length == G729_SPEECH_BYTES ? 80 : (length == G729_SID_BYTES ? 16 : 0);
    frame->words[0] = G729_SYNC;
    frame->words[1] = static_cast<uint16_t>(bits);
    for (int i = 0; i < 80; ++i) {
        bool one = i < bits && (bytes[i / 8] >> (7 - i % 8)) & 1;
        frame->words[2 + i] = one ? G729_BIT_ONE : G729_BIT_ZERO;
    }
}

int g729SerialPack(const G729SerialFrame* frame, uint8_t* out) {
    if (frame->words[0] != G729_SYNC) return 3;
    int size = static_cast<int16_t>(frame->words[1]);
    if (size > 0) {
        // The first `size` words counted from the sync word must all be set.
        int n = size < 2 + 80 ? size : 2 + 80;
        for (int i = 0; i < n; ++i) {
            if (frame->words[i] == 0) return 3;
        }
    }
    int bytes;
    int result;
    if (size == 80) {
        bytes = G729_SPEECH_BYTES;
        result = 1;
    } else if (size == 16) {
        bytes = G729_SID_BYTES;
        result = 2;
    } else {
        return 0;
    }
    for (int b = 0; b < bytes; ++b) {
        uint8_t v = 0;
        for (int k = 0; k < 8; ++k) {
            v = static_cast<uint8_t>(v << 1 | (frame->words[2 + b * 8 + k] == G729_BIT_ONE ? 1 : 0));
        }
        out[b] = v;
    }
    return result;
}
