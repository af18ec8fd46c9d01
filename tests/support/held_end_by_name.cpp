// HoldEndOfThreadNamed: this file defines pthread_setname_np for the test program that uses
// it, so a thread's naming of itself (the first step of every thread os::CreateThread
// makes) also registers the hold of its end; the system's function then does the naming.
#include <dlfcn.h>
#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>

#include "tests/support/held_end.h"

namespace duvra_test {
namespace {

std::mutex g_lock;
std::string g_name;
HeldEnd* g_held = nullptr;

}  // namespace

void HoldEndOfThreadNamed(const char* name, HeldEnd* held) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_name = held != nullptr && name != nullptr ? name : "";
  g_held = held;
}

}  // namespace duvra_test

extern "C" int pthread_setname_np(pthread_t thread, const char* name) {
  using SetName = int (*)(pthread_t, const char*);
  static const SetName next = reinterpret_cast<SetName>(dlsym(RTLD_NEXT, "pthread_setname_np"));
  if (pthread_equal(thread, pthread_self())) {
    duvra_test::HeldEnd* held = nullptr;
    {
      std::lock_guard<std::mutex> guard(duvra_test::g_lock);
      // The system keeps at most 15 characters of a name; the caller cut it to that.
      if (duvra_test::g_held != nullptr && !duvra_test::g_name.empty() &&
          duvra_test::g_name.compare(0, 15, name) == 0) {
        held = duvra_test::g_held;
        duvra_test::g_held = nullptr;
        duvra_test::g_name.clear();
      }
    }
    duvra_test::HoldThisThreadsEnd(held);
  }
  return next != nullptr ? next(thread, name) : 0;
}
