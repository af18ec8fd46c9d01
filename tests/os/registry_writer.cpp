// Helper program of the two-process registry test: writes `count` DWORD values named
// <prefix><n> under HKEY_CURRENT_USER "Stress", reading the other writer's progress value
// between writes; exits 1 at the first call that fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/registry/registry.h"
#include "os/kernel/text.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::u16string prefix = os::Widen(argv[1]);
  const std::u16string other = os::Widen(argv[2]);
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    const std::u16string name = prefix + os::Widen(std::to_string(i));
    if (os::RegSetDword(os::HKEY_CURRENT_USER, u"Stress", name, static_cast<os::DWORD>(i)) !=
        os::ERROR_SUCCESS) {
      std::fprintf(stderr, "write %d failed\n", i);
      return 1;
    }
    if (os::RegSetDword(os::HKEY_CURRENT_USER, u"Stress", prefix + u"progress", i) != os::ERROR_SUCCESS) {
      std::fprintf(stderr, "progress %d failed\n", i);
      return 1;
    }
    os::DWORD kind = 0, size = 4;
    uint8_t word[4];
    const os::DWORD r = os::RegQueryValue(os::HKEY_CURRENT_USER, u"Stress", other + u"progress", &kind, word, &size);
    if (r != os::ERROR_SUCCESS && r != os::ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "read %d failed: %u\n", i, r);
      return 1;
    }
  }
  return 0;
}
