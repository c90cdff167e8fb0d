/*
 * Checks the rules that tie downloads to the group they came from: the shape of group ids, the
 * comparison of links, the choice of a finished row for a link, and the two kinds of source
 * context. Selection ids link these parts, because a base id plus a "__sel_" fingerprint marks one
 * particular set of links, and completedDownloadIdsFor uses that id to choose between rows. The
 * tests work on values built in memory, and the only state that changes between calls is the
 * PlaylistContextHolder, whose test depends on the order of its steps.
 */
#include "features/downloads/public/domain/usecases/playlist_download_service.h"

#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// A well-formed selection suffix: the marker followed by 16 lowercase hex digits, the same length
// that sourcePlaylistSelectionId cuts its hash to.
const QString kSel = QStringLiteral("__sel_0123456789abcdef");

TEST(DownloadGroupIdTest, KindsOfGroupIds) {
  struct Case {
    QString id;
    bool youtube, batch, selection;
  };
  // The kinds can overlap: "yt_PL1" with the suffix is both a YouTube id and a selection. Outer
  // spaces are ignored, but a bare "yt_" has no id after the prefix and fails. The suffix needs a
  // base before it and lowercase digits, so "__sel_" alone and the uppercase variant match
  // nothing.
  const Case cases[] = {
      {QStringLiteral(" yt_PL1 "), true, false, false},
      {QStringLiteral("yt_"), false, false, false},
      {QStringLiteral("batch_7"), false, true, false},
      {QStringLiteral("yt_PL1") + kSel, true, false, true},
      {QStringLiteral("x__sel_0123456789ABCDEF"), false, false, false},
      {QStringLiteral("__sel_0123456789abcdef"), false, false, false},
      {QStringLiteral("tiktok_post_1") + kSel, false, false, true},
      {QStringLiteral("PL123"), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isYouTubeSourcePlaylistId(c.id), c.youtube) << c.id.toStdString();
    EXPECT_EQ(isBatchDownloadGroupId(c.id), c.batch) << c.id.toStdString();
    EXPECT_EQ(isSourceExecutionGroupId(c.id), c.selection) << c.id.toStdString();
    // The general check must equal the union of the three specific ones, so a new kind of id has
    // to be added to it as well.
    EXPECT_EQ(isDownloadSourceGroupId(c.id), c.youtube || c.batch || c.selection) << c.id.toStdString();
  }
  EXPECT_EQ(batchDownloadGroupId(QStringLiteral("42")), QStringLiteral("batch_42"));
  EXPECT_EQ(canonicalYouTubeSourcePlaylistId(QStringLiteral(" yt_PL1") + kSel), QStringLiteral("yt_PL1"));
  // Only a YouTube base loses its suffix. A batch id with the suffix stays unchanged here, and
  // stableSourceIdForSelection below answers nullopt for it.
  EXPECT_EQ(canonicalYouTubeSourcePlaylistId(QStringLiteral("batch_1") + kSel), QStringLiteral("batch_1") + kSel);
  EXPECT_EQ(stableSourceIdForSelection(QStringLiteral("yt_PL1") + kSel), QStringLiteral("yt_PL1"));
  EXPECT_EQ(stableSourceIdForSelection(QStringLiteral("batch_1") + kSel), std::nullopt);
}

TEST(DownloadGroupIdTest, SelectionIdsFingerprintTheLinksInOrder) {
  const QStringList links{QStringLiteral(" https://a/1 "), QString(), QStringLiteral("https://a/2")};
  const QString id = sourcePlaylistSelectionId(QStringLiteral(" yt_PL1 "), links);
  const QByteArray expected = QCryptographicHash::hash(
      QByteArrayLiteral("11\\0https://a/1\\x1f11\\0https://a/2\\x1f"), QCryptographicHash::Sha256).toHex().left(16);
  EXPECT_EQ(id, QStringLiteral("yt_PL1__sel_") + QString::fromLatin1(expected));
  EXPECT_TRUE(isSourceExecutionGroupId(id));
  // The same two links in reverse order must give another id.
  EXPECT_NE(id, sourcePlaylistSelectionId(QStringLiteral("yt_PL1"), {links[2], links[0]}));
  // An id that already has a suffix is returned as it is, so repeated calls do not stack suffixes.
  // With only blank links there is nothing to fingerprint and the trimmed base comes back; an
  // empty base stays empty.
  EXPECT_EQ(sourcePlaylistSelectionId(QStringLiteral("yt_PL1") + kSel, links), QStringLiteral("yt_PL1") + kSel);
  EXPECT_EQ(sourcePlaylistSelectionId(QStringLiteral(" yt_PL1 "), {QStringLiteral("  ")}), QStringLiteral("yt_PL1"));
  EXPECT_EQ(sourcePlaylistSelectionId(QString(), links), QString());
}

TEST(PlaylistDownloadServiceTest, DuplicateLinksKeepTheFirst) {
  const QStringList links{
      QStringLiteral("https://youtu.be/AbC?si=1"),
      QStringLiteral("https://www.youtube.com/watch?v=AbC&feature=share"),
      QStringLiteral("https://m.youtube.com/watch?v=abc"),
      QStringLiteral("https://Site.example/v?id=1&utm_source=x#top"),
      QStringLiteral("https://site.example/v?id=1"),
      QStringLiteral("not a link"),
      QStringLiteral(" NOT A LINK "),
  };
  // The short link and the watch link name the same video, so links[1] goes, while links[2]
  // differs in the case of its id and stays. Tracking parameters and fragments are ignored, which
  // drops links[4]. Text that is not a URL is compared without case or outer spaces, which drops
  // links[6]. Survivors keep their original text, including "?si=1".
  EXPECT_EQ(PlaylistDownloadService::deduplicateUrls(links),
            (QStringList{links[0], links[2], links[3], links[5]}));
}

// Only scheme and host fold case: video ids and paths that differ in case are other pages.
TEST(PlaylistDownloadServiceTest, LinksDifferingOnlyInTheCaseOfAnIdStayTwo) {
  struct Case {
    QString first;
    QString second;
    bool duplicate;
  };
  const QList<Case> cases{
      {QStringLiteral("https://www.youtube.com/watch?v=AbCdEfGhIjK"),
       QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"), false},
      {QStringLiteral("https://youtu.be/AbCdEfGhIjK"), QStringLiteral("https://youtu.be/abcdefghijk"), false},
      {QStringLiteral("https://www.youtube.com/shorts/AbCdEfGhIjK"),
       QStringLiteral("https://www.youtube.com/shorts/abcdefghijk"), false},
      {QStringLiteral("https://site.example/Video/A1"), QStringLiteral("https://site.example/video/a1"), false},
      {QStringLiteral("https://site.example/v?id=Ab"), QStringLiteral("https://site.example/v?id=ab"), false},
      {QStringLiteral("HTTPS://WWW.YouTube.COM/shorts/AbC"), QStringLiteral("https://www.youtube.com/shorts/AbC"), true},
      {QStringLiteral("https://Site.Example/Video/A1#t=3"), QStringLiteral("https://site.example/Video/A1"), true},
  };
  for (const Case& c : cases) {
    const QStringList kept = PlaylistDownloadService::deduplicateUrls({c.first, c.second});
    // A duplicate pair leaves the first spelling untouched, not a normalised form.
    const QStringList expected = c.duplicate ? QStringList{c.first} : QStringList{c.first, c.second};
    EXPECT_EQ(kept, expected) << c.first.toStdString();
  }
}

// Builds a row with neither sourceId nor sourceSelectionId set, so each test adds only the link to
// a group that it needs.
DownloadEntity row(qint64 id, const QString& url, DownloadStatus status, qint64 updatedSecs) {
  DownloadEntity entity;
  entity.id = id;
  entity.url = url;
  entity.status = status;
  entity.updatedAt = QDateTime::fromSecsSinceEpoch(updatedSecs, Qt::UTC);
  return entity;
}

TEST(PlaylistDownloadServiceTest, CompletedIdsPreferTheSelectionThenTheBaseThenTheLatest) {
  const QString selection = QStringLiteral("yt_PL1") + kSel;
  DownloadEntity stamped = row(1, QStringLiteral("https://youtu.be/a"), DownloadStatus::completed, 100);
  stamped.sourceSelectionId = selection;
  DownloadEntity base = row(2, QStringLiteral("https://www.youtube.com/watch?v=a"), DownloadStatus::completed, 500);
  base.sourceId = QStringLiteral("yt_PL1");
  const DownloadEntity older = row(3, QStringLiteral("https://x.example/b"), DownloadStatus::completed, 100);
  const DownloadEntity newer = row(4, QStringLiteral("https://x.example/b?utm_term=1"), DownloadStatus::completed, 200);
  const DownloadEntity failed = row(5, QStringLiteral("https://x.example/c"), DownloadStatus::failed, 900);
  const DownloadEntity paused = row(6, QStringLiteral("https://x.example/c"), DownloadStatus::paused, 900);
  // The row for the playlist is listed before the stamped one and is newer, 500 against 100, so
  // neither list order nor age can explain the choice of row 1.
  const QList<DownloadEntity> rows{base, stamped, older, newer, failed, paused};
  // Link "a" matches rows 1 and 2 in different spellings, and the row stamped with the selection
  // wins. Link "b" matches rows 3 and 4, neither tied to the group, so the later update wins. Link
  // "c" has only failed and paused rows and contributes no id, like the link without rows.
  EXPECT_EQ(PlaylistDownloadService::completedDownloadIdsFor(
                {QStringLiteral("https://x.example/c"), QStringLiteral("https://youtube.com/watch?v=a"),
                 QStringLiteral("https://x.example/b"), QStringLiteral("https://x.example/nothing")},
                rows, selection),
            (QList<qint64>{1, 4}));
}

TEST(PlaylistContextHolderTest, RunScopesWinAndEntriesAreConsumedOnce) {
  PlaylistContextHolder holder;
  const QString a = QStringLiteral("https://a/1");
  const QString b = QStringLiteral("https://a/2");
  // An index given in the map wins, so b gets 7, while a has none and gets 1.
  holder.stampBatch({a, b}, QStringLiteral("batch_9"), {{b, 7}}, QStringLiteral("Batch"));
  EXPECT_EQ(holder.peek(a), (PlaylistContextEntry{QStringLiteral("batch_9"), QStringLiteral("Batch"), 1}));
  EXPECT_EQ(holder.peek(b)->playlistIndex, 7);
  EXPECT_TRUE(holder.hasPendingUrl(a));

  // The scoped entry lives apart from the holder, and calls see it only when its pointer is
  // passed, so scoped must stay alive through the consume calls below.
  auto scoped = PlaylistContextHolder::runScoped(a, {QStringLiteral("yt_PL"), std::nullopt, 3});
  EXPECT_EQ(holder.peek(a, scoped.get())->playlistId, QStringLiteral("yt_PL"));
  EXPECT_EQ(holder.consume(a, scoped.get())->playlistId, QStringLiteral("yt_PL"));
  EXPECT_TRUE(holder.hasPendingUrl(a)) << "the shared entry stays when the run's entry was taken";
  // The scoped entry was used up by the first consume, so the same call now falls back to the
  // shared batch entry and removes that too.
  EXPECT_EQ(holder.consume(a, scoped.get())->playlistId, QStringLiteral("batch_9"));
  EXPECT_FALSE(holder.hasPendingUrl(a));

  // Clearing also compares the group id, so one batch cannot remove an entry stamped by another.
  holder.clearForUrls({b}, QStringLiteral("batch_other"));
  EXPECT_TRUE(holder.hasPendingUrl(b));
  holder.clearForUrls({b}, QStringLiteral("batch_9"));
  EXPECT_FALSE(holder.hasPendingUrl(b));
}

TEST(DownloadSourceIdentityContextTest, TikTokPostScopes) {
  const DownloadCreationContext plain;
  EXPECT_FALSE(DownloadSourceIdentityContext::hasScope(plain));
  const DownloadCreationContext first =
      DownloadSourceIdentityContext::forTikTokPost(QStringLiteral(" https://www.tiktok.com/@u/photo/7312 "), plain);
  // Both links carry the number 7312 and differ in the photo or video path, which lets the test
  // show that the selection id depends on more than that number.
  const DownloadCreationContext second =
      DownloadSourceIdentityContext::forTikTokPost(QStringLiteral("https://www.tiktok.com/@u/video/7312"), plain);
  // Must hold before currentScope is dereferenced on the next line.
  ASSERT_TRUE(DownloadSourceIdentityContext::hasScope(first));
  const DownloadSourceIdentityScope scope = *DownloadSourceIdentityContext::currentScope(first);
  EXPECT_EQ(scope.sourceKind, QStringLiteral("tiktok_post"));
  EXPECT_EQ(scope.sourceId, QStringLiteral("7312"));
  EXPECT_EQ(scope.sourceCollectionUrl, QStringLiteral("https://www.tiktok.com/@u/photo/7312"));
  EXPECT_TRUE(DownloadSourceIdentityContext::isTikTokPostSelectionId(scope.sourceSelectionId));
  EXPECT_NE(scope.sourceSelectionId, second.sourceIdentity->sourceSelectionId);
  EXPECT_FALSE(DownloadSourceIdentityContext::isTikTokPostSelectionId(std::nullopt));
}

}  // namespace
}  // namespace app::downloads
