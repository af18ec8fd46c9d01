// The handheld's wave driver opened as a stream device ("WAV1:"): control requests with an
// input and an output buffer, as some models need to switch their audio hardware into a
// call setting. The driver is not on this machine: every request fails (the callers' "not
// present" path) unless a test hook answers it.
#pragma once

#include "os/kernel/core.h"

namespace os {

// Control code that carries a driver message record (WaveDriverMessage) as its input.
inline constexpr DWORD IOCTL_WAV_MESSAGE = 0x1d000c;

// The driver message record of IOCTL_WAV_MESSAGE.
struct WaveDriverMessage {
  uint32_t device_id;  // 0
  uint32_t message;
  uintptr_t user;      // 0
  uintptr_t param1;
  uintptr_t param2;
};

// Opens `device`, sends one control request and closes it. `returned` (may be null) gets the
// bytes written to `out`. false when the device is not there or refused the request; the
// output buffer is then left as it was.
bool WaveDriverControl(const char16_t* device, DWORD code, const void* in, DWORD in_size, void* out,
                       DWORD out_size, DWORD* returned);

// Tests answer the requests: the hook gets the device name and the request, and returns
// what the driver would. null removes the hook.
using WaveDriverHook = bool (*)(const char16_t* device, DWORD code, const void* in, DWORD in_size, void* out,
                                DWORD out_size, DWORD* returned);
void WaveSetDriverHook(WaveDriverHook hook);

}  // namespace os
