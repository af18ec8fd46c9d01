// The call log's database: one volume file in the program's folder holding one database
// of call records (number, running index, date and time, type code).
//
// Every operation mounts the volume, opens (or creates) the database, does its work and
// closes and unmounts again, so nothing stays open between calls; a module flag makes a
// second mount fail while one operation runs. Records are read back in the order they
// were written. Texts are cut to their fields, terminator kept: a record keeps at most
// 39 characters of number and of date and time and 3 of the type code; a row read back
// holds 63, 19, 3 and 5. Calls come from the user-interface thread; the flag is atomic.
#pragma once

#include <cstdint>

#include "os/registry/cedb.h"
#include "os/user/window.h"

inline constexpr uint32_t CALLDB_PROP_TEXT = 0x0065001F;   // the three texts share this id
inline constexpr uint32_t CALLDB_PROP_INDEX = 0x00000013;  // running index, unsigned 32-bit

// One record as written.
struct CallDbRecord {
  char16_t number[40];
  uint32_t index;
  char16_t dateTime[40];
  char16_t type[4];
};

// One row as read back: 94 wide characters.
struct CallDbEntry {
  char16_t number[64];
  char16_t dateTime[20];
  char16_t type[4];
  char16_t index[6];
};
static_assert(sizeof(CallDbEntry) == 94 * sizeof(char16_t), "a row is 94 wide characters");

// Stores the number of records in *count; leaves it as it was when the volume cannot be
// mounted or the database opened. 1 when stored, 0 otherwise.
int qxCeDbCount(os::HWND window, const char16_t* file, const char16_t* database, uint32_t* count,
                const char16_t* folder);
// Writes one record (the texts are cut to their fields; the caller's texts are not touched).
void qxCeDbAppend(os::HWND window, const char16_t* file, const char16_t* database, uint32_t index,
                  const char16_t* number, const char16_t* dateTime, const char16_t* type,
                  const char16_t* folder);
// Fills at most `capacity` rows in the order the records were written and stores how many
// it filled (0 when the volume or the database cannot be opened).
void qxCeDbReadAll(os::HWND window, const char16_t* file, const char16_t* database,
                   CallDbEntry* rows, uint32_t capacity, uint32_t* count, const char16_t* folder);

// Building blocks of the three operations above.
int qxCeDbMount(os::CEGUID* volume, const char16_t* file, const char16_t* folder);
int qxCeDbUnmount(os::CEGUID* volume);
os::Handle qxCeDbOpen(os::HWND window, os::CEGUID* volume, os::CEOID oid, const char16_t* database);
int qxCeDbWriteRecord(os::CEGUID* volume, os::Handle database, uint32_t index,
                      const char16_t* number, const char16_t* dateTime, const char16_t* type);
