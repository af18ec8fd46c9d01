// Message queues and windows (see window.h). Queues, windows and classes live under
// the process lock of the core; window procedures always run without it.
#include "os/window.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "os/core_internal.h"

namespace os {

struct WindowRecord {
  std::u16string class_name;
  std::u16string title;
  WNDPROC procedure = nullptr;
  DWORD owner = 0;
  HWND parent = nullptr;
  LPARAM user_data = 0;
};

namespace {

using detail::Lock;
using detail::Changed;

struct SentMessage {
  MSG msg;
  LRESULT result = 0;
  bool done = false;
};

struct Queue {
  std::deque<MSG> posted;
  std::deque<SentMessage*> sent;
  bool quit = false;
  int quit_code = 0;
};

struct State {
  std::map<DWORD, Queue> queues;
  std::map<std::u16string, WNDPROC> classes;
  std::set<HWND> windows;
  // Destroyed windows are kept so that a stale handle never points at freed memory.
  std::vector<std::unique_ptr<WindowRecord>> records;
};

State& S() {
  static State* state = new State();
  return *state;
}

Queue& QueueOf(DWORD thread_id) { return S().queues[thread_id]; }

bool Live(HWND window) { return window && S().windows.count(window) != 0; }

// Handles every message sent to the calling thread; called and returns with the lock held.
void ServeSent(std::unique_lock<std::mutex>& lock) {
  Queue& q = QueueOf(detail::CurrentThreadId());
  while (!q.sent.empty()) {
    SentMessage* sent = q.sent.front();
    q.sent.pop_front();
    WNDPROC proc = Live(sent->msg.hwnd) ? sent->msg.hwnd->procedure : nullptr;
    lock.unlock();
    LRESULT result = proc ? proc(sent->msg.hwnd, sent->msg.message, sent->msg.wParam,
                                 sent->msg.lParam)
                          : 0;
    lock.lock();
    sent->result = result;
    sent->done = true;
    Changed().notify_all();
  }
}

bool Matches(const MSG& m, HWND window, UINT first, UINT last) {
  if (window && m.hwnd != window) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Finds a matching posted message (or the quit request) under the lock.
bool TakePosted(MSG* msg, HWND window, UINT first, UINT last, bool remove) {
  Queue& q = QueueOf(detail::CurrentThreadId());
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    if (msg) *msg = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit && !window) {
    if (msg) *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, GetTickCount()};
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

bool Post(DWORD thread_id, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  QueueOf(thread_id).posted.push_back(MSG{window, message, wParam, lParam, GetTickCount()});
  Changed().notify_all();
  return true;
}

}  // namespace

bool RegisterWindowClass(const char16_t* class_name, WNDPROC procedure) {
  if (!class_name || !procedure) return false;
  std::lock_guard<std::mutex> lock(Lock());
  return S().classes.emplace(class_name, procedure).second;
}

bool UnregisterWindowClass(const char16_t* class_name) {
  if (!class_name) return false;
  std::lock_guard<std::mutex> lock(Lock());
  return S().classes.erase(class_name) != 0;
}

HWND CreateWindow(const char16_t* class_name, const char16_t* title, HWND parent) {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (!class_name) return nullptr;
    auto it = S().classes.find(class_name);
    if (it == S().classes.end()) return nullptr;
    auto record = std::make_unique<WindowRecord>();
    record->class_name = class_name;
    if (title) record->title = title;
    record->procedure = it->second;
    record->owner = detail::CurrentThreadId();
    record->parent = parent;
    window = record.get();
    S().records.push_back(std::move(record));
    S().windows.insert(window);
  }
  window->procedure(window, WM_CREATE, 0, 0);
  return window;
}

bool DestroyWindow(HWND window) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (!Live(window)) return false;
    proc = window->procedure;
  }
  proc(window, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(Lock());
  S().windows.erase(window);
  // Messages still queued for the window are dropped.
  for (auto& [id, q] : S().queues) {
    std::erase_if(q.posted, [window](const MSG& m) { return m.hwnd == window; });
  }
  return true;
}

bool IsWindow(HWND window) {
  std::lock_guard<std::mutex> lock(Lock());
  return Live(window);
}

HWND FindWindow(const char16_t* class_name, const char16_t* title) {
  std::lock_guard<std::mutex> lock(Lock());
  for (HWND w : S().windows) {
    if (class_name && w->class_name != class_name) continue;
    if (title && w->title != title) continue;
    return w;
  }
  return nullptr;
}

DWORD GetWindowThreadId(HWND window) {
  std::lock_guard<std::mutex> lock(Lock());
  return Live(window) ? window->owner : 0;
}

int GetWindowText(HWND window, char16_t* out, int max) {
  if (!out || max <= 0) return 0;
  std::lock_guard<std::mutex> lock(Lock());
  if (!Live(window)) {
    out[0] = 0;
    return 0;
  }
  int n = static_cast<int>(std::min<size_t>(window->title.size(), static_cast<size_t>(max - 1)));
  window->title.copy(out, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

bool SetWindowText(HWND window, const char16_t* title) {
  std::lock_guard<std::mutex> lock(Lock());
  if (!Live(window)) return false;
  window->title = title ? title : u"";
  return true;
}

LPARAM GetWindowLongPtr(HWND window) {
  std::lock_guard<std::mutex> lock(Lock());
  return Live(window) ? window->user_data : 0;
}

void SetWindowLongPtr(HWND window, LPARAM value) {
  std::lock_guard<std::mutex> lock(Lock());
  if (Live(window)) window->user_data = value;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(Lock());
  if (!window) return Post(detail::CurrentThreadId(), nullptr, message, wParam, lParam);
  if (!Live(window)) return false;
  return Post(window->owner, window, message, wParam, lParam);
}

bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam) {
  if (thread_id == 0) return false;
  std::lock_guard<std::mutex> lock(Lock());
  return Post(thread_id, nullptr, message, wParam, lParam);
}

void PostQuitMessage(int exit_code) {
  std::lock_guard<std::mutex> lock(Lock());
  Queue& q = QueueOf(detail::CurrentThreadId());
  q.quit = true;
  q.quit_code = exit_code;
  Changed().notify_all();
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(Lock());
  if (!Live(window)) return 0;
  const DWORD self = detail::CurrentThreadId();
  if (window->owner == self) {
    WNDPROC proc = window->procedure;
    lock.unlock();
    return proc(window, message, wParam, lParam);
  }
  SentMessage sent{MSG{window, message, wParam, lParam, GetTickCount()}};
  QueueOf(window->owner).sent.push_back(&sent);
  Changed().notify_all();
  // Serve sends to this thread while waiting, so that mutual sends do not deadlock.
  for (;;) {
    ServeSent(lock);
    if (sent.done) break;
    if (!Live(window)) {
      // The owner destroyed the window: withdraw the request if it is still queued.
      auto& pending = QueueOf(window->owner).sent;
      std::erase(pending, &sent);
      return 0;
    }
    Changed().wait(lock);
  }
  return sent.result;
}

bool PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
  std::unique_lock<std::mutex> lock(Lock());
  ServeSent(lock);
  return TakePosted(msg, window, first, last, (remove & PM_REMOVE) != 0);
}

bool GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
  MSG local;
  MSG* out = msg ? msg : &local;
  std::unique_lock<std::mutex> lock(Lock());
  for (;;) {
    ServeSent(lock);
    if (TakePosted(out, window, first, last, true)) return out->message != WM_QUIT;
    Changed().wait(lock);
  }
}

bool TranslateMessage(const MSG* msg) { return msg != nullptr; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (!Live(msg->hwnd)) return 0;
    proc = msg->hwnd->procedure;
  }
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const Handle* handles, DWORD milliseconds,
                                  DWORD wake_mask, DWORD /*flags*/) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) return WAIT_FAILED;
  detail::Deadline deadline = detail::MakeDeadline(milliseconds);
  std::unique_lock<std::mutex> lock(Lock());
  Queue& q = QueueOf(detail::CurrentThreadId());
  for (;;) {
    if (wake_mask & QS_SENDMESSAGE) ServeSent(lock);
    if (count > 0) {
      DWORD r = detail::TryTake(count, handles, false);
      if (r != WAIT_TIMEOUT) return r;
    }
    if ((wake_mask & QS_POSTMESSAGE) && (!q.posted.empty() || q.quit)) return WAIT_OBJECT_0 + count;
    if (!deadline.infinite && std::chrono::steady_clock::now() >= deadline.at) return WAIT_TIMEOUT;
    if (deadline.infinite) {
      Changed().wait(lock);
    } else {
      Changed().wait_until(lock, deadline.at);
    }
  }
}

}  // namespace os
