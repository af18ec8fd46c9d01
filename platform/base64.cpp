// Base64 decoder and encoder.
#include "platform/base64.h"

#include <cstring>

namespace {

// Both directions use this table: the encoder indexes it with six bits, and Table inverts it for
// the decoder.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;
constexpr int kSkip = -2;

struct Table {
  int value[256];
  constexpr Table() : value{} {
    for (int& v : value) v = kInvalid;
    for (int i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(kAlphabet[i]);
      value[c] = i;
      // A byte with the high bit set decodes like its low seven bits, so 0xC1 counts as 'A'.
      value[c | 0x80] = i;
    }
    value['='] = kSkip;
    value['=' | 0x80] = kSkip;
  }
};
constexpr Table kTable;

}  // namespace

// *count stays 0 on failure, though out may already hold the bytes decoded before the bad
// character.
int qxBase64Decode(const char* text, uint8_t* out, size_t capacity, size_t* count) {
  if (count) *count = 0;
  if (!text || !count || (capacity && !out)) return 0;
  uint32_t bits = 0;
  int held = 0;
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Adding one wraps 0x7F to 0, so one comparison covers both ranges; a blank gives 33 and goes
    // on to the table.
    if (((c + 1) & 0x7F) < 33) continue;  // control characters and DEL, also with the high bit
    const int v = kTable.value[c];
    if (v == kSkip) continue;
    if (v == kInvalid) return 0;
    // For "TW", 19 and 22 make 1238 with 12 bits held: 1238 >> 4 gives 77, and the low four bits
    // stay.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      if (n >= capacity) return 0;
      out[n++] = static_cast<uint8_t>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  *count = n;
  return 1;
}

int qxBase64Encode(const uint8_t* bytes, size_t size, char* out, size_t capacity, size_t* length) {
  if (length) *length = 0;
  if (!out || capacity == 0 || (size && !bytes)) return 0;
  size_t n = 0;       // characters written
  size_t counted = 0;  // alphabet and "=" characters
  size_t line = 0;
  auto put = [&](char c) {
    // One place is kept back for the final zero.
    if (n + 1 >= capacity) return false;
    out[n++] = c;
    return true;
  };
  auto put_counted = [&](char c) {
    // The break waits for a 73rd character, so a full last line gets no second CR LF.
    if (line == 72) {
      if (!put('\r') || !put('\n')) return false;
      line = 0;
    }
    ++line;
    ++counted;
    return put(c);
  };
  uint32_t bits = 0;
  int held = 0;
  bool ok = true;
  for (size_t i = 0; ok && i < size; ++i) {
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (ok && held >= 6) {
      held -= 6;
      ok = put_counted(kAlphabet[(bits >> held) & 0x3F]);
    }
    bits &= (1u << held) - 1;
  }
  // Left-over bits move to the top of a last sextet: 0x4D gives "T", then 01 becomes 010000, "Q",
  // padded to "TQ==".
  if (ok && held > 0) ok = put_counted(kAlphabet[(bits << (6 - held)) & 0x3F]);
  while (ok && line % 4 != 0) ok = put_counted('=');
  ok = ok && put('\r') && put('\n');
  if (!ok) {
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  if (length) *length = counted + 3;
  return 1;
}
