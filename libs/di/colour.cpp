// Colour conversions of camera pictures: 24-bit BGR and planar 4:2:2 into the planar 4:2:0
// frames the video encoder takes, and planar 4:2:0 into RGB555 for display.
//
// Weights are those of ITU-R BT.601 in its analogue YUV form (full-range luma, colour
// differences offset by 128) in Q10; the colour differences of a 2x2 block are taken from
// the block's mean colour.
#include <algorithm>

#include "libs/di/qx_lib_di.h"

namespace {

inline uint8_t clamp8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Sizes the conversions take: even, positive, and small enough that a frame's byte count
// fits an int.
bool frameSizeOk(int width, int height) {
    return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 && width <= 16384 &&
           height <= 16384;
}

// Q10 products rounded: (sum + 512) >> 10, arithmetic shift keeps the sign.
inline int q10(int sum) {
    return (sum + 512) >> 10;
}

}  // namespace

QX_EXPORT int qxConvertRGB24toI420(const uint8_t* pixels24, uint8_t* dst, int width, int height) {
    if (pixels24 == nullptr || dst == nullptr || !frameSizeOk(width, height)) return QX_DI_BAD_ARG;
    const int area = width * height;
    uint8_t* yPlane = dst;
    uint8_t* uPlane = dst + area;
    uint8_t* vPlane = dst + area + area / 4;
    const int stride = width * 3;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row0 = pixels24 + y * stride;
        const uint8_t* row1 = row0 + stride;
        for (int x = 0; x < width; x += 2) {
            int sb = 0, sg = 0, sr = 0;
            const uint8_t* px[4] = {row0 + x * 3, row0 + x * 3 + 3, row1 + x * 3, row1 + x * 3 + 3};
            const int at[4] = {y * width + x, y * width + x + 1, (y + 1) * width + x,
                               (y + 1) * width + x + 1};
            for (int k = 0; k < 4; ++k) {
                int b = px[k][0], g = px[k][1], r = px[k][2];
                yPlane[at[k]] = clamp8(q10(306 * r + 601 * g + 117 * b));
                sb += b;
                sg += g;
                sr += r;
            }
            // Block mean in Q2: the weights then need two more bits of shift.
            int u = (-151 * sr - 296 * sg + 446 * sb + 2048) >> 12;
            int v = (630 * sr - 527 * sg - 102 * sb + 2048) >> 12;
            int c = (y / 2) * (width / 2) + x / 2;
            uPlane[c] = clamp8(u + 128);
            vPlane[c] = clamp8(v + 128);
        }
    }
    return 0;
}

QX_EXPORT void qxConvert422toI420(const uint8_t* src422, uint8_t* dst, int width, int height,
                                  int rotation) {
    if (src422 == nullptr || dst == nullptr || !frameSizeOk(width, height) || rotation < 0 ||
        rotation > 5) {
        return;
    }
    const int area = width * height;
    const bool quarter = rotation == 1 || rotation == 2;
    const int outW = quarter ? height : width;
    const int outH = quarter ? width : height;
    // Source position of destination (x, y) in a plane of w x h (before the turn).
    auto source = [rotation](int x, int y, int w, int h, int& sx, int& sy) {
        switch (rotation) {
            case 1: sx = y; sy = h - 1 - x; break;          // clockwise
            case 2: sx = w - 1 - y; sy = x; break;          // counter-clockwise
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = w - 1 - x; sy = y; break;
            case 5: sx = x; sy = h - 1 - y; break;
            default: sx = x; sy = y; break;
        }
    };
    // Luma.
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            int sx, sy;
            source(x, y, width, height, sx, sy);
            dst[y * outW + x] = src422[sy * width + sx];
        }
    }
    // Chroma: 4:2:2 planes are width/2 x height; 4:2:0 keeps every second row. The
    // destination chroma plane is outW/2 x outH/2; its source is the 4:2:2 plane sampled at
    // the turned position of the 2x2 block's top-left luma sample.
    const int cw = width / 2;
    const uint8_t* srcU = src422 + area;
    const uint8_t* srcV = src422 + area + area / 2;
    uint8_t* dstU = dst + area;
    uint8_t* dstV = dst + area + area / 4;
    const int ocw = outW / 2, och = outH / 2;
    for (int y = 0; y < och; ++y) {
        for (int x = 0; x < ocw; ++x) {
            int sx, sy;
            source(x * 2, y * 2, width, height, sx, sy);
            int cx = std::min(sx / 2, cw - 1);
            int cy = sy & ~1;
            dstU[y * ocw + x] = srcU[cy * cw + cx];
            dstV[y * ocw + x] = srcV[cy * cw + cx];
        }
    }
}

QX_EXPORT int qxConvertPlanar420toRGB555(const uint8_t* yuv420, uint16_t* dst, int width,
                                         int height) {
    if (yuv420 == nullptr || dst == nullptr || !frameSizeOk(width, height)) return QX_DI_BAD_ARG;
    const int area = width * height;
    const uint8_t* uPlane = yuv420 + area;
    const uint8_t* vPlane = yuv420 + area + area / 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int c = (y / 2) * (width / 2) + x / 2;
            int luma = yuv420[y * width + x] << 10;
            int u = uPlane[c] - 128;
            int v = vPlane[c] - 128;
            // Inverse of the analogue form: R = Y + 1.140 V, G = Y - 0.395 U - 0.581 V,
            // B = Y + 2.032 U, in Q10.
            int r = clamp8(q10(luma + 1167 * v));
            int g = clamp8(q10(luma - 404 * u - 595 * v));
            int b = clamp8(q10(luma + 2081 * u));
            dst[y * width + x] = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
        }
    }
    return 0;
}
