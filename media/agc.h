// Automatic gain control for the captured voice: raises quiet speech until the peak of each
// 800-sample block reaches a speaking level (a quarter of the target level, about -13 dB of
// full scale with the pipeline's 0.9), never lowers a voice that is already there (the gain
// stays at or above 1.0 between back-offs), backs off at once when a sample would pass the
// target level, and lowers a raised gain slowly during long quiet stretches. Aiming the
// blocks at the target level itself drove every voice to 0.86 of full scale: a steady tone at
// -15 dB RMS was sent three times as loud, close to clipping.
#pragma once

#include <cstdint>

constexpr int kAgcBlockSamples = 800;

struct AgcState {
    int peak = 1;        // largest magnitude of the current block
    int blockCount = 0;  // samples in the current block
    int gain = 65536;    // Q16, 65536 = 1.0
    int target = 0;      // Q16 target level: level * 32767 * 65536; no sample passes it
    int quietBlocks = 0; // consecutive quiet blocks
};

// level is clamped to 0.5..1.0 (fraction of full scale).
void qxAGCinit(AgcState* s, float level);
// Processes n samples in place; *voice is written at each block end (1 voiced, 0 quiet).
void qxAGCprocess(AgcState* s, int16_t* samples, int n, int* voice);
void qxAGCexit(AgcState* s);
