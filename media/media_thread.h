// Control words of one media thread ("audio", "audioTX", "videoRX", "videoTX") and the
// start, stop and exit steps all of them share. The thread is started with a wake event
// and a done event; the thread's last act clears its running word and then sets the done
// event, so a start that follows a stop at once finds the thread gone. The thread handle
// belongs to the starter, not to the thread: a stop sets the stop word, wakes the thread,
// waits until the thread has ended for the system too (nothing of it is left, so the
// process may end at once) and closes the handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "os/kernel/core.h"

struct MediaThread {
  std::atomic<os::Handle> thread{nullptr};
  std::atomic<os::Handle> wakeEvent{nullptr};  // auto-reset: data arrived or stop asked
  std::atomic<os::Handle> doneEvent{nullptr};  // auto-reset: set by the thread as it ends
  std::atomic<os::Handle> runningEvent{nullptr};  // auto-reset: set by the thread once it runs
  std::atomic<uint32_t> threadId{0};
  // The running and stop words; a session's thread points them at the words it shares
  // with the user agent, a stand-alone thread uses its own.
  std::atomic<int32_t> ownRunning{0};
  std::atomic<int32_t> ownStop{0};
  std::atomic<int32_t>* running = &ownRunning;
  std::atomic<int32_t>* stopRequested = &ownStop;
};

using MediaThreadProc = os::DWORD (*)(void* parameter);

// Starts the routine on a new thread. With wait 0 returns 1 at once; with wait 1 returns 1
// once the thread reports running (qxMediaThreadRunning wakes the wait at once; a running
// word set directly is seen within 200 ms), 0 when it ended first. 0 when it cannot be
// created. A thread that ended in its set-up has ended for the system too when this returns
// 0, as has a thread that ended by itself before this start.
int qxMediaThreadStart(MediaThread* t, MediaThreadProc routine, const char* name, int wait);
// Called by the thread once it runs: sets its running word and wakes a start waiting for it.
void qxMediaThreadRunning(MediaThread* t);
// Asks the thread to stop and waits until it has ended, for the system too (that last
// step bounded at 10 s).
void qxMediaThreadStop(MediaThread* t, const char* name);
// For a thread that ended by itself (a session thread whose set-up failed) and was never
// stopped: waits, bounded, until it has ended for the system and closes its handle.
// Nothing when no handle is left. Only for a thread known to be at its end.
void qxMediaThreadEndLeftover(MediaThread* t, const char* name);
// The last call of a media thread: clears its running word and sets its done event.
void qxMediaThreadExit(MediaThread* t, const char* name);

// The start and stop gate of one session kind (audio, video): the lock that serialises its
// start and stop, its active word (set by a start, cleared by the session's thread as its
// last act) and the wake-up of a start that waits for an earlier session to end.
struct MediaSessionGate {
  std::timed_mutex startStop;
  std::atomic<int> active{0};
  std::mutex endLock;
  std::condition_variable ended;
};

enum MediaGateResult : int {
  MEDIA_GATE_FREE = 0,      // the gate is held and no session is left: the start may go on
  MEDIA_GATE_RUNNING = 1,   // a session runs and nothing stops it: the start is refused
  MEDIA_GATE_TIMEOUT = 2,   // a stop or an ending session outlasted the bound
};

// Takes the gate for a start. A stop in progress holds the lock until its thread has ended;
// a session whose stop was asked (or whose thread ends by itself) is waited for. Both waits
// together last at most limitMs. On MEDIA_GATE_FREE the lock is held in `lock`.
MediaGateResult qxMediaGateEnter(MediaSessionGate* gate, std::unique_lock<std::timed_mutex>* lock,
                                 const MediaThread& t, int limitMs);
// The session thread's last step: clears the active word and wakes a waiting start.
void qxMediaGateLeave(MediaSessionGate* gate);
// Starts the session's thread for a start that holds the gate. A thread that could not be
// created and never ran (`entered` still 0) leaves nothing to clear the active word or to
// report the end, so the word is cleared here and 0 returned: the start failed and the next
// one tries again. A thread that ended in its set-up has cleared the word itself and reports
// its end; that start counts as made (1).
int qxMediaGateStartThread(MediaSessionGate* gate, MediaThread* t, MediaThreadProc routine, const char* name,
                           const std::atomic<int>& entered);
// Stops the session of this gate: 1 when one was running or starting. A session that ended by
// itself has its thread ended here, so nothing of it outlives the stop (a start under way
// meanwhile ends that thread itself), and 0 is returned. Otherwise, under the gate, the
// stopping word is set first, so the receive loop that `wake` lets go sees it and ends, and
// then the thread is stopped. `leftover_name` and `name` name the thread in reports.
int qxMediaGateStop(MediaSessionGate* gate, MediaThread* t, const std::atomic<int32_t>& running,
                    std::atomic<int32_t>& stopping, void (*wake)(), const char* leftover_name, const char* name);
