// The call log's database: first use, counts, rows in write order, cut texts, the caller's
// capacity, failed mounts, a restart and two processes writing at once.
#include "platform/calldb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/kernel/paths.h"
#include "tests/support/temp_root.h"

namespace {

const char16_t* const kFolder = u"\\Program Files\\Duvra";
const char16_t* const kFile = u"DuvraCalls.db";
const char16_t* const kDb = u"Dialed";

class CallDb : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_path_ = os::MapPath(std::u16string(kFolder));
    ASSERT_FALSE(folder_path_.empty());
    ASSERT_TRUE(os::MakeDirs(folder_path_));
  }

  void Append(uint32_t index, const char16_t* number, const char16_t* when, const char16_t* type) {
    qxCeDbAppend(nullptr, kFile, kDb, index, number, when, type, kFolder);
  }
  uint32_t Count() {
    uint32_t n = 12345;
    EXPECT_EQ(qxCeDbCount(nullptr, kFile, kDb, &n, kFolder), 1);
    return n;
  }
  std::vector<CallDbEntry> ReadAll(uint32_t capacity) {
    std::vector<CallDbEntry> rows(capacity + 1);
    for (CallDbEntry& r : rows) std::fill_n(reinterpret_cast<char16_t*>(&r), 94, u'#');
    uint32_t n = 999;
    qxCeDbReadAll(nullptr, kFile, kDb, rows.data(), capacity, &n, kFolder);
    EXPECT_LE(n, capacity);
    // The row past the capacity is never written.
    EXPECT_EQ(rows[capacity].number[0], u'#');
    rows.resize(std::min(n, capacity));
    return rows;
  }

  TempRoot root_;
  std::string folder_path_;
};

TEST_F(CallDb, FirstAppendCreatesTheVolumeAndCounts) {
  std::string file = folder_path_ + "/DuvraCalls.db";
  EXPECT_FALSE(std::filesystem::exists(file));
  Append(1, u"sip:alice@example.org", u"07/04/2009 18:05:09", u"D");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Count(), 1u);
  auto rows = ReadAll(2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::u16string(rows[0].number), u"sip:alice@example.org");
  EXPECT_EQ(std::u16string(rows[0].dateTime), u"07/04/2009 18:05:09");
  EXPECT_EQ(std::u16string(rows[0].type), u"D");
  EXPECT_EQ(std::u16string(rows[0].index), u"0");
}

TEST_F(CallDb, EmptyAndFiveRecordsInTheOrderWritten) {
  EXPECT_EQ(Count(), 0u);  // creates the database, no records
  EXPECT_TRUE(ReadAll(1).empty());
  // Numbers chosen so a text sort would give another order.
  const char16_t* numbers[] = {u"300", u"100", u"", u"200", u"150"};
  const char16_t* types[] = {u"D", u"R", u"M", u"?", u"R"};
  for (uint32_t i = 0; i < 5; ++i) Append(i + 1, numbers[i], u"01/01/2026 00:00:00", types[i]);
  EXPECT_EQ(Count(), 5u);
  auto rows = ReadAll(6);
  ASSERT_EQ(rows.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(std::u16string(rows[i].number), numbers[i]) << i;
    EXPECT_EQ(std::u16string(rows[i].type), types[i]) << i;
    EXPECT_EQ(std::u16string(rows[i].index), std::u16string(1, char16_t(u'0' + i)));
  }
  // A caller with room for fewer rows than there are gets only that many.
  EXPECT_EQ(ReadAll(3).size(), 3u);
  EXPECT_EQ(ReadAll(0).size(), 0u);
}

TEST_F(CallDb, TextsAreCutToTheirFields) {
  struct Case {
    std::u16string number, when, type;
    std::u16string row_number, row_when, row_type;
  };
  const std::u16string fifty(50, u'5');
  const std::u16string long_when = u"12/31/2026 23:59:59 and some more text to go past 39";
  const Case cases[] = {
      {fifty, u"x", u"RR", fifty.substr(0, 39), u"x", u"RR"},
      {u"1", long_when, u"MISSED", u"1", long_when.substr(0, 19), u"MIS"},
      {u"", u"", u"", u"", u"", u""},
  };
  for (const Case& c : cases) Append(1, c.number.c_str(), c.when.c_str(), c.type.c_str());
  // The stored date keeps 39 characters: read through the volume itself.
  auto rows = ReadAll(4);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::u16string(rows[i].number), cases[i].row_number) << i;
    EXPECT_EQ(std::u16string(rows[i].dateTime), cases[i].row_when) << i;
    EXPECT_EQ(std::u16string(rows[i].type), cases[i].row_type) << i;
  }
  os::CEGUID vol;
  ASSERT_TRUE(os::CeMountDBVol(&vol, folder_path_ + "/DuvraCalls.db", os::OPEN_EXISTING));
  os::Handle db = os::CeOpenDatabaseInVolume(&vol, nullptr, kDb, 0, os::CEDB_AUTOINCREMENT);
  ASSERT_NE(db, nullptr);
  os::CeSeekDatabase(db, os::CEDB_SEEK_BEGINNING, 1, nullptr);
  uint8_t* buf = nullptr;
  os::DWORD size = 0;
  uint16_t count = 0;
  ASSERT_NE(os::CeReadRecordProps(db, os::CEDB_ALLOWREALLOC, &count, nullptr, &buf, &size), 0u);
  ASSERT_EQ(count, 4);
  auto* v = reinterpret_cast<os::CEPROPVAL*>(buf);
  EXPECT_EQ(v[1].propid, CALLDB_PROP_INDEX);
  EXPECT_EQ(std::u16string(v[2].val.lpwstr), long_when.substr(0, 39));
  os::CeFreeBuffer(buf);
  os::CeCloseDatabase(db);
  os::CeUnmountDBVol(&vol);
}

TEST_F(CallDb, AVolumeThatCannotBeMountedDoesNothing) {
  // The folder is gone (a removed card): nothing is written, counts stay as they were.
  std::filesystem::remove_all(folder_path_);
  uint32_t n = 77;
  EXPECT_EQ(qxCeDbCount(nullptr, kFile, kDb, &n, kFolder), 0);
  EXPECT_EQ(n, 77u);
  Append(1, u"lost", u"", u"D");
  CallDbEntry rows[2];
  uint32_t filled = 55;
  qxCeDbReadAll(nullptr, kFile, kDb, rows, 2, &filled, kFolder);
  EXPECT_EQ(filled, 0u);
  // A later operation mounts normally.
  ASSERT_TRUE(os::MakeDirs(folder_path_));
  EXPECT_EQ(Count(), 0u);
  Append(1, u"kept", u"", u"D");
  EXPECT_EQ(Count(), 1u);

  // A file that is not a volume is left alone and reads as nothing.
  std::filesystem::remove(folder_path_ + "/DuvraCalls.db");
  { std::ofstream(folder_path_ + "/DuvraCalls.db") << "garbage that is not a volume at all....."; }
  n = 77;
  EXPECT_EQ(qxCeDbCount(nullptr, kFile, kDb, &n, kFolder), 0);
  EXPECT_EQ(n, 77u);
  Append(2, u"lost", u"", u"D");
  qxCeDbReadAll(nullptr, kFile, kDb, rows, 2, &filled, kFolder);
  EXPECT_EQ(filled, 0u);

  // A path that would leave the device root is refused.
  EXPECT_EQ(qxCeDbCount(nullptr, u"..\\..\\escape.db", kDb, &n, kFolder), 0);
  EXPECT_EQ(n, 77u);
}

TEST_F(CallDb, ASecondMountWhileOneRunsFails) {
  os::CEGUID held;
  ASSERT_EQ(qxCeDbMount(&held, kFile, kFolder), 1);
  os::CEGUID second;
  EXPECT_EQ(qxCeDbMount(&second, kFile, kFolder), 0);
  uint32_t n = 9;
  EXPECT_EQ(qxCeDbCount(nullptr, kFile, kDb, &n, kFolder), 0);
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(qxCeDbUnmount(&held), 1);
  EXPECT_EQ(qxCeDbUnmount(&held), 0);
  EXPECT_EQ(Count(), 0u);
}

// Appends `n` records numbered "<tag><i>" in a child process; its exit status is 0 when
// every append is counted afterwards by that child.
pid_t AppendInChild(char tag, int n) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (int i = 0; i < n; ++i) {
    std::u16string number(1, static_cast<char16_t>(tag));
    for (char ch : std::to_string(i)) number += static_cast<char16_t>(ch);
    qxCeDbAppend(nullptr, kFile, kDb, static_cast<uint32_t>(i), number.c_str(), u"t", u"D", kFolder);
  }
  uint32_t count = 0;
  int ok = qxCeDbCount(nullptr, kFile, kDb, &count, kFolder);
  _exit(ok && count >= static_cast<uint32_t>(n) ? 0 : 1);
}

int WaitChild(pid_t pid) {
  int status = 0;
  // Bounded: the children end on their own; ctest's time-out is the outer bound.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(CallDb, RecordsSurviveARestart) {
  pid_t child = AppendInChild('a', 3);
  ASSERT_GT(child, 0);
  ASSERT_EQ(WaitChild(child), 0);
  EXPECT_EQ(Count(), 3u);
  auto rows = ReadAll(4);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::u16string(rows[2].number), u"a2");
}

TEST_F(CallDb, TwoProcessesAppendAtOnce) {
  constexpr int kEach = 100;
  Count();  // the database exists before the race, as on a handheld in use
  pid_t a = AppendInChild('a', kEach);
  pid_t b = AppendInChild('b', kEach);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(WaitChild(a), 0);
  EXPECT_EQ(WaitChild(b), 0);
  EXPECT_EQ(Count(), 2u * kEach);
  auto rows = ReadAll(2 * kEach + 1);
  ASSERT_EQ(rows.size(), 2u * kEach);
  // Each writer's records keep their own order within the shared log.
  int next_a = 0, next_b = 0;
  for (const CallDbEntry& r : rows) {
    std::u16string number(r.number);
    int value = std::stoi(std::string(number.begin() + 1, number.end()));
    if (number[0] == u'a') EXPECT_EQ(value, next_a++);
    else EXPECT_EQ(value, next_b++);
  }
  EXPECT_EQ(next_a, kEach);
  EXPECT_EQ(next_b, kEach);
}

TEST_F(CallDb, TwoProcessesCreateTheVolumeAtOnce) {
  pid_t a = AppendInChild('a', 20);
  pid_t b = AppendInChild('b', 20);
  EXPECT_EQ(WaitChild(a), 0);
  EXPECT_EQ(WaitChild(b), 0);
  EXPECT_EQ(Count(), 40u);
}

}  // namespace
