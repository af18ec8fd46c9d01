// Two processes write the registry at once, 1,000 values each, reading each other's
// progress between writes: every write lands and no call fails with a locked database.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "tests/support/temp_root.h"

extern char** environ;

namespace {

pid_t Start(const char* prefix, const char* other, int count) {
  const std::string n = std::to_string(count);
  char* argv[] = {const_cast<char*>(DUVRA_REGISTRY_WRITER), const_cast<char*>(prefix),
                  const_cast<char*>(other), const_cast<char*>(n.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, DUVRA_REGISTRY_WRITER, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Exit status of the child, or -1 when it does not end within the time given.
int Finish(pid_t pid, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(RegistryTwoProcesses, InterleavedWritersLoseNothing) {
  TempRoot temp;
  ASSERT_EQ(os::RegCreateKey(os::HKEY_CURRENT_USER, u"Stress"), os::ERROR_SUCCESS);  // the file exists
  os::RegClose();
  constexpr int kCount = 1000;
  const pid_t a = Start("a", "b", kCount);
  const pid_t b = Start("b", "a", kCount);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(Finish(a, 100), 0);
  EXPECT_EQ(Finish(b, 100), 0);
  for (const char16_t* prefix : {u"a", u"b"}) {
    int found = 0;
    for (int i = 0; i < kCount; ++i) {
      const std::u16string name = prefix + os::Widen(std::to_string(i));
      if (os::RegGetDword(os::HKEY_CURRENT_USER, u"Stress", name, 0xFFFFFFFF) == static_cast<os::DWORD>(i)) ++found;
    }
    EXPECT_EQ(found, kCount);
  }
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, u"Stress", u"aprogress", 0), kCount - 1u);
}

}  // namespace
