#include "media_test_audio.h"

#include <cmath>
#include <fstream>

namespace media_test {

std::vector<int16_t> loadSpeech(int rate) {
    std::string path = std::string(DUVRA_MEDIA_SPEECH_DIR) + "/speech-" + std::to_string(rate) + ".raw";
    std::ifstream f(path, std::ios::binary);
    std::vector<int16_t> out;
    if (!f) return out;
    f.seekg(0, std::ios::end);
    auto bytes = static_cast<size_t>(f.tellg());
    f.seekg(0);
    out.resize(bytes / 2);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
    return out;
}

std::vector<int16_t> noise(size_t samples, int amplitude, uint32_t seed) {
    std::vector<int16_t> out(samples);
    uint32_t s = seed ? seed : 1;
    for (auto& v : out) {
        s = s * 1664525u + 1013904223u;
        int r = static_cast<int>((s >> 8) % (2u * static_cast<uint32_t>(amplitude) + 1u)) - amplitude;
        v = static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
    }
    return out;
}

std::vector<int16_t> sine(size_t samples, double freq, double rate, double dbfs) {
    std::vector<int16_t> out(samples);
    double amp = 32767.0 * std::pow(10.0, dbfs / 20.0);
    for (size_t i = 0; i < samples; ++i)
        out[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate)));
    return out;
}

double rms(const int16_t* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

double rmsDb(const int16_t* x, size_t n) {
    return 20.0 * std::log10(rms(x, n) / (32767.0 / std::sqrt(2.0)) + 1e-12);
}

} // namespace media_test
