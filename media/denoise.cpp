/*
 * Keeps one speexdsp preprocessor per DenoiseState. Creation allocates and configures it,
 * processing filters 16-bit blocks in place, and destruction clears the state, after which it can
 * be created again.
 */
#include "media/denoise.h"

#include <speex/speex_preprocess.h>

namespace {

void configure(SpeexPreprocessState* st) {
    int on = 1;
    int off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &off);
}

} // namespace

int qxDenoiseCreate(DenoiseState* d, int samples, int rate) {
    if (d == nullptr) return 0;
    // An existing preprocessor is kept even when samples or rate differ, so a new block length
    // needs qxDenoiseDestroy first.
    if (d->pre == nullptr) {
        if (samples <= 0 || rate <= 0) return 0;
        SpeexPreprocessState* st = speex_preprocess_state_init(samples, rate);
        if (st == nullptr) return 0;
        configure(st);
        d->pre = st;
        // Two bytes per sample: 160 samples give 320.
        d->blockBytes = samples * 2;
    }
    return 1;
}

void qxDenoiseProcess(DenoiseState* d, int16_t* block) {
    if (d == nullptr || d->pre == nullptr || block == nullptr) return;
    speex_preprocess_run(d->pre, block);
}

void qxDenoiseDestroy(DenoiseState* d) {
    if (d == nullptr) return;
    if (d->pre != nullptr) speex_preprocess_state_destroy(d->pre);
    d->pre = nullptr;
    d->blockBytes = 0;
}
