// String helpers: results and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "sip/records.h"
#include "sip/strings.h"

namespace {

// Checks the string helpers for exact return values, for what they write and for the bytes they
// must leave alone. Most tests run the rows of a table through one helper and then add null or
// boundary calls that do not fit the table. Buffers are often filled with a marker byte first, so
// that a write past the given size, or on a refused call, shows as a changed marker. The tests
// share no state and can run in any order.
struct CompareCase {
  const char* a;
  const char* b;
  int expected;
};

// The result is exactly -1, 0 or 1, not a byte difference: "abc" against "ab" must give 1,
// although the differing bytes are 'c' and the terminator.
TEST(SipStrings, StricmpTable) {
  const CompareCase cases[] = {
      {"Content-Type", "content-type", 0},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"abc", "ab", 1},
      {"ab", "abc", -1},
      {"@", "`", -1},  // only letters ignore case: 0x40 against 0x60
      {"`", "@", 1},
      {"a_b", "A_B", 0},
      {"", "", 0},
      {"", "a", -1},
      {"Z", "a", 1},   // 'z' sorts after 'a' once folded
      {"\xC9", "\xE9", -1},  // high bytes are not letters: signed -55 against -23
      {"A", "_", 1},   // folded 'a' (0x61) against 0x5F
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sip_stricmp(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

// Unlike sip_stricmp, this returns the difference of the first two unequal bytes. The terminator
// takes part as 0, so "ab" against "abc" gives 0 - 'c', which is -99.
TEST(SipStrings, StrcmpSignedDifference) {
  EXPECT_EQ(sip_strcmp("abc", "abc"), 0);
  EXPECT_EQ(sip_strcmp("abc", "abd"), 'c' - 'd');
  EXPECT_EQ(sip_strcmp("ab", "abc"), -'c');
  // Bytes compare as signed values: 0x80 is -128.
  EXPECT_EQ(sip_strcmp("\x80", "a"), -128 - 'a');
  // Null compares as an empty text.
  EXPECT_EQ(sip_strcmp(nullptr, ""), 0);
}

TEST(SipStrings, StristrTable) {
  const char* text = "Supported: Timer";
  // The result points into the searched text: "Supported: " is 11 characters long, so the match
  // starts at offset 11.
  EXPECT_EQ(sip_stristr(text, "timer"), text + 11);
  EXPECT_EQ(sip_stristr("tim", "timer"), nullptr);
  EXPECT_EQ(sip_stristr("", "a"), nullptr);
  // An empty text gives null even for an empty pattern, while a text with characters matches an
  // empty pattern at its start.
  EXPECT_EQ(sip_stristr("", ""), nullptr);
  const char* abc = "abc";
  EXPECT_EQ(sip_stristr(abc, ""), abc);
  const char* aaab = "aaab";
  EXPECT_EQ(sip_stristr(aaab, "AAB"), aaab + 1);  // a failed partial match retries one further
  const char* repeat = "xaAab";
  // The match overlaps a failed one: from index 1, "aAa" fails on its third character, and the hit
  // starts at index 2. A search that went on behind the failed part would miss it.
  EXPECT_EQ(sip_stristr(repeat, "aab"), repeat + 2);
  // '@' and '`' differ only in the bit that separates upper from lower case, so folding by that
  // bit alone would report a false match.
  EXPECT_EQ(sip_stristr("a@b", "A`B"), nullptr);
  // The cast picks the const form; a bare nullptr would fit the form for writable text, used
  // below, just as well.
  EXPECT_EQ(sip_stristr(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(sip_stristr("a", nullptr), nullptr);
  char mutable_text[] = "Via: SIP/2.0/UDP";
  char* hit = sip_stristr(mutable_text, "sip/");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit - mutable_text, 5);
}

// Only plain digits are accepted and -1 is the error value, so "-1" gives -1 because its sign is
// refused, not because it was read as a number. 2147483648 is one more than an int holds and must
// be refused, not wrapped. Empty text gives 0, but null gives -1.
TEST(SipStrings, AtoiDigitsTable) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"5060", 5060}, {"50a", -1},          {"", 0},           {"-1", -1},
      {"0", 0},       {"007", 7},           {" 1", -1},        {"2147483647", 2147483647},
      {"2147483648", -1}, {"99999999999999999999", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(sip_atoi_digits(c.text), c.expected) << c.text;
  EXPECT_EQ(sip_atoi_digits(nullptr), -1);
}

// The return value counts the copied characters without the terminator. A null on either side
// gives -1.
TEST(SipStrings, StrcpyCountsAndTerminates) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(sip_strcpy(buf, ""), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');  // only the terminator written
  EXPECT_EQ(sip_strcpy(buf, "abc"), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(sip_strcpy(nullptr, "a"), -1);
  EXPECT_EQ(sip_strcpy(buf, nullptr), -1);
  // The refused call with a null source has left the earlier text in place.
  EXPECT_STREQ(buf, "abc");
}

// Here n is the room in the destination, terminator included: "abcdef" with n = 4 keeps "abc", and
// n = 1 leaves only the terminator. Success returns n itself, even when the source is shorter.
TEST(SipStrings, StrncpyTable) {
  const struct {
    const char* src;
    int n;
    const char* expected;
  } cases[] = {
      {"2.0", 4, "2.0"}, {"abcdef", 4, "abc"}, {"abc", 1, ""}, {"", 4, ""}, {"ab", 3, "ab"},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(sip_strncpy(buf, c.src, c.n), c.n);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[c.n - 1], '\0');
    EXPECT_EQ(buf[c.n], 'x') << "wrote past n";
  }
  // With n of 0 or less there is no room even for a terminator, so the call is refused and the
  // first byte keeps its marker.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(sip_strncpy(buf, "a", 0), -1);
  EXPECT_EQ(sip_strncpy(buf, "a", -5), -1);
  EXPECT_EQ(sip_strncpy(nullptr, "a", 4), -1);
  EXPECT_EQ(sip_strncpy(buf, nullptr, 4), -1);
  EXPECT_EQ(buf[0], 'x');
}

TEST(SipStrings, StrcatStrlenMemzero) {
  char buf[16] = "ab";
  EXPECT_EQ(sip_strcat(buf, "cd"), buf);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(sip_strcat(buf, nullptr), buf);
  EXPECT_EQ(sip_strlen(buf), 4);
  EXPECT_EQ(sip_strlen(nullptr), 0);
  // Three bytes are cleared, so 'd' at index 3 stays and shows that the count is kept exactly.
  EXPECT_EQ(sip_memzero(buf, 3), 3);
  EXPECT_EQ(buf[2], '\0');
  EXPECT_EQ(buf[3], 'd');
  EXPECT_EQ(sip_memzero(buf + 3, 0), 0);
  // A negative count must clear nothing; taken as an unsigned size it would run far beyond the
  // buffer.
  EXPECT_EQ(sip_memzero(buf + 3, -1), 0);
  EXPECT_EQ(buf[3], 'd');
}

TEST(SipStrings, FindCharAndIsSpace) {
  EXPECT_EQ(sip_find_char("abc", "c"), 2);
  EXPECT_EQ(sip_find_char("abc", "cb"), 2);  // only the first character counts
  EXPECT_EQ(sip_find_char("abc", "x"), -1);
  EXPECT_EQ(sip_find_char("abc", ""), -1);
  EXPECT_EQ(sip_find_char(nullptr, "a"), -1);
  EXPECT_EQ(sip_find_char("abc", nullptr), -1);
  // The terminator counts as a space here, while '\v' and '\f' do not, which is the reverse of the
  // standard isspace.
  for (int c : std::initializer_list<int>{0, '\t', '\n', '\r', ' '}) EXPECT_EQ(sip_is_space(c), 1) << c;
  for (int c : std::initializer_list<int>{'a', '\v', '\f', 0xA0, '-'}) EXPECT_EQ(sip_is_space(c), 0) << c;
}

// A text with no token still succeeds and leaves an empty string; of the calls here only the null
// source returns 1.
TEST(SipStrings, CopyTokenSkipsBlanksAndStaysInField) {
  char tok[8];
  EXPECT_EQ(sip_copy_token(" \t\r\nword rest", tok), 0);
  EXPECT_STREQ(tok, "word");
  EXPECT_EQ(sip_copy_token("   ", tok), 0);
  EXPECT_STREQ(tok, "");
  EXPECT_EQ(sip_copy_token("", tok), 0);
  EXPECT_STREQ(tok, "");
  // A token longer than the field is cut, terminator kept, nothing beyond written.
  struct {
    // The two char members lie next to each other without padding, so one byte too many in field
    // would land in after. Five bytes hold "abcd" and the terminator.
    char field[5];
    char after;
  } rec;
  rec.after = 'g';
  EXPECT_EQ(sip_copy_token("abcdefgh", rec.field), 0);
  EXPECT_STREQ(rec.field, "abcd");
  EXPECT_EQ(rec.after, 'g');
  EXPECT_EQ(sip_copy_token(nullptr, tok), 1);
}

// The copy starts at the first ';' and includes it.
TEST(SipStrings, CopyParams) {
  char out[32];
  EXPECT_EQ(sip_copy_params("bob@host;lr;transport=udp", out), 0);
  EXPECT_STREQ(out, ";lr;transport=udp");
  // Old text in the buffer shows that a source without parameters empties the output as well as
  // returning 1.
  std::strcpy(out, "junk");
  EXPECT_EQ(sip_copy_params("bob@host", out), 1);
  EXPECT_STREQ(out, "");
  char small[6];
  // Cutting is not an error: six bytes hold ";abcd" and the terminator, and the result is still 0.
  EXPECT_EQ(sip_copy_params("h;abcdefgh", small), 0);
  EXPECT_STREQ(small, ";abcd");
}

// The text is a std::string so that rows can be built to an exact length around the field size. On
// failure the user and host of a row are not compared; both fields must then be empty.
struct SplitCase {
  std::string text;
  int result;
  const char* user;
  const char* host;
};

// The text is cut at the first ':' before '@' is looked for, and a ';' after the '@' ends the
// host. An empty user or host is accepted, but a missing '@' is not.
TEST(SipStrings, SplitUserHostTable) {
  const std::string user23(23, 'u');
  const std::string user24(24, 'u');
  const std::string user25(25, 'u');
  const std::string host70(70, 'h');
  const SplitCase cases[] = {
      {"bob@host", 0, "bob", "host"},
      {"bob@host:5060;transport=udp", 0, "bob", "host"},
      {"bob@host;lr", 0, "bob", "host"},
      {"bobhost", 1, "", ""},
      {"sip:bob@host", 1, "", ""},  // cut at the first ':' leaves "sip"
      {user23 + "@h", 0, user23.c_str(), "h"},
      {user24 + "@h", 1, "", ""},  // 24 characters do not fit the 24-byte user field
      {user25 + "@h", 1, "", ""},
      {"a;x@host;p", 0, "a;x", "host"},  // a ';' before '@' stays in the user
      {"@host", 0, "", "host"},
      {"bob@", 0, "bob", ""},
  };
  for (const auto& c : cases) {
    SipUri uri;
    // A fresh record for each row: a user left over from the row before would trip the check that
    // a failure writes nothing.
    sip_uri_init(&uri);
    EXPECT_EQ(sip_split_user_host(c.text.c_str(), uri.user, uri.host), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(uri.user, c.user) << c.text;
      EXPECT_STREQ(uri.host, c.host) << c.text;
    } else {
      EXPECT_STREQ(uri.user, "") << "written on failure: " << c.text;
      EXPECT_STREQ(uri.host, "") << "written on failure: " << c.text;
    }
  }
}

TEST(SipStrings, SplitUserHostCutsLongHostToField) {
  SipUri uri;
  sip_uri_init(&uri);
  uri.port = 0x5A5A5A5A;  // the field behind host must survive
  const std::string text = "bob@" + std::string(90, 'h');
  EXPECT_EQ(sip_split_user_host(text.c_str(), uri.user, uri.host), 0);
  EXPECT_EQ(std::strlen(uri.host), sizeof uri.host - 1);
  EXPECT_EQ(uri.port, 0x5A5A5A5A);
  // A text of 100 characters or more before ':' is worked on as its first 99.
  const std::string longer = std::string(150, 'x');
  EXPECT_EQ(sip_split_user_host(longer.c_str(), uri.user, uri.host), 1);
  // "bob@" and 95 letters make exactly 99 characters, so the second '@' lies just outside the part
  // that is worked on.
  const std::string late_at = "bob@" + std::string(95, 'h') + "@z";
  EXPECT_EQ(sip_split_user_host(late_at.c_str(), uri.user, uri.host), 0);
  EXPECT_EQ(std::strlen(uri.host), sizeof uri.host - 1);
  // Tiny destinations: the sized form honours them.
  char user[4];
  char host[4];
  // The two parts are treated differently: "abcd" needs five bytes and is refused, since a cut
  // user would name someone else, while "hostname" is simply cut to "hos".
  EXPECT_EQ(sip_split_user_host("abcd@h", user, sizeof user, host, sizeof host), 1);
  EXPECT_EQ(sip_split_user_host("abc@hostname", user, sizeof user, host, sizeof host), 0);
  EXPECT_STREQ(user, "abc");
  EXPECT_STREQ(host, "hos");
}

// The size includes the terminator and applies to the escaped text: "1234567#" grows to 10
// characters and needs 11 bytes. Without enough room the result is 1 and the output an empty
// string, not a cut one.
TEST(SipStrings, EscapeUserTable) {
  const struct {
    std::string text;
    size_t size;
    int result;
    const char* out;
  } cases[] = {
      {"1004", 24, 0, "1004"},
      {"1004123#!", 24, 0, "1004123%23!"},                // "#" may not stand in a user part
      {"*21*1004#", 24, 0, "*21*1004%23"},
      {"a b<c>\"d\"", 40, 0, "a%20b%3Cc%3E%22d%22"},
      {"x:y@z", 24, 0, "x%3Ay%40z"},
      {"%41%zz%4", 24, 0, "%41%25zz%254"},                // escapes kept, a lone "%" escaped
      {"+49-(30)_.~'*&=+$,;?/", 40, 0, "+49-(30)_.~'*&=+$,;?/"},
      {"\xC3\xA9t\xC3\xA9", 24, 0, "%C3%A9t%C3%A9"},          // UTF-8 bytes, each escaped
      {std::string("a\0b", 3), 24, 0, "a%00b"},
      {"", 24, 0, ""},
      {"1234567#", 10, 1, ""},                            // "1234567%23" does not fit 10 bytes
      {"123456789", 10, 0, "123456789"},
      {"1234567890", 10, 1, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    std::memset(out, 'Z', sizeof out);
    // The length is passed along with the data, so a zero byte inside the text is escaped as "%00"
    // and does not end it.
    EXPECT_EQ(sip_escape_user(c.text.data(), c.text.size(), out, c.size), c.result) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
    EXPECT_EQ(out[c.size], 'Z') << "written beyond the field: " << c.text;
  }
}

// The size includes the terminator: "a%3Bb%3Bc" has 9 characters, so 10 bytes are enough and 9 are
// refused. A null out in a row marks a call that must leave the buffer untouched.
TEST(SipStrings, StrReplaceTable) {
  const struct {
    const char* text;
    const char* pattern;
    const char* replacement;
    size_t size;
    int result;
    const char* out;
  } cases[] = {
      {"a;b;c", ";", "%3B", 10, 0, "a%3Bb%3Bc"},
      {"a;b;c", ";", "%3B", 9, -1, nullptr},
      {"aaaa", "aa", "b", 3, 0, "bb"},      // non-overlapping, left to right
      {"aaa", "aa", "", 2, 0, "a"},
      {"abc", "x", "y", 4, 0, "abc"},       // no occurrence, fits, size over 3
      {"ab", "x", "y", 3, -1, nullptr},     // no occurrence, size not over 3
      {"abcd", "x", "y", 4, -1, nullptr},   // no occurrence, does not fit
      {"", "a", "b", 10, -1, nullptr},
      {"abc", "", "b", 10, -1, nullptr},    // empty pattern refused
      {"abc", "abc", "", 1, 0, ""},
  };
  for (const auto& c : cases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    out[sizeof out - 1] = '\0';
    EXPECT_EQ(sip_str_replace(c.text, c.pattern, c.replacement, out, c.size), c.result)
        << c.text << " / " << c.pattern << " size " << c.size;
    if (c.out != nullptr) {
      EXPECT_STREQ(out, c.out);
    } else {
      EXPECT_EQ(out[0], '#') << "output touched on failure";
    }
  }
  char out[8];
  EXPECT_EQ(sip_str_replace(nullptr, "a", "b", out, sizeof out), -1);
  EXPECT_EQ(sip_str_replace("a", nullptr, "b", out, sizeof out), -1);
  EXPECT_EQ(sip_str_replace("a", "a", nullptr, out, sizeof out), -1);
  EXPECT_EQ(sip_str_replace("a", "a", "b", nullptr, sizeof out), -1);
}

// The width is a minimum, so 0x12345 with width 2 keeps all five digits. The pad is copied as a
// plain character, even '%'.
TEST(SipStrings, FormatHexTable) {
  const struct {
    char pad;
    uint32_t value;
    int width;
    const char* out;
  } cases[] = {
      {'0', 1, 8, "00000001"}, {' ', 0xab, 4, "  ab"}, {'0', 0, 0, "0"},
      {'0', 0xFFFFFFFFu, 8, "ffffffff"}, {'0', 0x12345, 2, "12345"}, {'%', 5, 3, "%%5"},
  };
  for (const auto& c : cases) {
    char out[16];
    EXPECT_EQ(sip_format_hex(out, c.pad, c.value, c.width), 0);
    EXPECT_STREQ(out, c.out);
  }
  char small[4];
  // Eight digits need nine bytes; the four-byte buffer is left as an empty string, not with part
  // of the number.
  EXPECT_EQ(sip_format_hex(small, '0', 1, 8), 1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(sip_format_hex(nullptr, 4, '0', 1, 1), 1);
}

// Both helpers return the length now in the field, not the length asked for: 40 characters copied
// into the 24-byte user field give 23.
TEST(SipStrings, CopyAndAppendField) {
  SipUri uri;
  sip_uri_init(&uri);
  uri.port = 77;
  const std::string long_user(40, 'u');
  EXPECT_EQ(sip_copy_field(uri.user, long_user.c_str()), 23);
  EXPECT_EQ(std::string(uri.user), std::string(23, 'u'));
  EXPECT_EQ(sip_copy_field(uri.host, nullptr), 0);
  EXPECT_STREQ(uri.host, "");
  EXPECT_EQ(uri.port, 77);
  char field[8] = "abc";
  // Three characters and five more would make 8; the 8-byte field keeps 7 and its terminator, and
  // a further append changes nothing.
  EXPECT_EQ(sip_append_field(field, "defgh"), 7);
  EXPECT_STREQ(field, "abcdefg");
  EXPECT_EQ(sip_append_field(field, "x"), 7);
  EXPECT_STREQ(field, "abcdefg");
  EXPECT_EQ(sip_copy_field(nullptr, 4, "a"), -1);
  EXPECT_EQ(sip_copy_field(field, 0, "a"), -1);
}

TEST(SipStrings, HostUnresolvableWithoutLookup) {
  // Dotted addresses and empty texts are decided without a name look-up.
  EXPECT_EQ(sip_host_unresolvable("127.0.0.1"), 0);
  EXPECT_EQ(sip_host_unresolvable("10.0.0.5"), 0);
  // 1 is the bad answer here, so a missing host counts as unresolvable.
  EXPECT_EQ(sip_host_unresolvable(""), 1);
  EXPECT_EQ(sip_host_unresolvable(nullptr), 1);
}

TEST(SipStrings, ThreadIdDiffersBetweenThreads) {
  unsigned long main_id = sip_current_thread_id();
  unsigned long other_id = 0;
  std::thread t([&] { other_id = sip_current_thread_id(); });
  // The join comes before other_id is read, so the write in the thread is complete and there is no
  // data race. The main thread is still alive, so its id cannot have been reused for the other
  // one.
  t.join();
  EXPECT_NE(main_id, 0u);
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(main_id, other_id);
  EXPECT_EQ(sip_current_thread_id(), main_id);
}

}  // namespace
