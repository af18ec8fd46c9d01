// Digest authentication: arithmetic, credential records, challenge state, request entries.
#include "ua/digest.h"

#include <cstring>

namespace {

// Adds a text (nothing for null) to a running MD5.
void md5_text(UaMd5Context* ctx, const char* text) {
  if (text != nullptr) ua_md5_update(ctx, text, std::strlen(text));
}

void md5_colon(UaMd5Context* ctx) { ua_md5_update(ctx, ":", 1); }

void md5_hex_final(UaMd5Context* ctx, char out[UA_DIGEST_HEX_SIZE]) {
  uint8_t digest[UA_MD5_DIGEST_SIZE];
  ua_md5_final(digest, ctx);
  ua_digest_hex(digest, out);
}

bool text_is(const char* text, const char* want) {
  return text != nullptr && std::strcmp(text, want) == 0;
}

}  // namespace

void ua_digest_hex(const uint8_t digest[UA_MD5_DIGEST_SIZE], char out[UA_DIGEST_HEX_SIZE]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < UA_MD5_DIGEST_SIZE; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[2 * UA_MD5_DIGEST_SIZE] = '\0';
}

void ua_digest_ha1(const char* algorithm, const char* user, const char* realm,
                   const char* password, const char* nonce, const char* cnonce,
                   char out[UA_DIGEST_HEX_SIZE]) {
  UaMd5Context ctx;
  ua_md5_init(&ctx);
  md5_text(&ctx, user);
  md5_colon(&ctx);
  md5_text(&ctx, realm);
  md5_colon(&ctx);
  md5_text(&ctx, password);
  uint8_t inner[UA_MD5_DIGEST_SIZE];
  ua_md5_final(inner, &ctx);
  if (text_is(algorithm, "md5-sess")) {
    ua_md5_init(&ctx);
    ua_md5_update(&ctx, inner, sizeof inner);
    md5_colon(&ctx);
    md5_text(&ctx, nonce);
    md5_colon(&ctx);
    md5_text(&ctx, cnonce);
    ua_md5_final(inner, &ctx);
  }
  ua_digest_hex(inner, out);
  std::memset(inner, 0, sizeof inner);
}

void ua_digest_hentity(const char* body, size_t length, char out[UA_DIGEST_HEX_SIZE]) {
  uint8_t digest[UA_MD5_DIGEST_SIZE];
  ua_md5_digest(digest, body, body == nullptr ? 0 : length);
  ua_digest_hex(digest, out);
}

void ua_digest_response(const char* ha1, const char* nonce, const char* nc, const char* cnonce,
                        const char* qop, const char* method, const char* uri,
                        const char* hentity, char out[UA_DIGEST_HEX_SIZE]) {
  UaMd5Context ctx;
  char ha2[UA_DIGEST_HEX_SIZE];
  ua_md5_init(&ctx);
  md5_text(&ctx, method);
  md5_colon(&ctx);
  md5_text(&ctx, uri);
  if (text_is(qop, "auth-int")) {
    md5_colon(&ctx);
    md5_text(&ctx, hentity);
  }
  md5_hex_final(&ctx, ha2);

  ua_md5_init(&ctx);
  md5_text(&ctx, ha1);
  md5_colon(&ctx);
  md5_text(&ctx, nonce);
  md5_colon(&ctx);
  if (text_is(qop, "auth") || text_is(qop, "auth-int")) {
    md5_text(&ctx, nc);
    md5_colon(&ctx);
    md5_text(&ctx, cnonce);
    md5_colon(&ctx);
    md5_text(&ctx, qop);
    md5_colon(&ctx);
  }
  md5_text(&ctx, ha2);
  md5_hex_final(&ctx, out);
}
