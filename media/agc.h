// Automatic gain control for the captured voice: keeps the peak of each 800-sample
// block near a target level, backs off at once when a sample would exceed it, and
// lowers a raised gain slowly during long quiet stretches.
#pragma once

#include <cstdint>

constexpr int kAgcBlockSamples = 800;

struct AgcState {
    int peak = 1;        // largest magnitude of the current block
    int blockCount = 0;  // samples in the current block
    int gain = 65536;    // Q16, 65536 = 1.0
    int target = 0;      // Q16 target level: level * 32767 * 65536
    int quietBlocks = 0; // consecutive quiet blocks
};

// level is clamped to 0.5..1.0 (fraction of full scale).
void qxAGCinit(AgcState* s, float level);
// Processes n samples in place; *voice is written at each block end (1 voiced, 0 quiet).
void qxAGCprocess(AgcState* s, int16_t* samples, int n, int* voice);
void qxAGCexit(AgcState* s);
