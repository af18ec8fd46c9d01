// The settings dialogs driven through the test driver as a user would: Options (every page
// field saved, typed values checked, the server lists, the Comms tab hidden while TFTP is
// on, the standby switch, the Ping box), Configuration (Apply, Cancel, the after-dialog
// steps) and About (its page, and the rebuild when the screen turns). Each dialog is laid
// out from its template and compared with its reviewed screenshot in tests/data/app at two
// screen shapes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/about_dlg.h"
#include "app/commands.h"
#include "app/dialog_templates.h"
#include "app/idle.h"
#include "app/lcd.h"
#include "app/options_dlg.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/html/html_view.h"
#include "os/user/menu.h"
#include "os/kernel/paths.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/device_model.h"
#include "dialog_driver.h"
#include "tests/support/comm_fake.h"
#include "tests/support/image_compare.h"
#include "tests/support/interop.h"
#include "tests/support/veth_net.h"
#include "tests/support/ui_driver.h"
#include "tests/support/need.h"

namespace ud = ui_driver;
using namespace dialog_driver;

namespace {

const char16_t kKey[] = u"SOFTWARE\\Zenvaro\\Duvra";

// Dialog units to pixels as the dialog layer rounds them.
int mul_div_round(int a, int b, int c) { return (a * b + c / 2) / c; }


std::u16string reg_text(const char16_t* name) { return os::RegGetString(os::HKEY_CURRENT_USER, kKey, name, u"?"); }
uint32_t reg_number(const char16_t* name) { return os::RegGetDword(os::HKEY_CURRENT_USER, kKey, name, 999); }

class Dialogs : public AppRootTest {
 protected:
  os::HWND main_ = nullptr;

  void SetUp() override {
    temp_.SetEnv("DUVRA_DEVICE_ID", "00112233445566778899AABBCCDDEEFF");
    temp_.SetEnv("DUVRA_DEVICE_OEM", "Duvra Test Handheld");
    shape(240, 320);
    qxAppStateReset();
    g_app.device_model = qxDevModelGet();
    qxSettingsLoad();
    qxProxyAddrLoad();
    comm_fake_install(1);
    os::RegisterWindowClass(u"DialogsTestMain", os::DefWindowProc);
    main_ = os::CreateWindow(u"DialogsTestMain", u"main");
    g_app.main_window = main_;
  }
  void TearDown() override {
    if (main_ != nullptr) os::DestroyWindow(main_);
    os::UnregisterWindowClass(u"DialogsTestMain");
    qxCommLinkSet(nullptr);
  }

  static void shape(int width, int height) { os::ScreenSetup(width, height, 96, false); }

  // Runs the menu command on this thread (the dialog's modal loop) while `steps` drive it
  // from another thread; whatever the steps leave open is closed afterwards.
  void drive(unsigned command, const char16_t* title, const std::function<void(os::HWND)>& steps) {
    std::thread driver([&] {
      os::HWND dialog = ud::WaitForWindow(nullptr, title);
      if (dialog != nullptr) {
        ud::Settle(dialog);
        steps(dialog);
      }
      for (int i = 0; i < 5 && dialog != nullptr && os::IsWindow(dialog); ++i) {
        os::PostMessage(dialog, os::WM_COMMAND, command == QXCMD_CONFIGURATION ? QXCMD_CANCEL : QXCMD_DONE, 0);
        ud::AnswerMessageBox(os::IDOK, nullptr, u"Zenvaro Duvra\u2122", 300);
        ud::WaitUntil([&] { return !os::IsWindow(dialog); }, 1000);
      }
    });
    qxMenuCommand(main_, command);
    driver.join();
  }
};

std::u16string combo_text(os::HWND combo) { return ud::Text(combo); }

// ---- Options -----------------------------------------------------------------------------

TEST_F(Dialogs, OptionsSavesEveryEditedFieldAndPushesThemOnce) {
  g_app.settings.bStandbyEna = 0;
  drive(QXCMD_OPTIONS, u"Duvra Options", [&](os::HWND dialog) {
    os::HWND general = page(0);
    ASSERT_NE(general, nullptr);
    retype(item(general, QX_ID_NAME), u"Ann Example");
    retype(item(general, QX_ID_ALIAS), u"2001");
    retype(item(general, QX_ID_PASSWORD), u"s3cret pass");
    // The password edit shows stars, never its text.
    EXPECT_EQ(os::SendMessage(item(general, QX_ID_PASSWORD), os::EM_GETPASSWORDCHAR, 0, 0), u'*');
    for (int id : {QX_ID_AUTOANSWER, QX_ID_VIBRATOR, QX_ID_BUBBLES, QX_ID_LCDOFF, QX_ID_STANDBY})
      ud::Click(item(general, id));
    combo_step(general, item(general, QX_ID_LCDCOLOR), -1);

    tab_select(dialog, 1);
    os::HWND comms = page(1);
    ASSERT_NE(comms, nullptr);
    EXPECT_FALSE(ud::Visible(general));
    retype(combo_edit(item(comms, QX_ID_PROXY)), u"127.0.0.1");
    retype(item(comms, QX_ID_PROXY_PORT), u"5070");
    retype(combo_edit(item(comms, QX_ID_REGISTRAR)), u"registrar.duvra.test");
    retype(item(comms, QX_ID_REG_PORT), u"5080");
    retype(item(comms, QX_ID_TTL), u"600");
    combo_step(comms, item(comms, QX_ID_CODEC), 2);  // MS-GSM
    EXPECT_EQ(combo_text(item(comms, QX_ID_FRAME)), u"40");
    combo_step(comms, item(comms, QX_ID_DIGITS), 2);  // from "Inband tones" to "INFO digits"
    combo_step(comms, item(comms, QX_ID_SBC), 1);
    combo_step(comms, item(comms, QX_ID_AEC), 1);
  });
  const AppSettings& s = g_app.settings;
  EXPECT_EQ(std::u16string(s.szUserName), u"Ann Example");
  EXPECT_EQ(reg_text(u"szUserAlias1"), u"2001");
  EXPECT_EQ(reg_text(u"szSIPpwd"), u"s3cret pass");
  EXPECT_EQ(reg_number(u"bAutoAnswer"), 1u);
  EXPECT_EQ(reg_number(u"bVibrator"), 0u);
  EXPECT_EQ(reg_number(u"bBubbles"), 1u);
  EXPECT_EQ(reg_number(u"bDisplayDisable"), 1u);
  EXPECT_EQ(reg_number(u"bStandbyEna"), 1u);
  EXPECT_EQ(qxCommIdleEnabled(), 1) << "the idle timer follows the new standby switch";
  EXPECT_EQ(reg_number(u"dwLcdColor"), 7u);
  EXPECT_EQ(reg_text(u"szSIPportProxy"), u"5070");
  EXPECT_EQ(reg_text(u"szSIPportReg"), u"5080");
  EXPECT_EQ(reg_text(u"szSIPttl"), u"600");
  EXPECT_EQ(reg_text(u"SIPproxy1"), u"127.0.0.1");
  EXPECT_EQ(reg_text(u"SIPreg1"), u"registrar.duvra.test");
  EXPECT_EQ(reg_number(u"dwSIPproxyAddrNum"), 1u);
  EXPECT_EQ(reg_number(u"dwSIPproxyRegNum"), 1u);
  EXPECT_EQ(reg_text(u"szAudName"), u"MS-GSM");
  EXPECT_EQ(reg_number(u"dwAudSizeTx"), 40u);
  EXPECT_EQ(reg_number(u"dwAudSizeRx"), 40u);
  EXPECT_EQ(reg_number(u"dwAudSizeIdx"), 0u);
  EXPECT_EQ(reg_number(u"dwSIPdtmf"), 4u);
  EXPECT_EQ(reg_number(u"bRealDTMF"), 0u);
  EXPECT_EQ(reg_number(u"dwSIPsbc"), 1u);
  EXPECT_EQ(std::u16string(g_app.proxy_address), u"127.0.0.1");
  EXPECT_EQ(std::u16string(g_app.registrar_address), u"registrar.duvra.test");
  EXPECT_EQ(comm_fake().reconfigures.load(), 1);
  EXPECT_EQ(g_app.call.options_dialog, nullptr);
}

TEST_F(Dialogs, OptionsRefusesBadValuesKeepsTheOldOnesAndSaysWhy) {
  struct Case {
    int id;
    const char16_t* typed;
    const char16_t* message_part;
  } cases[] = {
      {QX_ID_PROXY_PORT, u"0", u"Proxy port"},
      {QX_ID_PROXY_PORT, u"65536", u"Proxy port"},
      {QX_ID_REG_PORT, u"", u"Registrar port"},
      {QX_ID_TTL, u"0", u"TTL"},
      {QX_ID_TTL, u"9999999", u"TTL"},
      {QX_ID_PROXY, u"999.1.1.1", u"Outbound proxy"},
      {QX_ID_PROXY, u"bad host", u"Outbound proxy"},
      {QX_ID_REGISTRAR, u"-lead.example", u"Registrar proxy"},
      {QX_ID_REGISTRAR, u"sip.example.com:5060", u"Registrar proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Narrow(c.typed));
    const std::u16string port_before = g_app.settings.szSIPportProxy;
    const std::u16string ttl_before = g_app.settings.szSIPttl;
    const std::u16string reg_port_before = g_app.settings.szSIPportReg;
    std::u16string message, field_after;
    bool still_open = false;
    drive(QXCMD_OPTIONS, u"Duvra Options", [&](os::HWND dialog) {
      tab_select(dialog, 1);
      os::HWND comms = page(1);
      ASSERT_NE(comms, nullptr);
      os::HWND field = item(comms, c.id);
      if (c.id == QX_ID_PROXY || c.id == QX_ID_REGISTRAR) field = combo_edit(field);
      retype(field, c.typed);
      os::PostMessage(dialog, os::WM_COMMAND, QXCMD_DONE, 0);
      EXPECT_TRUE(ud::AnswerMessageBox(os::IDOK, &message, u"Zenvaro Duvra\u2122"));
      ud::Settle(dialog);
      still_open = os::IsWindow(dialog);
      field_after = ud::Text(item(comms, c.id));
    });
    EXPECT_NE(message.find(c.message_part), std::u16string::npos) << os::Narrow(message);
    EXPECT_TRUE(still_open) << "the dialog stays open for a correction";
    EXPECT_NE(field_after, c.typed) << "the old value is put back";
    EXPECT_EQ(std::u16string(g_app.settings.szSIPportProxy), port_before);
    EXPECT_EQ(std::u16string(g_app.settings.szSIPttl), ttl_before);
    EXPECT_EQ(std::u16string(g_app.settings.szSIPportReg), reg_port_before);
    EXPECT_EQ(g_app.settings.dwSIPproxyAddrNum, 0u);
    EXPECT_EQ(g_app.settings.dwSIPproxyRegNum, 0u);
  }
}

TEST(OptionsChecks, HostsPortsAndLifetimes) {
  for (const char16_t* good : {u"127.0.0.1", u"sip.example.com", u"a", u"host-1", u"10.0.0.254", u"X1.y-2.Z"})
    EXPECT_TRUE(qxHostTextValid(good)) << os::Narrow(good);
  for (const char16_t* bad : {u"", u"256.1.1.1", u"1.2.3", u"a..b", u".a", u"a.", u"-a", u"a-", u"a_b",
                              u"a b", u"a:5060", u"sip:a", u"1.2.3.4.5"})
    EXPECT_FALSE(qxHostTextValid(bad)) << os::Narrow(bad);
  std::u16string long_label(64, u'a');
  EXPECT_FALSE(qxHostTextValid(long_label.c_str()));
  EXPECT_TRUE(qxHostTextValid(long_label.substr(1).c_str()));
  for (const char16_t* good : {u"1", u"5060", u"65535"}) EXPECT_TRUE(qxPortTextValid(good));
  for (const char16_t* bad : {u"", u"0", u"65536", u"-1", u"50 60", u"0x10", u"9999999999"})
    EXPECT_FALSE(qxPortTextValid(bad)) << os::Narrow(bad);
  EXPECT_TRUE(qxTtlTextValid(u"604800"));
  EXPECT_FALSE(qxTtlTextValid(u"604801"));
  EXPECT_FALSE(qxTtlTextValid(u"0"));
}

TEST_F(Dialogs, ATypedProxyJoinsTheListOnceAndIsSelected) {
  os::RegSetString(os::HKEY_CURRENT_USER, kKey, u"SIPproxy1", u"first.example");
  os::RegSetString(os::HKEY_CURRENT_USER, kKey, u"SIPproxy2", u"second.example");
  g_app.settings.dwSIPproxyAddrNum = 2;
  g_app.settings.dwSIPproxyAddrIdx = 0;
  for (const char16_t* typed : {u"third.example", u"third.example", u"second.example"}) {
    drive(QXCMD_OPTIONS, u"Duvra Options", [&](os::HWND dialog) {
      tab_select(dialog, 1);
      os::HWND comms = page(1);
      ASSERT_NE(comms, nullptr);
      retype(combo_edit(item(comms, QX_ID_PROXY)), typed);
    });
    EXPECT_EQ(std::u16string(g_app.proxy_address), typed);
  }
  EXPECT_EQ(reg_number(u"dwSIPproxyAddrNum"), 3u);
  EXPECT_EQ(reg_number(u"dwSIPproxyAddrIdx"), 1u);
  EXPECT_EQ(reg_text(u"SIPproxy1"), u"first.example");
  EXPECT_EQ(reg_text(u"SIPproxy2"), u"second.example");
  EXPECT_EQ(reg_text(u"SIPproxy3"), u"third.example");
  EXPECT_EQ(reg_text(u"SIPproxy4"), u"?");
}

TEST_F(Dialogs, WithTftpOnOnlyTheGeneralTabIsOffered) {
  g_app.settings.bUseTFTP = 1;
  int tabs = -1;
  drive(QXCMD_OPTIONS, u"Duvra Options", [&](os::HWND dialog) {
    tabs = static_cast<int>(os::SendMessage(item(dialog, QX_ID_TAB), os::TCM_GETITEMCOUNT, 0, 0));
    tab_select(dialog, 1);
    ud::Settle(dialog);
  });
  EXPECT_EQ(tabs, 1);
  EXPECT_EQ(comm_fake().reconfigures.load(), 1) << "closing without enabling TFTP still pushes the settings";
}

TEST_F(Dialogs, PingAnswersForAReachableAnUnreachableAndAnUnknownProxy) {
  struct Case {
    const char16_t* host;
    const char16_t* expected_start;
  } cases[] = {
      {u"127.0.0.1", u"OK:\n<127.0.0.1>\nTTL="},
      {u"10.255.255.1", u"Error:\nrequest timeout."},
      {u"no-such-host.invalid", u"Error:\nwrong name."},
  };
  drive(QXCMD_OPTIONS, u"Duvra Options", [&](os::HWND dialog) {
    tab_select(dialog, 1);
    os::HWND comms = page(1);
    ASSERT_NE(comms, nullptr);
    for (const Case& c : cases) {
      retype(combo_edit(item(comms, QX_ID_PROXY)), c.host);
      ud::Click(item(comms, QX_ID_PING), false);
      std::u16string text;
      EXPECT_TRUE(ud::AnswerMessageBox(os::IDOK, &text, u"Duvra\u2122: Ping SIP Proxy", 10000));
      EXPECT_EQ(text.rfind(c.expected_start, 0), 0u) << os::Narrow(text);
    }
    retype(combo_edit(item(comms, QX_ID_PROXY)), u"");
  });
}

TEST_F(Dialogs, DialProfilesListEveryLocationButMobileAndSelectTheCurrentOne) {
  const char16_t* names[] = {u"Mobile", u"Home", u"Work"};
  for (int i = 0; i < 3; ++i) {
    char16_t value[16] = {};
    os::WFormat(value, 16, u"%d", i);
    std::u16string multi = std::u16string(names[i]) + u'\0' + u"+1" + u'\0' + u'\0';
    os::RegSetValue(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial\\Locations", value, os::REG_MULTI_SZ,
                    reinterpret_cast<const uint8_t*>(multi.data()),
                    static_cast<os::DWORD>(multi.size() * sizeof(char16_t)));
  }
  os::RegSetDword(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial", u"HighLocID", 3);
  os::RegSetDword(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial", u"CurrentLoc", 2);
  std::u16string shown;
  int entries = 0;
  drive(QXCMD_OPTIONS, u"Duvra Options", [&](os::HWND) {
    os::HWND general = page(0);
    ASSERT_NE(general, nullptr);
    os::HWND box = item(general, QX_ID_DIALPROFILE);
    entries = static_cast<int>(os::SendMessage(box, os::CB_GETCOUNT, 0, 0));
    shown = ud::Text(box);
    combo_step(general, box, -1);  // to "Home"
  });
  EXPECT_EQ(entries, 2);
  EXPECT_EQ(shown, u"Work");
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial", u"CurrentLoc", 9), 1u);
  EXPECT_EQ(reg_number(u"dwDialProfile"), 1u);
}

// ---- Configuration ---------------------------------------------------------------------------

TEST_F(Dialogs, ConfigurationShowsNoAddressWithoutANetworkAndCancelKeepsEverything) {
  std::u16string address, mac;
  drive(QXCMD_CONFIGURATION, u"Configuration", [&](os::HWND dialog) {
    address = ud::Text(item(dialog, QX_ID_CFG_ADDRESS));
    mac = ud::Text(item(dialog, QX_ID_CFG_MAC));
    ud::Click(item(dialog, QX_ID_TFTP_ALWAYS));
    retype(item(dialog, QX_ID_TFTP_SERVER), u"127.0.0.1");
    os::PostMessage(dialog, os::WM_COMMAND, QXCMD_CANCEL, 0);
  });
  EXPECT_EQ(address, u"N/A");
  EXPECT_EQ(mac, u"N/A");
  EXPECT_EQ(g_app.settings.bUseTFTP, 0u);
  EXPECT_EQ(std::u16string(g_app.settings.szTFTPserver), u"");
  EXPECT_EQ(comm_fake().reconfigures.load(), 0);
  EXPECT_EQ(g_app.call.configuration_dialog, nullptr);
}

TEST_F(Dialogs, ConfigurationApplyWithTftpOnButNoServerOnlySaves) {
  // Switched on without a server: saved, nothing more.
  drive(QXCMD_CONFIGURATION, u"Configuration", [&](os::HWND dialog) {
    ud::Click(item(dialog, QX_ID_TFTP_ALWAYS));
    retype(item(dialog, QX_ID_CFG_NAME), u"2000");
    os::PostMessage(dialog, os::WM_COMMAND, QXCMD_APPLY, 0);
  });
  EXPECT_EQ(reg_number(u"bUseTFTP"), 1u);
  EXPECT_EQ(reg_text(u"szUserAlias1"), u"2000");
  EXPECT_EQ(comm_fake().reconfigures.load(), 0);
}

TEST_F(Dialogs, ConfigurationApplyProvisionsFromTftpdHpaAndPushesTheResult) {
  std::string why;
  DUVRA_NEED(veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:09:01", "10.0.9.1/24"}, {"eth1", "02:00:00:00:09:02", "10.0.9.2/24"}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  const std::string program = interop_find_program("in.tftpd");
  DUVRA_NEED(!program.empty(), "in.tftpd (tftpd-hpa)");
  const std::string served = dir_ + "/served";
  std::filesystem::create_directories(served);
  std::filesystem::permissions(served, std::filesystem::perms::all);
  {
    std::ofstream f(served + "/SIPDefault.cnf");
    f << "proxy1_address: \"10.0.9.9\"\nproxy1_port:5062\ntimer_register_expires:900\n";
  }
  std::filesystem::permissions(served + "/SIPDefault.cnf", std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::group_read |
                                                                std::filesystem::perms::others_read);
  InteropProcess tftpd;
  ASSERT_TRUE(interop_start(&tftpd, program, {"-L", "-a", "10.0.9.1:69", "-u", "root", "-s", served}));

  // A bad server name is refused and the dialog stays; corrected, Apply provisions.
  std::u16string message, address, mac;
  drive(QXCMD_CONFIGURATION, u"Configuration", [&](os::HWND dialog) {
    address = ud::Text(item(dialog, QX_ID_CFG_ADDRESS));
    mac = ud::Text(item(dialog, QX_ID_CFG_MAC));
    ud::Click(item(dialog, QX_ID_TFTP_ALWAYS));
    retype(item(dialog, QX_ID_TFTP_SERVER), u"tftp server");
    os::PostMessage(dialog, os::WM_COMMAND, QXCMD_APPLY, 0);
    EXPECT_TRUE(ud::AnswerMessageBox(os::IDOK, &message, u"Zenvaro Duvra\u2122"));
    ud::Settle(dialog);
    EXPECT_TRUE(os::IsWindow(dialog));
    retype(item(dialog, QX_ID_TFTP_SERVER), u"10.0.9.1");
    retype(item(dialog, QX_ID_CFG_PASSWORD), u"pw");
    os::PostMessage(dialog, os::WM_COMMAND, QXCMD_APPLY, 0);
  });
  interop_stop(&tftpd);
  EXPECT_EQ(address.rfind(u"10.0.9.", 0), 0u) << os::Narrow(address);
  EXPECT_EQ(mac.size(), 12u) << os::Narrow(mac);
  EXPECT_NE(message.find(u"TFTP server"), std::u16string::npos);
  EXPECT_EQ(reg_text(u"szTFTPserver"), u"10.0.9.1");
  EXPECT_EQ(reg_text(u"szSIPpwd"), u"pw");
  EXPECT_EQ(reg_text(u"SIPreg1"), u"10.0.9.9");
  EXPECT_EQ(reg_text(u"szSIPportReg"), u"5062");
  EXPECT_EQ(reg_text(u"szSIPttl"), u"900");
  EXPECT_EQ(std::u16string(g_app.registrar_address), u"10.0.9.9");
  EXPECT_EQ(comm_fake().reconfigures.load(), 1);
}

// ---- About ---------------------------------------------------------------------------------

std::u16string view_text(os::HWND view) {
  static char16_t text[4096];
  text[0] = 0;
  if (os::HtmlDocument* doc = os::HtmlViewDocument(view)) os::HtmlGetText(doc, text, 4096);
  return text;
}

TEST_F(Dialogs, AboutShowsTheIdentityAndRebuildsItsPageWhenTheScreenTurns) {
  std::u16string before, after, caption;
  os::HWND first_view = nullptr, second_view = nullptr;
  os::RECT html_rect{};
  drive(QXCMD_ABOUT, u"About Zenvaro Duvra\u2122", [&](os::HWND dialog) {
    caption = ud::Text(dialog);
    ud::WaitUntil([] { return qxAboutHtmlView() != nullptr; });
    ud::Settle(dialog);
    first_view = qxAboutHtmlView();
    before = view_text(first_view);
    shape(320, 240);
    os::PostMessage(dialog, os::WM_SIZE, 0, 0);
    ud::WaitUntil([&] { return qxAboutHtmlView() != first_view; });
    ud::Settle(dialog);
    second_view = qxAboutHtmlView();
    after = view_text(second_view);
    html_rect = ud::RectInParent(item(dialog, QX_ID_ABOUT_HTML));
  });
  shape(240, 320);
  EXPECT_EQ(caption, u"About Zenvaro Duvra\u2122");
  for (const char16_t* part : {u"VERSION:", u"5.16.59apm-std [", u"LOCAL IP ADDRESS:", u"127.0.0.1 (MAC: none)",
                               u"DEVICE OS:", u"Windows Mobile 6.x", u"DEVICE INFO:", u"Duvra Test Handheld",
                               u"DEVICE ID:", u"00112233445566-778899-AABBCCDDEEFF"})
    EXPECT_NE(before.find(part), std::u16string::npos) << os::Narrow(part) << " in " << os::Narrow(before);
  EXPECT_NE(second_view, first_view);
  EXPECT_EQ(after, before);
  // The HTML area of the short-screen form: 85 units high.
  const os::SIZE base = os::DialogBaseUnits(u"Tahoma", 8);
  EXPECT_EQ(html_rect.bottom - html_rect.top, mul_div_round(85, base.cy, 8));
  EXPECT_EQ(g_app.call.about_dialog, nullptr);
  EXPECT_EQ(qxAboutHtmlView(), nullptr);
}

TEST_F(Dialogs, AboutEscapesTheSystemTextsInItsPage) {
  temp_.SetEnv("DUVRA_DEVICE_OEM", "<b>Maker & Co</b>");
  char16_t page_text[4096];
  qxAboutPageFormat(page_text, 4096);
  const std::u16string markup = page_text;
  EXPECT_NE(markup.find(u"&lt;b&gt;Maker &amp; Co&lt;/b&gt;"), std::u16string::npos);
  EXPECT_EQ(markup.find(u"<b>Maker"), std::u16string::npos);
}

// ---- Layout and screenshots -------------------------------------------------------------------

struct Shot {
  unsigned command;
  const char16_t* title;
  int width, height;
  int page;  // Options: the page shown; -1 otherwise
  int template_id;
  const char* name;
};

class DialogShots : public Dialogs, public ::testing::WithParamInterface<Shot> {};

TEST_P(DialogShots, LaidOutFromTheTemplateAndAsReviewed) {
  const Shot& shot = GetParam();
  shape(shot.width, shot.height);
  os::RegSetString(os::HKEY_CURRENT_USER, kKey, u"SIPproxy1", u"sip.duvra.test");
  g_app.settings.dwSIPproxyAddrNum = 1;
  qxTextCopy(g_app.settings.szUserAlias1, u"2000");
  qxTextCopy(g_app.settings.szSIPpwd, u"secret");
  const std::string png = dir_ + "/" + shot.name;
  std::vector<std::string> misplaced;
  bool saved = false;
  drive(shot.command, shot.title, [&](os::HWND dialog) {
    os::HWND root = dialog;
    if (shot.page >= 0) {
      tab_select(dialog, shot.page);
      root = page(shot.page);
      ASSERT_NE(root, nullptr);
    }
    if (shot.command == QXCMD_ABOUT) ud::WaitUntil([] { return qxAboutHtmlView() != nullptr; });
    ud::Settle(dialog);
    const os::DialogTemplate* t = os::FindDialogTemplate(nullptr, shot.template_id);
    ASSERT_NE(t, nullptr);
    const os::SIZE base = os::DialogBaseUnits(u"Tahoma", 8);
    for (int i = 0; i < t->item_count; ++i) {
      const os::DialogItem& it = t->items[i];
      os::HWND c = item(root, it.id);
      if (c == nullptr) {
        misplaced.push_back("missing " + std::to_string(it.id));
        continue;
      }
      // Made from the template, a control's size is converted on its own; laid out again
      // after a size change, its right and bottom edges are: they may differ by a pixel.
      os::RECT r = ud::RectInParent(c);
      const bool is_combo = std::u16string(it.class_name) == u"combobox";
      const int width = mul_div_round(it.cx, base.cx, 4), height = mul_div_round(it.cy, base.cy, 8);
      if (r.left != mul_div_round(it.x, base.cx, 4) || r.top != mul_div_round(it.y, base.cy, 8) ||
          std::abs(r.right - r.left - width) > 1 || (!is_combo && std::abs(r.bottom - r.top - height) > 1) ||
          (is_combo && r.bottom - r.top >= height))
        misplaced.push_back(std::to_string(it.id));
    }
    saved = ud::Screenshot(nullptr, png.c_str());
  });
  EXPECT_TRUE(misplaced.empty()) << testing::PrintToString(misplaced);
  ASSERT_TRUE(saved);
  os::Surface* surface = os::LoadSurfacePng(png.c_str());
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(duvra_test::CompareWithGolden(surface, std::string("app/") + shot.name), "");
  os::DestroySurface(surface);
}

// Every text of the Options pages fits its control at both portrait screen sizes: a label,
// each line of it; a check box's text beside its box; a button's and a group's title; each
// entry of a drop-down list beside its button. Measured in the control's own font against
// the room the control draws its text in.
TEST_F(Dialogs, OptionsTextsFitTheirControlsAtBothScreenSizes) {
  struct Screen {
    int width, height, dpi;
  } screens[] = {{240, 320, 96}, {480, 640, 192}};
  for (const Screen& screen : screens) {
    os::ScreenSetup(screen.width, screen.height, screen.dpi, false);
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    std::vector<std::string> cut;
    drive(QXCMD_OPTIONS, u"Duvra Options", [&](os::HWND dialog) {
      for (int index : {0, 1}) {
        tab_select(dialog, index);
        os::HWND root = page(index);
        ASSERT_NE(root, nullptr) << size << " page " << index;
        const os::DialogTemplate* t = os::FindDialogTemplate(nullptr, index == 0 ? QX_DLG_GENERAL : QX_DLG_COMMS);
        ASSERT_NE(t, nullptr);
        auto px = [&](int v) { return (v * screen.dpi + 48) / 96; };
        for (int i = 0; i < t->item_count; ++i) {
          const os::DialogItem& it = t->items[i];
          os::HWND c = item(root, it.id);
          if (c == nullptr || !os::IsWindowVisible(c)) continue;
          const std::u16string kind = it.class_name;
          const os::DWORD type = it.style & 0xF;
          os::RECT r{};
          os::GetClientRect(c, &r);
          const int width = r.right - r.left;
          os::HDC dc = os::GetDC(c);
          os::HGDIOBJ font = reinterpret_cast<os::HGDIOBJ>(os::SendMessage(c, os::WM_GETFONT, 0, 0));
          os::HGDIOBJ old = os::SelectObject(dc, font);
          auto text_width = [&](const std::u16string& text) {
            os::SIZE e{};
            os::GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &e);
            return static_cast<int>(e.cx);
          };
          auto need = [&](const std::u16string& text, int room) {
            if (text_width(text) > room)
              cut.push_back(size + " page " + std::to_string(index) + " control " + std::to_string(it.id) + " \"" +
                            os::Narrow(text) + "\": " + std::to_string(text_width(text)) + " > " + std::to_string(room));
          };
          const std::u16string text = ud::Text(c);
          if (kind == u"static") {
            for (size_t at = 0; at <= text.size();) {
              const size_t end = std::min(text.find(u'\n', at), text.size());
              need(text.substr(at, end - at), width);
              at = end + 1;
            }
          } else if (kind == u"button" && type == os::BS_GROUPBOX) {
            need(text, width - px(8));
          } else if (kind == u"button" && type == os::BS_CHECKBOX) {
            need(text, width - px(16));
          } else if (kind == u"button") {
            need(text, width - 4);
          } else if (kind == u"combobox" && (it.style & os::CBS_DROPDOWNLIST) == os::CBS_DROPDOWNLIST) {
            const int count = static_cast<int>(os::SendMessage(c, os::CB_GETCOUNT, 0, 0));
            for (int k = 0; k < count && k < 100; ++k) {
              char16_t entry[300] = {};
              os::SendMessage(c, os::CB_GETLBTEXT, static_cast<os::WPARAM>(k), reinterpret_cast<os::LPARAM>(entry));
              need(entry, width - os::GetSystemMetrics(os::SM_CXVSCROLL) - px(3) - 1);
            }
          }
          os::SelectObject(dc, old);
          os::ReleaseDC(c, dc);
        }
      }
    });
    EXPECT_TRUE(cut.empty()) << testing::PrintToString(cut);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DialogShots,
    ::testing::Values(
        Shot{QXCMD_OPTIONS, u"Duvra Options", 240, 320, 0, QX_DLG_GENERAL, "options_general_portrait.png"},
        Shot{QXCMD_OPTIONS, u"Duvra Options", 320, 240, 0, QX_DLG_GENERAL_SHORT, "options_general_landscape.png"},
        Shot{QXCMD_OPTIONS, u"Duvra Options", 240, 320, 1, QX_DLG_COMMS, "options_comms_portrait.png"},
        Shot{QXCMD_OPTIONS, u"Duvra Options", 320, 240, 1, QX_DLG_COMMS_SHORT, "options_comms_landscape.png"},
        Shot{QXCMD_ABOUT, u"About Zenvaro Duvra\u2122", 240, 320, -1, QX_DLG_ABOUT, "about_portrait.png"},
        Shot{QXCMD_ABOUT, u"About Zenvaro Duvra\u2122", 320, 240, -1, QX_DLG_ABOUT_SHORT, "about_landscape.png"},
        Shot{QXCMD_CONFIGURATION, u"Configuration", 240, 320, -1, QX_DLG_CONFIG, "configuration_portrait.png"},
        Shot{QXCMD_CONFIGURATION, u"Configuration", 320, 240, -1, QX_DLG_CONFIG_SHORT,
             "configuration_landscape.png"}),
    [](const ::testing::TestParamInfo<Shot>& info) {
      std::string n = info.param.name;
      return n.substr(0, n.find('.'));
    });

}  // namespace

namespace {

// ---- Updates -------------------------------------------------------------------------------

TEST_F(Dialogs, UpdatesStartsTheUpdaterBesideTheProgramInAutomaticModeForThisWindowClass) {
  // A stand-in updater in the program folder that writes down its command line.
  const std::string folder = os::MapPath(std::string_view("\\Program Files\\Duvra"));
  std::filesystem::create_directories(folder);
  const std::string seen = dir_ + "/updater-args";
  {
    std::ofstream f(folder + "/qxUpdater");
    f << "#!/bin/sh\nprintf '%s' \"$*\" > '" << seen << ".tmp' && mv '" << seen << ".tmp' '" << seen << "'\n";
  }
  std::filesystem::permissions(folder + "/qxUpdater", std::filesystem::perms::owner_all);
  qxTextCopy(g_app.program_folder, u"\\Program Files\\Duvra");
  ASSERT_TRUE(qxMenuCommand(main_, QXCMD_UPDATES));
  ASSERT_TRUE(ud::WaitUntil([&] { return std::filesystem::exists(seen); }, 10000));
  std::ifstream in(seen);
  std::string line((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(line, "-a -c ZenvaroDuvra");
}

}  // namespace
