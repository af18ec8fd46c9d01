// Telephone-event payloads and the in-band digit tone.
#include "media/dtmf.h"

#include <algorithm>

#include "media/codec_table.h"
#include "media/lib_binding.h"

int qxMediaRfc2833Code(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  switch (digit) {
    case '*': return 10;
    case '#': return 11;
    case 'A': case 'a': return 12;
    case 'B': case 'b': return 13;
    case 'C': case 'c': return 14;
    case 'D': case 'd': return 15;
    case '!': return 16;
    default: return -1;
  }
}

int qxMediaRfc2833Build(Rfc2833Sender* s, unsigned step, uint8_t* payload, unsigned* length,
                        int* ended, char digit, uint16_t duration) {
  const int code = qxMediaRfc2833Code(digit);
  if (code < 0) return 0;
  if (s->remaining > 0) {
    s->remaining -= static_cast<int>(step);
  } else {
    s->remaining = static_cast<int>(duration) - static_cast<int>(step);
  }
  const bool end = s->remaining <= 0;
  if (end) s->remaining = 0;
  const unsigned covered = static_cast<unsigned>(duration - s->remaining);
  payload[0] = static_cast<uint8_t>(code);
  payload[1] = end ? 0x8F : 0x0F;
  payload[2] = static_cast<uint8_t>(covered >> 8);
  payload[3] = static_cast<uint8_t>(covered);
  *length = 4;
  *ended = end ? 1 : 0;
  return 1;
}

int qxMediaRfc2833Parse(const uint8_t* payload, int length, uint8_t* eventCode) {
  if (payload == nullptr || length < 4) return 0;
  if (!(payload[1] & 0x80)) return 0;
  *eventCode = payload[0];
  return 1;
}

namespace {

// Samples of one 8 kHz tone piece (half of the largest packet).
constexpr unsigned kDtmfToneMaxNarrow = 1296;

// The last 8 kHz tone sample of the packet before, for the interpolation at 16 kHz. The
// in-band tone is written on the sending thread only.
int16_t g_toneLast = 0;

// The generator makes its tones at 8 kHz. At 16 kHz (G.722) its samples are interpolated
// to twice the count, so the digit keeps its frequencies instead of sounding an octave low
// (which no receiver takes for a digit): each generated sample is preceded by the mean of it
// and the one before, across packet bounds.
void tone_at_rate(int16_t* samples, int code, unsigned n, int clock, bool first) {
  if (clock != 16000 || n % 2 != 0 || n / 2 > kDtmfToneMaxNarrow) {
    qxMediaToneGenerate(samples, code, static_cast<int>(n));
    return;
  }
  // Without the DSP library nothing is written, as at 8 kHz.
  if (!qxLibLoaded()) return;
  if (first) g_toneLast = 0;
  int16_t narrow[kDtmfToneMaxNarrow];
  const unsigned half = n / 2;
  std::fill(narrow, narrow + half, static_cast<int16_t>(0));
  qxMediaToneGenerate(narrow, code, static_cast<int>(half));
  for (unsigned i = 0; i < half; ++i) {
    samples[2 * i] = static_cast<int16_t>((static_cast<int>(g_toneLast) + narrow[i]) / 2);
    samples[2 * i + 1] = narrow[i];
    g_toneLast = narrow[i];
  }
}

}  // namespace

int qxMediaInbandToneGet(int16_t* samples, unsigned n, MediaSession* request, int clock) {
  const int code = request->tone_code.load();
  if (code == 0) {
    request->tone_state = -1;
    return 0;
  }
  int remaining = request->tone_state.load();
  const bool first = remaining < 0;
  if (first) {
    remaining = static_cast<int>(static_cast<long long>(request->tone_duration.load()) * clock / 1000);
  }
  const bool toned = remaining > 0 && qxLibLoaded();
  if (toned) tone_at_rate(samples, code, n, clock, first);
  if (remaining <= static_cast<int>(n)) {
    // Code first, so a new request (which needs the state at 0 or below) finds it clear.
    request->tone_code = 0;
    request->tone_state = -1;
  } else {
    request->tone_state = remaining - static_cast<int>(n);
  }
  return toned ? 1 : 0;
}
