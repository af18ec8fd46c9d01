// Libraries of the system (libcurl, libavcodec, SDL2) bound by name when first needed
// instead of linked, so a process that never fetches, codes video or opens a window does not
// carry them and the dozens of libraries each brings.
//
// A binding opens the first of its file names that loads (a soname such as "libcurl.so.4";
// the loader's own search: LD_LIBRARY_PATH, then the cache), then binds each function by
// name. When no name loads or one function is missing, the library is not present: Finish
// returns false, the library is unloaded again and the caller takes its "not present" path.
// A complete binding stays loaded until the process ends: these libraries keep memory that
// only their own globals reach, so they must never be unloaded under it. Only a library that
// hands all it holds back (SQLite after its shutdown) is unloaded again, with Close.
//
// Header only, so the signal-processing libraries, which do not link this layer, use it too.
// Not thread-safe by itself: bind once, under a function-local static's initialisation.
#pragma once

#include <dlfcn.h>

#include <initializer_list>

namespace os {

class SystemLibrary {
 public:
  // Loads the first of the names that loads; false when none does.
  bool Open(std::initializer_list<const char*> names) {
    complete_ = true;
    for (const char* name : names) {
      handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle_ != nullptr) return true;
    }
    return false;
  }

  // Binds one function by name; a missing one (or no library) leaves it null and makes the
  // binding incomplete.
  template <class Fn>
  void Bind(Fn*& fn, const char* name) {
    void* address = handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
    fn = reinterpret_cast<Fn*>(address);
    complete_ = complete_ && address != nullptr;
  }

  // True when the library loaded and every function was found. Otherwise the library is
  // unloaded and the caller must clear whatever it bound.
  bool Finish() {
    if (handle_ != nullptr && complete_) return true;
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
    return false;
  }

  // Unloads the library; every function bound from it is gone with it.
  void Close() {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
    complete_ = true;
  }

 private:
  void* handle_ = nullptr;
  bool complete_ = true;
};

}  // namespace os
