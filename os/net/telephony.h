// Telephony address translation (the dialing location). There is no telephony system
// here: translation answers "not present" unless a test has installed a translator, and
// the dialing-properties dialog is never shown.
#pragma once

#include <cstddef>

namespace os {

// Translates `number` for dialing into out[capacity] (the dialable string); false when
// no translation is available.
bool TranslateAddress(const char16_t* number, char16_t* out, size_t capacity);
// Shows the dialing-properties dialog; false: not available.
bool ShowTranslateDialog(void* owner);

// Tests: a translator standing in for the telephony system (null removes it).
using AddressTranslator = bool (*)(const char16_t* number, char16_t* out, size_t capacity);
void SetAddressTranslator(AddressTranslator translator);

}  // namespace os
