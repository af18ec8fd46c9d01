// File helpers on handheld paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "tests/support/temp_root.h"

namespace {

// Exercises the file helpers inside a temporary root, where handheld paths with backslashes are
// mapped to host files and letter case is ignored. Files are prepared or checked on the host side
// with std::filesystem, while the helpers see only the handheld path.
TEST(Files, DeleteSizeExists) {
  TempRoot temp;
  std::filesystem::create_directories(temp.root() + "/Temp");
  std::ofstream(temp.root() + "/Temp/empty.txt");
  std::ofstream(temp.root() + "/Temp/ten.bin") << "0123456789";
  EXPECT_EQ(qxFileSize(u"\\Temp\\empty.txt"), 0u);
  EXPECT_EQ(qxFileSize(u"\\temp\\TEN.bin"), 10u);
  EXPECT_EQ(qxFileSize(u"\\Temp\\missing"), 0u);
  // Size 0 is ambiguous: an empty file, a missing one and a folder all give it, so qxFileExists is
  // needed to tell the first two apart.
  EXPECT_EQ(qxFileSize(u"\\Temp"), 0u);  // a folder is no file
  EXPECT_EQ(qxFileExists(u"\\Temp\\empty.txt"), 1);
  EXPECT_EQ(qxFileExists(u"\\Temp\\missing"), 0);
  EXPECT_EQ(qxFileExists(nullptr), 0);
  qxFileDelete(u"\\Temp\\missing");  // nothing happens, nothing reported
  qxFileRemove(u"\\TEMP\\ten.bin");
  EXPECT_EQ(qxFileExists(u"\\Temp\\ten.bin"), 0);
  qxFileDelete(u"\\Temp");
  EXPECT_TRUE(std::filesystem::is_directory(temp.root() + "/Temp"));
}

TEST(Files, OpenWriteAppendRead) {
  TempRoot temp;
  QxFileHandle h = nullptr;
  EXPECT_EQ(qxFileOpen(&h, u"\\missing.txt", 1, 0), 0);
  EXPECT_EQ(h, QX_INVALID_FILE);
  // A failed open leaves the invalid marker, not null; closing accepts it and resets the handle to
  // null.
  EXPECT_EQ(qxFileClose(&h, 0), 1);
  EXPECT_EQ(h, nullptr);

  ASSERT_EQ(qxFileOpen(&h, u"\\log.txt", 0, 0), 1);
  EXPECT_EQ(qxFileWrite(h, "0123456789", 10), 1);
  qxFileClose(&h, 0);
  ASSERT_EQ(qxFileOpen(&h, u"\\LOG.txt", 0, 1), 1);
  EXPECT_EQ(qxFileWrite(h, "abcde", 5), 1);
  qxFileClose(&h, 1);
  EXPECT_EQ(qxFileSize(u"\\log.txt"), 15u);

  ASSERT_EQ(qxFileOpen(&h, u"\\log.txt", 1, 0), 1);
  char buf[16] = {};
  // The count goes in as the bytes wanted and comes back as the bytes read: 12 of 15 leaves 3, so
  // the next request for 10 returns 0 yet still delivers those 3.
  uint32_t count = 12;
  EXPECT_NE(qxFileRead(h, buf, &count), 0);
  EXPECT_EQ(count, 12u);
  count = 10;
  EXPECT_EQ(qxFileRead(h, buf, &count), 0);  // only 3 left
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(qxFileWrite(h, "x", 1), 0);       // opened for reading
  qxFileClose(&h, 0);
  // Truncating open.
  ASSERT_EQ(qxFileOpen(&h, u"\\log.txt", 0, 0), 1);
  qxFileClose(&h, 0);
  EXPECT_EQ(qxFileSize(u"\\log.txt"), 0u);
  EXPECT_EQ(qxFileOpen(&h, u"\\..\\escape.txt", 0, 0), 0);
}

}  // namespace
