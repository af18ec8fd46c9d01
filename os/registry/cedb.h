// Database volumes: files that hold named databases of records, each record a list of
// typed properties, read back through a cursor in write order or in a sort order of the
// database.
//
// A volume is one SQLite file (mode 0600), so two processes may mount and write the same
// volume at once (WAL, busy timeout); every write is one transaction. Volumes are mounted
// by path and named by the CEGUID the mount fills; a second mount of the same file in the
// process returns the same CEGUID and counts a reference. Database handles are opaque
// words; a closed or unknown handle makes a call fail. All calls may come from any
// thread; the volume and handle tables are guarded by one lock.
//
// Bounds: a record holds at most 1024 properties and at most 1 MiB of data; texts are
// UTF-16 and a text property longer than 65535 units is refused. A record read back from
// a file whose stored bytes do not parse is skipped, never half-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/kernel/core.h"

namespace os {

using CEOID = uint32_t;
using CEPROPID = uint32_t;  // (property id << 16) | value type

struct CEGUID {
  uint32_t Data[4] = {0, 0, 0, 0};
};

// Value types (the low word of a CEPROPID).
inline constexpr uint16_t CEVT_I2 = 2;
inline constexpr uint16_t CEVT_I4 = 3;
inline constexpr uint16_t CEVT_R8 = 5;
inline constexpr uint16_t CEVT_BOOL = 11;
inline constexpr uint16_t CEVT_UI2 = 18;
inline constexpr uint16_t CEVT_UI4 = 19;
inline constexpr uint16_t CEVT_LPWSTR = 31;
inline constexpr uint16_t CEVT_FILETIME = 64;
inline constexpr uint16_t CEVT_BLOB = 65;

constexpr uint16_t TypeFromPropId(CEPROPID id) { return static_cast<uint16_t>(id & 0xFFFF); }

struct CEBLOB {
  uint32_t dwCount = 0;
  uint8_t* lpb = nullptr;
};

union CEVALUNION {
  int16_t iVal;
  uint16_t uiVal;
  int32_t lVal;
  uint32_t ulVal;
  uint64_t filetime;
  char16_t* lpwstr;
  CEBLOB blob;
  int32_t boolVal;
  double dblVal;
};

struct CEPROPVAL {
  CEPROPID propid = 0;
  uint16_t wLenData = 0;
  uint16_t wFlags = 0;
  CEVALUNION val{};
};

// Sort orders of a database.
inline constexpr DWORD CEDB_SORT_DESCENDING = 0x1;
inline constexpr DWORD CEDB_SORT_CASEINSENSITIVE = 0x2;
inline constexpr DWORD CEDB_SORT_UNKNOWNFIRST = 0x4;

inline constexpr int CEDB_MAXSORTPROP = 3;
inline constexpr int CEDB_MAXSORTORDER = 4;
inline constexpr int CEDB_MAXDBASENAMELEN = 32;

struct SORTORDERSPECEX {
  uint16_t wVersion = 1;
  uint16_t wNumProps = 0;
  uint16_t wKeyFlags = 0;
  uint16_t wReserved = 0;
  CEPROPID rgPropID[CEDB_MAXSORTPROP] = {};
  DWORD rgdwFlags[CEDB_MAXSORTPROP] = {};
};

inline constexpr DWORD CEDB_VALIDNAME = 0x0001;
inline constexpr DWORD CEDB_VALIDTYPE = 0x0002;
inline constexpr DWORD CEDB_VALIDSORTSPEC = 0x0004;
inline constexpr DWORD CEDB_VALIDDBFLAGS = 0x0010;
inline constexpr DWORD CEDB_NOCOMPRESS = 0x00010000;

struct CEDBASEINFOEX {
  uint16_t wVersion = 1;
  uint16_t wNumSortOrder = 0;
  DWORD dwFlags = 0;
  char16_t szDbaseName[CEDB_MAXDBASENAMELEN] = {};
  DWORD dwDbaseType = 0;
  DWORD dwNumRecords = 0;  // filled by reads of the information, ignored on create
  DWORD dwSize = 0;        // likewise
  SORTORDERSPECEX rgSortSpecs[CEDB_MAXSORTORDER] = {};
};

// Mount dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;

// Open flags.
inline constexpr DWORD CEDB_AUTOINCREMENT = 0x1;

// Seek kinds.
inline constexpr DWORD CEDB_SEEK_CEOID = 0x1;
inline constexpr DWORD CEDB_SEEK_BEGINNING = 0x2;
inline constexpr DWORD CEDB_SEEK_END = 0x4;
inline constexpr DWORD CEDB_SEEK_CURRENT = 0x8;

// Read flags.
inline constexpr DWORD CEDB_ALLOWREALLOC = 0x1;

// Last errors set by these calls besides those of os/kernel/core.h; they also set
// ERROR_FILE_NOT_FOUND (2), ERROR_ACCESS_DENIED (5) and ERROR_NO_MORE_ITEMS (259), whose
// names the registry's header gives.
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_DUP_NAME = 52;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;

// Mounts the volume file at `path` (a path of this machine). OPEN_ALWAYS creates a missing
// file, OPEN_EXISTING refuses it, CREATE_NEW refuses an existing one, CREATE_ALWAYS starts
// the volume anew. A file that is not a volume is refused (ERROR_BAD_FORMAT); without the
// database library (SQLite) nothing is mounted or created (ERROR_MOD_NOT_FOUND).
bool CeMountDBVol(CEGUID* guid, const std::string& path, DWORD disposition);
// Drops one reference to the mounted volume; the file is closed with the last.
bool CeUnmountDBVol(const CEGUID* guid);
// Makes the volume's written records durable (a checkpoint of its log).
bool CeFlushDBVol(const CEGUID* guid);

// Creates a database in the volume; its CEOID, or 0 (ERROR_DUP_NAME when the name exists,
// ERROR_INVALID_PARAMETER for a name that is empty or does not fit).
CEOID CeCreateDatabaseInVolume(const CEGUID* guid, const CEDBASEINFOEX* info);
// Opens a database by name (or by *oid when name is null; *oid receives the database's
// CEOID). sort_property 0 reads in write order; otherwise it must be the first property
// of one of the database's sort orders. Null with ERROR_FILE_NOT_FOUND when the database
// does not exist.
Handle CeOpenDatabaseInVolume(const CEGUID* guid, CEOID* oid, const char16_t* name,
                              CEPROPID sort_property, DWORD flags);
bool CeCloseDatabase(Handle database);
// Reads the information of an open database (name, type, flags, sort orders, count).
bool CeGetDatabaseInfo(Handle database, CEDBASEINFOEX* info);

// Moves the cursor; returns the CEOID of the record reached (0 when there is none) and its
// position in the current order in *index. Every seek from the beginning or the end takes
// a fresh view of the records, so writes of other handles and processes are seen.
CEOID CeSeekDatabase(Handle database, DWORD seek_type, DWORD value, DWORD* index);

// Reads the properties of the record at the cursor (all of them: prop_ids null) into one
// buffer: an array of CEPROPVAL followed by the texts and blobs they point at. With
// CEDB_ALLOWREALLOC the buffer is (re)allocated as needed with malloc (free it with
// CeFreeBuffer); otherwise a buffer smaller than the record fails with
// ERROR_INSUFFICIENT_BUFFER. *count receives the number of properties. With
// CEDB_AUTOINCREMENT the cursor advances. 0 with ERROR_NO_MORE_ITEMS past the end.
CEOID CeReadRecordProps(Handle database, DWORD flags, uint16_t* count,
                        const CEPROPID* prop_ids, uint8_t** buffer, DWORD* size);
void CeFreeBuffer(uint8_t* buffer);

// Writes a record: oid 0 appends a new record, otherwise the record's properties are
// replaced. Returns the record's CEOID or 0.
CEOID CeWriteRecordProps(Handle database, CEOID oid, uint16_t count, const CEPROPVAL* props);
bool CeDeleteRecord(Handle database, CEOID oid);

}  // namespace os
