// JPEG file codec of the DSP library: round trip, the standard tables in the file, the
// all-ones table pair, refusals (sizes, a picture larger than the caller's frame, damaged and
// missing files), and the 24-bit BMP files of the same pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libs/di/qx_lib_di.h"
#include "tests/support/temp_root.h"

namespace {

// Builds small synthetic pictures, has the library write them to files in a temporary folder, then
// inspects the raw file bytes and reads the pictures back. Pixels are three bytes in blue, green,
// red order with no padding between rows, and a picture's size is passed apart from its bytes. The
// readers take the width and height by pointer: going in they give the room in the caller's frame,
// coming out after a success they give the picture's own size. Refusal tests fill the frame with a
// marker byte first, so a write before the refusal would show.
std::vector<uint8_t> picture(int w, int h) {
    std::vector<uint8_t> p(w * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(y * w + x) * 3];
            px[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.07));           // blue
            px[1] = static_cast<uint8_t>(128 + 90 * std::cos(y * 0.05 + x * 0.02));  // green
            px[2] = static_cast<uint8_t>((x + y) * 255 / (w + h));                   // red
        }
    }
    return p;
}

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// before they index into the result.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Replaces whatever the file held; an empty vector leaves an empty file. The stream closes on
// return, so the library can open the finished file straight afterwards.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Peak signal-to-noise ratio over all three colours together. The loop runs over a's length, so b
// must be at least as long. The thresholds used below translate to mean squared errors: 28 dB is
// about 103, 38 dB about 10. Equal pictures divide by zero, which gives infinity in IEEE
// arithmetic and still passes a "greater than" check.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return 10 * std::log10(255.0 * 255.0 / (se / a.size()));
}

// GoogleTest makes a new fixture object for each test, so each has its own TempRoot, and path()
// puts a plain file name under it.
class Jpeg : public ::testing::Test {
protected:
    std::string path(const char* name) { return root_.root() + "/" + name; }
    TempRoot root_;
};

TEST_F(Jpeg, RoundTripWithTheStandardTables) {
    const int w = 176, h = 144;
    std::vector<uint8_t> in = picture(w, h);
    const std::string file = path("qcif.jpg");
    ASSERT_EQ(qxJPEGencodeRGB24frameToJPEGfile(file.c_str(), in.data(), w, h), 1);
    std::vector<uint8_t> bytes = readFile(file);
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    // The quantisation tables, in the file's zig-zag order: Annex K's luminance table
    // (16 11 10 16 ... by rows) and chrominance table (17 18 24 47 ...).
    const std::vector<uint8_t> luma = {16, 11, 12, 14, 12, 10, 16, 14};
    const std::vector<uint8_t> chroma = {17, 18, 18, 24, 21, 24, 47, 26};
    int tables = 0;
    // Looks for the DQT marker, FF DB. A plain byte search will do because JPEG's entropy-coded
    // data follows a literal FF with a zero byte, so picture data cannot imitate a marker.
    for (size_t i = 0; i + 5 + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDB) {
            // One or more tables: a byte of precision and id, then 64 values.
            size_t len = bytes[i + 2] << 8 | bytes[i + 3];
            // The segment length counts its own two bytes, so the segment ends at i + 2 + len. One
            // table has length 67 and gives one pass; two tables sharing a segment have length 132
            // and give two.
            for (size_t t = i + 4; t + 65 <= i + 2 + len; t += 65) {
                std::vector<uint8_t> head(bytes.begin() + t + 1, bytes.begin() + t + 9);
                // The low four bits are the table's id: 0 is luminance, another id is taken as
                // chrominance. The expected numbers are the unscaled ones, so a quality setting
                // that scales the tables would fail here.
                EXPECT_EQ(head, (bytes[t] & 0x0F) == 0 ? luma : chroma);
                ++tables;
            }
        }
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) ADD_FAILURE() << "progressive";
    }
    // Without this count the checks inside the loop would pass on a file where no table was found.
    EXPECT_EQ(tables, 2);

    std::vector<uint8_t> out(w * h * 3, 0);
    int ow = w, oh = h;
    ASSERT_EQ(qxJPEGdecodeJPEGfileToRGB24frame(file.c_str(), out.data(), &ow, &oh), 1);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    EXPECT_GT(psnr(in, out), 28.0);
    // Colour order kept: a red-only picture comes back red.
    std::vector<uint8_t> red(16 * 16 * 3, 0);
    for (int i = 0; i < 16 * 16; ++i) red[i * 3 + 2] = 200;
    ASSERT_EQ(qxJPEGencodeRGB24frameToJPEGfile(file.c_str(), red.data(), 16, 16), 1);
    // The buffer still has the room of the larger picture, but the call is told 16x16, so the
    // sizes must be set again before each decode.
    ow = oh = 16;
    ASSERT_EQ(qxJPEGdecodeJPEGfileToRGB24frame(file.c_str(), out.data(), &ow, &oh), 1);
    // Byte 2 of the first pixel is red and byte 0 is blue; swapped channels would put the 200 in
    // byte 0. The margin of 8 allows for coding loss.
    EXPECT_NEAR(out[2], 200, 8);
    EXPECT_NEAR(out[0], 0, 8);
}

TEST_F(Jpeg, RefusesSizesAndPaths) {
    std::vector<uint8_t> in = picture(48, 48);
    const std::string file = path("x.jpg");
    // 40 is a multiple of 8 but not of 16, so it shows that sides must be multiples of 16. The
    // source is 48x48, large enough for both of those sizes, so the refusal comes from the size
    // rule and not from a lack of pixels.
    for (auto [w, h] : {std::pair{40, 48}, {48, 40}, {0, 16}, {-16, 16}, {16, 0}}) {
        EXPECT_EQ(qxJPEGencodeRGB24frameToJPEGfile(file.c_str(), in.data(), w, h), 0) << w << "x" << h;
    }
    EXPECT_EQ(qxJPEGencodeRGB24frameToJPEGfile((root_.root() + "/no/such/dir/x.jpg").c_str(), in.data(), 16, 16), 0);
    EXPECT_EQ(qxJPEGencodeRGB24frameToJPEGfile(nullptr, in.data(), 16, 16), 0);
    int w = 16, h = 16;
    EXPECT_EQ(qxJPEGdecodeJPEGfileToRGB24frame(path("missing.jpg").c_str(), in.data(), &w, &h), 0);
}

TEST_F(Jpeg, PictureLargerThanTheFrameIsRefusedUnwritten) {
    std::vector<uint8_t> in = picture(64, 48);
    const std::string file = path("big.jpg");
    ASSERT_EQ(qxJPEGencodeRGB24frameToJPEGfile(file.c_str(), in.data(), 64, 48), 1);
    // The 64x48 picture is in turn too wide, too tall, and both, so each side has to be checked by
    // itself.
    for (auto [w, h] : {std::pair{48, 48}, {64, 32}, {16, 16}}) {
        // A buffer of exactly the frame: the sanitiser catches any write past it.
        std::vector<uint8_t> frame(w * h * 3, 0xEE);
        int ow = w, oh = h;
        EXPECT_EQ(qxJPEGdecodeJPEGfileToRGB24frame(file.c_str(), frame.data(), &ow, &oh), 0);
        EXPECT_EQ(frame, std::vector<uint8_t>(w * h * 3, 0xEE));
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
    }
    // A larger frame takes it, and reports the picture's own size.
    std::vector<uint8_t> frame(96 * 64 * 3);
    int ow = 96, oh = 64;
    EXPECT_EQ(qxJPEGdecodeJPEGfileToRGB24frame(file.c_str(), frame.data(), &ow, &oh), 1);
    EXPECT_EQ(ow, 64);
    EXPECT_EQ(oh, 48);
}

TEST_F(Jpeg, DamagedFilesFailWithoutEndingTheProcess) {
    std::vector<uint8_t> in = picture(32, 32);
    const std::string good = path("good.jpg");
    ASSERT_EQ(qxJPEGencodeRGB24frameToJPEGfile(good.c_str(), in.data(), 32, 32), 1);
    std::vector<uint8_t> bytes = readFile(good);
    const std::string bad = path("bad.jpg");
    std::vector<std::vector<uint8_t>> damaged = {
        {},                                                  // empty
        {0xFF, 0xD8},                                        // header only
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 3),  // cut short
        std::vector<uint8_t>(500, 0x5A),                     // not a JPEG
    };
    std::vector<uint8_t> flipped = bytes;
    // The first 20 bytes stay as they were, so the start marker survives and the decoder gets into
    // the damaged part instead of stopping at the signature.
    for (size_t i = 20; i < flipped.size(); i += 7) flipped[i] ^= 0x55;
    damaged.push_back(flipped);
    for (const auto& d : damaged) {
        writeFile(bad, d);
        std::vector<uint8_t> frame(32 * 32 * 3);
        int w = 32, h = 32;
        int r = qxJPEGdecodeJPEGfileToRGB24frame(bad.c_str(), frame.data(), &w, &h);
        // A cut or damaged stream may still decode (libjpeg fills what is missing); it
        // must never end the process or write past the frame.
        EXPECT_TRUE(r == 0 || r == 1);
        // The size test comes first because the empty case has no d[0]. The empty, header-only and
        // non-JPEG inputs must fail; the cut and flipped ones may go either way.
        if (d.size() < 3 || d[0] != 0xFF) {
            EXPECT_EQ(r, 0);
        }
    }
}

// The all-ones pair: every value of both tables in the file is 1, and the picture comes back
// far closer than with the Annex K tables.
TEST_F(Jpeg, AllOnesTablesKeepThePictureCloser) {
    const int w = 64, h = 48;
    std::vector<uint8_t> in = picture(w, h);
    const std::string unit = path("unit.jpg"), standard = path("standard.jpg");
    // The last argument picks the tables: 1 for all ones, 0 for Annex K.
    ASSERT_EQ(qxJPEGencodeRGB24frameWithTables(unit.c_str(), in.data(), w, h, 1), 1);
    ASSERT_EQ(qxJPEGencodeRGB24frameWithTables(standard.c_str(), in.data(), w, h, 0), 1);
    std::vector<uint8_t> bytes = readFile(unit);
    int tables = 0;
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xDB) continue;
        size_t len = bytes[i + 2] << 8 | bytes[i + 3];
        for (size_t t = i + 4; t + 65 <= i + 2 + len && t + 65 <= bytes.size(); t += 65) {
            EXPECT_EQ(bytes[t] & 0xF0, 0);  // 8-bit values
            for (size_t k = 1; k <= 64; ++k) ASSERT_EQ(bytes[t + k], 1) << "table " << (bytes[t] & 0x0F) << " value " << k;
            ++tables;
        }
    }
    EXPECT_EQ(tables, 2);
    // The export keeps Annex K's tables: its file is the switch's 0.
    const std::string exported = path("exported.jpg");
    ASSERT_EQ(qxJPEGencodeRGB24frameToJPEGfile(exported.c_str(), in.data(), w, h), 1);
    // Comparing whole files also requires that two encodings of the same picture give identical
    // bytes.
    EXPECT_EQ(readFile(exported), readFile(standard));
    std::vector<uint8_t> a(w * h * 3), b(w * h * 3);
    int aw = w, ah = h, bw = w, bh = h;
    ASSERT_EQ(qxJPEGdecodeJPEGfileToRGB24frame(unit.c_str(), a.data(), &aw, &ah), 1);
    ASSERT_EQ(qxJPEGdecodeJPEGfileToRGB24frame(standard.c_str(), b.data(), &bw, &bh), 1);
    // 6 dB more means roughly a quarter of the mean squared error.
    EXPECT_GT(psnr(in, a), psnr(in, b) + 6.0);
    EXPECT_GT(psnr(in, a), 38.0);
}

TEST_F(Jpeg, BmpFilesRoundTripAndLieOutNoByteOfTheirHeaders) {
    // Widths with and without row padding.
    for (int w : {16, 5, 7}) {
        SCOPED_TRACE(w);
        const int h = 3;
        std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3);
        // No two bytes of a picture are equal here, as there are at most 144 and the step of 7
        // repeats only after 256. A shifted or swapped row therefore cannot go unnoticed.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 3);
        const std::string file = path("picture.bmp");
        ASSERT_EQ(qxBMPwriteRGB24file(file.c_str(), in.data(), w, h), 1);
        std::vector<uint8_t> bytes = readFile(file);
        const size_t row = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
        ASSERT_EQ(bytes.size(), 54 + row * h);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        // Header fields are little-endian and these values are below 256, so the low byte is
        // enough to check.
        EXPECT_EQ(bytes[10], 54);
        EXPECT_EQ(bytes[18], w);
        EXPECT_EQ(bytes[22], h);  // positive height: the last row first
        EXPECT_EQ(bytes[28], 24);
        EXPECT_EQ(0, std::memcmp(&bytes[54], &in[static_cast<size_t>(h - 1) * w * 3], static_cast<size_t>(w) * 3));
        // One byte more than the picture needs: it must keep its marker, which shows that row
        // padding is not copied into the frame.
        std::vector<uint8_t> out(in.size() + 1, 0xEE);
        int ow = w, oh = h;
        ASSERT_EQ(qxBMPreadRGB24file(file.c_str(), out.data(), &ow, &oh), 1);
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), in);
        EXPECT_EQ(out.back(), 0xEE);
    }

    // A top-down file (negative height) reads in its own order.
    const int w = 4, h = 2;
    std::vector<uint8_t> in(w * h * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(200 - i);
    const std::string good = path("good.bmp");
    ASSERT_EQ(qxBMPwriteRGB24file(good.c_str(), in.data(), w, h), 1);
    std::vector<uint8_t> bytes = readFile(good);
    std::vector<uint8_t> top_down = bytes;
    const uint32_t minus_two = static_cast<uint32_t>(-2);
    // Writes -2 as four little-endian bytes, FE FF FF FF, over the height field at offset 22.
    for (int i = 0; i < 4; ++i) top_down[22 + i] = static_cast<uint8_t>(minus_two >> (8 * i));
    // Four pixels make 12 bytes, already a multiple of 4, so the rows lie unpadded at 54 and 66.
    // Storing the picture's first row first matches the negative height.
    std::memcpy(&top_down[54], &in[0], 12);
    std::memcpy(&top_down[66], &in[12], 12);
    writeFile(path("topdown.bmp"), top_down);
    std::vector<uint8_t> out(w * h * 3);
    int ow = w, oh = h;
    ASSERT_EQ(qxBMPreadRGB24file(path("topdown.bmp").c_str(), out.data(), &ow, &oh), 1);
    EXPECT_EQ(out, in);

    // Files that are refused before anything is copied.
    struct Bad {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;  // written at `at`; an empty list cuts the file there
        int frame_w, frame_h;
    };
    // Each entry damages one thing in a valid file of 78 bytes: 54 of header and 24 of pixels. The
    // huge width comes with an equally huge frame width, so comparing against the frame cannot
    // refuse it; three bytes a pixel at that width exceeds 32 bits. Cutting at 70 leaves 16 of the
    // 24 pixel bytes, and cutting at 30 ends inside the header.
    const Bad bad[] = {
        {"not BM", 0, {'X'}, w, h},
        {"32 bits a pixel", 28, {32, 0}, w, h},
        {"compressed", 30, {1, 0, 0, 0}, w, h},
        {"two planes", 26, {2, 0}, w, h},
        {"wider than the frame", 18, {5, 0, 0, 0}, w, h},
        {"taller than the frame", 22, {3, 0, 0, 0}, w, h},
        {"huge width", 18, {0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFF, h},
        {"pixels past the end", 10, {0xF0, 0, 0, 0}, w, h},
        {"offset inside the header", 10, {20, 0, 0, 0}, w, h},
        {"cut short", 70, {}, w, h},
        {"header only", 30, {}, w, h},
        {"zero width", 18, {0, 0, 0, 0}, w, h},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> damaged = bytes;
        if (b.bytes.empty()) damaged.resize(b.at);
        else std::copy(b.bytes.begin(), b.bytes.end(), damaged.begin() + static_cast<long>(b.at));
        writeFile(path("bad.bmp"), damaged);
        // The buffer has room for the real 4x2 picture only, whatever frame size the entry claims,
        // so a refusal has to come before any copying.
        std::vector<uint8_t> frame(w * h * 3, 0x5A);
        int fw = b.frame_w, fh = b.frame_h;
        EXPECT_EQ(qxBMPreadRGB24file(path("bad.bmp").c_str(), frame.data(), &fw, &fh), 0);
        EXPECT_EQ(fw, b.frame_w);
        EXPECT_EQ(frame, std::vector<uint8_t>(w * h * 3, 0x5A));
    }
    ow = w;
    oh = h;
    EXPECT_EQ(qxBMPreadRGB24file(path("missing.bmp").c_str(), out.data(), &ow, &oh), 0);
    EXPECT_EQ(qxBMPwriteRGB24file(path("no-folder/x.bmp").c_str(), in.data(), w, h), 0);
    EXPECT_EQ(qxBMPwriteRGB24file(good.c_str(), in.data(), 0, h), 0);
    EXPECT_EQ(qxBMPwriteRGB24file(good.c_str(), nullptr, w, h), 0);
}

}  // namespace
