// Starting programs, the updater launcher, and asking another program's window to close.
// User-interface thread (a wait keeps the caller's windows painted).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/user/window.h"

// Starts the program with the command line; nothing more when it cannot start. With
// wait set, returns once the program has ended, checking after each qxSleepPump of
// poll_ms; the handles are closed in every case.
void qxProcessRun(const char16_t* program, const char16_t* command_line, int wait, uint32_t poll_ms);
// Starts folder\qxUpdater.exe without waiting, with "-a " (when automatic) followed by
// "-c " and the window class as its command line.
void qxUpdaterStart(const char16_t* folder, const char16_t* window_class, int automatic);
// The updater's command line as qxUpdaterStart builds it, into out (capacity characters).
void qxUpdaterCommandLine(const char16_t* window_class, int automatic, char16_t* out, size_t capacity);
// 1 when a top-level window of that class exists and WM_CLOSE was posted to it, else 0.
int qxWindowClose(const char16_t* window_class);
// The same for a window found by its title. Another program's window is only ever asked
// to close (WM_CLOSE), never destroyed from outside.
int qxWindowCloseByTitle(const char16_t* title);
