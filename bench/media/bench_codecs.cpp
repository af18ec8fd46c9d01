// Encode and decode speed of our codecs beside the reference implementations on
// the same speech, in the frame sizes the codec wrappers use. The counter
// audio_s_per_cpu_s gives seconds of audio processed per CPU second.
#include <benchmark/benchmark.h>

#include <spandsp.h>

extern "C" {
#include <gsm.h>
}

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "media/g711.h"
#include "media/g722.h"
#include "media/gsm610.h"

namespace {

// Loads the recording for one sample rate on first use and returns the same vector from then on,
// so file reading falls outside the timed loops of the callers. The bool index puts 16000 in slot
// 1 and any other rate in slot 0, so a third rate would share the 8000 data.
const std::vector<int16_t>& speech(int rate) {
    static std::vector<int16_t> cache[2];
    auto& v = cache[rate == 16000];
    if (v.empty()) {
        std::string path = std::string(DUVRA_MEDIA_BENCH_SPEECH) + "-" + std::to_string(rate) + ".raw";
        std::ifstream f(path, std::ios::binary);
        f.seekg(0, std::ios::end);
        auto bytes = static_cast<size_t>(f.tellg());
        f.seekg(0);
        // Cuts the sample count down to a multiple of 640, which both 160 and 320 divide, so the
        // frame loops below can run without a tail case. A file of 100000 bytes holds 50000
        // samples and 49920 of them are kept.
        v.resize(bytes / 2 / 640 * 640);
        f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 2));
        if (v.empty()) std::fprintf(stderr, "missing %s\n", path.c_str());
    }
    return v;
}

// Call it after the timed loop, when iterations() holds the number of passes run. samples is the
// PCM count of one pass, also for decoders: 80000 samples at 8000 are 10 s, and 100 passes make
// 1000 s, which kIsRate divides by the measured CPU time.
void setRate(benchmark::State& state, size_t samples, int rate) {
    double seconds = static_cast<double>(samples) / rate;
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// ---- G.711 -------------------------------------------------------------------------

template <uint8_t (*Enc)(int)>
void g711Encode(benchmark::State& state) {
    // The encoder is a template argument rather than a run-time pointer, so each instance calls a
    // fixed function that the compiler may inline when it sees the body.
    const auto& pcm = speech(8000);
    std::vector<uint8_t> out(pcm.size());
    for (auto _ : state) {
        for (size_t f = 0; f < pcm.size(); f += 160)
            for (size_t i = f; i < f + 160; ++i) out[i] = Enc(pcm[i]);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume out is read here. Without it, stores that the next pass
        // overwrites could be dropped and the loop would measure less than the full encoding.
        benchmark::ClobberMemory();
    }
    setRate(state, pcm.size(), 8000);
}

// Dec is deduced from the lambda, so the call to the decoder is fixed at compile time. enc runs
// only while the input is prepared, before the timed loop. The callers pass our encoder for the
// spandsp runs too, so both decoders of a law read identical codes.
template <typename Dec>
void g711DecodeWith(benchmark::State& state, Dec dec, uint8_t (*enc)(int)) {
    const auto& pcm = speech(8000);
    std::vector<uint8_t> codes(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) codes[i] = enc(pcm[i]);
    std::vector<int16_t> out(pcm.size());
    for (auto _ : state) {
        for (size_t f = 0; f < codes.size(); f += 160)
            for (size_t i = f; i < f + 160; ++i) out[i] = static_cast<int16_t>(dec(codes[i]));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRate(state, pcm.size(), 8000);
}

// These wrappers give the spandsp functions the exact signature, uint8_t from int, that the
// template parameter of g711Encode demands.
uint8_t refAlawEnc(int x) { return linear_to_alaw(x); }
uint8_t refUlawEnc(int x) { return linear_to_ulaw(x); }

void BM_G711_Alaw_Encode_Ours(benchmark::State& s) { g711Encode<qxG711LinearToAlaw>(s); }
void BM_G711_Alaw_Encode_Spandsp(benchmark::State& s) { g711Encode<refAlawEnc>(s); }
void BM_G711_Ulaw_Encode_Ours(benchmark::State& s) { g711Encode<qxG711LinearToUlaw>(s); }
void BM_G711_Ulaw_Encode_Spandsp(benchmark::State& s) { g711Encode<refUlawEnc>(s); }
void BM_G711_Alaw_Decode_Ours(benchmark::State& s) {
    g711DecodeWith(s, [](uint8_t c) { return qxG711AlawToLinear(c); }, qxG711LinearToAlaw);
}
void BM_G711_Alaw_Decode_Spandsp(benchmark::State& s) {
    g711DecodeWith(s, [](uint8_t c) { return static_cast<int>(alaw_to_linear(c)); }, qxG711LinearToAlaw);
}
void BM_G711_Ulaw_Decode_Ours(benchmark::State& s) {
    g711DecodeWith(s, [](uint8_t c) { return qxG711UlawToLinear(c); }, qxG711LinearToUlaw);
}
void BM_G711_Ulaw_Decode_Spandsp(benchmark::State& s) {
    g711DecodeWith(s, [](uint8_t c) { return static_cast<int>(ulaw_to_linear(c)); }, qxG711LinearToUlaw);
}

// ---- G.722 -------------------------------------------------------------------------

void BM_G722_Encode_Ours(benchmark::State& state) {
    const auto& pcm = speech(16000);
    std::vector<uint8_t> out(pcm.size() / 2);
    for (auto _ : state) {
        // The call takes no handle, so the codec state lives behind these functions and is shared
        // by their callers. Resetting it at the top of each pass makes every pass start alike
        // instead of carrying on from the end of the speech.
        qxG722Init();
        // Two samples become one byte, so the output offset is half the input offset: the frame at
        // sample 320 goes to byte 160. A frame of 160 samples is 10 ms at 16 kHz.
        for (size_t f = 0; f < pcm.size(); f += 160) qxG722Encode(pcm.data() + f, out.data() + f / 2, 160);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, pcm.size(), 16000);
}

void BM_G722_Encode_Spandsp(benchmark::State& state) {
    const auto& pcm = speech(16000);
    std::vector<uint8_t> out(pcm.size() / 2);
    // Passing nullptr allocates the state once, outside the timing. The init inside the loop gets
    // the existing state and only resets it, so no pass pays for an allocation.
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    for (auto _ : state) {
        g722_encode_init(s, 64000, 0);
        for (size_t f = 0; f < pcm.size(); f += 160) g722_encode(s, out.data() + f / 2, pcm.data() + f, 160);
        benchmark::DoNotOptimize(out.data());
    }
    g722_encode_free(s);
    setRate(state, pcm.size(), 16000);
}

// Makes the input for both G.722 decoder benchmarks with the spandsp encoder, so the two decode
// the same bytes. One call covers the whole speech: the encoder carries its state from sample to
// sample, so feeding it in frames would give the same stream.
std::vector<uint8_t> g722Stream() {
    const auto& pcm = speech(16000);
    std::vector<uint8_t> out(pcm.size() / 2);
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    g722_encode(s, out.data(), pcm.data(), static_cast<int>(pcm.size()));
    g722_encode_free(s);
    return out;
}

void BM_G722_Decode_Ours(benchmark::State& state) {
    auto in = g722Stream();
    std::vector<int16_t> out(in.size() * 2);
    for (auto _ : state) {
        qxG722Init();
        // The last argument is 160, the samples one step produces, whereas the spandsp decoder is
        // given the 80 input bytes. Swapping the two conventions would decode the wrong amount per
        // frame.
        for (size_t f = 0; f < in.size(); f += 80) qxG722Decode(in.data() + f, out.data() + f * 2, 160);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size(), 16000);
}

void BM_G722_Decode_Spandsp(benchmark::State& state) {
    auto in = g722Stream();
    std::vector<int16_t> out(in.size() * 2);
    g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
    for (auto _ : state) {
        g722_decode_init(s, 64000, 0);
        for (size_t f = 0; f < in.size(); f += 80) g722_decode(s, out.data() + f * 2, in.data() + f, 80);
        benchmark::DoNotOptimize(out.data());
    }
    g722_decode_free(s);
    setRate(state, out.size(), 16000);
}

// ---- GSM 06.10 (65-byte pairs) -------------------------------------------------------

void BM_GSM_Encode_Ours(benchmark::State& state) {
    const auto& pcm = speech(8000);
    // Each 320 samples, two GSM frames, take 65 bytes, so 640 samples need 130.
    std::vector<uint8_t> out(pcm.size() / 320 * 65);
    for (auto _ : state) {
        qxGsmInit();
        for (size_t k = 0; k < pcm.size() / 320; ++k) qxGsmEncode(pcm.data() + k * 320, out.data() + k * 65, 1);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, pcm.size(), 8000);
}

void BM_GSM_Encode_Libgsm(benchmark::State& state) {
    const auto& pcm = speech(8000);
    // gsm_encode takes a non-const sample pointer, so the shared const speech is copied once,
    // before timing starts.
    std::vector<gsm_signal> in(pcm.begin(), pcm.end());
    std::vector<uint8_t> out(pcm.size() / 320 * 65);
    int one = 1;
    for (auto _ : state) {
        // A new handle gives each pass fresh codec state. Its creation and destruction are timed,
        // but occur once per pass over the whole speech.
        gsm h = gsm_create();
        gsm_option(h, GSM_OPT_WAV49, &one);
        for (size_t k = 0; k < pcm.size() / 320; ++k) {
            gsm_encode(h, in.data() + k * 320, out.data() + k * 65);
            // With GSM_OPT_WAV49 a frame is 32.5 bytes. The first call writes 32 bytes and keeps
            // four bits back in the handle, and the second writes 33, starting at byte 32 with
            // those bits. The two calls must therefore stay in this order on one handle.
            gsm_encode(h, in.data() + k * 320 + 160, out.data() + k * 65 + 32);
        }
        gsm_destroy(h);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, pcm.size(), 8000);
}

// Makes the input for both GSM decoder benchmarks with our encoder, so libgsm decodes our bytes
// here as well. It resets and advances the shared codec state, hence it must not be called between
// a decoder's init and its frames.
std::vector<uint8_t> gsmStream() {
    const auto& pcm = speech(8000);
    std::vector<uint8_t> out(pcm.size() / 320 * 65);
    qxGsmInit();
    for (size_t k = 0; k < pcm.size() / 320; ++k) qxGsmEncode(pcm.data() + k * 320, out.data() + k * 65, 1);
    return out;
}

void BM_GSM_Decode_Ours(benchmark::State& state) {
    auto in = gsmStream();
    size_t pairs = in.size() / 65;
    std::vector<int16_t> out(pairs * 320);
    for (auto _ : state) {
        qxGsmInit();
        // The destination comes first here, unlike in qxGsmEncode, where the samples to read come
        // first.
        for (size_t k = 0; k < pairs; ++k) qxGsmDecode(out.data() + k * 320, in.data() + k * 65, 1);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size(), 8000);
}

void BM_GSM_Decode_Libgsm(benchmark::State& state) {
    auto in = gsmStream();
    size_t pairs = in.size() / 65;
    std::vector<int16_t> out(pairs * 320);
    int one = 1;
    for (auto _ : state) {
        gsm h = gsm_create();
        gsm_option(h, GSM_OPT_WAV49, &one);
        for (size_t k = 0; k < pairs; ++k) {
            gsm_decode(h, in.data() + k * 65, out.data() + k * 320);
            // The split differs from the encoder's: the first decode call reads 33 bytes,
            // including the shared one, and keeps its spare four bits for the second, which starts
            // at byte 33. Using the encoder's offset of 32 would read the shared byte twice.
            gsm_decode(h, in.data() + k * 65 + 33, out.data() + k * 320 + 160);
        }
        gsm_destroy(h);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size(), 8000);
}

} // namespace

// Ours and the reference are registered in adjacent pairs, so their figures stand next to each
// other in the report.
BENCHMARK(BM_G711_Alaw_Encode_Ours);
BENCHMARK(BM_G711_Alaw_Encode_Spandsp);
BENCHMARK(BM_G711_Alaw_Decode_Ours);
BENCHMARK(BM_G711_Alaw_Decode_Spandsp);
BENCHMARK(BM_G711_Ulaw_Encode_Ours);
BENCHMARK(BM_G711_Ulaw_Encode_Spandsp);
BENCHMARK(BM_G711_Ulaw_Decode_Ours);
BENCHMARK(BM_G711_Ulaw_Decode_Spandsp);
BENCHMARK(BM_G722_Encode_Ours);
BENCHMARK(BM_G722_Encode_Spandsp);
BENCHMARK(BM_G722_Decode_Ours);
BENCHMARK(BM_G722_Decode_Spandsp);
BENCHMARK(BM_GSM_Encode_Ours);
BENCHMARK(BM_GSM_Encode_Libgsm);
BENCHMARK(BM_GSM_Decode_Ours);
BENCHMARK(BM_GSM_Decode_Libgsm);

BENCHMARK_MAIN();
