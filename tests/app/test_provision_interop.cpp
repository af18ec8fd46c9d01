// TFTP provisioning against tftpd-hpa: the common file and the handheld's own file named by
// the MAC of the test's veth adapter, the touch-tone rule, the proxy and registrar lists,
// and what is left behind (nothing but the settings in the registry file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/provision.h"
#include "app/settings.h"
#include "app/state.h"
#include "os/kernel/paths.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"
#include "tests/support/tftpd_peer.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

namespace {

constexpr const char* kServer = "127.0.0.5";
constexpr const char* kMacName = "0200000A0B0C";  // the MAC of eth0 below
constexpr const char* kPassword = "pr0v-s3cret";

std::u16string reg_text(const char16_t* name) {
  char16_t out[QX_TEXT_MAX] = {};
  qxRegReadString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, u"(none)", out, sizeof out);
  return out;
}

uint32_t reg_number(const char16_t* name) {
  return qxRegReadDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, 9999);
}

class Provision : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_entered() || veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:0b:0c", "10.0.9.2/24"}, {"peer0", "", ""}));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    ASSERT_TRUE(veth_addr_add("lo", std::string(kServer) + "/32"));
    DUVRA_NEED_PROGRAM("in.tftpd");
    ASSERT_TRUE(tftpd_start(&tftpd_, kServer, root_.root() + "/../served"));

    qxAppStateReset();
    qxFirstRunInstall();
    qxSettingsLoad();
    qxTextCopy(g_app.program_folder, os::ProgramFolder().c_str());
    ASSERT_TRUE(os::MakeDirs(os::MapPath(os::ProgramFolder())));
    g_app.settings.bUseTFTP = 1;
    qxTextCopy(g_app.settings.szTFTPserver, os::Widen(kServer).c_str());
  }

  // The provisioning files left in the program folder (there must be none).
  int local_files() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(os::MapPath(os::ProgramFolder()), ec))
      if (e.path().extension() == ".cnf") ++n;
    return n;
  }

  TempRoot root_;
  TftpdPeer tftpd_;
};

TEST_F(Provision, CommonFileAloneSetsTheRegistrarAndCopiesItIntoTheEmptyProxy) {
  g_app.settings.szSIPportProxy[0] = 0;
  tftpd_serve(tftpd_, "SIPDefault.cnf", "proxy1_address: \"10.1.2.3\"\r\nproxy1_port: 5070\r\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  EXPECT_EQ(std::u16string(g_app.registrar_address), u"10.1.2.3") << "quotes removed";
  EXPECT_EQ(std::u16string(g_app.settings.szSIPportReg), u"5070");
  EXPECT_EQ(std::u16string(g_app.proxy_address), u"10.1.2.3");
  EXPECT_EQ(std::u16string(g_app.settings.szSIPportProxy), u"5070");
  // Both lists got their first entry, selected, and everything was saved.
  EXPECT_EQ(reg_text(u"SIPreg1"), u"10.1.2.3");
  EXPECT_EQ(reg_text(u"SIPproxy1"), u"10.1.2.3");
  EXPECT_EQ(reg_number(u"dwSIPproxyRegNum"), 1u);
  EXPECT_EQ(reg_number(u"dwSIPproxyAddrIdx"), 0u);
  EXPECT_EQ(reg_text(u"szSIPportReg"), u"5070");
  EXPECT_EQ(local_files(), 0);
}

TEST_F(Provision, TouchToneRule) {
  struct Case {
    const char* lines;  // dtmf keys of the common file
    uint32_t dtmf, real;
  } cases[] = {
      {"dtmf_inband: 1\ndtmf_outofband: avt\n", 3, 1},
      {"dtmf_inband: 0\ndtmf_outofband: none\n", 0, 0},
      {"dtmf_inband: 1\ndtmf_outofband: 0\n", 2, 0},
      {"dtmf_inband: 0\ndtmf_outofband: 1\n", 1, 1},
      {"dtmf_outofband: none\n", 2, 0},            // an empty in-band value counts as on
      {"dtmf_inband: yes\ndtmf_outofband: avt\n", 1, 1},  // not a number: off
      {"dtmf_inband: 0\ndtmf_outofband: avt_always\n", 1, 1},
      {"dtmf_inband: 1\ndtmf_outofband: avt_always\n", 1, 1},
      {"dtmf_inband: 1\ndtmf_outofband: AVT\n", 4, 0},  // comparisons with case: no rule
      {"proxy1_port: 5060\n", 4, 0},                    // neither key: nothing changes
  };
  for (const Case& c : cases) {
    g_app.settings.dwSIPdtmf = 4;
    g_app.settings.bRealDTMF = 0;
    tftpd_serve(tftpd_, "SIPDefault.cnf", c.lines);
    ASSERT_EQ(qxProvisionTftp(), 1) << c.lines;
    EXPECT_EQ(g_app.settings.dwSIPdtmf, c.dtmf) << c.lines;
    EXPECT_EQ(g_app.settings.bRealDTMF, c.real) << c.lines;
  }
}

TEST_F(Provision, TheHandheldsFileUnderSepGivesTheAccountAndThePasswordStaysInTheRegistry) {
  tftpd_serve(tftpd_, "SIPDefault.cnf", "proxy1_address: 10.1.2.3\nproxy1_port: 5060\ntimer_register_expires: 900\n");
  tftpd_serve(tftpd_, std::string("SEP") + kMacName + ".cnf",
              "proxy1_address: 10.1.2.4\nline1_shortname: 2001\nline1_name: alias2001\nline1_password: " +
                  std::string(kPassword) + "\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  EXPECT_EQ(std::u16string(g_app.settings.szUserName), u"2001");
  EXPECT_EQ(std::u16string(g_app.settings.szUserAlias1), u"alias2001");
  EXPECT_EQ(std::u16string(g_app.settings.szSIPpwd), os::Widen(kPassword));
  EXPECT_EQ(std::u16string(g_app.settings.szSIPttl), u"900");
  EXPECT_EQ(std::u16string(g_app.registrar_address), u"10.1.2.4") << "the handheld's file wins";
  EXPECT_EQ(std::u16string(g_app.proxy_address), u"10.1.2.3") << "no copying for the handheld's file";
  EXPECT_EQ(reg_text(u"szSIPpwd"), os::Widen(kPassword));
  EXPECT_EQ(local_files(), 0);
  // The password is in no file of the device but the registry.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_.root())) {
    if (!e.is_regular_file() || e.path().filename().string().rfind("registry.db", 0) == 0) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(kPassword), std::string::npos) << e.path();
  }
  struct stat st{};
  ASSERT_EQ(stat((root_.root() + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the registry file is private";
}

// Values the phone refuses when they are typed or stored are refused from a provisioning
// file too, each leaving its setting as it was: a port of 0 or with letters, a lifetime
// beyond a week (once sent as an overflowed Expires), a server that is no host name, a
// display name with markup and a tag, an account of 259 characters, and a bare key
// without its ':' (which would clear the value).
TEST_F(Provision, ValuesTheOptionsWouldRefuseAreRefusedFromTheFiles) {
  AppSettings& s = g_app.settings;
  qxTextCopy(s.szSIPportReg, u"5062");
  qxTextCopy(s.szSIPportProxy, u"5064");
  qxTextCopy(s.szSIPttl, u"600");
  qxTextCopy(s.szUserName, u"Alice");
  qxTextCopy(s.szUserAlias1, u"1003");
  qxTextCopy(g_app.registrar_address, u"10.1.2.3");
  qxTextCopy(g_app.proxy_address, u"10.1.2.3");
  tftpd_serve(tftpd_, "SIPDefault.cnf",
              "proxy1_address: \"10.0.0.1 ; rm -rf /\"\nproxy1_port: 0\noutbound_proxy\n"
              "outbound_proxy_port: 5060abc\ntimer_register_expires: 99999999999\n");
  tftpd_serve(tftpd_, std::string("SEP") + kMacName + ".cnf",
              "proxy1_port: -5060\nline1_shortname: <b>x</b>;tag=evil\nline1_name: " + std::string(259, 'a') +
                  "\nline1_name\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  EXPECT_EQ(std::u16string(s.szSIPportReg), u"5062");
  EXPECT_EQ(std::u16string(s.szSIPportProxy), u"5064");
  EXPECT_EQ(std::u16string(s.szSIPttl), u"600");
  EXPECT_EQ(std::u16string(s.szUserName), u"Alice");
  EXPECT_EQ(std::u16string(s.szUserAlias1), u"1003");
  EXPECT_EQ(std::u16string(g_app.registrar_address), u"10.1.2.3");
  EXPECT_EQ(std::u16string(g_app.proxy_address), u"10.1.2.3");
  // What was stored reads back the same, and a later start takes it unchanged.
  qxSettingsLoad();
  EXPECT_EQ(std::u16string(s.szSIPttl), u"600");
  EXPECT_EQ(std::u16string(s.szUserName), u"Alice");
  // Good values in the same files are still taken.
  tftpd_serve(tftpd_, "SIPDefault.cnf", "proxy1_address: sip.example\nproxy1_port: 5070\ntimer_register_expires: 604800\n");
  tftpd_serve(tftpd_, std::string("SEP") + kMacName + ".cnf", "line1_shortname: Bob Smith\nline1_name: bob.smith-2\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  EXPECT_EQ(std::u16string(g_app.registrar_address), u"sip.example");
  EXPECT_EQ(std::u16string(s.szSIPportReg), u"5070");
  EXPECT_EQ(std::u16string(s.szSIPttl), u"604800");
  EXPECT_EQ(std::u16string(s.szUserName), u"Bob Smith");
  EXPECT_EQ(std::u16string(s.szUserAlias1), u"bob.smith-2");
}

// Account texts read from the registry pass the same checks: one another tool stored that
// the phone would refuse reads as not set.
TEST(ProvisionNames, AccountTextsAreChecked) {
  const struct {
    const char16_t* text;
    bool name, account;
  } cases[] = {
      {u"", true, true},
      {u"Alice Smith", true, false},
      {u"1003", true, true},
      {u"bob.smith-2_(x)+", true, true},
      {u"<b>x</b>", false, false},
      {u"x;tag=1", false, false},
      {u"x\"y", false, false},
      {u"a\tb", false, false},
      {u"1003@evil", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qxNameTextValid(c.text), c.name) << os::Narrow(c.text);
    EXPECT_EQ(qxAccountTextValid(c.text), c.account) << os::Narrow(c.text);
  }
  const std::u16string long_text(65, u'a');
  EXPECT_FALSE(qxNameTextValid(long_text.c_str()));
  EXPECT_FALSE(qxAccountTextValid(long_text.c_str()));
  EXPECT_TRUE(qxAccountTextValid(long_text.substr(1).c_str()));
}

TEST_F(Provision, TheSipNameIsTriedFirst) {
  tftpd_serve(tftpd_, "SIPDefault.cnf", "proxy1_address: 10.1.2.3\n");
  tftpd_serve(tftpd_, std::string("SIP") + kMacName + ".cnf", "line1_shortname: fromSIP\n");
  tftpd_serve(tftpd_, std::string("SEP") + kMacName + ".cnf", "line1_shortname: fromSEP\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  EXPECT_EQ(std::u16string(g_app.settings.szUserName), u"fromSIP");
  EXPECT_EQ(local_files(), 0);
}

TEST_F(Provision, ListsSelectAStoredEntryOrAddTheNewOneWithCase) {
  auto write = [](const char16_t* name, const char16_t* value) {
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value);
  };
  write(u"SIPproxy1", u"a.example");
  write(u"SIPproxy2", u"b.example");
  write(u"SIPproxy3", u"c.example");
  g_app.settings.dwSIPproxyAddrNum = 3;
  g_app.settings.dwSIPproxyAddrIdx = 0;
  tftpd_serve(tftpd_, "SIPDefault.cnf", "outbound_proxy: b.example\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  EXPECT_EQ(g_app.settings.dwSIPproxyAddrIdx, 1u);
  EXPECT_EQ(g_app.settings.dwSIPproxyAddrNum, 3u);
  EXPECT_EQ(reg_text(u"SIPproxy4"), u"(none)");

  tftpd_serve(tftpd_, "SIPDefault.cnf", "outbound_proxy: B.example\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  EXPECT_EQ(g_app.settings.dwSIPproxyAddrIdx, 3u);
  EXPECT_EQ(g_app.settings.dwSIPproxyAddrNum, 4u);
  EXPECT_EQ(reg_text(u"SIPproxy4"), u"B.example");
  EXPECT_EQ(reg_number(u"dwSIPproxyAddrNum"), 4u);
}

TEST_F(Provision, WithoutTheCommonFileNothingChangesAndNothingIsLeft) {
  tftpd_unserve(tftpd_, "SIPDefault.cnf");
  tftpd_serve(tftpd_, std::string("SIP") + kMacName + ".cnf", "line1_shortname: never\n");
  const std::u16string user = g_app.settings.szUserName;
  qxTextCopy(g_app.settings.szSIPttl, u"1234");  // not saved: the registry keeps its own
  EXPECT_EQ(qxProvisionTftp(), 0);
  EXPECT_EQ(std::u16string(g_app.settings.szUserName), user);
  EXPECT_NE(reg_text(u"szSIPttl"), u"1234") << "nothing was saved";
  EXPECT_EQ(local_files(), 0);
}

TEST_F(Provision, AStaleFileOfTheSameNameIsReplacedNotWrittenThrough) {
  // A link in the program folder under the common file's name must not redirect the write.
  const std::string victim = root_.root() + "/../victim.txt";
  { std::ofstream(victim) << "keep"; }
  const std::string local = os::MapPath(os::ProgramFolder() + u"\\SIPDefault.cnf");
  ASSERT_EQ(symlink(victim.c_str(), local.c_str()), 0);
  tftpd_serve(tftpd_, "SIPDefault.cnf", "proxy1_address: 10.1.2.3\n");
  EXPECT_EQ(qxProvisionTftp(), 1);
  std::ifstream f(victim);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(local)));
}

TEST(ProvisionNames, OnlyTwelveUpperCaseHexDigitsNameAFile) {
  struct Case {
    const char16_t* mac;
    bool ok;
  } cases[] = {{u"0200000A0B0C", true}, {u"0200000a0b0c", false}, {u"0200000A0B0", false},
               {u"0200000A0B0C0", false}, {u"02:00:00:0A:0B", false}, {u"../../etc/pw", false},
               {u"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    char16_t name[40] = u"junk";
    EXPECT_EQ(qxProvisionFileName(u"SEP", c.mac, name, 40), c.ok ? 1 : 0) << (c.mac ? os::Narrow(c.mac) : "null");
    if (c.ok) EXPECT_EQ(std::u16string(name), u"SEP" + std::u16string(c.mac) + u".cnf");
    else EXPECT_EQ(name[0], 0);
  }
  char16_t small[10];
  EXPECT_EQ(qxProvisionFileName(u"SIP", u"0200000A0B0C", small, 10), 0) << "does not fit";
}

}  // namespace
