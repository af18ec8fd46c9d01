// Telephony address translation: absent unless a test installs a translator.
#include "os/net/telephony.h"

#include <atomic>

namespace os {
namespace {
std::atomic<AddressTranslator> g_translator{nullptr};
}  // namespace

bool TranslateAddress(const char16_t* number, char16_t* out, size_t capacity) {
  const AddressTranslator translator = g_translator.load();
  if (!translator || !number || !out || capacity == 0) return false;
  return translator(number, out, capacity);
}

bool ShowTranslateDialog(void*) { return false; }

void SetAddressTranslator(AddressTranslator translator) { g_translator.store(translator); }

}  // namespace os
