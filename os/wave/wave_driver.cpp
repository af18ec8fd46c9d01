// The wave driver's stream device: absent here, answered only by a test hook.
#include "os/wave/wave_driver.h"

#include <atomic>

namespace os {
namespace {

std::atomic<WaveDriverHook> g_hook{nullptr};

}  // namespace

bool WaveDriverControl(const char16_t* device, DWORD code, const void* in, DWORD in_size, void* out,
                       DWORD out_size, DWORD* returned) {
  if (returned != nullptr) *returned = 0;
  if (device == nullptr) return false;
  const WaveDriverHook hook = g_hook.load();
  if (hook == nullptr) return false;
  return hook(device, code, in, in_size, out, out_size, returned);
}

void WaveSetDriverHook(WaveDriverHook hook) { g_hook.store(hook); }

}  // namespace os
