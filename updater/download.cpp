// One download of the updater: the URL's body into a file, with the progress bar.
#include <algorithm>
#include <vector>

#include "os/kernel/core.h"
#include "os/net/http.h"
#include "platform/files.h"
#include "updater/updater.h"

namespace {

// Read size before the session's first connection has reported its buffer size.
constexpr uint32_t kDefaultChunk = 4096;
constexpr uint32_t kMaxChunk = 1u << 20;

bool ReplyIsSuccess(os::HINTERNET request) {
  os::DWORD code = 0;
  os::DWORD length = sizeof code;
  if (!os::HttpQueryInfo(request, os::HTTP_QUERY_STATUS_CODE | os::HTTP_QUERY_FLAG_NUMBER, &code, &length,
                         nullptr))
    return false;
  return code >= 200 && code <= 299;
}

}  // namespace

int qxUpdDownload(const char16_t* url, const char16_t* target, uint32_t size, uint64_t max_bytes,
                  uint32_t max_ms, const char16_t* status) {
  qxUpdSetStatus(status);
  qxUpdSetProgress(0);
  const uint32_t started = os::GetTickCount();

  // The whole transfer, the wait for the reply's headers included, ends within max_ms: the
  // check in the read loop below cannot end a server trickling the headers themselves.
  const os::DWORD total_ms = max_ms;
  os::HINTERNET request =
      os::InternetSetOption(g_upd.session, os::INTERNET_OPTION_TOTAL_TIMEOUT, &total_ms, sizeof total_ms)
          ? os::InternetOpenUrl(g_upd.session, url, nullptr, 0,
                                os::INTERNET_FLAG_RELOAD | os::INTERNET_FLAG_NO_CACHE_WRITE, 123)
          : nullptr;
  if (request == nullptr) {
    qxUpdSetStatus(QX_UPD_TEXT_ERROR);
    qxUpdSetProgress(0);
    return 1;
  }
  // A reply that is not the file (404 and its page, a server error) is never stored.
  bool ok = ReplyIsSuccess(request);
  bool too_large = false;
  QxFileHandle file = QX_INVALID_FILE;
  if (ok) ok = qxFileOpen(&file, target, 0, 0) != 0;

  if (ok) {
    uint32_t total = size;
    if (total == 0) {
      os::DWORD available = 0;
      if (os::InternetQueryDataAvailable(request, &available, 0, 0)) total = available;
    }
    uint32_t chunk = g_upd.chunk.load();
    if (chunk == 0) chunk = kDefaultChunk;
    chunk = std::min(chunk, kMaxChunk);
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk) + 16, 0);
    uint64_t count = 0;
    for (;;) {
      os::DWORD read = 0;
      if (!os::InternetReadFile(request, buffer.data(), chunk, &read)) {
        ok = false;
        break;
      }
      if (read == 0) break;
      count += read;
      too_large = count > max_bytes;
      if (too_large || os::GetTickCount() - started > max_ms) {
        ok = false;
        break;
      }
      if (!qxFileWrite(file, buffer.data(), read)) {
        ok = false;
        break;
      }
      if (total != 0) qxUpdSetProgress(static_cast<uint32_t>(std::min<uint64_t>(count * 100 / total, 100)));
    }
  }
  if (file != QX_INVALID_FILE) qxFileClose(&file, 0);
  if (!os::InternetCloseHandle(request)) ok = false;
  // A partial file is never left where a later step could take it for the whole one.
  if (!ok) qxFileDelete(target);

  qxUpdSetStatus(ok ? QX_UPD_TEXT_DONE : QX_UPD_TEXT_ERROR);
  qxUpdSetProgress(0);
  return ok ? 0 : too_large ? 2 : 1;
}
