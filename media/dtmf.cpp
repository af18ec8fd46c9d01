// Telephone-event payloads and the in-band digit tone.
#include "media/dtmf.h"

#include "media/codec_table.h"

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

void qxMediaInbandToneGet(int16_t* samples, unsigned n, MediaSession* request, int clock) {
  const int code = request->tone_code.load();
  if (code == 0) {
    request->tone_state = -1;
    return;
  }
  int remaining = request->tone_state.load();
  if (remaining < 0) {
    remaining = static_cast<int>(static_cast<long long>(request->tone_duration.load()) * clock / 1000);
  }
  if (remaining > 0) qxMediaToneGenerate(samples, code, static_cast<int>(n));
  if (remaining <= static_cast<int>(n)) {
    // Code first, so a new request (which needs the state at 0 or below) finds it clear.
    request->tone_code = 0;
    request->tone_state = -1;
  } else {
    request->tone_state = remaining - static_cast<int>(n);
  }
}
