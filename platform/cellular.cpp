// The reachable entry points of telephony, radio and SMS: each finds its link closed.
#include "platform/cellular.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "os/kernel/paths.h"

extern char** environ;

namespace {
std::atomic<int> g_no_number{0};
}  // namespace

void qxCellDial(const char16_t* number) { g_no_number = (!number || !*number) ? 1 : 0; }
void qxCellAnswer() {}
void qxCellDrop() {}
int qxCellHold(int) { return 0; }
int qxCellDigitsSend(const char16_t*) { return 0; }
void qxCellGainSet(int, int) {}
int qxCellSignalGet(int*) { return 0; }
void qxCellOperatorGet(char16_t* out) {
  if (out) out[0] = 0;
}
void qxCellOperatorText(char16_t* out) {
  if (out) out[0] = 0;
}
void qxCellStop() {}
int qxCellNoNumber() { return g_no_number.load(); }

int qxCtlPanelPhoneOpen() {
  std::string program = os::MapPath(std::u16string_view(u"\\Windows\\ctlpnl.exe"));
  struct stat st;
  if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char page[32];
  std::snprintf(page, sizeof page, "cplmain.cpl,%d,%d", 20, 1);
  char* argv[] = {program.data(), page, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  // The settings page runs on its own; a helper collects its end so no zombie stays.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return 1;
}

int qxRilCallActive(int*) { return 0; }
int qxRilAudioSet(int) { return 0; }
int qxRilSignalGet() { return 0; }
void qxRilClose() {}

int qxSmsPop(char16_t*, char16_t*, void*) { return 0; }
int qxSmsSend(const char16_t*, const char16_t*) { return 0; }
int qxSmsClose() { return 0; }
