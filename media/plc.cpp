/*
 * Conceals lost audio frames by repeating the last pitch period of the sound, fading it to
 * silence, and blending back when real audio returns. After one qxPLCinit, frames must come in
 * playout order, good ones to qxPLCput and lost ones to qxPLCadjust. Both work in place on the
 * frame and add the result to one history ring, from which the first loss of a run takes its pitch
 * period. eraseCount carries the run's length from one call to the next.
 */
#include "media/plc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFadeSamples = 400; // 1 / 0.0025: samples until the fade reaches 0

// Rounds away from zero and saturates to 16 bits.
int16_t round16(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return static_cast<int16_t>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

void appendHistory(PlcState* p, const int16_t* frame, int n) {
    if (n <= 0) return;
    if (n >= kPlcHistory) {
        std::memcpy(p->history, frame + (n - kPlcHistory), sizeof(p->history));
        p->historyPos = 0;
        return;
    }
    // The ring takes the frame in at most two runs: up to its end, then from its start.
    const int first = n < kPlcHistory - p->historyPos ? n : kPlcHistory - p->historyPos;
    std::memcpy(p->history + p->historyPos, frame, static_cast<size_t>(first) * sizeof(int16_t));
    std::memcpy(p->history, frame + first, static_cast<size_t>(n - first) * sizeof(int16_t));
    p->historyPos = (p->historyPos + n) % kPlcHistory;
}

// Brings the ring into order (oldest first) so that h[279] is the newest sample.
void rotateHistory(PlcState* p) {
    if (p->historyPos == 0) return;
    int16_t tmp[kPlcHistory];
    for (int i = 0; i < kPlcHistory; ++i) tmp[i] = p->history[(p->historyPos + i) % kPlcHistory];
    std::memcpy(p->history, tmp, sizeof(tmp));
    p->historyPos = 0;
}

// Compares 160 samples with those `lag` later and picks the lag with the smallest sum of absolute
// differences. A tie keeps the shortest lag, so an all-zero history gives kPlcMinPitch. The ring
// must be in order first.
int findPitch(const int16_t* h) {
    int best = kPlcMinPitch;
    long bestSum = -1;
    for (int lag = kPlcMinPitch; lag <= kPlcMaxPitch; ++lag) {
        long sum = 0;
        for (int i = 0; i < 160; ++i) sum += std::abs(h[lag + i] - h[i]);
        if (bestSum < 0 || sum < bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

} // namespace

void qxPLCinit(PlcState* p) {
    if (p != nullptr) std::memset(p, 0, sizeof(*p));
}

int qxPLCput(PlcState* p, int16_t* frame, int n) {
    if (p == nullptr || frame == nullptr || n <= 0) return n > 0 ? n : 0;
    if (p->eraseCount > 0 && p->pitch >= kPlcMinPitch) {
        // The level the fade has reached: 1 - 160/400 = 0.6 after 160 concealed samples. With l =
        // 10 the first sample then mixes 0.54 of the pitch buffer with 0.1 of the frame, and the
        // tenth is the frame alone.
        double a = 1.0 - p->eraseCount * (1.0 / kFadeSamples);
        if (a < 0) a = 0;
        int l = p->pitch / 4;
        if (l > n) l = n;
        double f = (1.0 - 1.0 / l) * a;
        double w = 1.0 / l;
        for (int i = 0; i < l; ++i) {
            frame[i] = round16(p->pitchBuffer[p->pitchPos] * f + frame[i] * w);
            f -= a / l;
            if (f < 0) f = 0;
            w += 1.0 / l;
            if (++p->pitchPos >= p->pitch) p->pitchPos = 0;
        }
    }
    p->eraseCount = 0;
    appendHistory(p, frame, n);
    return n;
}

int qxPLCadjust(PlcState* p, int16_t* frame, int n) {
    if (p == nullptr || frame == nullptr || n <= 0) return n > 0 ? n : 0;
    int j = 0;
    // The fade in steps of 1/400: `left` steps remain before silence.
    int left;
    if (p->eraseCount == 0) {
        rotateHistory(p);
        const int16_t* h = p->history;
        p->pitch = findPitch(h);
        int pitch = p->pitch;
        int overlap = pitch / 4;
        for (int i = 0; i < pitch - overlap; ++i) p->pitchBuffer[i] = h[kPlcHistory - pitch + i];
        // The last quarter slides over to the period before, so the buffer repeats without a jump:
        // at a pitch of 40 it ends on h[239], the sample just before its start, h[240].
        for (int i = pitch - overlap, k = 1; i < pitch; ++i, ++k) {
            float w = static_cast<float>(k) / overlap;
            p->pitchBuffer[i] = h[kPlcHistory - pitch + i] * (1.0f - w) + h[kPlcHistory - 2 * pitch + i] * w;
        }
        // Blend from the newest history backwards into the pitch period.
        for (; j < overlap && j < n; ++j) {
            double w = static_cast<double>(j + 1) / overlap;
            double keep = 1.0 - w > 0 ? 1.0 - w : 0.0;
            frame[j] = round16(h[kPlcHistory - 1 - j] * keep + p->pitchBuffer[j] * w);
        }
        p->pitchPos = overlap % pitch;
        left = kFadeSamples;
    } else {
        left = kFadeSamples - p->eraseCount;
    }
    for (; j < n; ++j) {
        if (left <= 0 || p->pitch < kPlcMinPitch) {
            frame[j] = 0;
            continue;
        }
        double g = static_cast<double>(left) / kFadeSamples;
        frame[j] = static_cast<int16_t>(p->pitchBuffer[p->pitchPos] * g);
        --left;
        if (++p->pitchPos >= p->pitch) p->pitchPos = 0;
    }
    p->eraseCount += n;
    // The output is silent from 400 on, so the cap changes nothing heard and keeps a long loss
    // from overflowing the count.
    if (p->eraseCount > 1 << 30) p->eraseCount = 1 << 30;
    appendHistory(p, frame, n);
    return n;
}

void qxPLCexit(PlcState*) {}
