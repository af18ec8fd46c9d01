// Whether this process may raise a thread to a real-time level at all: tried on a scratch
// thread, so the calling thread's own level is untouched. Tests of the real-time levels skip
// themselves where the process lacks the right (an ordinary user without an rtprio limit).
#pragma once

#include <sched.h>

#include <thread>

namespace duvra_test {

inline bool may_use_real_time() {
  bool ok = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = 1;
    ok = sched_setscheduler(0, SCHED_RR, &p) == 0;
  }).join();
  return ok;
}

}  // namespace duvra_test
