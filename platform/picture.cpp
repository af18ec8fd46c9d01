// Picture display through the system's picture decoder.
#include "platform/picture.h"

#include <cstring>

#include "os/gdi.h"
#include "os/library.h"
#include "os/picture.h"
#include "platform/files.h"

using namespace os;

namespace {

DWORD ReadPicture(char* buffer, DWORD max, LPARAM user) {
  auto file = reinterpret_cast<QxFileHandle>(user);
  if (file == nullptr || file == QX_INVALID_FILE) return 0;
  uint32_t count = max;
  qxFileRead(file, buffer, &count);
  return count;
}

void NoProgress(void*, int, LPARAM) {}

}  // namespace

void qxImageDraw(HWND window, const char16_t* path, const char16_t* caption) {
  QxFileHandle file = nullptr;
  if (!qxFileOpen(&file, path, 1, 0)) return;
  HDC dc = GetDC(window);
  uint8_t buffer[kImageReadBuffer] = {};
  HBITMAP bitmap = nullptr;
  DecompressImageInfo request;
  request.dwSize = kDecompressImageInfoSize;
  request.pbBuffer = buffer;
  request.dwBufferMax = kImageReadBuffer;
  request.dwBufferCurrent = 0;
  request.phBM = &bitmap;
  request.ppImageRender = nullptr;
  request.iBitDepth = 24;
  request.lParam = reinterpret_cast<LPARAM>(file);
  request.hdc = dc;
  request.iScale = 100;
  request.iMaxWidth = 176;
  request.iMaxHeight = 144;
  request.pfnGetData = ReadPicture;
  request.pfnImageProgress = NoProgress;
  request.crTransparentOverride = 0xFFFFFFFFu;

  HMODULE decoder = LoadLibrary("IMGDECMP.DLL");
  auto decompress =
      decoder ? reinterpret_cast<DecompressImageIndirectFn>(GetProcAddress(decoder, "DecompressImageIndirect")) : nullptr;
  HDC memory = nullptr;
  if (dc != nullptr && decompress != nullptr && decompress(&request) == 0 && bitmap != nullptr) {
    memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BITMAP info;
    GetObject(bitmap, sizeof info, &info);
    const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    StretchBlt(dc, kImageFrame.left, kImageFrame.top, kImageFrame.right - kImageFrame.left,
               kImageFrame.bottom - kImageFrame.top, memory, 0, 0, info.bmWidth, height, SRCCOPY);
    SelectObject(memory, old);
    if (caption != nullptr && caption[0] != 0) {
      LOGFONT lf;
      HFONT current = reinterpret_cast<HFONT>(SendMessage(window, WM_GETFONT, 0, 0));
      if (current == nullptr) current = static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
      if (current == nullptr || GetObject(current, sizeof lf, &lf) == 0) lf = LOGFONT{};
      lf.lfWeight = 700;
      HFONT bold = CreateFontIndirect(&lf);
      HGDIOBJ old_font = bold ? SelectObject(dc, bold) : nullptr;
      HBRUSH band = CreateSolidBrush(RGB(0x40, 0x40, 0x40));
      RECT r = kImageCaption;
      FillRect(dc, &r, band);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      DrawText(dc, caption, -1, &r, DT_CENTER | DT_SINGLELINE);
      if (old_font) SelectObject(dc, old_font);
      DeleteObject(band);
      if (bold) DeleteObject(bold);
    }
  }
  if (memory) DeleteDC(memory);
  if (dc) ReleaseDC(window, dc);
  if (bitmap) DeleteObject(bitmap);
  if (decoder) FreeLibrary(decoder);
  qxFileClose(&file, 1);
}
