// JPEG file codec over libjpeg-turbo: baseline sequential JPEG with the example tables of
// ITU-T T.81 Annex K (quality 50 scales them by exactly 1), pictures of three bytes a
// pixel in blue, green, red order. The library's error exits return here through a jump,
// so no picture, however damaged, ends the process.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "libs/di/qx_lib_di.h"

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}
void jpegNoMessage(j_common_ptr) {}

void errorInit(JpegError* err) {
    jpeg_std_error(&err->mgr);
    err->mgr.error_exit = jpegFail;
    err->mgr.emit_message = jpegQuiet;
    err->mgr.output_message = jpegNoMessage;
}

// Largest side the codec takes: keeps every byte count well inside an int.
constexpr int kMaxSide = 8192;

// The work of each export sits in its own function with no objects that need destroying,
// so the long jump of an error leaves nothing behind but what the cleanup releases.
bool encodeTo(FILE* file, const uint8_t* pixels, int width, int height) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = &err.mgr;
    errorInit(&err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 50, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool decodeFrom(FILE* file, uint8_t* pixels, int* width, int* height) {
    const int capW = *width, capH = *height;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = &err.mgr;
    errorInit(&err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&cinfo);
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    // A picture larger than the caller's frame is refused before anything is written.
    if (w < 1 || h < 1 || w > capW || h > capH || w > kMaxSide || h > kMaxSide ||
        cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * w * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *width = w;
    *height = h;
    return true;
}

}  // namespace

QX_EXPORT int qxJPEGencodeRGB24frameToJPEGfile(const char* path, const uint8_t* pixels24,
                                               int width, int height) {
    if (path == nullptr || pixels24 == nullptr || width < 16 || height < 16 || width % 16 ||
        height % 16 || width > kMaxSide || height > kMaxSide) {
        return 0;
    }
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 0;
    bool ok = encodeTo(file, pixels24, width, height);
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
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    bool ok = decodeFrom(file, pixels24, width, height);
    std::fclose(file);
    return ok ? 1 : 0;
}
