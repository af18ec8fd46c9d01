// Long runs of duvra-ua against sipp: 1,000 calls placed back to back with no pause (each
// placed the moment the previous one's end is printed) and 1,000 incoming calls answered as
// they ring. No call may be lost or ended by this side on its own, and the memory the driver
// holds stays flat (within 1 MB) after the first hundred calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/interop.h"
#include "tests/ua/hold_xfer_peers.h"

namespace {

using namespace hold_xfer;

int call_count() {
  const char* text = std::getenv("DUVRA_STRESS_CALLS");
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 1000;
}

// The memory a process holds for itself, in kB: the resident pages of its mappings (-1 when
// unreadable). Under ThreadSanitizer (the driver is built as this test is) the runtime's own
// regions are left out: its shadow and metadata, and the event trace of each thread, a ring
// of fixed size (1 MB by default) whose pages become resident as the thread runs, so it grows
// over the first several hundred calls whatever the program keeps. The runtime maps all of
// them without reserve (MAP_NORESERVE, "nr" in smaps), which nothing of the program is then:
// its heap comes from the runtime's allocator, its stacks and files are mapped plainly.
// Other builds count every resident page (VmRSS), the AddressSanitizer shadow included.
long resident_kb(pid_t pid) {
#if defined(__SANITIZE_THREAD__)
  constexpr bool kLeaveOutUnreserved = true;
#else
  constexpr bool kLeaveOutUnreserved = false;
#endif
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  long total = 0, mapping = 0;
  bool any = false;
  while (std::getline(in, line)) {
    if (line.rfind("Rss:", 0) == 0) {
      mapping = std::atol(line.c_str() + 4);
    } else if (line.rfind("VmFlags:", 0) == 0) {
      // The last line of a mapping's entry.
      std::istringstream flags(line.substr(8));
      bool unreserved = false;
      for (std::string flag; flags >> flag;) unreserved = unreserved || flag == "nr";
      if (!(kLeaveOutUnreserved && unreserved)) total += mapping;
      mapping = 0;
      any = true;
    }
  }
  return any ? total : -1;
}

class CallsStress : public SippFlowTest {
 protected:
  CallsStress() : SippFlowTest("duvra-stress") {}
  void SetUp() override {
    SippFlowTest::SetUp();
    // Freed memory is handed back at once, so the resident size shows what the driver keeps.
    setenv("ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0", 1);
  }
  void TearDown() override { unsetenv("ASAN_OPTIONS"); }
  // sipp's built-in scenario for many calls, one at a time, on loopback.
  bool start_sipp(InteropProcess* p, const std::string& role, bool uac, int calls) {
    std::vector<std::string> args = {"600", interop_find_program("sipp")};
    if (uac) args.push_back(std::string(kLocal) + ":5060");
    std::vector<std::string> rest = {"-sn", role, "-i", kPeer, "-p", "5060", "-m",
                                     std::to_string(calls), "-l", "1", "-r", "1000", "-d", "0",
                                     "-nostdin", "-recv_timeout", "10000", "-timeout", "590s",
                                     "-trace_err", "-error_file", dir_ + "/sipp-" + role + ".err"};
    args.insert(args.end(), rest.begin(), rest.end());
    return interop_start(p, interop_find_program("timeout"), args, dir_ + "/sipp.stderr");
  }
};

TEST_F(CallsStress, ThousandCallsPlacedBackToBack) {
  InteropProcess sipp;
  int calls = call_count();
  ASSERT_TRUE(start_sipp(&sipp, "uas", false, calls));
  ASSERT_TRUE(wait_bound(kPeer, 5000));
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  long after_hundred = -1;
  for (int i = 0; i < calls; ++i) {
    ASSERT_TRUE(ua.send("call 1234@127.0.0.3"));
    ASSERT_TRUE(ua.wait("2146 uri=1234@127.0.0.3", kWait)) << "call " << i;
    ASSERT_TRUE(ua.send("hangup"));
    ASSERT_TRUE(ua.wait("2148", kWait)) << "call " << i;
    if (i == 99) after_hundred = resident_kb(ua.pid());
  }
  long at_end = resident_kb(ua.pid());
  // Every call was answered by sipp and ended by the hang-up: sipp counts them all as
  // successful and none failed (a CANCEL of its own call would fail one).
  EXPECT_TRUE(interop_wait_exit(&sipp, 30000));
  EXPECT_EQ(sipp.exit_status, 0) << read_file(dir_ + "/sipp-uas.err");
  if (calls >= 200) {
    ASSERT_GT(after_hundred, 0);
    EXPECT_LE(at_end - after_hundred, 1024) << after_hundred << " kB -> " << at_end << " kB";
  }
  interop_stop(&sipp, 500);
  expect_idle(&ua);
}

TEST_F(CallsStress, ThousandIncomingCallsAnswered) {
  Driver ua;
  ASSERT_TRUE(ua.start(dir_)) << ua.transcript();
  InteropProcess sipp;
  int calls = call_count();
  ASSERT_TRUE(start_sipp(&sipp, "uac", true, calls));
  long after_hundred = -1;
  for (int i = 0; i < calls; ++i) {
    ASSERT_TRUE(ua.wait("2145", kWait)) << "call " << i;
    ASSERT_TRUE(ua.send("answer"));
    ASSERT_TRUE(ua.wait("2148", kWait)) << "call " << i;
    if (i == 99) after_hundred = resident_kb(ua.pid());
  }
  long at_end = resident_kb(ua.pid());
  EXPECT_TRUE(interop_wait_exit(&sipp, 30000));
  EXPECT_EQ(sipp.exit_status, 0) << read_file(dir_ + "/sipp-uac.err");
  if (calls >= 200) {
    ASSERT_GT(after_hundred, 0);
    EXPECT_LE(at_end - after_hundred, 1024) << after_hundred << " kB -> " << at_end << " kB";
  }
  interop_stop(&sipp, 500);
  expect_idle(&ua);
}

}  // namespace
