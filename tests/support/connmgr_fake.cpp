// The scripted Connection Manager behind the fake "cellcore.dll".
#include "tests/support/connmgr_fake.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "os/kernel/library.h"

namespace {

struct Request {
  bool probe = false;
  size_t next = 0;  // the next status of a dialling request
};

struct Fake {
  std::mutex lock;
  ConnMgrScript script;
  ConnMgrCalls calls;
  std::map<os::Handle, Request> requests;
  std::vector<os::Handle> released;  // handles given back, theirs to close
  std::vector<std::thread> signallers;
};

Fake& F() {
  static Fake* fake = new Fake();
  return *fake;
}

// Signals the handle after the script's step, unless it was released meanwhile.
void SignalLater(os::Handle h) {
  Fake& f = F();
  int step = f.script.step_ms;
  f.signallers.emplace_back([h, step] {
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    std::lock_guard<std::mutex> hold(F().lock);
    if (F().requests.count(h)) os::SetEvent(h);
  });
}

os::HRESULT MapURL(const char16_t* url, os::GUID* network, os::DWORD*) {
  std::lock_guard<std::mutex> hold(F().lock);
  ++F().calls.maps;
  F().calls.last_url = url ? url : u"";
  if (network) *network = os::GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  return F().script.map_result;
}

os::HRESULT Establish(os::CONNMGR_CONNECTIONINFO* info, os::Handle* connection) {
  Fake& f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.script.establish_result < 0) return f.script.establish_result;
  os::Handle h = os::CreateEvent(false, false);
  Request r;
  r.probe = info->bDisabled != 0;
  f.requests[h] = r;
  if (r.probe) {
    ++f.calls.probes;
    if (f.script.probe_answers) os::SetEvent(h);
  } else {
    ++f.calls.requests;
    f.calls.last_request = *info;
    if (!f.script.statuses.empty()) SignalLater(h);
  }
  *connection = h;
  return os::S_OK;
}

os::HRESULT EstablishSync(os::CONNMGR_CONNECTIONINFO* info, os::Handle* connection, os::DWORD timeout_ms,
                          os::DWORD* status) {
  Fake& f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  ++f.calls.sync_requests;
  f.calls.last_sync_request = *info;
  f.calls.last_sync_timeout = timeout_ms;
  if (f.script.sync_result < 0) return f.script.sync_result;
  os::Handle h = os::CreateEvent(false, false);
  f.requests[h] = Request{};
  *connection = h;
  *status = f.script.sync_status;
  return f.script.sync_result;
}

os::HRESULT Status(os::Handle connection, os::DWORD* status) {
  Fake& f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  auto it = f.requests.find(connection);
  if (it == f.requests.end()) return os::E_INVALIDARG;
  Request& r = it->second;
  if (r.probe) {
    *status = f.script.probe_status;
    return os::S_OK;
  }
  size_t index = r.next;
  if (static_cast<int>(index) == f.script.status_fail_at) return f.script.status_error;
  if (index >= f.script.statuses.size()) return os::E_FAIL;
  *status = f.script.statuses[index];
  f.calls.statuses_read.push_back(*status);
  r.next = index + 1;
  if (r.next < f.script.statuses.size()) SignalLater(connection);
  return os::S_OK;
}

// Like the service: the request ends, the handle stays the caller's to close.
os::HRESULT Release(os::Handle connection, int32_t cache) {
  Fake& f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  if (!f.requests.erase(connection)) return os::E_INVALIDARG;
  ++f.calls.releases;
  f.calls.last_release_cache = cache;
  // Handle numbers are never used again, so a failing reset means the caller closed it.
  if (!os::ResetEvent(connection)) ++f.calls.released_after_close;
  f.released.push_back(connection);
  return os::S_OK;
}

os::HRESULT ProviderMessage(os::Handle, const os::GUID*, os::DWORD*, os::DWORD, os::DWORD,
                            uint8_t* params, os::DWORD size) {
  std::lock_guard<std::mutex> hold(F().lock);
  ++F().calls.provider_messages;
  if (!params || size < 4) return os::E_INVALIDARG;
  if (!F().script.provider_valid) std::memset(params, 0, 4);
  return os::S_OK;
}

}  // namespace

void connmgr_fake_install(const ConnMgrScript& script) {
  {
    std::lock_guard<std::mutex> hold(F().lock);
    F().script = script;
    F().calls = ConnMgrCalls{};
    F().released.clear();
  }
  const os::FakeExport exports[] = {
      {"ConnMgrMapURL", reinterpret_cast<void*>(&MapURL)},
      {"ConnMgrEstablishConnection", reinterpret_cast<void*>(&Establish)},
      {"ConnMgrConnectionStatus", reinterpret_cast<void*>(&Status)},
      {"ConnMgrReleaseConnection", reinterpret_cast<void*>(&Release)},
      {"ConnMgrProviderMessage", reinterpret_cast<void*>(&ProviderMessage)},
      {"ConnMgrEstablishConnectionSync", reinterpret_cast<void*>(&EstablishSync)},
  };
  os::RegisterFakeLibrary(os::CONNMGR_LIBRARY, exports, std::size(exports));
}

void connmgr_fake_remove() {
  Fake& f = F();
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> hold(f.lock);
    done.swap(f.signallers);
  }
  for (std::thread& t : done) t.join();
  os::UnregisterFakeLibrary(os::CONNMGR_LIBRARY);
}

ConnMgrCalls connmgr_fake_calls() {
  std::lock_guard<std::mutex> hold(F().lock);
  ConnMgrCalls calls = F().calls;
  calls.open_requests = F().requests.size();
  for (os::Handle h : F().released) calls.released_open += os::ResetEvent(h) ? 1 : 0;
  return calls;
}
