// SQLite, bound by name while a database is open instead of linked: the registry and the
// database volumes open their files through it, and an idle phone that holds no database
// open does not keep SQLite's code mapped (about 1.2 MB resident once touched).
//
// Every open connection holds one use: SqliteAcquire() before opening, SqliteRelease() after
// the connection is closed. While any use is held, Sqlite() gives the bound functions. When
// the last use ends, SQLite is shut down and unloaded, unless the process had it loaded
// already (linked by the program or by another library): then it stays, as its other users
// may hold connections of their own.
#pragma once

#include <sqlite3.h>

namespace os {

struct SqliteFunctions {
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_close_v2) close_v2;
  decltype(&::sqlite3_busy_timeout) busy_timeout;
  decltype(&::sqlite3_exec) exec;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_step) step;
  decltype(&::sqlite3_reset) reset;
  decltype(&::sqlite3_finalize) finalize;
  decltype(&::sqlite3_clear_bindings) clear_bindings;
  decltype(&::sqlite3_bind_blob) bind_blob;
  decltype(&::sqlite3_bind_int64) bind_int64;
  decltype(&::sqlite3_bind_text) bind_text;
  decltype(&::sqlite3_column_blob) column_blob;
  decltype(&::sqlite3_column_bytes) column_bytes;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_column_text) column_text;
  decltype(&::sqlite3_changes) changes;
  decltype(&::sqlite3_last_insert_rowid) last_insert_rowid;
  decltype(&::sqlite3_wal_checkpoint_v2) wal_checkpoint_v2;
  decltype(&::sqlite3_shutdown) shutdown;
};

// Takes one use, loading SQLite when no use was held; false (and no use taken) when the
// library is missing or lacks one of the functions.
bool SqliteAcquire();
// Ends one use taken by SqliteAcquire().
void SqliteRelease();
// The bound functions; valid only while the caller holds a use.
const SqliteFunctions& Sqlite();
// Whether SQLite is bound now (for tests).
bool SqliteLoaded();

}  // namespace os
