// SQLite is mapped only while the registry or a database volume holds a file open: the last
// one closed unloads it, and the next open loads it again with everything kept in the files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "os/registry/cedb.h"
#include "os/registry/registry.h"
#include "os/registry/sqlite_library.h"
#include "tests/support/temp_root.h"

namespace {

using namespace os;

bool SqliteMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  for (int n = 0; n < 100000 && std::getline(maps, line); ++n)
    if (line.find("libsqlite3") != std::string::npos) return true;
  return false;
}

TEST(SqliteLibrary, MappedOnlyWhileADatabaseIsOpen) {
  TempRoot temp;
  RegClose();
  ASSERT_FALSE(SqliteMapped()) << "this test program must not link SQLite itself";
  EXPECT_FALSE(SqliteLoaded());

  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwPort", 5062), ERROR_SUCCESS);
  EXPECT_TRUE(SqliteLoaded());
  EXPECT_TRUE(SqliteMapped());

  CEGUID volume;
  const std::string path = temp.root() + "/calls.vol";
  ASSERT_TRUE(CeMountDBVol(&volume, path, OPEN_ALWAYS));
  CEGUID again;
  ASSERT_TRUE(CeMountDBVol(&again, path, OPEN_EXISTING));  // a second use of the same volume
  CEDBASEINFOEX info{};
  info.dwFlags = CEDB_VALIDNAME;
  const char16_t name[] = u"calls";
  for (size_t i = 0; name[i] != 0; ++i) info.szDbaseName[i] = name[i];
  ASSERT_NE(CeCreateDatabaseInVolume(&volume, &info), 0u);

  // The registry closes; the volume still holds SQLite.
  RegClose();
  EXPECT_TRUE(SqliteMapped());
  ASSERT_TRUE(CeUnmountDBVol(&again));
  EXPECT_TRUE(SqliteMapped());
  ASSERT_TRUE(CeUnmountDBVol(&volume));
  EXPECT_FALSE(SqliteLoaded());
  EXPECT_FALSE(SqliteMapped());

  // Loaded again, SQLite finds what both kept.
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwPort", 0), 5062u);
  ASSERT_TRUE(CeMountDBVol(&volume, path, OPEN_EXISTING));
  CEOID found = 0;
  Handle database = CeOpenDatabaseInVolume(&volume, &found, name, 0, 0);
  EXPECT_NE(database, nullptr);
  EXPECT_NE(found, 0u);
  if (database != nullptr) CeCloseDatabase(database);
  RegClose();
  ASSERT_TRUE(CeUnmountDBVol(&volume));
  EXPECT_FALSE(SqliteMapped());
}

}  // namespace
