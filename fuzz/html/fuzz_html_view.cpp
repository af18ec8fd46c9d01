// libFuzzer target: any bytes as a page for the HTML view. The first byte picks the
// width and whether the rest is UTF-8 or UTF-16; text up to the first NUL byte is a style
// rule, the rest the markup, added in two pieces as the chat view appends rows. The page
// is laid out at two widths, painted, its pictures answered, and probed for commands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "os/gdi/gdi.h"
#include "os/html/html_document.h"
#include "os/kernel/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static os::Surface* surface = os::CreateSurface(240, 320, 96, 96);
  static os::HDC dc = os::CreateSurfaceDC(surface, os::RECT{0, 0, 240, 320}, os::POINT{});
  int width = 1 + (data[0] & 0x7F) * 4;
  bool wide = data[0] & 0x80;
  ++data;
  --size;
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::string rule;
  if (nul) {
    rule.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
    size -= static_cast<size_t>(nul - data) + 1;
    data = nul + 1;
  }
  std::u16string markup;
  if (wide) {
    for (size_t i = 0; i + 1 < size; i += 2)
      markup.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  } else {
    markup = os::Widen(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  os::HtmlDocument* doc = os::HtmlCreate(96 + (width % 2) * 96);
  if (!rule.empty()) os::HtmlAddStyle(doc, os::Widen(rule).c_str());
  size_t half = markup.size() / 2;
  os::HtmlAddText(doc, markup.data(), static_cast<ptrdiff_t>(half));
  os::HtmlLayout(doc, width);
  os::HtmlAddText(doc, markup.data() + half, static_cast<ptrdiff_t>(markup.size() - half));
  uintptr_t cookie;
  const char16_t* target;
  bool answer = true;
  while (os::HtmlNextImageRequest(doc, &cookie, &target)) {
    if (answer) {
      os::HBITMAP b = os::CreateCompatibleBitmap(dc, 3, 5);
      os::HtmlSetImage(doc, cookie, b, true);
    } else {
      os::HtmlImageFailed(doc, cookie);
    }
    answer = !answer;
  }
  int height = os::HtmlLayout(doc, width);
  if (height < 0) __builtin_trap();
  os::HtmlPaint(doc, dc, height / 3);
  os::HtmlLayout(doc, 240);
  os::HtmlPaint(doc, dc, 0);
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 240; x += 13) {
      int command = os::HtmlCommandAt(doc, os::POINT{x, y});
      if (command < -1 || command > 0xFFFF) __builtin_trap();
    }
  char16_t text[64];
  size_t n = os::HtmlGetText(doc, text, 64);
  if (n >= 64 && text[63] != u'\0') __builtin_trap();
  os::HtmlDestroy(doc);
  return 0;
}
