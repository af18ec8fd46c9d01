// The phone's staged start-up against real peers, on a veth adapter of the test's own
// network namespace (the phone takes its address from an Ethernet-type adapter):
//  - the phone program bin/duvra registers at kamailio (its binding in the location table)
//    and its orderly close removes the binding again;
//  - the start-up run in this process registers and the registration notice reaches the
//    main window ("VoIP service registered OK" or the final "... all systems go, Orlek ...");
//  - the network monitor notices the adapter going down and coming back and registers again
//    (a fresh REGISTER at kamailio); the taskbar icon shows the phone ready, the loss and the
//    return, and the close removes it;
//  - with the signal-processing libraries missing, "Cannot load DIL DLL!" is answered and
//    start-up stops at "error: initializing communication!";
//  - with no UDP port to be had on the phone's address, the phone core does not start and
//    start-up stops at the same text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/comm/comm.h"
#include "app/entry.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/kernel/library.h"
#include "os/gdi/gdi.h"
#include "os/registry/registry.h"
#include "os/shell/shell.h"
#include "os/user/icon.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/registry.h"
#include "tests/interop/kamailio/kamailio_peer.h"
#include "tests/support/interop.h"
#include "tests/support/phone_entry.h"
#include "tests/support/temp_root.h"
#include "tests/support/tftpd_peer.h"
#include "tests/support/ui_driver.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

namespace {

constexpr const char* kPhoneAddress = "10.0.9.2";

// What a request for the user gets at kamailio: relayed to the phone when the location table
// holds its binding, kamailio's own "404" when not.
int options_status(const char* user) { return duvra_test::registrar_options_status("127.0.0.1", user, "127.0.0.3"); }

using duvra_test::status_index;
using duvra_test::status_log;
using duvra_test::status_seen;
const auto wait_for = duvra_test::phone_wait_for;

// The phone's account at the test registrar, written as the settings dialog would.
void write_account() {
  qxFirstRunInstall();
  auto text = [](const char16_t* name, const std::u16string& value) {
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value.c_str());
  };
  auto number = [](const char16_t* name, uint32_t value) {
    qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value);
  };
  text(u"SIPreg1", u"127.0.0.1");
  text(u"SIPproxy1", u"127.0.0.1");
  number(u"dwSIPproxyRegNum", 1);
  number(u"dwSIPproxyRegIdx", 0);
  number(u"dwSIPproxyAddrNum", 1);
  number(u"dwSIPproxyAddrIdx", 0);
  number(u"bSIPoutproxyEna", 0);
  number(u"bSIPregEna", 1);
  text(u"szSIPportReg", u"5060");
  text(u"szSIPportProxy", u"5060");
  text(u"szSIPttl", u"600");
  text(u"szUserName", u"1003");
  text(u"szUserAlias1", u"1003");
  text(u"szSIPpwd", os::Widen(duvra_test::KAMAILIO_DEFAULT_PASSWORD));
  os::RegFlush();
}

// The pixels of an icon (its colour image), empty without one.
std::vector<uint32_t> pixels_of(os::HICON icon) {
  std::vector<uint32_t> out;
  os::ICONINFO info;
  if (icon == nullptr || !os::GetIconInfo(icon, &info)) return out;
  int width = 0, height = 0;
  os::GetIconSize(icon, &width, &height);
  os::HDC dc = os::CreateCompatibleDC(nullptr);
  os::HGDIOBJ old = os::SelectObject(dc, info.hbmColor);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(os::GetPixel(dc, x, y));
  os::SelectObject(dc, old);
  os::DeleteDC(dc);
  os::DeleteObject(info.hbmColor);
  os::DeleteObject(info.hbmMask);
  return out;
}

// The program's taskbar image `id`, as its resources hold it.
std::vector<uint32_t> icon_pixels(int id) {
  os::HICON icon = os::LoadIcon(nullptr, id);
  std::vector<uint32_t> out = pixels_of(icon);
  if (icon != nullptr) os::DestroyIcon(icon);
  return out;
}

// What the taskbar shows for the phone's icon now.
std::vector<uint32_t> tray_pixels(os::HWND window) { return pixels_of(os::ShellIconImage(window, 114)); }

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_entered() || veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:0b:0c", std::string(kPhoneAddress) + "/24"}, {"peer0", "", ""}));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    root_.SetEnv("DUVRA_HEADLESS", "1");
    duvra_test::status_reset();
  }

  // Runs the phone's entry on this thread while `script` runs on another, once its window
  // runs and its status line is recorded; the script's end closes the phone (at the latest
  // after timeout_ms). Texts set before the line is recorded are not in the record: a failed
  // start may come before it, so checks of such texts also read the line itself.
  void run_phone(const std::function<void()>& script, int timeout_ms = 90000) {
    duvra_test::PhoneRun run;
    run.ready = [] { return g_app.main_window != nullptr && duvra_test::status_recording(); };
    run.ready_ms = 30000;
    run.not_ready = "the main window did not come";
    run.script = script;
    run.timeout_ms = timeout_ms;
    exit_code_ = duvra_test::phone_entry_run(run);
  }

  TempRoot root_;
  int exit_code_ = -1;
};

TEST_F(Startup, ThePhoneProgramRegistersAtKamailioAndItsCloseRemovesTheBinding) {
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  ASSERT_EQ(options_status("1003"), 404) << "no binding before the phone starts";
  write_account();
  os::RegClose();

  InteropProcess phone;
  const std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/duvra";
  ASSERT_TRUE(interop_start(&phone, program, {}));
  EXPECT_TRUE(wait_for([] { return options_status("1003") != 404; }, 40000)) << duvra_test::kamailio_log(kam);
  const auto registers = duvra_test::kamailio_requests(kam, "REGISTER");
  ASSERT_FALSE(registers.empty());
  EXPECT_TRUE(registers.back().authorized) << "the registration answered the digest challenge";

  // The orderly close (as the title bar's close would) ends communication: the binding goes.
  os::HWND window = nullptr;
  ASSERT_TRUE(wait_for([&] { return (window = os::FindWindow(u"ZenvaroDuvra", nullptr)) != nullptr; }, 10000));
  ASSERT_TRUE(os::PostMessage(window, os::WM_CLOSE, 0, 0));
  EXPECT_TRUE(interop_wait_exit(&phone, 30000));
  EXPECT_EQ(phone.exit_status, 0);
  EXPECT_EQ(options_status("1003"), 404) << "the close removes the binding";
  interop_stop(&phone);
}

TEST_F(Startup, StagesRunAndTheRegistrationNoticeReachesTheMainWindow) {
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  write_account();

  int routed = 0;
  // A phone without a display writes every text of its status line to standard error as it
  // shows it: the whole sequence is read from there, since the status window is only watched
  // from the window thread's first timer tick on, which a busy machine may hold back until
  // start-up has ended.
  ::testing::internal::CaptureStderr();
  run_phone([&] {
    EXPECT_TRUE(wait_for([] { return g_app.stage.load() == QX_STAGE_FINAL && g_app.registered.load() == 1; }, 40000))
        << "stage " << g_app.stage.load() << status_log() << duvra_test::kamailio_log(kam);
    routed = options_status("1003");
    EXPECT_TRUE(qxNetMonRunning());
  });
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  std::fputs(echoed.c_str(), stderr);  // kept in the test's output
  std::vector<std::string> texts;
  for (size_t at = 0, end = 0; at < echoed.size(); at = end + 1) {
    end = echoed.find('\n', at);
    if (end == std::string::npos) end = echoed.size();
    const std::string line = echoed.substr(at, end - at);
    const size_t mark = line.find(" status: ");
    if (mark != std::string::npos) texts.push_back(line.substr(mark + 9));
  }
  auto index = [&](const std::string& text, size_t from) -> size_t {
    for (size_t i = from; i < texts.size(); ++i)
      if (texts[i] == text) return i;
    return SIZE_MAX;
  };
  std::string shown;
  for (const std::string& t : texts) shown += "\n  " + t;
  EXPECT_NE(routed, 404);
  EXPECT_GT(routed, 0);
  EXPECT_EQ(exit_code_, 0);
  // The stages in order: the communication stage's text, then the final stage's, and no
  // stage 1 text after it. The registration's notice was handled by the main window: its
  // text, or the final text that needs it.
  const size_t comm = index("loading communication ...", 0);
  EXPECT_NE(comm, SIZE_MAX) << shown;
  EXPECT_NE(index("loading final stage ...", comm == SIZE_MAX ? 0 : comm), SIZE_MAX) << shown;
  EXPECT_TRUE(index("VoIP service registered OK", 0) != SIZE_MAX || index("... all systems go, Orlek ...", 0) != SIZE_MAX)
      << shown;
  const size_t final_stage = index("loading final stage ...", 0);
  EXPECT_EQ(index("loading communication ...", final_stage == SIZE_MAX ? 0 : final_stage), SIZE_MAX)
      << "no stage 1 text after the final stage" << shown;
  // Every stage ran: the phone's address from its adapter, the dialing location, the monitor.
  EXPECT_EQ(std::u16string(g_app.local_address), os::Widen(kPhoneAddress));
  EXPECT_EQ(qxRegReadDword(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial", u"", u"CurrentLoc", 77),
            g_app.settings.dwDialProfile);
  EXPECT_EQ(options_status("1003"), 404) << "the shutdown removed the binding";
}

TEST_F(Startup, AProvisionedAccountRegisters) {
  // Nothing but the provisioning server is set; the account comes from SEP<MAC>.cnf.
  DUVRA_NEED_PROGRAM("in.tftpd");
  ASSERT_TRUE(veth_addr_add("lo", "127.0.0.5/32"));
  TftpdPeer tftpd;
  ASSERT_TRUE(tftpd_start(&tftpd, "127.0.0.5", root_.root() + "/../served"));
  tftpd_serve(tftpd, "SIPDefault.cnf", "proxy1_address: 127.0.0.1\nproxy1_port: 5060\ntimer_register_expires: 600\n");
  tftpd_serve(tftpd, "SEP0200000A0B0C.cnf",
              std::string("line1_shortname: 2001\nline1_name: 2001\nline1_password: ") +
                  duvra_test::KAMAILIO_DEFAULT_PASSWORD + "\n");
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  ASSERT_EQ(options_status("2001"), 404);
  qxFirstRunInstall();
  qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"bUseTFTP", 1);
  qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, u"szTFTPserver", u"127.0.0.5");

  int routed = 0;
  run_phone([&] {
    EXPECT_TRUE(wait_for([] { return g_app.stage.load() == QX_STAGE_FINAL && g_app.registered.load() == 1; }, 40000))
        << status_log() << duvra_test::kamailio_log(kam);
    routed = options_status("2001");
  });
  EXPECT_NE(routed, 404);
  EXPECT_GT(routed, 0);
  EXPECT_EQ(std::u16string(g_app.settings.szUserName), u"2001");
  EXPECT_EQ(std::u16string(g_app.registrar_address), u"127.0.0.1");
}

TEST_F(Startup, TheMonitorNoticesLossAndReturnAndRegistersAgain) {
  duvra_test::KamailioPeer kam;
  ASSERT_TRUE(duvra_test::kamailio_start(&kam)) << duvra_test::kamailio_log(kam);
  write_account();
  const std::vector<uint32_t> ready = icon_pixels(114), lost = icon_pixels(117);
  ASSERT_FALSE(ready.empty()) << "the program's taskbar image 114";
  ASSERT_FALSE(lost.empty()) << "the program's taskbar image 117";
  ASSERT_NE(ready, lost);
  os::HWND window = nullptr;

  run_phone([&] {
    ASSERT_TRUE(wait_for([] { return g_app.stage.load() == QX_STAGE_FINAL && g_app.registered.load() == 1 &&
                                     qxNetMonRunning(); }, 40000))
        << status_log() << duvra_test::kamailio_log(kam);
    window = g_app.main_window;
    // The taskbar shows the phone ready, then without network, then ready again.
    EXPECT_EQ(tray_pixels(window), ready);
    ASSERT_TRUE(veth_link_set("eth0", false));
    EXPECT_TRUE(wait_for([] { return status_seen(u"warning: WiFi unavailable!"); }, 15000)) << status_log();
    EXPECT_TRUE(wait_for([&] { return tray_pixels(window) == lost; }, 5000)) << "the taskbar shows the loss";
    EXPECT_EQ(g_app.registered.load(), 0) << "a loss clears the registered state";
    EXPECT_EQ(g_app.network_up.load(), 0);
    const size_t before = duvra_test::kamailio_requests(kam, "REGISTER").size();

    ASSERT_TRUE(veth_link_set("eth0", true));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    EXPECT_TRUE(wait_for([] { return status_seen(u"network back online"); }, 15000)) << status_log();
    EXPECT_TRUE(wait_for([&] { return tray_pixels(window) == ready; }, 5000)) << "the taskbar shows the return";
    EXPECT_TRUE(wait_for([&] { return duvra_test::kamailio_requests(kam, "REGISTER").size() > before; }, 15000))
        << duvra_test::kamailio_log(kam);
    EXPECT_TRUE(wait_for([] { return g_app.registered.load() == 1; }, 15000)) << status_log();
    EXPECT_NE(options_status("1003"), 404);
  });
  EXPECT_FALSE(os::ShellHasIcon(window, 114)) << "the close removes the taskbar icon";
  const size_t loss = status_index(u"warning: WiFi unavailable!");
  const size_t back = status_index(u"network back online", loss == SIZE_MAX ? 0 : loss);
  const size_t again = status_index(u"registering with VoIP service ...", back == SIZE_MAX ? 0 : back);
  EXPECT_NE(loss, SIZE_MAX) << status_log();
  EXPECT_NE(back, SIZE_MAX) << status_log();
  EXPECT_NE(again, SIZE_MAX) << status_log();
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(Startup, MissingSignalProcessingLibrariesStopStartUpWithItsTexts) {
  // Libraries that export nothing stand for missing ones: the binding refuses them.
  for (const char* name : {"qxLibDIwx.dll", "qxLibDIxs.dll", "qxLibDIsa.dll", "qxLibDI.dll"})
    os::RegisterFakeLibrary(name, nullptr, 0);
  std::u16string box_text;
  bool answered = false;
  run_phone([&] {
    answered = ui_driver::AnswerMessageBox(os::IDOK, &box_text, u"Zenvaro Duvra\u2122", 40000);
    EXPECT_TRUE(wait_for([] { return g_app.stage.load() == QX_STAGE_FAILED; }, 10000));
    // Stage 1 may set the text before the line is watched; it stays on the line after the
    // failed start, so the line's own text counts too.
    EXPECT_TRUE(wait_for([] {
      char16_t now[128] = {};
      if (os::HWND line = qxScreenWindow(QX_WND_STATUS)) os::GetWindowText(line, now, 128);
      return status_seen(u"error: initializing communication!") ||
             std::u16string(now) == u"error: initializing communication!";
    }, 5000)) << status_log();
  });
  for (const char* name : {"qxLibDIwx.dll", "qxLibDIxs.dll", "qxLibDIsa.dll", "qxLibDI.dll"})
    os::UnregisterFakeLibrary(name);
  EXPECT_TRUE(answered);
  EXPECT_EQ(box_text, u"Cannot load DIL DLL!");
  EXPECT_EQ(g_app.stage.load(), QX_STAGE_FAILED);
  EXPECT_FALSE(qxNetMonRunning()) << "no network monitor after a failed start";
  // The line was recorded, so the absence below is of a text, not of the record.
  EXPECT_TRUE(duvra_test::status_recording());
  EXPECT_FALSE(status_seen(u"registration pending or failed")) << "no final text";
  EXPECT_EQ(exit_code_, 0);
}

// A UDP socket bound to the wildcard address and `port`, held by the test; -1 on failure.
int hold_udp_port(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The system's range of ports for binds to port 0, in the test's own network namespace.
constexpr const char* kPortRange = "/proc/sys/net/ipv4/ip_local_port_range";

std::string read_port_range() {
  std::ifstream f(kPortRange);
  std::string low, high;
  f >> low >> high;
  return low + " " + high;
}

bool write_port_range(const std::string& range) {
  std::ofstream f(kPortRange);
  f << range << "\n";
  f.close();
  return !f.fail() && read_port_range() == range;
}

TEST_F(Startup, APhoneCoreThatCannotStartStopsStartUpWithItsText) {
  // Port 5060 is taken and the only port a bind to port 0 may take is taken too: the SIP
  // socket cannot be opened on the phone's address, so the phone core cannot start.
  const std::string range = read_port_range();
  ASSERT_TRUE(write_port_range("40000 40000")) << "cannot narrow " << kPortRange;
  const int sip = hold_udp_port(5060);
  const int spare = hold_udp_port(40000);
  EXPECT_GE(sip, 0);
  EXPECT_GE(spare, 0);
  std::u16string box_text;
  bool boxed = false;
  run_phone([&] {
    EXPECT_TRUE(wait_for([] { return g_app.stage.load() == QX_STAGE_FAILED; }, 40000)) << status_log();
    EXPECT_TRUE(wait_for([] {
      char16_t now[128] = {};
      if (os::HWND line = qxScreenWindow(QX_WND_STATUS)) os::GetWindowText(line, now, 128);
      return status_seen(u"error: initializing communication!") ||
             std::u16string(now) == u"error: initializing communication!";
    }, 5000)) << status_log();
    // No message box comes with it: the libraries and the audio helpers were in order.
    boxed = ui_driver::AnswerMessageBox(os::IDOK, &box_text, nullptr, 500);
  });
  if (sip >= 0) close(sip);
  if (spare >= 0) close(spare);
  EXPECT_TRUE(write_port_range(range));
  EXPECT_FALSE(boxed) << os::Narrow(box_text);
  EXPECT_EQ(g_app.stage.load(), QX_STAGE_FAILED);
  EXPECT_TRUE(duvra_test::status_recording());
  EXPECT_FALSE(status_seen(u"registering with VoIP service ...")) << status_log();
  EXPECT_FALSE(qxNetMonRunning()) << "no network monitor after a failed start";
  EXPECT_EQ(exit_code_, 0);
}

}  // namespace
