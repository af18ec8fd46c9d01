// GIF through giflib, first image only, read record by record so every image descriptor is
// checked against the screen and the limits before a line is read.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "os/picture.h"

namespace os {
namespace {

// Read position over the file in memory, handed to giflib as its user data. at never passes size,
// so size - at cannot wrap below zero.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

// Callback giflib pulls its input through. Near the end it gives fewer bytes than asked, which
// giflib treats as a failed read, so a truncated file ends in GIF_ERROR.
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

}  // namespace

// The minimum of 13 bytes is the 6-byte signature plus the 7-byte screen descriptor. Failures
// before giflib opens leave out untouched; later ones empty it.
bool DecodeGif(const uint8_t* data, size_t size, Picture* out, std::string* error) {
  if (!data || !out || size < 13 || size > kPictureMaxFileBytes) return Fail(error, "not a GIF of a usable size");
  Source source{data, size, 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&source, Read, &code);
  if (!gif) return Fail(error, "no GIF header");
  bool ok = false;
  // Pixel indices run from 0 to 255, so -1 matches none until an extension names a transparent
  // index.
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
      // ext[0] is the block's length and ext[1] its packed flags, whose lowest bit says that
      // ext[4] holds the transparent index.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      bool broken = false;
      // The remaining sub-blocks must be consumed before the next record can be read; giflib sets
      // ext to null at the terminator.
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
    // A screen size of zero falls back to the size of the image itself.
    const int sw = gif->SWidth > 0 ? gif->SWidth : d.Width;
    const int sh = gif->SHeight > 0 ? gif->SHeight : d.Height;
    // Checked before anything is allocated; the product is taken in 64 bits so it cannot overflow.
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
    out->width = sw;
    out->height = sh;
    // White shows wherever the image does not cover the screen or is transparent.
    out->pixels.assign(static_cast<size_t>(sw) * static_cast<size_t>(sh), 0xFFFFFFu);
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    // Interlaced images arrive in four passes of rows.
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    std::vector<int> order;
    order.reserve(static_cast<size_t>(d.Height));
    // With a height of 10 the rows arrive as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (d.Interlace) {
      for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < d.Height; y += steps[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    bool broken = false;
    for (int y : order) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
        broken = true;
        break;
      }
      const int row = d.Top + y;
      // Goes on rather than stopping, because a later interlaced row can lie higher up and be
      // visible.
      if (row >= sh) continue;  // parts outside the screen are not shown
      for (int x = 0; x < d.Width && d.Left + x < sw; ++x) {
        const int index = line[static_cast<size_t>(x)];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        // Packed as 0xRRGGBB: red 255, green 128, blue 0 gives 0xFF8000.
        out->pixels[static_cast<size_t>(row) * static_cast<size_t>(sw) + static_cast<size_t>(d.Left + x)] =
            (static_cast<uint32_t>(c.Red) << 16) | (static_cast<uint32_t>(c.Green) << 8) | c.Blue;
      }
    }
    // A picture cut short shows what arrived, like a JPEG that ends early.
    (void)broken;
    ok = true;
    break;
  }
  // map points into memory owned by gif, so closing has to wait until the pixels are converted.
  DGifCloseFile(gif, &code);
  if (!ok) {
    out->pixels.clear();
    out->width = out->height = 0;
    return Fail(error, why);
  }
  return true;
}

}  // namespace os
