// URL fetch with status callbacks, in the shape the handheld's internet library offered:
// a session, a request opened on a URL (returning once the reply's headers are in), the
// reply's headers, reads of the body in pieces, and a status callback that hears when the
// connection to the server is made.
//
// Over libcurl (http and https only, at most 5 redirects within them, no proxy). HTTPS
// certificates are verified against the system's authorities, or against the file that
// $DUVRA_CA_FILE names when it is set. Calls are
// synchronous on the caller's thread; a request is used by one thread at a time. Closing
// the session from another thread aborts its requests: a read in progress fails soon after.
// Every wait is bounded: connecting takes at most 10 s, a reply that delivers less than
// one byte per second for 30 s fails, and a request fails ERROR_INTERNET_TIMEOUT once it
// has run for its session's total time (5 minutes unless the session was given another
// with INTERNET_OPTION_TOTAL_TIMEOUT), however steadily a server trickles bytes. The body
// is buffered at most 1 MiB ahead of the reader.
#pragma once

#include <cstdint>

#include "os/kernel/core.h"

namespace os {

using HINTERNET = void*;

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr DWORD INTERNET_FLAG_RAW_DATA = 0x40000000u;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;

// Status callback codes.
inline constexpr DWORD INTERNET_STATUS_RESOLVING_NAME = 10;
inline constexpr DWORD INTERNET_STATUS_NAME_RESOLVED = 11;
inline constexpr DWORD INTERNET_STATUS_CONNECTING_TO_SERVER = 20;
inline constexpr DWORD INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
inline constexpr DWORD INTERNET_STATUS_RESPONSE_RECEIVED = 41;
inline constexpr DWORD INTERNET_STATUS_HANDLE_CLOSING = 70;

// Options.
inline constexpr DWORD INTERNET_OPTION_READ_BUFFER_SIZE = 12;
inline constexpr DWORD INTERNET_OPTION_VERSION = 40;
// This layer's own option, with no counterpart in the handheld's library: the total time in
// milliseconds (a 32-bit number, not 0) that each request opened afterwards on the session
// may take, from its opening to the end of its reply.
inline constexpr DWORD INTERNET_OPTION_TOTAL_TIMEOUT = 0x10001;
inline constexpr DWORD INTERNET_DEFAULT_TOTAL_TIMEOUT_MS = 5 * 60 * 1000;

struct INTERNET_VERSION_INFO {
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
};

// Header queries.
inline constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

// Last errors.
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;

// Called on the thread that drives the request (inside InternetOpenUrl for the
// connection); info points at `length` bytes of status information (the server's address
// text for CONNECTED_TO_SERVER).
using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET handle, uintptr_t context, DWORD status,
                                          void* info, DWORD length);

HINTERNET InternetOpen(const char16_t* agent, DWORD access_type, const char16_t* proxy,
                       const char16_t* bypass, DWORD flags);
// Sets the session's status callback; returns the previous one.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET session, INTERNET_STATUS_CALLBACK callback);
// Opens the URL and waits for the reply's headers (any status: the caller checks it).
// Null with the last error when the URL is refused or the server cannot be reached.
HINTERNET InternetOpenUrl(HINTERNET session, const char16_t* url, const char16_t* headers,
                          DWORD headers_length, DWORD flags, uintptr_t context);
// Header queries of a request. Texts are wide and *length counts bytes; a buffer that is
// missing or too small gives ERROR_INSUFFICIENT_BUFFER (122) with the size needed (the
// terminator included). With HTTP_QUERY_FLAG_NUMBER a 32-bit number is written.
bool HttpQueryInfo(HINTERNET request, DWORD info_level, void* buffer, DWORD* length, DWORD* index);
// Waits until body bytes are buffered or the reply has ended; the count buffered.
bool InternetQueryDataAvailable(HINTERNET request, DWORD* available, DWORD flags, uintptr_t context);
// Reads up to `size` body bytes: true with *read 0 at the end of the reply; false when
// the transfer failed or was aborted.
bool InternetReadFile(HINTERNET request, void* buffer, DWORD size, DWORD* read);
// INTERNET_OPTION_VERSION without a handle; INTERNET_OPTION_READ_BUFFER_SIZE of a session
// or request.
bool InternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length);
// INTERNET_OPTION_TOTAL_TIMEOUT of a session (4 bytes); requests already open keep theirs.
// Another option or a 0 time: ERROR_INVALID_PARAMETER; a handle that is not a session:
// error 6 (invalid handle).
bool InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
bool InternetCloseHandle(HINTERNET handle);

}  // namespace os
