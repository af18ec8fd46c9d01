// Settings: defaults, the model's defaults, what a stored value does, the checks on values
// read back, save and reload, and the first-run installation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"

namespace {

const std::u16string kKey = u"SOFTWARE\\Zenvaro\\Duvra";

class Settings : public AppRootTest {
 protected:
  void load(int model, int wmmx = 0, int symbol = 0) {
    qxAppStateReset();
    g_app.device_model = model;
    g_app.wireless_mmx = wmmx;
    g_app.symbol_group = symbol;
    qxSettingsLoad();
  }
  void set_dword(const char16_t* name, uint32_t v) { os::RegSetDword(os::HKEY_CURRENT_USER, kKey, name, v); }
  void set_text(const char16_t* name, const char16_t* v) { os::RegSetString(os::HKEY_CURRENT_USER, kKey, name, v); }
  static std::u16string s(const char16_t* t) { return std::u16string(t); }
};

TEST_F(Settings, EmptyRegistryGivesTheDefaults) {
  load(0);
  const AppSettings& a = g_app.settings;
  EXPECT_EQ(a.dwLcdColor, 8u);
  EXPECT_EQ(a.bNotifySnd, 1u);
  EXPECT_EQ(a.bRealDTMF, 1u);
  EXPECT_EQ(a.bUseAEC, 0u);
  EXPECT_EQ(a.dwAECdelayLen, 40u);
  EXPECT_EQ(a.dwStandbyTime, 1u);
  EXPECT_EQ(a.dwBandwidth, 500u);
  EXPECT_EQ(s(a.szVidCodecName), u"H.263");
  EXPECT_EQ(a.dwRemEncVideo, 13107u);
  EXPECT_EQ(a.dwVidEncRateIdx, 12u);
  EXPECT_EQ(s(a.szAudName), u"G.711 uLaw");
  EXPECT_EQ(a.dwAudBufNum, 6u);
  EXPECT_EQ(a.dwRTPtimeout, 60u);
  EXPECT_EQ(a.dwNumSDentries, 9u);
  EXPECT_EQ(a.bSIPoutproxyEna, 1u);
  EXPECT_EQ(a.bSIPregEna, 1u);
  EXPECT_EQ(a.dwSIPproxyAddrNum, 0u);
  EXPECT_EQ(s(a.szSIPportProxy), u"5060");
  EXPECT_EQ(s(a.szSIPportReg), u"5060");
  EXPECT_EQ(s(a.szSIPttl), u"300");
  EXPECT_EQ(s(a.szSIPpwd), u"");
  EXPECT_EQ(a.dwSIPdtmf, 2u);
  EXPECT_EQ(a.bSingleCodec, 0u);
  EXPECT_EQ(a.bStatsEna, 0u);
  EXPECT_EQ(a.dwVolPage, 65535u);
  EXPECT_EQ(s(a.szUserName), u"");
  EXPECT_EQ(g_app.hold_allowed, 1);
}

TEST_F(Settings, Model135HasItsOwnDefaults) {
  load(135);
  const AppSettings& a = g_app.settings;
  EXPECT_EQ(a.dwLcdColor, 6u);
  EXPECT_EQ(a.dwSIPdtmf, 5u);
  EXPECT_EQ(a.bSingleCodec, 1u);
  EXPECT_EQ(a.bStatsEna, 1u);
  EXPECT_EQ(a.dwVidEncRateIdx, 11u);
  EXPECT_EQ(a.dwSIPproxyAddrNum, 2u);
  EXPECT_EQ(a.dwSIPproxyRegNum, 2u);
  EXPECT_EQ(a.bUseAEC, 0u);  // even with Wireless MMX
  // A stored value keeps its value; only the defaults differ.
  set_dword(u"dwSIPdtmf", 2);
  load(135, 1, 0);
  EXPECT_EQ(g_app.settings.dwSIPdtmf, 2u);
}

TEST_F(Settings, OwnerNameFillsAnEmptyUserName) {
  os::RegSetString(os::HKEY_LOCAL_MACHINE, u"Ident", u"Name", u"Pat Owner");
  load(0);
  EXPECT_EQ(s(g_app.settings.szUserName), u"Pat Owner");
  set_text(u"szUserName", u"alice");
  load(0);
  EXPECT_EQ(s(g_app.settings.szUserName), u"alice");
}

TEST_F(Settings, VideoSendIsReadOnlyOnModel135) {
  set_dword(u"bVideoTx", 1);
  load(0);
  EXPECT_EQ(g_app.settings.bVideoTx, 0u);
  qxSettingsSave();
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, kKey, u"bVideoTx", 9), 0u);
  set_dword(u"bVideoTx", 1);
  load(135);
  EXPECT_EQ(g_app.settings.bVideoTx, 1u);
}

TEST_F(Settings, EchoCancellerDefaultFollowsTheProcessor) {
  struct Case {
    int wmmx, symbol;
    uint32_t aec;
  } cases[] = {{1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}};
  for (const Case& c : cases) {
    load(0, c.wmmx, c.symbol);
    EXPECT_EQ(g_app.settings.bUseAEC, c.aec) << c.wmmx << c.symbol;
  }
  set_dword(u"bUseAEC", 0);
  load(0, 1, 0);
  EXPECT_EQ(g_app.settings.bUseAEC, 0u);
}

TEST_F(Settings, ValueOfAnotherKindYieldsTheDefault) {
  set_text(u"szSIPttl", u"600");
  load(0);
  EXPECT_EQ(s(g_app.settings.szSIPttl), u"600");
  os::RegDeleteValue(os::HKEY_CURRENT_USER, kKey, u"szSIPttl");
  set_dword(u"szSIPttl", 600);
  set_text(u"dwLcdColor", u"3");
  load(0);
  EXPECT_EQ(s(g_app.settings.szSIPttl), u"300");
  EXPECT_EQ(g_app.settings.dwLcdColor, 8u);
}

TEST_F(Settings, ValuesOutOfRangeFallBackToTheirDefaults) {
  using TextField = char16_t (AppSettings::*)[QX_TEXT_MAX];
  struct Text {
    const char16_t* name;
    TextField field;
    const char16_t* stored;
    const char16_t* loaded;
  } texts[] = {
      {u"szSIPportProxy", &AppSettings::szSIPportProxy, u"99999", u"5060"},
      {u"szSIPportProxy", &AppSettings::szSIPportProxy, u"0", u"5060"},
      {u"szSIPportProxy", &AppSettings::szSIPportProxy, u"50 60", u"5060"},
      {u"szSIPportProxy", &AppSettings::szSIPportProxy, u"5062", u"5062"},
      {u"szSIPportReg", &AppSettings::szSIPportReg, u"-1", u"5060"},
      {u"szSIPportReg", &AppSettings::szSIPportReg, u"", u""},
      {u"szSIPttl", &AppSettings::szSIPttl, u"3600", u"3600"},
      {u"szSIPttl", &AppSettings::szSIPttl, u"9999999999", u"300"},
      {u"szSIPttl", &AppSettings::szSIPttl, u"0", u"0"},
  };
  for (const Text& t : texts) {
    set_text(t.name, t.stored);
    load(0);
    EXPECT_EQ(s(g_app.settings.*(t.field)), s(t.loaded)) << os::Narrow(t.name) << "=" << os::Narrow(t.stored);
  }
  struct Number {
    const char16_t* name;
    uint32_t stored;
    uint32_t AppSettings::*field;
    uint32_t loaded;
  } numbers[] = {
      {u"dwAudBufNum", 100000, &AppSettings::dwAudBufNum, 6},
      {u"dwAudBufNum", 0, &AppSettings::dwAudBufNum, 6},
      {u"dwAudBufNum", 12, &AppSettings::dwAudBufNum, 12},
      {u"dwSIPdtmf", 9, &AppSettings::dwSIPdtmf, 2},
      {u"dwNumSDentries", 0xFFFFFFFFu, &AppSettings::dwNumSDentries, 9},
      {u"dwVolVoIP", 70000, &AppSettings::dwVolVoIP, 32767},
      {u"bNatEnable", 7, &AppSettings::bNatEnable, 0},
      {u"dwLcdColor", 12, &AppSettings::dwLcdColor, 12},  // shown as scheme 5
      {u"dwRTPtimeout", 1u << 31, &AppSettings::dwRTPtimeout, 60},
  };
  for (const Number& n : numbers) {
    set_dword(n.name, n.stored);
    load(0);
    EXPECT_EQ(g_app.settings.*(n.field), n.loaded) << os::Narrow(n.name) << "=" << n.stored;
  }
  // A selected entry beyond its list points at the first one.
  set_dword(u"dwSIPproxyAddrNum", 2);
  set_dword(u"dwSIPproxyAddrIdx", 5);
  load(0);
  EXPECT_EQ(g_app.settings.dwSIPproxyAddrIdx, 0u);
}

TEST_F(Settings, ChangedSettingIsReadBackAfterRestart) {
  load(0);
  g_app.settings.dwLcdColor = 3;
  qxTextCopy(g_app.settings.szSIPportProxy, u"5080");
  qxTextCopy(g_app.settings.szSIPpwd, u"s3cret");
  g_app.settings.bAutoAnswer = 1;
  qxSettingsSave();
  os::RegClose();  // as a new process would
  load(0);
  EXPECT_EQ(g_app.settings.dwLcdColor, 3u);
  EXPECT_EQ(s(g_app.settings.szSIPportProxy), u"5080");
  EXPECT_EQ(s(g_app.settings.szSIPpwd), u"s3cret");
  EXPECT_EQ(g_app.settings.bAutoAnswer, 1u);
}

// Saved into an empty registry, the values are created in the order of the save: the
// account first, the dial profile last (the registry lists values in their order of
// creation).
TEST_F(Settings, SaveWritesEveryValueInItsOrder) {
  load(0);
  qxSettingsSave();
  const std::vector<std::u16string> expected = {
      u"szUserName", u"szUserAlias1", u"bNotifySnd", u"bAutoAnswer", u"bAttendedXfer", u"dwLcdColor",
      u"bPhoneDialer", u"bRealDTMF", u"bVibrator", u"bUseAEC", u"bUseAGC", u"dwAECdelayLen", u"bStandbyEna",
      u"dwStandbyTime", u"bAutoWAN", u"bBubbles", u"dwBandwidth", u"bVideoTx", u"bVideoRx", u"bVideoRxCIF",
      u"szVidCodecName", u"dwRemEncVideo", u"dwVidContrast", u"dwVidBrightness", u"bVidEncAdaptive",
      u"dwVidEncRate", u"dwVidEncRateIdx", u"bSingleCodec", u"szAudName", u"dwAudCodec", u"dwAudSizeTx",
      u"dwAudSizeRx", u"dwAudSizeIdx", u"dwAudJitter", u"dwAudBufNum", u"dwRTPtimeout", u"bTranslate",
      u"dwNumSDentries", u"bSIPdebugLog", u"bNatEnable", u"bSIPrportEnable", u"bSIPsymmetricCodec",
      u"dwSIPsessiontimer", u"bSIPoutproxyEna", u"dwSIPproxyAddrNum", u"dwSIPproxyAddrIdx", u"szSIPportProxy",
      u"bSIPregEna", u"dwSIPproxyRegNum", u"dwSIPproxyRegIdx", u"szSIPportReg", u"szSIPttl", u"szSIPpwd",
      u"bSIPdirectDial", u"dwSIPdtmf", u"dwSIPsbc", u"bSIPvpn", u"bMIMEenableMsgs", u"bMIMEphotoID",
      u"bAutoStart", u"bDisplayDisable", u"bStatsEna", u"dwVolWAN", u"dwVolVoIP", u"dwVolPage", u"bUseTFTP",
      u"szTFTPserver", u"dwDialProfile",
  };
  std::vector<std::u16string> written;
  std::u16string name;
  os::DWORD kind = 0;
  for (os::DWORD i = 0; i < 1000 && os::RegEnumValue(os::HKEY_CURRENT_USER, kKey, i, &name, &kind) == 0; ++i)
    written.push_back(name);
  EXPECT_EQ(written, expected);
}

TEST_F(Settings, FirstRunPreparesTheRegistryOnce) {
  qxAppStateReset();
  EXPECT_EQ(qxFirstRunInstall(), 1);
  const std::u16string ring = u"ControlPanel\\Notifications\\Duvra: Ring";
  const std::u16string dial = u"ControlPanel\\Notifications\\Duvra: Dial";
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, ring, u"", u"?"), u"Duvra: Ring");
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, ring, u"Wave", u"?"), u"oldPhone");
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, ring, u"Options", 9), 1u);
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, ring, u"Duration", 9), 0u);
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, dial, u"Wave", u"?"), u"Alarm3");
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, kKey, u"bInstalled", 0), 1u);
  EXPECT_FALSE(os::RegKeyExists(os::HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev"));
  // Installed: nothing is written again.
  os::RegDeleteKey(os::HKEY_CURRENT_USER, ring);
  EXPECT_EQ(qxFirstRunInstall(), 1);
  EXPECT_FALSE(os::RegKeyExists(os::HKEY_CURRENT_USER, ring));
  set_dword(u"bInstalled", 7);
  EXPECT_EQ(qxFirstRunInstall(), 7);
}

TEST_F(Settings, FirstRunWritesTheModelsDefaults) {
  qxAppStateReset();
  g_app.device_model = 135;
  qxFirstRunInstall();
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, kKey, u"SIPproxy2", u""), u"192.168.0.1");
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, kKey, u"SIPreg2", u""), u"192.168.0.1");
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, kKey, u"SIPproxy1", u""), s(QX_MODEL135_SERVER));
  os::RegDeleteKey(os::HKEY_CURRENT_USER, u"SOFTWARE");
  qxAppStateReset();
  g_app.device_model = 4;
  qxFirstRunInstall();
  EXPECT_EQ(os::RegGetDword(os::HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"Priority256", 9), 0u);
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, kKey, u"SIPproxy1", u"none"), u"none");
}

TEST_F(Settings, SelectedProxyAndRegistrarAreLoaded) {
  set_text(u"SIPproxy1", u"10.0.0.1");
  set_text(u"SIPproxy2", u"proxy.example");
  set_text(u"SIPreg1", u"10.0.0.9");
  set_dword(u"dwSIPproxyAddrNum", 2);
  set_dword(u"dwSIPproxyAddrIdx", 1);
  set_dword(u"dwSIPproxyRegNum", 1);
  load(0);
  qxProxyAddrLoad();
  EXPECT_EQ(s(g_app.proxy_address), u"proxy.example");
  EXPECT_EQ(s(g_app.registrar_address), u"10.0.0.9");
  set_dword(u"dwSIPproxyRegIdx", 3);  // beyond the list: the first entry
  load(0);
  qxProxyAddrLoad();
  EXPECT_EQ(s(g_app.registrar_address), u"10.0.0.9");
}

}  // namespace
