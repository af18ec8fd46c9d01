// Core services of the handheld platform: threads, events, mutexes, critical sections,
// waits with time-outs, the 32-bit millisecond tick count, sleep and named objects.
//
// Handles are opaque words; a closed or unknown handle makes a call fail instead of
// touching freed memory. Named events and mutexes are shared within the process: a
// second create with the same name returns a new handle to the same object and sets
// the last error to ERROR_ALREADY_EXISTS. A named mutex is also known to the other
// processes of the same user while it exists (a lock file in the runtime folder): a create
// there reports ERROR_ALREADY_EXISTS too (waiting on it stays within each process).
#pragma once

#include <cstdint>

namespace os {

using DWORD = uint32_t;
using Handle = void*;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NOT_OWNER = 288;

// Thread priorities 0 (highest) to 7 (lowest); 3 is the default.
inline constexpr int THREAD_PRIORITY_DEFAULT = 3;

DWORD GetLastError();
void SetLastError(DWORD error);

// Events. Manual-reset events stay set until reset; auto-reset events release one
// waiter and clear themselves.
Handle CreateEvent(bool manual_reset, bool initial_state, const char* name = nullptr);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// Mutexes: recursive, owned by a thread. A mutex whose owner ends is abandoned and
// the next wait on it returns WAIT_ABANDONED_0 (and owns it).
Handle CreateMutex(bool initial_owner, const char* name = nullptr);
bool ReleaseMutex(Handle mutex);

// Threads. The thread handle is signalled when the routine has returned.
using ThreadProc = DWORD (*)(void* parameter);
Handle CreateThread(ThreadProc routine, void* parameter, DWORD* thread_id,
                    const char* name = nullptr);
// Priorities 0 (time-critical) to 7 (idle), 3 normal. The kernel's scheduler follows them:
// 0 and 1 preempt ordinary threads (when the process may raise priorities), 2 and 4-7 weigh
// more or less than normal. A thread created here starts at normal, whatever its creator ran at.
bool SetThreadPriority(Handle thread, int priority);
// The same for the calling thread, also one not created here (a device driver's thread).
bool SetCurrentThreadPriority(int priority);
int GetThreadPriority(Handle thread);  // -1 for an unknown handle
bool GetExitCodeThread(Handle thread, DWORD* exit_code);  // 259 while still running
// Waits until the thread has ended for the system too: its routine has returned and the
// system's own end-of-thread steps (thread-local destructors, the C library's per-thread
// buffers) have run, so nothing of it is left when the caller goes on, e.g. to end the
// process. The whole wait lasts at most about `milliseconds`. false when the thread did not
// end in time, when the handle is not a thread or the caller is that thread itself.
bool WaitForThreadEnd(Handle thread, DWORD milliseconds);
inline constexpr DWORD STILL_ACTIVE = 259;
DWORD GetCurrentThreadId();
// The name a thread was created with (empty for threads not created here).
const char* GetThreadName(Handle thread);

bool CloseHandle(Handle handle);

// Waits. With wait_all false the result is WAIT_OBJECT_0 + the index of the first
// signalled object (or WAIT_ABANDONED_0 + index); with wait_all true, WAIT_OBJECT_0
// once every object is signalled at the same moment.
DWORD WaitForSingleObject(Handle handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const Handle* handles, bool wait_all,
                             DWORD milliseconds);

// Milliseconds since start, as a 32-bit count that wraps after about 49.7 days.
DWORD GetTickCount();
// Tests move the tick count to just before the wrap; the offset is added to the count.
void SetTickCountOffset(DWORD offset);
void Sleep(DWORD milliseconds);

// Critical sections: recursive locks that are not waitable objects.
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
bool TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

}  // namespace os
