// How much of a block of samples is one tone: the energy Goertzel's filter finds at the
// frequency against the block's whole energy. Recordings of calls are judged with it (a
// ring-back, the far end's test tone, a played tone's level).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace duvra_test {

// The share of the block's energy at hz, 0..1: 1 for a pure tone with whole periods in the
// block, near 0 for a tone far from hz; 0 for silence.
inline double tone_share(const int16_t* x, size_t n, double hz, double rate = 8000.0) {
  const double c = 2.0 * std::cos(2.0 * M_PI * hz / rate);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;  // |X(hz)|^2
  return energy > 0 ? 2.0 * power / (static_cast<double>(n) * energy) : 0;
}

}  // namespace duvra_test
