// MD5 message digest (RFC 1321), used by digest authentication.
//
// The steps (init, update, final) hash a text given in pieces; ua_md5_digest hashes one
// buffer in a single call. The context is a plain record and may be copied.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int UA_MD5_DIGEST_SIZE = 16;

struct UaMd5Context {
  uint32_t state[4];
  uint64_t bit_count;   // bits hashed so far, modulo 2^64
  uint8_t buffer[64];   // bytes of the block not yet transformed
};

void ua_md5_init(UaMd5Context* ctx);
// Adds length bytes; a length of 0 (or a null pointer with length 0) adds nothing.
void ua_md5_update(UaMd5Context* ctx, const void* bytes, size_t length);
// Pads, writes the 16-byte digest and wipes the context.
void ua_md5_final(uint8_t digest[UA_MD5_DIGEST_SIZE], UaMd5Context* ctx);
// One 64-byte block into the state.
void ua_md5_transform(uint32_t state[4], const uint8_t block[64]);
// MD5 of length bytes in one call; length 0 gives the digest of the empty text.
void ua_md5_digest(uint8_t digest[UA_MD5_DIGEST_SIZE], const void* bytes, size_t length);
