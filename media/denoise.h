// Noise suppression of captured packets through the speexdsp preprocessor
// (denoise and dereverberation on, its own gain control and voice detection off).
#pragma once

#include <cstdint>

struct SpeexPreprocessState_;

struct DenoiseState {
    SpeexPreprocessState_* pre = nullptr; // null when none
    int blockBytes = 0;                   // packet length in bytes
};

// Creates the preprocessor for blocks of `samples` samples at `rate` when none
// exists. Returns 1 when a preprocessor exists afterwards, 0 otherwise.
int qxDenoiseCreate(DenoiseState* d, int samples, int rate);
// Runs the preprocessor over one block in place (block length as created).
void qxDenoiseProcess(DenoiseState* d, int16_t* block);
void qxDenoiseDestroy(DenoiseState* d);
