// Staged start-up, the network monitor and the re-registration runs (see startup.h).
#include "app/startup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/camera.h"
#include "app/comm_events.h"
#include "app/commands.h"
#include "app/dialing.h"
#include "app/hwkeys.h"
#include "app/lcd.h"
#include "app/panels.h"
#include "app/provision.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/state.h"
#include "os/display/display.h"
#include "os/kernel/core.h"
#include "os/kernel/number.h"
#include "os/kernel/process.h"
#include "os/registry/registry.h"
#include "platform/netinfo.h"
#include "platform/registry.h"
#include "platform/splash.h"
#include "platform/wan.h"
#include "platform/widgets.h"
#include "platform/worker.h"
#include "os/kernel/text.h"

namespace {

constexpr os::DWORD kShutdownWaitMs = 10000;  // bound of every wait at shutdown
constexpr int kMonitorPriority = 4;

std::atomic<const QxCommLink*> g_link{nullptr};
std::atomic<int (*)(int, int, int)> g_speaker_volume{nullptr};
std::atomic<void (*)(int)> g_cell_gain{nullptr};
std::atomic<int> g_stopping{0};

std::mutex g_address_lock;  // AppState's local address

// Stage worker: the handle of the current (or last) run, kept so shutdown can wait for it.
std::mutex g_worker_lock;
os::Handle g_worker = nullptr;

// Network monitor.
struct Monitor {
  std::atomic<int> run{0};
  std::atomic<int> link_up{0};
  std::atomic<int> was_down{0};
  std::atomic<os::Handle> event{nullptr};
  std::atomic<os::Handle> thread{nullptr};
  std::atomic<int> running{0};
  os::DWORD last_rereg_tick = 0;  // monitor thread only
};
Monitor g_mon;
std::mutex g_mon_lock;  // start and stop

// Re-registration: one run at a time; its record is freed by the thread, or by a stopper
// that waits for it (under g_run_lock it is decided who frees it).
struct ReregRun {
  os::Handle wake = nullptr;
  os::Handle done = nullptr;
  bool stopper = false;  // under g_run_lock
};
std::atomic<int> g_rereg{0};
// Failed registrations since the last success, and whether the registrar refused the
// credentials: they set how long the next run waits before it registers again.
std::atomic<int> g_reg_failures{0};
std::atomic<int> g_reg_refused{0};
constexpr os::DWORD kReregWaitMs = 3000;
constexpr os::DWORD kReregWaitMaxMs = 300000;
constexpr os::DWORD kRefusedWaitMs = 1800000;
std::mutex g_run_lock;
ReregRun* g_run = nullptr;  // under g_run_lock
std::mutex g_starter_lock;  // one starter or stopper at a time
// The thread of the last run, until a starter or stopper has waited for its end (under
// g_starter_lock): a run that ended by itself is collected by the next start or stop.
os::Handle g_rereg_thread = nullptr;

// A starter or stopper on the user-interface thread serves that thread's messages while it
// waits for the run before it to end, and a message served then (a registration notice, the
// close of the window) can ask for a start or stop again on the same thread, which holds the
// lock. Such a nested request does not wait for the lock (it would wait for itself for ever):
// it is noted here and carried out once the outer starter has let the lock go.
enum Deferred : unsigned {
  kDeferStart = 1,        // a run to start
  kDeferReconfigure = 2,  // new settings to apply
  kDeferClose = 4,        // the main window's close
};
thread_local bool t_starter_held = false;
thread_local unsigned t_deferred = 0;

// Holds g_starter_lock and marks this thread as its holder.
class StarterSection {
 public:
  StarterSection() : hold_(g_starter_lock) { t_starter_held = true; }
  ~StarterSection() { t_starter_held = false; }
  StarterSection(const StarterSection&) = delete;
  StarterSection& operator=(const StarterSection&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

void rereg_start_locked();

// What nested requests asked for while this thread held the lock, now that it does not.
void run_deferred() {
  if (t_starter_held) return;
  const unsigned deferred = t_deferred;
  t_deferred = 0;
  if (deferred & kDeferReconfigure) qxCommLinkReconfigure();
  else if (deferred & kDeferStart) qxReregStart();
  if (deferred & kDeferClose) {
    if (os::HWND window = g_app.main_window) os::PostMessage(window, os::WM_CLOSE, 0, 0);
  }
}

// Waits for a handle while serving messages sent to this thread (status texts from the
// other threads are sends to the user-interface thread); false at the deadline.
bool wait_serving(os::Handle handle, os::DWORD timeout_ms) {
  const os::DWORD start = os::GetTickCount();
  for (;;) {
    const os::DWORD spent = os::GetTickCount() - start;
    if (spent >= timeout_ms) return os::WaitForSingleObject(handle, 0) == os::WAIT_OBJECT_0;
    const os::DWORD r = os::MsgWaitForMultipleObjectsEx(1, &handle, timeout_ms - spent, 0, 0);
    if (r == os::WAIT_OBJECT_0) return true;
    if (r == os::WAIT_FAILED) return false;
  }
}

// Waits until a thread has ended for the system too (its routine returned, then its
// thread-local destructors and the C library's per-thread buffers), serving messages sent to
// this thread meanwhile, and closes its handle: nothing of the thread outlives the wait. A
// thread that does not end within the bound is let go (its handle closed, the system ends it
// on its own); false then.
bool end_thread(os::Handle thread, os::DWORD timeout_ms) {
  const bool ended = wait_serving(thread, timeout_ms) && os::WaitForThreadEnd(thread, timeout_ms);
  os::CloseHandle(thread);
  return ended;
}

void status(const char16_t* text) { qxLcdStatusText(text); }

void post_stage_done() {
  if (os::HWND w = g_app.main_window) os::PostMessage(w, QXM_STAGE_DONE, 0, 0);
}

bool call_active() {
  return (g_app.call.connected.load() || g_app.call.dialling.load() || g_app.call.incoming_kind.load()) &&
         !g_app.call.hanging_up.load();
}

void set_link_address(const char16_t* address) {
  if (const QxCommLink* link = g_link.load(); link != nullptr && link->address_set != nullptr)
    link->address_set(address);
}

// Stage 1: network, provisioning, communication.
void stage_network_and_comm() {
  qxCursorWait(1);
  qxTrayImageSet(g_app.main_window, QX_TRAY_IMAGE_WAIT);
  if (g_app_flags.start_hidden.load()) qxSleepPump(5000);
  qxSplashShow(1, u"... init network ...");
  if (qxWlanOpen() && !g_app_flags.signal_timer.load()) {
    g_app_flags.signal_timer = 1;
    os::SetTimer(g_app.main_window, QX_TIMER_SIGNAL, 1000, nullptr);
  }
  status(u"waiting for network ...");
  if (!qxNetHasAddress(1) && g_app.settings.bAutoWAN) qxWanConnect(1, nullptr);
  char16_t address[QX_NET_ADDRESS_CHARS] = {};
  qxNetLocalAddress(address);
  qxLocalAddressSet(address);
  qxTrayImageSet(g_app.main_window, QX_TRAY_IMAGE_IDLE);
  if (g_app.settings.bUseTFTP && g_app.settings.szTFTPserver[0] != 0) {
    status(u"loading configuration ...");
    qxProvisionTftp();
  }
  qxSplashShow(1, u"... init comms ...");
  status(u"loading communication ...");
  const QxCommLink* link = g_link.load();
  if (link == nullptr || link->start == nullptr || !link->start()) {
    status(u"error: initializing communication!");
    g_app.stage = QX_STAGE_FAILED;
    return;
  }
  g_app.camera_present = 0;
  // The handheld's keys are known once communication runs: the key hook reads the list only
  // in a call.
  qxGxKeysLoad();
  // Received video may drop every other picture when it comes fast only while the phone
  // also sends video and receives it at CIF size.
  qxCameraLinkHalfRate(g_app.settings.bVideoTx && g_app.settings.bVideoRxCIF ? 1 : 0);
  g_app.stage = 2;
}

// Stage 3: the handheld's dialing location. The signal bars and the video key that go with
// it are placed by the user-interface thread when it starts stage 4 (the key table and the
// controls belong to that thread).
void stage_location() {
  qxCursorWait(1);
  qxRegWriteDword(os::HKEY_CURRENT_USER, u"\\ControlPanel\\Dial", u"", u"CurrentLoc", g_app.settings.dwDialProfile);
  g_app.stage = 4;
}

os::DWORD stage_worker_thread(void*) {
  if (g_stopping.load()) return 0;
  switch (g_app.stage.load()) {
    case QX_STAGE_COMM: stage_network_and_comm(); break;
    case 2:
      qxCursorWait(1);
      g_app.stage = 3;
      break;
    case 3: stage_location(); break;
    case 4:
      // The final step chooses VoIP or cellular for a number given with -i by the network
      // state, which the monitor's first check may not have stored yet: store it here.
      g_app.network_up = qxNetHasAddress(0);
      qxNetMonStart();
      g_app.stage = QX_STAGE_LAST;
      break;
    default: return 0;
  }
  if (!g_stopping.load()) post_stage_done();
  return 0;
}

// The final step of start-up (user-interface thread).
void stage_final(os::HWND window) {
  g_app.call.media_idle = 1;
  qxBtnStatesUpdate(g_app.call.connected);
  g_app.camera_present = 0;
  const AppSettings& s = g_app.settings;
  status(s.bSIPregEna && g_app.registered.load() ? u"... all systems go, Orlek ..." : u"registration pending or failed");
  if (g_command_hooks.menu_bar_build != nullptr) g_command_hooks.menu_bar_build(window);
  if (g_app.dial_on_start) {
    qxDialRequest(u"", qxDialUseVoip() ? QX_CALL_VOIP : QX_CALL_CELL, 1);
  } else if (g_app.proxy_address[0] == 0 || s.szSIPportProxy[0] == 0 || g_app.registrar_address[0] == 0 ||
             s.szSIPportReg[0] == 0 || s.szSIPttl[0] == 0 || s.szUserName[0] == 0 || s.szUserAlias1[0] == 0) {
    // Without a display nobody sees the Options dialog that asks for the account.
    if (!os::DisplayIsOpen())
      std::fprintf(stderr,
                   "no account yet: store it with duvra-reg (built beside duvra; see the README, \"First start: "
                   "the account\") and start the phone again, or start it with a display and fill in the Options "
                   "dialog\n");
    os::PostMessage(window, os::WM_COMMAND, QXCMD_OPTIONS, 0);
  }
  qxSplashShow(0, u"");
  qxSplashClose();
  qxCursorWait(0);
  // Only now has start-up ended for other threads: the screen shows its final texts and
  // the keys their states.
  g_app.stage = QX_STAGE_FINAL;
  // The phone now idles. Its registry file is closed (the next setting read or written
  // opens it again), so no database is open and SQLite is unloaded; what start-up freed
  // stays resident in the heap unless handed back.
  os::RegClose();
  os::CompactAllHeaps();
}

// ---- network monitor ----------------------------------------------------------------------

void monitor_stats() {
  const AppSettings& s = g_app.settings;
  if (!s.bStatsEna) return;
  char16_t capture[16], display[16];
  if (!s.bVideoTx && !qxCameraLinkCaptureRunning()) qxTextCopy(capture, u"-.- fps");
  else qxCameraLinkCaptureFps(capture);
  if (!s.bVideoRx) qxTextCopy(display, u"-.- fps");
  else qxCameraLinkDisplayFps(display);
  capture[15] = display[15] = 0;
  if (g_app.call.connected.load()) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "Aud: jitter=%d ms, pkts_lost=%d", g_rtcp_stats.jitter_ms.load(),
                  g_rtcp_stats.packets_lost.load());
    char16_t text[80];
    size_t i = 0;
    for (; buffer[i] != 0 && i + 1 < 80; ++i) text[i] = static_cast<unsigned char>(buffer[i]);
    text[i] = 0;
    status(text);
  }
  if (s.bVideoRx || s.bVideoTx) {
    char16_t line[QX_TEXT_MAX];
    os::WFormat(line, QX_TEXT_MAX, u"V: disp=%s, cap=%s", display, capture);
    qxLcdLine2Set(line);
  }
}

void monitor_check() {
  const int up = qxNetHasAddress(0);
  g_app.network_up = up;
  const AppSettings& s = g_app.settings;
  if (!up) {
    g_mon.was_down = 1;
    if (g_mon.link_up.load()) {
      g_app.registered = 0;
      if (call_active()) {
        status(u"network down: disconnecting ...");
        os::PostMessage(g_app.main_window, os::WM_COMMAND, QXCMD_HANGUP, 0);
      }
      qxTrayImageSet(g_app.main_window, QX_TRAY_IMAGE_BUSY);
      g_mon.link_up = 0;
      status(u"warning: WiFi unavailable!");
    }
    char16_t address[QX_NET_ADDRESS_CHARS];
    if (s.bAutoWAN && !qxNetLocalAddress(address)) qxWanConnect(0, nullptr);
    return;
  }
  g_mon.link_up = 1;
  if (g_mon.was_down.load()) {
    char16_t ethernet[QX_NET_ADDRESS_CHARS] = {};
    if (s.bAutoWAN && qxNetAdapterAddress(ethernet, nullptr, 0, 0)) qxWanStop();
    status(u"network back online");
    char16_t address[QX_NET_ADDRESS_CHARS] = {};
    qxNetLocalAddress(address);
    qxLocalAddressSet(address);
    qxReregStart();
    qxTrayImageSet(g_app.main_window, QX_TRAY_IMAGE_IDLE);
    g_mon.was_down = 0;
  }
  char16_t now[QX_NET_ADDRESS_CHARS] = {};
  qxNetLocalAddress(now);
  char16_t stored[QX_ADDRESS_MAX];
  qxLocalAddressGet(stored);
  now[QX_ADDRESS_MAX - 1] = 0;  // compared as the field holds it
  if (!qxTextEqual(now, stored)) {
    qxLocalAddressSet(now);
    set_link_address(now);
  }
  if (s.bSIPregEna && s.bSIPoutproxyEna && g_app.registered.load() && s.dwSIPsbc == 1) {
    if (g_app_flags.registered_once.load()) {
      g_mon.last_rereg_tick = os::GetTickCount();
      g_app_flags.registered_once = 0;
    } else {
      uint64_t ttl = 300;
      if (!os::ParseDecimal(os::WView(s.szSIPttl), 604800, &ttl)) ttl = 300;
      const os::DWORD ttl_ms = static_cast<os::DWORD>(ttl) * 1000;
      if (os::GetTickCount() - g_mon.last_rereg_tick > ttl_ms + 5000) {
        qxReregStart();
        g_mon.last_rereg_tick = os::GetTickCount();
      }
    }
  }
}

os::DWORD monitor_thread(void*) {
  g_mon.link_up = 0;
  g_mon.was_down = 0;
  while (g_mon.run.load()) {
    monitor_check();
    monitor_stats();
    os::Handle event = g_mon.event.load();
    if (event == nullptr) break;
    os::WaitForSingleObject(event, g_mon.link_up.load() ? 3000 : 1000);
  }
  if (g_app.settings.bAutoWAN) qxWanStop();
  g_mon.running = 0;
  return 0;
}

// ---- re-registration ----------------------------------------------------------------------

void rereg_finish(ReregRun* run) {
  bool free_it;
  {
    std::lock_guard<std::mutex> hold(g_run_lock);
    g_rereg = 0;
    // A stopper frees the run once done is set: nothing of it is read after that.
    free_it = !run->stopper;
    if (g_run == run) g_run = nullptr;
    os::SetEvent(run->done);
  }
  if (free_it) {
    os::CloseHandle(run->wake);
    os::CloseHandle(run->done);
    delete run;
  }
}

// How long a run waits before it registers: 3 s after the first failure, twice as long after
// each further one up to 5 minutes, so that a registrar that is down is not asked every few
// seconds for ever; and half an hour once the registrar refused the credentials (a
// registrar bans a client that keeps sending refused credentials), unless they change first.
os::DWORD rereg_wait_ms() {
  if (g_reg_refused.load()) return kRefusedWaitMs;
  os::DWORD wait = kReregWaitMs;
  for (int i = 1; i < g_reg_failures.load() && wait < kReregWaitMaxMs; ++i) wait *= 2;
  return wait < kReregWaitMaxMs ? wait : kReregWaitMaxMs;
}

os::DWORD rereg_thread(void* parameter) {
  auto* run = static_cast<ReregRun*>(parameter);
  // A registration time-out asks for the next run at once, but only the first time.
  const bool at_once = g_app_flags.register_now.load() && g_reg_failures.load() <= 1 && !g_reg_refused.load();
  if (!at_once) os::WaitForSingleObject(run->wake, rereg_wait_ms());
  g_app_flags.register_now = 0;
  if (qxNetHasAddress(0) && g_rereg.load() && !g_stopping.load()) {
    const QxCommLink* link = g_link.load();
    char16_t address[QX_ADDRESS_MAX];
    qxLocalAddressGet(address);
    set_link_address(address);
    status(u"registering with VoIP service ...");
    if (link != nullptr && link->register_again != nullptr) link->register_again();
  }
  rereg_finish(run);
  return 0;
}

// Ends the run in progress (waking it first) and waits until it has ended, its thread too;
// pumping the caller's messages in 250 ms steps when asked to. A run that ended by itself
// leaves its thread to be waited for here. Caller holds g_starter_lock.
void rereg_end_current(bool clear_flag, bool pump) {
  ReregRun* run;
  {
    std::lock_guard<std::mutex> hold(g_run_lock);
    if (clear_flag) g_rereg = 0;
    run = g_run;
    if (run != nullptr) {
      run->stopper = true;
      os::SetEvent(run->wake);
    }
  }
  if (run != nullptr) {
    bool ended = false;
    const os::DWORD start = os::GetTickCount();
    while (!ended && os::GetTickCount() - start < kShutdownWaitMs) {
      if (pump) {
        ended = os::WaitForSingleObject(run->done, 0) == os::WAIT_OBJECT_0;
        if (!ended) qxSleepPump(250);
      } else {
        ended = wait_serving(run->done, kShutdownWaitMs);
        break;
      }
    }
    if (!ended) return;  // the run is stuck: its record and its thread stay with it
  }
  // The run has signalled its end: its thread has only to return, which the wait sees
  // through; its record is freed only then.
  if (os::Handle thread = g_rereg_thread) {
    g_rereg_thread = nullptr;
    end_thread(thread, kShutdownWaitMs);
  }
  if (run == nullptr) return;
  os::CloseHandle(run->wake);
  os::CloseHandle(run->done);
  delete run;
}

}  // namespace

void qxCommLinkSet(const QxCommLink* link) { g_link = link; }

void qxCommLinkVolumeSet(int (*speaker_volume)(int, int, int)) { g_speaker_volume = speaker_volume; }

int qxCommLinkSpeakerVolume(int value, int set, int speaker) {
  int (*fn)(int, int, int) = g_speaker_volume.load();
  return fn != nullptr ? fn(value, set, speaker) : -1;
}

void qxCommLinkCellGainSet(void (*cell_gain)(int)) { g_cell_gain = cell_gain; }

void qxCommLinkCellGain(int value) {
  if (void (*fn)(int) = g_cell_gain.load()) fn(value);
}

void qxCommLinkReconfigure() {
  // New settings (perhaps new credentials) register at once: a waiting run is not needed.
  g_reg_failures = 0;
  g_reg_refused = 0;
  if (t_starter_held) {
    t_deferred |= kDeferReconfigure;
    return;
  }
  {
    StarterSection starter;
    rereg_end_current(true, true);
  }
  if (!g_stopping.load()) {
    if (const QxCommLink* link = g_link.load(); link != nullptr && link->reconfigure != nullptr) link->reconfigure();
  }
  run_deferred();
}

int qxCommNoticeBegin(unsigned command, os::LPARAM lParam) {
  if (const QxCommLink* link = g_link.load(); link != nullptr && link->notice_begin != nullptr)
    return link->notice_begin(command, lParam);
  // Without the notices nothing posts records: such a command came from elsewhere.
  return qxNoticeCarriesRecord(command) ? 0 : 1;
}

void qxCommNoticeDone(unsigned command, os::LPARAM lParam) {
  if (const QxCommLink* link = g_link.load(); link != nullptr && link->notice_done != nullptr)
    link->notice_done(command, lParam);
}

void qxCommLinkDtmf(char16_t digit, int duration_ms) {
  if (const QxCommLink* link = g_link.load(); link != nullptr && link->dtmf != nullptr) link->dtmf(digit, duration_ms);
}

namespace {
const QxCommLink* link_now() { return g_link.load(); }
}  // namespace

void qxCommLinkCallStart(int kind, const char16_t* number, int audio_mode, int own_thread) {
  if (const QxCommLink* link = link_now(); link != nullptr && link->call_start != nullptr)
    link->call_start(kind, number, audio_mode, own_thread);
}

void qxCommLinkCallConnected(int volume, int speaker) {
  if (const QxCommLink* link = link_now(); link != nullptr && link->call_connected != nullptr)
    link->call_connected(volume, speaker);
}

void qxCommLinkCallHangup(int ringing) {
  if (const QxCommLink* link = link_now(); link != nullptr && link->call_hangup != nullptr) link->call_hangup(ringing);
}

void qxCommLinkCallEnded(int kind, int standby_enabled) {
  if (const QxCommLink* link = link_now(); link != nullptr && link->call_ended != nullptr)
    link->call_ended(kind, standby_enabled);
}

void qxCommLinkHold() {
  if (const QxCommLink* link = link_now(); link != nullptr && link->hold != nullptr) link->hold();
}

void qxCommLinkTransfer(const char16_t* target, int attended) {
  if (const QxCommLink* link = link_now(); link != nullptr && link->transfer != nullptr) link->transfer(target, attended);
}

void qxCommLinkSessionTimer(int seconds) {
  if (const QxCommLink* link = link_now(); link != nullptr && link->session_timer_set != nullptr)
    link->session_timer_set(seconds);
}

void qxCommLinkRadioPath(int on) {
  if (const QxCommLink* link = link_now(); link != nullptr && link->radio_path != nullptr) link->radio_path(on);
}

void qxCommLinkMessageSend(const char16_t* target, const char16_t* content_type, const char* body, int body_length,
                           const char16_t* disposition, const char16_t* encoding, const char16_t* language,
                           const char16_t* mime_version) {
  if (const QxCommLink* link = g_link.load(); link != nullptr && link->message_send != nullptr)
    link->message_send(target, content_type, body, body_length, disposition, encoding, language, mime_version);
}

void qxLocalAddressGet(char16_t* out) {
  std::lock_guard<std::mutex> hold(g_address_lock);
  qxTextCopy(out, QX_ADDRESS_MAX, g_app.local_address);
}

void qxLocalAddressSet(const char16_t* address) {
  std::lock_guard<std::mutex> hold(g_address_lock);
  qxTextCopy(g_app.local_address, address);
}

void qxStageWorkerStart() {
  if (g_stopping.load()) return;
  std::lock_guard<std::mutex> hold(g_worker_lock);
  if (g_worker != nullptr) {
    // The previous run posted its QXM_STAGE_DONE as its last step; it is waited for to its
    // end before the next one starts.
    end_thread(g_worker, kShutdownWaitMs);
    g_worker = nullptr;
  }
  g_worker = os::CreateThread(stage_worker_thread, nullptr, nullptr, "stageWorker");
}

void qxStageDone(os::HWND window) {
  switch (g_app.stage.load()) {
    case QX_STAGE_COMM:
      status(u"initializing ...");
      qxStageWorkerStart();
      break;
    case 2:
    case 3: qxStageWorkerStart(); break;
    case 4:
      qxSignalBarsLayout();
      qxVideoKeyUpdate(1);
      status(u"loading final stage ...");
      qxStageWorkerStart();
      break;
    case QX_STAGE_LAST: stage_final(window); break;
    default: break;  // 99: start-up ends with the user interface working
  }
}

void qxNetMonStart() {
  std::lock_guard<std::mutex> hold(g_mon_lock);
  if (g_stopping.load() || g_mon.running.load()) return;
  // A monitor that ended on its own (stopped without a wait) is waited for to its end first.
  if (os::Handle earlier = g_mon.thread.exchange(nullptr)) {
    if (!end_thread(earlier, kShutdownWaitMs)) return;
    if (os::Handle event = g_mon.event.exchange(nullptr)) os::CloseHandle(event);
  }
  os::Handle event = os::CreateEvent(false, false);
  if (event == nullptr) return;
  g_mon.event = event;
  g_mon.run = 1;
  g_mon.running = 1;
  os::Handle thread = os::CreateThread(monitor_thread, nullptr, nullptr, "netMonitor");
  if (thread == nullptr) {
    g_mon.running = 0;
    g_mon.run = 0;
    g_mon.event = nullptr;
    os::CloseHandle(event);
    return;
  }
  os::SetThreadPriority(thread, kMonitorPriority);
  g_mon.thread = thread;
}

void qxNetMonStop() {
  g_mon.run = 0;
  if (os::Handle event = g_mon.event.load()) os::SetEvent(event);
}

void qxNetMonWake() {
  g_mon.link_up = 1;
  g_mon.was_down = 1;
  if (os::Handle event = g_mon.event.load()) os::SetEvent(event);
}

int qxNetMonRunning() { return g_mon.running.load(); }

void qxReregStart() {
  if (g_app.settings.bSIPdirectDial || g_stopping.load()) return;
  if (t_starter_held) {
    t_deferred |= kDeferStart;
    return;
  }
  {
    StarterSection starter;
    rereg_start_locked();
  }
  run_deferred();
}

namespace {

void rereg_start_locked() {
  rereg_end_current(false, true);
  if (g_stopping.load() || !qxNetHasAddress(0)) return;
  auto* run = new ReregRun;
  run->wake = os::CreateEvent(false, false);
  run->done = os::CreateEvent(false, false);
  if (run->wake == nullptr || run->done == nullptr) {
    if (run->wake) os::CloseHandle(run->wake);
    if (run->done) os::CloseHandle(run->done);
    delete run;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(g_run_lock);
    g_rereg = 1;
    g_run = run;
  }
  os::Handle thread = os::CreateThread(rereg_thread, run, nullptr, "reRegister");
  if (thread == nullptr) {
    std::lock_guard<std::mutex> hold(g_run_lock);
    g_run = nullptr;
    g_rereg = 0;
    os::CloseHandle(run->wake);
    os::CloseHandle(run->done);
    delete run;
    return;
  }
  os::SetThreadPriority(thread, kMonitorPriority);
  // A stuck run's thread that the wait above gave up on is let go (the system ends it).
  if (g_rereg_thread != nullptr) os::CloseHandle(g_rereg_thread);
  g_rereg_thread = thread;  // waited for by the next start or stop (g_starter_lock held)
}

}  // namespace

void qxReregStop() {
  if (t_starter_held) {
    // Nested in this thread's own starter, which is already ending the current run and
    // waits for it: no further run is started after it.
    std::lock_guard<std::mutex> hold(g_run_lock);
    g_rereg = 0;
    t_deferred &= ~static_cast<unsigned>(kDeferStart | kDeferReconfigure);
    return;
  }
  StarterSection starter;
  rereg_end_current(true, false);
}

void qxRegCredentialsRefused() {
  g_reg_refused = 1;
  if (t_starter_held) {
    t_deferred |= kDeferStart;
    return;
  }
  // The run the failure started registers no more; the next one waits the long wait.
  {
    StarterSection starter;
    rereg_end_current(true, true);
  }
  if (g_app.settings.bSIPregEna && qxNetHasAddress(0)) qxReregStart();
  run_deferred();
}

int qxStartupDeferClose() {
  if (!t_starter_held) return 0;
  t_deferred |= kDeferClose;
  return 1;
}

void qxRegStateHandle(os::LPARAM state) {
  switch (state) {
    case 0:
      // Counted only while registration is wanted (an unregister's end is no failure).
      if (g_app.settings.bSIPregEna && !g_stopping.load()) ++g_reg_failures;
      g_app_flags.register_now = 0;
      g_app.registered = 0;
      status(u"VoIP proxy disabled");
      if (qxNetHasAddress(0)) qxReregStart();
      else status(u"no network!");
      break;
    case 2:
      g_reg_failures = 0;
      g_reg_refused = 0;
      g_app_flags.registered_once = 1;
      g_app_flags.register_now = 0;
      g_app.registered = 1;
      g_app.service_unavailable = 0;
      status(u"VoIP service registered OK");
      break;
    case 1:
    case 3:
    case 4:
      g_app_flags.register_now = 0;
      g_app.registered = 0;
      status(u"registering with VoIP service ...");
      break;
    default: break;
  }
}

void qxStartupStop() {
  g_stopping = 1;
  qxReregStop();
  qxNetMonStop();
  {
    std::lock_guard<std::mutex> hold(g_mon_lock);
    // The event is the thread's until it has ended.
    if (os::Handle thread = g_mon.thread.exchange(nullptr)) {
      if (end_thread(thread, kShutdownWaitMs)) {
        if (os::Handle event = g_mon.event.exchange(nullptr)) os::CloseHandle(event);
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(g_worker_lock);
    if (g_worker != nullptr) {
      end_thread(g_worker, kShutdownWaitMs);
      g_worker = nullptr;
    }
  }
  if (g_app_flags.initialised.load()) {
    if (const QxCommLink* link = g_link.load(); link != nullptr && link->stop != nullptr) link->stop();
  }
  // A later start in the same process (tests) begins afresh.
  g_stopping = 0;
}
