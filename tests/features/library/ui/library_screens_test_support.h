#pragma once

// The library's container entries over a real database file, a real preference file and a Library
// Root in a fresh folder, for the flows that screens start (destinations, the root gate, the batch
// organisation).

#include "core/preferences/preference_store.h"
#include "features/library/data/library_repository_test_support.h"
#include "features/library/ui/library_providers.h"

#include <atomic>
#include <memory>

namespace app::testing {

class LibraryScreensTest : public LibraryRepositoryTest {
 protected:
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    QDir().mkpath(root_);
    downloadPath_ = root_;
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    options.persist = [refuse = refuseWrites_](const QString& path, const QByteArray& contents) {
      return !*refuse && preferences::PreferenceStore::atomicWrite(path, contents);
    };
    preferences_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    makeProviders();
  }

  // The entries again, over what the test set since (the download path, the preferences).
  void makeProviders() {
    library::LibraryProviders::Dependencies dependencies;
    dependencies.database = db_.get();
    dependencies.preferences = preferences_;
    dependencies.downloadPath = [this] { return downloadPath_; };
    dependencies.homeDirectory = tempDir().filePath(QStringLiteral("home"));
    providers_ = std::make_unique<library::LibraryProviders>(std::move(dependencies));
  }

  void TearDown() override {
    providers_.reset();
    LibraryRepositoryTest::TearDown();
  }

  // A collection made through the container's repository, so its folder exists under the root.
  library::LibraryCollection collection(const QString& name, std::optional<QString> parent = std::nullopt) {
    auto made = awaitTask(providers_->repository().createCollection(root_, name, std::move(parent)));
    EXPECT_TRUE(made.isSuccess()) << made.toString().toStdString();
    return made.isSuccess() ? made.dataOrThrow() : library::LibraryCollection();
  }

  std::shared_ptr<std::atomic<bool>> refuseWrites_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QString downloadPath_;
  std::unique_ptr<library::LibraryProviders> providers_;
};

}  // namespace app::testing
