// UTF-8 / UTF-16 conversions at their bounds, and the wide formatter.
#include <gtest/gtest.h>

#include <string>

#include "os/kernel/text.h"

namespace {

// Each test feeds literal input to the text functions and compares the outcome with a literal
// result, sharing no state, so they can run in any order. Widen and Narrow return whole strings.
// The bounded forms fill a caller's array: their capacity counts the terminator, while the
// returned length does not.
TEST(Text, RoundTripsEveryPlane) {
  const std::string utf8 = "a\xC3\xA9\xE2\x84\xA2\xF0\x9F\x93\x9E z";  // a é ™ 📞 z
  const std::u16string wide = os::Widen(utf8);
  EXPECT_EQ(wide, std::u16string(u"a\u00E9\u2122\U0001F4DE z"));
  EXPECT_EQ(os::Narrow(wide), utf8);
}

// Each byte of a rejected sequence gives its own U+FFFD: E2 84 before x yields two, not one for
// the cut sequence, and x itself survives.
TEST(Text, InvalidBytesBecomeReplacementCharacters) {
  // The literal "a\x80" "b" is split because b is a hex digit and would otherwise be read into the
  // escape.
  const struct {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\x80" "b", u"a\uFFFD" u"b"},
      {"\xC3", u"\uFFFD"},                        // cut sequence at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x84x", u"\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::Widen(c.in), c.out) << c.in;
  // Unpaired surrogates in UTF-16 become U+FFFD in UTF-8.
  const char16_t lone[] = {0xD800, u'x', 0xDC00, 0};
  EXPECT_EQ(os::Narrow(lone), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(Text, BoundedConversionsStopAtWholeCharacters) {
  char16_t wide[4];
  // A nonzero fill exposes a missing terminator, which an array of zeros would hide.
  for (char16_t& c : wide) c = 0x7777;
  // "ab" and a surrogate pair need 5 units with the terminator: the pair is left out whole.
  EXPECT_EQ(os::Utf8ToUtf16("ab\xF0\x9F\x93\x9E", wide, 4), 2u);
  EXPECT_EQ(std::u16string(wide), u"ab");
  EXPECT_EQ(os::Utf8ToUtf16("abcdef", wide, 4), 3u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(os::Utf8ToUtf16("abc", wide, 0), 0u);
  EXPECT_EQ(wide[0], u'a');  // capacity 0 writes nothing

  char narrow[5];
  for (char& c : narrow) c = 'Z';
  EXPECT_EQ(os::Utf16ToUtf8(u"a\u2122b", narrow, 4), 1u);  // "™" needs 3 bytes: a + ™ + 0 = 5
  EXPECT_STREQ(narrow, "a");
  EXPECT_EQ(os::Utf16ToUtf8(u"a\u2122b", narrow, 5), 4u);
  EXPECT_STREQ(narrow, "a\xE2\x84\xA2");
}

TEST(Text, CopyCatCompare) {
  char16_t buf[6];
  EXPECT_EQ(os::WStrCopy(buf, 6, u"hello world"), 5u);
  EXPECT_EQ(std::u16string(buf), u"hello");
  EXPECT_EQ(os::WStrCopy(buf, 6, u"ab"), 2u);
  // The result is the length of the whole string, not of the part added: 2 + 3 = 5, with f dropped
  // to leave room for the terminator.
  EXPECT_EQ(os::WStrCat(buf, 6, u"cdef"), 5u);
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_EQ(os::WStrICmp(u"SOFTWARE\\Zenvaro", u"software\\zenVARO"), 0);
  EXPECT_LT(os::WStrICmp(u"app", u"appname"), 0);
  EXPECT_FALSE(os::WStrIEquals(u"app", u"appname"));
  EXPECT_EQ(os::WStrLen(nullptr), 0u);
}

// Precision means a minimum digit count for integers (%.4d of 12 gives 0012) but a maximum length
// for strings (%.3s of abcdef gives abc).
TEST(Text, FormatterForms) {
  const struct {
    std::u16string expected;
    std::u16string got;
  } cases[] = {
      {u"%", os::WFormatString(u"%%")},
      {u"Phone 7", os::WFormatString(u"%s %d", u"Phone", 7)},
      {u"-12|12  |  12|0012", os::WFormatString(u"%d|%-4d|%4d|%.4d", -12, 12, 12, 12)},
      {u"00:05:09", os::WFormatString(u"%.2d:%.2d:%.2d", 0, 5, 9)},
      {u"0A:ff:00000010", os::WFormatString(u"%02X:%x:%.8x", 10, 255, 16)},
      {u"\"1\"=dword:ffffffff", os::WFormatString(u"\"%hs\"=dword:%.8x", "1", 0xFFFFFFFFu)},
      {u"+5 x", os::WFormatString(u"%+d %c", 5, u'x')},
      {u"abc", os::WFormatString(u"%.3s", u"abcdef")},
      {u"4294967295 -9000000000", os::WFormatString(u"%u %lld", 0xFFFFFFFFu, -9000000000LL)},
      {u"(null)", os::WFormatString(u"%s", static_cast<const char16_t*>(nullptr))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

  char16_t small[5];
  // Unlike snprintf, the return value is what was stored, 4, not the 8 units the full "abcdef-1"
  // needs.
  EXPECT_EQ(os::WFormat(small, 5, u"%s-%d", u"abcdef", 1), 4u);
  EXPECT_EQ(std::u16string(small), u"abcd");
}

}  // namespace
