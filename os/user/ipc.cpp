// Windows of other processes (see ipc.h). One request per connection: the client
// writes a fixed header with bounded texts behind it, the server answers with a fixed
// header and a bounded text. Both ends check the other's credentials first.
#include "os/user/ipc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/user/controls.h"
#include "os/kernel/paths.h"
#include "os/user/window_internal.h"

namespace os::ipc {
namespace {

constexpr uint32_t kMagic = 0x4E495744;  // "DWIN"
constexpr uint32_t kMaxName = 256;       // characters of a class or title in a request
constexpr uint32_t kMaxText = 4096;      // characters of a window text in a reply

enum Op : uint32_t { kFind = 1, kIsWindow = 2, kGetText = 3, kPost = 4, kSend = 5, kShow = 6 };

struct Request {
  uint32_t magic = kMagic;
  uint32_t op = 0;
  uint64_t window = 0;
  uint32_t message = 0;
  int32_t show = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  uint32_t class_len = 0;  // 0xFFFFFFFF: no class given
  uint32_t title_len = 0;  // 0xFFFFFFFF: no title given
};

struct Reply {
  uint32_t magic = kMagic;
  int32_t status = 0;  // 1 done, 0 refused or not found
  uint64_t window = 0;
  int64_t result = 0;
  uint32_t text_len = 0;
  uint32_t pad = 0;
};

constexpr uint32_t kAbsent = 0xFFFFFFFFu;

std::atomic<int> g_forged_uid{-1};
std::atomic<OutsideFilter> g_outside_filter{nullptr};

std::string SocketPath(uint32_t pid) { return RuntimeDir() + "/win-" + std::to_string(pid) + ".sock"; }

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes, giving up after timeout_ms without progress (-1: never).
bool ReadAll(int fd, void* data, size_t size, int timeout_ms) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PeerUid(int fd, uid_t* uid, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = cred.uid;
  if (pid) *pid = cred.pid;
  return true;
}

// Messages another process may deliver: private messages of the program's own window
// classes, and system messages whose parameters are plain values or window handles.
// Messages whose parameters point into the sender's memory (texts, records, timer
// procedures, the layer's own control messages) are refused, and so is whatever the
// program's filter refuses. WM_DESTROY is refused too: another program asks a window to
// close with WM_CLOSE and the window's owner decides; it never tears it down.
bool AllowedFromOutside(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (OutsideFilter filter = g_outside_filter.load(); filter != nullptr && !filter(window, message, wParam, lParam))
    return false;
  if (message >= WM_USER) return !win::IsLayerClassWindow(window);
  switch (message) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_COMMAND:
    case WM_HOTKEY:
    case WM_ACTIVATE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return true;
    default:
      return false;
  }
}

// ---- Server ---------------------------------------------------------------------------

std::mutex g_server_lock;
int g_listen = -1;
int g_stop[2] = {-1, -1};
std::thread* g_accept = nullptr;
std::string g_path;

HWND FindLocal(const std::u16string* cls, const std::u16string* title) {
  return win::FindLocalWindow(cls ? cls->c_str() : nullptr, title ? title->c_str() : nullptr);
}

bool IsPasswordEdit(HWND window) {
  char16_t cls[8] = {};
  GetClassName(window, cls, 8);
  const std::u16string name(cls);
  return name == u"edit" && (static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE)) & ES_PASSWORD) != 0;
}

void Serve(int fd) {
  Reply reply;
  Request req;
  std::u16string cls, title;
  bool ok = ReadAll(fd, &req, sizeof req, 2000) && req.magic == kMagic && req.op >= kFind && req.op <= kShow;
  if (ok && req.op == kFind) {
    ok = (req.class_len == kAbsent || req.class_len <= kMaxName) && (req.title_len == kAbsent || req.title_len <= kMaxName);
    if (ok && req.class_len != kAbsent) {
      cls.resize(req.class_len);
      ok = ReadAll(fd, cls.data(), req.class_len * sizeof(char16_t), 2000);
    }
    if (ok && req.title_len != kAbsent) {
      title.resize(req.title_len);
      ok = ReadAll(fd, title.data(), req.title_len * sizeof(char16_t), 2000);
    }
  }
  if (!ok) {
    ::close(fd);
    return;
  }
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(req.window));
  // Only this process's windows are answered for; a foreign handle is not passed on.
  const bool local = win::IsLocalHandle(window);
  std::u16string text;
  switch (req.op) {
    case kFind: {
      HWND found = FindLocal(req.class_len == kAbsent ? nullptr : &cls, req.title_len == kAbsent ? nullptr : &title);
      reply.window = reinterpret_cast<uintptr_t>(found);
      reply.status = found ? 1 : 0;
      break;
    }
    case kIsWindow: reply.status = local && IsWindow(window) ? 1 : 0; break;
    case kGetText:
      if (local && IsWindow(window)) {
        // A password edit's text never leaves the process that owns it.
        if (!IsPasswordEdit(window)) text = win::TextOf(window);
        if (text.size() > kMaxText) text.resize(kMaxText);
        reply.status = 1;
      }
      break;
    case kPost:
      reply.status = local && AllowedFromOutside(window, req.message, req.wparam, static_cast<LPARAM>(req.lparam)) &&
                             PostMessage(window, req.message, req.wparam, static_cast<LPARAM>(req.lparam))
                         ? 1
                         : 0;
      break;
    case kSend:
      if (local && AllowedFromOutside(window, req.message, req.wparam, static_cast<LPARAM>(req.lparam)) &&
          IsWindow(window)) {
        reply.result = SendMessage(window, req.message, req.wparam, static_cast<LPARAM>(req.lparam));
        reply.status = 1;
      }
      break;
    case kShow:
      if (local && IsWindow(window)) {
        ShowWindow(window, req.show);
        if (req.show != SW_HIDE) SetForegroundWindow(window);
        reply.status = 1;
      }
      break;
    default: break;
  }
  reply.text_len = static_cast<uint32_t>(text.size());
  if (WriteAll(fd, &reply, sizeof reply) && !text.empty()) {
    WriteAll(fd, text.data(), text.size() * sizeof(char16_t));
  }
  ::close(fd);
}

void AcceptLoop(int listen_fd, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    uid_t uid = 0;
    bool known = PeerUid(fd, &uid, nullptr);
    int forged = g_forged_uid.load();
    if (forged >= 0) uid = static_cast<uid_t>(forged);
    if (!known || !PeerAllowed(uid)) {
      ::close(fd);  // another user: no answer at all
      continue;
    }
    // Each request on its own thread: a send may wait for a busy window owner.
    std::thread(Serve, fd).detach();
  }
}

// Whether a process with this id is there, of any user.
bool ProcessExists(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int Connect(uint32_t pid) {
  std::string path = SocketPath(pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Nobody listens: the socket of a process that ended without removing it. A process
    // that is still there may have bound its socket and not yet begun to listen on it (it
    // is starting): its socket stays, or its windows could never be reached.
    if (errno == ECONNREFUSED && !ProcessExists(pid)) ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  // The listener must be the process the handle names, of this user.
  uid_t uid = 0;
  pid_t peer = 0;
  if (!PeerUid(fd, &uid, &peer) || !PeerAllowed(uid) || static_cast<uint32_t>(peer) != pid) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends a request and reads the reply; while waiting, messages sent to the calling
// thread are handled (the other process may ask this one back meanwhile).
bool Ask(uint32_t pid, const Request& req, const std::u16string* cls, const std::u16string* title, Reply* reply,
         std::u16string* text, bool serve_while_waiting) {
  if (pid == static_cast<uint32_t>(::getpid())) return false;
  int fd = Connect(pid);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, &req, sizeof req);
  if (ok && cls) ok = WriteAll(fd, cls->data(), cls->size() * sizeof(char16_t));
  if (ok && title) ok = WriteAll(fd, title->data(), title->size() * sizeof(char16_t));
  if (ok && serve_while_waiting) {
    for (;;) {
      pollfd pfd{fd, POLLIN, 0};
      int r = ::poll(&pfd, 1, 10);
      if (r > 0) break;
      if (r < 0 && errno != EINTR) {
        ok = false;
        break;
      }
      win::ServeSentMessages();
    }
  }
  ok = ok && ReadAll(fd, reply, sizeof *reply, serve_while_waiting ? 2000 : 5000) && reply->magic == kMagic &&
       reply->text_len <= kMaxText;
  if (ok && reply->text_len > 0 && text) {
    text->resize(reply->text_len);
    ok = ReadAll(fd, text->data(), reply->text_len * sizeof(char16_t), 2000);
  }
  ::close(fd);
  return ok;
}

uint32_t PidOf(HWND window) { return win::HandlePid(window); }

}  // namespace

bool PeerAllowed(uid_t peer_uid) { return peer_uid == ::getuid(); }

void ForgePeerUidForTests(int uid) { g_forged_uid = uid; }

void SetOutsideFilter(OutsideFilter filter) { g_outside_filter = filter; }

bool StartServer() {
  std::lock_guard<std::mutex> lock(g_server_lock);
  if (g_listen >= 0) return true;
  std::string dir = RuntimeDir();
  if (dir.empty() || !MakeDirs(dir)) return false;
  // The folder must be this user's alone.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return false;
  std::string path = SocketPath(static_cast<uint32_t>(::getpid()));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(path.c_str());  // a stale socket of an earlier process with this id
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0 || ::pipe2(g_stop, O_CLOEXEC) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  g_listen = fd;
  g_path = path;
  g_accept = new std::thread(AcceptLoop, fd, g_stop[0]);
  // The socket goes with the process.
  static const bool registered = (std::atexit([] {
                                    if (!g_path.empty()) ::unlink(g_path.c_str());
                                  }),
                                  true);
  (void)registered;
  return true;
}

void StopServer() {
  std::lock_guard<std::mutex> lock(g_server_lock);
  if (g_listen < 0) return;
  char c = 1;
  (void)!::write(g_stop[1], &c, 1);
  g_accept->join();
  delete g_accept;
  g_accept = nullptr;
  ::close(g_listen);
  ::close(g_stop[0]);
  ::close(g_stop[1]);
  g_listen = -1;
  ::unlink(g_path.c_str());
}

bool RemoteIsWindow(HWND window) {
  Request req;
  req.op = kIsWindow;
  req.window = reinterpret_cast<uintptr_t>(window);
  Reply reply;
  return Ask(PidOf(window), req, nullptr, nullptr, &reply, nullptr, false) && reply.status == 1;
}

HWND RemoteFindWindow(const char16_t* class_name, const char16_t* title) {
  std::u16string cls = class_name ? class_name : u"";
  std::u16string t = title ? title : u"";
  if (cls.size() > kMaxName || t.size() > kMaxName) return nullptr;
  Request req;
  req.op = kFind;
  req.class_len = class_name ? static_cast<uint32_t>(cls.size()) : kAbsent;
  req.title_len = title ? static_cast<uint32_t>(t.size()) : kAbsent;
  std::vector<uint32_t> pids;
  if (DIR* d = ::opendir(RuntimeDir().c_str())) {
    while (dirent* e = ::readdir(d)) {
      unsigned pid = 0;
      char tail[8] = {};
      if (std::sscanf(e->d_name, "win-%u.so%7s", &pid, tail) == 2 && std::strcmp(tail, "ck") == 0 && pid > 0) {
        pids.push_back(pid);
      }
    }
    ::closedir(d);
  }
  for (uint32_t pid : pids) {
    Reply reply;
    if (!Ask(pid, req, class_name ? &cls : nullptr, title ? &t : nullptr, &reply, nullptr, false)) continue;
    if (reply.status != 1) continue;
    HWND found = reinterpret_cast<HWND>(static_cast<uintptr_t>(reply.window));
    // The answer must name a window of the process that gave it.
    if (win::HandlePid(found) == pid) return found;
  }
  return nullptr;
}

int RemoteGetWindowText(HWND window, char16_t* out, int max) {
  if (!out || max <= 0) return 0;
  out[0] = 0;
  Request req;
  req.op = kGetText;
  req.window = reinterpret_cast<uintptr_t>(window);
  Reply reply;
  std::u16string text;
  if (!Ask(PidOf(window), req, nullptr, nullptr, &reply, &text, false) || reply.status != 1) return 0;
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(max - 1));
  text.copy(out, n);
  out[n] = 0;
  return static_cast<int>(n);
}

bool RemotePostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Request req;
  req.op = kPost;
  req.window = reinterpret_cast<uintptr_t>(window);
  req.message = message;
  req.wparam = wParam;
  req.lparam = lParam;
  Reply reply;
  return Ask(PidOf(window), req, nullptr, nullptr, &reply, nullptr, false) && reply.status == 1;
}

LRESULT RemoteSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Request req;
  req.op = kSend;
  req.window = reinterpret_cast<uintptr_t>(window);
  req.message = message;
  req.wparam = wParam;
  req.lparam = lParam;
  Reply reply;
  if (!Ask(PidOf(window), req, nullptr, nullptr, &reply, nullptr, true) || reply.status != 1) return 0;
  return static_cast<LRESULT>(reply.result);
}

bool RemoteShow(HWND window, int command) {
  Request req;
  req.op = kShow;
  req.window = reinterpret_cast<uintptr_t>(window);
  req.show = command;
  Reply reply;
  return Ask(PidOf(window), req, nullptr, nullptr, &reply, nullptr, false) && reply.status == 1;
}

}  // namespace os::ipc
