// The whole phone run in the test's own process, as the communication interop tests run it:
// its entry (qxWinMain) on the test's thread while a script drives it from another, every
// text of its status line recorded as it is set, and the question a registrar answers about
// a user's binding. Every wait here is bounded.
//
// Threads: the status recorder is filled on the phone's user-interface thread (from the
// timer tick that phone_entry_run installs) and read from any thread under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/user/window.h"

namespace duvra_test {

// Polls cond every 50 ms until it holds or timeout_ms have passed; its last value.
bool phone_wait_for(const std::function<bool()>& cond, int timeout_ms);

// ---- The status line, recorded ----

// Forgets what was recorded and the wrapped window (call before each phone run).
void status_reset();
// The timer procedure phone_entry_run installs by default: wraps the status line's procedure
// once the main screen has one, so every text set on it is recorded (a text equal to the one
// before it is not recorded again).
void status_tick(os::HWND window, os::UINT message, uintptr_t id, os::DWORD time);
// True once the status line is wrapped. A script that looks for texts waits for this: a tick
// may come before the main screen has its status line, and on a busy machine the next one only
// after a short start-up has ended.
bool status_recording();
// The number of texts recorded so far: texts are then looked for after the mark.
size_t status_mark();
bool status_seen_since(size_t from, const std::u16string& text);
bool status_seen(const std::u16string& text);
// Index of the first recording of the text at or after from; SIZE_MAX when none.
size_t status_index(const std::u16string& text, size_t from = 0);
bool status_wait(size_t from, const std::u16string& text, int timeout_ms);
// The texts recorded from the mark on, in order.
std::vector<std::u16string> status_texts(size_t from = 0);
// The texts from the mark on, one an indented line, for failure messages.
std::string status_log(size_t from = 0);

// ---- The phone's entry on this thread ----

struct PhoneRun {
  // What the script waits for (up to ready_ms) before it runs; when it never holds, the
  // test fails with not_ready and the status log, and the script does not run.
  std::function<bool()> ready;
  int ready_ms = 60000;
  const char* not_ready = "the phone did not start";
  std::function<void()> script;
  // Runs after the script, before the close (e.g. a hang-up, so the close asks nothing).
  std::function<void()> before_close;
  // The script fails the test when it has not ended within this bound.
  int timeout_ms = 120000;
  // The user-interface thread's timer procedure, every 20 ms.
  void (*tick)(os::HWND, os::UINT, uintptr_t, os::DWORD) = status_tick;
};

// Installs the communication link, runs qxWinMain on this thread while run.script runs on
// another, closes the main window once the script has ended (WM_CLOSE, retried while the
// window is not there yet) and returns the entry's exit code. The screen is 240 x 320.
int phone_entry_run(const PhoneRun& run);

// ---- A registrar's view of a user ----

// What the registrar (port 5060) answers an OPTIONS for user@registrar sent from
// from_address: relayed to the phone (its answer) while the location table holds the
// user's binding, the registrar's own 404 when not; 0 when no final answer came within 5 s,
// -1 when the request could not be sent.
int registrar_options_status(const char* registrar, const char* user, const char* from_address);

}  // namespace duvra_test
