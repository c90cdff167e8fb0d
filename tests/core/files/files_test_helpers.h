/*
 * Reads, writes and inspects real disk entries for the tests. The inspecting helpers use lstat, so
 * they describe a link itself and not its target.
 */
#pragma once

// Small helpers shared by the file-layer tests.

#include "support/await_task.h"
#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QEventLoop>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::testing {

inline QByteArray readBytes(const QString& path) {
  QFile file(path);
  // The marker keeps an unreadable file apart from an empty one when contents are compared.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return file.readAll();
}

// Creates missing parent folders and replaces old content. A failed ASSERT returns from this
// helper alone; the calling test goes on.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

inline bool entryExists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

inline unsigned permissionBits(const QString& path) {
  struct stat info {};
  // This value lies outside the 07777 mask, so it can't equal real permission bits.
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 01000000;
  return info.st_mode & 07777;
}

// Sets the modification time of the entry itself (links not followed) to `age` before now.
inline void setAge(const QString& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // The access time is set to the same whole second.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path.toStdString();
}

inline bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace app::testing
