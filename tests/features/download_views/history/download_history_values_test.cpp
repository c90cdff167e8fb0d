/*
 * Checks the values behind the history list without a database. The fingerprint tests pin which
 * parts of a query make it a different list and which do not. The revision test feeds pairs of
 * revisions to two methods that answer separately: whether the shown rows must be read again, and
 * whether the total must be counted again. The entry tests cover keys and follow a summary's byte
 * counts into its progress and on into the list's own record.
 */
#include "features/download_views/history/download_history_values.h"

#include <gtest/gtest.h>

namespace app::download_views::history {
namespace {

using Impact = DownloadHistoryRevisionImpact;

TEST(DownloadHistoryQueryTest, DefaultFingerprintListsTheElevenFieldsInOrder) {
  // Compared as a whole text, so a field added, moved or given another default fails here. Unset
  // values are written as null and empty sets as [], which keeps every field at its place.
  EXPECT_EQ(DownloadHistoryQuery().fingerprint(),
            QStringLiteral("[\"\",\"all\",[],null,[],\"all\",[],null,null,\"dateNewest\",60]"));
}

TEST(DownloadHistoryQueryTest, FingerprintIgnoresSetOrderAndCursorButNotABlankPlatform) {
  DownloadHistoryQuery a;
  a.statuses = {QStringLiteral("failed"), QStringLiteral("completed"), QStringLiteral("paused")};
  // Sorted as text these would come out as 100, 30, 4, so the expected [4,30,100] proves a numeric
  // sort.
  a.progressDownloadIds = {30, 4, 100};
  a.tags = {QStringLiteral("b"), QStringLiteral("a")};
  DownloadHistoryQuery b;
  b.tags = {QStringLiteral("a"), QStringLiteral("b")};
  b.progressDownloadIds = {100, 30, 4};
  b.statuses = {QStringLiteral("paused"), QStringLiteral("completed"), QStringLiteral("failed")};
  // The cursor marks a page within a list, not another list, so setting it on one side must not
  // change the fingerprint.
  b.cursor = DownloadHistoryCursor{QStringLiteral("download:1"), QDateTime::currentDateTime(), {}, {}, {}, {}};
  EXPECT_EQ(a.fingerprint(), b.fingerprint());
  // Ids sort as numbers, texts by code unit.
  EXPECT_TRUE(a.fingerprint().contains(QStringLiteral("[4,30,100]")));
  EXPECT_TRUE(a.fingerprint().contains(QStringLiteral("[\"completed\",\"failed\",\"paused\"]")));

  DownloadHistoryQuery blank;
  blank.platform = QStringLiteral("  ");
  // A blank platform filters nothing, yet the fingerprint takes the text as given. Two queries can
  // therefore behave alike and still differ by fingerprint.
  EXPECT_FALSE(blank.hasFilters());
  EXPECT_TRUE(blank.usesBoundedHomeProjection());
  EXPECT_NE(blank.fingerprint(), DownloadHistoryQuery().fingerprint());
}

TEST(DownloadHistoryQueryTest, FingerprintWritesInstantsInMicroseconds) {
  DownloadHistoryQuery query;
  // Midnight in UTC is 1704067200 seconds after the epoch, and six more zeros make it
  // microseconds. With local time the number would depend on the machine's zone.
  query.createdFrom = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
  EXPECT_TRUE(query.fingerprint().contains(QStringLiteral(",1704067200000000,null,")));
}

TEST(DownloadHistoryQueryTest, FingerprintSurvivesTextThatIsNotValidUnicode) {
  DownloadHistoryQuery query;
  // 0xD800 is the first half of a surrogate pair with no second half, so this text has no valid
  // UTF-8 form.
  query.searchText = QString(QChar(0xD800)) + QStringLiteral("x");
  EXPECT_FALSE(query.fingerprint().isEmpty());
  query.searchText = QString(10000, QLatin1Char('a'));
  // A long search is carried whole: the 10000 letters plus the quotes and the other fields must
  // exceed 10000.
  EXPECT_GT(query.fingerprint().size(), 10000);
}

TEST(DownloadHistoryQueryTest, SortTableWithUnknownNamesFallingBackToNewestFirst) {
  struct Case {
    const char* option;
    const char* column;
    const char* direction;
    DownloadHistorySortValueKind kind;
  };
  // The kind must fit what the column holds: status sorts as a number, not by its label.
  const Case cases[] = {
      {"dateOldest", "sort_date", "ASC", DownloadHistorySortValueKind::date},
      {"nameZA", "sort_name", "DESC", DownloadHistorySortValueKind::text},
      {"status", "sort_status", "ASC", DownloadHistorySortValueKind::number},
      {"uploaderAZ", "sort_uploader", "ASC", DownloadHistorySortValueKind::text},
      {"viewsHighest", "sort_views", "DESC", DownloadHistorySortValueKind::number},
      {"bogus", "sort_date", "DESC", DownloadHistorySortValueKind::date},
  };
  for (const Case& c : cases) {
    const DownloadHistorySortSpec spec = downloadHistorySortSpec(QString::fromLatin1(c.option));
    EXPECT_EQ(spec.column, QString::fromLatin1(c.column)) << c.option;
    EXPECT_EQ(spec.direction, QString::fromLatin1(c.direction)) << c.option;
    EXPECT_EQ(spec.valueKind, c.kind) << c.option;
  }
}

TEST(DownloadHistoryQueryTest, RevisionImpactAndCountInvalidation) {
  // Each of the other revisions raises one number of base by one, so a case shows the effect of
  // that single kind of change.
  const DownloadHistoryRevision base{5, 5, 5};
  const DownloadHistoryRevision lifecycle{5, 6, 5};
  const DownloadHistoryRevision metadata{5, 5, 6};
  const DownloadHistoryRevision membership{6, 5, 5};

  DownloadHistoryQuery home;
  DownloadHistoryQuery byName;
  byName.sortOption = QStringLiteral("nameAZ");
  DownloadHistoryQuery byStatus;
  byStatus.sortOption = QStringLiteral("status");
  DownloadHistoryQuery searched;
  searched.searchText = QStringLiteral("x");
  DownloadHistoryQuery failedOnly;
  failedOnly.statuses = {QStringLiteral("failed")};

  struct Case {
    const char* name;
    const DownloadHistoryQuery& query;
    DownloadHistoryRevision current;
    Impact impact;
    bool recount;
  };
  // Rows and total are judged apart. Ordered by name, a status change moves no row, so the rows
  // are patched in place. Ordered by status, rows may move but none joins or leaves, so they are
  // read again without a recount. With the failed filter, a status change can alter which rows
  // belong and needs both, while a metadata change leaves the total as it was.
  const Case cases[] = {
      {"home, nothing", home, base, Impact::none, false},
      {"home, status", home, lifecycle, Impact::invalidate, true},
      {"name, status", byName, lifecycle, Impact::patchLifecycle, false},
      {"name, metadata", byName, metadata, Impact::invalidate, true},
      {"status sort, status", byStatus, lifecycle, Impact::invalidate, false},
      {"search, metadata", searched, metadata, Impact::invalidate, true},
      {"failed only, metadata", failedOnly, metadata, Impact::invalidate, false},
      {"failed only, status", failedOnly, lifecycle, Impact::invalidate, true},
      {"any, membership", byName, membership, Impact::invalidate, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.query.revisionImpact(base, c.current), c.impact) << c.name;
    EXPECT_EQ(c.query.countInvalidatedBy(base, c.current), c.recount) << c.name;
  }
}

TEST(DownloadHistoryEntryTest, KeysKindsAndProgress) {
  EXPECT_EQ(downloadHistoryDownloadKey(42), QStringLiteral("download:00000000000000000042"));
  // Keys are compared as text. The zeros up to 20 digits make 9 sort before 10; unpadded,
  // download:10 would come before download:9.
  EXPECT_LT(downloadHistoryDownloadKey(9), downloadHistoryDownloadKey(10));
  EXPECT_EQ(downloadHistoryEntryKindFromWire(QStringLiteral("image_group")), DownloadHistoryEntryKind::imageGroup);
  // An unknown kind is read as a plain download instead of failing.
  EXPECT_EQ(downloadHistoryEntryKindFromWire(QStringLiteral("weird")), DownloadHistoryEntryKind::download);

  DownloadHistoryEntrySummary summary;
  // With no total set there is no fraction to give, and nothing is divided by zero.
  EXPECT_FALSE(summary.transferProgress());
  summary.totalBytes = 100;
  summary.downloadedBytes = 250;
  // 250 of 100 bytes would be 2.5; the result is capped at 1.
  EXPECT_EQ(summary.transferProgress(), 1.0);
  summary.downloadedBytes = 25;
  EXPECT_EQ(summary.transferProgress(), 0.25);
}

TEST(DownloadHistoryEntryTest, ListRecordCarriesGroupCountsAndProgress) {
  DownloadHistoryEntry entry;
  entry.entryKey = QStringLiteral("source:batch_x");
  entry.kind = DownloadHistoryEntryKind::sourceGroup;
  entry.groupId = QStringLiteral("batch_x");
  entry.title = QStringLiteral("Batch");
  entry.summary.outputCount = 3;
  entry.summary.failedCount = 1;
  entry.summary.totalBytes = 10;
  entry.summary.downloadedBytes = 5;
  entry.summary.extensionCounts = {{QStringLiteral("mp4"), 3}};
  entry.summary.canPause = true;
  // Two types share the name DownloadHistoryEntry. The qualified one is the list's record, the
  // unqualified one above belongs to the history namespace.
  const download_views::DownloadHistoryEntry record = toListHistoryEntry(entry);
  EXPECT_EQ(record.kind, DownloadHistoryEntryKind::sourceGroup);
  EXPECT_EQ(record.groupId, QStringLiteral("batch_x"));
  ASSERT_TRUE(record.summary);
  EXPECT_EQ(record.summary->outputCount, 3);
  EXPECT_EQ(record.summary->failedCount, 1);
  // 5 of 10 bytes: the fraction is worked out during the conversion and stored in the record as a
  // plain value.
  EXPECT_EQ(record.summary->transferProgress, 0.5);
  EXPECT_TRUE(record.summary->canPauseMembers);
  EXPECT_EQ(record.summary->formatCounts.size(), 1);
}

TEST(DownloadHistoryEntryTest, StaleCursorFailureIsRecognisedAndNamed) {
  const core::ExceptionPtr stale = std::make_shared<const StaleDownloadHistoryCursorException>();
  EXPECT_TRUE(StaleDownloadHistoryCursorException::matches(stale));
  EXPECT_EQ(stale->toString(), QStringLiteral("stale_download_history_cursor"));
  // A null pointer is answered with false, so callers need not check for one first.
  EXPECT_FALSE(StaleDownloadHistoryCursorException::matches(nullptr));
}

}  // namespace
}  // namespace app::download_views::history
