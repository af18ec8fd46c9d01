// Settings in the registry: every value is addressed by a root, a base key and a sub key
// joined without a separator (at most 259 characters), and a value name; every read takes
// a default that stands in for anything missing, of another kind, or too large.
//
// Text buffers are UTF-16 and their sizes are given in bytes (520 for the usual 260
// characters); a text read is always terminated within the buffer. Writes create the key,
// set the value and flush; failures are silent.
#pragma once

#include <cstdint>

#include "os/registry/registry.h"

uint32_t qxRegGetDword(os::HKEY root, const char16_t* base, const char16_t* sub,
                       const char16_t* name, uint32_t fallback);
void qxRegGetString(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                    const char16_t* fallback, char16_t* out, uint32_t out_bytes);
// The buffer holds the stored list (texts each terminated, then an empty one) or the
// default text.
void qxRegGetMultiString(os::HKEY root, const char16_t* base, const char16_t* sub,
                         const char16_t* name, const char16_t* fallback, char16_t* out,
                         uint32_t out_bytes);
void qxRegSetDword(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                   uint32_t value);
// Stores the 32-bit value as 4 bytes of REG_BINARY.
void qxRegSetBinary(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                    uint32_t value);
void qxRegSetString(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                    const char16_t* text);

// The names through which the application calls the six above.
inline uint32_t qxRegReadDword(os::HKEY root, const char16_t* base, const char16_t* sub,
                               const char16_t* name, uint32_t fallback) {
  return qxRegGetDword(root, base, sub, name, fallback);
}
inline void qxRegReadString(os::HKEY root, const char16_t* base, const char16_t* sub,
                            const char16_t* name, const char16_t* fallback, char16_t* out,
                            uint32_t out_bytes) {
  qxRegGetString(root, base, sub, name, fallback, out, out_bytes);
}
inline void qxRegReadMultiString(os::HKEY root, const char16_t* base, const char16_t* sub,
                                 const char16_t* name, const char16_t* fallback, char16_t* out,
                                 uint32_t out_bytes) {
  qxRegGetMultiString(root, base, sub, name, fallback, out, out_bytes);
}
inline void qxRegWriteDword(os::HKEY root, const char16_t* base, const char16_t* sub,
                            const char16_t* name, uint32_t value) {
  qxRegSetDword(root, base, sub, name, value);
}
inline void qxRegWriteBinary(os::HKEY root, const char16_t* base, const char16_t* sub,
                             const char16_t* name, uint32_t value) {
  qxRegSetBinary(root, base, sub, name, value);
}
inline void qxRegWriteString(os::HKEY root, const char16_t* base, const char16_t* sub,
                             const char16_t* name, const char16_t* text) {
  qxRegSetString(root, base, sub, name, text);
}
