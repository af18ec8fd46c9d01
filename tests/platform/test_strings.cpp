// Conversions at the module edges, aligned blocks, bit shifts and splitters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/strings.h"

namespace {

TEST(Strings, ConversionsCutAndTerminate) {
  char16_t wide[8];
  EXPECT_EQ(std::u16string(qxStrToWide(wide, "sip:al\xC3\xA9@x", 8)), u"sip:al\u00E9");
  EXPECT_EQ(std::u16string(qxStrToWide(wide, "a\xFF" "b", 8)), u"a\uFFFD" u"b");
  wide[0] = u'q';
  EXPECT_EQ(std::u16string(qxStrToWide(wide, nullptr, 8)), u"");
  char narrow[6];
  EXPECT_STREQ(qxWideToStr(narrow, u"caf\u00E9s", 6), "caf\xC3\xA9");
  EXPECT_STREQ(qxWideToStr(narrow, u"caf\u00E9", 5), "caf");  // é does not fit whole
  char16_t untouched[2] = {u'x', u'y'};
  qxStrToWide(untouched, "abc", 0);
  EXPECT_EQ(untouched[0], u'x');
}

TEST(Strings, AlignedBlocks) {
  for (size_t size : {0u, 1u, 7u, 100u, 4096u}) {
    void* block = reinterpret_cast<void*>(1);
    ASSERT_EQ(qxAlignedAlloc(&block, size), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    const uint8_t offset = static_cast<uint8_t*>(block)[-1];
    EXPECT_GE(offset, 1);
    EXPECT_LE(offset, 8);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<uint8_t*>(block)[i], 0);
    EXPECT_EQ(qxAlignedFree(&block), 1);
    EXPECT_EQ(block, nullptr);
  }
  void* none = nullptr;
  EXPECT_EQ(qxAlignedFree(&none), 1);
  void* huge = reinterpret_cast<void*>(1);
  EXPECT_EQ(qxAlignedAlloc(&huge, SIZE_MAX - 4), 0);
  EXPECT_EQ(huge, nullptr);
}

TEST(Strings, BitShiftLeft) {
  uint8_t a[] = {0x81, 0xFF};
  EXPECT_EQ(qxBitShiftLeft(a, 2, 1), 7);
  EXPECT_EQ(a[0], 0x03);
  EXPECT_EQ(a[1], 0xFE);
  uint8_t b[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(qxBitShiftLeft(b, 3, 4), 4);
  EXPECT_EQ(b[0], 0x23);
  EXPECT_EQ(b[1], 0x45);
  EXPECT_EQ(b[2], 0x60);
  uint8_t c[] = {0xAB};
  EXPECT_EQ(qxBitShiftLeft(c, 1, 0), 8);
  EXPECT_EQ(c[0], 0xAB);
  EXPECT_EQ(qxBitShiftLeft(c, 1, 8), 8);  // out of range: nothing changes
  EXPECT_EQ(c[0], 0xAB);
}

TEST(Strings, EmptyTest) {
  EXPECT_EQ(qxStrIsEmpty(nullptr), 1);
  EXPECT_EQ(qxStrIsEmpty(""), 1);
  EXPECT_EQ(qxStrIsEmpty(" "), 0);
}

TEST(Strings, SplitNarrow) {
  char out[16][QX_SPLIT_FIELD];
  EXPECT_EQ(qxStrSplit(" a ;; b,", out, 16), 2);
  EXPECT_STREQ(out[0], "a");
  EXPECT_STREQ(out[1], "b");
  EXPECT_EQ(qxStrSplit(" a ;; b,", out, 1), 1);
  EXPECT_EQ(qxStrSplit("a,empty,c\r\nd\te", out, 16), 5);
  EXPECT_STREQ(out[1], "");
  EXPECT_STREQ(out[4], "e");
  EXPECT_EQ(qxStrSplit("emptyx empt", out, 16), 2);
  EXPECT_STREQ(out[0], "emptyx");
  EXPECT_EQ(qxStrSplit(nullptr, out, 16), 0);
  EXPECT_EQ(qxStrSplit(";;;", out, 16), 0);
  // A long token is cut at 259 characters; the text at 535.
  const std::string long_token(300, 'x');
  EXPECT_EQ(qxStrSplit(long_token.c_str(), out, 16), 1);
  EXPECT_EQ(std::strlen(out[0]), 259u);
  const std::string work = std::string(250, 'a') + " " + std::string(250, 'b') + " " + std::string(100, 'c');
  EXPECT_EQ(qxStrSplit(work.c_str(), out, 16), 3);
  EXPECT_EQ(std::strlen(out[2]), 535u - 502u);
}

TEST(Strings, SplitWide) {
  char16_t out[3][QX_SPLIT_FIELD];
  EXPECT_EQ(qxWstrSplit(u"x,empty,z", out, u",", 3), 3);
  EXPECT_EQ(std::u16string(out[0]), u"x");
  EXPECT_EQ(std::u16string(out[1]), u"");
  EXPECT_EQ(std::u16string(out[2]), u"z");
  EXPECT_EQ(qxWstrSplit(u"a b|c", out, u"|", 3), 2);
  EXPECT_EQ(std::u16string(out[0]), u"a b");
}

}  // namespace
