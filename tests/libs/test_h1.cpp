// H.263 library: QCIF and CIF round trips of a moving sequence at the video session's
// quantisers, the input buffer's rules, the decoder's creation latch, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libs/h1/qx_lib_h1.h"

namespace {

class H263 : public ::testing::Test {
protected:
    void TearDown() override {
        qxH263decExit();
        qxH263EncExit();
        qxH263Input2Exit();
    }
};

// A moving test picture: a drifting gradient background with a textured square crossing it.
std::vector<uint8_t> movingFrame(int w, int h, int t) {
    std::vector<uint8_t> f(w * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v = 60 + (x + 2 * t) % w * 100 / w + y * 60 / h;
            int sx = (t * 3) % w, sy = h / 4 + (t % 20);
            if (x >= sx && x < sx + w / 4 && y >= sy && y < sy + h / 3) {
                v = 128 + static_cast<int>(50 * std::sin((x - sx) * 0.5) * std::cos((y - sy) * 0.4));
            }
            f[y * w + x] = static_cast<uint8_t>(v);
        }
    }
    for (int i = 0; i < w * h / 4; ++i) {
        f[w * h + i] = static_cast<uint8_t>(110 + (i + t) % 30);
        f[w * h * 5 / 4 + i] = static_cast<uint8_t>(140 - (i / (w / 2) + t) % 25);
    }
    return f;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

TEST_F(H263, RoundTripOfAMovingSequenceInQcifAndCif) {
    struct Format {
        int code, w, h;
    };
    for (Format f : {Format{2, 176, 144}, Format{3, 352, 288}}) {
        SCOPED_TRACE(f.w);
        // The video session's parameters: quantisers 4 and 8, no rate control.
        ASSERT_EQ(qxH263EncInit(f.code, 120, 4, 8, 0, 131072), 1);
        EXPECT_EQ(qxH263EncSetCaps(f.code, 120, 4, 8, 0, 131072), 1);
        ASSERT_EQ(qxH263decInit(), 1);
        const size_t frameBytes = f.w * f.h * 3 / 2;
        std::vector<uint8_t> coded(f.w * f.h * 3), out(352 * 288 * 3 / 2 + 64, 0xEE);
        std::vector<std::vector<uint8_t>> sent;
        double worst = 99;
        int decoded = 0;
        for (int t = 0; t < 40; ++t) {
            sent.push_back(movingFrame(f.w, f.h, t));
            int len = -1, flag = -1;
            ASSERT_EQ(qxH263EncEncode(sent.back().data(), coded.data(), &len, &flag), 1);
            EXPECT_EQ(flag, 0);
            ASSERT_GT(len, 0);
            ASSERT_EQ(qxH263PutData2buf(coded.data(), len), 1);
            // A picture is whole once the next one's start code is in: it comes out one
            // picture late.
            int width = -1;
            while (qxH263decode(&width, out.data(), static_cast<int>(out.size()), &flag) == 1) {
                EXPECT_EQ(width, f.w);
                worst = std::min(worst, psnr(sent[decoded].data(), out.data(), frameBytes));
                ++decoded;
            }
        }
        EXPECT_EQ(decoded, 39);
        EXPECT_GE(worst, 32.0);
        std::printf("H.263 %dx%d at quantisers 4/8: worst picture %.1f dB\n", f.w, f.h, worst);
        qxH263decExit();
        qxH263EncExit();
    }
}

TEST_F(H263, QcifDecodeWritesOnePictureAndNoMore) {
    ASSERT_EQ(qxH263EncInit(2, 0, 4, 8, 0, 0), 1);
    ASSERT_EQ(qxH263decInit(), 1);
    std::vector<uint8_t> coded(176 * 144 * 3);
    for (int t = 0; t < 2; ++t) {
        std::vector<uint8_t> pic = movingFrame(176, 144, t);
        int len = 0, flag = 0;
        ASSERT_EQ(qxH263EncEncode(pic.data(), coded.data(), &len, &flag), 1);
        ASSERT_EQ(qxH263PutData2buf(coded.data(), len), 1);
    }
    // Exactly 38,016 bytes: a smaller capacity is refused unwritten, the exact one fits.
    std::vector<uint8_t> out(38016 + 100, 0xEE);
    int width = -1, flag = -1;
    EXPECT_EQ(qxH263decode(&width, out.data(), 38015, &flag), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(out, std::vector<uint8_t>(38016 + 100, 0xEE));
    // The refused picture was taken from the buffer; code two more and take the next.
    for (int t = 2; t < 4; ++t) {
        std::vector<uint8_t> pic = movingFrame(176, 144, t);
        int len = 0;
        ASSERT_EQ(qxH263EncEncode(pic.data(), coded.data(), &len, &flag), 1);
        ASSERT_EQ(qxH263PutData2buf(coded.data(), len), 1);
    }
    EXPECT_EQ(qxH263decode(&width, out.data(), 38016, &flag), 1);
    EXPECT_EQ(width, 176);
    for (int i = 38016; i < 38116; ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

TEST_F(H263, InputBufferFillsCompactsAndRefuses) {
    ASSERT_EQ(qxH263decInit(), 1);
    std::vector<uint8_t> zeros(200000, 0);
    ASSERT_EQ(qxH263PutData2buf(zeros.data(), 200000), 1);
    std::vector<uint8_t> more(50000, 0);
    EXPECT_EQ(qxH263PutData2buf(more.data(), 50000), 0);  // 250,000 do not fit
    EXPECT_EQ(qxH263PutData2buf(more.data(), 42144), 1);  // exactly full
    EXPECT_EQ(qxH263PutData2buf(more.data(), 1), 0);
    EXPECT_EQ(qxH263PutData2buf(more.data(), -1), 0);
    qxH263decExit();

    // 200,000 bytes: a picture start with a QCIF header at 0, the next start code at
    // 100,000. The decode consumes the first 100,000, whatever the decoder makes of them.
    ASSERT_EQ(qxH263decInit(), 1);
    std::vector<uint8_t> stream(200000, 0x11);
    const uint8_t header[] = {0x00, 0x00, 0x80, 0x02, 0x08};  // PSC, TR 0, PTYPE: QCIF
    std::memcpy(stream.data(), header, sizeof(header));
    std::memcpy(stream.data() + 100000, header, sizeof(header));
    ASSERT_EQ(qxH263PutData2buf(stream.data(), 200000), 1);
    std::vector<uint8_t> out(38016);
    int width = -1, flag = -1;
    qxH263decode(&width, out.data(), 38016, &flag);
    // 100,000 unread + 140,000 fit only when the unread bytes move to the start.
    std::vector<uint8_t> tail(140000, 0x22);
    EXPECT_EQ(qxH263PutData2buf(tail.data(), 140000), 1);
    EXPECT_EQ(qxH263PutData2buf(tail.data(), 2145), 0);
    EXPECT_EQ(qxH263PutData2buf(tail.data(), 2144), 1);
}

TEST_F(H263, FailedCreationLatchesUntilExit) {
    ASSERT_EQ(qxH263decInit(), 1);
    // Source format 7 (extended): not a baseline picture, the decoder is not made.
    const uint8_t bad[] = {0x00, 0x00, 0x80, 0x02, 0x1C, 0x55, 0x55, 0x00, 0x00, 0x80, 0x02, 0x1C};
    ASSERT_EQ(qxH263PutData2buf(bad, sizeof(bad)), 1);
    std::vector<uint8_t> out(38016);
    int width = -1, flag = -1;
    EXPECT_EQ(qxH263decode(&width, out.data(), 38016, &flag), 0);
    // Good pictures after it are refused too until exit.
    ASSERT_EQ(qxH263EncInit(2, 0, 4, 8, 0, 0), 1);
    std::vector<uint8_t> coded(176 * 144 * 3);
    auto codeTwo = [&]() {
        for (int t = 0; t < 2; ++t) {
            std::vector<uint8_t> pic = movingFrame(176, 144, t);
            int len = 0, f = 0;
            ASSERT_EQ(qxH263EncEncode(pic.data(), coded.data(), &len, &f), 1);
            ASSERT_EQ(qxH263PutData2buf(coded.data(), len), 1);
        }
    };
    codeTwo();
    EXPECT_EQ(qxH263decode(&width, out.data(), 38016, &flag), 0);
    EXPECT_EQ(qxH263decode(&width, out.data(), 38016, &flag), 0);
    EXPECT_EQ(qxH263decExit(), 1);
    ASSERT_EQ(qxH263decInit(), 1);
    ASSERT_EQ(qxH263EncInit(2, 0, 4, 8, 0, 0), 1);  // a fresh stream starts with an intra picture
    codeTwo();
    EXPECT_EQ(qxH263decode(&width, out.data(), 38016, &flag), 1);
    EXPECT_EQ(width, 176);
}

TEST_F(H263, EncoderRefusesWhatItCannotMake) {
    for (int format : {0, 6, -1}) EXPECT_EQ(qxH263EncInit(format, 0, 4, 8, 0, 0), 0) << format;
    std::vector<uint8_t> pic(176 * 144 * 3 / 2), out(176 * 144 * 3);
    int len = -1, flag = -1;
    EXPECT_EQ(qxH263EncEncode(pic.data(), out.data(), &len, &flag), 0);  // nothing made
    EXPECT_EQ(qxH263EncSetCaps(0, 0, 4, 8, 0, 0), 1);
    EXPECT_EQ(qxH263EncExit(), 1);
    EXPECT_EQ(fnQxLibH1(), 49);
    // Decoder calls without an input buffer do nothing.
    int width = -1;
    EXPECT_EQ(qxH263PutData2buf(pic.data(), 10), 0);
    EXPECT_EQ(qxH263decode(&width, out.data(), static_cast<int>(out.size()), &flag), 0);
}

TEST_F(H263, RateControlSteersTowardsTheBitRate) {
    ASSERT_EQ(qxH263EncInit(2, 0, 4, 8, 1, 64000), 1);
    std::vector<uint8_t> coded(176 * 144 * 3);
    long total = 0;
    for (int t = 0; t < 60; ++t) {
        std::vector<uint8_t> pic = movingFrame(176, 144, t);
        int len = 0, flag = 0;
        ASSERT_EQ(qxH263EncEncode(pic.data(), coded.data(), &len, &flag), 1);
        total += len;
    }
    // Two seconds at 30 pictures a second: within a factor of two of 64 kbit/s.
    double kbps = total * 8 / 2.0 / 1000;
    EXPECT_LT(kbps, 128);
    EXPECT_GT(kbps, 16);
}

// The second input buffer holds exactly 262,144 bytes in order and refuses (-4) what does
// not fit, changing nothing; without it every append is refused.
TEST_F(H263, SecondInputBufferFillsAndRefuses) {
    std::vector<uint8_t> bytes(QX_H263_INPUT2_BYTES);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    int unread = -1;
    EXPECT_EQ(qxH263Input2Put(bytes.data(), 1), -4);
    EXPECT_EQ(qxH263Input2Data(&unread), nullptr);
    EXPECT_EQ(unread, 0);
    ASSERT_EQ(qxH263Input2Init(), 1);
    ASSERT_EQ(qxH263Input2Init(), 1);  // once
    EXPECT_EQ(qxH263Input2Put(bytes.data(), 200000), 0);
    EXPECT_EQ(qxH263Input2Put(bytes.data() + 200000, 62145), -4);
    EXPECT_EQ(qxH263Input2Put(bytes.data() + 200000, -1), -4);
    EXPECT_EQ(qxH263Input2Put(nullptr, 5), -4);
    EXPECT_EQ(qxH263Input2Put(bytes.data() + 200000, 62144), 0);
    EXPECT_EQ(qxH263Input2Put(bytes.data(), 1), -4);
    const uint8_t* held = qxH263Input2Data(&unread);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(unread, QX_H263_INPUT2_BYTES);
    EXPECT_EQ(std::memcmp(held, bytes.data(), bytes.size()), 0);
    // The decoder's own buffer is another one.
    ASSERT_EQ(qxH263decInit(), 1);
    EXPECT_EQ(qxH263PutData2buf(bytes.data(), QX_H263_INPUT_BYTES), 1);
    EXPECT_EQ(qxH263Input2Exit(), 1);
    EXPECT_EQ(qxH263Input2Put(bytes.data(), 1), -4);
    EXPECT_EQ(qxH263Input2Data(&unread), nullptr);
}

// The post-filter on small planes: flat interiors keep their level (a dark one rises to 16),
// a dip to black is limited to 16, a peak to 255, borders stay; degenerate planes.
TEST_F(H263, LumaPostFilterCases) {
    const struct {
        uint8_t centre, around;
        uint8_t want;
    } cases[] = {{100, 100, 100}, {10, 10, 16},  {0, 255, 16},  {255, 0, 255},
                 {120, 100, 160}, {100, 120, 60}, {60, 61, 58}};
    for (const auto& c : cases) {
        const uint8_t in[9] = {c.around, c.around, c.around, c.around, c.centre,
                               c.around, c.around, c.around, c.around};
        uint8_t out[9] = {};
        ASSERT_EQ(qxH263PostFilterLuma(in, out, 3, 3), 1);
        EXPECT_EQ(out[4], c.want) << int(c.centre) << " in " << int(c.around);
        for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(out[i], in[i]);
    }
    const uint8_t line[4] = {1, 200, 3, 4};
    uint8_t out[4] = {9, 9, 9, 9};
    ASSERT_EQ(qxH263PostFilterLuma(line, out, 4, 1), 1);  // one row: all border
    EXPECT_EQ(std::memcmp(out, line, 4), 0);
    EXPECT_EQ(qxH263PostFilterLuma(line, out, 0, 4), 0);
    EXPECT_EQ(qxH263PostFilterLuma(nullptr, out, 2, 2), 0);
}

// The filter over the pictures of a coded QCIF sequence: every sample as the rule gives it
// against an independent computation, and its effect measured: the detail (mean absolute
// Laplacian) it adds, and how far it moves the pictures from the ones coded.
TEST_F(H263, LumaPostFilterOnACodedSequence) {
    constexpr int w = 176, h = 144;
    ASSERT_EQ(qxH263EncInit(2, 0, 10, 12, 0, 0), 1);
    ASSERT_EQ(qxH263decInit(), 1);
    std::vector<uint8_t> coded(w * h * 3), out(w * h * 3 / 2), filtered(w * h);
    std::vector<std::vector<uint8_t>> sent;
    double detailIn = 0, detailOut = 0, psnrIn = 0, psnrOut = 0;
    int decoded = 0;
    auto detail = [&](const uint8_t* p) {
        double sum = 0;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                const uint8_t* c = p + y * w + x;
                sum += std::abs(4 * c[0] - c[-1] - c[1] - c[-w] - c[w]);
            }
        return sum / ((w - 2) * (h - 2));
    };
    for (int t = 0; t < 20; ++t) {
        sent.push_back(movingFrame(w, h, t));
        int len = 0, flag = 0, width = 0;
        ASSERT_EQ(qxH263EncEncode(sent.back().data(), coded.data(), &len, &flag), 1);
        ASSERT_EQ(qxH263PutData2buf(coded.data(), len), 1);
        while (qxH263decode(&width, out.data(), static_cast<int>(out.size()), &flag) == 1) {
            ASSERT_EQ(qxH263PostFilterLuma(out.data(), filtered.data(), w, h), 1);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int i = y * w + x;
                    int want = out[i];
                    if (y > 0 && y < h - 1 && x > 0 && x < w - 1) {
                        want = 3 * out[i] - (out[i - 1] + out[i + 1] + out[i - w] + out[i + w] + 1) / 2;
                        if (6 * out[i] - out[i - 1] - out[i + 1] - out[i - w] - out[i + w] < 0) want = 16;
                        want = std::max(16, std::min(255, want));
                    }
                    ASSERT_EQ(filtered[i], want) << "picture " << decoded << " at " << x << "," << y;
                }
            }
            detailIn += detail(out.data());
            detailOut += detail(filtered.data());
            psnrIn += psnr(sent[decoded].data(), out.data(), w * h);
            psnrOut += psnr(sent[decoded].data(), filtered.data(), w * h);
            ++decoded;
        }
    }
    ASSERT_EQ(decoded, 19);
    detailIn /= decoded;
    detailOut /= decoded;
    psnrIn /= decoded;
    psnrOut /= decoded;
    std::printf("luma post-filter over %d QCIF pictures: detail %.2f -> %.2f, luma PSNR %.1f -> %.1f dB\n",
                decoded, detailIn, detailOut, psnrIn, psnrOut);
    // A sharpening cross: it multiplies the detail roughly by three and, with nothing lost in
    // coding to restore at these quantisers, moves the pictures away from the ones coded.
    EXPECT_GT(detailOut, 2.5 * detailIn);
    EXPECT_LT(detailOut, 3.5 * detailIn);
    EXPECT_LT(psnrOut, psnrIn);
}

}  // namespace
