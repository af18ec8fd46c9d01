// Threads, events, mutexes, waits, tick count and critical sections over std::thread,
// std::mutex and one condition variable (see core_internal.h).
#include "os/core.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "os/core_internal.h"
#include "os/paths.h"

namespace os {
namespace detail {
namespace {

enum class Kind { Event, Mutex, Thread };

// One record serves all three kinds; kind says which group of fields has meaning, and the others
// keep their defaults. Fields are read and changed under Lock(), except while CreateThread fills
// in a record that has no handle yet.
struct Object {
  Kind kind;
  std::string name;
  // event
  bool manual_reset = false;
  bool signalled = false;
  // mutex
  DWORD owner = 0;
  // Counts takes by the owner that are not yet released; it is zero exactly when owner is 0.
  DWORD recursion = 0;
  bool abandoned = false;
  // thread
  bool finished = false;
  DWORD exit_code = STILL_ACTIVE;
  DWORD thread_id = 0;
  int priority = THREAD_PRIORITY_DEFAULT;
  // named mutex: the lock file that makes the name known to the user's other processes
  int lock_fd = -1;

  // Closing the descriptor also drops the file lock, so another process can claim the name once
  // the last reference here is gone.
  ~Object() {
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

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
      // Other bytes become a percent sign and two hex digits, so "a/b" gives "mutex-a%2fb" and a
      // name cannot lead out of the folder. The percent sign is itself escaped, which keeps two
      // different names from sharing a file.
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  if (file.size() > 4000) return -1;
  // O_CLOEXEC matters because the lock belongs to the open file description: a program started by
  // exec would otherwise inherit it and keep the name claimed after this process lets go.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  // LOCK_NB is needed because CreateMutex calls this while holding the process lock; waiting here
  // would stall every other user of that lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
  }
  return fd;
}

// handles owns the objects, while named holds only weak references, so a name alone does not keep
// an object alive. One object may stand under several handles, one for each create call that
// opened it.
struct Table {
  std::map<uintptr_t, std::shared_ptr<Object>> handles;
  std::map<std::string, std::weak_ptr<Object>> named;
  uintptr_t next = 0x100;
};

Table& Objects() {
  static Table* table = new Table();  // never destroyed: threads may outlive statics
  return *table;
}

// Starts at 1 because 0 means "no owner" in a mutex and "not assigned yet" in t_thread_id.
std::atomic<DWORD> g_next_thread_id{1};
std::atomic<DWORD> g_tick_offset{0};
thread_local DWORD t_thread_id = 0;
thread_local DWORD t_last_error = 0;

// The caller holds Lock(). Ids run 0x100, 0x104, 0x108 and are not handed out again after a close,
// so a stale handle is not found instead of reaching a newer object.
Handle AddHandle(std::shared_ptr<Object> object) {
  Table& t = Objects();
  uintptr_t id = t.next;
  t.next += 4;
  t.handles.emplace(id, std::move(object));
  return reinterpret_cast<Handle>(id);
}

std::shared_ptr<Object> Find(Handle handle) {
  auto& h = Objects().handles;
  auto it = h.find(reinterpret_cast<uintptr_t>(handle));
  return it == h.end() ? nullptr : it->second;
}

// Creates or opens a named event or mutex; called under the lock.
std::shared_ptr<Object> CreateOrOpen(Kind kind, const char* name, bool* existed) {
  *existed = false;
  if (name && *name) {
    auto& named = Objects().named;
    auto it = named.find(name);
    if (it != named.end()) {
      // An entry whose object has died fails to lock; the code then falls through, makes a new
      // object and overwrites the entry.
      if (auto found = it->second.lock()) {
        // Events and mutexes share one set of names. Null here makes the creating call fail with
        // ERROR_INVALID_HANDLE.
        if (found->kind != kind) return nullptr;
        *existed = true;
        return found;
      }
    }
  }
  auto object = std::make_shared<Object>();
  object->kind = kind;
  if (name && *name) {
    object->name = name;
    Objects().named[name] = object;
  }
  return object;
}

// Only tests and changes nothing, so a wait for all objects can check the whole set before taking
// any. A mutex is available to its own owner too, which is what allows recursive takes.
bool Available(const Object& o, DWORD self) {
  switch (o.kind) {
    case Kind::Event: return o.signalled;
    case Kind::Mutex: return o.owner == 0 || o.owner == self;
    case Kind::Thread: return o.finished;
  }
  return false;
}

// Takes one available object; returns true when it was an abandoned mutex.
bool Take(Object& o, DWORD self) {
  bool abandoned = false;
  // An auto-reset event is used up by the one wait that takes it; a manual-reset event stays
  // signalled and lets every waiter through until ResetEvent.
  if (o.kind == Kind::Event && !o.manual_reset) o.signalled = false;
  if (o.kind == Kind::Mutex) {
    abandoned = o.abandoned;
    // Cleared on the first take, so just one waiter learns that the previous owner ended without
    // releasing.
    o.abandoned = false;
    o.owner = self;
    ++o.recursion;
  }
  return abandoned;
}

// Mutexes still owned by a thread that ends are marked abandoned and freed.
void AbandonMutexes(DWORD thread_id) {
  // Runs under Lock(), and the caller notifies the waiters. A mutex with two handles is met twice,
  // but after the first visit its owner is 0, which matches no thread id.
  for (auto& [id, object] : Objects().handles) {
    if (object->kind == Kind::Mutex && object->owner == thread_id) {
      object->owner = 0;
      object->recursion = 0;
      object->abandoned = true;
    }
  }
}

}  // namespace

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::condition_variable& Changed() {
  static std::condition_variable* cv = new std::condition_variable();
  return *cv;
}

Deadline MakeDeadline(DWORD milliseconds) {
  Deadline d{milliseconds == INFINITE, std::chrono::steady_clock::now()};
  if (!d.infinite) d.at += std::chrono::milliseconds(milliseconds);
  return d;
}

DWORD CurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  return t_thread_id;
}

DWORD TryTake(DWORD count, const Handle* handles, bool wait_all) {
  const DWORD self = CurrentThreadId();
  std::shared_ptr<Object> objects[MAXIMUM_WAIT_OBJECTS];
  // Every handle is resolved before anything is taken, so an unknown one fails the call with no
  // object changed. The count must not exceed MAXIMUM_WAIT_OBJECTS, the size of the array.
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = Find(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
  }
  if (wait_all) {
    // All or nothing: if one object is not ready, none is taken, so a waiter never sits on part of
    // its set while it waits for the rest.
    for (DWORD i = 0; i < count; ++i)
      if (!Available(*objects[i], self)) return WAIT_TIMEOUT;
    bool abandoned = false;
    for (DWORD i = 0; i < count; ++i) abandoned |= Take(*objects[i], self);
    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
  }
  // The lowest ready index wins and only that object is taken. With three handles where the second
  // and third are ready, the result is WAIT_OBJECT_0 + 1 and the third stays as it was.
  for (DWORD i = 0; i < count; ++i) {
    if (Available(*objects[i], self))
      return (Take(*objects[i], self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
  }
  return WAIT_TIMEOUT;
}

}  // namespace detail

using namespace detail;

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

Handle CreateEvent(bool manual_reset, bool initial_state, const char* name) {
  std::lock_guard<std::mutex> lock(Lock());
  bool existed = false;
  auto object = CreateOrOpen(Kind::Event, name, &existed);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Opening an existing event ignores both state arguments; the caller can tell from
  // ERROR_ALREADY_EXISTS, which accompanies a valid handle.
  if (!existed) {
    object->manual_reset = manual_reset;
    object->signalled = initial_state;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  if (initial_state && !existed) Changed().notify_all();
  return AddHandle(object);
}

static bool SetEventState(Handle event, bool state) {
  std::lock_guard<std::mutex> lock(Lock());
  auto object = Find(event);
  if (!object || object->kind != Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  object->signalled = state;
  // All waiters share one condition variable, so waking a single one might pick a thread waiting
  // for something else and lose the signal. A reset can end no wait and needs no notice.
  if (state) Changed().notify_all();
  return true;
}

bool SetEvent(Handle event) { return SetEventState(event, true); }
bool ResetEvent(Handle event) { return SetEventState(event, false); }

Handle CreateMutex(bool initial_owner, const char* name) {
  std::lock_guard<std::mutex> lock(Lock());
  bool existed = false;
  auto object = CreateOrOpen(Kind::Mutex, name, &existed);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!existed && initial_owner) {
    object->owner = CurrentThreadId();
    object->recursion = 1;
  }
  // Only a new object claims the file; one opened by name in this process already went through
  // this when it was created.
  if (!existed && name && *name) {
    bool elsewhere = false;
    object->lock_fd = ClaimNameAcrossProcesses(name, &elsewhere);
    // A holder in another process changes only the reported error; the handle still refers to an
    // object of this process.
    existed = elsewhere;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return AddHandle(object);
}

bool ReleaseMutex(Handle mutex) {
  std::lock_guard<std::mutex> lock(Lock());
  auto object = Find(mutex);
  if (!object || object->kind != Kind::Mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (object->owner != CurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  // Each take needs its own release: after three takes the first two calls only count down, and
  // the third frees the mutex and wakes the waiters.
  if (--object->recursion == 0) {
    object->owner = 0;
    Changed().notify_all();
  }
  return true;
}

namespace {
struct ThreadStart {
  ThreadProc routine;
  void* parameter;
  // Keeps the record alive until the thread ends, even if its handle is closed earlier.
  std::shared_ptr<Object> object;
  DWORD id;
};
}  // namespace

Handle CreateThread(ThreadProc routine, void* parameter, DWORD* thread_id, const char* name) {
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<Object>();
  object->kind = Kind::Thread;
  if (name) object->name = name;
  object->thread_id = g_next_thread_id.fetch_add(1);
  Handle handle;
  {
    std::lock_guard<std::mutex> lock(Lock());
    handle = AddHandle(object);
  }
  auto* start = new ThreadStart{routine, parameter, object, object->thread_id};
  try {
    std::thread worker([start] {
      // Must come before the routine runs: otherwise CurrentThreadId would assign a different id,
      // and AbandonMutexes would not find the mutexes this thread owns.
      t_thread_id = start->id;
      if (!start->object->name.empty()) {
        char short_name[16];
        // Linux allows 15 characters and a terminator, and strncpy writes no terminator when it
        // cuts: "background-worker-1" becomes "background-work".
        std::strncpy(short_name, start->object->name.c_str(), sizeof short_name - 1);
        short_name[sizeof short_name - 1] = '\0';
        pthread_setname_np(pthread_self(), short_name);
      }
      DWORD code = start->routine(start->parameter);
      {
        // Exit code, finished flag and freed mutexes change under one lock, so a woken waiter sees
        // them all together.
        std::lock_guard<std::mutex> lock(Lock());
        start->object->exit_code = code;
        start->object->finished = true;
        AbandonMutexes(start->id);
        Changed().notify_all();
      }
      delete start;
    });
    worker.detach();
  } catch (...) {
    // The std::thread constructor threw, so no worker exists to free the start block, and the
    // handle registered above is withdrawn.
    delete start;
    std::lock_guard<std::mutex> lock(Lock());
    Objects().handles.erase(reinterpret_cast<uintptr_t>(handle));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Read from object, not from start, which the worker may already have deleted.
  if (thread_id) *thread_id = object->thread_id;
  return handle;
}

bool SetThreadPriority(Handle thread, int priority) {
  std::lock_guard<std::mutex> lock(Lock());
  auto object = Find(thread);
  if (!object || object->kind != Kind::Thread || priority < 0 || priority > 7) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The value is only stored for GetThreadPriority; it is not passed to the system's scheduler.
  object->priority = priority;
  return true;
}

int GetThreadPriority(Handle thread) {
  std::lock_guard<std::mutex> lock(Lock());
  auto object = Find(thread);
  return object && object->kind == Kind::Thread ? object->priority : -1;
}

bool GetExitCodeThread(Handle thread, DWORD* exit_code) {
  std::lock_guard<std::mutex> lock(Lock());
  auto object = Find(thread);
  if (!object || object->kind != Kind::Thread || !exit_code) return false;
  *exit_code = object->exit_code;
  return true;
}

const char* GetThreadName(Handle thread) {
  std::lock_guard<std::mutex> lock(Lock());
  auto object = Find(thread);
  // The name never changes after creation and the object outlives this handle's use.
  return object && object->kind == Kind::Thread ? object->name.c_str() : "";
}

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

bool CloseHandle(Handle handle) {
  std::shared_ptr<Object> released;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(Lock());
  auto& h = Objects().handles;
  auto it = h.find(reinterpret_cast<uintptr_t>(handle));
  if (it == h.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Removes this handle only; other handles, or a thread still running, keep the object alive.
  // Being declared before the lock, released is destroyed after the mutex is unlocked.
  released = std::move(it->second);
  h.erase(it);
  if (!released->name.empty() && released.use_count() == 1) Objects().named.erase(released->name);
  return true;
}

DWORD WaitForSingleObject(Handle handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const Handle* handles, bool wait_all,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Fixed once, before the lock is taken, so time spent getting the lock or on wake-ups that bring
  // nothing counts against the timeout.
  const uint64_t deadline = ClockDeadline(milliseconds);
  std::unique_lock<std::mutex> lock(Lock());
  DWORD result = WAIT_TIMEOUT;
  WaitUntil(lock, deadline, [&] {
    result = TryTake(count, handles, wait_all);
    // WAIT_FAILED ends the wait as well, so a handle closed during the wait is noticed at the next
    // check. On a timeout the result is still WAIT_TIMEOUT.
    return result != WAIT_TIMEOUT;
  });
  if (result == WAIT_FAILED) SetLastError(ERROR_INVALID_HANDLE);
  return result;
}

// The unsigned sum wraps past the top of DWORD: 0xFFFFFFF0 with an offset of 0x20 gives 0x10.
// Measure elapsed time by subtraction, not by comparing two counts.
DWORD GetTickCount() { return static_cast<DWORD>(ClockNow()) + g_tick_offset.load(); }

void SetTickCountOffset(DWORD offset) { g_tick_offset.store(offset); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // A sleep is a wait on the clock alone, so a manual clock ends it too.
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  // The mutex and condition variable are private to this call, so a sleeper does not hold the
  // process lock and is not woken by changes to objects.
  std::unique_lock<std::mutex> lock(state->first);
  ClockWaitUntil(lock, state->second, ClockDeadline(milliseconds), [] { return false; }, state);
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  // Recursive, so the owning thread may enter again and must leave as many times. Enter, TryEnter
  // and Leave use impl without a check, so this must run first.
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
  // No thread may still hold the section. Clearing impl makes a second delete harmless, since
  // deleting null does nothing.
  delete static_cast<std::recursive_mutex*>(section->impl);
  section->impl = nullptr;
}

}  // namespace os
