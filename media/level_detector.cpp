/*
 * Turns each packet's mean level into a speech or silence decision and scales the samples by it.
 * qxVADinit has to run first, because it converts the hold times and the adaptation window from
 * milliseconds to calls. The capture path measures a packet, updates the decision and publishes it
 * in nearSpeech; the playback path reads only that atomic flag and the packet size.
 */
#include "media/level_detector.h"

#include <chrono>

#include "media/g711.h"

namespace {

void restartWindow(LevelDetectorState* v) {
    v->aboveCount = 0;
    v->belowCount = 0;
    v->minAbove = ~0u;
    v->maxBelow = 0;
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int qxVADinit(LevelDetectorState* v, int rate, int samplesPerCall, int extra) {
    if (v == nullptr) return 0;
    // A packet shorter than a millisecond (or a missing rate) would divide by zero
    // below; such a detector counts each call as one millisecond.
    int callMs = rate > 0 && samplesPerCall > 0
                     ? static_cast<int>(static_cast<int64_t>(samplesPerCall) * 1000 / rate)
                     : 0;
    if (callMs < 1) callMs = 1;
    v->callMs = callMs;
    // With 160 samples at 8000 Hz a call is 20 ms, which gives holds of 6 and 24 calls and a
    // window of 32. The tests use >, so a switch takes 7 or 25 contradicting calls in a row.
    v->holdToSpeech = 120 / callMs;
    v->holdToSilence = 480 / callMs;
    v->window = 640 / callMs;
    v->threshold = 10;
    v->mode = 2;
    v->speech = 0;
    v->switchCount = 0;
    restartWindow(v);
    v->nearSpeech.store(0);
    v->lastSpeechTick = 0;
    v->samplesPerCall = samplesPerCall > 0 ? samplesPerCall : 0;
    v->extra = extra;
    return 1;
}

int qxVADupdate(LevelDetectorState* v, unsigned level) {
    if (v == nullptr || v->mode == 0) return 0;
    // 7-bit magnitude of the mu-law code: segment * 16 + mantissa.
    int lin = level > 32767u ? 32767 : static_cast<int>(level);
    unsigned c = static_cast<unsigned>(~qxG711LinearToUlaw(lin)) & 0x7F;
    int loud = static_cast<int>(c) > v->threshold ? 1 : 0;

    if (loud == v->speech) {
        v->switchCount = 0;
    } else {
        ++v->switchCount;
        int hold = v->speech ? v->holdToSilence : v->holdToSpeech;
        if (v->switchCount > hold) {
            v->speech ^= 1;
            v->switchCount = 0;
            // The packet that causes the switch is counted below as the first of the new window.
            restartWindow(v);
        }
    }

    if (loud) {
        if (c < v->minAbove) v->minAbove = c;
        ++v->aboveCount;
    } else {
        if (c > v->maxBelow) v->maxBelow = c;
        ++v->belowCount;
    }

    int total = v->aboveCount + v->belowCount;
    if (v->mode == 2 && total > v->window) {
        // Above 95% loud the threshold moves a quarter of the way to minAbove, so 10 with minAbove
        // 30 becomes 15. Below 5% it moves to one above the midpoint with maxBelow, so 10 with
        // maxBelow 4 becomes 8.
        int p = v->aboveCount * 100 / total;
        int t = v->threshold;
        if (p > 95)
            t = v->threshold + (static_cast<int>(v->minAbove) - v->threshold) / 4;
        else if (p < 5)
            t = (static_cast<int>(v->maxBelow) + v->threshold) / 2 + 1;
        else if (p > 90)
            t = v->threshold + 1;
        else if (p < 10)
            t = v->threshold - 1;
        if (t != v->threshold) v->threshold = t;
        restartWindow(v);
    }
    return v->speech == 0 ? 1 : 0;
}

void qxVADattenuateTx(LevelDetectorState* v, int16_t* samples) {
    if (v == nullptr || samples == nullptr || v->samplesPerCall <= 0) return;
    int n = v->samplesPerCall;
    int64_t sum = 0;
    // The negation happens in int, so -32768 counts as 32768; the clamp in qxVADupdate takes a
    // mean of that size.
    for (int i = 0; i < n; ++i) sum += samples[i] < 0 ? -samples[i] : samples[i];
    int silence = qxVADupdate(v, static_cast<unsigned>(sum / n));
    v->nearSpeech.store(silence ? 0 : 1);
    int shift = silence ? 7 : 2;
    for (int i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(samples[i] >> shift);
    if (!silence) v->lastSpeechTick = nowMs();
}

void qxVADattenuateRx(LevelDetectorState* v, int16_t* samples) {
    if (v == nullptr || samples == nullptr || v->samplesPerCall <= 0) return;
    if (!v->nearSpeech.load()) return;
    for (int i = 0; i < v->samplesPerCall; ++i) samples[i] = static_cast<int16_t>(samples[i] >> 3);
}

void qxVADexit(LevelDetectorState*) {}
