// Processes, the updater launcher and window closing.
#include "platform/process.h"

#include "os/kernel/process.h"
#include "os/kernel/text.h"
#include "platform/worker.h"

using namespace os;

void qxProcessRun(const char16_t* program, const char16_t* command_line, int wait, uint32_t poll_ms) {
  PROCESS_INFORMATION info;
  if (!CreateProcess(program, command_line, &info)) return;
  if (wait) {
    DWORD code = STILL_ACTIVE;
    // Ends when the program has: its exit code is no longer STILL_ACTIVE.
    while (GetExitCodeProcess(info.hProcess, &code) && code == STILL_ACTIVE) qxSleepPump(poll_ms);
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
}

void qxUpdaterCommandLine(const char16_t* window_class, int automatic, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = 0;
  if (automatic) WStrCat(out, capacity, u"-a ");
  WStrCat(out, capacity, u"-c ");
  WStrCat(out, capacity, WView(window_class));
}

void qxUpdaterStart(const char16_t* folder, const char16_t* window_class, int automatic) {
  // A path or line that does not fit is not cut into another program's name: nothing starts.
  if (WStrLen(folder) + 15 >= 260 || WStrLen(window_class) + 7 >= 260) return;
  char16_t program[260] = {};
  WStrCopy(program, 260, WView(folder));
  WStrCat(program, 260, u"\\");
  WStrCat(program, 260, u"qxUpdater.exe");
  char16_t line[260] = {};
  qxUpdaterCommandLine(window_class, automatic, line, 260);
  qxProcessRun(program, line, 0, 0);
}

int qxWindowClose(const char16_t* window_class) {
  HWND window = FindWindow(window_class, nullptr);
  if (window == nullptr) return 0;
  return PostMessage(window, WM_CLOSE, 0, 0) ? 1 : 0;
}

int qxWindowCloseByTitle(const char16_t* title) {
  HWND window = FindWindow(nullptr, title);
  if (window == nullptr) return 0;
  return PostMessage(window, WM_CLOSE, 0, 0) ? 1 : 0;
}
