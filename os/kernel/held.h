// Events and mutexes held for calls at a high rate (os/kernel/core.cpp implements them).
#pragma once

#include "os/kernel/core.h"

namespace os {

// An event or mutex held for calls at a high rate: the calls below on a held object skip the
// handle table (a look-up under the table's lock for every call). Holding keeps the object,
// not the handle, until LetGoObject: the holder lets go of it when it closes the handle (calls
// through it after the handle was closed still reach the object). The record itself owns
// nothing, so records that hold objects stay plain (a static one needs no destructor at exit,
// when other threads may still use it). A wait that must sleep goes through the handle, as a
// wait on the handle does.
//
// A held mutex that is free and that no thread waits for is taken with one atomic
// compare-exchange and released (its last release) with one atomic exchange, with no lock and
// no look-up: a lock held for a few steps at a high rate costs about as much as a plain mutex.
// Recursion, waits with time-outs and abandonment are those of the handle's mutex.
struct ObjectRef {
  Handle handle;
  void* object;  // null when nothing is held
  explicit operator bool() const { return object != nullptr; }
};
// Empty (object null) when the handle is unknown or names a thread.
ObjectRef HoldObject(Handle handle);
// Lets go of what HoldObject gave and empties the record; nothing for an empty record.
void LetGoObject(ObjectRef* ref);
DWORD WaitForSingleObject(const ObjectRef& ref, DWORD milliseconds);
bool SetEvent(const ObjectRef& event);
bool ResetEvent(const ObjectRef& event);
bool ReleaseMutex(const ObjectRef& mutex);

}  // namespace os
