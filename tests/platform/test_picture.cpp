// Picture display: a 640x480 JPEG, a PNG and a GIF decoded by the decoder library through
// the caller's reads and fitted into the 176x143 frame; the caption band; a missing file;
// and every decoder refusing broken and oversized pictures without ending the process.
#include "platform/picture.h"

#include <gtest/gtest.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/kernel/library.h"
#include "os/gdi/picture.h"
#include "tests/support/bmp_file.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

// Left half red, right half blue.
uint32_t Halves(int x, int width) { return x < width / 2 ? 0xFF0000u : 0x0000FFu; }

// Builds the JPEG in memory, scanline by scanline, from the Halves colours. The bytes are the same
// on each run, noisy or not, because the noise comes from a generator with a fixed seed.
std::vector<uint8_t> MakeJpeg(int width, int height, bool noisy = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  // With a null pointer and size 0, libjpeg allocates the output buffer itself and enlarges it as
  // needed. The buffer then belongs to this function, which has to release it with free.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  uint32_t seed = 12345;
  // jpeg_write_scanlines advances next_scanline, so the loop ends without a counter of its own.
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; ++x) {
      uint32_t p = Halves(x, width);
      if (noisy) {
        // The shift leaves 16 bits of the seed, so the mask changes the low six bits of green and
        // blue and leaves red as it was.
        seed = seed * 1103515245u + 12345u;
        p ^= (seed >> 16) & 0x3F3F3Fu;  // texture that does not compress away
      }
      row[3 * x] = static_cast<uint8_t>(p >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(p);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // Out and size are final only after jpeg_finish_compress, and the copy has to be made before the
  // buffer is freed.
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

// Fills a packed RGB buffer, three bytes a pixel without row padding, and lets libpng's simplified
// interface encode it in two passes.
std::vector<uint8_t> MakePng(int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t p = Halves(x, width);
      size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
      rgb[i] = static_cast<uint8_t>(p >> 16);
      rgb[i + 1] = static_cast<uint8_t>(p >> 8);
      rgb[i + 2] = static_cast<uint8_t>(p);
    }
  png_alloc_size_t size = 0;
  // A null destination makes libpng report the number of bytes needed in size. The second call
  // then writes into a vector of that length. A row stride of 0 means rows lie directly one after
  // another.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::vector<uint8_t> bytes(size);
  png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr);
  // The writing call sets size to the bytes really written, so the vector is trimmed to that.
  bytes.resize(size);
  return bytes;
}

// Where GifWrite puts its bytes. MakeGifFrame sets it before opening the encoder and clears it
// after closing, so only one GIF can be built at a time.
std::vector<uint8_t>* g_gif_out = nullptr;
int GifWrite(GifFileType*, const GifByteType* data, int length) {
  g_gif_out->insert(g_gif_out->end(), data, data + length);
  // giflib takes a count smaller than length as a failed write, so the full length is reported.
  return length;
}

// A GIF of one frame on its screen: four colours (red, blue, green, black), the frame's
// pixel indexes from `index`, rows written in the interlaced order when asked, and colour
// `transparent` (when 0..3) see-through.
struct GifFrame {
  // The frame's position and size are independent of the screen's, so a frame can lie partly
  // outside the screen or be far larger than it.
  int screen_width, screen_height, left, top, width, height;
  bool interlace = false;
  int transparent = -1;
};

// Calls index(x, y) with positions inside the frame, not on the screen, and expects a colour
// number from 0 to 3. The encoder calls must keep this order: screen, optional control block,
// image description, then exactly height lines.
template <typename IndexOf>
std::vector<uint8_t> MakeGifFrame(const GifFrame& f, IndexOf index) {
  std::vector<uint8_t> bytes;
  g_gif_out = &bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(nullptr, GifWrite, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, f.screen_width, f.screen_height, 2, 0, map);
  // A graphic control block applies to the image that follows it, so it has to be written before
  // the image description. Its first byte switches transparency on, the next two are a delay of 0,
  // and the last is the see-through colour number.
  if (f.transparent >= 0) {
    const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(f.transparent)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, nullptr);
  std::vector<int> order;
  // giflib writes lines in the order they are given and only marks the image as interlaced, so the
  // reordering is done here. For a height of 10 the passes give rows 0, 8, then 4, then 2, 6, then
  // 1, 3, 5, 7, 9.
  if (f.interlace) {
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = starts[pass]; y < f.height; y += steps[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < f.height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(f.width));
  for (int y : order) {
    for (int x = 0; x < f.width; ++x) line[static_cast<size_t>(x)] = static_cast<GifPixelType>(index(x, y));
    EGifPutLine(gif, line.data(), f.width);
  }
  // Closing writes the end of the file through GifWrite, so g_gif_out must still be set here and
  // is cleared only afterwards.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  g_gif_out = nullptr;
  return bytes;
}

// Left half colour 0 (red), right half colour 1 (blue), filling its screen.
std::vector<uint8_t> MakeGif(int width, int height) {
  return MakeGifFrame({width, height, 0, 0, width, height}, [width](int x, int) { return x < width / 2 ? 0 : 1; });
}

// Only its address is used, to give the fake decoder library an export under a different name.
void NoDecoderExport() {}

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// this returns. A file already at that path is replaced.
void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a window of 176 x 160 painted green, 0x008000, so that a pixel still green
// afterwards was not drawn on. The picture covers rows 1 to 143, which leaves row 0 and rows 144
// to 159 to show drawing outside the frame.
class PictureDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSetup(240, 320, 96, false);
    RegisterWindowClass(u"PictureHost", DefWindowProc);
    window_ = CreateWindowEx(0, u"PictureHost", u"", WS_POPUP | WS_VISIBLE, 0, 26, 176, 160, nullptr, nullptr,
                             nullptr, nullptr);
    ud::Settle();
    // The window's own background, to see what the drawing leaves alone.
    HDC dc = GetDC(window_);
    RECT all{0, 0, 176, 160};
    HBRUSH green = CreateSolidBrush(RGB(0, 0x80, 0));
    FillRect(dc, &all, green);
    DeleteObject(green);
    ReleaseDC(window_, dc);
  }
  void TearDown() override { DestroyWindow(window_); }
  // Takes a position in the window's client area and moves it by the client area's place on the
  // surface. The top byte is masked off, so results compare as plain 0xRRGGBB. Without a surface
  // it returns 0xDEAD, which matches none of the colours expected here.
  uint32_t At(int x, int y) {
    RECT on{};
    const Surface* s = GetWindowSurface(window_, &on);
    return s ? s->pixels[(on.top + y) * s->stride + on.left + x] & 0xFFFFFF : 0xDEAD;
  }
  // Allows each channel to be off by up to 40, since JPEG compression and stretching shift
  // colours. Against 0xFF0000, 0xE01010 passes with differences of 31, 16 and 16, while 0xD00000
  // fails with 47.
  static bool Near(uint32_t got, uint32_t want) {
    for (int shift : {0, 8, 16}) {
      int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
      if (a - b > 40 || b - a > 40) return false;
    }
    return true;
  }
  TempRoot root_;
  HWND window_ = nullptr;
};

TEST_F(PictureDisplay, JpegPngAndGifFillTheFrame) {
  // The sources have different sizes and shapes, yet all must cover the same frame: the drawing
  // stretches to 176 x 143 and does not keep the aspect.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"photo.jpg", MakeJpeg(640, 480)}, {"photo.png", MakePng(320, 240)}, {"photo.gif", MakeGif(200, 100)}};
  for (const Case& c : cases) {
    Save(root_.root() + "/" + c.name, c.bytes);
    std::u16string path = u"\\";
    // Widening one character at a time is enough because the names are plain ASCII.
    for (const char* p = c.name; *p; ++p) path += static_cast<char16_t>(*p);
    qxImageDraw(window_, path.c_str(), u"");
    // The picture stretched over 176 x 143 from row 1; row 0 and the rows below untouched.
    EXPECT_TRUE(Near(At(10, 1), 0xFF0000u)) << c.name << " " << std::hex << At(10, 1);
    EXPECT_TRUE(Near(At(10, 143), 0xFF0000u)) << c.name;
    EXPECT_TRUE(Near(At(170, 70), 0x0000FFu)) << c.name;
    EXPECT_EQ(At(10, 0), 0x008000u) << c.name;
    EXPECT_EQ(At(10, 144), 0x008000u) << c.name;
    // No caption: the band is picture too.
    EXPECT_TRUE(Near(At(10, 120), 0xFF0000u)) << c.name;
  }
}

// Samples column 2 just inside and just outside the band: rows 118 and 133 must be the band's
// grey, rows 116 and 135 still the red of the picture.
TEST_F(PictureDisplay, CaptionBandOverTheLowerPart) {
  Save(root_.root() + "/p.jpg", MakeJpeg(640, 480));
  qxImageDraw(window_, u"\\p.jpg", u"Alice");
  EXPECT_EQ(At(2, 118), 0x404040u);
  EXPECT_EQ(At(2, 133), 0x404040u);
  EXPECT_TRUE(Near(At(2, 116), 0xFF0000u));
  EXPECT_TRUE(Near(At(2, 135), 0xFF0000u));
  // Counts pure white pixels in the band as evidence of the caption's text. Neither the grey band
  // nor the red and blue picture can add to the count.
  int white = 0;
  for (int y = 117; y < 134; ++y)
    for (int x = 0; x < 176; ++x) white += At(x, y) == 0xFFFFFFu;
  EXPECT_GT(white, 10);
}

// Each call passes a caption, and row 120 lies where the band would be, so the samples also show
// that no band is drawn when there is no picture.
TEST_F(PictureDisplay, MissingOrBrokenFileLeavesTheWindowAlone) {
  qxImageDraw(window_, u"\\nothing.jpg", u"Alice");
  std::vector<uint8_t> broken = MakeJpeg(64, 48);
  // Twenty bytes hold the start marker and the JFIF header, so the file begins like a JPEG but has
  // no frame or scan.
  broken.resize(20);
  Save(root_.root() + "/broken.jpg", broken);
  qxImageDraw(window_, u"\\broken.jpg", u"Alice");
  Save(root_.root() + "/text.jpg", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
  qxImageDraw(window_, u"\\text.jpg", u"Alice");
  for (int y : {1, 60, 120, 143})
    for (int x : {0, 88, 175}) EXPECT_EQ(At(x, y), 0x008000u);
}

// A picture is decoded once and the result kept for the repaints: a file changed behind the
// same name, size and time is still drawn as first decoded; a change of its time makes it
// decoded anew (here into nothing: the new bytes are no picture).
TEST_F(PictureDisplay, APictureIsDecodedOnceForItsRepaints) {
  const std::string file = root_.root() + "/ring.jpg";
  const std::vector<uint8_t> jpeg = MakeJpeg(640, 480);
  Save(file, jpeg);
  // Wipes the previous drawing, so that a red pixel afterwards can only come from the next
  // qxImageDraw.
  auto green = [this] {
    HDC dc = GetDC(window_);
    RECT all{0, 0, 176, 160};
    HBRUSH brush = CreateSolidBrush(RGB(0, 0x80, 0));
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    ReleaseDC(window_, dc);
  };
  qxImageDraw(window_, u"\\ring.jpg", u"");
  EXPECT_TRUE(Near(At(10, 1), 0xFF0000u));
  struct stat first {};
  ASSERT_EQ(stat(file.c_str(), &first), 0);
  // The replacement has exactly the JPEG's length, and the saved times are put back below. Name,
  // size and time then all match the first drawing, although the content is no picture.
  Save(file, std::vector<uint8_t>(jpeg.size(), 'x'));
  timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  green();
  qxImageDraw(window_, u"\\ring.jpg", u"");
  EXPECT_TRUE(Near(At(10, 1), 0xFF0000u)) << "the repaint decoded the file again";
  // Entry 1 is the modification time. Moving it five seconds on is the only difference from the
  // previous drawing, so it alone must cause the new decoding.
  times[1].tv_sec += 5;
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  green();
  qxImageDraw(window_, u"\\ring.jpg", u"");
  EXPECT_EQ(At(10, 1), 0x008000u) << "a changed file was not decoded anew";
}

// The checks decode through the same library and limits as the drawing, drawing nothing.
TEST_F(PictureDisplay, ChecksTakeWhatIsDrawnAndRefuseTheRest) {
  std::vector<uint8_t> huge = MakeJpeg(64, 48);  // frame header claims 60000 x 60000
  // Searches for the baseline frame marker 0xFF 0xC0. After it come two length bytes and one
  // precision byte, then the height at i + 5 and the width at i + 7, high byte first: 0xEA60 is
  // 60000. The loop bound keeps i + 8 inside the vector.
  for (size_t i = 0; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xEA;
      huge[i + 6] = huge[i + 8] = 0x60;
      break;
    }
  std::vector<uint8_t> cut = MakePng(64, 48);
  // The signature and the header chunk take 8 + 25 = 33 bytes, so 40 bytes still state the
  // picture's size but contain no pixel data.
  cut.resize(40);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
  } cases[] = {
      {"jpeg", MakeJpeg(640, 480, true), QX_IMAGE_OK},
      {"png", MakePng(64, 48), QX_IMAGE_OK},
      {"gif", MakeGif(64, 48), QX_IMAGE_OK},
      {"jpeg too large", huge, QX_IMAGE_REFUSED},
      {"png cut", cut, QX_IMAGE_REFUSED},
      {"text", {'h', 'e', 'l', 'l', 'o'}, QX_IMAGE_REFUSED},
      {"empty", {}, QX_IMAGE_REFUSED},
  };
  for (const auto& c : cases) {
    // The same bytes go through the check in memory and the check of a file, and both must give
    // the same answer.
    EXPECT_EQ(qxImageCheck(c.bytes.data(), c.bytes.size()), c.result) << c.name;
    Save(root_.root() + "/check.pic", c.bytes);
    EXPECT_EQ(qxImageFileCheck(u"\\check.pic"), c.result) << c.name;
  }
  EXPECT_EQ(qxImageCheck(nullptr, 10), QX_IMAGE_REFUSED);
  EXPECT_EQ(qxImageFileCheck(u"\\nothing.jpg"), QX_IMAGE_REFUSED);
  // Nothing was drawn.
  for (int y : {1, 60, 143}) EXPECT_EQ(At(88, y), 0x008000u);
  // A decoder library without its function: the check says so.
  const FakeExport none[] = {{"SomethingElse", reinterpret_cast<void*>(&NoDecoderExport)}};
  // Takes the place of the real library under its name, so loading succeeds but the decoding
  // function is not found. This must be told apart from a refused picture. The registration
  // outlasts this block unless removed, and later tests load the library by the same name.
  RegisterFakeLibrary("IMGDECMP.DLL", none, 1);
  std::vector<uint8_t> jpeg = MakeJpeg(64, 48);
  EXPECT_EQ(qxImageCheck(jpeg.data(), jpeg.size()), QX_IMAGE_NO_DECODER);
  EXPECT_EQ(FakeLibraryLoadCount("IMGDECMP.DLL"), 0);  // unloaded again
  UnregisterFakeLibrary("IMGDECMP.DLL");
  // The same bytes are accepted once the real library is back, so the earlier failure must not be
  // remembered.
  EXPECT_EQ(qxImageCheck(jpeg.data(), jpeg.size()), QX_IMAGE_OK);
}

// The state behind ReadFromMemory: the bytes to serve, the position reached, and the size of each
// request for the test to examine.
struct Reads {
  std::vector<uint8_t> file;
  size_t at = 0;
  std::vector<DWORD> asked;
};
// Finds its Reads through the user value, which must hold a pointer that stays valid during the
// decoding. A file of 25000 bytes read with a max of 10240 gives 10240, 10240, 4520 and then 0,
// which marks the end.
DWORD ReadFromMemory(char* buffer, DWORD max, LPARAM user) {
  auto* r = reinterpret_cast<Reads*>(user);
  r->asked.push_back(max);
  DWORD n = static_cast<DWORD>(std::min<size_t>(max, r->file.size() - r->at));
  std::copy(r->file.begin() + static_cast<long>(r->at), r->file.begin() + static_cast<long>(r->at + n), buffer);
  r->at += n;
  return n;
}

TEST(DecoderLibrary, ReadsInPiecesOfTheBufferAndFitsTheAskedSize) {
  ScreenSetup(240, 320, 96, false);
  (void)&CreateDIBSection;  // the library takes it from this program
  HMODULE lib = LoadLibrary("IMGDECMP.DLL");
  ASSERT_NE(lib, nullptr);
  auto decompress = reinterpret_cast<DecompressImageIndirectFn>(GetProcAddress(lib, "DecompressImageIndirect"));
  ASSERT_NE(decompress, nullptr);
  Reads reads;
  reads.file = MakeJpeg(640, 480, true);
  // The file must be larger than the buffer, otherwise one read could deliver it whole and the
  // reading in pieces would go untested.
  ASSERT_GT(reads.file.size(), 10240u);
  uint8_t buffer[10240];
  HBITMAP bitmap = nullptr;
  // dwSize is not set here, so the record's own default has to be the size the library accepts.
  DecompressImageInfo info;
  info.pbBuffer = buffer;
  info.dwBufferMax = sizeof buffer;
  info.phBM = &bitmap;
  info.lParam = reinterpret_cast<LPARAM>(&reads);
  info.iMaxWidth = 176;
  info.iMaxHeight = 144;
  info.pfnGetData = ReadFromMemory;
  ASSERT_EQ(decompress(&info), 0);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_GT(reads.asked.size(), 2u);
  for (DWORD asked : reads.asked) EXPECT_LE(asked, 10240u);
  // The height is compared without its sign, since a bitmap stored from the top row down may
  // report it as negative. The width sets the scale: 176 / 640 = 0.275, and 480 x 0.275 = 132.
  BITMAP bm;
  ASSERT_GT(GetObject(bitmap, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 176);
  EXPECT_EQ(std::abs(bm.bmHeight), 132);  // 640 x 480 kept at 4:3
  DeleteObject(bitmap);
  // A record of the wrong size is refused.
  info.dwSize = 56;
  EXPECT_NE(decompress(&info), 0);
  FreeLibrary(lib);
}

TEST(Decoders, SampleFilesOfEveryKindDecode) {
  const std::string dir = std::string(DUVRA_SOURCE_DIR) + "/tests/data/pictures/";
  for (const char* name : {"small.jpg", "progressive.jpg", "small.png", "interlaced.png", "small.gif", "interlaced.gif",
                           "small24.bmp", "palette.bmp"}) {
    std::ifstream in(dir + name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture p;
    std::string error;
    // Limits of 0 x 0 ask for the picture in its own size, without fitting.
    ASSERT_TRUE(DecodePicture(bytes.data(), bytes.size(), 0, 0, &p, &error)) << name << ": " << error;
    EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * static_cast<size_t>(p.height)) << name;
    EXPECT_GT(p.width, 0) << name;
  }
}

// Writes a valid 24-bit BMP, reads it back and then changes single header bytes. Byte 28 is the
// low byte of the bits per pixel and byte 10 the low byte of the offset to the pixels. With
// headers of 14 + 40 bytes, a delta of 200 moves that offset from 54 to 254, past the end of a 4 x
// 4 picture's file.
std::vector<uint8_t> Bmp(int width, int height, int bpp, uint32_t offset_delta = 0) {
  TempRoot root;
  std::string path = root.root() + "/x.bmp";
  WriteBmp24(path, width, height, [](int x, int) { return x ? 0x123456u : 0xABCDEFu; });
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  b[28] = static_cast<uint8_t>(bpp);
  b[10] = static_cast<uint8_t>(b[10] + offset_delta);
  return b;
}

TEST(Decoders, BrokenAndOversizedPicturesAreRefused) {
  // Takes its vector by value, so the full picture stays available for the other cases.
  auto header_only = [](std::vector<uint8_t> b, size_t keep) {
    b.resize(keep);
    return b;
  };
  std::vector<uint8_t> jpeg = MakeJpeg(64, 48);
  std::vector<uint8_t> png = MakePng(64, 48);
  std::vector<uint8_t> gif = MakeGif(64, 48);
  // A JPEG whose frame header claims 60000 x 60000.
  std::vector<uint8_t> huge_jpeg = jpeg;
  for (size_t i = 0; i + 8 < huge_jpeg.size(); ++i)
    if (huge_jpeg[i] == 0xFF && huge_jpeg[i + 1] == 0xC0) {
      huge_jpeg[i + 5] = 0xEA;
      huge_jpeg[i + 6] = 0x60;
      huge_jpeg[i + 7] = 0xEA;
      huge_jpeg[i + 8] = 0x60;
      break;
    }
  // A PNG whose header claims 20000 x 20000 (the CRC no longer matches either).
  std::vector<uint8_t> huge_png = png;
  // The header chunk's width is at bytes 16 to 19 and its height at 20 to 23, high byte first:
  // 0x4E20 is 20000.
  huge_png[16] = 0;
  huge_png[17] = 0;
  huge_png[18] = 0x4E;
  huge_png[19] = 0x20;
  huge_png[20] = 0;
  huge_png[21] = 0;
  huge_png[22] = 0x4E;
  huge_png[23] = 0x20;
  // A GIF whose screen is 65535 x 65535.
  std::vector<uint8_t> huge_gif = gif;
  // The screen's width and height are two-byte numbers at offsets 6 and 8, right after the
  // six-byte signature.
  huge_gif[6] = huge_gif[7] = huge_gif[8] = huge_gif[9] = 0xFF;
  // A JPEG with garbage after its start: libjpeg's error must come back here.
  std::vector<uint8_t> garbage_jpeg{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04};
  std::vector<uint8_t> bmp_offset = Bmp(4, 4, 24, 200);
  std::vector<uint8_t> bmp_depth = Bmp(4, 4, 7);
  std::vector<uint8_t> bmp_huge = Bmp(4, 4, 24);
  // The width is stored low byte first at offset 18, so three bytes of 0xFF make it 0x00FFFFFF, or
  // 16777215. It stays positive because the fourth byte is still 0.
  bmp_huge[18] = bmp_huge[19] = bmp_huge[20] = 0xFF;
  // The picture needs 40 x 40 x 3 = 4800 bytes of pixels, so at 300 bytes the header is whole but
  // most rows are missing.
  std::vector<uint8_t> bmp_short = header_only(Bmp(40, 40, 24), 300);
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"jpeg cut in its header", header_only(jpeg, 30)}, {"jpeg too large", huge_jpeg},
      {"jpeg garbage", garbage_jpeg},                    {"png cut", header_only(png, 40)},
      {"png too large", huge_png},                       {"gif cut", header_only(gif, 14)},
      {"gif too large", huge_gif},                       {"bmp pixels outside", bmp_offset},
      {"bmp depth", bmp_depth},                          {"bmp too large", bmp_huge},
      {"bmp cut", bmp_short},                            {"empty", {}},
      {"unknown", {'x', 'y', 'z', 'w'}},
  };
  for (const auto& [name, bytes] : cases) {
    Picture p;
    std::string error;
    EXPECT_FALSE(DecodePicture(bytes.data(), bytes.size(), 176, 144, &p, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    // A refused picture may keep some state, but its pixel count must then still agree with its
    // width and height.
    EXPECT_TRUE(p.pixels.empty() || p.pixels.size() == static_cast<size_t>(p.width) * static_cast<size_t>(p.height))
        << name;
  }
}

// A progressive JPEG whose last scan is repeated: each repeat costs the decoder a pass over
// the whole picture and adds nothing to it. Up to a hundred scans decode; more are refused
// at once, the bomb of 20,000 scans included, by the decoder and by the checks.
TEST(Decoders, AJpegOfTooManyScansIsRefused) {
  std::ifstream in(std::string(DUVRA_SOURCE_DIR) + "/tests/data/pictures/progressive.jpg", std::ios::binary);
  const std::vector<uint8_t> sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(sample.size(), 4u);
  // Finds the start of the last scan by its marker, 0xFF 0xDA. Inside compressed data a byte of
  // 0xFF is followed by 0 or a restart marker, so this pair does not occur there.
  size_t last = 0;
  for (size_t i = 0; i + 1 < sample.size(); ++i)
    if (sample[i] == 0xFF && sample[i + 1] == 0xDA) last = i;
  ASSERT_GT(last, 0u);
  // The sample must end with the two-byte end marker. Repeats are inserted before it, because a
  // decoder stops there.
  const size_t eoi = sample.size() - 2;
  int scans = 0;
  for (size_t i = 0; i + 1 < sample.size(); ++i) scans += sample[i] == 0xFF && sample[i + 1] == 0xDA;
  // Copies everything up to the end marker, appends the last scan as often as asked, and then adds
  // the end marker. The tables defined earlier in the file stay in force, so each repeat is a
  // valid scan.
  auto with_repeats = [&](int repeats) {
    std::vector<uint8_t> b(sample.begin(), sample.begin() + static_cast<long>(eoi));
    for (int k = 0; k < repeats; ++k) b.insert(b.end(), sample.begin() + static_cast<long>(last), sample.begin() + static_cast<long>(eoi));
    b.insert(b.end(), sample.begin() + static_cast<long>(eoi), sample.end());
    return b;
  };
  const struct {
    int repeats;
    // The first two cases sit on either side of the limit whatever the sample holds. With 10 scans
    // in it, 90 repeats make 100 and decode, while 91 make 101 and are refused.
    bool decodes;
  } cases[] = {{100 - scans, true}, {101 - scans, false}, {500, false}, {20000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(scans + c.repeats) + " scans");
    const std::vector<uint8_t> bytes = with_repeats(c.repeats);
    Picture p;
    std::string error;
    EXPECT_EQ(DecodeJpeg(bytes.data(), bytes.size(), 176, 144, &p, &error), c.decodes) << error;
    if (!c.decodes) {
      // The message must name the scans, which shows that the count caused the refusal and not
      // damage from the splicing.
      EXPECT_NE(error.find("scans"), std::string::npos) << error;
    }
    EXPECT_EQ(qxImageCheck(bytes.data(), bytes.size()), c.decodes ? QX_IMAGE_OK : QX_IMAGE_REFUSED);
  }
}

TEST(Decoders, FitKeepsTheAspectAndNeverEnlarges) {
  struct Case {
    int w, h, fit_w, fit_h;
  } cases[] = {{640, 480, 176, 132}, {480, 640, 108, 144}, {100, 50, 100, 50}, {176, 144, 176, 144}, {1000, 10, 176, 1}};
  for (const Case& c : cases) {
    Picture p;
    p.width = c.w;
    p.height = c.h;
    // With a single colour everywhere, any mixing of neighbouring pixels must give that same
    // colour back.
    p.pixels.assign(static_cast<size_t>(c.w) * static_cast<size_t>(c.h), 0x808080u);
    PictureFit(&p, 176, 144);
    EXPECT_EQ(p.width, c.fit_w) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.fit_h) << c.w << "x" << c.h;
    EXPECT_EQ(p.pixels[0], 0x808080u);
  }
}

}  // namespace

namespace {

// A GIF fitted while it is decoded gives the very pixels of its whole screen decoded and then
// fitted, for frames that fill the screen, sit inside it, hang over its edges, are
// interlaced or see-through, and for screens that already fit.
TEST(Decoders, GifFittedWhileDecodedEqualsTheWholeScreenFitted) {
  struct Case {
    const char* name;
    // In the corner case the frame starts at (250, 150) on a 300 x 200 screen, so only 50 x 50 of
    // its 100 x 100 pixels land on the screen.
    GifFrame frame;
    int max_width, max_height;
  } cases[] = {
      {"full frame", {640, 480, 0, 0, 640, 480}, 176, 144},
      {"small frame on a tall screen", {400, 3000, 1, 0, 32, 24}, 176, 144},
      {"frame over the corner", {300, 200, 250, 150, 100, 100}, 176, 144},
      {"interlaced, see-through", {200, 300, 10, 20, 150, 250, true, 3}, 176, 144},
      {"one pixel too large", {177, 145, 0, 0, 177, 145, false, 2}, 176, 144},
      {"wide and low", {1000, 10, 5, 2, 990, 8}, 176, 144},
      {"already fits", {100, 50, 3, 4, 90, 40}, 176, 144},
  };
  for (const Case& c : cases) {
    // The pattern uses all four colours and varies along both axes, so a misplaced row or column
    // is likely to change the fitted pixels.
    std::vector<uint8_t> gif = MakeGifFrame(c.frame, [](int x, int y) { return (x * 7 + y * 3 + x / 5) % 4; });
    Picture whole, fitted;
    std::string error;
    // With limits of 0 x 0 the result has the size of the screen, not of the frame. PictureFit
    // then reduces it separately, to serve as the reference for the combined path.
    ASSERT_TRUE(DecodeGif(gif.data(), gif.size(), 0, 0, &whole, &error)) << c.name << ": " << error;
    ASSERT_EQ(whole.width, c.frame.screen_width) << c.name;
    ASSERT_EQ(whole.height, c.frame.screen_height) << c.name;
    PictureFit(&whole, c.max_width, c.max_height);
    ASSERT_TRUE(DecodeGif(gif.data(), gif.size(), c.max_width, c.max_height, &fitted, &error)) << c.name;
    EXPECT_EQ(fitted.width, whole.width) << c.name;
    EXPECT_EQ(fitted.height, whole.height) << c.name;
    EXPECT_LE(fitted.width, c.max_width) << c.name;
    EXPECT_LE(fitted.height, c.max_height) << c.name;
    EXPECT_TRUE(fitted.pixels == whole.pixels) << c.name;
  }
}

// A frame may claim far more pixels than any screen holds; no more of it is decoded than
// the largest screen has pixels, and the lines beyond stay the screen's white.
TEST(Decoders, GifFrameIsDecodedOnlyUpToTheLargestScreen) {
  const int width = 16384, height = 300;  // 4.9 million pixels, all red
  // The number of whole frame lines within the pixel limit. The checks below need it to be at
  // least 1 and less than height, so that both a decoded and an undecoded line exist.
  const int shown = static_cast<int>(kPictureMaxPixels / width);
  // The screen is only 16 pixels wide, so the picture holds just 16 x 300 = 4800 pixels. The limit
  // is therefore reached by the frame's own width, most of which lies off the screen.
  std::vector<uint8_t> gif = MakeGifFrame({16, height, 0, 0, width, height}, [](int, int) { return 0; });
  Picture p;
  std::string error;
  ASSERT_TRUE(DecodeGif(gif.data(), gif.size(), 0, 0, &p, &error)) << error;
  ASSERT_EQ(p.width, 16);
  ASSERT_EQ(p.height, height);
  // Each row of the picture takes 16 entries, so these look at the first pixel of the last decoded
  // line and of the line after it.
  EXPECT_EQ(p.pixels[static_cast<size_t>(shown - 1) * 16], 0xFF0000u);
  EXPECT_EQ(p.pixels[static_cast<size_t>(shown) * 16], 0xFFFFFFu);
  EXPECT_EQ(p.pixels.back(), 0xFFFFFFu);
}

}  // namespace
