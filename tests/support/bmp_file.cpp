#include "tests/support/bmp_file.h"

#include <cstdio>
#include <vector>

bool WriteBmp24(const std::string& path, int width, int height,
                const std::function<uint32_t(int x, int y)>& pixel) {
  if (width <= 0 || height <= 0) return false;
  const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t data = row * static_cast<uint32_t>(height);
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  header[26] = 1;
  header[28] = 24;
  put32(34, data);
  std::vector<uint8_t> bytes(header, header + 54);
  for (int y = height - 1; y >= 0; --y) {
    size_t start = bytes.size();
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixel(x, y);
      bytes.push_back(static_cast<uint8_t>(p));
      bytes.push_back(static_cast<uint8_t>(p >> 8));
      bytes.push_back(static_cast<uint8_t>(p >> 16));
    }
    while (bytes.size() - start < row) bytes.push_back(0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
