// URL fetch over libcurl's multi interface, driven on the caller's thread.
//
// libcurl is bound by name when the first session opens, not linked: a phone that never
// fetches anything does not carry the library and the thirty others it brings (about 6 MB
// resident at idle).
#include "os/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "os/kernel/system_library.h"
#include "os/kernel/number.h"
#include "os/kernel/text.h"

namespace os {
namespace {

// Fetches URLs for callers who hold opaque handles, each an id in one locked table of sessions and
// requests. Opening a URL sets up a libcurl transfer and runs it until body bytes arrive or it
// ends; later read and availability calls push it on from the calling thread, so no transfer
// advances between calls. Body bytes pass from OnBody into the request's buffer, which pauses curl
// when full, and reads drain it. A session must be opened first, as its requests share its state,
// and closing it cancels their transfers. Failures return null or false and leave a code with
// SetLastError.
constexpr DWORD kInsufficientBuffer = 122;
constexpr DWORD kInvalidHandle = 6;
// Only reported by InternetQueryOption; InternetReadFile accepts other sizes.
constexpr DWORD kReadBufferSize = 8192;
// Most unread body, in bytes, that OnBody adds to before it pauses (1,048,576). Half of it is the
// mark for resuming and a quarter the mark for trimming what was read.
constexpr size_t kAheadLimit = 1u << 20;
constexpr long kConnectTimeoutS = 10;
// Together with the limit of 1 byte a second set in InternetOpenUrl, a transfer slower than that
// for 30 seconds is ended.
constexpr long kLowSpeedTimeS = 30;

// The libcurl functions used here, bound by name.
struct CurlApi {
  // The types come from curl's own header, so a call through a pointer is checked against the real
  // signature. easy_setopt and easy_getinfo are variadic, and there the caller must pass the exact
  // type.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_pause) easy_pause;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
};

// The bound library, loaded and initialised once; null when it is missing, lacks one of the
// functions or does not start. Every handle below exists only once it is bound.
const CurlApi* Curl() {
  // The static's initialisation runs once even when threads race for it. A failure is remembered
  // as well: later calls get null without trying again.
  static const CurlApi* api = []() -> const CurlApi* {
    static CurlApi a{};
    SystemLibrary lib;
    // The result can be ignored, because without a library Bind marks the binding incomplete and
    // Finish then returns false.
    lib.Open({"libcurl.so.4"});
    lib.Bind(a.global_init, "curl_global_init");
    lib.Bind(a.easy_init, "curl_easy_init");
    lib.Bind(a.easy_cleanup, "curl_easy_cleanup");
    lib.Bind(a.easy_setopt, "curl_easy_setopt");
    lib.Bind(a.easy_getinfo, "curl_easy_getinfo");
    lib.Bind(a.easy_pause, "curl_easy_pause");
    lib.Bind(a.multi_init, "curl_multi_init");
    lib.Bind(a.multi_cleanup, "curl_multi_cleanup");
    lib.Bind(a.multi_add_handle, "curl_multi_add_handle");
    lib.Bind(a.multi_remove_handle, "curl_multi_remove_handle");
    lib.Bind(a.multi_perform, "curl_multi_perform");
    lib.Bind(a.multi_poll, "curl_multi_poll");
    lib.Bind(a.multi_info_read, "curl_multi_info_read");
    if (!lib.Finish()) return nullptr;
    // Once initialised the library stays loaded, its global state with it.
    if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    // a is static, so the pointer outlives the lambda. lib has no destructor that unloads, so the
    // functions stay valid after it goes out of scope.
    return &a;
  }();
  return api;
}

// State shared by a session and its requests. The fields are atomic because one thread may change
// the callback, set the time limit or close the session while another is driving a transfer.
struct Session {
  std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
  std::atomic<bool> closed{false};
  std::atomic<DWORD> total_ms{INTERNET_DEFAULT_TOTAL_TIMEOUT_MS};
};

// One transfer with its own multi handle. The table's lock covers finding a request, not using it,
// so calls on the same request must not overlap.
struct Request {
  // Keeps the session's state alive after its handle is closed, since the curl callbacks read it
  // through this pointer.
  std::shared_ptr<Session> session;
  HINTERNET self = nullptr;
  uintptr_t context = 0;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string body;  // received, not yet read
  // Start of the unread part of body. Moving it forward avoids shifting the buffer on every read;
  // it never exceeds body.size().
  size_t read_at = 0;
  bool paused = false;
  bool headers_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool connected = false;
  ~Request() {
    // libcurl wants the easy handle taken out of the multi handle before either is cleaned up. The
    // null tests cover a request whose set-up failed half way.
    if (multi && easy) Curl()->multi_remove_handle(multi, easy);
    if (easy) Curl()->easy_cleanup(easy);
    if (multi) Curl()->multi_cleanup(multi);
  }
  size_t Buffered() const { return body.size() - read_at; }
};

struct Handles {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<Session>> sessions;
  std::map<uintptr_t, std::shared_ptr<Request>> requests;
  // Sessions and requests draw from the same counter, so an id never names both. Ids are numbers,
  // not addresses: a stale handle is simply not found.
  uintptr_t next = 0x2000;
};
Handles& Table() {
  // Never deleted, so the table can still be used while other statics are being destroyed at exit.
  static Handles* table = new Handles();
  return *table;
}

// Returns a shared pointer taken under the lock, so the session survives a close by another thread
// while the caller uses it. FindRequest works the same way.
std::shared_ptr<Session> FindSession(HINTERNET h) {
  Handles& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.sessions.find(reinterpret_cast<uintptr_t>(h));
  return it == t.sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Request> FindRequest(HINTERNET h) {
  Handles& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.requests.find(reinterpret_cast<uintptr_t>(h));
  return it == t.requests.end() ? nullptr : it->second;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  // Keep the buffer bounded: curl hands the same bytes again once unpaused.
  if (r->Buffered() + n > kAheadLimit && r->Buffered() > 0) {
    // Step reads this flag to decide when to resume. The test above also requires unread bytes, so
    // an empty buffer accepts a block of whatever size and the transfer cannot stall on one larger
    // than the limit.
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Everything was read, so the space is reused from the start instead of growing behind consumed
  // bytes.
  if (r->read_at > 0 && r->read_at == r->body.size()) {
    r->body.clear();
    r->read_at = 0;
  }
  r->body.append(data, n);
  r->headers_done = true;
  return n;
}

// Curl calls this once a connection is ready and before the request is sent. It runs inside Step,
// on the thread that made the fetch or read call, so a slow status callback holds up that call.
int OnConnected(void* user, char* server_ip, char*, int, int) {
  auto* r = static_cast<Request*>(user);
  r->connected = true;
  INTERNET_STATUS_CALLBACK cb = r->session->callback.load();
  if (cb) cb(r->self, r->context, INTERNET_STATUS_CONNECTED_TO_SERVER, server_ip,
             static_cast<DWORD>(std::strlen(server_ip) + 1));
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* r = static_cast<Request*>(user);
  // This is how closing a session reaches a running transfer: curl ends it with
  // CURLE_ABORTED_BY_CALLBACK, which ErrorOf reports as cancelled.
  return r->session->closed.load() ? 1 : 0;  // non-zero aborts the transfer
}

DWORD ErrorOf(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    // Everything else, such as a failed TLS handshake or too many redirects, is reported as an
    // aborted connection.
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

// Drives the transfer once: waits up to wait_ms for the socket, then lets curl work.
void Step(Request& r, int wait_ms) {
  if (r.done) return;
  // Resuming at half the limit rather than just below it avoids pausing and resuming again for
  // each small read.
  if (r.paused && r.Buffered() < kAheadLimit / 2) {
    // Cleared before the call, because curl may deliver the held bytes from inside it and OnBody
    // may then pause again.
    r.paused = false;
    Curl()->easy_pause(r.easy, CURLPAUSE_CONT);
  }
  int running = 0;
  Curl()->multi_perform(r.multi, &running);
  // A paused transfer waits for the reader, not for the socket, so polling would only lose time.
  if (running && !r.paused) {
    Curl()->multi_poll(r.multi, nullptr, 0, wait_ms, nullptr);
    Curl()->multi_perform(r.multi, &running);
  }
  int left = 0;
  // The end of a transfer, good or bad, is learnt only from these messages. headers_done is set
  // here too, since a reply without a body never reaches OnBody.
  while (CURLMsg* m = Curl()->multi_info_read(r.multi, &left)) {
    if (m->msg == CURLMSG_DONE) {
      r.done = true;
      r.result = m->data.result;
      r.headers_done = true;
    }
  }
}

// Drives until the condition holds or the transfer ends; bounded by curl's own limits
// (connect, low-speed and total time-outs) and by a count of steps.
template <typename Until>
void Drive(Request& r, Until until) {
  // The condition is tested before the first step, so bytes already buffered are returned without
  // touching the network.
  for (int guard = 0; guard < 200000 && !r.done && !until(); ++guard) Step(r, 100);
}

}  // namespace

HINTERNET InternetOpen(const char16_t*, DWORD, const char16_t*, const char16_t*, DWORD) {
  // The library is bound here, so code that holds a session handle can call Curl() without a null
  // test.
  if (Curl() == nullptr) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  Handles& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t id = t.next;
  t.next += 4;
  t.sessions.emplace(id, std::make_shared<Session>());
  return reinterpret_cast<HINTERNET>(id);
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET session, INTERNET_STATUS_CALLBACK callback) {
  std::shared_ptr<Session> s = FindSession(session);
  if (!s) {
    SetLastError(kInvalidHandle);
    return nullptr;
  }
  // Returns the callback that was set before, which is null the first time; null alone therefore
  // does not mean failure.
  return s->callback.exchange(callback);
}

HINTERNET InternetOpenUrl(HINTERNET session, const char16_t* url, const char16_t*, DWORD, DWORD,
                          uintptr_t context) {
  std::shared_ptr<Session> s = FindSession(session);
  if (!s || s->closed) {
    SetLastError(kInvalidHandle);
    return nullptr;
  }
  if (!url || !*url) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  std::string text = Narrow(url);
  auto r = std::make_shared<Request>();
  r->session = s;
  r->context = context;
  r->easy = Curl()->easy_init();
  r->multi = Curl()->multi_init();
  // Either handle may exist without the other; the destructor frees whichever does when r goes out
  // of scope.
  if (!r->easy || !r->multi) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  {
    // Registered before the transfer starts, so the handle given to the status callback is already
    // one that the other functions can find.
    Handles& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    uintptr_t id = t.next;
    t.next += 4;
    r->self = reinterpret_cast<HINTERNET>(id);
    t.requests.emplace(id, r);
  }
  CURL* e = r->easy;
  // Curl keeps its own copy of the string, so text may end with this function while the transfer
  // goes on.
  Curl()->easy_setopt(e, CURLOPT_URL, text.c_str());
  Curl()->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are limited as well, so a reply cannot send the fetch on to a file: or ftp: address.
  Curl()->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Numeric options are read as long from a variadic call, hence the L suffixes and the long
  // constants.
  Curl()->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  Curl()->easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  Curl()->easy_setopt(e, CURLOPT_PROXY, "");
  // Keeps curl from using signals for its time-outs, which matters in a process with several
  // threads.
  Curl()->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  Curl()->easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  Curl()->easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl()->easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
  // The low-speed rule alone lets a server that trickles a byte a second hold the request
  // for ever; the total bound ends it whatever the pace.
  Curl()->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(s->total_ms.load()));
  Curl()->easy_setopt(e, CURLOPT_USERAGENT, "ZenvaroFetch");
  // A site whose certificate is signed by a private authority names it here; the
  // certificate and host name are verified either way.
  if (const char* ca = std::getenv("DUVRA_CA_FILE"); ca != nullptr && *ca != 0)
    Curl()->easy_setopt(e, CURLOPT_CAINFO, ca);
  Curl()->easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  // Curl holds plain pointers to the request. They stay valid because the request owns the easy
  // handle and cleans it up in its destructor.
  Curl()->easy_setopt(e, CURLOPT_WRITEDATA, r.get());
  Curl()->easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected);
  Curl()->easy_setopt(e, CURLOPT_PREREQDATA, r.get());
  Curl()->easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  Curl()->easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  Curl()->easy_setopt(e, CURLOPT_XFERINFODATA, r.get());
  Curl()->multi_add_handle(r->multi, e);
  // Until the headers of the final reply are in: the first body byte or the end.
  Drive(*r, [&] { return r->headers_done; });
  long status = 0;
  Curl()->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // Only a fetch without an HTTP status fails here. A 404 still gives a handle, and a transfer
  // that broke after its status line reports its error from the read calls.
  if (status == 0 && r->done && r->result != CURLE_OK) {
    DWORD error = ErrorOf(r->result);
    InternetCloseHandle(r->self);
    // Set after the close, which stores an error of its own if a status callback has already
    // closed the handle.
    SetLastError(error);
    return nullptr;
  }
  return r->self;
}

bool HttpQueryInfo(HINTERNET request, DWORD info_level, void* buffer, DWORD* length, DWORD*) {
  std::shared_ptr<Request> r = FindRequest(request);
  if (!r || !length) {
    SetLastError(kInvalidHandle);
    return false;
  }
  // The low 16 bits pick the header; the flag for a numeric answer lies above them and is tested
  // separately.
  DWORD level = info_level & 0xFFFF;
  bool number = (info_level & HTTP_QUERY_FLAG_NUMBER) != 0;
  std::string value;
  if (level == HTTP_QUERY_STATUS_CODE) {
    long status = 0;
    Curl()->easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
    value = std::to_string(status);
  } else if (level == HTTP_QUERY_CONTENT_TYPE) {
    const char* type = nullptr;
    Curl()->easy_getinfo(r->easy, CURLINFO_CONTENT_TYPE, &type);
    if (!type) {
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return false;
    }
    value = type;
  } else if (level == HTTP_QUERY_CONTENT_LENGTH) {
    curl_off_t size = -1;
    Curl()->easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    // Curl gives -1 when the size is not known, as with a chunked reply.
    if (size < 0) {
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return false;
    }
    value = std::to_string(size);
  } else {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  if (number) {
    if (!buffer || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(kInsufficientBuffer);
      return false;
    }
    // A header read as a number must be one that fits: "99999999999" is no 32-bit size.
    uint64_t parsed = 0;
    // Text that is not a number is refused the same way, so asking for the content type as a
    // number reports a missing header.
    if (!ParseDecimal(std::string_view(value), 0xFFFFFFFFu, &parsed)) {
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return false;
    }
    DWORD v = static_cast<DWORD>(parsed);
    std::memcpy(buffer, &v, sizeof v);
    *length = sizeof v;
    return true;
  }
  std::u16string wide = Widen(value);
  // Lengths are in bytes. A status of "200" needs 8 with its terminator, and that is what a too
  // small buffer is told; on success the length is 6, without the terminator.
  DWORD need = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
  if (!buffer || *length < need) {
    *length = need;
    SetLastError(kInsufficientBuffer);
    return false;
  }
  std::memcpy(buffer, wide.c_str(), need);
  *length = need - sizeof(char16_t);
  return true;
}

bool InternetQueryDataAvailable(HINTERNET request, DWORD* available, DWORD, uintptr_t) {
  std::shared_ptr<Request> r = FindRequest(request);
  if (!r) {
    SetLastError(kInvalidHandle);
    return false;
  }
  Drive(*r, [&] { return r->Buffered() > 0; });
  // Bytes that arrived before a failure are offered first; the error appears once the buffer is
  // empty. True with zero bytes available marks the end of a complete reply.
  if (r->Buffered() == 0 && r->done && r->result != CURLE_OK) {
    SetLastError(ErrorOf(r->result));
    return false;
  }
  if (available) *available = static_cast<DWORD>(std::min<size_t>(r->Buffered(), UINT32_MAX));
  return true;
}

bool InternetReadFile(HINTERNET request, void* buffer, DWORD size, DWORD* read) {
  std::shared_ptr<Request> r = FindRequest(request);
  if (!r || !read || (size && !buffer)) {
    SetLastError(kInvalidHandle);
    return false;
  }
  *read = 0;
  if (size == 0) return true;
  // Waits for some bytes, not for size of them. A read may return fewer than asked, so callers
  // repeat it until it gives zero.
  Drive(*r, [&] { return r->Buffered() > 0; });
  // Tested after the wait because the session may be closed during it. Bytes still in the buffer
  // are then withheld too.
  if (r->session->closed) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
  size_t n = std::min<size_t>(size, r->Buffered());
  if (n == 0) {
    if (r->done && r->result != CURLE_OK) {
      SetLastError(ErrorOf(r->result));
      return false;
    }
    return true;  // the end of the reply
  }
  std::memcpy(buffer, r->body.data() + r->read_at, n);
  r->read_at += n;
  // Erasing moves the unread rest to the front, so it is put off until 262,144 bytes have been
  // read.
  if (r->read_at >= kAheadLimit / 4) {  // drop what was read so the buffer stays small
    r->body.erase(0, r->read_at);
    r->read_at = 0;
  }
  *read = static_cast<DWORD>(n);
  return true;
}

bool InternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length) {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The version is answered without looking at the handle, so a null one will do; the buffer size
  // below needs a live session or request.
  if (option == INTERNET_OPTION_VERSION) {
    if (!buffer || *length < sizeof(INTERNET_VERSION_INFO)) {
      *length = sizeof(INTERNET_VERSION_INFO);
      SetLastError(kInsufficientBuffer);
      return false;
    }
    INTERNET_VERSION_INFO v{1, 2};
    std::memcpy(buffer, &v, sizeof v);
    *length = sizeof v;
    return true;
  }
  if (option == INTERNET_OPTION_READ_BUFFER_SIZE) {
    if (!FindRequest(handle) && !FindSession(handle)) {
      SetLastError(kInvalidHandle);
      return false;
    }
    if (!buffer || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(kInsufficientBuffer);
      return false;
    }
    DWORD v = kReadBufferSize;
    std::memcpy(buffer, &v, sizeof v);
    *length = sizeof v;
    return true;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

bool InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
  // The length must match exactly, because the value is copied out as one DWORD.
  if (option != INTERNET_OPTION_TOTAL_TIMEOUT || !buffer || length != sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::shared_ptr<Session> s = FindSession(handle);
  DWORD ms = 0;
  std::memcpy(&ms, buffer, sizeof ms);
  if (!s || ms == 0) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : kInvalidHandle);
    return false;
  }
  // InternetOpenUrl reads this once for each request, so requests already open keep the limit they
  // started with.
  s->total_ms = ms;
  return true;
}

bool InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Session> s;
  std::shared_ptr<Request> r;
  {
    // The entry leaves the table under the lock, but s and r outlive this block, so curl's
    // clean-up never runs while the lock is held.
    Handles& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    uintptr_t id = reinterpret_cast<uintptr_t>(handle);
    auto si = t.sessions.find(id);
    if (si != t.sessions.end()) {
      s = si->second;
      t.sessions.erase(si);
    }
    auto ri = t.requests.find(id);
    if (ri != t.requests.end()) {
      r = ri->second;
      t.requests.erase(ri);
    }
  }
  if (s) {
    // Requests of the session still in use fail from their next step on.
    s->closed = true;
    return true;
  }
  if (r) return true;  // freed when the last user lets go
  SetLastError(kInvalidHandle);
  return false;
}

}  // namespace os
