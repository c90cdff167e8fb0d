// The small steps around a submitted link: its snapshot by normalised link, the analysis bound to
// the request link, the field cleared only for the same link, the analytics word and the log form.

#include "features/intake/public/submission_snapshots.h"

#include "features/home/header/link_field_controller.h"

#include <gtest/gtest.h>

namespace app::intake {
namespace {

using home::LinkFieldController;

TEST(SubmissionSnapshotsTest, KeyedByTheNormalisedLinkTakenOnceAndReadWithoutTaking) {
  SubmissionSnapshots snapshots;
  SubmissionSnapshot background;
  background.suppressInteractiveFallback = true;
  snapshots.capture(QStringLiteral("https://Example.test/watch?v=1"), background);
  snapshots.capture(QStringLiteral("https://example.test/other"), SubmissionSnapshot{});

  downloads::VideoInfo info;
  info.url = QStringLiteral("https://cdn.example.test/resolved.mp4");
  EXPECT_TRUE(snapshots.isBackground(info, QStringLiteral("https://example.test/watch?v=1")));
  EXPECT_EQ(snapshots.size(), 2) << "reading keeps the snapshot";

  const auto taken = snapshots.take(info, QStringLiteral("https://example.test/watch?v=1"));
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->suppressInteractiveFallback);
  EXPECT_FALSE(snapshots.take(info, QStringLiteral("https://example.test/watch?v=1")).has_value());

  // Without a request link the analysed link is the key.
  info.url = QStringLiteral("https://example.test/other");
  EXPECT_TRUE(snapshots.take(info, std::nullopt).has_value());
  EXPECT_EQ(snapshots.size(), 0);
}

TEST(SubmissionSnapshotsTest, TheAnalysisIsBoundOnlyToARealOtherHttpLink) {
  downloads::VideoInfo info;
  info.url = QStringLiteral("https://cdn.example.test/a.mp4");
  info.resolvedMediaUrl = QStringLiteral("https://cdn.example.test/a-direct.mp4");
  struct Row {
    std::optional<QString> request;
    bool rebound;
  };
  const QList<Row> rows{
      {std::nullopt, false},
      {QStringLiteral("   "), false},
      {QStringLiteral("https://cdn.example.test/a.mp4"), false},
      {QStringLiteral("ftp://example.test/a.mp4"), false},
      {QStringLiteral("https://"), false},
      {QStringLiteral("not a link"), false},
      {QStringLiteral("  https://example.test/watch?v=a  "), true},
  };
  for (const Row& row : rows) {
    const downloads::VideoInfo bound = bindVideoInfoToDownloadRequest(info, row.request);
    EXPECT_EQ(bound != info, row.rebound) << row.request.value_or(QStringLiteral("<none>")).toStdString();
    if (row.rebound) {
      EXPECT_EQ(bound.url, QStringLiteral("https://example.test/watch?v=a"));
      EXPECT_FALSE(bound.resolvedMediaUrl.has_value()) << "the engine falls back to the request link";
    }
  }
}

TEST(SubmissionSnapshotsTest, ThePopupsOwnStartAlwaysStarts) {
  settings::SettingsState off;
  off.autoStartDownloads = false;
  EXPECT_FALSE(downloadStartSettingsForOrigin(off, false).autoStartDownloads);
  EXPECT_TRUE(downloadStartSettingsForOrigin(off, true).autoStartDownloads);
}

TEST(SubmissionSnapshotsTest, TheFieldIsClearedOnlyWhileItHoldsTheSameLink) {
  LinkFieldController field;
  field.setText(QStringLiteral("https://example.test/watch?v=1"));
  EXPECT_FALSE(clearUrlInputForCompletedRequest(field, QStringLiteral("https://example.test/watch?v=2")));
  EXPECT_EQ(field.text(), QStringLiteral("https://example.test/watch?v=1"));
  EXPECT_TRUE(clearUrlInputForCompletedRequest(field, QStringLiteral("https://example.test/watch?v=1")));
  EXPECT_TRUE(field.text().isEmpty());
}

TEST(SubmissionSnapshotsTest, AnalyticsWordsAndLogForms) {
  const QList<std::pair<QString, QString>> words{
      {QStringLiteral("https://youtu.be/abc"), QStringLiteral("youtube")},
      {QStringLiteral("https://www.TikTok.com/@a/video/1"), QStringLiteral("tiktok")},
      {QStringLiteral("https://fb.watch/x"), QStringLiteral("facebook")},
      // Plain substring tests: the earlier platform in the order wins.
      {QStringLiteral("https://vimeo.com/share?to=youtube.com"), QStringLiteral("youtube")},
      {QStringLiteral("http://127.0.0.1:8080/clip.mp4"), QStringLiteral("other")},
  };
  for (const auto& [link, word] : words) EXPECT_EQ(analyticsPlatformOf(link), word) << link.toStdString();

  const QString logged = linkForLog(QStringLiteral("https://user:hunter2@example.test/v?id=1"));
  EXPECT_FALSE(logged.contains(QLatin1String("hunter2")));
  EXPECT_FALSE(logged.contains(QLatin1String("user")));
  EXPECT_TRUE(logged.contains(QLatin1String("example.test/v?id=1")));
}

}  // namespace
}  // namespace app::intake
