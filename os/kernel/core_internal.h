// Shared pieces of the core's files.
#pragma once

#include "os/kernel/core.h"

namespace os::detail {

// Per-thread identifier of the calling thread (assigned on first use).
DWORD CurrentThreadId();

}  // namespace os::detail
