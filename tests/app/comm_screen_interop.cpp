// Received bodies and ring hints from sipp to the running phone, on a veth adapter of the
// test's own network namespace (the phone takes its address from an Ethernet-type adapter):
//  - a text message with markup lands, escaped, in the text panel's tab for its sender; a
//    body whose type only contains "text/plain" is refused (400 or 415) and shown nowhere; a
//    voicemail summary in an unsolicited NOTIFY reaches the status line; a photo body, a type
//    the phone does not accept, is refused with the Accept line and the stored picture kept;
//  - the ring hints "Ring Answer" in an INVITE's Alert-Info and a paging server's
//    "Call-Info: <sip:...>;answer-after=0" answer the ringing call as a page call (its dial
//    request, and sipp gets the 200) only while Auto answer is on; otherwise the call rings
//    until sipp withdraws it. A delay other than 0 makes no page call.
//  - a ring medium named by an INVITE's Alert-Info or Call-Info is fetched from the caller's
//    web server (a local HTTP server of the test): a sound loops in place of the ringing
//    until the call is declined, a picture is shown; a video, or an address that is not a
//    web address, fetches nothing.
//  - the codec, touch-tone mode and LCD scheme changed in Options: the status line repaints
//    in the new colours, and the next call offers the codec first and sends a key as INFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/chat_panel.h"
#include "app/comm/comm.h"
#include "app/entry.h"
#include "app/lcd.h"
#include "app/messages.h"
#include "app/panels.h"
#include "app/picture_frame.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/state.h"
#include "chat_text.h"
#include "dialog_driver.h"
#include "os/html/html_view.h"
#include "os/registry/registry.h"
#include "os/wave/sound.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/fetch.h"
#include "platform/files.h"
#include "platform/tones.h"
#include "platform/registry.h"
#include "tests/interop/sipp/sipp_peer.h"
#include "tests/support/http_server.h"
#include "tests/support/interop.h"
#include "tests/support/phone_entry.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"
#include "ua/core.h"
#include "tests/support/need.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPhoneAddress = "10.0.9.2";
constexpr const char* kSippAddress = "127.0.0.4";

const auto wait_for = duvra_test::phone_wait_for;

// ---- Work done on the phone's user-interface thread, from its timer tick ----

struct UiTask {
  std::function<void()> work;
  bool started = false;
  bool done = false;
};

struct Ui {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<UiTask>> tasks;
  std::atomic<int> ticks{0};
};
Ui g_ui;

// Runs work on the user-interface thread and waits for it; false when the thread did not
// take it in time (it then never runs).
bool on_ui(std::function<void()> work, int timeout_ms = 20000) {
  auto task = std::make_shared<UiTask>();
  task->work = std::move(work);
  std::unique_lock<std::mutex> hold(g_ui.lock);
  g_ui.tasks.push_back(task);
  if (g_ui.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return task->done; })) return true;
  if (!task->started) {
    g_ui.tasks.erase(std::find(g_ui.tasks.begin(), g_ui.tasks.end(), task));
    return false;
  }
  g_ui.changed.wait(hold, [&] { return task->done; });  // already running: let it end
  return true;
}

// A condition read on the user-interface thread, polled until it holds.
bool ui_until(const std::function<bool()>& cond, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool held = false;
    if (!on_ui([&] { held = cond(); })) return false;
    if (held) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The main window's commands as it handled them, recorded by a wrapper of its procedure.
struct Handled {
  unsigned id;
  std::u16string text;  // a ring hint's text
  int page_call;        // the page-call word after the command
};
std::vector<Handled> g_handled;  // user-interface thread only
os::WNDPROC g_main_proc = nullptr;
os::HWND g_main_hooked = nullptr;

os::LRESULT main_proc(os::HWND w, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  if (message != os::WM_COMMAND) return os::CallWindowProc(g_main_proc, w, message, wParam, lParam);
  const unsigned id = os::LOWORD(wParam);
  std::u16string text;
  if ((id == QXCMD_PEER_TEXT_A || id == QXCMD_PEER_TEXT_B) && lParam != 0)
    text = reinterpret_cast<const char16_t*>(lParam);  // valid until the command is handled
  os::LRESULT result = os::CallWindowProc(g_main_proc, w, message, wParam, lParam);
  g_handled.push_back({id, text, static_cast<int>(g_app.call.page_call)});
  return result;
}

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  ++g_ui.ticks;
  if (g_app.main_window != nullptr && g_app.main_window != g_main_hooked) {
    g_main_hooked = g_app.main_window;
    g_main_proc = reinterpret_cast<os::WNDPROC>(os::GetWindowLongPtr(g_main_hooked, os::GWL_WNDPROC));
    os::SetWindowLongPtr(g_main_hooked, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(main_proc));
  }
  for (int i = 0; i < 8; ++i) {
    std::shared_ptr<UiTask> task;
    {
      std::lock_guard<std::mutex> hold(g_ui.lock);
      if (g_ui.tasks.empty()) return;
      task = g_ui.tasks.front();
      g_ui.tasks.pop_front();
      task->started = true;
    }
    task->work();
    std::lock_guard<std::mutex> hold(g_ui.lock);
    task->done = true;
    g_ui.changed.notify_all();
  }
}

// The phone's account, registration off: no registrar is needed to take requests, and direct
// dialling lets the phone answer without a registration.
void write_account() {
  qxFirstRunInstall();
  auto text = [](const char16_t* name, const char16_t* value) {
    qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value);
  };
  auto number = [](const char16_t* name, uint32_t value) {
    qxRegWriteDword(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, value);
  };
  text(u"SIPreg1", u"127.0.0.1");
  text(u"SIPproxy1", u"127.0.0.1");
  number(u"dwSIPproxyRegNum", 1);
  number(u"dwSIPproxyAddrNum", 1);
  number(u"bSIPregEna", 0);
  number(u"bMIMEenableMsgs", 1);
  number(u"bSIPdirectDial", 1);
  text(u"szUserName", u"1003");
  text(u"szUserAlias1", u"1003");
  os::RegFlush();
}

std::u16string status_text() {
  char16_t text[300] = {};
  os::GetWindowText(qxScreenWindow(QX_WND_STATUS), text, 300);
  return text;
}

std::string sipp_report(const duvra_test::SippPeer& sipp) {
  return "\n" + duvra_test::sipp_diagnostics(sipp) + "\n" + duvra_test::sipp_messages(sipp);
}

// The call's end (withdrawn, declined, or ended by sipp's BYE) leaves the phone idle for the
// next one: the window has handled its notice and the user agent has let the call go (until
// then the next call is refused busy).
bool wait_phone_idle() {
  return ui_until([] {
    const LineRecord* line = ua_line(0);
    return qxCommCallUp() == 0 && g_app.call.incoming_kind == 0 && g_app.call.dialling == 0 &&
           g_app.call.connected == 0 && g_app.call.page_call == 0 &&
           (line == nullptr || line->active_calls.load() == 0);
  }, 60000);
}

// The last ring hint the main window handled ("" for none).
std::u16string last_hint() {
  std::u16string text;
  for (const Handled& h : g_handled)
    if (h.id == QXCMD_PEER_TEXT_A || h.id == QXCMD_PEER_TEXT_B) text = h.text;
  return text;
}

class ScreenInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    DUVRA_NEED_PROGRAM("sipp");
    std::string why;
    DUVRA_NEED(veth_net_entered() || veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:0b:0d", std::string(kPhoneAddress) + "/24"}, {"peer0", "", ""}));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    root_.SetEnv("DUVRA_HEADLESS", "1");
    root_.SetEnv("DUVRA_AUDIO", "wav");
    root_.SetEnv("DUVRA_AUDIO_CAPTURE", "tone:1000");
    played_ = root_.root() + "/../played.wav";
    root_.SetEnv("DUVRA_AUDIO_PLAYBACK", played_.c_str());
    g_handled.clear();
    g_main_hooked = nullptr;
    write_account();
  }
  // Runs the phone's entry on this thread while `script` runs on another once start-up has
  // ended; the script's end closes the phone.
  void run_phone(const std::function<void()>& script, int timeout_ms = 120000) {
    duvra_test::PhoneRun run;
    run.ready = [] { return g_ui.ticks.load() > 0 && g_app.stage.load() == QX_STAGE_FINAL; };
    run.not_ready = "the phone's start-up did not end";
    run.script = script;
    run.timeout_ms = timeout_ms;
    run.tick = on_tick;
    exit_code_ = duvra_test::phone_entry_run(run);
    std::lock_guard<std::mutex> hold(g_ui.lock);
    g_ui.tasks.clear();
  }

  std::string remote() const { return std::string(kPhoneAddress) + ":5060"; }

  TempRoot root_;
  std::string played_;
  int exit_code_ = -1;
};

TEST_F(ScreenInterop, TextMessagesSummariesAndRefusedBodiesFromSipp) {
  run_phone([&] {
    // A stored caller picture, which a photo body could replace.
    std::u16string stored;
    ASSERT_TRUE(on_ui([&] {
      stored = std::u16string(g_app.program_folder) + u"\\DuvraLast.jpg";
      QxFileHandle f = nullptr;
      if (qxFileOpen(&f, stored.c_str(), 0, 0)) {
        qxFileWrite(f, "old", 3);
        qxFileClose(&f, 0);
      }
    }));
    duvra_test::SippPeer sipp;
    ASSERT_TRUE(duvra_test::sipp_start(&sipp, "screen_messages.xml", kSippAddress, {}, remote()));
    ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 60000)) << sipp_report(sipp);
    EXPECT_EQ(sipp.exit_status, 0) << "each request got its answer" << sipp_report(sipp);

    EXPECT_TRUE(ui_until([] { return status_text() == u"voicemail messages: 2 new, 8 old"; }, 10000))
        << os::Narrow(status_text());
    EXPECT_TRUE(ui_until([] { return qxChatPanelCount() == 1; }, 10000));
    std::string shown;
    size_t tabs = 0;
    bool panel_open = false;
    int command = 0;
    uint32_t stored_size = 0;
    ASSERT_TRUE(on_ui([&] {
      shown = chat_text(u"sipp");
      tabs = qxChatPanelTabCount();
      panel_open = qxTextPanelOpen();
      stored_size = qxFileSize(stored.c_str());
      command = chat_command(u"sipp", 200);
    }));
    // The sender's user part names the tab; the markup is shown as text and carries nothing.
    EXPECT_EQ(tabs, 1u);
    EXPECT_TRUE(panel_open);
    EXPECT_NE(shown.find("hello<b>there</b><ahref=cmd:3066>log</a>&<inputtype=buttonname='cmd:30004'value='Exit'>"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("evil"), std::string::npos) << shown;
    EXPECT_EQ(command, -1);
    EXPECT_EQ(stored_size, 3u) << "the stored picture is kept";
  });
  EXPECT_EQ(exit_code_, 0);
}

// The ring hints a caller can send: the "Ring Answer" word pair in Alert-Info, and a paging
// server's Call-Info with ";answer-after=" (0: answer at once; other delays do nothing).
// Auto answer itself answers every call; a hint that asks for it makes the answer a page call.
struct HintCase {
  const char* header;  // the INVITE's header line
  const char* text;    // the hint as it reaches the main window
  bool page;           // answers as a page while Auto answer is on
};

TEST_F(ScreenInterop, RingHintsAnswerOnlyWhileAutoAnswerIsOn) {
  const HintCase cases[] = {
      {"Alert-Info: Ring Answer", "Ring Answer", true},
      {"Call-Info: <sip:127.0.0.4>;answer-after=0", "answer-after=0", true},
      {"Call-Info: <sip:127.0.0.4>;answer-after=5", "answer-after=5", false},
  };
  run_phone([&] {
    for (const HintCase& c : cases) {
      for (int auto_answer = 0; auto_answer <= 1; ++auto_answer) {
        SCOPED_TRACE(std::string(c.header) + (auto_answer ? ", Auto answer on" : ", Auto answer off"));
        const bool answers = auto_answer == 1;
        const bool page = c.page && answers;
        ASSERT_TRUE(on_ui([&] {
          g_app.settings.bAutoAnswer = static_cast<uint32_t>(auto_answer);
          g_handled.clear();
        }));
        duvra_test::SippPeer sipp;
        // Answered, the call is ended by sipp's BYE; not answered, sipp withdraws it.
        const char* scenario = answers ? "screen_ring_answered.xml" : "screen_ring_hint.xml";
        ASSERT_TRUE(duvra_test::sipp_start(&sipp, scenario, kSippAddress, {{"hint", c.header}}, remote()));
        ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 60000)) << sipp_report(sipp);
        EXPECT_EQ(sipp.exit_status, 0) << sipp_report(sipp);
        // The hint reached the main window; the call was answered (the dial request) only
        // while Auto answer is on, as a page call exactly when the hint asks for one.
        std::u16string text;
        int page_call = -1;
        bool dialled = false;
        EXPECT_TRUE(ui_until([&] {
          for (const Handled& h : g_handled)
            if (h.id == QXCMD_PEER_TEXT_A || h.id == QXCMD_PEER_TEXT_B) {
              text = h.text;
              page_call = h.page_call;
            }
          dialled = std::any_of(g_handled.begin(), g_handled.end(), [](const Handled& h) { return h.id == QXCMD_DIAL; });
          return page_call >= 0 && (dialled || !answers);
        }, 10000));
        EXPECT_EQ(os::Narrow(text), c.text);
        EXPECT_EQ(page_call, page ? 1 : 0);
        EXPECT_EQ(dialled, answers);
        EXPECT_TRUE(wait_phone_idle());
      }
    }
  });
  EXPECT_EQ(exit_code_, 0);
}

// A ring medium from the caller's side: the hint's web address is fetched from the test's
// HTTP server into the program folder; a sound then loops in place of the ringing until the
// call is declined, a picture is shown on the picture view. Anything else fetches nothing.
enum class Media { Sound, Picture, Video, None };
struct MediaCase {
  std::string header;  // the INVITE's header line
  std::string hint;    // the hint as it reaches the main window
  Media media;
};

TEST_F(ScreenInterop, RingMediaFetchedFromTheCallersWebServer) {
  MediaHttpServer server;
  ASSERT_TRUE(server.Start());
  const std::string web = server.base();  // http://127.0.0.1:<port>
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server.port());
  const MediaCase cases[] = {
      {"Alert-Info: <" + web + "/tone.wav>", "<" + web + "/tone.wav>", Media::Sound},
      {"Call-Info: <" + web + "/photo.bmp>;purpose=icon", web + "/photo.bmp", Media::Picture},
      {"Alert-Info: <" + web + "/photo.bmp>;appearance=1, <" + web + "/tone.wav>",
       "<" + web + "/photo.bmp>;appearance=1, <" + web + "/tone.wav>", Media::Picture},
      {"Call-Info: <" + web + "/tone.wav>;purpose=info", web + "/tone.wav", Media::Sound},
      // Downloaded and handed to the media player, which this system does not ship: the
      // start fails and the call rings on.
      {"Alert-Info: <" + web + "/video.wmv>", "<" + web + "/video.wmv>", Media::Video},
      {"Call-Info: <" + ftp + "/tone.wav>;purpose=info", ftp + "/tone.wav", Media::None},
  };
  run_phone([&] {
    std::u16string folder;
    ASSERT_TRUE(on_ui([&] { folder = g_app.program_folder; }));
    const std::u16string sound = folder + u"\\remoteRing.wav";
    const std::u16string picture = folder + u"\\remoteRing.bmp";
    const std::u16string video = folder + u"\\remoteRing.wmv";
    for (const MediaCase& c : cases) {
      SCOPED_TRACE(c.header);
      bool fetching = false;
      ASSERT_TRUE(on_ui([&] {
        g_app.settings.bAutoAnswer = 0;
        g_handled.clear();
        qxPictureFrameClear();
        for (const char16_t* name : {u"remoteRing.wav", u"remoteRing.bmp", u"remoteRing.wmv"})
          qxFileDelete((folder + u"\\" + name).c_str());
      }));
      duvra_test::SippPeer sipp;
      ASSERT_TRUE(duvra_test::sipp_start(&sipp, "screen_ring_media.xml", kSippAddress, {{"hint", c.header}}, remote()));
      // The hint reaches the main window, which starts the fetch at once when it names a
      // medium: the fetch is either running or has already written its file.
      EXPECT_TRUE(ui_until([&] {
        if (last_hint().empty()) return false;
        fetching = qxFetchBusy() != 0 || qxFileExists(sound.c_str()) || qxFileExists(picture.c_str()) ||
                   qxFileExists(video.c_str());
        return true;
      }, 30000)) << sipp_report(sipp);
      EXPECT_EQ(os::Narrow(last_hint()), c.hint);
      EXPECT_EQ(fetching, c.media != Media::None);
      if (c.media == Media::Sound) {
        std::string heard;  // the sounds the player started meanwhile, for a failure's message
        uint64_t serial = 0;
        EXPECT_TRUE(wait_for([&] {
          os::SoundStatus playing = os::GetSoundStatus();
          if (playing.serial != serial) {
            serial = playing.serial;
            heard += std::to_string(serial) + ":" + os::Narrow(playing.name) + (playing.loop ? " loop" : "") + "; ";
          }
          return playing.serial != 0 && playing.name == sound && playing.loop && !playing.is_default;
        }, 30000)) << heard << " sounding " << qxRingMediaSounding() << " tone " << qxLineTonePlaying();
        EXPECT_EQ(qxFileSize(sound.c_str()), 16044u);
      } else if (c.media == Media::Picture) {
        std::u16string shown;
        EXPECT_TRUE(ui_until([&] {
          shown = qxPictureFramePath();
          return shown == picture;
        }, 30000)) << os::Narrow(shown);
      } else if (c.media == Media::Video) {
        EXPECT_TRUE(ui_until([] { return qxFetchBusy() == 0; }, 30000));
        ASSERT_TRUE(on_ui([&] {
          EXPECT_EQ(qxFileSize(video.c_str()), 5000u);
          EXPECT_EQ(qxPictureFramePath()[0], 0);
          EXPECT_EQ(g_app.call.incoming_kind.load(), static_cast<uint32_t>(QX_CALL_VOIP)) << "still ringing";
        }));
      } else {
        EXPECT_TRUE(ui_until([] { return qxFetchBusy() == 0; }, 30000));
        ASSERT_TRUE(on_ui([&] {
          EXPECT_FALSE(qxFileExists(sound.c_str()));
          EXPECT_FALSE(qxFileExists((folder + u"\\remoteRing.wmv").c_str()));
          EXPECT_EQ(qxPictureFramePath()[0], 0);
        }));
      }
      // Declined by the user: sipp gets the 603, and a ring sound stops with the ringing.
      ASSERT_TRUE(os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_HANGUP, QX_CALL_VOIP));
      ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 60000)) << sipp_report(sipp);
      EXPECT_EQ(sipp.exit_status, 0) << sipp_report(sipp);
      EXPECT_TRUE(wait_for([&] { return os::GetSoundStatus().name != sound; }, 30000));
      EXPECT_TRUE(wait_phone_idle());
      EXPECT_TRUE(ui_until([] { return qxFetchBusy() == 0; }, 30000));
    }
  });
  EXPECT_EQ(exit_code_, 0);
}

// The share of a window's pixels (a grid of up to 16 x 8) that have a colour; -1 without a
// window.
double colour_share(os::HWND window, os::COLORREF colour) {
  os::RECT r{};
  if (window == nullptr || !os::GetClientRect(window, &r) || r.right <= 0 || r.bottom <= 0) return -1;
  os::HDC dc = os::GetDC(window);
  int seen = 0, same = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      ++seen;
      if (os::GetPixel(dc, x * r.right / 16, y * r.bottom / 8) == colour) ++same;
    }
  os::ReleaseDC(window, dc);
  return static_cast<double>(same) / seen;
}

// Options changed through the test driver take effect at once on the screen and on the next
// call: the LCD scheme repaints the status line in its colours; the codec chosen (G.711
// A-law) is offered first in the next INVITE and the touch-tone mode chosen (INFO digits)
// sends a key pressed in the call as an INFO, both checked by sipp taking the call.
TEST_F(ScreenInterop, OptionsCodecTouchTonesAndLcdSchemeTakeEffect) {
  run_phone([&] {
    uint32_t scheme_before = 0;
    ASSERT_TRUE(on_ui([&] { scheme_before = g_app.settings.dwLcdColor; }));
    const LcdScheme old_colours = qxLcdSchemeGet(scheme_before, g_app.device_model);
    const LcdScheme new_colours = qxLcdSchemeGet(scheme_before - 1, g_app.device_model);
    ASSERT_NE(old_colours.background, new_colours.background);
    ASSERT_TRUE(ui_until([&] { return colour_share(qxScreenWindow(QX_WND_STATUS), old_colours.background) > 0.5; },
                         10000));

    ASSERT_TRUE(os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_OPTIONS, 0));
    os::HWND dialog = dialog_driver::ud::WaitForWindow(nullptr, u"Duvra Options", 30000);
    ASSERT_NE(dialog, nullptr);
    if (os::HWND general = dialog_driver::page(0)) {
      dialog_driver::combo_step(general, dialog_driver::item(general, QX_ID_LCDCOLOR), -1);
    }
    dialog_driver::tab_select(dialog, 1);
    if (os::HWND comms = dialog_driver::page(1)) {
      dialog_driver::combo_step(comms, dialog_driver::item(comms, QX_ID_CODEC), 1);   // G.711 ALaw
      dialog_driver::combo_step(comms, dialog_driver::item(comms, QX_ID_DIGITS), 2);  // INFO digits
    }
    os::PostMessage(dialog, os::WM_COMMAND, QXCMD_DONE, 0);
    ASSERT_TRUE(dialog_driver::ud::WaitUntil([&] { return !os::IsWindow(dialog); }, 20000));

    // The status line repaints in the new scheme.
    EXPECT_TRUE(ui_until([&] { return colour_share(qxScreenWindow(QX_WND_STATUS), new_colours.background) > 0.5; },
                         10000));
    uint32_t codec = 99, digits = 99, scheme = 99;
    ASSERT_TRUE(on_ui([&] {
      codec = g_app.settings.dwAudCodec;
      digits = g_app.settings.dwSIPdtmf;
      scheme = g_app.settings.dwLcdColor;
    }));
    EXPECT_EQ(codec, 1u);
    EXPECT_EQ(digits, 4u);
    EXPECT_EQ(scheme, scheme_before - 1);

    // The next call, to sipp on the phone's outbound proxy address (127.0.0.1, where the
    // INVITE goes): sipp answers only an offer with A-law first.
    duvra_test::SippPeer sipp;
    ASSERT_TRUE(duvra_test::sipp_start(&sipp, "screen_options_call.xml", "127.0.0.1"));
    ASSERT_TRUE(on_ui([] {
      os::HWND holder = os::CreateWindowEx(0, u"static", u"2000@127.0.0.1", os::WS_POPUP, 0, 0, 0, 0, nullptr,
                                           nullptr, nullptr, nullptr);
      os::SendMessage(g_app.main_window, QXM_CALL_REQUEST, 1, reinterpret_cast<os::LPARAM>(holder));
      if (holder != nullptr) os::DestroyWindow(holder);
    }));
    std::u16string status;
    ASSERT_TRUE(ui_until([&] {
      status = status_text();
      return g_app.call.connected.load() == 1;
    }, 30000)) << os::Narrow(status) << sipp_report(sipp);
    ASSERT_TRUE(os::PostMessage(g_app.main_window, os::WM_COMMAND, QXBTN_5, 0));
    EXPECT_TRUE(wait_for([&] { return duvra_test::sipp_messages(sipp).find("Signal=5") != std::string::npos; }, 20000))
        << sipp_report(sipp);
    ASSERT_TRUE(os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_HANGUP, QX_CALL_VOIP));
    ASSERT_TRUE(duvra_test::sipp_wait(&sipp, 60000)) << sipp_report(sipp);
    EXPECT_EQ(sipp.exit_status, 0) << sipp_report(sipp);
  });
  EXPECT_EQ(exit_code_, 0);
}


}  // namespace
