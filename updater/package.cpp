// Versions and package digests of the version description.
#include <openssl/evp.h>

#include <cstdio>

#include "updater/updater.h"

// Turns the text fields of an update description into values that can be compared, and computes a
// file's digest for the comparison with the described one. A version is read up to its first
// non-digit, so "12.5" gives 12. Clamping after every digit keeps the 64-bit value from
// overflowing, however long the text is.
uint32_t qxUpdParseVersion(const char16_t* text, uint32_t fallback) {
  if (text == nullptr) return fallback;
  size_t i = 0;
  while (text[i] == u' ' || text[i] == u'\t') ++i;
  if (text[i] < u'0' || text[i] > u'9') return fallback;
  uint64_t value = 0;
  for (; text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > UINT32_MAX) value = UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// The terminator is no hex digit, so a short text stops the first loop before anything past its
// end is read. out is written after all checks: "a7" becomes 10 * 16 + 7 = 167.
bool qxUpdParseSha256(const char16_t* text, uint8_t out[32]) {
  if (text == nullptr) return false;
  for (int i = 0; i < 64; ++i)
    if (HexDigit(text[i]) < 0) return false;
  if (text[64] != 0) return false;
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  return true;
}

bool qxUpdFileSha256(const char* path, uint8_t out[32]) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  unsigned char buffer[16384];
  while (ok) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n > 0) ok = EVP_DigestUpdate(ctx, buffer, n) == 1;
    // A short read means the end or an error, and ferror tells them apart. An empty file succeeds
    // with the digest of no data.
    if (n < sizeof buffer) {
      ok = ok && !std::ferror(file);
      break;
    }
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out, &length) == 1 && length == 32;
  EVP_MD_CTX_free(ctx);
  std::fclose(file);
  return ok;
}
