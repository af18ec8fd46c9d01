// A stand-in for communication in tests of the application layer that do not link the user
// agent: it records what the staged start-up asks of it and answers the start as told.
// Header only, so it links with duvra_app alone.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/startup.h"
#include "os/kernel/text.h"

struct CommFake {
  std::atomic<int> start_result{1};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> registers{0};
  std::atomic<int> addresses{0};
  std::atomic<int> reconfigures{0};
  std::atomic<int> holds{0};
  // What the keys asked of the call, in order: touch tones as "d<digit>", transfers as
  // "t<attended>:<target>" (guarded: the user-interface thread writes, the test reads).
  std::mutex lock;
  std::u16string calls;
};



inline CommFake& comm_fake() {
  static CommFake fake;
  return fake;
}

inline std::u16string comm_fake_calls() {
  std::lock_guard<std::mutex> hold(comm_fake().lock);
  return comm_fake().calls;
}

inline void comm_fake_record(const std::u16string& call) {
  std::lock_guard<std::mutex> hold(comm_fake().lock);
  comm_fake().calls += call;
}

// Installs the stand-in with the start's result (1 started, 0 failed) and clears the counts.
inline void comm_fake_install(int start_result = 1) {
  CommFake& f = comm_fake();
  f.start_result = start_result;
  f.starts = f.stops = f.registers = f.addresses = f.reconfigures = f.holds = 0;
  {
    std::lock_guard<std::mutex> hold(f.lock);
    f.calls.clear();
  }
  static const QxCommLink link = {
      [] { return comm_fake().starts++, comm_fake().start_result.load(); },
      [] { comm_fake().stops++; },
      [] { comm_fake().registers++; },
      [](const char16_t*) { comm_fake().addresses++; },
      nullptr,
      nullptr,
      [](char16_t digit, int) { comm_fake_record(std::u16string(u"d") + digit + u" "); },
      nullptr,
      [] { comm_fake().reconfigures++; },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [] { comm_fake().holds++; },
      [](const char16_t* target, int attended) {
        comm_fake_record(std::u16string(u"t") + (attended ? u"1:" : u"0:") + target + u" ");
      },
      nullptr,
      nullptr,
  };
  qxCommLinkSet(&link);
}
