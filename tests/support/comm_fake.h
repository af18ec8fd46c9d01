// A stand-in for communication in tests of the application layer that do not link the user
// agent: it records what the staged start-up asks of it and answers the start as told.
// Header only, so it links with duvra_app alone.
#pragma once

#include <atomic>
#include <string>

#include "app/startup.h"
#include "os/text.h"

struct CommFake {
  std::atomic<int> start_result{1};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> registers{0};
  std::atomic<int> addresses{0};
  std::atomic<int> reconfigures{0};
};

inline CommFake& comm_fake() {
  static CommFake fake;
  return fake;
}

// Installs the stand-in with the start's result (1 started, 0 failed) and clears the counts.
inline void comm_fake_install(int start_result = 1) {
  CommFake& f = comm_fake();
  f.start_result = start_result;
  f.starts = f.stops = f.registers = f.addresses = f.reconfigures = 0;
  static const QxCommLink link = {
      [] { return comm_fake().starts++, comm_fake().start_result.load(); },
      [] { comm_fake().stops++; },
      [] { comm_fake().registers++; },
      [](const char16_t*) { comm_fake().addresses++; },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [] { comm_fake().reconfigures++; },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  qxCommLinkSet(&link);
}
