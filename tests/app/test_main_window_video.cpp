// The running main window with a stand-in camera and video display behind the camera link
// (what it is asked is recorded): the window's activation switches the drawing of received
// video, a tap records activity, the screen restore clears the CIF flag and gives the window
// the focus, Help starts the help viewer, ZOOM enlarges the video and leaves a CIF picture
// for the keypad, the text panel stops a running preview, the Options pages stop the
// capture, a connected call with video sent sets the camera's picture, start-up allows half
// rate and the statistics show the frame rates, a pressed key vibrates and clicks, the send
// button beeps, a call shows the wait cursor while it is placed and hung up, the LCD keeps its
// texts while a CIF picture or the picture view covers it, the final start-up step rebuilds
// the menu bar, and the Options dialog's end hands the camera its start parameters and sets
// the half-rate flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/call_control.h"
#include "app/camera.h"
#include "app/chat_panel.h"
#include "app/entry.h"
#include "app/idle.h"
#include "app/lcd.h"
#include "app/options_dlg.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/clock.h"
#include "os/kernel/paths.h"
#include "os/kernel/power.h"
#include "os/registry/registry.h"
#include "os/user/controls.h"
#include "os/user/cursor.h"
#include "os/user/window.h"
#include "os/wave/sound.h"
#include "platform/vibrate.h"
#include "tests/support/comm_fake.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the window asked of the camera and the video display.
struct Asked {
  std::vector<int> draw, half_rate, zoom;
  int cif = 0;  // the display's answer: the last picture was CIF
  int cif_clears = 0;
  int preview_on = 0;
  int preview_toggles = 0;
  int capture_stops = 0;
  std::vector<int> brightness, contrast;
  std::vector<std::vector<int>> params;
};
Asked g_asked;
// Read by the network monitor's thread too.
std::atomic<int> g_capture_running{0};

const QxCameraLink kCamera = {
    [](os::WPARAM, os::LPARAM, int, const char16_t*) { return -1; },
    [] { return 14; },
    [] {
      ++g_asked.capture_stops;
      g_capture_running = 0;
    },
    [](int value) { g_asked.brightness.push_back(value); },
    [](int value) { g_asked.contrast.push_back(value); },
    [] { return 0; },
    [] { return g_capture_running.load(); },
    [] {
      ++g_asked.preview_toggles;
      g_asked.preview_on = !g_asked.preview_on;
      return g_asked.preview_on;
    },
    [] { return g_asked.preview_on; },
    [](int on) { g_asked.draw.push_back(on); },
    [](int on) { g_asked.half_rate.push_back(on); },
    [] { return g_asked.cif; },
    [] {
      ++g_asked.cif_clears;
      g_asked.cif = 0;
    },
    [](int on) { g_asked.zoom.push_back(on); },
    [](char16_t* out) { qxTextCopy(out, 16, u"12.5 fps"); },
    [](char16_t* out) { qxTextCopy(out, 16, u"7.0 fps"); },
    [](int a, int b, int brightness, int contrast) { g_asked.params.push_back({a, b, brightness, contrast}); },
};

struct Seen {
  bool done = false;
  std::vector<std::string> failures;
};
Seen g_seen;

#define CHECK(cond)                                                                    \
  do {                                                                                 \
    if (!(cond)) g_seen.failures.push_back(std::string(#cond) + " (line " + std::to_string(__LINE__) + ")"); \
  } while (0)

void pump() {
  os::MSG msg;
  for (int i = 0; i < 1000 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) os::DispatchMessage(&msg);
}

void command(os::HWND w, unsigned id, os::LPARAM lParam = 0) {
  os::SendMessage(w, os::WM_COMMAND, id, lParam);
  pump();
}

std::u16string text_of(os::HWND w) {
  char16_t buffer[300] = {};
  if (w != nullptr) os::GetWindowText(w, buffer, 300);
  return buffer;
}

// A file the test's stand-in programs write; waits for it in real time, at most 20 s.
std::string wait_file(const std::string& path) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(path) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string g_programs;  // the folder of the stand-in programs (the current folder)
std::string g_played;    // the playback recording

uintmax_t played_bytes() {
  std::error_code error;
  const uintmax_t n = std::filesystem::file_size(g_played, error);
  return error ? 0 : n;
}

void check_activation_and_tap(os::HWND w) {
  // The video view lets the display draw received video while it is on.
  g_asked.draw.clear();
  qxVideoViewSet(1);
  CHECK(g_asked.draw == std::vector<int>{1});
  g_asked.draw.clear();
  os::SendMessage(w, os::WM_ACTIVATE, os::WA_INACTIVE, 0);
  CHECK(qxVideoDrawing() == 0);
  CHECK(g_asked.draw == std::vector<int>{0});
  os::SendMessage(w, os::WM_ACTIVATE, os::WA_ACTIVE, 0);
  CHECK(qxVideoDrawing() == 1);
  CHECK(g_asked.draw == (std::vector<int>{0, 1}));
  g_asked.draw.clear();
  qxVideoViewSet(0);
  CHECK(g_asked.draw == std::vector<int>{0});

  // A tap on the window is activity for the standby timer.
  os::ClockSetManual(true);
  os::ClockAdvance(5000);
  const uint32_t now = os::GetTickCount();
  CHECK(qxCommIdleLastActivity() != now);
  os::SendMessage(w, os::WM_LBUTTONDOWN, 0, 0);
  CHECK(qxCommIdleLastActivity() == now);
  os::ClockSetManual(false);
}

void check_restore_and_zoom(os::HWND w) {
  // The screen restore after a full view: the CIF flag cleared, the window has the focus.
  g_asked.cif = 1;
  os::SetFocus(qxScreenWindow(QX_WND_MSG_EDIT));
  os::SendMessage(w, QXM_MAIN_RESTORE, 0, 0);
  pump();
  CHECK(g_asked.cif_clears == 1);
  CHECK(os::GetFocus() == w);

  // ZOOM enlarges the video; again, it comes back to its size and the screen is restored.
  g_asked.zoom.clear();
  command(w, QXBTN_ZOOM);
  CHECK(g_app.picture_view_shown == 1);
  CHECK(g_asked.zoom == std::vector<int>{1});
  command(w, QXBTN_ZOOM);
  CHECK(g_app.picture_view_shown == 0);
  CHECK(g_asked.zoom == (std::vector<int>{1, 0}));
  CHECK(g_asked.cif_clears == 2);
  // A CIF picture on the screen: ZOOM leaves it for the keypad (the video view ends).
  qxVideoViewSet(1);
  g_asked.cif = 1;
  command(w, QXBTN_ZOOM);
  CHECK(!qxVideoViewOn());
  command(w, QXBTN_ZOOM);
  qxVideoViewSet(0);
  // A cellular call's end puts the video back at its size.
  g_asked.zoom.clear();
  command(w, QXCMD_CALL_CONNECTED, QX_CALL_CELL);
  command(w, QXCMD_CALL_ENDED, QX_CALL_CELL);
  CHECK(g_asked.zoom == std::vector<int>{0});
}

void check_help(os::HWND w) {
  os::SendMessage(w, os::WM_HELP, 0, 0);
  CHECK(wait_file(g_programs + "/PegHelp.args") == "Duvra.htm#Main_Contents");
}

void check_preview_and_options(os::HWND w) {
  // The text panel does not open over a running preview.
  g_asked.preview_on = 1;
  const int toggles = g_asked.preview_toggles;
  qxTextPanelToggle();
  CHECK(qxTextPanelOpen());
  CHECK(g_asked.preview_on == 0);
  CHECK(g_asked.preview_toggles == toggles + 1);
  qxTextPanelToggle();

  // An Options page shown stops a running capture.
  g_capture_running = 1;
  os::HWND tab = os::CreateWindow(u"STATIC", u"tab", w);
  qxOptionsPageShow(tab, 0);
  CHECK(g_asked.capture_stops == 1);
  CHECK(g_capture_running == 0);
  os::DestroyWindow(tab);
}

void check_connected_picture(os::HWND w) {
  g_app.settings.bVideoTx = 1;
  g_app.camera_present = 14;
  g_app.settings.dwVidBrightness = 1234;
  g_app.settings.dwVidContrast = 4321;
  // Placing the call shows the wait cursor until it connects; hanging up until it ends.
  const os::HCURSOR wait = os::LoadCursor(nullptr, os::IDC_WAIT), arrow = os::LoadCursor(nullptr, os::IDC_ARROW);
  g_app.registered = 1;
  g_app.network_up = 1;
  g_app.settings.bSIPdirectDial = 1;
  qxTextCopy(g_app.dial_box, u"1004");
  command(w, QXCMD_DIAL, QX_CALL_VOIP);
  CHECK(g_app.call.dialling.load() == 1);
  CHECK(os::GetCursor() == wait);
  command(w, QXCMD_CALL_CONNECTED, QX_CALL_VOIP);
  CHECK(os::GetCursor() == arrow);
  CHECK(g_asked.brightness == std::vector<int>{1234});
  CHECK(g_asked.contrast == std::vector<int>{4321});
  command(w, QXCMD_HANGUP, QX_CALL_VOIP);
  CHECK(os::GetCursor() == wait);
  command(w, QXCMD_CALL_ENDED, QX_CALL_VOIP);
  CHECK(os::GetCursor() == arrow);
  g_app.camera_present = 0;
}

void check_statistics() {
  // The network monitor shows the frame rates on the second line while statistics are on.
  g_app.settings.bStatsEna = 1;
  g_app.settings.bVideoRx = 1;
  g_app.settings.bVideoTx = 0;
  g_capture_running = 0;
  qxNetMonWake();
  const auto end = Clock::now() + std::chrono::seconds(20);
  std::u16string line;
  while (Clock::now() < end && (line = text_of(qxScreenWindow(QX_WND_LINE2))) != u"V: disp=12.5 fps, cap=-.- fps") {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CHECK(line == u"V: disp=12.5 fps, cap=-.- fps");
  g_app.settings.bStatsEna = 0;
}

void check_key_feedback(os::HWND w) {
  // A pressed "5" on an idle phone vibrates and clicks; during a call it only vibrates.
  g_app.settings.bVibrator = 1;
  const int row = qxBtnRowFind(QXBTN_5);
  os::DRAWITEMSTRUCT item{};
  item.CtlID = QXBTN_5;
  item.hwndItem = g_btn_table[row].window;
  item.hDC = os::GetDC(item.hwndItem);
  item.itemState = os::ODS_SELECTED;
  os::RECT r;
  os::GetClientRect(item.hwndItem, &r);
  item.rcItem = r;
  auto vibrations = [] {
    int n = 0;
    for (const os::DeviceEvent& e : os::DeviceEvents())
      if (e.unit == os::DeviceUnit::Led && e.state == 1) ++n;
    return n;
  };
  os::DeviceEventsClear();
  // The click is played to its end before the press returns: the recording holds it.
  const uintmax_t before_click = played_bytes();
  os::SendMessage(w, os::WM_DRAWITEM, QXBTN_5, reinterpret_cast<os::LPARAM>(&item));
  const uintmax_t after_click = played_bytes();
  CHECK(after_click >= before_click + 160);
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (vibrations() == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  CHECK(vibrations() >= 1);
  const auto quiet = Clock::now() + std::chrono::seconds(20);
  while (qxVibrateRunning() && Clock::now() < quiet) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  g_app.call.connected = 1;
  const auto before = vibrations();
  os::SendMessage(w, os::WM_DRAWITEM, QXBTN_5, reinterpret_cast<os::LPARAM>(&item));
  CHECK(played_bytes() == after_click);
  const auto end2 = Clock::now() + std::chrono::seconds(20);
  while (vibrations() == before && Clock::now() < end2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  CHECK(vibrations() > before);
  g_app.call.connected = 0;
  // Without the press nothing answers.
  item.itemState = 0;
  os::SendMessage(w, os::WM_DRAWITEM, QXBTN_5, reinterpret_cast<os::LPARAM>(&item));
  CHECK(played_bytes() == after_click);
  os::ReleaseDC(item.hwndItem, item.hDC);
}

void check_send_beeps(os::HWND w) {
  // The send button with an empty text beeps; a sent text plays the asterisk sound.
  g_app.settings.bMIMEenableMsgs = 1;
  qxTextPanelToggle();
  os::HWND send = qxScreenWindow(QX_WND_SEND);
  os::HWND edit = qxScreenWindow(QX_WND_MSG_EDIT);
  os::SetWindowText(edit, u"");
  uint64_t serial = os::GetSoundStatus().serial;
  command(w, 0, reinterpret_cast<os::LPARAM>(send));
  os::SoundStatus beep = os::GetSoundStatus();
  CHECK(beep.serial != 0 && beep.serial != serial);
  CHECK(beep.is_default && beep.name.empty());
  // A text to the peer of the selected tab (the dial box is empty).
  qxTextPanelPost(u"alice", u"hello", 1);
  qxTextCopy(g_app.dial_box, u"");
  os::SetWindowText(edit, u"hi");
  serial = os::GetSoundStatus().serial;
  command(w, 0, reinterpret_cast<os::LPARAM>(send));
  beep = os::GetSoundStatus();
  CHECK(beep.serial != 0 && beep.serial != serial);
  CHECK(beep.name == u"\\Windows\\Asterisk.wav");
  CHECK(std::u16string(g_app.dial_box) == u"alice");
  CHECK(text_of(edit).empty());
  if (qxTextPanelOpen()) qxTextPanelToggle();
}

// While a CIF picture covers the LCD (or the picture view does), the LCD's setters drop their
// texts: the lines keep what they showed.
void check_lcd_covered_by_cif() {
  auto shown = [] {
    return std::vector<std::u16string>{text_of(qxScreenWindow(QX_WND_STATUS)), text_of(qxScreenWindow(QX_WND_LINE2)),
                                       text_of(qxScreenWindow(QX_WND_SERVICE)),
                                       text_of(qxScreenWindow(QX_WND_CALLTIME))};
  };
  auto set_all = [](const char16_t* text, uint32_t start) {
    qxLcdStatusText(text);
    char16_t line[QX_TEXT_MAX];
    qxTextCopy(line, text);
    qxLcdLine2Set(line);
    qxTextCopy(line, text);
    qxLcdServiceSet(line);
    qxLcdCallTime(start);
  };
  set_all(u"before", os::GetTickCount());
  const std::vector<std::u16string> before = shown();
  CHECK(before[0] == u"before");
  struct Cover {
    const char* name;
    int cif, picture_view;
  } covers[] = {{"a CIF picture", 1, 0}, {"the picture view", 0, 1}};
  for (const Cover& c : covers) {
    g_asked.cif = c.cif;
    g_app.picture_view_shown = c.picture_view;
    set_all(u"covered", os::GetTickCount() - 125000);
    if (shown() != before) g_seen.failures.push_back(std::string("LCD written under ") + c.name);
  }
  // The signal bars are not placed anew either (an open cellular line would give the
  // WLAN bar a width of 7 in place of 12).
  auto wlan_width = [] {
    os::RECT r{};
    os::GetWindowRect(qxScreenWindow(QX_WND_WLAN_BAR), &r);
    return r.right - r.left;
  };
  const int width = wlan_width();
  g_app.settings.bPhoneDialer = 1;
  g_app.cell_line_open = 1;
  for (const Cover& c : covers) {
    g_asked.cif = c.cif;
    g_app.picture_view_shown = c.picture_view;
    qxSignalBarsLayout();
    if (wlan_width() != width) g_seen.failures.push_back(std::string("signal bars placed under ") + c.name);
  }
  g_asked.cif = 0;
  g_app.picture_view_shown = 0;
  qxSignalBarsLayout();
  CHECK(wlan_width() != width);
  g_app.settings.bPhoneDialer = 0;
  g_app.cell_line_open = 0;
  qxSignalBarsLayout();
  CHECK(wlan_width() == width);
  set_all(u"after", os::GetTickCount() - 125000);
  CHECK(shown()[0] == u"after");
  CHECK(shown()[3] == u"02:05");
}

// The final start-up step run again: it rebuilds the menu bar (a new bar window) and shows
// its final text.
void check_final_step_rebuilds_the_menu_bar(os::HWND w) {
  os::HWND before = g_app.call.menu_bar_window;
  CHECK(before != nullptr);
  g_app.stage = QX_STAGE_LAST;
  os::SendMessage(w, QXM_STAGE_DONE, 0, 0);
  pump();
  CHECK(g_app.stage.load() == QX_STAGE_FINAL);
  CHECK(g_app.call.menu_bar_window != nullptr && g_app.call.menu_bar_window != before);
  CHECK(!os::IsWindow(before));
  CHECK(text_of(qxScreenWindow(QX_WND_STATUS)) == u"registration pending or failed");
}

// Closes the Options dialog as soon as it is open (a thread timer, served by the dialog's
// own message loop).
void close_options(os::HWND, os::UINT, uintptr_t timer, os::DWORD) {
  if (os::HWND dialog = g_app.call.options_dialog) {
    os::KillTimer(nullptr, timer);
    os::PostMessage(dialog, os::WM_COMMAND, os::IDOK, 0);
  }
}

// After the Options dialog the camera gets its start parameters with the picture settings,
// camera present is cleared and the video display's half rate follows video sent and CIF.
void check_after_options(os::HWND w) {
  g_app.settings.dwVidBrightness = 1111;
  g_app.settings.dwVidContrast = 2222;
  g_app.settings.bVideoTx = 1;
  g_app.settings.bVideoRxCIF = 1;
  g_app.camera_present = 14;
  g_asked.params.clear();
  g_asked.half_rate.clear();
  os::SetTimer(nullptr, 0, 20, close_options);
  command(w, QXCMD_OPTIONS);
  CHECK(g_asked.params == (std::vector<std::vector<int>>{{0, 0, 1111, 2222}}));
  CHECK(g_asked.half_rate == std::vector<int>{1});
  CHECK(g_app.camera_present.load() == 0);
  CHECK(text_of(qxScreenWindow(QX_WND_STATUS)) == u"... all systems go, Orlek ...");
  g_app.settings.bVideoRxCIF = 0;
  g_asked.half_rate.clear();
  os::SetTimer(nullptr, 0, 20, close_options);
  command(w, QXCMD_OPTIONS);
  CHECK(g_asked.half_rate == std::vector<int>{0});
}

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_seen.done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_seen.done = true;
  os::HWND w = g_app.main_window;
  CHECK(os::GetCursor() == os::LoadCursor(nullptr, os::IDC_ARROW));  // start-up's wait cursor ended
  check_activation_and_tap(w);
  check_restore_and_zoom(w);
  check_help(w);
  check_preview_and_options(w);
  check_connected_picture(w);
  check_statistics();
  check_key_feedback(w);
  check_send_beeps(w);
  check_lcd_covered_by_cif();
  check_final_step_rebuilds_the_menu_bar(w);
  check_after_options(w);
  os::PostMessage(w, os::WM_CLOSE, 0, 0);
}

class MainWindowVideo : public AppRootTest {};

TEST_F(MainWindowVideo, WindowMessagesReachTheCameraAndTheVideoDisplay) {
  // Stand-in programs in the device's "\Windows" folder, where a bare program name is found.
  g_programs = os::MapPath(std::u16string_view(u"\\Windows"));
  std::filesystem::create_directories(g_programs);
  ASSERT_TRUE(std::filesystem::is_directory(g_programs)) << g_programs;
  {
    std::ofstream f(g_programs + "/PegHelp");
    f << "#!/bin/sh\nprintf '%s' \"$1\" > '" << g_programs << "/PegHelp.part' && mv '" << g_programs
      << "/PegHelp.part' '" << g_programs << "/PegHelp.args'\n";
  }
  std::filesystem::permissions(g_programs + "/PegHelp", std::filesystem::perms::owner_all);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(g_programs);
  // The key click: a short sound file where the program looks for it.
  {
    const std::string click = os::MapPath(std::u16string_view(u"\\Windows\\Hwandsw.wav"));
    std::filesystem::create_directories(std::filesystem::path(click).parent_path());
    std::ofstream f(click, std::ios::binary);
    const uint32_t samples = 80, bytes = samples * 2;
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(8000), u32(16000),
        u16(2), u16(16), f.write("data", 4), u32(bytes);
    for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(i * 300));
  }
  g_played = g_programs + "/played.wav";
  temp_.SetEnv("DUVRA_AUDIO", "wav");
  temp_.SetEnv("DUVRA_AUDIO_CAPTURE", "");
  temp_.SetEnv("DUVRA_AUDIO_PLAYBACK", g_played.c_str());
  // Video sent and received at CIF size, as stored.
  AccountPreset();
  const char16_t* key = u"SOFTWARE\\Zenvaro\\Duvra";
  os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bVideoTx", 1);
  os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bVideoRxCIF", 1);
  os::RegFlush();

  comm_fake_install(1);
  g_asked = Asked{};
  g_seen = Seen{};
  qxCameraLinkSet(&kCamera);
  const int code = RunEntryWithTicks(on_tick);
  qxCameraLinkSet(nullptr);
  qxCommLinkSet(nullptr);
  std::filesystem::current_path(was);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(g_seen.done);
  for (const std::string& failure : g_seen.failures) ADD_FAILURE() << failure;
  // Start-up set the half-rate flag: off, as this model never sends video (its sending
  // setting is not read), whatever the stored setting says.
  ASSERT_FALSE(g_asked.half_rate.empty());
  EXPECT_EQ(g_asked.half_rate.front(), 0);
}

}  // namespace
