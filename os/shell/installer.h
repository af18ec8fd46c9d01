// The package installer: unpacks a CAB package into the device root, each file into the
// folder the package names for it ("Program Files\Duvra\duvra" goes to
// "\Program Files\Duvra\duvra"). Stands in for the handheld's CAB installer.
//
// A package is checked whole before anything is written: a name that is absolute, holds
// "..", a drive or a control character, or a package larger than the cap, is refused and
// nothing is installed. Files are unpacked into a staging folder under "\Temp" first and
// moved into place only when every file came out whole, so a damaged package leaves the
// installed files as they were. Every path is planned first: a folder or a link where a
// file goes, a link or a file where a folder goes (an existing link under the root is never
// followed), or two files of the package on one path refuse the whole package. A move that
// fails later undoes the moves before it.
#pragma once

#include <cstdint>
#include <string>

namespace os {

enum InstallResult {
  INSTALL_OK = 0,
  INSTALL_NO_PACKAGE = 1,     // the package file cannot be read or is not a CAB
  INSTALL_BAD_NAME = 2,       // a file name would leave the device root
  INSTALL_TOO_LARGE = 3,      // the files add up to more than the cap
  INSTALL_DAMAGED = 4,        // unpacking failed (truncated or corrupt data)
  INSTALL_WRITE_FAILED = 5,   // a file could not be put in place (what moved was undone)
  INSTALL_CONFLICT = 6,       // a path is taken: a folder, a link, another file of the package
};

// Bytes a package may unpack to in all.
inline constexpr uint64_t kInstallMaxBytes = 256ull * 1024 * 1024;

// Installs the package at `package_path` (a path of this machine). `error` (may be null)
// receives a one-line reason on failure.
InstallResult InstallCab(const std::string& package_path, std::string* error);

}  // namespace os
