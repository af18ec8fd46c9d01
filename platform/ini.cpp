// INI and key:value file reads.
#include "platform/ini.h"

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "os/kernel/paths.h"
#include "os/kernel/text.h"

namespace {

// Looks up one value in a text file, reading line by line from the start until the answer is
// known. qxIniGetString does the search for the other calls: OpenFile maps the path, LineReader
// hands over the lines, and TrimKeyEnd and ValueOf split them. The result tells whether the file
// and section were found, not whether the key was, so a missing key shows only through the
// default. No state outlives a call.
constexpr size_t kLineBytes = 259;

// Lines of a file, each cut to kLineBytes and widened.
class LineReader {
 public:
  explicit LineReader(FILE* file) : file_(file) {}
  // False at the end of the file.
  bool Next(std::u16string* line) {
    std::string bytes;
    int c = std::fgetc(file_);
    if (c == EOF) return false;
    while (c != EOF && c != '\r' && c != '\n') {
      // Bytes past the limit are still read but dropped, so the tail of a long line is not taken
      // for a new line.
      if (bytes.size() < kLineBytes) bytes.push_back(static_cast<char>(c));
      c = std::fgetc(file_);
    }
    if (c == '\r') {
      const int after = std::fgetc(file_);
      // A lone CR ends a line too, so the character read while looking for LF goes back for the
      // next call.
      if (after != '\n' && after != EOF) std::ungetc(after, file_);
    }
    *line = os::Widen(bytes);
    return true;
  }

 private:
  FILE* file_;
};

void CopyOut(char16_t* out, std::u16string_view text) {
  if (out) os::WStrCopy(out, QX_INI_VALUE, text);
}

std::u16string_view TrimKeyEnd(std::u16string_view key) {
  while (!key.empty() && (key.back() == u' ' || key.back() == u'\t')) key.remove_suffix(1);
  return key;
}

// Only codes below 32 end the value, so blanks inside and after it are kept: "k = a b " gives "a b
// ". The view points into the line and lasts only until the next line is read.
std::u16string_view ValueOf(std::u16string_view line, size_t separator) {
  size_t b = separator + 1;
  while (b < line.size() && line[b] <= 32) ++b;
  size_t e = b;
  while (e < line.size() && line[e] >= 32) ++e;
  return line.substr(b, e - b);
}

FILE* OpenFile(const char16_t* path) {
  if (!path) return nullptr;
  const std::string mapped = os::MapPath(os::WView(path));
  if (mapped.empty()) return nullptr;
  return std::fopen(mapped.c_str(), "rb");
}

}  // namespace

int qxIniGetString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                   char16_t* out, const char16_t* path, int key_value_mode) {
  FILE* file = OpenFile(path);
  if (!file) {
    CopyOut(out, os::WView(fallback));
    return 0;
  }
  LineReader reader(file);
  std::u16string line;
  if (!key_value_mode) {
    // Appended piece by piece: a bracket put before a temporary string makes GCC's
    // optimiser see an overlapping copy that cannot happen (a false -Wrestrict at -O2).
    std::u16string header(1, u'[');
    header += os::WView(section);
    header += u']';
    bool found = false;
    while (reader.Next(&line)) {
      if (os::WStrIEquals(line, header)) {
        found = true;
        break;
      }
    }
    if (!found) {
      std::fclose(file);
      CopyOut(out, os::WView(fallback));
      return 0;
    }
  }
  const char16_t separator = key_value_mode ? u':' : u'=';
  const std::u16string_view want = os::WView(key);
  bool matched = false;
  while (reader.Next(&line)) {
    // The next section header ends the search, in key:value mode too, so a key further down is not
    // seen.
    if (!line.empty() && line[0] == u'[') break;
    const size_t sep = line.find(separator);
    // A provisioning line without its ':' sets nothing: a bare key name must not clear a value.
    if (key_value_mode && sep == std::u16string::npos) continue;
    const std::u16string_view whole(line);
    const std::u16string_view name = TrimKeyEnd(sep == std::u16string::npos ? whole : whole.substr(0, sep));
    if (name != want) continue;
    // In INI mode a line holding only the key gives an empty value, not the default. The first
    // matching line wins.
    CopyOut(out, sep == std::u16string::npos ? std::u16string_view() : ValueOf(whole, sep));
    matched = true;
    break;
  }
  std::fclose(file);
  if (!matched) CopyOut(out, os::WView(fallback));
  return 1;
}

namespace {

// Leading blanks, a sign, digits; stops at the first other character; clamped to int.
int ParseInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    value = value * 10 + (text[i++] - u'0');
    // Clamping after each digit keeps the product far from overflow. The bound is one above
    // INT_MAX so that -2147483648 comes through intact, while a positive 2147483648 is cut to
    // 2147483647 below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

int qxIniGetInt(const char16_t* section, const char16_t* key, int* number, const char16_t* path,
                int key_value_mode) {
  char16_t value[QX_INI_VALUE];
  const int result = qxIniGetString(section, key, u"", value, path, key_value_mode);
  if (result && number) *number = ParseInt(value);
  return result;
}

int qxIniReadString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                    char16_t* out, const char16_t* path) {
  return qxIniGetString(section, key, fallback, out, path, 0);
}

int qxIniReadInt(const char16_t* section, const char16_t* key, int* number, const char16_t* path) {
  return qxIniGetInt(section, key, number, path, 0);
}

int qxCnfGetString(const char16_t* key, const char16_t* fallback, char16_t* out,
                   const char16_t* path) {
  const int result = qxIniGetString(nullptr, key, fallback, out, path, 1);
  if (out) {
    // Quotes are squeezed out in place; w never passes r, so no unread character is overwritten. A
    // default copied into out is stripped as well.
    size_t w = 0;
    for (size_t r = 0; out[r]; ++r) {
      if (out[r] != u'"') out[w++] = out[r];
    }
    out[w] = 0;
  }
  return result;
}
