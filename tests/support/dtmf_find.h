// The touch-tone digits in a recording, as spandsp's DTMF receiver finds them: an
// independent reference for in-band digits. Header-only, so only the tests that include it
// link spandsp (pkg-config module "spandsp").
#pragma once

#include <spandsp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace duvra_test {

struct DtmfTone {
  char digit;
  size_t on, off;  // sample positions, at the 20 ms steps the receiver is fed in
};

// The tones found, with their sample positions (at 8000 Hz: the receiver's own steps), each
// key's tone once as for dtmf_found; a tone still sounding at the end has off == on.
inline std::vector<DtmfTone> dtmf_tones(const std::vector<int16_t>& recording, int rate = 8000, int bridge_ms = 100) {
  std::vector<int16_t> narrow;
  if (rate == 16000) {
    for (size_t i = 0; i + 1 < recording.size(); i += 2)
      narrow.push_back(static_cast<int16_t>((recording[i] + recording[i + 1]) / 2));
  } else {
    narrow = recording;
  }
  struct Track {
    std::vector<DtmfTone> tones;
    size_t now = 0;
  } track;
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  if (rx == nullptr) return {DtmfTone{'?', 0, 0}};
  dtmf_rx_set_realtime_callback(
      rx,
      [](void* user, int code, int, int) {
        Track* t = static_cast<Track*>(user);
        if (code != 0) {
          t->tones.push_back(DtmfTone{static_cast<char>(code), t->now, t->now});
        } else if (!t->tones.empty()) {
          t->tones.back().off = t->now;
        }
      },
      &track);
  for (size_t at = 0; at < narrow.size(); at += 160) {
    const int n = static_cast<int>(std::min<size_t>(160, narrow.size() - at));
    track.now = at;
    dtmf_rx(rx, narrow.data() + at, n);
  }
  dtmf_rx_free(rx);
  const size_t bridge = static_cast<size_t>(bridge_ms) * 8;
  std::vector<DtmfTone> out;
  for (const DtmfTone& t : track.tones) {
    if (!out.empty()) {
      DtmfTone& before = out.back();
      if (before.digit == t.digit && before.off <= t.on && t.on - before.off < bridge) {
        before.off = t.off;
        continue;
      }
    }
    out.push_back(t);
  }
  return out;
}

// Digits found in 16-bit mono samples at `rate` 8000 or 16000 (at 16 kHz the receiver hears
// every other sample of a pairwise mean, which keeps the touch-tone band). "?" when the
// receiver cannot be made.
//
// One key's tone broken by a short gap in the recording (a buffer played late on a busy
// machine leaves 20-60 ms of silence) counts once: two tones of the same digit less than
// `bridge_ms` apart are one. Keys pressed as separate presses are far further apart.
inline std::string dtmf_found(const std::vector<int16_t>& recording, int rate = 8000, int bridge_ms = 100) {
  std::string digits;
  for (const DtmfTone& t : dtmf_tones(recording, rate, bridge_ms)) digits.push_back(t.digit);
  return digits;
}

}  // namespace duvra_test
