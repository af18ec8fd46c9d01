// Registry: kinds, sizes, case, enumeration, deletion, the file's mode, reopening.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/registry/registry.h"
#include "tests/support/temp_root.h"

namespace {

using namespace os;

// The tests write through the registry calls and read back through the same interface, each under
// its own TempRoot, so no value carries over from one test to the next. Together they fix the
// contract callers depend on: names match without case, a query reports kind and byte count, and
// typed getters return the caller's fallback when a value is missing or of another kind. The later
// tests cover deletion of whole subtrees and the database file behind the calls, which follows the
// current device root and outlives a close.
TEST(Registry, ValuesOfEveryKindRoundTrip) {
  TempRoot temp;
  const uint8_t bin[] = {1, 2, 3};
  // Sizes are in bytes, not characters: eight written characters and the terminator make 9 units
  // of 2 bytes, so 18 bytes must come back.
  const char16_t multi[] = u"one\0two\0";  // + the literal's terminator: two ends
  ASSERT_EQ(RegSetValue(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"bin", REG_BINARY, bin, 3), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"multi", REG_MULTI_SZ, multi, sizeof multi), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwPort", 5060), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"szUser", u"al\u00E9"), ERROR_SUCCESS);

  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, u"software\\zenvaro\\duvra", u"DWPORT", 0), 5060u);
  // Leading, doubled and trailing separators do not change which key is meant.
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, u"\\SOFTWARE\\\\Zenvaro\\Duvra\\", u"szuser", u"-"), u"al\u00E9");
  uint8_t out[8] = {};
  DWORD kind = 0, size = sizeof out;
  ASSERT_EQ(RegQueryValue(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"bin", &kind, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(kind, REG_BINARY);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(0, std::memcmp(out, bin, 3));
  char16_t list[16] = {};
  // The size is both input and output: the query above left 3 in it, so it must be set to the
  // buffer's capacity again, here 32 bytes for the 18 stored.
  size = sizeof list;
  ASSERT_EQ(RegQueryValue(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"multi", &kind, list, &size), ERROR_SUCCESS);
  EXPECT_EQ(kind, REG_MULTI_SZ);
  EXPECT_EQ(size, sizeof multi);
  EXPECT_EQ(0, std::memcmp(list, multi, sizeof multi));
  // Another root does not see them; a kind mismatch gives the fallback.
  EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Duvra", u"dwPort", 7), 7u);
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"szUser", 9), 9u);
  // Rewriting changes kind and data in place.
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwPort", u"x"), ERROR_SUCCESS);
  // The 5060 stored earlier must be gone: the value is now a string, so the fallback 1 comes back.
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, u"SOFTWARE\\Zenvaro\\Duvra", u"dwPort", 1), 1u);
}

TEST(Registry, SizesAndMissingValues) {
  TempRoot temp;
  std::vector<uint8_t> big(600, 0xAB);
  ASSERT_EQ(RegSetValue(HKEY_CURRENT_USER, u"K", u"big", REG_BINARY, big.data(), big.size()), ERROR_SUCCESS);
  std::vector<uint8_t> out(520, 0x11);
  // 520 bytes are offered for a value of 600: the call fails, reports the 600 needed and copies no
  // partial data.
  DWORD kind = 0, size = 520;
  EXPECT_EQ(RegQueryValue(HKEY_CURRENT_USER, u"K", u"big", &kind, out.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 600u);
  EXPECT_EQ(out[0], 0x11);  // untouched
  // With no buffer the call only asks for the size, so a capacity of 0 is a success here and not
  // ERROR_MORE_DATA.
  size = 0;
  EXPECT_EQ(RegQueryValue(HKEY_CURRENT_USER, u"K", u"big", &kind, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 600u);
  EXPECT_EQ(RegQueryValue(HKEY_CURRENT_USER, u"K", u"none", &kind, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValue(HKEY_CURRENT_USER, u"Nokey", u"big", &kind, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // An empty value and the default (empty) name.
  ASSERT_EQ(RegSetValue(HKEY_CURRENT_USER, u"K", u"", REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // Starting from 4 shows that the call itself writes the 0.
  size = 4;
  EXPECT_EQ(RegQueryValue(HKEY_CURRENT_USER, u"K", u"", &kind, out.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  // Refused: unknown root, path over 259 characters, oversized data.
  EXPECT_NE(RegSetDword(0x1234, u"K", u"v", 1), ERROR_SUCCESS);
  EXPECT_NE(RegSetDword(HKEY_CURRENT_USER, std::u16string(260, u'p'), u"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegSetDword(HKEY_CURRENT_USER, std::u16string(259, u'p'), u"v", 1), ERROR_SUCCESS);
  // One byte over the largest size accepted.
  std::vector<uint8_t> huge(REG_MAX_DATA + 1);
  EXPECT_NE(RegSetValue(HKEY_CURRENT_USER, u"K", u"huge", REG_BINARY, huge.data(), huge.size()), ERROR_SUCCESS);
}

TEST(Registry, EnumerateAndDelete) {
  TempRoot temp;
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, u"A\\B\\C", u"v1", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, u"A\\B", u"v2", 2), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, u"A\\B", u"v3", 3), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"A\\D"), ERROR_SUCCESS);
  // Used as a LIKE pattern, this name would match A\B as well, because _ stands for one character
  // and % for any run. It has to stay a key of its own.
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"A_B%"), ERROR_SUCCESS);  // LIKE wildcards in names

  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"a\\b"));
  std::u16string name;
  DWORD kind = 0;
  std::vector<std::u16string> keys;
  // Indexes run from 0 until the call fails; the bound of 10 ends the loop if it never does. Only
  // direct children are listed, so C under B does not appear.
  for (DWORD i = 0; RegEnumKey(HKEY_CURRENT_USER, u"A", i, &name) == ERROR_SUCCESS && i < 10; ++i) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"B", u"D"}));
  std::vector<std::u16string> values;
  for (DWORD i = 0; RegEnumValue(HKEY_CURRENT_USER, u"A\\B", i, &name, &kind) == ERROR_SUCCESS && i < 10; ++i) {
    values.push_back(name);
    EXPECT_EQ(kind, REG_DWORD);
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"v2", u"v3"}));

  EXPECT_EQ(RegDeleteValue(HKEY_CURRENT_USER, u"A\\B", u"V2"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(HKEY_CURRENT_USER, u"A\\B", u"v2"), ERROR_FILE_NOT_FOUND);
  // Deleting a key takes its subkeys and their values with it, but leaves the sibling A\D and the
  // similarly named A_B% alone.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"a\\b"), ERROR_SUCCESS);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"A\\B\\C"));
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, u"A\\B\\C", u"v1", 0), 0u);
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"A\\D"));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"A_B%"));
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"A\\B"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, FileIsPrivateAndFollowsTheRoot) {
  TempRoot temp;
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, u"K", u"v", 42), ERROR_SUCCESS);
  EXPECT_EQ(RegFlush(), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(::stat((temp.root() + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // While this object lives the registry must switch to its file; once it is gone, the read
    // below depends on the first root being in force again.
    TempRoot other;  // a second root sees its own file
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, u"K", u"v", 0), 0u);
  }
  RegClose();
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, u"K", u"v", 0), 42u);  // kept in the file
}

TEST(Registry, NewFileHoldsThePlatformNameOfTheProfile) {
  TempRoot temp;
  // Set before the first registry call under this root, so that the name is in place when the new
  // file is made.
  temp.SetEnv("DUVRA_DEVICE_PLATFORM_NAME", "FUJITSU i-Pad5 Pro");
  EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, u"Platform", u"Name", u""), u"FUJITSU i-Pad5 Pro");
}

}  // namespace
