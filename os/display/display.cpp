// The real window (see display.h): an SDL2 window with a renderer and one streaming
// texture the size of the screen. The renderer's logical size is the screen's, so SDL
// scales the picture to the window and the mouse back to screen pixels.
//
// SDL2 is bound by name when a window is first opened, not linked: a headless phone never
// loads it and the forty-odd libraries it brings (about 4.7 MB resident). Without it no
// window opens and the system runs headless.
#include "os/display/display.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/gdi/gdi.h"
#include "os/kernel/system_library.h"
#include "os/kernel/text.h"

namespace os {

namespace {

// The SDL2 functions used here, bound by name.
struct SdlApi {
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
  decltype(&SDL_CreateWindow) CreateWindow;
  decltype(&SDL_DestroyWindow) DestroyWindow;
  decltype(&SDL_CreateRenderer) CreateRenderer;
  decltype(&SDL_DestroyRenderer) DestroyRenderer;
  decltype(&SDL_RenderSetLogicalSize) RenderSetLogicalSize;
  decltype(&SDL_CreateTexture) CreateTexture;
  decltype(&SDL_DestroyTexture) DestroyTexture;
  decltype(&SDL_UpdateTexture) UpdateTexture;
  decltype(&SDL_RenderClear) RenderClear;
  decltype(&SDL_RenderCopy) RenderCopy;
  decltype(&SDL_RenderPresent) RenderPresent;
  decltype(&SDL_PollEvent) PollEvent;
  decltype(&SDL_CreateSystemCursor) CreateSystemCursor;
  decltype(&SDL_SetCursor) SetCursor;
};

// The bound library, loaded once by the first open that finds a display; null when it is
// missing or lacks one of the functions. Everything past a successful open uses it.
const SdlApi* Sdl() {
  static const SdlApi* api = []() -> const SdlApi* {
    static SdlApi a{};
    SystemLibrary lib;
    lib.Open({"libSDL2-2.0.so.0"});
    lib.Bind(a.SetHint, "SDL_SetHint");
    lib.Bind(a.InitSubSystem, "SDL_InitSubSystem");
    lib.Bind(a.QuitSubSystem, "SDL_QuitSubSystem");
    lib.Bind(a.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
    lib.Bind(a.CreateWindow, "SDL_CreateWindow");
    lib.Bind(a.DestroyWindow, "SDL_DestroyWindow");
    lib.Bind(a.CreateRenderer, "SDL_CreateRenderer");
    lib.Bind(a.DestroyRenderer, "SDL_DestroyRenderer");
    lib.Bind(a.RenderSetLogicalSize, "SDL_RenderSetLogicalSize");
    lib.Bind(a.CreateTexture, "SDL_CreateTexture");
    lib.Bind(a.DestroyTexture, "SDL_DestroyTexture");
    lib.Bind(a.UpdateTexture, "SDL_UpdateTexture");
    lib.Bind(a.RenderClear, "SDL_RenderClear");
    lib.Bind(a.RenderCopy, "SDL_RenderCopy");
    lib.Bind(a.RenderPresent, "SDL_RenderPresent");
    lib.Bind(a.PollEvent, "SDL_PollEvent");
    lib.Bind(a.CreateSystemCursor, "SDL_CreateSystemCursor");
    lib.Bind(a.SetCursor, "SDL_SetCursor");
    return lib.Finish() ? &a : nullptr;
  }();
  return api;
}

struct State {
  std::mutex lock;  // guards the pending picture
  bool open = false;
  std::thread::id owner;
  int width = 0;
  int height = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  // A picture presented from another thread, shown by the owner's next pump.
  std::vector<uint32_t> pending;
  bool pending_set = false;
  RECT pending_dirty;
  // The pointer's shape asked for (DisplayCursor) and the one the window shows; the owner
  // applies a change at its next pump when another thread asked for it.
  std::atomic<int> cursor{0};
  int cursor_shown = 0;
  SDL_Cursor* cursors[2] = {nullptr, nullptr};
};

State& S() {
  static State* state = new State();
  return *state;
}

bool Headless() {
  const char* forced = std::getenv("DUVRA_HEADLESS");
  if (forced && std::strcmp(forced, "1") == 0) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x11 && *x11) && !(wayland && *wayland);
}

RECT Clip(const RECT* dirty, int width, int height) {
  RECT all{0, 0, width, height};
  if (!dirty) return all;
  RECT r{std::max(dirty->left, 0), std::max(dirty->top, 0), std::min(dirty->right, width),
         std::min(dirty->bottom, height)};
  if (r.left >= r.right || r.top >= r.bottom) return RECT{0, 0, 0, 0};
  return r;
}

// Copies rows of the area into the texture and shows the whole texture. Owner thread.
void Upload(const uint32_t* pixels, int stride, RECT area) {
  State& s = S();
  const SdlApi& sdl = *Sdl();
  if (area.right > area.left && area.bottom > area.top) {
    SDL_Rect r{area.left, area.top, area.right - area.left, area.bottom - area.top};
    const uint32_t* first = pixels + static_cast<ptrdiff_t>(area.top) * stride + area.left;
    sdl.UpdateTexture(s.texture, &r, first, stride * 4);
  }
  sdl.RenderClear(s.renderer);
  sdl.RenderCopy(s.renderer, s.texture, nullptr, nullptr);
  sdl.RenderPresent(s.renderer);
}

}  // namespace

uint32_t DisplayVirtualKey(int32_t key, int32_t scancode) {
  if (key >= 'a' && key <= 'z') return static_cast<uint32_t>(key - 'a' + 'A');
  if (key >= '0' && key <= '9') return static_cast<uint32_t>(key);
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
    return 0x70 + static_cast<uint32_t>(scancode - SDL_SCANCODE_F1);
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
    return 0x61 + static_cast<uint32_t>(scancode - SDL_SCANCODE_KP_1);
  switch (scancode) {
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 0x0D;
    case SDL_SCANCODE_BACKSPACE: return 0x08;
    case SDL_SCANCODE_TAB: return 0x09;
    case SDL_SCANCODE_ESCAPE: return 0x1B;
    case SDL_SCANCODE_SPACE: return 0x20;
    case SDL_SCANCODE_PAGEUP: return 0x21;
    case SDL_SCANCODE_PAGEDOWN: return 0x22;
    case SDL_SCANCODE_END: return 0x23;
    case SDL_SCANCODE_HOME: return 0x24;
    case SDL_SCANCODE_LEFT: return 0x25;
    case SDL_SCANCODE_UP: return 0x26;
    case SDL_SCANCODE_RIGHT: return 0x27;
    case SDL_SCANCODE_DOWN: return 0x28;
    case SDL_SCANCODE_INSERT: return 0x2D;
    case SDL_SCANCODE_DELETE: return 0x2E;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return 0x10;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return 0x11;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return 0x12;
    case SDL_SCANCODE_LGUI: return 0x5B;
    case SDL_SCANCODE_RGUI: return 0x5C;
    case SDL_SCANCODE_KP_0: return 0x60;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
    case SDL_SCANCODE_KP_PLUS: return 0x6B;
    case SDL_SCANCODE_KP_MINUS: return 0x6D;
    case SDL_SCANCODE_KP_PERIOD: return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    default: return 0;
  }
}

// Shows the pointer shape asked for, on the owner's thread while the window is open.
void ApplyCursor(State& s) {
  const int wanted = s.cursor.load();
  if (wanted == s.cursor_shown) return;
  const SdlApi& sdl = *Sdl();  // bound: the window is open
  SDL_Cursor*& shape = s.cursors[wanted];
  if (shape == nullptr) shape = sdl.CreateSystemCursor(wanted ? SDL_SYSTEM_CURSOR_WAIT : SDL_SYSTEM_CURSOR_ARROW);
  if (shape == nullptr) return;
  sdl.SetCursor(shape);
  s.cursor_shown = wanted;
}

bool DisplayOpen(int width, int height, const char16_t* title) {
  State& s = S();
  if (s.open || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  if (Headless()) return false;
  const SdlApi* bound = Sdl();
  if (bound == nullptr) return false;  // SDL2 is not present: headless
  const SdlApi& sdl = *bound;
  // The picture is small and drawn by us: SDL's own software renderer shows it without
  // loading a GL driver; the desktop may blank the screen as it likes.
  sdl.SetHint(SDL_HINT_RENDER_DRIVER, "software");
  sdl.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // SIGTERM and SIGINT are the program's own (they end it in order, without the question
  // the window's close button may bring): SDL is not to turn them into a close request.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only a real desktop counts as a display: SDL's off-screen drivers are not one.
  if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = sdl.GetCurrentVideoDriver();
  if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // The software renderer draws into the window's surface, which SDL by default backs with
  // a texture of an accelerated renderer when one exists: on X11 that loads the GL driver
  // (with a software GL, its compiler and threads) and replaces the window just shown with
  // a GL-capable one, so the window an outsider found first goes away. X11 takes the
  // surface itself (shared memory, or plain requests). Wayland has no such surface of its
  // own and keeps SDL's choice.
  if (std::strcmp(driver, "x11") == 0) sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::string name = title ? Narrow(std::u16string_view(title)) : std::string("Duvra");
  s.window = sdl.CreateWindow(name.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (s.window) s.renderer = sdl.CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (s.renderer) {
    sdl.RenderSetLogicalSize(s.renderer, width, height);
    s.texture = sdl.CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888,
                                  SDL_TEXTUREACCESS_STREAMING, width, height);
  }
  if (!s.texture) {
    if (s.renderer) sdl.DestroyRenderer(s.renderer);
    if (s.window) sdl.DestroyWindow(s.window);
    s.renderer = nullptr;
    s.window = nullptr;
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  s.width = width;
  s.height = height;
  s.owner = std::this_thread::get_id();
  // Start black rather than with whatever the texture held.
  std::vector<uint32_t> black(static_cast<size_t>(width) * height, 0);
  Upload(black.data(), width, RECT{0, 0, width, height});
  s.cursor_shown = 0;
  ApplyCursor(s);
  std::lock_guard<std::mutex> guard(s.lock);
  s.open = true;
  return true;
}

void DisplayCursor(int wait) {
  State& s = S();
  s.cursor = wait ? 1 : 0;
  std::unique_lock<std::mutex> guard(s.lock);
  if (!s.open || std::this_thread::get_id() != s.owner) return;
  guard.unlock();
  ApplyCursor(s);
}

int DisplayCursorShown() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.open ? s.cursor_shown : -1;
}

bool DisplayIsOpen() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().open;
}

void DisplayPresent(const Surface* surface, const RECT* dirty) {
  State& s = S();
  if (!surface || !surface->pixels) return;
  std::unique_lock<std::mutex> guard(s.lock);
  if (!s.open) return;
  int w = std::min(surface->width, s.width), h = std::min(surface->height, s.height);
  RECT area = Clip(dirty, w, h);
  if (std::this_thread::get_id() == s.owner) {
    guard.unlock();
    Upload(surface->pixels, surface->stride, area);
    return;
  }
  // Another thread: keep a copy of the whole screen with the changed part merged in.
  if (s.pending.empty()) s.pending.assign(static_cast<size_t>(s.width) * s.height, 0);
  for (int y = 0; y < h; ++y)
    std::copy(surface->pixels + static_cast<ptrdiff_t>(y) * surface->stride,
              surface->pixels + static_cast<ptrdiff_t>(y) * surface->stride + w,
              s.pending.begin() + static_cast<ptrdiff_t>(y) * s.width);
  if (s.pending_set && area.right > area.left) {
    s.pending_dirty = RECT{std::min(s.pending_dirty.left, area.left),
                           std::min(s.pending_dirty.top, area.top),
                           std::max(s.pending_dirty.right, area.right),
                           std::max(s.pending_dirty.bottom, area.bottom)};
  } else if (!s.pending_set) {
    s.pending_dirty = area;
  }
  s.pending_set = true;
}

// The video subsystem stays up for the rest of the process: a later open reuses it, and
// the libraries it loaded are not unloaded under their own bookkeeping.
void DisplayClose() {
  State& s = S();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.open) return;
    s.open = false;
    s.pending.clear();
    s.pending_set = false;
  }
  const SdlApi& sdl = *Sdl();  // bound: the window was open
  sdl.DestroyTexture(s.texture);
  sdl.DestroyRenderer(s.renderer);
  sdl.DestroyWindow(s.window);
  s.texture = nullptr;
  s.renderer = nullptr;
  s.window = nullptr;
}

int DisplayPump(DisplayInputHandler handler, void* context) {
  State& s = S();
  {
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.open || std::this_thread::get_id() != s.owner) return 0;
    if (s.pending_set) {
      std::vector<uint32_t> picture;
      picture.swap(s.pending);
      RECT area = s.pending_dirty;
      s.pending_set = false;
      guard.unlock();
      Upload(picture.data(), s.width, area);
    }
  }
  ApplyCursor(s);
  const SdlApi& sdl = *Sdl();  // bound: the window is open
  int handed = 0;
  SDL_Event e;
  // Bounded: at most this many events per pump, the rest wait for the next one.
  for (int i = 0; i < 256 && sdl.PollEvent(&e); ++i) {
    DisplayInput in;
    switch (e.type) {
      case SDL_QUIT:
        in.kind = DisplayInput::Quit;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        in.kind = e.type == SDL_KEYDOWN ? DisplayInput::KeyDown : DisplayInput::KeyUp;
        in.virtual_key = DisplayVirtualKey(e.key.keysym.sym, e.key.keysym.scancode);
        in.repeat = e.key.repeat != 0;
        if (!in.virtual_key) continue;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        in.kind = e.type == SDL_MOUSEBUTTONDOWN ? DisplayInput::MouseDown : DisplayInput::MouseUp;
        in.point = POINT{e.button.x, e.button.y};
        in.button = e.button.button == SDL_BUTTON_LEFT     ? 1
                    : e.button.button == SDL_BUTTON_MIDDLE ? 2
                    : e.button.button == SDL_BUTTON_RIGHT  ? 3
                                                           : 0;
        if (!in.button) continue;
        break;
      case SDL_MOUSEMOTION:
        in.kind = DisplayInput::MouseMove;
        in.point = POINT{e.motion.x, e.motion.y};
        break;
      case SDL_WINDOWEVENT:
        // Exposed or resized: show the last picture again.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          sdl.RenderClear(s.renderer);
          sdl.RenderCopy(s.renderer, s.texture, nullptr, nullptr);
          sdl.RenderPresent(s.renderer);
        }
        continue;
      default:
        continue;
    }
    // Points outside the screen (a letterboxed window) are kept inside it.
    in.point.x = std::clamp(in.point.x, 0, s.width - 1);
    in.point.y = std::clamp(in.point.y, 0, s.height - 1);
    ++handed;
    if (handler) handler(context, in);
  }
  return handed;
}

}  // namespace os
