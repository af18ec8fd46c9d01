// A folder of a fuzz target's own in /tmp, made once and removed when the target ends by
// itself: libFuzzer calls exit() once its time or its runs are over. A target that crashed,
// hung or ran out of memory ends without it and leaves the folder as it was.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzz_temp {

// The folder's path, kept where the removal at exit can still read it after the program's
// static objects have been destroyed.
inline char g_folder[64];

inline void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

// Makes /tmp/<prefix>XXXXXX (prefix as "fuzz_ini_") and returns its path; aborts when it
// cannot. Called once in a process.
inline std::string MakeFolder(const char* prefix) {
  std::snprintf(g_folder, sizeof g_folder, "/tmp/%sXXXXXX", prefix);
  if (mkdtemp(g_folder) == nullptr || std::atexit(RemoveFolder) != 0) abort();
  return g_folder;
}

}  // namespace fuzz_temp
