// A temporary folder for one test's files and the logs of the programs it starts, removed
// with everything in it when the object ends. When the running test has failed by then, the
// folder is kept and its path printed once, so the logs can still be read.
//
// Declare it before anything that writes into the folder (a process, an open file, a
// fixture member that stops a peer in its destructor), so that it ends after them: a
// fixture's TearDown() and its later members run before it.
//
//   duvra_test::TempDir temp("duvra-calls");   // /tmp/duvra-calls-XXXXXX
//   const std::string& dir = temp.path();
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace duvra_test {

class TempDir {
 public:
  // Names no folder until Make().
  TempDir() = default;
  explicit TempDir(const std::string& prefix, const std::string& parent = "/tmp") { Make(prefix, parent); }
  ~TempDir() { Remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Makes parent/<prefix>-XXXXXX (the folder made before is removed first) and returns its
  // path. When it cannot be made the test fails and the path is "/tmp", never removed.
  const std::string& Make(const std::string& prefix, const std::string& parent = "/tmp") {
    Remove();
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      owned_ = true;
    } else {
      ADD_FAILURE() << "no temporary folder " << pattern << ": " << std::strerror(errno);
      path_ = "/tmp";
    }
    return path_;
  }

  // Empty until Make().
  const std::string& path() const { return path_; }

  // Removes the folder now, or keeps it (printing its path) when the running test has failed.
  void Remove() {
    if (owned_) {
      if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "kept the failed test's folder: %s\n", path_.c_str());
      } else {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
      }
    }
    path_.clear();
    owned_ = false;
  }

 private:
  std::string path_;
  bool owned_ = false;
};

}  // namespace duvra_test
