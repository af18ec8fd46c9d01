// Calls between duvra-ua (127.0.0.2) and baresip (127.0.0.4) as a second phone: each side
// calls the other, the call comes up with G.711 media started from the negotiated values,
// and either side ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/baresip_peer.h"
#include "tests/support/interop.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kDriver = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua";
constexpr int kWait = 8000;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BaresipCall : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED(baresip_available(), "baresip (/usr/bin/baresip)");
    DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
    temp_.Make("duvra-calls-bs");
    setenv("DUVRA_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir_ + "/run").c_str(), 1);
    ASSERT_TRUE(interop_start(&ua_, kDriver, {"--local", "127.0.0.2", "--dtmf-mode", "1"},
                              dir_ + "/duvra-ua.err"));
    ASSERT_TRUE(wait("# ready"));
  }
  void TearDown() override {
    if (ua_.pid > 0) {
      interop_send_line(&ua_, "quit");
      if (!interop_wait_exit(&ua_, 15000)) interop_stop(&ua_, 500);
    }
    baresip_stop(&peer_);
  }
  bool wait(const std::string& prefix, std::string* line = nullptr) {
    return interop_wait_line(&ua_, prefix, kWait, line, &seen_);
  }
  std::string transcript() {
    std::string out;
    for (const auto& l : seen_) out += l + "\n";
    return out + "--- stderr\n" + read_file(dir_ + "/duvra-ua.err") + "--- baresip\n" +
           baresip_log(peer_);
  }
  // The ended notice comes from the handler, the slot is freed right after it: asked a few
  // times within a bound.
  void expect_no_call_left() {
    std::string line;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(interop_send_line(&ua_, "calls"));
      ASSERT_TRUE(wait("# calls ", &line)) << transcript();
      if (line == "# calls 0") break;
      usleep(100 * 1000);
    }
    EXPECT_EQ(line, "# calls 0") << transcript();
  }
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
  InteropProcess ua_;
  BaresipPeer peer_;
  std::vector<std::string> seen_;
};

TEST_F(BaresipCall, OutgoingCallAnsweredByBaresip) {
  ASSERT_TRUE(baresip_start(BaresipOptions{}, &peer_)) << baresip_log(peer_);
  ASSERT_TRUE(interop_send_line(&ua_, "call bob@127.0.0.4"));
  EXPECT_TRUE(wait("2154")) << transcript();
  EXPECT_TRUE(wait("2146 uri=bob@127.0.0.4")) << transcript();
  ASSERT_TRUE(baresip_wait_log(peer_, "Call established", kWait)) << transcript();
  ASSERT_TRUE(interop_send_line(&ua_, "media"));
  std::string media;
  ASSERT_TRUE(wait("# media audio-start", &media)) << transcript();
  // baresip answers with the first codec of our offer it supports (PCMA is our preferred).
  EXPECT_NE(media.find("remote=127.0.0.4:"), std::string::npos) << media;
  EXPECT_NE(media.find("decoder=PCMA encoder=PCMA rate=8000"), std::string::npos) << media;
  EXPECT_NE(media.find("event-pt=101"), std::string::npos) << media;
  ASSERT_TRUE(interop_send_line(&ua_, "hangup"));
  EXPECT_TRUE(wait("2148")) << transcript();
  EXPECT_TRUE(baresip_wait_log(peer_, "session closed", kWait)) << transcript();
  expect_no_call_left();
}

TEST_F(BaresipCall, IncomingCallFromBaresipAnsweredAndEndedByBaresip) {
  BaresipOptions options;
  options.auto_answer = false;
  options.commands = {"/dial sip:1003@127.0.0.2"};
  ASSERT_TRUE(baresip_start(options, &peer_)) << baresip_log(peer_);
  EXPECT_TRUE(wait("2145 uri=bob@127.0.0.4")) << transcript();
  ASSERT_TRUE(interop_send_line(&ua_, "answer"));
  // Audio started (from the media thread) and connected (from the user agent) come in
  // either order.
  EXPECT_TRUE(interop_wait_lines(&ua_, {"2154", "2146"}, kWait, &seen_)) << transcript();
  ASSERT_TRUE(baresip_wait_log(peer_, "Call established", kWait)) << transcript();
  ASSERT_TRUE(interop_send_line(&ua_, "media"));
  std::string media;
  ASSERT_TRUE(wait("# media audio-start", &media)) << transcript();
  EXPECT_NE(media.find("remote=127.0.0.4:"), std::string::npos) << media;
  EXPECT_NE(media.find("encoder=PCM"), std::string::npos) << media;
  // The stop of baresip hangs its call up: duvra-ua gets the BYE.
  baresip_stop(&peer_);
  EXPECT_TRUE(wait("2148")) << transcript();
  expect_no_call_left();
}

}  // namespace
