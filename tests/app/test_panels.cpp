// Key states of the running main screen for every call state, and its panels: the video
// view, the text panel (also opened from the video view), the picture view (its caption, the
// picture drawn into the frame and drawn again on every paint, a broken picture refused), the
// slider panel's steps and captions, and the hold blink stopped when a held call ends.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/chat_panel.h"
#include "app/entry.h"
#include "app/lcd.h"
#include "app/panels.h"
#include "app/picture_frame.h"
#include "app/screen.h"
#include "app/startup.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/user/controls.h"
#include "os/html/html_view.h"
#include "os/kernel/paths.h"
#include "os/user/window.h"
#include "platform/files.h"
#include "tests/support/bmp_file.h"
#include "tests/support/comm_fake.h"
#include "tests/support/ui_driver.h"

namespace {

bool shown(uint32_t id) { return os::IsWindowVisible(qxBtnWindowGet(id)); }
bool enabled(uint32_t id) { return os::IsWindowEnabled(qxBtnWindowGet(id)); }
std::u16string label(uint32_t id) {
  char16_t text[32] = {};
  os::GetWindowText(qxBtnWindowGet(id), text, 32);
  return text;
}
std::u16string window_text(os::HWND w) {
  char16_t text[300] = {};
  os::GetWindowText(w, text, 300);
  return text;
}
const uint32_t kDigits[] = {QXBTN_0, QXBTN_1, QXBTN_2, QXBTN_3, QXBTN_4, QXBTN_5, QXBTN_6, QXBTN_7, QXBTN_8, QXBTN_9};

void set_call(int dialling, int ringing, int connected, int hanging, int media_idle, int video) {
  g_app.call.dialling = dialling;
  g_app.call.incoming_kind = ringing ? QX_CALL_VOIP : 0;
  g_app.call.connected = connected;
  g_app.call.hanging_up = hanging;
  g_app.call.media_idle = media_idle;
  g_app.video_in_call = video;
}

// One row per call state: what the keys show after the main window's state update.
struct KeyCase {
  const char* name;
  int dialling, ringing, connected, hanging, media_idle, video;
  bool talk, video_key, transfer;  // enabled
  const char16_t* video_label;
  bool flash_hold, clear_back;  // F and H shown and enabled; C and < shown and enabled
};

const KeyCase kKeyCases[] = {
    {"idle", 0, 0, 0, 0, 1, 0, true, true, true, u"L", false, true},
    {"idle before communication", 0, 0, 0, 0, 0, 0, false, true, true, u"L", false, true},
    {"dialling", 1, 0, 0, 0, 0, 0, true, false, false, u"L", false, true},
    {"ringing", 0, 1, 0, 0, 0, 0, false, false, false, u"L", false, true},
    {"hanging up", 0, 0, 0, 1, 0, 0, false, false, false, u"L", false, true},
    {"connected", 0, 0, 1, 0, 0, 0, true, false, true, u"V", true, false},
    {"connected with video", 0, 0, 1, 0, 0, 1, true, true, true, u"V", true, false},
    {"connected, hanging up", 0, 0, 1, 1, 0, 0, false, false, true, u"V", true, false},
};

struct PanelRun {
  bool done = false;
};
PanelRun g_run;

void check_key_cases() {
  for (const KeyCase& k : kKeyCases) {
    SCOPED_TRACE(k.name);
    set_call(k.dialling, k.ringing, k.connected, k.hanging, k.media_idle, k.video);
    qxBtnStatesUpdate(k.connected);
    EXPECT_EQ(enabled(QXBTN_TALK), k.talk);
    EXPECT_EQ(enabled(QXBTN_VIDEO), k.video_key);
    EXPECT_EQ(label(QXBTN_VIDEO), k.video_label);
    EXPECT_EQ(enabled(QXBTN_TRANSFER), k.transfer);
    EXPECT_EQ(shown(QXBTN_FLASH), k.flash_hold);
    EXPECT_EQ(enabled(QXBTN_FLASH), k.flash_hold);
    EXPECT_EQ(shown(QXBTN_HOLD), k.flash_hold);
    EXPECT_EQ(shown(QXBTN_CLEAR), k.clear_back);
    EXPECT_EQ(enabled(QXBTN_CLEAR), k.clear_back);
    EXPECT_EQ(shown(QXBTN_BACK), k.clear_back);
    EXPECT_EQ(enabled(QXBTN_BACK), k.clear_back);
    // The keypad without the video view, the star key in the dot key's place.
    for (uint32_t d : kDigits) EXPECT_TRUE(shown(d));
    EXPECT_TRUE(shown(QXBTN_STAR));
    EXPECT_FALSE(shown(QXBTN_DOT));
    EXPECT_TRUE(shown(QXBTN_HASH));
    EXPECT_TRUE(shown(QXBTN_TALK));
    EXPECT_TRUE(shown(QXBTN_END));  // TEXT: shown, never enabled
    EXPECT_FALSE(enabled(QXBTN_END));
    EXPECT_TRUE(shown(QXBTN_VIDEO));
    EXPECT_TRUE(shown(QXBTN_TRANSFER));
    for (uint32_t id : {QXBTN_ZOOM, QXBTN_HANGUP, QXBTN_KEYPAD, QXBTN_AUDIO_PANEL, QXBTN_VIDEO_PANEL})
      EXPECT_FALSE(shown(id)) << id;
    EXPECT_FALSE(os::IsWindowVisible(qxScreenWindow(QX_WND_PICTURE)));
    EXPECT_FALSE(qxVideoViewOn());
    EXPECT_FALSE(qxTextPanelOpen());
  }
}

void check_video_view() {
  set_call(0, 0, 1, 0, 0, 1);
  qxBtnStatesUpdate(1);
  qxVideoViewSet(1);
  EXPECT_TRUE(qxVideoViewOn());
  EXPECT_TRUE(qxVideoDrawing());
  for (uint32_t id : {QXBTN_ZOOM, QXBTN_HANGUP, QXBTN_KEYPAD}) {
    EXPECT_TRUE(shown(id)) << id;
    EXPECT_TRUE(enabled(id)) << id;
  }
  for (uint32_t id : {QXBTN_5, QXBTN_STAR, QXBTN_TALK, QXBTN_FLASH, QXBTN_HOLD, QXBTN_CLEAR, QXBTN_BACK, QXBTN_VIDEO})
    EXPECT_FALSE(shown(id)) << id;
  EXPECT_TRUE(os::IsWindowVisible(qxScreenWindow(QX_WND_PICTURE)));
  // A state update while connected keeps the video view; the end of the call leaves it.
  qxBtnStatesUpdate(1);
  EXPECT_TRUE(qxVideoViewOn());
  set_call(0, 0, 0, 0, 1, 0);
  qxBtnStatesUpdate(0);
  EXPECT_FALSE(qxVideoViewOn());
  EXPECT_FALSE(qxVideoDrawing());
  EXPECT_TRUE(shown(QXBTN_5));
  EXPECT_FALSE(shown(QXBTN_ZOOM));
}

void check_text_panel() {
  set_call(0, 0, 1, 0, 0, 0);
  qxBtnStatesUpdate(1);
  qxTextPanelToggle();
  ASSERT_TRUE(qxTextPanelOpen());
  for (int row = 0; row < QX_BTN_ROWS; ++row)
    EXPECT_FALSE(os::IsWindowVisible(g_btn_table[row].window)) << g_btn_table[row].command_id;
  EXPECT_TRUE(os::IsWindowVisible(qxChatPanelWindow()));
  EXPECT_TRUE(os::IsWindowVisible(qxScreenWindow(QX_WND_MSG_EDIT)));
  EXPECT_TRUE(os::IsWindowVisible(qxScreenWindow(QX_WND_SEND)));
  EXPECT_TRUE(os::IsWindowVisible(qxScreenWindow(QX_WND_PANEL_CLOSE)));
  // Closing it during a connected call brings "F" and "H" back, not "C" and "<".
  qxTextPanelToggle();
  EXPECT_FALSE(qxTextPanelOpen());
  EXPECT_FALSE(os::IsWindowVisible(qxChatPanelWindow()));
  EXPECT_TRUE(shown(QXBTN_FLASH));
  EXPECT_TRUE(shown(QXBTN_HOLD));
  EXPECT_FALSE(shown(QXBTN_CLEAR));
  EXPECT_FALSE(shown(QXBTN_BACK));
  EXPECT_TRUE(shown(QXBTN_5));

  // Opened from the video view, the panel stays open and the video view ends.
  qxVideoViewSet(1);
  ASSERT_TRUE(qxVideoViewOn());
  qxTextPanelToggle();
  EXPECT_TRUE(qxTextPanelOpen());
  EXPECT_FALSE(qxVideoViewOn());
  EXPECT_FALSE(os::IsWindowVisible(qxScreenWindow(QX_WND_PICTURE)));
  EXPECT_TRUE(os::IsWindowVisible(qxChatPanelWindow()));
  EXPECT_FALSE(shown(QXBTN_ZOOM));
  // A posted message while the panel is closed opens it; an empty one does nothing.
  qxTextPanelToggle();
  ASSERT_FALSE(qxTextPanelOpen());
  size_t before = qxChatPanelCount();
  qxTextPanelPost(u"alice", u"", 1);
  EXPECT_FALSE(qxTextPanelOpen());
  EXPECT_EQ(qxChatPanelCount(), before);
  qxTextPanelPost(u"alice", u"hello", 1);
  EXPECT_TRUE(qxTextPanelOpen());
  EXPECT_EQ(qxChatPanelCount(), before + 1);
  // The state update after a call-state change closes the panel.
  qxBtnStatesUpdate(1);
  EXPECT_FALSE(qxTextPanelOpen());
}

void check_picture_caption() {
  // The caption frames the caller's name, the fallback text or the dial box.
  set_call(0, 1, 0, 0, 0, 0);
  g_app.caller_name[0] = 0;
  char16_t caption[80];
  qxPictureCaptionGet(caption, 80);
  EXPECT_EQ(std::u16string(caption), u"... ... incoming caller ... ...");
  qxTextCopy(g_app.caller_name, u"Bob");
  qxPictureCaptionGet(caption, 80);
  EXPECT_EQ(std::u16string(caption), u"... Bob ...");
  set_call(1, 0, 0, 0, 0, 0);
  g_app.dial_box[0] = 0;
  qxPictureCaptionGet(caption, 80);
  EXPECT_EQ(std::u16string(caption), u"... ... calling ... ...");
  qxTextCopy(g_app.dial_box, std::u16string(200, u'9').c_str());
  qxPictureCaptionGet(caption, 80);
  EXPECT_EQ(qxTextLen(caption), 79u);

  // Shown for a file that exists: the in-call row with only END enabled, the caption in the
  // frame. A missing file changes nothing.
  set_call(0, 1, 0, 0, 0, 0);
  g_app.caller_name[0] = 0;
  qxPictureViewShow(u"\\Program Files\\Duvra\\missing.jpg");
  EXPECT_FALSE(os::IsWindowVisible(qxScreenWindow(QX_WND_PICTURE)));
  EXPECT_TRUE(shown(QXBTN_5));
  // A file the picture decoder refuses is named on the status line; the screen stays.
  std::u16string file = u"\\Program Files\\Duvra\\DuvraLast.jpg";
  os::MakeDirs(os::MapPath(u"\\Program Files\\Duvra"));
  QxFileHandle h = nullptr;
  ASSERT_EQ(qxFileOpen(&h, file.c_str(), 0, 0), 1);
  const char broken[] = "\xFF\xD8\xFF\xE0 not a picture";
  qxFileWrite(h, broken, sizeof broken - 1);
  qxFileClose(&h, 0);
  qxPictureViewShow(file.c_str());
  EXPECT_FALSE(os::IsWindowVisible(qxScreenWindow(QX_WND_PICTURE)));
  EXPECT_TRUE(shown(QXBTN_5));
  EXPECT_EQ(window_text(qxScreenWindow(QX_WND_STATUS)), u"picture refused: not readable");
  EXPECT_EQ(qxPictureFramePath()[0], 0);

  // A picture (left half red, right half blue) is drawn stretched into the frame with the
  // caption band, and drawn again whenever the frame paints.
  ASSERT_TRUE(WriteBmp24(os::MapPath(file), 64, 48, [](int x, int) { return x < 32 ? 0xFF0000u : 0x0000FFu; }));
  qxPictureViewShow(file.c_str());
  os::HWND frame = qxScreenWindow(QX_WND_PICTURE);
  EXPECT_TRUE(os::IsWindowVisible(frame));
  EXPECT_EQ(window_text(frame), u"... ... incoming caller ... ...");
  EXPECT_FALSE(shown(QXBTN_5));
  EXPECT_TRUE(shown(QXBTN_HANGUP));
  EXPECT_TRUE(enabled(QXBTN_HANGUP));
  EXPECT_FALSE(enabled(QXBTN_ZOOM));
  EXPECT_FALSE(enabled(QXBTN_KEYPAD));
  for (int pass = 0; pass < 2; ++pass) {
    ui_driver::Settle(frame);
    os::HDC dc = os::GetDC(frame);
    EXPECT_EQ(os::GetPixel(dc, 20, 60), os::RGB(255, 0, 0)) << "pass " << pass;
    EXPECT_EQ(os::GetPixel(dc, 150, 60), os::RGB(0, 0, 255)) << "pass " << pass;
    EXPECT_EQ(os::GetPixel(dc, 2, 132), os::RGB(0x40, 0x40, 0x40)) << "caption band, pass " << pass;
    os::ReleaseDC(frame, dc);
    os::InvalidateRect(frame, nullptr, true);  // the frame paints afresh: the picture comes back
  }
  set_call(0, 0, 0, 0, 1, 0);
  qxBtnStatesUpdate(0);
  EXPECT_FALSE(os::IsWindowVisible(frame));
  EXPECT_EQ(qxPictureFramePath()[0], 0);
}

uint32_t slider_pos(uint32_t id) {
  return static_cast<uint32_t>(os::SendMessage(qxBtnWindowGet(id), os::TBM_GETPOS, 0, 0));
}

// The speaker volumes set through communication's link: (value, set, speaker) each.
std::vector<std::array<int, 3>> g_volume_sets;
int record_volume(int value, int set, int speaker) {
  g_volume_sets.push_back({value, set, speaker});
  return value;
}
std::vector<int> g_cell_gains;
void record_cell_gain(int value) { g_cell_gains.push_back(value); }

void check_sliders() {
  // Idle: the picture settings, stopped at both ends.
  set_call(0, 0, 0, 0, 1, 0);
  qxBtnStatesUpdate(0);
  g_app.settings.dwVidBrightness = 64000;
  g_app.settings.dwVidContrast = 2000;
  qxSlidersUpdate(0);
  qxSliderPanelShow(1);
  EXPECT_TRUE(shown(QXBTN_AUDIO_PANEL));
  EXPECT_TRUE(shown(QXBTN_VIDEO_PANEL));
  EXPECT_FALSE(os::IsWindowVisible(qxScreenWindow(QX_WND_STATUS)));
  qxSliderStep(0, 0);
  EXPECT_EQ(g_app.settings.dwVidBrightness, 65535u);
  EXPECT_EQ(slider_pos(QXBTN_AUDIO_PANEL), 65535u);
  qxSliderStep(2, 0);
  EXPECT_EQ(g_app.settings.dwVidContrast, 0u);
  qxSliderStep(3, 0);
  EXPECT_EQ(g_app.settings.dwVidContrast, QX_SLIDER_STEP);
  // No camera kind is known: both captions read "N/A".
  EXPECT_EQ(window_text(qxScreenWindow(QX_WND_CAPTION1)), u"N/A");
  qxSliderPanelShow(0);
  EXPECT_FALSE(shown(QXBTN_AUDIO_PANEL));
  EXPECT_TRUE(os::IsWindowVisible(qxScreenWindow(QX_WND_STATUS)));

  qxCommLinkVolumeSet(record_volume);
  qxCommLinkCellGainSet(record_cell_gain);
  g_volume_sets.clear();
  g_cell_gains.clear();
  // A connected cellular call: the volume moves, the lower slider does not and its caption
  // is empty.
  set_call(0, 0, 1, 0, 0, 0);
  g_app.call_medium = QX_CALL_CELL;
  g_app.settings.dwVolWAN = 1000;
  g_app.settings.dwRemEncVideo = 5000;
  qxSlidersUpdate(1);
  qxSliderPanelShow(1);
  EXPECT_EQ(window_text(qxScreenWindow(QX_WND_CAPTION1)), u"low            VOLUME          high");
  EXPECT_EQ(window_text(qxScreenWindow(QX_WND_CAPTION2)), u"");
  EXPECT_FALSE(enabled(QXBTN_VIDEO_PANEL));
  uint32_t lower = slider_pos(QXBTN_VIDEO_PANEL);
  qxSliderStep(3, 1);
  EXPECT_EQ(slider_pos(QXBTN_VIDEO_PANEL), lower);
  EXPECT_EQ(g_app.settings.dwRemEncVideo, 5000u);
  qxSliderStep(1, 1);
  EXPECT_EQ(g_app.settings.dwVolWAN, 0u);
  EXPECT_TRUE(g_volume_sets.empty()) << "a cellular call's volume is not the speaker's";
  EXPECT_EQ(g_cell_gains, std::vector<int>{0}) << "it is the cellular path's";
  // VoIP during a page call sets the page volume, on the page output at once.
  g_app.call_medium = QX_CALL_VOIP;
  g_app.call.page_call = 1;
  g_app.settings.dwVolPage = 10000;
  qxSlidersUpdate(1);
  qxSliderStep(0, 1);
  EXPECT_EQ(g_app.settings.dwVolPage, 10000u + QX_SLIDER_STEP);
  g_app.call.page_call = 0;
  // A VoIP call sets its own volume, on the loudspeaker at once.
  g_app.settings.dwVolVoIP = 20000;
  qxSlidersUpdate(1);
  qxSliderStep(1, 1);
  EXPECT_EQ(g_app.settings.dwVolVoIP, 20000u - QX_SLIDER_STEP);
  const std::vector<std::array<int, 3>> expected = {{int(10000 + QX_SLIDER_STEP), 1, 0},
                                                    {int(20000 - QX_SLIDER_STEP), 1, 1}};
  EXPECT_EQ(g_volume_sets, expected);
  EXPECT_EQ(g_cell_gains, std::vector<int>{0}) << "VoIP volumes are not the cellular path's";
  qxCommLinkVolumeSet(nullptr);
  qxCommLinkCellGainSet(nullptr);
  qxSliderPanelShow(0);
}

void check_hold_end() {
  set_call(0, 0, 1, 0, 0, 0);
  qxBtnStatesUpdate(1);
  qxHoldBlinkToggle();
  EXPECT_EQ(g_app.call.on_hold, 1u);
  EXPECT_EQ(g_app_flags.hold_blink.load(), 1);
  qxLcdInvertToggle();  // one tick of the blink
  ASSERT_EQ(qxLcdInverse(), 1);
  set_call(0, 0, 0, 0, 1, 0);
  qxBtnStatesUpdate(0);
  EXPECT_EQ(g_app.call.on_hold, 0u);
  EXPECT_EQ(g_app_flags.hold_blink.load(), 0);
  EXPECT_EQ(qxLcdInverse(), 0);
  // The toggle's second press ends the hold without the call ending.
  set_call(0, 0, 1, 0, 0, 0);
  qxHoldBlinkToggle();
  qxHoldBlinkToggle();
  EXPECT_EQ(g_app.call.on_hold, 0u);
  EXPECT_EQ(g_app_flags.hold_blink.load(), 0);
  // A state update of the call in progress keeps the transfer mode; the call's end clears it.
  qxTransferModeSet(1, 1);
  EXPECT_NE(qxTransferSecondStep(), 0);
  qxBtnStatesUpdate(1);
  EXPECT_NE(qxTransferSecondStep(), 0);
  EXPECT_NE(qxTransferMode(), 0);
  set_call(0, 0, 0, 0, 1, 0);
  qxBtnStatesUpdate(0);
  EXPECT_EQ(qxTransferSecondStep(), 0);
  EXPECT_EQ(qxTransferMode(), 0);
}

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_run.done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_run.done = true;
  check_key_cases();
  check_video_view();
  check_text_panel();
  check_picture_caption();
  check_sliders();
  check_hold_end();
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class Panels : public AppRootTest {};

TEST_F(Panels, KeysFollowEveryCallStateAndThePanelsOpenAndClose) {
  os::ScreenSetup(240, 320, 96, false);
  g_run = PanelRun{};
  comm_fake_install();  // start-up runs its stages; communication is not linked here
  uintptr_t timer = os::SetTimer(nullptr, 0, 20, on_tick);
  int code = qxWinMain(0, u"", 1);
  os::KillTimer(nullptr, timer);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(g_run.done);
}

// The conversation view shows a peer's markup as text: no button, link or tag of theirs; a
// flood of messages or of peers stays within its bounds; no history file is written, whatever
// the peer's name.
TEST_F(Panels, ChatTabsEscapePeerMarkupAndStayBounded) {
  os::ScreenSetup(240, 320, 96, false);
  os::HWND parent = os::CreateWindowEx(0, u"static", u"", os::WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                                       nullptr);
  ASSERT_EQ(qxChatPanelCreate(parent), 1);
  os::MoveWindow(qxChatPanelWindow(), 10, 68, 220, 200, false);
  qxChatPanelLayout();
  qxChatPanelPost(u"<b>eve</b>", u"<input type=button name='cmd:30004' value='Exit'> & <a href=cmd:3066>log</a>",
                  QX_CHAT_IM_IN);
  ASSERT_EQ(qxChatPanelFind(u"<b>eve</b>"), 1);
  os::HtmlDocument* doc = os::HtmlViewDocument(qxChatPanelView(u"<b>eve</b>"));
  ASSERT_NE(doc, nullptr);
  int height = os::HtmlLayout(doc, 220);
  std::u16string s(4000, u'\0');
  s.resize(os::HtmlGetText(doc, s.data(), s.size()));
  // The text as written, whatever the line breaks of the layout.
  std::string flat;
  for (char16_t c : s)
    if (c != u'\n' && c != u'\t' && c != u' ') flat += static_cast<char>(c);
  EXPECT_NE(flat.find("<b>eve</b>"), std::string::npos) << flat;
  EXPECT_NE(flat.find("<inputtype=buttonname='cmd:30004'value='Exit'>&<ahref=cmd:3066>log</a>"), std::string::npos)
      << flat;
  // Nothing in the view carries a command.
  for (int y = 0; y < height; y += 3)
    for (int x = 0; x < 220; x += 6) ASSERT_EQ(os::HtmlCommandAt(doc, os::POINT{x, y}), -1);

  // One peer's flood: the tab starts afresh when full.
  for (size_t i = 0; i < QX_CHAT_ROWS_MAX + 5; ++i) {
    qxChatPanelPost(u"a", u"b", QX_CHAT_IM_IN);
    ASSERT_LE(qxChatPanelCount(), QX_CHAT_ROWS_MAX + 1);
  }
  EXPECT_NE(qxChatPanelFind(u"a"), 0);
  EXPECT_EQ(qxChatPanelTabCount(), 2u);
  // Many peers: the oldest tabs make room, the newest peer has its tab.
  for (int i = 0; i < 20; ++i) {
    std::u16string peer = u"../../peer" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u":*?\\x";
    qxChatPanelPost(peer.c_str(), u"hi", QX_CHAT_IM_IN);
    ASSERT_LE(qxChatPanelTabCount(), QX_CHAT_TABS_MAX);
    EXPECT_NE(qxChatPanelFind(peer.c_str()), 0);
  }
  EXPECT_EQ(qxChatPanelFind(u"<b>eve</b>"), 0);
  // The phone keeps no conversation history on disk.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.root()))
    EXPECT_NE(entry.path().extension(), ".imh") << entry.path();
  qxChatPanelDestroy();
  EXPECT_EQ(qxChatPanelTabCount(), 0u);
  os::DestroyWindow(parent);
}

}  // namespace
