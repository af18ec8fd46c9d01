// Picture display through the system's picture decoder.
#include "platform/picture.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "os/gdi/gdi.h"
#include "os/kernel/paths.h"
#include "os/kernel/library.h"
#include "os/gdi/picture.h"
#include "platform/files.h"

using namespace os;

namespace {

// The decoder's read callback for files; user carries the handle. count goes in as the room in
// buffer and is returned as the number of bytes delivered.
DWORD ReadPicture(char* buffer, DWORD max, LPARAM user) {
  auto file = reinterpret_cast<QxFileHandle>(user);
  if (file == nullptr || file == QX_INVALID_FILE) return 0;
  uint32_t count = max;
  qxFileRead(file, buffer, &count);
  return count;
}

void NoProgress(void*, int, LPARAM) {}

// The decoder request for a read function and its user value, decoded into *bitmap through
// the decoder library: 0 when the bitmap was made, the decoder's failure code otherwise, and
// kNoDecoder when the library or its function is missing.
constexpr int32_t kNoDecoder = 1;

// Both read callbacks run inside this call, so the file or memory behind user must stay valid
// until it returns. The library is loaded and released on each call. On success the caller owns
// *bitmap.
int32_t Decode(HDC dc, GetImageData read, LPARAM user, HBITMAP* bitmap) {
  uint8_t buffer[kImageReadBuffer] = {};
  *bitmap = nullptr;
  DecompressImageInfo request;
  request.dwSize = kDecompressImageInfoSize;
  request.pbBuffer = buffer;
  request.dwBufferMax = kImageReadBuffer;
  request.dwBufferCurrent = 0;
  request.phBM = bitmap;
  request.ppImageRender = nullptr;
  request.iBitDepth = 24;
  request.lParam = user;
  request.hdc = dc;
  request.iScale = 100;
  request.iMaxWidth = kImageMaxWidth;
  request.iMaxHeight = kImageMaxHeight;
  request.pfnGetData = read;
  request.pfnImageProgress = NoProgress;
  request.crTransparentOverride = 0xFFFFFFFFu;

  HMODULE decoder = LoadLibrary("IMGDECMP.DLL");
  auto decompress =
      decoder ? reinterpret_cast<DecompressImageIndirectFn>(GetProcAddress(decoder, "DecompressImageIndirect")) : nullptr;
  int32_t result = decompress != nullptr ? decompress(&request) : kNoDecoder;
  // A decoder may fail after it has made a bitmap. Deleting it here keeps the rule that a non-zero
  // result comes with a null *bitmap.
  if (result != 0 && *bitmap != nullptr) {
    DeleteObject(*bitmap);
    *bitmap = nullptr;
  }
  if (decoder) FreeLibrary(decoder);
  return result;
}

// A picture held in memory, read in the pieces the decoder asks for.
struct MemoryPicture {
  const uint8_t* data;
  size_t size;
  // Read position; it never passes size, so the subtraction in ReadMemory cannot wrap.
  size_t at;
};

// Hands out the next piece and moves on: 10000 bytes read with max 4096 come as 4096, 4096 and
// 1808, then 0 marks the end.
DWORD ReadMemory(char* buffer, DWORD max, LPARAM user) {
  auto* m = reinterpret_cast<MemoryPicture*>(user);
  size_t n = m->size - m->at;
  if (n > max) n = max;
  if (n > 0) std::memcpy(buffer, m->data + m->at, n);
  m->at += n;
  return static_cast<DWORD>(n);
}

// The picture drawn last, decoded once: a window repaints often, and a picture from outside
// may cost its decoder long. A file changed since (another size or time) is decoded anew.
struct Drawn {
  std::u16string path;
  long long size = -1;
  long long changed_ns = -1;
  // Set once the result belongs to a known size and time. With a null bitmap it records a refusal,
  // so an unchanged bad picture is not decoded at each repaint.
  bool decoded = false;
  HBITMAP bitmap = nullptr;  // null when the decoder refused the picture
};
// Has no lock, so drawing must stay on one thread. The bitmap is owned here until another picture
// replaces it.
Drawn g_drawn;

// Also reports the file's present size and time through the pointers when the answer is false, and
// qxImageDraw stores them with the new picture. If stat fails they stay untouched.
bool SameFile(const char16_t* path, long long* size, long long* changed_ns) {
  struct stat st {};
  if (stat(MapPath(std::u16string_view(path)).c_str(), &st) != 0) return false;
  *size = static_cast<long long>(st.st_size);
  *changed_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return g_drawn.decoded && g_drawn.path == path && g_drawn.size == *size && g_drawn.changed_ns == *changed_ns;
}

// Takes over the bitmap and deletes it, as the checks only need to know whether one was made. A
// result of 0 without a bitmap counts as refused.
int CheckResult(int32_t result, HBITMAP bitmap) {
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (result == kNoDecoder) return QX_IMAGE_NO_DECODER;
  return result == 0 && bitmap != nullptr ? QX_IMAGE_OK : QX_IMAGE_REFUSED;
}

}  // namespace

int qxImageCheck(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return QX_IMAGE_REFUSED;
  // Lives on the stack, which is enough because Decode finishes reading before it returns.
  MemoryPicture m{data, size, 0};
  HBITMAP bitmap = nullptr;
  int32_t result = Decode(nullptr, ReadMemory, reinterpret_cast<LPARAM>(&m), &bitmap);
  return CheckResult(result, bitmap);
}

int qxImageFileCheck(const char16_t* path) {
  QxFileHandle file = nullptr;
  if (!qxFileOpen(&file, path, 1, 0)) return QX_IMAGE_REFUSED;
  HBITMAP bitmap = nullptr;
  int32_t result = Decode(nullptr, ReadPicture, reinterpret_cast<LPARAM>(file), &bitmap);
  qxFileClose(&file, 1);
  return CheckResult(result, bitmap);
}

// Draws from the cached bitmap and decodes only when path, size or time differ. The caption is
// drawn only over a picture, so a refused file leaves the window as it was.
void qxImageDraw(HWND window, const char16_t* path, const char16_t* caption) {
  if (path == nullptr) return;
  long long size = -1, changed_ns = -1;
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  // Size and time are taken before the file is read; if it changes during decoding, the next
  // repaint sees a difference and decodes again.
  if (!SameFile(path, &size, &changed_ns)) {
    // The old bitmap must go before the reset, which would otherwise drop its last handle.
    if (g_drawn.bitmap != nullptr) DeleteObject(g_drawn.bitmap);
    g_drawn = Drawn{};
    QxFileHandle file = nullptr;
    if (!qxFileOpen(&file, path, 1, 0)) {
      ReleaseDC(window, dc);
      return;
    }
    HBITMAP bitmap = nullptr;
    if (Decode(dc, ReadPicture, reinterpret_cast<LPARAM>(file), &bitmap) != 0) bitmap = nullptr;
    qxFileClose(&file, 1);
    // Still -1 when stat failed: the bitmap is shown this time, but decoded stays false and the
    // next repaint decodes again.
    if (size >= 0) {
      g_drawn.path = path;
      g_drawn.size = size;
      g_drawn.changed_ns = changed_ns;
      g_drawn.decoded = true;
    }
    g_drawn.bitmap = bitmap;
  }
  HBITMAP bitmap = g_drawn.bitmap;
  HDC memory = nullptr;
  if (bitmap != nullptr) {
    memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BITMAP info;
    GetObject(bitmap, sizeof info, &info);
    // GDI marks top-down bitmaps with a negative height; the copy needs the plain number of rows,
    // 240 for -240.
    const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    StretchBlt(dc, kImageFrame.left, kImageFrame.top, kImageFrame.right - kImageFrame.left,
               kImageFrame.bottom - kImageFrame.top, memory, 0, 0, info.bmWidth, height, SRCCOPY);
    // The cached bitmap must leave the memory DC before that is deleted, since a bitmap still
    // selected into a DC cannot be deleted later.
    SelectObject(memory, old);
    if (caption != nullptr && caption[0] != 0) {
      LOGFONT lf;
      // The caption takes the window's font, or else the DC's current one, and changes only the
      // weight. If neither can be read, the default LOGFONT values serve.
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
      // The old font goes back first, because the bold one may not be deleted while the DC still
      // uses it.
      if (old_font) SelectObject(dc, old_font);
      DeleteObject(band);
      if (bold) DeleteObject(bold);
    }
  }
  if (memory) DeleteDC(memory);
  ReleaseDC(window, dc);
}
