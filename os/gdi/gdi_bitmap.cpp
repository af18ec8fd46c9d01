// BMP files, DIB sections and PNG files (see gdi.h). A BMP file is read only after every
// size and offset in its headers has been checked against the file's length.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "os/gdi/gdi_internal.h"

namespace os {

namespace {

// Bitmaps enter the drawing layer here as rows of 0x00RRGGBB words. LoadBitmapFile reads a whole
// file and hands it to LoadBitmapMemory, which checks the headers, turns each row to top-down
// order through ConvertRow and registers the result with NewBitmap. CreateDIBSection instead gives
// the caller raw bytes to write: plain 32-bit sections share that memory with the surface, while
// other layouts keep two buffers. Those need DibToSurface before the surface is read and
// SurfaceToDib after it was drawn on. The PNG functions work on bare surfaces, without a
// GdiObject.
constexpr int64_t kMaxSide = 16384;
// Both limits apply: 16384 by 4096 passes, while 16384 by 4097 fails although each side is
// allowed.
constexpr int64_t kMaxPixels = 16384 * 4096;  // 256 MB of pixels at most

uint32_t U16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  // Each byte is widened before its shift, because a byte of 0x80 or more shifted left by 24 as an
  // int would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One colour channel described by a mask: shift and width, expanded to 8 bits.
struct Channel {
  int shift = 0;
  // Zero marks a channel the mask leaves out; Get then reads it as 0.
  int bits = 0;
  explicit Channel(uint32_t mask) {
    // A zero mask has to leave here, since the loop below looks for a set bit and would never end.
    // Mask 0x03E0 gives shift 5 and bits 5.
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  uint32_t Get(uint32_t v) const {
    if (!bits) return 0;
    // A full 32-bit mask is handled apart because shifting 1u by 32 is undefined.
    uint32_t x = (v >> shift) & ((bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1));
    if (bits >= 8) return x >> (bits - 8);
    // Replicate the high bits into the low ones so full scale stays 255.
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
      // A 5-bit value of 16 becomes 528 after two rounds, with have at 10; dropping the 2 surplus
      // bits gives 132. The value 31 becomes 1023 and then 255.
      out = (out << bits) | x;
      have += bits;
    }
    return out >> (have - 8);
  }
};

// Converts one row of `bpp`-bit pixels (masks for 16 and 32 bits, palette for 8 and
// fewer) to 0x00RRGGBB.
void ConvertRow(const uint8_t* src, int width, int bpp, const uint32_t masks[3],
                const std::vector<uint32_t>& palette, uint32_t* out) {
  switch (bpp) {
    case 1: case 4: case 8: {
      int per_byte = 8 / bpp;
      uint32_t m = (1u << bpp) - 1;
      for (int x = 0; x < width; ++x) {
        uint8_t byte = src[x / per_byte];
        // The leftmost pixel sits in the highest bits of its byte: at 4 bits per pixel, x = 0
        // shifts by 4 and x = 1 by 0.
        int shift = 8 - bpp * (x % per_byte + 1);
        uint32_t index = (byte >> shift) & m;
        // A file may declare fewer colours than its pixels can index, so an index past the palette
        // becomes black instead of reading beyond it.
        out[x] = index < palette.size() ? palette[index] : 0;
      }
      break;
    }
    case 16: {
      Channel r(masks[0]), g(masks[1]), b(masks[2]);
      for (int x = 0; x < width; ++x) {
        uint32_t v = U16(src + 2 * x);
        out[x] = (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
      }
      break;
    }
    case 24:
      for (int x = 0; x < width; ++x)
        out[x] = (uint32_t{src[3 * x + 2]} << 16) | (uint32_t{src[3 * x + 1]} << 8) | src[3 * x];
      break;
    case 32: {
      Channel r(masks[0]), g(masks[1]), b(masks[2]);
      for (int x = 0; x < width; ++x) {
        uint32_t v = U32(src + 4 * x);
        out[x] = (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
      }
      break;
    }
    default:
      std::fill(out, out + width, 0);
  }
}

// The 16-bit default is five bits per channel with the top bit unused. Palette and 24-bit images
// also get the masks of the else branch, but ConvertRow does not look at them.
void DefaultMasks(int bpp, uint32_t masks[3]) {
  if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
}

// Takes GdiMutex itself, so the caller must not hold it. The vector is moved in before its address
// is taken: the surface points into storage, which must not be resized afterwards. The stride
// counts pixels, not bytes.
HBITMAP NewBitmap(int width, int height, std::vector<uint32_t>&& pixels) {
  std::lock_guard<std::mutex> lock(detail::GdiMutex());
  GdiObject* o = detail::NewObject(GdiObject::kBitmap);
  o->storage = std::move(pixels);
  o->surface.width = width;
  o->surface.height = height;
  o->surface.stride = width;
  o->surface.pixels = o->storage.data();
  return o;
}

}  // namespace

HBITMAP LoadBitmapMemory(const uint8_t* data, size_t size) {
  // 26 bytes cover the 14-byte file header and the smallest info header, so the reads at offsets
  // 10 and 14 stay inside the data.
  if (!data || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return nullptr;
  const uint64_t file_size = size;
  const uint64_t off_bits = U32(data + 10);
  const uint64_t header_size = U32(data + 14);
  if (header_size < 12 || 14 + header_size > file_size) return nullptr;
  const uint8_t* h = data + 14;
  int64_t width, height;
  int bpp;
  uint32_t compression = BI_RGB, colours_used = 0;
  // Headers shorter than 40 bytes are accepted only at exactly 12, where the sides are 16-bit
  // fields and there is no compression or colour count.
  bool core = header_size < 40;
  if (core) {
    if (header_size != 12) return nullptr;
    width = U16(h + 4);
    height = static_cast<int16_t>(U16(h + 6));
    bpp = static_cast<int>(U16(h + 10));
  } else {
    width = static_cast<int32_t>(U32(h + 4));
    height = static_cast<int32_t>(U32(h + 8));
    bpp = static_cast<int>(U16(h + 14));
    compression = U32(h + 16);
    colours_used = U32(h + 32);
  }
  bool top_down = height < 0;
  // The height is already 64 bits wide, so even the lowest 32-bit value can be negated.
  if (top_down) height = -height;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      width * height > kMaxPixels)
    return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  uint32_t masks[3];
  DefaultMasks(bpp, masks);
  uint64_t table = 14 + header_size;
  if (compression == BI_BITFIELDS) {
    if (bpp != 16 && bpp != 32) return nullptr;
    // The masks sit in the header from version 2 on, else right behind it.
    uint64_t at = header_size >= 52 ? 14 + 40 : table;
    // With a 40-byte header the masks follow it at offset 54; from 52 bytes on they are header
    // fields at that same offset.
    if (at + 12 > file_size) return nullptr;
    for (int i = 0; i < 3; ++i) masks[i] = U32(data + at + 4 * i);
    if (header_size < 52) table += 12;
  } else if (compression != BI_RGB) {
    return nullptr;  // run-length and embedded formats are not read
  }
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    // A count of zero means the full table, for example 16 entries at 4 bits per pixel.
    uint64_t entries = colours_used ? colours_used : (1u << bpp);
    if (entries > 256) return nullptr;
    uint64_t entry_size = core ? 3 : 4;
    if (table + entries * entry_size > file_size) return nullptr;
    for (uint64_t i = 0; i < entries; ++i) {
      const uint8_t* e = data + table + i * entry_size;
      palette.push_back((uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0]);
    }
  }
  // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, which take 16 bytes.
  const uint64_t row_bytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  // The offset is compared with the file size before the subtraction, which would otherwise wrap
  // around in unsigned arithmetic.
  if (off_bits < 14 + header_size || off_bits > file_size ||
      row_bytes * static_cast<uint64_t>(height) > file_size - off_bits)
    return nullptr;
  std::vector<uint32_t> pixels;
  try {
    pixels.resize(static_cast<size_t>(width * height));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int64_t y = 0; y < height; ++y) {
    // In a bottom-up file the last stored row is the top one, so y = 0 reads row height - 1.
    int64_t src_row = top_down ? y : height - 1 - y;
    ConvertRow(data + off_bits + static_cast<uint64_t>(src_row) * row_bytes,
               static_cast<int>(width), bpp, masks, palette,
               pixels.data() + y * width);
  }
  return NewBitmap(static_cast<int>(width), static_cast<int>(height), std::move(pixels));
}

HBITMAP LoadBitmapFile(const char* path) {
  if (!path) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  // A failed tellg gives -1, which the length test below refuses along with empty files.
  std::streamoff length = in.tellg();
  // Larger files than the largest bitmap accepted are refused before being read.
  if (length <= 0 || length > kMaxPixels * 4 + 4096) return nullptr;
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) return nullptr;
  return LoadBitmapMemory(bytes.data(), bytes.size());
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits,
                         void* section, uint32_t offset) {
  (void)offset;
  // Cleared first, so the caller finds null here whenever the request is refused.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int64_t width = h.biWidth, height = h.biHeight;
  bool bottom_up = height > 0;
  if (height < 0) height = -height;
  if (h.biSize < 40 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      width * height > kMaxPixels)
    return nullptr;
  int bpp = h.biBitCount;
  if (bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  uint32_t masks[3];
  DefaultMasks(bpp, masks);
  if (h.biCompression == BI_BITFIELDS) {
    if (bpp == 24) {
      // Masks mean nothing for 24-bit pixels; they are ignored.
    } else {
      // The three masks lie where a colour table would start, right behind the header.
      std::memcpy(masks, info->bmiColors, sizeof masks);
    }
  } else if (h.biCompression != BI_RGB) {
    return nullptr;
  }
  int row_bytes = static_cast<int>(((width * bpp + 31) / 32) * 4);
  DeviceContext* model = detail::LiveDC(dc);
  std::vector<uint8_t> raw;
  try {
    // Allocated before the lock and before NewObject, so running out of memory here leaves no
    // half-built record behind.
    raw.assign(static_cast<size_t>(row_bytes) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(detail::GdiMutex());
  GdiObject* o = detail::NewObject(GdiObject::kBitmap);
  o->dib = true;
  o->dib_bpp = bpp;
  o->dib_row_bytes = row_bytes;
  o->dib_bottom_up = bottom_up;
  std::memcpy(o->dib_masks, masks, sizeof masks);
  o->dib_bits.swap(raw);
  o->surface.width = static_cast<int>(width);
  o->surface.height = static_cast<int>(height);
  // Without a live DC the section gets 96 dpi.
  o->surface.dpi_x = model ? model->dpi_x : 96;
  o->surface.dpi_y = model ? model->dpi_y : 96;
  bool direct = bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
  if (direct) {
    // The caller's bits are the pixels: bottom-up rows are walked with a negative stride.
    auto* first = reinterpret_cast<uint32_t*>(o->dib_bits.data());
    o->surface.stride = bottom_up ? -static_cast<int>(width) : static_cast<int>(width);
    // For a 4 by 3 bottom-up section, pixels starts at word 8 with stride -4, so Row finds y = 0
    // at word 8 and y = 2 at word 0. This works because 32-bit rows have no padding.
    o->surface.pixels = bottom_up ? first + (height - 1) * width : first;
  } else {
    o->dib_converted = true;
    // Both buffers start as zeros, so they agree before the first conversion.
    o->storage.assign(static_cast<size_t>(width * height), 0);
    o->surface.stride = static_cast<int>(width);
    o->surface.pixels = o->storage.data();
  }
  // The address belongs to the object's dib_bits and is valid only while that vector is kept
  // unchanged.
  if (bits) *bits = o->dib_bits.data();
  return o;
}

namespace detail {

// Rebuilds the whole surface from the caller's bytes, so anything drawn but not yet written back
// by SurfaceToDib is lost. Shared sections have nothing to convert.
void DibToSurface(GdiObject* o) {
  if (!o->dib_converted) return;
  std::vector<uint32_t> no_palette;
  for (int y = 0; y < o->surface.height; ++y) {
    int src_row = o->dib_bottom_up ? o->surface.height - 1 - y : y;
    ConvertRow(o->dib_bits.data() + static_cast<size_t>(src_row) * o->dib_row_bytes,
               o->surface.width, o->dib_bpp, o->dib_masks, no_palette, Row(&o->surface, y));
  }
}

// Writes back every row, however little was drawn; Drawn calls it after drawing through a DC. Row
// padding keeps its old bytes.
void SurfaceToDib(GdiObject* o) {
  if (!o->dib_converted) return;
  Channel r(o->dib_masks[0]), g(o->dib_masks[1]), b(o->dib_masks[2]);
  // Undoes Channel::Get for channels of up to 8 bits: a 5-bit 16 was widened to 132, and 132 >> 3
  // is 16 again. Colours drawn with finer steps lose their low bits.
  auto pack = [](uint32_t v8, const Channel& c, uint32_t mask) -> uint32_t {
    if (!c.bits) return 0;
    uint32_t v = c.bits >= 8 ? (v8 << (c.bits - 8)) : (v8 >> (8 - c.bits));
    return (v << c.shift) & mask;
  };
  for (int y = 0; y < o->surface.height; ++y) {
    int dst_row = o->dib_bottom_up ? o->surface.height - 1 - y : y;
    uint8_t* d = o->dib_bits.data() + static_cast<size_t>(dst_row) * o->dib_row_bytes;
    const uint32_t* s = Row(&o->surface, y);
    for (int x = 0; x < o->surface.width; ++x) {
      uint32_t p = s[x];
      uint32_t R = (p >> 16) & 0xFF, G = (p >> 8) & 0xFF, B = p & 0xFF;
      if (o->dib_bpp == 24) {
        d[3 * x] = static_cast<uint8_t>(B);
        d[3 * x + 1] = static_cast<uint8_t>(G);
        d[3 * x + 2] = static_cast<uint8_t>(R);
      } else {
        // Bits outside the three masks come out as zero, such as the top bit of a default 16-bit
        // pixel.
        uint32_t v = pack(R, r, o->dib_masks[0]) | pack(G, g, o->dib_masks[1]) |
                     pack(B, b, o->dib_masks[2]);
        if (o->dib_bpp == 16) {
          d[2 * x] = static_cast<uint8_t>(v);
          d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          // Lowest byte first, the order in which U32 reads it back.
          for (int i = 0; i < 4; ++i) d[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
        }
      }
    }
  }
}

}  // namespace detail

bool SaveSurfacePng(const Surface* surface, const RECT* area, const char* path) {
  if (!surface || !surface->pixels || !path) return false;
  RECT r{0, 0, surface->width, surface->height};
  // The area is cut to the surface, and one wholly outside it fails; a null area saves everything.
  if (area && !detail::Intersect(*area, r, &r)) return false;
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    // Going through Row honours the stride, so bottom-up sections are saved upright.
    const uint32_t* row = detail::Row(surface, r.top + y) + r.left;
    uint8_t* out = rgb.data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      out[3 * x] = static_cast<uint8_t>(row[x] >> 16);
      out[3 * x + 1] = static_cast<uint8_t>(row[x] >> 8);
      out[3 * x + 2] = static_cast<uint8_t>(row[x]);
    }
  }
  png_image image;
  // libpng requires the structure to be zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  int ok = png_image_write_to_file(&image, path, 0, rgb.data(), w * 3, nullptr);
  png_image_free(&image);
  return ok != 0;
}

// On success the surface passes to the caller; each failure after it is created destroys it here.
Surface* LoadSurfacePng(const char* path) {
  if (!path) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return nullptr;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
      image.height > kMaxSide) {
    png_image_free(&image);
    return nullptr;
  }
  // Overwriting the format found in the file makes libpng convert to this layout, whatever the PNG
  // holds.
  image.format = PNG_FORMAT_BGRA;
  Surface* s = CreateSurface(static_cast<int>(image.width), static_cast<int>(image.height), 96, 96);
  if (!s) {
    png_image_free(&image);
    return nullptr;
  }
  // BGRA bytes are 0xAARRGGBB words on this little-endian layout; the alpha is dropped.
  if (!png_image_finish_read(&image, nullptr, s->pixels, s->stride * 4, nullptr)) {
    png_image_free(&image);
    DestroySurface(s);
    return nullptr;
  }
  // Clears the alpha byte over one run of width times height words, which relies on rows following
  // each other without gaps.
  for (int64_t i = 0; i < int64_t{s->width} * s->height; ++i) s->pixels[i] &= 0xFFFFFF;
  return s;
}

}  // namespace os
