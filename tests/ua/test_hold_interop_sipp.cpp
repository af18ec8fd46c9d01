// Hold, resume and the peer's re-INVITE of duvra-ua (127.0.0.2) against sipp (127.0.0.3):
// each flow checks the notices duvra-ua prints, the media it starts and stops, and sipp's
// verdict (which checks the offers duvra-ua sends), and ends with an OPTIONS that must still
// be answered and no call left in use.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ua/hold_xfer_peers.h"

namespace {

using namespace hold_xfer;

class HoldInterop : public SippFlowTest {};

// Media lines duvra-ua printed for "media", in order.
std::vector<std::string> media_lines(Driver* ua) {
  std::vector<std::string> out;
  if (!ua->send("media")) return out;
  std::string line;
  for (int i = 0; i < 16 && ua->wait("# media ", kWait, &line); ++i) {
    if (line == "# media end") break;
    out.push_back(line.substr(0, line.find(' ', 8)));
  }
  return out;
}

// This side holds an answered call and resumes it: the hold offer, its 200 and ACK and the
// held notice; the resume with the connected notice; sipp's scenario checks both offers.
TEST_F(HoldInterop, HoldAndResumeAgainstSippUas) {
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "xfer_uas_hold.xml", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << peer.log();
  std::vector<std::string> before = media_lines(&ua);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), "# media audio-start") << ua.transcript();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2166", kWait)) << ua.transcript() << peer.log();
  // The peer answered the hold with its unchanged address: audio keeps running untouched.
  EXPECT_EQ(media_lines(&ua), before) << ua.transcript();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  std::string log = peer.log();
  EXPECT_NE(log.find("c=IN IP4 0.0.0.0"), std::string::npos) << log;
  expect_idle(&ua);
}

// A hold refused 486: acknowledged, nothing reported, and the call is back in progress, so a
// second hold is offered and taken; the hang-up then ends the held call with BYE.
TEST_F(HoldInterop, RefusedHoldLeavesTheCallUp) {
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "xfer_uas_hold_refused.xml", false));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
  ASSERT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hold"));
  // The refusal reaches the application not at all; wait (bounded) until sipp has the ACK of
  // its 486, the second ACK of the call.
  bool acked = false;
  for (int i = 0; i < 100 && !acked; ++i) {
    std::string log = peer.log();
    size_t first = log.find("ACK sip:");
    acked = first != std::string::npos && log.find("ACK sip:", first + 1) != std::string::npos;
    if (!acked) usleep(50 * 1000);
  }
  ASSERT_TRUE(acked) << peer.log();
  ASSERT_TRUE(ua.send("hold"));
  EXPECT_TRUE(ua.wait("2166", kWait)) << ua.transcript() << peer.log();
  ASSERT_TRUE(ua.send("hangup"));
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  // Exactly one held notice: the refused hold reported nothing.
  std::string t = ua.transcript();
  EXPECT_EQ(t.find("2166"), t.rfind("2166")) << t;
  expect_idle(&ua);
}

// The peer holds (audio address 0.0.0.0) and resumes: the 200s carry duvra-ua's answer, the
// audio stops at the first ACK with the no-media notice and starts again at the second with
// the audio-only notice.
TEST_F(HoldInterop, PeerHoldsAndResumes) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "xfer_uac_reinvite.xml", true));
  ASSERT_TRUE(ua.wait("2145", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("answer"));
  ASSERT_TRUE(ua.wait("2146 uri=sipp@127.0.0.3", kWait)) << ua.transcript();
  // Media follows the ACKs: stopped, then the no-media notice; started, then audio only.
  for (const char* notice : {"2155", "2169 15", "2154", "2169 14"})
    EXPECT_TRUE(ua.wait(notice, kWait)) << notice << "\n" << ua.transcript() << peer.log();
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  // The slot's release stops the audio after the ended notice.
  EXPECT_TRUE(ua.wait("2155", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  // From the first start on: the call's start, the peer's hold, its resume, the BYE.
  std::vector<std::string> media = media_lines(&ua);
  auto first = std::find(media.begin(), media.end(), "# media audio-start");
  EXPECT_EQ(std::vector<std::string>(first, media.end()),
            (std::vector<std::string>{"# media audio-start", "# media audio-stop", "# media audio-start",
                                      "# media audio-stop"}))
      << ua.transcript();
  expect_idle(&ua);
}

// A re-INVITE with no acceptable codec: 488, the refusal notice, and the call stays as it
// was (no BYE; sipp fails on one): a later re-INVITE is taken and the peer's BYE ends it.
TEST_F(HoldInterop, RefusedReinviteLeavesTheCallAsItWas) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "xfer_uac_reinvite_488.xml", true));
  ASSERT_TRUE(ua.wait("2145", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("answer"));
  ASSERT_TRUE(ua.wait("2146", kWait)) << ua.transcript();
  EXPECT_TRUE(ua.wait("2168 source=1 method=4 status=488", kWait)) << ua.transcript();
  EXPECT_TRUE(ua.wait("2148", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

}  // namespace
