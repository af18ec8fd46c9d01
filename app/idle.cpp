// The idle timer's switch (see idle.h).
#include "app/idle.h"

#include <atomic>

#include "os/kernel/core.h"
#include "platform/display.h"

namespace {
std::atomic<int> g_idle_enabled{0};
std::atomic<uint32_t> g_last_activity{0};
}  // namespace

void qxCommIdleEnable(int on) {
  g_idle_enabled = on ? 1 : 0;
  qxIdleEnable(on ? 1 : 0);
}

int qxCommIdleEnabled() { return g_idle_enabled.load(); }

void qxCommIdleTouch() {
  g_last_activity = os::GetTickCount();
  qxIdleTouch();
}

void qxCommStandbyNow() { qxIdleExpire(); }

uint32_t qxCommIdleLastActivity() { return g_last_activity.load(); }
