// URL fetch against a local HTTP server: statuses, content types, bodies of each kind,
// the connection callback, refused schemes, an unreachable server, and an endless reply
// aborted by closing the session from another thread, and replies trickled a byte a second
// ended by the session's total time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os/net/http.h"
#include "os/kernel/text.h"
#include "tests/support/http_server.h"

using namespace os;

namespace {

// Atomics keep these values sound whichever thread the status callback runs on.
std::atomic<int> g_connected{0};
std::atomic<DWORD> g_read_size{0};

// Only connections opened with context 123, the value Fetch passes, are counted. The buffer size
// is queried from inside the callback, so the handle must already answer queries at that moment.
void OnStatus(HINTERNET handle, uintptr_t context, DWORD status, void*, DWORD) {
  if (status != INTERNET_STATUS_CONNECTED_TO_SERVER || context != 123) return;
  ++g_connected;
  DWORD size = 0, length = sizeof size;
  if (InternetQueryOption(handle, INTERNET_OPTION_READ_BUFFER_SIZE, &size, &length)) g_read_size = size;
}

// The defaults are what a failed open returns: status 0, no type, no bytes and read_ok false.
struct Reply {
  DWORD status = 0;
  std::u16string type;
  size_t bytes = 0;
  bool read_ok = false;
};

// Opens the URL, reads the status and type, then drains the body. The request is closed here on
// every path that opened it, while the session stays with the caller.
Reply Fetch(HINTERNET session, const std::string& url) {
  Reply r;
  HINTERNET request = InternetOpenUrl(session, Widen(url).c_str(), nullptr, 0, 0, 123);
  if (!request) return r;
  DWORD length = sizeof r.status;
  HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &r.status, &length, nullptr);
  DWORD need = 0;
  // With no buffer the query must fail and report the size needed in bytes. Halving it gives
  // UTF-16 units, and one zeroed unit more guarantees a terminator: 22 bytes make a vector of 12.
  EXPECT_FALSE(HttpQueryInfo(request, HTTP_QUERY_CONTENT_TYPE, nullptr, &need, nullptr));
  if (need) {
    std::vector<char16_t> text(need / 2 + 1);
    DWORD room = need;
    if (HttpQueryInfo(request, HTTP_QUERY_CONTENT_TYPE, text.data(), &room, nullptr)) r.type = text.data();
  }
  std::vector<uint8_t> buffer(777);  // an odd size, so reads end inside chunks
  // The bound keeps a reply that never ends from hanging the test. A successful read of 0 bytes is
  // the normal end and leaves read_ok true; a failed read leaves it false.
  for (int guard = 0; guard < 100000; ++guard) {
    DWORD got = 0;
    r.read_ok = InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
    if (!r.read_ok || got == 0) break;
    r.bytes += got;
  }
  EXPECT_TRUE(InternetCloseHandle(request));
  return r;
}

class Http : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a server.
  void SetUp() override { ASSERT_TRUE(server_.Start()) << "the HTTP test server did not start"; }
  MediaHttpServer server_;
};

TEST_F(Http, RepliesOfEachKind) {
  INTERNET_VERSION_INFO v{};
  DWORD length = sizeof v;
  ASSERT_TRUE(InternetQueryOption(nullptr, INTERNET_OPTION_VERSION, &v, &length));
  HINTERNET session = InternetOpen(u"ZenvaroFetch", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // The call returns the callback set before, and a new session has none.
  EXPECT_EQ(InternetSetStatusCallback(session, OnStatus), nullptr);
  struct Case {
    const char* path;
    DWORD status;
    const char16_t* type;
    size_t bytes;
  };
  // A 404 still opens and its 59 byte page is read like any other body. The redirect must be
  // followed, since the final 200 and the picture's 3000 bytes are expected.
  const Case cases[] = {
      {"/pic.jpg", 200, u"image/jpeg", 3000},   {"/pic.png", 200, u"image/png", 1500},
      {"/ring.wav", 200, u"audio/wav", 20000},  {"/missing.wav", 404, u"text/html", 59},
      {"/chunked.jpg", 200, u"image/jpeg", 5000}, {"/redirect.jpg", 200, u"image/jpeg", 3000},
      {"/slow.wav", 200, u"audio/wav", 2000},   {"/empty.jpg", 200, u"image/jpeg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_connected = 0;
    Reply r = Fetch(session, server_.base() + c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_TRUE(r.read_ok);
    // At least one rather than exactly one, because a single fetch may connect more than once.
    EXPECT_GE(g_connected.load(), 1);
    EXPECT_EQ(g_read_size.load(), 8192u);
  }
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetCloseHandle(session));
}

TEST_F(Http, RefusedAndUnreachable) {
  HINTERNET session = InternetOpen(u"ZenvaroFetch", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  struct Case {
    std::string url;
    DWORD error;
  };
  // The port 1 case relies on nothing listening there on the local machine.
  const Case cases[] = {
      {"ftp://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"file:///etc/passwd", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"http://127.0.0.1:1/x.jpg", ERROR_INTERNET_CANNOT_CONNECT},
      {"not a url at all", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(InternetOpenUrl(session, Widen(c.url).c_str(), nullptr, 0, 0, 1), nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }
  EXPECT_EQ(InternetOpenUrl(session, u"", nullptr, 0, 0, 1), nullptr);
  EXPECT_EQ(InternetOpenUrl(nullptr, u"http://127.0.0.1/", nullptr, 0, 0, 1), nullptr);
  InternetCloseHandle(session);
}

TEST_F(Http, ClosingTheSessionAbortsAnEndlessReply) {
  HINTERNET session = InternetOpen(u"ZenvaroFetch", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0);
  HINTERNET request =
      InternetOpenUrl(session, Widen(server_.base() + "/endless.jpg").c_str(), nullptr, 0, 0, 1);
  ASSERT_NE(request, nullptr);
  std::atomic<size_t> total{0};
  std::atomic<bool> failed{false};
  // The reader stays in its loop while the main thread closes the session under it. It reports
  // through atomics, and only a failed read sets failed; a normal end of the reply would leave it
  // false.
  std::thread reader([&] {
    std::vector<uint8_t> buffer(8192);
    for (int guard = 0; guard < 10000000; ++guard) {
      DWORD got = 0;
      if (!InternetReadFile(request, buffer.data(), 8192, &got)) {
        failed = true;
        return;
      }
      if (got == 0) return;
      total += got;
    }
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until 4194304 bytes, at least 512 full reads, have come through, so the close hits a
  // transfer well under way. The deadline turns a stalled server into a failed check instead of a
  // hang.
  while (total < (4u << 20) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(total.load(), 4u << 20);
  auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(InternetCloseHandle(session));
  // The join comes before the request is closed, as the reader uses that handle and the locals it
  // captured by reference.
  reader.join();
  EXPECT_TRUE(failed.load());
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
  // The request handle outlives its session and still has to be closed on its own.
  EXPECT_TRUE(InternetCloseHandle(request));
}

TEST_F(Http, TrickledRepliesEndAtTheSessionsTotalTime) {
  HINTERNET session = InternetOpen(u"ZenvaroFetch", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  const DWORD total_ms = 2000;
  // Set before any request is opened, because the limit is taken on the session and not on a
  // request.
  ASSERT_TRUE(InternetSetOption(session, INTERNET_OPTION_TOTAL_TIMEOUT, &total_ms, sizeof total_ms));
  struct Case {
    const char* path;
    bool headers_arrive;  // else the headers themselves trickle and the open fails
  };
  const Case cases[] = {{"/trickle.wav", true}, {"/trickle-head.wav", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = std::chrono::steady_clock::now();
    HINTERNET request = InternetOpenUrl(session, Widen(server_.base() + c.path).c_str(), nullptr, 0, 0, 1);
    // Taken at once, before later calls can replace it. It matters when the open itself failed;
    // otherwise the failed read below overwrites it.
    DWORD error = GetLastError();
    size_t bytes = 0;
    bool read_failed = false;
    if (request) {
      std::vector<uint8_t> buffer(8192);
      for (int guard = 0; guard < 100000; ++guard) {
        DWORD got = 0;
        if (!InternetReadFile(request, buffer.data(), 8192, &got)) {
          read_failed = true;
          error = GetLastError();
          break;
        }
        if (got == 0) break;
        bytes += got;
      }
      EXPECT_TRUE(InternetCloseHandle(request));
    }
    // Measured from before the open, so the time spent waiting for headers counts too. The lower
    // bound of 1900 leaves 100 ms of slack under the 2000 ms limit.
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
    EXPECT_EQ(request != nullptr, c.headers_arrive);
    if (request) {
      EXPECT_TRUE(read_failed) << bytes << " bytes read, then the reply ended";
    }
    EXPECT_EQ(error, ERROR_INTERNET_TIMEOUT);
    // Ended by the total bound: not before it, and well before the 30 s low-speed rule.
    EXPECT_GE(took.count(), 1900) << "ended after " << took.count() << " ms";
    EXPECT_LT(took.count(), 20000) << "ended after " << took.count() << " ms";
    // At a byte a second only a few bytes fit into two seconds, and a failed open leaves the count
    // at 0.
    EXPECT_LT(bytes, 100u);
  }
  EXPECT_TRUE(InternetCloseHandle(session));
}

TEST_F(Http, TotalTimeIsSetOnASessionOnly) {
  HINTERNET session = InternetOpen(u"ZenvaroFetch", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  const DWORD zero = 0, some = 1000;
  EXPECT_FALSE(InternetSetOption(session, INTERNET_OPTION_TOTAL_TIMEOUT, &zero, sizeof zero));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The value is valid but 2 bytes is too short for a DWORD, so the length alone must cause the
  // refusal.
  EXPECT_FALSE(InternetSetOption(session, INTERNET_OPTION_TOTAL_TIMEOUT, &some, 2));
  EXPECT_FALSE(InternetSetOption(session, INTERNET_OPTION_TOTAL_TIMEOUT, nullptr, sizeof some));
  // This option can be queried, as the status callback does, but not set.
  EXPECT_FALSE(InternetSetOption(session, INTERNET_OPTION_READ_BUFFER_SIZE, &some, sizeof some));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HINTERNET request = InternetOpenUrl(session, Widen(server_.base() + "/pic.jpg").c_str(), nullptr, 0, 0, 1);
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(InternetSetOption(request, INTERNET_OPTION_TOTAL_TIMEOUT, &some, sizeof some));
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_TRUE(InternetCloseHandle(request));
  // The same value and length refused on the request are accepted on the session, so it was the
  // kind of handle that mattered.
  EXPECT_TRUE(InternetSetOption(session, INTERNET_OPTION_TOTAL_TIMEOUT, &some, sizeof some));
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetSetOption(session, INTERNET_OPTION_TOTAL_TIMEOUT, &some, sizeof some));
}

}  // namespace
