// Echo suppressor: high-passes the far-end signal and reports whether it is loud
// enough (or was within the hold time) that the near end should be muted.
#pragma once

#include <cstdint>

struct EchoSuppressorState {
    float dc = 0;          // DC estimate
    float fir[13] = {};    // filter history
    int hold = 0;          // hold counter, samples
    int holdLength = 0;    // samples
    int threshold = 0;     // mean absolute level
};

// level in 1/1000 of full scale below which the signal counts as quiet (-1: 330).
void qxESinit(int level, int rate, int ms);
// Returns 1 while suppressing (quiet after the hold ran out), else 0.
int qxESprocess(int16_t* samples, int n);
const EchoSuppressorState* qxESstate();
