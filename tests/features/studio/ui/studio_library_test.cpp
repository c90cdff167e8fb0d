// The job library over the real conversion queue and a real database: tabs and counts, search,
// grouping, no matches against empty, selection and bulk deletion, and rows that change in place.

#include "features/studio/ui/studio_library.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_outputs.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "widgets/theme/app_theme.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

// Looks a key up in the language current at the call, so an expectation is compared with the
// translated text and does not depend on English wording.
QString lt(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// One stored job together with the file behind it. `output` is a bare file name; the fixture's
// seed() puts it in the output folder and writes both the file and the database row.
struct Seed {
  QString id;
  QString status;
  QString output;
  // Left unset for a job without a tool, which the library lists under its "other" heading when
  // grouped by tool.
  std::optional<QString> tool;
  // In seconds since the epoch; seed() turns it into the row's creation time.
  qint64 created;
};

// The seeded jobs: every status the list keeps, four tools (one of them none), three file types.
QList<Seed> seeds(int count, qint64 now) {
  // "completed" stands twice in this cycle of five, so it takes two fifths of the jobs: of 300,
  // 120 are completed and 60 each are failed, cancelled and queued. The numbers in the tab
  // expectations follow from this.
  static const char* statuses[] = {"completed", "failed", "cancelled", "completed", "queued"};
  static const char* tools[] = {"Compress", "Trim", "convert", nullptr};
  // A cycle of four, so each name pattern gets a quarter of the jobs. Two patterns are video, one
  // audio and one image, which gives grouping by type its three headings.
  static const char* names[] = {"clip_%1.mp4", "song_%1.mp3", "loop_%1.gif", "talk_%1.webm"};
  QList<Seed> list;
  for (int n = 0; n < count; ++n) {
    Seed seed;
    // The number is padded to four digits, so n = 4 becomes "job-0004". Tests pick jobs by these
    // ids and read the status off the number: 4 % 5 is 4, a queued job.
    seed.id = QStringLiteral("job-%1").arg(n, 4, 10, QLatin1Char('0'));
    seed.status = QString::fromLatin1(statuses[n % 5]);
    seed.output = QString::fromLatin1(names[n % 4]).arg(n);
    // For n = 0 to 6 the index runs 0, 1, 2, 3, 0, 1, 2, then repeats. Jobs 3, 10, 17 and so on
    // hit the null entry and keep no tool. A period of seven shares no factor with the cycles of
    // five and four, so tools, statuses and file types mix instead of always pairing up.
    if (tools[n % 7 % 4]) seed.tool = QString::fromLatin1(tools[n % 7 % 4]);
    // Each job is seven hours older than the one before. A calendar day therefore holds at least
    // three of them, so "yesterday" cannot come out empty, and 300 jobs reach back 2093 hours,
    // about 87 days, which fills "earlier".
    seed.created = now - qint64(n) * 3600 * 7;
    list.append(seed);
  }
  return list;
}

// Owns a temporary folder, a database file in it, and the queue and library view built over them.
// The queue and the view are made on first use, because the queue loads the stored jobs when it is
// created: a test has to call seed() before anything that reaches queue() or library().
class StudioLibraryTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    outputs_ = tempDir().filePath(QStringLiteral("out"));
    QDir().mkpath(outputs_);
    // One byte is enough for the source: the conversions here stay in preparation, or run a script
    // that exits at once, so the content is not decoded.
    input_ = tempDir().filePath(QStringLiteral("source.mkv"));
    QFile source(input_);
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("x");
    source.close();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    // The repository's own ffmpeg lookup answers at once with nothing, unlike the queue's lookup
    // below, which stays open until a test completes it.
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
  }

  void TearDown() override {
    // The view holds a pointer to the queue, and the queue holds references to the repository, the
    // database and the gate, so they are taken down in that order.
    library_.reset();
    queue_.reset();
    // Wakes a job start that is still waiting for the ffmpeg path, so its coroutine can run to its
    // end in the event rounds below, before the database closes. A test may already have completed
    // it with a path, so completing twice has to stay harmless.
    never_.complete(std::nullopt);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Writes an output file and a database row for each seed. The files matter because the deletion
  // test checks the disk as well as the list. An ASSERT in here leaves only this helper, not the
  // calling test.
  void seed(const QList<Seed>& list) {
    database::ConversionJobQueries queries(*db_);
    for (const Seed& s : list) {
      const QString output = QDir(outputs_).filePath(s.output);
      QFile file(output);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("out");
      file.close();
      database::ConversionJobsCompanion others;
      // The tool id is stored in the preset name column; an unset tool leaves that column without
      // a value.
      others.presetName = s.tool;
      ASSERT_TRUE(awaitTask(queries.insertConversionJob(database::ConversionJobsCompanion::insert(
                                s.id, input_, output, QStringLiteral("source.mkv"), s.output, s.status, QStringLiteral("{}"),
                                QDateTime::fromSecsSinceEpoch(s.created), std::move(others))))
                      .isSuccess());
    }
  }

  // The queue's ffmpeg lookup never answers here, so a started job stays in its preparation.
  conversion::ConversionQueueNotifier& queue() {
    if (!queue_) {
      conversion::ConversionToolAccess tools;
      // The closure takes its own handle instead of `this`. Copies share one result, so completing
      // `never_` later in a test wakes the lookup that waits on this copy.
      core::OneShot<std::optional<QString>> never = never_;
      tools.ffmpegPath = [never]() -> QCoro::Task<std::optional<QString>> { co_return co_await never.wait(); };
      tools.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
      queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(tools), gate_,
                                                                     [] { return false; }, [] {});
      // Without this wait a test could read the queue before the seeded rows have been loaded from
      // the database.
      awaitTask(queue_->waitUntilLoaded());
    }
    return *queue_;
  }

  StudioLibrary& library() {
    if (!library_) {
      StudioLibraryDependencies deps;
      deps.queue = &queue();
      deps.choices = &choices_;
      // Choices and selection belong to the fixture, so a test can read what a click changed, or
      // change them itself and watch the view follow.
      deps.selection = &selection_;
      library_ = std::make_unique<StudioLibrary>(std::move(deps));
      library_->resize(900, 700);
      library_->show();
      // Mouse clicks and row rectangles need a window that is really on screen, so the view is
      // handed out only after it has been exposed.
      EXPECT_TRUE(QTest::qWaitForWindowExposed(library_.get()));
    }
    return *library_;
  }

  // Collects the headings in row order. Headers and jobs share one flat list of rows, so the
  // header rows have to be picked out.
  QStringList headers() {
    QStringList out;
    StudioLibraryModel& model = library().model();
    for (int row = 0; row < model.rowCount(); ++row)
      if (model.isHeader(row)) out.append(model.index(row).data().toString());
    return out;
  }

  QStringList tabTexts() {
    QStringList out;
    // The tabs are read anew on each call, since the one for jobs in progress comes and goes with
    // the jobs.
    for (QAbstractButton* tab : library().statusTabs()) out.append(tab->text());
    return out;
  }

  // Ticks a job with a real mouse click, not through the selection object, so the list's own hit
  // test decides whether the tick counts.
  void clickCheckbox(const QString& id) {
    StudioLibraryList* list = library().list();
    const QModelIndex index = library().model().indexOfJob(id);
    ASSERT_TRUE(index.isValid()) << id.toStdString();
    // A row outside the viewport cannot be clicked, so it is scrolled into view first; the
    // rectangle is read after that, as scrolling moves it.
    list->scrollTo(index);
    const QRect rect = list->visualRect(index);
    // 22 pixels in from the row's left edge, at half its height, lies on the checkbox. If the
    // row's layout changes, this offset has to follow.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 22, rect.center().y()));
  }

  // Finds the confirmation among the top-level windows by object name. It returns null while no
  // such dialog is visible, which lets callers poll it until it opens.
  QDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->objectName() == QLatin1String("studio_library_confirm_delete"))
        return static_cast<QDialog*>(widget);
    return nullptr;
  }

  QString outputs_;
  QString input_;
  core::OneShot<std::optional<QString>> never_;
  std::unique_ptr<database::AppDatabase> db_;
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  StudioLibraryChoices choices_;
  StudioSelectionNotifier selection_;
  std::unique_ptr<StudioLibrary> library_;
};

TEST_F(StudioLibraryTest, ThreeHundredJobsGetTheirTabsSearchGroupsAndBulkDeletion) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QList<Seed> list = seeds(300, now);
  seed(list);
  StudioLibrary& view = library();
  ASSERT_EQ(view.model().jobs().size(), 300);
  // Attached after the first load, so it counts resets during searching, grouping, ticking and
  // deleting. The zero expected at the end means that these change rows in place and do not
  // rebuild the list, which would lose scroll position and current row.
  QSignalSpy resets(&view.model(), &QAbstractItemModel::modelReset);

  // 60 of each status but completed (120); the queued ones count as active, whether started or not.
  EXPECT_EQ(tabTexts(), (QStringList{lt("studioLibrarySurface.filterAll") + QStringLiteral(" 300"),
                                     lt("studioLibrarySurface.statusInProgress") + QStringLiteral(" 60"),
                                     lt("converter.status.completed") + QStringLiteral(" 120"),
                                     lt("converter.status.failed") + QStringLiteral(" 120")}));
  EXPECT_EQ(view.model().visibleJobCount(), 300);
  // No grouping has been chosen yet, so this also fixes grouping by date as the starting choice.
  EXPECT_EQ(headers().first(), lt("studioLibrarySurface.today"));

  QTest::keyClicks(view.searchField(), QStringLiteral("clip"));
  EXPECT_EQ(choices_.search(), QStringLiteral("clip"));
  // One name pattern in four begins with "clip", and 300 / 4 is 75.
  EXPECT_EQ(view.model().visibleJobCount(), 75);
  view.searchField()->clear();

  choices_.setGroupBy(StudioGroupBy::tool);
  // Stored tool ids in any case read as the tools' names.
  EXPECT_EQ(headers(), (QStringList{lt("studio.tool.compress.name"), lt("studio.tool.convert.name"),
                                    lt("studioLibrarySurface.other"), lt("studio.tool.trim.name")}));
  choices_.setGroupBy(StudioGroupBy::type);
  EXPECT_EQ(headers(), (QStringList{lt("studioLibrarySurface.video"), lt("studioLibrarySurface.audio"), lt("studioLibrarySurface.image")}));
  choices_.setGroupBy(StudioGroupBy::date);
  EXPECT_EQ(headers(), (QStringList{lt("studioLibrarySurface.today"), lt("studioLibrarySurface.yesterday"),
                                    lt("studioLibrarySurface.thisWeek"), lt("studioLibrarySurface.earlier")}));

  // Five finished jobs ticked by mouse; the batch bar counts them.
  const QStringList picked{QStringLiteral("job-0000"), QStringLiteral("job-0003"), QStringLiteral("job-0005"),
                           QStringLiteral("job-0008"), QStringLiteral("job-0010")};
  // The numbers 0, 3, 5, 8 and 10 leave 0 or 3 when divided by 5, and both are completed in the
  // seeded cycle.
  for (const QString& id : picked) clickCheckbox(id);
  EXPECT_EQ(selection_.state(), QSet<QString>(picked.begin(), picked.end()));
  EXPECT_TRUE(view.batchBar()->isVisible());
  // An unfinished job has no tick to give.
  clickCheckbox(QStringLiteral("job-0004"));
  EXPECT_EQ(selection_.state().size(), 5);

  // A search that hides everything shows no matches under the bar, which stays.
  QTest::keyClicks(view.searchField(), QStringLiteral("nothing like this"));
  EXPECT_EQ(view.content(), view.noMatchesView());
  EXPECT_TRUE(view.batchBar()->isVisible());
  view.searchField()->clear();
  EXPECT_EQ(view.content(), view.list());

  QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
  // The dialog opens after the click has been handled, so it is awaited, and it must be exposed
  // before its button can take a mouse click.
  ASSERT_TRUE(runUntil([&] { return openDialog() != nullptr; }, 5s));
  QAbstractButton* confirm = openDialog()->findChild<QAbstractButton*>(QStringLiteral("studio_library_confirm_delete_button"));
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(openDialog()));
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return view.model().jobs().size() == 295; }, 10s));
  // The selection is cleared separately from the removal of the rows, so it gets its own wait.
  ASSERT_TRUE(runUntil([&] { return selection_.state().isEmpty(); }, 5s));
  for (const Seed& s : list) {
    const bool gone = picked.contains(s.id);
    // Checks both sides for each of the 300 jobs: the five picked lose file and row, the other 295
    // keep both. The search field has to be empty by now, since a filtered job has no valid index
    // either.
    EXPECT_EQ(QFileInfo::exists(QDir(outputs_).filePath(s.output)), !gone) << s.id.toStdString();
    EXPECT_EQ(view.model().indexOfJob(s.id).isValid(), !gone) << s.id.toStdString();
  }
  // The unfinished job is untouched.
  ASSERT_TRUE(queue().job(QStringLiteral("job-0004")).has_value());
  EXPECT_TRUE(studioMatchesStatus(*queue().job(QStringLiteral("job-0004")), StudioStatusFilter::active));
  EXPECT_FALSE(view.batchBar()->isVisible());
  EXPECT_EQ(resets.count(), 0);
}

TEST_F(StudioLibraryTest, ANewJobInsertsOneRowAndTheLastActiveJobEndingLeavesNoMatchesUnderTheActiveFilter) {
  StudioLibrary& view = library();
  EXPECT_EQ(view.content(), view.emptyView());
  // Empty wins over no matches, whatever the search.
  QTest::keyClicks(view.searchField(), QStringLiteral("zzz"));
  EXPECT_EQ(view.content(), view.emptyView());
  view.searchField()->clear();
  // With no job in progress that tab is left out, so three remain of the four.
  EXPECT_EQ(tabTexts().size(), 3);

  StudioLibraryModel& model = view.model();
  // The four spies separate the ways a model can announce a change. The test allows inserted rows
  // and changed data, and rules out resets and layout changes, also while the job is cancelled.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const auto admitted = awaitTask(queue().addToQueue({}, input_, QStringLiteral("Compress")));
  ASSERT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
  const QString id = admitted.dataOrThrow().id;
  ASSERT_TRUE(runUntil([&] { return model.indexOfJob(id).isValid(); }, 5s));
  EXPECT_EQ(view.content(), view.list());
  // The header and the job came in as one insertion of two rows.
  ASSERT_EQ(inserted.count(), 1);
  // Arguments 1 and 2 of rowsInserted are the first and last new row, so 0 and 1 mean the heading
  // and the job beneath it.
  EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
  EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);
  EXPECT_EQ(tabTexts().size(), 4);

  // Its start changes only its own row.
  ASSERT_TRUE(runUntil([&] { return queue().job(id)->status == ConversionStatus::probing; }, 5s));
  bool rowChanged = false;
  for (const QList<QVariant>& args : changed)
    rowChanged = rowChanged || args.at(0).value<QModelIndex>() == model.indexOfJob(id);
  EXPECT_TRUE(rowChanged);

  // Index 1 is the tab for jobs in progress, present now that there is such a job.
  view.statusTabs().at(1)->click();
  EXPECT_EQ(choices_.statusFilter(), StudioStatusFilter::active);
  awaitTask(queue().cancelJob(id));
  ASSERT_TRUE(runUntil([&] { return queue().job(id)->status == ConversionStatus::cancelled; }, 10s));
  ASSERT_TRUE(runUntil([&] { return tabTexts().size() == 3; }, 5s));
  // The tab disappears with its last job, but the chosen filter is not switched back. The
  // cancelled job still exists, so the view reports no matches and not an empty library.
  EXPECT_EQ(choices_.statusFilter(), StudioStatusFilter::active);
  EXPECT_EQ(view.content(), view.noMatchesView());
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
}

// The search keeps each job's lower-cased names between keystrokes; a job whose output moved to
// another name (its target was taken when it started) is found under the new name only.
TEST_F(StudioLibraryTest, ASearchFindsAJobUnderTheNameItMovedToAndNoLongerUnderTheOldOne) {
  // A second job with an unrelated name shows that the search really filters: it must drop out
  // when the moved job's names are searched.
  seed({Seed{QStringLiteral("old"), QStringLiteral("completed"), QStringLiteral("clip_old.mp4"), std::nullopt,
             QDateTime::currentSecsSinceEpoch() - 60}});
  StudioLibrary& view = library();
  StudioLibraryModel& model = view.model();
  const auto admitted = awaitTask(queue().addToQueue({}, input_, QStringLiteral("Compress")));
  ASSERT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
  const ConversionJob planned = admitted.dataOrThrow();
  ASSERT_TRUE(runUntil([&] { return queue().job(planned.id)->status == ConversionStatus::probing; }, 5s));
  const QString oldName = planned.outputFilename;
  ASSERT_FALSE(oldName.isEmpty());

  // Searched once under its first name: the search texts are made and kept.
  view.searchField()->setText(oldName.toUpper());
  ASSERT_TRUE(model.indexOfJob(planned.id).isValid());
  EXPECT_FALSE(model.indexOfJob(QStringLiteral("old")).isValid());

  // Another file takes the name; ffmpeg turns up (a stand-in that fails), and the start moves the
  // output to the next free name.
  QFile taken(planned.outputPath);
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  const QString ffmpeg = tempDir().filePath(QStringLiteral("ffmpeg"));
  QFile script(ffmpeg);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\nexit 1\n");
  script.close();
  // The execute permission is needed for the script to be started as a program.
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Releases the start that has been waiting since the job was added.
  never_.complete(ffmpeg);
  ASSERT_TRUE(runUntil([&] { return queue().job(planned.id)->outputFilename != oldName; }, 10s));
  const QString newName = queue().job(planned.id)->outputFilename;
  // The search matches parts of names. If the new name still contained the old one, a search for
  // the old name would find the job correctly and the check below would prove nothing.
  ASSERT_FALSE(newName.contains(oldName, Qt::CaseInsensitive)) << newName.toStdString();

  view.searchField()->setText(newName);
  EXPECT_TRUE(model.indexOfJob(planned.id).isValid()) << newName.toStdString();
  EXPECT_EQ(model.visibleJobCount(), 1);
  view.searchField()->setText(oldName);
  EXPECT_FALSE(model.indexOfJob(planned.id).isValid()) << oldName.toStdString();
  EXPECT_EQ(view.content(), view.noMatchesView());
  view.searchField()->clear();
  // The seeded job and the moved one are both back once the filter is gone.
  EXPECT_EQ(model.visibleJobCount(), 2);
}

TEST_F(StudioLibraryTest, FileNamesWithLineBreaksAndBidiControlsStayOnOneRowAndKeysReachEveryAction) {
  Seed odd{QStringLiteral("odd"), QStringLiteral("completed"),
           QStringLiteral("line\nbreak\u202Eevil") + QString(200, QLatin1Char('x')) + QStringLiteral(".mp4"), std::nullopt,
           QDateTime::currentSecsSinceEpoch()};
  seed({odd, Seed{QStringLiteral("plain"), QStringLiteral("failed"), QStringLiteral("plain.mp4"), std::nullopt,
                  QDateTime::currentSecsSinceEpoch() - 60}});
  StudioLibrary& view = library();
  StudioLibraryList* list = view.list();
  const QModelIndex oddRow = view.model().indexOfJob(QStringLiteral("odd"));
  ASSERT_TRUE(oddRow.isValid());
  // The fixed row height; a line break that was drawn as one would ask for more.
  EXPECT_EQ(list->visualRect(oddRow).height(), 64);
  // Keyboard: Space ticks the current job, the menu key lists its actions.
  list->setFocus();
  list->setCurrentIndex(oddRow);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_TRUE(selection_.state().contains(QStringLiteral("odd")));
  QTest::keyClick(list, Qt::Key_Menu);
  QMenu* menu = nullptr;
  ASSERT_TRUE(runUntil(
      [&] {
        // The menu is its own popup window, so it is fetched from the application, not from the
        // list.
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
      },
      5s));
  QStringList entries;
  for (QAction* action : menu->actions()) entries.append(action->text());
  EXPECT_EQ(entries, (QStringList{lt("youtubeSearch.openFolder"), lt("rightPanel.actionRemoveFromList"),
                                  lt("studioLibrarySurface.deleteFile")}));
  // An open popup keeps taking mouse and keyboard input, so it must not outlive the test.
  menu->close();
}

TEST_F(StudioLibraryTest, ALiveLanguageSwitchLeavesNoOldTextAndPicturesOfEachLook) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  seed(seeds(40, now));
  // Five seconds ahead of the newest generated job, so it comes first among the recent outputs.
  // Jobs 0, 1 and 2 follow as completed, failed and cancelled, and these four fill the section.
  QList<Seed> recent{{QStringLiteral("tile-failed"), QStringLiteral("failed"), QStringLiteral("clip failed.mp4"), std::nullopt, now + 5}};
  seed(recent);
  queue();
  // Both are completed jobs (0 and 3 in the cycle of five), so they may be ticked and the batch
  // bar shows in the pictures.
  selection_.selectAll({QStringLiteral("job-0000"), QStringLiteral("job-0003")});
  StudioRecentHiddenNotifier hidden;
  // The check gets a function that builds a view, not a finished one, so a view can be created
  // under whichever language is current. Each view made here shares the fixture's queue, choices
  // and selection and therefore shows the same jobs.
  const QStringList differences = testing::liveSwitchDifferences([this]() -> QWidget* {
    StudioLibraryDependencies deps;
    deps.queue = &queue();
    deps.choices = &choices_;
    deps.selection = &selection_;
    auto* view = new StudioLibrary(std::move(deps));
    view->resize(900, 700);
    return view;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();

  // Pictures: groups with the selection bar, no matches, each tile state, both dialogs.
  const QString folder = testing::screenshotDirectory();
  // Two directions, two themes and four brands make 16 looks, with five pictures each.
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        // Theme and language are set before the widgets are built, so that each picture shows one
        // look throughout.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        const QString look = QStringLiteral("%1_%2%3").arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                          rtl ? QStringLiteral("_rtl") : QString());
        StudioLibraryDependencies deps;
        deps.queue = &queue();
        deps.choices = &choices_;
        deps.selection = &selection_;
        deps.brand = brand;
        StudioLibrary view(std::move(deps));
        view.resize(900, 700);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_TRUE(view.grab().save(QDir(folder).filePath(QStringLiteral("studio_library_%1.png").arg(look))));
        choices_.setSearch(QStringLiteral("nothing"));
        EXPECT_TRUE(view.grab().save(QDir(folder).filePath(QStringLiteral("studio_library_no_matches_%1.png").arg(look))));
        // The choices outlive this view; a search left in place would filter the next look's first
        // picture.
        choices_.setSearch({});
        StudioOutputDependencies outputs;
        outputs.queue = &queue();
        outputs.hidden = &hidden;
        outputs.play = [](QWidget*, const ConversionJob&) {};
        OutputSection section(4, outputs);
        section.setLook(StudioLook::current(brand));
        section.resize(640, 420);
        section.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&section));
        EXPECT_TRUE(section.grab().save(QDir(folder).filePath(QStringLiteral("studio_outputs_%1.png").arg(look))));
        // The dialogs are children of `view` but live on the stack. Declared after it, they are
        // destroyed before it, so the parent does not try to delete them.
        FfmpegLogDialog log(QStringLiteral("clip.mkv"), QStringLiteral("ffmpeg -i clip.mkv out.mp4\nexit code 1"), &view);
        log.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&log));
        EXPECT_TRUE(log.grab().save(QDir(folder).filePath(QStringLiteral("studio_log_dialog_%1.png").arg(look))));
        StudioBatchFailureDialog failures(2, {{QStringLiteral("a.mp4"), QStringLiteral("Not a video")}}, &view);
        failures.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&failures));
        EXPECT_TRUE(failures.grab().save(QDir(folder).filePath(QStringLiteral("studio_batch_failures_%1.png").arg(look))));
      }
    }
  }
  // Theme and language apply to the whole process, so the defaults are put back for the tests that
  // follow.
  showStudioPictureLanguage(false);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

TEST_F(StudioLibraryTest, RecentOutputsShowTheFourNewestAndAHiddenTileStaysInTheLibrary) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Ten seconds apart from newest to oldest, so the expected order is unambiguous, and one more
  // than the section's limit of four.
  QList<Seed> list{
      {QStringLiteral("done"), QStringLiteral("completed"), QStringLiteral("done.mp4"), std::nullopt, now},
      {QStringLiteral("broken"), QStringLiteral("failed"), QStringLiteral("broken.mp4"), std::nullopt, now - 10},
      {QStringLiteral("stopped"), QStringLiteral("cancelled"), QStringLiteral("stopped.mp4"), std::nullopt, now - 20},
      {QStringLiteral("older"), QStringLiteral("completed"), QStringLiteral("older.mp4"), std::nullopt, now - 30},
      {QStringLiteral("oldest"), QStringLiteral("completed"), QStringLiteral("oldest.mp4"), std::nullopt, now - 40},
  };
  seed(list);
  StudioRecentHiddenNotifier hidden;
  int libraryOpened = 0;
  StudioOutputDependencies deps;
  deps.queue = &queue();
  deps.hidden = &hidden;
  deps.play = [](QWidget*, const ConversionJob&) {};
  deps.openLibrary = [&] { ++libraryOpened; };
  OutputSection section(4, deps);
  section.resize(640, 500);
  section.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
  // Reads the tiles afresh on each call, because dismissing or adding a job changes which tiles
  // there are.
  const auto ids = [&] {
    QStringList out;
    for (JobTile* tile : section.tiles()) out.append(tile->jobId());
    return out;
  };
  EXPECT_EQ(ids(), (QStringList{QStringLiteral("done"), QStringLiteral("broken"), QStringLiteral("stopped"), QStringLiteral("older")}));
  // The link counts the five jobs in the queue, not the four tiles on show.
  EXPECT_EQ(section.libraryLink()->text(),
            l10n::translate(QStringLiteral("studio.recent.seeAll"), {{QStringLiteral("count"), QStringLiteral("5")}}));
  // A failed job without a message says only that; each status has its buttons.
  EXPECT_EQ(section.tiles().at(1)->subtitleText(), lt("conversionStatus.failed"));
  EXPECT_EQ(section.tiles().at(0)->actionButtons().size(), 4);
  EXPECT_EQ(section.tiles().at(1)->actionButtons().size(), 3);
  EXPECT_EQ(section.tiles().at(2)->actionButtons().size(), 1);
  EXPECT_EQ(section.tiles().at(2)->subtitleText(), lt("conversionStatus.cancelled"));

  // Dismissing the newest brings the fifth in; the job stays in the queue.
  QAbstractButton* dismiss = section.tiles().at(0)->actionButtons().last();
  EXPECT_EQ(dismiss->toolTip(), lt("studio.job.dismiss"));
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_EQ(ids(), (QStringList{QStringLiteral("broken"), QStringLiteral("stopped"), QStringLiteral("older"), QStringLiteral("oldest")}));
  EXPECT_TRUE(queue().job(QStringLiteral("done")).has_value());
  // Hiding is kept in `hidden`, which the library is not given, so the job stays listed there.
  EXPECT_TRUE(library().model().indexOfJob(QStringLiteral("done")).isValid());
  QTest::mouseClick(section.libraryLink(), Qt::LeftButton);
  EXPECT_EQ(libraryOpened, 1);

  // A queued job runs an indeterminate bar.
  const auto admitted = awaitTask(queue().addToQueue({}, input_, std::nullopt));
  ASSERT_TRUE(admitted.isSuccess());
  ASSERT_TRUE(runUntil([&] { return ids().contains(admitted.dataOrThrow().id); }, 5s));
  // The new job is the newest and so takes the first tile; with no ffmpeg path arriving it cannot
  // finish while it is being checked.
  JobTile* running = section.tiles().first();
  EXPECT_EQ(running->jobId(), admitted.dataOrThrow().id);
  EXPECT_FALSE(running->progressBar()->isHidden());
  // A Qt progress bar whose minimum and maximum are both 0 shows a busy animation without a
  // percentage.
  EXPECT_EQ(running->progressBar()->maximum(), 0);
  EXPECT_EQ(running->actionButtons().size(), 1);
}

}  // namespace
}  // namespace app::studio
