// Test signals shared by the media tests: the speech files made at build time,
// deterministic noise and tones, and level measures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media_test {

// Speech at 8000 or 16000 Hz; empty when the file is missing.
std::vector<int16_t> loadSpeech(int rate);
// White noise from a fixed seed; amplitude is the peak.
std::vector<int16_t> noise(size_t samples, int amplitude, uint32_t seed);
std::vector<int16_t> sine(size_t samples, double freq, double rate, double dbfs);
double rmsDb(const int16_t* x, size_t n);  // dB relative to a full-scale sine
double rms(const int16_t* x, size_t n);

} // namespace media_test
