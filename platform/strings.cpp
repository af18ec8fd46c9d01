// Conversions, aligned blocks, bit shifts and token splitters.
#include "platform/strings.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/kernel/text.h"

// Converts text, hands out aligned memory, shifts bit buffers and splits text into fields, keeping
// no state between calls. Blocks from qxAlignedAlloc must go back through qxAlignedFree, since the
// pointer given out is not the one the heap knows. Both splitters share one scanning loop and
// differ in their separator test and the character type they write.
char16_t* qxStrToWide(char16_t* out, const char* text, int n) {
  if (!out || n <= 0) return out;
  out[0] = 0;
  if (!text) return out;
  os::Utf8ToUtf16(std::string_view(text), out, static_cast<size_t>(n));
  return out;
}

char* qxWideToStr(char* out, const char16_t* text, int n) {
  if (!out || n <= 0) return out;
  out[0] = 0;
  if (!text) return out;
  os::Utf16ToUtf8(os::WView(text), out, static_cast<size_t>(n));
  return out;
}

int qxAlignedAlloc(void** block, size_t size) {
  if (!block) return 0;
  *block = nullptr;
  // Otherwise size + 8 would wrap round to a small allocation.
  if (size > SIZE_MAX - 8) return 0;
  auto* raw = static_cast<uint8_t*>(std::calloc(size + 8, 1));
  if (!raw) return 0;
  // Never 0, so the byte before the block belongs to the allocation: an already aligned address
  // moves by 8, one with remainder 4 moves by 4.
  const size_t offset = 8 - (reinterpret_cast<uintptr_t>(raw) % 8);  // 1 to 8
  uint8_t* aligned = raw + offset;
  aligned[-1] = static_cast<uint8_t>(offset);
  *block = aligned;
  return 1;
}

int qxAlignedFree(void** block) {
  if (!block || !*block) return 1;
  auto* aligned = static_cast<uint8_t*>(*block);
  std::free(aligned - aligned[-1]);
  *block = nullptr;
  return 1;
}

int qxBitShiftLeft(uint8_t* bytes, int count, int shift) {
  if (shift < 0 || shift > 7) return 8;
  if (shift == 0 || !bytes || count <= 0) return 8 - shift;
  for (int i = 0; i < count; ++i) {
    const unsigned next = i + 1 < count ? bytes[i + 1] : 0;
    // Going left to right, the next byte is still unshifted when its top bits are taken: 12 34
    // (hex) shifted by 4 becomes 23 40.
    bytes[i] = static_cast<uint8_t>((bytes[i] << shift) | (next >> (8 - shift)));
  }
  return 8 - shift;
}

int qxStrIsEmpty(const char* text) { return (!text || !*text) ? 1 : 0; }

namespace {

constexpr size_t kWorkChars = 536;

// Runs of separators count as one, so "a,,b" split at commas fills two outputs; outputs past the
// returned number stay untouched.
template <typename Char, typename IsSep, typename Out>
int Split(const Char* text, IsSep is_sep, Out write, int count) {
  if (!text || count <= 0) return 0;
  size_t len = 0;
  while (len < kWorkChars - 1 && text[len]) ++len;  // the work buffer's cut
  int filled = 0;
  size_t i = 0;
  while (i < len && filled < count) {
    while (i < len && is_sep(text[i])) ++i;
    if (i >= len) break;
    const size_t start = i;
    while (i < len && !is_sep(text[i])) ++i;
    write(filled++, text + start, i - start);
  }
  return filled;
}

template <typename Char>
bool IsEmptyWord(const Char* token, size_t n) {
  static const char kWord[] = "empty";
  if (n != 5) return false;
  for (size_t k = 0; k < 5; ++k) {
    if (token[k] != static_cast<Char>(kWord[k])) return false;
  }
  return true;
}

}  // namespace

int qxStrSplit(const char* text, char (*out)[QX_SPLIT_FIELD], int count) {
  if (!out) return 0;
  auto is_sep = [](char c) { return c == ' ' || c == ';' || c == ',' || c == '\n' || c == '\r' || c == '\t'; };
  auto write = [out](int index, const char* token, size_t n) {
    // Tested before the cut and still counted: "a empty b" fills three outputs, the middle one
    // empty.
    if (IsEmptyWord(token, n)) n = 0;
    if (n > QX_SPLIT_FIELD - 1) n = QX_SPLIT_FIELD - 1;
    std::memcpy(out[index], token, n);
    out[index][n] = 0;
  };
  return Split(text, is_sep, write, count);
}

int qxWstrSplit(const char16_t* text, char16_t (*out)[QX_SPLIT_FIELD], const char16_t* separators,
                int count) {
  if (!out) return 0;
  const std::u16string_view seps = os::WView(separators);
  // With an empty separator list nothing matches and the whole text is one token.
  auto is_sep = [seps](char16_t c) { return seps.find(c) != std::u16string_view::npos; };
  auto write = [out](int index, const char16_t* token, size_t n) {
    if (IsEmptyWord(token, n)) n = 0;
    if (n > QX_SPLIT_FIELD - 1) n = QX_SPLIT_FIELD - 1;
    std::memcpy(out[index], token, n * sizeof(char16_t));
    out[index][n] = 0;
  };
  return Split(text, is_sep, write, count);
}
