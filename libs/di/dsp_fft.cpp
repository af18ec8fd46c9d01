#include "libs/di/dsp_fft.h"

bool dspFftInit(DspFft* f) {
    f->forward = kiss_fftr_alloc(DSP_FRAME, 0, nullptr, nullptr);
    f->inverse = kiss_fftr_alloc(DSP_FRAME, 1, nullptr, nullptr);
    if (f->forward == nullptr || f->inverse == nullptr) {
        dspFftExit(f);
        return false;
    }
    return true;
}

void dspFftExit(DspFft* f) {
    kiss_fftr_free(f->forward);
    kiss_fftr_free(f->inverse);
    f->forward = nullptr;
    f->inverse = nullptr;
}

void dspFftForward(const DspFft* f, const float* in, kiss_fft_cpx* out) {
    kiss_fftr(f->forward, in, out);
}

void dspFftInverse(const DspFft* f, const kiss_fft_cpx* in, float* out) {
    kiss_fftri(f->inverse, in, out);
    for (int i = 0; i < DSP_FRAME; ++i) out[i] *= 1.0f / DSP_FRAME;
}

bool dspRingInit(CircularBuffer* cb, CbCriticalSection* lock, int bytes) {
    cb->size = bytes;
    cb->lock = lock;
    qxCBinit(cb);
    return cb->data != nullptr;
}
