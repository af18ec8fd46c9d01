// HTTP media fetch: downloads a ring sound, ring video or caller picture named by a web
// address on a background thread, then acts on it by its extension: a wave file loops as
// the ring sound, a picture is announced to the main window, a video only silences what
// plays (no external player is ever started for downloaded files).
//
// One fetch runs at a time; the user-interface thread starts, stops and (at shutdown)
// ends it. Only sources beginning "http:" (exact case) are fetched; a source of more than
// 263 characters or a target of more than 259 is refused whole. A reply whose status is
// not 2xx is never written, shown or played; a download stops failing at 8 MiB, and fails
// when it has not ended 60 s after the URL was opened (a ring is over by then, and a server
// trickling bytes must not hold the only fetch for ever). A failed download removes what
// it wrote of the target.
//
// The picture notice is PostMessage(window, message, 0, lParam) where lParam points at a
// copy of the target path made for that notice: it stays valid until the receiver hands
// it back with qxFetchNoticeRelease (or qxFetchShutdown), so a later fetch never changes
// it under the reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/user/window.h"

inline constexpr int QX_FETCH_SOURCE_CHARS = 264;
inline constexpr int QX_FETCH_TARGET_CHARS = 260;
inline constexpr uint64_t QX_FETCH_MAX_BYTES = 8u << 20;
inline constexpr uint32_t QX_FETCH_DEFAULT_CHUNK = 4096;
inline constexpr uint32_t QX_FETCH_MAX_MS = 60 * 1000;

// What the fetch asks of the sound side (call-progress tones and event sounds); set by the
// application at start. Members left null are skipped.
struct FetchSoundOps {
  void (*tone_stop)();                       // stop the call-progress tone player
  void (*sounds_stop)();                     // stop any looping event sound
  int (*tone_loop)(const char16_t* path);    // loop a wave file as the ring sound
};
void qxFetchSetSoundOps(const FetchSoundOps* ops);

// 1 when the fetch thread was started, 0 while a fetch is still running or when the
// source or target does not fit (nothing is changed then).
int qxFetchStart(const char16_t* source, const char16_t* target, uint32_t message, os::HWND window);
// Clears the play flag, silences tones and sounds and closes the media player's window
// titled "Windows Media". A download in progress runs to its end but is not acted on. 1.
int qxFetchStop();
// Ends the fetch at shutdown: stops as qxFetchStop, aborts a download in progress, waits
// for the thread and releases every notice path still held.
void qxFetchShutdown();
// Whether a fetch is running.
int qxFetchBusy();
// The time a download may take, for fetches started afterwards; 0 restores QX_FETCH_MAX_MS.
// The application keeps the default; tests shorten it.
void qxFetchSetMaxTime(uint32_t ms);

// Hands a picture notice's path back (its lParam); 1 when it was one of ours.
int qxFetchNoticeRelease(os::LPARAM path);
// The receiver's side of a picture notice: when lParam is a path this fetch posted and has
// not had back, copies it into out (capacity characters, cut with its terminator kept),
// hands it back and returns 1. Anything else (a forged or repeated lParam) is neither read
// nor freed: out is left empty and 0 is returned.
int qxFetchNoticeTake(os::LPARAM path, char16_t* out, size_t capacity);

// 0 when no top-level window has exactly this title; otherwise 1 after sending (send set)
// or posting WM_CLOSE to it. Nothing else is sent: the window's owner decides whether to
// close.
int qxWindowCloseByTitle(const char16_t* title, int send);
