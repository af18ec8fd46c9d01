// Calls logged into the database and the rows; the Call Log dialog listing them newest
// first, dialling a tapped entry (the dial request it makes), easyEdit, "Unknown caller"
// entries left alone, and Clear Log answered No and Yes. The Speed Dial dialog: an entry
// edited through the edit dialog, kept in the registry across a restart of the dialog and
// the settings, and dialled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <thread>

#include "app/calllog.h"
#include "app/idle.h"
#include "app/dialing.h"
#include "app/lcd.h"
#include "app/list_dialog.h"
#include "app/notify_missed.h"
#include "app/settings.h"
#include "app/speeddial.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/gdi/gdi.h"
#include "os/user/controls.h"
#include "os/shell/notification.h"
#include "os/user/dialog.h"
#include "os/kernel/paths.h"
#include "os/registry/registry.h"
#include "os/user/window.h"
#include "platform/calldb.h"
#include "platform/files.h"
#include "tests/support/ui_driver.h"

namespace ud = ui_driver;

namespace {

const char16_t kTitle[] = u"Zenvaro Duvra\u2122 Call Log";
const char16_t kSdTitle[] = u"Zenvaro Duvra\u2122 Speed Dial";

class ListDialogs : public AppRootTest {
 protected:
  void SetUp() override {
    os::ScreenSetup(240, 320, 96, false);
    qxAppStateReset();
    qxTextCopy(g_app.program_folder, u"\\Program Files\\Duvra");
    os::MakeDirs(os::MapPath(std::u16string(g_app.program_folder)));
    g_app.main_window =
        os::CreateWindowEx(0, u"static", u"main", os::WS_POPUP | os::WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                           nullptr, nullptr);
    g_app.settings.dwNumSDentries = 9;
    g_app.network_up = 1;
    g_app.registered = 1;
  }
  void TearDown() override {
    qxCallLogFree();
    os::DestroyWindow(g_app.main_window);
  }
  // The QXCMD_DIAL the dial request posted: its call kind, or -1 when none.
  long dial_posted() {
    os::MSG msg;
    long kind = -1;
    for (int i = 0; i < 100 && os::PeekMessage(&msg, g_app.main_window, os::WM_COMMAND, os::WM_COMMAND, os::PM_REMOVE);
         ++i)
      if (msg.wParam == QXCMD_DIAL) kind = static_cast<long>(msg.lParam);
    return kind;
  }
  static void log_call(int type, const char16_t* uri_or_box) {
    if (type == QX_LOG_DIALLED) qxTextCopy(g_app.dial_box, uri_or_box);
    else qxTextCopy(g_app.caller_uri, uri_or_box);
    qxCallLogAdd(type);
  }
};

// Taps the row's mark (the leftmost part of the row), which dials it.
void tap_row(os::HWND list, int row) {
  os::RECT r{};
  os::SendMessage(list, os::LVM_GETITEMRECT, static_cast<os::WPARAM>(row), reinterpret_cast<os::LPARAM>(&r));
  ud::ClickAt(list, 10, (r.top + r.bottom) / 2);
}

std::u16string row_text(os::HWND list, int row) {
  char16_t text[300];
  qxListDialogText(list, row, text, 300);
  return text;
}

TEST_F(ListDialogs, CallsAreLoggedWithTheirTypeAndNumber) {
  ASSERT_EQ(qxCallLogOpen(), 1);
  log_call(QX_LOG_DIALLED, u"5551234");
  log_call(QX_LOG_RECEIVED, u"alice@a.example@proxy.example");
  log_call(QX_LOG_MISSED, u"bob@b.example");
  log_call(QX_LOG_MISSED, u"");
  log_call(7, u"x@y");
  ASSERT_EQ(qxCallLogCount(), 5);
  struct Want {
    const char16_t* number;
    const char16_t* type;
  } want[] = {{u"5551234", u"D"}, {u"alice@a.example", u"R"}, {u"bob", u"M"}, {u"Unknown caller", u"M"}, {u"???", u"?"}};
  for (int i = 0; i < 5; ++i) {
    const CallDbEntry* row = qxCallLogRow(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::u16string(row->number), want[i].number);
    EXPECT_EQ(std::u16string(row->type), want[i].type);
    EXPECT_EQ(std::u16string(row->index), std::u16string(1, static_cast<char16_t>(u'0' + i)));
    // "MM/DD/YYYY hh:mm:ss"
    std::u16string when = row->dateTime;
    ASSERT_EQ(when.size(), 19u);
    EXPECT_EQ(when[2], u'/');
    EXPECT_EQ(when[5], u'/');
    EXPECT_EQ(when[13], u':');
  }
  EXPECT_EQ(qxCallLogRow(5), nullptr);
  EXPECT_EQ(qxCallLogRow(-1), nullptr);
  // Two missed calls counted and shown in one bubble, updated to the second.
  EXPECT_EQ(qxMissedCount(0, 0), 2u);
  ASSERT_TRUE(qxMissedBubbleShown());
  EXPECT_EQ(os::SHNotificationCount(), 1u);
  const os::CLSID missed_class{0xA4E47E65, 0x2E3B, 0x4A30, {0x85, 0xEB, 0x44, 0x8C, 0xA1, 0x69, 0xFB, 0xE8}};
  os::SHNOTIFICATIONDATA data{};
  data.cbStruct = sizeof data;
  ASSERT_EQ(os::SHNotificationGetData(&missed_class, 3092, &data), os::S_OK);
  EXPECT_NE(std::u16string(data.pszHTML).find(u"You have 2 missed call(s)!"), std::u16string::npos);
  EXPECT_EQ(std::u16string(data.pszTitle), u"Zenvaro Duvra\u2122");
  os::SHNotificationFreeText(data.pszHTML);
  os::SHNotificationFreeText(data.pszTitle);
  // The database holds the five calls in order.
  CallDbEntry rows[8] = {};
  uint32_t n = 0;
  qxCeDbReadAll(nullptr, u"DuvraCalls.db", u"Dialed", rows, 8, &n, g_app.program_folder);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(std::u16string(rows[2].number), u"bob");
  EXPECT_EQ(std::u16string(rows[4].type), u"?");
  EXPECT_EQ(std::u16string(rows[4].index), u"4");  // read back as the position
  // Reopened (a restart): the same five rows.
  qxCallLogFree();
  ASSERT_EQ(qxCallLogOpen(), 1);
  EXPECT_EQ(qxCallLogCount(), 5);
  EXPECT_EQ(std::u16string(qxCallLogRow(1)->number), u"alice@a.example");
  // A long caller address is cut to the row's field.
  log_call(QX_LOG_RECEIVED, std::u16string(300, u'7').c_str());
  EXPECT_EQ(qxTextLen(qxCallLogRow(5)->number), 63u);

  char16_t html[400];
  qxMissedBubbleHtml(2, html, 400);
  EXPECT_NE(std::u16string(html).find(u"You have 2 missed call(s)!"), std::u16string::npos);
  EXPECT_NE(std::u16string(html).find(u"name='cmd:3066' value='View'"), std::u16string::npos);
  EXPECT_NE(std::u16string(html).find(u"name='cmd:0' value='Dismiss'"), std::u16string::npos);
}

TEST_F(ListDialogs, TheDialogListsNewestFirstAndDialsATappedEntry) {
  ASSERT_EQ(qxCallLogOpen(), 1);
  log_call(QX_LOG_DIALLED, u"111");
  log_call(QX_LOG_MISSED, u"");
  log_call(QX_LOG_RECEIVED, u"222@example.org");
  g_app.dial_box[0] = 0;
  ASSERT_EQ(qxMissedCount(0, 0), 1u);
  std::atomic<bool> driven{false};
  std::u16string first, second, third, caption;
  bool list_visible = false;
  // No standby while the list is open; standby as set once it closes.
  g_app.settings.bStandbyEna = 1;
  qxCommIdleEnable(1);
  std::atomic<int> idle_while_open{-1};
  std::thread driver([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kTitle);
    if (dlg == nullptr) return;
    idle_while_open = qxCommIdleEnabled();
    caption = ud::Text(dlg);
    os::HWND list = ud::FindControl(dlg, QX_ID_CALLLOG_LIST);
    list_visible = ud::Visible(list);
    first = row_text(list, 0);
    second = row_text(list, 1);
    third = row_text(list, 2);
    // The "Unknown caller" entry is not dialled: the dialog stays.
    tap_row(list, 1);
    ud::Settle(dlg);
    if (!os::IsWindow(dlg)) return;
    tap_row(list, 0);
    driven = true;
  });
  qxCallLogShow();
  driver.join();
  ASSERT_TRUE(driven);
  EXPECT_EQ(idle_while_open.load(), 0);
  EXPECT_EQ(qxCommIdleEnabled(), 1);
  EXPECT_EQ(caption, kTitle);
  EXPECT_TRUE(list_visible);
  EXPECT_EQ(first.substr(0, 4), u"222,");
  EXPECT_EQ(first.substr(first.size() - 2), u",R");
  EXPECT_EQ(second.substr(0, 15), u"Unknown caller,");
  EXPECT_EQ(third.substr(0, 4), u"111,");
  EXPECT_EQ(qxCallLogDialog(), nullptr);
  // Opening the dialog reset the missed calls and removed the bubble; a restart shows none.
  EXPECT_EQ(qxMissedCount(0, 0), 0u);
  EXPECT_FALSE(qxMissedBubbleShown());
  qxCallLogFree();
  ASSERT_EQ(qxCallLogOpen(), 1);
  EXPECT_FALSE(qxMissedBubbleShown());
  // The tapped entry was dialled over VoIP without translation.
  EXPECT_EQ(dial_posted(), QX_CALL_VOIP);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"222");
  EXPECT_EQ(g_app.call.dialling.load(), 1u);
}

TEST_F(ListDialogs, EasyEditKeepsTheNumberOrDialsAPlusNumberAtOnce) {
  ASSERT_EQ(qxCallLogOpen(), 1);
  log_call(QX_LOG_DIALLED, u"5551234");
  log_call(QX_LOG_DIALLED, u"+15551234");
  g_app.dial_box[0] = 0;
  std::atomic<int> step{0};
  std::thread driver([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kTitle);
    if (dlg == nullptr) return;
    os::HWND list = ud::FindControl(dlg, QX_ID_CALLLOG_LIST);
    qxListDialogSelect(list, 1);  // the older entry, 5551234
    os::PostMessage(dlg, os::WM_COMMAND, QX_LOG_CMD_EASYEDIT, 0);
    step = 1;
  });
  qxCallLogShow();
  driver.join();
  ASSERT_EQ(step.load(), 1);
  EXPECT_EQ(g_app.easy_edit, 1);
  EXPECT_EQ(std::u16string(g_app.easy_edit_text), u"5551234");
  EXPECT_EQ(g_app.dial_box[0], 0);
  EXPECT_EQ(dial_posted(), -1);

  g_app.easy_edit = 0;
  std::thread driver2([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kTitle);
    if (dlg == nullptr) return;
    os::PostMessage(dlg, os::WM_COMMAND, QX_LOG_CMD_EASYEDIT, 0);  // the newest: +15551234
    step = 2;
  });
  qxCallLogShow();
  driver2.join();
  ASSERT_EQ(step.load(), 2);
  EXPECT_EQ(g_app.easy_edit, 0);
  EXPECT_EQ(dial_posted(), QX_CALL_VOIP);
  EXPECT_EQ(g_app.dial_box[0], u'+');
}

TEST_F(ListDialogs, ClearLogAnsweredNoKeepsItAndYesDeletesTheDatabase) {
  ASSERT_EQ(qxCallLogOpen(), 1);
  log_call(QX_LOG_DIALLED, u"111");
  log_call(QX_LOG_DIALLED, u"222");
  std::u16string question;
  std::atomic<bool> answered{false};
  std::thread driver([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kTitle);
    if (dlg == nullptr) return;
    os::PostMessage(dlg, os::WM_COMMAND, QX_LOG_CMD_CLEAR, 0);
    if (!ud::AnswerMessageBox(os::IDNO, &question, u"Zenvaro Duvra\u2122")) return;
    ud::Settle(dlg);
    if (!os::IsWindow(dlg) || qxCallLogCount() != 2) return;
    os::PostMessage(dlg, os::WM_COMMAND, QX_LOG_CMD_CLEAR, 0);
    answered = ud::AnswerMessageBox(os::IDYES, nullptr, u"Zenvaro Duvra\u2122");
  });
  qxCallLogShow();
  driver.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(question, u"Are you sure you want to completely clear the call log?");
  EXPECT_EQ(qxCallLogDialog(), nullptr);
  EXPECT_EQ(qxCallLogCount(), 0);
  uint32_t count = 99;
  EXPECT_EQ(qxCeDbCount(nullptr, u"DuvraCalls.db", u"Dialed", &count, g_app.program_folder), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(dial_posted(), -1);

  // An empty log shows no list; Cancel closes the dialog. With standby not set, the idle
  // timer the open list switched off stays off after it.
  g_app.settings.bStandbyEna = 0;
  qxCommIdleEnable(1);
  bool list_visible = true;
  std::thread driver2([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kTitle);
    if (dlg == nullptr) return;
    list_visible = ud::Visible(ud::FindControl(dlg, QX_ID_CALLLOG_LIST));
    os::PostMessage(dlg, os::WM_COMMAND, QX_LOG_CMD_CANCEL, 0);
  });
  qxCallLogShow();
  driver2.join();
  EXPECT_FALSE(list_visible);
  EXPECT_EQ(qxCommIdleEnabled(), 0);
}

TEST_F(ListDialogs, ASpeedDialEntryIsEditedKeptAndDialled) {
  std::u16string rows[9];
  std::u16string contact;
  std::atomic<bool> edited{false};
  // No standby while the list is open; standby as set once it closes.
  g_app.settings.bStandbyEna = 1;
  qxCommIdleEnable(1);
  std::atomic<int> idle_while_open{-1};
  std::thread driver([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kSdTitle);
    if (dlg == nullptr) return;
    idle_while_open = qxCommIdleEnabled();
    os::HWND list = ud::FindControl(dlg, QX_ID_SPEEDDIAL_LIST);
    for (int i = 0; i < 9; ++i) rows[i] = row_text(list, i);
    // "Call" on an empty entry does nothing.
    tap_row(list, 0);
    ud::Settle(dlg);
    if (!os::IsWindow(dlg)) return;
    // Entry 3 edited and applied.
    qxListDialogSelect(list, 2);
    os::PostMessage(dlg, os::WM_COMMAND, QX_SD_CMD_EDIT, 0);
    os::HWND edit = ud::WaitForWindow(nullptr, u"Zenvaro Duvra\u2122 Speed Dial Edit");
    if (edit == nullptr) return;
    contact = ud::Text(ud::FindControl(edit, QX_SD_ID_CONTACT));
    os::SendMessage(ud::FindControl(edit, QX_SD_ID_NAME), os::WM_SETTEXT, 0,
                    reinterpret_cast<os::LPARAM>(u"Carol"));
    os::SendMessage(ud::FindControl(edit, QX_SD_ID_NUMBER), os::WM_SETTEXT, 0,
                    reinterpret_cast<os::LPARAM>(std::u16string(u"5550003") .append(50, u'9').c_str()));
    os::PostMessage(edit, os::WM_COMMAND, QX_SD_CMD_APPLY, 0);
    ud::Settle(dlg);
    edited = row_text(list, 2).substr(0, 14) == u"Carol,55500039";
    os::PostMessage(dlg, os::WM_COMMAND, QX_SD_CMD_CANCEL, 0);
  });
  qxSpeedDialShow();
  driver.join();
  EXPECT_EQ(idle_while_open.load(), 0);
  EXPECT_EQ(qxCommIdleEnabled(), 1);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(rows[i], u" , ," + std::u16string(1, static_cast<char16_t>(u'1' + i)));
  EXPECT_EQ(contact, u"Speed dial # 3");
  EXPECT_TRUE(edited);
  EXPECT_EQ(dial_posted(), -1);
  EXPECT_EQ(qxSpeedDialCount(), 0);  // freed with the dialog
  const char16_t key[] = u"SOFTWARE\\Zenvaro\\Duvra";
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, key, u"szSDname2", u"-"), u"Carol");
  // The number is cut to 39 characters.
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, key, u"szSDnum2", u"-"),
            std::u16string(u"5550003").append(32, u'9'));
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, key, u"szSDname0", u"-"), u"-");

  // After a restart (registry closed, settings read again) the entry is there and dials.
  os::RegClose();
  qxSettingsLoad();
  std::u16string third;
  std::thread driver2([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kSdTitle);
    if (dlg == nullptr) return;
    os::HWND list = ud::FindControl(dlg, QX_ID_SPEEDDIAL_LIST);
    third = row_text(list, 2);
    tap_row(list, 2);
  });
  qxSpeedDialShow();
  driver2.join();
  EXPECT_EQ(third.substr(0, 6), u"Carol,");
  EXPECT_EQ(dial_posted(), QX_CALL_VOIP);
  EXPECT_EQ(std::u16string(g_app.dial_box).substr(0, 7), u"5550003");
  EXPECT_EQ(qxSpeedDialDialog(), nullptr);
}

TEST_F(ListDialogs, EditCancelledStoresNothingAndNoEntriesGiveAnEmptyList) {
  // Standby not set: the idle timer the open list switched off stays off after it.
  g_app.settings.bStandbyEna = 0;
  qxCommIdleEnable(1);
  std::atomic<bool> done{false};
  std::thread driver([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kSdTitle);
    if (dlg == nullptr) return;
    qxListDialogSelect(ud::FindControl(dlg, QX_ID_SPEEDDIAL_LIST), 0);
    os::PostMessage(dlg, os::WM_COMMAND, QX_SD_CMD_EDIT, 0);
    os::HWND edit = ud::WaitForWindow(nullptr, u"Zenvaro Duvra\u2122 Speed Dial Edit");
    if (edit == nullptr) return;
    os::SendMessage(ud::FindControl(edit, QX_SD_ID_NAME), os::WM_SETTEXT, 0, reinterpret_cast<os::LPARAM>(u"X"));
    os::PostMessage(edit, os::WM_COMMAND, QX_SD_CMD_EDIT_CANCEL, 0);
    ud::Settle(dlg);
    done = row_text(ud::FindControl(dlg, QX_ID_SPEEDDIAL_LIST), 0) == u" , ,1";
    os::PostMessage(dlg, os::WM_COMMAND, os::IDOK, 0);
  });
  qxSpeedDialShow();
  driver.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(qxCommIdleEnabled(), 0);
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"szSDname0", u"-"), u"-");

  g_app.settings.dwNumSDentries = 0;
  int items = -1;
  std::thread driver2([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kSdTitle);
    if (dlg == nullptr) return;
    items = static_cast<int>(
        os::SendMessage(ud::FindControl(dlg, QX_ID_SPEEDDIAL_LIST), os::LVM_GETITEMCOUNT, 0, 0));
    os::PostMessage(dlg, os::WM_COMMAND, QX_SD_CMD_CALL, 0);
    ud::Settle(dlg);
    os::PostMessage(dlg, os::WM_COMMAND, os::IDOK, 0);
  });
  qxSpeedDialShow();
  driver2.join();
  EXPECT_EQ(items, 0);
  EXPECT_EQ(dial_posted(), -1);
}

// Closing the lists (an incoming call, the text panel) while an entry is being edited ends
// the edit dialog without storing the typed text, then the Speed Dial dialog itself: both
// are forgotten, the entries freed and standby back on as set.
TEST_F(ListDialogs, ClosingTheListsEndsTheEditAndTheSpeedDialWithoutStoring) {
  g_app.settings.bStandbyEna = 1;
  qxCommIdleEnable(1);
  std::atomic<bool> both_open{false}, closed{false};
  std::thread driver([&] {
    os::HWND dlg = ud::WaitForWindow(nullptr, kSdTitle);
    if (dlg == nullptr) return;
    qxListDialogSelect(ud::FindControl(dlg, QX_ID_SPEEDDIAL_LIST), 1);
    os::PostMessage(dlg, os::WM_COMMAND, QX_SD_CMD_EDIT, 0);
    os::HWND edit = ud::WaitForWindow(nullptr, u"Zenvaro Duvra\u2122 Speed Dial Edit");
    if (edit == nullptr) return;
    os::SendMessage(ud::FindControl(edit, QX_SD_ID_NAME), os::WM_SETTEXT, 0, reinterpret_cast<os::LPARAM>(u"Dan"));
    os::SendMessage(ud::FindControl(edit, QX_SD_ID_NUMBER), os::WM_SETTEXT, 0, reinterpret_cast<os::LPARAM>(u"123"));
    both_open = qxSpeedDialDialog() == dlg && qxSpeedDialEditDialog() == edit;
    qxSpeedDialClose();
    closed = ud::WaitUntil([&] { return !os::IsWindow(edit) && !os::IsWindow(dlg); });
    if (closed) return;
    // Left open: close them here so that the test fails rather than waits.
    if (os::IsWindow(edit)) os::PostMessage(edit, os::WM_COMMAND, QX_SD_CMD_EDIT_CANCEL, 0);
    ud::WaitUntil([&] { return !os::IsWindow(edit); });
    os::PostMessage(dlg, os::WM_COMMAND, os::IDCANCEL, 0);
  });
  qxSpeedDialShow();
  driver.join();
  EXPECT_TRUE(both_open);
  EXPECT_TRUE(closed);
  EXPECT_EQ(qxSpeedDialEditDialog(), nullptr);
  EXPECT_EQ(qxSpeedDialDialog(), nullptr);
  EXPECT_EQ(qxSpeedDialCount(), 0);
  EXPECT_EQ(qxCommIdleEnabled(), 1);
  EXPECT_EQ(dial_posted(), -1);
  const char16_t key[] = u"SOFTWARE\\Zenvaro\\Duvra";
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, key, u"szSDname1", u"-"), u"-");
  EXPECT_EQ(os::RegGetString(os::HKEY_CURRENT_USER, key, u"szSDnum1", u"-"), u"-");
}

}  // namespace

// What the Call Log shows of a row's date and time, read from its picture: the span of the
// pixels in the date's colour (dark olive, RGB 0x60 0x60 0, blended into the white or the
// yellow of a selected row), over the whole list.
struct InkSpan {
  int left = 1 << 30, right = -1;
};
InkSpan date_ink(const os::Surface* s, const os::RECT& area) {
  InkSpan span;
  for (int y = std::max(0, static_cast<int>(area.top)); y < std::min(s->height, static_cast<int>(area.bottom)); ++y)
    for (int x = std::max(0, static_cast<int>(area.left)); x < std::min(s->width, static_cast<int>(area.right)); ++x) {
      const uint32_t p = s->pixels[y * s->stride + x];
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (std::abs(r - g) < 24 && r < 0xE0 && b + 40 < std::min(r, g)) {
        span.left = std::min(span.left, x);
        span.right = std::max(span.right, x);
      }
    }
  return span;
}

// The date and time of every row is shown whole inside the list's visible part (left of its
// scroll bar when the rows need one), at both screen sizes, with few rows and with enough
// to scroll: the text's pixels span its whole width and end before the scroll bar and the
// screen's edge.
TEST_F(ListDialogs, TheDateAndTimeOfARowIsShownWholeBesideTheScrollBar) {
  struct Screen {
    int width, height, dpi;
  } screens[] = {{240, 320, 96}, {480, 640, 192}};
  for (const Screen& screen : screens) {
    for (int rows : {3, 20}) {
      const std::string name = std::to_string(screen.width) + "x" + std::to_string(screen.height) + ", " +
                               std::to_string(rows) + " rows";
      SCOPED_TRACE(name);
      os::ScreenSetup(screen.width, screen.height, screen.dpi, false);
      qxCallLogFree();
      std::error_code error;
      ASSERT_EQ(qxCallLogOpen(), 1);
      while (qxCallLogCount() < rows) log_call(QX_LOG_DIALLED, u"5551234");
      const std::string png = dir_ + "/calllog_" + std::to_string(screen.width) + "_" + std::to_string(rows) + ".png";
      os::RECT list_screen{}, dialog_client{}, list_client{};
      int per_page = 0;
      bool shot = false;
      std::thread driver([&] {
        os::HWND dlg = ud::WaitForWindow(nullptr, kTitle);
        if (dlg == nullptr) return;
        os::HWND list = ud::FindControl(dlg, QX_ID_CALLLOG_LIST);
        if (list == nullptr) return;
        ud::Settle(dlg);
        list_screen = ud::ScreenRect(list);
        os::RECT c{};
        os::GetClientRect(dlg, &c);
        os::POINT corners[2] = {{c.left, c.top}, {c.right, c.bottom}};
        os::MapWindowPoints(dlg, nullptr, corners, 2);
        dialog_client = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
        os::GetClientRect(list, &list_client);
        per_page = static_cast<int>(os::SendMessage(list, os::LVM_GETCOUNTPERPAGE, 0, 0));
        shot = ud::Screenshot(nullptr, png.c_str());
        qxCallLogClose();
      });
      qxCallLogShow();
      driver.join();
      ASSERT_TRUE(shot);
      os::Surface* picture = os::LoadSurfacePng(png.c_str());
      ASSERT_NE(picture, nullptr);
      // The visible part of the list: its client area within the dialog and the screen, less
      // the scroll bar when the rows need one.
      os::RECT visible{list_screen.left, list_screen.top, list_screen.left + list_client.right,
                       list_screen.top + list_client.bottom};
      if (rows > per_page) visible.right -= os::GetSystemMetrics(os::SM_CXVSCROLL);
      visible.right = std::min({visible.right, dialog_client.right, static_cast<decltype(visible.right)>(screen.width)});
      const os::RECT whole{list_screen.left, list_screen.top, list_screen.right, list_screen.bottom};
      const InkSpan ink = date_ink(picture, whole);
      os::DestroySurface(picture);
      ASSERT_GE(ink.right, 0) << "no date seen in " << png;
      // The date's own width in its font (8-point bold), as the row draws it.
      os::LOGFONT lf{};
      lf.lfHeight = -(8 * screen.dpi / 72);
      lf.lfWeight = os::FW_BOLD;
      const char16_t face[] = u"Tahoma";
      for (int i = 0; face[i] != 0; ++i) lf.lfFaceName[i] = face[i];
      os::HFONT font = os::CreateFontIndirect(&lf);
      os::HDC dc = os::CreateCompatibleDC(nullptr);
      os::HGDIOBJ old = os::SelectObject(dc, font);
      const std::u16string when = qxCallLogRow(0)->dateTime;
      os::SIZE extent{};
      os::GetTextExtentPoint32(dc, when.c_str(), static_cast<int>(when.size()), &extent);
      os::SelectObject(dc, old);
      os::DeleteObject(font);
      os::DeleteDC(dc);
      EXPECT_LT(ink.right, visible.right) << "the date runs past the visible list (" << visible.right << ") in " << png;
      EXPECT_GE(ink.right - ink.left + 1, extent.cx * 9 / 10) << "the date is cut in " << png;
    }
  }
}
