// Program entry and starting programs. A program's arguments become the one command line
// the platform's programs parse, joined with blanks; a program started here gets its
// whole command line as one argument (posix_spawn, never a shell), so options such as
// "-c class" and "-i number" arrive as they were written.
#pragma once

#include <cstddef>
#include <string>

#include "os/kernel/core.h"

namespace os {

// argv[1..] joined with single blanks (argv[0], the program, is left out), as UTF-16.
std::u16string JoinCommandLine(int argc, const char* const* argv);

struct PROCESS_INFORMATION {
  Handle hProcess = nullptr;  // signalled when the program has ended
  Handle hThread = nullptr;   // none here
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// Starts the program (a handheld path is mapped under the device root; ".exe" may be
// left off on disk) with the command line as its one argument. A program of "\Windows" or
// of the program folder that is not under the device root is the one of that name beside
// the running program (the installer "wceload", the updater "qxUpdater"). A bare name
// ("iexplore.exe") is looked for in "\Windows". False when it cannot start.
bool CreateProcess(const char16_t* program, const char16_t* command_line, PROCESS_INFORMATION* info);
// STILL_ACTIVE while the program runs, then its exit status.
bool GetExitCodeProcess(Handle process, DWORD* exit_code);

// Hands the free pages of the process's heaps back to the system. Start-up leaves free space
// between the blocks that stay (parsed files, passing buffers); a phone that then idles for
// hours need not keep it resident.
void CompactAllHeaps();

// Has every block of 128 KB and more taken from the system on pages of its own and handed
// back when it is freed, and free space of 128 KB at the top of a heap handed back too. The C
// library otherwise raises both bounds to the largest such block freed so far (up to 32 MB):
// after one large picture or buffer is freed, the next ones come from the heap, which keeps
// their pages resident after they are freed. For a long-lived program; called once at start.
void FixLargeBlockBound();

// A zeroed block on pages of its own, straight from the system; null when there is no memory.
// Only the pages written become resident, and the release hands every page back at once. For
// large blocks that live briefly or are mostly unused (a queue item, a scratch area): the heap
// would clear all of one when it is made and keep its pages resident after it is freed, in
// the heap of whichever thread made it.
void* AllocZeroedPages(size_t bytes);
// Releases a block of AllocZeroedPages, given the size it was made with; null is ignored.
void FreeZeroedPages(void* block, size_t bytes);

}  // namespace os
