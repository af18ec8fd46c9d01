// Attended transfer between three duvra-ua: the transferor on 127.0.0.2, the transferee on
// 127.0.0.3 and the target on 127.0.0.4. The transferee calls the transferor; the transferor
// holds it, consults the target and, at its second transfer command, refers the transferee to
// the target with Replaces naming the consultation call; the target takes the transferee's
// INVITE in place of the consultation call and both old calls end with BYE. Each instance's
// notices are checked, then the new call is hung up and every instance must answer OPTIONS
// 200 with no call slot in use.
#include <sys/stat.h>

#include "tests/support/sip_udp_client.h"
#include "tests/ua/hold_xfer_peers.h"
#include "tests/support/need.h"

namespace {

using namespace hold_xfer;

constexpr const char* kTransferor = "127.0.0.2";
constexpr const char* kTransferee = "127.0.0.3";
constexpr const char* kTarget = "127.0.0.4";
constexpr const char* kProbe = "127.0.0.5";  // the OPTIONS sender

std::string options_to(const std::string& host) {
  std::string r = "OPTIONS sip:" + host + " SIP/2.0\r\n";
  r += std::string("Via: SIP/2.0/UDP ") + kProbe + ":5060;branch=z9hG4bKprobe" + host.substr(8) + "\r\n";
  r += std::string("From: <sip:probe@") + kProbe + ">;tag=probe1\r\n";
  r += "To: <sip:" + host + ">\r\n";
  r += "Call-ID: probe-" + host + "@127.0.0.5\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
  r += "Content-Length: 0\r\n\r\n";
  return r;
}

class ThreeInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
    temp_.Make("duvra-hold");
  }
  bool start(Driver* ua, const std::string& name, const std::string& local) {
    std::string dir = dir_ + "/" + name;
    mkdir(dir.c_str(), 0700);
    return ua->start(dir, {}, local);
  }
  std::string all(Driver& a, Driver& b, Driver& c) {
    return "--- transferor\n" + a.transcript() + "--- transferee\n" + b.transcript() +
           "--- target\n" + c.transcript();
  }
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
};

TEST_F(ThreeInstances, AttendedTransferWithReplaces) {
  Driver transferor, transferee, target;
  ASSERT_TRUE(start(&transferor, "transferor", kTransferor)) << transferor.transcript();
  ASSERT_TRUE(start(&transferee, "transferee", kTransferee)) << transferee.transcript();
  ASSERT_TRUE(start(&target, "target", kTarget)) << target.transcript();
  auto everything = [&] { return all(transferor, transferee, target); };

  // The transferee calls the transferor, which answers.
  ASSERT_TRUE(transferee.send("call 2222@127.0.0.2"));
  ASSERT_TRUE(transferor.wait("2145", kWait)) << everything();
  ASSERT_TRUE(transferor.send("answer"));
  ASSERT_TRUE(transferor.wait("2146", kWait)) << everything();
  ASSERT_TRUE(transferee.wait("2146 uri=2222@127.0.0.2", kWait)) << everything();

  // First command: the transferee is held, the consultation call to the target announced.
  ASSERT_TRUE(transferor.send("attended 1"));
  ASSERT_TRUE(transferor.send("xfer 4444@127.0.0.4"));
  ASSERT_TRUE(transferee.wait("2169 15", kWait)) << everything();
  ASSERT_TRUE(transferor.wait("2167 state=1 text=4444@127.0.0.4", kWait)) << everything();
  ASSERT_TRUE(target.wait("2145", kWait)) << everything();
  ASSERT_TRUE(target.send("answer"));
  // The target's connected notice follows the ACK, sent once the transferor took the 200.
  ASSERT_TRUE(target.wait("2146", kWait)) << everything();

  // Second command: the consultation call is held, the REFER goes to the transferee, whose
  // INVITE with Replaces takes the consultation call's place at the target.
  ASSERT_TRUE(transferor.send("xfer 4444@127.0.0.4"));
  ASSERT_TRUE(target.wait("2169 15", kWait)) << everything();
  EXPECT_TRUE(transferee.wait("2167 state=3 text=4444@127.0.0.4", kWait)) << everything();
  EXPECT_TRUE(target.wait("2167 state=3 text=", kWait)) << everything();
  EXPECT_TRUE(transferor.wait("2148", kWait)) << everything();

  // Both old calls are gone: one call each at the transferee and the target, none here.
  std::string line;
  auto count_is = [&](Driver* ua, const std::string& want) { return calls_become(ua, want, &line); };
  EXPECT_TRUE(count_is(&transferor, "# calls 0")) << everything();
  EXPECT_TRUE(count_is(&transferee, "# calls 1")) << everything();
  EXPECT_TRUE(count_is(&target, "# calls 1")) << everything();

  // The transferor heard the consultation announced and one end of call; never its first
  // call's hold, nor a second end.
  std::string said = transferor.transcript();
  EXPECT_EQ(said.find("2166"), std::string::npos) << said;
  EXPECT_EQ(said.find("2148"), said.rfind("2148")) << said;
  // Neither the transferee nor the target heard a call end or a failed transfer.
  for (Driver* ua : {&transferee, &target}) {
    std::string t = ua->transcript();
    EXPECT_EQ(t.find("2148"), std::string::npos) << everything();
    EXPECT_EQ(t.find("2167 state=0"), std::string::npos) << everything();
  }
  // The target rang once: the replacing INVITE was answered without a second ring.
  std::string t = target.transcript();
  EXPECT_EQ(t.find("2145"), t.rfind("2145")) << t;

  // The transferee hangs up the new call; both sides end it.
  ASSERT_TRUE(transferee.send("hangup"));
  EXPECT_TRUE(transferee.wait("2148", kWait)) << everything();
  EXPECT_TRUE(target.wait("2148", kWait)) << everything();
  for (Driver* ua : {&transferor, &transferee, &target}) EXPECT_TRUE(count_is(ua, "# calls 0")) << everything();

  // Every instance still answers OPTIONS, with 200: no slot in use.
  SipUdpClient probe;
  ASSERT_TRUE(sip_udp_open(&probe, kProbe, 5060));
  for (const char* host : {kTransferor, kTransferee, kTarget}) {
    ASSERT_TRUE(sip_udp_send(probe, host, 5060, options_to(host)));
    std::string answer = sip_udp_recv_until(probe, "SIP/2.0 ", 3000);
    EXPECT_EQ(sip_status(answer), 200) << host << "\n" << answer;
  }
  sip_udp_close(&probe);
  EXPECT_EQ(transferor.quit(), 0) << transferor.transcript();
  EXPECT_EQ(transferee.quit(), 0) << transferee.transcript();
  EXPECT_EQ(target.quit(), 0) << target.transcript();
}

}  // namespace
