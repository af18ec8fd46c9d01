// Second process of the key-hook tests. It checks that the library's mutex is already known
// (made by the test process), registers a callback of its own and presses a key in its own
// window. Exit code: 0 when its callback alone saw the key once and the window got none of
// it; 10 + which check failed otherwise.
#include <cstdio>

#include "keyhook/keyhook.h"
#include "os/kernel/core.h"
#include "tests/keyhook/keyhook_window.h"

namespace {

int g_calls = 0;

int32_t Eat(void* user, int32_t, uint32_t message, intptr_t record) {
  if (user != &g_calls || !record) return 0;
  const auto* key = reinterpret_cast<const os::KBDLLHOOKSTRUCT*>(record);
  if (message == os::WM_KEYDOWN && key->vkCode == 'Q') ++g_calls;
  return 1;
}

}  // namespace

int main() {
  os::Handle probe = os::CreateMutex(false, "XHOOK_ACCESS_MUTEX");
  if (!probe) return 10;
  if (os::GetLastError() != os::ERROR_ALREADY_EXISTS) return 11;
  os::HWND window = keyhook_test::MakeKeyWindow();
  if (!window) return 12;
  if (qxKeyHookAdd(&Eat, &g_calls) != 1) return 13;
  keyhook_test::Press('Q');
  if (g_calls != 1) return 14;
  if (!keyhook_test::WindowKeys().empty()) return 15;
  qxKeyHookRemove(&Eat, &g_calls);
  keyhook_test::Press('R');
  if (keyhook_test::WindowKeys().size() != 1) return 16;
  os::DestroyWindow(window);
  os::CloseHandle(probe);
  return 0;
}
