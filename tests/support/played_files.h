// The files a phone's playback (the WAV backend's loudspeaker) went to: one per call, the
// named path for the first, then the path with "-2", "-3", ... before its extension. Named
// here on their own, so a test checks the naming the phone uses rather than reusing it.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace duvra_test {

// The file of call `take` (1, 2, ...) for the playback path `path`.
inline std::string played_file(const std::string& path, int take) {
  if (take <= 1) return path;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string n = "-" + std::to_string(take);
  return ext ? path.substr(0, dot) + n + path.substr(dot) : path + n;
}

// The 16-bit mono samples of one WAV file (its data chunk), as far as written; none for a
// file that is missing.
inline std::vector<int16_t> wav_file_samples(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      size_t n = (bytes.size() - at - 8) / 2;
      if (size / 2 < n) n = size / 2;
      out.resize(n);
      if (n > 0) std::memcpy(out.data(), &bytes[at + 8], n * 2);
      break;
    }
    at += 8 + static_cast<size_t>(size);
  }
  return out;
}

// How many call files exist for the path (they are made in order, so the first gap ends them).
inline int played_files(const std::string& path, int most = 1000) {
  int n = 0;
  while (n < most && std::ifstream(played_file(path, n + 1)).good()) ++n;
  return n;
}

// Everything played, call after call: the call files one after the other. A test that marks
// a position and reads on from it sees what was played since, across the start of a new file.
inline std::vector<int16_t> played_in_order(const std::string& path) {
  std::vector<int16_t> all;
  const int n = played_files(path);
  for (int take = 1; take <= n; ++take) {
    const std::vector<int16_t> part = wav_file_samples(played_file(path, take));
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace duvra_test
