// Second process of the system-library tests: uses each library that is bound by name at
// first use (a fetch session, the G.723.1 and H.263 coders, the window, an ALSA device, an
// HTML document, fontconfig behind the fonts, SQLite behind the registry and the database
// volumes, libjpeg behind the picture codec) and prints one line per use, "<use> <result>", so the test can run it with and
// without the libraries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "libs/di/qx_lib_di.h"
#include "libs/g1/qx_lib_g1.h"
#include "libs/h1/qx_lib_h1.h"
#include "os/wave/audio.h"
#include "os/registry/cedb.h"
#include "os/kernel/core.h"
#include "os/display/display.h"
#include "os/gdi/gdi.h"
#include "os/html/html_document.h"
#include "os/net/http.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "tests/support/temp_root.h"

namespace {

// The text drawn in each of the four faces a font can stand for: its width in pixels and a
// sum over its coverage, so a different face file shows even where the advances agree.
std::string DrawnText() {
  struct Style {
    const char16_t* face;
    int weight;
    bool italic;
  };
  const Style kStyles[] = {{u"Tahoma", os::FW_NORMAL, false},
                           {u"Tahoma", os::FW_BOLD, false},
                           {u"Tahoma", os::FW_NORMAL, true},
                           {u"Courier New", os::FW_BOLD, true}};
  static const char16_t kText[] = u"Duvra 0123 Wij";
  const int count = static_cast<int>(sizeof kText / sizeof kText[0]) - 1;
  os::HDC dc = os::CreateCompatibleDC(nullptr);
  os::HBITMAP bitmap = os::CreateCompatibleBitmap(dc, 200, 24);
  os::HGDIOBJ old_bitmap = os::SelectObject(dc, bitmap);
  std::string result;
  for (const Style& style : kStyles) {
    os::LOGFONT description;
    description.lfHeight = -16;
    description.lfWeight = style.weight;
    description.lfItalic = style.italic ? 1 : 0;
    for (int i = 0; style.face[i] != 0 && i < os::LF_FACESIZE - 1; ++i) description.lfFaceName[i] = style.face[i];
    os::HFONT font = os::CreateFontIndirect(&description);
    if (font == nullptr) {
      result += " none";
      continue;
    }
    os::HGDIOBJ old_font = os::SelectObject(dc, font);
    os::SIZE size;
    os::GetTextExtentPoint32(dc, kText, count, &size);
    os::PatBlt(dc, 0, 0, 200, 24, os::WHITENESS);
    os::SetBkMode(dc, os::TRANSPARENT);
    os::SetTextColor(dc, os::RGB(0, 0, 0));
    os::TextOut(dc, 0, 0, kText, count);
    uint64_t ink = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 200; ++x) ink += 255 - (os::GetPixel(dc, x, y) & 0xFF);
    result += ' ';  // appended piece by piece (GCC's false -Wrestrict on a prefixed temporary)
    result += std::to_string(size.cx);
    result += '/';
    result += std::to_string(ink);
    os::SelectObject(dc, old_font);
    os::DeleteObject(font);
  }
  os::SelectObject(dc, old_bitmap);
  os::DeleteObject(bitmap);
  os::DeleteDC(dc);
  return result;
}

// Whether a library is mapped into this process.
bool Mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  for (int n = 0; n < 100000 && std::getline(maps, line); ++n)
    if (line.find(library) != std::string::npos) return true;
  return false;
}

// A value written to the registry and read back, a volume mounted (its last error when it
// is refused), and whether SQLite is still mapped once both are closed:
// "<written> <read> <mounted> <error> <mapped>".
std::string DatabaseUse() {
  TempRoot root;
  const os::DWORD written = os::RegSetDword(os::HKEY_CURRENT_USER, u"Probe", u"dwValue", 7);
  const os::DWORD read = os::RegGetDword(os::HKEY_CURRENT_USER, u"Probe", u"dwValue", 0);
  os::CEGUID volume;
  os::SetLastError(0);
  const bool mounted = os::CeMountDBVol(&volume, root.root() + "/probe.vol", os::OPEN_ALWAYS);
  const os::DWORD error = mounted ? 0 : os::GetLastError();
  if (mounted) os::CeUnmountDBVol(&volume);
  os::RegClose();
  return std::to_string(written) + " " + std::to_string(read) + " " + (mounted ? "1" : "0") + " " +
         std::to_string(error) + " " + (Mapped("libsqlite3") ? "1" : "0");
}

// A picture coded to a JPEG file: "<result> <file written>".
std::string JpegUse() {
  TempRoot root;
  const std::string path = root.root() + "/probe.jpg";
  std::vector<uint8_t> pixels(32 * 16 * 3, 0x80);
  const int coded = qxJPEGencodeRGB24frameToJPEGfile(path.c_str(), pixels.data(), 32, 16);
  struct stat st;
  const bool written = ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
  return std::to_string(coded) + " " + (written ? "1" : "0");
}

}  // namespace

int main() {
  // Text first: libavcodec, bound below, brings fontconfig in with its own libraries.
  const std::string drawn = DrawnText();
  std::printf("text%s\n", drawn.c_str());
  std::printf("fontconfig %d\n", Mapped("libfontconfig") ? 1 : 0);
  std::printf("database %s\n", DatabaseUse().c_str());
  std::printf("jpeg %s\n", JpegUse().c_str());

  os::SetLastError(0);
  os::HINTERNET session = os::InternetOpen(u"probe", 0, nullptr, nullptr, 0);
  std::printf("http %d %u\n", session != nullptr ? 1 : 0,
              static_cast<unsigned>(session != nullptr ? 0 : os::GetLastError()));
  if (session != nullptr) os::InternetCloseHandle(session);

  std::printf("g723 %d\n", qxLibiG723init());
  std::printf("h263 %d\n", qxH263EncInit(2, 0, 10, 10, 0, 0));
  qxH263EncExit();

  // ALSA's own "null" device needs no sound card.
  setenv("DUVRA_AUDIO_DEVICE", "null", 1);
  os::AudioUse("alsa", nullptr, nullptr);
  const os::WAVEFORMATEX format{os::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  os::HWAVEOUT out = nullptr;
  const os::MMRESULT opened = os::waveOutOpen(&out, 0, &format, nullptr, 0, 0);
  std::printf("alsa %u\n", static_cast<unsigned>(opened));
  if (opened == os::MMSYSERR_NOERROR) os::waveOutClose(out);

  os::HtmlDocument* doc = os::HtmlCreate(96);
  os::HtmlAddText(doc, u"<p>probe <b>text</b></p>", -1);
  os::HtmlLayout(doc, 200);
  char16_t text[64] = {};
  os::HtmlGetText(doc, text, 64);
  os::HtmlDestroy(doc);
  std::string shown_text = os::Narrow(text);
  while (!shown_text.empty() && shown_text.back() == '\n') shown_text.pop_back();
  std::printf("html [%s]\n", shown_text.c_str());

  const bool shown = os::DisplayOpen(64, 48, u"probe");
  std::printf("display %d\n", shown ? 1 : 0);
  if (shown) os::DisplayClose();
  std::fflush(stdout);
  return 0;
}
