#pragma once

// The Library Root fixture for the file services (media moves, imports, folder deletion): media
// items without a download over real files, a folder on another file system (/dev/shm), and copy
// steps that break the way a full disk or a file still being written does.

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "features/library/data/library_file_transfer.h"
#include "features/library/data/library_repository_test_support.h"
#include "features/library/public/domain/library_collection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QUuid>

#include <cerrno>

namespace app::testing {

class LibraryFileServicesTest : public LibraryRepositoryTest {
 protected:
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    QDir().mkpath(root_);
    otherVolume_ = QStringLiteral("/dev/shm/tarnu-library-files-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    if (!QDir().mkpath(otherVolume_)) otherVolume_.clear();
  }

  void TearDown() override {
    if (!otherVolume_.isEmpty()) QDir(otherVolume_).removeRecursively();
    LibraryRepositoryTest::TearDown();
  }

  static QString writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
  }

  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  static QString sha256Of(const QString& path) {
    return QString::fromLatin1(QCryptographicHash::hash(bytesOf(path), QCryptographicHash::Sha256).toHex());
  }

  // A media item without a download, with its asset row, over a real file.
  library::LibraryMediaItem mediaFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    writeBytes(QDir(folder).filePath(name), bytes);
    library::LibraryMediaItem item;
    item.id = QStringLiteral("media_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.fileName = name;
    item.path = folder;
    item.sizeBytes = bytes.size();
    exec(QStringLiteral("INSERT INTO media_items (id) VALUES (?)"), database::sqlArgs(item.id));
    exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, size_bytes) VALUES (?, ?, ?, "
                        "?, ?)"),
         database::sqlArgs(QStringLiteral("asset_") + item.id, item.id, folder, name, qint64(bytes.size())));
    return item;
  }

  QString assetOf(const QString& mediaItemId) {
    return text(QStringLiteral("SELECT path || '/' || filename FROM physical_assets WHERE media_item_id = ?"),
                database::sqlArgs(mediaItemId));
  }

  QString assignmentOf(const QString& mediaItemId) {
    return text(QStringLiteral("SELECT collection_id FROM library_collection_assignments WHERE media_item_id = ?"),
                database::sqlArgs(mediaItemId));
  }

  // Every entry (hidden ones too) whose name starts with ".pelmor-" below the folders.
  static QStringList workFilesBelow(const QStringList& folders) {
    QStringList found;
    for (const QString& folder : folders) {
      QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(QStringLiteral(".pelmor-"))) found << path;
      }
    }
    return found;
  }

  // The file layer's copy, after which the source has grown: a file still being written.
  static library::LibraryCopyStep copyWhileSourceGrows() {
    return [](const QString& source, const QString& target) {
      core::Result<void> copied = library::defaultLibraryCopyStep()(source, target);
      QFile file(source);
      if (file.open(QIODevice::Append)) file.write("more bytes arrived");
      return copied;
    };
  }

  // Half the bytes reach the work file, then the volume is full.
  static library::LibraryCopyStep copyUntilDiskFull() {
    return [](const QString& source, const QString& target) {
      QFile in(source);
      QFile out(target);
      if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::NewOnly)) out.write(in.read(in.size() / 2));
      return core::Result<void>::failure(
          core::FileSystemException(QStringLiteral("Cannot write file"), target, core::OsError::fromErrno(ENOSPC)));
    };
  }

  template <typename T>
  static int errnoOf(const core::Result<T>& result) {
    const auto* error = dynamic_cast<const core::FileSystemException*>(result.exceptionOrNull().get());
    return error ? error->errorCode() : 0;
  }

  QString otherVolume_;
};

}  // namespace app::testing
