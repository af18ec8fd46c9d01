// The real window: headless without a display; under a private Xvfb the presented
// picture is on the X screen (read back with ImageMagick's import), and real X input
// from xdotool arrives as virtual keys and mouse points in screen pixels; the wait cursor is
// shown over the window; no GL driver is loaded for it.
#include "os/display/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "os/gdi/gdi.h"
#include "os/user/cursor.h"
#include "tests/support/xvfb.h"
#include "tests/support/need.h"

namespace {

using namespace os;
using duvra_test::RunProgram;
using Clock = std::chrono::steady_clock;

// Each call after a refused open has to cope with having no window: present and close must simply
// return, and pump must report 0 even with a null handler.
TEST(DisplayHeadless, WithoutADisplayNothingOpensAndNothingFails) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(DisplayOpen(240, 320, u"Duvra"));
  EXPECT_FALSE(DisplayIsOpen());
  // A surface needs no display, so it can be made after the open was refused. The test still owns
  // it after DisplayPresent and destroys it at the end.
  Surface* s = CreateSurface(240, 320, 96, 96);
  DisplayPresent(s, nullptr);
  EXPECT_EQ(DisplayPump(nullptr, nullptr), 0);
  DisplayClose();
  DestroySurface(s);
  // Forced headless even with a display named.
  setenv("DISPLAY", ":9999", 1);
  setenv("DUVRA_HEADLESS", "1", 1);
  EXPECT_FALSE(DisplayOpen(240, 320, u"Duvra"));
  // The environment belongs to the whole process. Left set, this variable would keep the windows
  // of later tests in the same binary from opening.
  unsetenv("DUVRA_HEADLESS");
  unsetenv("DISPLAY");
}

TEST(DisplayKeys, SdlKeysBecomeVirtualKeys) {
  // The key is SDL's layout-dependent keycode and the scancode its physical position. SDL names
  // letters in lower case while virtual keys use upper case, so 'a' must come out as 'A'. Left
  // shift gives the general shift code, and an expected 0 means that the key has no virtual key.
  struct Case {
    int32_t key, scancode;
    uint32_t vk;
  } cases[] = {
      {'a', SDL_SCANCODE_A, 'A'},           {'z', SDL_SCANCODE_Z, 'Z'},
      {'0', SDL_SCANCODE_0, '0'},           {'9', SDL_SCANCODE_9, '9'},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, 0x0D}, {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0x08},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0x1B}, {SDLK_LEFT, SDL_SCANCODE_LEFT, 0x25},
      {SDLK_DOWN, SDL_SCANCODE_DOWN, 0x28}, {SDLK_F1, SDL_SCANCODE_F1, 0x70},
      {SDLK_F12, SDL_SCANCODE_F12, 0x7B},   {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 0x10},
      {SDLK_PERIOD, SDL_SCANCODE_PERIOD, 0xBE}, {SDLK_KP_5, SDL_SCANCODE_KP_5, 0x65},
      {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(DisplayVirtualKey(k.key, k.scancode), k.vk) << k.key;
}

// Gathers input in order of arrival. The handler is static because DisplayPump takes a plain
// function and a context pointer; that context must point to a Collected, since the cast is
// unchecked.
struct Collected {
  std::vector<DisplayInput> inputs;
  static void Handler(void* context, const DisplayInput& in) {
    static_cast<Collected*>(context)->inputs.push_back(in);
  }
};

class DisplayUnderX : public ::testing::Test {
 protected:
  // The order matters: the server has to be running and exported before DisplayOpen connects, and
  // the window can be searched for by its title only after that. An ASSERT here ends SetUp, and
  // the test body is then not run.
  void SetUp() override {
    DUVRA_NEED_PROGRAM("Xvfb");
    DUVRA_NEED_PROGRAM("xdotool");
    server_ = std::make_unique<duvra_test::Xvfb>(640, 480);
    ASSERT_TRUE(server_->ok());
    server_->Export();
    ASSERT_TRUE(DisplayOpen(240, 320, u"Duvra display test"));
    window_ = FindWindow();
    ASSERT_FALSE(window_.empty());
  }
  void TearDown() override {
    // The window goes first, while its X server is still there to take the closing requests.
    DisplayClose();
    server_.reset();
  }

  // The X window of the display, once it is mapped; pumps while waiting.
  std::string FindWindow() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      // Without the pump the window's own events would go unserved during the wait for it to be
      // mapped.
      DisplayPump(nullptr, nullptr);
      std::string out;
      // xdotool prints one window id per line and the first is taken, so "123\n124\n" gives "123".
      // Without a newline, find returns npos and substr keeps the whole text.
      if (RunProgram({"xdotool", "search", "--onlyvisible", "--name", "Duvra display test"},
                     server_->display(), &out) == 0 && !out.empty())
        return out.substr(0, out.find('\n'));
    }
    return "";
  }

  // The window's position on the X screen.
  POINT Origin() {
    std::string out;
    RunProgram({"xdotool", "getwindowgeometry", "--shell", window_}, server_->display(), &out);
    // The -1 survives if xdotool fails or prints no position, which lets callers check x before
    // they index a screenshot with it.
    POINT p{-1, -1};
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // With start position 0, rfind only matches at the beginning of the line. "X=200" passes,
      // and atoi reads on from index 2 to give 200.
      if (line.rfind("X=", 0) == 0) p.x = std::atoi(line.c_str() + 2);
      if (line.rfind("Y=", 0) == 0) p.y = std::atoi(line.c_str() + 2);
    }
    return p;
  }

  // The X screen read back through ImageMagick.
  Surface* Screenshot() {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array. Only
    // the name is needed, hence the close: import opens the file itself.
    char path[] = "/tmp/duvra-x-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return nullptr;
    close(fd);
    // The temporary name has no extension, so the prefix tells ImageMagick which format to write.
    std::string target = std::string("png:") + path;
    Surface* s = nullptr;
    if (RunProgram({"import", "-window", "root", target}, server_->display()) == 0)
      s = LoadSurfacePng(path);
    // Removed whether or not import succeeded. The caller owns the returned surface and gets null
    // on failure.
    unlink(path);
    return s;
  }

  // Pumps until pred holds or 10 s pass.
  template <typename Pred>
  bool PumpUntil(Collected* c, Pred pred) {
    // The predicate runs after each pump, so it sees the input just collected in c. The short
    // sleep keeps the loop from using a whole core.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      DisplayPump(&Collected::Handler, c);
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::unique_ptr<duvra_test::Xvfb> server_;
  // The X window id, kept as the text xdotool printed because it is only handed back to xdotool as
  // an argument.
  std::string window_;
};

// Four quadrants of distinct colours.
Surface* Quadrants() {
  // Red and green on top, blue and yellow below: a flipped picture or swapped colour channels
  // would show up in the samples. The stride counts pixels, not bytes, and the caller destroys the
  // surface.
  Surface* s = CreateSurface(240, 320, 96, 96);
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x)
      s->pixels[y * s->stride + x] =
          y < 160 ? (x < 120 ? 0xFF0000u : 0x00FF00u) : (x < 120 ? 0x0000FFu : 0xFFFF00u);
  return s;
}

// Takes window coordinates: with the window at (200, 80), the point (60, 80) is read from column
// 260, row 160. The mask drops the top byte, so alpha plays no part in comparisons. The point must
// lie inside the screenshot, as nothing is checked here.
uint32_t ScreenAt(const Surface* s, POINT origin, int x, int y) {
  return s->pixels[(origin.y + y) * s->stride + origin.x + x] & 0xFFFFFF;
}

TEST_F(DisplayUnderX, PresentedPictureIsOnTheScreen) {
  Surface* picture = Quadrants();
  DisplayPresent(picture, nullptr);
  POINT o = Origin();
  ASSERT_GE(o.x, 0);
  bool seen = false;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // The X server draws in its own time, so one early screenshot proves nothing; new ones are taken
  // until the colours appear.
  while (!seen && Clock::now() < deadline) {
    DisplayPump(nullptr, nullptr);
    Surface* shot = Screenshot();
    ASSERT_NE(shot, nullptr);
    // The samples are the centres of the 120 by 160 quadrants, well away from their borders.
    seen = ScreenAt(shot, o, 60, 80) == 0xFF0000u && ScreenAt(shot, o, 180, 80) == 0x00FF00u &&
           ScreenAt(shot, o, 60, 240) == 0x0000FFu && ScreenAt(shot, o, 180, 240) == 0xFFFF00u;
    DestroySurface(shot);
  }
  EXPECT_TRUE(seen);
  // Only the dirty part is replaced.
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x) picture->pixels[y * picture->stride + x] = 0xFFFFFF;
  // The whole picture is white by now, but this covers just the top left quadrant. Green still
  // showing at (180, 80) proves that the rest was not sent.
  RECT dirty{0, 0, 120, 160};
  DisplayPresent(picture, &dirty);
  // No pump comes before this shot, so a present on the window's own thread has to reach the
  // screen by itself.
  Surface* shot = Screenshot();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(ScreenAt(shot, o, 60, 80), 0xFFFFFFu);
  EXPECT_EQ(ScreenAt(shot, o, 180, 80), 0x00FF00u);
  DestroySurface(shot);
  DestroySurface(picture);
}

// The picture goes to X through the window's own surface: no GL driver is loaded for it
// (a software GL brings its compiler and threads, seconds of a start on a busy machine), and
// the window is not replaced by a GL-capable one after it was shown.
TEST_F(DisplayUnderX, NoGlDriverIsLoadedForTheWindow) {
  Surface* picture = Quadrants();
  // Presenting and pumping come first, so that a library loaded on the first drawing is already
  // mapped when the list is read.
  DisplayPresent(picture, nullptr);
  DisplayPump(nullptr, nullptr);
  DestroySurface(picture);
  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps.good());
  std::vector<std::string> gl;
  std::string line;
  for (int i = 0; i < 200000 && std::getline(maps, line); ++i) {
    // The path is the last field of a maps line. If there is no space, npos + 1 wraps to 0 and the
    // whole line is kept; min keeps the start within the string.
    const std::string file = line.substr(std::min(line.size(), line.find_last_of(' ') + 1));
    const std::string name = file.substr(std::min(file.size(), file.find_last_of('/') + 1));
    const bool driver = name.rfind("libGL", 0) == 0 || name.rfind("libEGL", 0) == 0 ||
                        name.rfind("libLLVM", 0) == 0 || name.find("_dri.so") != std::string::npos;
    // A library is mapped in several pieces, each with its own line, so a name already noted is
    // passed over.
    if (driver && std::find(gl.begin(), gl.end(), name) == gl.end()) gl.push_back(name);
  }
  EXPECT_TRUE(gl.empty()) << "loaded: " << ::testing::PrintToString(gl);
}

TEST_F(DisplayUnderX, PictureFromAnotherThreadIsShownByThePump) {
  Surface* picture = Quadrants();
  std::thread painter([picture] { DisplayPresent(picture, nullptr); });
  // Joining first makes sure the picture has been handed over before the pump that must show it.
  painter.join();
  DisplayPump(nullptr, nullptr);
  POINT o = Origin();
  Surface* shot = Screenshot();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(ScreenAt(shot, o, 180, 240), 0xFFFF00u);
  DestroySurface(shot);
  DestroySurface(picture);
}

TEST_F(DisplayUnderX, TheWaitCursorIsShownOverTheWindow) {
  const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW), wait = LoadCursor(nullptr, IDC_WAIT);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(LoadCursor(nullptr, 32650), nullptr) << "only the system's arrow and wait cursors";
  EXPECT_EQ(LoadCursor(reinterpret_cast<HINSTANCE>(1), IDC_WAIT), nullptr);
  EXPECT_EQ(DisplayCursorShown(), 0);
  // SetCursor returns the cursor it replaces, so this also shows that the arrow was current at the
  // start. DisplayCursorShown gives 0 for the arrow and 1 for the wait cursor.
  EXPECT_EQ(SetCursor(wait), arrow);
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_EQ(DisplayCursorShown(), 1);
  EXPECT_EQ(SetCursor(arrow), wait);
  EXPECT_EQ(DisplayCursorShown(), 0);
  // Set from another thread: the window's thread shows it at its next pump.
  std::thread busy([wait] { SetCursor(wait); });
  busy.join();
  EXPECT_EQ(GetCursor(), wait);
  // GetCursor already reports the new cursor, yet the window still shows the old one: a call from
  // another thread only records the change until this thread pumps.
  EXPECT_EQ(DisplayCursorShown(), 0);
  DisplayPump(nullptr, nullptr);
  EXPECT_EQ(DisplayCursorShown(), 1);
  SetCursor(arrow);
  EXPECT_EQ(DisplayCursorShown(), 0);
}

TEST_F(DisplayUnderX, RealClicksAndKeysArriveInScreenTerms) {
  POINT o = Origin();
  ASSERT_GE(o.x, 0);
  Collected c;
  // The --sync option waits for the pointer to arrive before the click. The two offsets differ, so
  // swapped coordinates would be noticed.
  ASSERT_EQ(RunProgram({"xdotool", "mousemove", "--sync", std::to_string(o.x + 37),
                        std::to_string(o.y + 211), "click", "1"},
                       server_->display()),
            0);
  auto has = [&c](DisplayInput::Kind kind) {
    for (const DisplayInput& in : c.inputs)
      if (in.kind == kind) return true;
    return false;
  };
  // The release comes last, so once it is there the press has been collected too.
  ASSERT_TRUE(PumpUntil(&c, [&] { return has(DisplayInput::MouseUp); }));
  for (const DisplayInput& in : c.inputs) {
    if (in.kind == DisplayInput::MouseDown || in.kind == DisplayInput::MouseUp) {
      EXPECT_EQ(in.point.x, 37);
      EXPECT_EQ(in.point.y, 211);
      EXPECT_EQ(in.button, 1);
    }
  }
  c.inputs.clear();
  // X sends key events to the window that has the focus, so it is set explicitly before typing.
  ASSERT_EQ(RunProgram({"xdotool", "windowfocus", "--sync", window_}, server_->display()), 0);
  ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "20", "b7"}, server_->display()), 0);
  ASSERT_EQ(RunProgram({"xdotool", "key", "Return"}, server_->display()), 0);
  std::vector<uint32_t> downs;
  ASSERT_TRUE(PumpUntil(&c, [&] {
    // The inputs pile up across polls and are scanned from the start each time; without this
    // clear, earlier keys would be counted again.
    downs.clear();
    for (const DisplayInput& in : c.inputs)
      if (in.kind == DisplayInput::KeyDown) downs.push_back(in.virtual_key);
    return downs.size() >= 3;
  }));
  EXPECT_EQ(downs, (std::vector<uint32_t>{'B', '7', 0x0D}));
}

}  // namespace
