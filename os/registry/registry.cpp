// Registry over one SQLite file in the device root.
//
// Tables: keys (root, path, parent) and vals (root, path, name, kind, data), paths as
// UTF-8 with "\" separators and compared without case (ASCII). The row id keeps the order
// of creation for enumeration; a value rewritten in place keeps its row.
#include "os/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os/kernel/device.h"
#include "os/kernel/paths.h"
#include "os/registry/sqlite_library.h"
#include "os/kernel/text.h"

namespace os {
namespace {

// Registry calls turn a root, a UTF-16 key path and a value name into rows of one database file.
// The calls that take a path first check the root and normalise the path, then work under the lock
// of one process-wide connection, which is opened on first use and reopened when the device root
// has moved. Changes go through a single transaction wrapper, so a key chain and its value appear
// together or not at all, while reads step a statement directly under the same lock. The typed
// helpers for numbers and strings at the end are built on the general set and query calls and
// never touch the database themselves.
constexpr int kBusyTimeoutMs = 10000;
// Caps the attempts made by Exec and Step. Their loops do not pause; the waiting happens inside
// SQLite through the busy timeout set in Open.
constexpr int kBusyRetries = 50;

// The connection with the statements prepared on it. All fields but the lock are guarded by the
// lock, and the statements belong to db, so they are replaced together with it. The file field
// remembers which path db was opened from, which is how Open notices a changed device root.
struct Db {
  std::mutex lock;
  sqlite3* db = nullptr;
  std::string file;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* add_key = nullptr;
};

Db& TheDb() {
  static Db* db = new Db;  // lives for the process; threads may still use it at exit
  return *db;
}

// Leaves d as if never opened, so the next Open starts afresh. Statements go first, then the
// connection, and the library reference last, because the calls before it still go through
// Sqlite(). Works on a partly filled d too, which Open relies on when a prepare fails. The caller
// holds d.lock.
void Finalize(Db& d) {
  for (sqlite3_stmt** s : {&d.get, &d.put, &d.add_key}) {
    if (*s) Sqlite().finalize(*s);
    *s = nullptr;
  }
  if (d.db) {
    Sqlite().close_v2(d.db);
    SqliteRelease();
  }
  d.db = nullptr;
  d.file.clear();
}

// Runs a statement that returns no rows, retrying while another process holds the lock.
int Exec(sqlite3* db, const char* sql) {
  // A retry runs the whole string again from its first statement, so SQL with several statements
  // must be harmless to repeat.
  int rc = SQLITE_BUSY;
  for (int i = 0; i < kBusyRetries; ++i) {
    rc = Sqlite().exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
  }
  return rc;
}

// Steps a statement once and returns SQLITE_ROW, SQLITE_DONE or an error. After a busy result the
// statement is reset before the next try; a reset keeps the bindings, so the caller need not bind
// again. The caller resets or finalizes the statement afterwards.
int Step(sqlite3_stmt* st) {
  int rc = SQLITE_BUSY;
  for (int i = 0; i < kBusyRetries; ++i) {
    rc = Sqlite().step(st);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    Sqlite().reset(st);
  }
  return rc;
}

// Normalised key path: components joined by "\", no empty ones. False when too long.
bool KeyPath(std::u16string_view path, std::string* out) {
  // Leading, trailing and doubled separators vanish: "\A\\B\" becomes "A\B". A path of separators
  // alone becomes empty, which stands for the root itself. The length limit is checked in UTF-16
  // units after this clean-up and before the conversion to UTF-8.
  out->clear();
  std::u16string joined;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && path[j] != u'\\') ++j;
    if (j > i) {
      if (!joined.empty()) joined += u'\\';
      joined.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  if (joined.size() > REG_MAX_PATH) return false;
  *out = Narrow(joined);
  return true;
}

// "A\B\C" gives "A\B", and "A" gives the empty string, which is the parent stored for keys
// directly under a root.
std::string Parent(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool ValidRoot(HKEY root) {
  return root == HKEY_CLASSES_ROOT || root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
}

void Seed(sqlite3* db);

// Opens the file of the current device root (again when the root changed). Under d.lock.
sqlite3* Open(Db& d) {
  // Computed on each call, so a changed device root is picked up by the next operation: the old
  // connection is dropped and the new file opened.
  const std::string file = DeviceRoot() + "/registry.db";
  if (d.db && d.file == file) return d.db;
  Finalize(d);
  // The file is created here so that it has mode 0600 before SQLite writes to it, which is also
  // why the open below does not ask SQLite to create it. The descriptor is closed before SQLite
  // opens the file, since closing any descriptor of a file drops the POSIX locks the process holds
  // on it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  ::close(fd);
  // Each successful acquire is matched by one release: by hand in the failure branches until d.db
  // is set, and by Finalize from then on.
  if (!SqliteAcquire()) return nullptr;
  sqlite3* db = nullptr;
  // SQLite's own connection mutex is left out because each use of the connection happens under
  // d.lock. New code that touches it must hold that lock as well.
  if (Sqlite().open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    if (db) Sqlite().close_v2(db);
    SqliteRelease();
    return nullptr;
  }
  Sqlite().busy_timeout(db, kBusyTimeoutMs);
  // Runs at every open, on new and existing files alike, and may be repeated by Exec, hence the IF
  // NOT EXISTS clauses. The NOCASE columns make the UNIQUE constraints treat "Name" and "NAME" as
  // the same entry.
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, root INTEGER NOT NULL,"
      " path TEXT NOT NULL COLLATE NOCASE, parent TEXT NOT NULL COLLATE NOCASE,"
      " UNIQUE(root, path));"
      "CREATE INDEX IF NOT EXISTS keys_parent ON keys(root, parent);"
      "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, root INTEGER NOT NULL,"
      " path TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
      " kind INTEGER NOT NULL, data BLOB, UNIQUE(root, path, name));";
  if (Exec(db, setup) != SQLITE_OK) {
    Sqlite().close_v2(db);
    SqliteRelease();
    return nullptr;
  }
  // Set before the statements are prepared so that Finalize can clean up after a failure, and
  // before Seed, whose PutValue works through d.
  d.db = db;
  d.file = file;
  if (Sqlite().prepare_v2(db, "SELECT kind, data FROM vals WHERE root=?1 AND path=?2 AND name=?3",
                         -1, &d.get, nullptr) != SQLITE_OK ||
      Sqlite().prepare_v2(db,
                         "INSERT INTO vals(root, path, name, kind, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                         " ON CONFLICT(root, path, name) DO UPDATE SET kind=excluded.kind,"
                         " data=excluded.data",
                         -1, &d.put, nullptr) != SQLITE_OK ||
      Sqlite().prepare_v2(db, "INSERT OR IGNORE INTO keys(root, path, parent) VALUES(?1, ?2, ?3)",
                         -1, &d.add_key, nullptr) != SQLITE_OK) {
    Finalize(d);
    return nullptr;
  }
  Seed(db);
  return db;
}

// Adds the key and its parents. Inside a write transaction.
bool AddKeys(Db& d, HKEY root, const std::string& path) {
  // Walks from the key upwards. For "A\B\C" it inserts "A\B\C" with parent "A\B", then "A\B" with
  // parent "A", then "A" with an empty parent. An empty path inserts nothing and succeeds, so
  // values can sit directly on a root.
  std::string p = path;
  while (!p.empty()) {
    Sqlite().reset(d.add_key);
    Sqlite().bind_int64(d.add_key, 1, root);
    Sqlite().bind_text(d.add_key, 2, p.c_str(), -1, SQLITE_TRANSIENT);
    const std::string parent = Parent(p);
    Sqlite().bind_text(d.add_key, 3, parent.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = Step(d.add_key);
    Sqlite().reset(d.add_key);
    if (rc != SQLITE_DONE) return false;
    if (Sqlite().changes(d.db) == 0) break;  // it existed, so its parents do too
    p = parent;
  }
  return true;
}

// One write transaction; `body` returns false to roll back.
template <typename Body>
DWORD Write(Body body) {
  // The body returns an error code, and anything but ERROR_SUCCESS rolls back and is passed on to
  // the caller. The body runs with the lock held, and the mutex is not recursive, so it must work
  // through the Db it is given and not call the public Reg functions.
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  sqlite3* db = Open(d);
  if (!db) return ERROR_ACCESS_DENIED;
  // IMMEDIATE takes the write lock at the start, so contention with another process shows up here,
  // before the body has done any work.
  if (Exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return ERROR_ACCESS_DENIED;
  const DWORD result = body(d);
  if (result != ERROR_SUCCESS) {
    Exec(db, "ROLLBACK");
    return result;
  }
  if (Exec(db, "COMMIT") != SQLITE_OK) {
    // A commit that fails as busy leaves the transaction open, and the next BEGIN on this shared
    // connection would then fail.
    Exec(db, "ROLLBACK");
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Stores or replaces one value, creating its key chain first so that the key can be found and
// enumerated. Needs d.lock and an open write transaction; on failure the caller's rollback also
// removes keys added here.
DWORD PutValue(Db& d, HKEY root, const std::string& path, const std::string& name, DWORD kind,
               const void* data, size_t size) {
  if (!AddKeys(d, root, path)) return ERROR_ACCESS_DENIED;
  Sqlite().reset(d.put);
  Sqlite().bind_int64(d.put, 1, root);
  Sqlite().bind_text(d.put, 2, path.c_str(), -1, SQLITE_TRANSIENT);
  Sqlite().bind_text(d.put, 3, name.c_str(), -1, SQLITE_TRANSIENT);
  Sqlite().bind_int64(d.put, 4, kind);
  // SQLite binds a null pointer as NULL, so empty data passes a non-null pointer with length 0 and
  // is stored as an empty blob.
  Sqlite().bind_blob(d.put, 5, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
  const int rc = Step(d.put);
  Sqlite().reset(d.put);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A new file gets the values the system itself keeps: the platform name of the profile.
void Seed(sqlite3* db) {
  // Called from Open with the lock already held, so it runs its own BEGIN and COMMIT around
  // PutValue; going through Write would lock the mutex a second time. It runs at every fresh open,
  // and the check for an existing row keeps a stored name from being overwritten.
  Db& d = TheDb();
  sqlite3_stmt* st = nullptr;
  if (Sqlite().prepare_v2(db, "SELECT 1 FROM vals WHERE root=?1 AND path='Platform' AND name='Name'",
                         -1, &st, nullptr) != SQLITE_OK)
    return;
  Sqlite().bind_int64(st, 1, HKEY_LOCAL_MACHINE);
  const bool present = Step(st) == SQLITE_ROW;
  Sqlite().finalize(st);
  if (present) return;
  const std::u16string name = GetDeviceProfile().platform_name;
  if (name.empty()) return;
  if (Exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return;
  // The terminator is part of the stored data, as in RegSetString.
  const std::u16string stored = name + u'\0';
  if (PutValue(d, HKEY_LOCAL_MACHINE, "Platform", "Name", REG_SZ, stored.data(),
               stored.size() * sizeof(char16_t)) == ERROR_SUCCESS)
    Exec(db, "COMMIT");
  else
    Exec(db, "ROLLBACK");
}

// Builds the LIKE pattern for everything below a key, with "!" as the escape character. "A_1"
// becomes "A!_1\%", which matches "A_1\X" but neither "AB1\X" nor "A_1" itself, so the caller
// tests the key's own path separately.
std::string LikePrefix(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out + "\\%";
}

}  // namespace

DWORD RegCreateKey(HKEY root, std::u16string_view path) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p)) return ERROR_INVALID_PARAMETER;
  return Write([&](Db& d) { return AddKeys(d, root, p) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; });
}

bool RegKeyExists(HKEY root, std::u16string_view path) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p)) return false;
  // Roots have no row in keys, so they are answered without a lookup.
  if (p.empty()) return true;
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  sqlite3* db = Open(d);
  if (!db) return false;
  sqlite3_stmt* st = nullptr;
  if (Sqlite().prepare_v2(db, "SELECT 1 FROM keys WHERE root=?1 AND path=?2", -1, &st, nullptr) !=
      SQLITE_OK)
    return false;
  Sqlite().bind_int64(st, 1, root);
  Sqlite().bind_text(st, 2, p.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = Step(st) == SQLITE_ROW;
  Sqlite().finalize(st);
  return found;
}

// Removes the key, all keys below it and the values of them all in one transaction. An empty path
// is refused, so a root cannot be deleted.
DWORD RegDeleteKey(HKEY root, std::u16string_view path) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p) || p.empty()) return ERROR_INVALID_PARAMETER;
  const std::string like = LikePrefix(p);
  return Write([&](Db& d) -> DWORD {
    int changed = 0;
    for (const char* sql : {"DELETE FROM keys WHERE root=?1 AND (path=?2 OR path LIKE ?3 ESCAPE '!')",
                            "DELETE FROM vals WHERE root=?1 AND (path=?2 OR path LIKE ?3 ESCAPE '!')"}) {
      sqlite3_stmt* st = nullptr;
      if (Sqlite().prepare_v2(d.db, sql, -1, &st, nullptr) != SQLITE_OK) return ERROR_ACCESS_DENIED;
      Sqlite().bind_int64(st, 1, root);
      Sqlite().bind_text(st, 2, p.c_str(), -1, SQLITE_TRANSIENT);
      Sqlite().bind_text(st, 3, like.c_str(), -1, SQLITE_TRANSIENT);
      const int rc = Step(st);
      Sqlite().finalize(st);
      if (rc != SQLITE_DONE) return ERROR_ACCESS_DENIED;
      // Only zero or non-zero matters here: the call succeeds if either statement removed a row,
      // and reports ERROR_FILE_NOT_FOUND if neither did.
      if (changed == 0) changed = Sqlite().changes(d.db);
    }
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Creates the key and missing parents along with the value. Null data is accepted only with size
// 0.
DWORD RegSetValue(HKEY root, std::u16string_view path, std::u16string_view name, DWORD kind,
                  const void* data, size_t size) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p) || size > REG_MAX_DATA || (size && !data))
    return ERROR_INVALID_PARAMETER;
  const std::string n = Narrow(name);
  return Write([&](Db& d) { return PutValue(d, root, p, n, kind, data, size); });
}

// With data null this is a size query: kind and size are filled and nothing is copied. With a
// buffer, *size is its capacity on entry and the stored length on return. A buffer that is too
// small gets ERROR_MORE_DATA and no bytes, yet kind and the needed size are still set. If the
// database cannot be opened, the answer is the same as for a missing value.
DWORD RegQueryValue(HKEY root, std::u16string_view path, std::u16string_view name, DWORD* kind,
                    void* data, DWORD* size) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p) || (data && !size)) return ERROR_INVALID_PARAMETER;
  const std::string n = Narrow(name);
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  sqlite3* db = Open(d);
  if (!db) return ERROR_FILE_NOT_FOUND;
  Sqlite().reset(d.get);
  Sqlite().bind_int64(d.get, 1, root);
  // SQLITE_STATIC makes no copy, so p and n must outlive the bindings. They are locals while the
  // statement lives on, hence clear_bindings before returning.
  Sqlite().bind_text(d.get, 2, p.c_str(), static_cast<int>(p.size()), SQLITE_STATIC);
  Sqlite().bind_text(d.get, 3, n.c_str(), static_cast<int>(n.size()), SQLITE_STATIC);
  DWORD result = ERROR_FILE_NOT_FOUND;
  if (Step(d.get) == SQLITE_ROW) {
    const DWORD k = static_cast<DWORD>(Sqlite().column_int64(d.get, 0));
    const void* blob = Sqlite().column_blob(d.get, 1);
    const auto len = static_cast<DWORD>(Sqlite().column_bytes(d.get, 1));
    if (kind) *kind = k;
    result = ERROR_SUCCESS;
    if (data) {
      if (len > *size) {
        result = ERROR_MORE_DATA;
      } else if (len) {
        std::memcpy(data, blob, len);
      }
    }
    // Written only after the comparison above, which still needs the caller's capacity.
    if (size) *size = len;
  }
  // The blob pointer is valid only until this reset, so the copy has to come first. The reset also
  // ends the read, which would otherwise stay open on the shared connection and hold back
  // checkpoints.
  Sqlite().reset(d.get);
  Sqlite().clear_bindings(d.get);
  return result;
}

DWORD RegDeleteValue(HKEY root, std::u16string_view path, std::u16string_view name) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p)) return ERROR_INVALID_PARAMETER;
  const std::string n = Narrow(name);
  return Write([&](Db& d) -> DWORD {
    sqlite3_stmt* st = nullptr;
    if (Sqlite().prepare_v2(d.db, "DELETE FROM vals WHERE root=?1 AND path=?2 AND name=?3", -1, &st,
                           nullptr) != SQLITE_OK)
      return ERROR_ACCESS_DENIED;
    Sqlite().bind_int64(st, 1, root);
    Sqlite().bind_text(st, 2, p.c_str(), -1, SQLITE_TRANSIENT);
    Sqlite().bind_text(st, 3, n.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = Step(st);
    Sqlite().finalize(st);
    if (rc != SQLITE_DONE) return ERROR_ACCESS_DENIED;
    return Sqlite().changes(d.db) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {

// Fetches the row at position index of the query, which must take root, path and offset as ?1 to
// ?3 and return a text and a number. Each call is a new query and no cursor is kept, so deleting
// entry 0 moves the former entry 1 to index 0; a loop that deletes as it goes should keep asking
// for index 0. A database error also reads as the end of the list.
DWORD EnumRow(const char* sql, HKEY root, const std::string& p, DWORD index, std::u16string* name,
              DWORD* kind) {
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  sqlite3* db = Open(d);
  if (!db) return ERROR_NO_MORE_ITEMS;
  sqlite3_stmt* st = nullptr;
  if (Sqlite().prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return ERROR_NO_MORE_ITEMS;
  Sqlite().bind_int64(st, 1, root);
  Sqlite().bind_text(st, 2, p.c_str(), -1, SQLITE_TRANSIENT);
  Sqlite().bind_int64(st, 3, index);
  DWORD result = ERROR_NO_MORE_ITEMS;
  if (Step(st) == SQLITE_ROW) {
    const char* text = reinterpret_cast<const char*>(Sqlite().column_text(st, 0));
    std::string s = text ? text : "";
    const size_t cut = s.rfind('\\');
    if (cut != std::string::npos) s = s.substr(cut + 1);
    if (name) *name = Widen(s);
    if (kind) *kind = static_cast<DWORD>(Sqlite().column_int64(st, 1));
    result = ERROR_SUCCESS;
  }
  Sqlite().finalize(st);
  return result;
}

}  // namespace

DWORD RegEnumKey(HKEY root, std::u16string_view path, DWORD index, std::u16string* name) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p)) return ERROR_INVALID_PARAMETER;
  // Key rows hold full paths and EnumRow keeps the last component, so "A\B" is reported as "B".
  // The constant 0 fills the column where the value query has its kind. Matching on parent lists
  // direct children only.
  return EnumRow("SELECT path, 0 FROM keys WHERE root=?1 AND parent=?2 ORDER BY id LIMIT 1 OFFSET ?3",
                 root, p, index, name, nullptr);
}

DWORD RegEnumValue(HKEY root, std::u16string_view path, DWORD index, std::u16string* name,
                   DWORD* kind) {
  std::string p;
  if (!ValidRoot(root) || !KeyPath(path, &p)) return ERROR_INVALID_PARAMETER;
  return EnumRow("SELECT name, kind FROM vals WHERE root=?1 AND path=?2 ORDER BY id LIMIT 1 OFFSET ?3",
                 root, p, index, name, kind);
}

DWORD RegFlush() {
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  sqlite3* db = Open(d);
  if (!db) return ERROR_ACCESS_DENIED;
  // Copies the log into the file itself when no reader holds it back; the log is durable
  // either way, so a busy checkpoint is no failure.
  Sqlite().wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return ERROR_SUCCESS;
}

// Not final: the next registry call opens the file again through Open.
void RegClose() {
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  Finalize(d);
}

DWORD RegSetDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD value) {
  // Stored low byte first whatever the machine's byte order: 0x12345678 becomes 78 56 34 12.
  // RegGetDword reads the same order back.
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return RegSetValue(root, path, name, REG_DWORD, bytes, sizeof bytes);
}

DWORD RegSetString(HKEY root, std::u16string_view path, std::u16string_view name,
                   std::u16string_view value) {
  std::u16string stored(value);
  // The terminating zero is stored and counted, so "abc" takes 8 bytes.
  stored.push_back(u'\0');
  return RegSetValue(root, path, name, REG_SZ, stored.data(), stored.size() * sizeof(char16_t));
}

// The fallback is returned for a missing value, another kind, or a length other than 4; longer
// data already fails in the query with ERROR_MORE_DATA.
DWORD RegGetDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD fallback) {
  uint8_t bytes[4] = {};
  DWORD kind = REG_NONE;
  DWORD size = sizeof bytes;
  if (RegQueryValue(root, path, name, &kind, bytes, &size) != ERROR_SUCCESS || kind != REG_DWORD ||
      size != 4)
    return fallback;
  // The top byte is widened to DWORD before the shift, because a value such as 0x80 shifted by 24
  // does not fit in a signed int.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24);
}

std::u16string RegGetString(HKEY root, std::u16string_view path, std::u16string_view name,
                            std::u16string_view fallback) {
  // Asks for the size first and then reads. The lock is released between the two queries, so the
  // value may change: one that has grown past the buffer gives the fallback, and a shorter one is
  // still followed by zeros.
  DWORD kind = REG_NONE;
  DWORD size = 0;
  if (RegQueryValue(root, path, name, &kind, nullptr, &size) != ERROR_SUCCESS ||
      (kind != REG_SZ && kind != REG_EXPAND_SZ))
    return std::u16string(fallback);
  // One unit more than the data and zero-filled, so the text ends even if it was stored without a
  // terminator. For 8 stored bytes the buffer has 5 units and got is 8, which keeps the last unit
  // out of the query's reach. An odd size such as 7 gives got 6, so the read fails and the
  // fallback is returned.
  std::vector<char16_t> buf(size / sizeof(char16_t) + 1, 0);
  DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(char16_t));
  if (RegQueryValue(root, path, name, &kind, buf.data(), &got) != ERROR_SUCCESS)
    return std::u16string(fallback);
  // Built from a pointer, so the result stops at the first zero unit and leaves out the stored
  // terminator.
  return std::u16string(buf.data());
}

}  // namespace os
