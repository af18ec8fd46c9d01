// Display power, the idle timer thread, the call-state colour, the start at wake-up and
// the taskbar icon.
#include "platform/display.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "os/kernel/core.h"
#include "os/user/icon.h"
#include "os/shell/notify.h"
#include "os/kernel/paths.h"
#include "os/kernel/power.h"
#include "os/shell/shell.h"
#include "os/user/window.h"
#include "os/kernel/text.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/widgets.h"

namespace {

std::atomic<int> g_screen_off{0};

// One run of the idle thread, shared by the thread and the starter, so a thread that a stop
// gave up waiting for still owns its events.
struct IdleRun {
  std::atomic<int> running{0};
  std::atomic<uint32_t> idle_ms{0};
  std::atomic<os::HWND> window{nullptr};
  std::atomic<int> enabled{0};
  std::atomic<uint32_t> last_activity{0};  // tick count
  std::atomic<int> reached{0};
  os::Handle wake = nullptr;  // auto-reset
  os::Handle done = nullptr;  // auto-reset
  std::atomic<os::Handle> thread{nullptr};  // the thread, until a stop has waited for its end
  ~IdleRun() {
    if (wake) os::CloseHandle(wake);
    if (done) os::CloseHandle(done);
    if (os::Handle t = thread.exchange(nullptr)) os::CloseHandle(t);
  }
};

std::mutex g_idle_lock;  // start and stop
std::shared_ptr<IdleRun> g_idle;

std::shared_ptr<IdleRun> CurrentIdle() {
  std::lock_guard<std::mutex> lock(g_idle_lock);
  return g_idle;
}

constexpr os::DWORD kIdlePollMs = 5000;
constexpr os::DWORD kIdleStopWaitMs = 10000;

void PowerRequest(uint32_t state) {
  int32_t escape = os::SETPOWERMANAGEMENT;
  if (os::ExtEscape(nullptr, os::QUERYESCSUPPORT, 4, &escape, 0, nullptr) <= 0) return;
  os::VIDEO_POWER_MANAGEMENT request;
  request.PowerState = state;
  os::ExtEscape(nullptr, os::SETPOWERMANAGEMENT, sizeof(request), &request, 0, nullptr);
}

uint32_t IdleThread(void* parameter) {
  std::unique_ptr<std::shared_ptr<IdleRun>> holder(static_cast<std::shared_ptr<IdleRun>*>(parameter));
  std::shared_ptr<IdleRun> run = *holder;
  // The starter set the time of the last activity, so an expiry or a touch that comes
  // before this thread runs is not undone here.
  while (run->running) {
    os::SystemIdleTimerReset();
    const uint32_t idle_for = os::GetTickCount() - run->last_activity.load();
    if (run->enabled && idle_for >= run->idle_ms && !run->reached) {
      if (os::HWND window = run->window.load()) qxWindowToFront(window);
      if (!qxScreenIsOff()) qxScreenPowerSet(1);
      run->reached = 1;
    }
    os::WaitForSingleObject(run->wake, kIdlePollMs);
  }
  os::SetEvent(run->done);
  return 0;
}

// The program path of a registration's command text: the quoted first part, or up to the
// first blank.
std::u16string ProgramOf(std::u16string_view command) {
  if (!command.empty() && command[0] == u'"') {
    const size_t end = command.find(u'"', 1);
    return std::u16string(command.substr(1, end == std::u16string_view::npos ? end : end - 1));
  }
  return std::u16string(command.substr(0, command.find(u' ')));
}

// The taskbar's images, loaded once per resource and kept for the process (the shell
// holds the handle of the image it shows).
std::mutex g_tray_lock;
std::map<uint32_t, os::HICON> g_tray_images;

os::HICON TrayImage(os::HINSTANCE module, uint32_t icon_resource) {
  std::lock_guard<std::mutex> lock(g_tray_lock);
  auto found = g_tray_images.find(icon_resource);
  if (found != g_tray_images.end()) return found->second;
  os::HICON icon = os::LoadIcon(module, static_cast<int>(icon_resource));
  // A resource that cannot be read is asked for again next time.
  if (icon != nullptr) g_tray_images[icon_resource] = icon;
  return icon;
}

int TrayIcon(os::DWORD action, os::HINSTANCE module, os::HWND window, uint32_t id, uint32_t icon_resource,
             uint32_t callback_message) {
  os::NOTIFYICONDATA data;
  data.hWnd = window;
  data.uID = id;
  data.uFlags = os::NIF_MESSAGE;
  data.uCallbackMessage = callback_message;
  if (action != os::NIM_DELETE) {
    // Without its image the icon cannot be shown: nothing is added or changed.
    data.hIcon = TrayImage(module, icon_resource);
    if (data.hIcon == nullptr) return 0;
    data.uFlags |= os::NIF_ICON;
  }
  return os::Shell_NotifyIcon(action, &data) ? 1 : 0;
}

}  // namespace

void qxScreenPowerSet(int off) {
  g_screen_off = off ? 1 : 0;
  PowerRequest(off ? os::VideoPowerOff : os::VideoPowerOn);
}

int qxScreenIsOff() { return g_screen_off.load(); }

void qxScreenWake() {
  if (g_screen_off.exchange(0)) PowerRequest(os::VideoPowerOn);
}

int qxIdleStart(os::HWND window, uint32_t minutes, int enabled) {
  std::lock_guard<std::mutex> lock(g_idle_lock);
  if (g_idle && g_idle->running) return 0;
  auto run = std::make_shared<IdleRun>();
  run->idle_ms = minutes * 60000u;
  run->window = window;
  run->enabled = enabled ? 1 : 0;
  run->last_activity = os::GetTickCount();
  run->wake = os::CreateEvent(false, false);
  run->done = os::CreateEvent(false, false);
  if (!run->wake || !run->done) return 0;
  run->running = 1;
  auto* parameter = new std::shared_ptr<IdleRun>(run);
  os::DWORD id = 0;
  os::Handle thread = os::CreateThread(&IdleThread, parameter, &id, "idleTimer");
  if (!thread) {
    delete parameter;
    return 0;
  }
  run->thread = thread;
  g_idle = run;
  return 1;
}

int qxIdleStop() {
  std::shared_ptr<IdleRun> run;
  {
    std::lock_guard<std::mutex> lock(g_idle_lock);
    run = g_idle;
    g_idle.reset();
  }
  if (!run || !run->running) return 0;
  qxScreenWake();
  run->reached = 0;
  run->running = 0;
  os::SetEvent(run->wake);
  // Messages sent to this thread are served while it waits: the idle thread may be bringing
  // this thread's window to the front.
  const os::Handle done = run->done;
  if (os::MsgWaitForMultipleObjectsEx(1, &done, kIdleStopWaitMs, 0, 0) == os::WAIT_OBJECT_0) {
    // Then its end for the system too (thread-local destructors run after the done event),
    // so nothing of it outlives the stop. A thread the stop gave up on keeps its run.
    if (os::Handle thread = run->thread.exchange(nullptr)) {
      os::WaitForThreadEnd(thread, kIdleStopWaitMs);
      os::CloseHandle(thread);
    }
  }
  return 1;
}

int qxIdleTouch() {
  std::shared_ptr<IdleRun> run = CurrentIdle();
  if (!run || !run->running) return 0;
  run->last_activity = os::GetTickCount();
  qxScreenWake();
  run->reached = 0;
  os::SetEvent(run->wake);
  return 1;
}

int qxIdleEnable(int enabled) {
  std::shared_ptr<IdleRun> run = CurrentIdle();
  if (!run || !run->running) return 0;
  run->enabled = enabled ? 1 : 0;
  run->last_activity = os::GetTickCount();
  run->reached = 0;
  os::SetEvent(run->wake);
  return 1;
}

void qxIdleExpire() {
  std::shared_ptr<IdleRun> run = CurrentIdle();
  if (!run || !run->running) return;
  run->last_activity = os::GetTickCount() - 2 * run->idle_ms.load();
  os::SetEvent(run->wake);
}

int qxIdleRunning() {
  std::shared_ptr<IdleRun> run = CurrentIdle();
  return run && run->running ? 1 : 0;
}

int qxIdleReached() {
  std::shared_ptr<IdleRun> run = CurrentIdle();
  return run && run->reached ? 1 : 0;
}

void qxSysColorSet(int state) {
  uint32_t colour = 0x0000FF0A;
  if (state == 1) colour = 0x0000FF00;
  else if (state == 2) colour = 0x00FF0000;
  else if (state == 3) colour = 0x000000FF;
  qxRegSetBinary(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Color", u"", u"40", colour);
}

void qxAutoStartSet(os::HINSTANCE /*module*/, int enable, const char16_t* shortcut) {
  char16_t program[261] = {};
  os::WStrCopy(program, std::size(program), os::ModuleFileName());
  std::u16string command = u"\"";
  command += program;
  command += u"\" -m";
  if (enable) {
    os::CeRunAppAtEvent(command.c_str(), os::NOTIFICATION_EVENT_WAKEUP);
    if (shortcut && shortcut[0]) os::SHCreateShortcut(shortcut, command.c_str());
    return;
  }
  os::CeRunAppAtEvent(command.c_str(), os::NOTIFICATION_EVENT_NONE);
  qxAutoStartClear(program, 1);
  if (shortcut && shortcut[0] && qxFileExists(shortcut)) qxFileDelete(shortcut);
}

uint32_t qxAutoStartClear(const char16_t* path, int clear) {
  constexpr os::DWORD kMaxHandles = 256;
  constexpr os::DWORD kRecordBytes = 8192;
  os::Handle handles[kMaxHandles] = {};
  os::DWORD count = 0;
  if (!os::CeGetUserNotificationHandles(handles, kMaxHandles, &count)) return 0;
  if (count > kMaxHandles) count = kMaxHandles;
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kRecordBytes]);
  if (!record) return QX_E_OUTOFMEMORY;
  const std::u16string_view wanted = os::WView(path);
  for (os::DWORD i = 0; i < count; ++i) {
    os::DWORD needed = 0;
    if (!os::CeGetUserNotification(handles[i], kRecordBytes, &needed, record.get())) continue;
    const auto* header = reinterpret_cast<const os::CE_NOTIFICATION_INFO_HEADER*>(record.get());
    const char16_t* application = header->pcent ? header->pcent->lpszApplication : nullptr;
    const std::u16string program = ProgramOf(os::WView(application));
    // Only registrations of exactly this program go; one whose path merely contains it
    // (another program in a folder below, a longer name) is someone else's.
    if (clear && !wanted.empty() && !program.empty() && os::WStrIEquals(program, wanted)) {
      os::CeClearUserNotification(handles[i]);
    }
  }
  return 1;
}

int qxTrayIconAdd(os::HINSTANCE module, os::HWND window, uint32_t id, uint32_t icon_resource,
                  uint32_t callback_message) {
  return TrayIcon(os::NIM_ADD, module, window, id, icon_resource, callback_message);
}
int qxTrayIconModify(os::HINSTANCE module, os::HWND window, uint32_t id, uint32_t icon_resource,
                     uint32_t callback_message) {
  return TrayIcon(os::NIM_MODIFY, module, window, id, icon_resource, callback_message);
}
int qxTrayIconDelete(os::HINSTANCE module, os::HWND window, uint32_t id, uint32_t icon_resource,
                     uint32_t callback_message) {
  return TrayIcon(os::NIM_DELETE, module, window, id, icon_resource, callback_message);
}
