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

#include "tests/support/interop.h"

namespace {

// The stack refuses to start until the parser is in the tree.
#if __has_include("sip/parser.h")
constexpr bool kParser = true;
#else
constexpr bool kParser = false;
#endif

const std::string kSource = DUVRA_SOURCE_DIR;
const std::string kDriver = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua";
const std::string kScenarios = kSource + "/tests/interop/sipp/";
constexpr const char* kLocal = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";
constexpr int kWait = 8000;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_dir() {
  char pattern[] = "/tmp/duvra-hold-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

bool tools_present() {
  return kParser && !interop_find_program("sipp").empty() &&
         !interop_find_program("timeout").empty() && access(kDriver.c_str(), X_OK) == 0;
}

// duvra-ua with the notices it printed so far.
class Driver {
 public:
  bool start(const std::string& dir, std::vector<std::string> extra = {}) {
    setenv("DUVRA_ROOT", (dir + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir + "/run").c_str(), 1);
    std::vector<std::string> args = {"--local", kLocal};
    args.insert(args.end(), extra.begin(), extra.end());
    err_ = dir + "/duvra-ua.err";
    if (!interop_start(&p_, kDriver, args, err_)) return false;
    return wait("# ready", 10000);
  }
  // The first line not yet taken that starts with prefix, within the bound; lines before it
  // are taken too, so waits follow the order of the notices.
  bool wait(const std::string& prefix, int timeout_ms, std::string* line = nullptr) {
    for (; next_ < lines_.size(); ++next_) {
      if (lines_[next_].compare(0, prefix.size(), prefix) == 0) {
        if (line) *line = lines_[next_];
        ++next_;
        return true;
      }
    }
    std::vector<std::string> seen;
    std::string found;
    bool ok = interop_wait_line(&p_, prefix, timeout_ms, &found, &seen);
    lines_.insert(lines_.end(), seen.begin(), seen.end());
    if (ok) {
      if (seen.empty() || seen.back() != found) lines_.push_back(found);
      next_ = lines_.size();
      if (line) *line = found;
    } else {
      next_ = lines_.size();
    }
    return ok;
  }
  bool send(const std::string& line) { return interop_send_line(&p_, line); }
  std::string transcript() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out + "--- stderr\n" + read_file(err_);
  }
  int quit() {
    send("quit");
    if (!interop_wait_exit(&p_, 15000)) {
      interop_stop(&p_, 500);
      return -1;
    }
    return p_.exit_status;
  }
  ~Driver() {
    if (p_.pid > 0) interop_stop(&p_, 500);
  }

 private:
  InteropProcess p_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::string err_;
};

// sipp run in the background for one flow; its verdict once it ends by itself.
class Sipp {
 public:
  // role "uas": waits on address; "uac": calls duvra-ua. scenario: a file of
  // tests/interop/sipp, or "-sn uas" / "-sn uac" for sipp's built-in ones.
  bool start(const std::string& dir, const std::string& scenario, bool uac,
             const std::string& address = kPeer) {
    log_ = dir + "/sipp-" + address + ".msg";
    errors_ = dir + "/sipp-" + address + ".err";
    std::vector<std::string> args = {"25", interop_find_program("sipp")};
    if (uac) args.push_back(std::string(kLocal) + ":5060");
    if (scenario.rfind("-sn ", 0) == 0) {
      args.push_back("-sn");
      args.push_back(scenario.substr(4));
    } else {
      args.push_back("-sf");
      args.push_back(kScenarios + scenario);
    }
    std::vector<std::string> rest = {"-i", address, "-p", "5060", "-m", "1", "-nostdin",
                                     "-timeout", "20s", "-recv_timeout", "12000", "-s", "1003",
                                     "-d", "1000", "-trace_msg", "-message_file", log_,
                                     "-trace_err", "-error_file", errors_};
    args.insert(args.end(), rest.begin(), rest.end());
    return interop_start(&p_, interop_find_program("timeout"), args, dir + "/sipp.stderr");
  }
  int verdict(int timeout_ms = 22000) {
    if (!interop_wait_exit(&p_, timeout_ms)) {
      interop_stop(&p_, 500);
      return -1;
    }
    return p_.exit_status;
  }
  std::string log() const { return read_file(errors_) + "\n--- messages\n" + read_file(log_); }
  ~Sipp() {
    if (p_.pid > 0) interop_stop(&p_, 500);
  }

 private:
  InteropProcess p_;
  std::string log_, errors_;
};

class HoldInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tools_present()) GTEST_SKIP() << "sipp, timeout or duvra-ua missing";
    dir_ = temp_dir();
  }
  // After a flow: OPTIONS is still answered and no call slot is in use.
  void expect_idle(Driver* ua) {
    Sipp options;
    ASSERT_TRUE(options.start(dir_, "spine_options.xml", true));
    EXPECT_EQ(options.verdict(), 0) << options.log();
    ASSERT_TRUE(ua->send("calls"));
    std::string line;
    ASSERT_TRUE(ua->wait("# calls ", kWait, &line)) << ua->transcript();
    EXPECT_EQ(line, "# calls 0") << ua->transcript();
    EXPECT_EQ(ua->quit(), 0) << ua->transcript();
  }
  std::string dir_;
};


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

// A re-INVITE with no acceptable codec: 488, the refusal notice, and the dialog is closed
// with BYE rather than left open at the peer.
TEST_F(HoldInterop, RefusedReinviteEndsTheDialogWithBye) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  Sipp peer;
  ASSERT_TRUE(peer.start(dir_, "xfer_uac_reinvite_488.xml", true));
  ASSERT_TRUE(ua.wait("2145", kWait)) << ua.transcript();
  ASSERT_TRUE(ua.send("answer"));
  ASSERT_TRUE(ua.wait("2146", kWait)) << ua.transcript();
  EXPECT_TRUE(ua.wait("2168 source=1 method=4 status=488", kWait)) << ua.transcript();
  EXPECT_EQ(peer.verdict(), 0) << peer.log();
  expect_idle(&ua);
}

}  // namespace
