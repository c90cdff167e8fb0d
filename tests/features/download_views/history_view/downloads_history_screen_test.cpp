// The downloads history screen over a real database and downloads notifier: the local search,
// the CSV export read back with a CSV reader, and clearing completed downloads.

#include "features/download_views/history_view/downloads_history_screen.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/list/downloads_list.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "support/build_paths.h"
#include "support/fake_file_manager.h"
#include "core/utils/detached_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// RFC 4180 fields: quoted fields may hold commas, doubled quotes and line breaks.
QList<QStringList> readCsv(const QString& text) {
  // Walks the text once with a flag for being inside quotes. A row is stored only at a line feed
  // outside quotes, so a last line without one would be lost, and a carriage return before it
  // would stay in the last field.
  QList<QStringList> rows;
  QStringList row;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // This test has to come before the one for a single quote, or a doubled quote would end the
      // field. The text "a""b" reads as a"b; the extra step skips the second quote.
      if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
        field += u'"';
        ++i;
      } else if (c == u'"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u',') {
      row << field;
      field.clear();
    } else if (c == u'\n') {
      row << field;
      rows << row;
      row.clear();
      field.clear();
    } else {
      field += c;
    }
  }
  return rows;
}

// Runs the screen over the base fixture's database and notifier. A test first writes its rows with
// add(), then calls start(), which waits until the notifier lists as many downloads as were added
// before it builds the screen.
class DownloadsHistoryScreenTest : public testing::NativeQueueTest {
 protected:
  // Takes things down in the reverse order of their making: the screen uses the filtered list,
  // which uses the filter. The base comes last, because both the screen and the list were given
  // its notifier.
  void TearDown() override {
    screen_.reset();
    filtered_.reset();
    filter_.reset();
    NativeQueueTest::TearDown();
  }

  void start() {
    ASSERT_TRUE(files_.start()) << "the stand-in file manager needs the test's session bus";
    createNotifier();
    // The tests read the shown downloads right after start(), so the rows must have been loaded by
    // then.
    ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.size() == expected_; }, 20s));
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    filter_ = std::make_shared<FilterNotifier>(std::make_shared<FilterPersistenceService>(store_));
    FilteredDownloadsProvider::Sources sources;
    sources.downloads = notifier_;
    sources.filter = filter_;
    filtered_ = std::make_shared<FilteredDownloadsProvider>(sources);
    DownloadActionServices services;
    services.downloads = notifier_;
    services.lists.pendingDeletions = new PendingDownloadDeletionIdsProvider(notifier_.get());
    DownloadsHistoryScreenDependencies deps;
    deps.downloads = notifier_;
    deps.filter = filter_;
    deps.filtered = filtered_;
    deps.progress = registry_;
    deps.actions = std::make_shared<const DownloadActionServices>(services.withDefaults());
    // A fixed time makes the export's file name predictable; the 450 milliseconds do not appear in
    // it.
    deps.clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 450), Qt::LocalTime); };
    // The folder is read at each call, not copied now, so a test can set exportDir_ after start().
    deps.exportFolder = [this]() -> std::optional<QString> { return exportDir_; };
    // In lower case this word opens the export's file name.
    deps.brandWord = QStringLiteral("Tarnu");
    screen_ = std::make_unique<DownloadsHistoryScreen>(std::move(deps));
    screen_->resize(1000, 700);
    screen_->show();
  }

  qint64 add(downloads::DownloadStatus status, const QString& filename, const std::function<void(downloads::NewDownloadRow&)>& adjust = {}) {
    // Raised first because it also numbers the URL: each row gets its own address, and start()
    // knows how many rows to wait for.
    ++expected_;
    return insertRow(status, QStringLiteral("https://media.test/") + QString::number(expected_), [&](downloads::NewDownloadRow& r) {
      r.filename = filename;
      r.savePath = save_;
      r.downloadMethod = QStringLiteral("native");
      // Runs after the defaults are set, so a test can override them, as the export test does with
      // the URL.
      if (adjust) adjust(r);
    });
  }

  qsizetype expected_ = 0;
  QString exportDir_;
  // The desktop's file manager on the test's session bus: the export is revealed over it.
  testing::FakeFileManager files_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<FilterNotifier> filter_;
  std::shared_ptr<FilteredDownloadsProvider> filtered_;
  std::unique_ptr<DownloadsHistoryScreen> screen_;
};

TEST_F(DownloadsHistoryScreenTest, SearchFindsByTitleInAnyCaseAndShowsNoResults) {
  add(downloads::DownloadStatus::completed, QStringLiteral("a.mp4"), [](downloads::NewDownloadRow& r) { r.title = QStringLiteral("Sunset Over Lisbon"); });
  add(downloads::DownloadStatus::completed, QStringLiteral("b.mp4"), [](downloads::NewDownloadRow& r) { r.uploader = QStringLiteral("Lisbon Walks"); });
  add(downloads::DownloadStatus::failed, QStringLiteral("c.mp4"));
  start();
  EXPECT_EQ(screen_->shownDownloads().size(), 3);
  EXPECT_EQ(screen_->title(), l10n::translate(QStringLiteral("downloads.allDownloads")));
  // Typed with outer blanks and capitals. The search trims and lowers the text but keeps the blank
  // between the words.
  QTest::keyClicks(screen_->searchField(), QStringLiteral("  SUNSET OVER  "));
  EXPECT_EQ(screen_->searchText(), QStringLiteral("sunset over"));
  ASSERT_EQ(screen_->shownDownloads().size(), 1);
  EXPECT_EQ(screen_->shownDownloads()[0]->filename, QStringLiteral("a.mp4"));
  // isVisibleTo asks whether the button would show if the screen did, so the answer does not hang
  // on the window really being on display.
  EXPECT_TRUE(screen_->clearSearchButton()->isVisibleTo(screen_.get()));
  screen_->searchField()->setText(QStringLiteral("LISBON"));
  // One row matches by its title, the other by its uploader.
  EXPECT_EQ(screen_->shownDownloads().size(), 2);
  // The status label counts as well.
  screen_->searchField()->setText(displayLabel(downloads::DownloadStatus::failed).toUpper());
  EXPECT_EQ(screen_->shownDownloads().size(), 1);
  screen_->searchField()->setText(QStringLiteral("nothing like this"));
  EXPECT_TRUE(screen_->showsNoResults());
  QTest::mouseClick(screen_->clearSearchButton(), Qt::LeftButton);
  EXPECT_FALSE(screen_->showsNoResults());
  EXPECT_EQ(screen_->shownDownloads().size(), 3);
  // The search is the screen's own.
  EXPECT_TRUE(filter_->state().searchQuery.isEmpty());
  screen_->searchField()->setText(QStringLiteral("lisbon"));
  testing::runFor(150ms);
  // The picture is only saved, not compared with anything, so it cannot fail the test.
  screen_->grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("downloads_history_screen.png")));
  filter_->selectTab(FilterTab::playlist);
  EXPECT_EQ(screen_->title(), l10n::translate(QStringLiteral("navigation.playlist")));
}

// A download's steps reach the screen as a burst of changes: it rebuilds at the next turn of the
// event loop, not inside the turn that told it, and ends on the last of them.
TEST_F(DownloadsHistoryScreenTest, ABurstOfChangesReachesTheScreenAtTheNextTurnEndingOnTheLast) {
  const qint64 id = add(downloads::DownloadStatus::completed, QStringLiteral("a.mp4"),
                        [](downloads::NewDownloadRow& r) { r.title = QStringLiteral("Title 0"); });
  start();
  const auto shownTitle = [this]() -> QString {
    return screen_->shownDownloads().isEmpty() ? QString() : screen_->shownDownloads().first()->title.value_or(QString());
  };
  // What the notifier holds, as against what the screen shows; the test watches the gap between
  // the two.
  const auto listedTitle = [this]() -> QString {
    return notifier_->state().downloads.isEmpty() ? QString()
                                                  : notifier_->state().downloads.first().title.value_or(QString());
  };
  ASSERT_EQ(shownTitle(), QStringLiteral("Title 0"));
  // Connected after the screen: it runs after the screen heard the change.
  int publishes = 0;
  // Counts the changes at which the screen already showed the new title while the signal was still
  // being delivered. A screen that rebuilt directly in its slot would raise this.
  int rebuiltWithinTheTurn = 0;
  QString heard = listedTitle();
  QObject::connect(notifier_.get(), &downloads::DownloadsNotifier::changed, screen_.get(), [&] {
    // Signals that leave the title as it was do not count as a publish.
    if (listedTitle() == heard) return;
    heard = listedTitle();
    ++publishes;
    if (shownTitle() == heard) ++rebuiltWithinTheTurn;
  });
  constexpr int kTitles = 6;
  for (int n = 1; n <= kTitles; ++n) {
    // Written one after another without waiting, as a run's steps come.
    core::runDetached(
        [](std::shared_ptr<downloads::DownloadRepositoryImpl> repository, qint64 row, QString title) -> QCoro::Task<> {
          // Repository, row and title come in as parameters, which the coroutine keeps in its own
          // frame. Captures would live in the lambda object, a temporary that is gone once the
          // task has been suspended and the statement has ended.
          static_cast<void>(co_await repository->rows()->updateDownloadMetadata(row, title));
        }(repository_, id, QStringLiteral("Title %1").arg(n)),
        QStringLiteral("[Test] Title"));
  }
  const QString last = QStringLiteral("Title %1").arg(kTitles);
  ASSERT_TRUE(pumpUntilTrue([&] { return shownTitle() == last; }, 20s)) << shownTitle().toStdString();
  // At least one, not six: several writes may reach the list as one change.
  EXPECT_GE(publishes, 1);
  EXPECT_EQ(rebuiltWithinTheTurn, 0) << "the screen waits for the turn to end";
  EXPECT_EQ(listedTitle(), last);
}

TEST_F(DownloadsHistoryScreenTest, WithoutDownloadsTheHeaderHasOnlyItsTitle) {
  start();
  EXPECT_FALSE(screen_->searchField()->isVisibleTo(screen_.get()));
  EXPECT_FALSE(screen_->sortButton()->isVisibleTo(screen_.get()));
  EXPECT_FALSE(screen_->batchButton()->isVisibleTo(screen_.get()));
  EXPECT_FALSE(screen_->showsNoResults());
  // Nothing to export: no file.
  exportDir_ = tempDir().filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(exportDir_));
  testing::awaitTask(screen_->exportCsv());
  // Hidden entries are listed too, so a temporary file whose name starts with a dot would be
  // noticed.
  EXPECT_TRUE(QDir(exportDir_).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(DownloadsHistoryScreenTest, ExportKeepsFormulasAsTextAndReplacesNeverFollows) {
  // Spreadsheets treat a cell that starts with = as a formula. The export has to put an apostrophe
  // in front so that it stays text; the commas and quotes inside also put the field quoting to
  // use.
  const QString formula = QStringLiteral("=HYPERLINK(\"http://evil.test\",\"click\")");
  add(downloads::DownloadStatus::completed, formula + QStringLiteral(".mp4"));
  // A quote, a comma and a line break in one name: written without proper quoting, this row would
  // break into extra cells and lines.
  const qint64 failed = add(downloads::DownloadStatus::failed, QStringLiteral("say \"hi\",\nbye.mp4"));
  // An error text an older path wrote as it stood.
  exec(QStringLiteral("UPDATE downloads SET error_message = ?1 WHERE id = ?2"),
       database::sqlArgs(QStringLiteral("@SUM(1+1)"), failed));
  // Covers the signs - and + and, through the URL, a second column; the error text above covers @.
  add(downloads::DownloadStatus::completed, QStringLiteral("-plain.mp4"), [](downloads::NewDownloadRow& r) { r.url = QStringLiteral("+1 555"); });
  start();
  exportDir_ = tempDir().filePath(QStringLiteral("Downloads"));
  ASSERT_TRUE(QDir().mkpath(exportDir_));
  // A link at the export's name: replaced, its target left alone.
  const QString victim = tempDir().filePath(QStringLiteral("victim.txt"));
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write("keep me");
  v.close();
  // Follows from the fixed clock, so the link can be placed at the export's name beforehand.
  const QString name = QStringLiteral("tarnu_history_2024-03-05T14-07-09.csv");
  ASSERT_TRUE(QFile::link(victim, QDir(exportDir_).filePath(name)));

  // Set up before the action, so that the signal cannot slip by unseen.
  QSignalSpy exported(screen_.get(), &DownloadsHistoryScreen::exported);
  screen_->runBatchAction(QStringLiteral("exportCsv"));
  ASSERT_TRUE(pumpUntilTrue([&] { return exported.count() == 1; }, 10s));
  const QString path = exported[0][0].toString();
  EXPECT_EQ(path, QDir(exportDir_).filePath(name));
  // A write through the link would have left the link in place and changed its target; both are
  // checked.
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  QFile victimAfter(victim);
  ASSERT_TRUE(victimAfter.open(QIODevice::ReadOnly));
  EXPECT_EQ(victimAfter.readAll(), QByteArray("keep me"));
  // The request to show the file travels over the session bus and may arrive after the exported
  // signal, so it is waited for.
  ASSERT_TRUE(pumpUntilTrue([&] { return files_.shownItems.size() == 1; }, 10s));
  ASSERT_EQ(files_.shownItems[0].size(), 1);
  EXPECT_EQ(QUrl(files_.shownItems[0][0]).toLocalFile(), path);
  // Gives a second, unwanted request time to arrive before the count is checked again.
  testing::runFor(200ms);
  EXPECT_EQ(files_.shownItems.size(), 1);

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QStringList> rows = readCsv(QString::fromUtf8(file.readAll()));
  // A header and three downloads. The line break inside a file name must not count as a row.
  ASSERT_EQ(rows.size(), 4);
  for (const QStringList& row : rows) EXPECT_EQ(row.size(), 11) << row.join(u'|').toStdString();
  QStringList filenames, urls, errors;
  // Starts after the header. Column 1 is the file name, 2 the URL and 10 the error text.
  for (qsizetype i = 1; i < rows.size(); ++i) {
    filenames << rows[i][1];
    urls << rows[i][2];
    errors << rows[i][10];
  }
  EXPECT_TRUE(filenames.contains(u'\'' + formula + QStringLiteral(".mp4")));
  EXPECT_TRUE(filenames.contains(QStringLiteral("say \"hi\",\nbye.mp4")));
  EXPECT_TRUE(filenames.contains(QStringLiteral("'-plain.mp4")));
  EXPECT_TRUE(urls.contains(QStringLiteral("'+1 555")));
  EXPECT_TRUE(errors.contains(QStringLiteral("'@SUM(1+1)"))) << errors.join(u'|').toStdString();
  // Looks at every collected cell, not just the expected ones. Empty cells, such as the error of a
  // completed download, are passed over because front() needs at least one character.
  for (const QString& cell : filenames + urls + errors) {
    EXPECT_FALSE(!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front())) << cell.toStdString();
  }

  // Twice within a second: the same name, the first file replaced; no temporary left behind.
  testing::awaitTask(screen_->exportCsv());
  EXPECT_EQ(exported.count(), 2);
  // The clock stands still, so both exports have the same name and one file must remain. Hidden
  // and system entries are included to catch leftovers.
  EXPECT_EQ(QDir(exportDir_).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
}

TEST_F(DownloadsHistoryScreenTest, AFolderThatCannotBeWrittenShowsTheErrorAndLeavesNoFile) {
  add(downloads::DownloadStatus::completed, QStringLiteral("a.mp4"));
  start();
  exportDir_ = tempDir().filePath(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(exportDir_));
  ::chmod(QFile::encodeName(exportDir_).constData(), 0500);
  // Mode 0500 lets the owner list and enter the folder but not create files in it.
  if (::geteuid() == 0) {
    // Root writes anyway; a missing folder fails for everyone.
    exportDir_ = tempDir().filePath(QStringLiteral("missing/deeper"));
  }
  QSignalSpy exported(screen_.get(), &DownloadsHistoryScreen::exported);
  testing::awaitTask(screen_->exportCsv());
  // A failed export must not send the signal, which would announce a file that does not exist.
  EXPECT_EQ(exported.count(), 0);
  EXPECT_TRUE(QDir(exportDir_).entryList(QDir::Files | QDir::Hidden).isEmpty());
  ::chmod(QFile::encodeName(tempDir().filePath(QStringLiteral("locked"))).constData(), 0700);
  // The 999 milliseconds are cut off, not rounded up to the next second. Hour and minute keep two
  // digits, and hyphens stand where a time would have colons.
  EXPECT_EQ(historyExportFileName(QStringLiteral("Pelmor"), QDateTime(QDate(2024, 3, 5), QTime(4, 7, 9, 999))),
            QStringLiteral("pelmor_history_2024-03-05T04-07-09.csv"));
}

TEST_F(DownloadsHistoryScreenTest, ClearCompletedRecordOnlyKeepsTheFiles) {
  QStringList files;
  for (const QString& name : {QStringLiteral("one.mp4"), QStringLiteral("two.mp4")}) {
    // Real files in the folder that add() stores as the save path, under the rows' own names, so a
    // deletion that also touched the disk would find them.
    QFile f(save_ + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    files << f.fileName();
    add(downloads::DownloadStatus::completed, name);
  }
  add(downloads::DownloadStatus::failed, QStringLiteral("three.mp4"));
  start();
  screen_->runBatchAction(QStringLiteral("clearCompleted"));
  auto* dialog = screen_->findChild<DownloadDeleteDialog*>(QStringLiteral("downloads_history_clear_dialog"));
  ASSERT_NE(dialog, nullptr);
  // Pressing Enter at once must land on the choice that keeps the files; either focus or the
  // default mark gives that.
  EXPECT_TRUE(dialog->keepButton()->hasFocus() || dialog->keepButton()->isDefault());
  QTest::mouseClick(dialog->keepButton(), Qt::LeftButton);
  // The two completed records go and the failed one stays. The removal is not finished when the
  // click returns, hence the wait.
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.size() == 1; }, 10s));
  for (const QString& f : files) EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
  EXPECT_EQ(notifier_->state().downloads[0].filename, QStringLiteral("three.mp4"));
}

}  // namespace
}  // namespace app::download_views
