// The main window's timers under the manual clock: the phone starts to its main screen, then
// the clock is stopped and moved by hand, and each timer's WM_TIMER is seen through what it
// changes: the ring blink's taskbar image and status highlight and its own end, the call
// time, the hold blink, the service indicator's registration mark (and its cellular forms, with the
// cellular-line flags set by hand) and the one-shot slider
// panel. (The post-dial tick has its own test with the dialing helpers.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/entry.h"
#include "app/lcd.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/clock.h"
#include "os/user/window.h"
#include "platform/registry.h"
#include "tests/support/comm_fake.h"

namespace {

struct Seen {
  bool done = false;
  std::vector<uint32_t> ring_images;
  std::vector<int> ring_highlight;
  int ring_flag_after = -1;
  uint32_t image_after_stop = 0, image_after_more = 0, image_connected = 0;
  int highlight_after_stop = -1;
  std::u16string call_time;
  std::vector<int> inverse;
  std::u16string service_registered, service_unregistered;
  // The cellular forms: a line available without a cellular call is let go; a line open
  // under the phone dialer shows the voicemail line and the medium a dial would take.
  std::u16string sim_line, sim_service;
  int sim_line_open = -1;
  std::u16string cell_line, cell_service, cell_service_unregistered;
  bool panel_shown_before = false, panel_shown_after = true, panel_shown_later = false;
  int panel_flag_after = -1;
};
Seen g_seen;

bool panel_visible() {
  os::HWND slider = qxBtnWindowGet(QXBTN_AUDIO_PANEL);
  return slider != nullptr && os::IsWindowVisible(slider);
}

std::u16string text_of(os::HWND w) {
  char16_t buffer[64] = {};
  if (w != nullptr) os::GetWindowText(w, buffer, 64);
  return buffer;
}

void pump() {
  os::MSG msg;
  for (int i = 0; i < 1000 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) os::DispatchMessage(&msg);
}

void advance(uint64_t ms) {
  os::ClockAdvance(ms);
  pump();
}

void drive_timers(os::HWND w) {
  // Ring blink: flips while the call rings, stops by itself at the first tick after.
  g_app.call.incoming_kind = QX_CALL_VOIP;
  g_app_flags.ring_blink = 1;
  os::SetTimer(w, QX_TIMER_RING_BLINK, 500, nullptr);
  for (int i = 0; i < 3; ++i) {
    advance(500);
    g_seen.ring_images.push_back(qxTrayImageGet());
    g_seen.ring_highlight.push_back(qxLcdHighlight());
  }
  g_app.call.incoming_kind = 0;
  advance(500);
  g_seen.image_after_stop = qxTrayImageGet();
  g_seen.highlight_after_stop = qxLcdHighlight();
  g_seen.ring_flag_after = g_app_flags.ring_blink.load();
  qxTrayImageSet(w, QX_TRAY_IMAGE_BUSY);
  advance(500);
  g_seen.image_after_more = qxTrayImageGet();  // the timer is gone: nothing changes it
  g_app.call.incoming_kind = QX_CALL_VOIP;
  g_app.call.connected = 1;
  g_app_flags.ring_blink = 1;
  os::SetTimer(w, QX_TIMER_RING_BLINK, 500, nullptr);
  advance(500);
  g_seen.image_connected = qxTrayImageGet();
  g_app.call.incoming_kind = 0;

  // Call time.
  g_app.call_start_tick = os::GetTickCount();
  os::SetTimer(w, QX_TIMER_CALL_TIME, 1000, nullptr);
  advance(65000);
  g_seen.call_time = text_of(qxScreenWindow(QX_WND_CALLTIME));
  os::KillTimer(w, QX_TIMER_CALL_TIME);
  g_app.call.connected = 0;

  // Hold blink.
  g_seen.inverse.push_back(qxLcdInverse());
  os::SetTimer(w, QX_TIMER_HOLD_BLINK, 500, nullptr);
  advance(500);
  g_seen.inverse.push_back(qxLcdInverse());
  advance(500);
  g_seen.inverse.push_back(qxLcdInverse());
  os::KillTimer(w, QX_TIMER_HOLD_BLINK);

  // Signal and service indicator.
  g_app.registered = 1;
  os::SetTimer(w, QX_TIMER_SIGNAL, 1000, nullptr);
  advance(1000);
  g_seen.service_registered = text_of(qxScreenWindow(QX_WND_SERVICE));
  g_app.registered = 0;
  advance(1000);
  g_seen.service_unregistered = text_of(qxScreenWindow(QX_WND_SERVICE));
  g_app.cell_available = 1;
  g_app.cell_line_open = 1;
  advance(1000);
  g_seen.sim_line = text_of(qxScreenWindow(QX_WND_LINE2));
  g_seen.sim_service = text_of(qxScreenWindow(QX_WND_SERVICE));
  g_seen.sim_line_open = g_app.cell_line_open;
  g_app.cell_available = 0;
  g_app.cell_line_open = 1;
  g_app.settings.bPhoneDialer = 1;
  g_app.registered = 1;
  g_app.network_up = 1;
  g_app.settings.bAutoWAN = 0;
  qxRegWriteDword(os::HKEY_CURRENT_USER, u"System\\State\\Messages\\vmail\\Total\\Unread", u"", u"Count", 3);
  advance(1000);  // no WLAN signal: a dial would take the cellular line
  g_seen.cell_line = text_of(qxScreenWindow(QX_WND_LINE2));
  g_seen.cell_service = text_of(qxScreenWindow(QX_WND_SERVICE));
  g_app.registered = 0;  // the mark goes with the registration
  advance(1000);
  g_seen.cell_service_unregistered = text_of(qxScreenWindow(QX_WND_SERVICE));
  g_app.cell_line_open = 0;
  g_app.settings.bPhoneDialer = 0;
  g_app.settings.bAutoWAN = 0;
  g_app.registered = 0;
  os::KillTimer(w, QX_TIMER_SIGNAL);

  // Slider panel: one shot.
  qxSliderPanelShow(1);
  g_app_flags.panel_timer = 1;
  os::SetTimer(w, QX_TIMER_PANEL, 3000, nullptr);
  g_seen.panel_shown_before = panel_visible();
  advance(3000);
  g_seen.panel_shown_after = panel_visible();
  g_seen.panel_flag_after = qxPanelShownGet();
  qxSliderPanelShow(1);
  advance(3000);
  g_seen.panel_shown_later = panel_visible();  // no second tick hides it
  qxSliderPanelShow(0);

  os::SendMessage(w, os::WM_TIMER, 4242, 0);  // an unknown timer does nothing
}

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_seen.done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_seen.done = true;
  os::ClockSetManual(true);
  drive_timers(g_app.main_window);
  os::ClockSetManual(false);
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class MainTimers : public AppRootTest {};

TEST_F(MainTimers, EachTimerDoesItsWorkUnderTheManualClock) {
  os::ScreenSetup(240, 320, 96, false);
  comm_fake_install(1);
  g_seen = Seen{};
  uintptr_t timer = os::SetTimer(nullptr, 0, 50, on_tick);
  const int code = qxWinMain(0, u"", 1);
  os::KillTimer(nullptr, timer);
  qxCommLinkSet(nullptr);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(g_seen.done);

  EXPECT_EQ(g_seen.ring_images, (std::vector<uint32_t>{116, 117, 116}));
  EXPECT_EQ(g_seen.ring_highlight, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(g_seen.image_after_stop, 114u);
  EXPECT_EQ(g_seen.highlight_after_stop, 0) << "the status line is not left highlighted";
  EXPECT_EQ(g_seen.ring_flag_after, 0);
  EXPECT_EQ(g_seen.image_after_more, 117u);
  EXPECT_EQ(g_seen.image_connected, 116u);
  EXPECT_EQ(g_seen.call_time, u"01:05");
  ASSERT_EQ(g_seen.inverse.size(), 3u);
  EXPECT_NE(g_seen.inverse[1], g_seen.inverse[0]);
  EXPECT_EQ(g_seen.inverse[2], g_seen.inverse[0]);
  EXPECT_EQ(g_seen.service_registered, u"VoIP/R");
  EXPECT_EQ(g_seen.service_unregistered, u"VoIP");
  EXPECT_EQ(g_seen.sim_line, u"SIM not available");
  EXPECT_EQ(g_seen.sim_line_open, 0);
  EXPECT_EQ(g_seen.sim_service, u"VoIP");
  EXPECT_EQ(g_seen.cell_line, u": 3 new messages") << "the operator's name is empty here";
  EXPECT_EQ(g_seen.cell_service, u"Cell/R");
  EXPECT_EQ(g_seen.cell_service_unregistered, u"Cell");
  EXPECT_TRUE(g_seen.panel_shown_before);
  EXPECT_FALSE(g_seen.panel_shown_after);
  EXPECT_EQ(g_seen.panel_flag_after, 0);
  EXPECT_TRUE(g_seen.panel_shown_later);
}

}  // namespace
