// The keypad and the command pre-handler of the running main screen: digits and typed
// characters into the dial box (cut to its 80 characters), the service codes, TALK, END and
// Ignore by call state, touch tones only over VoIP and never while a transfer target is
// typed, hold, easyEdit, the blind and attended transfer presses, and the LCD's own controls
// consumed quietly. Each check runs on the user-interface thread inside the phone's loop and
// takes the commands the keys post out of the queue before the loop sees them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "app/keypad.h"
#include "app/lcd.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/core.h"
#include "os/registry/registry.h"
#include "os/user/window.h"
#include "tests/support/comm_fake.h"

namespace {

using Posted = std::vector<std::pair<uint32_t, intptr_t>>;

// Takes the WM_COMMANDs posted to the main window out of its queue.
Posted drain() {
  Posted out;
  os::MSG msg;
  for (int i = 0; i < 100 && os::PeekMessage(&msg, g_app.main_window, os::WM_COMMAND, os::WM_COMMAND, os::PM_REMOVE); ++i)
    out.emplace_back(static_cast<uint32_t>(os::LOWORD(msg.wParam)), static_cast<intptr_t>(msg.lParam));
  return out;
}

int press(uint32_t id, os::HWND sender = nullptr) {
  return qxCmdPreHandle(0, g_app.main_window, id, reinterpret_cast<os::LPARAM>(sender));
}

std::u16string text_of(os::HWND w) {
  char16_t buffer[QX_TEXT_MAX] = {};
  if (w != nullptr) os::GetWindowText(w, buffer, QX_TEXT_MAX);
  return buffer;
}
std::u16string status() { return text_of(qxScreenWindow(QX_WND_STATUS)); }
std::u16string dial_box() { return g_app.dial_box; }

void call_state(int dialling, int ringing, int connected, int hanging) {
  g_app.call.dialling = dialling;
  g_app.call.incoming_kind = ringing ? QX_CALL_VOIP : 0;
  g_app.call.connected = connected;
  g_app.call.hanging_up = hanging;
  g_app.call_medium = connected || dialling ? QX_CALL_VOIP : 0;
  g_app.call.on_hold = 0;
  qxTransferModeSet(0, 0);
}

void reset(const char16_t* dial = u"") {
  call_state(0, 0, 0, 0);
  qxTextCopy(g_app.dial_box, dial);
  g_app.easy_edit = 0;
  g_app.easy_edit_text[0] = 0;
  comm_fake_install();
  drain();
}

void check_digits_and_typing() {
  SCOPED_TRACE("digits and typing");
  reset();
  for (uint32_t id : {QXBTN_1, QXBTN_0, QXBTN_STAR, QXBTN_9, QXBTN_HASH}) EXPECT_EQ(press(id), 1);
  EXPECT_EQ(dial_box(), u"10*9#");
  // Idle: nothing is sent as a touch tone (the cellular line is never open).
  EXPECT_EQ(comm_fake_calls(), u"");
  EXPECT_EQ(text_of(qxScreenWindow(QX_WND_DIALBOX)), u"10*9#");
  EXPECT_EQ(press(QXBTN_BACK), 1);
  EXPECT_EQ(dial_box(), u"10*9");
  EXPECT_EQ(press(QXBTN_CLEAR), 1);
  EXPECT_EQ(dial_box(), u"");
  EXPECT_EQ(press(QXBTN_BACK), 1);  // an empty box stays empty
  EXPECT_EQ(dial_box(), u"");

  // Typed characters: letters, digits and the address characters; nothing else.
  for (char16_t c : std::u16string(u"Ab9,#*+-.@_ ;\t\x00e9\x0663\x00b2\x2603")) qxDialBoxKey(c);
  EXPECT_EQ(dial_box(), u"Ab9#*+-.@_\x00e9\x0663");
  qxDialBoxKey(8);
  qxDialBoxKey(12);
  EXPECT_EQ(dial_box(), u"Ab9#*+-.@_");

  // The box takes 80 characters from the keys; the 81st is dropped, keys or typing.
  reset();
  for (int i = 0; i < 85; ++i) press(QXBTN_0 + static_cast<uint32_t>(i % 10));
  EXPECT_EQ(qxTextLen(g_app.dial_box), 80u);
  qxDialBoxKey(u'7');
  qxDialBoxAppend(u'7');
  EXPECT_EQ(qxTextLen(g_app.dial_box), 80u);
  EXPECT_EQ(dial_box().substr(0, 12), u"012345678901");
  // The display shows the end of the box: at most its last 15 characters, as many of them
  // as its width holds in its font (14 digits of this screen's font).
  const std::u16string shown = text_of(qxScreenWindow(QX_WND_DIALBOX));
  EXPECT_GE(shown.size(), 12u);
  EXPECT_LE(shown.size(), 15u);
  EXPECT_EQ(shown, dial_box().substr(80 - shown.size()));
  EXPECT_TRUE(drain().empty());
}

void check_tones_in_call() {
  SCOPED_TRACE("touch tones");
  reset(u"555");
  call_state(0, 0, 1, 0);
  for (uint32_t id : {QXBTN_4, QXBTN_STAR, QXBTN_HASH}) press(id);
  EXPECT_EQ(comm_fake_calls(), u"d4 d* d# ");
  EXPECT_EQ(dial_box(), u"5554*#");
  // The flash key: "!" as a touch tone while connected; nothing otherwise.
  press(QXBTN_FLASH);
  EXPECT_EQ(comm_fake_calls(), u"d4 d* d# d! ");
  EXPECT_EQ(dial_box(), u"5554*#!");
  call_state(0, 0, 0, 0);
  press(QXBTN_FLASH);
  EXPECT_EQ(dial_box(), u"5554*#!");
  EXPECT_EQ(comm_fake_calls(), u"d4 d* d# d! ");
}

void check_service_codes() {
  struct Case {
    const char16_t* code;
    uint32_t AppSettings::*setting;
    uint32_t value;
    const char16_t* status;
  };
  const Case cases[] = {
      {u"*#mirexon#", &AppSettings::bStatsEna, 1, u"stats on"},
      {u"*#mirexoff#", &AppSettings::bStatsEna, 0, u"stats off"},
      {u"*#kavelon#", &AppSettings::bSIPdebugLog, 1, u"debug on - please restart Duvra"},
      {u"*#kaveloff#", &AppSettings::bSIPdebugLog, 0, u"debug off - please restart Duvra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code, c.code + qxTextLen(c.code)));
    reset(c.code);
    g_app.settings.*c.setting = 1 - c.value;
    EXPECT_EQ(press(QXBTN_TALK), 1);
    EXPECT_EQ(g_app.settings.*c.setting, c.value);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(dial_box(), u"");
    EXPECT_EQ(g_app.call.dialling.load(), 0u);
    EXPECT_TRUE(drain().empty());
    // Saved: the registry holds the new value.
    const os::DWORD stored = os::RegGetDword(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra",
                                             c.setting == &AppSettings::bStatsEna ? u"bStatsEna" : u"bSIPdebugLog", 99);
    EXPECT_EQ(stored, c.value);
  }
  // In a call too (typed on the keyboard into the box): the code is carried out in place of
  // the hang-up, and a second TALK with the box emptied hangs up.
  reset(u"*#mirexon#");
  call_state(0, 0, 1, 0);
  g_app.settings.bStatsEna = 0;
  press(QXBTN_TALK);
  EXPECT_EQ(g_app.settings.bStatsEna, 1u);
  EXPECT_EQ(status(), u"stats on");
  EXPECT_TRUE(drain().empty());
  press(QXBTN_TALK);
  EXPECT_EQ(drain(), (Posted{{QXCMD_HANGUP, QX_CALL_VOIP}}));
  call_state(0, 0, 0, 0);
  // Only the whole box matches.
  reset(u"*#mirexon#1");
  g_app.settings.bStatsEna = 0;
  press(QXBTN_TALK);
  EXPECT_EQ(g_app.settings.bStatsEna, 0u);
  EXPECT_EQ(drain(), (Posted{{QXCMD_DIAL, QX_CALL_VOIP}}));
}

void check_talk_end_ignore() {
  struct Case {
    const char* name;
    uint32_t key;
    int dialling, ringing, connected, hanging;
    Posted posted;
    uint32_t dialling_after, hanging_after;
  };
  const Case cases[] = {
      {"TALK idle dials", QXBTN_TALK, 0, 0, 0, 0, {{QXCMD_DIAL, 10}}, 1, 0},
      {"TALK ringing answers", QXBTN_TALK, 0, 1, 0, 0, {{QXCMD_DIAL, 10}}, 1, 0},
      {"TALK while dialling cancels", QXBTN_TALK, 1, 0, 0, 0, {{QXCMD_HANGUP, 10}}, 1, 0},
      {"TALK while hanging up", QXBTN_TALK, 0, 0, 0, 1, {{QXCMD_HANGUP, 10}}, 0, 1},
      {"TALK connected hangs up", QXBTN_TALK, 0, 0, 1, 0, {{QXCMD_HANGUP, 10}}, 0, 0},
      {"END connected", QXBTN_HANGUP, 0, 0, 1, 0, {{QXCMD_HANGUP, 10}}, 0, 1},
      {"END ringing declines", QXBTN_HANGUP, 0, 1, 0, 0, {{QXCMD_HANGUP, 10}}, 0, 1},
      {"Ignore", QXBTN_IGNORE, 0, 1, 0, 0, {{QXBTN_TALK, 0}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(u"1003");
    call_state(c.dialling, c.ringing, c.connected, c.hanging);
    EXPECT_EQ(press(c.key), 1);
    EXPECT_EQ(drain(), c.posted);
    EXPECT_EQ(g_app.call.dialling.load(), c.dialling_after);
    EXPECT_EQ(g_app.call.hanging_up.load(), c.hanging_after);
  }
  // Ignore's TALK then declines the ringing call.
  reset(u"1003");
  call_state(0, 1, 0, 0);
  press(QXBTN_IGNORE);
  drain();
  press(QXBTN_TALK, reinterpret_cast<os::HWND>(0));
  EXPECT_EQ(drain(), (Posted{{QXCMD_HANGUP, 10}}));
}

void check_easy_edit_and_hold() {
  SCOPED_TRACE("easyEdit and hold");
  reset(u"0");
  g_app.easy_edit = 1;
  qxTextCopy(g_app.easy_edit_text, u"5");
  press(QXBTN_BACK);  // fewer than 2 characters: nothing
  EXPECT_EQ(dial_box(), u"0");
  press(QXBTN_CLEAR);
  EXPECT_EQ(dial_box(), u"05");
  EXPECT_EQ(g_app.easy_edit_text[0], 0);
  EXPECT_EQ(status(), u"easyEdit: ok to call");
  press(QXBTN_BACK);
  EXPECT_EQ(dial_box(), u"0");

  reset();
  press(QXBTN_HOLD);  // not connected: nothing
  EXPECT_EQ(comm_fake().holds.load(), 0);
  call_state(0, 0, 1, 0);
  press(QXBTN_HOLD);
  EXPECT_EQ(comm_fake().holds.load(), 1);
  EXPECT_EQ(g_app.call.on_hold, 1u);
  press(QXBTN_DOT);  // "." and then hold: resumes
  EXPECT_EQ(comm_fake().holds.load(), 2);
  EXPECT_EQ(g_app.call.on_hold, 0u);
  EXPECT_EQ(dial_box(), u".");
}

void check_quiet_senders() {
  SCOPED_TRACE("LCD controls");
  reset(u"12");
  for (QxLcdWindow w : {QX_WND_DIALBOX, QX_WND_STATUS, QX_WND_PICTURE, QX_WND_MSG_EDIT}) {
    // Whatever the id, a command of these controls is taken and does nothing.
    EXPECT_EQ(press(QXBTN_TALK, qxScreenWindow(w)), 1) << w;
  }
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(g_app.call.dialling.load(), 0u);
  EXPECT_EQ(dial_box(), u"12");
  // Commands that are not the keypad's go on to the main window.
  for (uint32_t id : {uint32_t{QXCMD_ABOUT}, uint32_t{QXCMD_DIAL}, uint32_t{QXCMD_REG_STATE}, 1u}) EXPECT_EQ(press(id), 0) << id;
}

void check_blind_transfer() {
  SCOPED_TRACE("blind transfer");
  reset(u"1003");
  g_app.settings.bAttendedXfer = 0;
  call_state(0, 0, 1, 0);
  press(QXBTN_TRANSFER);
  EXPECT_TRUE(qxTransferMode());
  EXPECT_EQ(g_app.call.on_hold, 1u);
  EXPECT_EQ(dial_box(), u"");
  // The call's own events while the target is typed (its audio stopping) keep the mode.
  qxBtnStatesUpdate(1);
  EXPECT_TRUE(qxTransferMode());
  // The target's digits are collected, not sent as touch tones.
  for (uint32_t id : {QXBTN_2, QXBTN_0, QXBTN_7}) press(id);
  EXPECT_EQ(dial_box(), u"207");
  EXPECT_EQ(comm_fake_calls(), u"");
  const os::DWORD before = os::GetTickCount();
  press(QXBTN_TRANSFER);
  const os::DWORD waited = os::GetTickCount() - before;
  EXPECT_EQ(comm_fake_calls(), u"t0:207 ");
  EXPECT_FALSE(qxTransferMode());
  EXPECT_EQ(g_app.call.on_hold, 0u);
  // About 3 s after the request the key hangs up.
  EXPECT_GE(waited, 3000u);
  EXPECT_EQ(drain(), (Posted{{QXBTN_TALK, 0}}));
}

void check_attended_transfer() {
  SCOPED_TRACE("attended transfer");
  reset(u"1003");
  g_app.settings.bAttendedXfer = 1;
  call_state(0, 0, 1, 0);
  press(QXBTN_TRANSFER);
  EXPECT_TRUE(qxTransferMode());
  EXPECT_FALSE(qxTransferSecondStep());
  for (uint32_t id : {QXBTN_3, QXBTN_1}) press(id);
  press(QXBTN_TRANSFER);
  EXPECT_TRUE(qxTransferSecondStep());
  EXPECT_EQ(comm_fake_calls(), u"t1:31 ");
  EXPECT_EQ(g_app.call.on_hold, 1u);
  // The consultation call connecting updates the keys; the transfer still waits for its
  // completing press.
  qxBtnStatesUpdate(1);
  EXPECT_TRUE(qxTransferSecondStep());
  press(QXBTN_TRANSFER);
  EXPECT_FALSE(qxTransferMode());
  EXPECT_EQ(g_app.call.on_hold, 0u);
  EXPECT_EQ(comm_fake_calls(), u"t1:31 t1:31 ");
  EXPECT_TRUE(drain().empty());
  // A call that ends during a transfer ends the transfer.
  press(QXBTN_TRANSFER);
  EXPECT_TRUE(qxTransferMode());
  qxBtnStatesUpdate(0);
  EXPECT_FALSE(qxTransferMode());
  g_app.settings.bAttendedXfer = 0;
}

bool g_done = false;

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_done = true;
  check_digits_and_typing();
  check_tones_in_call();
  check_service_codes();
  check_talk_end_ignore();
  check_easy_edit_and_hold();
  check_quiet_senders();
  check_attended_transfer();
  check_blind_transfer();
  reset();
  qxBtnStatesUpdate(0);
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class Keypad : public AppRootTest {};

TEST_F(Keypad, KeysEditTheDialBoxAndDriveTheCall) {
  AccountPreset();
  g_done = false;
  comm_fake_install();
  EXPECT_EQ(RunEntryWithTicks(on_tick), 0);
  EXPECT_TRUE(g_done);
}

}  // namespace
