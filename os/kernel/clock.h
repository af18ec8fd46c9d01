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

}  // namespace os
