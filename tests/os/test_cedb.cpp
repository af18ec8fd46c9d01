// Database volumes: mounting by disposition, databases and their sort orders, records of
// every property kind, cursors, bounds on what is read from the file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/registry/cedb.h"
#include "tests/support/temp_dir.h"

using namespace os;

namespace {

constexpr CEPROPID kText = 0x0065001F;
constexpr CEPROPID kNumber = 0x00000013;

class CeDb : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_.Make("duvra-cedb") + "/vol.db";
  }

  CEDBASEINFOEX Info(const char16_t* name, DWORD sort_flags) {
    CEDBASEINFOEX info;
    info.dwFlags = CEDB_VALIDNAME | CEDB_VALIDSORTSPEC | CEDB_VALIDDBFLAGS | CEDB_NOCOMPRESS;
    std::u16string n(name);
    for (size_t i = 0; i < n.size(); ++i) info.szDbaseName[i] = n[i];
    info.wNumSortOrder = 1;
    info.rgSortSpecs[0].wNumProps = 1;
    info.rgSortSpecs[0].rgPropID[0] = kText;
    info.rgSortSpecs[0].rgdwFlags[0] = sort_flags;
    return info;
  }

  // Appends a record of (optional text, number).
  CEOID Add(Handle db, const char16_t* text, uint32_t number) {
    CEPROPVAL p[2];
    int n = 0;
    if (text) {
      p[n].propid = kText;
      p[n].val.lpwstr = const_cast<char16_t*>(text);
      ++n;
    }
    p[n].propid = kNumber;
    p[n].val.ulVal = number;
    ++n;
    return CeWriteRecordProps(db, 0, static_cast<uint16_t>(n), p);
  }

  // Reads every record from the start and returns the numbers in cursor order.
  std::vector<uint32_t> Numbers(Handle db) {
    std::vector<uint32_t> out;
    DWORD index = 0;
    CeSeekDatabase(db, CEDB_SEEK_BEGINNING, 0, &index);
    uint8_t* buf = nullptr;
    DWORD size = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      uint16_t count = 0;
      if (!CeReadRecordProps(db, CEDB_ALLOWREALLOC, &count, nullptr, &buf, &size)) break;
      auto* v = reinterpret_cast<CEPROPVAL*>(buf);
      for (uint16_t i = 0; i < count; ++i)
        if (v[i].propid == kNumber) out.push_back(v[i].val.ulVal);
    }
    CeFreeBuffer(buf);
    return out;
  }

  duvra_test::TempDir temp_;
  const std::string& dir_ = temp_.path();
  std::string path_;
};

TEST_F(CeDb, MountDispositions) {
  CEGUID g;
  // Missing file: OPEN_EXISTING refuses, OPEN_ALWAYS creates it owner-only.
  EXPECT_FALSE(CeMountDBVol(&g, path_, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_FALSE(std::filesystem::exists(path_));
  ASSERT_TRUE(CeMountDBVol(&g, path_, OPEN_ALWAYS));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CEDBASEINFOEX info = Info(u"Dialed", CEDB_SORT_UNKNOWNFIRST);
  ASSERT_NE(CeCreateDatabaseInVolume(&g, &info), 0u);
  EXPECT_TRUE(CeUnmountDBVol(&g));
  EXPECT_FALSE(CeUnmountDBVol(&g));  // no longer mounted

  // Existing file: CREATE_NEW refuses, OPEN_EXISTING keeps the database, CREATE_ALWAYS
  // starts anew.
  EXPECT_FALSE(CeMountDBVol(&g, path_, CREATE_NEW));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(CeMountDBVol(&g, path_, OPEN_EXISTING));
  CEOID oid = 0;
  Handle db = CeOpenDatabaseInVolume(&g, &oid, u"dialed", 0, 0);  // names match without case
  EXPECT_NE(db, nullptr);
  CeCloseDatabase(db);
  CeUnmountDBVol(&g);
  ASSERT_TRUE(CeMountDBVol(&g, path_, CREATE_ALWAYS));
  EXPECT_EQ(CeOpenDatabaseInVolume(&g, &oid, u"Dialed", 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), 2u);
  CeUnmountDBVol(&g);

  // A folder that does not exist cannot hold a volume.
  EXPECT_FALSE(CeMountDBVol(&g, dir_ + "/missing/vol.db", OPEN_ALWAYS));
}

TEST_F(CeDb, FilesThatAreNotVolumesAreRefused) {
  CEGUID g;
  {
    std::ofstream junk(path_, std::ios::binary);
    junk << "this is not a database, only some text that happens to be here";
  }
  EXPECT_FALSE(CeMountDBVol(&g, path_, OPEN_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  std::filesystem::remove(path_);

  // A database of some other program.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_FALSE(CeMountDBVol(&g, path_, OPEN_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);

  // A folder in the file's place.
  EXPECT_FALSE(CeMountDBVol(&g, dir_, OPEN_ALWAYS));
}

TEST_F(CeDb, DatabaseNamesAreCheckedAndUnique) {
  CEGUID g;
  ASSERT_TRUE(CeMountDBVol(&g, path_, OPEN_ALWAYS));
  CEDBASEINFOEX info = Info(u"Dialed", 0);
  EXPECT_NE(CeCreateDatabaseInVolume(&g, &info), 0u);
  CEDBASEINFOEX same = Info(u"DIALED", 0);
  EXPECT_EQ(CeCreateDatabaseInVolume(&g, &same), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DUP_NAME);
  CEDBASEINFOEX empty = Info(u"", 0);
  EXPECT_EQ(CeCreateDatabaseInVolume(&g, &empty), 0u);
  CEDBASEINFOEX full = Info(u"", 0);  // a name that fills its field leaves no terminator
  for (char16_t& c : full.szDbaseName) c = u'x';
  EXPECT_EQ(CeCreateDatabaseInVolume(&g, &full), 0u);
  // Opening by a sort property the database has no order for is refused.
  EXPECT_EQ(CeOpenDatabaseInVolume(&g, nullptr, u"Dialed", kNumber, 0), nullptr);
  CeUnmountDBVol(&g);
}

TEST_F(CeDb, EveryPropertyKindRoundTrips) {
  CEGUID g;
  ASSERT_TRUE(CeMountDBVol(&g, path_, OPEN_ALWAYS));
  CEDBASEINFOEX info = Info(u"Kinds", 0);
  ASSERT_NE(CeCreateDatabaseInVolume(&g, &info), 0u);
  Handle db = CeOpenDatabaseInVolume(&g, nullptr, u"Kinds", 0, CEDB_AUTOINCREMENT);
  ASSERT_NE(db, nullptr);
  uint8_t blob[5] = {1, 2, 0, 4, 255};
  char16_t text1[] = u"first \u00e9\u4e2d";
  char16_t text2[] = u"";
  CEPROPVAL p[9];
  p[0].propid = (1u << 16) | CEVT_I2, p[0].val.iVal = -2;
  p[1].propid = (2u << 16) | CEVT_UI2, p[1].val.uiVal = 65535;
  p[2].propid = (3u << 16) | CEVT_I4, p[2].val.lVal = -70000;
  p[3].propid = (4u << 16) | CEVT_UI4, p[3].val.ulVal = 0xFFFFFFFFu;
  p[4].propid = (5u << 16) | CEVT_R8, p[4].val.dblVal = 2.5;
  p[5].propid = (6u << 16) | CEVT_FILETIME, p[5].val.filetime = 0x0123456789ABCDEFull;
  p[6].propid = kText, p[6].val.lpwstr = text1;
  p[7].propid = (8u << 16) | CEVT_BLOB, p[7].val.blob = CEBLOB{5, blob};
  p[8].propid = kText, p[8].val.lpwstr = text2, p[8].wFlags = 0x10;
  CEOID oid = CeWriteRecordProps(db, 0, 9, p);
  ASSERT_NE(oid, 0u);
  ASSERT_TRUE(CeFlushDBVol(&g));

  // A caller buffer too small without permission to grow it is refused.
  uint8_t small[16];
  uint8_t* buf = small;
  DWORD size = sizeof small;
  uint16_t count = 0;
  EXPECT_EQ(CeReadRecordProps(db, 0, &count, nullptr, &buf, &size), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  buf = nullptr;
  size = 0;
  EXPECT_EQ(CeReadRecordProps(db, CEDB_ALLOWREALLOC, &count, nullptr, &buf, &size), oid);
  ASSERT_EQ(count, 9);
  auto* v = reinterpret_cast<CEPROPVAL*>(buf);
  EXPECT_EQ(v[0].val.iVal, -2);
  EXPECT_EQ(v[1].val.uiVal, 65535);
  EXPECT_EQ(v[2].val.lVal, -70000);
  EXPECT_EQ(v[3].val.ulVal, 0xFFFFFFFFu);
  EXPECT_EQ(v[4].val.dblVal, 2.5);
  EXPECT_EQ(v[5].val.filetime, 0x0123456789ABCDEFull);
  EXPECT_EQ(std::u16string(v[6].val.lpwstr), std::u16string(text1));
  ASSERT_EQ(v[7].val.blob.dwCount, 5u);
  EXPECT_EQ(std::vector<uint8_t>(v[7].val.blob.lpb, v[7].val.blob.lpb + 5),
            std::vector<uint8_t>(blob, blob + 5));
  EXPECT_EQ(std::u16string(v[8].val.lpwstr), u"");
  EXPECT_EQ(v[8].wFlags, 0x10);
  // Auto-increment moved past the only record.
  EXPECT_EQ(CeReadRecordProps(db, CEDB_ALLOWREALLOC, &count, nullptr, &buf, &size), 0u);
  EXPECT_EQ(GetLastError(), 259u);

  // Asked-for properties: a repeated id takes the next one of that id; a missing one is
  // flagged.
  CeSeekDatabase(db, CEDB_SEEK_BEGINNING, 0, nullptr);
  CEPROPID ids[4] = {kText, kText, kText, (4u << 16) | CEVT_UI4};
  count = 4;
  ASSERT_EQ(CeReadRecordProps(db, CEDB_ALLOWREALLOC, &count, ids, &buf, &size), oid);
  v = reinterpret_cast<CEPROPVAL*>(buf);
  EXPECT_EQ(std::u16string(v[0].val.lpwstr), std::u16string(text1));
  EXPECT_EQ(std::u16string(v[1].val.lpwstr), u"");
  EXPECT_EQ(v[2].wFlags, 0x0400);
  EXPECT_EQ(v[3].val.ulVal, 0xFFFFFFFFu);
  CeFreeBuffer(buf);

  // What cannot be stored is refused whole: an unknown kind, a null text.
  CEPROPVAL bad[2];
  bad[0].propid = kNumber;
  bad[1].propid = (9u << 16) | 77;
  EXPECT_EQ(CeWriteRecordProps(db, 0, 2, bad), 0u);
  bad[1].propid = kText;
  bad[1].val.lpwstr = nullptr;
  EXPECT_EQ(CeWriteRecordProps(db, 0, 2, bad), 0u);
  EXPECT_EQ(Numbers(db).size(), 0u);  // the one record has no number property
  CeCloseDatabase(db);
  CeUnmountDBVol(&g);
}

TEST_F(CeDb, OrdersOfReading) {
  struct Case {
    const char* name;
    DWORD flags;
    CEPROPID open_sort;
    std::vector<uint32_t> expected;
  };
  // Records in write order: 1 "b", 2 (no text), 3 "A", 4 "a", 5 "c".
  const Case cases[] = {
      {"write order", CEDB_SORT_UNKNOWNFIRST, 0, {1, 2, 3, 4, 5}},
      {"ascending, unknown first", CEDB_SORT_UNKNOWNFIRST, kText, {2, 3, 4, 1, 5}},
      {"ascending, unknown last", 0, kText, {3, 4, 1, 5, 2}},
      {"descending", CEDB_SORT_DESCENDING, kText, {5, 1, 4, 3, 2}},
      {"without case", CEDB_SORT_CASEINSENSITIVE | CEDB_SORT_UNKNOWNFIRST, kText, {2, 3, 4, 1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEGUID g;
    ASSERT_TRUE(CeMountDBVol(&g, path_, CREATE_ALWAYS));
    CEDBASEINFOEX info = Info(u"Sorted", c.flags);
    ASSERT_NE(CeCreateDatabaseInVolume(&g, &info), 0u);
    Handle db = CeOpenDatabaseInVolume(&g, nullptr, u"Sorted", c.open_sort, CEDB_AUTOINCREMENT);
    ASSERT_NE(db, nullptr);
    Add(db, u"b", 1);
    Add(db, nullptr, 2);
    Add(db, u"A", 3);
    Add(db, u"a", 4);
    Add(db, u"c", 5);
    EXPECT_EQ(Numbers(db), c.expected);
    CeCloseDatabase(db);
    CeUnmountDBVol(&g);
  }
}

TEST_F(CeDb, SeeksAndTheViewOfOtherWriters) {
  CEGUID g;
  ASSERT_TRUE(CeMountDBVol(&g, path_, OPEN_ALWAYS));
  CEDBASEINFOEX info = Info(u"Log", 0);
  ASSERT_NE(CeCreateDatabaseInVolume(&g, &info), 0u);
  Handle reader = CeOpenDatabaseInVolume(&g, nullptr, u"Log", 0, CEDB_AUTOINCREMENT);
  Handle writer = CeOpenDatabaseInVolume(&g, nullptr, u"Log", 0, 0);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  DWORD index = 99;
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_END, 0, &index), 0u);  // empty
  EXPECT_EQ(index, 99u);
  CEOID ids[5];
  for (uint32_t i = 0; i < 5; ++i) ids[i] = Add(writer, u"x", i);
  // The reader's next seek from an end sees the writer's records.
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_END, 0, &index), ids[4]);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_END, 4, &index), ids[0]);
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_END, 5, &index), 0u);
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_BEGINNING, 2, &index), ids[2]);
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_CURRENT, 1, &index), ids[3]);
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_CURRENT, static_cast<DWORD>(-3), &index), ids[0]);
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_CURRENT, static_cast<DWORD>(-1), &index), 0u);
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_CEOID, ids[1], &index), ids[1]);
  EXPECT_EQ(index, 1u);
  // A record deleted after the view was taken is passed over by the read.
  EXPECT_TRUE(CeDeleteRecord(writer, ids[2]));
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_CURRENT, 1, &index), ids[2]);
  uint8_t* buf = nullptr;
  DWORD size = 0;
  uint16_t count = 0;
  EXPECT_EQ(CeReadRecordProps(reader, CEDB_ALLOWREALLOC, &count, nullptr, &buf, &size), ids[3]);
  CeFreeBuffer(buf);
  CEDBASEINFOEX got;
  ASSERT_TRUE(CeGetDatabaseInfo(reader, &got));
  EXPECT_EQ(std::u16string(got.szDbaseName), u"Log");
  EXPECT_EQ(got.dwNumRecords, 4u);
  EXPECT_EQ(got.wNumSortOrder, 1);
  // After the unmount the handles fail instead of touching a closed file.
  EXPECT_TRUE(CeUnmountDBVol(&g));
  EXPECT_EQ(CeSeekDatabase(reader, CEDB_SEEK_BEGINNING, 0, &index), 0u);
  EXPECT_EQ(Add(writer, u"late", 9), 0u);
  EXPECT_TRUE(CeCloseDatabase(reader));
  EXPECT_TRUE(CeCloseDatabase(writer));
  EXPECT_FALSE(CeCloseDatabase(writer));
}

TEST_F(CeDb, StoredBytesThatDoNotParseAreSkipped) {
  CEGUID g;
  ASSERT_TRUE(CeMountDBVol(&g, path_, OPEN_ALWAYS));
  CEDBASEINFOEX info = Info(u"Log", 0);
  CEOID dboid = CeCreateDatabaseInVolume(&g, &info);
  ASSERT_NE(dboid, 0u);
  Handle db = CeOpenDatabaseInVolume(&g, nullptr, u"Log", 0, CEDB_AUTOINCREMENT);
  Add(db, u"before", 1);
  // Damaged records written behind the volume's back: a text whose length runs past the
  // end, a count larger than the properties present, an unknown kind, trailing bytes.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  sqlite3_busy_timeout(raw, 5000);
  const std::vector<std::vector<uint8_t>> damaged = {
      {1, 0, 0x1F, 0, 0x65, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'a', 0},
      {3, 0, 0x13, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {1, 0, 0x63, 0, 9, 0, 0, 0, 1, 2},
      {1, 0, 0x13, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7},
      {5},
  };
  for (const auto& bytes : damaged) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO records(props, db) VALUES(?1, ?2)", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(st, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, dboid);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(raw);
  Add(db, u"after", 2);
  EXPECT_EQ(Numbers(db), (std::vector<uint32_t>{1, 2}));
  CeCloseDatabase(db);
  CeUnmountDBVol(&g);
}

}  // namespace
