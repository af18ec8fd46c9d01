// Received bodies, text messages and ring hints: exact type matching, the voicemail summary
// texts, text messages shown (cut, escaped, from the sender's user part) in the running main
// window's text panel, the photo body (written and shown only when the picture decoder takes
// it), the text message and the photo-ID sent to the last sender, and ring hints (answering refused while Auto
// answer is off, media names, bellcore, long addresses).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/chat_panel.h"
#include "app/comm/phone_api.h"
#include "app/entry.h"
#include "app/lcd.h"
#include "app/messages.h"
#include "app/panels.h"
#include "app/picture_frame.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "chat_text.h"
#include "os/html/html_view.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/fetch.h"

namespace {

std::unique_ptr<ImMessage> message(const char16_t* type, const std::string& body, const char16_t* sender) {
  auto m = std::make_unique<ImMessage>();
  std::memset(m.get(), 0, sizeof(ImMessage));
  m->kind = 1;
  qxTextCopy(m->content_type, QX_PHONE_TEXT_MAX, type);
  qxTextCopy(m->sender, QX_PHONE_TEXT_MAX, sender);
  m->body_length = static_cast<int>(body.size());
  std::memcpy(m->body, body.data(), body.size());
  return m;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64(const uint8_t* bytes, size_t size) {
  std::string text(size * 2 + 16, '\0');
  size_t length = 0;
  if (!qxBase64Encode(bytes, size, text.data(), text.size(), &length)) return "";
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Sets the picture size in a JPEG's frame header (SOF0 or SOF2).
bool frame_size_set(std::vector<uint8_t>* jpeg, int width, int height) {
  std::vector<uint8_t>& b = *jpeg;
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] != 0xFF || (b[i + 1] != 0xC0 && b[i + 1] != 0xC2)) continue;
    b[i + 5] = static_cast<uint8_t>(height >> 8);
    b[i + 6] = static_cast<uint8_t>(height);
    b[i + 7] = static_cast<uint8_t>(width >> 8);
    b[i + 8] = static_cast<uint8_t>(width);
    return true;
  }
  return false;
}

TEST(MessageTypes, TheMediaTypeIsMatchedExactlyWithoutParameters) {
  struct Case {
    const char16_t* value;
    int handled;  // by qxSipContentHandle without a screen
  } cases[] = {
      {u"application/broadsoft", 1},
      {u"Application/Media_Control+XML; charset=x", 1},
      {u"x/evil;application/broadsoft", 0},
      {u"application/broadsoft-extra", 0},
      {u"xapplication/broadsoft", 0},
      {u"application/xml", 0},
      {u"", 0},
      {u"media/qxPhotoID", 0},  // no stored picture to replace
  };
  qxAppStateReset();
  for (const Case& c : cases) {
    auto m = message(c.value, "<x/>", u"sip:a@b");
    EXPECT_EQ(qxSipContentHandle(m.get()), c.handled) << os::Narrow(c.value);
  }
  char16_t base[64];
  qxContentTypeBase(u"  Text/Plain ; charset=UTF-8", base, 64);
  EXPECT_EQ(std::u16string(base), u"text/plain");
  // A refused message (kind 0) only records its sender.
  auto refused = message(u"text/plain", "hi", u"sip:carol@c");
  refused->kind = 0;
  EXPECT_EQ(qxSipContentHandle(refused.get()), 0);
  EXPECT_EQ(std::u16string(qxLastSender()), u"sip:carol@c");
}

TEST(MessageTypes, VoicemailSummariesGiveTheirStatusTexts) {
  struct Case {
    const char* body;
    const char16_t* text;
  } cases[] = {
      {"Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", u"voicemail messages: 2 new, 8 old"},
      {"Messages-Waiting: no\r\n", u"no voicemail messages"},
      {"Messages-Waiting: yes\r\n", u"check voicemail messages!"},
      {"messages-waiting: YES\r\nvoicemail: 3\r\n", u"3 voicemail messages"},
      {"Messages-Waiting: yes\r\nVoicemail: 0/0\r\n", u"no voicemail messages"},
      {"Messages-Waiting:\r\n", u"no voicemail messages"},
      {"Message-Account: sip:x@y\r\n", u""},
      {"Messages-Waiting: yes\r\nVoice-Message: 99999999999999999999/1\r\n",
       u"voicemail messages: 999999999 new, 1 old"},
  };
  for (const Case& c : cases) {
    char16_t out[260];
    qxVoicemailSummaryText(c.body, std::strlen(c.body), out, 260);
    EXPECT_EQ(std::u16string(out), c.text) << c.body;
  }
}

TEST(RingHints, MediaNamesForSoundsVideosAndPictures) {
  struct Case {
    const char16_t* hint;
    const char16_t* name;
    const char16_t* source;
  } cases[] = {
      {u"http://h/ring.GIF", u"remoteRing.gif", u"http://h/ring.GIF"},
      {u"http://h/a.b/tone.wav", u"remoteRing.wav", u"http://h/a.b/tone.wav"},
      {u"http://h/p.Jpg", u"remoteRing.jpg", u"http://h/p.Jpg"},
      {u"http://h/p.bmp", u"remoteRing.bmp", u"http://h/p.bmp"},
      {u"http://h/pictureServlet?user=7;Purpose=icon", u"remoteRing.jpg", u"http://h/pictureServlet?user=7"},
      {u"http://h/clip.wmv", u"remoteRing.wmv", u"http://h/clip.wmv"},
      {u"http://h/clip.AVI", u"remoteRing.avi", u"http://h/clip.AVI"},
      {u"http://h/noext", u"", u""},
      {u"http://h/x.wav.exe", u"", u""},
      // An Alert-Info text as written: the first address inside its angle brackets.
      {u"<http://127.0.0.1:8080/ring.wav>", u"remoteRing.wav", u"http://127.0.0.1:8080/ring.wav"},
      {u"<http://h/p.jpg>;appearance=2, <http://h/other.wav>", u"remoteRing.jpg", u"http://h/p.jpg"},
      {u"<http://h/pictureServlet?user=7>;Purpose=icon", u"remoteRing.jpg", u"http://h/pictureServlet?user=7"},
      {u"<http://h/clip.wmv>;x=.wav", u"remoteRing.wmv", u"http://h/clip.wmv"},
      {u"http://h/clip.mpg", u"", u""},
      {u"<http://h/ring.wav", u"", u""},
      // Only web addresses with the scheme written as the fetch takes it.
      {u"h/ring.wav", u"", u""},
      {u"ftp://h/ring.wav", u"", u""},
      {u"<ftp://h/ring.wav>", u"", u""},
      {u"file:///tmp/ring.wav", u"", u""},
      {u"HTTP://h/ring.wav", u"", u""},
      {u"sip:127.0.0.1;x=a.wav", u"", u""},
  };
  for (const Case& c : cases) {
    char16_t source[300], name[32];
    qxRingMediaName(c.hint, source, 300, name, 32);
    EXPECT_EQ(std::u16string(name), c.name) << os::Narrow(c.hint);
    EXPECT_EQ(std::u16string(source), c.source) << os::Narrow(c.hint);
  }
  // An address longer than the fetch takes is refused whole, not cut.
  std::u16string longer = u"http://h/" + std::u16string(400, u'a') + u".wav";
  char16_t source[265], name[32];
  qxRingMediaName(longer.c_str(), source, 265, name, 32);
  EXPECT_EQ(name[0], 0);
}

// The dial request a ring hint makes: QXCMD_DIAL with kind 10 and the page-call word.
class Hints : public AppRootTest {
 protected:
  void SetUp() override {
    qxAppStateReset();
    g_app.main_window = os::CreateWindowEx(0, u"static", u"", os::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                           nullptr, nullptr);
    g_app.call.incoming_kind = QX_CALL_VOIP;  // a call rings
  }
  void TearDown() override { os::DestroyWindow(g_app.main_window); }
  bool answered() {
    os::MSG msg;
    bool dial = false;
    for (int i = 0; i < 10 && os::PeekMessage(&msg, g_app.main_window, os::WM_COMMAND, os::WM_COMMAND, os::PM_REMOVE);
         ++i)
      dial = dial || msg.wParam == QXCMD_DIAL;
    bool page = g_app.call.page_call != 0 && g_app.call.dialling != 0;
    EXPECT_EQ(dial, page);
    g_app.call.page_call = 0;
    g_app.call.dialling = 0;
    return dial && page;
  }
};

TEST_F(Hints, AnswerHintsAnswerOnlyWhileAutoAnswerIsOn) {
  const char16_t* answering[] = {u"Ring Answer", u"ring answer", u"answer-after=0", u"Answer-After= 0",
                                 u"answer-after=0000000000000"};
  // A delay is read whole: ten digits whose first nine are 0 are not 0.
  const char16_t* not_answering[] = {u"answer-after=5", u"answer-after", u"answer-after=x", u"Ring Answer please",
                                     u"answer-after=0000000001", u"answer-after=",
                                     u"http://bellcore/Ring Answer", u"<urn:alert:bellcore-dr2>"};
  for (int on = 0; on <= 1; ++on) {
    g_app.settings.bAutoAnswer = static_cast<uint32_t>(on);
    for (const char16_t* h : answering) {
      qxPeerTextHandle(h);
      EXPECT_EQ(answered(), on == 1) << os::Narrow(h) << " auto answer " << on;
    }
    for (const char16_t* h : not_answering) {
      qxPeerTextHandle(h);
      EXPECT_FALSE(answered()) << os::Narrow(h);
    }
  }
  // A hint with the token bellcore is ignored even when it names a sound.
  qxPeerTextHandle(u"http://127.0.0.1:9/bellcore-dr2/ring.wav");
  EXPECT_EQ(qxFetchBusy(), 0);
}

// The running phone: text messages land in the text panel, summaries on the status line,
// the photo body replaces the stored picture, and a sent message goes to the last sender.
struct Sent {
  std::u16string target, type;
  std::string body;
  std::u16string disposition, encoding;
};
std::vector<Sent> g_sent;
void record_send(const char16_t* target, const char16_t* type, const char* body, int length,
                 const char16_t* disposition, const char16_t* encoding, const char16_t*, const char16_t*) {
  g_sent.push_back({target, type, std::string(body, static_cast<size_t>(length)), disposition, encoding});
}

struct MsgRun {
  bool done = false;
};
MsgRun g_msg_run;

std::u16string status_text() {
  char16_t text[300] = {};
  os::GetWindowText(qxScreenWindow(QX_WND_STATUS), text, 300);
  return text;
}

void deliver(ImMessage* m) {
  os::SendMessage(g_app.main_window, os::WM_COMMAND, QXCMD_MESSAGE_RECEIVED, reinterpret_cast<os::LPARAM>(m));
}

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_msg_run.done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_msg_run.done = true;
  // A text message of 300 bytes with markup: its first 255 bytes, escaped, from "sip:eve".
  std::string body = "<input type=button name='cmd:30004' value='Exit'>";
  body.append(250 - body.size(), 'a');
  body += "TAIL5CUTOFF";  // bytes 250-254 shown, the rest cut
  body.append(300 - body.size(), 'b');
  auto m = message(u"text/plain; charset=utf-8", body, u"sip:eve@evil.example");
  deliver(m.get());
  EXPECT_TRUE(qxTextPanelOpen());
  // One tab, named by the sender's user part.
  EXPECT_NE(qxChatPanelFind(u"sip:eve"), 0);
  EXPECT_EQ(qxChatPanelTabCount(), 1u);
  std::string shown = chat_text(u"sip:eve");
  EXPECT_NE(shown.find("sip:eve"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<inputtype=buttonname='cmd:30004'value='Exit'>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("aaTAIL5"), std::string::npos);
  EXPECT_EQ(shown.find("TAIL5C"), std::string::npos) << "cut at 255 bytes";
  EXPECT_EQ(shown.find("evil.example"), std::string::npos);
  // The peer's markup carries no command.
  ASSERT_NE(qxChatPanelView(u"sip:eve"), nullptr);
  EXPECT_EQ(chat_command(u"sip:eve", 200), -1);
  // A type that only contains text/plain is not shown.
  size_t rows = qxChatPanelCount();
  auto evil = message(u"x/evil;text/plain", "not shown", u"sip:eve@evil.example");
  deliver(evil.get());
  EXPECT_EQ(qxChatPanelCount(), rows);

  // A reply with an empty dial box goes to the last sender.
  g_app.dial_box[0] = 0;
  qxTextMessageSend(u"hello back");
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].target, u"sip:eve@evil.example");
  EXPECT_EQ(g_sent[0].type, u"text/plain");
  EXPECT_EQ(g_sent[0].body, "hello back");
  qxTextCopy(g_app.dial_box, u"5551234");
  qxTextMessageSend(std::u16string(2000, u'z').c_str());
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].target, u"5551234");
  EXPECT_EQ(g_sent[1].body.size(), QX_MSG_SEND_BYTES);
  g_app.dial_box[0] = 0;

  // The photo-ID: the picture whole as Base64 lines of 72 characters, to the last sender.
  {
    std::vector<uint8_t> picture = read_file(std::string(DUVRA_SOURCE_DIR) + "/tests/data/pictures/small.jpg");
    ASSERT_GT(picture.size(), 200u);
    std::u16string user = std::u16string(g_app.program_folder) + u"\\DuvraUser.jpg";
    QxFileHandle f = nullptr;
    ASSERT_EQ(qxFileOpen(&f, user.c_str(), 0, 0), 1);
    qxFileWrite(f, picture.data(), static_cast<uint32_t>(picture.size()));
    qxFileClose(&f, 0);
    ASSERT_EQ(qxPhotoIdSend(user.c_str()), 1);
    ASSERT_EQ(g_sent.size(), 3u);
    const Sent& photo = g_sent[2];
    EXPECT_EQ(photo.target, u"sip:eve@evil.example");
    EXPECT_EQ(photo.type, u"media/qxPhotoID");
    EXPECT_EQ(photo.encoding, u"base64");
    EXPECT_EQ(photo.disposition, u"filename=\"DuvraUser.jpg\"");
    std::vector<uint8_t> decoded(picture.size() + 8);
    size_t count = 0;
    ASSERT_EQ(qxBase64Decode(photo.body.c_str(), decoded.data(), decoded.size(), &count), 1);
    decoded.resize(count);
    EXPECT_EQ(decoded, picture);
    size_t longest = 0, line = 0;
    for (char c : photo.body) {
      line = (c == '\r' || c == '\n') ? 0 : line + 1;
      longest = std::max(longest, line);
    }
    EXPECT_EQ(longest, 72u);
    // A missing picture, or one too large for a body, is not sent.
    EXPECT_EQ(qxPhotoIdSend((std::u16string(g_app.program_folder) + u"\\Nobody.jpg").c_str()), 0);
    ASSERT_EQ(qxFileOpen(&f, user.c_str(), 0, 0), 1);
    std::vector<uint8_t> big(QX_PHOTO_ID_MAX_BYTES + 1, 0x55);
    qxFileWrite(f, big.data(), static_cast<uint32_t>(big.size()));
    qxFileClose(&f, 0);
    EXPECT_EQ(qxPhotoIdSend(user.c_str()), 0);
    EXPECT_EQ(g_sent.size(), 3u);
  }

  // A reply typed in the text panel and sent with its send button stays in the sender's
  // conversation: the tab named by the sender's user part ("1004"), whether the dial box is
  // empty or holds the sender's whole address or its user; no second tab opens. An empty
  // dial box, or the whole address, sends to the sender's whole address.
  {
    g_app.settings.bMIMEenableMsgs = 1;
    auto hello = message(u"text/plain", "hello from 1004", u"1004@10.0.0.1");
    deliver(hello.get());
    ASSERT_NE(qxChatPanelFind(u"1004"), 0);
    const size_t tabs = qxChatPanelTabCount();
    os::HWND edit = qxScreenWindow(QX_WND_MSG_EDIT);
    os::HWND send = qxScreenWindow(QX_WND_SEND);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(send, nullptr);
    struct Reply {
      const char16_t* dial_box;
      const char16_t* text;
      const char16_t* target;
    } replies[] = {
        {u"", u"reply-one", u"1004@10.0.0.1"},
        {u"1004@10.0.0.1", u"reply-two", u"1004@10.0.0.1"},
        {u"1004", u"reply-three", u"1004"},
    };
    for (const Reply& r : replies) {
      const std::string text = os::Narrow(r.text);
      qxTextCopy(g_app.dial_box, r.dial_box);
      os::SetWindowText(edit, r.text);
      const size_t sent = g_sent.size();
      os::SendMessage(g_app.main_window, os::WM_COMMAND, 0, reinterpret_cast<os::LPARAM>(send));
      ASSERT_EQ(g_sent.size(), sent + 1) << text;
      EXPECT_EQ(g_sent.back().target, r.target) << text;
      EXPECT_EQ(g_sent.back().body, text);
      EXPECT_EQ(qxChatPanelTabCount(), tabs) << text;
      EXPECT_EQ(qxChatPanelFind(u"1004@10.0.0.1"), 0) << text;
      EXPECT_NE(chat_text(u"1004").find(text), std::string::npos) << text << ": " << chat_text(u"1004");
    }
    // With the SMS service open, a peer with a tab takes the tab's kind: an instant-message
    // conversation sends an instant message; an SMS conversation sends an SMS, which fails
    // on the closed link: the status line says so, the text stays in the edit for another
    // try and nothing joins the conversation.
    g_app.sms_open = 1;
    qxChatPanelPost(u"5550001", u"earlier sms", 11);
    const struct {
      const char16_t* peer;
      const char16_t* text;
      bool sent_as_im;
    } sms_cases[] = {
        {u"5550001", u"sms-reply", false},
        {u"1004", u"im-reply", true},
    };
    for (const auto& c : sms_cases) {
      const std::string text = os::Narrow(c.text);
      qxChatPanelPost(c.peer, u"selects the tab", c.sent_as_im ? 1 : 11);
      qxTextCopy(g_app.dial_box, c.peer);
      os::SetWindowText(edit, c.text);
      qxLcdStatusText(u"-");
      const size_t sent = g_sent.size();
      os::SendMessage(g_app.main_window, os::WM_COMMAND, 0, reinterpret_cast<os::LPARAM>(send));
      EXPECT_EQ(g_sent.size(), sent + (c.sent_as_im ? 1 : 0)) << text;
      EXPECT_EQ(chat_text(c.peer).find(text) != std::string::npos, c.sent_as_im) << text;
      EXPECT_EQ(status_text(), c.sent_as_im ? u"-" : u"SMS: error sending message") << text;
      char16_t left[64] = {};
      os::GetWindowText(edit, left, 64);
      EXPECT_EQ(std::u16string(left), c.sent_as_im ? u"" : c.text) << text;
    }
    g_app.sms_open = 0;
    g_app.dial_box[0] = 0;
  }

  // A summary on the status line.
  auto summary = message(u"application/simple-message-summary",
                         "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", u"sip:vm@example");
  deliver(summary.get());
  EXPECT_EQ(status_text(), u"voicemail messages: 2 new, 8 old");

  // The photo body replaces a stored picture only with a JPEG picture that the picture
  // decoder takes; anything else leaves the stored picture and says so on the status line.
  std::u16string stored = std::u16string(g_app.program_folder) + u"\\DuvraLast.jpg";
  QxFileHandle f = nullptr;
  ASSERT_EQ(qxFileOpen(&f, stored.c_str(), 0, 0), 1);
  qxFileWrite(f, "old", 3);
  qxFileClose(&f, 0);
  std::vector<uint8_t> jpeg = read_file(std::string(DUVRA_SOURCE_DIR) + "/tests/data/pictures/small.jpg");
  ASSERT_GT(jpeg.size(), 200u);
  std::vector<uint8_t> png = read_file(std::string(DUVRA_SOURCE_DIR) + "/tests/data/pictures/small.png");
  ASSERT_GT(png.size(), 100u);
  std::vector<uint8_t> huge = jpeg;  // its frame header claims 60000 x 60000 pixels
  ASSERT_TRUE(frame_size_set(&huge, 60000, 60000));
  const uint8_t broken[] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9};
  struct Refused {
    const char* name;
    std::string body;
  } refused[] = {
      {"markup", "PHNjcmlwdD4="},  // "<script>"
      {"broken JPEG", base64(broken, sizeof broken)},
      {"too large", base64(huge.data(), huge.size())},
      {"a PNG picture", base64(png.data(), png.size())},
      {"not Base64", "!!!! ????"},
      {"empty", ""},
  };
  for (const Refused& r : refused) {
    qxLcdStatusSet(std::u16string(u"before").data());
    auto m = message(u"media/qxPhotoID", r.body, u"sip:a@b");
    EXPECT_EQ(qxSipContentHandle(m.get()), 0) << r.name;
    EXPECT_EQ(qxFileSize(stored.c_str()), 3u) << r.name;
    EXPECT_EQ(status_text(), QX_PICTURE_REFUSED_TEXT) << r.name;
    EXPECT_FALSE(os::IsWindowVisible(qxScreenWindow(QX_WND_PICTURE))) << r.name;
  }
  // Blanks and line breaks inside the Base64 text are passed over.
  std::string encoded = base64(jpeg.data(), jpeg.size());
  encoded.insert(10, " \r\n\t");
  auto photo = message(u"media/qxPhotoID", encoded, u"sip:a@b");
  EXPECT_EQ(qxSipContentHandle(photo.get()), 1);
  EXPECT_EQ(read_file(os::MapPath(stored)), jpeg);
  EXPECT_TRUE(os::IsWindowVisible(qxScreenWindow(QX_WND_PICTURE)));
  EXPECT_EQ(std::u16string(qxPictureFramePath()), stored);
  qxBtnStatesUpdate(0);

  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

TEST_F(Hints, TheRunningPhoneShowsAndSendsTextMessages) {
  os::DestroyWindow(g_app.main_window);
  os::ScreenSetup(240, 320, 96, false);
  g_msg_run = MsgRun{};
  g_sent.clear();
  // Communication stands in: started at once, messages recorded, and the test's own message
  // records vouched for.
  static const QxCommLink link = {[] { return 1; }, [] {}, [] {}, [](const char16_t*) {},
                                  [](unsigned, os::LPARAM) { return 1; }, nullptr, nullptr,
                                  record_send, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr};
  qxCommLinkSet(&link);
  uintptr_t timer = os::SetTimer(nullptr, 0, 25, on_tick);
  int code = qxWinMain(0, u"", 1);
  os::KillTimer(nullptr, timer);
  qxCommLinkSet(nullptr);
  g_app.main_window = nullptr;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(g_msg_run.done);
}

}  // namespace
