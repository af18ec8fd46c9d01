// Arbitrary bytes as a CAB package given to the installer, with a device root of the
// fuzzer's own holding an installed file: the package is refused or installed, nothing is
// ever written outside the root, and a refused package leaves the installed file as it was.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/temp_folder.h"
#include "os/shell/installer.h"

namespace fs = std::filesystem;

namespace {

const std::string& Base() {
  static const std::string base = [] {
    const std::string dir = fuzz_temp::MakeFolder("fuzz_cab_");
    setenv("DUVRA_ROOT", (dir + "/root").c_str(), 1);
    return dir;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = Base();
  const std::string root = base + "/root";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root + "/Program Files/Duvra", ignored);
  { std::ofstream(root + "/Program Files/Duvra/kept.txt") << "installed"; }
  const std::string package = base + "/pkg.cab";
  {
    std::ofstream out(package, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string error;
  const os::InstallResult result = os::InstallCab(package, &error);
  if (result != os::INSTALL_OK) {
    std::ifstream in(root + "/Program Files/Duvra/kept.txt");
    std::string kept;
    std::getline(in, kept);
    if (kept != "installed") __builtin_trap();  // a refused package changed an installed file
  }
  // Nothing but the root, the package and the root's own folders beside it.
  for (const auto& entry : fs::directory_iterator(base, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name != "root" && name != "pkg.cab") __builtin_trap();
  }
  return 0;
}
