// Small file operations on handheld paths (mapped under the device root).
#pragma once

#include <cstdint>

struct QxFile;
using QxFileHandle = QxFile*;
// The invalid-handle value a failed open leaves in the handle.
inline QxFileHandle const QX_INVALID_FILE = reinterpret_cast<QxFileHandle>(~uintptr_t{0});

// Deletes the file when one exists at the path; nothing otherwise (folders are left alone).
void qxFileDelete(const char16_t* path);
void qxFileRemove(const char16_t* path);
// Size in bytes; 0 for a missing file; 0xFFFFFFFF for 4 GB or more.
uint32_t qxFileSize(const char16_t* path);
// 1 when the file can be opened for reading, else 0 (also for a null path).
int qxFileExists(const char16_t* path);
// Read: existing files only. Write: created or truncated, or with `append` created or
// opened and positioned at the end; writes go through to the file. 1 when open, else 0
// with the handle set to QX_INVALID_FILE.
int qxFileOpen(QxFileHandle* handle, const char16_t* path, int read, int append);
// Flushes unless `no_flush`, closes a handle that is neither 0 nor invalid, sets it to 0; 1.
int qxFileClose(QxFileHandle* handle, int no_flush);
// 1 when all `count` bytes were written.
int qxFileWrite(QxFileHandle handle, const void* bytes, uint32_t count);
// Non-zero when `*count` bytes were read; else 0 with *count set to the bytes that arrived.
int qxFileRead(QxFileHandle handle, void* buffer, uint32_t* count);
