// Libraries bound by name at first use (libcurl, libavcodec, SDL2, libasound, gumbo,
// fontconfig): a process that has them fetches, codes, plays to ALSA's "null" device, lays
// out HTML, draws text and shows its window; one whose copies of them export nothing (found
// first through LD_LIBRARY_PATH under the same sonames) takes each one's "not present" path:
// no fetch session (ERROR_INTERNET_INTERNAL_ERROR), the coders refuse to start, the ALSA
// device has no driver (MMSYSERR_NODRIVER), the document has no content, no window opens,
// the registry keeps nothing (ERROR_ACCESS_DENIED, its reads give their fallbacks) and no
// database volume mounts (ERROR_MOD_NOT_FOUND), no JPEG file is written. SQLite is unloaded
// once both are closed.
// Text is drawn either way: its fonts are opened from their files, and fontconfig is asked
// only when the environment names a configuration of its own. Both run against a private X
// server, so the window is the only difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "os/wave/audio.h"
#include "os/registry/cedb.h"
#include "os/net/http.h"
#include "os/registry/registry.h"
#include "os/kernel/system_library.h"
#include "tests/support/xvfb.h"
#include "tests/support/need.h"

namespace {

// The probe's "<use> <result...>" lines, by use.
// fontconfig_file, when given, is put in FONTCONFIG_FILE for the probe.
std::map<std::string, std::string> RunProbe(const duvra_test::Xvfb& server, const char* library_path,
                                            std::string* output, const char* fontconfig_file = nullptr) {
  if (library_path != nullptr) setenv("LD_LIBRARY_PATH", library_path, 1);
  else unsetenv("LD_LIBRARY_PATH");
  if (fontconfig_file != nullptr) setenv("FONTCONFIG_FILE", fontconfig_file, 1);
  else unsetenv("FONTCONFIG_FILE");
  const int status = duvra_test::RunProgram({std::string(DUVRA_TEST_BIN_DIR) + "/system_library_probe"},
                                            server.display(), output, 120000);
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(status, 0) << *output;
  std::map<std::string, std::string> uses;
  std::istringstream lines(*output);
  std::string line;
  for (int n = 0; n < 16 && std::getline(lines, line); ++n) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) uses[line.substr(0, space)] = line.substr(space + 1);
  }
  return uses;
}

class SystemLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED_PROGRAM("Xvfb");
    server_ = std::make_unique<duvra_test::Xvfb>(320, 240);
    ASSERT_TRUE(server_->ok());
    server_->Export();
  }
  std::unique_ptr<duvra_test::Xvfb> server_;
};

TEST_F(SystemLibraries, InstalledLibrariesAreBoundAtFirstUse) {
  std::string output;
  auto uses = RunProbe(*server_, nullptr, &output);
  EXPECT_EQ(uses["http"], "1 0") << output;
  EXPECT_EQ(uses["g723"], "0") << output;
  EXPECT_EQ(uses["h263"], "1") << output;
  EXPECT_EQ(uses["alsa"], "0") << output;
  EXPECT_EQ(uses["html"], "[probe text]") << output;
  EXPECT_EQ(uses["display"], "1") << output;
  // The fonts were opened from their files; fontconfig was never needed.
  EXPECT_EQ(uses["fontconfig"], "0") << output;
  EXPECT_EQ(uses["text"].find("none"), std::string::npos) << output;
  EXPECT_EQ(uses["database"], "0 7 1 0 0") << output;
  EXPECT_EQ(uses["jpeg"], "1 1") << output;
}

// Text found through fontconfig (asked for when the environment names its configuration)
// draws in the very faces the files opened directly give.
TEST_F(SystemLibraries, FontsOpenedFromTheirFilesAreThoseFontconfigFinds) {
  std::string direct_output;
  auto direct = RunProbe(*server_, nullptr, &direct_output);
  ASSERT_EQ(direct["fontconfig"], "0") << direct_output;
  ASSERT_EQ(direct["text"].find("none"), std::string::npos) << direct_output;
  std::string found_output;
  auto found = RunProbe(*server_, nullptr, &found_output, "/etc/fonts/fonts.conf");
  EXPECT_EQ(found["fontconfig"], "1") << found_output;
  EXPECT_EQ(found["text"], direct["text"]) << direct_output << "\n" << found_output;
}

TEST_F(SystemLibraries, LibrariesWithoutTheirFunctionsAreNotPresent) {
  std::string output;
  auto uses = RunProbe(*server_, DUVRA_STUB_LIBRARY_DIR, &output);
  EXPECT_EQ(uses["http"], "0 " + std::to_string(os::ERROR_INTERNET_INTERNAL_ERROR)) << output;
  EXPECT_EQ(uses["g723"], "-4") << output;  // QX_G1_NO_MEMORY, as for a codec it cannot make
  EXPECT_EQ(uses["h263"], "0") << output;
  EXPECT_EQ(uses["alsa"], std::to_string(os::MMSYSERR_NODRIVER)) << output;
  EXPECT_EQ(uses["html"], "[]") << output;
  EXPECT_EQ(uses["display"], "0") << output;
  // The fonts come from their files, so text is drawn all the same.
  EXPECT_EQ(uses["fontconfig"], "0") << output;
  EXPECT_EQ(uses["text"].find("none"), std::string::npos) << output;
  EXPECT_EQ(uses["database"], std::to_string(os::ERROR_ACCESS_DENIED) + " 0 0 " + std::to_string(os::ERROR_MOD_NOT_FOUND) + " 0")
      << output;
  EXPECT_EQ(uses["jpeg"], "0 0") << output;
}

// The binding itself: a missing library, and a present one missing a function, both end
// unbound; a complete one binds.
TEST(SystemLibrary, MissingLibraryOrFunctionLeavesNothingBound) {
  {
    os::SystemLibrary lib;
    EXPECT_FALSE(lib.Open({"libduvra-no-such-library.so.1"}));
    int (*fn)(void) = nullptr;
    lib.Bind(fn, "duvra_stub_library_marker");
    EXPECT_EQ(fn, nullptr);
    EXPECT_FALSE(lib.Finish());
  }
  const std::string stub = std::string(DUVRA_STUB_LIBRARY_DIR) + "/libcurl.so.4";
  {
    os::SystemLibrary lib;
    EXPECT_TRUE(lib.Open({"libduvra-no-such-library.so.1", stub.c_str()}));
    int (*marker)(void) = nullptr;
    int (*missing)(void) = nullptr;
    lib.Bind(marker, "duvra_stub_library_marker");
    lib.Bind(missing, "curl_easy_init");
    EXPECT_NE(marker, nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_FALSE(lib.Finish());
  }
  {
    os::SystemLibrary lib;
    EXPECT_TRUE(lib.Open({stub.c_str()}));
    int (*marker)(void) = nullptr;
    lib.Bind(marker, "duvra_stub_library_marker");
    ASSERT_TRUE(lib.Finish());
    EXPECT_EQ(marker(), 1);
  }
}

}  // namespace
