// HTTP media fetch on its own thread over the os URL fetch.
#include "platform/fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "os/kernel/core.h"
#include "os/net/http.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "platform/process.h"

namespace {

constexpr uintptr_t kContext = 123;
constexpr size_t kMaxNotices = 8;
// How long a start or the shutdown waits for the last fetch's thread to end for the system:
// a start finds it done (busy clear) and the shutdown aborts its download first, so it ends at
// once; the bound only keeps a stuck thread from holding them for ever.
constexpr os::DWORD kEndWaitMs = 30000;

struct FetchState {
  std::mutex lock;  // guards the texts, the thread handle, the session and the notices
  char16_t source[QX_FETCH_SOURCE_CHARS] = {};
  char16_t target[QX_FETCH_TARGET_CHARS] = {};
  uint32_t message = 0;
  os::HWND window = nullptr;
  std::atomic<int> busy{0};
  std::atomic<int> play{0};
  std::atomic<int> abort{0};  // set at shutdown: the download ends at its next step
  std::atomic<uint32_t> chunk{0};
  std::atomic<uint32_t> max_ms{QX_FETCH_MAX_MS};
  os::HINTERNET session = nullptr;
  os::Handle thread = nullptr;
  FetchSoundOps ops{};
  std::deque<char16_t*> notices;  // paths posted and not yet handed back, oldest first
};

FetchState& State() {
  static FetchState* state = new FetchState();
  return *state;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The extension: the text from the last "." of the file name, or empty.
std::u16string Extension(std::u16string_view path) {
  size_t dot = path.find_last_of(u'.');
  size_t slash = path.find_last_of(u"\\/");
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return u"";
  return std::u16string(path.substr(dot));
}

void StatusCallback(os::HINTERNET handle, uintptr_t, os::DWORD status, void*, os::DWORD) {
  if (status != os::INTERNET_STATUS_CONNECTED_TO_SERVER) return;
  os::DWORD size = 0, length = sizeof size;
  if (os::InternetQueryOption(handle, os::INTERNET_OPTION_READ_BUFFER_SIZE, &size, &length))
    State().chunk = size;
}

void SoundsOff(const FetchSoundOps& ops) {
  if (ops.tone_stop) ops.tone_stop();
  if (ops.sounds_stop) ops.sounds_stop();
}

void PostPicture(FetchState& s, std::u16string_view path, os::HWND window, uint32_t message) {
  auto* copy = new char16_t[path.size() + 1];
  std::memcpy(copy, path.data(), path.size() * sizeof(char16_t));
  copy[path.size()] = 0;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.notices.size() == kMaxNotices) {
      delete[] s.notices.front();  // a receiver that never hands paths back
      s.notices.pop_front();
    }
    s.notices.push_back(copy);
  }
  if (!os::PostMessage(window, message, 0, reinterpret_cast<os::LPARAM>(copy)))
    qxFetchNoticeRelease(reinterpret_cast<os::LPARAM>(copy));
}

// Downloads source into target; rewrites target's ".jpg" to ".png" for a PNG reply, which
// is not stored. true when the reply was taken.
bool Download(FetchState& s, std::u16string* target) {
  os::INTERNET_VERSION_INFO version{};
  os::DWORD length = sizeof version;
  if (!os::InternetQueryOption(nullptr, os::INTERNET_OPTION_VERSION, &version, &length)) return false;
  os::HINTERNET session =
      os::InternetOpen(u"ZenvaroFetch", os::INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0);
  if (!session) return false;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.session = session;
  }
  if (s.abort.load()) return false;
  const os::DWORD max_ms = s.max_ms.load();
  if (!os::InternetSetOption(session, os::INTERNET_OPTION_TOTAL_TIMEOUT, &max_ms, sizeof max_ms)) return false;
  os::InternetSetStatusCallback(session, StatusCallback);
  std::u16string source;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    source = s.source;
  }
  os::HINTERNET request = os::InternetOpenUrl(
      session, source.c_str(), nullptr, 0,
      os::INTERNET_FLAG_RELOAD | os::INTERNET_FLAG_RAW_DATA | os::INTERNET_FLAG_NO_CACHE_WRITE, kContext);
  if (!request) return false;
  bool ok = false;
  do {
    // Only a successful reply is taken: an error page is never written or played.
    os::DWORD status = 0, size = sizeof status;
    if (!os::HttpQueryInfo(request, os::HTTP_QUERY_STATUS_CODE | os::HTTP_QUERY_FLAG_NUMBER, &status,
                           &size, nullptr) ||
        status < 200 || status > 299)
      break;
    std::u16string type;
    os::DWORD need = 0;
    os::HttpQueryInfo(request, os::HTTP_QUERY_CONTENT_TYPE, nullptr, &need, nullptr);
    if (need > 0 && need < 4096) {
      std::vector<char16_t> text((need + 16) / sizeof(char16_t) + 1, 0);
      os::DWORD room = static_cast<os::DWORD>(text.size() * sizeof(char16_t));
      if (os::HttpQueryInfo(request, os::HTTP_QUERY_CONTENT_TYPE, text.data(), &room, nullptr))
        type = text.data();
    }
    if (StartsWith(type, u"image/png")) {
      if (os::WStrIEquals(Extension(*target), u".jpg")) target->replace(target->size() - 4, 4, u".png");
      ok = true;
      break;
    }
    std::string path = os::MapPath(std::u16string_view(*target));
    if (path.empty()) break;
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) break;
    os::InternetQueryDataAvailable(request, nullptr, 0, 0);
    // The connection's read size, or a default one until the library has reported it.
    uint32_t chunk = s.chunk.load();
    if (chunk == 0) chunk = QX_FETCH_DEFAULT_CHUNK;
    std::vector<uint8_t> buffer(chunk + 16);
    uint64_t total = 0;
    bool complete = false;
    for (int guard = 0; guard < 10000000; ++guard) {
      os::DWORD got = 0;
      if (s.abort.load()) break;
      if (!os::InternetReadFile(request, buffer.data(), chunk, &got)) break;
      if (got == 0) {
        complete = true;
        break;
      }
      total += got;
      if (total > QX_FETCH_MAX_BYTES) break;
      if (write(file, buffer.data(), got) != static_cast<ssize_t>(got)) break;
    }
    bool synced = complete && fsync(file) == 0;
    if (close(file) != 0) synced = false;
    if (!synced) {
      unlink(path.c_str());
      break;
    }
    ok = true;
  } while (false);
  if (!os::InternetCloseHandle(request)) ok = false;
  return ok;
}

void Act(FetchState& s, const std::u16string& target, os::HWND window, uint32_t message) {
  FetchSoundOps ops;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    ops = s.ops;
  }
  std::u16string ext = Extension(target);
  if (os::WStrIEquals(ext, u".wav")) {
    SoundsOff(ops);
    if (ops.tone_loop) ops.tone_loop(target.c_str());
  } else if (os::WStrIEquals(ext, u".wmv")) {
    // The media player shows the video; where none is installed nothing starts.
    SoundsOff(ops);
    qxProcessRun(u"wmplayer.exe", target.c_str(), 0, 0);
  } else if (os::WStrIEquals(ext, u".avi")) {
    SoundsOff(ops);
  } else if (os::WStrIEquals(ext, u".png")) {
    size_t slash = target.find_last_of(u'\\');
    std::u16string picture = (slash == std::u16string::npos ? u"" : target.substr(0, slash)) + u"\\default.jpg";
    PostPicture(s, picture, window, message);
  } else if (os::WStrIEquals(ext, u".jpg") || os::WStrIEquals(ext, u".bmp") ||
             os::WStrIEquals(ext, u".gif")) {
    PostPicture(s, target, window, message);
  }
}

os::DWORD FetchThread(void*) {
  FetchState& s = State();
  std::u16string source, target;
  os::HWND window;
  uint32_t message;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    source = s.source;
    target = s.target;
    window = s.window;
    message = s.message;
  }
  bool ok;
  if (StartsWith(source, u"http:")) ok = Download(s, &target);
  else ok = StartsWith(target, u"file:");
  if (ok && s.play.load()) Act(s, target, window, message);
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.session && os::InternetCloseHandle(s.session)) s.session = nullptr;
    os::WStrCopy(s.target, QX_FETCH_TARGET_CHARS, target);
  }
  s.busy = 0;
  return 0;
}

}  // namespace

void qxFetchSetSoundOps(const FetchSoundOps* ops) {
  FetchState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.ops = ops ? *ops : FetchSoundOps{};
}

int qxFetchStart(const char16_t* source, const char16_t* target, uint32_t message, os::HWND window) {
  FetchState& s = State();
  if (s.busy.load() || !source || !target) return 0;
  if (os::WStrLen(source) >= QX_FETCH_SOURCE_CHARS || os::WStrLen(target) >= QX_FETCH_TARGET_CHARS)
    return 0;
  // The thread of the last fetch is done (busy is clear): it is waited for to its end for the
  // system (its thread-local destructors, the C library's per-thread buffers) before the next
  // one starts. One that does not end in time keeps the fetcher: no start then.
  {
    os::Handle old = nullptr;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      old = s.thread;
      s.thread = nullptr;
    }
    if (old) {
      if (!os::WaitForThreadEnd(old, kEndWaitMs)) {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.thread == nullptr) s.thread = old;
        else os::CloseHandle(old);
        return 0;
      }
      os::CloseHandle(old);
    }
  }
  std::lock_guard<std::mutex> hold(s.lock);
  os::WStrCopy(s.source, QX_FETCH_SOURCE_CHARS, source);
  os::WStrCopy(s.target, QX_FETCH_TARGET_CHARS, target);
  s.play = 1;
  s.message = message;
  s.window = window;
  s.busy = 1;
  s.thread = os::CreateThread(FetchThread, nullptr, nullptr, "mediaFetch");
  if (!s.thread) {
    s.busy = 0;
    return 0;
  }
  return 1;
}

int qxFetchStop() {
  FetchState& s = State();
  s.play = 0;
  FetchSoundOps ops;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    ops = s.ops;
  }
  SoundsOff(ops);
  qxWindowCloseByTitle(u"Windows Media", 1);
  return 1;
}

void qxFetchShutdown() {
  qxFetchStop();
  FetchState& s = State();
  s.abort = 1;
  os::Handle thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Closing the session aborts a download in progress; the thread then ends soon.
    if (s.session && os::InternetCloseHandle(s.session)) s.session = nullptr;
    thread = s.thread;
    s.thread = nullptr;
  }
  // Its end for the system too, so nothing of the thread outlives the shutdown; one that does
  // not end within the bound is let go (the system ends it on its own).
  if (thread) {
    os::WaitForThreadEnd(thread, kEndWaitMs);
    os::CloseHandle(thread);
  }
  std::lock_guard<std::mutex> hold(s.lock);
  for (char16_t* p : s.notices) delete[] p;
  s.notices.clear();
  s.abort = 0;
}

int qxFetchBusy() { return State().busy.load(); }

void qxFetchSetMaxTime(uint32_t ms) { State().max_ms = ms != 0 ? ms : QX_FETCH_MAX_MS; }

int qxFetchNoticeRelease(os::LPARAM path) {
  FetchState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  for (auto it = s.notices.begin(); it != s.notices.end(); ++it) {
    if (reinterpret_cast<os::LPARAM>(*it) != path) continue;
    delete[] *it;
    s.notices.erase(it);
    return 1;
  }
  return 0;
}

int qxFetchNoticeTake(os::LPARAM path, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = 0;
  FetchState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  for (auto it = s.notices.begin(); it != s.notices.end(); ++it) {
    if (reinterpret_cast<os::LPARAM>(*it) != path) continue;
    size_t n = 0;
    for (; n + 1 < capacity && (*it)[n] != 0; ++n) out[n] = (*it)[n];
    out[n] = 0;
    delete[] *it;
    s.notices.erase(it);
    return 1;
  }
  return 0;
}

int qxWindowCloseByTitle(const char16_t* title, int send) {
  if (!title) return 0;
  os::HWND window = os::FindWindow(nullptr, title);
  if (!window) return 0;
  if (send) os::SendMessage(window, os::WM_CLOSE, 0, 0);
  else os::PostMessage(window, os::WM_CLOSE, 0, 0);
  return 1;
}
