// The recent outputs, the job log and batch failure dialogs, and where a finished output opens.

#include "features/studio/ui/studio_outputs.h"

#include "core/l10n/localization_layer.h"
#include "features/downloads/records/download_entity.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using namespace std::chrono_literals;
using testing::runUntil;

// Checks which recent jobs get a tile, which player a finished output opens in, and what the log
// and batch failure dialogs show. The tile and play target checks run tables of cases against
// plain functions; the play test then sends the same table through the code that opens a player.
// The dialog tests build real widgets and find many children by object name, so renaming one in a
// dialog breaks its lookup here. Most fixed texts are compared by translation key, so rewording a
// string does not fail a test.
QString ot(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Fills in only the id and creation time. The time ranks jobs from newest to oldest; a test that
// needs a status or an output path sets it afterwards.
ConversionJob jobAt(const QString& id, qint64 secs) {
  ConversionJob job;
  job.id = id;
  job.createdAt = QDateTime::fromSecsSinceEpoch(secs);
  return job;
}

TEST(StudioRecentTilesTest, TheNewestUnhiddenJobsShowAndTheLinkNamesTheTotalWhenSomeAreLeftOut) {
  QList<ConversionJob> five;
  // Appended oldest first, with times 1000 to 1004, so a result left in list order would fail.
  for (int n = 0; n < 5; ++n) five.append(jobAt(QStringLiteral("j%1").arg(n), 1000 + n));
  struct Case {
    QList<ConversionJob> jobs;
    QSet<QString> hidden;
    QStringList ids;
    // True whenever fewer ids come back than there were jobs, whether the limit or hiding left
    // them out.
    bool seeAll;
  };
  const Case cases[] = {
      {five, {}, {QStringLiteral("j4"), QStringLiteral("j3"), QStringLiteral("j2"), QStringLiteral("j1")}, true},
      {five.mid(0, 4), {}, {QStringLiteral("j3"), QStringLiteral("j2"), QStringLiteral("j1"), QStringLiteral("j0")}, false},
      // Hiding one brings the next newest in.
      {five, {QStringLiteral("j3")}, {QStringLiteral("j4"), QStringLiteral("j2"), QStringLiteral("j1"), QStringLiteral("j0")}, true},
      {five.mid(0, 2), {QStringLiteral("j0"), QStringLiteral("j1")}, {}, true},
      {{}, {}, {}, false},
  };
  for (const Case& c : cases) {
    // Hiding has to come before the limit of 4: with j3 hidden, cutting first would leave j4, j2
    // and j1 and lose j0.
    const StudioRecentTiles tiles = studioRecentTiles(c.jobs, c.hidden, 4);
    EXPECT_EQ(tiles.ids, c.ids);
    EXPECT_EQ(tiles.seeAll, c.seeAll);
    // The total counts hidden jobs too: two jobs, both hidden, give no ids but a total of 2.
    EXPECT_EQ(tiles.total, c.jobs.size());
  }
}

TEST(StudioPlayTargetTest, AnOutputOpensByItsKindAndAMissingOrFolderOutputIsNotFound) {
  testing::TempDir dir;
  const auto file = [&](const QString& name) {
    const QString path = dir.filePath(name);
    QFile out(path);
    // EXPECT, because a fatal ASSERT returns void and cannot be used in a lambda that returns a
    // path.
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    return path;
  };
  // A folder with a video's extension: the path exists and its name looks playable, so only a
  // check for a regular file rejects it.
  QDir().mkpath(dir.filePath(QStringLiteral("folder.mp4")));
  const std::pair<QString, StudioPlayTarget> cases[] = {
      {file(QStringLiteral("a.mp4")), StudioPlayTarget::video},
      {file(QStringLiteral("a.mp3")), StudioPlayTarget::audio},
      {file(QStringLiteral("a.png")), StudioPlayTarget::image},
      {file(QStringLiteral("a.aiff")), StudioPlayTarget::notPlayable},
      {dir.filePath(QStringLiteral("gone.mp4")), StudioPlayTarget::missing},
      {dir.filePath(QStringLiteral("folder.mp4")), StudioPlayTarget::missing},
  };
  for (const auto& [path, target] : cases) {
    ConversionJob job = jobAt(QStringLiteral("p"), 1);
    job.status = ConversionStatus::completed;
    job.outputPath = path;
    job.outputFilename = QFileInfo(path).fileName();
    EXPECT_EQ(studioPlayTargetFor(job), target) << path.toStdString();
  }

  // The page of its kind opens with the output as a download; a missing one gets the toast.
  QWidget context;
  context.resize(600, 400);
  context.show();
  QStringList opened;
  StudioPlayers players;
  // Each stub records its kind and the filename it was given, so one list proves the page chosen,
  // the file passed and the order.
  players.video = [&](QWidget*, const downloads::DownloadEntity& d) { opened.append(QStringLiteral("video:") + d.filename); };
  players.audio = [&](QWidget*, const downloads::DownloadEntity& d) { opened.append(QStringLiteral("audio:") + d.filename); };
  players.image = [&](QWidget*, const downloads::DownloadEntity& d) { opened.append(QStringLiteral("image:") + d.filename); };
  for (const auto& [path, target] : cases) {
    ConversionJob job = jobAt(QStringLiteral("p"), 1);
    job.status = ConversionStatus::completed;
    job.outputPath = path;
    job.outputFilename = QFileInfo(path).fileName();
    playConversionOutput(&context, job, players);
  }
  EXPECT_EQ(opened, (QStringList{QStringLiteral("video:a.mp4"), QStringLiteral("audio:a.mp3"), QStringLiteral("image:a.png")}));
  // The two missing outputs stand last in the table, so the toast read here is the one current
  // after them. Keep them last when adding cases.
  controls::SnackToast* toast = controls::AppSnackBar::current(&context);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), ot("converter.convertedFileNotFound"));
}

TEST(FfmpegLogDialogTest, TheLogIsShownWholeAndItsCopyReachesTheClipboard) {
  QWidget window;
  window.resize(1000, 800);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString log = QStringLiteral("ffmpeg -i in.mkv out.mp4\nframe=10\nexit code 1");
  // The line break in the file name is deliberate: the label below must show the name without it.
  FfmpegLogDialog dialog(QStringLiteral("in\n.mkv"), log, &window);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_LE(dialog.width(), 720);
  // 82% of the parent window's 800 pixels, about 656.
  EXPECT_LE(dialog.height(), int(800 * 0.82));
  ASSERT_NE(dialog.body(), nullptr);
  EXPECT_EQ(dialog.body()->toPlainText(), log);
  EXPECT_TRUE(dialog.body()->isReadOnly());
  auto* file = dialog.findChild<QLabel*>(QStringLiteral("studio_ffmpeg_log_file"));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->text().contains(QLatin1Char('\n')));
  ASSERT_NE(dialog.copyButton(), nullptr);
  // Emptied first, so that text left from an earlier copy cannot pass for this one.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return QGuiApplication::clipboard()->text() == log; }, 5s));
  // Looked up from the dialog, not from the window behind it.
  ASSERT_TRUE(runUntil([&] { return controls::AppSnackBar::current(&dialog) != nullptr; }, 5s));
  EXPECT_EQ(controls::AppSnackBar::current(&dialog)->message(), ot("converter.ffmpegLog.copied"));

  // Blank or absent logs say so and offer no copy.
  for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QStringLiteral(" \n\t"))}) {
    FfmpegLogDialog empty(QStringLiteral("x.mkv"), none, &window);
    EXPECT_TRUE(empty.logEmpty());
    // The button is absent, not disabled, so code that uses copyButton() must allow for null.
    EXPECT_EQ(empty.copyButton(), nullptr);
    auto* note = empty.findChild<QLabel*>(QStringLiteral("studio_ffmpeg_log_empty"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), ot("converter.ffmpegLog.empty"));
  }

  // 600 lines of 10,000 characters open and scroll to the end.
  QStringList lines;
  for (int n = 0; n < 600; ++n) lines.append(QString(10'000, QLatin1Char('a' + n % 26)));
  FfmpegLogDialog big(QStringLiteral("big.mkv"), lines.join(QLatin1Char('\n')), &window);
  big.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&big));
  // The 599 line breaks between the lines make 600 blocks; a trailing one would add an empty
  // block.
  EXPECT_EQ(big.body()->blockCount(), 600);
  big.body()->verticalScrollBar()->setValue(big.body()->verticalScrollBar()->maximum());
  // Lets the events queued by the scroll run while the dialog still exists. Nothing is compared
  // afterwards: getting through is the check.
  QCoreApplication::processEvents();
}

TEST(StudioBatchFailureDialogTest, ListsEveryFailureWithItsReasonUnderTheQueuedCount) {
  QWidget window;
  window.resize(900, 600);
  const QList<StudioBatchFailure> failures{{QStringLiteral("bad one.mp4"), QStringLiteral("Not a video")},
                                           {QStringLiteral("bad\ntwo.mkv"), QStringLiteral("The file is gone")}};
  // Three queued against two failed: the numbers differ, so a title or label that used the wrong
  // count would fail.
  StudioBatchFailureDialog dialog(3, failures, &window);
  EXPECT_EQ(dialog.windowTitle(),
            l10n::translate(QStringLiteral("converter.batchErrors"), {{QStringLiteral("count"), QStringLiteral("2")}}));
  auto* queued = dialog.findChild<QLabel*>(QStringLiteral("studio_batch_failure_queued"));
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->text(), l10n::plural(QStringLiteral("studio.batch.queued"), 3, {{QStringLiteral("count"), QStringLiteral("3")}}));
  auto* list = dialog.findChild<QListWidget*>(QStringLiteral("studio-batch-failures"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("bad one.mp4\nNot a video"));
  // The break inside the name becomes a space, which keeps the item's one line break between name
  // and reason.
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("bad two.mkv\nThe file is gone"));
  // The test never calls show(), so the list's height must already be set once the dialog is
  // built.
  EXPECT_EQ(list->height(), 300);
  // With nothing queued the label is not created at all, rather than left blank or showing a zero.
  StudioBatchFailureDialog none(0, failures, &window);
  EXPECT_EQ(none.findChild<QLabel*>(QStringLiteral("studio_batch_failure_queued")), nullptr);
}

}  // namespace
}  // namespace app::studio
