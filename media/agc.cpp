#include "media/agc.h"

namespace {

constexpr int kQuietPeak = 800;      // a block whose peak is at most this is quiet
constexpr int64_t kBackOff = 62259;  // 0.95 in Q16

constexpr int kAimShift = 2;         // the speaking level: a quarter of the target level
constexpr int kUnity = 65536;

int gainFor(const AgcState* s) {
    return static_cast<int>((static_cast<int64_t>(s->target / s->peak) * kBackOff) >> 16);
}

// The gain a voiced block moves towards: the one that brings its peak to the speaking level,
// and never below 1.0 (a voice that is loud enough is left as it is).
int wantedFor(const AgcState* s) {
    const int wanted =
        static_cast<int>((static_cast<int64_t>((s->target >> kAimShift) / s->peak) * kBackOff) >> 16);
    return wanted > kUnity ? wanted : kUnity;
}

} // namespace

void qxAGCinit(AgcState* s, float level) {
    if (s == nullptr) return;
    if (level > 1.0f) level = 1.0f;
    if (!(level >= 0.5f)) level = 0.5f;
    s->peak = 1;
    s->blockCount = 0;
    s->gain = 65536;
    s->quietBlocks = 0;
    s->target = static_cast<int>(level * 2147418112.0);
}

void qxAGCprocess(AgcState* s, int16_t* samples, int n, int* voice) {
    if (s == nullptr || samples == nullptr) return;
    if (s->peak < 1) s->peak = 1;
    for (int i = 0; i < n; ++i) {
        int x = samples[i];
        int mag = x < 0 ? -x : x;
        if (mag > s->peak) s->peak = mag;
        ++s->blockCount;

        if (static_cast<int64_t>(s->gain) * mag > s->target) {
            // This sample would pass the target: take 0.95 of the gain that brings
            // the block's peak to it, at once.
            s->gain = gainFor(s);
            s->quietBlocks = 0;
        } else if (s->blockCount >= kAgcBlockSamples) {
            // A block that ended on a back-off sample completes on the next one, so
            // the block always closes.
            if (s->peak > kQuietPeak) {
                if (voice) *voice = 1;
                int wanted = wantedFor(s);
                if (s->quietBlocks > 40)
                    s->gain += (wanted - s->gain) >> 2;
                else
                    s->gain += (wanted - s->gain) / 20;
                s->quietBlocks = 0;
            } else {
                if (voice) *voice = 0;
                ++s->quietBlocks;
                if (s->gain > 65536 && s->quietBlocks >= 20)
                    s->gain = static_cast<int>((static_cast<int64_t>(s->gain) * kBackOff) >> 16);
            }
            s->peak = 1;
            s->blockCount = 0;
        }
        int64_t y = (static_cast<int64_t>(x) * s->gain) >> 16;
        samples[i] = static_cast<int16_t>(y > 32767 ? 32767 : (y < -32768 ? -32768 : y));
    }
}

void qxAGCexit(AgcState*) {}
