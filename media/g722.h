// G.722 sub-band ADPCM at 64 kbit/s: 16 kHz 16-bit samples, one byte per pair
// (bits 0-5 lower-band code, bits 6-7 upper-band code). One static encoder and one
// static decoder; they share no variable, so they may run on different threads.
#pragma once

#include <cstdint>

// ADPCM state of one sub-band.
struct G722Band {
    int s = 0;      // predictor output
    int sp = 0;     // pole-section output
    int sz = 0;     // zero-section output
    int r[3] = {};  // reconstructed signal, current and two past
    int a[3] = {};  // pole coefficients
    int ap[3] = {};
    int p[3] = {};  // partial reconstructed signal
    int d[7] = {};  // quantised difference, current and six past
    int b[7] = {};  // zero coefficients
    int bp[7] = {};
    int sg[7] = {};
    int nb = 0;     // log scale factor
    int det = 0;    // scale factor
};

struct G722State {
    int x[24] = {};     // quadrature mirror filter history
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
