// Calls of the whole phone against real peers, in network namespaces the test makes.
//
// Phone A is the phone's entry run in this process (its status line, call state and call log
// are watched directly); its adapter eth0 (10.0.9.2) is joined to the hub bridge. Phones B
// (10.0.9.3) and C (10.0.9.4) are the program bin/duvra, each in a namespace of its own with
// its own device root and runtime folder (tests/support/phone_peer.h); the test presses their
// keys by posting the window commands the keypad posts and hands them requests by second
// starts (-i, -h). Each captures a tone (A 1000 Hz, B 600 Hz, C 1400 Hz) and records what it
// plays into a WAV file.
//
//  - Two phones call each other directly (by address; both registered at kamailio):
//    ringing, answer, speech both ways, hang-up from either side (the far side is free
//    again: a new call rings there), and a ringing call cancelled by its caller or declined
//    by the callee is logged as missed.
//  - Without a registrar (registration off, direct dialling): A's call to B's address.
//  - The same through kamailio on the hub (10.0.9.1): both register, call each other by
//    user name, and each INVITE and BYE passes the proxy.
//  - SIP status texts: phone A, registered at kamailio, calls sipp scenarios that answer
//    with one final status each; the status line shows its title and text.
//  - Hold and resume from either side's hold key, touch tones both ways, through kamailio.
//  - Blind and attended transfer by A of its call with B to C, through kamailio: B and C end
//    up talking, A's calls end, and A's screen shows the transfer's texts.
//  - A calls baresip (on a host of its own, 10.0.9.5) and baresip calls A, without a
//    registrar: each side's tone is in the other's recording (baresip's sndfile module).
//  - "Done" in Options registers once at kamailio: registered before, and on a first start
//    without a registrar while a failed registration waits to be tried again.
//  - Key presses sent as RFC 2833 telephone events: tshark on baresip's side of the hub
//    decodes each key's event with its code, marker, timestamp and duration.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/calllog.h"
#include "app/comm/comm.h"
#include "app/dialog_templates.h"
#include "app/entry.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/wave/audio_files.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/registry.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/played_files.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/dtmf_find.h"
#include "tests/support/phone_entry.h"
#include "tests/support/interop.h"
#include "tests/support/phone_peer.h"
#include "tests/support/temp_root.h"
#include "tests/support/tone_share.h"
#include "tests/support/ui_driver.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAddressA = "10.0.9.2";
constexpr const char* kAddressB = "10.0.9.3";
constexpr const char* kAddressC = "10.0.9.4";
constexpr const char* kAddressBaresip = "10.0.9.5";
constexpr const char* kSippAddress = "127.0.0.10";
constexpr double kToneA = 1000.0;
constexpr double kToneB = 600.0;
constexpr double kToneC = 1400.0;
constexpr double kToneBaresip = 440.0;  // baresip's sine source

std::string status_scenario(int code, const char* reason);
bool seen_starting(size_t from, const std::u16string& front);

const auto wait_for = duvra_test::phone_wait_for;
const auto mark = duvra_test::status_mark;
const auto seen_since = duvra_test::status_seen_since;
const auto wait_text = duvra_test::status_wait;
using duvra_test::status_log;

// No call, and the last call's sound has stopped: the call's end is shown before its media
// thread has closed the devices, and until then a new sound (the next call's ring) would still
// go into the ended call's playback file.
bool idle() {
  return g_app.call.dialling.load() == 0 && g_app.call.connected.load() == 0 && g_app.call.hanging_up.load() == 0 &&
         g_app.call.incoming_kind.load() == 0 && g_app.call.media_idle.load() == 1;
}


// What a phone played into its recording, call after call (each call has a file of its own;
// they are read one after the other, so a position marked before a hold or a new call still
// counts on from there).
std::vector<int16_t> wav_samples(const std::string& path) { return duvra_test::played_in_order(path); }

// 20 ms blocks of the recording from sample `from` on that are loud and hold the tone.
size_t tonal_blocks(const std::vector<int16_t>& played, size_t from, double hz, unsigned rate = 8000) {
  const size_t block = rate / 50;
  size_t n = 0;
  for (size_t at = from; block > 0 && at + block <= played.size(); at += block) {
    double energy = 0;
    for (size_t i = 0; i < block; ++i) energy += double(played[at + i]) * played[at + i];
    if (energy / block >= 1e4 && duvra_test::tone_share(&played[at], block, hz, rate) > 0.8) ++n;
  }
  return n;
}

// 20 ms blocks of the recording from sample `from` on that are loud, whatever they hold.
size_t loud_blocks(const std::vector<int16_t>& played, size_t from) {
  size_t n = 0;
  for (size_t at = from; at + 160 <= played.size(); at += 160) {
    double energy = 0;
    for (size_t i = 0; i < 160; ++i) energy += double(played[at + i]) * played[at + i];
    if (energy / 160 >= 1e4) ++n;
  }
  return n;
}

std::string program_dir() { return std::string(DUVRA_BINARY_DIR) + "/bin"; }

// What a phone plays into its WAV recording from a mark on. The recording only grows while
// the phone's audio runs (a held call stops it); a call, or a session restarted after a hold,
// writes a file of its own, read on after the earlier ones.
struct Recording {
  std::string path;
  size_t at = 0;

  void mark() { at = wav_samples(path).size(); }
  std::vector<int16_t> fresh() const {
    std::vector<int16_t> all = wav_samples(path);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(at, all.size())), all.end()};
  }
  // Waits until `count` samples were played since the mark.
  bool played(size_t count, int timeout_ms) const {
    return wait_for([&] { return fresh().size() >= count; }, timeout_ms);
  }
  // Waits until the tone filled `blocks` 20 ms blocks since the mark.
  bool heard(double hz, size_t blocks, int timeout_ms) const {
    return wait_for([&] { return tonal_blocks(fresh(), 0, hz) >= blocks; }, timeout_ms);
  }
  // True when the recording stood still (at most 100 ms more) while it was watched for
  // `watch_ms`: a running playback adds the whole span (8 samples a millisecond).
  bool stands_still(int watch_ms) {
    mark();
    return !wait_for([&] { return fresh().size() > 800; }, watch_ms);
  }
};

class PhoneCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_entered() || veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    // A's adapter comes first in the adapter table, before the hub bridge exists.
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", std::string(kAddressA) + "/24"}, {"peer0", "", ""}));
    ASSERT_TRUE(veth_addr_add("lo", std::string(kSippAddress) + "/32"));
    root_.SetEnv("DUVRA_HEADLESS", "1");
    root_.SetEnv("DUVRA_AUDIO", "wav");
    root_.SetEnv("DUVRA_AUDIO_CAPTURE", "tone:1000");
    played_a_ = root_.root() + "/../played_a.wav";
    root_.SetEnv("DUVRA_AUDIO_PLAYBACK", played_a_.c_str());
    duvra_test::status_reset();
  }

  void TearDown() override {
    baresip_stop(&baresip_);
    if (baresip_host_.holder > 0) veth_host_remove(&baresip_host_);
    for (PhonePeer* far : {&b_, &c_})
      if (!phone_peer_stop(far))
        ADD_FAILURE() << "phone " << far->user << " did not end on WM_CLOSE:\n" << phone_peer_log(*far);
    veth_link_del("eth0");
  }

  // Phone A's settings: direct dialling without a registrar, or registered at kamailio
  // (on loopback, or at the address given).
  void settings_a(bool registered, const char16_t* registrar = u"127.0.0.1") {
    qxFirstRunInstall();
    auto text = [](const char16_t* name, const std::u16string& value) {
      qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value.c_str());
    };
    auto number = [](const char16_t* name, uint32_t value) {
      qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value);
    };
    text(u"szUserName", u"1003");
    text(u"szUserAlias1", u"1003");
    text(u"SIPreg1", registrar);
    text(u"SIPproxy1", registrar);
    number(u"dwSIPproxyRegNum", 1);
    number(u"dwSIPproxyAddrNum", 1);
    number(u"bSIPoutproxyEna", 0);
    text(u"szSIPportReg", u"5060");
    text(u"szSIPportProxy", u"5060");
    text(u"szSIPttl", u"600");
    number(u"bSIPregEna", registered ? 1 : 0);
    number(u"bSIPdirectDial", registered ? 0 : 1);
    number(u"dwRTPtimeout", 5);
    if (registered) text(u"szSIPpwd", os::Widen(duvra_test::KAMAILIO_DEFAULT_PASSWORD));
    if (aec_off_) number(u"bUseAEC", 0);
    os::RegFlush();
  }

  // A far phone on its own host, joined with A's adapter to the hub bridge.
  void far_host_add(PhonePeer* far, const char* user, const char* mac, const char* address, int tone_hz) {
    far->bin = program_dir();
    far->folder = root_.root() + "/../phone_" + user;
    far->user = user;
    far->adapter = {"eth0", mac, std::string(address) + "/24"};
    far->tone_hz = tone_hz;
    std::string why;
    ASSERT_TRUE(phone_peer_host_add(far, &why)) << why;
    join_hub();
  }

  // A's adapter joins the hub bridge, which the first host made.
  void join_hub() {
    ASSERT_EQ(veth_run({interop_find_program("ip"), "link", "set", "peer0", "master", VETH_HUB_BRIDGE}), 0);
    ASSERT_TRUE(veth_wait_running("eth0", true));
  }

  // baresip as its users run it, on a host of its own (10.0.9.5) on the hub: account
  // "bob" without registration, G.711, its sine source (440 Hz) as its microphone, answering
  // at once, with its sndfile module recording what it decodes into baresip_snd_ and a UDP
  // console for its menu commands.
  void start_baresip() {
    std::string why;
    ASSERT_TRUE(veth_host_add(&baresip_host_, {"eth0", "02:00:00:0a:09:05", std::string(kAddressBaresip) + "/24"}, &why))
        << why;
    join_hub();
    if (HasFatalFailure()) return;
    baresip_snd_ = root_.root() + "/../baresip_snd";
    std::filesystem::create_directories(baresip_snd_);
    BaresipOptions options;
    options.address = kAddressBaresip;
    options.user = "bob";
    options.codecs = "PCMU,PCMA";
    options.audio_source = "ausine,440";
    options.console_port = 5555;
    options.ready_ms = 30000;
    options.extra_config = "module\t\t\tsndfile.so\nsnd_path\t\t" + baresip_snd_ + "\n";
    // nsenter into the host's namespace, which then runs baresip in its own process.
    options.launcher = veth_host_argv(baresip_host_, "", {});
    options.launcher.pop_back();
    ASSERT_TRUE(baresip_start(options, &baresip_)) << "baresip did not start";
  }

  // How often the text stands in baresip's log.
  int baresip_count(const std::string& text) {
    const std::string log = baresip_log(baresip_);
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos && n < 1000; at = log.find(text, at + text.size())) ++n;
    return n;
  }

  // The first channel of baresip's recording of what it decoded in its last call (sndfile's
  // "-dec.wav"), with its rate; every recording is removed once read, so the next call's
  // stands alone.
  std::vector<int16_t> baresip_heard(unsigned* rate) {
    std::vector<int16_t> left;
    *rate = 0;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(baresip_snd_, error)) files.push_back(entry.path());
    for (const auto& path : files) {
      const std::string name = path.filename().string();
      os::audiofiles::WavData wav;
      std::string why;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0 &&
          os::audiofiles::read_wav(path.string(), &wav, &why) && wav.channels > 0) {
        *rate = wav.rate;
        for (size_t i = 0; i < wav.samples.size(); i += wav.channels) left.push_back(wav.samples[i]);
      }
      std::filesystem::remove(path, error);
    }
    return left;
  }

  // Phone B's host (10.0.9.3).
  void host_b_add() { far_host_add(&b_, "1004", "02:00:00:0a:09:03", kAddressB, static_cast<int>(kToneB)); }

  // kamailio on the hub (10.0.9.1), where both hosts reach it, for users 1003 (A), 1004 (B)
  // and 1005 (C); A's settings and phone B started, both registering there; waits for B's
  // binding.
  void start_kamailio_on_hub() {
    host_b_add();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(veth_addr_add(VETH_HUB_BRIDGE, "10.0.9.1/24"));
    ASSERT_TRUE(duvra_test::kamailio_start(&kam_, {"TEST_USERS=\"^(1003|1004|1005)$\""}, "", 10000, "10.0.9.1"))
        << duvra_test::kamailio_log(kam_);
    settings_a(true, u"10.0.9.1");
    start_b("10.0.9.1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([] { return options_status_at("10.0.9.1", "1004") != 404; }, 60000))
        << "B registered" << duvra_test::kamailio_log(kam_);
  }

  // Phone C (1005, 10.0.9.4, a 1400 Hz tone), registered at kamailio on the hub; waits for
  // its binding.
  void start_c() {
    far_host_add(&c_, "1005", "02:00:00:0a:09:04", kAddressC, static_cast<int>(kToneC));
    if (HasFatalFailure()) return;
    std::string why;
    ASSERT_TRUE(phone_peer_start(&c_, "10.0.9.1", duvra_test::KAMAILIO_DEFAULT_PASSWORD, kAddressA, &why)) << why;
    ASSERT_TRUE(wait_for([] { return options_status_at("10.0.9.1", "1005") != 404; }, 60000))
        << "C registered" << duvra_test::kamailio_log(kam_);
  }

  // Phone B on its host as user 1004, capturing a 600 Hz tone: direct dialling, or
  // registered at the registrar; waits until its user agent answers an OPTIONS.
  void start_b(const char* registrar = nullptr) {
    if (b_.host.holder <= 0) host_b_add();
    if (HasFatalFailure()) return;
    std::string why;
    if (aec_off_) b_.settings = {{"bUseAEC", "0"}};
    ASSERT_TRUE(phone_peer_start(&b_, registrar != nullptr ? registrar : "", duvra_test::KAMAILIO_DEFAULT_PASSWORD,
                                 kAddressA, &why))
        << why;
    played_b_ = b_.played;
  }

  // The tail of what phone B wrote to its standard error.
  std::string b_log() { return phone_peer_log(b_); }

  // What an OPTIONS for the user at the proxy gets: relayed when the user is registered
  // there, the proxy's own 404 when not.
  static int options_status_at(const char* proxy, const char* user) {
    return duvra_test::registrar_options_status(proxy, user, kAddressA);
  }

  // A window command posted to phone B, as its keypad would post it.
  bool b_post(unsigned message, long wParam, long lParam) { return phone_peer_post(b_, message, wParam, lParam); }

  // A second start of phone B with the arguments (the running B acts on them).
  bool b_second_start(const std::vector<std::string>& args) { return phone_peer_second_start(b_, args); }

  // Phone A dials the number as the hand-over of a second start does (a hidden window
  // holding the number, sent with QXM_CALL_REQUEST).
  static void a_dial(const char16_t* number) {
    os::HWND holder =
        os::CreateWindowEx(0, u"static", number, os::WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    os::SendMessage(g_app.main_window, QXM_CALL_REQUEST, 1, reinterpret_cast<os::LPARAM>(holder));
    if (holder != nullptr) os::DestroyWindow(holder);
  }

  // A dials the number until the far side rings: a phone that has just ended a call may
  // answer busy until it has handled that end, so a busy answer is tried again (5 times at
  // most). True when it rang.
  static bool a_dial_until_ringing(const char16_t* number) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const size_t dialled = mark();
      a_dial(number);
      if (!wait_for([&] { return seen_since(dialled, u"ringing: 1004 ...") || seen_since(dialled, u"ready to connect"); },
                    30000))
        return false;
      if (seen_since(dialled, u"ringing: 1004 ...")) return true;
      if (!wait_for(idle, 10000)) return false;
    }
    return false;
  }

  // B dials A (a second start with -i) until A rings: a phone still ending its last call
  // drops the request, so it is handed over again (5 times at most; a request that did go
  // through makes B busy, and B then drops the later ones). True when A rang.
  bool b_dial_until_a_rings(const std::string& number) {
    const size_t from = mark();
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!b_second_start({"-i", number})) return false;
      if (wait_text(from, u"caller: 1004", 10000)) return true;
    }
    return false;
  }

  // A's call to B by B's user name through kamailio, answered by B, speech both ways.
  void a_calls_b(Recording* at_a, Recording* at_b) {
    const size_t from = mark();
    a_dial(u"1004");
    ASSERT_TRUE(wait_text(from, u"ringing: 1004 ...", 30000))
        << status_log(from) << "\nB: " << b_log() << "\nC: " << phone_peer_log(c_);
    ASSERT_TRUE(phone_peer_post(b_, os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP)) << "B's TALK";
    ASSERT_TRUE(wait_text(from, u"called: 1004", 30000)) << status_log(from);
    at_a->mark();
    at_b->mark();
    ASSERT_TRUE(at_a->heard(kToneB, 50, 30000)) << "B's tone at A";
    ASSERT_TRUE(at_b->heard(kToneA, 50, 30000)) << "A's tone at B";
  }

  static void a_command(unsigned id, os::LPARAM lParam = QX_CALL_VOIP) {
    os::PostMessage(g_app.main_window, os::WM_COMMAND, id, lParam);
  }

  // Runs phone A's entry on this thread while `script` runs on another; the script's end
  // closes the phone (at the latest after timeout_ms).
  void run_phone(const std::function<void()>& script, int timeout_ms = 240000) {
    duvra_test::PhoneRun run;
    // Calls go over VoIP once the network monitor has seen the network.
    run.ready = [] {
      return g_app.main_window != nullptr && duvra_test::status_recording() && g_app.stage.load() == QX_STAGE_FINAL &&
             g_app.network_up.load() == 1;
    };
    run.not_ready = "phone A did not start";
    run.script = script;
    // A script that stopped in a call hangs up first, so the close asks no question.
    run.before_close = [] {
      if (idle()) return;
      os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_HANGUP, QX_CALL_VOIP);
      wait_for(idle, 30000);
    };
    run.timeout_ms = timeout_ms;
    exit_code_ = duvra_test::phone_entry_run(run);
  }

  TempRoot root_;
  duvra_test::KamailioPeer kam_;
  VethHost baresip_host_;
  BaresipPeer baresip_;
  std::string baresip_snd_;
  std::string played_a_, played_b_;
  bool aec_off_ = false;  // both phones start with the echo canceller off
  PhonePeer b_, c_;
  int exit_code_ = -1;
};

TEST_F(PhoneCalls, TwoPhonesCallEachOtherDirectly) {
  // Both registered at kamailio on the hub, but every call goes straight to the other's
  // address (no outbound proxy).
  start_kamailio_on_hub();
  if (HasFatalFailure()) return;
  const std::u16string to_b = os::Widen(std::string("1004@") + kAddressB);

  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 40000)) << status_log();
    // 1. A calls B; B rings, answers; both hear the other; A hangs up.
    size_t from = mark();
    a_dial(to_b.c_str());
    ASSERT_TRUE(wait_text(from, u"ringing: 1004 ...", 30000))
        << "A at " << os::Narrow(g_app.local_address) << status_log(from) << "\nB: " << b_log();
    ASSERT_TRUE(b_post(os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP)) << "B's TALK";
    ASSERT_TRUE(wait_text(from, u"called: " + to_b, 30000)) << status_log(from);
    EXPECT_EQ(g_app.call.connected.load(), 1u);
    const size_t a_before = wav_samples(played_a_).size();
    const size_t b_before = wav_samples(played_b_).size();
    // Speech both ways: B's tone in A's playback and A's tone in B's.
    EXPECT_TRUE(wait_for([&] { return tonal_blocks(wav_samples(played_a_), a_before, kToneB) >= 50; }, 30000))
        << "B's tone at A: " << tonal_blocks(wav_samples(played_a_), a_before, kToneB);
    EXPECT_TRUE(wait_for([&] { return tonal_blocks(wav_samples(played_b_), b_before, kToneA) >= 50; }, 30000))
        << "A's tone at B: " << tonal_blocks(wav_samples(played_b_), b_before, kToneA);
    from = mark();
    a_command(QXCMD_HANGUP);
    ASSERT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));
    // The first call's sound is a file of its own at each side, B's tone in A's.
    const std::vector<int16_t> a_call1 = duvra_test::wav_file_samples(played_a_);
    EXPECT_GE(tonal_blocks(a_call1, 0, kToneB), 50u);

    // 2. B is free again: B calls A (a second start with -i), A answers and hangs up (BYE);
    //    then B is free once more, so A's next call rings there.
    from = mark();
    ASSERT_TRUE(b_dial_until_a_rings(std::string("1003@") + kAddressA)) << status_log(from);
    EXPECT_EQ(g_app.call.incoming_kind.load(), static_cast<uint32_t>(QX_CALL_VOIP));
    const int rows = qxCallLogCount();
    a_command(QXCMD_DIAL);
    ASSERT_TRUE(wait_for([] { return g_app.call.connected.load() == 1; }, 30000)) << status_log(from);
    Recording at_a2{duvra_test::played_file(played_a_, 2)};
    EXPECT_TRUE(at_a2.heard(kToneB, 25, 30000)) << "the second call's sound goes to a second file";
    a_command(QXCMD_HANGUP);
    ASSERT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));
    // The second call (its ringing included) went to the second file and left the first as it was.
    EXPECT_EQ(duvra_test::wav_file_samples(played_a_), a_call1);
    os::audiofiles::WavData second;
    std::string why;
    EXPECT_TRUE(os::audiofiles::read_wav(duvra_test::played_file(played_a_, 2), &second, &why)) << why;
    ASSERT_EQ(qxCallLogCount(), rows + 1) << "logged once, as received";
    EXPECT_EQ(std::u16string(qxCallLogRow(rows)->type), u"R");

    from = mark();
    EXPECT_TRUE(a_dial_until_ringing(to_b.c_str())) << "B rings: its answered call was ended by our BYE" << status_log(from);
    // 3. A cancels its ringing call; B is free again and calls A.
    a_command(QXCMD_HANGUP);
    ASSERT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));

    // 4. B calls A, A answers, B hangs up (-h): A's call ends.
    from = mark();
    ASSERT_TRUE(b_dial_until_a_rings(std::string("1003@") + kAddressA)) << status_log(from);
    a_command(QXCMD_DIAL);
    ASSERT_TRUE(wait_for([] { return g_app.call.connected.load() == 1; }, 30000)) << status_log(from);
    ASSERT_TRUE(b_second_start({"-h"}));
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));

    // 5. B calls A and gives up before A answers: a missed call at A.
    from = mark();
    int before = qxCallLogCount();
    ASSERT_TRUE(b_dial_until_a_rings(std::string("1003@") + kAddressA)) << status_log(from);
    ASSERT_TRUE(b_second_start({"-h"}));
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));
    ASSERT_EQ(qxCallLogCount(), before + 1);
    EXPECT_EQ(std::u16string(qxCallLogRow(before)->type), u"M");
    EXPECT_EQ(std::u16string(qxCallLogRow(before)->number), u"1004");

    // 6. B calls A and A declines: missed too, and B is free afterwards.
    from = mark();
    before = qxCallLogCount();
    ASSERT_TRUE(b_dial_until_a_rings(std::string("1003@") + kAddressA)) << status_log(from);
    a_command(QXCMD_HANGUP);
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));
    EXPECT_EQ(qxCallLogCount(), before + 1);
    from = mark();
    EXPECT_TRUE(a_dial_until_ringing(to_b.c_str())) << "B is free after the decline" << status_log(from);
    a_command(QXCMD_HANGUP);
    ASSERT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));
  });
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(PhoneCalls, TwoPhonesCallEachOtherWithoutARegistrar) {
  // Registration off, direct dialling on: A calls B's address, B answers, A hangs up.
  settings_a(false);
  start_b();
  if (HasFatalFailure()) return;
  const std::u16string to_b = os::Widen(std::string("1004@") + kAddressB);
  run_phone([&] {
    size_t from = mark();
    a_dial(to_b.c_str());
    ASSERT_TRUE(wait_text(from, u"ringing: 1004 ...", 30000)) << status_log(from);
    ASSERT_TRUE(b_post(os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP));
    ASSERT_TRUE(wait_text(from, u"called: " + to_b, 30000)) << status_log(from);
    a_command(QXCMD_HANGUP);
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
  });
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(PhoneCalls, CallsToAndFromBaresipCarrySpeechBothWays) {
  DUVRA_NEED(baresip_available(), "baresip (/usr/bin/baresip)");
  // Registration off, direct dialling: A calls baresip's address, and baresip calls A's.
  settings_a(false);
  start_baresip();
  if (HasFatalFailure()) return;
  const std::u16string to_baresip = os::Widen(std::string("bob@") + kAddressBaresip);

  run_phone([&] {
    const int rows = qxCallLogCount();
    Recording at_a{played_a_};
    // 1. A calls baresip, which answers at once; each side hears the other's tone and not
    //    its own; A hangs up.
    size_t from = mark();
    a_dial(to_baresip.c_str());
    ASSERT_TRUE(wait_text(from, u"called: " + to_baresip, 30000))
        << status_log(from) << "\nbaresip: " << baresip_log(baresip_);
    at_a.mark();
    EXPECT_TRUE(at_a.heard(kToneBaresip, 200, 30000)) << "baresip's tone at A" << status_log(from);
    from = mark();
    a_command(QXCMD_HANGUP);
    ASSERT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));
    EXPECT_EQ(tonal_blocks(at_a.fresh(), 0, kToneA), 0u) << "A heard its own tone";
    // baresip closes its recording as the call ends.
    ASSERT_TRUE(wait_for([&] { return baresip_count("terminated") >= 1; }, 30000)) << baresip_log(baresip_);
    unsigned rate = 0;
    std::vector<int16_t> heard = baresip_heard(&rate);
    ASSERT_GT(rate, 0u) << "baresip recorded nothing\n" << baresip_log(baresip_);
    EXPECT_GE(tonal_blocks(heard, 0, kToneA, rate), 100u) << "A's tone at baresip, rate " << rate;
    EXPECT_EQ(tonal_blocks(heard, 0, kToneBaresip, rate), 0u) << "baresip heard its own tone";

    // 2. baresip calls A; A rings, answers with its TALK key; both hear each other; baresip
    //    hangs up, which ends A's call.
    from = mark();
    ASSERT_TRUE(baresip_console(baresip_, std::string("/dial sip:1003@") + kAddressA));
    ASSERT_TRUE(wait_for([] { return g_app.call.incoming_kind.load() == QX_CALL_VOIP; }, 30000))
        << "A rings" << status_log(from) << "\nbaresip: " << baresip_log(baresip_);
    a_command(QXCMD_DIAL);
    ASSERT_TRUE(wait_for([] { return g_app.call.connected.load() == 1; }, 30000)) << status_log(from);
    at_a.mark();
    EXPECT_TRUE(at_a.heard(kToneBaresip, 200, 30000)) << "baresip's tone at A" << status_log(from);
    from = mark();
    ASSERT_TRUE(baresip_console(baresip_, "/hangup"));
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from) << baresip_log(baresip_);
    ASSERT_TRUE(wait_for(idle, 30000)) << status_log(from);
    EXPECT_EQ(tonal_blocks(at_a.fresh(), 0, kToneA), 0u) << "A heard its own tone";
    ASSERT_TRUE(wait_for([&] { return baresip_count("terminated") >= 2; }, 30000)) << baresip_log(baresip_);
    heard = baresip_heard(&rate);
    ASSERT_GT(rate, 0u) << "baresip recorded nothing\n" << baresip_log(baresip_);
    EXPECT_GE(tonal_blocks(heard, 0, kToneA, rate), 100u) << "A's tone at baresip, rate " << rate;
    EXPECT_EQ(tonal_blocks(heard, 0, kToneBaresip, rate), 0u) << "baresip heard its own tone";

    // Both calls are in A's log: the one it dialled and the one it answered.
    ASSERT_EQ(qxCallLogCount(), rows + 2);
    EXPECT_EQ(std::u16string(qxCallLogRow(rows)->type), u"D");
    EXPECT_EQ(std::u16string(qxCallLogRow(rows + 1)->type), u"R");
  });
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(PhoneCalls, WithoutARegistrarAFailedCallShowsNoSipStatus) {
  // Registration off, direct dialling, no registrar or proxy address: a bare number has no
  // host to go to, and a far end's busy answer ends the call. In this set-up the phone shows
  // no SIP status texts: each call ends with "ready to connect" and no "S: " line between.
  settings_a(false);
  for (const char16_t* name : {u"SIPreg1", u"SIPproxy1"})
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, u"");
  os::RegFlush();
  run_phone([&] {
    size_t from = mark();
    a_dial(u"1004");
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 30000)) << status_log(from);
    EXPECT_FALSE(seen_starting(from, u"S: ")) << status_log(from);

    duvra_test::SippPeer sipp;
    ASSERT_TRUE(duvra_test::sipp_start(&sipp, status_scenario(486, "Busy Here"), kSippAddress))
        << duvra_test::sipp_diagnostics(sipp);
    from = mark();
    a_dial(os::Widen(std::string("486@") + kSippAddress).c_str());
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from) << duvra_test::sipp_diagnostics(sipp);
    EXPECT_TRUE(wait_for(idle, 30000)) << status_log(from);
    EXPECT_GE(duvra_test::sipp_received_count(sipp, "INVITE"), 1) << duvra_test::sipp_diagnostics(sipp);
    EXPECT_FALSE(seen_starting(from, u"S: ")) << status_log(from);
    EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
    EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
  });
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(PhoneCalls, TwoPhonesCallEachOtherThroughKamailio) {
  start_kamailio_on_hub();
  if (HasFatalFailure()) return;
  duvra_test::KamailioPeer& kam = kam_;

  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 40000)) << status_log();
    // A calls B by its user name alone; kamailio finds B.
    size_t from = mark();
    a_dial(u"1004");
    ASSERT_TRUE(wait_text(from, u"ringing: 1004 ...", 30000)) << status_log(from) << duvra_test::kamailio_log(kam);
    ASSERT_TRUE(b_post(os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP));
    ASSERT_TRUE(wait_text(from, u"called: 1004", 30000)) << status_log(from);
    const size_t a_before = wav_samples(played_a_).size();
    const size_t b_before = wav_samples(played_b_).size();
    EXPECT_TRUE(wait_for([&] { return tonal_blocks(wav_samples(played_a_), a_before, kToneB) >= 50; }, 30000))
        << "B's tone at A";
    EXPECT_TRUE(wait_for([&] { return tonal_blocks(wav_samples(played_b_), b_before, kToneA) >= 50; }, 30000))
        << "A's tone at B";
    // B hangs up: A's call ends.
    from = mark();
    ASSERT_TRUE(b_second_start({"-h"}));
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));

    // B calls A by name; A answers and hangs up.
    from = mark();
    ASSERT_TRUE(b_dial_until_a_rings("1003")) << status_log(from);
    a_command(QXCMD_DIAL);
    ASSERT_TRUE(wait_for([] { return g_app.call.connected.load() == 1; }, 30000)) << status_log(from);
    a_command(QXCMD_HANGUP);
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));

    // A network loss during a call ends it with its text; A registers again on its return.
    // The test's namespace holds A's adapter and the hub bridge (kamailio's address): both go
    // down, so A has no address left.
    from = mark();
    ASSERT_TRUE(a_dial_until_ringing(u"1004")) << status_log(from);
    ASSERT_TRUE(b_post(os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP));
    ASSERT_TRUE(wait_for([] { return g_app.call.connected.load() == 1; }, 30000)) << status_log(from);
    ASSERT_TRUE(veth_link_set("eth0", false));
    ASSERT_TRUE(veth_link_set(VETH_HUB_BRIDGE, false));
    EXPECT_TRUE(wait_text(from, u"warning: WiFi unavailable!", 30000)) << status_log(from);
    EXPECT_TRUE(wait_for(idle, 30000)) << "the loss ended the call" << status_log(from);
    ASSERT_TRUE(veth_link_set("eth0", true));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    ASSERT_TRUE(veth_link_set(VETH_HUB_BRIDGE, true));
    EXPECT_TRUE(wait_text(from, u"network back online", 30000)) << status_log(from);
    EXPECT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 30000)) << "registered again" << status_log(from);
    // B lost its peer too: its call ends by the receive time-out and its BYE, which A answers
    // once the network is back. Until then B's audio runs and closing B would ask whether to
    // hang up, so the test waits for B's playback to stop.
    Recording at_b{played_b_};
    EXPECT_TRUE(wait_for([&] { return at_b.stands_still(1500); }, 60000))
        << "B's call did not end after A vanished" << duvra_test::kamailio_log(kam);
  });
  EXPECT_EQ(exit_code_, 0);
  // Both calls went through the proxy (each INVITE challenged, then sent again with its
  // credentials), and so did both hang-ups.
  EXPECT_GE(duvra_test::kamailio_requests(kam, "INVITE").size(), 4u) << duvra_test::kamailio_log(kam);
  EXPECT_GE(duvra_test::kamailio_requests(kam, "BYE").size(), 2u) << duvra_test::kamailio_log(kam);
}

// What a recording holds, for failure messages (below).
std::string what_was_played(const std::vector<int16_t>& played, double hz);

// Presses of phone A's keys, as its keypad posts them (no sending control).
void a_key(unsigned id) { os::PostMessage(g_app.main_window, os::WM_COMMAND, id, 0); }

unsigned digit_key(char digit) {
  if (digit == '*') return QXBTN_STAR;
  if (digit == '#') return QXBTN_HASH;
  return QXBTN_0 + static_cast<unsigned>(digit - '0');
}

TEST_F(PhoneCalls, HoldResumeAndTouchTonesBetweenTwoPhonesThroughKamailio) {
  // Both phones without the echo canceller: with a steady pure tone going each way and no
  // echo path, the canceller can adapt to the far side's tone and send a far key back into
  // its own sound (the far side then finds a digit it pressed itself). That is a fault of the
  // canceller's adaptation, not of the holds and keys this test checks.
  aec_off_ = true;
  start_kamailio_on_hub();
  if (HasFatalFailure()) return;

  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 40000)) << status_log();
    const int rows = qxCallLogCount();
    size_t from = mark();
    a_dial(u"1004");
    ASSERT_TRUE(wait_text(from, u"ringing: 1004 ...", 30000)) << status_log(from) << duvra_test::kamailio_log(kam_);
    ASSERT_TRUE(b_post(os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP));
    ASSERT_TRUE(wait_text(from, u"called: 1004", 30000)) << status_log(from);
    Recording at_a{played_a_}, at_b{played_b_};
    at_a.mark();
    at_b.mark();
    ASSERT_TRUE(at_a.heard(kToneB, 50, 30000)) << "B's tone at A";
    ASSERT_TRUE(at_b.heard(kToneA, 50, 30000)) << "A's tone at B";

    // 1. A holds B with its hold key: A shows the hold, both sides stop their audio (the hold
    //    offer and its answer carry no address), so nothing is played at either side until
    //    the resume. The still recording is watched for 2 s.
    from = mark();
    a_key(QXBTN_HOLD);
    ASSERT_TRUE(wait_text(from, u"call on hold...", 30000)) << status_log(from);
    EXPECT_EQ(g_app.call.on_hold, 1u) << "the hold indicator is on";
    EXPECT_TRUE(wait_for([] { return g_app.call.media_idle.load() == 1; }, 30000)) << "A's audio stopped";
    //    B stops its audio when A's ACK reaches it, which on a busy machine may come well
    //    after A stopped: B's recording comes to a stop, and then stays still.
    EXPECT_TRUE(wait_for([&] { return at_b.stands_still(500); }, 30000)) << "B's audio never stopped";
    EXPECT_TRUE(at_b.stands_still(2000)) << "B played on during A's hold";
    EXPECT_EQ(g_app.call.connected.load(), 1u);

    // 2. A resumes with the same key: speech flows both ways again.
    from = mark();
    a_key(QXBTN_HOLD);
    at_a.mark();
    at_b.mark();
    EXPECT_TRUE(at_a.heard(kToneB, 50, 30000)) << "B's tone at A after the resume" << status_log(from);
    EXPECT_TRUE(at_b.heard(kToneA, 50, 30000)) << "A's tone at B after the resume";
    EXPECT_EQ(g_app.call.on_hold, 0u) << "the hold indicator is off";
    EXPECT_EQ(g_app.call.media_idle.load(), 0u);

    // 3. B holds A (B's hold key): A shows that the far side put its media away and stops
    //    its audio; B resumes and speech flows both ways again.
    from = mark();
    ASSERT_TRUE(b_post(os::WM_COMMAND, QXBTN_HOLD, 0));
    EXPECT_TRUE(wait_text(from, u"remote audio and video off", 30000)) << status_log(from);
    EXPECT_TRUE(wait_for([] { return g_app.call.media_idle.load() == 1; }, 30000)) << "A's audio stopped";
    EXPECT_TRUE(at_a.stands_still(2000)) << "A played on while held by B";
    at_a.mark();
    at_b.mark();
    ASSERT_TRUE(b_post(os::WM_COMMAND, QXBTN_HOLD, 0));
    EXPECT_TRUE(at_a.heard(kToneB, 50, 30000)) << "B's tone at A after B's resume" << status_log(from);
    EXPECT_TRUE(at_b.heard(kToneA, 50, 30000)) << "A's tone at B after B's resume";
    EXPECT_EQ(g_app.call.connected.load(), 1u) << status_log(from);

    // 4. Touch tones both ways (in-band, the phones' default): each digit pressed on one
    //    phone is found by spandsp's receiver in the other's recording, in order, once.
    //    The next key waits until the far side has played the previous key's tone to its end
    //    and then 200 ms of other sound: a key pressed while the sender's tone still plays is
    //    not sent. Sound after the tone is what tells that the touch tone is over (the touch
    //    tone takes the place of the captured sound until it ends): on a busy machine a
    //    sender held in the middle of its touch tone leaves the far playback with a break of
    //    underrun filler (silence) of any length, after which the rest of the tone plays, so
    //    neither the playback's length nor a quiet break after the tone tells that it is over.
    //    The sound after the tone is the sender's captured tone, which both phones' echo
    //    cancellers may have mixed with the other's (each hears its own tone come back from
    //    the other's canceller, takes it for echo and adapts), so it is told by its loudness.
    //    The phones act on a key when their threads run, which under load can be seconds
    //    after the press: a key whose tone is not in the far recording within 30 s is lost,
    //    and the failure says what the recording holds.
    //    A tone split by a playback underrun's gap counts once: no digit follows itself here,
    //    so the finder bridges gaps of up to 300 ms (a receiver held that long) in one tone.
    const std::string a_digits = "159#0*", b_digits = "2468";
    //    Once true this stays true: later sound only adds to the sound after the end.
    const auto heard_to_its_end = [](const std::vector<int16_t>& fresh, size_t keys) {
      const std::vector<duvra_test::DtmfTone> tones = duvra_test::dtmf_tones(fresh, 8000, 300);
      return tones.size() >= keys && tones.back().off > tones.back().on && loud_blocks(fresh, tones.back().off) >= 10;
    };
    const auto send_keys = [&](const std::string& digits, Recording& far, const std::function<bool(char)>& press,
                               double sender_tone, const char* who) {
      far.mark();
      for (size_t i = 0; i < digits.size(); ++i) {
        ASSERT_TRUE(press(digits[i])) << who;
        std::vector<int16_t> fresh;
        ASSERT_TRUE(wait_for(
            [&] {
              fresh = far.fresh();
              return heard_to_its_end(fresh, i + 1);
            },
            30000))
            << who << ": key " << digits[i] << " not heard to its end: " << duvra_test::dtmf_found(fresh, 8000, 300)
            << "; " << what_was_played(fresh, sender_tone);
      }
    };
    send_keys(a_digits, at_b, [](char d) { a_key(digit_key(d)); return true; }, kToneA, "A to B");
    send_keys(b_digits, at_a, [&](char d) { return b_post(os::WM_COMMAND, digit_key(d), 0); }, kToneB, "B to A");
    EXPECT_EQ(duvra_test::dtmf_found(at_b.fresh(), 8000, 300), a_digits);
    EXPECT_EQ(duvra_test::dtmf_found(at_a.fresh(), 8000, 300), b_digits);

    from = mark();
    a_command(QXCMD_HANGUP);
    ASSERT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    ASSERT_TRUE(wait_for(idle, 5000));
    // Holding and resuming changed the call; the log holds it once, as dialled.
    ASSERT_EQ(qxCallLogCount(), rows + 1);
    EXPECT_EQ(std::u16string(qxCallLogRow(rows)->type), u"D");
  });
  EXPECT_EQ(exit_code_, 0);
  // The hold and resume offers of both sides passed the proxy: the call's INVITE (with its
  // challenge answered) and four in-dialog INVITEs.
  EXPECT_GE(duvra_test::kamailio_requests(kam_, "INVITE").size(), 6u) << duvra_test::kamailio_log(kam_);
}

// Presses on A's keypad, one key after the other.
void a_keys(const std::string& digits) {
  for (char d : digits) a_key(digit_key(d));
}

// True once the status line showed a text that begins with `front` since the mark.
bool seen_starting(size_t from, const std::u16string& front) {
  for (const auto& text : duvra_test::status_texts(from))
    if (text.compare(0, front.size(), front) == 0) return true;
  return false;
}

// What a recording holds, for failure messages: its length, the 20 ms blocks of the tone,
// the loud blocks and the underrun gaps.
std::string what_was_played(const std::vector<int16_t>& played, double hz) {
  const size_t loud = loud_blocks(played, 0);
  size_t gaps = 0;
  // An underrun is written as digital silence: a run of 16 or more exact zeros is one gap.
  for (size_t at = 0; at < played.size();) {
    size_t end = at;
    while (end < played.size() && played[end] == 0) ++end;
    if (end - at >= 16) ++gaps;
    at = end + 1;
  }
  return std::to_string(played.size()) + " samples, " + std::to_string(tonal_blocks(played, 0, hz)) + " blocks of " +
         std::to_string(static_cast<int>(hz)) + " Hz, " + std::to_string(loud) + " loud blocks, " +
         std::to_string(gaps) + " gaps";
}

// Presses TALK on a far phone until it answers the call that rings there: answered once its
// recording holds the caller's tone. A press while nothing rings there only shows "no number
// to dial". At most 10 presses.
bool answer_at(PhonePeer* far, double caller_tone, std::string* seen = nullptr) {
  Recording heard{far->played};
  heard.mark();
  for (int press = 0; press < 10; ++press) {
    if (!phone_peer_post(*far, os::WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP)) return false;
    if (heard.heard(caller_tone, 25, 5000)) return true;
  }
  if (seen != nullptr) *seen = what_was_played(heard.fresh(), caller_tone);
  return false;
}

TEST_F(PhoneCalls, BlindTransferHandsTheCallOverToAThirdPhone) {
  start_kamailio_on_hub();
  if (HasFatalFailure()) return;
  start_c();
  if (HasFatalFailure()) return;

  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 40000)) << status_log();
    const int rows = qxCallLogCount();
    Recording at_a{played_a_}, at_b{b_.played}, at_c{c_.played};
    a_calls_b(&at_a, &at_b);
    if (HasFatalFailure()) return;

    // The transfer key, C's number on the keypad (no touch tones while the target is typed),
    // the transfer key again: B is handed over to C, and A's call ends.
    size_t from = mark();
    a_key(QXBTN_TRANSFER);
    ASSERT_TRUE(wait_for([] { return qxTransferMode() != 0; }, 10000)) << "transfer mode";
    EXPECT_EQ(g_app.call.on_hold, 1u) << "the hold indicator is on while the target is typed";
    a_keys("1005");
    ASSERT_TRUE(wait_for([] { return std::u16string(g_app.dial_box) == u"1005"; }, 10000))
        << os::Narrow(g_app.dial_box);
    a_key(QXBTN_TRANSFER);
    EXPECT_TRUE(wait_for([&] { return seen_starting(from, u"xferring to 1005"); }, 30000)) << status_log(from);
    // B calls C: C answers, and B and C hear each other.
    at_b.mark();
    std::string at_c_seen;
    ASSERT_TRUE(answer_at(&c_, kToneB, &at_c_seen))
        << "C was not called by B" << duvra_test::kamailio_log(kam_) << "\nC played: " << at_c_seen
        << "\nB played: " << what_was_played(at_b.fresh(), kToneC) << "\nC: " << phone_peer_log(c_) << status_log(from);
    at_b.mark();
    EXPECT_TRUE(at_b.heard(kToneC, 50, 30000)) << "C's tone at B";
    // A's part ended, and A did not call anyone by itself afterwards.
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    EXPECT_TRUE(wait_for(idle, 30000)) << status_log(from);
    EXPECT_FALSE(seen_starting(from, u"calling: ")) << status_log(from);
    EXPECT_EQ(g_app.call.on_hold, 0u) << "the hold indicator is off";
    EXPECT_EQ(qxTransferMode(), 0);
    EXPECT_EQ(qxCallLogCount(), rows + 1) << "A's call to B, once";
    // B's call with C goes on without A: C still hears B.
    at_c.mark();
    at_b.mark();
    EXPECT_TRUE(at_c.heard(kToneB, 50, 30000))
        << "B's tone at C after A left; C played " << what_was_played(at_c.fresh(), kToneB) << "; B played "
        << what_was_played(at_b.fresh(), kToneC) << duvra_test::kamailio_log(kam_) << "\nB: " << b_log()
        << "\nC: " << phone_peer_log(c_);
    ASSERT_TRUE(phone_peer_second_start(b_, {"-h"}));
  });
  EXPECT_EQ(exit_code_, 0);
  // B's REFER-made INVITE to C went through the proxy.
  bool b_invited = false;
  for (const auto& r : duvra_test::kamailio_requests(kam_, "INVITE"))
    if (r.from.rfind(std::string(kAddressB) + ":", 0) == 0) b_invited = true;
  EXPECT_TRUE(b_invited) << duvra_test::kamailio_log(kam_);
  EXPECT_GE(duvra_test::kamailio_requests(kam_, "REFER").size(), 1u) << duvra_test::kamailio_log(kam_);
}

TEST_F(PhoneCalls, AttendedTransferJoinsTheHeldCallerToTheConsultedPhone) {
  start_kamailio_on_hub();
  if (HasFatalFailure()) return;
  start_c();
  if (HasFatalFailure()) return;
  qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"bAttendedXfer", 1);
  os::RegFlush();

  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 40000)) << status_log();
    ASSERT_EQ(g_app.settings.bAttendedXfer, 1u);
    const int rows = qxCallLogCount();
    Recording at_a{played_a_}, at_b{b_.played}, at_c{c_.played};
    a_calls_b(&at_a, &at_b);
    if (HasFatalFailure()) return;

    // First press and C's number: B waits on hold while A types; second press: A consults C.
    size_t from = mark();
    a_key(QXBTN_TRANSFER);
    ASSERT_TRUE(wait_for([] { return qxTransferMode() != 0; }, 10000)) << "transfer mode";
    a_keys("1005");
    ASSERT_TRUE(wait_for([] { return std::u16string(g_app.dial_box) == u"1005"; }, 10000))
        << os::Narrow(g_app.dial_box);
    a_key(QXBTN_TRANSFER);
    ASSERT_TRUE(wait_for([] { return qxTransferSecondStep() != 0; }, 10000));
    std::string at_c_seen;
    ASSERT_TRUE(answer_at(&c_, kToneA, &at_c_seen)) << "C was not called by A" << duvra_test::kamailio_log(kam_)
                                                    << "\nC played: " << at_c_seen << "\nC: " << phone_peer_log(c_)
                                                    << status_log(from);
    EXPECT_TRUE(wait_text(from, u"called: 1005@10.0.9.1 ...", 30000)) << status_log(from);
    at_a.mark();
    EXPECT_TRUE(at_a.heard(kToneC, 50, 30000)) << "A talks with C" << status_log(from);
    at_b.mark();
    EXPECT_TRUE(at_b.stands_still(2000)) << "B is on hold during the consultation";

    // Third press: B and C are joined, A's calls end.
    from = mark();
    a_key(QXBTN_TRANSFER);
    at_b.mark();
    at_c.mark();
    EXPECT_TRUE(at_b.heard(kToneC, 50, 30000))
        << "C's tone at B; B played " << what_was_played(at_b.fresh(), kToneC) << "; C played "
        << what_was_played(at_c.fresh(), kToneB) << status_log(from) << duvra_test::kamailio_log(kam_)
        << "\nB: " << b_log() << "\nC: " << phone_peer_log(c_);
    EXPECT_TRUE(at_c.heard(kToneB, 50, 30000))
        << "B's tone at C; C played " << what_was_played(at_c.fresh(), kToneB) << status_log(from)
        << "\nB: " << b_log() << "\nC: " << phone_peer_log(c_);
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
    EXPECT_TRUE(wait_for(idle, 30000)) << status_log(from);
    EXPECT_EQ(g_app.call.on_hold, 0u) << "the hold indicator is off";
    EXPECT_EQ(qxTransferMode(), 0);
    EXPECT_EQ(qxCallLogCount(), rows + 1) << "A's call to B, once";
    ASSERT_TRUE(phone_peer_second_start(b_, {"-h"}));
  });
  EXPECT_EQ(exit_code_, 0);
  EXPECT_GE(duvra_test::kamailio_requests(kam_, "REFER").size(), 1u) << duvra_test::kamailio_log(kam_);
}

// One packet of a telephone event as tshark decoded it on the wire.
struct EventPacket {
  std::string source;
  long long timestamp = 0;
  bool marker = false;
  int event = -1;
  bool end = false;
  long long duration = -1;
};

// tshark watching one adapter live. It prints a line of fields for each telephone-event
// packet (RTP found by its header) and for each mark (UDP to port 9, where nobody
// listens), so the test sees when the capture runs and what went over the wire.
class EventWire {
 public:
  ~EventWire() { stop(); }

  bool start(const std::string& tshark, const std::string& adapter, const std::string& errors) {
    errors_ = errors;
    return interop_start(&tshark_, tshark,
                         {"-i", adapter, "-n", "-l", "--enable-heuristic", "rtp_udp", "-Y",
                          "rtpevent || udp.dstport == 9", "-T", "fields", "-E", "separator=,", "-E", "occurrence=f", "-e", "ip.src", "-e",
                          "udp.dstport", "-e", "rtp.timestamp", "-e", "rtp.marker", "-e", "rtpevent.event_id", "-e",
                          "rtpevent.end_of_event", "-e", "rtpevent.duration"},
                         errors);
  }

  // Sends marks to `to`:9 until tshark shows one: it captures only some time after it says
  // so. At most 150 marks, within 30 s.
  bool live(const char* from, const char* to) {
    duvra_test::UdpProbe probe;
    if (!probe.open(from)) return false;
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 150 && Clock::now() < end; ++i) {
      probe.send_to("mark", to, 9);
      if (read_until([&] { return marks_ > 0; }, 200)) return true;
    }
    return false;
  }

  // Reads tshark's lines until `enough` holds, for at most timeout_ms.
  bool read_until(const std::function<bool()>& enough, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    for (int i = 0; i < 100000 && !enough(); ++i) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !interop_read_raw_line(&tshark_, &line, static_cast<int>(left))) break;
      take(line);
    }
    return enough();
  }

  // End packets seen from the source.
  size_t ends(const std::string& source) const {
    return static_cast<size_t>(std::count_if(packets.begin(), packets.end(),
                                             [&](const EventPacket& p) { return p.source == source && p.end; }));
  }

  std::string shown() const { return text_; }

  void stop() {
    if (tshark_.pid <= 0) return;
    kill(tshark_.pid, SIGINT);
    if (!interop_wait_exit(&tshark_, 10000)) interop_stop(&tshark_, 500);
    interop_stop(&tshark_, 500);
  }

  std::vector<EventPacket> packets;

 private:
  static bool flag(const std::string& field) { return field == "1" || field == "True"; }

  void take(const std::string& line) {
    if (text_.size() < 20000) text_ += "\n  " + line;
    std::vector<std::string> f;
    std::stringstream in(line);
    std::string field;
    while (f.size() < 8 && std::getline(in, field, ',')) f.push_back(field);
    f.resize(7);
    if (f[1] == "9") {
      ++marks_;
      return;
    }
    if (f[2].empty() || f[4].empty() || f[6].empty()) return;
    EventPacket p;
    p.source = f[0];
    p.timestamp = std::atoll(f[2].c_str());
    p.marker = flag(f[3]);
    p.event = std::atoi(f[4].c_str());
    p.end = flag(f[5]);
    p.duration = std::atoll(f[6].c_str());
    packets.push_back(p);
  }

  InteropProcess tshark_;
  std::string errors_, text_;
  int marks_ = 0;
};

// The telephone-event code of a key (0-9, then * and #).
int event_code(char key) {
  if (key == '*') return 10;
  if (key == '#') return 11;
  return key - '0';
}

TEST_F(PhoneCalls, KeyPressesReachTheFarEndAsTelephoneEvents) {
  const std::string tshark = interop_find_program("tshark");
  DUVRA_NEED(!tshark.empty(), "tshark");
  DUVRA_NEED(baresip_available(), "baresip (/usr/bin/baresip)");
  // Touch tones as "RFC2833 digits", A calling baresip's address directly.
  settings_a(false);
  qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"dwSIPdtmf", 1);
  os::RegFlush();
  start_baresip();
  if (HasFatalFailure()) return;
  // The capture is on baresip's side of the hub: what arrives there.
  EventWire wire;
  ASSERT_TRUE(wire.start(tshark, baresip_host_.hub_end, root_.root() + "/../tshark.err"));
  ASSERT_TRUE(wire.live(kAddressA, kAddressBaresip)) << "the capture never started" << wire.shown();
  const std::u16string to_baresip = os::Widen(std::string("bob@") + kAddressBaresip);
  const std::string keys = "15#*0";

  run_phone([&] {
    ASSERT_EQ(g_app.settings.dwSIPdtmf, 1u);
    size_t from = mark();
    a_dial(to_baresip.c_str());
    ASSERT_TRUE(wait_text(from, u"called: " + to_baresip, 30000))
        << status_log(from) << "\nbaresip: " << baresip_log(baresip_);
    Recording at_a{played_a_};
    at_a.mark();
    ASSERT_TRUE(at_a.heard(kToneBaresip, 25, 30000)) << "the call's audio runs";
    // One key at a time: the next is pressed once the wire carried this one's end.
    for (size_t i = 0; i < keys.size(); ++i) {
      a_key(digit_key(keys[i]));
      ASSERT_TRUE(wire.read_until([&] { return wire.ends(kAddressA) >= 3 * (i + 1); }, 30000))
          << "the end of key " << keys[i] << " on the wire:" << wire.shown();
    }
    from = mark();
    a_command(QXCMD_HANGUP);
    EXPECT_TRUE(wait_text(from, u"ready to connect", 30000)) << status_log(from);
  });
  EXPECT_EQ(exit_code_, 0);
  wire.stop();

  // One event for each key, in order, each packet of an event with the event's first
  // timestamp and the marker on its first packet only; the duration grows packet by packet
  // to the press's length, and the end goes three times with it. A key's 400 ms tone is
  // asked for as an event of four timestamp units per millisecond, 1600.
  std::vector<std::vector<EventPacket>> events;
  for (const EventPacket& p : wire.packets) {
    if (p.source != kAddressA) continue;
    if (events.empty() || events.back().front().timestamp != p.timestamp) events.emplace_back();
    events.back().push_back(p);
  }
  ASSERT_EQ(events.size(), keys.size()) << wire.shown();
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(std::string("key ") + keys[i]);
    const std::vector<EventPacket>& e = events[i];
    ASSERT_GE(e.size(), 4u) << wire.shown();
    size_t ends = 0;
    for (size_t k = 0; k < e.size(); ++k) {
      EXPECT_EQ(e[k].event, event_code(keys[i]));
      EXPECT_EQ(e[k].marker, k == 0) << "packet " << k;
      if (k > 0) {
        EXPECT_GE(e[k].duration, e[k - 1].duration) << "packet " << k;
      }
      if (e[k].end) {
        ++ends;
        EXPECT_EQ(e[k].duration, 1600) << "packet " << k;
      } else {
        EXPECT_EQ(ends, 0u) << "an event packet after its end";
        EXPECT_LT(e[k].duration, 1600) << "packet " << k;
      }
    }
    EXPECT_EQ(ends, 3u) << wire.shown();
  }
}

// One final status per call, answered by sipp; the text phone A shows for it.
struct StatusCase {
  int code;
  const char* reason;
  const char16_t* shown;
};

const StatusCase kStatusCases[] = {
    {404, "Not Found", u"S: INVITE Not Found"},
    {486, "Busy Here", u"S: INVITE Busy Here"},
    {408, "Request Timeout", u"S: INVITE Request Timeout"},
    {480, "Temporarily Unavailable", u"S: INVITE Temporarily Unavailable"},
    {403, "Forbidden", u"S: INVITE Forbidden"},
    {603, "Decline", u"S: INVITE Decline"},
    {600, "Busy Everywhere", u"S: INVITE Busy Everywhere"},
    {488, "Not Acceptable Here", u"S: INVITE Not Acceptable Here"},
    {500, "Server Internal Error", u"S: INVITE Server Internal Error"},
    {410, "Gone", u"S: INVITE Gone"},
    {484, "Address Incomplete", u"S: INVITE Address Incomplete"},
    {604, "Does Not Exist Anywhere", u"S: INVITE Does Not Exist Anywhere"},
    {502, "Bad Gateway", u"S: INVITE Bad Gateway"},
    {504, "Server Time-out", u"S: INVITE Server Time-out"},
    // Last: a 503 blocks dialling until the next registration.
    {503, "Service Unavailable", u"S: INVITE Service Unavailable"},
};

// The scenario template with the status filled in, written to the test's folder.
std::string status_scenario(int code, const char* reason) {
  std::string text = duvra_test::sipp_read(std::string(DUVRA_SOURCE_DIR) + "/tests/interop/sipp/calls_uas_status.xml");
  const std::pair<std::string, std::string> fills[] = {{"STATUS_CODE", std::to_string(code)}, {"STATUS_REASON", reason}};
  for (const auto& [key, value] : fills)
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  const std::string path = std::string(std::getenv("DUVRA_ROOT")) + "/../status_" + std::to_string(code) + ".xml";
  std::ofstream(path) << text;
  return path;
}

TEST_F(PhoneCalls, SipStatusTextsOfFinalResponsesFromTheWire) {
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  settings_a(true);
  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 40000)) << status_log();
    for (const StatusCase& c : kStatusCases) {
      SCOPED_TRACE(c.code);
      duvra_test::SippPeer sipp;
      ASSERT_TRUE(duvra_test::sipp_start(&sipp, status_scenario(c.code, c.reason), kSippAddress))
          << duvra_test::sipp_diagnostics(sipp);
      const size_t from = mark();
      a_dial(os::Widen(std::to_string(c.code) + "@" + kSippAddress).c_str());
      EXPECT_TRUE(wait_text(from, c.shown, 30000)) << status_log(from) << duvra_test::sipp_diagnostics(sipp);
      EXPECT_TRUE(wait_for(idle, 30000)) << status_log(from);
      EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
      EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
    }
    // The 503 refuses the next call until a registration succeeds.
    size_t from = mark();
    EXPECT_EQ(g_app.service_unavailable, 1);
    a_dial(u"404@127.0.0.10");
    EXPECT_TRUE(wait_text(from, u"VoIP services unavailable", 10000)) << status_log(from);
  });
  EXPECT_EQ(exit_code_, 0);
}

// The last status text phone A showed.
std::u16string last_status() {
  const auto texts = duvra_test::status_texts();
  return texts.empty() ? std::u16string() : texts.back();
}

TEST_F(PhoneCalls, AFailedCallThroughKamailioKeepsItsReasonOnTheStatusLine) {
  // Registered at kamailio, which is also the outbound proxy: every INVITE passes it. A
  // number kamailio does not know is answered 404 by kamailio itself; sipp behind it answers
  // busy and unavailable. The reason stays on the status line after the call has ended,
  // instead of "ready to connect", until the next status text comes (here: the next call).
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  settings_a(true);
  qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"bSIPoutproxyEna", 1);
  os::RegFlush();
  struct Case {
    const char16_t* number;
    int sipp_status;  // 0: kamailio answers itself
    const char* reason;
    const char16_t* shown;
  };
  const Case cases[] = {
      {u"1009", 0, "", u"S: INVITE Not Found"},
      {u"486@127.0.0.10", 486, "Busy Here", u"S: INVITE Busy Here"},
      // A proxy does not pass a 503 on (RFC 3261 section 16.7): the phone gets a 500.
      {u"503@127.0.0.10", 503, "Service Unavailable", u"S: INVITE Server Internal Error"},
  };
  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 40000)) << status_log();
    for (const Case& c : cases) {
      SCOPED_TRACE(os::Narrow(c.number));
      duvra_test::SippPeer sipp;
      if (c.sipp_status != 0) {
        ASSERT_TRUE(duvra_test::sipp_start(&sipp, status_scenario(c.sipp_status, c.reason), kSippAddress))
            << duvra_test::sipp_diagnostics(sipp);
      }
      const size_t from = mark();
      a_dial(c.number);
      EXPECT_TRUE(wait_text(from, c.shown, 30000)) << status_log(from) << duvra_test::kamailio_log(kam);
      ASSERT_TRUE(wait_for(idle, 30000)) << status_log(from);
      // The call's end has been handled once a message sent to the window comes back.
      os::SendMessage(g_app.main_window, os::WM_NULL, 0, 0);
      EXPECT_EQ(os::Narrow(last_status()), os::Narrow(c.shown)) << status_log(from);
      if (c.sipp_status != 0) {
        EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
        EXPECT_EQ(sipp.exit_status, 0) << duvra_test::sipp_diagnostics(sipp);
      }
    }
  });
  EXPECT_EQ(exit_code_, 0);
}

// Sends every RTP packet back to its sender under another SSRC (as an echo service does) and
// keeps the level of what it sent: the RMS of each packet's PCMU payload, decoded. With
// `reflect` false the packets go back carrying silence (a far side that listens and says
// nothing, whose stream keeps the call up).
struct LevelReflector {
  int fd = -1;
  bool reflect = true;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<double> levels;  // under lock
  std::thread thread;

  static int ulaw_linear(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    int t = ((code & 0x0F) << 3) + 0x84;
    t <<= (code & 0x70) >> 4;
    return (code & 0x80) ? 0x84 - t : t - 0x84;
  }
  bool start(const char* address, int port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    thread = std::thread([this] {
      uint8_t buf[2048];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t len = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (len < 12 + 80 || (buf[1] & 0x7F) != 0) continue;  // PCMU audio only
        const size_t header = 12 + 4 * size_t(buf[0] & 0x0F);
        if (size_t(len) <= header) continue;
        double energy = 0;
        for (size_t i = header; i < size_t(len); ++i) energy += double(ulaw_linear(buf[i])) * ulaw_linear(buf[i]);
        buf[8] = 0x5E, buf[9] = 0xF1, buf[10] = 0xEC, buf[11] = 0x70;
        if (!reflect) std::memset(buf + header, 0xFF, size_t(len) - header);
        sendto(fd, buf, size_t(len), 0, reinterpret_cast<sockaddr*>(&from), n);
        std::lock_guard<std::mutex> hold(lock);
        levels.push_back(std::sqrt(energy / double(size_t(len) - header)));
      }
    });
    return true;
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(lock);
    return levels.size();
  }
  ~LevelReflector() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The RMS of each 20 ms block of the recording louder than a whisper.
std::vector<double> loud_block_levels(const std::vector<int16_t>& samples) {
  std::vector<double> out;
  for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
    double energy = 0;
    for (size_t i = 0; i < 160; ++i) energy += double(samples[at + i]) * samples[at + i];
    if (energy / 160 >= 1e4) out.push_back(std::sqrt(energy / 160));
  }
  return out;
}

TEST_F(PhoneCalls, ACallPlaysAtItsVolumeFromTheFirstStart) {
  // The phone's default call volume (dwVolVoIP 32767) plays what arrives at half its level
  // (-6 dB) from its first start on, as after a dialog has been closed: A calls an echo
  // service (sipp answering, the test reflecting A's own tone while A's microphone hears it),
  // and A's recording of what came back is compared with the level the reflector sent.
  settings_a(false);
  // What A sends is what comes back. With A's gain control and echo canceller off it goes
  // out at one level, so the levels sent and played compare over whatever stretch of the
  // call each covers; adapting, they moved the send level by several dB within a call.
  qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"bUseAGC", 0);
  qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"bUseAEC", 0);
  os::RegFlush();
  LevelReflector reflector;
  ASSERT_TRUE(reflector.start(kSippAddress, 6200));
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_echo_port.xml", kSippAddress, {{"echo_port", "6200"}}))
      << duvra_test::sipp_diagnostics(sipp);
  std::vector<double> sent, played;
  run_phone([&] {
    Recording at_a{played_a_};
    at_a.mark();
    const size_t from = mark();
    a_dial(os::Widen(std::string("service@") + kSippAddress).c_str());
    ASSERT_TRUE(wait_for([] { return g_app.call.connected.load() == 1; }, 30000)) << status_log(from);
    // Two seconds of the reflection played.
    EXPECT_TRUE(wait_for([&] { return loud_block_levels(at_a.fresh()).size() >= 100; }, 30000))
        << "played blocks: " << loud_block_levels(at_a.fresh()).size() << ", reflected " << reflector.count();
    a_command(QXCMD_HANGUP);
    ASSERT_TRUE(wait_for(idle, 30000)) << status_log(from);
    played = loud_block_levels(at_a.fresh());
    std::lock_guard<std::mutex> hold(reflector.lock);
    sent = reflector.levels;
  });
  EXPECT_EQ(exit_code_, 0);
  ASSERT_GE(sent.size(), 50u);
  ASSERT_GE(played.size(), 50u);
  const double gain_db = 20 * std::log10(median(played) / median(sent));
  EXPECT_NEAR(gain_db, -6.0, 1.5) << "sent " << median(sent) << ", played " << median(played);
  EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
}

// What the phone's microphone hears in the send-level tests, as 8 kHz samples at RMS 5,657
// (-15 dB of full scale) while it sounds.
enum class Input { SteadyTone, Syllables };

// 90 s of the input: a steady 1 kHz sine, or speech-like syllables (180 ms of a voiced sound
// whose pitch glides around 150 Hz with its harmonics up to 1.2 kHz, 120 ms of silence,
// and a longer pause after every fifth).
std::vector<int16_t> send_level_input(Input kind) {
  constexpr double kRate = 8000, kRms = 5657;
  std::vector<int16_t> out(size_t(90 * kRate));
  double phase = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / kRate;
    double v = 0;
    if (kind == Input::SteadyTone) {
      v = kRms * std::sqrt(2.0) * std::sin(2 * M_PI * 1000 * t);
    } else {
      const double in_group = std::fmod(t, 1.8);  // five syllables of 0.3 s and a 0.3 s pause
      const bool voiced = in_group < 1.5 && std::fmod(in_group, 0.3) < 0.18;
      phase += 2 * M_PI * (150 + 30 * std::sin(2 * M_PI * 0.7 * t)) / kRate;
      // Eight harmonics of falling strength; their RMS is the root of half the sum of squares.
      double sum = 0, power = 0;
      for (int h = 1; h <= 8; ++h) {
        sum += std::sin(h * phase) / h;
        power += 0.5 / (h * h);
      }
      v = voiced ? kRms * sum / std::sqrt(power) : 0;
    }
    out[i] = int16_t(std::lround(std::clamp(v, -32767.0, 32767.0)));
  }
  return out;
}

// The median level of each second of what the far side received: of its packets louder than
// a tenth of the input's level (the sounding part of the syllables), or of all its packets
// when none is (a second in which the input was cut down).
std::vector<double> far_levels_by_second(const std::vector<double>& packets, double input_rms) {
  std::vector<double> seconds;
  for (size_t at = 0; at + 50 <= packets.size(); at += 50) {
    const std::vector<double> all(packets.begin() + std::ptrdiff_t(at), packets.begin() + std::ptrdiff_t(at + 50));
    std::vector<double> loud;
    for (double level : all)
      if (level > input_rms / 10) loud.push_back(level);
    seconds.push_back(median(loud.empty() ? all : loud));
  }
  return seconds;
}

// The phone with the settings a new user gets (the shipped voice processing: noise reducer
// and echo canceller on) calls a far side that listens without answering, while its
// microphone hears the input at RMS 5,657: each second of the call's first 12 s arrives
// within 3 dB of the input's level. A steady tone used to rise to three times its level.
class SendLevel : public PhoneCalls {
 protected:
  void check(Input input, const char* name) {
    constexpr double kInputRms = 5657;
    constexpr int kPort = 6200;
    const std::string capture = root_.root() + "/../send_level.wav";
    os::audiofiles::WavData wav;
    wav.rate = 8000;
    wav.channels = 1;
    wav.samples = send_level_input(input);
    ASSERT_TRUE(os::audiofiles::write_wav(capture, wav));
    root_.SetEnv("DUVRA_AUDIO_CAPTURE", capture.c_str());
    settings_a(false);
    LevelReflector far;
    far.reflect = false;
    ASSERT_TRUE(far.start(kSippAddress, kPort));
    duvra_test::SippPeer sipp;
    ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_echo_port.xml", kSippAddress,
                                       {{"echo_port", std::to_string(kPort)}}))
        << duvra_test::sipp_diagnostics(sipp);
    std::vector<double> received;
    run_phone([&] {
      const size_t from = mark();
      a_dial(os::Widen(std::string("service@") + kSippAddress).c_str());
      ASSERT_TRUE(wait_for([] { return g_app.call.connected.load() == 1; }, 30000)) << status_log(from);
      // 12 s of packets (50 a second).
      EXPECT_TRUE(wait_for([&] { return far.count() >= 600; }, 40000)) << "received " << far.count();
      a_command(QXCMD_HANGUP);
      ASSERT_TRUE(wait_for(idle, 30000)) << status_log(from);
      std::lock_guard<std::mutex> hold(far.lock);
      received = far.levels;
    });
    EXPECT_EQ(exit_code_, 0);
    EXPECT_TRUE(duvra_test::sipp_wait(&sipp, 15000));
    const std::vector<double> seconds = far_levels_by_second(received, kInputRms);
    ASSERT_GE(seconds.size(), 10u) << received.size() << " packets";
    std::ostringstream figures;
    for (double level : seconds) figures << " " << std::lround(level);
    std::printf("[ %s ] far RMS by second (input %.0f):%s\n", name, kInputRms, figures.str().c_str());
    for (size_t s = 0; s < seconds.size(); ++s)
      EXPECT_NEAR(20 * std::log10(seconds[s] / kInputRms), 0.0, 3.0)
          << "second " << s << ", far RMS by second:" << figures.str();
  }
};

TEST_F(SendLevel, ASteadyToneIsSentAtItsLevel) { check(Input::SteadyTone, "steady 1 kHz tone"); }

TEST_F(SendLevel, SpeechLikeSyllablesAreSentAtTheirLevel) { check(Input::Syllables, "syllables"); }

// The Call-IDs of the REGISTERs kamailio logged, in order.
std::vector<std::string> kamailio_register_call_ids(const duvra_test::KamailioPeer& kam) {
  std::ifstream in(kam.dir + "/kamailio.log");
  std::vector<std::string> ids;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("duvra-req REGISTER ") == std::string::npos) continue;
    const size_t at = line.find("call-id=");
    if (at == std::string::npos) continue;
    ids.push_back(line.substr(at + 8, line.find(' ', at) - at - 8));
  }
  return ids;
}

TEST_F(PhoneCalls, ARefusedPasswordIsNotSentAgainUntilItChanges) {
  // kamailio refuses the password: the phone's one attempt (the REGISTER and its answer to the
  // challenge) is all it sends for the next half minute, instead of a new attempt with a new
  // Call-ID every three seconds; the status line keeps the refusal.
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  settings_a(true);
  qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"szSIPpwd", u"not-the-password");
  os::RegFlush();
  run_phone([&] {
    ASSERT_TRUE(wait_for([&] { return kamailio_register_call_ids(kam).size() >= 2; }, 40000))
        << status_log() << duvra_test::kamailio_log(kam);
    ASSERT_TRUE(wait_for([] { return last_status().rfind(u"S: REGISTER ", 0) == 0; }, 20000)) << status_log();
    EXPECT_FALSE(wait_for([&] { return kamailio_register_call_ids(kam).size() > 2; }, 30000))
        << "sent again: " << kamailio_register_call_ids(kam).size() << " REGISTERs" << status_log();
    EXPECT_EQ(g_app.registered.load(), 0u);
    EXPECT_EQ(os::Narrow(last_status()).rfind("S: REGISTER ", 0), 0u) << status_log();
  });
  const std::vector<std::string> ids = kamailio_register_call_ids(kam);
  ASSERT_GE(ids.size(), 2u);
  for (const std::string& id : ids) EXPECT_EQ(id, ids.front()) << "one Call-ID for the line's registrations";
  EXPECT_EQ(exit_code_, 0);
}

// A registrar that is there but never answers: a UDP socket on its address that counts the
// REGISTERs it gets and keeps their Call-IDs.
struct MuteRegistrar {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::string> call_ids;  // under lock
  std::thread thread;
  bool start(const char* address) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5060);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    thread = std::thread([this] {
      char buf[4096];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t len = recv(fd, buf, sizeof buf, 0);
        if (len <= 0) continue;
        const std::string text(buf, size_t(len));
        if (text.rfind("REGISTER ", 0) != 0) continue;
        const size_t at = text.find("\r\nCall-ID: ");
        std::lock_guard<std::mutex> hold(lock);
        call_ids.push_back(at == std::string::npos ? "" : text.substr(at + 11, text.find("\r\n", at + 11) - at - 11));
      }
    });
    return true;
  }
  std::vector<std::string> ids() {
    std::lock_guard<std::mutex> hold(lock);
    return call_ids;
  }
  ~MuteRegistrar() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

TEST_F(PhoneCalls, ARegistrarThatIsDownIsAskedLessAndLessOften) {
  // Each attempt waits 5 s for an answer; then the phone waits before the next one, longer
  // after each failure (3, 6, 12 s ...), instead of asking again at once for ever. In 45 s
  // that is at most five attempts (it was nine and more), all with the line's one Call-ID.
  MuteRegistrar registrar;
  ASSERT_TRUE(registrar.start("127.0.0.1"));
  settings_a(true);
  run_phone([&] {
    ASSERT_TRUE(wait_for([&] { return !registrar.ids().empty(); }, 40000)) << status_log();
    EXPECT_FALSE(wait_for([&] { return registrar.ids().size() > 5; }, 45000))
        << registrar.ids().size() << " REGISTERs" << status_log();
    EXPECT_EQ(g_app.registered.load(), 0u);
  });
  const std::vector<std::string> ids = registrar.ids();
  ASSERT_GE(ids.size(), 3u) << "the phone keeps trying";
  for (const std::string& id : ids) EXPECT_EQ(id, ids.front()) << "one Call-ID for the line's registrations";
  EXPECT_EQ(exit_code_, 0);
}

}  // namespace

namespace {

// "Done" in Options and what follows it at kamailio: the REGISTERs sent after Done, until
// the registration that Done started has settled and ten seconds more have passed. With
// `registrar_typed` the phone starts without a registrar, as on a first start: the Options
// dialog opens by itself while failed registrations are tried again, and the registrar is
// entered before Done.
std::vector<duvra_test::KamailioRequest> registers_after_done(duvra_test::KamailioPeer* kam, bool registrar_typed) {
  std::vector<duvra_test::KamailioRequest> sent;
  os::HWND dialog = nullptr;
  size_t from = mark();
  if (registrar_typed) {
    dialog = ui_driver::WaitForWindow(nullptr, u"Duvra Options", 60000);
    EXPECT_NE(dialog, nullptr) << "the first start opened no Options dialog" << status_log();
    // A failed registration has just started a run that waits to try again.
    from = mark();
    EXPECT_TRUE(wait_text(from, u"VoIP proxy disabled", 30000)) << status_log(from);
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"SIPreg1", u"127.0.0.1");
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"SIPproxy1", u"127.0.0.1");
    os::RegFlush();
  } else {
    EXPECT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 60000)) << status_log()
                                                                             << duvra_test::kamailio_log(*kam);
    os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_OPTIONS, 0);
    dialog = ui_driver::WaitForWindow(nullptr, u"Duvra Options", 20000);
    EXPECT_NE(dialog, nullptr) << "no Options dialog" << status_log(from);
  }
  if (::testing::Test::HasFailure() || dialog == nullptr) return sent;
  const size_t before = duvra_test::kamailio_requests(*kam, "REGISTER").size();
  from = mark();
  ui_driver::Settle(dialog);
  os::PostMessage(dialog, os::WM_COMMAND, QXCMD_DONE, 0);
  EXPECT_TRUE(wait_text(from, u"... all systems go, Orlek ...", 20000)) << status_log(from);
  auto after = [&] {
    std::vector<duvra_test::KamailioRequest> all = duvra_test::kamailio_requests(*kam, "REGISTER");
    return std::vector<duvra_test::KamailioRequest>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                                                    all.end());
  };
  EXPECT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 30000)) << "not registered after Done"
                                                                           << status_log(from);
  // Anything more would come within a few seconds (a waiting run, a second push).
  wait_for([&] { return after().size() > 2; }, 10000);
  sent = after();
  return sent;
}

void expect_one_registration(const std::vector<duvra_test::KamailioRequest>& sent) {
  size_t authorized = 0;
  for (const auto& r : sent) authorized += r.authorized ? 1 : 0;
  EXPECT_EQ(authorized, 1u) << sent.size() << " REGISTERs after Done" << status_log();
  EXPECT_LE(sent.size(), 2u) << "one REGISTER and its answer to the challenge" << status_log();
}

TEST_F(PhoneCalls, DoneInOptionsRegistersOnce) {
  // "Done" in Options pushes the settings to the user agent once: one registration (the
  // REGISTER and its answer to kamailio's challenge) follows, not two in a row.
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  settings_a(true);
  std::vector<duvra_test::KamailioRequest> sent;
  run_phone([&] { sent = registers_after_done(&kam, false); });
  EXPECT_EQ(exit_code_, 0);
  expect_one_registration(sent);
}

TEST_F(PhoneCalls, DoneInOptionsRegistersOnceWhileARetryWaits) {
  // A first start without a registrar: registration fails and is tried again after a wait;
  // the registrar entered and Done register at once, and the waiting try sends nothing more
  // after it.
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  settings_a(true, u"");
  std::vector<duvra_test::KamailioRequest> sent;
  run_phone([&] { sent = registers_after_done(&kam, true); });
  EXPECT_EQ(exit_code_, 0);
  expect_one_registration(sent);
}

}  // namespace
