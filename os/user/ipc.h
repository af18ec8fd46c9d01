// Windows of other processes of the same user: each process that makes windows listens
// on a Unix socket in the runtime folder ("win-<pid>.sock", folder mode 0700); peers
// ask it to find windows, read their texts, post and send messages, and show windows.
// Every connection's peer is checked by its credentials (same user id) both ways, and
// every field read from a peer is checked before use.
#pragma once

#include <sys/types.h>

#include "os/user/window.h"

namespace os::ipc {

bool RemoteIsWindow(HWND window);
HWND RemoteFindWindow(const char16_t* class_name, const char16_t* title);
int RemoteGetWindowText(HWND window, char16_t* out, int max);
bool RemotePostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Waits for the other process's handling while serving messages sent to the caller.
LRESULT RemoteSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// ShowWindow on the other process's window (SW_SHOW also brings it to the front).
bool RemoteShow(HWND window, int command);

// Starts this process's listener (once); false when the runtime folder is unusable.
bool StartServer();
void StopServer();

// Whether a peer with these credentials may talk to this process: only the same user.
bool PeerAllowed(uid_t peer_uid);

// The program's say over what other processes deliver to its windows: a message posted or
// sent from another process reaches the window only when the filter returns true (null:
// no filter). Called on the listener's threads, so it must only look at its arguments.
using OutsideFilter = bool (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetOutsideFilter(OutsideFilter filter);

// Tests: the listener takes every peer as having this user id (-1 ends it), so the
// refusal of another user can be shown without switching users.
void ForgePeerUidForTests(int uid);

}  // namespace os::ipc
