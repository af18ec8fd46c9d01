// The one clock behind the tick count, time-outs of waits, timers and sleeps.
//
// It runs in real time (milliseconds since the process started) until a test makes it
// manual: the reading then stands still and moves only by ClockAdvance or ClockSet, and
// every sleep and every wait with a time-out ends when the reading passes its deadline,
// however little real time went by. Waits that end on their objects are not delayed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/kernel/core.h"

namespace os {

// Milliseconds on the clock; 64 bits, so it does not wrap (GetTickCount does).
uint64_t ClockNow();

// Tests: stop the clock at its reading (true) or let it run on in real time from there.
void ClockSetManual(bool manual);
bool ClockIsManual();
// Manual clock only: move the reading forward (ClockSet never moves it back).
void ClockAdvance(uint64_t milliseconds);
void ClockSet(uint64_t reading);

// Threads now blocked until a deadline of the clock (sleeps and waits with a time-out).
size_t ClockSleepers();
// Waits up to `real_ms` of real time until at least `count` threads are blocked on the
// clock, so a test advances the clock only once the thread it drives is waiting.
bool ClockWaitForSleepers(size_t count, DWORD real_ms);
// Threads still blocked on the clock although the reading has reached their deadline: woken,
// they have yet to leave their wait.
size_t ClockDueSleepers();
// Manual clock: moves the reading on by `milliseconds`, at most `step_ms` at a time. After
// each step it waits (up to `real_ms` of real time) until every thread whose deadline the
// step reached has left its wait and as many threads as before the step wait on the clock
// again, so what those threads do at that time is done before the next step. A thread that
// does not come back while nothing changes for 50 ms has left the clock (it waits without
// a deadline now). False when a step's wait ran out.
bool ClockAdvanceSettled(uint64_t milliseconds, uint64_t step_ms, DWORD real_ms);

}  // namespace os
