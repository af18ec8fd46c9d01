// Load-by-name over dlopen, with in-process fakes for tests.
#include "os/kernel/library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/kernel/paths.h"
#include "os/kernel/text.h"

namespace os {

// Turns handheld library names into shared-object names, loads them once each and looks up their
// functions. A name is first reduced to a lower-case key; one table maps keys to the modules now
// loaded, another to the fakes that tests registered. LoadLibrary reuses a loaded module, else
// builds one from a fake or through dlopen, and FreeLibrary undoes one load at a time. LoadAndBind
// and UnbindAndFree are built on these calls and take no lock themselves. One mutex guards both
// tables and the counts in the modules.
struct Module {
  std::string key;     // file name in lower case
  void* dl = nullptr;  // dlopen handle; null for a fake
  bool fake = false;
  std::vector<std::pair<std::string, void*>> exports;  // fakes only
  int refs = 0;
};

namespace {

struct State {
  std::mutex lock;
  // Owns the modules: an entry is there exactly while its count is above zero.
  std::map<std::string, Module*> loaded;  // by key
  std::map<std::string, std::vector<std::pair<std::string, void*>>> fakes;
};

State& TheState() {
  // Allocated once and not destroyed, so code that still runs during exit can use the tables.
  static State* s = new State;
  return *s;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// "\Windows\X.DLL" -> "libX.so"; "" when refused.
std::string SoName(const char* name) {
  if (!name) return std::string();
  std::string s(name);
  // Only the last component is kept and tested by the checks below.
  const size_t cut = s.find_last_of("\\/");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  if (s.empty() || s.find("..") != std::string::npos) return std::string();
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 32 || c == ':') return std::string();
  }
  // The ending goes only when something stands before it: "X.DLL" becomes "X", while a bare ".dll"
  // keeps its four characters.
  if (s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".dll") == 0) s.resize(s.size() - 4);
  if (s.empty()) return std::string();
  return "lib" + s + ".so";
}

// Key under which fakes are registered and modules counted.
std::string KeyOf(const char* name) { return Lower(SoName(name)); }

// Gives the path with the spelling found on disk, which dlopen needs on a file system that tells
// case apart; empty when the folder cannot be opened or has no match.
std::string FindIn(const std::string& dir, const std::string& file) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::string();
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (strcasecmp(e->d_name, file.c_str()) == 0) {
      found = dir + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

void* OpenReal(const std::string& file) {
  std::vector<std::string> dirs{ExecutableDir(), ExecutableDir() + "/../lib"};
  if (const char* extra = std::getenv("DUVRA_LIBRARY_PATH")) {
    std::string rest(extra);
    size_t i = 0;
    // Empty items are skipped: "a::b" adds "a" and "b", since at the second colon i and j are both
    // 2.
    while (i <= rest.size()) {
      size_t j = rest.find(':', i);
      if (j == std::string::npos) j = rest.size();
      if (j > i) dirs.push_back(rest.substr(i, j - i));
      i = j + 1;
    }
  }
  for (const std::string& dir : dirs) {
    const std::string path = FindIn(dir, file);
    if (path.empty()) continue;
    // A matching file that fails to load does not end the search; the next folder is tried.
    if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  // Without a slash in the name dlopen searches by its own rules, and there the caller's spelling
  // must match exactly.
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

const char* LibraryFileName(const char* name, char* out, size_t capacity) {
  if (!out || capacity == 0) return out;
  const std::string so = SoName(name);
  // A longer name is cut to leave room for the terminator: "libX.so" with capacity 4 gives "lib".
  const size_t n = so.size() < capacity - 1 ? so.size() : capacity - 1;
  std::memcpy(out, so.data(), n);
  out[n] = 0;
  return out;
}

HMODULE LoadLibrary(const char* name) {
  const std::string file = SoName(name);
  if (file.empty()) return nullptr;
  const std::string key = Lower(file);
  State& s = TheState();
  // Held through dlopen as well, so two threads loading the same name cannot create two modules
  // for one key.
  std::lock_guard<std::mutex> guard(s.lock);
  // A loaded module comes before the fakes, so registering or removing a fake shows only once the
  // module's last handle is freed.
  auto it = s.loaded.find(key);
  if (it != s.loaded.end()) {
    ++it->second->refs;
    return it->second;
  }
  auto* m = new Module;
  m->key = key;
  auto fake = s.fakes.find(key);
  if (fake != s.fakes.end()) {
    m->fake = true;
    // A copy, so replacing the fake later does not change modules already handed out.
    m->exports = fake->second;
  } else {
    m->dl = OpenReal(file);
    if (!m->dl) {
      // A failed load leaves no entry, so a later call searches again.
      delete m;
      return nullptr;
    }
  }
  m->refs = 1;
  s.loaded[key] = m;
  return m;
}

HMODULE LoadLibrary(const char16_t* name) {
  if (!name) return nullptr;
  return LoadLibrary(Narrow(name).c_str());
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.loaded.find(module->key);
  if (it == s.loaded.end() || it->second != module) return nullptr;  // freed or unknown
  if (module->fake) {
    for (const auto& e : module->exports) {
      if (e.first == name) return e.second;
    }
    return nullptr;
  }
  return ::dlsym(module->dl, name);
}

void* GetProcAddressOrdinal(HMODULE module, unsigned ordinal) {
  const std::string name = "#" + std::to_string(ordinal);
  return GetProcAddress(module, name.c_str());
}

bool FreeLibrary(HMODULE module) {
  if (!module) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.loaded.find(module->key);
  if (it == s.loaded.end() || it->second != module) return false;
  // After two loads the first call takes the count from 2 to 1 and keeps the module; the second
  // reaches 0 and unloads it.
  if (--module->refs > 0) return true;
  // The entry must go before the delete, or the next load of this name would return a dangling
  // pointer.
  s.loaded.erase(it);
  if (module->dl) ::dlclose(module->dl);
  delete module;
  return true;
}

HMODULE LoadAndBind(const char* name, const ProcBinding* procs, size_t count) {
  HMODULE m = LoadLibrary(name);
  bool complete = m != nullptr;
  for (size_t i = 0; complete && i < count; ++i) {
    void* p = GetProcAddress(m, procs[i].name);
    if (!p) complete = false;
    *procs[i].slot = p;
  }
  if (complete) return m;
  // Clears also the slots the loop did not reach, and copes with a null module when the load
  // itself failed.
  UnbindAndFree(m, procs, count);
  return nullptr;
}

void UnbindAndFree(HMODULE module, const ProcBinding* procs, size_t count) {
  // Slots are cleared before the module is freed, so none is left pointing into unmapped code.
  for (size_t i = 0; i < count; ++i) {
    if (procs[i].slot) *procs[i].slot = nullptr;
  }
  if (module) FreeLibrary(module);
}

void RegisterFakeLibrary(const char* name, const FakeExport* exports, size_t count) {
  const std::string key = KeyOf(name);
  if (key.empty()) return;
  std::vector<std::pair<std::string, void*>> table;
  for (size_t i = 0; i < count; ++i) {
    if (exports[i].name) table.emplace_back(exports[i].name, exports[i].address);
  }
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.fakes[key] = std::move(table);
}

void UnregisterFakeLibrary(const char* name) {
  const std::string key = KeyOf(name);
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.fakes.erase(key);
}

int FakeLibraryLoadCount(const char* name) {
  const std::string key = KeyOf(name);
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  // Counted from the loaded modules, so a fake unregistered while in use still shows its open
  // handles.
  auto it = s.loaded.find(key);
  if (it == s.loaded.end() || !it->second->fake) return 0;
  return it->second->refs;
}

}  // namespace os
