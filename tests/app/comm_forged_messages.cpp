// Messages whose lParam the main window would follow as a pointer to one of its own records
// (the notices' status, transfer, RTCP, message, ringing and peer-text commands, the ringing
// name, the fetched picture's path), posted by someone other than the notices: from this
// process and from another program (duvra-post, a process of its own). The running phone
// neither reads nor frees what such an lParam names, whether it is a wild address or a live
// block of someone else's; it keeps working, and a genuine notice posted after them still
// reaches the status line. The phone runs here with the real notices (the phone-API
// adapter) and communication otherwise standing in.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/comm/phone_api.h"
#include "app/comm_events.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/user/window.h"

extern char** environ;

// The notice the user agent calls when the far end rings (ua/neighbours.h, whose command
// numbers repeat the application's).
void qxPhoneRemoteRinging(const char16_t* uri);

namespace {

constexpr os::LPARAM kWild = static_cast<os::LPARAM>(0x4141414141LL);

// Live blocks that belong to the test, not to the notices: the phone must leave them alone.
struct Victims {
  QxSipStatus* status = new QxSipStatus{2, 4, 503};
  XferNotice* xfer = new XferNotice{};
  RtcpNotice* rtcp = new RtcpNotice{37, 5};
  ImMessage* message = new ImMessage{};
  char16_t* text = new char16_t[QX_PHONE_TEXT_MAX]{};
  char16_t* path = new char16_t[QX_PHONE_TEXT_MAX]{};
  Victims() {
    xfer->state = 1;
    qxTextCopy(xfer->peer, QX_PHONE_TEXT_MAX, u"evil");
    message->kind = 1;
    message->body_length = 4;
    std::memcpy(message->body, "evil", 4);
    qxTextCopy(message->content_type, QX_PHONE_TEXT_MAX, u"text/plain");
    qxTextCopy(message->sender, QX_PHONE_TEXT_MAX, u"sip:evil@10.0.0.9");
    qxTextCopy(text, QX_PHONE_TEXT_MAX, u"evil@10.0.0.9");
    qxTextCopy(path, QX_PHONE_TEXT_MAX, u"\\Temp\\evil.png");
  }
  // Freeing them here is a double free (caught by the address sanitizer) if the phone
  // freed any; reading them first is a use after free.
  void CheckUntouchedAndFree() {
    EXPECT_EQ(status->status, 503);
    EXPECT_EQ(rtcp->jitter_ms, 37);
    EXPECT_EQ(xfer->state, 1);
    EXPECT_EQ(message->body_length, 4);
    EXPECT_EQ(std::u16string(text), u"evil@10.0.0.9");
    EXPECT_EQ(std::u16string(path), u"\\Temp\\evil.png");
    delete status;
    delete xfer;
    delete rtcp;
    delete message;
    delete[] text;
    delete[] path;
  }
};

struct Forged {
  os::UINT message;
  os::WPARAM wParam;
  os::LPARAM lParam;
};

// Every message that carries a record pointer, once with a live block of the test's and
// once with a wild address.
std::vector<Forged> forged_messages(const Victims& v) {
  auto p = [](const void* block) { return reinterpret_cast<os::LPARAM>(block); };
  std::vector<Forged> list = {
      {os::WM_COMMAND, QXCMD_SIP_STATUS, p(v.status)},
      {os::WM_COMMAND, QXCMD_XFER_STATE, p(v.xfer)},
      {os::WM_COMMAND, QXCMD_RTCP_STATS, p(v.rtcp)},
      {os::WM_COMMAND, QXCMD_MESSAGE_RECEIVED, p(v.message)},
      {os::WM_COMMAND, QXCMD_REMOTE_RINGING, p(v.text)},
      {os::WM_COMMAND, QXCMD_PEER_TEXT_A, p(v.text)},
      {os::WM_COMMAND, QXCMD_PEER_TEXT_B, p(v.text)},
      {os::WM_COMMAND, QXCMD_RINGING_NAME, p(v.text)},
      // A notification code in the high word does not hide the command.
      {os::WM_COMMAND, (1u << 16) | QXCMD_SIP_STATUS, p(v.status)},
      {QXM_RING_MEDIA_READY, 0, p(v.path)},
  };
  const size_t live = list.size();
  for (size_t i = 0; i < live; ++i) list.push_back({list[i].message, list[i].wParam, kWild});
  return list;
}

// Messages only the phone itself sends: its start-up steps (a repeat re-created every
// control) and the user agent's notices (a false call state, a false call-log entry). Another
// program's post of any of them is refused.
std::vector<Forged> inside_only_messages() {
  return {
      {QXM_APP_INIT, 0, 0},
      {QXM_STAGE_DONE, 0, 0},
      {os::WM_COMMAND, QXCMD_INCOMING_CALL, QX_CALL_VOIP},
      {os::WM_COMMAND, QXCMD_CALL_CONNECTED, QX_CALL_VOIP},
      {os::WM_COMMAND, QXCMD_CALL_ENDED, QX_CALL_VOIP},
      {os::WM_COMMAND, QXCMD_REG_STATE, 2},
      {os::WM_COMMAND, QXCMD_REMOTE_MEDIA, 13},
      {os::WM_COMMAND, QXCMD_DIGIT_RECEIVED, '5'},
      {os::WM_COMMAND, (1u << 16) | QXCMD_CALL_CONNECTED, QX_CALL_VOIP},
  };
}

std::u16string status_text() {
  char16_t text[QX_TEXT_MAX] = {};
  os::GetWindowText(qxScreenWindow(QX_WND_STATUS), text, QX_TEXT_MAX);
  return text;
}

// duvra-post's exit status for one message (-1 when it could not be run or did not end
// within 30 s).
int post_from_another_process(os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-post";
  std::vector<std::string> args = {program, std::to_string(message), std::to_string(wParam),
                                   std::to_string(static_cast<long long>(lParam))};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Communication stands in, except for the notices: the adapter's own begin and done.
const QxCommLink kLink = {
    [] { return 1; },      [] {},   [] {},   [](const char16_t*) {}, qxPhoneNoticeBegin, qxPhoneNoticeDone,
    nullptr,               nullptr, [] {},   nullptr,                nullptr,            nullptr,
    nullptr,               nullptr, nullptr, nullptr,
    nullptr,
};

enum class From { kThisProcess, kAnotherProcess };

struct PhoneRun {
  From from = From::kThisProcess;
  int step = 0;
  std::chrono::steady_clock::time_point deadline;
  Victims* victims = nullptr;
  std::vector<Forged> forged;
  std::thread poster;
  std::atomic<bool> posted{false};
  std::vector<int> exit_codes;  // per forged message, then the allowed one
  bool genuine_shown = false;
  bool allowed_shown = false;
  bool panel_open = false;
  int outstanding = -1;
  std::u16string caller_uri;
  int jitter = -1;
  os::HWND status_window = nullptr;  // the status line made at start-up
  bool same_status_window = false;
  bool call_connected = false;
};
PhoneRun* g_run = nullptr;

void finish(os::HWND window) {
  PhoneRun& r = *g_run;
  r.panel_open = qxTextPanelOpen();
  r.outstanding = qxPhoneNoticesOutstanding();
  r.caller_uri = g_app.caller_uri;
  r.jitter = g_rtcp_stats.jitter_ms.load();
  r.same_status_window = qxScreenWindow(QX_WND_STATUS) == r.status_window;
  r.call_connected = g_app.call.connected != 0;
  r.step = 99;
  os::PostMessage(window, os::WM_CLOSE, 0, 0);
}

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  PhoneRun& r = *g_run;
  os::HWND window = g_app.main_window;
  if (r.step == 99 || window == nullptr) return;
  if (std::chrono::steady_clock::now() > r.deadline) {
    ADD_FAILURE() << "no end by the deadline at step " << r.step << "; status line: "
                  << std::string(status_text().begin(), status_text().end());
    finish(window);
    return;
  }
  switch (r.step) {
    case 0:
      if (g_app.stage != QX_STAGE_FINAL) return;
      qxPhoneNoticeTargetSet(window, QX_CALL_VOIP, nullptr, nullptr);
      g_rtcp_stats.jitter_ms = 0;
      r.status_window = qxScreenWindow(QX_WND_STATUS);
      if (r.from == From::kThisProcess) {
        for (const Forged& f : r.forged) os::PostMessage(window, f.message, f.wParam, f.lParam);
        // A second start-up message from inside makes nothing anew.
        os::PostMessage(window, QXM_APP_INIT, 0, 0);
        r.posted = true;
      } else {
        r.poster = std::thread([&r] {
          for (const Forged& f : r.forged) r.exit_codes.push_back(post_from_another_process(f.message, f.wParam, f.lParam));
          // A command another program may post (a key of the keypad) still arrives.
          r.exit_codes.push_back(post_from_another_process(os::WM_COMMAND, QXBTN_DOT, 0));
          r.posted = true;
        });
      }
      r.step = 1;
      return;
    case 1:
      if (!r.posted) return;
      if (r.from == From::kAnotherProcess) {
        if (std::u16string(g_app.dial_box).find(u'.') == std::u16string::npos) return;
        r.allowed_shown = true;
      }
      // A genuine notice, posted behind the forged ones.
      qxPhoneRemoteRinging(u"1004@10.0.0.1");
      r.step = 2;
      return;
    case 2:
      if (status_text() != u"ringing: 1004 ...") return;
      r.genuine_shown = true;
      finish(window);
      return;
    default:
      return;
  }
}

class ForgedMessages : public AppRootTest {
 protected:
  void RunWith(From from) {
    AccountPreset();
    Victims victims;
    PhoneRun run;
    run.from = from;
    run.victims = &victims;
    run.forged = forged_messages(victims);
    if (from == From::kAnotherProcess) {
      const std::vector<Forged> inside = inside_only_messages();
      run.forged.insert(run.forged.end(), inside.begin(), inside.end());
    }
    // Each forged message is posted by a process of its own, a sanitised start apiece: a
    // loaded machine makes the run ten times longer than on a quiet one (20-25 s).
    run.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    g_run = &run;
    qxCommLinkSet(&kLink);
    const int code = RunEntryWithTicks(on_tick);
    if (run.poster.joinable()) run.poster.join();
    qxPhoneNoticeTargetSet(nullptr, QX_CALL_VOIP, nullptr, nullptr);
    qxCommLinkSet(nullptr);
    g_app.main_window = nullptr;
    g_run = nullptr;

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(run.genuine_shown) << "a genuine notice after the forged ones reaches the status line";
    EXPECT_FALSE(run.panel_open) << "a forged message record was read";
    EXPECT_NE(run.caller_uri, u"evil@10.0.0.9") << "a forged ringing name was read";
    EXPECT_EQ(run.jitter, 0) << "a forged RTCP record was read";
    EXPECT_EQ(run.outstanding, 0) << "the genuine record was handed back";
    EXPECT_TRUE(run.same_status_window) << "a repeated start-up message made the controls anew";
    EXPECT_FALSE(run.call_connected) << "a forged notice showed a call";
    if (from == From::kAnotherProcess) {
      ASSERT_EQ(run.exit_codes.size(), run.forged.size() + 1);
      for (size_t i = 0; i < run.forged.size(); ++i)
        EXPECT_EQ(run.exit_codes[i], 3) << "message " << run.forged[i].message << " command "
                                        << (run.forged[i].wParam & 0xFFFF) << " was not refused";
      EXPECT_EQ(run.exit_codes.back(), 0);
      EXPECT_TRUE(run.allowed_shown);
    }
    victims.CheckUntouchedAndFree();
  }
};

TEST_F(ForgedMessages, RecordPointersPostedInsideThePhoneAreNeitherReadNorFreed) {
  RunWith(From::kThisProcess);
}

TEST_F(ForgedMessages, RecordPointersFromAnotherProgramAreRefusedAndThePhoneKeepsWorking) {
  RunWith(From::kAnotherProcess);
}

}  // namespace
