// BMP files, read by our own bounded reader: 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed or with bit-field masks, rows bottom-up or top-down. Every size and offset
// is checked against the file before a pixel is read.
#include <cstring>

#include "os/gdi/picture.h"

namespace os {
namespace {

// Turns an uncompressed or bit-field BMP held in memory into top-down 0x00RRGGBB pixels. DecodeBmp
// reads the header through the little-endian helpers U16 and U32, settles size, depth, masks and
// colour table, and then proves that all pixel rows lie inside the file. The pixel loop has no
// bounds checks of its own and depends on those earlier ones, so their order matters. For 16 and
// 32 bits, MaskShape measures each colour mask once and Channel applies the result to every pixel.
uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | (U16(p + 2) << 16); }

// Returns false so that a check can set the reason and leave in one statement; error may be null.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// Shift and width of a contiguous bit mask; false when it is empty or not contiguous.
bool MaskShape(uint32_t mask, int* shift, int* bits) {
  // A zero mask has no set bit to stop the loop below, so it must leave here.
  if (mask == 0) return false;
  int s = 0;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++s;
  }
  int b = 0;
  while (mask & 1u) {
    mask >>= 1;
    ++b;
  }
  // Bits left after the first run mean the mask has a gap. 0x7C00 gives shift 10 and 5 bits;
  // binary 101 leaves a bit over and is refused.
  if (mask != 0) return false;
  *shift = s;
  *bits = b;
  return true;
}

// Needs bits of at least 1, which MaskShape ensures, or the division would be by zero. Wide
// channels keep their top 8 bits; narrow ones are scaled, so 5-bit 31 becomes 255 and 16 becomes
// 131.
uint32_t Channel(uint32_t value, int shift, int bits) {
  const uint32_t top = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  const uint32_t v = (value >> shift) & top;
  if (bits >= 8) return v >> (bits - 8);
  return v * 255u / top;  // widened to 8 bits
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Picture* out, std::string* error) {
  // 26 bytes cover the 14-byte file header and the 12-byte core header, so the fixed reads below
  // stay inside the data and size - 14 cannot wrap.
  if (!data || !out || size < 26 || size > kPictureMaxFileBytes || data[0] != 'B' || data[1] != 'M')
    return Fail(error, "not a BMP of a usable size");
  const uint32_t bits_offset = U32(data + 10);
  const uint32_t header_size = U32(data + 14);
  if (header_size < 12 || header_size > size - 14) return Fail(error, "broken BMP header");
  // Signed 64-bit, so that negating the lowest 32-bit height is still defined.
  int64_t width = 0, height = 0;
  uint32_t planes = 0, bpp = 0, compression = 0, colours_used = 0;
  if (header_size == 12) {  // the old core header
    width = U16(data + 18);
    height = static_cast<int16_t>(U16(data + 20));
    planes = U16(data + 22);
    bpp = U16(data + 24);
  } else {
    if (header_size < 40) return Fail(error, "broken BMP header");
    width = static_cast<int32_t>(U32(data + 18));
    height = static_cast<int32_t>(U32(data + 22));
    planes = U16(data + 26);
    bpp = U16(data + 28);
    compression = U32(data + 30);
    colours_used = U32(data + 46);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  // Both sides are known to be positive and bounded before they are multiplied, and this product
  // limits the allocation further down.
  if (planes != 1 || width <= 0 || height <= 0 || width > kPictureMaxSide || height > kPictureMaxSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kPictureMaxPixels)
    return Fail(error, "BMP too large or empty");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return Fail(error, "BMP depth not known");
  if (compression != 0 && !(compression == 3 && (bpp == 16 || bpp == 32)))
    return Fail(error, "compressed BMP not read");

  // Bit-field masks: after a 40-byte header, or inside a larger one.
  uint32_t masks[3] = {0, 0, 0};
  if (compression == 3) {
    // Offset 54 serves both layouts: just behind a 40-byte header, or within a longer one.
    const size_t at = 14 + 40;
    if (at + 12 > size) return Fail(error, "broken BMP masks");
    for (int i = 0; i < 3; ++i) masks[i] = U32(data + at + 4 * static_cast<size_t>(i));
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
  int shift[3] = {0, 0, 0}, width_bits[3] = {0, 0, 0};
  if (bpp == 16 || bpp == 32) {
    for (int i = 0; i < 3; ++i)
      if (!MaskShape(masks[i], &shift[i], &width_bits[i])) return Fail(error, "broken BMP masks");
  }

  // The colour table follows the header (and the masks after a 40-byte header).
  uint32_t palette[256] = {};
  uint32_t palette_size = 0;
  if (bpp <= 8) {
    const size_t entry = header_size == 12 ? 3 : 4;
    palette_size = colours_used != 0 ? colours_used : (1u << bpp);
    // Keeps the fill loop inside the 256 entries of palette. A count of zero in the header means
    // the full table for the depth.
    if (palette_size > (1u << bpp)) return Fail(error, "broken BMP colour table");
    // Masks require 16 or 32 bits and a table at most 8, so no masks can lie between header and
    // table here.
    const size_t at = 14 + header_size;
    if (at + entry * palette_size > size) return Fail(error, "broken BMP colour table");
    for (uint32_t i = 0; i < palette_size; ++i) {
      const uint8_t* c = data + at + entry * i;
      palette[i] = (static_cast<uint32_t>(c[2]) << 16) | (static_cast<uint32_t>(c[1]) << 8) | c[0];
    }
  }

  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, stored in 16 bytes.
  const uint64_t row_bytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  const uint64_t need = row_bytes * static_cast<uint64_t>(height);
  // The offset is compared with size before the subtraction, which would otherwise wrap to a huge
  // value and let the rows pass.
  if (bits_offset < 14 + header_size || bits_offset > size || need > size - bits_offset)
    return Fail(error, "BMP pixels outside the file");

  // The output is first touched here, after the last refusal, so a refused file leaves it as it
  // was.
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int64_t y = 0; y < height; ++y) {
    // Bottom-up files store the last row first, so target row 0 reads stored row height - 1.
    const uint8_t* row = data + bits_offset + row_bytes * static_cast<uint64_t>(top_down ? y : height - 1 - y);
    uint32_t* dst = out->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int64_t x = 0; x < width; ++x) {
      uint32_t px = 0;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = static_cast<uint64_t>(x) * bpp;
          const uint32_t byte = row[bit / 8];
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and
          // shifts byte 1 by 4; x = 3 starts at bit 12 and shifts it by 0.
          const uint32_t index = (byte >> (8 - bpp - (bit % 8))) & ((1u << bpp) - 1);
          // A table may be shorter than the depth allows; indexes past its end become black.
          px = index < palette_size ? palette[index] : 0;
          break;
        }
        case 16:
        case 32: {
          const uint32_t v = bpp == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
          px = (Channel(v, shift[0], width_bits[0]) << 16) | (Channel(v, shift[1], width_bits[1]) << 8) |
               Channel(v, shift[2], width_bits[2]);
          break;
        }
        case 24: {
          // The file stores each pixel as blue, green, red.
          const uint8_t* p = row + 3 * x;
          px = (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
          break;
        }
        default: break;
      }
      dst[x] = px;
    }
  }
  return true;
}

}  // namespace os
