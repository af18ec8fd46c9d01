// Attended transfer by duvra-ua (127.0.0.2) with two sipp UAS: the first call's peer on
// 127.0.0.3 (the transferee) and the target on 127.0.0.4 (also a busy one). The flow: the call, the transfer
// command (hold, consultation INVITE to the target), the second command (hold of the
// consultation call), the REFER with Replaces naming the consultation dialog, 202, the NOTIFY
// with the outcome. sipp's scenarios check what duvra-ua sends (the Refer-To with the escaped
// Replaces by a regexp), the test the notices it prints; each flow ends with an OPTIONS that
// must still be answered and no call left in use.
#include <unistd.h>

#include <chrono>

#include "tests/ua/hold_xfer_peers.h"

namespace {

using namespace hold_xfer;

constexpr const char* kTarget = "127.0.0.4";

class AttendedXferInterop : public SippFlowTest {
 protected:
  // The call to the first peer, then the first transfer command: the consultation call is
  // announced with the target and, once the target answered it, its media run.
  void consult(Driver* ua, const Sipp& first, const Sipp& target) {
    ASSERT_TRUE(ua->send("attended 1"));
    ASSERT_TRUE(ua->send("call 1234@127.0.0.3"));
    ASSERT_TRUE(ua->wait("2146 uri=1234@127.0.0.3", kWait)) << ua->transcript() << first.log();
    ASSERT_TRUE(ua->send("xfer 5555@127.0.0.4"));
    std::string line;
    ASSERT_TRUE(ua->wait("2167 ", kWait, &line)) << ua->transcript() << first.log();
    EXPECT_EQ(line, "2167 state=1 text=5555@127.0.0.4");
    // The consultation call's connected notice is withheld while it is in the transfer; its
    // media start at the target's 200 shows that it is up.
    ASSERT_TRUE(media_started(ua, kTarget, 1)) << ua->transcript() << target.log();
  }

  // Polls the media-engine record until it holds `times` audio starts towards host, for as
  // long as any other notice is waited for (a loaded machine can take seconds).
  bool media_started(Driver* ua, const std::string& host, int times) {
    const std::string wanted = "# media audio-start remote=" + host + ":";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    for (int attempt = 0; attempt < 200 && std::chrono::steady_clock::now() < end; ++attempt) {
      if (!ua->send("media")) return false;
      int found = 0;
      std::string line;
      while (ua->wait("# media ", kWait, &line) && line != "# media end")
        if (line.compare(0, wanted.size(), wanted) == 0) ++found;
      if (found >= times) return true;
      usleep(200 * 1000);
    }
    return false;
  }

  void refused_refer_flow(const std::string& scenario, const std::string& status);
  void refused_consultation_flow(const std::string& status_line);
};

// Success: both calls end with BYE and the user hears one end of call, the consultation's.
TEST_F(AttendedXferInterop, TransferWithReplaces) {
  Sipp first, target;
  ASSERT_TRUE(first.start(dir_, "xfer_att_first.xml", false));
  ASSERT_TRUE(target.start(dir_, "xfer_att_target.xml", false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  consult(&ua, first, target);
  ASSERT_TRUE(ua.send("xfer 5555@127.0.0.4"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << first.log() << target.log();
  EXPECT_EQ(first.verdict(), 0) << first.log();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  // The first call's hold and end stayed silent; the end of call was heard once.
  const std::string said = ua.transcript();
  EXPECT_EQ(said.find("2166"), std::string::npos) << said;
  EXPECT_EQ(said.find("2148"), said.rfind("2148")) << said;
  expect_idle(&ua);
}

// A refused REFER: the consultation call is resumed with a report of the REFER's status, as
// in a blind transfer; hanging up then ends the consultation call and leaves the first call
// held, which a second hang-up ends. `status` is what the first call's peer answers.
void AttendedXferInterop::refused_refer_flow(const std::string& scenario, const std::string& status) {
  const std::string& dir = dir_;
  Sipp first, target;
  ASSERT_TRUE(first.start(dir, scenario, false));
  ASSERT_TRUE(target.start(dir, "xfer_att_target_resumed.xml", false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir)) << ua.transcript();
  consult(&ua, first, target);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ua.send("xfer 5555@127.0.0.4"));
  // The first call is silent while it transfers: the consultation call reports the retry.
  EXPECT_TRUE(ua.wait("2168 source=2 method=7 status=" + status, kWait)) << ua.transcript() << first.log();
  // The target answered the hold with 0.0.0.0, which stopped the consultation's media; the
  // resume starts them again (its 200 and ACK done before the hang-up). The target's
  // scenario checks the resume re-INVITE carries this side's address again.
  EXPECT_TRUE(media_started(&ua, kTarget, 2)) << ua.transcript() << target.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2168 ", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript() << first.log();
  EXPECT_EQ(first.verdict(), 0) << first.log();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  expect_idle(&ua);
}

TEST_F(AttendedXferInterop, RefusedReferResumesTheConsultation) {
  refused_refer_flow("xfer_att_first_refused.xml", "403");
}

// Other final failures of the REFER (a timeout, a server's trouble) are reported with their
// status the same way: the test writes the status into its own copy of the scenario.
class FailedAttendedRefer : public AttendedXferInterop, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedAttendedRefer, ResumesTheConsultationAndReportsTheStatus) {
  const std::string line = GetParam();
  std::string scenario = read_file(kScenarios + "xfer_att_first_refused.xml");
  size_t at = scenario.find("SIP/2.0 403 Forbidden");
  ASSERT_NE(at, std::string::npos);
  scenario.replace(at, 21, "SIP/2.0 " + line);
  const std::string status = line.substr(0, 3);
  std::string path = dir_ + "/att_refer_failed_" + status + ".xml";
  ASSERT_TRUE(write_file(path, scenario)) << path;
  refused_refer_flow(path, status);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedAttendedRefer,
                         ::testing::Values("408 Request Timeout", "503 Service Unavailable"),
                         [](const auto& info) { return "status_" + std::string(info.param).substr(0, 3); });

// A NOTIFY with a failure status: the consultation call ends with BYE and a status report,
// the first call stays held and is the user's again: the hold command resumes it.
TEST_F(AttendedXferInterop, FailedNotifyKeepsTheFirstCallHeld) {
  Sipp first, target;
  ASSERT_TRUE(first.start(dir_, "xfer_att_first_failed.xml", false));
  ASSERT_TRUE(target.start(dir_, "xfer_att_target.xml", false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  consult(&ua, first, target);
  ASSERT_TRUE(ua.send("xfer 5555@127.0.0.4"));
  EXPECT_TRUE(ua.wait("2168 ", kWait)) << ua.transcript() << first.log() << target.log();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  ASSERT_TRUE(ua.send("calls"));
  EXPECT_TRUE(ua.wait("# calls 1", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << first.log();
  // The held call gave the media up for the consultation; the resume starts them again.
  EXPECT_TRUE(media_started(&ua, kPeer, 2)) << ua.transcript();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(first.verdict(), 0) << first.log();
  expect_idle(&ua);
}

// A target that refuses the consultation call: no REFER goes out; the first call is held
// with a report of the target's answer and the hold command gives it back to the user.
// `status` is the target's status line; the test writes it into its own copy of the scenario.
void AttendedXferInterop::refused_consultation_flow(const std::string& status_line) {
  std::string scenario = read_file(kScenarios + "calls_uas_486.xml");
  size_t at = scenario.find("SIP/2.0 486 Busy Here");
  ASSERT_NE(at, std::string::npos);
  scenario.replace(at, 21, "SIP/2.0 " + status_line);
  const std::string status = status_line.substr(0, 3);
  const std::string path = dir_ + "/att_target_refused_" + status + ".xml";
  ASSERT_TRUE(write_file(path, scenario)) << path;
  Sipp first, target;
  ASSERT_TRUE(first.start(dir_, "xfer_att_first_busy.xml", false));
  ASSERT_TRUE(target.start(dir_, path, false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("attended 1"));
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << first.log();
  ASSERT_TRUE(ua.send("xfer 5555@127.0.0.4"));
  EXPECT_TRUE(ua.wait("2167 state=1 text=5555@127.0.0.4", kWait)) << ua.transcript();
  // The report names the answer to the consultation INVITE (method 4).
  EXPECT_TRUE(ua.wait("2168 source=2 method=4 status=" + status, kWait)) << ua.transcript() << target.log();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  // The consultation call's own end is withheld: the user's call is the held first one.
  EXPECT_EQ(ua.transcript().find("2148"), std::string::npos) << ua.transcript();
  ASSERT_TRUE(ua.send("calls"));
  EXPECT_TRUE(ua.wait("# calls 1", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << first.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(first.verdict(), 0) << first.log();
  expect_idle(&ua);
}

TEST_F(AttendedXferInterop, BusyTargetLeavesTheFirstCallHeld) { refused_consultation_flow("486 Busy Here"); }

// Other final refusals of the consultation call are reported with their status the same way.
class RefusedConsultation : public AttendedXferInterop, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedConsultation, LeavesTheFirstCallHeldAndReportsTheStatus) { refused_consultation_flow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedConsultation,
                         ::testing::Values("408 Request Timeout", "480 Temporarily Unavailable",
                                           "603 Decline"),
                         [](const auto& info) { return "status_" + std::string(info.param).substr(0, 3); });

// The consultation call's hold answered 408: the consultation call ends (ACK, BYE) and the
// first call, held, reports that answer (to the hold re-INVITE, method 4) and is the user's
// again.
TEST_F(AttendedXferInterop, ConsultationHoldTimeoutIsReportedToTheFirstCall) {
  Sipp first, target;
  ASSERT_TRUE(first.start(dir_, "xfer_att_first_busy.xml", false));
  ASSERT_TRUE(target.start(dir_, "xfer_att_target_hold_timeout.xml", false, kTarget));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  consult(&ua, first, target);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ua.send("xfer 5555@127.0.0.4"));
  EXPECT_TRUE(ua.wait("2168 source=2 method=4 status=408", kWait)) << ua.transcript() << target.log();
  EXPECT_EQ(target.verdict(), 0) << target.log();
  ASSERT_TRUE(ua.send("calls"));
  EXPECT_TRUE(ua.wait("# calls 1", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << first.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(first.verdict(), 0) << first.log();
  expect_idle(&ua);
}

}  // namespace
