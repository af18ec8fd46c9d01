// The updater program: a small window with a status text, a progress bar and a "Check"
// button; one worker thread per run fetches the version description and the package over
// HTTP (or HTTPS), checks the package against the description, closes the phone program
// and runs the package installer.
//
// Threads: the window thread owns the window and its controls; the worker writes the
// controls only through SendMessage and posts WM_CLOSE. The busy, done and automatic flags
// are atomics shared by both. While busy is set the window refuses WM_CLOSE and the button
// is disabled, so at most one worker runs.
//
// Bounds: every text field holds QX_UPD_TEXT characters with its terminator; the version
// description may be at most QX_UPD_DESCRIPTION_MAX bytes, a package at most the
// installer's cap (and no more than the size the description gives); the wait for the
// installer ends after install_timeout_ms.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/kernel/core.h"
#include "os/gdi/gdi.h"
#include "os/net/http.h"
#include "os/shell/installer.h"
#include "os/user/window.h"

inline constexpr int QX_UPD_TEXT = 260;
inline constexpr uint32_t QX_UPD_DESCRIPTION_MAX = 64 * 1024;

// Control ids.
inline constexpr int QX_UPD_ID_CLOSE = 40004;
inline constexpr int QX_UPD_ID_CHECK = 40005;
inline constexpr int QX_UPD_ID_PROGRESS = 40006;
inline constexpr int QX_UPD_ID_STATUS = 40007;

inline constexpr char16_t QX_UPD_CLASS[] = u"ZenvaroWebCheck";
inline constexpr char16_t QX_UPD_TITLE[] = u"Zenvaro Updater";
inline constexpr char16_t QX_UPD_PHONE_CLASS[] = u"ZenvaroDuvra";
inline constexpr char16_t QX_UPD_SETTINGS[] = u"\\My Documents\\QXDuvraUI\\qxAppUpdate.ini";
inline constexpr char16_t QX_UPD_SETTINGS_FOLDER[] = u"\\My Documents\\QXDuvraUI\\";
inline constexpr char16_t QX_UPD_PACKAGE_FOLDER[] = u"\\Temp\\";
inline constexpr char16_t QX_UPD_INSTALLER[] = u"\\Windows\\wceload.exe";

// Status texts.
inline constexpr char16_t QX_UPD_TEXT_WELCOME[] = u"Click on the CHECK button for the latest updates.";
inline constexpr char16_t QX_UPD_TEXT_READING[] = u"Reading update data ...";
inline constexpr char16_t QX_UPD_TEXT_CURRENT[] = u"You already have the most current version!";
inline constexpr char16_t QX_UPD_TEXT_RETRIEVING[] = u"Please wait while retrieving the updates ...";
inline constexpr char16_t QX_UPD_TEXT_ERROR[] = u"error";
inline constexpr char16_t QX_UPD_TEXT_DONE[] = u"done";
inline constexpr char16_t QX_UPD_TEXT_INVALID_SITE[] = u"Error: invalid remote site!";
// The package refused before anything is installed.
inline constexpr char16_t QX_UPD_TEXT_NO_HASH[] = u"error: the update data gives no sha256";
inline constexpr char16_t QX_UPD_TEXT_BAD_NAME[] = u"error: bad package name";
inline constexpr char16_t QX_UPD_TEXT_EMPTY[] = u"error: empty package";
inline constexpr char16_t QX_UPD_TEXT_BAD_SIZE[] = u"error: package size differs";
inline constexpr char16_t QX_UPD_TEXT_BAD_HASH[] = u"error: package sha256 differs";
// The installer.
inline constexpr char16_t QX_UPD_TEXT_NO_INSTALLER[] = u"error: installer not started";
inline constexpr char16_t QX_UPD_TEXT_INSTALL_FAILED[] = u"error: installation failed";
inline constexpr char16_t QX_UPD_TEXT_INSTALL_STUCK[] = u"error: installer did not finish";

struct UpdaterState {
  os::HINSTANCE instance = nullptr;
  os::HWND window = nullptr;
  os::HWND button = nullptr;
  os::HWND progress = nullptr;
  os::HWND status = nullptr;
  char16_t status_text[QX_UPD_TEXT] = {};
  char16_t url[QX_UPD_TEXT] = {};
  char16_t ini[QX_UPD_TEXT] = {};
  char16_t ini_path[QX_UPD_TEXT] = {};
  char16_t package_file[QX_UPD_TEXT] = {};
  char16_t package_path[QX_UPD_TEXT] = {};
  uint32_t package_size = 0;
  char16_t close_class[QX_UPD_TEXT] = {};
  std::atomic<int> automatic{0};
  std::atomic<int> busy{0};
  std::atomic<int> done{0};
  os::HFONT status_font = nullptr;
  os::HINTERNET session = nullptr;
  std::atomic<uint32_t> chunk{0};  // written by the status callback
  os::Handle thread = nullptr;
  os::Handle event = nullptr;
  uint32_t install_timeout_ms = 10 * 60 * 1000;
  // Bytes a package may have, whatever its description says (the installer's own cap).
  uint64_t package_max_bytes = os::kInstallMaxBytes;
};

extern UpdaterState g_upd;

// Clears the state to its start values (class to close "ZenvaroDuvra").
void qxUpdStateReset();
// Reads "-a" and "-c <class>" (options start with "-" or "/"; other letters skipped).
void qxUpdParseCommandLine(const char16_t* command_line);

// Program entry: single instance, command line, window, message loop. Exit code.
int qxUpdWinMain(os::HINSTANCE instance, const char16_t* command_line);
// Registers the class and creates the window (shown); null on failure.
os::HWND qxUpdCreateWindow(os::HINSTANCE instance);
os::LRESULT qxUpdWndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);

// Starts one run on a new worker thread once the last run's thread has ended; 0 when it
// could not start.
int qxUpdStartWorker();
// Waits, serving messages sent to this thread, until the worker thread has ended for the
// system too (its routine returned, then its thread-local destructors), at most about
// `milliseconds` for each of the two, and closes its handle: 1, also when there is none; 0
// when it did not end in time (the handle is kept).
int qxUpdWorkerEnd(uint32_t milliseconds);
// One whole run (the worker's body); may be called directly.
void qxUpdRun();

// Sets the status text (through the control when it exists).
void qxUpdSetStatus(const char16_t* text);
void qxUpdSetProgress(uint32_t percent);

// Downloads url to the handheld path target. `size`: the progress total (0: the bytes
// available at the start). A reply other than 2xx, more than `max_bytes`, or a transfer
// still running `max_ms` after the URL was opened (waiting for the headers included; 0 is
// refused) is an error, and the partial file is removed. 0 success,
// 1 error, 2 the reply ran past `max_bytes`.
int qxUpdDownload(const char16_t* url, const char16_t* target, uint32_t size, uint64_t max_bytes,
                  uint32_t max_ms, const char16_t* status);

// A decimal version as an unsigned 32-bit number (blanks before it allowed, digits beyond
// 4294967295 saturate); `fallback` when there are no digits.
uint32_t qxUpdParseVersion(const char16_t* text, uint32_t fallback);
// True when `text` is 64 hexadecimal digits; the 32 bytes in out.
bool qxUpdParseSha256(const char16_t* text, uint8_t out[32]);
// SHA-256 of a file of this machine; false when it cannot be read.
bool qxUpdFileSha256(const char* path, uint8_t out[32]);
