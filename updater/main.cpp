// The updater program: its arguments become the command line the entry reads.
#include <string>

#include "os/kernel/process.h"
#include "os/user/window.h"
#include "updater/updater.h"

int main(int argc, char** argv) {
  os::ScreenSetupFromEnvironment(true);
  const std::u16string line = os::JoinCommandLine(argc, argv);
  return qxUpdWinMain(nullptr, line.c_str());
}
