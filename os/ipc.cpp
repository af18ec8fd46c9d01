// Windows of other processes (see ipc.h).
#include "os/ipc.h"

#include <unistd.h>

namespace os::ipc {

bool PeerAllowed(uid_t peer_uid) { return peer_uid == getuid(); }

bool RemoteIsWindow(HWND) { return false; }
HWND RemoteFindWindow(const char16_t*, const char16_t*) { return nullptr; }
int RemoteGetWindowText(HWND, char16_t* out, int max) {
  if (out && max > 0) out[0] = 0;
  return 0;
}
bool RemotePostMessage(HWND, UINT, WPARAM, LPARAM) { return false; }
LRESULT RemoteSendMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
bool RemoteShow(HWND, int) { return false; }
bool StartServer() { return false; }
void StopServer() {}

}  // namespace os::ipc
