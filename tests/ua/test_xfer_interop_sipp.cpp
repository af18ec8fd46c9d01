// Blind transfer by duvra-ua (127.0.0.2) of a call to sipp (127.0.0.3): the hold, the REFER
// with Refer-To and Referred-By, the BYE after the 202 and the NOTIFY handling, and a REFER
// refused; sipp's scenarios check what duvra-ua sends, the test the notices it prints. Each
// flow ends with an OPTIONS that must still be answered and no call left in use.
#include "tests/ua/hold_xfer_peers.h"

namespace {

using namespace hold_xfer;

class XferInterop : public SippFlowTest {
 protected:
  // sipp answers on 127.0.0.3, duvra-ua calls it in blind-transfer mode and gives the transfer
  // command; *notice is the transfer notice it printed.
  void transfer_call(Sipp* peer, Driver* ua, const std::string& scenario, std::string* notice,
                     const std::vector<std::string>& sipp_args = {}, int sipp_seconds = 20) {
    ASSERT_TRUE(peer->start(dir_, scenario, false, kPeer, sipp_args, sipp_seconds));
    ASSERT_TRUE(ua->start(dir_)) << ua->transcript();
    // The line transfers attended unless told otherwise; each call copies the mode at creation.
    ASSERT_TRUE(ua->send("attended 0"));
    ASSERT_TRUE(ua->send("call 1234@127.0.0.3"));
    ASSERT_TRUE(ua->wait("2146 uri=1234@127.0.0.3", kWait)) << ua->transcript() << peer->log();
    ASSERT_TRUE(ua->send("xfer 5555@127.0.0.4"));
    ASSERT_TRUE(ua->wait("2167 ", kWait, notice)) << ua->transcript() << peer->log();
  }
};

// The transfer notice names the target; the call ends once the NOTIFY with the outcome came,
// not at the "100 Trying" one before it.
TEST_F(XferInterop, BlindTransferAsTransferor) {
  Sipp peer;
  Driver ua;
  std::string line;
  ASSERT_NO_FATAL_FAILURE(transfer_call(&peer, &ua, "xfer_uas_blind.xml", &line));
  EXPECT_NE(line.find(" text=5555@127.0.0.4"), std::string::npos) << line;
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << peer.log();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  std::string log = peer.log();
  // Both NOTIFYs were answered 200 and the call ended only after the second.
  size_t second = log.find("CSeq: 2 NOTIFY");
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_NE(log.find("SIP/2.0 200", second), std::string::npos) << log;
  expect_idle(&ua);
}

// A peer that accepts the REFER with 200 instead of 202: the transfer goes on as with 202.
TEST_F(XferInterop, AReferAcceptedWith200GoesOnAsWith202) {
  std::string scenario = read_file(kScenarios + "xfer_uas_blind.xml");
  size_t at = scenario.find("SIP/2.0 202 Accepted");
  ASSERT_NE(at, std::string::npos);
  scenario.replace(at, 20, "SIP/2.0 200 OK");
  std::string path = dir_ + "/refer_accepted_200.xml";
  ASSERT_TRUE(write_file(path, scenario)) << path;
  Sipp peer;
  Driver ua;
  std::string line;
  ASSERT_NO_FATAL_FAILURE(transfer_call(&peer, &ua, path, &line));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << peer.log();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

// A busy target: the NOTIFY of another package is refused and the wait goes on; the failure
// outcome ends the call as a success would (the transfer is the transferee's now).
TEST_F(XferInterop, BlindTransferToABusyTarget) {
  Sipp peer;
  Driver ua;
  std::string line;
  ASSERT_NO_FATAL_FAILURE(transfer_call(&peer, &ua, "xfer_uas_blind_busy.xml", &line));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << peer.log();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

// A refused REFER: the status notice, the call stays held, and the hold command resumes it.
TEST_F(XferInterop, RefusedReferLeavesTheCallHeld) {
  Sipp peer;
  Driver ua;
  std::string line;
  ASSERT_NO_FATAL_FAILURE(transfer_call(&peer, &ua, "xfer_uas_blind_refused.xml", &line));
  EXPECT_NE(line.find(" text=5555@127.0.0.4"), std::string::npos) << line;
  // The refusal is reported with the REFER's status.
  EXPECT_TRUE(ua.wait("2168 source=2 method=7 status=403", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

struct FailedRefer {
  const char* status;
  const char* reason;
};

void PrintTo(const FailedRefer& c, std::ostream* os) { *os << c.status; }

class FailedReferFlow : public XferInterop, public ::testing::WithParamInterface<FailedRefer> {};

// Any final failure of the REFER (a timeout or a server's trouble as much as a refusal) is
// reported with the REFER's status, the call stays held, and the hold command resumes it.
TEST_P(FailedReferFlow, LeavesTheCallHeldAndReportsTheStatus) {
  const FailedRefer& c = GetParam();
  Sipp peer;
  Driver ua;
  std::string line;
  // sipp checks a response's status before it fills in keys: the test writes the status into
  // its own copy of the scenario.
  std::string scenario = read_file(kScenarios + "xfer_uas_blind_refer_failed.xml");
  size_t at = scenario.find("[status] [reason]");
  ASSERT_NE(at, std::string::npos);
  scenario.replace(at, 17, std::string(c.status) + " " + c.reason);
  std::string path = dir_ + "/refer_failed_" + c.status + ".xml";
  ASSERT_TRUE(write_file(path, scenario)) << path;
  ASSERT_NO_FATAL_FAILURE(transfer_call(&peer, &ua, path, &line));
  EXPECT_TRUE(ua.wait(std::string("2168 source=2 method=7 status=") + c.status, kWait))
      << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

const FailedRefer kFailedRefers[] = {{"408", "Request Timeout"},
                                     {"503", "Service Unavailable"},
                                     {"487", "Request Terminated"},
                                     {"302", "Moved Temporarily"}};

INSTANTIATE_TEST_SUITE_P(Statuses, FailedReferFlow, ::testing::ValuesIn(kFailedRefers),
                         [](const auto& info) { return std::string("status_") + info.param.status; });

// A REFER that is never answered: after the REFER's own wait (10 s) the call is ended with a
// BYE, and the application hears that it ended.
TEST_F(XferInterop, AnUnansweredReferEndsTheCallAfterItsWait) {
  Sipp peer;
  Driver ua;
  std::string line;
  // sipp waits for the BYE as long as this test does.
  ASSERT_NO_FATAL_FAILURE(
      transfer_call(&peer, &ua, "xfer_uas_blind_refer_unanswered.xml", &line, {}, 60));
  EXPECT_TRUE(ua.wait("2148", 50000)) << ua.transcript() << peer.log();
  EXPECT_EQ(peer.verdict(65000), 0) << peer.log();
  expect_idle(&ua);
}

}  // namespace
