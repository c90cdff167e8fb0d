/*
 * Every test starts with a home folder inside the temporary directory and a service built over the
 * base fixture's database. The helpers wait for the service's tasks and turn a failed one into a
 * test failure, so a test body reads as plain calls. Calling makeService again replaces the
 * service but keeps the database, so settings stored earlier are still there for the new one.
 */
#pragma once

// A Library Root service over a real database file, next to the repository fixture's folders and
// downloads, with helpers that read its two settings and look for leftover probe files.

#include "core/database/schema/app_settings_queries.h"
#include "features/library/data/library_repository_test_support.h"
#include "features/library/data/library_root_service.h"

namespace app::testing {

class LibraryRootTest : public LibraryRepositoryTest {
 protected:
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    home_ = tempDir().filePath(QStringLiteral("home"));
    QDir().mkpath(home_);
    makeService({});
  }

  void TearDown() override {
    // The service was built on *db_, so it is released before the base fixture takes its own parts
    // down.
    service_.reset();
    LibraryRepositoryTest::TearDown();
  }

  void makeService(library::LibraryRootServiceOptions options) {
    // Only a missing home is filled in, so a test can pass its own. SetUp must set home_ before it
    // calls this.
    if (!options.homeDirectory) options.homeDirectory = home_;
    service_ = std::make_unique<library::LibraryRootService>(*db_, std::move(options));
  }

  // The stored value, "<absent>" without a row.
  QString setting(const char* key) {
    auto value = awaitTask(database::getSetting(*db_, QString::fromUtf8(key)));
    EXPECT_TRUE(value.isSuccess());
    // A failed read gives an empty string, which differs from the "<absent>" of a missing row.
    return value.isSuccess() ? value.dataOrThrow().value_or(QStringLiteral("<absent>")) : QString();
  }
  QString confirmedSetting() { return setting(library::library_root_key::confirmedRoot); }
  QString recordSetting() { return setting(library::library_root_key::operation); }
  void storeSetting(const char* key, const QString& value) {
    // ASSERT leaves only this helper; the calling test goes on after a failure.
    ASSERT_TRUE(awaitTask(database::setSetting(*db_, QString::fromUtf8(key), value)).isSuccess());
  }

  void confirmRoot(const QString& root) {
    auto confirmed = awaitTask(service_->confirm(root));
    ASSERT_TRUE(confirmed.isSuccess()) << confirmed.toString().toStdString();
  }
  core::Result<void> changeRoot(bool move, const QString& target) {
    return awaitTask(service_->changeRoot(move, target));
  }
  bool isConfirmed(const QString& root) {
    auto answer = awaitTask(service_->isConfirmed(root));
    EXPECT_TRUE(answer.isSuccess()) << answer.toString().toStdString();
    return answer.isSuccess() && answer.dataOrThrow();
  }

  // Probe files anywhere below `folder`.
  static QStringList probesBelow(const QString& folder) {
    QStringList probes;
    for (const QString& file : filesBelow(folder)) {
      // Only the file's own name is compared, so a folder with this prefix does not make its files
      // count.
      if (QFileInfo(file).fileName().startsWith(QLatin1String(".pelmor-write-"))) probes << file;
    }
    return probes;
  }

  QString availabilityOf(qint64 downloadId) {
    return text(QStringLiteral("SELECT a.availability FROM physical_assets a JOIN downloads d ON d.media_item_id = "
                               "a.media_item_id WHERE d.id = ?"),
                database::sqlArgs(downloadId));
  }

  QString home_;
  std::unique_ptr<library::LibraryRootService> service_;
};

}  // namespace app::testing
