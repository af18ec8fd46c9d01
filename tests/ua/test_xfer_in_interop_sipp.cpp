// duvra-ua (127.0.0.2) as transferee and as transfer target against sipp: a caller on
// 127.0.0.3 refers duvra-ua to a target on 127.0.0.4 and takes the NOTIFY with the outcome;
// a REFER on a held call is refused; an INVITE with Replaces from 127.0.0.4 takes over a
// call that its caller holds. sipp's scenarios check what duvra-ua sends, the test the
// notices it prints. Each flow ends with an OPTIONS that must still be answered and no call
// left in use.
#include <unistd.h>

#include "tests/ua/hold_xfer_peers.h"

namespace {

using namespace hold_xfer;

constexpr const char* kTarget = "127.0.0.4";

class XferInInterop : public SippFlowTest {
 protected:
  // sipp on 127.0.0.3 calls duvra-ua, which answers.
  void answer_call(Driver* ua, Sipp* caller, const std::string& scenario,
                   const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(caller->start(dir_, scenario, true, kPeer, extra));
    ASSERT_TRUE(ua->wait("2145", kWait)) << ua->transcript() << caller->log();
    ASSERT_TRUE(ua->send("answer"));
    ASSERT_TRUE(ua->wait("2146 uri=sipp@127.0.0.3", kWait)) << ua->transcript() << caller->log();
  }
  // The caller's scenario refers the answered duvra-ua to the target sipp on 127.0.0.4, which
  // answers the new call; the user hangs it up.
  void transfer_to_target(const char* scenario);
};

// The REFER is accepted and reported with the target; the new call's INVITE carries the
// transferor's Referred-By; its success is notified, the first call ends with BYE, and the
// new call goes on as an ordinary call that the user hangs up.
TEST_F(XferInInterop, TransfereeCallsTheTargetAndNotifiesSuccess) { transfer_to_target("xfer_uac_refer.xml"); }

// The same when the caller's REFER overtakes its ACK of our 200: the call is up for us once
// the 200 is sent. With the offer in the INVITE the REFER is taken at once (the call is
// reported established first, and the late ACK is dropped); with our offer in the 200 the
// REFER is refused 500 with Retry-After until the ACK has brought the answer, and taken when
// sent again (sipp checks both answers).
class ReferBeforeAck : public XferInInterop, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReferBeforeAck, IsTakenAsInTheCallThatIsUp) { transfer_to_target(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Scenarios, ReferBeforeAck,
                         ::testing::Values("xfer_uac_refer_before_ack.xml", "xfer_uac_refer_before_late_ack.xml"),
                         [](const auto& info) {
                           const std::string file = info.param;
                           return file.substr(0, file.find('.'));
                         });

void XferInInterop::transfer_to_target(const char* scenario) {
  Sipp target;
  ASSERT_TRUE(target.start(dir_, "xfer_uas_target.xml", false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp caller;
  answer_call(&ua, &caller, scenario);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(ua.wait("2167 state=3 text=5555@127.0.0.4", kWait)) << ua.transcript() << caller.log();
  EXPECT_EQ(caller.verdict(), 0) << caller.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  // The only failure or end notice is the user's own hang-up of the new call.
  std::string t = ua.transcript();
  EXPECT_EQ(t.find("2167 state=0"), std::string::npos) << t;
  EXPECT_EQ(t.find("2148"), t.rfind("2148")) << t;
  expect_idle(&ua);
}

// The transferor hangs up as soon as its REFER is accepted: its BYE is answered, and the
// outcome of the new call still reaches it by NOTIFY, sent to its URI.
TEST_F(XferInInterop, TransferorHangsUpBeforeTheOutcome) {
  Sipp target;
  ASSERT_TRUE(target.start(dir_, "xfer_uas_target.xml", false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp caller;
  answer_call(&ua, &caller, "xfer_uac_refer_bye.xml");
  EXPECT_TRUE(ua.wait("2167 state=3 text=5555@127.0.0.4", kWait)) << ua.transcript() << caller.log();
  EXPECT_EQ(caller.verdict(), 0) << caller.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  expect_idle(&ua);
}

// A busy target: the failure NOTIFY, the failure notice, and once the transferor accepts the
// NOTIFY the first call is in progress again: the caller's re-INVITE restores the audio.
TEST_F(XferInInterop, BusyTargetNotifiesFailureAndKeepsTheCall) {
  Sipp target;
  ASSERT_TRUE(target.start(dir_, "calls_uas_486.xml", false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp caller;
  answer_call(&ua, &caller, "xfer_uac_refer_failed.xml");
  EXPECT_TRUE(ua.wait("2167 state=3 text=5555@127.0.0.4", kWait)) << ua.transcript();
  EXPECT_TRUE(ua.wait("2167 state=0", kWait)) << ua.transcript() << caller.log();
  EXPECT_TRUE(ua.wait("2169 14", kWait)) << ua.transcript() << caller.log();
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << caller.log();
  EXPECT_EQ(caller.verdict(), 0) << caller.log();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  expect_idle(&ua);
}

// A REFER while this side holds the call: 403 and no transfer notice.
TEST_F(XferInInterop, ReferOnAHeldCallIsRefused) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp caller;
  answer_call(&ua, &caller, "xfer_uac_refer_held.xml");
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2166", kWait)) << ua.transcript() << caller.log();
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << caller.log();
  EXPECT_EQ(caller.verdict(), 0) << caller.log();
  std::string t = ua.transcript();
  EXPECT_EQ(t.find("2167"), std::string::npos) << t;
  expect_idle(&ua);
}

// The To tag of the first 200 in a sipp message trace: duvra-ua's tag of the dialog.
std::string our_tag(const std::string& trace) {
  size_t ok = trace.find("SIP/2.0 200");
  if (ok == std::string::npos) return "";
  size_t to = trace.find("\nTo:", ok);
  if (to == std::string::npos) return "";
  size_t end = trace.find('\n', to + 1);
  size_t tag = trace.find(";tag=", to);
  if (tag == std::string::npos || tag > end) return "";
  tag += 5;
  size_t stop = trace.find_first_of(";\r\n", tag);
  return trace.substr(tag, stop - tag);
}

// Target side: the caller holds its call, an INVITE with Replaces naming it arrives from
// another party and is answered at once; after its ACK the held call gets BYE. The user sees
// one transfer notice naming the new party and no second incoming call.
TEST_F(XferInInterop, InviteWithReplacesTakesOverAHeldCall) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp held;
  // The replacing INVITE names this Call-ID.
  answer_call(&ua, &held, "xfer_uac_replaced.xml", {"-cid_str", "xfer-replaced@127.0.0.3"});
  ASSERT_TRUE(ua.wait("2169 15", kWait)) << ua.transcript() << held.log();
  // The Replaces header names duvra-ua's own tag of that dialog, taken from its 200.
  std::string tag;
  for (int i = 0; i < 50 && tag.empty(); ++i) {  // sipp may not have written its trace yet
    tag = our_tag(held.messages());
    if (tag.empty()) usleep(100 * 1000);
  }
  ASSERT_FALSE(tag.empty()) << held.log();
  Sipp replacing;
  ASSERT_TRUE(replacing.start(dir_, "xfer_uac_replaces.xml", true, kTarget, {"-set", "totag", tag}));
  EXPECT_TRUE(ua.wait("2167 state=3 text=carol@127.0.0.4", kWait)) << ua.transcript() << replacing.log();
  EXPECT_EQ(held.verdict(), 0) << held.log();
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << replacing.log();
  EXPECT_EQ(replacing.verdict(), 0) << replacing.log();
  std::string t = ua.transcript();
  EXPECT_EQ(t.find("2145"), t.rfind("2145")) << t;
  expect_idle(&ua);
}

}  // namespace
