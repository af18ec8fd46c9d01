// Cellular data connection over the Connection Manager, bound by name.
#include "platform/wan.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "os/kernel/library.h"
#include "platform/worker.h"

namespace {

// {AF96B0BD-A481-482C-A094-A8448767A0C0}
constexpr os::GUID kProvider = {0xAF96B0BD, 0xA481, 0x482C, {0xA0, 0x94, 0xA8, 0x44, 0x87, 0x67, 0xA0, 0xC0}};
constexpr size_t kProviderBlock = 1288;
constexpr os::DWORD kStopWaitMs = 10000;
constexpr os::DWORD kProbeWaitMs = 400;
constexpr os::DWORD kProbeLatencyMs = 4000;
constexpr os::DWORD kSyncWaitMs = 30000;

struct ConnMgr {
  os::ConnMgrMapURLFn map = nullptr;
  os::ConnMgrEstablishConnectionFn establish = nullptr;
  os::ConnMgrConnectionStatusFn status = nullptr;
  os::ConnMgrReleaseConnectionFn release = nullptr;
  os::ConnMgrProviderMessageFn provider = nullptr;
  os::ConnMgrEstablishConnectionSyncFn establish_sync = nullptr;  // optional
  os::HMODULE module = nullptr;
};

struct WanState {
  std::mutex lock;  // guards the binding, the mapped URL and the provider answer
  ConnMgr cm;
  std::u16string mapped_url;
  os::GUID destination;
  int proxy = 0;
  std::atomic<os::Handle> connection{nullptr};
  std::atomic<int32_t> cache{0};
  std::atomic<os::DWORD> status{os::CONNMGR_STATUS_UNKNOWN};
  os::Handle stop = nullptr;
  os::Handle thread = nullptr;
  std::atomic<int> running{0};
  std::atomic<WanLogFn> log{nullptr};
  os::Handle sync_connection = nullptr;  // held by qxWanConnectSync, under the lock
  uint8_t answer[kProviderBlock] = {};
  int answer_valid = 0;
};

WanState& Wan() {
  static WanState* state = new WanState();
  return *state;
}

void Log(const char16_t* text) {
  WanLogFn log = Wan().log.load();
  if (log) log(text);
}

// Binds the Connection Manager once it is present; false while it is not.
bool Bound(WanState& w) {
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.cm.module) return true;
  ConnMgr cm;
  const os::ProcBinding procs[] = {
      {"ConnMgrMapURL", reinterpret_cast<void**>(&cm.map)},
      {"ConnMgrEstablishConnection", reinterpret_cast<void**>(&cm.establish)},
      {"ConnMgrConnectionStatus", reinterpret_cast<void**>(&cm.status)},
      {"ConnMgrReleaseConnection", reinterpret_cast<void**>(&cm.release)},
      {"ConnMgrProviderMessage", reinterpret_cast<void**>(&cm.provider)},
  };
  cm.module = os::LoadAndBind(os::CONNMGR_LIBRARY, procs, std::size(procs));
  if (!cm.module) return false;
  cm.establish_sync = reinterpret_cast<os::ConnMgrEstablishConnectionSyncFn>(
      os::GetProcAddress(cm.module, "ConnMgrEstablishConnectionSync"));
  w.cm = cm;
  return true;
}

ConnMgr Functions(WanState& w) {
  std::lock_guard<std::mutex> hold(w.lock);
  return w.cm;
}

os::HRESULT Map(WanState& w, const char16_t* url, os::GUID* network) {
  if (!Bound(w)) return os::E_MODULE_NOT_FOUND;
  return Functions(w).map(url, network, nullptr);
}

os::CONNMGR_CONNECTIONINFO Info(const os::GUID& network, int proxy, bool probe) {
  os::CONNMGR_CONNECTIONINFO info;
  info.cbSize = 64;
  info.dwParams = os::CONNMGR_PARAM_GUIDDESTNET | (probe ? os::CONNMGR_PARAM_MAXCONNLATENCY : 0);
  info.dwFlags = proxy ? os::CONNMGR_FLAG_PROXY_HTTP : 0;
  info.dwPriority = os::CONNMGR_PRIORITY_USERINTERACTIVE;
  info.bExclusive = 0;
  info.bDisabled = probe ? 1 : 0;  // the probe only evaluates the path, it does not dial
  info.guidDestNet = network;
  info.ulMaxConnLatency = probe ? kProbeLatencyMs : 0;
  return info;
}

os::DWORD WanThread(void*) {
  WanState& w = Wan();
  ConnMgr cm = Functions(w);
  os::GUID network;
  int proxy;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    network = w.destination;
    proxy = w.proxy;
  }
  os::CONNMGR_CONNECTIONINFO info = Info(network, proxy, false);
  os::Handle connection = nullptr;
  if (cm.establish && cm.establish(&info, &connection) >= 0 && connection) {
    w.connection = connection;
    os::ResetEvent(w.stop);
    for (;;) {
      os::Handle waits[2] = {connection, w.stop};
      os::DWORD which = os::WaitForMultipleObjects(2, waits, false, os::INFINITE);
      if (which != os::WAIT_OBJECT_0) {
        os::ResetEvent(w.stop);
        break;  // asked to stop (or the wait itself failed)
      }
      os::DWORD status = 0;
      os::HRESULT hr = cm.status(connection, &status);
      if (hr < 0) {
        Log(u"WAN: not succeded");
        w.status = static_cast<os::DWORD>(hr);
        break;
      }
      w.status = status;
      Log(u"WAN: succeded");
      if (qxWanStatusLog(status) != 0) {
        Log(u"WAN: disconnected/fail/cancel");
        break;
      }
    }
    cm.release(connection, 0);
    w.connection = nullptr;
    os::CloseHandle(connection);  // the release ends the request; the handle is ours
  }
  w.log = nullptr;
  os::DWORD code = w.status.load();
  w.running = 0;
  return code;
}

// Closes the thread handle of a thread that has ended and the stop event.
// Waits for the connection thread to end for the system too (its routine returned, then its
// thread-local destructors and the C library's per-thread buffers) and closes what it used.
// A thread that does not end within the bound keeps its handles, so it never meets a closed
// one; the next collection waits for it again.
void Collect(WanState& w) {
  if (w.thread) {
    if (!os::WaitForThreadEnd(w.thread, kStopWaitMs)) return;
    os::CloseHandle(w.thread);
    w.thread = nullptr;
  }
  if (w.stop) {
    os::CloseHandle(w.stop);
    w.stop = nullptr;
  }
}

}  // namespace

os::DWORD qxWanStatus() { return Wan().status.load(); }
int qxWanRunning() { return Wan().running.load(); }

os::HRESULT qxWanStatusLog(os::DWORD status) {
  struct Row {
    os::DWORD status;
    const char16_t* text;
  };
  static const Row rows[] = {
      {os::CONNMGR_STATUS_WAITINGCONNECTION, u"WAN: waiting for connection..."},
      {os::CONNMGR_STATUS_UNKNOWN, u"WAN: UNKNOWN"},
      {os::CONNMGR_STATUS_WAITINGFORPATH, u"WAN: WAITINGFORPATH"},
      {os::CONNMGR_STATUS_WAITINGFORRESOURCE, u"WAN: WAITINGFORRESOURCE"},
      {os::CONNMGR_STATUS_WAITINGFORPHONE, u"WAN: WAITINGFORPHONE"},
      {os::CONNMGR_STATUS_WAITINGFORNETWORK, u"WAN: WAITINGFORNETWORK"},
      {os::CONNMGR_STATUS_NOPATHTODESTINATION, u"WAN: NOPATHTODESTINATION"},
      {os::CONNMGR_STATUS_CONNECTIONDISABLED, u"WAN: CONNECTIONDISABLED"},
      {os::CONNMGR_STATUS_WAITINGCONNECTIONABORT, u"WAN: WAITINGCONNECTIONABORT"},
      {os::CONNMGR_STATUS_WAITINGDISCONNECTION, u"WAN: WAITINGDISCONNECTION"},
  };
  WanState& w = Wan();
  switch (status) {
    case os::CONNMGR_STATUS_DISCONNECTED:
      Log(u"WAN: DISCONNECTED");
      w.cache = 0;
      Log(u"WAN: disconnected");
      return 0;
    case os::CONNMGR_STATUS_CONNECTED:
      Log(u"WAN: CONNECTED");
      return qxWanProviderQuery(w.connection.load());
    case os::CONNMGR_STATUS_CONNECTIONFAILED:
      Log(u"WAN: CONNECTIONFAILED");
      return os::E_FAIL;
    case os::CONNMGR_STATUS_CONNECTIONCANCELED:
      Log(u"WAN: CONNECTIONCANCELED");
      return os::E_FAIL;
    default:
      for (const Row& r : rows) {
        if (r.status == status) {
          Log(r.text);
          return 0;
        }
      }
      Log(u"WAN: STATUS_NA");
      return 0;
  }
}

int qxWanProviderQuery(os::Handle connection) {
  WanState& w = Wan();
  {
    std::lock_guard<std::mutex> hold(w.lock);
    w.answer_valid = 0;
  }
  ConnMgr cm = Functions(w);
  if (!cm.provider) return 0;
  uint8_t block[kProviderBlock] = {};
  uint32_t one = 1;
  std::memcpy(block, &one, sizeof one);
  os::HRESULT hr = cm.provider(connection, &kProvider, nullptr, 0, 0, block, kProviderBlock);
  uint32_t first = 0;
  std::memcpy(&first, block, sizeof first);
  std::lock_guard<std::mutex> hold(w.lock);
  if (hr >= 0 && first == 1) {
    std::memcpy(w.answer, block, kProviderBlock);
    std::memset(w.answer + 520, 0, 128);
    w.answer_valid = 1;
    return 1;
  }
  return w.answer_valid;
}

os::HRESULT qxWanEstablish(const char16_t* url, int proxy) {
  WanState& w = Wan();
  os::GUID network;
  os::HRESULT hr = Map(w, url, &network);
  if (hr < 0) return hr;
  ConnMgr cm = Functions(w);
  os::CONNMGR_CONNECTIONINFO info = Info(network, proxy, true);
  os::Handle connection = nullptr;
  hr = cm.establish(&info, &connection);
  if (hr < 0) return hr;
  if (!connection) return os::E_FAIL;
  os::HRESULT result = os::E_FAIL;
  if (os::WaitForSingleObject(connection, kProbeWaitMs) == os::WAIT_OBJECT_0) {
    os::DWORD status = 0;
    if (cm.status(connection, &status) >= 0 &&
        (status == os::CONNMGR_STATUS_CONNECTED || status == os::CONNMGR_STATUS_CONNECTIONDISABLED)) {
      qxWanProviderQuery(connection);
      result = 0;
    } else {
      result = 1;
    }
  }
  cm.release(connection, 0);
  os::CloseHandle(connection);
  return result;
}

os::HRESULT qxWanConnect(int wait, WanLogFn log) {
  WanState& w = Wan();
  if (w.running.load()) return 1;
  Collect(w);  // the handles of a thread that ended by itself
  if (w.thread) return os::E_FAIL;  // one that has not ended yet keeps them
  {
    std::lock_guard<std::mutex> hold(w.lock);
    w.mapped_url.clear();
  }
  w.stop = os::CreateEvent(false, false);
  if (!w.stop) {
    w.log = nullptr;
    return os::E_INVALIDARG;
  }
  w.log = log;
  Log(u"WAN: dialing WAN...");
  if (qxWanEstablish(QX_WAN_DESTINATION, 0) == 0) {
    Log(u"WAN: already connected");
    Collect(w);
    w.log = nullptr;
    return 0;
  }
  Log(u"WAN: get URL...");
  os::GUID network;
  os::HRESULT hr = Map(w, QX_WAN_DESTINATION, &network);
  {
    std::lock_guard<std::mutex> hold(w.lock);
    w.mapped_url = QX_WAN_DESTINATION;
    w.destination = network;
    w.proxy = 0;
  }
  if (hr < 0) {
    // Nothing is left behind: no thread, no event, no callback.
    Collect(w);
    w.log = nullptr;
    std::lock_guard<std::mutex> hold(w.lock);
    w.mapped_url.clear();
    return hr;
  }
  Log(u"WAN: creating thread .");
  Log(u"WAN: creating thread ..");
  w.status = os::CONNMGR_STATUS_UNKNOWN;
  w.running = 1;
  w.thread = os::CreateThread(WanThread, nullptr, nullptr, "wan");
  if (!w.thread) {
    w.running = 0;
    Collect(w);
    w.log = nullptr;
    std::lock_guard<std::mutex> hold(w.lock);
    w.mapped_url.clear();
    return os::E_FAIL;
  }
  if (wait) {
    // No overall limit, as the start-up stage asks; the thread's own end bounds it.
    while (w.status.load() != os::CONNMGR_STATUS_CONNECTED &&
           w.status.load() != os::CONNMGR_STATUS_CONNECTIONDISABLED && w.running.load())
      qxSleepPump(500);
  }
  return hr;
}

int qxWanStop() {
  WanState& w = Wan();
  if (!w.running.load()) {
    Collect(w);
    return 0;
  }
  w.cache = 0;
  os::SetEvent(w.stop);
  // A thread stuck in the Connection Manager is abandoned after 10 s; its handles stay
  // open so it never meets a closed one.
  if (os::WaitForThreadEnd(w.thread, kStopWaitMs)) Collect(w);
  std::lock_guard<std::mutex> hold(w.lock);
  w.mapped_url.clear();
  return 1;
}

int qxWanRelease() {
  WanState& w = Wan();
  os::Handle connection = nullptr;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    connection = w.sync_connection;
    w.sync_connection = nullptr;
  }
  if (!connection) return 0;
  ConnMgr cm = Functions(w);
  // The request is released first (cache 0), then its handle closed, once.
  if (cm.release) cm.release(connection, 0);
  os::CloseHandle(connection);
  return 1;
}

int qxWanConnectSync() {
  WanState& w = Wan();
  qxWanRelease();
  os::GUID network;
  if (Map(w, QX_WAN_DESTINATION, &network) < 0) return 0;
  ConnMgr cm = Functions(w);
  if (!cm.establish_sync) return 0;
  os::CONNMGR_CONNECTIONINFO info = Info(network, 1, false);
  os::Handle connection = nullptr;
  os::DWORD status = os::CONNMGR_STATUS_UNKNOWN;
  const os::HRESULT hr = cm.establish_sync(&info, &connection, kSyncWaitMs, &status);
  if (connection) {
    std::lock_guard<std::mutex> hold(w.lock);
    w.sync_connection = connection;
  }
  return hr >= 0 && status == os::CONNMGR_STATUS_CONNECTED ? 1 : 0;
}
