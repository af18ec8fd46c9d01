// Dialing helpers: post-dial digits split off before the call and sent after connect with
// their pauses (on the manual clock, through the main window's timer), the dialing location,
// the default codes, the missed-call counter and the dial request.
#include <gtest/gtest.h>

#include <string>

#include "app/dialing.h"
#include "app/postdial.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/clock.h"
#include "os/registry/registry.h"
#include "os/user/window.h"
#include "platform/registry.h"

namespace {

std::u16string g_tones;
int g_tone_ms = 0;

void record_dtmf(char16_t digit, int ms) {
  g_tones += digit;
  g_tone_ms = ms;
}

const QxCommLink kLink = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record_dtmf, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The window a connected call runs in: its QX_TIMER_POSTDIAL ticks reach qxPostDialTick.
os::LRESULT proc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_TIMER && wp == QX_TIMER_POSTDIAL) {
    qxPostDialTick();
    return 0;
  }
  return os::DefWindowProc(w, m, wp, lp);
}

class Dialing : public AppRootTest {
 protected:
  void SetUp() override {
    qxAppStateReset();
    os::WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = u"PostDialTest";
    os::RegisterClass(&wc);
    g_app.main_window = os::CreateWindowEx(0, u"PostDialTest", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                           nullptr, nullptr);
    g_tones.clear();
    g_tone_ms = 0;
    qxCommLinkSet(&kLink);
    os::ClockSetManual(true);
  }
  void TearDown() override {
    os::ClockSetManual(false);
    qxCommLinkSet(nullptr);
    os::DestroyWindow(g_app.main_window);
  }
  // Advances the clock in steps of `step` ms for `total` ms, letting the timers fire.
  void advance(uint64_t total, uint64_t step = 50) {
    for (uint64_t t = 0; t < total; t += step) {
      os::ClockAdvance(step);
      pump();
    }
  }
  void pump() {
    os::MSG msg;
    for (int i = 0; i < 100 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) os::DispatchMessage(&msg);
  }
  // Dials `number`: the split, then the connect.
  void dial_and_connect(const char16_t* number) {
    qxTextCopy(g_app.dial_box, number);
    qxPostDialSplit();
    g_app.call.connected = 1;
    g_app.call.media_idle = 0;
    qxPostDialStart();
  }
};

struct SplitCase {
  const char16_t* dialled;
  const char16_t* placed;
  const char16_t* post;  // the post-dial text after the split
};

TEST_F(Dialing, PostDialTextIsSplitAtTheFirstPause) {
  const SplitCase cases[] = {
      {u"123p12", u"123", u"p12"},     {u"12x34p5", u"12x34", u"p5"}, {u"123x9", u"123", u"x9"},
      {u"9p1p2", u"9", u"p1p2"},       {u"5551234", u"5551234", u""}, {u"p1", u"", u"p1"},
  };
  for (const SplitCase& c : cases) {
    qxAppStateReset();
    qxTextCopy(g_app.dial_box, c.dialled);
    qxPostDialSplit();
    EXPECT_EQ(std::u16string(g_app.dial_box), c.placed) << std::string(c.dialled, c.dialled + 6);
    EXPECT_EQ(std::u16string(g_app.post_dial), c.post);
    EXPECT_EQ(g_app.post_dial_pending, c.post[0] != 0 ? 1 : 0);
  }
}

TEST_F(Dialing, DigitsFollowTheConnectWithTheirPauses) {
  // 123p12: 3 s after connect "1", 600 ms later "2", then the timer stops.
  dial_and_connect(u"123p12");
  EXPECT_EQ(std::u16string(g_app.dial_box), u"123");
  advance(2950);
  EXPECT_EQ(g_tones, u"");
  advance(100);
  EXPECT_EQ(g_tones, u"1");
  EXPECT_EQ(g_tone_ms, QX_POSTDIAL_TONE_MS);
  advance(500);
  EXPECT_EQ(g_tones, u"1");
  advance(150);
  EXPECT_EQ(g_tones, u"12");
  advance(5000);
  EXPECT_EQ(g_tones, u"12");
  EXPECT_EQ(g_app.post_dial[0], 0);
}

TEST_F(Dialing, AnXWaitsSixSecondsAndASecondPWaitsThreeMore) {
  dial_and_connect(u"123x9");
  advance(5950);
  EXPECT_EQ(g_tones, u"");
  advance(100);
  EXPECT_EQ(g_tones, u"9");

  g_tones.clear();
  g_app.call.connected = 0;
  dial_and_connect(u"9p1p2");
  EXPECT_EQ(std::u16string(g_app.dial_box), u"9");
  advance(3050);
  EXPECT_EQ(g_tones, u"1");
  // "1" then the second "p" (600 ms), which waits 3 s before "2".
  advance(600 + 2900);
  EXPECT_EQ(g_tones, u"1");
  advance(200);
  EXPECT_EQ(g_tones, u"12");
}

TEST_F(Dialing, TheDigitsStopWhenTheCallEndsOrHangsUp) {
  dial_and_connect(u"1p2345");
  advance(3050);
  EXPECT_EQ(g_tones, u"2");
  g_app.call.hanging_up = 1;
  advance(3000);
  EXPECT_EQ(g_tones, u"2");
  // Other characters are passed over after 50 ms; star and hash are sent.
  g_tones.clear();
  g_app.call.hanging_up = 0;
  g_app.call.connected = 0;
  dial_and_connect(u"1p,*#");
  advance(3000 + 50 + 600 + 700);
  EXPECT_EQ(g_tones, u"*#");
}

TEST_F(Dialing, DefaultCodesAndTheMissedCounter) {
  const char16_t base[] = u"SOFTWARE\\Microsoft\\AddrBook";
  EXPECT_EQ(qxDialAreaGet(), 415);
  EXPECT_EQ(qxDialCountryGet(), 1);
  os::RegSetString(os::HKEY_LOCAL_MACHINE, base, u"Default_Area", u"");
  EXPECT_EQ(qxDialAreaGet(), 1);
  os::RegSetString(os::HKEY_LOCAL_MACHINE, base, u"Default_Area", u"212x");
  EXPECT_EQ(qxDialAreaGet(), 212);
  os::RegSetString(os::HKEY_LOCAL_MACHINE, base, u"Default_Country", u"abc");
  EXPECT_EQ(qxDialCountryGet(), 0);
  os::RegSetString(os::HKEY_LOCAL_MACHINE, base, u"Default_Country", u"99999999999999999999");
  EXPECT_GT(qxDialCountryGet(), 0);

  EXPECT_EQ(qxMissedCount(0, 0), 0u);
  EXPECT_EQ(qxMissedCount(1, 0), 1u);
  EXPECT_EQ(qxMissedCount(1, 0), 2u);
  EXPECT_EQ(qxMissedCount(0, 0), 2u);
  EXPECT_EQ(qxMissedCount(1, 1), 0u);
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwMissed", 9), 0u);

  EXPECT_EQ(qxVoicemailCountGet(), 0u);
  os::RegSetDword(os::HKEY_CURRENT_USER, u"System\\State\\Messages\\vmail\\Total\\Unread", u"Count", 4);
  EXPECT_EQ(qxVoicemailCountGet(), 4u);
}

TEST_F(Dialing, TheLocationNamedMobileIsChosenWhenVoipIsNotUsable) {
  const char16_t key[] = u"\\ControlPanel\\Dial";
  os::RegSetDword(os::HKEY_CURRENT_USER, key, u"CurrentLoc", 0);
  const char16_t work[] = u"Work\0\0";
  const char16_t mobile[] = u"Mobile\0\0";
  os::RegSetValue(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial\\Locations", u"0", os::REG_MULTI_SZ, work,
                  sizeof work);
  os::RegSetValue(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial\\Locations", u"1", os::REG_MULTI_SZ, mobile,
                  sizeof mobile);
  g_app.network_up = 0;
  qxDialLocationSet();
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, key, u"CurrentLoc", 99), 1u);
  // With VoIP usable the user's VoIP location is taken.
  g_app.network_up = 1;
  g_app.registered = 1;
  g_app.settings.dwDialProfile = 7;
  qxDialLocationSet();
  EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, key, u"CurrentLoc", 99), 7u);
}

TEST_F(Dialing, TheDialRequestPostsTheDialCommandOnlyWhenNoCallIsUnderWay) {
  qxDialRequest(u"5551234", QX_CALL_VOIP, 0);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"5551234");
  EXPECT_EQ(g_app.call.dialling.load(), 1u);
  os::MSG msg;
  ASSERT_TRUE(os::PeekMessage(&msg, g_app.main_window, os::WM_COMMAND, os::WM_COMMAND, os::PM_REMOVE));
  EXPECT_EQ(msg.wParam, QXCMD_DIAL);
  EXPECT_EQ(msg.lParam, QX_CALL_VOIP);
  // While dialling, a second request changes nothing.
  qxDialRequest(u"999", QX_CALL_VOIP, 0);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"5551234");
  EXPECT_FALSE(os::PeekMessage(&msg, g_app.main_window, os::WM_COMMAND, os::WM_COMMAND, os::PM_REMOVE));
}

}  // namespace
