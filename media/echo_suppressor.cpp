/*
 * Judges blocks of samples by the mean magnitude left after DC removal and a high-pass filter,
 * using one process-wide state that carries over from block to block.
 */
#include "media/echo_suppressor.h"

#include <cmath>

namespace {

EchoSuppressorState gState;

// Symmetric 13-tap high-pass: a strong centre tap with small negative side taps.
const float kTaps[13] = {-0.0432f, -0.0455f, -0.0478f, -0.0501f, -0.0524f, -0.0547f, 0.82599f,
                         -0.0547f, -0.0524f, -0.0501f, -0.0478f, -0.0455f, -0.0432f};

} // namespace

void qxESinit(int level, int rate, int ms) {
    if (level == -1) level = 330;
    gState.holdLength = static_cast<int>(static_cast<int64_t>(rate) * ms / 1000);
    // A higher level gives a lower threshold: 330 gives 32767 * 670 / 1000 = 21953.
    gState.threshold = 32767 * (1000 - level) / 1000;
    gState.hold = 0;
}

int qxESprocess(int16_t* samples, int n) {
    if (samples == nullptr || n <= 0) return 0;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        float x = samples[i];
        gState.dc += 0.01f * (x - gState.dc);
        for (int k = 12; k > 0; --k) gState.fir[k] = gState.fir[k - 1];
        gState.fir[0] = x - gState.dc;
        float y = 0;
        for (int k = 0; k < 13; ++k) y += kTaps[k] * gState.fir[k];
        sum += std::fabs(y);
    }
    double mean = sum / n;
    if (mean < gState.threshold) {
        if (gState.hold <= 0) return 1;
        // Counted in whole blocks, so it may end below 0. With holdLength 800 and n 160, five
        // quiet blocks after a loud one return 0 and the sixth returns 1.
        gState.hold -= n;
        return 0;
    }
    gState.hold = gState.holdLength;
    return 0;
}

const EchoSuppressorState* qxESstate() {
    return &gState;
}
