// Bookmarks and history over a real preference file: the first start, adds and toggles, numbered
// writes with their roll-back, lists with a bad element, and Netscape and JSON imports and exports.

#include <gtest/gtest.h>

#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace app::browser {
namespace {

using preferences::PreferenceStore;

// Counts the preference file's writes and refuses the ones it is told to, a little late, so that a
// refusal lands after the changes the test makes right after it.
struct WriteLog {
  // Guards the counter and the refused numbers, since the store may run its write callback on
  // another thread than the test.
  QMutex mutex;
  int calls = 0;
  QSet<int> refused;

  bool persist(const QString& path, const QByteArray& contents) {
    {
      QMutexLocker lock(&mutex);
      // The number goes up before the lookup, so writes count from 1 and a refused write counts
      // like a stored one. The lock is held through the real write, but the late refusal below
      // sleeps after releasing it, so count() and refuse() need not wait for that.
      if (!refused.contains(++calls)) return PreferenceStore::atomicWrite(path, contents);
    }
    QThread::msleep(50);
    return false;
  }
  int count() {
    QMutexLocker lock(&mutex);
    return calls;
  }
  // Refuses the n-th write from now on (1: the next one).
  void refuse(int n) {
    QMutexLocker lock(&mutex);
    // After four writes, refuse(1) marks number 5, which is what the next call counts up to. The
    // number is fixed here, so a write still queued at this moment would take the refusal; tests
    // drain or settle earlier writes first.
    refused.insert(calls + n);
  }
};

// Gives the future ten seconds to finish and reads its result only once it has, so a stuck write
// yields false instead of blocking the test. False therefore stands for a refused change or a
// timeout.
bool settled(QFuture<bool> future) {
  app::testing::runUntil([&] { return future.isFinished(); }, std::chrono::seconds(10));
  return future.isFinished() && future.result();
}

class BrowserStoresTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, because open() puts the preference file in its temporary
    // directory.
    TempDirTest::SetUp();
    preferences_ = open();
  }

  std::shared_ptr<PreferenceStore> open() {
    PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // The callback holds its own shared pointer to the log, so the log lives at least as long as
    // the store may still write through it.
    options.persist = [log = log_](const QString& path, const QByteArray& contents) { return log->persist(path, contents); };
    return app::testing::awaitTask(PreferenceStore::open(options)).dataOrThrow();
  }

  // Lets the writes already started reach the file: the store writes in order, so once a write made
  // now is done, so is every earlier one. The count leaves these writes out.
  int drain() {
    // Each call adds one write of its own, which the sentinel counter takes off again: with three
    // service writes and a first sentinel the log holds 4 and the result is 3. Two drains with no
    // service write between them thus return the same number, which is how tests show that nothing
    // was written.
    EXPECT_TRUE(app::testing::awaitTask(preferences_->setBool(QStringLiteral("test_sentinel"), true)));
    ++sentinels_;
    return log_->count() - sentinels_;
  }

  std::unique_ptr<BrowserBookmarkService> bookmarks() {
    // The clock reads now_ on each call, so a test moves time by assigning that field. It also
    // captures the fixture, which has to outlive the service.
    return std::make_unique<BrowserBookmarkService>(preferences_, [this] { return now_; });
  }

  // A missing key reads as an empty string, which keeps it distinct from a stored empty list,
  // "[]".
  QString stored(const char* key) { return preferences_->getString(QString::fromLatin1(key)).dataOrThrow().value_or(QString()); }

  QStringList urls(const QList<BrowserPageRecord>& records) {
    QStringList list;
    for (const BrowserPageRecord& record : records) list.append(record.url);
    return list;
  }

  std::shared_ptr<WriteLog> log_ = std::make_shared<WriteLog>();
  int sentinels_ = 0;
  std::shared_ptr<PreferenceStore> preferences_;
  // The milliseconds are not zero, so a time that lost them on its way through storage would not
  // compare equal.
  QDateTime now_ = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30, 456));
};

TEST_F(BrowserStoresTest, TheFirstStartWritesAnEmptyListOnceAndSeedsNothing) {
  {
    // Building the service is enough to start the first writes; the drain waits for them before
    // the inner scope ends and the service goes away.
    auto service = bookmarks();
    drain();
    EXPECT_TRUE(service->bookmarks().isEmpty());
  }
  EXPECT_EQ(stored(BrowserBookmarkService::kListKey), QStringLiteral("[]"));
  // The seeded marker and the three retired ones are all set to true, although no bookmark was
  // seeded.
  for (const char* marker : {BrowserBookmarkService::kSeededKey, BrowserBookmarkService::kRetiredMarkers[0],
                             BrowserBookmarkService::kRetiredMarkers[1], BrowserBookmarkService::kRetiredMarkers[2]}) {
    EXPECT_TRUE(preferences_->getBool(QString::fromLatin1(marker)).dataOrThrow().value_or(false)) << marker;
  }
  const int writes = drain();
  // A second start finds the list and the markers in place, so the write count has to stay where
  // it was.
  auto again = bookmarks();
  EXPECT_EQ(drain(), writes);
}

TEST_F(BrowserStoresTest, AddsTogglesAndRemovalsChangeTheListAtOnceAndWriteOnlyChanges) {
  auto service = bookmarks();
  drain();
  QSignalSpy published(service.get(), &BrowserBookmarkService::changed);

  EXPECT_TRUE(settled(service->add(QStringLiteral("https://a.test/"), QStringLiteral("A"))));
  // Addresses are compared as exact text: a missing trailing slash or an upper-case host makes
  // another bookmark, so these three adds give three entries and three signals.
  EXPECT_TRUE(settled(service->add(QStringLiteral("https://a.test"), QStringLiteral("A without slash"))));
  EXPECT_TRUE(settled(service->add(QStringLiteral("https://A.test/"), QStringLiteral("Upper"))));
  EXPECT_EQ(published.count(), 3);
  const int writes = drain();
  // Adding a present address or removing an unknown id succeeds without doing anything: the future
  // gives true, but there is no write and no signal. The existing title stays as well.
  EXPECT_TRUE(settled(service->add(QStringLiteral("https://a.test/"), QStringLiteral("Again"))));
  EXPECT_TRUE(settled(service->remove(QStringLiteral("no-such-id"))));
  EXPECT_EQ(drain(), writes);
  EXPECT_EQ(published.count(), 3);
  EXPECT_EQ(urls(service->bookmarks()),
            (QStringList{QStringLiteral("https://A.test/"), QStringLiteral("https://a.test"), QStringLiteral("https://a.test/")}));

  // Addresses that would run in the active tab are never kept.
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,<b>x</b>", "https://"}) {
    EXPECT_FALSE(settled(service->add(QString::fromLatin1(refused), QStringLiteral("x")))) << refused;
    EXPECT_FALSE(service->isBookmarked(QString::fromLatin1(refused)));
  }
  // about:blank is accepted although it is no web address, and an empty title does not stop the
  // add.
  EXPECT_TRUE(settled(service->add(QStringLiteral("about:blank"), QString())));

  const QString firstId = service->bookmarks().constLast().id;
  EXPECT_TRUE(settled(service->toggle(QStringLiteral("https://a.test/"), QStringLiteral("A"))));
  EXPECT_FALSE(service->isBookmarked(QStringLiteral("https://a.test/")));
  // Moves the clock so that the time of the bookmark added again differs from the first one's.
  now_ = now_.addSecs(60);
  EXPECT_TRUE(settled(service->toggle(QStringLiteral("https://a.test/"), QStringLiteral("A"))));
  EXPECT_EQ(service->bookmarks().constFirst().url, QStringLiteral("https://a.test/"));
  EXPECT_NE(service->bookmarks().constFirst().id, firstId);
  EXPECT_EQ(service->bookmarks().constFirst().time, now_);

  // What was written reads back the same on the next start.
  drain();
  // The list is copied before the service is destroyed; the new service has only the preference
  // store to read from, so equal lists show that addresses, order, title and time were stored.
  const QList<BrowserBookmark> before = service->bookmarks();
  service.reset();
  auto reopened = bookmarks();
  EXPECT_EQ(urls(reopened->bookmarks()), urls(before));
  EXPECT_EQ(reopened->bookmarks().constFirst().time, now_);
  EXPECT_EQ(reopened->bookmarks().constFirst().title, QStringLiteral("A"));

  EXPECT_TRUE(settled(reopened->clearAll()));
  const int cleared = drain();
  // Clearing an empty list succeeds without a write, as the unchanged count shows.
  EXPECT_TRUE(settled(reopened->clearAll()));
  EXPECT_EQ(drain(), cleared);
  EXPECT_EQ(stored(BrowserBookmarkService::kListKey), QStringLiteral("[]"));
}

TEST_F(BrowserStoresTest, OnlyTheNewestFailedWriteRollsTheListBack) {
  auto service = bookmarks();
  drain();
  // Puts one bookmark into storage first, so that the roll-back below has a list to return to that
  // is not empty.
  EXPECT_TRUE(settled(service->add(QStringLiteral("https://kept.test/"), QStringLiteral("Kept"))));
  drain();

  // The newest write fails: the list and the listeners fall back to what is stored.
  QSignalSpy published(service.get(), &BrowserBookmarkService::changed);
  log_->refuse(1);
  EXPECT_FALSE(settled(service->add(QStringLiteral("https://lost.test/"), QStringLiteral("Lost"))));
  EXPECT_EQ(urls(service->bookmarks()), QStringList{QStringLiteral("https://kept.test/")});
  // One signal comes from the add, which shows the new bookmark before its write is known to have
  // failed, and one from the roll-back. The last signal has to carry the restored list, or
  // listeners would go on showing the lost bookmark.
  ASSERT_GE(published.count(), 2);
  EXPECT_EQ(urls(published.last().at(0).value<QList<BrowserBookmark>>()), QStringList{QStringLiteral("https://kept.test/")});
  drain();
  EXPECT_FALSE(stored(BrowserBookmarkService::kListKey).contains(QLatin1String("lost.test")));
  EXPECT_FALSE(preferences_->getString(QString::fromLatin1(BrowserBookmarkService::kListKey))
                   .dataOrThrow()
                   ->contains(QLatin1String("lost.test")));

  // An older write fails while a newer one is stored: the older answers with the newer's outcome.
  log_->refuse(1);
  // This write is refused only after a delay, which leaves time for the second add to make a newer
  // one. The newer write holds the whole list, one.test included, so once it is stored nothing of
  // the older change is lost. Rolling back on the older failure would drop both bookmarks from the
  // list while the file still had them.
  QFuture<bool> older = service->add(QStringLiteral("https://one.test/"), QStringLiteral("One"));
  QFuture<bool> newer = service->add(QStringLiteral("https://two.test/"), QStringLiteral("Two"));
  EXPECT_TRUE(settled(newer));
  EXPECT_TRUE(settled(older));
  EXPECT_EQ(urls(service->bookmarks()), (QStringList{QStringLiteral("https://two.test/"), QStringLiteral("https://one.test/"),
                                                     QStringLiteral("https://kept.test/")}));
}

TEST_F(BrowserStoresTest, AStoredListWithABadElementKeepsTheRestAndABackup) {
  // Elements 1 and 3 decode: a null or missing title is allowed, and a time may end in Z or carry
  // no zone. Element 2 falls out for its unreadable date and the last one for not being an object,
  // and the order of the rest is kept.
  const QString text = QStringLiteral(
      R"([{"id":"1","url":"https://good.test/","title":null,"createdAt":"2025-01-02T03:04:05.678"},)"
      R"({"id":"2","url":"https://bad-date.test/","title":"x","createdAt":"yesterday"},)"
      R"({"id":"3","url":"https://utc.test/","createdAt":"2025-01-02T03:04:05.678123Z"},)"
      R"("not an object"])");
  // The text has to be stored before the service is built, because the service loads its list on
  // construction.
  ASSERT_TRUE(app::testing::awaitTask(preferences_->setString(QString::fromLatin1(BrowserBookmarkService::kListKey), text)));
  auto service = bookmarks();
  drain();
  EXPECT_EQ(urls(service->bookmarks()), (QStringList{QStringLiteral("https://good.test/"), QStringLiteral("https://utc.test/")}));
  EXPECT_EQ(service->bookmarks().constFirst().title, QString());
  // The Z marks UTC, so the time is converted to local time, and the microseconds .678123 are cut
  // to 678 milliseconds.
  EXPECT_EQ(service->bookmarks().constLast().time, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC).toLocalTime());
  // The backup is the entire original text, so the dropped elements can still be found there.
  EXPECT_EQ(stored(BrowserBookmarkService::kBackupKey), text);

  // Not JSON at all: nothing decodes, the text is still kept.
  ASSERT_TRUE(app::testing::awaitTask(preferences_->setString(QString::fromLatin1(BrowserHistoryService::kListKey), QStringLiteral("{oops"))));
  // History follows the same rule under keys of its own: unreadable text gives an empty list and
  // is copied to the backup key.
  BrowserHistoryService history(preferences_);
  drain();
  EXPECT_TRUE(history.entries().isEmpty());
  EXPECT_EQ(stored(BrowserHistoryService::kBackupKey), QStringLiteral("{oops"));
}

TEST_F(BrowserStoresTest, NetscapeFilesRoundTripAndMalformedRowsRefuseTheWholeFile) {
  auto service = bookmarks();
  drain();
  // The raw string needs its own delimiter: the script row holds a closing bracket followed by a
  // quote, which would end a plain raw string there.
  const QString fixture = QStringLiteral(R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- generated -->
<TITLE>Bookmarks</TITLE>
<DL><p>
  <DT><H3 ADD_DATE="1600000000">Folder &amp; more</H3>
  <DL><p>
    <DT><A HREF="https://one.test/?a=1&amp;b=2" ADD_DATE="1600000001">  One &amp; &lt;only&gt;  </A>
    <DT><A HREF="https://two.test/" ICON="data:x">Two</A>
  </DL><p>
  <DT><A HREF="https://one.test/?a=1&amp;b=2">Duplicate</A>
  <DT><A HREF="https://three.test/"></A>
  <DT><A HREF="javascript:alert(1)">Script</A>
  <!-- <DT><A HREF="https://commented.test/">Hidden</A> -->
</DL><p>
)html");
  const auto imported = app::testing::awaitTask(service->importFromNetscapeHtml(fixture));
  ASSERT_TRUE(imported.isSuccess()) << imported.exceptionOrNull()->toString().toStdString();
  // Six links stand in the file and three count. The second one.test row is a duplicate, the
  // script address is not accepted and the last link sits in a comment; these are passed over
  // without failing the import.
  EXPECT_EQ(imported.dataOrThrow(), 3);
  EXPECT_EQ(urls(service->bookmarks()), (QStringList{QStringLiteral("https://one.test/?a=1&b=2"), QStringLiteral("https://two.test/"),
                                                     QStringLiteral("https://three.test/")}));
  // The title is trimmed and its entities are decoded. It comes from the first of the two one.test
  // rows, so the later "Duplicate" did not replace it.
  EXPECT_EQ(service->bookmarks().at(0).title, QStringLiteral("One & <only>"));
  // A link without text takes its address as the title.
  EXPECT_EQ(service->bookmarks().at(2).title, QStringLiteral("https://three.test/"));

  // Export escapes addresses like titles; importing the export after clearing restores the list.
  const QString exported = service->exportToNetscapeHtml();
  EXPECT_TRUE(exported.contains(QStringLiteral(R"(<A HREF="https://one.test/?a=1&amp;b=2" ADD_DATE=")")));
  EXPECT_TRUE(exported.contains(QStringLiteral(">One &amp; &lt;only&gt;</A>")));
  // With each address already in the list the import still succeeds, and reports 0 added.
  EXPECT_EQ(app::testing::awaitTask(service->importFromNetscapeHtml(exported)).dataOrThrow(), 0);
  const QList<BrowserBookmark> before = service->bookmarks();
  EXPECT_TRUE(settled(service->clearAll()));
  EXPECT_EQ(app::testing::awaitTask(service->importFromNetscapeHtml(exported)).dataOrThrow(), 3);
  EXPECT_EQ(urls(service->bookmarks()), urls(before));
  EXPECT_EQ(service->bookmarks().at(0).title, before.at(0).title);

  // A crafted address never gets in to break out of its attribute in an export.
  EXPECT_FALSE(settled(service->add(QStringLiteral(R"(https://evil.test/"><script>x</script>)"), QStringLiteral("Evil"))));
  // The same kind of address, written with entities. They are decoded before the address is
  // judged, so the quote is found and the row is left out. The file itself is well formed, hence a
  // result of 0 and not a failure.
  EXPECT_EQ(app::testing::awaitTask(service->importFromNetscapeHtml(
                QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<A HREF=\"https://evil.test/&quot;&gt;&lt;script&gt;\">E</A>")))
                .dataOrThrow(),
            0);
  EXPECT_FALSE(service->exportToNetscapeHtml().contains(QLatin1String("<script>")));

  struct Case {
    const char* what;
    QString html;
    const char* error;
  };
  const QString head = QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n");
  // The first five rows start with a valid head, so the bad link alone is the reason for the
  // refusal. The last one lacks the bookmark marker, which gives the other message.
  const Case cases[] = {
      {"unclosed comment", head + QStringLiteral("<!-- <DT><A HREF=\"https://a.test/\">A</A>"), "Malformed or unsupported bookmark row"},
      {"markup inside", head + QStringLiteral("<DT><A HREF=\"https://a.test/\"><b>A</b></A>"), "Malformed or unsupported bookmark row"},
      {"two addresses", head + QStringLiteral("<DT><A HREF=\"https://a.test/\" HREF=\"https://b.test/\">A</A>"),
       "Malformed or unsupported bookmark row"},
      {"empty address", head + QStringLiteral("<DT><A HREF=\"  \">A</A>"), "Malformed or unsupported bookmark row"},
      {"spaces around =", head + QStringLiteral("<DT><A HREF = \"https://a.test/\">A</A>"), "Malformed or unsupported bookmark row"},
      {"no marker", QStringLiteral("<html><!-- <A HREF=\"https://a.test/\">A</A> --></html>"), "Not a bookmark file"},
  };
  // Taken before the refused imports; the same size afterwards shows that none of them added a
  // bookmark.
  const int count = service->bookmarks().size();
  for (const Case& c : cases) {
    const auto result = app::testing::awaitTask(service->importFromNetscapeHtml(c.html));
    ASSERT_TRUE(result.isFailure()) << c.what;
    EXPECT_EQ(result.exceptionOrNull()->toString(), QStringLiteral("FormatException: ") + QString::fromLatin1(c.error)) << c.what;
  }
  EXPECT_EQ(service->bookmarks().size(), count);
  // A properly closed comment is no malformed row: the file is accepted and its hidden link is not
  // counted, unlike the unclosed comment above.
  EXPECT_EQ(app::testing::awaitTask(service->importFromNetscapeHtml(head + QStringLiteral("<!-- <A HREF=\"https://a.test/\">A</A> -->")))
                .dataOrThrow(),
            0);
}

TEST_F(BrowserStoresTest, JsonBackupsImportTheirAddressesWithNewIds) {
  auto service = bookmarks();
  drain();
  EXPECT_TRUE(settled(service->add(QStringLiteral("https://a.test/"), QStringLiteral("A"))));
  const QString backup = service->exportToJson();
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them, so
  // "createdAt" would come first there and the check for "id" would say nothing about the export.
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(backup.toStdString());
  EXPECT_EQ(document.at(0).begin().key(), "id");
  // The time is written as local time with milliseconds and no zone suffix.
  EXPECT_EQ(document.at(0).at("createdAt"), "2026-03-04T10:20:30.456");

  const auto imported = app::testing::awaitTask(service->importFromJson(QStringLiteral(
      R"([{"id":"x","url":"https://b.test/","createdAt":"2024-05-06T07:08:09.000"},)"
      R"({"id":"y","url":"https://a.test/","title":"dup","createdAt":"2024-05-06T07:08:09.000"}])")));
  // b.test is new and a.test is already bookmarked, so one of the two elements counts. The
  // imported bookmark comes after the one already there, and its missing title becomes empty.
  EXPECT_EQ(imported.dataOrThrow(), 1);
  EXPECT_EQ(service->bookmarks().constLast().url, QStringLiteral("https://b.test/"));
  EXPECT_EQ(service->bookmarks().constLast().title, QString());
  // Ids in a backup are not taken over, so an import cannot bring in an id that is already used in
  // the list.
  EXPECT_NE(service->bookmarks().constLast().id, QStringLiteral("x"));

  // An object in place of the list, an element without an address, an element that is no object,
  // and text that is not JSON: each refuses the import with the same message. This is stricter
  // than loading the stored list, where a bad element is dropped and the rest kept.
  for (const char* bad : {R"({"url":"https://c.test/"})", R"([{"id":"z","createdAt":"2024-05-06T07:08:09"}])", "[1]", "nope"}) {
    const auto result = app::testing::awaitTask(service->importFromJson(QString::fromLatin1(bad)));
    ASSERT_TRUE(result.isFailure()) << bad;
    EXPECT_EQ(result.exceptionOrNull()->toString(), QStringLiteral("FormatException: Not a bookmark backup")) << bad;
  }

  // The refused backups wrote nothing, so the next write is the one for this import. Its failure
  // reaches the caller as an error of another kind than a bad file, and the new bookmark is taken
  // back out of the list.
  log_->refuse(1);
  const auto unstored = app::testing::awaitTask(service->importFromJson(
      QStringLiteral(R"([{"id":"q","url":"https://d.test/","createdAt":"2024-05-06T07:08:09"}])")));
  ASSERT_TRUE(unstored.isFailure());
  EXPECT_EQ(unstored.exceptionOrNull()->toString(), QStringLiteral("Bad state: Bookmarks could not be stored"));
  EXPECT_FALSE(service->isBookmarked(QStringLiteral("https://d.test/")));
}

// A backup is the user's file, and may be anything: one element of many keys costs the import
// time in proportion to its bytes, measured at four sizes (quadratic growth would take the largest
// sixty-four times the smallest's time, proportional growth eight).
TEST_F(BrowserStoresTest, ABackupOfManyKeysImportsInTimeProportionalToItsSize) {
  auto service = bookmarks();
  drain();
  const auto backupOf = [](int keys) {
    // The key count is part of the address, so each size brings a bookmark of its own; with a
    // shared address the later sizes would be duplicates.
    QString text = QStringLiteral(R"([{"id":"k","url":"https://keys%1.test/","createdAt":"2024-05-06T07:08:09")").arg(keys);
    for (int i = 0; i < keys; ++i) text += QStringLiteral(",\"pad%1\":%1").arg(i);
    return text + QStringLiteral("}]");
  };
  QList<qint64> times;
  for (const int keys : {2500, 5000, 10000, 20000}) {
    const QString backup = backupOf(keys);
    qint64 best = std::numeric_limits<qint64>::max();
    QElapsedTimer total;
    total.start();
    // The best of a few runs while they are quick: one slow moment of a shared machine is no growth.
    for (int run = 0; run < 3 && (run == 0 || total.elapsed() < 2000); ++run) {
      QElapsedTimer clock;
      clock.start();
      const auto imported = app::testing::awaitTask(service->importFromJson(backup));
      // Nanoseconds divided by 1000 give microseconds, the unit printed on failure.
      best = std::min(best, clock.nsecsElapsed() / 1000);
      ASSERT_TRUE(imported.isSuccess()) << keys;
    }
    // At least 1 is kept, since a smallest time of 0 would make the limit below 0 as well, which
    // no time could stay under.
    times.append(std::max<qint64>(best, 1));
  }
  // The largest backup has eight times the keys of the smallest. A limit of 24 leaves three times
  // the proportional growth for noise and stays well below 64: if the smallest takes 500 us, the
  // largest must stay under 12000 us.
  EXPECT_LT(times.last(), 24 * times.first()) << times.first() << " us, " << times.at(1) << " us, " << times.at(2)
                                                << " us, " << times.last() << " us";
  EXPECT_EQ(service->bookmarks().size(), 4);
}

TEST_F(BrowserStoresTest, HistoryKeepsOneEntryPerAddressAndTheNewestTwoHundred) {
  BrowserHistoryService history(preferences_, [this] { return now_; });
  EXPECT_TRUE(settled(history.addEntry(QStringLiteral("https://a.test/"), QStringLiteral("First"), false)));
  const QString firstId = history.entries().constFirst().id;
  EXPECT_TRUE(settled(history.addEntry(QStringLiteral("https://b.test/"), QStringLiteral("Bee"), false)));
  now_ = now_.addSecs(5);
  // Visiting a known address replaces its entry instead of adding a second: the new one has its
  // own id, title and time and moves to the front, ahead of b.test.
  EXPECT_TRUE(settled(history.addEntry(QStringLiteral("https://a.test/"), QStringLiteral("Second"), false)));
  EXPECT_EQ(urls(history.entries()), (QStringList{QStringLiteral("https://a.test/"), QStringLiteral("https://b.test/")}));
  EXPECT_NE(history.entries().constFirst().id, firstId);
  EXPECT_EQ(history.entries().constFirst().title, QStringLiteral("Second"));
  EXPECT_EQ(history.entries().constFirst().time, now_);

  const int writes = drain();
  // With true as the last argument the visit is not recorded, and an empty address is not recorded
  // either. Both calls still report success, as does removing an unknown id, and none of them
  // writes.
  EXPECT_TRUE(settled(history.addEntry(QStringLiteral("https://private.test/"), QStringLiteral("P"), true)));
  EXPECT_TRUE(settled(history.addEntry(QString(), QStringLiteral("Empty"), false)));
  EXPECT_TRUE(settled(history.remove(QStringLiteral("missing"))));
  EXPECT_EQ(drain(), writes);

  // Search ignores case, an empty query returns the full list, and a query of one space is looked
  // for as it stands instead of being trimmed to nothing; no entry here contains a space.
  EXPECT_EQ(history.search(QStringLiteral("BEE")).size(), 1);
  EXPECT_EQ(history.search(QString()).size(), 2);
  EXPECT_TRUE(history.search(QStringLiteral(" ")).isEmpty());

  // The results are dropped on purpose: writes are stored in order, so waiting for the add after
  // the loop covers these too.
  for (int i = 0; i < 205; ++i) {
    (void)history.addEntry(QStringLiteral("https://page.test/%1").arg(i), QStringLiteral("Page %1").arg(i), false);
  }
  EXPECT_TRUE(settled(history.addEntry(QStringLiteral("https://last.test/"), QStringLiteral("Last"), false)));
  EXPECT_EQ(history.entries().size(), BrowserHistoryService::kMaxEntries);
  EXPECT_EQ(history.entries().constFirst().url, QStringLiteral("https://last.test/"));
  // The newest 200 are last.test and the 199 pages from 204 down to 6. Pages 0 to 5 and the two
  // entries from before the loop have been pushed out.
  EXPECT_EQ(history.entries().constLast().url, QStringLiteral("https://page.test/6"));

  // The add before this has settled, so the refusal falls on the clear. Its failed write brings
  // the full list back.
  log_->refuse(1);
  EXPECT_FALSE(settled(history.clearAll()));
  EXPECT_EQ(history.entries().size(), BrowserHistoryService::kMaxEntries);
  drain();
  // A second service over the same store reads what was really written, so equal lists show that
  // the roll-back and the stored text agree.
  BrowserHistoryService reopened(preferences_);
  EXPECT_EQ(urls(reopened.entries()), urls(history.entries()));
}

}  // namespace
}  // namespace app::browser
