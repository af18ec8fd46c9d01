// A new user's first start and first calls: exactly what make run builds (its run-build
// step), in a fresh build folder, and the phone started from there on a host of its own with a
// fresh device root and its account given by that build's duvra-reg. Communication must start:
// the phone loads everything it needs at run time from the one build (no "Cannot load DIL
// DLL!"), and the build gives no compiler warning. Then it registers at kamailio on the hub
// (the test configuration's registrar, GRUU as the registrar ships it), calls another phone
// (this build's duvra, registered there too) by its user name and is called by it; each call
// is answered and carries speech both ways: each phone's recording of what it played holds the
// other's tone, at its frequency and at the level a call plays at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "os/wave/audio_files.h"
#include "app/state.h"
#include "os/user/window.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/played_files.h"
#include "tests/support/interop.h"
#include "tests/support/phone_peer.h"
#include "tests/support/temp_root.h"
#include "tests/support/tone_share.h"
#include "tests/support/veth_net.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAddressTest = "10.0.9.2";
constexpr const char* kAddressHub = "10.0.9.1";
constexpr int kToneNew = 600;    // what the new user's phone hears from its microphone
constexpr int kToneOther = 1400;  // the other phone's
// A captured tone has an amplitude of 16384 (RMS 11585).
constexpr double kToneRms = 16384.0 / 1.4142135623730951;

std::string Tail(const std::string& path, size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

bool WaitFor(const std::function<bool()>& cond, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

// What a phone wrote to standard error from byte `from` on (a headless phone writes each
// status text there), and its length now.
std::string LogSince(const PhonePeer& p, size_t from) {
  std::ifstream in(p.log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return from < text.size() ? text.substr(from) : std::string();
}
size_t LogMark(const PhonePeer& p) {
  std::error_code error;
  const auto size = std::filesystem::file_size(p.log, error);
  return error ? 0 : static_cast<size_t>(size);
}
bool StatusSeen(const PhonePeer& p, size_t from, const std::string& status) {
  return LogSince(p, from).find("status: " + status) != std::string::npos;
}

// The 16-bit mono samples of a phone's recording of its call `call` (1, 2, ...: each call has
// a file of its own), as far as written.
std::vector<int16_t> Played(const PhonePeer& p, int call) {
  return duvra_test::wav_file_samples(duvra_test::played_file(p.played, call));
}

// The RMS of every 20 ms block from sample `from` on that holds the tone (loud, and most of its
// energy at the tone's frequency).
std::vector<double> ToneBlocks(const std::vector<int16_t>& played, size_t from, double hz) {
  constexpr size_t kBlock = 160;
  std::vector<double> levels;
  for (size_t at = from; at + kBlock <= played.size(); at += kBlock) {
    double energy = 0;
    for (size_t i = 0; i < kBlock; ++i) energy += double(played[at + i]) * played[at + i];
    const double rms = std::sqrt(energy / kBlock);
    if (rms >= 300 && duvra_test::tone_share(&played[at], kBlock, hz) > 0.8) levels.push_back(rms);
  }
  return levels;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What an OPTIONS for the user at the proxy gets from the test's address: relayed to the
// user's phone when it is registered there, kamailio's own 404 when not.
int OptionsStatusAt(const char* user) {
  duvra_test::UdpProbe probe;
  if (!probe.open(kAddressTest)) return -1;
  const std::string branch = "z9hG4bK-" + std::to_string(Clock::now().time_since_epoch().count());
  const std::string request = std::string("OPTIONS sip:") + user + "@" + kAddressHub + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                              kAddressTest + ":" + std::to_string(probe.local_port()) + ";branch=" + branch +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + kAddressTest + ">;tag=p1\r\nTo: <sip:" +
                              user + "@" + kAddressHub + ">\r\nCall-ID: " + branch +
                              "@probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  if (!probe.send_to(request, kAddressHub, 5060)) return -1;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    const int status = duvra_test::sip_status_of(probe.receive(500));
    if (status >= 200) return status;
  }
  return 0;
}

// One call from `caller` to `callee` by the callee's user name through kamailio, answered by
// the callee's TALK key, with speech both ways; the caller hangs up. Each phone's recording
// must hold the other's tone for a second at least, at the frequency captured there and at
// half the captured level, steadily, in the file of this call (`call_at_caller`-th at the caller,
// `call_at_callee`-th at the callee).
void CallWithSpeech(PhonePeer* caller, PhonePeer* callee, int call_at_caller, int call_at_callee) {
  SCOPED_TRACE(caller->user + " calls " + callee->user);
  const size_t caller_log = LogMark(*caller), callee_log = LogMark(*callee);
  ASSERT_TRUE(phone_peer_second_start(*caller, {"-i", callee->user}));
  ASSERT_TRUE(WaitFor([&] { return StatusSeen(*callee, callee_log, "caller: "); }, 30000))
      << "the call did not ring\n" << LogSince(*caller, caller_log) << "\n" << LogSince(*callee, callee_log);
  ASSERT_TRUE(phone_peer_post(*callee, os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP));
  ASSERT_TRUE(WaitFor([&] { return StatusSeen(*caller, caller_log, "called: " + callee->user); }, 30000))
      << "not answered\n" << LogSince(*caller, caller_log) << "\n" << LogSince(*callee, callee_log);
  // Each call's file holds that call alone: its tones are counted from its beginning.
  const size_t at_caller = 0, at_callee = 0;
  const auto Played = [&](const PhonePeer& p) {
    return ::Played(p, &p == caller ? call_at_caller : call_at_callee);
  };
  // A second of each side's tone, then a second more to measure.
  EXPECT_TRUE(WaitFor([&] { return ToneBlocks(Played(*caller), at_caller, callee->tone_hz).size() >= 100; }, 30000))
      << callee->user << "'s tone at " << caller->user << ": "
      << ToneBlocks(Played(*caller), at_caller, callee->tone_hz).size() << " blocks";
  EXPECT_TRUE(WaitFor([&] { return ToneBlocks(Played(*callee), at_callee, caller->tone_hz).size() >= 100; }, 30000))
      << caller->user << "'s tone at " << callee->user << ": "
      << ToneBlocks(Played(*callee), at_callee, caller->tone_hz).size() << " blocks";
  for (const auto& [phone, from, hz] : {std::tuple{caller, at_caller, callee->tone_hz},
                                       std::tuple{callee, at_callee, caller->tone_hz}}) {
    const std::vector<double> levels = ToneBlocks(Played(*phone), from, hz);
    if (levels.size() < 50) continue;  // reported above
    // Played at the level a call plays at: the sender keeps a steady tone at its level and
    // the default volume plays what arrives 6 dB below it (within 3 dB), the same in the
    // second half as in the first (a gain that creeps up or a reducer that takes the tone for
    // noise shows there).
    const double gain_db = 20 * std::log10(Median(levels) / kToneRms);
    const std::vector<double> first(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2));
    const std::vector<double> last(levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    EXPECT_NEAR(gain_db, -6.0, 3.0) << phone->user << " plays " << hz << " Hz at RMS " << Median(levels);
    EXPECT_NEAR(20 * std::log10(Median(last) / Median(first)), 0.0, 2.0)
        << phone->user << " plays " << hz << " Hz at RMS " << Median(first) << ", then " << Median(last);
    std::printf("%s plays %d Hz at %.1f dB of the captured tone (RMS %.0f, then %.0f)\n", phone->user.c_str(), hz,
                gain_db, Median(first), Median(last));
    // Its own tone does not come back to it: what it plays is the other side.
    const int own = phone == caller ? caller->tone_hz : callee->tone_hz;
    EXPECT_LT(ToneBlocks(Played(*phone), from, own).size(), levels.size() / 10) << phone->user << " hears itself";
  }
  const size_t caller_end = LogMark(*caller), callee_end = LogMark(*callee);
  ASSERT_TRUE(phone_peer_second_start(*caller, {"-h"}));
  EXPECT_TRUE(WaitFor([&] { return StatusSeen(*caller, caller_end, "ready to connect"); }, 30000))
      << LogSince(*caller, caller_end);
  EXPECT_TRUE(WaitFor([&] { return StatusSeen(*callee, callee_end, "ready to connect"); }, 30000))
      << LogSince(*callee, callee_end);
}

TEST(MakeRun, FreshBuildRegistersAtKamailioAndCallsAnotherPhoneBothWays) {
  for (const char* tool : {"make", "cmake", "ninja", "timeout", "kamailio"})
    ASSERT_FALSE(interop_find_program(tool).empty()) << tool << " is missing (scripts/install-deps.sh installs it)";
  std::string why;
  ASSERT_TRUE(veth_net_entered() || veth_net_enter(&why)) << why;
  TempRoot temp;

  // The build folder lies under this build's folder, so a compiler cache configured for the
  // tree serves it; it is made afresh on every run.
  const std::string fresh = std::string(DUVRA_BINARY_DIR) + "/make-run-fresh";
  std::error_code error;
  std::filesystem::remove_all(fresh, error);
  ASSERT_FALSE(error) << fresh << ": " << error.message();
  const std::string build_log = temp.root() + "/../make-run.log";
  // Everything the build prints (the compilers' warnings come on standard output) goes to
  // its log, and the pipe of its standard output stays empty, so it never fills and holds the
  // build up.
  InteropProcess make;
  ASSERT_TRUE(interop_start(&make, "/bin/sh",
                            {"-c", "exec \"$0\" \"$@\" 1>&2", interop_find_program("timeout"), "2400",
                             interop_find_program("make"), "-C", DUVRA_SOURCE_DIR, "run-build", "RUN_BUILD=" + fresh},
                            build_log));
  ASSERT_TRUE(interop_wait_exit(&make, 2450 * 1000)) << Tail(build_log, 4000);
  ASSERT_EQ(make.exit_status, 0) << Tail(build_log, 4000);
  {
    // The optimised build of the phone is as free of warnings as the test build.
    std::ifstream in(build_log);
    std::string line, warnings;
    size_t steps = 0;
    while (std::getline(in, line)) {
      if (line.find("warning:") != std::string::npos && warnings.size() < 4000) warnings += line + "\n";
      if (line.find("Linking CXX executable bin/duvra") != std::string::npos) ++steps;
    }
    EXPECT_TRUE(warnings.empty()) << warnings;
    EXPECT_GT(steps, 0u) << "the build's own output is not in its log: " << Tail(build_log, 2000);
  }

  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", std::string(kAddressTest) + "/24"}, {"peer0", "", ""}));
  // The new user's phone: the fresh build, a fresh device root, its account through duvra-reg.
  PhonePeer phone;
  phone.bin = fresh + "/bin";
  phone.post_bin = std::string(DUVRA_BINARY_DIR) + "/bin";  // the test's key presses and close
  phone.folder = temp.root() + "/../phone";
  phone.user = "1004";
  phone.tone_hz = kToneNew;
  phone.adapter = {"eth0", "02:00:00:0a:09:03", "10.0.9.3/24"};
  ASSERT_TRUE(phone_peer_host_add(&phone, &why)) << why;
  ASSERT_EQ(veth_run({interop_find_program("ip"), "link", "set", "peer0", "master", VETH_HUB_BRIDGE}), 0);
  ASSERT_TRUE(veth_wait_running("eth0", true));
  ASSERT_TRUE(veth_addr_add(VETH_HUB_BRIDGE, std::string(kAddressHub) + "/24"));
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam, {"TEST_USERS=\"^(1004|1005)$\""}, "", 10000, kAddressHub))
      << duvra_test::kamailio_log(kam);

  const bool started = phone_peer_start(&phone, kAddressHub, duvra_test::KAMAILIO_DEFAULT_PASSWORD, kAddressTest, &why);
  const std::string log = phone_peer_log(phone);
  EXPECT_TRUE(started) << why;
  EXPECT_EQ(log.find("Cannot load DIL DLL!"), std::string::npos) << log;
  EXPECT_EQ(log.find("error: initializing communication!"), std::string::npos) << log;

  // The other phone: this build's phone program on a host of its own.
  PhonePeer other;
  other.bin = std::string(DUVRA_BINARY_DIR) + "/bin";
  other.folder = temp.root() + "/../other";
  other.user = "1005";
  other.tone_hz = kToneOther;
  other.adapter = {"eth0", "02:00:00:0a:09:04", "10.0.9.4/24"};
  if (started) {
    ASSERT_TRUE(phone_peer_host_add(&other, &why)) << why;
    ASSERT_TRUE(phone_peer_start(&other, kAddressHub, duvra_test::KAMAILIO_DEFAULT_PASSWORD, kAddressTest, &why))
        << why;
    EXPECT_TRUE(WaitFor([] { const int s = OptionsStatusAt("1004"); return s > 0 && s != 404; }, 60000))
        << "the new phone did not register\n" << phone_peer_log(phone) << duvra_test::kamailio_log(kam);
    EXPECT_TRUE(WaitFor([] { const int s = OptionsStatusAt("1005"); return s > 0 && s != 404; }, 60000))
        << "the other phone did not register\n" << phone_peer_log(other) << duvra_test::kamailio_log(kam);
    if (!HasFailure()) CallWithSpeech(&phone, &other, 1, 1);
    // Each phone's first call is a file of its own, which the second call leaves as it is.
    const std::vector<int16_t> first_at_phone = Played(phone, 1), first_at_other = Played(other, 1);
    if (!HasFailure()) CallWithSpeech(&other, &phone, 2, 2);
    EXPECT_EQ(Played(phone, 1), first_at_phone) << "the second call wrote into the first call's file";
    EXPECT_EQ(Played(other, 1), first_at_other) << "the second call wrote into the first call's file";
    for (const PhonePeer* p : {&phone, &other}) {
      os::audiofiles::WavData wav;
      std::string error;
      for (int call = 1; call <= 2; ++call)
        EXPECT_TRUE(os::audiofiles::read_wav(duvra_test::played_file(p->played, call), &wav, &error)) << error;
    }
    // Both calls went through the registrar's proxy.
    EXPECT_GE(duvra_test::kamailio_requests(kam, "INVITE").size(), 2u) << duvra_test::kamailio_log(kam);
  }
  EXPECT_TRUE(phone_peer_stop(&other)) << "the other phone did not end on WM_CLOSE:\n" << phone_peer_log(other);
  EXPECT_TRUE(phone_peer_stop(&phone)) << "the phone did not end on WM_CLOSE:\n" << phone_peer_log(phone);
  veth_link_del("eth0");
  if (!HasFailure()) std::filesystem::remove_all(fresh, error);
}

}  // namespace
