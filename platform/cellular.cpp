// The reachable entry points of telephony, radio and SMS: each finds its link closed.
#include "platform/cellular.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "os/kernel/library.h"
#include "os/kernel/paths.h"
#include "os/wave/wave_driver.h"

// POSIX has the program declare this itself; it hands the current environment on to the started
// program.
extern char** environ;

namespace {
std::atomic<int> g_no_number{0};
}  // namespace

// A null number counts as empty, and a later dial with a number clears the flag again.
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

// The path is mapped to the host and must name a regular file before a start is tried. Success
// means the process was started; its exit status is not looked at.
int qxCtlPanelPhoneOpen() {
  std::string program = os::MapPath(std::u16string_view(u"\\Windows\\ctlpnl.exe"));
  struct stat st;
  if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char page[32];
  std::snprintf(page, sizeof page, "cplmain.cpl,%d,%d", 20, 1);
  char* argv[] = {program.data(), page, nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number directly, so 0 is the success value here.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  // The settings page runs on its own; a helper collects its end so no zombie stays.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return 1;
}

int qxRilCallActive(int*) { return 0; }
int qxRilAudioSet(int) { return 0; }
int qxRilSignalGet() { return 0; }
void qxRilClose() {}

// The library is loaded for this one call and freed on both branches. The result says whether the
// numbered function was found; what that function itself returns is not passed on.
int qxRadioPower(uint32_t* state, int set) {
  if (state == nullptr) return 0;
  os::HMODULE module = os::LoadLibrary("\\windows\\ossvcs.dll");
  if (module == nullptr) return 0;
  int found = 0;
  if (set) {
    using SetFn = int (*)(uint32_t on);
    if (auto fn = reinterpret_cast<SetFn>(os::GetProcAddressOrdinal(module, 218))) {
      fn(*state != 0 ? 1 : 0);
      found = 1;
    }
  } else {
    using GetFn = int (*)(uint32_t* state);
    if (auto fn = reinterpret_cast<GetFn>(os::GetProcAddressOrdinal(module, 217))) {
      // The value is read into a local that starts at 0, so *state changes only once the function
      // has been found and called.
      uint32_t value = 0;
      fn(&value);
      *state = value;
      found = 1;
    }
  }
  os::FreeLibrary(module);
  return found;
}

// The message goes out without an output buffer, so the driver's acceptance is the whole answer.
int qxRadioWaveQuery() {
  const os::WaveDriverMessage record{0, 102, 0, 0, 0};
  return os::WaveDriverControl(u"WAV1:", os::IOCTL_WAV_MESSAGE, &record, sizeof record, nullptr, 0, nullptr) ? 1 : 0;
}

int qxSmsPop(char16_t*, char16_t*, void*) { return 0; }
int qxSmsSend(const char16_t*, const char16_t*) { return 0; }
int qxSmsClose() { return 0; }
