// Notification bubbles shown, updated, dismissed and removed; their "cmd:N" buttons reach
// the sink; a selected link starts the browser; a bubble is removed by its class id as text;
// a caller's name goes into the HTML escaped; the HTML view fills its parent.
#include "platform/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/html/html_view.h"
#include "os/user/icon.h"
#include "os/shell/notification.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "tests/support/bmp_file.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

struct Sink {
  std::vector<WPARAM> commands;
  std::vector<UINT> notices;
};
Sink* g_sink = nullptr;

LRESULT SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && g_sink) {
    g_sink->commands.push_back(wParam);
    return 0;
  }
  if (message == WM_NOTIFY && g_sink) {
    g_sink->notices.push_back(reinterpret_cast<const NMHDR*>(lParam)->code);
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

constexpr GUID kRingClass{0x7a3c0f11, 0x5d2e, 0x4b8a, {0x9c, 0x11, 0x2f, 0x4e, 0x6a, 0x01, 0x33, 0x52}};

std::u16string BodyText(HWND bubble) {
  HWND view = GetWindow(bubble, GW_CHILD);
  char16_t text[1024] = {};
  HtmlGetText(HtmlViewDocument(view), text, 1024);
  return text;
}

// The middle of the body's button with that command, in the view's content window.
bool FindCommand(HWND bubble, int command, HWND* content, POINT* at) {
  HWND view = GetWindow(bubble, GW_CHILD);
  *content = GetWindow(view, GW_CHILD);
  RECT r;
  GetClientRect(*content, &r);
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      if (HtmlCommandAt(HtmlViewDocument(view), POINT{x, y}) == command) {
        *at = POINT{x + 3, y + 3};
        return true;
      }
  return false;
}

class Bubbles : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSetup(240, 320, 96, false);
    g_sink = &sink_;
    RegisterWindowClass(u"BubbleSink", SinkProc);
    window_ = CreateWindowEx(0, u"BubbleSink", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr,
                             nullptr, nullptr);
    note_.sink = window_;
    note_.class_id = kRingClass;
    note_.id = 1;
  }
  void TearDown() override {
    qxNotifyRemove(&note_);
    DestroyWindow(window_);
    g_sink = nullptr;
  }
  TempRoot root_;
  Sink sink_;
  HWND window_ = nullptr;
  ShellNotification note_;
};

const char16_t kRinging[] =
    u"<html><body>Call from Alice<br><input type=button name='cmd:3050' value='Answer'> "
    u"<input type=button name='cmd:3051' value='Ignore'></body></html>";

TEST_F(Bubbles, AddShowsOneBubbleAndASecondAddChangesNothing) {
  qxNotifyAdd(&note_, u"Incoming call", kRinging);
  EXPECT_EQ(note_.shown, 1u);
  ASSERT_NE(note_.system, nullptr);
  EXPECT_EQ(note_.system->npPriority, SHNP_INFORM);
  EXPECT_EQ(note_.system->grfFlags, SHNF_DISPLAYON);
  EXPECT_EQ(note_.system->cbStruct, 56u);
  HWND bubble = SHNotificationWindow(&kRingClass, 1);
  ASSERT_NE(bubble, nullptr);
  ud::Settle();
  EXPECT_TRUE(IsWindowVisible(bubble));
  EXPECT_NE(BodyText(bubble).find(u"Call from Alice"), std::u16string::npos);
  char16_t title[64] = {};
  GetWindowText(bubble, title, 64);
  EXPECT_EQ(std::u16string(title), u"Incoming call");
  SHNOTIFICATIONDATA* first_record = note_.system;
  qxNotifyAdd(&note_, u"Other", u"<html><body>Second</body></html>");
  EXPECT_EQ(SHNotificationCount(), 1u);
  EXPECT_EQ(note_.system, first_record);
  EXPECT_EQ(SHNotificationWindow(&kRingClass, 1), bubble);
  EXPECT_NE(BodyText(bubble).find(u"Call from Alice"), std::u16string::npos);
  EXPECT_EQ(BodyText(bubble).find(u"Second"), std::u16string::npos);
  // The bubble lies under the task bar, over the application.
  RECT r = ud::ScreenRect(bubble);
  EXPECT_EQ(r.top, GetTaskBarHeight());
  EXPECT_GT(r.bottom - r.top, 20);
  // For review beside the build.
  EXPECT_TRUE(ud::Screenshot(bubble, (std::string(DUVRA_BINARY_DIR) + "/bubble_ringing.png").c_str()));
}

TEST_F(Bubbles, UpdateReplacesTheBodyAndKeepsTheTitle) {
  qxNotifyUpdate(&note_, u"<html><body>nothing shown</body></html>");  // not shown: nothing
  EXPECT_EQ(SHNotificationCount(), 0u);
  qxNotifyAdd(&note_, u"Missed", u"<html><body>You have 1 missed call(s)!</body></html>");
  qxNotifyUpdate(&note_, u"<html><body>You have 2 missed call(s)!</body></html>");
  HWND bubble = SHNotificationWindow(&kRingClass, 1);
  ASSERT_NE(bubble, nullptr);
  EXPECT_NE(BodyText(bubble).find(u"2 missed"), std::u16string::npos);
  EXPECT_EQ(BodyText(bubble).find(u"1 missed"), std::u16string::npos);
  char16_t title[64] = {};
  GetWindowText(bubble, title, 64);
  EXPECT_EQ(std::u16string(title), u"Missed");
}

TEST_F(Bubbles, ButtonsReachTheSinkAsCommands) {
  qxNotifyAdd(&note_, u"Incoming call", kRinging);
  HWND bubble = SHNotificationWindow(&kRingClass, 1);
  ASSERT_NE(bubble, nullptr);
  ud::Settle();
  for (int command : {3051, 3050}) {
    HWND content = nullptr;
    POINT at{};
    ASSERT_TRUE(FindCommand(bubble, command, &content, &at));
    const size_t before = sink_.commands.size();
    ud::ClickAt(content, at.x, at.y);
    ASSERT_TRUE(ud::WaitUntil([&] { return sink_.commands.size() > before; }));
    EXPECT_EQ(sink_.commands.back(), static_cast<WPARAM>(command));
  }
  // Pressing a button leaves the bubble to the application.
  EXPECT_EQ(SHNotificationWindow(&kRingClass, 1), bubble);
}

TEST_F(Bubbles, DismissedBubbleIsNotUpdatedUntilRemovedAndAddedAgain) {
  qxNotifyAdd(&note_, u"Missed", u"<html><body>You have 1 missed call(s)!</body></html>");
  HWND bubble = SHNotificationWindow(&kRingClass, 1);
  ASSERT_NE(bubble, nullptr);
  ud::Settle();
  RECT box = SHNotificationCloseBox(bubble);
  ud::ClickAt(bubble, (box.left + box.right) / 2, (box.top + box.bottom) / 2);
  ASSERT_TRUE(ud::WaitUntil([&] { return !sink_.notices.empty(); }));
  EXPECT_EQ(sink_.notices[0], SHNN_DISMISS);
  EXPECT_EQ(SHNotificationWindow(&kRingClass, 1), nullptr);
  EXPECT_FALSE(IsWindow(bubble));
  // The record still says shown; an update finds no bubble and changes nothing.
  EXPECT_EQ(note_.shown, 1u);
  qxNotifyUpdate(&note_, u"<html><body>You have 2 missed call(s)!</body></html>");
  EXPECT_EQ(note_.shown, 1u);
  EXPECT_EQ(SHNotificationCount(), 0u);
  // Remove and add again bring a fresh bubble.
  qxNotifyRemove(&note_);
  EXPECT_EQ(note_.shown, 0u);
  EXPECT_EQ(note_.system, nullptr);
  qxNotifyAdd(&note_, u"Missed", u"<html><body>You have 2 missed call(s)!</body></html>");
  HWND fresh = SHNotificationWindow(&kRingClass, 1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(BodyText(fresh).find(u"2 missed"), std::u16string::npos);
}

TEST_F(Bubbles, RemovingAnUnshownRecordDoesNothing) {
  ShellNotification other;
  other.class_id = kRingClass;
  other.id = 1;
  qxNotifyAdd(&note_, u"Missed", u"<html><body>x</body></html>");
  qxNotifyRemove(&other);  // not shown: must not take note_'s bubble away
  EXPECT_EQ(other.shown, 0u);
  EXPECT_EQ(other.system, nullptr);
  EXPECT_NE(SHNotificationWindow(&kRingClass, 1), nullptr);
  qxNotifyRemove(&note_);
  EXPECT_EQ(SHNotificationWindow(&kRingClass, 1), nullptr);
  qxNotifyRemove(&note_);
  EXPECT_EQ(note_.shown, 0u);
}

TEST_F(Bubbles, CallerNameIsEscapedBeforeItBecomesMarkup) {
  const char16_t caller[] = u"<b>Eve</b> & \"Mallory\" <input type=button name='cmd:1' value='x'>";
  char16_t escaped[260];
  qxHtmlEscape(caller, escaped, 260);
  std::u16string html = u"<html><body>Call from ";
  html += escaped;
  html += u"</body></html>";
  qxNotifyAdd(&note_, u"Incoming call", html.c_str());
  HWND bubble = SHNotificationWindow(&kRingClass, 1);
  ASSERT_NE(bubble, nullptr);
  // The markup in the name is shown as text, and makes no button.
  EXPECT_NE(BodyText(bubble).find(u"<b>Eve</b> & \"Mallory\""), std::u16string::npos);
  HWND content = nullptr;
  POINT at{};
  EXPECT_FALSE(FindCommand(bubble, 1, &content, &at));
}

TEST(HtmlEscape, ReferencesAreNeverCutAndControlsAreDropped) {
  struct Case {
    const char16_t* in;
    size_t capacity;
    const char16_t* out;
  } cases[] = {
      {u"a<b", 64, u"a&lt;b"},
      {u"'\"&>", 64, u"&#39;&quot;&amp;&gt;"},
      {u"tab\there\x01\x1b[0m", 64, u"tab\there[0m"},
      {u"ab<", 6, u"ab"},      // "&lt;" needs 4 more and the terminator: left out whole
      {u"ab<", 7, u"ab&lt;"},
      {u"x\U0001F600", 3, u"x"},  // the pair does not fit: not half of it
      {u"x\U0001F600", 4, u"x\U0001F600"},
      {nullptr, 8, u""},
  };
  for (const Case& c : cases) {
    char16_t out[64];
    size_t n = qxHtmlEscape(c.in, out, c.capacity);
    EXPECT_EQ(std::u16string(out), std::u16string(c.out));
    EXPECT_EQ(n, std::u16string(c.out).size());
  }
}

TEST_F(Bubbles, IconOfTheModuleIsDrawnInTheTitleBand) {
  // Icon resource 120: a red 16 x 16 square with a magenta (transparent) corner.
  std::string dir = root_.root() + "/res";
  ASSERT_TRUE(MakeDirs(dir));
  root_.SetEnv("DUVRA_RES", dir.c_str());
  ASSERT_TRUE(WriteBmp24(dir + "/icon-120.bmp", 16, 16,
                         [](int x, int y) { return x < 4 && y < 4 ? 0xFF00FFu : 0xDC0000u; }));
  note_.icon_id = 120;
  qxNotifyAdd(&note_, u"Incoming call", kRinging);
  ASSERT_NE(note_.system->hicon, nullptr);
  HWND bubble = SHNotificationWindow(&kRingClass, 1);
  ud::Settle();
  const Surface* shot = GetWindowSurface(bubble, nullptr);
  ASSERT_NE(shot, nullptr);
  RECT client_on_surface;
  GetWindowSurface(bubble, &client_on_surface);
  auto at = [&](int x, int y) {
    return shot->pixels[(client_on_surface.top + y) * shot->stride + client_on_surface.left + x] & 0xFFFFFF;
  };
  // Icon at (2, 2) of the band: red inside, the band's colour in the transparent corner.
  EXPECT_EQ(at(2 + 10, 2 + 10), 0xDC0000u);
  EXPECT_EQ(at(2 + 1, 2 + 1), 0x1C3C78u);
}

TEST(HtmlViewCreate, FillsTheParentsClientArea) {
  ScreenSetup(240, 320, 96, false);
  RegisterWindowClass(u"ViewHost", DefWindowProc);
  HWND host = CreateWindowEx(0, u"ViewHost", u"", WS_POPUP | WS_VISIBLE, 10, 40, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
  HWND view = qxHtmlViewCreate(nullptr, host);
  ASSERT_NE(view, nullptr);
  RECT r = ud::RectInParent(view);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  EXPECT_EQ(GetParent(view), host);
  char16_t name[32] = {};
  GetClassName(view, name, 32);
  EXPECT_EQ(std::u16string(name), u"DISPLAYCLASS");
  DestroyWindow(host);
}

}  // namespace

namespace {

// Reads the file the process peer writes once it exists and is complete, within five seconds.
std::vector<std::string> PeerOutput(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty() && lines.size() == static_cast<size_t>(std::stoi(lines[0])) + 1) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

NMSHN LinkNotice(UINT code, WPARAM id, const char16_t* link) {
  NMSHN nm;
  nm.hdr.hwndFrom = nullptr;
  nm.hdr.idFrom = id;
  nm.hdr.code = code;
  nm.pszLink = link;
  return nm;
}

}  // namespace

TEST_F(Bubbles, SelectedLinkStartsTheBrowserWithTheLink) {
  // The browser of the handheld's "\Windows": the process peer, which writes its command line.
  const std::string browser = MapPath("\\Windows\\iexplore");
  std::filesystem::create_directories(std::filesystem::path(browser).parent_path());
  std::filesystem::copy_file(std::string(DUVRA_BINARY_DIR) + "/bin/duvra_process_peer", browser);
  const std::string out = root_.root() + "/browser.txt";
  root_.SetEnv("PEER_OUT", out.c_str());

  // Notices that are not the link selection of this record's bubble are not handled here.
  struct Case {
    UINT message;
    UINT code;
    WPARAM id;
  };
  const Case others[] = {
      {WM_NOTIFY, SHNN_DISMISS, 1}, {WM_NOTIFY, SHNN_SHOW, 1}, {WM_NOTIFY, SHNN_LINKSEL, 2},
      {WM_COMMAND, SHNN_LINKSEL, 1},
  };
  for (const Case& c : others) {
    NMSHN nm = LinkNotice(c.code, c.id, u"http://127.0.0.1/never");
    EXPECT_EQ(qxNotifySinkNotify(&note_, c.message, c.id, reinterpret_cast<LPARAM>(&nm)), 0) << c.code;
  }
  EXPECT_EQ(qxNotifySinkNotify(&note_, WM_NOTIFY, 1, 0), 0);
  EXPECT_EQ(qxNotifySinkNotify(nullptr, WM_NOTIFY, 1, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(out));

  NMSHN nm = LinkNotice(SHNN_LINKSEL, 1, u"http://127.0.0.1/help?topic=calls");
  EXPECT_EQ(qxNotifySinkNotify(&note_, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&nm)), 1);
  std::vector<std::string> lines = PeerOutput(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "http://127.0.0.1/help?topic=calls");

  // A link without text, and a very long one, which is cut before it becomes a command line.
  std::filesystem::remove(out);
  std::u16string long_link = u"http://127.0.0.1/" + std::u16string(5000, u'a');
  nm = LinkNotice(SHNN_LINKSEL, 1, long_link.c_str());
  EXPECT_EQ(qxNotifySinkNotify(&note_, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&nm)), 1);
  lines = PeerOutput(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].size(), 2048u);
  std::filesystem::remove(out);
  nm = LinkNotice(SHNN_LINKSEL, 1, nullptr);
  EXPECT_EQ(qxNotifySinkNotify(&note_, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&nm)), 1);
  lines = PeerOutput(out);
  ASSERT_EQ(lines.size(), 1u);  // started without a command line
  EXPECT_EQ(lines[0], "0");

  // Without a browser the notice is still handled, and nothing else happens.
  std::filesystem::remove(browser);
  std::filesystem::remove(out);
  nm = LinkNotice(SHNN_LINKSEL, 1, u"http://127.0.0.1/x");
  EXPECT_EQ(qxNotifySinkNotify(&note_, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&nm)), 1);
}

TEST(NotifyClassId, TextsThatAreAndAreNotClassIds) {
  struct Case {
    const char16_t* text;
    bool ok;
  };
  const Case cases[] = {
      {u"{7A3C0F11-5D2E-4B8A-9C11-2F4E6A013352}", true},
      {u"{7a3c0f11-5d2e-4b8a-9c11-2f4e6a013352}", true},
      {u"7A3C0F11-5D2E-4B8A-9C11-2F4E6A013352", false},
      {u"{7A3C0F11-5D2E-4B8A-9C11-2F4E6A01335}", false},
      {u"{7A3C0F11-5D2E-4B8A-9C11-2F4E6A0133522}", false},
      {u"{7A3C0F11-5D2E-4B8A-9C11-2F4E6A013352}x", false},
      {u"{7A3C0F11 5D2E-4B8A-9C11-2F4E6A013352}", false},
      {u"{7A3C0G11-5D2E-4B8A-9C11-2F4E6A013352}", false},
      {u"{", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    CLSID id{};
    EXPECT_EQ(qxNotifyClassIdParse(c.text, &id), c.ok) << Narrow(c.text);
    if (c.ok) {
      EXPECT_EQ(id, kRingClass);
    }
  }
  CLSID id{};
  EXPECT_FALSE(qxNotifyClassIdParse(nullptr, &id));
}

TEST_F(Bubbles, RemovedByClassIdTextAndId) {
  const char16_t* kRingText = u"{7A3C0F11-5D2E-4B8A-9C11-2F4E6A013352}";
  const char16_t* kOtherText = u"{00000000-0000-0000-0000-000000000001}";
  auto show = [&](ShellNotification* note, const CLSID& clsid, uint32_t id) {
    note->sink = window_;
    note->class_id = clsid;
    note->id = id;
    qxNotifyAdd(note, u"Title", u"<html><body>x</body></html>");
  };
  const CLSID other_class{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  ShellNotification a, b, c, d;
  show(&a, kRingClass, 7);
  show(&b, kRingClass, 300);
  show(&c, other_class, 2);
  show(&d, kRingClass, 0);
  ASSERT_EQ(SHNotificationCount(), 4u);
  // The search by class reads each bubble's record: the texts of that read are freed.
  const size_t texts_held = SHNotificationTextsOutstanding();
  // A given id: that bubble alone.
  EXPECT_EQ(qxNotifyRemoveByClass(kRingText, 300), 300u);
  EXPECT_EQ(SHNotificationWindow(&kRingClass, 300), nullptr);
  EXPECT_EQ(qxNotifyRemoveByClass(kRingText, 300), QX_NOTIFY_NONE);  // gone already
  // Id 0: the first bubble of the class, lowest id first (0 itself counts).
  EXPECT_EQ(qxNotifyRemoveByClass(kRingText, 0), 0u);
  EXPECT_EQ(SHNotificationTextsOutstanding(), texts_held);
  EXPECT_EQ(qxNotifyRemoveByClass(kRingText, 0), 7u);
  EXPECT_EQ(SHNotificationTextsOutstanding(), texts_held);
  EXPECT_EQ(qxNotifyRemoveByClass(kRingText, 0), QX_NOTIFY_NONE);
  EXPECT_EQ(SHNotificationCount(), 1u);  // the other class's bubble stays
  EXPECT_EQ(qxNotifyRemoveByClass(u"not a class id", 0), QX_NOTIFY_NONE);
  EXPECT_EQ(qxNotifyRemoveByClass(nullptr, 2), QX_NOTIFY_NONE);
  EXPECT_EQ(SHNotificationCount(), 1u);
  EXPECT_EQ(qxNotifyRemoveByClass(kOtherText, 0), 2u);
  EXPECT_EQ(SHNotificationCount(), 0u);
  EXPECT_EQ(SHNotificationTextsOutstanding(), texts_held);
  // The records still say shown: removing them frees their own records, asks nothing more.
  for (ShellNotification* n : {&a, &b, &c, &d}) qxNotifyRemove(n);
}
