// GIF through giflib, first image only, read record by record so every image descriptor is
// checked against the screen and the limits before a line is read.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "os/gdi/picture.h"

namespace os {
namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Read(GifFileType* gif, GifByteType* buffer, int count) {
  auto* s = static_cast<Source*>(gif->UserData);
  if (count <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(count), s->size - s->at);
  std::memcpy(buffer, s->data + s->at, n);
  s->at += n;
  return static_cast<int>(n);
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// Bounds the records read, so a file of endless extensions ends.
constexpr int kMaxRecords = 100000;

// Where the frame's pixels go: straight onto the white screen, or, when the picture is to
// be fitted, summed into the cells of the smaller picture. A cell averages the screen
// pixels under it as PictureFit does, the pixels no frame pixel covered counting white,
// so the result is the same without the whole screen ever being held or walked.
class Canvas {
 public:
  Canvas(int sw, int sh, int w, int h, Picture* out) : sw_(sw), w_(w), out_(out) {
    out->width = w;
    out->height = h;
    fit_ = w != sw || h != sh;
    if (!fit_) {
      out->pixels.assign(static_cast<size_t>(sw) * static_cast<size_t>(sh), 0xFFFFFFu);
      return;
    }
    out->pixels.clear();
    Spans(sw, w, &column_cell_, &column_span_);
    Spans(sh, h, &row_cell_, &row_span_);
    cells_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), Cell{});
  }

  void Put(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (!fit_) {
      out_->pixels[static_cast<size_t>(y) * static_cast<size_t>(sw_) + static_cast<size_t>(x)] =
          (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
      return;
    }
    Cell& c = cells_[static_cast<size_t>(row_cell_[static_cast<size_t>(y)]) * static_cast<size_t>(w_) +
                     static_cast<size_t>(column_cell_[static_cast<size_t>(x)])];
    // Each screen pixel is put at most once, so a cell's sums stay within its area times
    // 255 (the screen holds at most kPictureMaxPixels): far below 2^32.
    c.r += r;
    c.g += g;
    c.b += b;
    ++c.n;
  }

  void Finish() {
    if (!fit_) return;
    const int h = out_->height;
    out_->pixels.resize(static_cast<size_t>(w_) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w_; ++x) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x);
        const Cell& c = cells_[i];
        const uint64_t area = static_cast<uint64_t>(row_span_[static_cast<size_t>(y)]) *
                              static_cast<uint64_t>(column_span_[static_cast<size_t>(x)]);
        const uint64_t white = (area - c.n) * 255u;
        out_->pixels[i] = static_cast<uint32_t>((((c.r + white) / area) << 16) | (((c.g + white) / area) << 8) |
                                                ((c.b + white) / area));
      }
  }

 private:
  struct Cell {
    uint32_t r = 0, g = 0, b = 0, n = 0;
  };
  // The cell of each source line (or column) and each cell's number of lines, as
  // PictureFit divides them.
  static void Spans(int source, int target, std::vector<int>* cell, std::vector<uint32_t>* span) {
    cell->assign(static_cast<size_t>(source), target - 1);
    span->assign(static_cast<size_t>(target), 0);
    for (int t = 0; t < target; ++t) {
      const int a = static_cast<int>(static_cast<int64_t>(t) * source / target);
      const int b = std::max(a + 1, static_cast<int>(static_cast<int64_t>(t + 1) * source / target));
      for (int s = a; s < b && s < source; ++s) (*cell)[static_cast<size_t>(s)] = t;
      (*span)[static_cast<size_t>(t)] = static_cast<uint32_t>(b - a);
    }
  }

  int sw_, w_;
  Picture* out_;
  bool fit_ = false;
  std::vector<int> column_cell_, row_cell_;
  std::vector<uint32_t> column_span_, row_span_;
  std::vector<Cell> cells_;
};

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, int max_width, int max_height, Picture* out,
               std::string* error) {
  if (!data || !out || size < 13 || size > kPictureMaxFileBytes) return Fail(error, "not a GIF of a usable size");
  Source source{data, size, 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&source, Read, &code);
  if (!gif) return Fail(error, "no GIF header");
  bool ok = false;
  int transparent = -1;
  const char* why = "no picture in the GIF";
  for (int records = 0; records < kMaxRecords; ++records) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      why = "broken GIF";
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) {
        why = "broken GIF extension";
        break;
      }
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      bool broken = false;
      for (int blocks = 0; ext != nullptr && blocks < kMaxRecords; ++blocks) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          broken = true;
          break;
        }
      }
      if (broken) {
        why = "broken GIF extension";
        break;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      why = "broken GIF image";
      break;
    }
    const GifImageDesc& d = gif->Image;
    const int sw = gif->SWidth > 0 ? gif->SWidth : d.Width;
    const int sh = gif->SHeight > 0 ? gif->SHeight : d.Height;
    if (sw <= 0 || sh <= 0 || sw > kPictureMaxSide || sh > kPictureMaxSide ||
        static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh) > kPictureMaxPixels || d.Width <= 0 || d.Height <= 0 ||
        d.Width > kPictureMaxSide || d.Height > kPictureMaxSide || d.Left < 0 || d.Top < 0) {
      why = "GIF too large";
      break;
    }
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0 || !map->Colors) {
      why = "GIF without colours";
      break;
    }
    const bool fit = max_width > 0 && max_height > 0 && (sw > max_width || sh > max_height);
    int w = sw, h = sh;
    if (fit) PictureFitSize(sw, sh, max_width, max_height, &w, &h);
    Canvas canvas(sw, sh, w, h, out);
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    // Interlaced images arrive in four passes of rows.
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    std::vector<int> order;
    order.reserve(static_cast<size_t>(d.Height));
    if (d.Interlace) {
      for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < d.Height; y += steps[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    uint64_t decoded = 0;
    for (int y : order) {
      const int row = d.Top + y;
      // Rows in order below the screen are never shown: the rest need not be decoded.
      if (!d.Interlace && row >= sh) break;
      // A frame may be far larger than the screen; the work is bounded like the screen.
      decoded += static_cast<uint64_t>(d.Width);
      if (decoded > kPictureMaxPixels) break;
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) break;
      if (row >= sh) continue;  // parts outside the screen are not shown
      for (int x = 0; x < d.Width && d.Left + x < sw; ++x) {
        const int index = line[static_cast<size_t>(x)];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        canvas.Put(d.Left + x, row, c.Red, c.Green, c.Blue);
      }
    }
    // A picture cut short shows what arrived, like a JPEG that ends early.
    canvas.Finish();
    ok = true;
    break;
  }
  DGifCloseFile(gif, &code);
  if (!ok) {
    out->pixels.clear();
    out->width = out->height = 0;
    return Fail(error, why);
  }
  return true;
}

}  // namespace os
