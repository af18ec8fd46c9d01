// 24-bit BMP files for the JPEG codec's pictures (three bytes a pixel, blue, green, red):
// written bottom-up with rows padded to four bytes; read back from bottom-up or top-down
// files, every header field checked against the file's own length before a byte is copied.
#include <cstdio>
#include <cstring>
#include <vector>

#include "libs/di/qx_lib_di.h"

namespace {

// Bounds the sizes as well as the sides: at 8192 x 8192 a row is 24576 bytes and the image
// 201326592, so the 32-bit size fields hold it with the 54 header bytes added.
constexpr int kMaxSide = 8192;  // as the JPEG codec
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, since a top byte of 128 or more shifted by 24 would not
// fit a signed int.
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Rounds up to a multiple of four: width 5 gives 15 bytes and a row of 16, width 4 gives 12 and
// stays 12.
size_t RowBytes(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3); }

}  // namespace

QX_EXPORT int qxBMPwriteRGB24file(const char* path, const uint8_t* pixels24, int width, int height) {
    if (path == nullptr || pixels24 == nullptr || width < 1 || height < 1 || width > kMaxSide ||
        height > kMaxSide) {
        return 0;
    }
    const size_t row = RowBytes(width);
    const uint32_t image = static_cast<uint32_t>(row * static_cast<size_t>(height));
    // Fields not set below stay zero, among them the compression at offset 30, which the reader
    // requires to be 0.
    uint8_t header[kFileHeader + kInfoHeader] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, kFileHeader + kInfoHeader + image);
    Put32(header + 10, kFileHeader + kInfoHeader);
    Put32(header + 14, kInfoHeader);
    Put32(header + 18, static_cast<uint32_t>(width));
    Put32(header + 22, static_cast<uint32_t>(height));  // positive: bottom-up
    Put16(header + 26, 1);                              // planes
    Put16(header + 28, 24);                             // bits a pixel
    Put32(header + 34, image);
    Put32(header + 38, 2835);                           // 72 dpi
    Put32(header + 42, 2835);
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 0;
    bool ok = std::fwrite(header, sizeof header, 1, file) == 1;
    // The copies below touch only the first width * 3 bytes, so the padding at the end stays zero
    // in every row.
    std::vector<uint8_t> line(row, 0);
    for (int y = height - 1; ok && y >= 0; --y) {
        std::memcpy(line.data(), pixels24 + static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
        ok = std::fwrite(line.data(), row, 1, file) == 1;
    }
    // The close comes first in the expression so that it runs even after a failed write; it also
    // flushes, so its own failure counts as a failed write.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::remove(path);
    return ok ? 1 : 0;
}

// On entry width and height give the largest picture the caller can take, on success the picture's
// own size. Rows are packed at the picture's width, not the caller's. A failed read leaves both
// sizes as they were, though some rows may already be overwritten.
QX_EXPORT int qxBMPreadRGB24file(const char* path, uint8_t* pixels24, int* width, int* height) {
    if (path == nullptr || pixels24 == nullptr || width == nullptr || height == nullptr || *width < 1 ||
        *height < 1) {
        return 0;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    uint8_t header[kFileHeader + kInfoHeader];
    const bool got = std::fread(header, sizeof header, 1, file) == 1;
    long length = -1;
    if (got && std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (!got || length < 0 || header[0] != 'B' || header[1] != 'M') {
        std::fclose(file);
        return 0;
    }
    const uint32_t offset = Get32(header + 10);
    const uint32_t info = Get32(header + 14);
    const int32_t w = static_cast<int32_t>(Get32(header + 18));
    const int32_t h_signed = static_cast<int32_t>(Get32(header + 22));
    const uint32_t planes = Get16(header + 26), bits = Get16(header + 28), compression = Get32(header + 30);
    const bool top_down = h_signed < 0;
    // Widened before negation, as the lowest int32_t has no positive counterpart in 32 bits.
    const int64_t h = top_down ? -static_cast<int64_t>(h_signed) : h_signed;
    // Only uncompressed 24-bit pictures that fit the caller's frame and lie inside the file.
    const bool fits = info >= kInfoHeader && planes == 1 && bits == 24 && compression == 0 && w >= 1 &&
                      h >= 1 && w <= kMaxSide && h <= kMaxSide && w <= *width && h <= *height;
    // A rejected width may be negative, so it never reaches RowBytes.
    const size_t row = fits ? RowBytes(w) : 0;
    if (!fits || offset < kFileHeader + info ||
        static_cast<uint64_t>(offset) + row * static_cast<uint64_t>(h) > static_cast<uint64_t>(length)) {
        std::fclose(file);
        return 0;
    }
    std::vector<uint8_t> line(row);
    bool ok = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
    for (int64_t i = 0; ok && i < h; ++i) {
        ok = std::fread(line.data(), row, 1, file) == 1;
        // In a bottom-up file of three rows, file rows 0, 1, 2 land in picture rows 2, 1, 0.
        const int64_t y = top_down ? i : h - 1 - i;
        if (ok) std::memcpy(pixels24 + static_cast<size_t>(y) * w * 3, line.data(), static_cast<size_t>(w) * 3);
    }
    std::fclose(file);
    if (!ok) return 0;
    *width = w;
    *height = static_cast<int>(h);
    return 1;
}
