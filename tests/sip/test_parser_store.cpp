// The parser's field store: a value goes into its text field cut to the field with its
// terminator, and nothing outside the field's bytes is written, for every field size down to a
// field of no bytes (a value the caller does not keep) and every value length around the
// copy's size steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/parser_internal.h"

namespace {

TEST(ParserStore, ValuesAreCutToTheirFieldAndNothingBesideItIsWritten) {
  std::string source;
  for (int i = 0; i < 64; ++i) source += static_cast<char>('a' + i % 26);
  constexpr size_t kGuard = 32;
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{8}, size_t{9}, size_t{16}, size_t{17},
                      size_t{40}}) {
    for (size_t n = 0; n <= 48; ++n) {
      std::vector<char> area(kGuard + size + kGuard, '#');
      char* field = area.data() + kGuard;
      ASSERT_EQ(sip_parse::store(nullptr, field, size, source.data(), n), 1) << size << " " << n;
      for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(area[i], '#') << "before the field: size " << size << ", value " << n;
        ASSERT_EQ(area[kGuard + size + i], '#') << "after the field: size " << size << ", value " << n;
      }
      if (size == 0) continue;
      const size_t kept = n < size ? n : size - 1;
      EXPECT_EQ(std::string(field), source.substr(0, kept)) << "size " << size << ", value " << n;
    }
  }
}

}  // namespace
