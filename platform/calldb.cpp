// Call-log database over the volume layer: mount, open or create, count, append, read all.
#include "platform/calldb.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/kernel/paths.h"

namespace {

// Set while an operation has the volume mounted.
std::atomic<int> g_mounted{0};

constexpr uint32_t kNumberMax = 39;
constexpr uint32_t kDateTimeMax = 39;
constexpr uint32_t kTypeMax = 3;
constexpr os::DWORD kNotEnoughMemory = 8;

// Copies at most capacity - 1 units of text and a terminator.
void CopyCut(char16_t* out, size_t capacity, const char16_t* text) {
  size_t n = 0;
  if (text)
    for (; n + 1 < capacity && text[n]; ++n) out[n] = text[n];
  out[n] = 0;
}

os::CEDBASEINFOEX CallDbInfo(const char16_t* database) {
  os::CEDBASEINFOEX info;
  info.wVersion = 1;
  info.dwFlags = os::CEDB_VALIDNAME | os::CEDB_VALIDSORTSPEC | os::CEDB_VALIDDBFLAGS |
                 os::CEDB_NOCOMPRESS;  // 0x10015
  CopyCut(info.szDbaseName, os::CEDB_MAXDBASENAMELEN, database);
  info.dwDbaseType = 0;
  info.wNumSortOrder = 1;
  info.rgSortSpecs[0].wVersion = 1;
  info.rgSortSpecs[0].wNumProps = 1;
  info.rgSortSpecs[0].rgPropID[0] = CALLDB_PROP_TEXT;
  info.rgSortSpecs[0].rgdwFlags[0] = os::CEDB_SORT_UNKNOWNFIRST;
  return info;
}

// Count of an open database; leaves the cursor on the first record.
uint32_t OpenCount(os::Handle db) {
  os::DWORD index = 0;
  uint32_t count = 0;
  if (os::CeSeekDatabase(db, os::CEDB_SEEK_END, 0, &index) != 0) count = index + 1;
  os::CeSeekDatabase(db, os::CEDB_SEEK_BEGINNING, 0, &index);
  return count;
}

// The frame every operation shares: mount and open, then close and unmount.
struct Session {
  os::CEGUID volume;
  bool mounted = false;
  os::Handle db = nullptr;
  Session(os::HWND window, const char16_t* file, const char16_t* database, const char16_t* folder) {
    mounted = qxCeDbMount(&volume, file, folder) != 0;
    if (mounted) db = qxCeDbOpen(window, &volume, 0, database);
  }
  ~Session() {
    if (db) os::CeCloseDatabase(db);
    if (mounted) qxCeDbUnmount(&volume);
  }
};

}  // namespace

int qxCeDbMount(os::CEGUID* volume, const char16_t* file, const char16_t* folder) {
  if (!volume || !file || !folder) return 0;
  int expected = 0;
  if (!g_mounted.compare_exchange_strong(expected, 1)) return 0;
  std::u16string handheld = folder;
  handheld += u'\\';
  handheld += file;
  *volume = os::CEGUID{};
  std::string path = os::MapPath(handheld);
  if (!path.empty() && os::CeMountDBVol(volume, path, os::OPEN_ALWAYS)) return 1;
  g_mounted.store(0);
  return 0;
}

int qxCeDbUnmount(os::CEGUID* volume) {
  if (!volume || g_mounted.load() == 0) return 0;
  if (!os::CeUnmountDBVol(volume)) return 0;
  g_mounted.store(0);
  return 1;
}

os::Handle qxCeDbOpen(os::HWND, os::CEGUID* volume, os::CEOID oid, const char16_t* database) {
  if (!volume || !database) return nullptr;
  // Write order: the call log lists the rows itself, newest first.
  os::Handle db = os::CeOpenDatabaseInVolume(volume, &oid, database, 0, os::CEDB_AUTOINCREMENT);
  if (!db) {
    if (os::GetLastError() == kNotEnoughMemory) return nullptr;
    os::CEDBASEINFOEX info = CallDbInfo(database);
    // Another process may have created it meanwhile: the second open decides.
    os::CeCreateDatabaseInVolume(volume, &info);
    oid = 0;
    db = os::CeOpenDatabaseInVolume(volume, &oid, database, 0, os::CEDB_AUTOINCREMENT);
    if (!db) return nullptr;
  }
  if (g_mounted.load()) os::CeSeekDatabase(db, os::CEDB_SEEK_BEGINNING, 0, nullptr);
  return db;
}

int qxCeDbWriteRecord(os::CEGUID* volume, os::Handle database, uint32_t index,
                      const char16_t* number, const char16_t* dateTime, const char16_t* type) {
  if (!volume || g_mounted.load() == 0) return 0;
  CallDbRecord record;
  CopyCut(record.number, kNumberMax + 1, number);
  record.index = index;
  CopyCut(record.dateTime, kDateTimeMax + 1, dateTime);
  CopyCut(record.type, kTypeMax + 1, type);
  os::CEPROPVAL props[4];
  props[0].propid = CALLDB_PROP_TEXT;
  props[0].val.lpwstr = record.number;
  props[1].propid = CALLDB_PROP_INDEX;
  props[1].val.ulVal = record.index;
  props[2].propid = CALLDB_PROP_TEXT;
  props[2].val.lpwstr = record.dateTime;
  props[3].propid = CALLDB_PROP_TEXT;
  props[3].val.lpwstr = record.type;
  if (os::CeWriteRecordProps(database, 0, 4, props) == 0) return 0;
  os::CeFlushDBVol(volume);
  return 1;
}

int qxCeDbCount(os::HWND window, const char16_t* file, const char16_t* database, uint32_t* count,
                const char16_t* folder) {
  if (!count) return 0;
  Session s(window, file, database, folder);
  if (!s.db) return 0;
  *count = OpenCount(s.db);
  return 1;
}

void qxCeDbAppend(os::HWND window, const char16_t* file, const char16_t* database, uint32_t index,
                  const char16_t* number, const char16_t* dateTime, const char16_t* type,
                  const char16_t* folder) {
  Session s(window, file, database, folder);
  if (s.db) qxCeDbWriteRecord(&s.volume, s.db, index, number, dateTime, type);
}

void qxCeDbReadAll(os::HWND window, const char16_t* file, const char16_t* database,
                   CallDbEntry* rows, uint32_t capacity, uint32_t* count, const char16_t* folder) {
  if (!count) return;
  uint32_t filled = 0;
  Session s(window, file, database, folder);
  if (s.db && rows) {
    OpenCount(s.db);
    uint8_t* buffer = nullptr;
    os::DWORD size = 0;
    // Another process may append between the caller's count and this read: the rows
    // stop at the caller's capacity.
    while (filled < capacity) {
      uint16_t props = 0;
      if (os::CeReadRecordProps(s.db, os::CEDB_ALLOWREALLOC, &props, nullptr, &buffer, &size) == 0)
        break;
      if (props == 0) continue;
      const auto* v = reinterpret_cast<const os::CEPROPVAL*>(buffer);
      // Properties 1, 3 and 4 by their place in the record; a place that is missing or
      // holds no text gives an empty field.
      auto text = [&](uint16_t place) -> const char16_t* {
        if (place >= props || os::TypeFromPropId(v[place].propid) != os::CEVT_LPWSTR ||
            (v[place].wFlags & 0x0400))
          return u"";
        return v[place].val.lpwstr;
      };
      CallDbEntry& row = rows[filled];
      CopyCut(row.number, 64, text(0));
      CopyCut(row.dateTime, 20, text(2));
      CopyCut(row.type, 4, text(3));
      char digits[16];
      std::snprintf(digits, sizeof digits, "%u", filled);
      char16_t wide[16];
      size_t k = 0;
      for (; digits[k]; ++k) wide[k] = static_cast<char16_t>(digits[k]);
      wide[k] = 0;
      CopyCut(row.index, 6, wide);
      ++filled;
    }
    os::CeFreeBuffer(buffer);
  }
  *count = filled;
}
