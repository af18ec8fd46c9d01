// Hold and blind transfer of a call from duvra-ua (127.0.0.2) to baresip (127.0.0.4): this
// side holds and resumes, and transfers baresip blind to a sipp UAS (127.0.0.3) that baresip
// then calls.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/baresip_peer.h"
#include "tests/ua/hold_xfer_peers.h"
#include "tests/support/need.h"

namespace {

using namespace hold_xfer;

class BaresipHold : public ::testing::Test {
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
  void expect_no_call_left(Driver* ua) {
    std::string line;
    EXPECT_TRUE(calls_become(ua, "# calls 0", &line)) << line << "\n" << log(ua);
  }
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
  BaresipPeer peer_;
};

TEST_F(BaresipHold, HoldAndResume) {
  ASSERT_TRUE(baresip_start(BaresipOptions{}, &peer_)) << baresip_log(peer_);
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("call bob@127.0.0.4"));
  ASSERT_TRUE(ua.wait("2146 uri=bob@127.0.0.4", kWait)) << log(&ua);
  ASSERT_TRUE(baresip_wait_log(peer_, "Call established", kWait)) << log(&ua);
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2166", kWait)) << log(&ua);
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2146 uri=bob@127.0.0.4", kWait)) << log(&ua);
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << log(&ua);
  EXPECT_TRUE(baresip_wait_log(peer_, "session closed", kWait)) << log(&ua);
  expect_no_call_left(&ua);
}

TEST_F(BaresipHold, BlindTransferOfBaresipToSipp) {
  Sipp target;
  ASSERT_TRUE(target.start(dir_, "-sn uas", false, "127.0.0.3"));
  ASSERT_TRUE(baresip_start(BaresipOptions{}, &peer_)) << baresip_log(peer_);
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("attended 0"));
  ASSERT_TRUE(ua.send("call bob@127.0.0.4"));
  ASSERT_TRUE(ua.wait("2146 uri=bob@127.0.0.4", kWait)) << log(&ua);
  ASSERT_TRUE(baresip_wait_log(peer_, "Call established", kWait)) << log(&ua);
  ASSERT_TRUE(ua.send("xfer 1234@127.0.0.3"));
  std::string line;
  EXPECT_TRUE(ua.wait("2167 ", kWait, &line)) << log(&ua);
  EXPECT_NE(line.find("text=1234@127.0.0.3"), std::string::npos) << line;
  // The call ends once baresip's NOTIFY reports the outcome of its call to the target.
  EXPECT_TRUE(ua.wait("2148", 15000)) << log(&ua);
  // sipp's UAS took baresip's call (its ACK came) and sees it end when baresip is stopped;
  // our call may end on baresip's first NOTIFY, before sipp's answer reached baresip.
  bool acked = false;
  for (int i = 0; i < 200 && !acked; ++i) {  // up to 10 s
    acked = target.messages().find("ACK sip:") != std::string::npos;
    if (!acked) usleep(50 * 1000);
  }
  EXPECT_TRUE(acked) << target.log();
  baresip_stop(&peer_);
  EXPECT_EQ(target.verdict(), 0) << target.log();
  expect_no_call_left(&ua);
}

}  // namespace
