// The library's luminance post-filter (see qx_lib_h1.h): a sharpening cross over the
// interior of the plane, the border kept.
#include <algorithm>
#include <cstring>

#include "libs/h1/qx_lib_h1.h"

QX_EXPORT int qxH263PostFilterLuma(const uint8_t* in, uint8_t* out, int width, int height) {
    if (in == nullptr || out == nullptr || width < 1 || height < 1) return 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = in + static_cast<long>(y) * width;
        uint8_t* dst = out + static_cast<long>(y) * width;
        if (y == 0 || y == height - 1 || width < 3) {
            std::memcpy(dst, row, width);
            continue;
        }
        dst[0] = row[0];
        dst[width - 1] = row[width - 1];
        for (int x = 1; x < width - 1; ++x) {
            const int v = (6 * row[x] - row[x - width] - row[x + width] - row[x - 1] - row[x + 1]) / 2;
            dst[x] = static_cast<uint8_t>(std::clamp(v, 16, 255));
        }
    }
    return 1;
}
