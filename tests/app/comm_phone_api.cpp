// The phone-API notices as the main window receives them: each notice posted from another
// thread (as the user agent's thread posts them) arrives as WM_COMMAND with a record the
// window owns until it has handled it, so notices of one kind raised before the window gets
// to them keep their own data. Also the received-body checks, the accepted-list match and the
// test parse of a message file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/comm/phone_api.h"
#include "app/comm/camera_link.h"
#include "app/comm/comm.h"
#include "app/comm_events.h"
#include "media/video_display.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/media_fake.h"
#include "tests/support/temp_root.h"
#include "os/kernel/clock.h"
#include "app/idle.h"
#include "ua/command.h"
#include "ua/core.h"
#include "ua/events.h"
#include "ua/neighbours.h"

using namespace os;

namespace {

struct Seen {
  unsigned command = 0;
  LPARAM value = 0;
  QxSipStatus status{};
  XferNotice xfer{};
  RtcpNotice rtcp{};
  std::u16string text;
  std::u16string caller_name, caller_uri;
  int im_kind = -1, im_result = -1;
  std::string im_body;
  std::u16string im_type, im_sender, im_accept;
};

std::vector<Seen> g_seen;
char16_t g_caller_name[260];
char16_t g_caller_uri[260];

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COMMAND) return DefWindowProc(window, message, wParam, lParam);
  const unsigned id = LOWORD(wParam);
  // As the main window does: a command whose record is not (or no longer) the notices' is
  // dropped unread.
  if (!qxPhoneNoticeBegin(id, lParam)) return 0;
  Seen s;
  s.command = id;
  s.value = lParam;
  switch (id) {
    case QXCMD_SIP_STATUS: s.status = *reinterpret_cast<QxSipStatus*>(lParam); break;
    case QXCMD_XFER_STATE: s.xfer = *reinterpret_cast<XferNotice*>(lParam); break;
    case QXCMD_RTCP_STATS: s.rtcp = *reinterpret_cast<RtcpNotice*>(lParam); break;
    case QXCMD_REMOTE_RINGING:
    case QXCMD_PEER_TEXT_A:
    case QXCMD_PEER_TEXT_B: s.text = reinterpret_cast<const char16_t*>(lParam); break;
    case QXCMD_INCOMING_CALL:
    case QXCMD_CALL_CONNECTED:
      s.caller_name = g_caller_name;
      s.caller_uri = g_caller_uri;
      break;
    case QXCMD_MESSAGE_RECEIVED: {
      auto* m = reinterpret_cast<ImMessage*>(lParam);
      s.im_kind = m->kind;
      s.im_result = m->result;
      s.im_body.assign(reinterpret_cast<const char*>(m->body), static_cast<size_t>(m->body_length));
      s.im_type = m->content_type;
      s.im_sender = m->sender;
      s.im_accept = m->accept;
      break;
    }
    default: break;
  }
  g_seen.push_back(s);
  qxPhoneNoticeDone(id, lParam);
  return 0;
}

class PhoneNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    media_fake_reset();  // the user agent below the adapter links the test media engine
    ASSERT_TRUE(RegisterWindowClass(u"NoticeMain", MainProc));
    window_ = CreateWindow(u"NoticeMain", u"main");
    ASSERT_NE(window_, nullptr);
    // Only the notice target is set here; the user agent is not started for these cases.
    qxPhoneNoticeTargetSet(window_, QX_NOTICE_VOIP, g_caller_name, g_caller_uri);
    qxPhoneAcceptSet(u"text/plain,application/xml,application/simple-message-summary,"
                     u"application/media_control+xml,application/broadsoft",
                     u"base64,empty", u"");
  }
  void TearDown() override {
    Pump();
    // Counted before the target goes, which frees whatever is still posted.
    EXPECT_EQ(qxPhoneNoticesOutstanding(), 0);
    qxPhoneNoticeTargetSet(nullptr, QX_NOTICE_VOIP, nullptr, nullptr);
    DestroyWindow(window_);
    UnregisterWindowClass(u"NoticeMain");
  }
  // Raises the notices on a thread of their own, as the user agent's thread does, then lets
  // the window handle everything posted.
  template <typename F>
  void Raise(F body) {
    std::thread(body).join();
    Pump();
  }
  void Pump() {
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
  }
  HWND window_ = nullptr;
};

}  // namespace

TEST_F(PhoneNotices, RecordsOfOneKindRaisedBeforeTheWindowReadsThemKeepTheirOwnData) {
  Raise([] {
    SipStatusInfo first{2, 1, 486};
    SipStatusInfo second{3, 2, 408};
    qxPhoneCallEndStatus(&first, QX_END_FAILED);
    qxPhoneCallEndStatus(&second, QX_END_DECLINED);
    qxPhoneIncomingCall(u"sip:alice@127.0.0.1", u"Alice");
    qxPhoneConnected(u"sip:bob@127.0.0.1", u"Bob");
    qxPhoneRemoteRinging(u"sip:carol@127.0.0.1");
    qxPhoneRemoteRinging(u"sip:dave@127.0.0.1");
  });
  ASSERT_EQ(g_seen.size(), 8u);
  EXPECT_EQ(g_seen[0].command, unsigned(QXCMD_SIP_STATUS));
  EXPECT_EQ(g_seen[0].status.status, 486);
  EXPECT_EQ(g_seen[1].command, unsigned(QXCMD_CALL_ENDED));
  EXPECT_EQ(g_seen[1].value, QX_NOTICE_VOIP);
  EXPECT_EQ(g_seen[2].status.status, 408);
  EXPECT_EQ(g_seen[2].status.source_kind, 3);
  EXPECT_EQ(g_seen[4].command, unsigned(QXCMD_INCOMING_CALL));
  EXPECT_EQ(g_seen[4].caller_name, u"Alice");
  EXPECT_EQ(g_seen[4].caller_uri, u"sip:alice@127.0.0.1");
  EXPECT_EQ(g_seen[5].command, unsigned(QXCMD_CALL_CONNECTED));
  EXPECT_EQ(g_seen[5].caller_name, u"Bob");
  EXPECT_EQ(g_seen[6].text, u"sip:carol@127.0.0.1");
  EXPECT_EQ(g_seen[7].text, u"sip:dave@127.0.0.1");
}

// The user agent asks whether the application is busy before it lets a new call ring. A call
// end it has posted but the window has not yet handled leaves the window's flags showing the
// call that is over: they do not count until the window has handled the end.
TEST_F(PhoneNotices, ACallEndWaitingForTheWindowDoesNotKeepTheLineBusy) {
  qxCallConnected(0, 0);
  EXPECT_EQ(qxPhoneBusy(), 1) << "a call is up";
  // A refusal for busy ends no call of the window's: the call up still counts.
  std::thread([] {
    SipStatusInfo busy{2, 1, 486};
    qxPhoneCallEndStatus(&busy, QX_END_BUSY);
  }).join();
  EXPECT_EQ(qxPhoneBusy(), 1);
  std::thread([] {
    SipStatusInfo ended{2, 8, 200};
    qxPhoneCallEndStatus(&ended, QX_END_FAILED);
  }).join();
  EXPECT_EQ(qxPhoneEndsPending(), 1);
  EXPECT_EQ(qxPhoneBusy(), 0) << "the end is posted, not yet handled";
  Pump();
  EXPECT_EQ(qxPhoneEndsPending(), 0);
  EXPECT_EQ(qxPhoneBusy(), 1) << "handled: the window's own state counts again";
  // A call-end command posted by someone else does not use up the count of a later end.
  PostMessage(window_, WM_COMMAND, QXCMD_CALL_ENDED, QX_NOTICE_VOIP);
  Pump();
  EXPECT_EQ(qxPhoneEndsPending(), 0);
  std::thread([] {
    SipStatusInfo cancelled{2, 1, 487};
    qxPhoneCallEndStatus(&cancelled, QX_END_DECLINED);
  }).join();
  EXPECT_EQ(qxPhoneBusy(), 0);
  Pump();
  EXPECT_EQ(qxPhoneBusy(), 1);
  qxCallEnded(0, nullptr);
  EXPECT_EQ(qxPhoneBusy(), 0);
}

// Commands the facade hands the user agent, each with the number of call ends the window had
// been told of when it was handed over (the notices raise that count before they post).
struct Handed {
  int code;
  int32_t value;
  int ends_told;
};
std::mutex g_handed_lock;
std::vector<Handed> g_handed;
std::atomic<bool> g_handing{false};

int hand_recorder(const UaCommand* c, const SipBodyPart*, int) {
  if (!g_handing.load()) return 0;
  std::lock_guard<std::mutex> hold(g_handed_lock);
  g_handed.push_back(Handed{c->code, c->u.value, qxPhoneEndsPending()});
  return 0;
}

std::vector<Handed> handed_take() {
  std::lock_guard<std::mutex> hold(g_handed_lock);
  std::vector<Handed> out;
  out.swap(g_handed);
  return out;
}

// A call that ends (events 6 and 8) or fails its authentication (24): the window is told
// (the status, then the call end) before the user agent is told to end the calls of that
// moment; the command names the newest call as the event arrived.
TEST_F(PhoneNotices, EndingEventsTellTheWindowBeforeTheCallsEnd) {
  ua_set_command_callback(hand_recorder);
  g_handing = true;
  handed_take();
  for (int code : {int(UA_EVENT_CALL_ENDED), int(UA_EVENT_REMOTE_BYE), int(UA_EVENT_AUTH_FAILED)}) {
    SCOPED_TRACE(code);
    g_seen.clear();
    Raise([code] {
      UaEvent event{};
      event.code = code;
      event.source_kind = 2;
      event.method = 4;
      event.status = 486;
      ua_deliver_event(&event);
    });
    const std::vector<Handed> handed = handed_take();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].code, int(UA_CMD_END_ALL));
    EXPECT_EQ(handed[0].value, ua_call_newest_number());
    EXPECT_EQ(handed[0].ends_told, 1) << "the call end was posted before the calls were ended";
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].command, unsigned(QXCMD_SIP_STATUS));
    EXPECT_EQ(g_seen[0].status.status, 486);
    EXPECT_EQ(g_seen[1].command, unsigned(QXCMD_CALL_ENDED));
  }
  g_handing = false;
}

// Hanging up a ringing call declines it, except while a VoIP call is up: the adapter refuses
// the decline then, and every call is hung up. Touch tones, holds and transfers are user
// activity for the standby timer.
TEST_F(PhoneNotices, FacadeHangupDeclinesOnlyWithoutACallUpAndKeysCountAsActivity) {
  ua_set_command_callback(hand_recorder);
  g_handing = true;
  handed_take();
  auto codes = [] {
    std::vector<int> out;
    for (const Handed& h : handed_take()) out.push_back(h.code);
    return out;
  };
  qxCallHangup(1, nullptr);
  EXPECT_EQ(codes(), (std::vector<int>{UA_CMD_DECLINE, UA_CMD_END_ALL})) << "ringing, no call up";
  qxCallConnected(0, 0);
  qxCallHangup(1, nullptr);
  EXPECT_EQ(codes(), (std::vector<int>{UA_CMD_END_ALL})) << "a call up: no decline";
  qxCallEnded(0, nullptr);
  handed_take();

  os::ClockSetManual(true);
  struct Key {
    const char* name;
    void (*press)();
  };
  const Key keys[] = {
      {"touch tone", [] { qxCommDtmf(u'5', 400); }},
      {"hold", [] { qxCommHold(); }},
      {"transfer", [] { qxCommTransfer(u"carol@127.0.0.1", 0); }},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    os::ClockAdvance(5000);
    const uint32_t now = os::GetTickCount();
    ASSERT_NE(qxCommIdleLastActivity(), now);
    k.press();
    EXPECT_EQ(qxCommIdleLastActivity(), now);
  }
  os::ClockSetManual(false);
  handed_take();
  g_handing = false;
}

TEST_F(PhoneNotices, EventTable) {
  const std::u16string long_text(400, u'x');
  Raise([&] {
    SipStatusInfo info{2, 5, 403};
    qxPhoneCallEndStatus(&info, QX_END_BUSY);  // status only
    qxPhoneRegState(1, u"", &info);            // state only
    qxPhoneRegState(0, u"", &info);            // state, then status
    qxPhoneXferState(21, nullptr, u"ignored");
    qxPhoneXferState(23, nullptr, long_text.c_str());
    qxPhoneMediaEvent(21, 1, 0);
    qxPhoneMediaEvent(21, 2, 0);  // nothing
    qxPhoneMediaEvent(20, 0, 0);
    qxPhoneMediaEvent(30, 12, 7);
    qxPhoneMediaEvent(40, '5', 0);  // nothing
    qxPhonePeerTextAPost(u"");      // nothing
    qxPhonePeerTextBPost(u"hint");
    qxPhoneSessionTimerPost("1800");
    qxPhoneDigitIn('!');
  });
  std::vector<unsigned> commands;
  for (const Seen& s : g_seen) commands.push_back(s.command);
  EXPECT_EQ(commands, (std::vector<unsigned>{QXCMD_SIP_STATUS, QXCMD_REG_STATE, QXCMD_REG_STATE,
                                             QXCMD_SIP_STATUS, QXCMD_XFER_STATE, QXCMD_XFER_STATE,
                                             QXCMD_VIDEO_STOPPED, QXCMD_AUDIO_STARTED,
                                             QXCMD_RTCP_STATS, QXCMD_PEER_TEXT_B,
                                             QXCMD_SESSION_TIMER, QXCMD_DIGIT_RECEIVED}));
  ASSERT_EQ(g_seen.size(), 12u);
  EXPECT_EQ(g_seen[1].value, 1);
  EXPECT_EQ(g_seen[3].status.status, 403);
  EXPECT_EQ(g_seen[4].xfer.state, 0);
  EXPECT_EQ(std::u16string(g_seen[4].xfer.peer), u"");
  EXPECT_EQ(g_seen[5].xfer.state, 3);
  EXPECT_EQ(std::u16string(g_seen[5].xfer.peer).size(), 259u);  // cut to capacity
  EXPECT_EQ(g_seen[8].rtcp.jitter_ms, 12);
  EXPECT_EQ(g_seen[8].rtcp.packets_lost, 7);
  EXPECT_EQ(g_seen[9].text, u"hint");
  EXPECT_EQ(g_seen[10].value, 1800);
  EXPECT_EQ(g_seen[11].value, '!');
}

TEST_F(PhoneNotices, ReceivedBodies) {
  char sdp[] = "v=0";
  char text[] = "hello";
  char types[255], encodings[255], languages[255];
  auto reset = [&] {
    std::memset(types, '#', sizeof types);
    std::memset(encodings, '#', sizeof encodings);
    std::memset(languages, '#', sizeof languages);
  };
  SipBodyPart sdp_part{nullptr, nullptr, nullptr, 3, "application/sdp", nullptr, sdp};
  SipBodyPart text_part{nullptr, nullptr, nullptr, 5, "text/plain", "1.0", text};
  SipBodyPart french{nullptr, nullptr, "fr", 5, "text/plain", nullptr, text};
  SipBodyPart gzip{nullptr, "gzip", nullptr, 5, "text/plain", nullptr, text};
  SipBodyPart untyped{nullptr, nullptr, nullptr, 5, nullptr, nullptr, text};
  std::string big(40000, 'b');
  SipBodyPart large{nullptr, "base64", nullptr, static_cast<int32_t>(big.size()), "text/plain", nullptr, big.data()};

  struct Case {
    const char* name;
    std::vector<SipBodyPart> parts;
    int taken;
    bool lists_copied;
  };
  const std::vector<Case> cases = {
      {"sdp then text delivers the text", {sdp_part, text_part}, 1, false},
      {"sdp alone", {sdp_part}, 0, true},
      {"three parts", {sdp_part, text_part, text_part}, 0, false},
      {"a content language", {french}, 0, true},
      {"an encoding not listed", {gzip}, 0, true},
      {"no content type", {untyped}, 0, false},
      {"a body beyond the record", {large}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    reset();
    int taken = -1;
    Raise([&] {
      taken = qxPhoneMessageIn(c.parts.data(), static_cast<int>(c.parts.size()), u"alice@127.0.0.1",
                               types, encodings, languages, 0);
    });
    EXPECT_EQ(taken, c.taken);
    if (c.lists_copied) {
      EXPECT_EQ(std::string(encodings), "base64,empty");
      EXPECT_EQ(std::string(languages), "");
      EXPECT_EQ(std::string(types).rfind("text/plain,application/xml", 0), 0u);
    } else {
      EXPECT_EQ(types[0], '#');
    }
    ASSERT_EQ(g_seen.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(g_seen[0].im_kind, 1);
      EXPECT_EQ(g_seen[0].im_type, u"text/plain");
      EXPECT_EQ(g_seen[0].im_sender, u"alice@127.0.0.1");
      if (c.parts.back().body == big.data()) EXPECT_EQ(g_seen[0].im_body.size(), size_t(QX_IM_BODY_MAX));
      else EXPECT_EQ(g_seen[0].im_body, "hello");
    }
  }
  g_seen.clear();
  Raise([] {
    qxPhoneContentRefused(0, "text/plain", "", "");    // delivered: nothing
    qxPhoneContentRefused(415, nullptr, nullptr, nullptr);  // no texts: nothing
    qxPhoneContentRefused(415, "text/plain", "en", "gzip");
    // Through the user agent's delivery the refusal code is handed on as it is.
    ua_deliver_content_result(0, "text/plain", "", "");
    ua_deliver_content_result(488, "application/sdp", "", "");
  });
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].im_kind, 0);
  EXPECT_EQ(g_seen[0].im_result, 415);
  EXPECT_EQ(g_seen[0].im_accept, u"text/plain");
  EXPECT_EQ(g_seen[1].im_kind, 0);
  EXPECT_EQ(g_seen[1].im_result, 488);
  EXPECT_EQ(g_seen[1].im_accept, u"application/sdp");
}

// A flood of messages while the window thread is busy elsewhere: no more than eight records
// wait for it, every message beyond them is refused as busy (the user agent answers 486),
// and once the window has shown the waiting ones a message is taken again.
TEST_F(PhoneNotices, MessagesWaitingForTheWindowAreBounded) {
  char text[] = "hello";
  char types[255], encodings[255], languages[255];
  SipBodyPart part{nullptr, nullptr, nullptr, 5, "text/plain", nullptr, text};
  std::vector<int> results;
  std::thread([&] {
    for (int i = 0; i < 200; ++i)
      results.push_back(qxPhoneMessageIn(&part, 1, u"evil@10.0.0.9", types, encodings, languages, 0));
  }).join();
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 8);
  EXPECT_EQ(std::count(results.begin(), results.end(), 2), 192);
  EXPECT_EQ(qxPhoneNoticesOutstanding(), 8);
  Pump();
  EXPECT_EQ(g_seen.size(), 8u);
  EXPECT_EQ(qxPhoneNoticesOutstanding(), 0);
  int taken = -1;
  Raise([&] { taken = qxPhoneMessageIn(&part, 1, u"alice@127.0.0.1", types, encodings, languages, 0); });
  EXPECT_EQ(taken, 1);
  ASSERT_EQ(g_seen.size(), 9u);
  EXPECT_EQ(g_seen.back().im_sender, u"alice@127.0.0.1");
}

// Records of every kind posted while the window is about to go (communication stops, then
// the window is destroyed with its posted messages): the stop clears the target, which frees
// them, a notice raised after that (the user agent's reports while it ends) is not posted,
// and the commands still queued are dropped unread.
TEST_F(PhoneNotices, RecordsTheWindowNeverTakesAreFreedWhenTheTargetGoes) {
  char text[] = "hello";
  char types[255], encodings[255], languages[255];
  SipBodyPart part{nullptr, nullptr, nullptr, 5, "text/plain", nullptr, text};
  auto raise_each_kind = [&] {
    SipStatusInfo unregistered{1, 5, 200};
    qxPhoneRegState(0, u"", &unregistered);
    qxPhoneRemoteRinging(u"sip:carol@127.0.0.1");
    qxPhoneXferState(20, &unregistered, u"sip:dave@127.0.0.1");
    qxPhonePeerTextAPost(u"peer text");
    qxPhoneMessageIn(&part, 1, u"alice@127.0.0.1", types, encodings, languages, 0);
  };
  std::thread(raise_each_kind).join();
  const int posted = qxPhoneNoticesOutstanding();
  EXPECT_EQ(posted, 5);
  qxCommExit(nullptr);
  EXPECT_EQ(qxPhoneNoticesOutstanding(), 0);
  std::thread(raise_each_kind).join();
  EXPECT_EQ(qxPhoneNoticesOutstanding(), 0) << "nothing is posted without a window";
  Pump();
  for (const Seen& s : g_seen) EXPECT_FALSE(qxNoticeCarriesRecord(s.command)) << s.command;
  // The window's next run takes notices again.
  qxPhoneNoticeTargetSet(window_, QX_NOTICE_VOIP, g_caller_name, g_caller_uri);
  Raise([] { qxPhoneRemoteRinging(u"sip:erin@127.0.0.1"); });
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().text, u"sip:erin@127.0.0.1");
}

// The zoom stretches QCIF pictures over the CIF area (on every model without the camera
// overlay); the call's end puts the video back at its normal size.
TEST(CommVideoZoom, ZoomStretchesAndTheCallsEndRestores) {
  CommConfig config{};
  qxVideoZoom(&config, 1);
  EXPECT_EQ(qxDisplayStretchGet(), 1);
  qxVideoZoom(&config, 0);
  EXPECT_EQ(qxDisplayStretchGet(), 0);
  qxVideoZoom(&config, 1);
  qxCallEnded(0, &config);
  EXPECT_EQ(qxDisplayStretchGet(), 0);
}

TEST(PhoneAcceptMatch, Lists) {
  struct Case {
    const char* value;
    const char* list;
    int expected;
  };
  const Case cases[] = {
      {"", "", 1},
      {nullptr, nullptr, 1},
      {"", "base64,empty", 1},
      {"base64", "base64,empty", 1},
      {"gzip", "base64,empty", 0},
      {"fr", "", 0},
      {"text/plain;charset=utf-8", "text/plain", 1},
      {"Text/Plain", "text/plain", 1},
      {" text/plain ; charset=x", "text/plain", 1},
      {"x/evil;text/plain", "text/plain", 0},
      {"x/evil text/plain", "text/plain", 0},
      {"text/plainx", "text/plain", 0},
      {"xtext/plain", "text/plain", 0},
      {"application/xml+evil", "text/plain,application/xml", 0},
      {"base64x", "base64,empty", 0},
      {"application/xml", "text/plain\tapplication/xml", 1},
      {"", "empty", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(null)") + " in " + (c.list ? c.list : "(null)"));
    EXPECT_EQ(qxPhoneAcceptMatch(c.value, c.list), c.expected);
  }
}

// The facade's test parse (qxPhoneTestOpen, and the adapter qxCommTestOpen that forwards to
// it) narrows the names and has the user agent parse a file holding one SIP message as a
// received datagram: 1 parsed; a write mode, a missing or oversized file and a message that
// does not parse give 0.
TEST(CommTestOpen, AFileWithOneSipMessageIsParsedByTheUserAgent) {
  TempRoot root;
  auto write = [](const char16_t* handheld, const std::string& bytes) {
    const std::string path = os::MapPath(std::u16string_view(handheld));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string options =
      "OPTIONS sip:1003@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bK-t1\r\n"
      "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.3>;tag=p1\r\nTo: <sip:1003@127.0.0.2>\r\n"
      "Call-ID: t1@127.0.0.3\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  const std::string kept = write(u"\\Temp\\options.txt", options);
  write(u"\\Temp\\junk.txt", "this is not a SIP message\r\n\r\n");
  write(u"\\Temp\\large.txt", options + std::string(70000, 'x'));
  struct Case {
    const char16_t* file;
    const char16_t* mode;
    int parsed;
  } cases[] = {
      {u"\\Temp\\options.txt", u"r", 1},  {u"\\Temp\\options.txt", u"rb", 1},
      {u"\\Temp\\options.txt", u"w", 0},  {u"\\Temp\\options.txt", u"a+", 0},
      {u"\\Temp\\junk.txt", u"r", 0},     {u"\\Temp\\large.txt", u"r", 0},
      {u"\\Temp\\missing.txt", u"r", 0},  {u"", u"r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Narrow(c.file) + " " + os::Narrow(c.mode));
    EXPECT_EQ(qxPhoneTestOpen(c.file, c.mode), c.parsed);
    EXPECT_EQ(qxCommTestOpen(c.file, c.mode, u"not read"), c.parsed);
  }
  // A write mode left the file as it was.
  std::ifstream in(kept, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), options);
}

// The version text: "1.0.59" and its terminator, nothing written past them; no buffer, nothing.
TEST(CommVersionText, WritesTheVersionAndItsTerminatorOnly) {
  char16_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  qxCommVersionText(buffer);
  EXPECT_EQ(std::u16string(buffer), u"1.0.59");
  for (size_t i = 7; i < std::size(buffer); ++i) EXPECT_EQ(buffer[i], u'x') << i;
  qxCommVersionText(nullptr);
}
