/*
 * Builds the layers that the repository tests stand on: the database fixture first, then a
 * datasource on that database, then a repository on that datasource. The helpers either lay out
 * state, writing files and rows directly, or read it back from disk and by SQL, so that results
 * are checked without asking the repository. The one that creates collections is the exception and
 * goes through the repository, which keeps folder and row in step.
 */
#pragma once

// A Library Root in a fresh folder over a real database file, with the repository on top and
// helpers that make completed downloads with real files.

#include "core/database/queries/media_queries.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/library_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::testing {

class LibraryRepositoryTest : public LibraryDatabaseTest {
 protected:
  void SetUp() override {
    LibraryDatabaseTest::SetUp();
    root_ = tempDir().filePath(QStringLiteral("Library"));
    source_ = std::make_unique<library::LibraryLocalDatasource>(*db_);
    makeRepository({});
  }

  // The repository was built on the datasource and the datasource on the database, so they are
  // released in reverse order, before the base class cleans up.
  void TearDown() override {
    repository_.reset();
    source_.reset();
    LibraryDatabaseTest::TearDown();
  }

  // Replaces the repository and leaves the datasource and the database alone, so collections and
  // downloads made earlier stay usable. The new object is built before the old one is destroyed.
  void makeRepository(library::LibraryRepositoryOptions options) {
    repository_ = std::make_unique<library::LibraryRepositoryImpl>(*source_, std::move(options));
  }

  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded,
  // the test goes on and an empty collection is returned.
  library::LibraryCollection create(const QString& name, std::optional<QString> parent = std::nullopt) {
    auto made = awaitTask(repository_->createCollection(root_, name, std::move(parent)));
    EXPECT_TRUE(made.isSuccess()) << made.toString().toStdString();
    return made.isSuccess() ? made.dataOrThrow() : library::LibraryCollection();
  }

  // A completed download whose file (with `bytes`) lies in `folder`, with its media identity.
  qint64 download(const QString& folder, const QString& fileName, const QByteArray& bytes = QByteArray("clip"),
                  const QString& status = QStringLiteral("completed"),
                  const QString& method = QStringLiteral("native")) {
    // Opening a file for writing does not create missing folders, so the folder has to come first.
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(fileName));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    return downloadRow(folder, fileName, status, method);
  }

  // Writes rows without touching the disk, for files that exist already or that should be absent.
  // The title is the file name without its last suffix, so "clip (1).mp4" gives "clip (1)".
  qint64 downloadRow(const QString& folder, const QString& fileName,
                     const QString& status = QStringLiteral("completed"),
                     const QString& method = QStringLiteral("native")) {
    auto inserted = awaitTask(
        db_->runInsert(database::SqlStatement(
                           QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, download_method, "
                                          "platform, title) VALUES ('https://media.test/v', ?, ?, ?, ?, 'generic', ?)"),
                           database::sqlArgs(fileName, folder, status, method, QFileInfo(fileName).completeBaseName())),
                       database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("downloads")))));
    EXPECT_TRUE(inserted.isSuccess()) << inserted.toString().toStdString();
    const qint64 id = inserted.dataOrNull().value_or(0);
    database::MediaQueries media(*db_);
    // The insert sets no media_item_id, yet assetPathOf joins on that column. The call is made for
    // this link; the id it returns is not needed.
    EXPECT_TRUE(awaitTask(media.mediaItemIdForDownload(id)).isSuccess());
    return id;
  }

  QString savePathOf(qint64 id) {
    return text(QStringLiteral("SELECT save_path FROM downloads WHERE id = ?"), database::sqlArgs(id));
  }
  QString fileNameOf(qint64 id) {
    return text(QStringLiteral("SELECT filename FROM downloads WHERE id = ?"), database::sqlArgs(id));
  }
  QString assetPathOf(qint64 id) {
    return text(QStringLiteral("SELECT a.path || '/' || a.filename FROM physical_assets a JOIN downloads d ON "
                               "d.media_item_id = a.media_item_id WHERE d.id = ?"),
                database::sqlArgs(id));
  }
  void conversionJob(const QString& id, const QString& inputPath, const QString& status,
                     std::optional<qint64> downloadId = std::nullopt) {
    exec(QStringLiteral("INSERT INTO conversion_jobs (id, input_path, input_filename, output_path, output_filename, "
                        "status, config_json, created_at, download_id) VALUES (?, ?, 'in', '/out/converted.mkv', "
                        "'converted.mkv', ?, '{}', 0, ?)"),
         database::sqlArgs(id, inputPath, status, database::SqlValue(downloadId)));
  }

  qint64 journalRows() { return count(QStringLiteral("SELECT COUNT(*) FROM library_file_operations")); }

  // Every folder below the root, relative to it, sorted.
  QStringList foldersOnDisk() {
    QStringList folders;
    // Hidden folders are listed too, so one left behind by an operation shows up as a difference
    // from the rows.
    QDirIterator it(root_, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) folders << QDir(root_).relativeFilePath(it.next());
    folders.sort();
    return folders;
  }

  // Every file below `folder` (hidden ones too), relative to it, sorted.
  static QStringList filesBelow(const QString& folder) {
    QStringList files;
    // A folder that does not exist gives an empty list, just like one without files.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
  }

  QString root_;
  // Members are destroyed in reverse order of declaration, so the datasource has to stand before
  // the repository that uses it.
  std::unique_ptr<library::LibraryLocalDatasource> source_;
  std::unique_ptr<library::LibraryRepositoryImpl> repository_;
};

}  // namespace app::testing
