// The application state record, the module flags and the bounded text helpers.
#include "app/state.h"

#include <new>

AppState g_app;
AppFlags g_app_flags;
RtcpStats g_rtcp_stats;

void qxAppStateReset() {
  // The records hold atomics, so they are rebuilt (value-initialised: all zero) in place.
  g_app.~AppState();
  new (&g_app) AppState{};
  g_app_flags.~AppFlags();
  new (&g_app_flags) AppFlags{};
  g_rtcp_stats.jitter_ms = 0;
  g_rtcp_stats.packets_lost = 0;
}

size_t qxTextLen(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

size_t qxTextLen(const char16_t* text, size_t capacity) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

void qxTextCopy(char16_t* out, size_t capacity, const char16_t* text) {
  if (out == nullptr || capacity == 0) return;
  size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < capacity && text[n] != 0) {
      out[n] = text[n];
      ++n;
    }
  }
  out[n] = 0;
}

bool qxTextEqual(const char16_t* a, const char16_t* b) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
