// The phone program: joins its arguments into the command line the entry reads, sets up the
// screen (a window when a display is available, headless otherwise), hands communication to
// the staged start-up and runs the entry.
#include <string>

#include "app/comm/comm.h"
#include "app/entry.h"
#include "os/kernel/process.h"
#include "os/kernel/text.h"
#include "os/user/window.h"

int main(int argc, char** argv) {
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
