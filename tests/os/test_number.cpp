// The checked decimal conversion: what fits is taken, anything else (signs, blanks, suffixes,
// overflow, empty text) is refused rather than wrapped or saturated.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "os/kernel/number.h"

TEST(ParseDecimal, TakesOnlyPlainNumbersThatFit) {
  const struct {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 10, true, 0},
      {"5060", 65535, true, 5060},
      {"65535", 65535, true, 65535},
      {"65536", 65535, false, 0},
      {"99999999999", 604800, false, 0},          // read by atoi as 1215752191
      {"4294967295", 0xFFFFFFFFu, true, 4294967295u},
      {"4294967296", 0xFFFFFFFFu, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"000000000000000000000001", UINT64_MAX, false, 0},  // longer than any number
      {"5", 0, false, 0},
      {"", 10, false, 0},
      {"5060abc", 65535, false, 0},
      {"-1", 65535, false, 0},
      {"+1", 65535, false, 0},
      {" 1", 65535, false, 0},
      {"1 ", 65535, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 77;
    EXPECT_EQ(os::ParseDecimal(std::string_view(c.text), c.max, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 77u) << c.text;
    std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    uint64_t wide_value = 77;
    EXPECT_EQ(os::ParseDecimal(std::u16string_view(wide), c.max, &wide_value), c.ok) << c.text;
    EXPECT_EQ(wide_value, value) << c.text;
  }
}
