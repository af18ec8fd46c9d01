// duvra-ua and sipp as the call, hold and transfer interop tests drive them: duvra-ua on
// 127.0.0.2 with the notices it printed, sipp on 127.0.0.3 (or another loopback address) for
// one flow.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/interop.h"
#include "tests/support/udp_bound.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

namespace hold_xfer {

inline const std::string kSource = DUVRA_SOURCE_DIR;
inline const std::string kDriver = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-ua";
inline const std::string kScenarios = kSource + "/tests/interop/sipp/";
constexpr const char* kLocal = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";
constexpr int kWait = 8000;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a test's own copy of a file (a scenario with the values it checks filled in).
inline bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return out.good();
}

// duvra-ua with the notices it printed so far.
class Driver {
 public:
  // local: the instance's own loopback address (several instances take several folders).
  bool start(const std::string& dir, std::vector<std::string> extra = {},
             const std::string& local = kLocal) {
    setenv("DUVRA_ROOT", (dir + "/root").c_str(), 1);
    setenv("DUVRA_RUNTIME", (dir + "/run").c_str(), 1);
    std::vector<std::string> args = {"--local", local};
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
  pid_t pid() const { return p_.pid; }
  // Every notice line read so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }
  // The media-engine calls recorded so far (the lines of the "media" query).
  std::vector<std::string> media() {
    std::vector<std::string> out;
    if (!send("media")) return out;
    size_t from = lines_.size();
    if (!wait("# media end", 8000)) return out;
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].rfind("# media audio", 0) == 0 || lines_[i].rfind("# media video", 0) == 0)
        out.push_back(lines_[i]);
    return out;
  }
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

// Asks "calls" until the answer is `want`, for as long as a notice is waited for: a slot is
// freed right after its call's end notice, which a busy machine can hold up. The last
// answer is left in *line.
inline bool calls_become(Driver* ua, const std::string& want, std::string* line) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  for (int i = 0; i < 400 && std::chrono::steady_clock::now() < end; ++i) {
    if (!ua->send("calls") || !ua->wait("# calls ", kWait, line)) return false;
    if (*line == want) return true;
    usleep(50 * 1000);
  }
  return false;
}

// True once a UDP socket is bound to address:5060, within the bound: a UAS must listen
// before duvra-ua sends its INVITE, which is never retransmitted.
inline bool wait_bound(const std::string& address, int timeout_ms) {
  return duvra_test::wait_udp_bound(address, 5060, timeout_ms);
}

// sipp run in the background for one flow; its verdict once it ends by itself.
class Sipp {
 public:
  // role "uas": waits on address; "uac": calls duvra-ua. scenario: a file of
  // tests/interop/sipp, or "-sn uas" / "-sn uac" for sipp's built-in ones.
  // extra: further sipp options (for example "-cid_str" and a fixed Call-ID).
  // seconds: how long sipp may run in all (the scenario's longest waits must fit in it).
  bool start(const std::string& dir, const std::string& scenario, bool uac,
             const std::string& address = kPeer, const std::vector<std::string>& extra = {},
             int seconds = 20) {
    log_ = dir + "/sipp-" + address + ".msg";
    errors_ = dir + "/sipp-" + address + ".err";
    std::vector<std::string> args = {std::to_string(seconds + 5), interop_find_program("sipp")};
    if (uac) args.push_back(std::string(kLocal) + ":5060");
    if (scenario.rfind("-sn ", 0) == 0) {
      args.push_back("-sn");
      args.push_back(scenario.substr(4));
    } else {
      args.push_back("-sf");
      // A scenario the test wrote itself comes with its absolute path.
      args.push_back(scenario.rfind("/", 0) == 0 ? scenario : kScenarios + scenario);
    }
    std::vector<std::string> rest = {"-i", address, "-p", "5060", "-m", "1", "-nostdin",
                                     "-timeout", std::to_string(seconds) + "s", "-recv_timeout", "12000", "-s", "1003",
                                     "-d", "1000", "-trace_msg", "-message_file", log_,
                                     "-trace_err", "-error_file", errors_};
    args.insert(args.end(), rest.begin(), rest.end());
    args.insert(args.end(), extra.begin(), extra.end());
    if (!interop_start(&p_, interop_find_program("timeout"), args, dir + "/sipp.stderr")) return false;
    // A UAS must listen before duvra-ua sends to it: on a busy machine sipp can take
    // seconds to bind, and duvra-ua sends each request once, so an INVITE sent before the
    // bind would be lost for good.
    return uac || wait_bound(address, 10000);
  }
  int verdict(int timeout_ms = 22000) {
    if (!interop_wait_exit(&p_, timeout_ms)) {
      interop_stop(&p_, 500);
      return -1;
    }
    return p_.exit_status;
  }
  std::string log() const { return read_file(errors_) + "\n--- messages\n" + read_file(log_); }
  std::string messages() const { return read_file(log_); }
  ~Sipp() {
    if (p_.pid > 0) interop_stop(&p_, 500);
  }

 private:
  InteropProcess p_;
  std::string log_, errors_;
};

// A flow of duvra-ua against sipp: skipped when the tools are missing, with its own folder
// for logs (removed after the test, kept when it failed) and the check that ends every flow.
class SippFlowTest : public ::testing::Test {
 protected:
  explicit SippFlowTest(std::string prefix = "duvra-hold") : prefix_(std::move(prefix)) {}
  void SetUp() override {
    DUVRA_NEED_PROGRAM("sipp");
    DUVRA_NEED_PROGRAM("timeout");
    DUVRA_NEED(access(kDriver.c_str(), X_OK) == 0, "duvra-ua (" << kDriver << ")");
    temp_.Make(prefix_);
  }
  // After a flow: OPTIONS is still answered and no call slot is in use. The ended notice
  // comes from the handler and the slot is freed right after it, so the count is asked again
  // for a bounded while.
  void expect_idle(Driver* ua) {
    Sipp options;
    ASSERT_TRUE(options.start(dir_, "spine_options.xml", true));
    EXPECT_EQ(options.verdict(), 0) << options.log();
    std::string line;
    EXPECT_TRUE(calls_become(ua, "# calls 0", &line)) << line << "\n" << ua->transcript();
    EXPECT_EQ(ua->quit(), 0) << ua->transcript();
  }
  std::string prefix_;
  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
};

}  // namespace hold_xfer
