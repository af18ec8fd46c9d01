// The phone starts headless to its main screen at the three screen shapes and shuts down in
// order without communication. Each shape's screen is compared with its reviewed screenshot
// in tests/data/app (a missing one is written there for review and the test fails).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/entry.h"
#include "app/lcd.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/gdi/gdi.h"
#include "os/registry/registry.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/comm_fake.h"

namespace {

struct Seen {
  bool done = false;
  std::u16string status, dialbox, title;
  bool talk_enabled = false, text_enabled = true, star_visible = false, dot_visible = true;
  std::string png;
  // When set: once the screen is saved, the whole window is painted again (the background
  // decoded for the first paints has been let go by then) and saved here too.
  std::string repainted_png;
  int repaint_stage = 0;
};
Seen g_seen;

std::u16string text_of(os::HWND w) {
  char16_t buffer[300] = {};
  if (w != nullptr) os::GetWindowText(w, buffer, 300);
  return buffer;
}

// Runs on the entry's thread: once start-up has ended and everything is painted (timers
// come after paint), records what the screen shows, saves it and closes the phone.
void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_seen.done && !g_seen.repainted_png.empty() && g_seen.repaint_stage < 2) {
    if (g_seen.repaint_stage++ == 0) {
      os::InvalidateRect(g_app.main_window, nullptr, true);
      return;
    }
    os::ScreenUpdate();
    os::SaveWindowPng(g_app.main_window, g_seen.repainted_png.c_str());
    os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
    return;
  }
  if (g_seen.done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_seen.done = true;
  g_seen.status = text_of(qxScreenWindow(QX_WND_STATUS));
  g_seen.dialbox = text_of(qxScreenWindow(QX_WND_DIALBOX));
  g_seen.title = text_of(g_app.main_window);
  g_seen.talk_enabled = os::IsWindowEnabled(qxBtnWindowGet(QXBTN_TALK));
  g_seen.text_enabled = os::IsWindowEnabled(qxBtnWindowGet(QXBTN_END));
  g_seen.star_visible = os::IsWindowVisible(qxBtnWindowGet(QXBTN_STAR));
  g_seen.dot_visible = os::IsWindowVisible(qxBtnWindowGet(QXBTN_DOT));
  os::ScreenUpdate();
  os::SaveWindowPng(g_app.main_window, g_seen.png.c_str());
  if (g_seen.repainted_png.empty()) os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

// Pixels that differ between two PNG files; -1 when either cannot be read or sizes differ.
long differing_pixels(const std::string& a, const std::string& b) {
  os::Surface* sa = os::LoadSurfacePng(a.c_str());
  os::Surface* sb = os::LoadSurfacePng(b.c_str());
  long diff = -1;
  if (sa != nullptr && sb != nullptr && sa->width == sb->width && sa->height == sb->height) {
    diff = 0;
    for (int y = 0; y < sa->height; ++y)
      for (int x = 0; x < sa->width; ++x)
        if ((sa->pixels[y * sa->stride + x] & 0xFFFFFF) != (sb->pixels[y * sb->stride + x] & 0xFFFFFF)) ++diff;
  }
  if (sa) os::DestroySurface(sa);
  if (sb) os::DestroySurface(sb);
  return diff;
}

class MainScreen : public AppRootTest {
 protected:
  void run(int width, int height, int dpi, const char* oem, const char* name, bool repaint = false) {
    // The device name comes from the environment; the fixture puts it back when the test
    // ends, so a device chosen here is not carried into a later test of the same process.
    temp_.SetEnv("DUVRA_DEVICE_OEM", oem);
    os::ScreenSetup(width, height, dpi, false);
    g_seen = Seen{};
    g_seen.png = dir_ + "/" + name;
    if (repaint) g_seen.repainted_png = dir_ + "/repainted_" + name;
    comm_fake_install();  // start-up runs its stages; communication is not linked here
    AccountPreset();
    uintptr_t timer = os::SetTimer(nullptr, 0, 50, on_tick);
    int code = qxWinMain(0, u"", 1);
    os::KillTimer(nullptr, timer);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(g_seen.done);
    EXPECT_EQ(comm_fake().starts, 1);
    EXPECT_EQ(comm_fake().stops, 1) << "the shutdown stops communication";
    EXPECT_EQ(g_seen.title, u"Zenvaro Duvra\u2122");
    EXPECT_EQ(g_seen.dialbox, u"Zenvaro");
    EXPECT_EQ(g_seen.status, u"registration pending or failed");
    EXPECT_TRUE(g_seen.talk_enabled);
    EXPECT_FALSE(g_seen.text_enabled);
    EXPECT_TRUE(g_seen.star_visible);
    EXPECT_FALSE(g_seen.dot_visible);
    // Orderly shutdown: the window and its controls are gone, the settings were saved.
    EXPECT_FALSE(os::IsWindow(g_app.main_window));
    EXPECT_EQ(qxBtnWindowGet(QXBTN_5), nullptr);
    EXPECT_EQ(os::RegGetDword(os::HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwLcdColor", 99),
              g_app.settings.dwLcdColor);

    std::string reference = std::string(DUVRA_SOURCE_DIR) + "/tests/data/app/" + name;
    if (!std::filesystem::exists(reference)) {
      std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
      std::filesystem::copy_file(g_seen.png, reference);
      FAIL() << "new screenshot written for review: " << reference;
    }
    EXPECT_EQ(differing_pixels(g_seen.png, reference), 0) << "screen differs from " << reference
                                                          << "; this run's picture: " << g_seen.png;
    if (repaint) {
      EXPECT_EQ(g_seen.repaint_stage, 2);
      EXPECT_EQ(differing_pixels(g_seen.repainted_png, reference), 0)
          << "the screen painted again differs from " << reference << "; its picture: " << g_seen.repainted_png;
    }
  }
};

TEST_F(MainScreen, PortraitStartsToTheMainScreenAndClosesInOrder) {
  run(240, 320, 96, nullptr, "main_portrait.png");
}

TEST_F(MainScreen, LandscapeStartsToTheMainScreen) { run(320, 240, 96, nullptr, "main_landscape.png"); }

// The skin's background is decoded only while paints use it: a later paint of the whole
// window decodes it again and draws the same screen.
TEST_F(MainScreen, TheWholeScreenPaintedAgainLaterIsTheSame) {
  run(240, 320, 96, nullptr, "main_portrait.png", true);
}

TEST_F(MainScreen, Model37StartsToTheMainScreen) {
  run(240, 240, 96, "hp iPAQ hw6915", "main_model37.png");
}

TEST_F(MainScreen, HighDpiPortraitScalesEverything) { run(480, 640, 192, nullptr, "main_portrait_192.png"); }

}  // namespace
