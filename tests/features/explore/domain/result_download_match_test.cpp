// Which download a search result row stands for and what its action area shows.

#include "features/explore/domain/result_download_match.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/public/data/repository_ports.h"

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using downloads::DownloadEntity;
using downloads::DownloadStatus;

// Tests how a search result row finds its download and what the row then offers. The builders
// create one fixed video and downloads that differ in id, address, source page and status.
// Matching is checked through the plain function and through the prebuilt index, which have to
// agree on each case. The later tests take a matched status, byte counts or file name and check
// the action, the percentage and the summary line derived from them.
const QString kWatch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");

// The defaults describe one video whose id also appears in its address, so a download can match by
// either. The duration keeps the row from looking like a channel.
YouTubeSearchResult matchVideo(const QString& id = QStringLiteral("dQw4w9WgXcQ"), const QString& url = kWatch) {
  YouTubeSearchResult result;
  result.id = id;
  result.title = QStringLiteral("Clip");
  result.url = url;
  result.durationSeconds = 212;
  return result;
}

// The source page stays empty unless given, so most cases can match by the download address alone.
DownloadEntity matchEntity(qint64 id, const QString& url, DownloadStatus status = DownloadStatus::completed,
                      const QString& source = {}) {
  DownloadEntity download;
  download.id = id;
  download.url = url;
  download.sourceUrl = source;
  download.status = status;
  return download;
}

// Reduces a match to its id, so a failure prints a number and "no match" can be compared as an
// absent value.
std::optional<qint64> matchedIdOf(const std::optional<DownloadEntity>& found) {
  return found ? std::optional<qint64>(found->id) : std::nullopt;
}

TEST(ResultDownloadMatch, TheNewestDownloadOfTheResultWins) {
  YouTubeSearchResult channel;
  channel.id = QStringLiteral("UCabcdefghijklmnopqrstuv");
  channel.url = QStringLiteral("https://www.youtube.com/@someone");
  // A three-character id is not of the usual video id length, so this row can be matched by its
  // address only.
  const YouTubeSearchResult oddId = matchVideo(QStringLiteral("abc"), QStringLiteral("https://www.youtube.com/watch?v=abc"));
  struct Case {
    const char* name;
    YouTubeSearchResult result;
    QList<DownloadEntity> list;
    QSet<qint64> pending;
    std::optional<qint64> expected;
  };
  // The highest id wins wherever it stands in the list: 12 beats 7 in both orders, and with 12
  // pending deletion 7 takes over. Either the address or the source page may match, and a youtu.be
  // link counts through the video id it carries. The channel case uses the very same address on
  // both sides and still finds nothing, so channels are ruled out before addresses are compared.
  const QList<Case> cases{
      {"the same address", matchVideo(), {matchEntity(3, kWatch)}, {}, 3},
      {"two downloads of the video", matchVideo(), {matchEntity(7, kWatch), matchEntity(12, kWatch)}, {}, 12},
      {"the higher id listed first", matchVideo(), {matchEntity(12, kWatch), matchEntity(7, kWatch)}, {}, 12},
      {"a pending deletion no longer counts", matchVideo(), {matchEntity(7, kWatch), matchEntity(12, kWatch)}, {12}, 7},
      {"every download pending", matchVideo(), {matchEntity(7, kWatch)}, {7}, std::nullopt},
      {"the source page", matchVideo(), {matchEntity(4, QStringLiteral("https://cdn.example/x.mp4"), DownloadStatus::completed, kWatch)}, {}, 4},
      {"a short link of the same video", matchVideo(), {matchEntity(5, QStringLiteral("https://youtu.be/dQw4w9WgXcQ"))}, {}, 5},
      {"a short link as source page", matchVideo(),
       {matchEntity(6, QStringLiteral("https://cdn.example/y.mp4"), DownloadStatus::completed, QStringLiteral("https://youtu.be/dQw4w9WgXcQ"))}, {}, 6},
      {"another video", matchVideo(), {matchEntity(8, QStringLiteral("https://youtu.be/aaaaaaaaaaa"))}, {}, std::nullopt},
      {"an id of another length, same address", oddId, {matchEntity(10, oddId.url)}, {}, 10},
      {"a channel never matches", channel, {matchEntity(11, channel.url)}, {}, std::nullopt},
      {"no downloads", matchVideo(), {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchedIdOf(matchResultDownload(c.result, c.list, c.pending)), c.expected) << c.name;
    // The index answers as the rule does.
    EXPECT_EQ(matchedIdOf(ResultDownloadIndex(c.list, c.pending).match(c.result)), c.expected) << c.name << " (index)";
  }
}

TEST(ResultDownloadMatch, TheActionFollowsTheMatch) {
  using A = ResultAction;
  struct Case {
    const char* name;
    ResultActionInputs in;
    A expected;
  };
  // The inputs are filled by position, so a change in the order of the struct's fields would
  // silently alter these cases. A matched status outranks a press: the failed download gives retry
  // although the row was pressed. Play needs no download action, and analysing shows as preparing
  // even without one. A channel or a trailing view gives none whatever the other inputs say.
  const QList<Case> cases{
      {"nothing matched", {false, false, true, std::nullopt, false, false}, A::download},
      {"pressed", {false, false, true, std::nullopt, false, true}, A::preparing},
      {"analysing without a press", {false, false, true, std::nullopt, true, false}, A::preparing},
      {"analysing, no download action", {false, false, false, std::nullopt, true, false}, A::preparing},
      {"no action and no match", {false, false, false, std::nullopt, false, false}, A::none},
      {"completed", {false, false, false, DownloadStatus::completed, false, false}, A::play},
      {"failed", {false, false, true, DownloadStatus::failed, false, true}, A::retry},
      {"queued", {false, false, true, DownloadStatus::queued, false, false}, A::progress},
      {"downloading", {false, false, true, DownloadStatus::downloading, false, false}, A::progress},
      {"a channel, even with an action", {true, false, true, std::nullopt, false, false}, A::none},
      {"a trailing view", {false, true, true, DownloadStatus::completed, false, false}, A::none},
  };
  for (const Case& c : cases) EXPECT_EQ(resultAction(c.in), c.expected) << c.name;
}

TEST(ResultDownloadMatch, ProgressIsAWholeClampedPercentage) {
  DownloadEntity d = matchEntity(1, kWatch, DownloadStatus::downloading);
  // The total is still unset here, so the percentage has to be 0 and no division by it may take
  // place.
  EXPECT_EQ(resultProgressPercent(d), 0);  // nothing of an unknown total
  d.totalBytes = 1000;
  d.downloadedBytes = 456;
  // 456 of 1,000 bytes is 45.6 percent, which is rounded to 46 and not cut to 45.
  EXPECT_EQ(resultProgressPercent(d), 46);
  d.downloadedBytes = 5000;
  // More bytes than the total stay at 100, and the negative count below stays at 0.
  EXPECT_EQ(resultProgressPercent(d), 100);
  d.downloadedBytes = -20;
  EXPECT_EQ(resultProgressPercent(d), 0);
  // A live reading of the same download wins; one of another download is ignored.
  d.downloadedBytes = 0;
  // The snapshot's first number is the download id. With id 1 its 250 of 1,000 bytes replace the
  // stored 0 and give 25; with id 2 the stored values stay.
  EXPECT_EQ(resultProgressPercent(withLiveProgress(d, downloads::ports::DownloadProgressSnapshot{1, 250, 1000, 9})), 25);
  EXPECT_EQ(resultProgressPercent(withLiveProgress(d, downloads::ports::DownloadProgressSnapshot{2, 250, 1000, 9})), 0);
}

TEST(ResultDownloadMatch, TheDownloadedSummaryJoinsQualityExtensionAndSize) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  DownloadEntity d = matchEntity(1, kWatch);
  d.filename = QStringLiteral("Some clip.mp4");
  d.qualityLabel = QStringLiteral("1080p");
  d.totalBytes = 1048576;
  // The size text comes from the shared formatter, so this test fixes the order and the separators
  // but not how sizes are written.
  EXPECT_EQ(downloadedSummary(d), QStringLiteral("1080p  \u00B7  MP4  \u00B7  ") + core::FileUtils::formatBytes(1048576));
  d.qualityLabel.reset();
  // A size of zero counts as unknown. Both it and the missing quality are left out together with
  // their separators, so no stray dot remains.
  d.totalBytes = 0;
  EXPECT_EQ(downloadedSummary(d), QStringLiteral("MP4"));
  struct Name {
    const char* filename;
    const char* extension;
  };
  // Only the part after the last dot counts, in upper case. A dot at the very start marks a hidden
  // file and not an extension, so .hidden gives nothing while .config.mkv gives MKV. A dot at the
  // end gives nothing either.
  for (const Name& n : {Name{".hidden", ""}, Name{"clip.", ""}, Name{"clip", ""}, Name{"a.b.webm", "WEBM"},
                        Name{".config.mkv", "MKV"}, Name{"x.m4a", "M4A"}}) {
    EXPECT_EQ(downloadedExtension(QString::fromUtf8(n.filename)), QString::fromUtf8(n.extension)) << n.filename;
  }
}

}  // namespace
}  // namespace app::explore
