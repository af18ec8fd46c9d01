// Load by name: real shared libraries built beside the tests, binding, fakes, refusals.
#include <gtest/gtest.h>

#include "os/kernel/library.h"

namespace {

using AddFn = int (*)(int, int);
using TwiceFn = int (*)(int);

TEST(Library, HandheldNamesBecomeSharedObjectNames) {
  char buf[64];
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"audexapi.dll", "libaudexapi.so"}, {"MUDLL.DLL", "libMUDLL.so"},
               {"\\Windows\\ntfyapi32.dll", "libntfyapi32.so"}, {"qxLibG1wx", "libqxLibG1wx.so"},
               {"..\\x.dll", "libx.so"}, {"a..b.dll", ""}, {"", ""}, {"C:x.dll", ""}};
  for (const auto& c : cases) EXPECT_STREQ(os::LibraryFileName(c.in, buf, sizeof buf), c.out) << c.in;
}

TEST(Library, RealLibraryIsFoundWithoutCaseAndBound) {
  os::HMODULE m = os::LoadLibrary(u"QXTESTFULL.DLL");
  ASSERT_NE(m, nullptr);
  auto add = reinterpret_cast<AddFn>(os::GetProcAddress(m, "QxTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(os::GetProcAddress(m, "Missing"), nullptr);
  EXPECT_TRUE(os::FreeLibrary(m));
  EXPECT_FALSE(os::FreeLibrary(m));  // stale handle refused
  EXPECT_EQ(os::LoadLibrary("qxNoSuchLibrary.dll"), nullptr);
}

TEST(Library, MissingFunctionUnloadsAndClearsEverySlot) {
  // Both slots start non-null, so a null found later shows that the call itself wrote it.
  void* add = reinterpret_cast<void*>(1);
  void* twice = reinterpret_cast<void*>(1);
  const os::ProcBinding procs[] = {{"QxTestAdd", &add}, {"QxTestTwice", &twice}};
  os::HMODULE full = os::LoadAndBind("qxTestFull.dll", procs, 2);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(reinterpret_cast<TwiceFn>(twice)(21), 42);
  os::UnbindAndFree(full, procs, 2);
  EXPECT_EQ(add, nullptr);
  EXPECT_EQ(twice, nullptr);

  add = twice = reinterpret_cast<void*>(1);
  // One name that cannot be bound fails the whole load, and no slot may keep a pointer into the
  // unloaded library.
  EXPECT_EQ(os::LoadAndBind("qxTestPart.dll", procs, 2), nullptr);
  EXPECT_EQ(add, nullptr);
  EXPECT_EQ(twice, nullptr);
}

// The result differs from a real sum: for 1 and 2 it gives 102, where the real library gives 3.
int FakeAdd(int a, int b) { return a * 100 + b; }

TEST(Library, FakesStandInWhileRegistered) {
  const os::FakeExport exports[] = {{"QxTestAdd", reinterpret_cast<void*>(&FakeAdd)}};
  os::RegisterFakeLibrary("qxTestFull.dll", exports, 1);
  os::HMODULE a = os::LoadLibrary("QXTESTFULL.dll");
  os::HMODULE b = os::LoadLibrary("qxtestfull.dll");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Loads that differ only in case share one handle but are counted separately, so each needs its
  // own FreeLibrary.
  EXPECT_EQ(os::FakeLibraryLoadCount("qxTestFull.dll"), 2);
  EXPECT_EQ(reinterpret_cast<AddFn>(os::GetProcAddress(a, "QxTestAdd"))(1, 2), 102);
  // A registered fake hides the real library entirely: a name it lacks is not looked up there.
  EXPECT_EQ(os::GetProcAddress(a, "QxTestTwice"), nullptr);
  os::FreeLibrary(a);
  os::FreeLibrary(b);
  EXPECT_EQ(os::FakeLibraryLoadCount("qxTestFull.dll"), 0);
  os::UnregisterFakeLibrary("qxTestFull.dll");
  os::HMODULE real = os::LoadLibrary("qxTestFull.dll");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(reinterpret_cast<AddFn>(os::GetProcAddress(real, "QxTestAdd"))(1, 2), 3);
  os::FreeLibrary(real);
}

}  // namespace
