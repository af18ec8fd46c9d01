// Program entry and starting programs (see process.h).
#include "os/kernel/process.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>
#include <cerrno>
#include <thread>
#include <vector>

#include "os/kernel/paths.h"
#include "os/kernel/text.h"

extern char** environ;

namespace os {
namespace {

struct Exit {
  bool done = false;
  DWORD code = 0;
};
std::mutex& Lock() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<Handle, Exit>& Exits() {
  static auto* e = new std::map<Handle, Exit>();
  return *e;
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "x.exe" becomes "x" when only the bare name exists (programs here have no suffix).
std::string WithoutExe(const std::string& path) {
  if (IsFile(path) || path.size() <= 4) return path;
  std::string suffix = path.substr(path.size() - 4);
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (suffix != ".exe") return path;
  std::string bare = path.substr(0, path.size() - 4);
  return IsFile(bare) ? bare : path;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

}  // namespace

std::u16string JoinCommandLine(int argc, const char* const* argv) {
  std::u16string line;
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    if (i > 1) line += u' ';
    line += Widen(argv[i]);
  }
  return line;
}

bool CreateProcess(const char16_t* program, const char16_t* command_line, PROCESS_INFORMATION* info) {
  if (!program || !*program) return false;
  std::u16string p = program;
  // A bare program name is one of the system's programs, in "\Windows" as on the handheld,
  // never a file of whatever folder the process happens to run in.
  if (p.find_first_of(u"\\/") == std::u16string::npos) p.insert(0, u"\\Windows\\");
  const bool handheld = (p[0] == u'\\' || p[0] == u'/') && !IsFile(Narrow(p));
  std::string path = handheld ? MapPath(p) : Narrow(p);
  path = WithoutExe(path);
  // The system's programs ("\Windows\wceload.exe") and this system's own programs
  // ("\Program Files\Duvra\qxUpdater.exe") are installed beside the running program
  // rather than copied into the device root: a name not found under the root is looked
  // for there.
  if (!IsFile(path) && handheld && !path.empty()) {
    const std::u16string folder = Lower(p.substr(0, p.find_last_of(u"\\/") + 1));
    const std::u16string name = p.substr(p.find_last_of(u"\\/") + 1);
    if ((folder == u"\\windows\\" || folder == Lower(ProgramFolder()) + u"\\") && IsSafeFileName(name))
      path = WithoutExe(ExecutableDir() + "/" + Narrow(name));
  }
  // The system's own programs in "\Windows" ("\Windows\wceload.exe") are ours, built
  // beside the running program.
  if (!IsFile(path) && p.size() > 9 && (p[0] == u'\\' || p[0] == u'/')) {
    std::u16string lower = p;
    for (char16_t& c : lower)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (lower.rfind(u"\\windows\\", 0) == 0 || lower.rfind(u"/windows/", 0) == 0) {
      std::u16string name = p.substr(9);
      if (name.size() > 4 && WStrIEquals(std::u16string_view(name).substr(name.size() - 4), u".exe"))
        name.resize(name.size() - 4);
      std::string candidate = ExecutableDir() + "/" + Narrow(name);
      if (IsSafeFileName(name) && IsFile(candidate)) path = candidate;
    }
  }
  if (!IsFile(path)) return false;
  std::string line = Narrow(command_line ? command_line : u"");
  std::vector<char*> argv{path.data()};
  if (!line.empty()) argv.push_back(line.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  Handle done = CreateEvent(true, false);
  {
    std::lock_guard<std::mutex> lock(Lock());
    Exits()[done] = Exit{};
  }
  // A watcher reaps the program and signals its handle.
  std::thread([pid, done] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(Lock());
      auto it = Exits().find(done);
      if (it != Exits().end()) {
        it->second.done = true;
        it->second.code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0xC0000005u;
      }
    }
    SetEvent(done);
  }).detach();
  if (info) {
    info->hProcess = done;
    info->hThread = nullptr;
    info->dwProcessId = static_cast<DWORD>(pid);
  }
  return true;
}

bool GetExitCodeProcess(Handle process, DWORD* exit_code) {
  std::lock_guard<std::mutex> lock(Lock());
  auto it = Exits().find(process);
  if (it == Exits().end() || !exit_code) return false;
  *exit_code = it->second.done ? it->second.code : STILL_ACTIVE;
  return true;
}

void CompactAllHeaps() { ::malloc_trim(0); }

void FixLargeBlockBound() {
  // Setting the bound fixes it, and the trim bound with it, at their first values.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void* AllocZeroedPages(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void FreeZeroedPages(void* block, size_t bytes) {
  if (block != nullptr && bytes != 0) ::munmap(block, bytes);
}

}  // namespace os
