// Runs tests/ua/digest_reference.py over a batch of request lines and returns its answer
// lines, so MD5 and digest values are checked against hashlib rather than against numbers
// written into the test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace duvra_test {

inline std::string to_hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Empty result when python3 could not be run; the caller's size check then fails.
inline std::vector<std::string> python_reference(const std::vector<std::string>& lines) {
  char path[] = "/tmp/duvra_digest_ref_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream in(path);
    for (const auto& l : lines) in << l << '\n';
  }
  std::string cmd = std::string("timeout 30 python3 ") + DUVRA_SOURCE_DIR +
                    "/tests/ua/digest_reference.py < " + path;
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p != nullptr) {
    char buf[256];
    while (out.size() < lines.size() + 1 && fgets(buf, sizeof buf, p) != nullptr) {
      std::string s(buf);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      out.push_back(s);
    }
    pclose(p);
  }
  unlink(path);
  return out;
}

}  // namespace duvra_test
