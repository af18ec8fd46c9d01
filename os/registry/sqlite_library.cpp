/*
 * Keeps one process-wide table of SQLite entry points behind a use count. The first acquire loads
 * the library and fills the table, and the last release empties it and closes the library. One
 * mutex covers both changes, so a thread acquiring during an unload waits and then loads afresh.
 */
#include "os/registry/sqlite_library.h"

#include <dlfcn.h>

#include <mutex>

#include "os/kernel/system_library.h"

namespace os {
namespace {

constexpr const char* kNames[] = {"libsqlite3.so.0", "libsqlite3.so"};

struct Binding {
  std::mutex lock;
  int uses = 0;
  bool keep = false;  // loaded by the process before us: never shut down nor unloaded
  SystemLibrary library;
  SqliteFunctions fn{};
};

Binding& TheBinding() {
  static Binding* binding = new Binding;  // lives for the process; threads may call at exit
  return *binding;
}

bool Load(Binding& b) {
  b.keep = false;
  for (const char* name : kNames) {
    // RTLD_NOLOAD yields a handle only if the library is already resident, and dlclose drops just
    // that extra reference. The probe must come before Open, or our own load would be taken for
    // someone else's.
    if (void* present = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
      ::dlclose(present);
      b.keep = true;
      break;
    }
  }
  SystemLibrary& l = b.library;
  if (!l.Open({kNames[0], kNames[1]})) return false;
  SqliteFunctions& f = b.fn;
  l.Bind(f.open_v2, "sqlite3_open_v2");
  l.Bind(f.close_v2, "sqlite3_close_v2");
  l.Bind(f.busy_timeout, "sqlite3_busy_timeout");
  l.Bind(f.exec, "sqlite3_exec");
  l.Bind(f.prepare_v2, "sqlite3_prepare_v2");
  l.Bind(f.step, "sqlite3_step");
  l.Bind(f.reset, "sqlite3_reset");
  l.Bind(f.finalize, "sqlite3_finalize");
  l.Bind(f.clear_bindings, "sqlite3_clear_bindings");
  l.Bind(f.bind_blob, "sqlite3_bind_blob");
  l.Bind(f.bind_int64, "sqlite3_bind_int64");
  l.Bind(f.bind_text, "sqlite3_bind_text");
  l.Bind(f.column_blob, "sqlite3_column_blob");
  l.Bind(f.column_bytes, "sqlite3_column_bytes");
  l.Bind(f.column_int64, "sqlite3_column_int64");
  l.Bind(f.column_text, "sqlite3_column_text");
  l.Bind(f.changes, "sqlite3_changes");
  l.Bind(f.last_insert_rowid, "sqlite3_last_insert_rowid");
  l.Bind(f.wal_checkpoint_v2, "sqlite3_wal_checkpoint_v2");
  l.Bind(f.shutdown, "sqlite3_shutdown");
  if (l.Finish()) return true;
  // Leaves no partly filled table behind; the count is still 0, so the next acquire tries again.
  b.fn = SqliteFunctions{};
  return false;
}

}  // namespace

bool SqliteAcquire() {
  Binding& b = TheBinding();
  std::lock_guard<std::mutex> guard(b.lock);
  if (b.uses == 0 && !Load(b)) return false;
  ++b.uses;
  return true;
}

void SqliteRelease() {
  Binding& b = TheBinding();
  std::lock_guard<std::mutex> guard(b.lock);
  // A release with no use held is ignored. With two uses, the first release leaves 1 and returns;
  // the second reaches 0 and unloads.
  if (b.uses == 0 || --b.uses > 0) return;
  // No connection is open: SQLite frees what it allocated for itself before its code goes.
  if (!b.keep) b.fn.shutdown();
  b.fn = SqliteFunctions{};
  b.library.Close();
}

// Takes no lock: the table changes only while the count is 0, which a held use prevents.
const SqliteFunctions& Sqlite() { return TheBinding().fn; }

bool SqliteLoaded() {
  Binding& b = TheBinding();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.uses > 0;
}

}  // namespace os
