// The phone program's entry: prepares the state, checks the system, runs the first-run
// installation, loads the settings, reads the command line, keeps the program to one
// instance (a second start hands -i, -a or -h to the running one and ends), shows the
// splash, creates the main window and runs the message loop.
#pragma once

#include <cstdint>

#include "os/user/window.h"

// The exit code: the quit message's wParam, or 0 when start-up ends early.
int qxWinMain(uintptr_t instance, const char16_t* command_line, int show);
// The steps of the entry, for tests and the start-up benchmark: the preparation up to the
// single-instance check (0: start-up ends here: unsupported system, or the request was
// handed to the running phone), and the creation of the main window with QXM_APP_INIT
// posted to it (null when it cannot be created).
int qxStartupPrepare(uintptr_t instance, const char16_t* command_line);
os::HWND qxMainWindowCreate(uintptr_t instance);
// Lets go of the single-instance mutex (the entry does so when its loop ends).
void qxInstanceRelease();
// Reads the screen's dpi once into the layout's values and the screen scale.
void qxScreenDpiInit();
// The mutex that keeps the program to one instance.
extern const char16_t QX_INSTANCE_MUTEX[];  // "_QX_DUVRA_EXE_MUTEX_"
