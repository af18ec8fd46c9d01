// The screen: its size and dpi, the system metrics, and the screen composed from the
// top-level windows' surfaces (see window.h).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "os/display/display.h"
#include "os/gdi/gdi.h"
#include "os/user/window_internal.h"

namespace os {
namespace win {

void ComposeLocked();

bool ShownOnThisThread() {
  Guard lock(WinLock());
  return S().shown && S().display_thread == GetCurrentThreadId();
}

// Composes the changed part of the screen and shows it, once this thread has painted
// what it had to.
void PresentIfDue() {
  RECT dirty;
  const Surface* screen = nullptr;
  {
    Guard lock(WinLock());
    if (!S().shown || S().display_thread != GetCurrentThreadId()) return;
    if (Empty(S().screen_dirty) || NextToPaint(GetCurrentThreadId(), nullptr)) return;
    dirty = S().screen_dirty;
    ComposeLocked();
    screen = S().screen;
  }
  if (screen) DisplayPresent(screen, &dirty);
}

namespace {

// Asks the thread's main window to close: the first top-level window made on it that is not
// a pop-up (a splash screen shown during the start is one), else its first top-level window.
// false when it has none.
bool CloseMainWindowOf(DWORD thread) {
  HWND first = nullptr, first_overlapped = nullptr;
  {
    Guard lock(WinLock());
    for (auto& [serial, w] : S().windows) {
      if (w->parent || w->thread != thread || w->destroying) continue;
      if (!first) first = w->handle;
      if (!(w->style & WS_POPUP)) {
        first_overlapped = w->handle;
        break;
      }
    }
  }
  if (first_overlapped) first = first_overlapped;
  return first && PostMessage(first, WM_CLOSE, 0, 0);
}

// A termination signal (a service manager, kill, Ctrl-C in the terminal) is not the desktop's
// close button: nobody is there to answer a question, so the program is to end in order
// without one. The handler only counts the signal on an eventfd (all it may safely do); a
// watcher thread marks the request (TerminateRequested), ends the modal loops (a box waits
// for nobody), and asks the screen thread's main window to close. A start that has not made
// its main window yet (only a splash or a box is up) gets the request once the main window
// exists or finds the mark itself. Whatever happens, the process ends within
// kTerminateBoundMs of the first signal: when the orderly end has not come by then, or a
// second signal arrives, the signal's own action ends it. A program that shows no window
// within a second of the signal (nothing has started) is ended as the signal itself would.
// Handlers, unlike a blocked signal mask, do not pass on to the programs this one starts.
constexpr int kTerminateBoundMs = 20000;
std::atomic<int> g_terminate_fd{-1};
std::atomic<DWORD> g_terminate_thread{0};
std::atomic<int> g_terminate_signal{SIGTERM};
std::atomic<bool> g_terminate_requested{false};

void OnTerminateSignal(int signal_number) {
  const int saved = errno;
  g_terminate_signal = signal_number;
  const int fd = g_terminate_fd.load();
  if (fd >= 0) {
    const uint64_t one = 1;
    const ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
  }
  errno = saved;
}

[[noreturn]] void EndBySignal() {
  const int signal_number = g_terminate_signal.load();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

// Whether the thread has a top-level window, and whether one of them is not a pop-up.
void WindowsOf(DWORD thread, bool* any, bool* overlapped) {
  *any = *overlapped = false;
  Guard lock(WinLock());
  for (auto& [serial, w] : S().windows) {
    if (w->parent || w->thread != thread || w->destroying) continue;
    *any = true;
    if (!(w->style & WS_POPUP)) *overlapped = true;
  }
}

// Waits up to ms for another signal on fd; true when one came.
bool AnotherSignal(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, ms);
  if (r <= 0) return false;
  uint64_t count = 0;
  return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

// Waits for the first signal, then sees the request through (see above).
void WatchTerminateSignals(int fd) {
  for (;;) {
    uint64_t count = 0;
    const ssize_t n = ::read(fd, &count, sizeof count);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof count)) return;
    break;
  }
  g_terminate_requested = true;
  EndModalLoops();
  const DWORD thread = g_terminate_thread.load();
  constexpr int kStepMs = 100;
  bool asked = false;
  for (int spent = 0; spent < kTerminateBoundMs; spent += kStepMs) {
    if (!asked) {
      bool any = false, overlapped = false;
      WindowsOf(thread, &any, &overlapped);
      (void)any;
      if (overlapped) asked = CloseMainWindowOf(thread);
      // A box that opened after the request ends too.
      EndModalLoops();
    }
    if (AnotherSignal(fd, kStepMs)) break;
  }
  EndBySignal();
}

void CloseOnTerminateSignals(DWORD thread) {
  g_terminate_thread = thread;
  static std::once_flag once;
  std::call_once(once, [] {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) return;
    g_terminate_fd = fd;
    std::thread(WatchTerminateSignals, fd).detach();
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  });
}

// The real window's input becomes the layer's input; closing the window asks this
// thread's main window to close.
void OnDisplayInput(void*, const DisplayInput& in) {
  switch (in.kind) {
    case DisplayInput::KeyDown:
    case DisplayInput::KeyUp:
      if (in.virtual_key) InjectKey(in.virtual_key, in.kind == DisplayInput::KeyDown);
      break;
    case DisplayInput::MouseDown:
    case DisplayInput::MouseUp:
      if (in.button == 1) {
        InjectMouse(in.kind == DisplayInput::MouseDown ? MouseAction::Down : MouseAction::Up, in.point);
      }
      break;
    case DisplayInput::MouseMove: InjectMouse(MouseAction::Move, in.point); break;
    case DisplayInput::Quit:
      CloseMainWindowOf(GetCurrentThreadId());
      break;
  }
}

}  // namespace

void PumpDisplay() {
  if (!ShownOnThisThread()) return;
  DisplayPump(OnDisplayInput, nullptr);
}

int ScaleDpi(int v) {
  Guard lock(WinLock());
  return (v * S().dpi + 48) / 96;
}

}  // namespace win

using namespace win;

bool TerminateRequested() { return g_terminate_requested.load(); }

namespace {
int Scale(int v) { return (v * S().dpi + 48) / 96; }
}  // namespace

bool ScreenSetup(int width, int height, int dpi, bool show) {
  bool was_shown = false;
  {
    Guard lock(WinLock());
    was_shown = S().shown;
    S().shown = false;
    S().display_thread = 0;
  }
  if (was_shown) DisplayClose();
  Guard lock(WinLock());
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
  S().screen_w = width;
  S().screen_h = height;
  S().dpi = dpi > 0 ? dpi : 96;
  S().screen_set = true;
  SetDefaultDpi(S().dpi, S().dpi);
  if (S().screen) {
    DestroySurface(S().screen);
    S().screen = nullptr;
  }
  S().screen = CreateSurface(width, height, S().dpi, S().dpi);
  S().screen_dirty = RECT{0, 0, width, height};
  if (!show) return false;
  // A program that asks for its screen to be shown is one a user runs: the termination
  // signals end it in order, with a display or without, from before its window appears.
  CloseOnTerminateSignals(GetCurrentThreadId());
  // The display's own lock is taken without this one held.
  WinLock().unlock();
  const bool open = DisplayOpen(width, height, u"Duvra");
  WinLock().lock();
  S().shown = open;
  S().display_thread = open ? GetCurrentThreadId() : 0;
  return open;
}

bool ScreenSetupFromEnvironment(bool show) {
  int width = 240, height = 320, dpi = 96;
  if (const char* env = std::getenv("DUVRA_SCREEN")) {
    int w = 0, h = 0, d = 0;
    int n = std::sscanf(env, "%dx%d@%d", &w, &h, &d);
    if (n >= 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192) {
      width = w;
      height = h;
      // Without a dpi, screens of 480 pixels or more across the short side are 192 dpi.
      dpi = n == 3 && d > 0 && d <= 960 ? d : (std::min(w, h) >= 480 ? 192 : 96);
    }
  }
  return ScreenSetup(width, height, dpi, show);
}

int GetScreenDpi() {
  Guard lock(WinLock());
  return S().dpi;
}

int GetTaskBarHeight() {
  Guard lock(WinLock());
  return Scale(26);
}

int GetSystemMetrics(int index) {
  Guard lock(WinLock());
  switch (index) {
    case SM_CXSCREEN: return S().screen_w;
    case SM_CYSCREEN: return S().screen_h;
    case SM_CXVSCROLL: return Scale(13);
    case SM_CYHSCROLL: return Scale(13);
    case SM_CYCAPTION: return Scale(20);
    case SM_CXBORDER:
    case SM_CYBORDER: return std::max(1, Scale(1));
    default: return 0;
  }
}

const Surface* GetScreenSurface() {
  Guard lock(WinLock());
  return S().screen;
}

void ScreenUpdate() {
  Guard lock(WinLock());
  ComposeLocked();
}

}  // namespace os
