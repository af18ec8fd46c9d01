// Ours beside the reference on the same input, one row each: echo canceller and noise
// reducer beside speexdsp (samples per second; and per block, back to back and one block every
// 20 ms as a call runs them), the 128-point real FFT they run on beside
// kissfft's (a forward and an inverse transform), colour conversion beside libyuv (pixels per
// second), and the speech and H.263 front ends beside the bare codec libraries, whose
// difference is the front ends' overhead.
#include <benchmark/benchmark.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <libyuv/convert.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <kiss_fftr.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "libs/di/dsp_fft.h"
#include "libs/di/qx_lib_di.h"
#include "libs/g1/qx_lib_g1.h"
#include "libs/h1/qx_lib_h1.h"

namespace {

const std::vector<int16_t>& speech() {
    static std::vector<int16_t> s = [] {
        std::vector<int16_t> v;
        if (FILE* f = std::fopen(DUVRA_LIBS_BENCH_SPEECH, "rb")) {
            int16_t buf[4096];
            size_t n;
            while ((n = std::fread(buf, 2, 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
            std::fclose(f);
        }
        if (v.size() < 8000 * 4) {  // no speech file: a synthetic voice-like signal
            v.resize(8000 * 10);
            for (size_t i = 0; i < v.size(); ++i) {
                v[i] = static_cast<int16_t>(6000 * std::sin(i * 0.09) * std::sin(i * 0.0007) + 2000 * std::sin(i * 0.41));
            }
        }
        v.resize(8000 * 4);
        return v;
    }();
    return s;
}

// Far end, and what the microphone hears of it through a short room plus some noise.
struct EchoScene {
    std::vector<int16_t> far, mic;
    EchoScene() {
        far = speech();
        mic.resize(far.size());
        for (size_t i = 0; i < far.size(); ++i) {
            float e = 0;
            for (int k = 0; k < 300 && k <= static_cast<int>(i); k += 7) e += far[i - k] * 0.3f * std::exp(-k / 60.0f) * ((k / 7) % 2 ? -1 : 1);
            mic[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, e + (i * 7919 % 200) - 100)));
        }
    }
};

std::vector<int16_t> noisySpeech() {
    std::vector<int16_t> v = speech();
    uint32_t r = 1;
    for (int16_t& s : v) {
        r = r * 1103515245 + 12345;
        s = static_cast<int16_t>(std::max(-32768, std::min(32767, s + static_cast<int>(r >> 20) - 2048)));
    }
    return v;
}

// Each tool set up on its input; each call runs it on the next 160-sample block (20 ms at
// 8 kHz), from the start again at the input's end.
struct CancellerOurs {
    const EchoScene& scene = sharedScene();
    std::vector<int16_t> block = std::vector<int16_t>(160);
    size_t at = 0;
    CancellerOurs() { qxAECinit(160, 8000, 0, 4); }
    ~CancellerOurs() { qxAECexit(); }
    static const EchoScene& sharedScene() {
        static EchoScene scene;
        return scene;
    }
    void operator()() {
        if (at + 160 > scene.far.size()) at = 0;
        qxAECsaveRefBuf(&scene.far[at], 160);
        std::memcpy(block.data(), &scene.mic[at], 320);
        benchmark::DoNotOptimize(qxAECoperate(block.data(), 160));
        at += 160;
    }
};

struct CancellerSpeexdsp {
    const EchoScene& scene = CancellerOurs::sharedScene();
    SpeexEchoState* st = speex_echo_state_init(160, 768);
    std::vector<int16_t> out = std::vector<int16_t>(160);
    size_t at = 0;
    ~CancellerSpeexdsp() { speex_echo_state_destroy(st); }
    void operator()() {
        if (at + 160 > scene.far.size()) at = 0;
        speex_echo_cancellation(st, &scene.mic[at], &scene.far[at], out.data());
        benchmark::DoNotOptimize(out.data());
        at += 160;
    }
};

const std::vector<int16_t>& sharedNoisySpeech() {
    static std::vector<int16_t> in = noisySpeech();
    return in;
}

struct ReducerOurs {
    const std::vector<int16_t>& in = sharedNoisySpeech();
    std::vector<int16_t> block = std::vector<int16_t>(160);
    size_t at = 0;
    ReducerOurs() { qxNCinit(8000); }
    ~ReducerOurs() { qxNCexit(); }
    void operator()() {
        if (at + 160 > in.size()) at = 0;
        std::memcpy(block.data(), &in[at], 320);
        benchmark::DoNotOptimize(qxNCoperate(block.data(), 160));
        at += 160;
    }
};

struct ReducerSpeexdsp {
    const std::vector<int16_t>& in = sharedNoisySpeech();
    SpeexPreprocessState* st = speex_preprocess_state_init(160, 8000);
    std::vector<int16_t> block = std::vector<int16_t>(160);
    size_t at = 0;
    ReducerSpeexdsp() {
        int on = 1, off = 0;
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    }
    ~ReducerSpeexdsp() { speex_preprocess_state_destroy(st); }
    void operator()() {
        if (at + 160 > in.size()) at = 0;
        std::memcpy(block.data(), &in[at], 320);
        speex_preprocess_run(st, block.data());
        benchmark::DoNotOptimize(block.data());
        at += 160;
    }
};

// Blocks back to back, samples per second.
template <class Tool>
void BM_Blocks(benchmark::State& state) {
    Tool run;
    for (auto _ : state) run();
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK_TEMPLATE(BM_Blocks, CancellerOurs)->Name("BM_EchoCanceller_Ours");
BENCHMARK_TEMPLATE(BM_Blocks, CancellerSpeexdsp)->Name("BM_EchoCanceller_Speexdsp");
BENCHMARK_TEMPLATE(BM_Blocks, ReducerOurs)->Name("BM_NoiseReducer_Ours");
BENCHMARK_TEMPLATE(BM_Blocks, ReducerSpeexdsp)->Name("BM_NoiseReducer_Speexdsp");

// The same tools a block at a time as a call runs them: one 20 ms block, then the thread
// sleeps until the next block is due (Arg 20), against blocks back to back (Arg 0). The time of
// a row is the thread's processor time per block, the sleep left out. Between two blocks of a
// call the processor runs other work, so a block finds less of its code and data in the
// caches than one that follows another at once; these rows show what that costs each program.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <class Tool>
void BM_Paced(benchmark::State& state) {
    Tool run;
    const long spacingNs = state.range(0) * 1000000L;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (auto _ : state) {
        const double t0 = threadSeconds();
        run();
        state.SetIterationTime(threadSeconds() - t0);
        if (spacingNs == 0) continue;
        next.tv_nsec += spacingNs;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 160);
}

// 250 blocks: 5 s of a call at one block every 20 ms.
#define DUVRA_PACED_ROW(tool, name) \
    BENCHMARK_TEMPLATE(BM_Paced, tool)->Name(name)->Arg(0)->Arg(20)->Iterations(250)->UseManualTime()
DUVRA_PACED_ROW(CancellerOurs, "BM_EchoCancellerPaced_Ours");
DUVRA_PACED_ROW(CancellerSpeexdsp, "BM_EchoCancellerPaced_Speexdsp");
DUVRA_PACED_ROW(ReducerOurs, "BM_NoiseReducerPaced_Ours");
DUVRA_PACED_ROW(ReducerSpeexdsp, "BM_NoiseReducerPaced_Speexdsp");

// A 128-sample frame of the speech, windowed as the noise reducer does, for the transforms.
std::vector<float> fftFrame() {
    std::vector<float> x(DSP_FRAME);
    for (int i = 0; i < DSP_FRAME; ++i) x[i] = speech()[4000 + i] * std::sin(3.14159265f * (i + 0.5f) / DSP_FRAME);
    return x;
}

void BM_Fft128_Ours(benchmark::State& state) {
    std::vector<float> x = fftFrame(), y(DSP_FRAME);
    DspFft fft;
    dspFftInit(&fft);
    DspComplex bins[DSP_BINS];
    for (auto _ : state) {
        dspFftForward(&fft, x.data(), bins);
        dspFftInverse(&fft, bins, y.data());
        benchmark::DoNotOptimize(y.data());
    }
    dspFftExit(&fft);
}
BENCHMARK(BM_Fft128_Ours);

void BM_Fft128_Kissfft(benchmark::State& state) {
    std::vector<float> x = fftFrame(), y(DSP_FRAME);
    kiss_fftr_cfg forward = kiss_fftr_alloc(DSP_FRAME, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(DSP_FRAME, 1, nullptr, nullptr);
    kiss_fft_cpx bins[DSP_BINS];
    for (auto _ : state) {
        kiss_fftr(forward, x.data(), bins);
        kiss_fftri(inverse, bins, y.data());
        for (float& v : y) v *= 1.0f / DSP_FRAME;  // as ours, which returns the frame itself
        benchmark::DoNotOptimize(y.data());
    }
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}
BENCHMARK(BM_Fft128_Kissfft);

std::vector<uint8_t> bgrPicture(int w, int h) {
    std::vector<uint8_t> p(w * h * 3);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 31 + i / 97);
    return p;
}

void BM_Rgb24ToI420_Ours(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 11;
    std::vector<uint8_t> in = bgrPicture(w, h), out(w * h * 3 / 2);
    for (auto _ : state) benchmark::DoNotOptimize(qxConvertRGB24toI420(in.data(), out.data(), w, h));
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_Rgb24ToI420_Ours)->Arg(176)->Arg(352);

void BM_Rgb24ToI420_Libyuv(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 11;
    std::vector<uint8_t> in = bgrPicture(w, h), out(w * h * 3 / 2);
    for (auto _ : state) {
        // libyuv's "RGB24" is blue, green, red in memory, as ours.
        benchmark::DoNotOptimize(libyuv::RGB24ToI420(in.data(), w * 3, out.data(), w, out.data() + w * h, w / 2,
                                                     out.data() + w * h * 5 / 4, w / 2, w, h));
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_Rgb24ToI420_Libyuv)->Arg(176)->Arg(352);

// ---- front ends beside the bare codecs ----

void BM_G729Encode_FrontEnd(benchmark::State& state) {
    const std::vector<int16_t>& s = speech();
    qxLibG729Ainit();
    uint8_t out[10];
    size_t at = 0;
    for (auto _ : state) {
        if (at + 80 > s.size()) at = 0;
        benchmark::DoNotOptimize(qxLibG729AencEncode(&s[at], out));
        at += 80;
    }
    qxLibG729Aexit();
    state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_G729Encode_FrontEnd);

void BM_G729Encode_Bcg729(benchmark::State& state) {
    const std::vector<int16_t>& s = speech();
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(1);
    uint8_t out[10], len = 0;
    size_t at = 0;
    for (auto _ : state) {
        if (at + 80 > s.size()) at = 0;
        bcg729Encoder(enc, &s[at], out, &len);
        benchmark::DoNotOptimize(out);
        at += 80;
    }
    closeBcg729EncoderChannel(enc);
    state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_G729Encode_Bcg729);

void BM_AmrEncode_FrontEnd(benchmark::State& state) {
    const std::vector<int16_t>& s = speech();
    qxLibGSMAMRinit(0, 1);
    uint8_t out[40];
    size_t at = 0;
    for (auto _ : state) {
        if (at + 160 > s.size()) at = 0;
        int word = 0;
        benchmark::DoNotOptimize(qxLibGSMAMRencEncode(&s[at], out, 7, &word, 1));
        at += 160;
    }
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_AmrEncode_FrontEnd);

void BM_AmrEncode_Opencore(benchmark::State& state) {
    const std::vector<int16_t>& s = speech();
    void* enc = Encoder_Interface_init(0);
    uint8_t out[40];
    int16_t copy[160];
    size_t at = 0;
    for (auto _ : state) {
        if (at + 160 > s.size()) at = 0;
        std::memcpy(copy, &s[at], sizeof(copy));  // the core filters its input in place
        benchmark::DoNotOptimize(Encoder_Interface_Encode(enc, MR122, copy, out, 0));
        at += 160;
    }
    Encoder_Interface_exit(enc);
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_AmrEncode_Opencore);

std::vector<std::vector<uint8_t>> amrFrames() {
    const std::vector<int16_t>& s = speech();
    void* enc = Encoder_Interface_init(0);
    std::vector<std::vector<uint8_t>> frames;
    int16_t copy[160];
    for (size_t at = 0; at + 160 <= s.size(); at += 160) {
        uint8_t out[40];
        std::memcpy(copy, &s[at], sizeof(copy));
        int n = Encoder_Interface_Encode(enc, MR122, copy, out, 0);
        frames.emplace_back(out, out + n);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

void BM_AmrDecode_FrontEnd(benchmark::State& state) {
    static std::vector<std::vector<uint8_t>> frames = amrFrames();
    qxLibGSMAMRinit(0, 1);
    int16_t pcm[160];
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& f = frames[i++ % frames.size()];
        int mode = 0;
        benchmark::DoNotOptimize(qxLibGSMAMRdecDecode(f.data() + 1, pcm, &mode, f[0] >> 3 & 15));
    }
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_AmrDecode_FrontEnd);

void BM_AmrDecode_Opencore(benchmark::State& state) {
    static std::vector<std::vector<uint8_t>> frames = amrFrames();
    void* dec = Decoder_Interface_init();
    int16_t pcm[160];
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& f = frames[i++ % frames.size()];
        Decoder_Interface_Decode(dec, f.data(), pcm, 0);
        benchmark::DoNotOptimize(pcm);
    }
    Decoder_Interface_exit(dec);
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_AmrDecode_Opencore);

std::vector<uint8_t> qcifPicture(int t) {
    std::vector<uint8_t> f(176 * 144 * 3 / 2);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 176; ++x) f[y * 176 + x] = static_cast<uint8_t>(60 + (x + 3 * t) % 176 * 100 / 176 + y / 3);
    std::memset(f.data() + 176 * 144, 128, 176 * 144 / 2);
    return f;
}

void BM_H263Encode_FrontEnd(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int t = 0; t < 30; ++t) pictures.push_back(qcifPicture(t));
    qxH263EncInit(2, 0, 4, 8, 0, 0);
    std::vector<uint8_t> out(176 * 144 * 3);
    int i = 0;
    for (auto _ : state) {
        int len = 0, flag = 0;
        benchmark::DoNotOptimize(qxH263EncEncode(pictures[i++ % 30].data(), out.data(), &len, &flag));
    }
    qxH263EncExit();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_H263Encode_FrontEnd);

void BM_H263Encode_Libavcodec(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int t = 0; t < 30; ++t) pictures.push_back(qcifPicture(t));
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 176;
    c->height = 144;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 30};
    c->gop_size = 20;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 8;
    avcodec_open2(c, codec, nullptr);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 176;
    f->height = 144;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    std::vector<uint8_t> out(176 * 144 * 3);
    long long pts = 0;
    for (auto _ : state) {
        // The same work as the front end: copy the planes in, code, copy the bytes out.
        const std::vector<uint8_t>& pic = pictures[pts % 30];
        av_frame_make_writable(f);
        for (int y = 0; y < 144; ++y) std::memcpy(f->data[0] + y * f->linesize[0], &pic[y * 176], 176);
        for (int y = 0; y < 72; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], &pic[176 * 144 + y * 88], 88);
            std::memcpy(f->data[2] + y * f->linesize[2], &pic[176 * 144 * 5 / 4 + y * 88], 88);
        }
        f->pts = pts;
        f->pict_type = pts % 20 == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        f->quality = FF_QP2LAMBDA * (pts % 20 == 0 ? 4 : 8);
        ++pts;
        avcodec_send_frame(c, f);
        if (avcodec_receive_packet(c, p) == 0) {
            std::memcpy(out.data(), p->data, p->size);
            av_packet_unref(p);
        }
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_H263Encode_Libavcodec);

}  // namespace

BENCHMARK_MAIN();
