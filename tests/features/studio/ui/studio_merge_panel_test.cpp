/*
 * Drives the merge tool inside a complete studio screen, from an empty list to a joined file made
 * by ffmpeg. The fixture builds the database, queue, preferences and three short clips, and show()
 * opens a screen over them with the merge tool selected. The tests then edit the list through
 * buttons, keys and a drop, and compare what the rows show with the screen's state and with the
 * job that reaches the queue. For the drop, a separate program offers the files while xdotool
 * moves the real pointer, and each step waits until the other side has answered. The last test
 * saves pictures of the panel in its different looks.
 */
#include "features/studio/ui/studio_merge_panel.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::studio::studio_merge_panel_test {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Runs one xdotool command line; a failed start, a timeout or a non-zero exit code gives false. It
// polls with runUntil and does not block in waitForFinished, because the widget under the drag
// lives in this process and has to answer while the pointer moves.
bool xdotool(const QStringList& arguments) {
  QProcess run;
  run.start(QStringLiteral("xdotool"), arguments);
  if (!run.waitForStarted(10000)) return false;
  return runUntil([&] { return run.state() == QProcess::NotRunning; }, 30s) && run.exitCode() == 0;
}

// One move and a short rest, as words for an xdotool command line. xdotool accepts several
// commands in a row, so pieces can be joined into one run: (80, 80) gives "mousemove 80 80 sleep
// 0.1".
QStringList pointerTo(QPoint at) {
  return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
          QStringLiteral("0.1")};
}

// A real XDND drag of files from another client, pressed near `at` and dropped on `target`.
// Notes that a drag has reached a widget: the widget answers it in the same dispatch, so once this
// is seen the drag source has been told whether the drop would be taken.
class DragReached final : public QObject {
 public:
  // Qt drops an event filter when the filter object is destroyed, so this may live on the stack
  // and go before the widget does.
  explicit DragReached(QWidget* widget) { widget->installEventFilter(this); }
  bool reached() const { return reached_; }
  // Seen once the widget's drop handler has run: it reads the data from the source while it runs.
  bool dropped() const { return dropped_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) reached_ = true;
    if (event->type() == QEvent::Drop) dropped_ = true;
    // Returning false passes the event on. The widget must still handle the drag itself, since its
    // answer decides whether the drop is taken.
    return false;
  }

 private:
  bool reached_ = false;
  bool dropped_ = false;
};

// Drags the files from a window of the drag source's to the target point and drops them there,
// releasing only once the widget under the target has seen the drag: released sooner, under load,
// the source may not yet know the drop is welcome and ends the drag as ignored.
bool dragFilesOnce(QPoint at, const QStringList& files, QWidget* onto, QByteArray& output) {
  const QPoint target = onto->mapToGlobal(onto->rect().center());
  DragReached reached(onto);
  QStringList uris;
  for (const QString& file : files) uris.append(QUrl::fromLocalFile(file).toString());
  QProcess source;
  QProcessEnvironment environment = testing::childTestEnvironment();
  // Lets the drag source choose its platform plugin by itself and not inherit one set for the
  // tests; an XDND drag needs a real X11 window.
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  // Replaces any inherited options. The program is killed at the end, and a leak report from it
  // would say nothing about the panel.
  environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  source.setProcessEnvironment(environment);
  source.setStandardErrorFile(QProcess::nullDevice());
  source.start(testing::testProgram(QStringLiteral("xdnd_drag_source")),
               {QString::number(at.x()), QString::number(at.y()), QStringLiteral("text/uri-list=") + uris.join(QLatin1Char('\n'))});
  const auto said = [&](const char* word) {
    // Output is gathered over all calls, and the whole of it is searched, so a word split between
    // two reads is still found.
    return runUntil([&] { return output.append(source.readAllStandardOutput()).contains(word); }, 30s);
  };
  bool ok = source.waitForStarted(30000) && said("ready");
  // Lies inside the source's window, away from its corner: a window asked for at (20, 20) is
  // pressed at (80, 80).
  const QPoint from = at + QPoint(60, 60);
  QStringList press = pointerTo(from);
  press << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.3");
  ok = ok && xdotool(press);
  QStringList path;
  // Eight even steps, as a drag needs movement along the way and not one jump. From (80, 80) to
  // (880, 480) the first stop is (180, 130), and the eighth is the target itself.
  for (int step = 1; step <= 8; ++step) path << pointerTo(from + (target - from) * step / 8);
  // The pointer already rests on the target, so it is nudged three pixels away and back to produce
  // further movement over the widget.
  path << pointerTo(target + QPoint(3, 3)) << pointerTo(target);
  // The order carries the whole drag: move, wait until the widget has seen it, and only then
  // release the button. Each part runs only if the one before it succeeded.
  ok = ok && xdotool(path) && runUntil([&] { return reached.reached(); }, 30s) &&
       xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}) && said("dropped");
  // The source says "dropped" as soon as it has sent the drop, before the target asked for the
  // data: it lives on until the panel's handler has read the files.
  if (ok && !output.contains("dropped ignore")) ok = runUntil([&] { return reached.dropped(); }, 30s);
  // Reached after failed steps too, so the program does not stay behind, and it has ended before
  // its QProcess is destroyed.
  source.kill();
  source.waitForFinished(10000);
  return ok;
}

// A source whose event loop has not yet read the target's welcome when the button comes up ends
// the drag as ignored (seen on a loaded machine): nothing was dropped, so the drag is made again.
bool dragFiles(QPoint at, const QStringList& files, QWidget* onto, QByteArray& output) {
  for (int attempt = 1;; ++attempt) {
    // Old output has to go: a "ready" or "dropped ignore" from the previous attempt would be taken
    // for an answer to this one.
    output.clear();
    const bool ok = dragFilesOnce(at, files, onto, output);
    // A step that failed is reported at once; only a drag that was carried out and ignored is
    // repeated, up to three attempts in all.
    if (!ok || !output.contains("dropped ignore")) return ok;
    if (attempt == 3) return false;
  }
}

// The studio screen with the merge tool, the real queue, probe and ffmpeg.
class StudioMergeScreenTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Tests in this fixture compare English button texts such as "Merge 3 files", so the language
    // is set explicitly.
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // Without ffmpeg on the path the setup stops here and the database is not created, which is
    // why TearDown checks `db_` first.
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count keeps the queue's behaviour independent of the machine the test runs on.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    awaitTask(queue_->waitUntilLoaded());
    preferences::PreferenceStore::Options prefs;
    prefs.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(prefs)).dataOrThrow();
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(tempDir().filePath(QStringLiteral("out"))); }, {},
                    QStringLiteral("Tarnu")});
    providers_->setJobCount(std::make_unique<FixedStudioJobCount>());
    QDir().mkpath(tempDir().filePath(QStringLiteral("out")));
    // Three copies of one clip: the names differ, so the order can be followed, while picture and
    // sound formats are the same.
    for (const char* name : {"Beach morning.mp4", "Harbour at noon.mp4", "Sunset walk.mp4"}) {
      const QString path = tempDir().filePath(QString::fromUtf8(name));
      ASSERT_TRUE(QFile::copy(clip(), path));
      files_ << path;
    }
  }
  void TearDown() override {
    // The queue uses the database, so it goes first, and the short run of the event loop lets what
    // it left pending finish before the database closes. The screens are local to the tests and
    // are already gone by now.
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Two seconds of test picture with a 440 Hz tone. The static local makes it once per process,
  // however many tests ask for it.
  static QString clip() {
    static const QString made = testing::sharedMediaFile(
        {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
        QStringLiteral(".mp4"));
    return made;
  }

  // The screen works on the fixture's providers and queue without owning them, so the caller has
  // to let it go before TearDown. It comes back only after the merge panel is visible, since
  // visibility checks and clicks would fail earlier.
  std::unique_ptr<StudioScreen> show(core::Brand brand = core::Brand::tarnu) {
    StudioScreenDependencies deps;
    deps.providers = providers_.get();
    deps.brand = brand;
    deps.probe = probe_.probe();
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    deps.queue = queue_.get();
    auto screen = std::make_unique<StudioScreen>(std::move(deps));
    screen->resize(1100, 900);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    screen->state().selectTool(conversion::StudioToolId::merge);
    EXPECT_TRUE(runUntil([&] { return screen->mergePanel()->isVisible(); }, 10s));
    return screen;
  }

  QStringList names(MergePanel* panel) {
    QStringList shown;
    // Reads the names from the rows and not from the state, so a list that was not redrawn is
    // noticed.
    for (MergeRow* row : panel->rows()) shown << row->shownName();
    return shown;
  }

  StudioRealProbe probe_;
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
  QStringList files_;
};

TEST_F(StudioMergeScreenTest, RowsMoveByTheirButtonsAndByKeyboardAndTheJoinKeepsThatOrder) {
  auto screen = show();
  MergePanel* panel = screen->mergePanel();
  EXPECT_TRUE(panel->hintLabel()->isVisible());
  EXPECT_EQ(panel->hintLabel()->text(), l10n::translate(QStringLiteral("studio.merge.needMore")));
  EXPECT_FALSE(panel->processButton()->pressable());
  screen->state().mergeAddPaths(files_);
  ASSERT_EQ(panel->rows().size(), 3);
  EXPECT_EQ(names(panel), (QStringList{"Beach morning.mp4", "Harbour at noon.mp4", "Sunset walk.mp4"}));
  EXPECT_FALSE(panel->rows()[0]->upButton()->isEnabled());
  EXPECT_FALSE(panel->rows()[2]->downButton()->isEnabled());
  EXPECT_FALSE(panel->hintLabel()->isVisible());
  EXPECT_EQ(panel->processButton()->shownText(), QStringLiteral("Merge 3 files"));

  // Rows are fetched again for each action, because an index means another file after each move.
  // This press swaps the first two: Harbour, Beach, Sunset.
  QTest::mouseClick(panel->rows()[0]->downButton(), Qt::LeftButton);
  EXPECT_EQ(names(panel), (QStringList{"Harbour at noon.mp4", "Beach morning.mp4", "Sunset walk.mp4"}));
  panel->rows()[2]->setFocus();
  // Alt+Up lifts the last row by one place, which gives Harbour, Sunset, Beach; the Delete below
  // then removes Harbour.
  QTest::keyClick(panel->rows()[2], Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(names(panel), (QStringList{"Harbour at noon.mp4", "Sunset walk.mp4", "Beach morning.mp4"}));
  panel->rows()[0]->setFocus();
  QTest::keyClick(panel->rows()[0], Qt::Key_Delete);
  EXPECT_EQ(names(panel), (QStringList{"Sunset walk.mp4", "Beach morning.mp4"}));
  EXPECT_EQ(panel->processButton()->shownText(), QStringLiteral("Merge 2 files"));

  // The cross-fade's length shows only with the switch on, and follows the keyboard.
  EXPECT_FALSE(panel->transitionSlider()->isVisible());
  QTest::mouseClick(panel->crossfadeRow()->toggle(), Qt::LeftButton);
  EXPECT_TRUE(screen->state().state().mergeCrossfade);
  ASSERT_TRUE(panel->transitionSlider()->isVisible());
  panel->transitionSlider()->setFocus();
  QTest::keyClick(panel->transitionSlider(), Qt::Key_Right);
  EXPECT_DOUBLE_EQ(screen->state().state().mergeTransitionSec, 0.8);
  // Switched off again so that the join below runs without a cross-fade.
  QTest::mouseClick(panel->crossfadeRow()->toggle(), Qt::LeftButton);
  EXPECT_FALSE(screen->state().state().mergeCrossfade);

  QTest::mouseClick(panel->processButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !queue_->jobs().isEmpty(); }, 30s));
  const QString id = queue_->jobs().first().id;
  // Failure ends the wait as well, so a broken join is reported with its own message and not as a
  // timeout after two minutes.
  ASSERT_TRUE(runUntil([&] {
    const auto job = queue_->job(id);
    return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
  }, 120s));
  const ConversionJob job = *queue_->job(id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  // The first row becomes the job's input and the rows after it its concat list. After the moves
  // above that is Sunset (index 2), then Beach (index 0), and the output is named after the first.
  EXPECT_EQ(job.inputPath, files_[2]);
  EXPECT_EQ(job.config.concatFiles, QStringList{files_[0]});
  EXPECT_TRUE(job.outputPath.contains(QStringLiteral("Sunset walk_merged"))) << job.outputPath.toStdString();
  // The list stays as it was for another press.
  EXPECT_EQ(screen->state().state().mergePaths, (QStringList{files_[2], files_[0]}));
  EXPECT_FALSE(screen->state().state().merging);
}

TEST_F(StudioMergeScreenTest, ThreeFilesDroppedOnThePanelJoinTheList) {
  auto screen = show();
  // Moves the screen clear of the top left corner, where the drag source opens its window and is
  // pressed at (80, 80). The move may take effect late, so the position is awaited before the drop
  // target is worked out from it.
  screen->move(300, 100);
  ASSERT_TRUE(runUntil([&] { return screen->mapToGlobal(QPoint(0, 0)).x() >= 300; }, 5s));
  MergePanel* panel = screen->mergePanel();
  QByteArray said;
  ASSERT_TRUE(dragFiles(QPoint(20, 20), files_, panel, said)) << said.toStdString();
  ASSERT_TRUE(runUntil([&] { return panel->rows().size() == 3; }, 10s));
  // The dropped files must also keep the order in which the source offered them.
  EXPECT_EQ(screen->state().state().mergePaths, files_);
}

TEST_F(StudioMergeScreenTest, SoundFilesHideTheCrossFade) {
  auto screen = show();
  MergePanel* panel = screen->mergePanel();
  // The switch is turned on first, so a hidden length slider cannot be explained by the switch
  // being off.
  screen->state().update([](StudioState& s) { s.mergeCrossfade = true; });
  // One byte is not real sound, and the checks follow at once, so the file names alone have to be
  // enough to hide the cross-fade.
  screen->state().mergeAddPaths({tempDir().writeFile(QStringLiteral("a.mp3"), "x"), tempDir().writeFile(QStringLiteral("b.wav"), "x")});
  EXPECT_FALSE(panel->crossfadeRow()->isVisible());
  EXPECT_FALSE(panel->transitionSlider()->isVisible());
}

TEST_F(StudioMergeScreenTest, Screenshots) {
  QStringList many = files_;
  // Brings the list to eight by repeating the clips in turn, so "Beach morning.mp4" stands at
  // places 0, 3 and 6. The same file may appear several times and still gets a row each time.
  for (int i = 0; i < 5; ++i) many << files_[i % 3];
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        // One file is too few to merge, two are shown with the cross-fade on, and eight make a
        // long list. With four brands, two themes and two directions that gives 48 pictures.
        for (const int count : {1, 2, 8}) {
          auto screen = show(brand);
          const QStringList paths = many.mid(0, count);
          // Sets the list directly in the state, replacing whatever was there, so each picture has
          // exactly `count` rows.
          screen->state().update([&](StudioState& s) {
            s.mergePaths = paths;
            s.mergeCrossfade = count == 2;
          });
          // The picture once the column has grown to hold every row.
          MergePanel* panel = screen->mergePanel();
          // Rows exist before the layout has given them their room. The picture waits until the
          // last row has its full height and the button's lower edge is inside the panel.
          EXPECT_TRUE(runUntil([&] {
            return panel->rows().size() == count && panel->rows().last()->height() >= panel->rows().last()->sizeHint().height() &&
                   panel->processButton()->geometry().bottom() < panel->height();
          }, 5s));
          const QString name = QStringLiteral("studio_merge_%1_%2_%3%4.png")
                                   .arg(QString::number(count), core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString());
          EXPECT_TRUE(screen->mergePanel()->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
  // The tests after this one draw in the light theme of the first brand.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio::studio_merge_panel_test
