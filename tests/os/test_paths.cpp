// Handheld paths under the device root, matched without case; refused components.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "os/kernel/paths.h"
#include "tests/support/temp_root.h"

namespace {

// The mapping tests work under a fresh TempRoot and compare results with paths spelled out below
// it. A refused path comes back as an empty string, while the bare handheld root maps to the
// device root itself, so a caller can tell the two apart. Components that exist take the spelling
// on disk; the rest keep the caller's.
TEST(Paths, RootsComeFromTheEnvironmentAndArePrivate) {
  TempRoot temp;
  EXPECT_EQ(os::DeviceRoot(), temp.root());
  EXPECT_EQ(os::RuntimeDir(), temp.runtime());
  // The trailing slash must go, since mapped paths add their own. The second call must also see
  // the new value, not the root returned before.
  temp.SetEnv("DUVRA_ROOT", (temp.root() + "/other/").c_str());
  EXPECT_EQ(os::DeviceRoot(), temp.root() + "/other");
  struct stat st;
  ASSERT_EQ(::stat((temp.root() + "/other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, ExistingComponentsMatchWithoutCase) {
  TempRoot temp;
  std::filesystem::create_directories(temp.root() + "/My Documents/QXDuvraUI");
  std::ofstream(temp.root() + "/My Documents/QXDuvraUI/DuvraUI.ini") << "x";
  const struct {
    const char* handheld;
    std::string mapped;
  } cases[] = {
      {"\\My Documents\\QXDuvraUI\\DuvraUI.ini", "/My Documents/QXDuvraUI/DuvraUI.ini"},
      {"\\my documents\\qxduvraui\\duvraui.INI", "/My Documents/QXDuvraUI/DuvraUI.ini"},
      {"/MY DOCUMENTS//QXDuvraUI/./new.txt", "/My Documents/QXDuvraUI/new.txt"},
      {"\\Temp\\a\\b.txt", "/Temp/a/b.txt"},  // missing parts keep their spelling
      {"Windows\\x", "/Windows/x"},
      {"\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::MapPath(c.handheld), temp.root() + c.mapped) << c.handheld;
  EXPECT_EQ(os::MapPath(u"\\My Documents\\QXDuvraUI\\DUVRAUI.INI"),
            temp.root() + "/My Documents/QXDuvraUI/DuvraUI.ini");
}

TEST(Paths, EscapesFromTheRootAreRefused) {
  TempRoot temp;
  // The third row goes down one level and up two, so it ends above the root.
  for (const char* bad : {"\\..\\etc\\passwd", "\\Temp\\..\\..\\x", "..", "\\a\\b\x01", "C:\\x",
                          "\\Temp\\CAM1:"}) {
    EXPECT_EQ(os::MapPath(bad), "") << bad;
  }
  const struct {
    const char* name;
    // Only a whole name of one or two dots is refused; "a..b" passes.
    bool safe;
  } names[] = {{"remoteRing.jpg", true}, {"a..b", true},  {"", false},     {".", false},
               {"..", false},           {"a/b", false}, {"a\\b", false}, {"c:x", false},
               {"a\nb", false}};
  for (const auto& n : names) EXPECT_EQ(os::IsSafeFileName(n.name), n.safe) << n.name;
}

TEST(Paths, ModuleFileNameIsInTheProgramFolder) {
  const std::u16string module = os::ModuleFileName();
  // rfind from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(module.rfind(os::ProgramFolder() + u"\\", 0), 0u);
  EXPECT_EQ(module.substr(module.size() - 4), u".exe");
  EXPECT_FALSE(os::ExecutablePath().empty());
}

}  // namespace
