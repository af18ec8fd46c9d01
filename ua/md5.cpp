// MD5 after RFC 1321: four rounds of sixteen steps over 64-byte blocks, little-endian words.
#include "ua/md5.h"

#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// One row per round, indexed by step.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, because a count of 0 would shift right by 32, which is undefined. The counts
// in kShift run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Works for any alignment and host byte order: bytes 01 02 03 04 give 0x04030201.
inline uint32_t load_le(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
         (uint32_t(p[3]) << 24);
}

inline void store_le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

void ua_md5_transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // Picks the message word for this step: i = 16 gives 81 & 15 = 1, i = 17 gives 86 & 15 = 6.
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    // The order matters: c and d take their new values before b is overwritten, and the sum still
    // needs the old a.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = t;
  }
  // Adding to the incoming state, modulo 2^32, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void ua_md5_init(UaMd5Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bit_count = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void ua_md5_update(UaMd5Context* ctx, const void* bytes, size_t length) {
  if (length == 0 || bytes == nullptr) return;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  // Bytes already waiting in the buffer, read before the count advances: after 70 bytes, 560 >> 3
  // & 63 = 6.
  size_t used = size_t((ctx->bit_count >> 3) & 63);
  ctx->bit_count += uint64_t(length) << 3;
  if (used != 0) {
    size_t room = 64 - used;
    // Input that exactly fills the block is transformed below, so a full buffer never waits.
    if (length < room) {
      std::memcpy(ctx->buffer + used, in, length);
      return;
    }
    std::memcpy(ctx->buffer + used, in, room);
    ua_md5_transform(ctx->state, ctx->buffer);
    in += room;
    length -= room;
  }
  while (length >= 64) {
    ua_md5_transform(ctx->state, in);
    in += 64;
    length -= 64;
  }
  if (length != 0) std::memcpy(ctx->buffer, in, length);
}

void ua_md5_final(uint8_t digest[UA_MD5_DIGEST_SIZE], UaMd5Context* ctx) {
  uint8_t length_bytes[8];
  // Saved first, because the padding updates below advance bit_count too.
  uint64_t bits = ctx->bit_count;
  for (int i = 0; i < 8; ++i) length_bytes[i] = uint8_t(bits >> (8 * i));
  // One 0x80 byte, zeros up to 56 bytes into a block, then the 64-bit bit count.
  static const uint8_t padding[64] = {0x80};
  size_t used = size_t((bits >> 3) & 63);
  // Leaves exactly 8 bytes for the length: 3 used gives 53 (3 + 53 + 8 = 64), 60 used gives 60,
  // spilling into a second block (128). The result is 1 to 64, so the 0x80 byte is always added
  // and padding is never overrun.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  ua_md5_update(ctx, padding, pad);
  ua_md5_update(ctx, length_bytes, 8);
  for (int i = 0; i < 4; ++i) store_le(digest + 4 * i, ctx->state[i]);
  // Wipes the state as well, so the context needs ua_md5_init before it is used again.
  std::memset(ctx, 0, sizeof *ctx);
}

// Null bytes give the digest of empty input whatever the length, since the update ignores them.
void ua_md5_digest(uint8_t digest[UA_MD5_DIGEST_SIZE], const void* bytes, size_t length) {
  UaMd5Context ctx;
  ua_md5_init(&ctx);
  ua_md5_update(&ctx, bytes, length);
  ua_md5_final(digest, &ctx);
}
