// Pictures: JPEG, PNG, GIF and BMP files decoded into 32-bit pixels with size limits, and the
// record of the system's picture decoder library "IMGDECMP.DLL" (DecompressImageIndirect),
// which pulls a file through a read function and hands back a bitmap scaled to fit.
//
// Everything here reads outside data: each decoder checks the file's sizes against the
// limits below before it allocates, refuses a broken or too large picture with a reason,
// and never ends the process (libjpeg's and libpng's error paths return here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/user/window.h"

namespace os {

inline constexpr size_t kPictureMaxFileBytes = 16u << 20;   // 16 MB
inline constexpr int kPictureMaxSide = 16384;              // pixels, either side
inline constexpr uint64_t kPictureMaxPixels = 2048u * 2048u;  // decoded at once

enum class PictureFormat { Unknown, Jpeg, Png, Gif, Bmp };

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
};

PictureFormat PictureSniff(const uint8_t* data, size_t size);
// Decode the whole picture (JPEG: reduced in the decoder first when max_width and max_height
// are given and the picture is larger, so big photos need little memory). False with a
// reason in *error (when given) for a refused picture.
bool DecodeJpeg(const uint8_t* data, size_t size, int max_width, int max_height, Picture* out, std::string* error);
bool DecodePng(const uint8_t* data, size_t size, Picture* out, std::string* error);
// GIF: the first frame on its screen; fitted while it is decoded when max_width and
// max_height are given and the screen is larger (the same pixels as PictureFit of the whole
// screen). At most kPictureMaxPixels of the frame are decoded, however large it claims to be.
bool DecodeGif(const uint8_t* data, size_t size, int max_width, int max_height, Picture* out,
               std::string* error);
bool DecodeBmp(const uint8_t* data, size_t size, Picture* out, std::string* error);
// By the file's first bytes.
bool DecodePicture(const uint8_t* data, size_t size, int max_width, int max_height, Picture* out,
                   std::string* error);
// Shrinks the picture to fit max_width x max_height keeping its aspect (never enlarges),
// each target pixel the average of the source pixels under it.
void PictureFit(Picture* picture, int max_width, int max_height);
// The size PictureFit gives a width x height picture.
void PictureFitSize(int width, int height, int max_width, int max_height, int* fit_width, int* fit_height);

// ---- The decoder library's record (DecompressImageInfo) ----------------------------

// Reads at most `max` bytes into buffer; the number read (0 at the end or on failure).
using GetImageData = DWORD (*)(char* buffer, DWORD max, LPARAM user);
using ImageProgress = void (*)(void* render, int complete, LPARAM user);

inline constexpr DWORD kDecompressImageInfoSize = 60;  // the handheld's record size

struct DecompressImageInfo {
  DWORD dwSize = kDecompressImageInfoSize;
  uint8_t* pbBuffer = nullptr;     // the caller's read buffer
  DWORD dwBufferMax = 0;           // its size: no read asks for more
  DWORD dwBufferCurrent = 0;
  HBITMAP* phBM = nullptr;         // receives the bitmap
  void** ppImageRender = nullptr;  // none here
  int iBitDepth = 24;
  LPARAM lParam = 0;               // handed to the read and progress functions
  HDC hdc = nullptr;
  int iScale = 100;
  int iMaxWidth = 0;
  int iMaxHeight = 0;
  GetImageData pfnGetData = nullptr;
  ImageProgress pfnImageProgress = nullptr;
  COLORREF crTransparentOverride = 0xFFFFFFFFu;
};

// 0 when the bitmap was made; a negative failure code otherwise.
using DecompressImageIndirectFn = int32_t (*)(DecompressImageInfo* info);

}  // namespace os
