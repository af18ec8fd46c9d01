// baresip (127.0.0.4) calls duvra-ua (127.0.0.2) and transfers it blind to a sipp UAS
// (127.0.0.3): duvra-ua accepts the REFER, places the new call, notifies baresip of its
// success and ends the first call; the new call goes on until the user hangs up.
#include <unistd.h>

#include "tests/support/baresip_peer.h"
#include "tests/ua/hold_xfer_peers.h"
#include "tests/support/need.h"

namespace {

using namespace hold_xfer;

constexpr int kConsole = 5555;

class BaresipTransfersDuvra : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED_PROGRAM("sipp");
    DUVRA_NEED_PROGRAM("timeout");
    DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
    DUVRA_NEED(baresip_available(), "baresip (/usr/bin/baresip)");
    temp_.Make("duvra-hold");
  }
  void TearDown() override { baresip_stop(&peer_); }
  std::string log(Driver* ua) { return ua->transcript() + "--- baresip\n" + baresip_log(peer_); }
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
  BaresipPeer peer_;
};

TEST_F(BaresipTransfersDuvra, TransfereeCallsTheTargetAndNotifies) {
  Sipp target;
  ASSERT_TRUE(target.start(dir_, "-sn uas", false, "127.0.0.3"));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  BaresipOptions options;
  options.console_port = kConsole;
  options.commands = {"/dial sip:1003@127.0.0.2"};
  ASSERT_TRUE(baresip_start(options, &peer_)) << baresip_log(peer_);
  ASSERT_TRUE(ua.wait("2145", kWait)) << log(&ua);
  ASSERT_TRUE(ua.send("answer"));
  ASSERT_TRUE(ua.wait("2146 uri=bob@127.0.0.4", kWait)) << log(&ua);
  ASSERT_TRUE(baresip_wait_log(peer_, "Call established", kWait)) << log(&ua);
  ASSERT_TRUE(baresip_console(peer_, "/transfer sip:1234@127.0.0.3"));
  EXPECT_TRUE(ua.wait("2167 state=3 text=1234@127.0.0.3", kWait)) << log(&ua);
  // Once baresip has taken the NOTIFY of success the first call ends (both sides send BYE,
  // whichever comes first); the new call is left. The count alone could show the first call
  // before the new call's slot is taken, so the count is asked once sipp has the new call's
  // ACK (the new call holds its slot from then on).
  bool acked = false;
  for (int i = 0; i < 200 && !acked; ++i) {  // up to 10 s
    acked = target.messages().find("ACK sip:") != std::string::npos;
    if (!acked) usleep(50 * 1000);
  }
  ASSERT_TRUE(acked) << target.log();
  std::string line;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(ua.send("calls"));
    ASSERT_TRUE(ua.wait("# calls ", kWait, &line)) << log(&ua);
    if (line == "# calls 1") break;
    usleep(100 * 1000);
  }
  EXPECT_EQ(line, "# calls 1") << log(&ua);
  std::string base = baresip_log(peer_);
  EXPECT_EQ(base.find("transfer failure"), std::string::npos) << base;
  // The new call is duvra-ua's only call now; the user ends it and sipp sees the BYE.
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << log(&ua);
  EXPECT_EQ(target.verdict(), 0) << target.log();
  ASSERT_TRUE(ua.send("calls"));
  ASSERT_TRUE(ua.wait("# calls ", kWait, &line)) << log(&ua);
  EXPECT_EQ(line, "# calls 0") << log(&ua);
  Sipp options_probe;
  ASSERT_TRUE(options_probe.start(dir_, "spine_options.xml", true));
  EXPECT_EQ(options_probe.verdict(), 0) << options_probe.log();
  EXPECT_EQ(ua.quit(), 0) << ua.transcript();
}

}  // namespace
