// JPEG through libjpeg-turbo. Its error handler jumps back here instead of ending the
// process; only records that do not change between the jump's setting and the jump live in
// this frame, and the output goes through the caller's record.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "os/gdi/picture.h"

namespace os {
namespace {

// Scans a picture may have. A progressive picture of any encoder has about ten; a file of
// thousands of empty scans costs the decoder a pass over the whole picture for each (one of
// 150,000 scans took close to a minute), so more than this is refused as a bomb.
constexpr int kMaxScans = 100;

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct ScanWatch {
  jpeg_progress_mgr base;
  JpegError* error;
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

void Quiet(j_common_ptr, int) {}

// Called by the decoder as it goes: stops a picture with too many scans.
void WatchScans(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number <= kMaxScans) return;
  auto* watch = reinterpret_cast<ScanWatch*>(info->progress);
  std::snprintf(watch->error->message, sizeof watch->error->message, "JPEG has more than %d scans", kMaxScans);
  std::longjmp(watch->error->jump, 1);
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, int max_width, int max_height, Picture* out, std::string* error) {
  if (!data || !out || size < 4 || size > kPictureMaxFileBytes) return Fail(error, "not a JPEG of a usable size");
  // Both records live on the heap so the jump leaves nothing of this frame half-changed.
  auto* info = new jpeg_decompress_struct();
  auto* err = new JpegError();
  auto* watch = new ScanWatch();
  info->err = jpeg_std_error(&err->base);
  err->base.error_exit = OnError;
  err->base.emit_message = Quiet;
  watch->base.progress_monitor = WatchScans;
  watch->error = err;
  volatile bool ok = false;
  if (setjmp(err->jump) == 0) {
    jpeg_create_decompress(info);
    info->progress = &watch->base;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) {
      Fail(error, "no JPEG header");
    } else if (info->image_width == 0 || info->image_height == 0 ||
               info->image_width > static_cast<JDIMENSION>(kPictureMaxSide) ||
               info->image_height > static_cast<JDIMENSION>(kPictureMaxSide)) {
      Fail(error, "JPEG too large");
    } else {
      info->out_color_space = JCS_RGB;
      info->scale_num = 1;
      info->scale_denom = 1;
      // Let the decoder reduce by up to 8 while the result still covers the target.
      if (max_width > 0 && max_height > 0) {
        for (unsigned denom : {8u, 4u, 2u}) {
          if (info->image_width / denom >= static_cast<unsigned>(max_width) &&
              info->image_height / denom >= static_cast<unsigned>(max_height)) {
            info->scale_denom = denom;
            break;
          }
        }
      }
      jpeg_calc_output_dimensions(info);
      const uint64_t pixels = static_cast<uint64_t>(info->output_width) * info->output_height;
      const uint64_t whole = static_cast<uint64_t>(info->image_width) * info->image_height;
      if (pixels == 0 || pixels > kPictureMaxPixels || whole > 4 * kPictureMaxPixels ||
          info->output_components != 3) {
        Fail(error, "JPEG too large");
      } else {
        jpeg_start_decompress(info);
        out->width = static_cast<int>(info->output_width);
        out->height = static_cast<int>(info->output_height);
        out->pixels.assign(static_cast<size_t>(pixels), 0);
        JSAMPARRAY row = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                    info->output_width * 3, 1);
        while (info->output_scanline < info->output_height) {
          const JDIMENSION y = info->output_scanline;
          if (jpeg_read_scanlines(info, row, 1) != 1) break;
          uint32_t* dst = out->pixels.data() + static_cast<size_t>(y) * info->output_width;
          for (JDIMENSION x = 0; x < info->output_width; ++x)
            dst[x] = (static_cast<uint32_t>(row[0][3 * x]) << 16) | (static_cast<uint32_t>(row[0][3 * x + 1]) << 8) |
                     row[0][3 * x + 2];
        }
        // A file that ends early leaves the rest of the picture black.
        jpeg_abort_decompress(info);
        ok = true;
      }
    }
  } else {
    if (error) *error = err->message;
    out->pixels.clear();
    out->width = out->height = 0;
  }
  jpeg_destroy_decompress(info);
  delete info;
  delete err;
  delete watch;
  return ok;
}

}  // namespace os
