// The phone program: joins its arguments into the command line the entry reads, sets up the
// screen (a window when a display is available, headless otherwise), hands communication to
// the staged start-up and runs the entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/comm/comm.h"
#include "app/entry.h"
#include "os/kernel/process.h"
#include "os/kernel/text.h"
#include "os/user/window.h"

namespace {

constexpr const char* kUsage =
    "usage: duvra [-i NUMBER] [-a] [-h] [-m] [-u USER]\n"
    "  -i NUMBER  dial NUMBER once started (a SIP address user@host[:port] is dialled whole);\n"
    "             a second start hands the number to the running phone\n"
    "  -a         answer calls at once\n"
    "  -h         hang up the running phone's call (or decline a ringing one)\n"
    "  -m         start hidden\n"
    "  -u USER    the user name\n"
    "  --help     this text\n"
    "Environment: DUVRA_ROOT (device root), DUVRA_RUNTIME (runtime folder; one per running\n"
    "phone), DUVRA_SCREEN (WIDTHxHEIGHT[@DPI]), DUVRA_HEADLESS=1, DUVRA_AUDIO=wav with\n"
    "DUVRA_AUDIO_CAPTURE and DUVRA_AUDIO_PLAYBACK. The account is stored with duvra-reg.\n";

}  // namespace

int main(int argc, char** argv) {
  // Asked for its options, the program prints them and starts nothing (no window, no hand-over
  // to a running phone).
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  os::FixLargeBlockBound();
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  os::ScreenSetupFromEnvironment(true);
  qxCommLinkInstall();
  std::u16string wide = os::Widen(line);
  return qxWinMain(0, wide.c_str(), 1);
}
