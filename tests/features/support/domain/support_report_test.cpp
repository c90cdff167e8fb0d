/*
 * Checks how failed downloads become support text: one line per failure, the choice of failures
 * for a report, the plain-text report, the groups shown to the user and the stored list of
 * dismissed ids. Nearly all of it runs on entities made by one helper around a fixed time, so ages
 * and order are exact. Only the last test touches a file, because it has to show that dismissals
 * survive reopening the store.
 */
#include "features/support/domain/support_report.h"

#include "features/downloads/records/download_entity.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/settings_test_support.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::support {
namespace {

using downloads::DownloadEntity;
using downloads::DownloadStatus;

const QDateTime kNow(QDate(2026, 12, 31), QTime(12, 0), Qt::UTC);

// Builds a failed download whose age is given in minutes before kNow. The filename follows from
// the id, so id 5 gives "file-5.mp4", which the grouping test relies on when a title is missing.
DownloadEntity failed(qint64 id, int minutesAgo, std::optional<QString> error, std::optional<QString> title = QStringLiteral("Clip"),
                      QString platform = QStringLiteral("youtube")) {
  DownloadEntity one;
  one.id = id;
  one.status = DownloadStatus::failed;
  one.platform = std::move(platform);
  one.filename = QStringLiteral("file-%1.mp4").arg(id);
  one.updatedAt = kNow.addSecs(-60 * minutesAgo);
  one.errorMessage = std::move(error);
  one.title = std::move(title);
  return one;
}

TEST(SupportReportTest, AFailureLineCarriesPlatformCodeAndAScrubbedBoundedDetail) {
  // The two lengths sit on both sides of the limit: 300 characters are cut to 240 plus an
  // ellipsis, while exactly 240 stay whole with no ellipsis.
  const QString longDetail = QString(300, QLatin1Char('x'));
  const QString exact = QString(240, QLatin1Char('y'));
  struct Case {
    std::optional<QString> stored;
    QString line;
  };
  // The stored text is a code, a colon and a detail. Without a known code in front, the code reads
  // "unknown" and the whole text becomes the detail. A blank detail drops its separator too, and
  // runs of white space shrink to one space.
  const std::vector<Case> cases = {
      {QStringLiteral("networkTimeout:Read timed out"), QStringLiteral("youtube · networkTimeout · Read timed out")},
      {QStringLiteral("networkTimeout:   "), QStringLiteral("youtube · networkTimeout")},
      {std::nullopt, QStringLiteral("youtube · unknown")},
      {QStringLiteral("it broke badly"), QStringLiteral("youtube · unknown · it broke badly")},
      {QStringLiteral("networkTimeout:a \n\t b"), QStringLiteral("youtube · networkTimeout · a b")},
      {QStringLiteral("networkTimeout:") + longDetail, QStringLiteral("youtube · networkTimeout · ") + longDetail.left(240) + QChar(0x2026)},
      {QStringLiteral("networkTimeout:") + exact, QStringLiteral("youtube · networkTimeout · ") + exact},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(SupportReport::describeFailure(failed(1, 0, one.stored)), one.line) << one.stored.value_or("none").toStdString();
  }
  // Personal paths and secrets never reach the line.
  const QString line = SupportReport::describeFailure(
      failed(1, 0, QStringLiteral("serverError:GET https://x.example/v?token=abc123secret failed writing /home/alice/Videos/a.mp4")));
  EXPECT_FALSE(line.contains(QStringLiteral("abc123secret"))) << line.toStdString();
  EXPECT_FALSE(line.contains(QStringLiteral("alice"))) << line.toStdString();
}

TEST(SupportReportTest, TheReportListsTheEightNewestFailuresAndToolsByTheirState) {
  QList<DownloadEntity> downloads;
  // 7 and 12 share no factor, so the ages are 0 to 11 minutes, each once, in the mixed order 0, 7,
  // 2, 9 and so on. Input order therefore cannot pass for sorted order.
  for (int i = 0; i < 12; ++i) downloads.append(failed(i, i * 7 % 12, QStringLiteral("serverError:n%1").arg(i)));
  // The completed download is as new as the newest failure. If it were let in, it would take one
  // of the eight places and the oldest chosen age would be 6 minutes, not 7.
  DownloadEntity done = failed(99, 0, std::nullopt);
  done.status = DownloadStatus::completed;
  downloads.append(done);
  const QList<DownloadEntity> chosen = failuresForReport(downloads);
  ASSERT_EQ(chosen.size(), kReportedFailures);
  for (qsizetype i = 1; i < chosen.size(); ++i) EXPECT_GE(chosen[i - 1].updatedAt, chosen[i].updatedAt);
  for (const DownloadEntity& one : chosen) EXPECT_LT(kNow.secsTo(one.updatedAt), 1) << one.id;
  EXPECT_EQ(chosen.front().updatedAt, kNow);
  EXPECT_EQ(chosen.back().updatedAt, kNow.addSecs(-60 * 7));

  // An unknown state or a missing tool wins over a version that is still at hand. The version is
  // shown only for an installed tool, trimmed, and a blank one falls back to "installed".
  EXPECT_EQ(toolStatusText(std::nullopt, QStringLiteral("2024.1")), QStringLiteral("checking"));
  EXPECT_EQ(toolStatusText(false, QStringLiteral("2024.1")), QStringLiteral("MISSING"));
  EXPECT_EQ(toolStatusText(true, std::nullopt), QStringLiteral("installed"));
  EXPECT_EQ(toolStatusText(true, QStringLiteral("  ")), QStringLiteral("installed"));
  EXPECT_EQ(toolStatusText(true, QStringLiteral(" 7.1\n")), QStringLiteral("7.1"));

  settings::SettingsState state;
  EXPECT_FALSE(proxyEnabledIn(state));
  // One entry in the list is enough to count as a proxy, even with an empty proxyUrl.
  state.proxyUrl = QString();
  state.proxyList = {QStringLiteral("http://10.0.0.1:8080")};
  EXPECT_TRUE(proxyEnabledIn(state));

  const SupportReport report = SupportReport::build(3, QStringLiteral("ytdlpOnly"), chosen, QStringLiteral("en_US"), true,
                                                    {{"yt-dlp", "2024.1"}, {"ffmpeg", "MISSING"}, {"deno", "checking"}});
  const QStringList lines = report.toPlainText().split(QLatin1Char('\n'));
  EXPECT_EQ(lines.at(0), QStringLiteral("--- ") + l10n::AppLocalizations::appName() + QStringLiteral(" diagnostics ---"));
  EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("OS:       linux ")));
  EXPECT_EQ(lines.at(7), QStringLiteral("yt-dlp    2024.1"));
  EXPECT_EQ(lines.at(9), QStringLiteral("deno      checking"));
  EXPECT_EQ(lines.at(10), QString());
  EXPECT_EQ(lines.at(11), QStringLiteral("Recent failures:"));
  // Exactly eight lines may follow the heading; a line break at the end of the text would add an
  // empty ninth.
  EXPECT_EQ(lines.mid(12).size(), 8);
  EXPECT_EQ(lines.at(12), QStringLiteral("  - youtube · serverError · n0"));
}

TEST(SupportReportTest, FailuresGroupByPlatformCodeAndTitleNewestFirstAndDismissedOnesStayOut) {
  const QList<DownloadEntity> downloads = {
      failed(1, 30, QStringLiteral("serverError:a"), QStringLiteral("My Clip")),
      failed(2, 10, QStringLiteral("serverError:b"), QStringLiteral("  my clip ")),
      failed(3, 20, QStringLiteral("networkTimeout:c"), QStringLiteral("My Clip")),
      failed(4, 5, QStringLiteral("serverError:d"), QStringLiteral("My Clip"), QStringLiteral("vimeo")),
      failed(5, 40, QStringLiteral("serverError:e"), std::nullopt),
      failed(6, 50, QStringLiteral("serverError:f"), QStringLiteral("   ")),
  };
  const QList<FailureGroup> groups = recentFailureGroups(downloads, {});
  QList<QList<qint64>> ids;
  for (const FailureGroup& group : groups) ids.append(group.ids());
  // A group's place comes from its newest member. Ids 2 and 1 join because their titles match once
  // trimmed and lower-cased, and at 10 minutes they stand between id 4 at 5 and id 3 at 20.
  EXPECT_EQ(ids, (QList<QList<qint64>>{{4}, {2, 1}, {3}, {5}, {6}}));
  EXPECT_EQ(groups[1].latestDownload().id, 2);
  EXPECT_EQ(groups[1].count(), 2);
  // A missing title falls back to the filename, but a title of blanks does not: its key simply
  // ends empty.
  EXPECT_EQ(failureGroupKey(downloads[4]), QStringLiteral("youtube|serverError|file-5.mp4"));
  EXPECT_EQ(failureGroupKey(downloads[5]), QStringLiteral("youtube|serverError|"));

  QList<QList<qint64>> shown;
  // Ids are left out before grouping. Without id 2 its group lives on as id 1 alone, and at 30
  // minutes it now comes after id 3.
  for (const FailureGroup& group : recentFailureGroups(downloads, {2, 4, 6})) shown.append(group.ids());
  EXPECT_EQ(shown, (QList<QList<qint64>>{{3}, {1}, {5}}));
  EXPECT_TRUE(recentFailureGroups({}, {}).isEmpty());
}

TEST(SupportReportTest, DismissedFailuresStayHiddenAcrossRestartsUntilRestored) {
  app::testing::TempDir dir;
  const QString file = dir.filePath(QStringLiteral("preferences.json"));
  {
    std::shared_ptr<preferences::PreferenceStore> store = settings::testing::openStore(file);
    // Written straight to the store to show what reading drops: "x" and the empty text are no
    // numbers, and the second "7" is a duplicate. The remaining order is kept.
    ASSERT_TRUE(app::testing::awaitTask(store->setStringList(kDismissedFailuresKey, {"7", "x", "3", "", "7"})));
    DismissedFailuresNotifier dismissed(store);
    EXPECT_EQ(dismissed.state(), (QList<qint64>{7, 3}));
    int changes = 0;
    QObject::connect(&dismissed, &DismissedFailuresNotifier::changed, [&] { ++changes; });
    // Id 3 is already dismissed, so only 11 and 12 are appended, and the whole batch gives one
    // signal.
    EXPECT_TRUE(app::testing::awaitTask(dismissed.dismiss({3, 11, 12})));
    EXPECT_EQ(dismissed.state(), (QList<qint64>{7, 3, 11, 12}));
    EXPECT_EQ(changes, 1);
  }
  // The block above has ended the first notifier and the test's hold on its store, so this state
  // has to come from the file.
  std::shared_ptr<preferences::PreferenceStore> reopened = settings::testing::openStore(file);
  DismissedFailuresNotifier again(reopened);
  EXPECT_EQ(again.state(), (QList<qint64>{7, 3, 11, 12}));
  EXPECT_TRUE(app::testing::awaitTask(again.restoreAll()));
  EXPECT_TRUE(again.state().isEmpty());
  // Restoring removes the key itself instead of storing an empty list.
  EXPECT_FALSE(reopened->containsKey(kDismissedFailuresKey));
}

}  // namespace
}  // namespace app::support
