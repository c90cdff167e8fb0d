// The memory cache over a real preference file: freshness, clipboard entries, eviction, refused
// writes and what a new process reads back.

#include "features/downloads/data/cache/extraction_cache.h"

#include "core/links/url_normalizer.h"
#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>

namespace app::downloads {
namespace {

// Carries one quality and a non-generic extractor, so the stored form passes the strict checks
// when it is read back.
VideoInfo extractionCacheInfo(const QString& title) {
  VideoInfo info;
  info.url = QStringLiteral("https://example.com/") + title;
  info.title = title;
  info.platform = QStringLiteral("vimeo");
  info.downloadMethod = QStringLiteral("ytdlp");
  info.extractor = QStringLiteral("vimeo");
  info.availableQualities = {{QStringLiteral("720p"), QString(), QStringLiteral("ytdlp:raw:22")}};
  return info;
}

QString extractionCacheLink(int n) { return QStringLiteral("https://example.com/v/%1").arg(n); }

// Puts the cache on a real preference store whose file writes go through a hook. Through the hook
// the tests count writes and make them fail, while now_ serves as the clock of the caches.
class ExtractionCacheTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = openStore();
    ASSERT_TRUE(store_);
  }

  // Each call opens another store on the same file. That is how the tests see what a later start
  // would read, as opposed to what store_ holds in memory.
  std::shared_ptr<preferences::PreferenceStore> openStore() {
    preferences::PreferenceStore::Options options;
    options.filePath = file_;
    // The hook copies the shared pointers, so stores opened at different times obey the same
    // switch and add to the same counter.
    options.persist = [refuse = refuse_, writes = writes_](const QString& path, const QByteArray& contents) {
      // Counted before the refusal, so a refused attempt is counted as well.
      ++*writes;
      if (*refuse) return false;
      return preferences::PreferenceStore::atomicWrite(path, contents);
    };
    return testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }

  // Returns a cache that has finished loading, since before that it serves nothing. The clock
  // points into the fixture, so the cache must not outlive it.
  std::unique_ptr<ExtractionCache> makeCache(std::shared_ptr<preferences::PreferenceStore> store) {
    auto cache = std::make_unique<ExtractionCache>(std::move(store), [this] { return now_; });
    testing::awaitTask(cache->initialize());
    return cache;
  }

  bool set(ExtractionCache& cache, const QString& url, const QString& title) {
    return testing::awaitTask(cache.set(url, extractionCacheInfo(title)));
  }

  // What the preference file itself holds under the cache key.
  nlohmann::ordered_json storedDocument() {
    // Asking store_ would show its memory, which could differ from the file after a refused write.
    std::shared_ptr<preferences::PreferenceStore> fresh = openStore();
    const std::optional<QString> text =
        fresh->getString(QString::fromLatin1(ExtractionCache::kPreferenceKey)).dataOrNull();
    // No stored value gives a JSON null, whose size is 0.
    if (!text) return nullptr;
    return nlohmann::ordered_json::parse(text->toStdString());
  }

  QString file_;
  // Set to true, this makes the following file writes report failure and leave the file untouched.
  std::shared_ptr<bool> refuse_ = std::make_shared<bool>(false);
  std::shared_ptr<std::atomic<int>> writes_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<preferences::PreferenceStore> store_;
  QDateTime now_ = QDateTime(QDate(2026, 5, 1), QTime(12, 0));
};

// Expiry ends the serving of an entry and not its listing: at 3600 seconds it is still returned,
// at 3601 it is a miss but remains in the history.
TEST_F(ExtractionCacheTest, AnAnalysisIsServedForAnHourAndListedAfterwards) {
  auto cache = makeCache(store_);
  const QString link = QStringLiteral("https://www.example.com/watch?b=2&a=1&utm_source=x");
  ASSERT_TRUE(set(*cache, link, QStringLiteral("one")));

  now_ = now_.addSecs(3600);
  // Another way of writing the same link.
  const std::optional<CacheEntry> served = cache->getEntry(QStringLiteral("https://www.example.com/watch?a=1&b=2&utm_medium=chat"));
  ASSERT_TRUE(served) << core::UrlNormalizer::extractionCacheKey(link).toStdString();
  EXPECT_EQ(served->videoInfo.title, QStringLiteral("one"));
  // A hit records its time, which is what the eviction test depends on.
  EXPECT_EQ(served->lastAccessedAt, now_);

  now_ = now_.addSecs(1);
  EXPECT_FALSE(cache->getEntry(link));
  ASSERT_EQ(cache->getHistory().size(), 1);
  EXPECT_EQ(cache->getHistory().first().videoInfo.title, QStringLiteral("one"));
}

// What the clipboard yields is not a full analysis, so it appears in the history but is not
// returned as a result. Where a fresh analysis exists for the link, it wins over the clipboard
// data.
TEST_F(ExtractionCacheTest, ClipboardEntriesAreListedButNeverServedAndKeepAFreshAnalysis) {
  auto cache = makeCache(store_);
  ASSERT_TRUE(testing::awaitTask(cache->rememberClipboardUrl(extractionCacheLink(1), extractionCacheInfo("placeholder"))));
  ASSERT_TRUE(
      testing::awaitTask(cache->rememberClipboardPreview(extractionCacheLink(2), extractionCacheInfo("preview"))));
  EXPECT_FALSE(cache->getEntry(extractionCacheLink(1)));
  EXPECT_FALSE(cache->getEntry(extractionCacheLink(2)));
  EXPECT_EQ(cache->getHistory().size(), 2);

  ASSERT_TRUE(set(*cache, extractionCacheLink(3), QStringLiteral("analysed")));
  const QDateTime analysedAt = now_;
  now_ = now_.addSecs(10);
  // The entry keeps its title and extraction time and gets a new save time. The preview thus moves
  // it up the list without extending its hour.
  ASSERT_TRUE(testing::awaitTask(cache->rememberClipboardPreview(extractionCacheLink(3), extractionCacheInfo("preview"))));
  const std::optional<CacheEntry> kept = cache->getEntry(extractionCacheLink(3));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->videoInfo.title, QStringLiteral("analysed"));
  EXPECT_EQ(kept->extractedAt, analysedAt);
  EXPECT_EQ(kept->savedAt, now_);
  // Entry 3 was last saved 10 seconds after the other two, which puts it first.
  EXPECT_EQ(cache->getHistory().first().videoInfo.title, QStringLiteral("analysed")) << "newest saved first";

  ASSERT_TRUE(testing::awaitTask(cache->rememberClipboardUrl(extractionCacheLink(3), extractionCacheInfo("other"))));
  EXPECT_EQ(cache->getEntry(extractionCacheLink(3))->videoInfo.title, QStringLiteral("analysed"));
}

TEST_F(ExtractionCacheTest, AHundredAndFirstLinkEvictsTheLeastRecentlyUsedEntry) {
  auto cache = makeCache(store_);
  for (int i = 0; i < 100; ++i) {
    // One second per entry gives each its own access time, so the least recently used one is
    // unambiguous. The whole test spans 102 seconds, so no entry expires on the way.
    now_ = now_.addSecs(1);
    ASSERT_TRUE(set(*cache, extractionCacheLink(i), QString::number(i)));
  }
  // A read protects the oldest entry; setting a held link evicts nothing.
  now_ = now_.addSecs(1);
  ASSERT_TRUE(cache->getEntry(extractionCacheLink(0)));
  // The map is full with 100 entries, but this link already has one, so it is replaced and nothing
  // has to make room.
  ASSERT_TRUE(set(*cache, extractionCacheLink(50), QStringLiteral("again")));
  EXPECT_EQ(cache->entries().size(), 100);

  now_ = now_.addSecs(1);
  // Link 0 was read a second ago, so link 1 is now the one unused for longest and gives way.
  ASSERT_TRUE(set(*cache, extractionCacheLink(100), QStringLiteral("new")));
  EXPECT_EQ(cache->entries().size(), 100);
  EXPECT_TRUE(cache->getEntry(extractionCacheLink(0)));
  EXPECT_FALSE(cache->getEntry(extractionCacheLink(1))) << "the least recently used entry stays";
  EXPECT_TRUE(cache->getEntry(extractionCacheLink(100)));
  // The evicted entry must also be gone from the file, not just from memory.
  EXPECT_EQ(storedDocument().size(), 100u);
}

// A change either takes effect in the map, the store and the file, or in none of them. Otherwise
// the cache would show entries that vanish at the next start.
TEST_F(ExtractionCacheTest, ARefusedWriteLeavesTheMapAndTheStoredDocumentAsTheyWere) {
  auto cache = makeCache(store_);
  ASSERT_TRUE(set(*cache, extractionCacheLink(1), QStringLiteral("kept")));
  // Taken after a successful write, so the map and the file agree at this point.
  const CacheEntryList before = cache->entries();
  const nlohmann::ordered_json storedBefore = storedDocument();

  *refuse_ = true;
  EXPECT_FALSE(set(*cache, extractionCacheLink(2), QStringLiteral("refused")));
  EXPECT_FALSE(testing::awaitTask(cache->removeAll({extractionCacheLink(1)})));
  EXPECT_EQ(cache->entries(), before);
  // The store's own view is back too: a write of another key must not carry the refused document.
  EXPECT_EQ(store_->getString(QString::fromLatin1(ExtractionCache::kPreferenceKey)).dataOrNull(),
            std::optional<QString>(QString::fromUtf8(encodeCacheDocument(before))));
  *refuse_ = false;
  // The store writes its whole contents, so a refused document left in its memory would reach the
  // file with this unrelated key.
  ASSERT_TRUE(testing::awaitTask(store_->setBool(QStringLiteral("other"), true)));
  EXPECT_EQ(storedDocument(), storedBefore);

  ASSERT_TRUE(set(*cache, extractionCacheLink(3), QStringLiteral("later")));
  // Links 1 and 3 make two; the refused link 2 does not come back with the later write.
  EXPECT_EQ(storedDocument().size(), 2u) << "the next change writes the whole map";
}

TEST_F(ExtractionCacheTest, ChangesRunInCallOrderEachWithItsOwnWrite) {
  auto cache = makeCache(store_);
  // Taken after loading, so the differences below count just the changes made in this test.
  const int writesBefore = *writes_;
  // QCoro tasks start when they are called, so the three changes are under way before the first is
  // awaited. The later set must win, and no change may be merged into another.
  QCoro::Task<bool> first = cache->set(extractionCacheLink(1), extractionCacheInfo("first"));
  QCoro::Task<bool> second = cache->set(extractionCacheLink(1), extractionCacheInfo("second"));
  QCoro::Task<bool> removal = cache->removeAll({extractionCacheLink(2)});
  EXPECT_TRUE(testing::awaitTask(std::move(first)));
  EXPECT_TRUE(testing::awaitTask(std::move(second)));
  EXPECT_TRUE(testing::awaitTask(std::move(removal)));
  EXPECT_EQ(cache->getEntry(extractionCacheLink(1))->videoInfo.title, QStringLiteral("second"));
  // Removing link 2, which was not held, has its write as well: three changes, three writes.
  EXPECT_EQ(*writes_ - writesBefore, 3);

  // Nothing to keep: no write.
  EXPECT_TRUE(testing::awaitTask(cache->setKeepAfterDownload(extractionCacheLink(9))));
  EXPECT_EQ(*writes_ - writesBefore, 3);
  EXPECT_TRUE(testing::awaitTask(cache->setKeepAfterDownload(extractionCacheLink(1))));
  // Replacing an entry carries over its keep flag, though the new analysis says nothing about it.
  ASSERT_TRUE(set(*cache, extractionCacheLink(1), QStringLiteral("third")));
  EXPECT_TRUE(cache->getEntry(extractionCacheLink(1))->keepAfterDownload) << "a new analysis keeps the flag";
}

// Three unusable members are mixed in with two good ones. Loading must leave out the three and
// keep the two in their order.
TEST_F(ExtractionCacheTest, ANewProcessReadsTheCacheBackWithoutEntriesItCannotTrust) {
  {
    auto cache = makeCache(store_);
    ASSERT_TRUE(set(*cache, extractionCacheLink(1), QStringLiteral("one")));
    ASSERT_TRUE(set(*cache, extractionCacheLink(2), QStringLiteral("two")));
  }
  nlohmann::ordered_json document = storedDocument();
  // Copies a good entry, so the changed fields are the sole reason for refusing it.
  document["https://example.com/legacy"] = document.begin().value();
  document["https://example.com/legacy"]["videoInfo"]["metadataSchemaVersion"] = 3;
  document["https://example.com/legacy"]["videoInfo"]["extractor"] = "generic";
  document["https://example.com/fraction"] = document.begin().value();
  document["https://example.com/fraction"]["videoInfo"]["duration"] = 12.5;
  document["https://example.com/number"] = 7;
  ASSERT_TRUE(testing::awaitTask(
      store_->setString(QString::fromLatin1(ExtractionCache::kPreferenceKey), QString::fromStdString(document.dump()))));

  // A new process: a new store on the same file and a new cache.
  auto cache = makeCache(openStore());
  const CacheEntryList entries = cache->entries();
  ASSERT_EQ(entries.size(), 2);
  // Entries are held under the normalized key and not under the link as it was passed in.
  EXPECT_EQ(entries.at(0).first, core::UrlNormalizer::extractionCacheKey(extractionCacheLink(1)));
  EXPECT_EQ(cache->getEntry(extractionCacheLink(2))->videoInfo.title, QStringLiteral("two"));
}

TEST_F(ExtractionCacheTest, StoredValuesThatAreNoDocumentStartAnEmptyCache) {
  // An array, a cut-off object and a null string. Each is stored as text, so it is the parsing
  // that has to cope.
  for (const QString& text : {QStringLiteral("[1,2,3]"), QStringLiteral("{\"a\":"), QString()}) {
    ASSERT_TRUE(testing::awaitTask(store_->setString(QString::fromLatin1(ExtractionCache::kPreferenceKey), text)));
    auto cache = makeCache(store_);
    EXPECT_TRUE(cache->isInitialized());
    EXPECT_TRUE(cache->entries().isEmpty()) << text.toStdString();
  }
  // Here the stored value has the wrong type altogether, so reading it as text yields nothing
  // usable. The cache must still start and accept a new entry, which replaces the value.
  ASSERT_TRUE(testing::awaitTask(store_->setInt(QString::fromLatin1(ExtractionCache::kPreferenceKey), 5)));
  auto cache = makeCache(store_);
  EXPECT_TRUE(cache->entries().isEmpty());
  EXPECT_TRUE(set(*cache, extractionCacheLink(1), QStringLiteral("fresh start")));
}

TEST_F(ExtractionCacheTest, NothingIsServedBeforeTheLoadAndConcurrentLoadsShareOneRead) {
  {
    auto cache = makeCache(store_);
    ASSERT_TRUE(set(*cache, extractionCacheLink(1), QStringLiteral("one")));
  }
  // Built directly and not through makeCache, which would already have loaded it.
  ExtractionCache cache(store_, [this] { return now_; });
  // The store does hold this entry, so the miss is due to the load that has not run yet.
  EXPECT_FALSE(cache.getEntry(extractionCacheLink(1)));
  QCoro::Task<void> first = cache.initialize();
  QCoro::Task<void> second = cache.initialize();
  // The tasks are passed as parameters because parameters live in the coroutine's frame. Captures
  // would live in the temporary lambda, which may be gone when the coroutine resumes.
  testing::awaitTask([](QCoro::Task<void> a, QCoro::Task<void> b) -> QCoro::Task<bool> {
    co_await std::move(a);
    co_await std::move(b);
    co_return true;
  }(std::move(first), std::move(second)));
  EXPECT_EQ(cache.entries().size(), 1);
  EXPECT_TRUE(cache.getEntry(extractionCacheLink(1)));
}

// Carries the path of the preference file from the parent test to the child process.
constexpr char kKillChildFileEnv[] = "APP_TEST_EXTRACTION_CACHE_KILL_FILE";
// Shared by parent and child, so the entry has an age of zero when the parent reads it, no matter
// how long the child took.
const QDateTime kKillChildNow(QDate(2026, 5, 1), QTime(12, 0));

// The child of the test below: a commit that shares its file write with another value of the
// moment, and the process killed as soon as the commit has answered.
TEST(ExtractionCacheKillChild, CommitsAndDies) {
  // In an ordinary run the variable is not set and the test skips itself, since it would otherwise
  // kill the whole test program.
  const QString file = qEnvironmentVariable(kKillChildFileEnv);
  if (file.isEmpty()) GTEST_SKIP() << "runs only as the child of ExtractionCacheTest.ACommitThatAnsweredSurvivesAKillRightAfter";
  preferences::PreferenceStore::Options options;
  options.filePath = file;
  const std::shared_ptr<preferences::PreferenceStore> store =
      testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  ExtractionCache cache(store, [] { return kKillChildNow; });
  testing::awaitTask(cache.initialize());
  // Left unawaited, so this value is still pending when the cache commits. The commit must not
  // answer before its own data is in the file.
  QCoro::Task<bool> other = store->putSoon(QStringLiteral("notices"), preferences::PreferenceJson("one notice"));
  const bool committed = testing::awaitTask(cache.set(extractionCacheLink(7), extractionCacheInfo(QStringLiteral("kept"))));
  // SIGKILL cannot be caught: no destructor runs and nothing is flushed, so what the parent finds
  // was written before the commit answered.
  if (committed) std::raise(SIGKILL);
  FAIL() << "the commit was refused";
}

// Runs the child test in a process of its own, lets it die, and then loads the cache from the file
// it left behind. Three rounds give a timing-dependent loss more chances to show.
TEST_F(ExtractionCacheTest, ACommitThatAnsweredSurvivesAKillRightAfter) {
  for (int round = 0; round < 3; ++round) {
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kKillChildFileEnv), file_);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Starts this same test program again, with the filter limiting it to the one child test.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ExtractionCacheKillChild.CommitsAndDies")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // A killed process reports a crash exit. A child that skipped its test or had its commit
    // refused ends normally and is caught here.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child ended without its commit";

    // The next start: a new store on the file and a new cache.
    auto cache = std::make_unique<ExtractionCache>(openStore(), [] { return kKillChildNow; });
    testing::awaitTask(cache->initialize());
    const std::optional<CacheEntry> kept = cache->getEntry(extractionCacheLink(7));
    ASSERT_TRUE(kept) << "round " << round;
    EXPECT_EQ(kept->videoInfo.title, QStringLiteral("kept"));
    // Clears the file so that the next round cannot pass on this round's entry.
    QFile::remove(file_);
  }
}

}  // namespace
}  // namespace app::downloads
