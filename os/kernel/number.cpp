// Checked decimal conversion (see number.h).
#include "os/kernel/number.h"

namespace os {
namespace {

// Converts decimal digits one by one for both character widths, writing the result only when the
// whole text is accepted.
template <typename Char>
bool ParseDecimalOf(std::basic_string_view<Char> text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (Char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + digit <= max without overflowing: with max 255 and v 25, digit 5 passes (250
    // / 10 = 25), 6 fails (249 / 10 = 24).
    if (digit > max || v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (value) *value = v;
  return true;
}

}  // namespace

bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value) { return ParseDecimalOf(text, max, value); }
bool ParseDecimal(std::u16string_view text, uint64_t max, uint64_t* value) { return ParseDecimalOf(text, max, value); }

}  // namespace os
