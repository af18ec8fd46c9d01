// A named mutex is known to the user's other processes while it exists: the single-instance
// check of the phone program relies on it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/kernel/core.h"
#include "tests/support/temp_root.h"

namespace {

// Creates the mutex in a child process: 1 when it already existed, 0 when it did not,
// 2 when the create failed.
int create_in_child(const char* name) {
  pid_t pid = fork();
  if (pid == 0) {
    os::Handle m = os::CreateMutex(false, name);
    _exit(m == nullptr ? 2 : os::GetLastError() == os::ERROR_ALREADY_EXISTS ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedMutex, KnownToOtherProcessesWhileItExists) {
  TempRoot root;
  EXPECT_EQ(create_in_child("_QX_DUVRA_EXE_MUTEX_"), 0);
  os::Handle m = os::CreateMutex(false, "_QX_DUVRA_EXE_MUTEX_");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);
  EXPECT_EQ(create_in_child("_QX_DUVRA_EXE_MUTEX_"), 1);
  EXPECT_EQ(create_in_child("another name/with..odd chars"), 0);
  // A second handle in this process keeps it; the last close lets the name go.
  os::Handle again = os::CreateMutex(false, "_QX_DUVRA_EXE_MUTEX_");
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  os::CloseHandle(m);
  EXPECT_EQ(create_in_child("_QX_DUVRA_EXE_MUTEX_"), 1);
  os::CloseHandle(again);
  EXPECT_EQ(create_in_child("_QX_DUVRA_EXE_MUTEX_"), 0);
}

TEST(NamedMutex, UnnamedMutexesStayPrivate) {
  TempRoot root;
  os::Handle m = os::CreateMutex(false, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);
  os::CloseHandle(m);
}

}  // namespace
