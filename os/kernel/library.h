// Libraries loaded by name at run time, and bound by function name.
//
// A handheld library name "X.dll" (any case; a folder part is dropped) is looked for as
// libX.so, with the file name matched without case, in this order: beside the program,
// in ../lib beside the program, in the folders of $DUVRA_LIBRARY_PATH (":"-separated),
// then through the system's own search (LD_LIBRARY_PATH, the cache). Names with ".." or
// a control character are refused.
//
// Tests may register an in-process fake under a library name; while it is registered,
// loading that name gives the fake, whose exports are the functions registered with it.
// Loads are counted per module: a module is unloaded when its last handle is freed.
#pragma once

#include <cstddef>

namespace os {

struct Module;
using HMODULE = Module*;

HMODULE LoadLibrary(const char* name);
HMODULE LoadLibrary(const char16_t* name);
// The address of an exported function, or null.
void* GetProcAddress(HMODULE module, const char* name);
// A function a handheld library exports by number only: ELF has no ordinals, so a library
// standing in for one exports it under the name "#<number>" ("#217").
void* GetProcAddressOrdinal(HMODULE module, unsigned ordinal);
bool FreeLibrary(HMODULE module);

// The libX.so file name a handheld name stands for ("" when refused).
const char* LibraryFileName(const char* name, char* out, size_t capacity);

// Binding of a whole library: each entry names a function and the slot for its address.
struct ProcBinding {
  const char* name;
  void** slot;
};
// Loads `name` and fills every slot. When the library is missing or any function is
// absent, the library is unloaded again, every slot is cleared and the result is null.
HMODULE LoadAndBind(const char* name, const ProcBinding* procs, size_t count);
// Clears the slots and frees the module (when not null).
void UnbindAndFree(HMODULE module, const ProcBinding* procs, size_t count);

// In-process fakes for tests.
struct FakeExport {
  const char* name;
  void* address;
};
// Registers (or replaces) the fake of `name`; the exports are copied.
void RegisterFakeLibrary(const char* name, const FakeExport* exports, size_t count);
void UnregisterFakeLibrary(const char* name);
// Handles of the fake `name` not yet freed (0 when none or not registered).
int FakeLibraryLoadCount(const char* name);

}  // namespace os
