// The chat view on the running layer: tabs per peer (case-sensitive), texts cut to 255,
// emoticons drawn from the program's three files only, peers' markup shown as text, tabs
// closed and renumbered, kinds kept, the tab menu on a second tap, history files written
// and replayed with bounds, and peer names cleaned before they name a file.
#include "platform/chat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/user/controls.h"
#include "os/gdi/gdi.h"
#include "os/html/html_view.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "tests/support/bmp_file.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

using namespace os;
namespace ud = ui_driver;

namespace {

// The tests act as the program that owns a chat view: Host holds the view, its tab array and the
// image names the view asked for. Messages go in through Post, and the view's notifications come
// back through HostProc, which finds the Host by g_host and hands them to qxChatViewNotify with
// the same view and tabs. Results are then read from the tab array, from the text of a tab's HTML
// document or from pixels on the screen. SetUp only prepares the view; Create must run before
// messages can open tabs, and history tests set the folder before that.
struct Host {
  ChatView view;
  ChatTab* tabs = nullptr;
  std::vector<std::u16string> asked;
};
// The window procedure gets no pointer of its own, so the running test's Host is reached through
// here. While it is null, notifications fall through to DefWindowProc.
Host* g_host = nullptr;

LRESULT HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY && g_host) {
    auto* h = reinterpret_cast<const NMHDR*>(lp);
    // The header is the first part of the larger notification, so the same lParam can be read as
    // either type once the code is known. The target is noted before the view handles the request,
    // so names of files that do not exist are recorded too.
    if (h->code == NM_INLINE_IMAGE) g_host->asked.push_back(reinterpret_cast<const NM_HTMLVIEW*>(lp)->szTarget);
    qxChatViewNotify(&g_host->view, &g_host->tabs, h);
    return 0;
  }
  return DefWindowProc(w, m, wp, lp);
}

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSetup(240, 320, 96, false);
    g_host = &host_;
    RegisterWindowClass(u"ChatHost", HostProc);
    window_ = CreateWindowEx(0, u"ChatHost", u"", WS_POPUP | WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr, nullptr,
                             nullptr);
    host_.view.control_id = 3071;
    host_.view.x = 0;
    host_.view.y = 0;
    host_.view.width = 240;
    host_.view.height = 200;
    host_.view.menu_flags = 0x10;
    // The tab menu test picks its entry by this text, so the two must stay equal.
    WStrCopy(host_.view.menu_text[3], 32, u"Delete tab");
    // The emoticon pictures in the root folder: solid colours to find on the screen.
    ASSERT_TRUE(WriteBmp24(root_.root() + "/happy.bmp", 13, 13, [](int, int) { return 0xFFD700u; }));
    ASSERT_TRUE(WriteBmp24(root_.root() + "/lmao.bmp", 13, 13, [](int, int) { return 0x00C0C0u; }));
    // This file really exists, so a count of zero pixels in its colour is not merely the result of
    // a missing picture.
    ASSERT_TRUE(WriteBmp24(root_.root() + "/secret.bmp", 13, 13, [](int, int) { return 0xC000C0u; }));
  }
  // This is kept apart from SetUp so that a test can post before the tabs exist or set the history
  // folder first. A failed ASSERT here leaves only this function, and the test goes on.
  void Create() {
    ASSERT_EQ(qxChatViewCreate(window_, nullptr, &host_.view, &host_.tabs), 1);
    ShowWindow(host_.view.tab_control, SW_SHOW);
    host_.view.x = 0;
    host_.view.y = 0;
    host_.view.width = 240;
    host_.view.height = 200;
    qxChatViewLayout(&host_.view, &host_.tabs);
  }
  void TearDown() override {
    // The view goes before its parent window, and g_host is cleared last, so notifications sent
    // while the windows are being destroyed still find their Host.
    qxChatViewDestroy(&host_.view, &host_.tabs);
    DestroyWindow(window_);
    g_host = nullptr;
  }
  void Post(const char16_t* peer, const std::u16string& text, int kind) {
    // The view gets a writable copy with its own terminator, so the caller's string is not
    // touched.
    std::vector<char16_t> buffer(text.begin(), text.end());
    buffer.push_back(0);
    qxChatViewPost(&host_.view, &host_.tabs, peer, buffer.data(), kind);
  }
  // Tab numbers start at 1 while the array starts at 0. A number out of range gives a marker text
  // and not a failure, so a check that some text is absent also holds when the tab is missing.
  std::u16string Shown(int number) {
    if (number < 1 || static_cast<uint32_t>(number) > host_.view.tab_count) return u"<no tab>";
    HWND view = host_.tabs[number - 1].view;
    std::u16string text(8192, u'\0');
    // The returned count trims the buffer to the text that was filled in.
    text.resize(HtmlGetText(HtmlViewDocument(view), text.data(), text.size()));
    return text;
  }
  // Pending work and painting are finished first, or the surface could still show the earlier
  // picture. The mask drops the top byte of each pixel so that only the colour is compared.
  // Without a surface the answer is 0, the same as for a colour that is not there.
  int CountPixels(HWND window, uint32_t colour) {
    ud::Settle();
    UpdateWindow(window);
    RECT on{};
    const Surface* s = GetWindowSurface(window, &on);
    if (!s) return 0;
    int n = 0;
    for (int y = on.top; y < on.bottom; ++y)
      for (int x = on.left; x < on.right; ++x) n += (s->pixels[y * s->stride + x] & 0xFFFFFF) == colour;
    return n;
  }
  TempRoot root_;
  Host host_;
  HWND window_ = nullptr;
};

TEST_F(Chat, CreatedOnceAndPostsWithoutATabControlDoNothing) {
  // No tab control exists yet, so this message must not open a tab.
  Post(u"alice", u"before create", kChatImReceived);
  EXPECT_EQ(host_.view.tab_count, 0u);
  Create();
  HWND first = host_.view.tab_control;
  // A second call reports success but keeps the control from the first one, as the next line
  // checks by its handle.
  EXPECT_EQ(qxChatViewCreate(window_, nullptr, &host_.view, &host_.tabs), 1);
  EXPECT_EQ(host_.view.tab_control, first);
  EXPECT_EQ(GetDlgCtrlID(first), 3071);
  EXPECT_EQ(host_.view.font_description.lfHeight, 12);
  EXPECT_EQ(host_.view.font_description.lfWeight, 500);
}

TEST_F(Chat, LongTextIsCutTo255AndMarkupFromPeersIsShownAsText) {
  Create();
  Post(u"<b>bob</b>", std::u16string(300, u'x'), kChatImReceived);
  std::u16string shown = Shown(1);
  // The two searches fix the cut exactly: a run of 255 must be there, and a run of 256 must not,
  // although 300 were posted.
  EXPECT_NE(shown.find(std::u16string(255, u'x')), std::u16string::npos);
  EXPECT_EQ(shown.find(std::u16string(256, u'x')), std::u16string::npos);
  EXPECT_NE(shown.find(u"<b>bob</b>"), std::u16string::npos);  // the sender as written
  Post(u"<b>bob</b>", u"<img src=\"file:///secret.bmp\"><input type=button name='cmd:6' value='x'>", kChatImReceived);
  shown = Shown(1);
  EXPECT_NE(shown.find(u"<img"), std::u16string::npos);
  EXPECT_NE(shown.find(u"secret.bmp"), std::u16string::npos);
  // The picture is ruled out twice: the view never asked for it, and none of its colour reached
  // the screen.
  for (const auto& target : host_.asked) EXPECT_EQ(target.find(u"secret"), std::u16string::npos);
  EXPECT_EQ(CountPixels(host_.tabs[0].view, 0xC000C0u), 0);
}

TEST_F(Chat, EmoticonsOnlyForTheirPairsAndOnlyFromTheProgramsFiles) {
  Create();
  // The pairs are case-sensitive: ":)" and ":D" turn into pictures and leave the text, while ":d"
  // remains as typed.
  Post(u"carol", u"hi :) and :d or :D end:", kChatImReceived);
  std::u16string shown = Shown(1);
  EXPECT_NE(shown.find(u":d"), std::u16string::npos);
  EXPECT_EQ(shown.find(u":)"), std::u16string::npos);
  EXPECT_EQ(shown.find(u":D"), std::u16string::npos);
  EXPECT_NE(shown.find(u"end:"), std::u16string::npos);  // a lone colon at the end stays
  ASSERT_EQ(host_.asked.size(), 2u);
  EXPECT_EQ(host_.asked[0], u"file:///happy.bmp");
  EXPECT_EQ(host_.asked[1], u"file:///lmao.bmp");
  // Both pictures are drawn, 13 x 13 each.
  EXPECT_GE(CountPixels(host_.tabs[0].view, 0xFFD700u), 13 * 13);
  EXPECT_GE(CountPixels(host_.tabs[0].view, 0x00C0C0u), 13 * 13);
  // :( names a file that is not there: no picture, no failure.
  Post(u"carol", u"sad :(", kChatImReceived);
  EXPECT_EQ(host_.asked.back(), u"file:///unhappy.bmp");
}

TEST_F(Chat, TabsPerPeerCaseSensitiveClosedAndRenumbered) {
  Create();
  Post(u"Dave", u"one", kChatImReceived);
  Post(u"dave", u"two", kChatImReceived);
  EXPECT_EQ(host_.view.tab_count, 2u);
  EXPECT_EQ(qxChatViewFind(&host_.view, &host_.tabs, u"Dave"), 1);
  EXPECT_EQ(qxChatViewFind(&host_.view, &host_.tabs, u"dave"), 2);
  EXPECT_EQ(qxChatViewFind(&host_.view, &host_.tabs, u"DAVE"), 0);
  Post(u"erin", u"three", kChatImReceived);
  // Close the second tab (selected first).
  SendMessage(host_.view.tab_control, TCM_SETCURSEL, 1, 0);
  // Closing works on the selected tab, and the selection counts from 0, so index 1 is "dave". The
  // tab of "erin" then moves from number 3 to 2.
  qxChatViewTabClose(&host_.view, &host_.tabs);
  ASSERT_EQ(host_.view.tab_count, 2u);
  EXPECT_EQ(host_.tabs[0].number, 1);
  EXPECT_EQ(std::u16string(host_.tabs[0].peer), u"Dave");
  EXPECT_EQ(host_.tabs[1].number, 2);
  EXPECT_EQ(std::u16string(host_.tabs[1].peer), u"erin");
  EXPECT_EQ(SendMessage(host_.view.tab_control, TCM_GETITEMCOUNT, 0, 0), 2);
  // The message must find its tab by peer after the renumbering; an outdated number would put it
  // elsewhere or nowhere.
  Post(u"erin", u"four", kChatImReceived);
  EXPECT_NE(Shown(2).find(u"four"), std::u16string::npos);
  EXPECT_EQ(Shown(1).find(u"four"), std::u16string::npos);
  EXPECT_EQ(SendMessage(host_.view.tab_control, TCM_GETCURSEL, 0, 0), 1);
  // Closing the rest empties the array.
  qxChatViewTabClose(&host_.view, &host_.tabs);
  qxChatViewTabClose(&host_.view, &host_.tabs);
  EXPECT_EQ(host_.view.tab_count, 0u);
  // With the last tab gone the array pointer is null again, so tab_count has to be checked before
  // the array is used.
  EXPECT_EQ(host_.tabs, nullptr);
  qxChatViewTabClose(&host_.view, &host_.tabs);  // none selected: nothing
}

TEST_F(Chat, EachTabKeepsItsKindForTheCurrentConversation) {
  Create();
  Post(u"+15550100", u"sms text", kChatSmsReceived);
  Post(u"sip:frank@example.org", u"im text", kChatImReceived);
  char16_t peer[kChatPeerChars] = {};
  // The kind starts as a value that the first tab does not have, so the check below shows that the
  // call filled it in.
  int kind = kChatImSent;
  SendMessage(host_.view.tab_control, TCM_SETCURSEL, 0, 0);
  qxChatViewCurrent(&host_.view, &host_.tabs, peer, &kind);
  EXPECT_EQ(std::u16string(peer), u"+15550100");
  EXPECT_EQ(kind, kChatSmsReceived);
  // A typed name that has a tab yields the current tab.
  WStrCopy(peer, kChatPeerChars, u"sip:frank@example.org");
  // The peer typed here has the second tab, yet the first is selected, and its peer is what comes
  // back in the buffer.
  qxChatViewCurrent(&host_.view, &host_.tabs, peer, &kind);
  EXPECT_EQ(std::u16string(peer), u"+15550100");
  // A new name opens its tab and stays as given.
  WStrCopy(peer, kChatPeerChars, u"grace");
  kind = kChatImSent;
  qxChatViewCurrent(&host_.view, &host_.tabs, peer, &kind);
  EXPECT_EQ(std::u16string(peer), u"grace");
  EXPECT_EQ(kind, kChatImSent);
  EXPECT_EQ(host_.view.tab_count, 3u);
  EXPECT_EQ(host_.tabs[2].kind, kChatImSent);
}

TEST_F(Chat, SecondTapOnTheCurrentTabOffersDeleteTab) {
  Create();
  Post(u"heidi", u"a", kChatImReceived);
  Post(u"ivan", u"b", kChatImReceived);
  ud::Settle();
  RECT item{};
  SendMessage(host_.view.tab_control, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
  const int x = (item.left + item.right) / 2, y = (item.top + item.bottom) / 2;
  // First tap on ivan's tab (the remembered index is 0): it is remembered, no menu.
  ud::ClickAt(host_.view.tab_control, x, y);
  EXPECT_EQ(SendMessage(host_.view.tab_control, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(host_.view.last_tap, 1);
  EXPECT_EQ(host_.view.tab_count, 2u);
  // Second tap: the menu, and "Delete tab" closes it.
  std::thread chooser([] { EXPECT_TRUE(ud::ChooseMenuItem(u"Delete tab", 10000)); });
  ud::ClickAt(host_.view.tab_control, x, y);
  chooser.join();
  ASSERT_TRUE(ud::WaitUntil([&] { return host_.view.tab_count == 1u; }));
  EXPECT_EQ(std::u16string(host_.tabs[0].peer), u"heidi");
}

// Builds one stored message: the kind in bytes 0 to 3, the sender from byte 4, the size of the
// text in bytes at 212 and the text from 216. Numbers and characters are stored low byte first.
// The size includes the terminator, so "fine" gives (4 + 1) * 2 = 10 and a record of 226 bytes. A
// cut of 0 or more sets the final length but leaves the stated size as it was, which is how a
// broken file is made.
std::vector<uint8_t> Record(int kind, const std::u16string& sender, const std::u16string& text, int cut = -1) {
  std::vector<uint8_t> r(216, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, static_cast<uint32_t>(kind));
  for (size_t i = 0; i < sender.size(); ++i) {
    // The sender is written without a bound, so it must be short enough to end before the size
    // field at 212.
    r[4 + 2 * i] = static_cast<uint8_t>(sender[i]);
    r[5 + 2 * i] = static_cast<uint8_t>(sender[i] >> 8);
  }
  put32(212, static_cast<uint32_t>((text.size() + 1) * 2));
  for (char16_t c : text) {
    r.push_back(static_cast<uint8_t>(c));
    r.push_back(static_cast<uint8_t>(c >> 8));
  }
  r.push_back(0);
  r.push_back(0);
  if (cut >= 0) r.resize(static_cast<size_t>(cut));
  return r;
}

TEST_F(Chat, HistoryIsWrittenAndReplayedUpToARecordCutShort) {
  ASSERT_TRUE(MakeDirs(root_.root() + "/My Documents/Chat"));
  WStrCopy(host_.view.history_folder, 260, u"\\My Documents\\Chat\\");
  Create();
  Post(u"judy", u"hello judy", kChatImReceived);
  Post(u"judy", u"back to you", kChatImSent);
  const std::string file = root_.root() + "/My Documents/Chat/judy.imh";
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first record takes 216 + 22 = 238 bytes and the second 216 + 24 = 240, so the file must
  // hold 478 bytes and nothing between or after them.
  const size_t first = 216 + (10 + 1) * 2;
  ASSERT_EQ(bytes.size(), first + 216 + (11 + 1) * 2);
  EXPECT_EQ(bytes[0], kChatImReceived);
  EXPECT_EQ(bytes[4], 'j');
  EXPECT_EQ(bytes[6], 'u');
  EXPECT_EQ(bytes[212], 22);  // "hello judy" and its terminator, in bytes
  EXPECT_EQ(bytes[first], kChatImSent);
  // A sent message is stored under a sender that begins with a bracket and not under the peer's
  // name.
  EXPECT_EQ(bytes[first + 4], '[');
  // The stamp starts at byte 164 with two bytes a character, so offset 4 is its third character,
  // the first slash.
  EXPECT_EQ(bytes[164 + 4], '/');  // the time stamp "MM/DD/YY [hh:mm:ss]"
  // A history of two complete records and a third cut short shows two messages.
  {
    std::ofstream out(root_.root() + "/My Documents/Chat/kate.imh", std::ios::binary);
    // The last record keeps its whole header but only 14 of the 20 bytes of its text, so the
    // replay has to compare the stated size with what is really left.
    for (const auto& r : {Record(kChatSmsReceived, u"kate", u"first stored"), Record(kChatSmsSent, u"[me]", u"second stored"),
                          Record(kChatSmsReceived, u"kate", u"third cut", 230)})
      out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
  }
  EXPECT_EQ(qxChatViewTabAdd(&host_.view, &host_.tabs, u"kate", kChatSmsReceived), 1);
  std::u16string shown = Shown(2);
  EXPECT_NE(shown.find(u"first stored"), std::u16string::npos);
  EXPECT_NE(shown.find(u"second stored"), std::u16string::npos);
  EXPECT_EQ(shown.find(u"third"), std::u16string::npos);
  // A record claiming more text than a record may hold ends the replay.
  {
    std::ofstream out(root_.root() + "/My Documents/Chat/leo.imh", std::ios::binary);
    auto ok = Record(kChatImReceived, u"leo", u"fine");
    auto huge = Record(kChatImReceived, u"leo", u"huge");
    // The size field is low byte first, so 0x10 in its third byte means 0x100000 bytes, while only
    // 10 bytes of text are stored. The intact record written after this one does not make up for
    // it.
    huge[212] = 0;
    huge[213] = 0;
    huge[214] = 0x10;  // 1 MB
    out.write(reinterpret_cast<const char*>(ok.data()), static_cast<std::streamsize>(ok.size()));
    out.write(reinterpret_cast<const char*>(huge.data()), static_cast<std::streamsize>(huge.size()));
    out.write(reinterpret_cast<const char*>(ok.data()), static_cast<std::streamsize>(ok.size()));
  }
  EXPECT_EQ(qxChatViewTabAdd(&host_.view, &host_.tabs, u"leo", kChatImReceived), 1);
  shown = Shown(3);
  EXPECT_NE(shown.find(u"fine"), std::u16string::npos);
  EXPECT_EQ(shown.find(u"huge"), std::u16string::npos);
  // A peer without history: the tab works, the open reports no replay.
  EXPECT_EQ(qxChatViewTabAdd(&host_.view, &host_.tabs, u"mallory", kChatImReceived), 0);
  EXPECT_EQ(host_.view.tab_count, 4u);
  EXPECT_NE(host_.tabs[3].view, nullptr);
}

// Separators, colons and control characters each become an underscore, and so does a dot that
// follows a kept dot. Thus "..\" turns into ".__", and "..." into "._." because its third dot
// follows an underscore. An empty name still yields one character. The literal with control
// characters is split so that the "b" is not read as part of the hex escape.
TEST(ChatHistoryName, PeerNamesAreCleanedBeforeTheyNameAFile) {
  struct Case {
    const char16_t* peer;
    const char16_t* file;
  } cases[] = {
      {u"alice", u"alice.imh"},
      {u"sip:bob@example.org", u"sip_bob@example.org.imh"},
      {u"..\\..\\Windows\\x", u".__.__Windows_x.imh"},
      {u"../../etc/passwd", u".__.__etc_passwd.imh"},
      {u"a\x01\x1f" u"b", u"a__b.imh"},
      {u"", u"_.imh"},
      {u"...", u"._..imh"},
  };
  for (const Case& c : cases) {
    char16_t out[260];
    qxChatHistoryName(c.peer, out, 260);
    std::u16string got(out);
    EXPECT_EQ(got, std::u16string(c.file));
    EXPECT_TRUE(IsSafeFileName(got));
    // The extension is left out of this search, since a cleaned name may end in a dot: "._." with
    // ".imh" would otherwise count as two dots in a row.
    EXPECT_EQ(got.substr(0, got.size() - 4).find(u".."), std::u16string::npos) << Narrow(got);
  }
}

TEST_F(Chat, PeerNameThatClimbsOutOfTheFolderStaysInIt) {
  ASSERT_TRUE(MakeDirs(root_.root() + "/My Documents/Chat"));
  WStrCopy(host_.view.history_folder, 260, u"\\My Documents\\Chat\\");
  Create();
  Post(u"..\\..\\evil", u"x", kChatImReceived);
  // Two steps up from the chat folder is the root, where the file would land if the name were used
  // as given.
  EXPECT_FALSE(std::filesystem::exists(root_.root() + "/evil.imh"));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(root_.root() + "/My Documents/Chat")) {
    (void)e;
    ++files;
  }
  // One file in the folder shows that the message was still saved, under the cleaned name.
  EXPECT_EQ(files, 1);
  // A long name is kept to 47 characters, and later messages still find its tab.
  const std::u16string longname(60, u'n');
  Post(longname.c_str(), u"one", kChatImReceived);
  Post(longname.c_str(), u"two", kChatImReceived);
  // One tab is for the climbing name and one for both long messages. The stored peer has 47 of the
  // 60 characters, so a search comparing the full name would have opened a third tab.
  EXPECT_EQ(host_.view.tab_count, 2u);
  EXPECT_EQ(std::u16string(host_.tabs[1].peer).size(), 47u);
}

}  // namespace
