// File helpers over POSIX descriptors.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "os/kernel/paths.h"
#include "os/kernel/text.h"

// Opens, reads, writes, sizes and deletes files named by handheld paths, using POSIX calls. Each
// path is first mapped to a host path, and an empty mapping ends the call as a failure or a no-op.
// An open wraps the descriptor in a new QxFile, which reads and writes use until qxFileClose
// closes and frees it.
struct QxFile {
  int fd;
};

namespace {

std::string Mapped(const char16_t* path) {
  return path ? os::MapPath(os::WView(path)) : std::string();
}

// Null, left by a close, and QX_INVALID_FILE, left by a failed open, both count as not open.
bool Valid(QxFileHandle handle) { return handle && handle != QX_INVALID_FILE; }

}  // namespace

void qxFileDelete(const char16_t* path) {
  const std::string file = Mapped(path);
  struct stat st;
  // lstat looks at a link itself, so a link to a folder is unlinked while a real folder stays.
  if (file.empty() || ::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  ::unlink(file.c_str());
}

void qxFileRemove(const char16_t* path) { qxFileDelete(path); }

uint32_t qxFileSize(const char16_t* path) {
  const std::string file = Mapped(path);
  struct stat st;
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // Large sizes saturate instead of wrapping: exactly 4 GB would otherwise be cast to 0.
  if (st.st_size >= 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(st.st_size);
}

int qxFileExists(const char16_t* path) {
  const std::string file = Mapped(path);
  if (file.empty()) return 0;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int qxFileOpen(QxFileHandle* handle, const char16_t* path, int read, int append) {
  if (!handle) return 0;
  *handle = QX_INVALID_FILE;
  const std::string file = Mapped(path);
  if (file.empty()) return 0;
  int flags = O_CLOEXEC;
  if (read) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY | O_CREAT | O_DSYNC | (append ? O_APPEND : O_TRUNC);
  }
  const int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) return 0;
  *handle = new QxFile{fd};
  return 1;
}

int qxFileClose(QxFileHandle* handle, int no_flush) {
  if (!handle) return 1;
  if (Valid(*handle)) {
    if (!no_flush) ::fsync((*handle)->fd);
    ::close((*handle)->fd);
    delete *handle;
  }
  *handle = nullptr;
  return 1;
}

int qxFileWrite(QxFileHandle handle, const void* bytes, uint32_t count) {
  if (!Valid(handle) || (count && !bytes)) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t done = 0;
  // write may accept fewer bytes than asked, so the rest is sent from offset done; a count of 0
  // succeeds without a call.
  while (done < count) {
    const ssize_t n = ::write(handle->fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<uint32_t>(n);
  }
  return 1;
}

int qxFileRead(QxFileHandle handle, void* buffer, uint32_t* count) {
  if (!count) return 0;
  if (!Valid(handle) || (*count && !buffer)) {
    *count = 0;
    return 0;
  }
  const uint32_t want = *count;
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(handle->fd, p + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and an error both stop here; the caller sees only the short count.
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  *count = got;
  return got == want ? 1 : 0;
}
