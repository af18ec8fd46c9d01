// The keyboard-hook library (qxKeyHook): a program registers key callbacks that see every
// hardware key event before any window does, in the order they were registered.
//
// One low-level key hook per process, installed by the first registration and removed with
// the last. The callbacks run on the thread that made the first registration (it must pump
// messages), with the library's mutex held; adds and removes may come from any thread and
// wait while a walk is under way. The mutex is named "XHOOK_ACCESS_MUTEX" and known to every
// process that uses the library, while each process keeps its own list and its own hook and
// sees only the keys of its own windows.
//
// A callback may remove registrations (its own too) while it runs: a node removed during a
// walk is unlinked and freed once the walk is over, so the walk never touches freed memory.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define QX_KEYHOOK_API __attribute__((visibility("default")))
#else
#define QX_KEYHOOK_API
#endif

// (user data, hook code (0 or more), key message WM_KEYDOWN/WM_KEYUP/WM_SYSKEYDOWN/
// WM_SYSKEYUP, address of the system's low-level key record, virtual-key code first).
// The walk stops at the first callback returning more than 0; a non-zero result of the
// last callback called (negative too) consumes the key, 0 passes it on.
using KeyHookCallback = int32_t (*)(void* user, int32_t code, uint32_t message, intptr_t record);

// Appends (callback, user) to the list, installing the hook when there is none. 1 with last
// error 0; 0 with last error 87 for a null callback, or the system's code when the hook or
// the node could not be made (the list is then unchanged).
QX_KEYHOOK_API int qxKeyHookAdd(KeyHookCallback callback, void* user);
// Unlinks every registration equal to (callback, user); the removal that empties the list
// removes the hook. 1 with last error 0, also when nothing matched.
QX_KEYHOOK_API int qxKeyHookRemove(KeyHookCallback callback, void* user);
