// The registry: keys of typed values under three roots, kept in one SQLite file
// ("registry.db" in the device root, mode 0600).
//
// Key paths are UTF-16 with "\" between components ("SOFTWARE\Zenvaro\Duvra"); leading,
// trailing and doubled separators are ignored; keys and value names match without regard
// to (ASCII) case, and the empty name is the key's default value. Data are bytes as the
// handheld stores them: REG_DWORD 4 bytes little-endian, REG_SZ UTF-16 with its terminator,
// REG_MULTI_SZ terminated texts and a final terminator, REG_BINARY as given.
//
// Every call is one transaction of its own; the file is opened in WAL mode with a busy
// time-out, so the phone and the updater may use it at the same time. Calls are safe from
// any thread. A test that points $DUVRA_ROOT elsewhere gets the other file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/kernel/core.h"

namespace os {

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;

// Longest key path, in characters.
inline constexpr size_t REG_MAX_PATH = 259;
// Largest value kept, in bytes; larger writes are refused.
inline constexpr size_t REG_MAX_DATA = 1 << 20;

// Creates the key and its parents; ERROR_SUCCESS when it exists afterwards.
DWORD RegCreateKey(HKEY root, std::u16string_view path);
bool RegKeyExists(HKEY root, std::u16string_view path);
// Deletes the key with its sub keys and values.
DWORD RegDeleteKey(HKEY root, std::u16string_view path);

// Sets a value, creating the key when needed.
DWORD RegSetValue(HKEY root, std::u16string_view path, std::u16string_view name, DWORD kind,
                  const void* data, size_t size);
// Reads a value. `kind` and `size` may be null. With `data` null only the kind and size
// are reported. When the value is larger than *size: ERROR_MORE_DATA, *size set to the
// value's size and `data` left untouched. No key or value: ERROR_FILE_NOT_FOUND.
DWORD RegQueryValue(HKEY root, std::u16string_view path, std::u16string_view name, DWORD* kind,
                    void* data, DWORD* size);
DWORD RegDeleteValue(HKEY root, std::u16string_view path, std::u16string_view name);

// Enumeration by index in the order of creation; ERROR_NO_MORE_ITEMS past the end.
DWORD RegEnumKey(HKEY root, std::u16string_view path, DWORD index, std::u16string* name);
DWORD RegEnumValue(HKEY root, std::u16string_view path, DWORD index, std::u16string* name,
                   DWORD* kind);

// Makes the writes so far durable in the file itself.
DWORD RegFlush();

// Closes the file; the next call opens it again (tests that remove a device root).
void RegClose();

// Typed shortcuts.
DWORD RegSetDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD value);
DWORD RegSetString(HKEY root, std::u16string_view path, std::u16string_view name,
                   std::u16string_view value);
// The stored number when the value is a REG_DWORD, else `fallback`.
DWORD RegGetDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD fallback);
// The stored text when the value is REG_SZ or REG_EXPAND_SZ, else `fallback`.
std::u16string RegGetString(HKEY root, std::u16string_view path, std::u16string_view name,
                            std::u16string_view fallback);

}  // namespace os
