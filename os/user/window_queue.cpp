// Message queues: posted and sent messages, the message-aware waits, timers and the
// default window procedure (see window.h).
//
// Each thread's queue has an auto-reset event that is set on every change its thread
// may wait for (a post, a send, a reply to its own send, paint, input); the thread
// checks its queue under the lock and then waits on that event together with the
// caller's objects, so no change is missed and no other thread is woken.
#include <algorithm>
#include <cstring>

#include "os/gdi/gdi.h"
#include "os/user/ipc.h"
#include "os/user/window_internal.h"

namespace os {
namespace win {

// Creates the queue and its event on first use, for any thread id. The lock must be held;
// references stay valid when other queues are added, because map nodes do not move.
Queue& QueueOf(DWORD thread_id) {
  Queue& q = S().queues[thread_id];
  if (!q.wake) {
    q.thread = thread_id;
    q.wake = CreateEvent(false, false);
  }
  return q;
}

void Wake(Queue& q) {
  if (q.wake) SetEvent(q.wake);
}

// Unlike QueueOf this creates nothing: a thread without a queue has no waiter to wake.
void WakeThread(DWORD thread_id) {
  auto it = S().queues.find(thread_id);
  if (it != S().queues.end()) Wake(it->second);
}

// A 32-bit millisecond count that wraps after about 49.7 days, so times are compared by signed
// difference and not with < or >.
DWORD Now() { return GetTickCount(); }

void DropTimersOf(HWND window) {
  for (auto& [id, q] : S().queues) {
    std::erase_if(q.timers, [window](const Timer& t) { return t.window == window; });
  }
}

namespace {

// A null window accepts all messages, a given one only its own and not its children's. The range 0
// to 0 stands for no limit.
bool Matches(const MSG& m, HWND window, UINT first, UINT last) {
  if (window && m.hwnd != window) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// The same range rule for WM_PAINT and WM_TIMER, which are made on demand and so have no MSG to
// test yet.
bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Handles every message sent to the calling thread and runs its keyboard hooks; called
// and returns with the lock held.
void ServeIncoming(ULock& lock) {
  const DWORD self = GetCurrentThreadId();
  // The limit keeps a steady stream of sends from holding the caller here forever; what is left
  // stays queued for the next call.
  for (int round = 0; round < 1000; ++round) {
    Queue& q = QueueOf(self);
    if (!q.sent.empty()) {
      SentMessage* sent = q.sent.front();
      // Removal from the deque is what tells a waiting sender that the message is being handled
      // and can no longer be withdrawn.
      q.sent.pop_front();
      ++q.in_send;
      // The procedure runs without the lock. It may send, post or destroy windows, so the queue is
      // looked up again afterwards.
      lock.unlock();
      LRESULT result =
          CallProc(sent->msg.hwnd, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
      lock.lock();
      --QueueOf(self).in_send;
      // Read after locking again, because SendMessageTimeout may set it while the procedure runs.
      // The flag decides who owns the record: the handler frees it, or the sender still waits for
      // it.
      if (sent->notify) {
        delete sent;
      } else {
        sent->result = result;
        // Set under the lock after the result. Once the lock is released the sender may return and
        // the record is gone, so it must not be touched later.
        sent->done = true;
        WakeThread(sent->sender);
      }
      continue;
    }
    if (!q.raw_keys.empty()) {
      lock.unlock();
      ServeHooks();
      lock.lock();
      continue;
    }
    break;
  }
}

bool TimerDue(const Queue& q, DWORD now, HWND window) {
  for (const Timer& t : q.timers) {
    if (window && t.window != window) continue;
    // The signed difference survives the wrap: due at 0xFFFFFFF0 and now at 0x10 gives 32, so the
    // timer is due.
    if (static_cast<int32_t>(now - t.due) >= 0) return true;
  }
  return false;
}

// Milliseconds until the next timer of the queue is due (INFINITE when none).
DWORD NextTimerIn(const Queue& q, DWORD now) {
  DWORD best = INFINITE;
  for (const Timer& t : q.timers) {
    int32_t left = static_cast<int32_t>(t.due - now);
    // An overdue timer counts as 0, so the wait returns at once instead of taking a negative
    // number for a huge one.
    DWORD d = left <= 0 ? 0 : static_cast<DWORD>(left);
    best = std::min(best, d);
  }
  return best;
}

// Takes the next message for the calling thread: posted, input, quit, paint, timers.
bool TakeMessage(MSG* msg, HWND window, UINT first, UINT last, bool remove) {
  Queue& q = QueueOf(GetCurrentThreadId());
  // Oldest first. A filter may take a message from the middle; those it skips keep their order.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    *msg = *it;
    if (remove) q.posted.erase(it);
    q.message_time = msg->time;
    return true;
  }
  if (TakeInput(q, msg, window, first, last, remove)) {
    q.message_time = msg->time;
    return true;
  }
  // Quit is a flag, not a queued message, so matching posted and input messages come out first. A
  // window filter hides it, a message range does not.
  if (q.quit && !window) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, Now(), {}};
    if (remove) q.quit = false;
    return true;
  }
  if (InRange(WM_PAINT, first, last)) {
    // Nothing is removed here: WM_PAINT is made again on each call until the window's dirty flags
    // are cleared, by BeginPaint or ValidateRect for instance.
    if (Win* w = NextToPaint(q.thread, window)) {
      *msg = MSG{w->handle, WM_PAINT, 0, 0, Now(), {}};
      return true;
    }
  }
  if (InRange(WM_TIMER, first, last)) {
    const DWORD now = Now();
    // Timers are tried in the order they were added, not by due time. A look without removal
    // leaves the timer due.
    for (Timer& t : q.timers) {
      if (window && t.window != window) continue;
      if (static_cast<int32_t>(now - t.due) < 0) continue;
      *msg = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, {}};
      // One WM_TIMER at a time: the next is due a full period after this one is taken.
      if (remove) t.due = now + std::max<UINT>(t.elapse, 1);
      q.message_time = now;
      return true;
    }
  }
  return false;
}

// Tells whether any kind of message in mask is pending, without taking it. The lock must be held.
bool HasMessage(Queue& q, DWORD mask) {
  if (mask & (QS_POSTMESSAGE | QS_HOTKEY)) {
    // A pending quit counts as a posted message, so a waiting thread wakes for it.
    if (q.quit && (mask & QS_POSTMESSAGE)) return true;
    for (const MSG& m : q.posted) {
      if ((mask & QS_HOTKEY) && m.message == WM_HOTKEY) return true;
      if ((mask & QS_POSTMESSAGE) && m.message != WM_HOTKEY) return true;
    }
  }
  for (const MSG& m : q.input) {
    // Input outside this range of mouse messages is counted as keyboard input.
    bool mouse = m.message >= WM_MOUSEMOVE && m.message <= WM_LBUTTONDBLCLK;
    if (mouse && m.message == WM_MOUSEMOVE && (mask & QS_MOUSEMOVE)) return true;
    if (mouse && m.message != WM_MOUSEMOVE && (mask & QS_MOUSEBUTTON)) return true;
    if (!mouse && (mask & QS_KEY)) return true;
  }
  if ((mask & QS_SENDMESSAGE) && !q.sent.empty()) return true;
  if ((mask & QS_PAINT) && NextToPaint(q.thread, nullptr)) return true;
  if ((mask & QS_TIMER) && TimerDue(q, Now(), nullptr)) return true;
  return false;
}

// Display thread: the real window's input is polled at this period while waiting.
constexpr DWORD kDisplayPollMs = 10;

// The one wait of the layer: serves sends and hooks, presents the screen, and returns
// WAIT_OBJECT_0 + i for a signalled object, WAIT_OBJECT_0 + count when the queue holds
// a message in mask, WAIT_TIMEOUT at the deadline.
DWORD WaitQueue(DWORD count, const Handle* handles, DWORD milliseconds, DWORD mask) {
  // One slot of the array is kept for the queue's own event, so the caller may pass at most
  // MAXIMUM_WAIT_OBJECTS - 1 handles.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) return WAIT_FAILED;
  const DWORD start = Now();
  Handle all[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) all[i] = handles[i];
  for (;;) {
    // Repeated in each round and without the lock, which the functions behind it may need.
    PumpDisplay();
    DWORD wait_ms;
    {
      ULock lock(WinLock());
      ServeIncoming(lock);
      Queue& q = QueueOf(GetCurrentThreadId());
      // The wake event goes after the caller's objects, so their indexes in the result stay the
      // caller's own.
      all[count] = q.wake;
      lock.unlock();
      if (count > 0) {
        // A poll with no wait: a caller's object that is already signalled wins over messages in
        // the queue. A failure is returned here as well.
        DWORD r = WaitForMultipleObjects(count, handles, false, 0);
        if (r != WAIT_TIMEOUT) return r;
      }
      PresentIfDue();
      lock.lock();
      Queue& q2 = QueueOf(GetCurrentThreadId());
      // Checked under the lock, after presenting. A change made between this check and the wait
      // below leaves the event set, so the wait ends at once.
      if (HasMessage(q2, mask)) return WAIT_OBJECT_0 + count;
      // Without QS_TIMER in mask a due timer is no reason to return, so it does not shorten the
      // wait either.
      wait_ms = (mask & QS_TIMER) ? NextTimerIn(q2, Now()) : INFINITE;
    }
    if (milliseconds != INFINITE) {
      // Computed from the fixed start, so repeated wake-ups do not extend the deadline: start
      // 1000, timeout 500 and now 1200 leave 300.
      int32_t left = static_cast<int32_t>(start + milliseconds - Now());
      if (left <= 0) return WAIT_TIMEOUT;
      wait_ms = std::min(wait_ms, static_cast<DWORD>(left));
    }
    // Input of the real window does not set the queue's event, so the showing thread must come
    // back regularly to pump it.
    if (ShownOnThisThread()) wait_ms = std::min(wait_ms, kDisplayPollMs);
    DWORD r = WaitForMultipleObjects(count + 1, all, false, wait_ms);
    if (r == WAIT_FAILED) return r;
    // The caller's own object. The wake event has index count and is not below it: that case and a
    // timeout go round the loop, where queue and deadline are checked again.
    if (r < WAIT_OBJECT_0 + count) return r;
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return r;
  }
}

}  // namespace

void ServeSentMessages() {
  ULock lock(WinLock());
  ServeIncoming(lock);
}

}  // namespace win

using namespace win;

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    Guard lock(WinLock());
    // Reaches the top-level windows of this process, each through the queue of its own thread.
    for (Win* w : S().top) {
      Queue& q = QueueOf(w->thread);
      q.posted.push_back(MSG{w->handle, message, wParam, lParam, Now(), {}});
      Wake(q);
    }
    return true;
  }
  if (window && !IsLocalHandle(window)) return ipc::RemotePostMessage(window, message, wParam, lParam);
  Guard lock(WinLock());
  // With a null window the message goes to the caller's own queue and carries no window.
  DWORD thread = GetCurrentThreadId();
  if (window) {
    Win* w = Find(window);
    if (!w) return false;
    thread = w->thread;
  }
  Queue& q = QueueOf(thread);
  q.posted.push_back(MSG{window, message, wParam, lParam, Now(), {}});
  Wake(q);
  return true;
}

bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam) {
  if (thread_id == 0) return false;
  Guard lock(WinLock());
  // The queue is created if needed, so a message posted before the thread first looks at its queue
  // is kept.
  Queue& q = QueueOf(thread_id);
  q.posted.push_back(MSG{nullptr, message, wParam, lParam, Now(), {}});
  Wake(q);
  return true;
}

void PostQuitMessage(int exit_code) {
  Guard lock(WinLock());
  Queue& q = QueueOf(GetCurrentThreadId());
  // TakeMessage makes WM_QUIT from this flag. A second call before that just replaces the exit
  // code.
  q.quit = true;
  q.quit_code = exit_code;
  Wake(q);
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !IsLocalHandle(window)) return ipc::RemoteSendMessage(window, message, wParam, lParam);
  ULock lock(WinLock());
  Win* w = Find(window);
  if (!w) return 0;
  const DWORD self = GetCurrentThreadId();
  // On the same thread the procedure is called directly. in_send is not raised, so InSendMessage
  // does not report such a call.
  if (w->thread == self) {
    WNDPROC proc = w->proc;
    lock.unlock();
    return proc ? proc(window, message, wParam, lParam) : 0;
  }
  // The record lives on this stack, so the function may return only when it is handled or taken
  // out of the owner's queue.
  SentMessage sent;
  sent.msg = MSG{window, message, wParam, lParam, Now(), {}};
  sent.sender = self;
  const DWORD owner = w->thread;
  QueueOf(owner).sent.push_back(&sent);
  Wake(QueueOf(owner));
  // The sender waits on its own queue's event: the handler sets it when done, and a send to this
  // thread sets it as well.
  Handle wake = QueueOf(self).wake;
  // Serve sends to this thread while waiting, so that mutual sends do not deadlock.
  for (;;) {
    ServeIncoming(lock);
    if (sent.done) break;
    if (!Find(window)) {
      // The owner destroyed the window: withdraw the request unless it is being handled.
      auto& pending = QueueOf(owner).sent;
      // If the record is no longer queued, its handler is running and will still write to it, so
      // the wait goes on even though the window is gone.
      if (std::find(pending.begin(), pending.end(), &sent) != pending.end()) {
        std::erase(pending, &sent);
        return 0;
      }
    }
    lock.unlock();
    WaitForSingleObject(wake, INFINITE);
    lock.lock();
  }
  return sent.result;
}

bool SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT /*flags*/,
                        UINT timeout_ms, LRESULT* result) {
  if (window && !IsLocalHandle(window)) {
    LRESULT r = ipc::RemoteSendMessage(window, message, wParam, lParam);
    if (result) *result = r;
    return true;
  }
  ULock lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  const DWORD self = GetCurrentThreadId();
  if (w->thread == self) {
    WNDPROC proc = w->proc;
    lock.unlock();
    LRESULT r = proc ? proc(window, message, wParam, lParam) : 0;
    if (result) *result = r;
    return true;
  }
  // On the heap: a handler that is still running when the wait gives up frees it.
  auto* sent = new SentMessage;
  sent->msg = MSG{window, message, wParam, lParam, Now(), {}};
  sent->sender = self;
  const DWORD owner = w->thread;
  QueueOf(owner).sent.push_back(sent);
  Wake(QueueOf(owner));
  Handle wake = QueueOf(self).wake;
  const DWORD start = Now();
  for (;;) {
    ServeIncoming(lock);
    if (sent->done) {
      if (result) *result = sent->result;
      delete sent;
      return true;
    }
    int32_t left = static_cast<int32_t>(start + timeout_ms - Now());
    // Reached only when no reply has come. Timeout 200, start 1000 and now 1250 give -50, so the
    // wait is given up.
    if (left <= 0 || !Find(window)) {
      auto& pending = QueueOf(owner).sent;
      // Still queued means no handler has seen it, and it can be freed here. Otherwise the handler
      // holds the pointer and must do it.
      if (std::find(pending.begin(), pending.end(), sent) != pending.end()) {
        std::erase(pending, sent);
        delete sent;
      } else {
        sent->notify = true;  // being handled: the handler frees it
      }
      return false;
    }
    lock.unlock();
    WaitForSingleObject(wake, static_cast<DWORD>(left));
    lock.lock();
  }
}

bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !IsLocalHandle(window)) return ipc::RemotePostMessage(window, message, wParam, lParam);
  ULock lock(WinLock());
  Win* w = Find(window);
  if (!w) return false;
  // For a window of this thread the call does not return before the procedure has run; for another
  // thread it returns at once.
  if (w->thread == GetCurrentThreadId()) {
    WNDPROC proc = w->proc;
    lock.unlock();
    if (proc) proc(window, message, wParam, lParam);
    return true;
  }
  auto* sent = new SentMessage;
  sent->msg = MSG{window, message, wParam, lParam, Now(), {}};
  // No one waits for the result, so ServeIncoming frees the record after the call.
  sent->notify = true;
  sent->sender = GetCurrentThreadId();
  QueueOf(w->thread).sent.push_back(sent);
  Wake(QueueOf(w->thread));
  return true;
}

bool InSendMessage() {
  Guard lock(WinLock());
  // A counter instead of a flag, because a procedure may serve further sends while it handles one.
  return QueueOf(GetCurrentThreadId()).in_send > 0;
}

bool PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
  MSG local;
  MSG* out = msg ? msg : &local;
  ULock lock(WinLock());
  // Sent messages are handled inside this call, even if it then returns false. They are not
  // returned as messages.
  ServeIncoming(lock);
  return TakeMessage(out, window, first, last, (remove & PM_REMOVE) != 0);
}

bool GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
  MSG local;
  MSG* out = msg ? msg : &local;
  for (;;) {
    {
      ULock lock(WinLock());
      ServeIncoming(lock);
      // False stands for WM_QUIT, which ends the usual message loop; the message is still filled
      // in with the exit code.
      if (TakeMessage(out, window, first, last, true)) return out->message != WM_QUIT;
    }
    WaitQueue(0, nullptr, INFINITE, QS_ALLINPUT);
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // TakeMessage puts the timer's procedure in lParam. It is called directly, which also serves
  // timers that have no window.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  // A thread message has no procedure to go to; the loop must handle it before dispatching.
  if (!msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetMessageTime() {
  Guard lock(WinLock());
  return QueueOf(GetCurrentThreadId()).message_time;
}

DWORD GetQueueStatus(UINT flags) {
  Guard lock(WinLock());
  Queue& q = QueueOf(GetCurrentThreadId());
  DWORD now = 0;
  const DWORD kinds[] = {QS_KEY, QS_MOUSEMOVE, QS_MOUSEBUTTON, QS_POSTMESSAGE,
                         QS_TIMER, QS_PAINT, QS_SENDMESSAGE, QS_HOTKEY};
  for (DWORD k : kinds) {
    // Asked one bit at a time, so the result names each kind that is pending and not just whether
    // one is.
    if ((flags & k) && HasMessage(q, k)) now |= k;
  }
  return now;
}

bool IsQueueIdle(DWORD thread_id) {
  Guard lock(WinLock());
  auto it = S().queues.find(thread_id);
  // Looked up without QueueOf, so asking about a thread does not create a queue for it. Pending
  // timers do not count as work.
  if (it == S().queues.end()) return true;
  const Queue& q = it->second;
  return q.posted.empty() && q.input.empty() && q.sent.empty() && q.raw_keys.empty() && !q.quit &&
         !NextToPaint(thread_id, nullptr);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const Handle* handles, DWORD milliseconds,
                                  DWORD wake_mask, DWORD /*flags*/) {
  return WaitQueue(count, handles, milliseconds, wake_mask);
}

// ---- Timers ------------------------------------------------------------------------

uintptr_t SetTimer(HWND window, uintptr_t id, UINT elapse_ms, TIMERPROC procedure) {
  Guard lock(WinLock());
  DWORD thread = GetCurrentThreadId();
  if (window) {
    Win* w = Find(window);
    if (!w) return 0;
    // The timer goes to the queue of the window's thread, whichever thread sets it, so WM_TIMER is
    // taken there.
    thread = w->thread;
  } else {
    // Without a window the caller's id is ignored and a fresh one given, so two such timers do not
    // replace each other.
    id = S().next_thread_timer++;
  }
  Queue& q = QueueOf(thread);
  const UINT elapse = std::max<UINT>(elapse_ms, 1);
  for (Timer& t : q.timers) {
    // The same window and id restart the existing timer with its new period and procedure instead
    // of adding a second one.
    if (t.window == window && t.id == id) {
      t.elapse = elapse;
      t.due = Now() + elapse;
      t.proc = procedure;
      Wake(q);
      // 0 means failure, so a timer with id 0 reports 1. It is still stored under 0, and KillTimer
      // needs that id.
      return id ? id : 1;
    }
  }
  q.timers.push_back(Timer{window, id, elapse, Now() + elapse, procedure});
  Wake(q);
  return id ? id : 1;
}

bool KillTimer(HWND window, uintptr_t id) {
  Guard lock(WinLock());
  bool found = false;
  // Searches all queues, so the caller need not be on the thread that owns the timer.
  for (auto& [thread, q] : S().queues) {
    found |= std::erase_if(q.timers, [&](const Timer& t) {
      return t.window == window && t.id == id;
    }) != 0;
    // A WM_TIMER already taken but not dispatched stays; none is generated later.
  }
  return found;
}

// ---- Default procedure ---------------------------------------------------------------

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SETTEXT: {
      Guard lock(WinLock());
      Win* w = Find(window);
      if (!w) return 0;
      auto* text = reinterpret_cast<const char16_t*>(lParam);
      w->title = text ? text : u"";
      if ((w->style & WS_CAPTION) == WS_CAPTION) w->frame_dirty = true;
      if ((w->style & WS_CAPTION) == WS_CAPTION && VisibleChain(w)) {
        POINT o = WindowOriginOnSurface(w);
        // Marks the strip above the client area over the full width, in surface pixels. Children
        // that overlap it are marked too.
        InvalidateFrom(w, Offset(RECT{0, 0, w->rect.right - w->rect.left, ClientInsets(w).top}, o.x, o.y),
                       false);
      }
      return 1;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<char16_t*>(lParam);
      int max = static_cast<int>(wParam);
      if (!out || max <= 0) return 0;
      Guard lock(WinLock());
      Win* w = Find(window);
      if (!w) {
        out[0] = 0;
        return 0;
      }
      // Leaves room for the terminator: a title of 10 characters and a buffer of 5 copy 4 and put
      // the zero at index 4.
      int n = static_cast<int>(std::min<size_t>(w->title.size(), static_cast<size_t>(max - 1)));
      w->title.copy(out, static_cast<size_t>(n));
      out[n] = 0;
      return n;
    }
    case WM_GETTEXTLENGTH: {
      Guard lock(WinLock());
      Win* w = Find(window);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Even without drawing anything this pair is needed: BeginPaint draws the frame, has the
      // background erased and clears the update, so WM_PAINT does not come again.
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        Guard lock(WinLock());
        Win* w = Find(window);
        if (!w) return 0;
        brush = w->cls->wc.hbrBackground;
      }
      // Returning 0 says nothing was erased, which BeginPaint passes on in fErase.
      if (!brush) return 0;
      // The platform lets a class name a system colour as its index + 1.
      auto value = reinterpret_cast<uintptr_t>(brush);
      // Small values are colour numbers and not handles: 16 selects system colour 15.
      if (value > 0 && value <= 64) brush = GetSysColorBrush(static_cast<int>(value) - 1);
      RECT client{};
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_SETFONT: {
      Guard lock(WinLock());
      // The handle is only stored; nothing is repainted and the font is not copied.
      if (Win* w = Find(window)) w->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      Guard lock(WinLock());
      Win* w = Find(window);
      return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND restore = window;
        {
          Guard lock(WinLock());
          Win* w = Find(window);
          if (!w) return 0;
          // The child may have been destroyed since; Find then returns null and the window itself
          // gets the focus.
          Win* last = Find(w->last_focus);
          if (last && last != w) {
            Win* a = last;
            while (a && a != w) a = a->parent;
            // Focus goes back to the child only if climbing its parents reaches this window, so
            // one that was moved elsewhere is not chosen.
            if (a == w) restore = last->handle;
          }
        }
        // Called after the block has released the lock.
        SetFocus(restore);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORMSGBOX: {
      // Sets the text colours in the control's DC and returns the brush for its background; both
      // use the same system colour, so text does not stand on a different shade.
      auto dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
      auto dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_HELP: {
      // Help travels up to the parent until someone handles it.
      HWND parent = nullptr;
      {
        Guard lock(WinLock());
        Win* w = Find(window);
        if (w && w->parent) parent = w->parent->handle;
      }
      // Sent after the lock is released. Each parent using this procedure passes it on in turn,
      // until one handles it or there is no parent left.
      return parent ? SendMessage(parent, WM_HELP, wParam, lParam) : 0;
    }
    default:
      return 0;
  }
}

}  // namespace os
