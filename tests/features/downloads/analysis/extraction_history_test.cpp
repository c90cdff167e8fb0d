// The analysis history over a real preference file and a real file cache folder: clipboard entries,
// reuse rules, the pending list and the keep-after-download switch.

#include "features/downloads/public/analysis/extraction_history.h"

#include "core/preferences/preference_store.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/video_preview.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace app::downloads {
namespace {

// Runs an ExtractionHistoryNotifier through its asynchronous calls, waiting for each one to end
// before looking at the state. The fixture builds store, file cache and notifier in a temp folder
// and gives them callbacks that read fixture members, so a test can refuse disk writes or change
// the answer of the YouTube check midway. The sample analysis has one quality, which is enough for
// it to be reused. The last two tests need no fixture, since they call the title function and the
// link index directly.
VideoInfo historyAnalysis(const QString& url, const QString& platform = QStringLiteral("vimeo")) {
  VideoInfo info;
  info.url = url;
  info.title = QStringLiteral("Analysed");
  info.platform = platform;
  info.extractor = platform;
  info.downloadMethod = QStringLiteral("ytdlp");
  info.availableQualities = {{QStringLiteral("720p"), QString(), QStringLiteral("ytdlp:raw:22")}};
  return info;
}

class ExtractionHistoryTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // The callback holds its own shared pointers to the flag and the counter, so it stays valid
    // for as long as the store keeps it and still sees a flag that a test flips later.
    options.persist = [refuse = refuse_, writes = writes_](const QString& path, const QByteArray& contents) {
      // Counted before the refusal, so a refused attempt counts as well.
      ++*writes;
      if (*refuse) return false;
      return preferences::PreferenceStore::atomicWrite(path, contents);
    };
    store_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    files_ = std::make_shared<ExtractionCacheService>(tempDir().filePath(QStringLiteral("extraction_cache")));
    std::shared_ptr<ExtractionCacheService> files = files_;
    // The clock returns the fixed now_, so no entry ages while a test runs.
    history_ = std::make_unique<ExtractionHistoryNotifier>(
        std::make_shared<ExtractionCache>(store_, [this] { return now_; }),
        [this](VideoInfo) -> QCoro::Task<bool> {
          // Thrown inside a coroutine, so the error reaches the notifier when it awaits the task
          // and not at the call itself.
          if (youTubeCheckThrows_) throw std::runtime_error("no policy");
          co_return youTubeReceiptMatches_;
        },
        [files] { return files; });
    testing::awaitTask(history_->ensureInitialized());
  }

  std::optional<VideoInfo> cached(const QString& url) { return testing::awaitTask(history_->getCachedAsync(url)); }

  std::shared_ptr<bool> refuse_ = std::make_shared<bool>(false);
  // Atomic, so the count stays right even when the store persists on another thread.
  std::shared_ptr<std::atomic<int>> writes_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<ExtractionCacheService> files_;
  std::unique_ptr<ExtractionHistoryNotifier> history_;
  QDateTime now_ = QDateTime(QDate(2026, 5, 1), QTime(12, 0));
  bool youTubeReceiptMatches_ = true;
  bool youTubeCheckThrows_ = false;
};

TEST_F(ExtractionHistoryTest, ACopiedLinkStaysAClipboardEntryAfterItsAnalysisAndPendingUntilDownloaded) {
  const QString link = QStringLiteral("https://vimeo.com/12345");
  // The blanks around the link must be trimmed: the analysis added below under the bare link has
  // to land in this same entry, which the size of 1 confirms.
  testing::awaitTask(history_->rememberClipboardUrl(QStringLiteral("  ") + link + QStringLiteral(" ")));
  ASSERT_EQ(history_->state().size(), 1);
  EXPECT_EQ(history_->state().first().videoInfo.title, QStringLiteral("vimeo.com/12345"));
  // Only listed: the placeholder is never reused.
  EXPECT_FALSE(cached(link).has_value());

  // The analysis fills the existing entry instead of adding a second one. Its title is taken over,
  // but its method "ytdlp" is not: the entry stays "clipboard", which keeps it in the clipboard
  // list filtered below.
  testing::awaitTask(history_->addExtraction(link, historyAnalysis(link)));
  ASSERT_EQ(history_->state().size(), 1);
  EXPECT_EQ(history_->state().first().videoInfo.downloadMethod, QStringLiteral("clipboard"));
  EXPECT_EQ(history_->state().first().videoInfo.title, QStringLiteral("Analysed"));

  const QList<CacheEntry> clipboard = clipboardExtractionHistoryEntries(history_->state());
  DownloadEntity download;
  // The file's own address has nothing in common with the link, so only sourceUrl can tie this
  // download to the entry.
  download.url = QStringLiteral("https://cdn.example.test/file.mp4");
  download.sourceUrl = link;
  const DownloadUrlIdentityIndex none;
  // The entry is pending while neither index holds its link. A match in the index of downloads or
  // in the index of plain links is enough to take it off the list.
  EXPECT_EQ(pendingExtractionHistoryEntries(clipboard, none, none).size(), 1);
  EXPECT_TRUE(pendingExtractionHistoryEntries(clipboard, DownloadUrlIdentityIndex::fromDownloads({download}), none).isEmpty());
  EXPECT_TRUE(pendingExtractionHistoryEntries(clipboard, none, DownloadUrlIdentityIndex::fromUrls(QList<QString>{link})).isEmpty());

  // The same index of downloads that emptied the list above now leaves the entry in, because the
  // keep mark outweighs the match.
  testing::awaitTask(history_->keepItemAfterDownload(link));
  EXPECT_EQ(pendingExtractionHistoryEntries(clipboardExtractionHistoryEntries(history_->state()),
                                            DownloadUrlIdentityIndex::fromDownloads({download}), none)
                .size(),
            1);
}

TEST_F(ExtractionHistoryTest, WhatIsReusedFromTheMemoryCache) {
  struct Case {
    const char* name;
    VideoInfo info;
    bool receiptMatches;
    bool checkThrows;
    bool reused;
  };
  // Without qualities and without a gallery there is nothing to download, so such an analysis must
  // not be reused.
  VideoInfo bare = historyAnalysis(QStringLiteral("https://vimeo.com/1"));
  bare.availableQualities.clear();
  VideoInfo gallery = bare;
  gallery.url = QStringLiteral("https://vimeo.com/2");
  gallery.galleryItems = QList<GalleryItem>{{QStringLiteral("1"), MediaType::image, std::nullopt, std::nullopt,
                                             {{QStringLiteral("1080"), QStringLiteral("https://img.test/1.jpg")}}}};
  // Differs from the gallery above only in its resource address, which is blank and must count as
  // none.
  VideoInfo blankGallery = gallery;
  blankGallery.url = QStringLiteral("https://vimeo.com/3");
  (*blankGallery.galleryItems)[0].resources[0].encryptedUrl = QStringLiteral("  ");
  // The three YouTube cases share one link. The first is reused and the next two are not, so an
  // earlier yes from the check must not be remembered for the link.
  const VideoInfo youTube =
      historyAnalysis(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), QStringLiteral("youtube"));
  const Case cases[] = {
      {"no qualities and no gallery", bare, true, false, false},
      {"a gallery resource", gallery, true, false, true},
      {"a blank gallery resource", blankGallery, true, false, false},
      {"a YouTube analysis of the current policy", youTube, true, false, true},
      {"a YouTube analysis of another policy", youTube, false, false, false},
      {"a YouTube check that fails", youTube, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both switches are set before the add and the lookup, so the case holds whichever of the two
    // asks the check.
    youTubeReceiptMatches_ = c.receiptMatches;
    youTubeCheckThrows_ = c.checkThrows;
    testing::awaitTask(history_->addExtraction(c.info.url, c.info));
    EXPECT_EQ(cached(c.info.url).has_value(), c.reused);
  }
}

TEST_F(ExtractionHistoryTest, ARefusedWriteChangesNothingVisible) {
  const QString link = QStringLiteral("https://vimeo.com/7");
  testing::awaitTask(history_->addExtraction(link, historyAnalysis(link)));
  // A copy of the list, to compare with after the refused removal.
  const QList<CacheEntry> before = history_->state();
  *refuse_ = true;
  // The removal reports false and the list stays equal to the copy: an entry may leave the visible
  // state only when the store has accepted the write.
  EXPECT_FALSE(testing::awaitTask(history_->removeItem(link)));
  EXPECT_EQ(history_->state(), before);
  *refuse_ = false;
  EXPECT_TRUE(testing::awaitTask(history_->removeItems({link})));
  EXPECT_TRUE(history_->state().isEmpty());
}

TEST_F(ExtractionHistoryTest, TheKeepSwitchWritesOnlyAChange) {
  PendingClipboardKeepAfterDownloadNotifier keep(store_);
  EXPECT_FALSE(keep.state());
  // Set-up may have written already, so the test compares with this count and not with zero.
  const int before = *writes_;
  testing::awaitTask(keep.setKeepAfterDownload(false));
  EXPECT_EQ(*writes_, before);
  testing::awaitTask(keep.setKeepAfterDownload(true));
  EXPECT_TRUE(keep.state());
  EXPECT_GT(*writes_, before);
  // A second notifier over the same store starts with true, so the value lives in the store and
  // not just in the first object.
  EXPECT_EQ(PendingClipboardKeepAfterDownloadNotifier(store_).state(), true);
}

TEST_F(ExtractionHistoryTest, APreviewGivesItsTitleOrTheLinksShortForm) {
  VideoPreview preview;
  preview.rawUrl = QStringLiteral("https://www.example.test/a/b/c");
  preview.title = QStringLiteral("  ");
  preview.uploader = QStringLiteral("maker");
  testing::awaitTask(history_->rememberClipboardPreview(preview));
  ASSERT_EQ(history_->state().size(), 1);
  const VideoInfo& info = history_->state().first().videoInfo;
  EXPECT_EQ(info.title, QStringLiteral("example.test/a/b"));
  EXPECT_EQ(info.uploader, QStringLiteral("maker"));
  EXPECT_EQ(info.downloadMethod, QStringLiteral("clipboard"));
  // Nothing has analysed the link yet, so no extractor may be claimed.
  EXPECT_FALSE(info.extractor.has_value());
}

TEST(ExtractionHistoryFunctionsTest, ClipboardTitles) {
  struct Case {
    QString url;
    QString title;
  };
  // A watch link keeps its v value and loses the rest of the query, here "&t=4". With an empty v
  // only the path is left. Other links keep the host and at most two path parts, and text that is
  // no link comes back unchanged.
  const Case cases[] = {
      {QStringLiteral("https://www.youtube.com/watch?v=abc123&t=4"), QStringLiteral("youtube.com/watch?v=abc123")},
      {QStringLiteral("https://example.test/a/b/c"), QStringLiteral("example.test/a/b")},
      {QStringLiteral("https://example.test/watch?v="), QStringLiteral("example.test/watch")},
      {QStringLiteral("https://example.test/"), QStringLiteral("example.test")},
      {QStringLiteral("not a link"), QStringLiteral("not a link")},
  };
  for (const Case& c : cases) EXPECT_EQ(clipboardTitleForUrl(c.url), c.title) << c.url.toStdString();
}

TEST(ExtractionHistoryFunctionsTest, IndexesOfTheSameLinksAreEqualInAnyOrder) {
  // The empty link is dropped, so three inputs give two entries. The second link has its query in
  // another order than in the reversed list, and both must come down to one identity.
  const QList<QString> links = {QStringLiteral("https://a.test/1"), QStringLiteral("https://b.test/2?y=2&x=1"), QString()};
  const QList<QString> reversed = {QStringLiteral("https://b.test/2?x=1&y=2"), QStringLiteral("https://a.test/1")};
  const DownloadUrlIdentityIndex one = DownloadUrlIdentityIndex::fromUrls(links);
  const DownloadUrlIdentityIndex two = DownloadUrlIdentityIndex::fromUrls(reversed);
  EXPECT_EQ(one, two);
  // Equal indexes must have equal hashes, or a hash container would treat them as different keys.
  EXPECT_EQ(one.hash(), two.hash());
  EXPECT_EQ(one.urls().size(), 2);
  EXPECT_FALSE(one.contains(QStringLiteral("   ")));
  EXPECT_TRUE(one.contains(QStringLiteral("https://a.test/1")));
}

}  // namespace
}  // namespace app::downloads
