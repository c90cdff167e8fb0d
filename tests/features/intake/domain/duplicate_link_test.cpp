/*
 * Looks up a link, and optionally a media key, in a list of download rows and checks which row is
 * reported as its duplicate. The rows are built in memory by one helper, and a second one adds a
 * stored plan holding the media key. The tests cover matching by link, matching by key, and then
 * which of several matching rows is chosen. Status and save folder matter as much as the link:
 * they decide whether a row counts at all and which one comes first.
 */
#include "features/intake/public/domain/duplicate_link.h"

#include "features/downloads/public/domain/retry_download_plan.h"

#include <gtest/gtest.h>

namespace app::intake {
namespace {

using downloads::DownloadEntity;
using downloads::DownloadStatus;

// The defaults describe an ordinary download without a source page. The save path is a parameter
// because a row inside a vault folder must not be reported.
DownloadEntity listed(qint64 id, const QString& url, DownloadStatus status, const QString& sourceUrl = {},
                      const QString& savePath = QStringLiteral("/home/user/Downloads")) {
  DownloadEntity row;
  row.id = id;
  row.url = url;
  row.sourceUrl = sourceUrl;
  row.status = status;
  row.savePath = savePath;
  return row;
}

TEST(DuplicateLinkTest, TheSameLinkWrittenAnotherWayIsFoundAndOtherLinksAreNot) {
  // The second row's own address is a media file, so the page link can find it only through
  // sourceUrl.
  const QList<DownloadEntity> rows = {
      listed(1, QStringLiteral("https://www.youtube.com/watch?v=AbCdEfGhIjK"), DownloadStatus::completed),
      listed(2, QStringLiteral("https://cdn.example/file-7.mp4"), DownloadStatus::completed,
             QStringLiteral("https://example.org/page?id=7")),
  };
  // Links are compared by what they point to: the short host, the share token, the extra parameter
  // and the time mark all still lead to row 1. The empty link must find nothing, even though row 1
  // has an empty source address that it would equal.
  const struct {
    const char* link;
    std::optional<qint64> found;
  } cases[] = {
      {"https://www.youtube.com/watch?v=AbCdEfGhIjK", 1},
      {"https://youtu.be/AbCdEfGhIjK?si=share-token", 1},
      {"https://youtube.com/watch?feature=share&v=AbCdEfGhIjK#t=10", 1},
      // Video ids differ in case only: another video.
      {"https://www.youtube.com/watch?v=abcdefghijk", std::nullopt},
      {"https://www.youtube.com/watch?v=AbCdEfGhIjL", std::nullopt},
      // The page a download came from counts as its link.
      {"https://example.org/page?id=7", 2},
      {"https://example.org/page?id=8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::optional<DuplicateDownload> found = findDuplicateDownload(rows, QString::fromUtf8(c.link));
    // Comparing optional ids lets one check catch a missing match, an unwanted match and the wrong
    // row.
    EXPECT_EQ(found ? std::optional<qint64>(found->row.id) : std::nullopt, c.found);
  }
}

// The row's stored plan notes which media it is of; another link to that media finds it, under the
// same rules as a link does.
TEST(DuplicateLinkTest, AnotherLinkToMediaARowNotedIsFoundByItsKey) {
  // Without a key this still stores a plan, so a row whose plan has no key and a row without a
  // plan are two separate cases below.
  const auto noted = [](DownloadEntity row, std::optional<QString> key) {
    downloads::RetryDownloadPlan plan;
    plan.mediaKey = std::move(key);
    row.executionPlanJson = plan.toJsonString();
    return row;
  };
  const QString vimeo = QStringLiteral("vimeo:76979871");
  // This address has nothing in common with the Vimeo rows, so a match with them has to come from
  // the key.
  const QString link = QStringLiteral("https://short.example/x1");
  // Keys are compared whole, site included: "dailymotion:76979871" does not match
  // "vimeo:76979871". In the last case row 4 matches by link and row 2 by key; row 2 wins because
  // it is unfinished, although its id is lower.
  const struct {
    const char* what;
    QList<DownloadEntity> rows;
    QString link;
    std::optional<QString> key;
    std::optional<qint64> found;
  } cases[] = {
      {"a row of another link to the same media",
       {noted(listed(1, QStringLiteral("https://vimeo.com/76979871"), DownloadStatus::completed), vimeo)}, link, vimeo, 1},
      {"the key alone, with no link",
       {noted(listed(1, QStringLiteral("https://vimeo.com/76979871"), DownloadStatus::queued), vimeo)}, {}, vimeo, 1},
      {"another media of the same site",
       {noted(listed(1, QStringLiteral("https://vimeo.com/1"), DownloadStatus::completed), QStringLiteral("vimeo:1"))},
       link, vimeo, std::nullopt},
      {"the same id on another site",
       {noted(listed(1, QStringLiteral("https://a.example/1"), DownloadStatus::completed), QStringLiteral("dailymotion:76979871"))},
       link, vimeo, std::nullopt},
      {"a row that noted nothing",
       {noted(listed(1, QStringLiteral("https://vimeo.com/76979871"), DownloadStatus::completed), std::nullopt)}, link,
       vimeo, std::nullopt},
      {"a row with no stored plan", {listed(1, QStringLiteral("https://vimeo.com/76979871"), DownloadStatus::completed)},
       link, vimeo, std::nullopt},
      {"a failed row of the media is tried anew",
       {noted(listed(1, QStringLiteral("https://vimeo.com/76979871"), DownloadStatus::failed), vimeo)}, link, vimeo,
       std::nullopt},
      {"no key: the link alone counts",
       {noted(listed(1, QStringLiteral("https://vimeo.com/76979871"), DownloadStatus::completed), vimeo)}, link,
       std::nullopt, std::nullopt},
      {"an unfinished row of the media before a completed row of the link",
       {listed(4, link, DownloadStatus::completed),
        noted(listed(2, QStringLiteral("https://vimeo.com/76979871"), DownloadStatus::downloading), vimeo)},
       link, vimeo, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<DuplicateDownload> found = findDuplicateDownload(c.rows, c.link, c.key);
    EXPECT_EQ(found ? std::optional<qint64>(found->row.id) : std::nullopt, c.found);
  }
}

TEST(DuplicateLinkTest, WhichRowsAskAndWhichOneTheQuestionIsAbout) {
  const QString link = QStringLiteral("https://example.org/clip.mp4");
  // The flag unfinished describes the row that was found, so its value means nothing in the cases
  // that expect no row.
  const struct {
    const char* what;
    QList<DownloadEntity> rows;
    std::optional<qint64> found;
    bool unfinished;
  } cases[] = {
      {"failed and cancelled rows are tried anew without a question",
       {listed(1, link, DownloadStatus::failed), listed(2, link, DownloadStatus::cancelled)},
       std::nullopt,
       false},
      {"a private vault row is never told", {listed(1, link, DownloadStatus::completed, {}, QStringLiteral("/x/vault/inbox/a"))},
       std::nullopt, false},
      {"queued", {listed(1, link, DownloadStatus::queued)}, 1, true},
      {"running", {listed(1, link, DownloadStatus::downloading)}, 1, true},
      {"paused", {listed(1, link, DownloadStatus::paused)}, 1, true},
      {"waiting for the network", {listed(1, link, DownloadStatus::waitingForNetwork)}, 1, true},
      {"the newest of several completed",
       {listed(3, link, DownloadStatus::completed), listed(5, link, DownloadStatus::completed),
        listed(4, link, DownloadStatus::completed)},
       5,
       false},
      {"an unfinished one before a newer completed one",
       {listed(2, link, DownloadStatus::converting), listed(9, link, DownloadStatus::completed)},
       2,
       true},
  };
  // Among completed rows the highest id wins, not the place in the list: of 3, 5 and 4 it is 5. An
  // unfinished row goes first whatever its id, so converting row 2 is chosen over completed row 9.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<DuplicateDownload> found = findDuplicateDownload(c.rows, link);
    // Asserted so that a wrong or missing row ends the test before its flag is compared.
    ASSERT_EQ(found ? std::optional<qint64>(found->row.id) : std::nullopt, c.found);
    if (found) {
      EXPECT_EQ(found->unfinished, c.unfinished);
    }
  }
}

}  // namespace
}  // namespace app::intake
