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

// The samples from `from` on that leave the gain alone, as the loop below takes them: fewer
// than end the current block, up to the first that would pass the target. Their largest
// magnitude joins the peak, and each is scaled in 32 bits: the product stays within the
// target, below 2^31, so neither it nor the result (within 32767) needs more or a clamp.
// Returns how many it took.
int steadyRun(AgcState* s, int16_t* samples, int from, int n) {
    const int room = kAgcBlockSamples - 1 - s->blockCount;
    const int gain = s->gain;
    if (room <= 0 || gain <= 0) return 0;
    const int end = room < n - from ? from + room : n;
    const int limit = s->target / gain;  // gain * mag > target exactly when mag > limit
    int most = 0, i = from;
    // Eight at a time while all eight stay within the limit, then one at a time.
    for (; i + 8 <= end; i += 8) {
        int most8 = 0;
        for (int k = i; k < i + 8; ++k) {
            const int mag = samples[k] < 0 ? -samples[k] : samples[k];
            most8 = mag > most8 ? mag : most8;
        }
        if (most8 > limit) break;
        most = most8 > most ? most8 : most;
    }
    for (; i < end; ++i) {
        const int mag = samples[i] < 0 ? -samples[i] : samples[i];
        if (mag > limit) break;
        most = mag > most ? mag : most;
    }
    if (most > s->peak) s->peak = most;
    s->blockCount += i - from;
    for (int k = from; k < i; ++k) samples[k] = static_cast<int16_t>((samples[k] * gain) >> 16);
    return i - from;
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
        if (const int run = steadyRun(s, samples, i, n)) {
            i += run - 1;
            continue;
        }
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
