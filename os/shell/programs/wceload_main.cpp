// The package installer program: installs the CAB package named on its command line into
// the device root. Command lines as the updater writes them:
//   "\Temp\package.cab" /delete 1
//   /noaskdest /noui /SilentInstall \Temp\package.cab
// The package is a handheld path (starting with "\") or a path of this machine. "/delete 1"
// removes the package after a successful install; the other options ask for no questions,
// which this installer never asks. Exit status 0 when installed, else the failure's code.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <algorithm>

#include "os/shell/installer.h"
#include "os/kernel/paths.h"

namespace {

bool IsOption(const std::string& word) {
  return word.size() > 1 && word[0] == '/' && word.find('/', 1) == std::string::npos &&
         word.find('.') == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // Options and a package name in double quotes may come in any order; an unquoted
  // package name runs to the end of the line (it may hold blanks).
  std::string package;
  bool delete_after = false;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      package = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? line.size() : end + 1;
      continue;
    }
    size_t end = line.find_first_of(" \t", i);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(i, end - i);
    if (!IsOption(word)) {
      package = line.substr(i);
      while (!package.empty() && (package.back() == ' ' || package.back() == '\t')) package.pop_back();
      break;
    }
    i = end;
    if (word == "/delete") {  // its value is the next word
      while (i < line.size() && line[i] == ' ') ++i;
      const size_t vend = std::min(line.find_first_of(" \t", i), line.size());
      delete_after = line.substr(i, vend - i) != "0";
      i = vend;
    }
    // /noaskdest, /noui, /SilentInstall: this installer never asks anything.
  }
  if (package.empty()) {
    std::fprintf(stderr, "wceload: no package named\n");
    return 1;
  }
  const std::string path = package[0] == '\\' ? os::MapPath(package) : package;
  if (path.empty()) {
    std::fprintf(stderr, "wceload: refused package path %s\n", package.c_str());
    return 1;
  }
  std::string error;
  const os::InstallResult result = os::InstallCab(path, &error);
  if (result != os::INSTALL_OK) {
    std::fprintf(stderr, "wceload: %s\n", error.c_str());
    return static_cast<int>(result);
  }
  if (delete_after) unlink(path.c_str());
  return 0;
}
