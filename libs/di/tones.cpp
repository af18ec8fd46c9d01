// Dual tones of the keypad and of call progress at 8 kHz.
//
// Each tone is a cosine generator of amplitude 30,000 at a frequency held in Q15 of the
// sample rate. A generator keeps its phase, so a tone spread over many blocks is the same
// as one long tone; a pair is set up again (phase 0) when the code changes, including a
// return to a tone after the other kind was played in between.
#include <cmath>
#include <numbers>

#include "libs/di/qx_lib_di.h"

namespace {

constexpr int kAmplitude = 30000;
constexpr int kQ15 = 32768;

// frequency / 8000 * 32768, truncated
constexpr int kRows[4] = {2854, 3153, 3489, 3854};        // 697, 770, 852, 941 Hz
constexpr int kColumns[3] = {4952, 5472, 6049};           // 1209, 1336, 1477 Hz
constexpr int kProgress[3][2] = {{1433, 1802},            // 350 + 440 Hz dial tone
                                 {1966, 2539},            // 480 + 620 Hz busy
                                 {1802, 1966}};           // 440 + 480 Hz ring-back

struct ToneGenerator {
    int relFreq = 0;     // Q15
    int phase = 0;       // next phase in Q15 of a turn, always in 0..32767
};

struct ToneState {
    ToneGenerator keypad[2];
    ToneGenerator progress[2];
    int lastKeypadCode = -1;
    int lastProgressIndex = -1;
};

ToneState g_tones;

void toneStart(ToneGenerator& g, int relFreq) {
    g.relFreq = relFreq;
    g.phase = 0;
}

// Writes n samples and advances the phase; the phase is exact in Q15, so the samples
// depend only on how many came before, not on how the calls were cut.
void toneRun(ToneGenerator& g, int16_t* out, int n) {
    const double step = 2.0 * std::numbers::pi / kQ15;
    int phase = g.phase;
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<int16_t>(std::lround(kAmplitude * std::cos(step * phase)));
        phase = (phase + g.relFreq) & (kQ15 - 1);
    }
    g.phase = phase;
}

}  // namespace

QX_EXPORT int qxGenerateDTMF(int16_t* out, int16_t* work, int code, int samples) {
    if (out == nullptr || work == nullptr || samples < 1) return QX_DI_BAD_ARG;
    ToneGenerator* pair;
    if (code >= 1 && code <= 12) {
        if (code != g_tones.lastKeypadCode) {
            toneStart(g_tones.keypad[0], kRows[(code - 1) / 3]);
            toneStart(g_tones.keypad[1], kColumns[(code - 1) % 3]);
            g_tones.lastKeypadCode = code;
        }
        g_tones.lastProgressIndex = -1;  // progress tones restart after a key tone
        pair = g_tones.keypad;
    } else if (code >= 20 && code <= 22) {
        int index = code - 20;
        if (index != g_tones.lastProgressIndex) {
            toneStart(g_tones.progress[0], kProgress[index][0]);
            toneStart(g_tones.progress[1], kProgress[index][1]);
            g_tones.lastProgressIndex = index;
        }
        g_tones.lastKeypadCode = -1;  // and key tones after a progress tone
        pair = g_tones.progress;
    } else {
        return QX_DI_BAD_ARG;
    }
    toneRun(pair[0], work, samples);
    toneRun(pair[1], out, samples);
    for (int i = 0; i < samples; ++i) {
        int sum = out[i] + work[i];
        out[i] = static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
    }
    return 0;
}

QX_EXPORT int qxDecodeDTMF(int value) {
    return value;
}

QX_EXPORT int fnQxLibDI() {
    return 47;
}
