// The libraries an idle phone does not carry: a phone started as its user starts it
// (direct dialling, on a host of its own on the veth hub) has its signal-processing
// libraries loaded and its user agent answering, yet none of libcurl (fetches), libavcodec
// (G.723.1 and H.263), SDL2 (the window of a desktop; this phone is headless), libasound
// (the sound card), libv4l2 (the camera), gumbo (HTML views), fontconfig (its fonts are
// opened from their files) and libjpeg (pictures coded) is mapped into it: each is bound only when first used. Once its
// start-up has ended (its final status text written) no database is open, so SQLite is
// unloaded too.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/interop.h"
#include "tests/support/phone_peer.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

namespace {

constexpr const char* kAddressTest = "10.0.9.2";

std::string ReadMaps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class IdleLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_entered() || veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", std::string(kAddressTest) + "/24"}, {"peer0", "", ""}));
  }
  void TearDown() override {
    if (!phone_peer_stop(&phone_))
      ADD_FAILURE() << "the phone did not end on WM_CLOSE:\n" << phone_peer_log(phone_);
    veth_link_del("eth0");
  }
  TempRoot temp_;
  PhonePeer phone_;
};

TEST_F(IdleLibraries, IdlePhoneMapsNeitherFetchNorCodecNorWindowLibraries) {
  phone_.bin = std::string(DUVRA_BINARY_DIR) + "/bin";
  phone_.folder = temp_.root() + "/../phone";
  phone_.user = "1004";
  phone_.adapter = {"eth0", "02:00:00:0a:09:03", "10.0.9.3/24"};
  std::string why;
  ASSERT_TRUE(phone_peer_host_add(&phone_, &why)) << why;
  ASSERT_EQ(veth_run({interop_find_program("ip"), "link", "set", "peer0", "master", VETH_HUB_BRIDGE}), 0);
  ASSERT_TRUE(veth_wait_running("eth0", true));
  ASSERT_TRUE(phone_peer_start(&phone_, "", "", kAddressTest, &why)) << why;

  // Its agent answers, so communication started and the libraries it loads are in.
  const std::string maps = ReadMaps(phone_.process.pid);
  ASSERT_NE(maps.find("libqxLibG1"), std::string::npos) << maps;
  ASSERT_NE(maps.find("libqxLibH1"), std::string::npos) << maps;
  for (const char* library : {"libcurl", "libavcodec", "libSDL2", "libasound", "libv4l2", "libgumbo",
                              "libfontconfig", "libjpeg"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;

  // Start-up ends with the final status text; the registry is closed right after it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  bool sqlite_mapped = true;
  while (sqlite_mapped && std::chrono::steady_clock::now() < end) {
    const std::string log = phone_peer_log(phone_);
    ended = ended || log.find("status: registration pending or failed") != std::string::npos ||
            log.find("status: ... all systems go") != std::string::npos;
    sqlite_mapped = !ended || ReadMaps(phone_.process.pid).find("libsqlite3") != std::string::npos;
    if (sqlite_mapped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << "start-up did not end:\n" << phone_peer_log(phone_);
  EXPECT_FALSE(sqlite_mapped) << "libsqlite3 is mapped at idle:\n" << ReadMaps(phone_.process.pid);
}

}  // namespace
