// Registry reads with defaults and writes with flush.
#include "platform/registry.h"

#include <cstring>
#include <string>

#include "os/kernel/text.h"

namespace {

// Reads and writes single registry values, with the caller's default standing in whenever a read
// gives nothing usable. Each call first joins base and sub into one key path and gives up if it is
// too long. Both text reads go through one helper that checks the kind and completes the
// terminators; when it fails, the default overwrites whatever is left in the buffer. The three
// setters turn their value into bytes and share one write step, which flushes after a successful
// write. No state is kept between calls.
constexpr size_t kMaxPath = 259;

// base + sub; false when the joined path is longer than a key path may be.
bool JoinPath(const char16_t* base, const char16_t* sub, std::u16string* out) {
  *out = std::u16string(os::WView(base)) + std::u16string(os::WView(sub));
  // 259 characters pass and 260 do not; the terminator is not counted.
  return out->size() <= kMaxPath;
}

void CopyDefault(const char16_t* fallback, char16_t* out, uint32_t out_bytes) {
  if (!out || out_bytes < sizeof(char16_t)) return;
  os::WStrCopy(out, out_bytes / sizeof(char16_t), os::WView(fallback));
}

// Reads a text value of `want` kind into out; false (out possibly changed) otherwise.
// The text is terminated within the buffer: one that cannot be counts as too large.
bool ReadText(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
              os::DWORD want, char16_t* out, uint32_t out_bytes) {
  std::u16string path;
  if (!JoinPath(base, sub, &path)) return false;
  const size_t units = out_bytes / sizeof(char16_t);
  if (units == 0) return false;
  os::DWORD kind = os::REG_NONE;
  // Rounded down to whole characters, so an odd 521 bytes offers 520 to the query.
  os::DWORD size = static_cast<os::DWORD>(units * sizeof(char16_t));
  if (os::RegQueryValue(root, path, os::WView(name), &kind, out, &size) != os::ERROR_SUCCESS ||
      kind != want)
    return false;
  const size_t got = size / sizeof(char16_t);
  // A list needs two zeros, one ending its last text and one ending the list.
  const size_t ends = want == os::REG_MULTI_SZ ? 2 : 1;
  // Count the terminators already at the end of the data.
  size_t present = 0;
  while (present < ends && present < got && out[got - 1 - present] == 0) ++present;
  if (want == os::REG_MULTI_SZ && got == 1 && out[0] == 0) present = 2;  // the empty list
  // For a single text, a 260-character buffer takes 259 characters stored without a terminator,
  // but 260 would need a 261st place and fail.
  if (got + (ends - present) > units) return false;
  for (size_t i = present; i < ends; ++i) out[got + (i - present)] = 0;
  return true;
}

}  // namespace

uint32_t qxRegGetDword(os::HKEY root, const char16_t* base, const char16_t* sub,
                       const char16_t* name, uint32_t fallback) {
  std::u16string path;
  if (!JoinPath(base, sub, &path)) return fallback;
  // Zeroed first, so a value shorter than four bytes reads with its upper bytes as 0.
  uint8_t word[4] = {};
  os::DWORD kind = os::REG_NONE;
  os::DWORD size = sizeof word;
  if (os::RegQueryValue(root, path, os::WView(name), &kind, word, &size) != os::ERROR_SUCCESS)
    return fallback;
  // Binary is accepted too because qxRegSetBinary stores a number in the same four-byte form.
  if (kind != os::REG_DWORD && kind != os::REG_BINARY) return fallback;
  // Lowest byte first: 78 56 34 12 (hex) gives 0x12345678. The top byte is widened to unsigned
  // before the shift so that its high bit does not land in the sign of an int.
  return word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
}

void qxRegGetString(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                    const char16_t* fallback, char16_t* out, uint32_t out_bytes) {
  if (!ReadText(root, base, sub, name, os::REG_SZ, out, out_bytes))
    CopyDefault(fallback, out, out_bytes);
}

void qxRegGetMultiString(os::HKEY root, const char16_t* base, const char16_t* sub,
                         const char16_t* name, const char16_t* fallback, char16_t* out,
                         uint32_t out_bytes) {
  if (!ReadText(root, base, sub, name, os::REG_MULTI_SZ, out, out_bytes))
    CopyDefault(fallback, out, out_bytes);
}

namespace {

void Write(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
           os::DWORD kind, const void* data, size_t size) {
  std::u16string path;
  if (!JoinPath(base, sub, &path)) return;
  if (os::RegSetValue(root, path, os::WView(name), kind, data, size) == os::ERROR_SUCCESS)
    os::RegFlush();
}

}  // namespace

void qxRegSetDword(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                   uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Write(root, base, sub, name, os::REG_DWORD, bytes, sizeof bytes);
}

void qxRegSetBinary(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                    uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Write(root, base, sub, name, os::REG_BINARY, bytes, sizeof bytes);
}

void qxRegSetString(os::HKEY root, const char16_t* base, const char16_t* sub, const char16_t* name,
                    const char16_t* text) {
  const std::u16string_view t = os::WView(text);
  std::u16string stored(t);
  // The terminator is part of the stored data, so "ab" takes 6 bytes.
  stored.push_back(u'\0');
  Write(root, base, sub, name, os::REG_SZ, stored.data(), stored.size() * sizeof(char16_t));
}
