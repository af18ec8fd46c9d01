// JPEG file codec over libjpeg-turbo: baseline sequential JPEG with the example tables of
// ITU-T T.81 Annex K (quality 50 scales them by exactly 1) or, by a quality switch, an
// all-ones pair; pictures of three bytes a pixel in blue, green, red order. The library's error exits return here through a jump,
// so no picture, however damaged, ends the process.
//
// libjpeg is bound by its soname at the first picture coded, not linked: a phone that codes
// no picture does not map it. Without it (or with one lacking a function) no picture is
// coded and no file is written.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "libs/di/qx_lib_di.h"
#include "os/kernel/system_library.h"

namespace {

// The libjpeg functions the codec calls, bound at first use.
struct JpegApi {
    decltype(&::jpeg_std_error) std_error;
    decltype(&::jpeg_CreateCompress) create_compress;
    decltype(&::jpeg_CreateDecompress) create_decompress;
    decltype(&::jpeg_destroy_compress) destroy_compress;
    decltype(&::jpeg_destroy_decompress) destroy_decompress;
    decltype(&::jpeg_stdio_dest) stdio_dest;
    decltype(&::jpeg_stdio_src) stdio_src;
    decltype(&::jpeg_set_defaults) set_defaults;
    decltype(&::jpeg_set_quality) set_quality;
    decltype(&::jpeg_add_quant_table) add_quant_table;
    decltype(&::jpeg_start_compress) start_compress;
    decltype(&::jpeg_write_scanlines) write_scanlines;
    decltype(&::jpeg_finish_compress) finish_compress;
    decltype(&::jpeg_read_header) read_header;
    decltype(&::jpeg_calc_output_dimensions) calc_output_dimensions;
    decltype(&::jpeg_start_decompress) start_decompress;
    decltype(&::jpeg_read_scanlines) read_scanlines;
    decltype(&::jpeg_finish_decompress) finish_decompress;
};

const JpegApi* bindJpeg() {
    static JpegApi j{};
    os::SystemLibrary lib;
    // The soname of the library version the records here are laid out for.
    static_assert(JPEG_LIB_VERSION == 62, "libjpeg.so.62 is the library these headers describe");
    lib.Open({"libjpeg.so.62"});
    lib.Bind(j.std_error, "jpeg_std_error");
    lib.Bind(j.create_compress, "jpeg_CreateCompress");
    lib.Bind(j.create_decompress, "jpeg_CreateDecompress");
    lib.Bind(j.destroy_compress, "jpeg_destroy_compress");
    lib.Bind(j.destroy_decompress, "jpeg_destroy_decompress");
    lib.Bind(j.stdio_dest, "jpeg_stdio_dest");
    lib.Bind(j.stdio_src, "jpeg_stdio_src");
    lib.Bind(j.set_defaults, "jpeg_set_defaults");
    lib.Bind(j.set_quality, "jpeg_set_quality");
    lib.Bind(j.add_quant_table, "jpeg_add_quant_table");
    lib.Bind(j.start_compress, "jpeg_start_compress");
    lib.Bind(j.write_scanlines, "jpeg_write_scanlines");
    lib.Bind(j.finish_compress, "jpeg_finish_compress");
    lib.Bind(j.read_header, "jpeg_read_header");
    lib.Bind(j.calc_output_dimensions, "jpeg_calc_output_dimensions");
    lib.Bind(j.start_decompress, "jpeg_start_decompress");
    lib.Bind(j.read_scanlines, "jpeg_read_scanlines");
    lib.Bind(j.finish_decompress, "jpeg_finish_decompress");
    return lib.Finish() ? &j : nullptr;
}

// The bound library, or null when it is not present.
const JpegApi* jpegApi() {
    static const JpegApi* api = bindJpeg();
    return api;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}
void jpegNoMessage(j_common_ptr) {}

void errorInit(const JpegApi& j, JpegError* err) {
    j.std_error(&err->mgr);
    err->mgr.error_exit = jpegFail;
    err->mgr.emit_message = jpegQuiet;
    err->mgr.output_message = jpegNoMessage;
}

// Largest side the codec takes: keeps every byte count well inside an int.
constexpr int kMaxSide = 8192;

// The work of each export sits in its own function with no objects that need destroying,
// so the long jump of an error leaves nothing behind but what the cleanup releases.
bool encodeTo(const JpegApi& j, FILE* file, const uint8_t* pixels, int width, int height, bool unit) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = &err.mgr;
    errorInit(j, &err);
    if (setjmp(err.jump)) {
        j.destroy_compress(&cinfo);
        return false;
    }
    j.create_compress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    j.stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    j.set_defaults(&cinfo);
    j.set_quality(&cinfo, 50, TRUE);
    if (unit) {
        // The all-ones pair, for luminance and chrominance alike, taken as it is.
        static const unsigned int kOnes[DCTSIZE2] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        j.add_quant_table(&cinfo, 0, kOnes, 100, TRUE);
        j.add_quant_table(&cinfo, 1, kOnes, 100, TRUE);
    }
    j.start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(cinfo.next_scanline) * width * 3);
        j.write_scanlines(&cinfo, &row, 1);
    }
    j.finish_compress(&cinfo);
    j.destroy_compress(&cinfo);
    return true;
}

bool decodeFrom(const JpegApi& j, FILE* file, uint8_t* pixels, int* width, int* height) {
    const int capW = *width, capH = *height;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = &err.mgr;
    errorInit(j, &err);
    if (setjmp(err.jump)) {
        j.destroy_decompress(&cinfo);
        return false;
    }
    j.create_decompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    j.stdio_src(&cinfo, file);
    j.read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    j.calc_output_dimensions(&cinfo);
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    // A picture larger than the caller's frame is refused before anything is written.
    if (w < 1 || h < 1 || w > capW || h > capH || w > kMaxSide || h > kMaxSide ||
        cinfo.output_components != 3) {
        j.destroy_decompress(&cinfo);
        return false;
    }
    j.start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * w * 3;
        j.read_scanlines(&cinfo, &row, 1);
    }
    j.finish_decompress(&cinfo);
    j.destroy_decompress(&cinfo);
    *width = w;
    *height = h;
    return true;
}

}  // namespace

QX_EXPORT int qxJPEGencodeRGB24frameToJPEGfile(const char* path, const uint8_t* pixels24,
                                               int width, int height) {
    return qxJPEGencodeRGB24frameWithTables(path, pixels24, width, height, 0);
}

int qxJPEGencodeRGB24frameWithTables(const char* path, const uint8_t* pixels24, int width,
                                     int height, int unitTables) {
    if (path == nullptr || pixels24 == nullptr || width < 16 || height < 16 || width % 16 ||
        height % 16 || width > kMaxSide || height > kMaxSide) {
        return 0;
    }
    const JpegApi* j = jpegApi();
    if (j == nullptr) return 0;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 0;
    bool ok = encodeTo(*j, file, pixels24, width, height, unitTables != 0);
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::remove(path);
    return ok ? 1 : 0;
}

QX_EXPORT int qxJPEGdecodeJPEGfileToRGB24frame(const char* path, uint8_t* pixels24, int* width,
                                               int* height) {
    if (path == nullptr || pixels24 == nullptr || width == nullptr || height == nullptr ||
        *width < 1 || *height < 1) {
        return 0;
    }
    const JpegApi* j = jpegApi();
    if (j == nullptr) return 0;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    bool ok = decodeFrom(*j, file, pixels24, width, height);
    std::fclose(file);
    return ok ? 1 : 0;
}
