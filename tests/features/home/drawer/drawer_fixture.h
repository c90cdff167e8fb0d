/*
 * Builds the objects a drawer needs over one preference store, and records what the drawer asks of
 * its owner. SetUp opens the store first, because the cache, the keep switch and the settings all
 * read and write through it. A test fills the history with remember() or seedMixedHistory(),
 * creates the drawer from services() and actions(), and then reads calls_, kept() or store_.
 * Setting *refuse_ makes later writes fail until it is cleared. The drawer must be destroyed
 * before TearDown, which frees the settings notifier it points to.
 */
#pragma once

// The drawer over a real analysis history: a real preference file whose writes a test can make
// fail (an injected writer: the tests run as root, so file permissions cannot), the memory cache
// and history notifier over it, the keep-after-download switch and the settings notifier.

#include "core/credentials/in_memory_secure_storage.h"
#include "core/network/app_proxy_sink.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/records/video_preview.h"
#include "features/home/drawer/extraction_history_drawer.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace app::home::testing {

// What the drawer's actions were called with.
struct DrawerCalls {
  QList<downloads::VideoInfo> taps;
  QList<downloads::VideoInfo> options;
  // One inner list for each request, so a bulk download of three entries adds a single list of
  // three. keptAtDownload grows in step with it.
  QList<QList<downloads::VideoInfo>> downloads;
  // Whether each link was marked kept when its download was requested.
  QList<QList<bool>> keptAtDownload;
  int closes = 0;
};

class DrawerFixture : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Must come first, since preferencePath() and the Downloads folder below are built from
    // tempDir().
    TempDirTest::SetUp();
    // The drawer's transitions are timed; an earlier test of the process may have switched
    // animations off for the whole app.
    appearanceBefore_ = theme::Appearance::current();
    theme::Appearance animated = appearanceBefore_;
    animated.animations = true;
    theme::Appearance::setCurrent(animated);
    preferences::PreferenceStore::Options options;
    options.filePath = preferencePath();
    // The flag is captured as a shared pointer and read at each write, so a test can flip it after
    // the store is open, and it lives as long as this function does.
    options.persist = [refuse = refuse_](const QString& path, const QByteArray& contents) {
      if (*refuse) return false;
      return preferences::PreferenceStore::atomicWrite(path, contents);
    };
    store_ = app::testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    cache_ = std::make_shared<downloads::ExtractionCache>(store_);
    // The history gets a task that finishes with false and a factory that returns a null service,
    // so only the cache stands behind it.
    history_ = std::make_shared<downloads::ExtractionHistoryNotifier>(
        cache_, [](downloads::VideoInfo) -> QCoro::Task<bool> { co_return false; },
        [] { return std::shared_ptr<downloads::ExtractionCacheService>(); });
    app::testing::awaitTask(history_->ensureInitialized());
    keep_ = std::make_shared<downloads::PendingClipboardKeepAfterDownloadNotifier>(store_);
    // The settings share store_ with the history, which lets a test read a switched setting
    // straight from the store.
    auto repository = std::make_shared<settings::SettingsRepositoryImpl>(
        settings::SettingsLocalDatasource::create(store_, std::make_shared<core::InMemorySecureStorage>()),
        core::Brand::tarnu);
    const QString folder = tempDir().filePath(QStringLiteral("Downloads"));
    QDir().mkpath(folder);
    settings_ =
        std::make_unique<settings::SettingsNotifier>(repository, std::make_shared<app::testing::IgnoringProxySink>(),
                                                     [folder] { return core::Result<QString>::success(folder); });
    settings::SettingsNotifier* notifier = settings_.get();
    // Loading finishes on the event loop, so the loop is run until it has. A timeout here fails
    // SetUp, and the test body is then skipped.
    ASSERT_TRUE(app::testing::runUntil([notifier] { return notifier->isLoaded(); }, std::chrono::seconds(30)));
  }

  void TearDown() override {
    // The notifier goes first and the loop runs briefly after it, while the store, cache and
    // history still exist for work that is already queued.
    settings_.reset();
    app::testing::runFor(std::chrono::milliseconds(20));
    theme::Appearance::setCurrent(appearanceBefore_);
  }

  QString preferencePath() const { return tempDir().filePath(QStringLiteral("preferences.json")); }

  // A clipboard link with its preview; remembered last means listed first.
  void remember(const QString& url, const QString& title, const QString& thumbnail = {}) {
    downloads::VideoPreview preview;
    preview.rawUrl = url;
    preview.title = title;
    if (!thumbnail.isEmpty()) preview.thumbnailUrl = thumbnail;
    preview.hasFetchedMetadata = true;
    // Waits for the task to finish, so calls made in a row are stored in that order and the
    // history can be read right after.
    app::testing::awaitTask(history_->rememberClipboardPreview(preview));
  }

  // Three videos, two playlists and two channels, newest first as the drawer lists them.
  void seedMixedHistory(const QString& thumbnailBase = {}) {
    const auto thumb = [&](int n) {
      return thumbnailBase.isEmpty() ? QString() : thumbnailBase + QStringLiteral("/thumb%1.png").arg(n);
    };
    // The first one remembered ends up last, so the rows are: 0 Third video, 1 Mix, 2 Dancer, 3
    // Second video, 4 A playlist, 5 First video, 6 Makers channel. Tests rely on these positions.
    remember(QStringLiteral("https://www.youtube.com/@makers"), QStringLiteral("Makers channel"));
    remember(QStringLiteral("https://www.youtube.com/watch?v=v1"), QStringLiteral("First video"), thumb(1));
    remember(QStringLiteral("https://www.youtube.com/playlist?list=PL1"), QStringLiteral("A playlist"));
    remember(QStringLiteral("https://vimeo.com/video/222"), QStringLiteral("Second video"), thumb(2));
    remember(QStringLiteral("https://www.tiktok.com/@dancer"), QStringLiteral("Dancer"));
    // This link has both a video and a list id, and is counted as a playlist.
    remember(QStringLiteral("https://www.youtube.com/watch?v=v4&list=PL2"), QStringLiteral("Mix"));
    remember(QStringLiteral("https://www.youtube.com/watch?v=v3"), QStringLiteral("Third video"), thumb(3));
  }

  QList<downloads::CacheEntry> listed() const { return downloads::clipboardExtractionHistoryEntries(history_->state()); }

  // Reads the cache itself, not the notifier's state. The link must match exactly, and an unknown
  // link gives false.
  bool kept(const QString& url) const {
    for (const downloads::CacheEntry& entry : cache_->getHistory()) {
      if (entry.videoInfo.url == url) return entry.keepAfterDownload;
    }
    return false;
  }

  ExtractionHistoryDrawerServices services() {
    ExtractionHistoryDrawerServices services;
    services.history = history_;
    services.keepAfterDownload = keep_;
    // A plain pointer, so settings_ must outlive the drawer.
    services.settings = settings_.get();
    std::shared_ptr<downloads::ExtractionHistoryNotifier> history = history_;
    // Asks the history anew at each call, so entries added after the drawer opened are seen.
    services.entries = [history] { return downloads::clipboardExtractionHistoryEntries(history->state()); };
    return services;
  }

  ExtractionHistoryDrawerActions actions() {
    ExtractionHistoryDrawerActions actions;
    actions.onItemTap = [this](const downloads::VideoInfo& info) { calls_.taps.append(info); };
    actions.onItemOptions = [this](const downloads::VideoInfo& info) { calls_.options.append(info); };
    // The marks are looked up inside the callback, so they show what was stored when the download
    // was asked for, not what was written later.
    actions.onDownloadItems = [this](const QList<downloads::VideoInfo>& items) {
      calls_.downloads.append(items);
      QList<bool> marks;
      for (const downloads::VideoInfo& item : items) marks.append(kept(item.url));
      calls_.keptAtDownload.append(marks);
    };
    actions.onClose = [this] { ++calls_.closes; };
    return actions;
  }

  std::shared_ptr<bool> refuse_ = std::make_shared<bool>(false);
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<downloads::ExtractionCache> cache_;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history_;
  std::shared_ptr<downloads::PendingClipboardKeepAfterDownloadNotifier> keep_;
  std::unique_ptr<settings::SettingsNotifier> settings_;
  theme::Appearance appearanceBefore_;
  DrawerCalls calls_;
};

}  // namespace app::home::testing
