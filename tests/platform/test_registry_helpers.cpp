// Registry helpers: every read falls back to its default for missing, other-kind and
// oversized values; writes land as the kinds the readers take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace {

using os::HKEY_CURRENT_USER;
constexpr const char16_t* kBase = u"SOFTWARE\\Zenvaro\\";
constexpr const char16_t* kSub = u"Duvra";
constexpr const char16_t* kPath = u"SOFTWARE\\Zenvaro\\Duvra";

TEST(RegistryHelpers, DwordReadsByKindAndSize) {
  TempRoot temp;
  const uint8_t two[] = {0x34, 0x12};
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t four[] = {0x78, 0x56, 0x34, 0x12};
  os::RegSetValue(HKEY_CURRENT_USER, kPath, u"bin2", os::REG_BINARY, two, 2);
  os::RegSetValue(HKEY_CURRENT_USER, kPath, u"bin8", os::REG_BINARY, eight, 8);
  os::RegSetValue(HKEY_CURRENT_USER, kPath, u"bin4", os::REG_BINARY, four, 4);
  qxRegSetDword(HKEY_CURRENT_USER, kBase, kSub, u"dw", 0xFFFFFFFFu);
  qxRegSetString(HKEY_CURRENT_USER, kBase, kSub, u"sz", u"5060");
  qxRegSetBinary(HKEY_CURRENT_USER, kBase, kSub, u"binw", 0xA1B2C3D4u);
  const struct {
    const char16_t* name;
    uint32_t expected;
  } cases[] = {{u"bin2", 0x1234},     {u"bin8", 77},         {u"bin4", 0x12345678},
               {u"dw", 0xFFFFFFFFu},  {u"sz", 77},           {u"missing", 77},
               {u"binw", 0xA1B2C3D4u}};
  for (const auto& c : cases) {
    EXPECT_EQ(qxRegGetDword(HKEY_CURRENT_USER, kBase, kSub, c.name, 77), c.expected);
  }
  EXPECT_EQ(qxRegReadDword(HKEY_CURRENT_USER, u"NoSuch\\", kSub, u"dw", 3), 3u);
  // The REG_BINARY write is a binary value, the DWORD write a REG_DWORD.
  os::DWORD kind = 0;
  ASSERT_EQ(os::RegQueryValue(HKEY_CURRENT_USER, kPath, u"binw", &kind, nullptr, nullptr), os::ERROR_SUCCESS);
  EXPECT_EQ(kind, os::REG_BINARY);
  ASSERT_EQ(os::RegQueryValue(HKEY_CURRENT_USER, kPath, u"dw", &kind, nullptr, nullptr), os::ERROR_SUCCESS);
  EXPECT_EQ(kind, os::REG_DWORD);
}

TEST(RegistryHelpers, StringReadsWithDefaults) {
  TempRoot temp;
  qxRegWriteString(HKEY_CURRENT_USER, kBase, kSub, u"szProxy", u"proxy.example");
  qxRegSetDword(HKEY_CURRENT_USER, kBase, kSub, u"dw", 1);
  // A REG_SZ of 600 bytes (299 characters and the terminator).
  qxRegSetString(HKEY_CURRENT_USER, kBase, kSub, u"long", std::u16string(299, u'x').c_str());
  // A REG_SZ stored without its terminator, exactly filling a 520-byte buffer.
  const std::u16string full(260, u'y');
  os::RegSetValue(HKEY_CURRENT_USER, kPath, u"unterminated", os::REG_SZ, full.data(), 520);
  const std::u16string shorter(10, u'z');
  os::RegSetValue(HKEY_CURRENT_USER, kPath, u"short_unterminated", os::REG_SZ, shorter.data(), 20);

  const struct {
    const char16_t* name;
    std::u16string expected;
  } cases[] = {{u"szProxy", u"proxy.example"}, {u"dw", u"def"},       {u"missing", u"def"},
               {u"long", u"def"},              {u"unterminated", u"def"},
               {u"short_unterminated", shorter}};
  for (const auto& c : cases) {
    std::vector<char16_t> buf(260, u'#');
    qxRegGetString(HKEY_CURRENT_USER, kBase, kSub, c.name, u"def", buf.data(), 520);
    EXPECT_EQ(std::u16string(buf.data()), c.expected);
  }
  // A default longer than the buffer is cut and terminated, never overrun.
  char16_t small[4 + 1] = {u'#', u'#', u'#', u'#', u'!'};
  qxRegGetString(HKEY_CURRENT_USER, kBase, kSub, u"missing", u"abcdefgh", small, 8);
  EXPECT_EQ(std::u16string(small), u"abc");
  EXPECT_EQ(small[4], u'!');
}

TEST(RegistryHelpers, MultiStringReads) {
  TempRoot temp;
  const char16_t list[] = u"a\0bc\0";
  os::RegSetValue(HKEY_CURRENT_USER, kPath, u"list", os::REG_MULTI_SZ, list, sizeof list);
  qxRegSetString(HKEY_CURRENT_USER, kBase, kSub, u"sz", u"one");
  char16_t buf[260];
  qxRegGetMultiString(HKEY_CURRENT_USER, kBase, kSub, u"list", u"def", buf, sizeof buf);
  EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"a\0bc\0\0", 6));
  qxRegReadMultiString(HKEY_CURRENT_USER, kBase, kSub, u"sz", u"def", buf, sizeof buf);
  EXPECT_EQ(std::u16string(buf), u"def");
  // A list whose final terminator does not fit counts as too large.
  os::RegSetValue(HKEY_CURRENT_USER, kPath, u"list5", os::REG_MULTI_SZ, list, 10);
  char16_t tight[5];
  qxRegGetMultiString(HKEY_CURRENT_USER, kBase, kSub, u"list5", u"d", tight, sizeof tight);
  EXPECT_EQ(std::u16string(tight), u"d");
  char16_t roomy[6];
  qxRegGetMultiString(HKEY_CURRENT_USER, kBase, kSub, u"list5", u"d", roomy, sizeof roomy);
  EXPECT_EQ(std::u16string(roomy, 6), std::u16string(u"a\0bc\0\0", 6));
}

TEST(RegistryHelpers, OverlongJoinedPathIsMissing) {
  TempRoot temp;
  const std::u16string base(250, u'b');
  const std::u16string sub(10, u's');
  qxRegSetDword(HKEY_CURRENT_USER, base.c_str(), sub.c_str(), u"v", 5);
  EXPECT_EQ(qxRegGetDword(HKEY_CURRENT_USER, base.c_str(), sub.c_str(), u"v", 9), 9u);
  EXPECT_FALSE(os::RegKeyExists(HKEY_CURRENT_USER, base + sub));
}

}  // namespace
