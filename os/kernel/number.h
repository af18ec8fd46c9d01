// Numbers read from outside text (files, the network, other programs): a checked conversion
// that refuses what does not fit instead of wrapping or saturating as atoi and strtoul do.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

// A plain decimal number (one digit at least, nothing else: no sign, blank or suffix) of at
// most `max` into *value; false for any other text, one that overflows included.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value);
bool ParseDecimal(std::u16string_view text, uint64_t max, uint64_t* value);

}  // namespace os
