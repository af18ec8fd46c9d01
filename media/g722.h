// G.722 sub-band ADPCM at 64 kbit/s: 16 kHz 16-bit samples, one byte per pair
// (bits 0-5 lower-band code, bits 6-7 upper-band code). One static encoder and one
// static decoder; they share no variable, so they may run on different threads.
#pragma once

#include <cstdint>

// ADPCM state of one sub-band.
struct G722Band {
    int s = 0;      // predictor output
    int sz = 0;     // zero-section output
    int r[3] = {};  // reconstructed signal, [1] and [2] the two past
    int a[3] = {};  // pole coefficients a[1], a[2]
    int p[3] = {};  // partial reconstructed signal, [1] and [2] the two past
    int d[7] = {};  // quantised difference, [1..6] the six past
    int b[7] = {};  // zero coefficients b[1..6]
    int nb = 0;     // log scale factor
    int det = 0;    // scale factor
};

struct G722State {
    // Quadrature mirror filter history of the last 12 pairs, oldest first, split into
    // the first and second value of each pair: the input samples for the encoder, the
    // band sum and difference for the decoder.
    int16_t xa[12] = {};
    int16_t xb[12] = {};
    G722Band band[2];   // 0 lower, 1 upper
};

void qxG722Init();
int qxG722Exit(int value);
// samples must be even; writes samples / 2 bytes.
void qxG722Encode(const int16_t* pcm, uint8_t* out, int samples);
// Reads samples / 2 bytes; writes samples samples.
void qxG722Decode(const uint8_t* in, int16_t* pcm, int samples);

// Read-only views of the two states, for diagnostics.
const G722State* qxG722EncoderState();
const G722State* qxG722DecoderState();
