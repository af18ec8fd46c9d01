// Database volumes over SQLite: one file per volume with a table of databases and a table
// of records; a record's properties are kept as one length-checked byte string.
#include "os/registry/cedb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "os/registry/sqlite_library.h"

namespace os {
namespace {

// Win32 error values used by this code under local names.
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorNoMoreItems = 259;
constexpr uint16_t kPropNotFound = 0x0400;  // wFlags of a requested property the record lacks

// Encode refuses a record with more properties than this, and Decode refuses stored bytes that
// claim more. It also keeps the count well inside its 16-bit field.
constexpr size_t kMaxProps = 1024;
constexpr size_t kMaxRecordBytes = 1u << 20;
constexpr size_t kMaxTextUnits = 65535;
// Must stay equal to the literal that CreateSchema inserts into volume_info, or a volume made here
// would be refused at its next mount.
constexpr const char* kFormat = "duvra-volume-1";

// One use of SQLite, ended on scope exit unless handed on.
struct SqliteUse {
  // Taken on construction. Setting held to false hands the use on, and whoever receives it must
  // then call SqliteRelease.
  bool held = SqliteAcquire();
  SqliteUse() = default;
  SqliteUse(const SqliteUse&) = delete;
  SqliteUse& operator=(const SqliteUse&) = delete;
  ~SqliteUse() {
    if (held) SqliteRelease();
  }
};

// One open volume file. refs counts the mounts of the same path; the connection is closed and the
// entry erased when it reaches zero.
struct Volume {
  std::string path;
  sqlite3* db = nullptr;
  CEGUID guid;
  int refs = 0;
};

// State behind a database handle. It names its volume by guid instead of by pointer, so after an
// unmount the look-up fails rather than following a dangling pointer. order is a snapshot of
// record oids taken by Refresh, and pos is an index into it that may also lie at or past its end.
struct Cursor {
  CEGUID guid;
  CEOID db_oid = 0;
  CEPROPID sort_property = 0;
  DWORD sort_flags = 0;
  DWORD open_flags = 0;
  std::vector<CEOID> order;
  size_t pos = 0;
};

// lock guards both maps, both counters and everything reached through them. The helpers below
// expect it to be held already. It is not recursive, so an exported function must not call another
// one that takes it while holding it.
struct State {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<Volume>> volumes;  // by path
  std::map<uintptr_t, std::unique_ptr<Cursor>> cursors;
  uint32_t next_volume = 1;
  uintptr_t next_cursor = 0x1000;
};

State& Vols() {
  static State* state = new State();  // never destroyed: other threads may still call in
  return *state;
}

// Compares raw bytes, so the guid handed back at mount must be passed in unchanged.
bool SameGuid(const CEGUID& a, const CEGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Walks all volumes because the map is keyed by path, not by guid. A null guid finds nothing.
Volume* FindVolume(const CEGUID* guid) {
  if (!guid) return nullptr;
  for (auto& [path, v] : Vols().volumes)
    if (SameGuid(v->guid, *guid)) return v.get();
  return nullptr;
}

// A handle is a map key and is never dereferenced, so a closed or made-up handle is simply not
// found.
Cursor* FindCursor(Handle h) {
  auto& c = Vols().cursors;
  auto it = c.find(reinterpret_cast<uintptr_t>(h));
  return it == c.end() ? nullptr : it->second.get();
}

// The volume of `guid` for a call that holds the lock; null, with ERROR_INVALID_PARAMETER
// set for the caller, when there is none.
Volume* VolumeOrError(const CEGUID* guid) {
  Volume* v = FindVolume(guid);
  if (!v) SetLastError(ERROR_INVALID_PARAMETER);
  return v;
}

// The cursor of a database handle and its volume, for a call that holds the lock; null, with
// ERROR_INVALID_HANDLE set for the caller, when the handle or its volume is gone.
Volume* CursorVolumeOrError(Handle database, Cursor** cursor) {
  Cursor* c = FindCursor(database);
  Volume* v = c ? FindVolume(&c->guid) : nullptr;
  if (!v) SetLastError(ERROR_INVALID_HANDLE);
  *cursor = c;
  return v;
}

// Masking with 0xFF reduces an extended result code to its primary one: SQLITE_CONSTRAINT_UNIQUE
// is 2067, which becomes 19, SQLITE_CONSTRAINT.
DWORD ErrorFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return ERROR_BAD_FORMAT;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: return 5;  // access denied
    default: return ERROR_INVALID_PARAMETER;
  }
}

// One prepared statement, finalised on scope exit.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  int rc = SQLITE_OK;
  Stmt(sqlite3* db, const char* sql) { rc = Sqlite().prepare_v2(db, sql, -1, &s, nullptr); }
  // Finalising a null statement does nothing, so a failed prepare needs no special case. Pointers
  // from the column calls die here, so whatever is needed longer must be copied out first.
  ~Stmt() { Sqlite().finalize(s); }
  bool ok() const { return rc == SQLITE_OK && s; }
};

// Runs one or more statements whose rows are not wanted. rc_out, when given, receives the result
// code on success as well.
bool Exec(sqlite3* db, const char* sql, int* rc_out = nullptr) {
  int rc = Sqlite().exec(db, sql, nullptr, nullptr, nullptr);
  if (rc_out) *rc_out = rc;
  return rc == SQLITE_OK;
}

// ---- property encoding: u16 count, then per property u32 id, u16 flags, value ----

void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  // Low byte first whatever the machine's own order, so 0x1234 is stored as 34 12. Reader::Take
  // relies on this order.
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void PutU64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Counts at most one unit beyond the limit, so an overlong or unterminated text stops at 65536 and
// Encode can tell it from one of exactly 65535.
size_t TextUnits(const char16_t* t) {
  size_t n = 0;
  while (t[n] && n <= kMaxTextUnits) ++n;
  return n;
}

// Serialises the properties into the form that Decode reads back. The type comes from the property
// id, so no separate type is stored. On false, out may hold a partial record and must be thrown
// away, as CeWriteRecordProps does.
bool Encode(uint16_t count, const CEPROPVAL* props, std::vector<uint8_t>* out) {
  if (count > kMaxProps || (count && !props)) return false;
  std::vector<uint8_t>& b = *out;
  PutU16(b, count);
  for (uint16_t i = 0; i < count; ++i) {
    const CEPROPVAL& p = props[i];
    PutU32(b, p.propid);
    PutU16(b, p.wFlags);
    switch (TypeFromPropId(p.propid)) {
      case CEVT_I2:
      case CEVT_UI2: PutU16(b, p.val.uiVal); break;
      case CEVT_I4:
      case CEVT_UI4: PutU32(b, p.val.ulVal); break;
      case CEVT_BOOL: PutU32(b, static_cast<uint32_t>(p.val.boolVal)); break;
      // The bit pattern is copied and stored as an integer, which keeps the value exact and gives
      // it the same byte order as the other numbers.
      case CEVT_R8: {
        uint64_t bits;
        std::memcpy(&bits, &p.val.dblVal, sizeof bits);
        PutU64(b, bits);
        break;
      }
      case CEVT_FILETIME: PutU64(b, p.val.filetime); break;
      // Texts are stored as a unit count and the units, without the terminator; CeReadRecordProps
      // adds it again.
      case CEVT_LPWSTR: {
        if (!p.val.lpwstr) return false;
        size_t n = TextUnits(p.val.lpwstr);
        if (n > kMaxTextUnits) return false;
        PutU32(b, static_cast<uint32_t>(n));
        for (size_t k = 0; k < n; ++k) PutU16(b, p.val.lpwstr[k]);
        break;
      }
      case CEVT_BLOB: {
        // A null pointer is accepted only for an empty blob.
        if (p.val.blob.dwCount && !p.val.blob.lpb) return false;
        if (p.val.blob.dwCount > kMaxRecordBytes) return false;
        PutU32(b, p.val.blob.dwCount);
        b.insert(b.end(), p.val.blob.lpb, p.val.blob.lpb + p.val.blob.dwCount);
        break;
      }
      default: return false;
    }
    // Checked after each property, so a record with many large values is refused early instead of
    // growing until the end.
    if (b.size() > kMaxRecordBytes) return false;
  }
  return true;
}

// A decoded property: its header and where its value lies in the stored bytes.
struct Decoded {
  // Texts and blobs are not copied, only located, so the stored bytes must outlive the use of
  // data_offset. The SQLite statement that supplied them has to stay alive and unstepped
  // meanwhile.
  CEPROPID propid;
  uint16_t flags;
  uint64_t number;      // fixed-size values
  size_t data_offset;   // texts (units) and blobs (bytes)
  uint32_t data_count;  // text units or blob bytes
};

// Bounds-checked reader of little-endian numbers. at never exceeds n, so n - at is the exact
// number of bytes left.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool Take(size_t k, uint64_t* v) {
    // A read that does not fit changes neither the position nor the output.
    if (n - at < k) return false;
    uint64_t r = 0;
    for (size_t i = 0; i < k; ++i) r |= static_cast<uint64_t>(p[at + i]) << (8 * i);
    at += k;
    *v = r;
    return true;
  }
};

// Parses a stored record and refuses anything Encode could not have laid out: an unknown type, a
// length beyond the bytes present, or too many properties. On false, out may already hold some
// entries, so callers ignore it.
bool Decode(const uint8_t* bytes, size_t size, std::vector<Decoded>* out) {
  Reader r{bytes, size};
  uint64_t count;
  if (!r.Take(2, &count) || count > kMaxProps) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t id, flags;
    if (!r.Take(4, &id) || !r.Take(2, &flags)) return false;
    Decoded d{static_cast<CEPROPID>(id), static_cast<uint16_t>(flags), 0, 0, 0};
    switch (TypeFromPropId(d.propid)) {
      case CEVT_I2:
      case CEVT_UI2:
        if (!r.Take(2, &d.number)) return false;
        break;
      case CEVT_I4:
      case CEVT_UI4:
      case CEVT_BOOL:
        if (!r.Take(4, &d.number)) return false;
        break;
      case CEVT_R8:
      case CEVT_FILETIME:
        if (!r.Take(8, &d.number)) return false;
        break;
      case CEVT_LPWSTR: {
        uint64_t units;
        // Divides the remaining bytes by two instead of doubling the count. With 9 bytes left, 4
        // units fit and 5 are refused.
        if (!r.Take(4, &units) || units > kMaxTextUnits || (r.n - r.at) / 2 < units) return false;
        d.data_offset = r.at;
        d.data_count = static_cast<uint32_t>(units);
        r.at += units * 2;
        break;
      }
      case CEVT_BLOB: {
        uint64_t len;
        if (!r.Take(4, &len) || r.n - r.at < len) return false;
        d.data_offset = r.at;
        d.data_count = static_cast<uint32_t>(len);
        r.at += len;
        break;
      }
      default: return false;
    }
    out->push_back(d);
  }
  // Bytes left over after the last property also make the record invalid.
  return r.at == r.n;
}

// Needs a text entry produced by Decode from the same bytes, since the offset and count are not
// checked again here.
std::u16string TextOf(const uint8_t* bytes, const Decoded& d) {
  std::u16string t(d.data_count, u'\0');
  for (uint32_t k = 0; k < d.data_count; ++k)
    t[k] = static_cast<char16_t>(bytes[d.data_offset + 2 * k] |
                                 (bytes[d.data_offset + 2 * k + 1] << 8));
  return t;
}

// ---- databases ----

std::vector<uint8_t> NameKey(const char16_t* name, size_t n) {
  std::vector<uint8_t> key;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = name[i];
    // Only A to Z are folded, so "Mail" and "MAIL" share a key while accented letters stay
    // distinct. The key is stored in the volume and looked up by equality; another folding would
    // no longer find databases already there.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    PutU16(key, c);
  }
  return key;
}

// One row of the databases table, copied out of SQLite so that it outlives the statement.
struct DbRow {
  CEOID oid = 0;
  DWORD type = 0;
  DWORD flags = 0;
  std::vector<uint8_t> name;   // UTF-16LE bytes
  std::vector<uint8_t> sorts;  // the SORTORDERSPECEX array as stored
};

// Loads one database row. where is pasted into the SQL, so it must be a fixed condition with a
// single ?1, as all callers here pass; the value itself is bound, from key when given and
// otherwise from oid. No match and an SQL failure both return false without setting the last
// error.
bool LoadDb(sqlite3* db, const char* where, const std::vector<uint8_t>* key, CEOID oid,
            DbRow* row) {
  std::string sql = "SELECT oid, type, flags, name, sorts FROM databases WHERE ";
  sql += where;
  Stmt st(db, sql.c_str());
  if (!st.ok()) return false;
  if (key)
    Sqlite().bind_blob(st.s, 1, key->data(), static_cast<int>(key->size()), SQLITE_TRANSIENT);
  else
    Sqlite().bind_int64(st.s, 1, oid);
  if (Sqlite().step(st.s) != SQLITE_ROW) return false;
  row->oid = static_cast<CEOID>(Sqlite().column_int64(st.s, 0));
  row->type = static_cast<DWORD>(Sqlite().column_int64(st.s, 1));
  row->flags = static_cast<DWORD>(Sqlite().column_int64(st.s, 2));
  // column_blob returns null for an empty or NULL value; the range is then empty and the vector
  // ends up cleared.
  auto blob = [&](int col, std::vector<uint8_t>* out) {
    const uint8_t* p = static_cast<const uint8_t*>(Sqlite().column_blob(st.s, col));
    int n = Sqlite().column_bytes(st.s, col);
    out->assign(p, p + (p ? n : 0));
  };
  blob(3, &row->name);
  blob(4, &row->sorts);
  return true;
}

// The orders are stored as raw structures, so the layout of SORTORDERSPECEX is part of the file
// format. An incomplete structure at the end is dropped by the division.
std::vector<SORTORDERSPECEX> SortsOf(const DbRow& row) {
  std::vector<SORTORDERSPECEX> sorts(row.sorts.size() / sizeof(SORTORDERSPECEX));
  // Copied rather than cast, because the byte vector promises no alignment for the structure.
  if (!sorts.empty()) std::memcpy(sorts.data(), row.sorts.data(), sorts.size() * sizeof(SORTORDERSPECEX));
  // A row with too many orders is cut here, so CeGetDatabaseInfo fills no more entries than the
  // limit CeCreateDatabaseInVolume enforces.
  if (sorts.size() > CEDB_MAXSORTORDER) sorts.resize(CEDB_MAXSORTORDER);
  return sorts;
}

// The key of one record in a sort order: the first value of the sort property.
struct SortKey {
  // known is false when the record lacks the sort property or its bytes do not parse. text is
  // filled for string properties, number for the others.
  CEOID oid;
  bool known;
  std::u16string text;
  uint64_t number;
};

// Returns a negative, zero or positive result for ascending order; Refresh applies the direction.
// Both keys must be known. Text is compared by UTF-16 code unit, without regard to language.
int CompareKeys(const SortKey& a, const SortKey& b, uint16_t type, DWORD flags) {
  if (type == CEVT_LPWSTR) {
    size_t n = std::min(a.text.size(), b.text.size());
    for (size_t i = 0; i < n; ++i) {
      char16_t x = a.text[i], y = b.text[i];
      if (flags & CEDB_SORT_CASEINSENSITIVE) {
        // Folds the same A to Z range as NameKey, but only for this comparison; the stored text
        // keeps its case.
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
      }
      if (x != y) return x < y ? -1 : 1;
    }
    // When one text begins the other, the shorter comes first: "ab" sorts before "abc".
    return a.text.size() == b.text.size() ? 0 : (a.text.size() < b.text.size() ? -1 : 1);
  }
  // Decode leaves the value zero-extended, so -1 arrives as 65535. Narrowing to the signed type
  // restores the sign before comparing; the 32-bit case below does the same.
  if (type == CEVT_I2) {
    int16_t x = static_cast<int16_t>(a.number), y = static_cast<int16_t>(b.number);
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  if (type == CEVT_I4 || type == CEVT_BOOL) {
    int32_t x = static_cast<int32_t>(a.number), y = static_cast<int32_t>(b.number);
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  return a.number == b.number ? 0 : (a.number < b.number ? -1 : 1);
}

// Reads the current set of records of the cursor's database in its order.
bool Refresh(Volume* v, Cursor* c) {
  // The old order is dropped first and pos is left alone, so callers that need to keep their place
  // must reposition afterwards. A failure sets the last error.
  c->order.clear();
  Stmt st(v->db, c->sort_property ? "SELECT oid, props FROM records WHERE db = ?1 ORDER BY oid"
                                  : "SELECT oid FROM records WHERE db = ?1 ORDER BY oid");
  if (!st.ok()) {
    SetLastError(ErrorFromSqlite(st.rc));
    return false;
  }
  Sqlite().bind_int64(st.s, 1, c->db_oid);
  std::vector<SortKey> keys;
  int rc;
  while ((rc = Sqlite().step(st.s)) == SQLITE_ROW) {
    CEOID oid = static_cast<CEOID>(Sqlite().column_int64(st.s, 0));
    // Without a sort property the view is in oid order, and the properties are neither fetched nor
    // parsed.
    if (!c->sort_property) {
      c->order.push_back(oid);
      continue;
    }
    SortKey key{oid, false, {}, 0};
    const uint8_t* bytes = static_cast<const uint8_t*>(Sqlite().column_blob(st.s, 1));
    size_t size = static_cast<size_t>(Sqlite().column_bytes(st.s, 1));
    std::vector<Decoded> props;
    // A record that does not parse stays in the order as one with an unknown key;
    // CeReadRecordProps passes over it later.
    if (bytes && Decode(bytes, size, &props)) {
      // Only the first property with this id counts, even if the record repeats it.
      for (const Decoded& d : props) {
        if (d.propid != c->sort_property) continue;
        key.known = true;
        if (TypeFromPropId(d.propid) == CEVT_LPWSTR) key.text = TextOf(bytes, d);
        else key.number = d.number;
        break;
      }
    }
    keys.push_back(std::move(key));
  }
  if (rc != SQLITE_DONE) {
    SetLastError(ErrorFromSqlite(rc));
    return false;
  }
  if (c->sort_property) {
    uint16_t type = TypeFromPropId(c->sort_property);
    DWORD flags = c->sort_flags;
    // The rows arrive by oid and the sort is stable, so records with equal keys stay in oid order,
    // in descending sorts too.
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
      // Where records without the property go depends on CEDB_SORT_UNKNOWNFIRST alone; the
      // descending flag does not move them.
      if (a.known != b.known) return (flags & CEDB_SORT_UNKNOWNFIRST) ? !a.known : a.known;
      if (!a.known) return false;
      int r = CompareKeys(a, b, type, flags);
      return (flags & CEDB_SORT_DESCENDING) ? r > 0 : r < 0;
    });
    for (const SortKey& k : keys) c->order.push_back(k.oid);
  }
  return true;
}

// Creates all tables and the format mark in one transaction, so no other process sees a half-made
// volume. IF NOT EXISTS and OR IGNORE make it harmless when another process got there first.
// AUTOINCREMENT keeps oids of deleted rows from being given to new ones, so an old oid in a cursor
// cannot come to mean a different record.
bool CreateSchema(sqlite3* db, int* rc) {
  // IMMEDIATE takes the write lock at the start, so a competing creator waits here rather than
  // failing halfway through.
  if (!Exec(db, "BEGIN IMMEDIATE", rc)) return false;
  bool ok = Exec(db,
                 "CREATE TABLE IF NOT EXISTS volume_info(key TEXT PRIMARY KEY, value TEXT);"
                 "CREATE TABLE IF NOT EXISTS databases(oid INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " name_key BLOB NOT NULL UNIQUE, name BLOB NOT NULL, type INTEGER NOT NULL,"
                 " flags INTEGER NOT NULL, sorts BLOB);"
                 "CREATE TABLE IF NOT EXISTS records(oid INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " db INTEGER NOT NULL, props BLOB NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS records_db ON records(db, oid);"
                 "INSERT OR IGNORE INTO volume_info(key, value) VALUES('format', 'duvra-volume-1');",
                 rc);
  if (!ok) {
    Exec(db, "ROLLBACK");
    return false;
  }
  return Exec(db, "COMMIT", rc);
}

// Opens the file as a volume: a new file gets the schema, an existing one must carry it.
sqlite3* OpenVolumeFile(const std::string& path) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE is left out: the file must already exist, and CeMountDBVol creates it with
  // the permissions it wants.
  int rc = Sqlite().open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    SetLastError(ErrorFromSqlite(rc));
    // SQLite usually hands back a connection even when opening fails, and it has to be closed;
    // closing null does nothing.
    Sqlite().close_v2(db);
    return nullptr;
  }
  // Waits up to 5000 ms for a lock held by another connection before reporting busy.
  Sqlite().busy_timeout(db, 5000);
  // What the file holds decides: an empty database gets the schema; one with other tables
  // or bytes that are not a database at all is not a volume.
  int tables = -1;
  bool has_format = false;
  {
    Stmt st(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (st.ok()) {
      tables = 0;
      while ((rc = Sqlite().step(st.s)) == SQLITE_ROW) {
        ++tables;
        const char* name = reinterpret_cast<const char*>(Sqlite().column_text(st.s, 0));
        if (name && std::strcmp(name, "volume_info") == 0) has_format = true;
      }
      // A listing that broke off is no proof of what the file holds, so it counts as unreadable
      // rather than as empty.
      if (rc != SQLITE_DONE) tables = -1;
    } else {
      rc = st.rc;
    }
  }
  if (tables < 0) {
    SetLastError(ErrorFromSqlite(rc));
    Sqlite().close_v2(db);
    return nullptr;
  }
  if (has_format) {
    // Having a table called volume_info is not enough; its format value must match too. The
    // comparison is made while the statement lives, since it owns the text.
    Stmt st(db, "SELECT value FROM volume_info WHERE key = 'format'");
    const char* value = nullptr;
    if (st.ok() && Sqlite().step(st.s) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(Sqlite().column_text(st.s, 0));
    if (!value || std::strcmp(value, kFormat) != 0) has_format = false;
  }
  if (tables > 0 && !has_format) {
    // Another process may be creating the schema this instant: its transaction holds
    // the tables back until it commits, so only a file with foreign tables lands here.
    SetLastError(ERROR_BAD_FORMAT);
    Sqlite().close_v2(db);
    return nullptr;
  }
  // Done only after the file is accepted, so a foreign database is not switched to WAL, and before
  // CreateSchema, because the journal mode cannot change inside a transaction.
  Exec(db, "PRAGMA journal_mode=WAL");
  if (!has_format && !CreateSchema(db, &rc)) {
    SetLastError(ErrorFromSqlite(rc));
    Sqlite().close_v2(db);
    return nullptr;
  }
  return db;
}

// The log files go with the main file, since a log left from the old volume must not be paired
// with a new one. Files that do not exist are ignored.
void RemoveVolumeFiles(const std::string& path) {
  unlink(path.c_str());
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
}

}  // namespace

// Mounts a volume file and gives back a guid for the other calls. Each success needs its own
// CeUnmountDBVol. The lock is held throughout, so two threads mounting the same path cannot open
// it twice.
bool CeMountDBVol(CEGUID* guid, const std::string& path, DWORD disposition) {
  if (!guid || path.empty() || disposition < CREATE_NEW || disposition > OPEN_ALWAYS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  State& s = Vols();
  std::lock_guard<std::mutex> hold(s.lock);
  // Paths are compared as text, so sharing a mount depends on the same spelling.
  auto it = s.volumes.find(path);
  if (it != s.volumes.end()) {
    // A mounted volume cannot be created anew beneath its users; the other dispositions add a
    // reference and return the existing guid.
    if (disposition == CREATE_NEW || disposition == CREATE_ALWAYS) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    ++it->second->refs;
    *guid = it->second->guid;
    return true;
  }
  // The volume's connection holds one use of SQLite for as long as it is open.
  SqliteUse use;
  if (!use.held) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  // Directories, devices and other non-regular files are refused before anything is deleted or
  // opened.
  if (exists && !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  if (exists && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  if (!exists && disposition == OPEN_EXISTING) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // Clearing exists sends the path through the creation branch below, as if the file had never
  // been there.
  if (exists && disposition == CREATE_ALWAYS) {
    RemoveVolumeFiles(path);
    exists = false;
  }
  if (!exists) {
    // Created here with owner-only access; SQLite gives its log files the same mode.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      SetLastError(errno == ENOSPC ? ERROR_DISK_FULL
                   : errno == ENOENT ? kErrorFileNotFound
                                     : 5);
      return false;
    }
    // Only an empty file is needed here; SQLite opens it by path and OpenVolumeFile finds no
    // tables and writes the schema.
    close(fd);
  }
  sqlite3* db = OpenVolumeFile(path);
  if (!db) return false;
  // From here the release belongs to CeUnmountDBVol; on the earlier returns the destructor does
  // it.
  use.held = false;  // the volume keeps it until unmounted
  auto v = std::make_unique<Volume>();
  v->path = path;
  v->db = db;
  v->refs = 1;
  // The counter gives each mount its own guid, so cursors from before an unmount do not attach
  // themselves to a later mount of the same file.
  v->guid.Data[0] = s.next_volume++;
  v->guid.Data[1] = 0x766F6C75;  // "volu"
  v->guid.Data[2] = static_cast<uint32_t>(getpid());
  v->guid.Data[3] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v.get()));
  *guid = v->guid;
  s.volumes.emplace(path, std::move(v));
  return true;
}

bool CeUnmountDBVol(const CEGUID* guid) {
  State& s = Vols();
  std::lock_guard<std::mutex> hold(s.lock);
  Volume* v = VolumeOrError(guid);
  if (!v) return false;
  // Other mounts of the path still use the connection, so only the count drops.
  if (--v->refs > 0) return true;
  // Cursors on the volume stay as handles but fail from now on.
  Sqlite().close_v2(v->db);
  // Gives back the use taken at mount. It follows the close, which still needs the library.
  SqliteRelease();
  s.volumes.erase(v->path);
  return true;
}

// The checkpoint's result is not looked at: true means the volume is mounted, not that the whole
// log has reached the main file.
bool CeFlushDBVol(const CEGUID* guid) {
  std::lock_guard<std::mutex> hold(Vols().lock);
  Volume* v = VolumeOrError(guid);
  if (!v) return false;
  // Each write is already its own committed transaction; a checkpoint moves the log into
  // the main file. A reader in another process may hold it back, which is no failure.
  Sqlite().wal_checkpoint_v2(v->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return true;
}

// Returns the new database's oid, or 0 with the last error set. It opens no handle;
// CeOpenDatabaseInVolume does that.
CEOID CeCreateDatabaseInVolume(const CEGUID* guid, const CEDBASEINFOEX* info) {
  State& s = Vols();
  std::lock_guard<std::mutex> hold(s.lock);
  Volume* v = FindVolume(guid);
  if (!v || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  while (n < CEDB_MAXDBASENAMELEN && info->szDbaseName[n]) ++n;
  // Reaching CEDB_MAXDBASENAMELEN means no terminator was found inside the array, so the longest
  // accepted name is one unit shorter.
  if (!(info->dwFlags & CEDB_VALIDNAME) || n == 0 || n == CEDB_MAXDBASENAMELEN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<SORTORDERSPECEX> sorts;
  if (info->dwFlags & CEDB_VALIDSORTSPEC) {
    if (info->wNumSortOrder > CEDB_MAXSORTORDER) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    for (uint16_t i = 0; i < info->wNumSortOrder; ++i) {
      const SORTORDERSPECEX& order = info->rgSortSpecs[i];
      // Each order needs at least one property, because opening and sorting look at the first
      // entry.
      if (order.wNumProps == 0 || order.wNumProps > CEDB_MAXSORTPROP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      sorts.push_back(order);
    }
  }
  // Two forms are stored: the folded key, which finds the database and keeps names unique, and the
  // name as given, which CeGetDatabaseInfo returns.
  std::vector<uint8_t> key = NameKey(info->szDbaseName, n);
  std::vector<uint8_t> name;
  for (size_t i = 0; i < n; ++i) PutU16(name, info->szDbaseName[i]);
  Stmt st(v->db, "INSERT INTO databases(name_key, name, type, flags, sorts) VALUES(?1,?2,?3,?4,?5)");
  if (!st.ok()) {
    SetLastError(ErrorFromSqlite(st.rc));
    return 0;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the vectors need not outlive the call.
  Sqlite().bind_blob(st.s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  Sqlite().bind_blob(st.s, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  Sqlite().bind_int64(st.s, 3, (info->dwFlags & CEDB_VALIDTYPE) ? info->dwDbaseType : 0);
  // Only the upper 16 bits are kept as database flags. The CEDB_VALID bits describe this call's
  // structure and are set afresh by CeGetDatabaseInfo.
  Sqlite().bind_int64(st.s, 4, (info->dwFlags & CEDB_VALIDDBFLAGS) ? (info->dwFlags & 0xFFFF0000u) : 0);
  Sqlite().bind_blob(st.s, 5, sorts.data(), static_cast<int>(sorts.size() * sizeof(SORTORDERSPECEX)),
                    SQLITE_TRANSIENT);
  int rc = Sqlite().step(st.s);
  if (rc != SQLITE_DONE) {
    // A constraint failure is the UNIQUE name_key: creating "MAIL" when "Mail" exists gives
    // ERROR_DUP_NAME.
    SetLastError((rc & 0xFF) == SQLITE_CONSTRAINT ? ERROR_DUP_NAME : ErrorFromSqlite(rc));
    return 0;
  }
  sqlite3_int64 oid = Sqlite().last_insert_rowid(v->db);
  // SQLite row ids have 64 bits, but an oid must fit in 32 and zero is reserved for failure.
  if (oid <= 0 || oid > UINT32_MAX) {
    SetLastError(ERROR_DISK_FULL);
    return 0;
  }
  return static_cast<CEOID>(oid);
}

// Opens an existing database by name or, when name is null, by *oid. A non-null oid also receives
// the database's oid, but only on success. The new cursor stands on the first record of its order.
Handle CeOpenDatabaseInVolume(const CEGUID* guid, CEOID* oid, const char16_t* name,
                              CEPROPID sort_property, DWORD flags) {
  State& s = Vols();
  std::lock_guard<std::mutex> hold(s.lock);
  Volume* v = FindVolume(guid);
  if (!v || (!name && !oid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DbRow row;
  bool found;
  if (name) {
    size_t n = 0;
    while (n < CEDB_MAXDBASENAMELEN && name[n]) ++n;
    if (n == 0 || n == CEDB_MAXDBASENAMELEN) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::vector<uint8_t> key = NameKey(name, n);
    found = LoadDb(v->db, "name_key = ?1", &key, 0, &row);
  } else {
    found = LoadDb(v->db, "oid = ?1", nullptr, *oid, &row);
  }
  if (!found) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  auto c = std::make_unique<Cursor>();
  c->guid = v->guid;
  c->db_oid = row.oid;
  c->open_flags = flags;
  if (sort_property) {
    bool known = false;
    // A sort is accepted only if the database was created with an order whose first property is
    // this one. Further properties of that order are not used for sorting.
    for (const SORTORDERSPECEX& order : SortsOf(row)) {
      if (order.wNumProps && order.rgPropID[0] == sort_property) {
        c->sort_property = sort_property;
        c->sort_flags = order.rgdwFlags[0];
        known = true;
        break;
      }
    }
    if (!known) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  // The cursor enters the map only after its first view was read, so a failure leaves no handle
  // behind.
  if (!Refresh(v, c.get())) return nullptr;
  if (oid) *oid = row.oid;
  // Handle values start at 0x1000, so the first ones cannot be confused with the null returned on
  // failure.
  uintptr_t id = s.next_cursor;
  s.next_cursor += 4;
  s.cursors.emplace(id, std::move(c));
  return reinterpret_cast<Handle>(id);
}

bool CeCloseDatabase(Handle database) {
  State& s = Vols();
  std::lock_guard<std::mutex> hold(s.lock);
  // Looks only at the cursor map, so handles whose volume has been unmounted can and should still
  // be closed this way.
  if (s.cursors.erase(reinterpret_cast<uintptr_t>(database)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

bool CeGetDatabaseInfo(Handle database, CEDBASEINFOEX* info) {
  State& s = Vols();
  std::lock_guard<std::mutex> hold(s.lock);
  Cursor* c = FindCursor(database);
  Volume* v = c ? FindVolume(&c->guid) : nullptr;
  DbRow row;
  if (!v || !info || !LoadDb(v->db, "oid = ?1", nullptr, c->db_oid, &row)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *info = CEDBASEINFOEX{};
  info->dwFlags = CEDB_VALIDNAME | CEDB_VALIDTYPE | CEDB_VALIDSORTSPEC | CEDB_VALIDDBFLAGS | row.flags;
  // Cut one unit short of the array; the structure was zeroed above, so the name stays terminated.
  size_t units = std::min<size_t>(row.name.size() / 2, CEDB_MAXDBASENAMELEN - 1);
  for (size_t i = 0; i < units; ++i)
    info->szDbaseName[i] = static_cast<char16_t>(row.name[2 * i] | (row.name[2 * i + 1] << 8));
  info->dwDbaseType = row.type;
  std::vector<SORTORDERSPECEX> sorts = SortsOf(row);
  info->wNumSortOrder = static_cast<uint16_t>(sorts.size());
  for (size_t i = 0; i < sorts.size(); ++i) info->rgSortSpecs[i] = sorts[i];
  Stmt st(v->db, "SELECT count(*), coalesce(sum(length(props)), 0) FROM records WHERE db = ?1");
  if (st.ok()) {
    Sqlite().bind_int64(st.s, 1, c->db_oid);
    if (Sqlite().step(st.s) == SQLITE_ROW) {
      info->dwNumRecords = static_cast<DWORD>(Sqlite().column_int64(st.s, 0));
      // The sum of the stored property bytes, held at the 32-bit maximum instead of wrapping. If
      // the query fails, count and size stay 0.
      info->dwSize = static_cast<DWORD>(std::min<sqlite3_int64>(Sqlite().column_int64(st.s, 1), UINT32_MAX));
    }
  }
  return true;
}

// Moves the cursor and returns the oid found there. A failed seek returns 0 and leaves pos where
// it was.
CEOID CeSeekDatabase(Handle database, DWORD seek_type, DWORD value, DWORD* index) {
  std::lock_guard<std::mutex> hold(Vols().lock);
  Cursor* c = nullptr;
  Volume* v = CursorVolumeOrError(database, &c);
  if (!v) return 0;
  // Other seeks read the view anew and so see changes made through other handles. A relative seek
  // keeps the old view, because pos has meaning only within it.
  if (seek_type != CEDB_SEEK_CURRENT && !Refresh(v, c)) return 0;
  size_t n = c->order.size();
  size_t target;
  switch (seek_type) {
    case CEDB_SEEK_BEGINNING:
      target = value;
      break;
    case CEDB_SEEK_END:
      // Counts back from the last record: with 5 records, 0 gives index 4 and 4 gives index 0,
      // while 5 is out of range.
      if (value >= n) target = n;
      else target = n - 1 - value;
      break;
    case CEDB_SEEK_CURRENT: {
      // The offset is signed: from position 3, 0xFFFFFFFE means -2 and leads to 1. A result below
      // zero is mapped to n and so fails below.
      long long t = static_cast<long long>(c->pos) + static_cast<int32_t>(value);
      target = t < 0 ? n : static_cast<size_t>(t);
      break;
    }
    case CEDB_SEEK_CEOID: {
      auto it = std::find(c->order.begin(), c->order.end(), static_cast<CEOID>(value));
      target = it == c->order.end() ? n : static_cast<size_t>(it - c->order.begin());
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  if (target >= n) {
    SetLastError(kErrorNoMoreItems);
    return 0;
  }
  c->pos = target;
  if (index) *index = static_cast<DWORD>(target);
  return c->order[target];
}

// Reads the record under the cursor into one block of memory. The text and blob pointers in the
// result point into that block, so they last only until it is reused, reallocated or freed. With
// prop_ids null all properties are returned and the incoming *count is ignored.
CEOID CeReadRecordProps(Handle database, DWORD flags, uint16_t* count, const CEPROPID* prop_ids,
                        uint8_t** buffer, DWORD* size) {
  std::lock_guard<std::mutex> hold(Vols().lock);
  Cursor* c = nullptr;
  Volume* v = CursorVolumeOrError(database, &c);
  if (!v) return 0;
  if (!count || !buffer || !size || (prop_ids && *count > kMaxProps)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Records deleted since the view was taken, and records whose stored bytes do not
  // parse, are passed over.
  while (c->pos < c->order.size()) {
    CEOID oid = c->order[c->pos];
    Stmt st(v->db, "SELECT props FROM records WHERE oid = ?1 AND db = ?2");
    if (!st.ok()) {
      SetLastError(ErrorFromSqlite(st.rc));
      return 0;
    }
    Sqlite().bind_int64(st.s, 1, oid);
    Sqlite().bind_int64(st.s, 2, c->db_oid);
    int rc = Sqlite().step(st.s);
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_DONE) {
        SetLastError(ErrorFromSqlite(rc));
        return 0;
      }
      ++c->pos;
      continue;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(Sqlite().column_blob(st.s, 0));
    size_t stored = static_cast<size_t>(Sqlite().column_bytes(st.s, 0));
    std::vector<Decoded> props;
    if (!bytes || !Decode(bytes, stored, &props)) {
      ++c->pos;
      continue;
    }
    // Pick the properties asked for: each requested id takes the next unused property
    // of that id, so repeated ids come back in record order.
    std::vector<const Decoded*> chosen;
    std::vector<CEPROPID> missing_ids;
    if (prop_ids) {
      // For a record holding id A twice, asking for A, A, A gives the first value, the second, and
      // then a not-found entry.
      std::vector<bool> used(props.size(), false);
      for (uint16_t i = 0; i < *count; ++i) {
        const Decoded* hit = nullptr;
        for (size_t k = 0; k < props.size(); ++k) {
          if (!used[k] && props[k].propid == prop_ids[i]) {
            used[k] = true;
            hit = &props[k];
            break;
          }
        }
        chosen.push_back(hit);
        missing_ids.push_back(prop_ids[i]);
      }
    } else {
      for (const Decoded& d : props) chosen.push_back(&d);
      missing_ids.assign(props.size(), 0);
    }
    // Layout: the CEPROPVAL array, then texts (terminated) and blobs, each 8-aligned.
    size_t need = chosen.size() * sizeof(CEPROPVAL);
    for (const Decoded* d : chosen) {
      if (!d) continue;
      uint16_t type = TypeFromPropId(d->propid);
      // Space for the units and a terminator, rounded up to 8: five units need 12 bytes and take
      // 16. The filling loop below must advance data by the same formulas, or it would overrun the
      // block.
      if (type == CEVT_LPWSTR) need += ((d->data_count + 1) * 2 + 7) & ~size_t{7};
      else if (type == CEVT_BLOB) need += (d->data_count + 7) & ~size_t{7};
    }
    if (need > UINT32_MAX) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    if (!*buffer || *size < need) {
      if (!(flags & CEDB_ALLOWREALLOC)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      // The caller's buffer must be null or come from the malloc family, since it may be moved
      // here; CeFreeBuffer releases it. realloc keeps the old block on failure, so *buffer stays
      // valid then. At least 1 byte is requested because a size of zero has no dependable result.
      uint8_t* grown = static_cast<uint8_t*>(std::realloc(*buffer, need ? need : 1));
      if (!grown) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      *buffer = grown;
      *size = static_cast<DWORD>(need ? need : 1);
    }
    uint8_t* out = *buffer;
    CEPROPVAL* vals = reinterpret_cast<CEPROPVAL*>(out);
    size_t data = chosen.size() * sizeof(CEPROPVAL);
    for (size_t i = 0; i < chosen.size(); ++i) {
      CEPROPVAL pv{};
      const Decoded* d = chosen[i];
      if (!d) {
        // Missing properties keep their place in the array, so entry i still answers prop_ids[i].
        pv.propid = missing_ids[i];
        pv.wFlags = kPropNotFound;
        std::memcpy(&vals[i], &pv, sizeof pv);
        continue;
      }
      pv.propid = d->propid;
      pv.wFlags = d->flags;
      switch (TypeFromPropId(d->propid)) {
        case CEVT_I2:
        case CEVT_UI2: pv.val.uiVal = static_cast<uint16_t>(d->number); break;
        case CEVT_I4:
        case CEVT_UI4: pv.val.ulVal = static_cast<uint32_t>(d->number); break;
        case CEVT_BOOL: pv.val.boolVal = static_cast<int32_t>(d->number); break;
        case CEVT_R8: std::memcpy(&pv.val.dblVal, &d->number, sizeof pv.val.dblVal); break;
        case CEVT_FILETIME: pv.val.filetime = d->number; break;
        case CEVT_LPWSTR: {
          char16_t* text = reinterpret_cast<char16_t*>(out + data);
          for (uint32_t k = 0; k < d->data_count; ++k)
            text[k] = static_cast<char16_t>(bytes[d->data_offset + 2 * k] |
                                            (bytes[d->data_offset + 2 * k + 1] << 8));
          text[d->data_count] = 0;
          pv.val.lpwstr = text;
          // The byte length including the terminator, capped to the 16-bit field: 32767 units
          // would make 65536 and are reported as 65535.
          pv.wLenData = static_cast<uint16_t>(std::min<uint32_t>((d->data_count + 1) * 2, 0xFFFF));
          data += ((d->data_count + 1) * 2 + 7) & ~size_t{7};
          break;
        }
        case CEVT_BLOB: {
          if (d->data_count) std::memcpy(out + data, bytes + d->data_offset, d->data_count);
          pv.val.blob.dwCount = d->data_count;
          pv.val.blob.lpb = out + data;
          data += (d->data_count + 7) & ~size_t{7};
          break;
        }
      }
      std::memcpy(&vals[i], &pv, sizeof pv);
    }
    *count = static_cast<uint16_t>(chosen.size());
    // Without CEDB_AUTOINCREMENT the cursor stays, and the next read returns the same record until
    // a seek moves it.
    if (c->open_flags & CEDB_AUTOINCREMENT) ++c->pos;
    return oid;
  }
  SetLastError(kErrorNoMoreItems);
  return 0;
}

void CeFreeBuffer(uint8_t* buffer) { std::free(buffer); }

// Writes a record and returns its oid, or 0 on failure. An oid of 0 inserts a new record; any
// other replaces the whole property set of that record, so properties not passed are lost.
CEOID CeWriteRecordProps(Handle database, CEOID oid, uint16_t count, const CEPROPVAL* props) {
  std::vector<uint8_t> bytes;
  // Done before taking the lock, as it touches only the caller's data.
  if (!Encode(count, props, &bytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(Vols().lock);
  Cursor* c = nullptr;
  Volume* v = CursorVolumeOrError(database, &c);
  if (!v) return 0;
  // Both statements number the database ?3, so the binding below serves either; the insert has no
  // ?2.
  Stmt st(v->db, oid ? "UPDATE records SET props = ?1 WHERE oid = ?2 AND db = ?3"
                     : "INSERT INTO records(props, db) VALUES(?1, ?3)");
  if (!st.ok()) {
    SetLastError(ErrorFromSqlite(st.rc));
    return 0;
  }
  Sqlite().bind_blob(st.s, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (oid) Sqlite().bind_int64(st.s, 2, oid);
  Sqlite().bind_int64(st.s, 3, c->db_oid);
  int rc = Sqlite().step(st.s);
  if (rc != SQLITE_DONE) {
    SetLastError(ErrorFromSqlite(rc));
    return 0;
  }
  if (oid) {
    // No row changed means the oid does not exist in this cursor's database, even if another
    // database in the volume has it.
    if (Sqlite().changes(v->db) == 0) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
  } else {
    sqlite3_int64 id = Sqlite().last_insert_rowid(v->db);
    if (id <= 0 || id > UINT32_MAX) {
      SetLastError(ERROR_DISK_FULL);
      return 0;
    }
    oid = static_cast<CEOID>(id);
  }
  // The writing handle sees its own record at once; its cursor stays on the record it
  // was on (or, past the end, stays past the old end).
  CEOID at = c->pos < c->order.size() ? c->order[c->pos] : 0;
  size_t old_size = c->order.size();
  bool past_end = c->pos >= old_size;
  // The record is already committed, so the oid is returned even if re-reading the view fails.
  if (Refresh(v, c)) {
    if (past_end) {
      // In an unsorted view of 3 records with pos 3, a new record lands at index 3, so the next
      // read returns it.
      c->pos = old_size;
    } else {
      // The record is found by oid because its index may have shifted when the write changed the
      // sort order.
      auto it = std::find(c->order.begin(), c->order.end(), at);
      c->pos = it == c->order.end() ? c->order.size() : static_cast<size_t>(it - c->order.begin());
    }
  }
  return oid;
}

// Deletes by oid, independent of where the cursor stands. The view is not read again, so the oid
// stays in order until the next Refresh and reads pass over it.
bool CeDeleteRecord(Handle database, CEOID oid) {
  std::lock_guard<std::mutex> hold(Vols().lock);
  Cursor* c = nullptr;
  Volume* v = CursorVolumeOrError(database, &c);
  if (!v) return false;
  Stmt st(v->db, "DELETE FROM records WHERE oid = ?1 AND db = ?2");
  if (!st.ok()) return false;
  Sqlite().bind_int64(st.s, 1, oid);
  Sqlite().bind_int64(st.s, 2, c->db_oid);
  // Deleting an oid that is absent, or that belongs to another database, changes no row and is
  // reported as not found.
  if (Sqlite().step(st.s) != SQLITE_DONE || Sqlite().changes(v->db) == 0) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return true;
}

}  // namespace os
