// Device root, runtime folder and the mapping of handheld paths under the root.
#include "os/kernel/paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "os/kernel/text.h"

namespace os {
namespace {

// Finds the device root and runtime folder from the environment and translates handheld paths into
// real ones below the root. MapPath splits and checks the path, then walks down from DeviceRoot,
// taking the spelling on disk for each component that exists. Both folder calls read the
// environment each time but pass through Ensure, whose locked set remembers which folders were
// already made. An empty variable counts as unset. The remaining functions check single file names
// and derive the program's real and handheld names from /proc/self/exe.
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string();
}

// Creates the folder the first time a path is seen; later calls cost no system call.
std::string Ensure(std::string path) {
  static std::mutex* lock = new std::mutex;
  static std::set<std::string>* made = new std::set<std::string>;
  std::lock_guard<std::mutex> guard(*lock);
  // A failure is not remembered, so the next call tries again, and the path is returned either
  // way. A folder deleted after success is not made again by this process.
  if (!made->count(path) && MakeDirs(path)) {
    ::chmod(path.c_str(), 0700);  // private: the registry and sockets live here
    made->insert(path);
  }
  return path;
}

// Splits on "\" and "/"; false when a component is refused.
bool SplitHandheld(std::string_view path, std::vector<std::string>* parts) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && path[j] != '\\' && path[j] != '/') ++j;
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      // Only a whole ".." component is refused; a name such as "a..b" passes.
      if (part == "..") return false;
      for (char c : part) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == ':') return false;
      }
      parts->emplace_back(part);
    }
    i = j + 1;
  }
  return true;
}

// The entry of `dir` named `name` without regard to (ASCII) case, or `name` itself.
std::string MatchEntry(const std::string& dir, const std::string& name, bool* found) {
  *found = false;
  struct stat st;
  const std::string exact = dir + "/" + name;
  // The exact spelling wins when entries differ only in case, and it saves reading the folder.
  // lstat also counts a dangling symbolic link as existing.
  if (::lstat(exact.c_str(), &st) == 0) {
    *found = true;
    return name;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return name;
  std::string match = name;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      match = e->d_name;
      *found = true;
      break;
    }
  }
  ::closedir(d);
  return match;
}

}  // namespace

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t i = 0;
  while (i < path.size()) {
    // Searching from i + 1 steps over the slash at i: "/a/b" makes "/a", then "/a/b".
    size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    partial = path.substr(0, j);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    i = j;
  }
  struct stat st;
  // EEXIST is also reported for a plain file, so the last component is checked to be a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DeviceRoot() {
  std::string root = EnvOr("DUVRA_ROOT");
  if (root.empty()) {
    std::string data = EnvOr("XDG_DATA_HOME");
    if (data.empty()) {
      const std::string home = EnvOr("HOME");
      data = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
    }
    root = data + "/duvra";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return Ensure(root);
}

std::string RuntimeDir() {
  std::string dir = EnvOr("DUVRA_RUNTIME");
  if (dir.empty()) {
    const std::string xdg = EnvOr("XDG_RUNTIME_DIR");
    if (!xdg.empty()) {
      dir = xdg + "/duvra";
    } else {
      std::string tmp = EnvOr("TMPDIR");
      if (tmp.empty()) tmp = "/tmp";
      // The user id keeps users apart in a shared temporary directory.
      dir = tmp + "/duvra-" + std::to_string(::getuid());
    }
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return Ensure(dir);
}

std::string MapPath(std::string_view handheld) {
  std::vector<std::string> parts;
  if (!SplitHandheld(handheld, &parts)) return std::string();
  std::string path = DeviceRoot();
  // Below a missing component nothing can exist, so the look-ups stop there. With only "My
  // Documents" on disk, "\my documents\New\a.txt" ends in "/My Documents/New/a.txt".
  bool exists = true;
  for (const std::string& part : parts) {
    if (exists) {
      bool found = false;
      const std::string entry = MatchEntry(path, part, &found);
      path += '/';
      path += entry;
      exists = found;
    } else {
      path += '/';
      path += part;
    }
  }
  return path;
}

std::string MapPath(std::u16string_view handheld) { return MapPath(Narrow(handheld)); }

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

bool IsSafeFileName(std::u16string_view name) { return IsSafeFileName(Narrow(name)); }

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so the length it returns sets the end of the string.
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::u16string ProgramFolder() { return u"\\Program Files\\Duvra"; }

std::u16string ModuleFileName() {
  std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Used when the program's own path could not be read.
  if (base.empty()) base = "duvra";
  return ProgramFolder() + u"\\" + Widen(base) + u".exe";
}

}  // namespace os
