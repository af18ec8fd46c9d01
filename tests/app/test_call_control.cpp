// Call control and the communication events on the running main window, with communication
// standing in (the calls it is asked for are recorded): placing, answering, declining and
// hanging up a call and what each leaves on the status line, in the call log and in the
// ringing bubble; the refusals of the dial command; the events' status texts; the SIP status
// texts and the service-unavailable flag a 503 sets until the next registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/call_control.h"
#include "app/calllog.h"
#include "app/idle.h"
#include "app/comm/phone_api.h"
#include "app/comm_events.h"
#include "app/entry.h"
#include "app/lcd.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/gdi/gdi.h"
#include "os/shell/notification.h"
#include "os/kernel/text.h"
#include "os/user/window.h"

namespace {

// What the call control asked of communication, in order.
struct LinkCall {
  std::string what;
  int a = 0;
  int b = 0;
  std::u16string text;
};
std::vector<LinkCall> g_calls;

const QxCommLink kLink = {
    [] { return 1; },
    [] {},
    [] {},
    [](const char16_t*) {},
    // The records these tests post are their own: the stand-in vouches for every one.
    [](unsigned, os::LPARAM) { return 1; },
    nullptr,
    [](char16_t digit, int duration) { g_calls.push_back({"dtmf", digit, duration, u""}); },
    nullptr,
    [] {},
    [](int kind, const char16_t* number, int audio_mode, int) {
      g_calls.push_back({"start", kind, audio_mode, number});
    },
    [](int volume, int speaker) { g_calls.push_back({"connected", volume, speaker, u""}); },
    [](int ringing) { g_calls.push_back({"hangup", ringing, 0, u""}); },
    [](int kind, int standby) { g_calls.push_back({"ended", kind, standby, u""}); },
    [] { g_calls.push_back({"hold", 0, 0, u""}); },
    [](const char16_t* target, int attended) { g_calls.push_back({"transfer", attended, 0, target}); },
    [](int seconds) { g_calls.push_back({"session", seconds, 0, u""}); },
    [](int on) { g_calls.push_back({"radio", on, 0, u""}); },
};

const os::CLSID kRingClass{0xA4E47E64, 0x2E3B, 0x4A30, {0x85, 0xEB, 0x44, 0x8C, 0xA1, 0x69, 0xFB, 0xE8}};

std::u16string status_text() {
  char16_t text[QX_TEXT_MAX] = {};
  os::GetWindowText(qxScreenWindow(QX_WND_STATUS), text, QX_TEXT_MAX);
  return text;
}

void pump() {
  os::MSG msg;
  for (int i = 0; i < 1000 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) os::DispatchMessage(&msg);
}

void command(unsigned id, os::LPARAM lParam = QX_CALL_VOIP) {
  os::SendMessage(g_app.main_window, os::WM_COMMAND, id, lParam);
  pump();
}

std::u16string bubble_html() {
  os::SHNOTIFICATIONDATA data{};
  if (os::SHNotificationGetData(&kRingClass, QX_RING_BUBBLE_ID, &data) != 0) return u"";
  std::u16string html = data.pszHTML != nullptr ? data.pszHTML : u"";
  os::SHNotificationFreeText(data.pszHTML);
  os::SHNotificationFreeText(data.pszTitle);
  return html;
}

size_t count_of(const std::u16string& text, const std::u16string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::u16string last_log_number() {
  const int n = qxCallLogCount();
  const CallDbEntry* row = n > 0 ? qxCallLogRow(n - 1) : nullptr;
  return row != nullptr ? std::u16string(row->number) : u"";
}
std::u16string last_log_type() {
  const int n = qxCallLogCount();
  const CallDbEntry* row = n > 0 ? qxCallLogRow(n - 1) : nullptr;
  return row != nullptr ? std::u16string(row->type) : u"";
}

void ready() {
  g_calls.clear();
  g_app.network_up = 1;
  g_app.registered = 1;
  g_app.service_unavailable = 0;
  g_app.settings.bSIPregEna = 1;
  g_app.settings.bSIPdirectDial = 0;
  g_app.settings.bAutoAnswer = 0;
  g_app.settings.bBubbles = 1;
  g_app.call.media_idle = 1;
}

void check_outgoing_call() {
  SCOPED_TRACE("outgoing call");
  ready();
  qxTextCopy(g_app.dial_box, u"1004");
  command(QXCMD_DIAL);
  EXPECT_EQ(status_text(), u"calling: 1004 ...");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].what, "start");
  EXPECT_EQ(g_calls[0].a, 0) << "placed, not answered";
  EXPECT_EQ(g_calls[0].text, u"1004");
  EXPECT_EQ(g_app.call.dialling.load(), 1u);
  EXPECT_EQ(g_app.call_medium, QX_CALL_VOIP);

  const int rows = qxCallLogCount();
  command(QXCMD_CALL_CONNECTED);
  EXPECT_EQ(status_text(), u"called: 1004");
  EXPECT_EQ(g_app.call.connected.load(), 1u);
  EXPECT_EQ(g_app.call.dialling.load(), 0u);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].what, "connected");
  EXPECT_EQ(g_calls[1].b, 1) << "speaker on outside a page call";
  EXPECT_EQ(qxCallLogCount(), rows + 1);
  EXPECT_EQ(last_log_type(), u"D");
  EXPECT_EQ(last_log_number(), u"1004");

  // Resumed after a hold, the call connects again: the same call, logged once, with its
  // own text back on the status line.
  command(QXCMD_CALL_HELD, 0);
  command(QXCMD_CALL_CONNECTED);
  EXPECT_EQ(status_text(), u"called: 1004");
  EXPECT_EQ(qxCallLogCount(), rows + 1);
  EXPECT_EQ(g_app.call.connected.load(), 1u);

  command(QXCMD_HANGUP);
  EXPECT_EQ(status_text(), u"hanging up ...");
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back().what, "hangup");
  EXPECT_EQ(g_calls.back().a, 0) << "a connected call is ended, not declined";
  EXPECT_EQ(g_app.call.hanging_up.load(), 1u);

  command(QXCMD_CALL_ENDED);
  EXPECT_EQ(status_text(), u"ready to connect");
  EXPECT_EQ(g_calls.back().what, "ended");
  EXPECT_EQ(g_app.call.connected.load() + g_app.call.hanging_up.load() + g_app.call.dialling.load(), 0u);
  EXPECT_EQ(g_app.call_medium, 0);
  EXPECT_EQ(qxCallLogCount(), rows + 1) << "nothing missed";
}

// On model 36 the radio audio path goes on before a VoIP call is placed and off after its
// end; other models leave it alone (the outgoing call above).
void check_model_36_radio_path() {
  SCOPED_TRACE("model 36");
  ready();
  const int model = g_app.device_model;
  g_app.device_model = 36;
  qxTextCopy(g_app.dial_box, u"1004");
  command(QXCMD_DIAL);
  command(QXCMD_CALL_CONNECTED);
  command(QXCMD_HANGUP);
  command(QXCMD_CALL_ENDED);
  g_app.device_model = model;
  std::vector<std::string> what;
  for (const LinkCall& c : g_calls) what.push_back(c.what + (c.what == "radio" ? std::to_string(c.a) : ""));
  EXPECT_EQ(what, (std::vector<std::string>{"radio1", "start", "connected", "hangup", "ended", "radio0"}));
}

// Touch tones of a call show in the dial box while it lasts; when it ends the box holds the
// number again, and TALK redials the number without them.
void check_redial_after_touch_tones() {
  SCOPED_TRACE("redial after touch tones");
  ready();
  qxTextCopy(g_app.dial_box, u"1004");
  command(QXCMD_DIAL);
  command(QXCMD_CALL_CONNECTED);
  g_calls.clear();
  for (unsigned key : {unsigned{QXBTN_1}, unsigned{QXBTN_2}, unsigned{QXBTN_3}, unsigned{QXBTN_HASH}, unsigned{QXBTN_FLASH}})
    command(key, 0);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"1004123#!") << "the tones are shown while the call lasts";
  ASSERT_EQ(g_calls.size(), 5u);
  EXPECT_EQ(g_calls[3].what, "dtmf");
  EXPECT_EQ(g_calls[3].a, u'#');
  command(QXCMD_HANGUP);
  command(QXCMD_CALL_ENDED);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"1004");
  g_calls.clear();
  command(QXCMD_DIAL);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls[0].what, "start");
  EXPECT_EQ(g_calls[0].text, u"1004") << "redialled without the tones";
  command(QXCMD_CALL_ENDED);

  // A received call: the box gets back what it held before the call's first tone.
  ready();
  qxTextCopy(g_app.dial_box, u"");
  qxTextCopy(g_app.caller_name, u"Eve");
  qxTextCopy(g_app.caller_uri, u"1005@10.0.0.3");
  command(QXCMD_INCOMING_CALL);
  command(QXCMD_DIAL);
  command(QXCMD_CALL_CONNECTED);
  command(QXBTN_5, 0);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"5");
  command(QXCMD_CALL_ENDED);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"");
}

std::u16string dial_box_shown() {
  char16_t text[QX_TEXT_MAX] = {};
  os::GetWindowText(qxScreenWindow(QX_WND_DIALBOX), text, QX_TEXT_MAX);
  return text;
}

void check_incoming_answered() {
  SCOPED_TRACE("incoming call answered, then hung up here");
  ready();
  // The number dialled before stays in the dial box for TALK, but the LCD does not show it
  // while another call rings and lasts.
  qxTextCopy(g_app.dial_box, u"5551234");
  qxDialBoxShow();
  qxTextCopy(g_app.caller_name, u"Eve");
  qxTextCopy(g_app.caller_uri, u"1005@10.0.0.3");
  command(QXCMD_INCOMING_CALL);
  EXPECT_EQ(status_text(), u"caller: Eve");
  EXPECT_EQ(dial_box_shown(), u"") << "the LCD keeps the number dialled before the ringing call";
  EXPECT_EQ(g_app.call.incoming_kind.load(), static_cast<uint32_t>(QX_CALL_VOIP));
  EXPECT_TRUE(qxRingBubbleShown());
  EXPECT_TRUE(g_calls.empty()) << "nothing is sent while it rings";

  command(QXCMD_DIAL);
  EXPECT_EQ(status_text(), u"answering: Eve ...");
  EXPECT_FALSE(qxRingBubbleShown()) << "answering stops the alert";
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].what, "start");
  EXPECT_EQ(g_calls[0].a, QX_CALL_VOIP) << "answered";

  const int rows = qxCallLogCount();
  command(QXCMD_CALL_CONNECTED);
  EXPECT_EQ(status_text(), u"caller: Eve");
  EXPECT_EQ(g_app.call.incoming_kind.load(), 0u);
  EXPECT_EQ(last_log_type(), u"R");
  EXPECT_EQ(last_log_number(), u"1005");
  EXPECT_EQ(qxCallLogCount(), rows + 1);

  // The far side holds and resumes: still the received call, logged once; the dial box
  // (whatever it holds) is not taken for a dialled number.
  qxTextCopy(g_app.dial_box, u"77");
  command(QXCMD_REMOTE_MEDIA, 15);
  command(QXCMD_CALL_CONNECTED);
  EXPECT_EQ(status_text(), u"caller: Eve");
  EXPECT_EQ(qxCallLogCount(), rows + 1);
  EXPECT_EQ(last_log_type(), u"R");

  // A second call rings during this one; a resume of this call leaves it ringing.
  qxTextCopy(g_app.caller_name, u"Zed");
  command(QXCMD_INCOMING_CALL);
  command(QXCMD_CALL_CONNECTED);
  EXPECT_EQ(g_app.call.incoming_kind.load(), static_cast<uint32_t>(QX_CALL_VOIP)) << "still ringing";
  EXPECT_EQ(qxCallLogCount(), rows + 1);

  command(QXCMD_HANGUP);
  EXPECT_EQ(g_calls.back().what, "hangup");
  command(QXCMD_CALL_ENDED);
  EXPECT_EQ(status_text(), u"ready to connect");
  EXPECT_EQ(qxCallLogCount(), rows + 2) << "the answered call once, the second one missed";
  EXPECT_EQ(last_log_type(), u"M");
  EXPECT_EQ(g_app.caller_name[0], 0);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"5551234") << "the number to redial is back";
  EXPECT_EQ(dial_box_shown(), u"5551234");

  // A ringing call declined, or withdrawn by its caller, gives the LCD its number back too.
  for (unsigned end : {unsigned{QXCMD_HANGUP}, unsigned{QXCMD_CALL_ENDED}}) {
    ready();
    qxTextCopy(g_app.caller_name, u"Ann");
    command(QXCMD_INCOMING_CALL);
    EXPECT_EQ(dial_box_shown(), u"") << end;
    command(end);
    if (end == QXCMD_HANGUP) command(QXCMD_CALL_ENDED);
    EXPECT_EQ(dial_box_shown(), u"5551234") << end;
  }
  qxDialBoxClear();
}

// The dial-box display shows the end of the dial box that fits its width whole, in its own
// font at this screen's size, never more than its last 15 characters: long numbers and wide
// letters do not run into the signal bar beside it, and what fits is not cut further.
void check_dial_box_fits() {
  SCOPED_TRACE("dial box within its display");
  os::HWND display = qxScreenWindow(QX_WND_DIALBOX);
  os::HWND bar = qxScreenWindow(QX_WND_WLAN_BAR);
  ASSERT_NE(display, nullptr);
  ASSERT_NE(bar, nullptr);
  os::RECT place{}, bar_place{}, client{};
  os::GetWindowRect(display, &place);
  os::GetWindowRect(bar, &bar_place);
  os::GetClientRect(display, &client);
  EXPECT_LE(place.right, bar_place.left) << "the display and the signal bar overlap";
  const int room = client.right - client.left;
  os::HDC dc = os::GetDC(display);
  ASSERT_NE(dc, nullptr);
  os::HGDIOBJ font = reinterpret_cast<os::HGDIOBJ>(os::SendMessage(display, os::WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  os::HGDIOBJ old = os::SelectObject(dc, font);
  auto width = [&](const std::u16string& text) {
    os::SIZE size{};
    os::GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
  };
  std::vector<std::u16string> boxes;
  for (size_t n = 1; n <= 30; ++n) boxes.push_back(std::u16string(n, u'8'));
  for (const char16_t* text : {u"WWWWWWWWWWWWWWWWWWWW", u"mmmmmmmmmmmmmmm", u"1004@10.0.0.1", u"+4930123456789012",
                               u"*#*#1234567890#*#*", u"iiiiiiiiiiiiiiiiiiii"})
    boxes.push_back(text);
  for (const std::u16string& box : boxes) {
    qxTextCopy(g_app.dial_box, box.c_str());
    qxDialBoxShow();
    const std::u16string shown = dial_box_shown();
    const std::string name = os::Narrow(box);
    ASSERT_FALSE(shown.empty()) << name;
    EXPECT_LE(shown.size(), QX_LCD_DIALBOX_SHOWN) << name;
    EXPECT_EQ(box.compare(box.size() - shown.size(), shown.size(), shown), 0) << name << " shows " << os::Narrow(shown);
    EXPECT_LE(width(shown), room) << name << " shows " << os::Narrow(shown);
    if (shown.size() < std::min(box.size(), QX_LCD_DIALBOX_SHOWN)) {
      EXPECT_GT(width(box.substr(box.size() - shown.size() - 1)), room) << name << ": cut more than needed";
    }
  }
  os::SelectObject(dc, old);
  os::ReleaseDC(display, dc);
  qxDialBoxClear();
}

void check_incoming_declined() {
  SCOPED_TRACE("ringing call declined");
  ready();
  qxTextCopy(g_app.caller_name, u"");
  qxTextCopy(g_app.caller_uri, u"1006@10.0.0.3");
  command(QXCMD_INCOMING_CALL);
  EXPECT_EQ(status_text(), u"caller: Unknown caller");
  const int rows = qxCallLogCount();
  command(QXCMD_HANGUP);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].what, "hangup");
  EXPECT_EQ(g_calls[0].a, QX_CALL_VOIP) << "a ringing call is declined";
  EXPECT_EQ(qxCallLogCount(), rows + 1);
  EXPECT_EQ(last_log_type(), u"M");
  EXPECT_EQ(last_log_number(), u"1006");
  EXPECT_FALSE(qxRingBubbleShown());
  EXPECT_EQ(g_app.call.incoming_kind.load(), 0u);
  command(QXCMD_CALL_ENDED);
  EXPECT_EQ(qxCallLogCount(), rows + 1) << "missed once, not twice";
  EXPECT_EQ(status_text(), u"ready to connect");
}

void check_missed_by_caller_cancel() {
  SCOPED_TRACE("ringing call withdrawn by its caller");
  ready();
  qxTextCopy(g_app.caller_name, u"Bob");
  qxTextCopy(g_app.caller_uri, u"1007@10.0.0.3");
  command(QXCMD_INCOMING_CALL);
  const int rows = qxCallLogCount();
  command(QXCMD_CALL_ENDED);
  EXPECT_TRUE(g_calls.size() == 1 && g_calls[0].what == "ended");
  EXPECT_EQ(qxCallLogCount(), rows + 1);
  EXPECT_EQ(last_log_type(), u"M");
  EXPECT_FALSE(qxRingBubbleShown());
}

void check_bubble_escapes_the_caller() {
  SCOPED_TRACE("ringing bubble");
  ready();
  qxTextCopy(g_app.caller_name, u"<input type=button name='cmd:30004' value='Exit'>");
  qxTextCopy(g_app.caller_uri, u"x\"<b>@evil@10.0.0.3");
  command(QXCMD_INCOMING_CALL);
  const std::u16string html = bubble_html();
  EXPECT_EQ(count_of(html, u"<input"), 2u) << os::Narrow(html);
  EXPECT_EQ(count_of(html, u"name='cmd:3039' value='Answer'"), 1u);
  EXPECT_EQ(count_of(html, u"name='cmd:3054' value='Ignore'"), 1u);
  EXPECT_EQ(count_of(html, u"cmd:30004"), 1u) << "the caller's text is shown, as text";
  EXPECT_NE(html.find(u"x&quot;&lt;b&gt;@evil</font>"), std::u16string::npos) << os::Narrow(html);
  command(QXCMD_HANGUP);
  command(QXCMD_CALL_ENDED);
}

void check_auto_answer() {
  SCOPED_TRACE("auto answer");
  ready();
  g_app.settings.bAutoAnswer = 1;
  qxTextCopy(g_app.caller_name, u"Ann");
  command(QXCMD_INCOMING_CALL);
  EXPECT_EQ(status_text(), u"answering: Ann ...");
  EXPECT_FALSE(qxRingBubbleShown());
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].a, QX_CALL_VOIP);
  command(QXCMD_CALL_ENDED);
  g_app.settings.bAutoAnswer = 0;
}

void check_second_call_while_dialling() {
  SCOPED_TRACE("a second call rings while one is placed");
  ready();
  qxTextCopy(g_app.dial_box, u"1004");
  command(QXCMD_DIAL);
  qxTextCopy(g_app.caller_name, u"Late");
  qxTextCopy(g_app.caller_uri, u"1009@10.0.0.3");
  command(QXCMD_INCOMING_CALL);
  EXPECT_EQ(status_text(), u"calling: 1004 ...") << "no text for the silent ringing";
  EXPECT_FALSE(qxRingBubbleShown());
  // The other medium's end is not this call's.
  command(QXCMD_CALL_ENDED, QX_CALL_CELL);
  EXPECT_EQ(g_app.call.dialling.load(), 1u);
  const int rows = qxCallLogCount();
  command(QXCMD_CALL_ENDED);
  EXPECT_EQ(qxCallLogCount(), rows + 1);
  EXPECT_EQ(last_log_type(), u"M");
  EXPECT_EQ(status_text(), u"ready to connect");
}

// A cellular call switches standby off through the facade's idle switch while it is
// connected and back on as set once it ends.
void check_cellular_call_standby() {
  for (uint32_t standby : {1u, 0u}) {
    SCOPED_TRACE("cellular call, standby " + std::to_string(standby));
    ready();
    g_app.settings.bStandbyEna = standby;
    qxCommIdleEnable(1);
    command(QXCMD_CALL_CONNECTED, QX_CALL_CELL);
    EXPECT_EQ(qxCommIdleEnabled(), 0);
    command(QXCMD_CALL_ENDED, QX_CALL_CELL);
    EXPECT_EQ(qxCommIdleEnabled(), static_cast<int>(standby));
    EXPECT_EQ(g_app.call_medium, 0);
  }
  g_app.settings.bStandbyEna = 0;
}

void check_dial_refusals() {
  SCOPED_TRACE("refusals");
  struct Case {
    const char* name;
    int service_unavailable, registered, direct;
    const char16_t* dial_box;
    const char16_t* text;
  };
  const Case cases[] = {
      {"service unavailable", 1, 1, 0, u"1004", u"VoIP services unavailable"},
      {"empty dial box", 0, 1, 0, u"", u"no number to dial"},
      {"not registered", 0, 0, 0, u"1004", u"unreachable VoIP service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready();
    g_app.service_unavailable = c.service_unavailable;
    g_app.registered = c.registered;
    g_app.settings.bSIPdirectDial = c.direct;
    qxTextCopy(g_app.dial_box, c.dial_box);
    g_app.call.dialling = 1;  // as the TALK key sets it
    command(QXCMD_DIAL);
    EXPECT_EQ(status_text(), c.text);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_app.call.dialling.load(), 0u);
  }
  SCOPED_TRACE("direct dialling needs no registration");
  ready();
  g_app.registered = 0;
  g_app.settings.bSIPdirectDial = 1;
  qxTextCopy(g_app.dial_box, u"1004@10.0.0.3");
  command(QXCMD_DIAL);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].text, u"1004@10.0.0.3");
  command(QXCMD_HANGUP);
  EXPECT_EQ(g_calls.back().a, 0) << "an outgoing call is cancelled, not declined";
  command(QXCMD_CALL_ENDED);
}

void check_easy_edit_joins_the_number() {
  SCOPED_TRACE("easyEdit: a prefix typed in front of a number from the call log");
  ready();
  // The call log kept "5551234" and emptied the dial box; the user typed "09" in front.
  g_app.easy_edit = 1;
  qxTextCopy(g_app.easy_edit_text, u"5551234");
  qxTextCopy(g_app.dial_box, u"09");
  command(QXCMD_DIAL);
  EXPECT_EQ(status_text(), u"easyEdit: ok to call");
  EXPECT_EQ(std::u16string(g_app.dial_box), u"095551234");
  EXPECT_EQ(dial_box_shown(), u"095551234");
  EXPECT_EQ(g_app.easy_edit, 0);
  EXPECT_TRUE(g_calls.empty()) << "the first TALK only joins the number";
  EXPECT_EQ(g_app.call.dialling.load(), 0u);

  // The second TALK dials the whole number.
  command(QXCMD_DIAL);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].what, "start");
  EXPECT_EQ(g_calls[0].text, u"095551234");
  EXPECT_EQ(status_text(), u"calling: 095551234 ...");
  command(QXCMD_HANGUP);
  command(QXCMD_CALL_ENDED);
}

void check_service_unavailable_until_registered() {
  SCOPED_TRACE("503");
  ready();
  QxSipStatus status{2, 4, 503};
  command(QXCMD_SIP_STATUS, reinterpret_cast<os::LPARAM>(&status));
  EXPECT_EQ(status_text(), u"S: INVITE Service Unavailable");
  qxTextCopy(g_app.dial_box, u"1004");
  command(QXCMD_DIAL);
  EXPECT_EQ(status_text(), u"VoIP services unavailable");
  EXPECT_TRUE(g_calls.empty());
  command(QXCMD_REG_STATE, 2);
  EXPECT_EQ(status_text(), u"VoIP service registered OK");
  command(QXCMD_DIAL);
  EXPECT_EQ(g_calls.size(), 1u);
  command(QXCMD_HANGUP);
  command(QXCMD_CALL_ENDED);

  // With registration off, or in direct-dial mode, no SIP status is shown, neither a
  // call's nor the registration's, and a 503 does not block the next calls.
  struct Setup {
    const char* name;
    uint32_t registration, direct;
  };
  for (const Setup& setup : {Setup{"registration off", 0, 1}, Setup{"registration off, no direct dial", 0, 0},
                             Setup{"direct dial", 1, 1}}) {
    SCOPED_TRACE(setup.name);
    g_app.settings.bSIPregEna = setup.registration;
    g_app.settings.bSIPdirectDial = setup.direct;
    for (QxSipStatus hidden : {QxSipStatus{2, 4, 486}, QxSipStatus{1, 2, 404}, QxSipStatus{0, 0, 1},
                               QxSipStatus{3, 0, 3}, QxSipStatus{2, 4, 503}, QxSipStatus{2, 6, 403},
                               QxSipStatus{1, 6, 401}, QxSipStatus{3, 0, 4}, QxSipStatus{3, 0, 6}}) {
      qxLcdStatusText(u"before");
      command(QXCMD_SIP_STATUS, reinterpret_cast<os::LPARAM>(&hidden));
      EXPECT_EQ(status_text(), u"before") << hidden.source_kind << "/" << hidden.method << "/" << hidden.status;
    }
    EXPECT_EQ(g_app.service_unavailable, 0);
  }
  g_app.settings.bSIPregEna = 1;
  g_app.settings.bSIPdirectDial = 0;
}

// The registration states: 2 registers (and clears a refused service), 1, 3 and 4 are
// registering; each clears register now; a state above 4 changes nothing.
void check_registration_states() {
  SCOPED_TRACE("registration states");
  ready();
  struct Case {
    os::LPARAM state;
    int registered_before, registered_after;
    const char16_t* status;
  };
  const Case cases[] = {
      {1, 1, 0, u"registering with VoIP service ..."},
      {3, 1, 0, u"registering with VoIP service ..."},
      {4, 1, 0, u"registering with VoIP service ..."},
      {2, 0, 1, u"VoIP service registered OK"},
      {5, 1, 1, u"before"},
      {5, 0, 0, u"before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    qxLcdStatusText(u"before");
    g_app.registered = c.registered_before;
    g_app_flags.register_now = 1;
    g_app_flags.registered_once = 0;
    g_app.service_unavailable = 1;
    command(QXCMD_REG_STATE, c.state);
    EXPECT_EQ(status_text(), c.status);
    EXPECT_EQ(g_app.registered.load(), c.registered_after);
    const bool known = c.state <= 4;
    EXPECT_EQ(g_app_flags.register_now.load(), known ? 0 : 1);
    EXPECT_EQ(g_app_flags.registered_once.load(), c.state == 2 ? 1 : 0);
    EXPECT_EQ(g_app.service_unavailable, c.state == 2 ? 0 : 1);
  }
  g_app.service_unavailable = 0;
  g_app.registered = 1;
  g_app_flags.register_now = 0;
}

void check_event_texts() {
  SCOPED_TRACE("event texts");
  ready();
  char16_t ringing[QX_PHONE_TEXT_MAX];
  qxTextCopy(ringing, QX_PHONE_TEXT_MAX, u"1004@10.0.0.1");
  command(QXCMD_REMOTE_RINGING, reinterpret_cast<os::LPARAM>(ringing));
  EXPECT_EQ(status_text(), u"ringing: 1004 ...");
  qxTextCopy(ringing, QX_PHONE_TEXT_MAX, u"plain");
  command(QXCMD_REMOTE_RINGING, reinterpret_cast<os::LPARAM>(ringing));
  EXPECT_EQ(status_text(), u"ringing: plain ...");
  command(QXCMD_DIGIT_RECEIVED, '7');
  EXPECT_EQ(status_text(), u"digit received: 7");
  command(QXCMD_DIGIT_RECEIVED, 33);
  EXPECT_EQ(status_text(), u"digit received: FLASH/HOOK");
  command(QXCMD_CALL_HELD, 0);
  EXPECT_EQ(status_text(), u"call on hold...");
  struct XferCase {
    int state;
    const char16_t* text;
  };
  for (const XferCase& x : {XferCase{0, u"transfer failed!"}, XferCase{1, u"called: 1010 ..."},
                            XferCase{2, u"xferring to 1010 ..."}, XferCase{3, u"xferred to 1010 ..."}}) {
    XferNotice notice{};
    notice.state = x.state;
    qxTextCopy(notice.peer, QX_PHONE_TEXT_MAX, u"1010");
    command(QXCMD_XFER_STATE, reinterpret_cast<os::LPARAM>(&notice));
    EXPECT_EQ(status_text(), x.text);
  }
  command(QXCMD_REMOTE_MEDIA, 13);
  EXPECT_EQ(status_text(), u"remote audio off");
  command(QXCMD_REMOTE_MEDIA, 14);
  EXPECT_EQ(status_text(), u"remote audio on, video off");
  command(QXCMD_REMOTE_MEDIA, 15);
  EXPECT_EQ(status_text(), u"remote audio and video off");
  command(QXCMD_REMOTE_MEDIA, 42);
  EXPECT_EQ(status_text(), u"remote: unknown code 42");
  RtcpNotice rtcp{37, 5};
  command(QXCMD_RTCP_STATS, reinterpret_cast<os::LPARAM>(&rtcp));
  EXPECT_EQ(g_rtcp_stats.jitter_ms.load(), 37);
  EXPECT_EQ(g_rtcp_stats.packets_lost.load(), 5);
  command(QXCMD_SESSION_TIMER, 1800);
  EXPECT_EQ(g_app.settings.dwSIPsessiontimer, 1800u);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back().what, "session");
  EXPECT_EQ(g_calls.back().a, 1800);
  // Media events: idle follows audio while a call is up.
  g_app.call.connected = 1;
  g_app.call.media_idle = 1;
  command(QXCMD_AUDIO_STARTED, 0);
  EXPECT_EQ(g_app.call.media_idle.load(), 0u);
  command(QXCMD_AUDIO_STOPPED, 0);
  EXPECT_EQ(g_app.call.media_idle.load(), 1u);
  g_app.call.connected = 0;
  g_app.call.media_idle = 0;
  command(QXCMD_AUDIO_STARTED, 0);
  EXPECT_EQ(g_app.call.media_idle.load(), 0u);
  command(QXCMD_VIDEO_STOPPED, 0);
  EXPECT_EQ(g_app.call.media_idle.load(), 0u) << "audio-only settings leave media idle alone";
}

struct CallRun {
  bool done = false;
  bool lcd_only = false;  // only the LCD checks (a second screen size)
};
CallRun g_run;

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_run.done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_run.done = true;
  // The network monitor and re-registration write the status line from their threads;
  // they are stopped so the texts seen are the commands' own.
  qxReregStop();
  qxNetMonStop();
  // The monitor ends after its current step, which can take seconds on a loaded machine.
  const auto stop_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 30000 && qxNetMonRunning() && std::chrono::steady_clock::now() < stop_by; ++i)
    os::MsgWaitForMultipleObjectsEx(0, nullptr, 10, os::QS_ALLINPUT, 0);
  EXPECT_FALSE(qxNetMonRunning());
  pump();
  qxCommLinkSet(&kLink);
  check_dial_box_fits();
  if (g_run.lcd_only) {
    os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
    return;
  }
  check_outgoing_call();
  check_model_36_radio_path();
  check_redial_after_touch_tones();
  check_incoming_answered();
  check_incoming_declined();
  check_missed_by_caller_cancel();
  check_bubble_escapes_the_caller();
  check_auto_answer();
  check_second_call_while_dialling();
  check_dial_refusals();
  check_cellular_call_standby();
  check_easy_edit_joins_the_number();
  check_service_unavailable_until_registered();
  check_registration_states();
  check_event_texts();
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class CallControl : public AppRootTest {};

TEST_F(CallControl, CallsAndEventsOnTheMainWindow) {
  AccountPreset();
  os::ScreenSetup(240, 320, 96, false);
  g_run = CallRun{};
  qxCommLinkSet(&kLink);
  uintptr_t timer = os::SetTimer(nullptr, 0, 20, on_tick);
  int code = qxWinMain(0, u"", 1);
  os::KillTimer(nullptr, timer);
  qxCommLinkSet(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(g_run.done);
}

TEST_F(CallControl, TheDialBoxFitsItsDisplayOnALargeScreen) {
  AccountPreset();
  os::ScreenSetup(480, 640, 192, false);
  g_run = CallRun{};
  g_run.lcd_only = true;
  qxCommLinkSet(&kLink);
  uintptr_t timer = os::SetTimer(nullptr, 0, 20, on_tick);
  int code = qxWinMain(0, u"", 1);
  os::KillTimer(nullptr, timer);
  qxCommLinkSet(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(g_run.done);
}

TEST(SipStatusText, TitlesAndTextsBySourceKind) {
  struct Case {
    QxSipStatus info;
    const char16_t* title;
    const char16_t* text;
  };
  const Case cases[] = {
      {{2, 4, 404}, u"INVITE", u"Not Found"},
      {{2, 4, 486}, u"INVITE", u"Busy Here"},
      {{2, 4, 408}, u"INVITE", u"Request Timeout"},
      {{2, 6, 407}, u"REGISTER", u"Proxy Auth. Req'd"},
      {{2, 6, 499}, u"REGISTER", u""},
      {{1, 2, 481}, u"BYE", u"Call/Transaction Does Not Exist"},
      {{0, 0, 5}, u"Message", u"RTP Session Failed"},
      {{0, 0, 9}, u"Message", u""},
      {{3, 0, 3}, u"Timeout", u"> INVITE timeout"},
      {{3, 0, 5}, u"Timeout", u""},
      {{4, 4, 404}, u"", u""},
      {{2, 99, 200}, u"", u""},
  };
  for (const Case& c : cases) {
    char16_t title[QX_TEXT_MAX] = u"junk";
    char16_t text[QX_TEXT_MAX] = u"junk";
    qxSipStatusText(&c.info, title, text);
    EXPECT_EQ(std::u16string(title), c.title) << c.info.source_kind << " " << c.info.status;
    EXPECT_EQ(std::u16string(text), c.text) << c.info.source_kind << " " << c.info.status;
  }
}

TEST(SipStatusText, FlagsSetBy503AndTheRegistrationTimer) {
  qxAppStateReset();
  char16_t title[QX_TEXT_MAX], text[QX_TEXT_MAX];
  QxSipStatus other{2, 4, 502};
  qxSipStatusText(&other, title, text);
  EXPECT_EQ(g_app.service_unavailable, 0);
  QxSipStatus unavailable{2, 4, 503};
  qxSipStatusText(&unavailable, title, text);
  EXPECT_EQ(g_app.service_unavailable, 1);
  QxSipStatus request{1, 4, 503};
  g_app.service_unavailable = 0;
  qxSipStatusText(&request, title, text);
  EXPECT_EQ(g_app.service_unavailable, 0) << "only a response sets it";
  QxSipStatus reg_timer{3, 0, 4};
  qxSipStatusText(&reg_timer, title, text);
  EXPECT_EQ(std::u16string(text), u"for registration");
  EXPECT_EQ(g_app_flags.register_now.load(), 1);
  qxAppStateReset();
}

}  // namespace
