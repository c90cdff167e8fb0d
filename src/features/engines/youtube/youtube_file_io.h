#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <cstddef>
#include <filesystem>
#include <optional>

#include <sys/types.h>

// Plain POSIX file steps shared by the recovery files: bounded reads that never follow a link,
// flushed writes, and renames that leave either the old or the new file.
namespace app::engines::youtube_files {

std::filesystem::path toPath(const QString& path);
QString fromPath(const std::filesystem::path& path);

// read(2) retried while interrupted: the count, 0 at the end, or -1 with errno set.
ssize_t readSome(int fd, char* buffer, std::size_t size);

// Reads until `size` bytes or the end: how many bytes arrived, or -1 on an error.
ssize_t readUpTo(int fd, char* buffer, std::size_t size);

// Writes every byte; 0, or the errno of the failure (EIO when the system wrote nothing).
int writeAll(int fd, const char* data, std::size_t size);

// Copies the rest of `in` to `out`; 0, or the errno of the failure.
int copyAll(int in, int out);

// A whole regular file of 1 to `maxBytes` bytes, opened without following a link; nothing
// otherwise. Meant for small files: the buffer takes `maxBytes` at once.
std::optional<QByteArray> readRegularFile(const char* path, qint64 maxBytes);

// Creates `path` (never over an existing name, never through a link) with `bytes`, flushed to
// disk; on failure nothing stays under that name.
bool createFlushed(const char* path, QByteArrayView bytes);

// Replaces `path` whole through a unique temporary file beside it, then flushes its folder.
bool replaceAtomically(const QString& path, QByteArrayView bytes);

// Makes a rename or removal inside `directory` durable; best effort.
void syncDirectory(const char* directory);

}  // namespace app::engines::youtube_files
