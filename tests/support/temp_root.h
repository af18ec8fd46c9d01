// A private device root and runtime folder for one test: both in a new temporary folder
// (in /tmp, or in the parent folder given), named by $DUVRA_ROOT and $DUVRA_RUNTIME while
// the object lives. Environment variables set through SetEnv are put back when it ends; the
// folder is removed.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "os/registry/registry.h"

class TempRoot {
 public:
  explicit TempRoot(const std::string& parent = "/tmp") {
    std::string pattern = parent + "/duvra-test-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    base_ = made ? made : "/tmp";
    root_ = base_ + "/root";
    runtime_ = base_ + "/run";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(runtime_);
    SetEnv("DUVRA_ROOT", root_.c_str());
    SetEnv("DUVRA_RUNTIME", runtime_.c_str());
  }
  ~TempRoot() {
    os::RegClose();
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    if (base_ != "/tmp") std::filesystem::remove_all(base_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // Sets (value null: removes) a variable until the object ends.
  void SetEnv(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }

  const std::string& root() const { return root_; }
  const std::string& runtime() const { return runtime_; }

 private:
  std::string base_, root_, runtime_;
  std::map<std::string, std::optional<std::string>> saved_;
};
