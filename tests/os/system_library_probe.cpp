// Second process of the system-library tests: uses each library that is bound by name at
// first use (a fetch session, the G.723.1 and H.263 coders, the window, an ALSA device, an
// HTML document) and prints one line per use, "<use> <result>", so the test can run it with
// and without the libraries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libs/g1/qx_lib_g1.h"
#include "libs/h1/qx_lib_h1.h"
#include "os/audio.h"
#include "os/core.h"
#include "os/display.h"
#include "os/html_document.h"
#include "os/http.h"
#include "os/text.h"

int main() {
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
