// Threads, events, mutexes, waits, tick count and critical sections.
//
// Every waitable object has its own lock, its state and the list of threads waiting on it;
// every thread has one waiter (a lock, a condition variable and a "woken" flag). A wait
// registers the thread's waiter with each object it waits on and sleeps on its own
// condition variable; a change that could end a wait (an event set, a mutex released or
// abandoned, a thread ended, a handle closed) wakes the waiters of that object only.
// The waiter clears its flag before it tries to take the objects and sleeps only while the
// flag stays clear, so a change between the try and the sleep is never lost.
//
// Handles map to objects in one table under a reader-writer lock taken only to look a
// handle up, create or close one; no lock is held while a thread sleeps but its own.
// Lock order: table, then object (in address order when several), then waiter; the list of
// mutexes is taken alone.
//
// A mutex's state is one atomic word: its owner's thread id, a bit saying that a thread may be
// asleep waiting for it, and a bit saying that its last owner ended without releasing it. A
// take of a free mutex through a held reference is one compare-exchange of that word, and a
// release one exchange; the object's lock is taken only when there is more to do (a waiter to
// wake, an abandoned or owned mutex to wait for). A thread that finds the mutex owned and may
// sleep sets the waiting bit under the object's lock after it has registered as a waiter, so
// the owner's exchange sees the bit and wakes it; the bit goes with that release, and a waiter
// that still finds the mutex owned sets it again. Which mutexes an ending thread owns is read
// from the words of all mutexes, so a take records nothing for the thread.
#include "os/kernel/core.h"
#include "os/kernel/held.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "os/kernel/clock_internal.h"
#include "os/kernel/core_internal.h"
#include "os/kernel/paths.h"

namespace os {
namespace detail {
namespace {

enum class Kind { Event, Mutex, Thread };

struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  bool woken = false;
};

struct Object : std::enable_shared_from_this<Object> {
  explicit Object(Kind k) : kind(k) {}
  const Kind kind;
  std::string name;
  std::mutex lock;  // guards everything below
  std::vector<std::shared_ptr<Waiter>> waiters;
  // event
  bool manual_reset = false;
  bool signalled = false;
  // mutex: the owner word (see the top of this file) and the owner's count of takes, which
  // only the owner reads or writes
  std::atomic<uint64_t> word{0};
  DWORD recursion = 0;
  // thread
  bool finished = false;
  DWORD exit_code = STILL_ACTIVE;
  DWORD thread_id = 0;
  std::atomic<int> priority{THREAD_PRIORITY_DEFAULT};
  pid_t tid = 0;  // the kernel's id of the running thread, 0 before it runs and after it ended
  // The system's thread: joined once by WaitForThreadEnd, else let go (detached) when the
  // object goes, so a thread nobody waits for still leaves nothing behind.
  std::mutex join_lock;  // guards the two below
  pthread_t system_thread{};
  bool joinable = false;
  // Handles of this object closed so far; a waiter looks its handles up again only when
  // this moved, so a wait-up costs no table lookup.
  std::atomic<uint32_t> closes{0};
  // named mutex: the lock file that makes the name known to the user's other processes
  int lock_fd = -1;

  ~Object();
};
using ObjectPtr = std::shared_ptr<Object>;

// The mutex word: the owner's thread id in the low half (0: free), and two flags.
constexpr uint64_t kOwnerMask = 0xFFFFFFFFu;
constexpr uint64_t kWaiters = uint64_t{1} << 32;    // a thread may sleep until it is released
constexpr uint64_t kAbandoned = uint64_t{1} << 33;  // free, its last owner ended holding it

DWORD OwnerOf(uint64_t word) { return static_cast<DWORD>(word & kOwnerMask); }

// Every mutex object of the process, for the end of a thread to find the ones it owns.
struct MutexList {
  std::mutex lock;
  std::vector<Object*> all;
};

MutexList& Mutexes() {
  static MutexList* list = new MutexList();  // never destroyed: threads may outlive statics
  return *list;
}

Object::~Object() {
  if (kind == Kind::Mutex) {
    MutexList& list = Mutexes();
    std::lock_guard<std::mutex> guard(list.lock);
    auto it = std::find(list.all.begin(), list.all.end(), this);
    if (it != list.all.end()) {
      *it = list.all.back();
      list.all.pop_back();
    }
  }
  if (lock_fd >= 0) ::close(lock_fd);
  if (joinable) ::pthread_detach(system_thread);
}

// A named mutex is known to the other processes of the same user by an exclusive lock on
// a file in the runtime folder (mode 0700), held while the mutex exists in this process.
// Returns the locked file (-1 when the folder cannot be used: the name is then known in
// this process only); *elsewhere is set when another process holds the name.
int ClaimNameAcrossProcesses(const std::string& name, bool* elsewhere) {
  *elsewhere = false;
  std::string dir = RuntimeDir();
  if (dir.empty()) return -1;
  std::string file = dir + "/mutex-";
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  if (file.size() > 4000) return -1;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Table {
  std::shared_mutex lock;
  std::unordered_map<uintptr_t, ObjectPtr> handles;
  // Objects held through an ObjectRef (HoldObject), with the number of holds of each.
  std::unordered_map<const Object*, std::pair<ObjectPtr, int>> held;
  std::unordered_map<std::string, std::weak_ptr<Object>> named;
  uintptr_t next = 0x100;
};

Table& Objects() {
  static Table* table = new Table();  // never destroyed: threads may outlive statics
  return *table;
}

std::atomic<DWORD> g_next_thread_id{1};
std::atomic<DWORD> g_tick_offset{0};
thread_local DWORD t_thread_id = 0;
thread_local DWORD t_last_error = 0;
thread_local std::shared_ptr<Waiter> t_waiter;

const std::shared_ptr<Waiter>& MyWaiter() {
  if (!t_waiter) t_waiter = std::make_shared<Waiter>();
  return t_waiter;
}

ObjectPtr Find(Handle handle) {
  Table& t = Objects();
  std::shared_lock<std::shared_mutex> guard(t.lock);
  auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.handles.end() ? nullptr : it->second;
}

// Under the table lock.
Handle AddHandle(ObjectPtr object) {
  Table& t = Objects();
  const uintptr_t id = t.next;
  t.next += 4;
  t.handles.emplace(id, std::move(object));
  return reinterpret_cast<Handle>(id);
}

// Wakes the waiters of an object; called with its lock held, the waking itself done after
// the caller lets go of it (the list is copied).
class Wakeups {
 public:
  void Collect(const Object& o) {
    for (const auto& w : o.waiters) list_.push_back(w);
  }
  ~Wakeups() {
    for (const auto& w : list_) {
      {
        std::lock_guard<std::mutex> guard(w->lock);
        w->woken = true;
      }
      w->cv.notify_one();
    }
  }

 private:
  std::vector<std::shared_ptr<Waiter>> list_;
};

bool Available(const Object& o, DWORD self) {
  switch (o.kind) {
    case Kind::Event: return o.signalled;
    case Kind::Mutex: {
      const DWORD owner = OwnerOf(o.word.load(std::memory_order_relaxed));
      return owner == 0 || owner == self;
    }
    case Kind::Thread: return o.finished;
  }
  return false;
}

// Takes an available event or thread under its lock (an auto-reset event clears).
void TakeSignal(Object& o) {
  if (o.kind == Kind::Event && !o.manual_reset) o.signalled = false;
}

// Takes a mutex that is free or the caller's own, under the object's lock (which keeps the
// waiting bit as it is; a take without the lock may still come first). False when another
// thread owns it; *abandoned when its last owner had ended holding it.
bool TakeMutex(Object& o, DWORD self, bool* abandoned) {
  uint64_t word = o.word.load(std::memory_order_relaxed);
  for (;;) {
    const DWORD owner = OwnerOf(word);
    if (owner == self) {
      ++o.recursion;
      *abandoned = false;
      return true;
    }
    if (owner != 0) return false;
    if (o.word.compare_exchange_weak(word, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      *abandoned = (word & kAbandoned) != 0;
      o.recursion = 1;
      return true;
    }
  }
}

// Under the object's lock, after a take of the mutex failed and before the caller may sleep:
// sets the waiting bit so that the owner's release wakes the object's waiters. False when the
// mutex was released in between (the caller takes it again instead of sleeping).
bool MarkWaiting(Object& o, DWORD self) {
  uint64_t word = o.word.load(std::memory_order_relaxed);
  for (;;) {
    const DWORD owner = OwnerOf(word);
    if (owner == 0 || owner == self) return false;
    if (word & kWaiters) return true;
    if (o.word.compare_exchange_weak(word, word | kWaiters, std::memory_order_acq_rel, std::memory_order_relaxed))
      return true;
  }
}

// One attempt: WAIT_OBJECT_0 (+ index) or WAIT_ABANDONED_0 (+ index), else WAIT_TIMEOUT. With
// will_wait the caller sleeps after a WAIT_TIMEOUT (as a registered waiter), so each owned mutex
// it waits for is marked as waited for.
DWORD TryTake(DWORD count, const ObjectPtr* objects, bool wait_all, bool will_wait) {
  const DWORD self = CurrentThreadId();
  if (!wait_all) {
    for (DWORD i = 0; i < count; ++i) {
      Object& o = *objects[i];
      std::lock_guard<std::mutex> guard(o.lock);
      if (o.kind != Kind::Mutex) {
        if (!Available(o, self)) continue;
        TakeSignal(o);
        return WAIT_OBJECT_0 + i;
      }
      bool abandoned = false;
      for (;;) {
        if (TakeMutex(o, self, &abandoned)) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        if (!will_wait || MarkWaiting(o, self)) break;
      }
    }
    return WAIT_TIMEOUT;
  }
  // Every object at the same moment: lock them all, in address order, each once.
  Object* order[MAXIMUM_WAIT_OBJECTS];
  DWORD n = 0;
  for (DWORD i = 0; i < count; ++i) order[n++] = objects[i].get();
  std::sort(order, order + n);
  n = static_cast<DWORD>(std::unique(order, order + n) - order);
  for (;;) {
    for (DWORD i = 0; i < n; ++i) order[i]->lock.lock();
    bool all = true;
    for (DWORD i = 0; i < count && all; ++i) all = Available(*objects[i], self);
    bool abandoned = false;
    if (all) {
      // The mutexes first: one may still go to a take without the lock between the look above
      // and the take here, and what was taken is then given back as it was.
      uint64_t before[MAXIMUM_WAIT_OBJECTS];
      DWORD taken = 0;
      for (; taken < count; ++taken) {
        Object& o = *objects[taken];
        if (o.kind != Kind::Mutex) continue;
        before[taken] = o.word.load(std::memory_order_relaxed);
        bool was_abandoned = false;
        if (!TakeMutex(o, self, &was_abandoned)) break;
        abandoned |= was_abandoned;
      }
      if (taken < count) {
        all = false;
        abandoned = false;
        for (DWORD i = taken; i > 0; --i) {
          Object& o = *objects[i - 1];
          if (o.kind != Kind::Mutex) continue;
          if (OwnerOf(before[i - 1]) == self) {
            --o.recursion;
          } else {
            o.recursion = 0;
            o.word.store(before[i - 1], std::memory_order_release);
          }
        }
      } else {
        for (DWORD i = 0; i < count; ++i) {
          if (objects[i]->kind != Kind::Mutex) TakeSignal(*objects[i]);
        }
      }
    }
    // The mutexes owned by others are marked before the caller sleeps; one released meanwhile
    // makes the whole attempt start again.
    bool again = false;
    if (!all && will_wait) {
      for (DWORD i = 0; i < count && !again; ++i) {
        Object& o = *objects[i];
        if (o.kind == Kind::Mutex && !Available(o, self)) again = !MarkWaiting(o, self);
      }
    }
    for (DWORD i = n; i > 0; --i) order[i - 1]->lock.unlock();
    if (again) continue;
    if (!all) return WAIT_TIMEOUT;
    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
  }
}

void Register(const ObjectPtr& o, const std::shared_ptr<Waiter>& w) {
  std::lock_guard<std::mutex> guard(o->lock);
  o->waiters.push_back(w);
}

void Unregister(const ObjectPtr& o, const std::shared_ptr<Waiter>& w) {
  std::lock_guard<std::mutex> guard(o->lock);
  auto it = std::find(o->waiters.begin(), o->waiters.end(), w);
  if (it != o->waiters.end()) o->waiters.erase(it);
}

// Creates or opens a named event or mutex; under the table lock (exclusive).
ObjectPtr CreateOrOpen(Kind kind, const char* name, bool* existed) {
  *existed = false;
  Table& t = Objects();
  if (name && *name) {
    auto it = t.named.find(name);
    if (it != t.named.end()) {
      if (auto found = it->second.lock()) {
        if (found->kind != kind) return nullptr;
        *existed = true;
        return found;
      }
    }
  }
  auto object = std::make_shared<Object>(kind);
  if (name && *name) {
    object->name = name;
    t.named[name] = object;
  }
  if (kind == Kind::Mutex) {
    MutexList& list = Mutexes();
    std::lock_guard<std::mutex> guard(list.lock);
    list.all.push_back(object.get());
  }
  return object;
}

// Mutexes still owned by the ending thread are freed and marked abandoned (only the thread
// itself writes its id into a word, so a word read here that names it is owned by it).
void AbandonMutexes(DWORD thread_id) {
  std::vector<ObjectPtr> owned;  // let go of after the list's lock
  {
    MutexList& list = Mutexes();
    std::lock_guard<std::mutex> guard(list.lock);
    for (Object* o : list.all) {
      if (OwnerOf(o->word.load(std::memory_order_relaxed)) != thread_id) continue;
      // Null for an object already on its way out (its destructor waits for the lock).
      if (ObjectPtr p = o->weak_from_this().lock()) owned.push_back(std::move(p));
    }
  }
  for (const ObjectPtr& o : owned) {
    Wakeups wake;
    std::lock_guard<std::mutex> guard(o->lock);
    if (OwnerOf(o->word.load(std::memory_order_relaxed)) != thread_id) continue;
    o->recursion = 0;
    // Under the object's lock nobody sets the waiting bit, and a take without the lock needs a
    // word of 0: the store loses nothing. Every waiter is woken.
    o->word.store(kAbandoned, std::memory_order_release);
    wake.Collect(*o);
  }
}

}  // namespace

DWORD CurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  return t_thread_id;
}

}  // namespace detail

using namespace detail;

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

Handle CreateEvent(bool manual_reset, bool initial_state, const char* name) {
  Table& t = Objects();
  std::unique_lock<std::shared_mutex> guard(t.lock);
  bool existed = false;
  ObjectPtr object = CreateOrOpen(Kind::Event, name, &existed);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!existed) {
    object->manual_reset = manual_reset;
    object->signalled = initial_state;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return AddHandle(std::move(object));
}

static bool SetEventState(Object* object, bool state) {
  if (!object || object->kind != Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  Wakeups wake;
  std::lock_guard<std::mutex> guard(object->lock);
  object->signalled = state;
  if (state) wake.Collect(*object);
  return true;
}

bool SetEvent(Handle event) { return SetEventState(Find(event).get(), true); }
bool ResetEvent(Handle event) { return SetEventState(Find(event).get(), false); }

Handle CreateMutex(bool initial_owner, const char* name) {
  Table& t = Objects();
  std::unique_lock<std::shared_mutex> guard(t.lock);
  bool existed = false;
  ObjectPtr object = CreateOrOpen(Kind::Mutex, name, &existed);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!existed && initial_owner) {
    object->word.store(CurrentThreadId(), std::memory_order_relaxed);
    object->recursion = 1;
  }
  if (!existed && name && *name) {
    bool elsewhere = false;
    object->lock_fd = ClaimNameAcrossProcesses(name, &elsewhere);
    existed = elsewhere;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return AddHandle(std::move(object));
}

// The last release is one exchange of the owner word; the object's lock is taken only to wake
// the threads that may be waiting.
static bool ReleaseMutexObject(Object* object) {
  if (!object || object->kind != Kind::Mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (OwnerOf(object->word.load(std::memory_order_relaxed)) != CurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--object->recursion > 0) return true;
  if ((object->word.exchange(0, std::memory_order_acq_rel) & kWaiters) != 0) {
    Wakeups wake;
    std::lock_guard<std::mutex> guard(object->lock);
    wake.Collect(*object);
  }
  return true;
}

bool ReleaseMutex(Handle mutex) { return ReleaseMutexObject(Find(mutex).get()); }

namespace {

// Whether the calling thread holds CAP_SYS_NICE in its effective set (the right to raise
// any thread's weight and to use real-time levels whatever the limits say).
bool MayRaiseFreely() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

// The lowest nice value this process may give a thread: -20 with the right to, otherwise
// what the RLIMIT_NICE limit allows (20 - limit; 20, none lower, by default).
int NiceFloor() {
  if (MayRaiseFreely()) return -20;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0) return 20;
  const rlim_t allowed = limit.rlim_cur == RLIM_INFINITY ? 40 : std::min<rlim_t>(limit.rlim_cur, 40);
  return 20 - static_cast<int>(allowed);
}

// Priorities 0 (time-critical) to 7 (idle) on the kernel's scheduler. The two above
// "highest" preempt every ordinary thread, as they do on the handheld: round-robin real-time
// levels, reset for children (so a thread or process started from one runs normally).
// 3 is the process's own nice value (a program started under nice keeps it); each level
// differs from it by a step of five.
// Without the right to real-time levels a raised thread takes the strongest ordinary weight
// the process may give, or stays normal. A process that may not lower nice values again
// (an ordinary user's default) leaves the levels below normal at normal too: a thread that
// drops to 4 while it waits and returns to 3 to work (the video sender) would otherwise stay
// at the lower weight for good. Neither case is an error: the level is kept as asked and the
// thread runs as well as the process is allowed.
void ApplyThreadPriority(pid_t tid, int priority) {
  static const int base = [] {
    errno = 0;
    const int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? n : 0;
  }();
  constexpr int kStep[8] = {-15, -10, -5, 0, 5, 10, 15, 20};
  if (priority <= 1) {
    sched_param rt{};
    rt.sched_priority = priority == 0 ? 20 : 10;
    if (::sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &rt) == 0) return;
  }
  sched_param other{};
  if (::sched_getscheduler(tid) != SCHED_OTHER) ::sched_setscheduler(tid, SCHED_OTHER, &other);
  const int floor = NiceFloor();
  int nice = std::clamp(base + kStep[priority], -20, 19);
  if (nice < base)
    nice = std::max(nice, std::min(floor, base));  // as strong as allowed, never below normal
  else if (nice > base && floor > base)
    nice = base;  // no way back to normal afterwards: stay normal
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// The object of the running thread when it was created here.
thread_local Object* t_self = nullptr;

struct ThreadStart {
  ThreadProc routine;
  void* parameter;
  ObjectPtr object;
};

void* RunThread(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  Object& self = *start->object;
  t_thread_id = self.thread_id;
  t_self = &self;
  {
    // A new thread runs at the priority its handle holds (normal unless set before it
    // ran), not at whatever its creator ran at.
    std::lock_guard<std::mutex> guard(self.lock);
    self.tid = static_cast<pid_t>(::gettid());
    ApplyThreadPriority(self.tid, self.priority.load());
  }
  if (!self.name.empty()) {
    char short_name[16];
    std::strncpy(short_name, self.name.c_str(), sizeof short_name - 1);
    short_name[sizeof short_name - 1] = '\0';
    pthread_setname_np(pthread_self(), short_name);
  }
  const DWORD code = start->routine(start->parameter);
  AbandonMutexes(self.thread_id);
  {
    Wakeups wake;
    std::lock_guard<std::mutex> guard(self.lock);
    self.exit_code = code;
    self.finished = true;
    self.tid = 0;
    wake.Collect(self);
  }
  t_self = nullptr;
  delete start;  // may drop the object's last reference, which then lets this thread go
  return nullptr;
}
}  // namespace

Handle CreateThread(ThreadProc routine, void* parameter, DWORD* thread_id, const char* name) {
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<Object>(Kind::Thread);
  if (name) object->name = name;
  object->thread_id = g_next_thread_id.fetch_add(1);
  Handle handle;
  {
    std::unique_lock<std::shared_mutex> guard(Objects().lock);
    handle = AddHandle(object);
  }
  auto* start = new ThreadStart{routine, parameter, object};
  {
    // Held until the thread is recorded, so a wait for its end never sees it half made.
    std::lock_guard<std::mutex> guard(object->join_lock);
    if (::pthread_create(&object->system_thread, nullptr, RunThread, start) != 0) {
      delete start;
      std::unique_lock<std::shared_mutex> table(Objects().lock);
      Objects().handles.erase(reinterpret_cast<uintptr_t>(handle));
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    object->joinable = true;
  }
  if (thread_id) *thread_id = object->thread_id;
  return handle;
}

bool WaitForThreadEnd(Handle thread, DWORD milliseconds) {
  ObjectPtr object = Find(thread);
  if (!object || object->kind != Kind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += static_cast<time_t>(milliseconds / 1000);
  end.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000L;
  }
  {
    std::lock_guard<std::mutex> guard(object->join_lock);
    if (object->joinable && ::pthread_equal(object->system_thread, ::pthread_self())) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  // First the routine's return (on the object's own clock, as every wait here), then the
  // system's end of the thread, which follows at once and is bounded on the real clock. The
  // bounded form asks in short steps whether the thread has ended (pthread_tryjoin_np): the
  // C library's join with a monotonic deadline is not seen by the thread sanitizer, which
  // would then count the thread as never joined and its id as still in use.
  if (WaitForSingleObject(thread, milliseconds) != WAIT_OBJECT_0) return false;
  std::lock_guard<std::mutex> guard(object->join_lock);
  if (!object->joinable) return true;  // joined by an earlier wait
  int joined = 0;
  if (milliseconds == INFINITE) {
    joined = ::pthread_join(object->system_thread, nullptr);
  } else {
    for (;;) {
      joined = ::pthread_tryjoin_np(object->system_thread, nullptr);
      if (joined != EBUSY) break;
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) break;
      const timespec step{0, 100000};  // 0.1 ms
      ::nanosleep(&step, nullptr);
    }
  }
  if (joined != 0) return false;
  object->joinable = false;
  return true;
}

bool SetThreadPriority(Handle thread, int priority) {
  ObjectPtr object = Find(thread);
  if (!object || object->kind != Kind::Thread || priority < 0 || priority > 7) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> guard(object->lock);
  // A thread that switches levels around each packet costs no system call when unchanged.
  if (object->priority.exchange(priority) != priority && object->tid != 0)
    ApplyThreadPriority(object->tid, priority);
  return true;
}

bool SetCurrentThreadPriority(int priority) {
  if (priority < 0 || priority > 7) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (Object* self = t_self) {
    std::lock_guard<std::mutex> guard(self->lock);
    if (self->priority.exchange(priority) != priority) ApplyThreadPriority(self->tid, priority);
    return true;
  }
  ApplyThreadPriority(static_cast<pid_t>(::gettid()), priority);
  return true;
}

int GetThreadPriority(Handle thread) {
  ObjectPtr object = Find(thread);
  return object && object->kind == Kind::Thread ? object->priority.load() : -1;
}

bool GetExitCodeThread(Handle thread, DWORD* exit_code) {
  ObjectPtr object = Find(thread);
  if (!object || object->kind != Kind::Thread || !exit_code) return false;
  std::lock_guard<std::mutex> guard(object->lock);
  *exit_code = object->exit_code;
  return true;
}

const char* GetThreadName(Handle thread) {
  ObjectPtr object = Find(thread);
  // The name never changes after creation and the object outlives this handle's use.
  return object && object->kind == Kind::Thread ? object->name.c_str() : "";
}

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

bool CloseHandle(Handle handle) {
  ObjectPtr released;  // destroyed outside the locks
  {
    Table& t = Objects();
    std::unique_lock<std::shared_mutex> guard(t.lock);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    released = std::move(it->second);
    t.handles.erase(it);
    if (!released->name.empty() && released.use_count() == 1) t.named.erase(released->name);
  }
  // Threads waiting through the closed handle look again and fail.
  released->closes.fetch_add(1);
  Wakeups wake;
  std::lock_guard<std::mutex> guard(released->lock);
  wake.Collect(*released);
  return true;
}

DWORD WaitForSingleObject(Handle handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

ObjectRef HoldObject(Handle handle) {
  ObjectRef ref{nullptr, nullptr};
  Table& t = Objects();
  std::unique_lock<std::shared_mutex> guard(t.lock);
  auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.handles.end() || it->second->kind == Kind::Thread) return ref;
  auto& hold = t.held[it->second.get()];
  if (hold.second++ == 0) hold.first = it->second;
  ref.handle = handle;
  ref.object = it->second.get();
  return ref;
}

void LetGoObject(ObjectRef* ref) {
  if (ref == nullptr || ref->object == nullptr) return;
  ObjectPtr last;  // destroyed after the table lock is let go
  {
    Table& t = Objects();
    std::unique_lock<std::shared_mutex> guard(t.lock);
    auto it = t.held.find(static_cast<const Object*>(ref->object));
    if (it != t.held.end() && --it->second.second == 0) {
      last = std::move(it->second.first);
      t.held.erase(it);
    }
  }
  ref->object = nullptr;
  ref->handle = nullptr;
}

static Object* Held(const ObjectRef& ref) { return static_cast<Object*>(ref.object); }

DWORD WaitForSingleObject(const ObjectRef& ref, DWORD milliseconds) {
  if (!ref) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // The object taken at once needs no waiter: the common case of an uncontended lock.
  Object& o = *Held(ref);
  const DWORD self = CurrentThreadId();
  if (o.kind == Kind::Mutex) {
    // Free, not abandoned and not waited for: one compare-exchange, no lock.
    uint64_t word = 0;
    if (o.word.compare_exchange_strong(word, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      o.recursion = 1;
      return WAIT_OBJECT_0;
    }
    if (OwnerOf(word) == self) {
      ++o.recursion;
      return WAIT_OBJECT_0;
    }
    std::lock_guard<std::mutex> guard(o.lock);
    bool abandoned = false;
    if (TakeMutex(o, self, &abandoned)) return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
  } else {
    std::lock_guard<std::mutex> guard(o.lock);
    if (Available(o, self)) {
      TakeSignal(o);
      return WAIT_OBJECT_0;
    }
  }
  if (milliseconds == 0) return WAIT_TIMEOUT;
  return WaitForMultipleObjects(1, &ref.handle, false, milliseconds);
}

bool SetEvent(const ObjectRef& event) {
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return SetEventState(Held(event), true);
}

bool ResetEvent(const ObjectRef& event) {
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return SetEventState(Held(event), false);
}

bool ReleaseMutex(const ObjectRef& mutex) {
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ReleaseMutexObject(Held(mutex));
}

DWORD WaitForMultipleObjects(DWORD count, const Handle* handles, bool wait_all,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  ObjectPtr objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = Find(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  DWORD result = TryTake(count, objects, wait_all, false);
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;

  const uint64_t deadline = ClockDeadline(milliseconds);
  const std::shared_ptr<Waiter>& me = MyWaiter();
  uint32_t closes[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    closes[i] = objects[i]->closes.load();
    Register(objects[i], me);
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(me->lock);
      me->woken = false;
    }
    // A handle closed while we waited ends the wait as a failure.
    bool closed = false;
    for (DWORD i = 0; i < count && !closed; ++i) {
      if (objects[i]->closes.load() != closes[i]) closed = Find(handles[i]) != objects[i];
    }
    if (closed) {
      result = WAIT_FAILED;
      break;
    }
    result = TryTake(count, objects, wait_all, true);
    if (result != WAIT_TIMEOUT) break;
    std::unique_lock<std::mutex> lock(me->lock);
    if (!ClockWaitUntil(lock, me->cv, deadline, [&] { return me->woken; }, me)) {
      lock.unlock();
      result = TryTake(count, objects, wait_all, false);  // a last look at the deadline
      break;
    }
  }
  for (DWORD i = 0; i < count; ++i) Unregister(objects[i], me);
  if (result == WAIT_FAILED) SetLastError(ERROR_INVALID_HANDLE);
  return result;
}

DWORD GetTickCount() { return static_cast<DWORD>(ClockNow()) + g_tick_offset.load(); }

void SetTickCountOffset(DWORD offset) { g_tick_offset.store(offset); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // A sleep is a wait on the clock alone, so a manual clock ends it too.
  const std::shared_ptr<Waiter>& me = MyWaiter();
  std::unique_lock<std::mutex> lock(me->lock);
  ClockWaitUntil(lock, me->cv, ClockDeadline(milliseconds), [] { return false; }, me);
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  if (section) section->impl = new std::recursive_mutex();
}
void EnterCriticalSection(CRITICAL_SECTION* section) {
  static_cast<std::recursive_mutex*>(section->impl)->lock();
}
bool TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return static_cast<std::recursive_mutex*>(section->impl)->try_lock();
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
  static_cast<std::recursive_mutex*>(section->impl)->unlock();
}
void DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (!section) return;
  delete static_cast<std::recursive_mutex*>(section->impl);
  section->impl = nullptr;
}

}  // namespace os
