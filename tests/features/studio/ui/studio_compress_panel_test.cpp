/*
 * Checks the compress step of the studio at three levels: the arithmetic that turns a source size
 * into a target slider, single widgets fed with values by hand, and the whole screen driving a
 * real conversion. The widget tests push a value struct in with set(), then read visibility, text
 * and signals back, so they need no queue or database. The screen tests build preferences,
 * database, queue and providers in a temporary folder, and run ffmpeg from the search path. There
 * the queue must be loaded before a screen is shown, and must be gone before the database closes.
 * The last test saves pictures of the panel and checks only that they are written.
 */
#include "features/studio/ui/studio_compress_panel.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_compress_recipe.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_outputs.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Looks the text up in the loaded language, so the expectations follow the key and not the
// wording. The fixtures load English in SetUp before this is called.
QString compressEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

TEST(CompressTargetScaleTest, TheSliderFollowsTheSourceSize) {
  struct Case {
    double source, target, minimum, maximum, step;
    int divisions;
    double shown;
  };
  // Divisions are the range over the step, rounded: 3 MB gives (3 - 0.2) / 0.1 = 28, and 250 MB
  // gives 249 / 5 = 49.8, so 50. A source of 5 GB would need about 1024 steps of 5 MB and meets
  // the cap. A range of zero width still gets one division.
  const Case cases[] = {
      {0, 20, 1, 100, 1, 99, 20},          // unknown: 1 to 100 MB
      {3, 20, 0.2, 3, 0.1, 28, 3},         // a stored target above the source stands at the source
      {250, 20, 1, 250, 5, 50, 20},
      {5 * 1024, 20, 1, 5 * 1024, 5, 400, 20},  // held to 400 divisions
      {10, 0, 1, 10, 0.1, 90, 1},          // at most 10 MB: steps of 0.1
      {0.1, 20, 0.1, 0.1, 0.1, 1, 0.1},    // below the smallest target: the source's own size
  };
  for (const Case& c : cases) {
    const CompressTargetScale scale = compressTargetScale(c.source, c.target);
    // The source size printed on failure tells which row of the table broke.
    EXPECT_DOUBLE_EQ(scale.minimum, c.minimum) << c.source;
    EXPECT_DOUBLE_EQ(scale.maximum, c.maximum) << c.source;
    EXPECT_DOUBLE_EQ(scale.step, c.step) << c.source;
    EXPECT_EQ(scale.divisions, c.divisions) << c.source;
    EXPECT_DOUBLE_EQ(scale.shown, c.shown) << c.source;
  }
  const CompressTargetScale unknown = compressTargetScale(0, 20);
  // The chips are shares of the source. With no known source they are taken from the 100 MB that
  // ends the scale, so 75% is 75 MB and the last chip is 25 MB.
  ASSERT_EQ(unknown.chips.size(), 3);
  EXPECT_EQ(unknown.chips[0].percent, 75);
  EXPECT_DOUBLE_EQ(unknown.chips[0].sizeMB, 75);
  EXPECT_DOUBLE_EQ(unknown.chips[2].sizeMB, 25);
  // A 3 MB source has chips of at most 2.25 MB. The target of 20 is held to 3, which matches none
  // of them.
  for (const auto& chip : compressTargetScale(3, 20).chips) EXPECT_FALSE(chip.selected);
  // Half of 20 MB is exactly the target of 10, so the second chip is selected and the first, at 15
  // MB, is not.
  const CompressTargetScale half = compressTargetScale(20, 10);
  EXPECT_FALSE(half.chips[0].selected);
  EXPECT_TRUE(half.chips[1].selected);
  EXPECT_EQ(compressFmtMB(15), QStringLiteral("15"));
  // 2.25 lies exactly between two tenths and must round up.
  EXPECT_EQ(compressFmtMB(2.25), QStringLiteral("2.3"));
  // The number of decimals is settled before rounding: 9.96 is below 10, so it keeps its one
  // decimal even though it rounds to 10.
  EXPECT_EQ(compressFmtMB(9.96), QStringLiteral("10.0"));
}

// Holds a bare panel in a shown window. Visibility can only be tested there, because Qt reports a
// child as not visible while its window is hidden.
class CompressPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    panel_.resize(640, 700);
    panel_.setLook(StudioLook::current(core::Brand::tarnu));
    panel_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel_));
  }
  // Constructed with the fixture, so before SetUp loads the language and theme; setLook and each
  // later set() bring it up to date.
  CompressPanel panel_;
};

TEST_F(CompressPanelTest, TheRowsFollowTheInput) {
  CompressPanelValues video;
  video.canTargetSize = true;
  video.sourceMB = 20;
  // In quality mode the size is an estimate, which the leading "~" marks.
  video.sizeBytes = 9'000'000;
  panel_.set(video);
  EXPECT_TRUE(panel_.modeRow()->isVisible());
  EXPECT_TRUE(panel_.levelRow()->isVisible());
  EXPECT_FALSE(panel_.targetBlock()->isVisible());
  EXPECT_TRUE(panel_.resolutionRow()->isVisible());
  EXPECT_TRUE(panel_.h265Row()->isVisible());
  EXPECT_EQ(panel_.sizeLabelText(), compressEn("studio.compress.estimatedOutput"));
  EXPECT_TRUE(panel_.sizeText().startsWith(QLatin1Char('~'))) << panel_.sizeText().toStdString();

  // Target size shown: the slider, the chips and the target itself without "~".
  CompressPanelValues target = video;
  target.mode = CompressMode::targetSize;
  // The target lies above the 20 MB source on purpose: the slider must stand at its end, and no
  // chip may claim the target, since the largest is 75% of 20 = 15 MB.
  target.targetMB = 50;
  target.sizeBytes = 20 * 1024 * 1024;
  panel_.set(target);
  EXPECT_TRUE(panel_.targetBlock()->isVisible());
  EXPECT_FALSE(panel_.levelRow()->isVisible());
  EXPECT_EQ(panel_.sizeLabelText(), compressEn("studio.compress.targetOutput"));
  EXPECT_FALSE(panel_.sizeText().startsWith(QLatin1Char('~')));
  EXPECT_EQ(panel_.sizeChips()[0]->text(), QStringLiteral("75%  ·  15 MB"));
  for (FormatChip* chip : panel_.sizeChips()) EXPECT_FALSE(chip->selected());
  EXPECT_EQ(panel_.targetSlider()->value(), panel_.targetSlider()->maximum());

  // Duration unknown: no mode row and the level row, whatever mode is stored.
  CompressPanelValues unknown = target;
  // The copy still carries the target size mode, so this shows that canTargetSize overrules the
  // stored mode.
  unknown.canTargetSize = false;
  // With no size to show, the whole size box goes away instead of showing an empty or zero value.
  unknown.sizeBytes.reset();
  panel_.set(unknown);
  EXPECT_FALSE(panel_.modeRow()->isVisible());
  EXPECT_FALSE(panel_.targetBlock()->isVisible());
  EXPECT_TRUE(panel_.levelRow()->isVisible());
  EXPECT_FALSE(panel_.sizeBox()->isVisible());

  CompressPanelValues audio = video;
  audio.audioOnly = true;
  audio.level = CompressLevel::strong;
  panel_.set(audio);
  EXPECT_FALSE(panel_.resolutionRow()->isVisible());
  EXPECT_FALSE(panel_.h265Row()->isVisible());
  // The row has no accessor for its texts here, so they are gathered from its labels, in whatever
  // order these come.
  const QList<QLabel*> labels = panel_.levelRow()->findChildren<QLabel*>();
  QStringList texts;
  for (QLabel* label : labels) texts.append(label->text());
  EXPECT_TRUE(texts.contains(compressEn("studio.compress.audioQuality")));
  EXPECT_TRUE(texts.contains(compressEn("studio.compress.audioCaption.strong")));
}

TEST_F(CompressPanelTest, TheChipsAndTheSliderReportTheTarget) {
  CompressPanelValues values;
  values.canTargetSize = true;
  values.mode = CompressMode::targetSize;
  values.sourceMB = 20;
  values.targetMB = 20;
  panel_.set(values);
  QSignalSpy chosen(&panel_, &CompressPanel::targetChosen);
  // The second chip stands for 50%, so a 20 MB source reports 10. takeFirst also empties the spy
  // for the next check.
  QTest::mouseClick(panel_.sizeChips()[1], Qt::LeftButton);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_DOUBLE_EQ(chosen.takeFirst().at(0).toDouble(), 10);
  values.targetMB = 10;
  // The chosen target is handed back through set(), as the owner of the values would do, before
  // the chip is expected to look selected.
  panel_.set(values);
  EXPECT_TRUE(panel_.sizeChips()[1]->selected());
  // The slider by keyboard: steps of 1 MB on a 20 MB source.
  panel_.targetSlider()->setFocus();
  QTest::keyClick(panel_.targetSlider(), Qt::Key_Left);
  // Exactly one signal since the spy was emptied: the key press reported 9, and the set() before
  // it reported nothing.
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_DOUBLE_EQ(chosen.takeFirst().at(0).toDouble(), 9);
}

TEST_F(CompressPanelTest, TheProcessButtonPressesOnlyWhenEnabledAndNotBusy) {
  ProcessButton button;
  button.resize(400, 52);
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  struct Case {
    bool enabled, busy;
    const char* shown;
    bool presses;
  };
  // All four combinations of enabled and busy. Busy decides the text even when the button is also
  // disabled, and only enabled without busy lets a press through.
  for (const Case& c : {Case{true, false, "studio.compress.action", true}, Case{true, true, "studio.analyzing", false},
                        Case{false, false, "studio.compress.action", false}, Case{false, true, "studio.analyzing", false}}) {
    button.set(c.enabled, compressEn("studio.compress.action"), c.busy);
    EXPECT_EQ(button.shownText(), compressEn(c.shown));
    clicked.clear();
    QTest::mouseClick(&button, Qt::LeftButton);
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    // One press by mouse and one by the space bar, so a working button counts two and a blocked
    // one must stop both ways.
    EXPECT_EQ(clicked.size(), c.presses ? 2 : 0) << c.enabled << c.busy;
  }
}

TEST_F(CompressPanelTest, AConfigRowIsWideFrom520AndItsLongCaptionMovesUnderTheRow) {
  auto* control = new Segmented();
  control->setOptions({{0, QStringLiteral("One")}, {1, QStringLiteral("Two")}});
  ConfigRow row(control);
  row.setTexts(QStringLiteral("Level"), QStringLiteral("Short"));
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  // A shown window takes its new size when the display server confirms it, which may be later
  // than the next pass of the event loop on a busy machine.
  const auto resizeTo = [&row](int width) {
    row.resize(width, 120);
    return QTest::qWaitFor([&row, width] { return row.width() == width; });
  };
  // The two sides of the limit: 520 is still wide and 519 is not.
  ASSERT_TRUE(resizeTo(520));
  EXPECT_TRUE(row.wide());
  EXPECT_FALSE(row.captionBelowRow());
  ASSERT_TRUE(resizeTo(519));
  EXPECT_FALSE(row.wide());
  // Back to a wide row, so that the caption moves because of its length and not because the row is
  // narrow.
  ASSERT_TRUE(resizeTo(600));
  row.setTexts(QStringLiteral("Level"),
               QStringLiteral("A caption long enough to need more than two lines in the narrow label column"));
  // Lets pending layout work run before the caption's lines are counted.
  QApplication::processEvents();
  EXPECT_GT(row.captionLines(), 2);
  EXPECT_TRUE(row.captionBelowRow());
}

// The studio screen with the real queue, database and ffmpeg: a clip is taken in, compressed to a
// target set by keyboard, and its tile completes.
class StudioCompressScreenTest : public testing::TempDirTest {
 protected:
  // Builds from the bottom up: the database and repository are passed to the queue, and the queue
  // finishes loading before a test can add a job. ffmpeg must be found on the search path,
  // otherwise the test fails here and is not skipped.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    // Repair always reports failure, so a conversion has only the ffmpeg found above to work with.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    awaitTask(queue_->waitUntilLoaded());
    preferences::PreferenceStore::Options prefs;
    prefs.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(prefs)).dataOrThrow();
    // The output place is answered with a folder inside the temporary one, which keeps results out
    // of the user's own folders.
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(tempDir().filePath(QStringLiteral("out"))); }, {},
                    QStringLiteral("Tarnu")});
    providers_->setJobCount(std::make_unique<FixedStudioJobCount>());
    QDir().mkpath(tempDir().filePath(QStringLiteral("out")));
  }
  // The queue goes first, then the event loop runs briefly so that work already posted can finish
  // before the database closes. GoogleTest calls this even when SetUp stopped early, hence the
  // check for a database that was never made.
  void TearDown() override {
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // The screen gets plain pointers to the fixture's objects, so a test must let go of it before
  // TearDown; a local variable does. EXPECT is used because the ASSERT macros can't return from a
  // function with a result.
  std::unique_ptr<StudioScreen> show(core::Brand brand = core::Brand::tarnu, int width = 1280) {
    StudioScreenDependencies deps;
    deps.providers = providers_.get();
    deps.brand = brand;
    deps.probe = probe_.probe();
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    deps.queue = queue_.get();
    auto screen = std::make_unique<StudioScreen>(std::move(deps));
    screen->resize(width, 820);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    return screen;
  }

  StudioRealProbe probe_;
  // Declared ahead of the repository and queue that are given it, so it is destroyed after them.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
};

TEST_F(StudioCompressScreenTest, ATargetSetByKeyboardIsQueuedOnceAndItsTileCompletes) {
  // Spaces, quotes, letters outside ASCII and a percent sign must all survive the way to ffmpeg
  // and back.
  const QString input = tempDir().filePath(QStringLiteral("clip 'ünï' 100%.mp4"));
  ASSERT_TRUE(QFile::copy(testing::ConversionClips::shared().hd, input));
  auto screen = show();
  CompressPanel* panel = screen->compressPanel();
  EXPECT_FALSE(panel->isVisible());
  awaitTask(screen->state().setFile(input));
  // Awaiting setFile is not taken as proof that the panel is up, so its appearance is waited for
  // separately.
  ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 30s));
  EXPECT_FALSE(screen->configCard()->isVisible());

  // Target size by mouse, then the slider by keyboard down to 1 MB.
  const QList<QPushButton*> segments = panel->modeRow()->control()->findChildren<QPushButton*>();
  ASSERT_EQ(segments.size(), 2);
  QTest::mouseClick(segments[1], Qt::LeftButton);
  ASSERT_TRUE(panel->targetBlock()->isVisible());
  QSlider* slider = panel->targetSlider();
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Home);
  // Only the minimum is read from this scale, and it depends on the source, so the target passed
  // in can be 0.
  EXPECT_DOUBLE_EQ(screen->state().state().targetMB, compressTargetScale(panel->values().sourceMB, 0).minimum);
  const double wantedBytes = screen->state().state().targetMB * 1024 * 1024;

  // Two presses in a row: the second meets a disabled button.
  ProcessButton* button = panel->processButton();
  QTest::mouseClick(button, Qt::LeftButton);
  // Checked without running the event loop in between: the press itself must mark the screen as
  // queueing, or a quick second press could add another job.
  EXPECT_TRUE(screen->queueing());
  EXPECT_FALSE(button->pressable());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !screen->queueing(); }, 30s));
  ASSERT_EQ(queue_->jobs().size(), 1);
  EXPECT_TRUE(button->pressable());
  controls::SnackToast* toast = controls::AppSnackBar::current(screen.get());
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), compressEn("studio.queued"));
  QScrollBar* bar = screen->findChild<QScrollArea*>(QStringLiteral("studio_process_view"))->verticalScrollBar();
  // The maximum must be above zero, since a view that is not yet laid out has 0 for both and would
  // pass at once.
  EXPECT_TRUE(runUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 10s))
      << bar->value() << " of " << bar->maximum();

  const QString id = queue_->jobs().first().id;
  ASSERT_NE(screen->outputSection(), nullptr);
  ASSERT_TRUE(runUntil(
      [&] {
        const std::optional<ConversionJob> job = queue_->job(id);
        // A failed job ends the wait too, so the error message is printed right away instead of
        // after four minutes.
        return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
      },
      240s));
  const ConversionJob job = *queue_->job(id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  // In the studio's folder under the chosen place.
  EXPECT_TRUE(job.outputPath.startsWith(tempDir().filePath(QStringLiteral("out")) + QLatin1Char('/'))) << job.outputPath.toStdString();
  EXPECT_TRUE(QFileInfo(job.outputPath).fileName().contains(QStringLiteral("_compressed")));
  // Within a tenth of the target: for 1 MB, 1,048,576 bytes give or take about 104,858.
  EXPECT_NEAR(static_cast<double>(QFileInfo(job.outputPath).size()), wantedBytes, wantedBytes * 0.1);
  // The first entry is ffmpeg's name for the whole MP4 and QuickTime family. The H.265 row was
  // left alone, so the video is H.264.
  EXPECT_EQ(testing::probedLayout(job.outputPath), (QStringList{"mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"}));
  // The tile shows the finished job.
  ASSERT_TRUE(runUntil(
      [&] {
        // The tile may follow the job's status a little later, so this is polled as well.
        const QList<JobTile*> tiles = screen->outputSection()->tiles();
        return !tiles.isEmpty() && tiles.first()->jobId() == id && !tiles.first()->progressBar()->isVisible();
      },
      30s));
}

TEST_F(StudioCompressScreenTest, Screenshots) {
  const QString input = tempDir().filePath(QStringLiteral("Holiday in the mountains.mp4"));
  ASSERT_TRUE(QFile::copy(testing::ConversionClips::shared().hd, input));
  // Two directions, two themes, four brands and two modes make 32 pictures.
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        // Theme and language are set before the screen is built, and each picture gets a new
        // screen, so nothing carries over from the one before.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const CompressMode mode : {CompressMode::quality, CompressMode::targetSize}) {
          auto screen = show(brand, 1100);
          awaitTask(screen->state().setFile(input));
          screen->state().update([mode](StudioState& state) { setCompressMode(state, mode); });
          ASSERT_TRUE(runUntil([&] { return screen->compressPanel()->isVisible(); }, 30s));
          QApplication::processEvents();
          // The direction part is empty for left to right, so those names end in
          // "_light_quality.png" where the others have "_light_rtl_quality.png". Every loop value
          // is in the name, which keeps the pictures from overwriting each other.
          const QString name = QStringLiteral("studio_compress_%1_%2%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString(),
                                        mode == CompressMode::quality ? QStringLiteral("quality") : QStringLiteral("target"));
          EXPECT_TRUE(screen->compressPanel()->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
  // The picture language is shared by the whole process, so it is put back for the tests that run
  // afterwards.
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
