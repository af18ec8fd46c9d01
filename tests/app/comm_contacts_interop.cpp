// The contacts add-in with the real phone, on a veth adapter of the test's own network
// namespace. The contacts application's stand-in, the program duvra-contacts, runs in a
// process of its own and calls the add-in on a contact of a vCard file; sipp on 127.0.0.10
// is the phone's outbound proxy and the called party: it refuses the call 486, and the
// request that reached it is in its trace.
//  - The phone running (its entry run in this process): the number reaches it through the
//    hidden window and the call goes out to that number.
//  - No phone running: the add-in starts the phone program with "-i" and the number (the
//    program installed under the device root is bin/duvra behind a script that notes its
//    process id and arguments), and that phone places the call.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/comm/comm.h"
#include "app/entry.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/registry.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/interop.h"
#include "tests/support/phone_entry.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPhoneAddress = "10.0.9.2";
constexpr const char* kSippAddress = "127.0.0.10";

using duvra_test::status_log;
using duvra_test::status_seen;
const auto wait_for = duvra_test::phone_wait_for;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string program(const char* name) { return std::string(DUVRA_BINARY_DIR) + "/bin/" + name; }

// A process that has ended, also one not yet reaped by its new parent.
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool idle() {
  return g_app.call.dialling.load() == 0 && g_app.call.connected.load() == 0 && g_app.call.hanging_up.load() == 0;
}

class ContactsPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_entered() || veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", std::string(kPhoneAddress) + "/24"}, {"peer0", "", ""}));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    ASSERT_TRUE(veth_addr_add("lo", std::string(kSippAddress) + "/32"));
    root_.SetEnv("DUVRA_HEADLESS", "1");
    root_.SetEnv("DUVRA_AUDIO", "wav");
    root_.SetEnv("DUVRA_AUDIO_CAPTURE", "tone:1000");
    root_.SetEnv("DUVRA_AUDIO_PLAYBACK", (root_.root() + "/../played.wav").c_str());
    duvra_test::status_reset();
    contacts_ = root_.root() + "/../contacts.vcf";
    // One contact with one number: the add-in hands it over without a choice.
    std::ofstream(contacts_) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;John;;;\r\nTEL;TYPE=WORK:5550100\r\n"
                                "END:VCARD\r\n";
    // Direct dialling without registration, through sipp as the outbound proxy: a number
    // without a host is completed with the proxy's address.
    qxFirstRunInstall();
    auto text = [](const char16_t* name, const char16_t* value) {
      qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value);
    };
    auto number = [](const char16_t* name, uint32_t value) {
      qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value);
    };
    text(u"szUserName", u"1003");
    text(u"szUserAlias1", u"1003");
    text(u"SIPreg1", u"127.0.0.10");
    text(u"SIPproxy1", u"127.0.0.10");
    number(u"dwSIPproxyRegNum", 1);
    number(u"dwSIPproxyAddrNum", 1);
    number(u"bSIPoutproxyEna", 1);
    text(u"szSIPportReg", u"5060");
    text(u"szSIPportProxy", u"5060");
    number(u"bSIPregEna", 0);
    number(u"bSIPdirectDial", 1);
    os::RegFlush();
  }

  // The contacts application's command on contact 1, in its own process; true when it
  // ended with status 0.
  bool contacts_call() {
    InteropProcess host;
    if (!interop_start(&host, program("duvra-contacts"), {contacts_, "--call", "1"}, root_.root() + "/../host.log"))
      return false;
    const bool ended = interop_wait_exit(&host, 60000);
    interop_stop(&host);
    return ended && host.exit_status == 0;
  }

  TempRoot root_;
  std::string contacts_;
};

// sipp received an INVITE for the number and ended its 486 flow.
void expect_invite_for_the_number(duvra_test::SippPeer* sipp) {
  EXPECT_TRUE(duvra_test::sipp_wait(sipp, 60000)) << duvra_test::sipp_diagnostics(*sipp);
  EXPECT_EQ(sipp->exit_status, 0) << duvra_test::sipp_diagnostics(*sipp);
  const std::string trace = duvra_test::sipp_messages(*sipp);
  EXPECT_NE(trace.find(std::string("INVITE sip:5550100@") + kSippAddress), std::string::npos) << trace;
}

TEST_F(ContactsPhone, TheContactsNumberReachesTheRunningPhoneWhichCallsIt) {
  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_486.xml", kSippAddress)) << duvra_test::sipp_diagnostics(sipp);
  bool handed = false;
  duvra_test::PhoneRun run;
  // Calls go over VoIP once the network monitor has seen the network.
  run.ready = [] {
    return g_app.main_window != nullptr && duvra_test::status_recording() && g_app.stage.load() == QX_STAGE_FINAL &&
           g_app.network_up.load() == 1;
  };
  run.script = [&] {
    handed = contacts_call();
    expect_invite_for_the_number(&sipp);
    EXPECT_TRUE(wait_for(idle, 30000)) << status_log();
  };
  run.timeout_ms = 150000;
  const int exit_code = duvra_test::phone_entry_run(run);

  EXPECT_TRUE(handed) << read_file(root_.root() + "/../host.log");
  EXPECT_TRUE(status_seen(u"calling: 5550100 ...")) << status_log();
  EXPECT_EQ(exit_code, 0);
}

TEST_F(ContactsPhone, WithNoPhoneRunningTheAddInStartsThePhoneWithTheNumber) {
  // The phone program where the add-in looks for it first.
  const std::string installed = root_.root() + "/Program Files/Duvra/duvra";
  const std::string noted = root_.root() + "/../phone-started";
  fs::create_directories(fs::path(installed).parent_path());
  std::ofstream(installed) << "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$@\" > '" + noted + ".tmp'\nmv '" + noted +
                                  ".tmp' '" + noted + "'\nexec '" + program("duvra") + "' \"$@\" 2> '" + root_.root() +
                                  "/../phone.log'\n";
  fs::permissions(installed, fs::perms::owner_all);
  os::RegClose();  // the phone program opens the registry file itself
  ASSERT_EQ(os::FindWindow(u"ZenvaroDuvra", nullptr), nullptr);

  duvra_test::SippPeer sipp;
  ASSERT_TRUE(duvra_test::sipp_start(&sipp, "calls_uas_486.xml", kSippAddress)) << duvra_test::sipp_diagnostics(sipp);
  EXPECT_TRUE(contacts_call()) << read_file(root_.root() + "/../host.log");
  ASSERT_TRUE(wait_for([&] { return fs::exists(noted); }, 30000)) << "the phone program was started";
  // The script's lines: its process id, then one argument per line.
  std::ifstream lines(noted);
  std::string pid_text, arg;
  std::vector<std::string> args;
  std::getline(lines, pid_text);
  while (std::getline(lines, arg)) args.push_back(arg);
  const pid_t pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
  EXPECT_EQ(args, (std::vector<std::string>{"-i 5550100"})) << "one argument: the whole command line";

  expect_invite_for_the_number(&sipp);

  // The phone ends on its window's close; it is no child of this process, so its end is
  // seen in its process entry.
  os::HWND window = nullptr;
  EXPECT_TRUE(wait_for([&] { return (window = os::FindWindow(u"ZenvaroDuvra", nullptr)) != nullptr; }, 30000));
  if (window != nullptr) os::PostMessage(window, os::WM_CLOSE, 0, 0);
  const bool ended = pid > 0 && wait_for([&] { return !alive(pid); }, 60000);
  if (!ended && pid > 0) kill(pid, SIGKILL);
  const std::string log = read_file(root_.root() + "/../phone.log");
  EXPECT_TRUE(ended) << "the started phone closed on WM_CLOSE\n" << log;
  // Its exit status is its parent's to read; a fault on the way out shows in its error output.
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

}  // namespace
