#include "features/studio/ui/studio_trim_panels.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/player/public/ui/video_output.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/domain/studio_trim_recipe.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/studio_preview_frame_wait.h"
#include "features/studio/ui/studio_controls.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QGlyphRun>
#include <QtGui/QPaintEvent>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

QString trimEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Mesa unloads its software driver at exit, leaving allocations no suppression can name: the
// previews' GL views keep it loaded.
void trimPanelsHoldGlDriver() {
  static const bool held = [] {
    for (const char* name : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      if (dlopen(name, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) return true;
    return false;
  }();
  (void)held;
}

TEST(StudioSpeedCaptionTest, FactorsAndCaptionsReadAsTheyShould) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  struct Case {
    double factor;
    const char* shown;
    const char* caption;
  };
  const Case cases[] = {
      {2.0, "2", "2× plays 50% shorter; the voice keeps its pitch."},
      {1.5, "1.5", "1.5× plays 33% shorter; the voice keeps its pitch."},
      {3.0, "3", "3× plays 67% shorter; the voice keeps its pitch."},
      {0.5, "0.5", "0.5× plays 2 times as long; the voice keeps its pitch."},
      {0.25, "0.25", "0.25× plays 4 times as long; the voice keeps its pitch."},
      {0.75, "0.75", "0.75× plays 1.3333333333333333 times as long; the voice keeps its pitch."},
      {1.1, "1.1", "1.1× plays 9% shorter; the voice keeps its pitch."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speedFmt(c.factor), QString::fromUtf8(c.shown)) << c.factor;
    EXPECT_EQ(speedCaption(c.factor), QString::fromUtf8(c.caption)) << c.factor;
  }
}

// The studio screen with the real queue, probe and ffmpeg, as the app shows it.
class StudioTrimScreenTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    trimPanelsHoldGlDriver();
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
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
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
    input_ = tempDir().filePath(QStringLiteral("Holiday in the mountains.mp4"));
    ASSERT_TRUE(QFile::copy(testing::ConversionClips::shared().hd, input_));
  }
  void TearDown() override {
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  std::unique_ptr<StudioScreen> show(const char* tool, core::Brand brand = core::Brand::tarnu, int width = 1100) {
    StudioScreenDependencies deps;
    deps.providers = providers_.get();
    deps.brand = brand;
    deps.probe = probe_.probe();
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    deps.queue = queue_.get();
    auto screen = std::make_unique<StudioScreen>(std::move(deps));
    screen->resize(width, 900);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    screen->state().selectTool(*conversion::studioToolFromName(QString::fromLatin1(tool)));
    awaitTask(screen->state().setFile(input_));
    EXPECT_TRUE(runUntil([&] { return screen->trimPanels()->isVisible(); }, 30s));
    return screen;
  }

  // The trim tool in `mode` with its range over the whole 10 s; in cut mode one cut of `cut` (in ms)
  // is added first.
  std::unique_ptr<StudioScreen> showTrimRange(TrimMode mode, std::pair<qint64, qint64> cut) {
    auto screen = show("trim");
    screen->state().update([&](StudioState& s) {
      s.trimMode = mode;
      if (mode == TrimMode::cut) {
        setTrimRange(s, cut.first, cut.second);
        addTrimCut(s);
      }
      setTrimRange(s, 0, 10000);
    });
    return screen;
  }

  StudioRealProbe probe_;
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
  QString input_;
};

TEST_F(StudioTrimScreenTest, AStartDraggedAndAnEndSetByKeyboardAreTrimmedByTheButton) {
  auto screen = show("trim");
  TrimToolPanels* panel = screen->trimPanels();
  EXPECT_FALSE(screen->configCard()->isVisible());
  ASSERT_NE(panel->preview(), nullptr);
  EXPECT_NE(panel->preview()->setStartButton(), nullptr);
  ASSERT_EQ(panel->statValues().size(), 3);
  EXPECT_EQ(panel->statValues()[1]->text(), QStringLiteral("0:10"));
  download_views::RangeSlider* range = panel->range();
  // The start dragged to about 3 s by the mouse: the preview is asked to seek there.
  const int seekBefore = screen->state().state().trimSeekToken;
  const QPoint at(static_cast<int>(range->width() * 0.3), range->height() / 2);
  QTest::mousePress(range, Qt::LeftButton, {}, range->startThumb()->geometry().center());
  QTest::mouseMove(range, at);
  QTest::mouseRelease(range, Qt::LeftButton, {}, at);
  const StudioState& state = screen->state().state();
  EXPECT_NEAR(static_cast<double>(state.trimStartMs), 3000, 400);
  EXPECT_GT(state.trimSeekToken, seekBefore);
  EXPECT_EQ(state.trimSeekMs, state.trimStartMs);
  // The end from the keyboard: ten steps of a tenth of a second back from 10 s.
  range->endThumb()->setFocus();
  QTest::keyClick(range->endThumb(), Qt::Key_PageDown);
  EXPECT_EQ(state.trimEndMs, 9000);
  EXPECT_EQ(state.trimSeekMs, 9000);
  const qint64 start = state.trimStartMs;
  EXPECT_EQ(panel->statValues()[1]->text(), msToClock(9000 - start));
  // Handles brought within 199 ms of each other change nothing.
  range->moveThumb(true, 8900);
  EXPECT_EQ(state.trimStartMs, start);
  EXPECT_DOUBLE_EQ(range->startValue(), static_cast<double>(start));

  EXPECT_EQ(panel->processButton()->shownText(), trimEn("studio.trim.actionTrim"));
  QTest::mouseClick(panel->processButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !queue_->jobs().isEmpty(); }, 30s));
  const QString id = queue_->jobs().first().id;
  ASSERT_TRUE(runUntil([&] {
    const auto job = queue_->job(id);
    return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
  }, 120s));
  const ConversionJob job = *queue_->job(id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of",
                                          "default=noprint_wrappers=1:nokey=1", job.outputPath});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_NEAR(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(), (9000 - start) / 1000.0, 0.05);
}

TEST_F(StudioTrimScreenTest, CutsAreAddedShownAndRemovedInCutMode) {
  auto screen = show("trim");
  TrimToolPanels* panel = screen->trimPanels();
  const QList<QPushButton*> segments = panel->trimMode()->findChildren<QPushButton*>();
  ASSERT_EQ(segments.size(), 2);
  QTest::mouseClick(segments[1], Qt::LeftButton);
  ASSERT_EQ(screen->state().state().trimMode, TrimMode::cut);
  EXPECT_TRUE(panel->addCutButton()->isVisible());
  EXPECT_EQ(panel->processButton()->shownText(), trimEn("studio.trim.actionCut"));
  EXPECT_EQ(panel->cutChips().size(), 0);
  for (const MsRange& cut : {MsRange{1000, 3000}, MsRange{6000, 7000}}) {
    screen->state().update([cut](StudioState& s) { setTrimRange(s, cut.first, cut.second); });
    QTest::mouseClick(panel->addCutButton(), Qt::LeftButton);
  }
  ASSERT_EQ(panel->cutChips().size(), 2);
  EXPECT_EQ(panel->cutChips()[0]->label(), QStringLiteral("0:01–0:03"));
  EXPECT_EQ(panel->cutChips()[1]->label(), QStringLiteral("0:06–0:07"));
  EXPECT_EQ(panel->cutSummary()->text(), QStringLiteral("Cuts: 2 · left: 0:07"));
  EXPECT_EQ(panel->statValues()[1]->text(), QStringLiteral("0:01"));
  // The first by the keyboard, the other by its close mark.
  panel->cutChips()[0]->setFocus();
  QTest::keyClick(panel->cutChips()[0], Qt::Key_Delete);
  EXPECT_EQ(screen->state().state().cuts, (QList<MsRange>{{6000, 7000}}));
  ASSERT_EQ(panel->cutChips().size(), 1);
  QTest::mouseClick(panel->cutChips()[0], Qt::LeftButton, {}, panel->cutChips()[0]->closeRect().center());
  EXPECT_TRUE(screen->state().state().cuts.isEmpty());
  EXPECT_FALSE(panel->cutSummary()->isVisible());
}

// What a label draws, glyph by glyph: how many glyphs are the font's Latin digits, how many its
// Arabic-Indic ones, as the label's font lays the text out in the label's direction.
struct TrimDrawnDigits {
  int latin = 0;
  int arabicIndic = 0;
};
TrimDrawnDigits trimDrawnDigits(const QLabel* label) {
  QTextLayout layout(label->text(), label->font());
  QTextOption option;
  option.setTextDirection(label->layoutDirection());
  layout.setTextOption(option);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  TrimDrawnDigits drawn;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont font = run.rawFont();
    const QList<quint32> latin = font.glyphIndexesForString(QStringLiteral("0123456789"));
    QList<quint32> indic = font.glyphIndexesForString(QString::fromUtf8("٠١٢٣٤٥٦٧٨٩۰۱۲۳۴۵۶۷۸۹"));
    indic.removeAll(0u);
    for (const quint32 glyph : run.glyphIndexes()) {
      if (latin.contains(glyph)) ++drawn.latin;
      if (indic.contains(glyph)) ++drawn.arabicIndic;
    }
  }
  return drawn;
}

// The app writes every figure in Latin digits, in Arabic too (the clocks, the stat values, the
// chips): the cut summary's count and time are drawn as those, and nothing beside them reads as an
// Arabic-Indic digit (a middle dot is drawn like the Arabic-Indic zero).
TEST_F(StudioTrimScreenTest, TheCutSummaryWritesItsFiguresAsTheOtherScreensDoInArabic) {
  showStudioPictureLanguage(true);
  {
    auto screen = show("trim");
    TrimToolPanels* panel = screen->trimPanels();
    for (const int cuts : {1, 2, 3, 11}) {
      screen->state().update([cuts](StudioState& s) {
        s.trimMode = TrimMode::cut;
        s.cuts.clear();
        for (int i = 0; i < cuts; ++i) s.cuts.append({i * 800LL, i * 800LL + 300});
      });
      QApplication::processEvents();
      QList<QLabel*> labels{panel->cutSummary()};
      labels += panel->statValues();
      for (const QLabel* label : labels) {
        const QString text = label->text();
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(label->isVisible());
        int digits = 0;
        for (const QChar c : text) {
          if (c.isDigit()) {
            ++digits;
            EXPECT_TRUE(c >= QLatin1Char('0') && c <= QLatin1Char('9')) << "U+" << QString::number(c.unicode(), 16).toStdString();
          }
          for (const char16_t zeroLike : {u'\u00B7', u'\u2022', u'\u2219', u'\u22C5', u'\u0660', u'\u06F0'}) {
            EXPECT_NE(c.unicode(), zeroLike) << "U+" << QString::number(zeroLike, 16).toStdString();
          }
        }
        EXPECT_GT(digits, 0);
        const TrimDrawnDigits drawn = trimDrawnDigits(label);
        EXPECT_EQ(drawn.latin, digits);
        EXPECT_EQ(drawn.arabicIndic, 0);
      }
      EXPECT_TRUE(panel->cutSummary()->text().contains(QString::number(cuts)));
    }
  }
  showStudioPictureLanguage(false);
}

TEST_F(StudioTrimScreenTest, AFileOfUnknownLengthShowsOnlyTheNotice) {
  auto screen = show("trim");
  TrimToolPanels* panel = screen->trimPanels();
  screen->state().update([](StudioState& s) { s.info->duration.reset(); });
  EXPECT_TRUE(panel->noDuration()->isVisible());
  EXPECT_EQ(panel->noDuration()->text(), trimEn("studio.trim.noDuration"));
  EXPECT_FALSE(panel->range()->isVisible());
  EXPECT_FALSE(panel->processButton()->isVisible());
  EXPECT_EQ(panel->preview(), nullptr);
  // The loop tool then says how often, without a length.
  screen->state().selectTool(conversion::StudioToolId::loop);
  EXPECT_EQ(panel->caption()->text(), QStringLiteral("The file plays 2 times in a row."));
}

TEST_F(StudioTrimScreenTest, SpeedAndLoopChipsChooseAndTheCaptionsFollow) {
  auto screen = show("speed");
  TrimToolPanels* panel = screen->trimPanels();
  ASSERT_EQ(panel->speedChips().size(), 8);
  // Only the trim panel's preview sets the start and the end.
  ASSERT_NE(panel->preview(), nullptr);
  EXPECT_EQ(panel->preview()->setStartButton(), nullptr);
  EXPECT_TRUE(panel->speedChips()[4]->selected());  // 1.5 by default
  QTest::mouseClick(panel->speedChips()[6], Qt::LeftButton);
  EXPECT_EQ(screen->state().state().speed, 3.0);
  EXPECT_TRUE(panel->speedChips()[6]->selected());
  EXPECT_FALSE(panel->speedChips()[4]->selected());
  EXPECT_EQ(panel->caption()->text(), speedCaption(3.0));
  // A factor no chip offers leaves every chip unselected.
  screen->state().update([](StudioState& s) { s.speed = 1.1; });
  for (FormatChip* chip : panel->speedChips()) EXPECT_FALSE(chip->selected());
  EXPECT_EQ(panel->processButton()->shownText(), trimEn("studio.speed.action"));

  screen->state().selectTool(conversion::StudioToolId::loop);
  ASSERT_EQ(panel->loopChips().size(), 5);
  panel->loopChips()[1]->setFocus();
  QTest::keyClick(panel->loopChips()[1], Qt::Key_Space);
  EXPECT_EQ(screen->state().state().loopCount, 3);
  EXPECT_EQ(panel->caption()->text(), QStringLiteral("The file plays 3 times in a row: 0:30 in all."));
  const QList<QPushButton*> modes = panel->loopModeRow()->control()->findChildren<QPushButton*>();
  ASSERT_EQ(modes.size(), 2);
  QTest::mouseClick(modes[1], Qt::LeftButton);
  EXPECT_EQ(screen->state().state().loopMode, LoopReverseMode::reverse);
  EXPECT_FALSE(panel->loopChips()[0]->isVisible());
  EXPECT_EQ(panel->caption()->text(), trimEn("studio.loop.reverseCaption"));
  EXPECT_EQ(panel->processButton()->shownText(), trimEn("studio.loop.actionReverse"));
}

// Trim, speed and loop share one preview: moving between them keeps it and its player (the file is
// not opened again); only trim's set start and set end buttons come and go, and they still work.
TEST_F(StudioTrimScreenTest, TrimSpeedAndLoopKeepOnePreviewAndItsPlayer) {
  auto screen = show("trim");
  TrimToolPanels* panel = screen->trimPanels();
  const QPointer<MediaPreview> preview = panel->preview();
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(runUntil([&] { return preview->ready(); }, 30s));
  const auto player = preview->player();
  ASSERT_NE(player, nullptr);
  struct Step {
    conversion::StudioToolId tool;
    bool marks;
  };
  const Step steps[] = {{conversion::StudioToolId::speed, false},
                        {conversion::StudioToolId::loop, false},
                        {conversion::StudioToolId::trim, true},
                        {conversion::StudioToolId::speed, false},
                        {conversion::StudioToolId::trim, true}};
  for (const Step& step : steps) {
    const std::string name = conversion::studioToolName(step.tool).toStdString();
    screen->state().selectTool(step.tool);
    ASSERT_EQ(panel->preview(), preview.data()) << name;
    EXPECT_EQ(preview->player(), player) << name;
    EXPECT_EQ(panel->findChildren<MediaPreview*>().size(), 1) << name;
    EXPECT_EQ(preview->setStartButton() != nullptr, step.marks) << name;
    EXPECT_EQ(preview->setEndButton() != nullptr, step.marks) << name;
  }
  // The buttons made again show and set the end where the preview stands.
  ASSERT_TRUE(runUntil([&] { return preview->durationMs() > 0; }, 30s));
  preview->seekFraction(0.5);
  ASSERT_TRUE(runUntil([&] { return std::abs(preview->positionMs() - 5000) < 300; }, 30s));
  StudioButton* setEnd = preview->setEndButton();
  ASSERT_TRUE(runUntil([&] { return setEnd->isVisible(); }, 5s));
  QTest::mouseClick(setEnd, Qt::LeftButton);
  EXPECT_NEAR(static_cast<double>(screen->state().state().trimEndMs), 5000, 300);
}

TEST_F(StudioTrimScreenTest, TheRangeTakesTheCutColour) {
  auto screen = show("trim");
  TrimToolPanels* panel = screen->trimPanels();
  download_views::RangeSlider* range = panel->range();
  // The colour drawn across the middle of the range's track.
  const auto trackColour = [&] {
    QApplication::processEvents();
    const QImage image = range->grab().toImage();
    const int x = image.width() / 2;
    for (int y = image.height() - 1; y >= 0; --y) {
      const QColor c = image.pixelColor(x, y);
      if (c.saturation() > 80) return c;
    }
    return QColor();
  };
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
  };
  const StudioLook look = StudioLook::current(core::Brand::tarnu);
  const QColor danger = QColor::fromRgba(theme::AppColors::status(look.brightness).dangerText);
  EXPECT_FALSE(near(trackColour(), danger));
  screen->state().update([](StudioState& s) { s.trimMode = TrimMode::cut; });
  EXPECT_TRUE(near(trackColour(), danger)) << trackColour().name().toStdString();
}

// A drag redraws the panel on every move: the mode's segments stay the same widgets and the
// process button, whose text and state do not change, is not painted again.
TEST_F(StudioTrimScreenTest, DraggingTheRangeKeepsTheModeSegmentsAndLeavesTheProcessButtonUnpainted) {
  auto screen = show("trim");
  TrimToolPanels* panel = screen->trimPanels();
  download_views::RangeSlider* range = panel->range();
  QList<QPointer<QPushButton>> segments;
  for (QPushButton* button : panel->trimMode()->findChildren<QPushButton*>()) segments.append(button);
  ASSERT_EQ(segments.size(), 2);
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  ASSERT_TRUE(runUntil([&] { return panel->processButton()->isVisible(); }, 5s));
  QApplication::processEvents();
  panel->processButton()->installEventFilter(&paints);
  const qint64 startBefore = screen->state().state().trimStartMs;
  QPoint at = range->startThumb()->geometry().center();
  QTest::mousePress(range, Qt::LeftButton, {}, at);
  // The press may move the focus (and its ring) away from the button: the moves are what count.
  QApplication::processEvents();
  paints.count = 0;
  for (int step = 0; step < 5; ++step) {
    at += QPoint(range->width() / 20, 0);
    QTest::mouseMove(range, at);
    QApplication::processEvents();
  }
  QTest::mouseRelease(range, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  EXPECT_GT(screen->state().state().trimStartMs, startBefore);
  for (const QPointer<QPushButton>& button : segments) EXPECT_FALSE(button.isNull());
  EXPECT_EQ(panel->trimMode()->findChildren<QPushButton*>().size(), 2);
  EXPECT_EQ(paints.count, 0);
  panel->processButton()->removeEventFilter(&paints);
  // A change of what the button says still shows.
  screen->state().update([](StudioState& s) { s.trimMode = TrimMode::cut; });
  EXPECT_EQ(panel->processButton()->shownText(), trimEn("studio.trim.actionCut"));
}

// In cut mode a drag of the range changes the range, the clocks, the timeline and the preview:
// the cut block below (the add button, the chips and the summary), the process button and the
// screen around the panel (the tool's header, the steps, the file zone) stay as they were and are
// not painted again.
TEST_F(StudioTrimScreenTest, DraggingTheRangeInCutModePaintsNothingBesideTheRangeAgain) {
  auto screen = show("trim");
  TrimToolPanels* panel = screen->trimPanels();
  download_views::RangeSlider* range = panel->range();
  QList<QWidget*> still{panel->addCutButton(), panel->cutSummary(), panel->processButton()};
  for (const char* name : {"studio_tool_header", "studio_step_one", "studio_step_two", "studio_file_zone"}) {
    QWidget* found = screen->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(found, nullptr) << name;
    still.append(found);
  }
  struct Painted : QObject {
    QList<QWidget*> watched;
    QStringList names;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Paint && watched.contains(object) && !names.contains(object->objectName()))
        names.append(object->objectName());
      return false;
    }
  } painted;
  qApp->installEventFilter(&painted);
  screen->state().update([](StudioState& s) {
    s.trimMode = TrimMode::cut;
    s.cuts = {{1000, 2000}, {7000, 8000}};
    setTrimRange(s, 3000, 6000);
  });
  ASSERT_TRUE(runUntil([&] { return panel->cutChips().size() == 2; }, 5s));
  for (CutChip* chip : panel->cutChips()) still.append(chip);
  painted.watched = still;
  // Once the cut block has been drawn, the drag begins.
  ASSERT_TRUE(runUntil([&] { return painted.names.contains(QStringLiteral("studio_trim_cut_1")); }, 5s));
  QPoint at = range->startThumb()->geometry().center();
  QTest::mousePress(range, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  painted.names.clear();
  const qint64 startBefore = screen->state().state().trimStartMs;
  for (int step = 0; step < 6; ++step) {
    at += QPoint(step < 3 ? range->width() / 40 : -range->width() / 80, 0);
    QTest::mouseMove(range, at);
    QApplication::processEvents();
  }
  qApp->removeEventFilter(&painted);
  QTest::mouseRelease(range, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  EXPECT_NE(screen->state().state().trimStartMs, startBefore);
  EXPECT_EQ(screen->state().state().cuts.size(), 2);
  EXPECT_TRUE(painted.names.isEmpty()) << painted.names.join(QStringLiteral(", ")).toStdString();
}

// A drag of the range changes three clock texts and the preview's clock, each in a box sized for
// its longest text: nothing in the panel asks for a new layout and every other widget of the
// window stays put, left to right and right to left, with and without cuts.
TEST_F(StudioTrimScreenTest, DraggingTheRangeLaysNothingOutAgain) {
  struct Case {
    TrimMode mode;
    bool rtl;
  };
  for (const Case c : {Case{TrimMode::keep, false}, Case{TrimMode::keep, true}, Case{TrimMode::cut, false},
                       Case{TrimMode::cut, true}}) {
    SCOPED_TRACE(::testing::Message() << "cut " << (c.mode == TrimMode::cut) << " rtl " << c.rtl);
    QApplication::setLayoutDirection(c.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    auto screen = showTrimRange(c.mode, {1000, 2000});
    TrimToolPanels* panel = screen->trimPanels();
    MediaPreview* preview = panel->preview();
    ASSERT_NE(preview, nullptr);
    // The first frame shows the picture, which lays the stage out once: the drag starts after it.
    ASSERT_TRUE(runUntil([&] { return preview->ready() && preview->durationMs() > 0 && !preview->grabPicture().isNull(); }, 30s));
    QApplication::processEvents();
    download_views::RangeSlider* range = panel->range();
    // Every widget of the window but the range's own handles, which the drag moves.
    const auto placed = [&] {
      QList<QPair<QWidget*, QRect>> out;
      for (QWidget* widget : screen->findChildren<QWidget*>())
        if (widget->isVisible() && !range->isAncestorOf(widget)) out.append({widget, widget->geometry()});
      return out;
    };
    // Layout requests anywhere in the panel, the preview's clock among them.
    struct LayoutRequests : QObject {
      QWidget* panel = nullptr;
      QStringList seen;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
            (watched == panel || panel->isAncestorOf(static_cast<QWidget*>(watched))))
          seen.append(watched->objectName() + QLatin1Char('/') + QString::fromLatin1(watched->metaObject()->className()));
        return false;
      }
    } requests;
    requests.panel = panel;
    const QList<QPair<QWidget*, QRect>> before = placed();
    const qint64 seekBefore = preview->positionMs();
    QPoint at = range->startThumb()->geometry().center();
    QTest::mousePress(range, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    qApp->installEventFilter(&requests);
    const int towardEnd = c.rtl ? -1 : 1;
    for (int step = 0; step < 6; ++step) {
      at += QPoint(towardEnd * range->width() / 12, 0);
      QTest::mouseMove(range, at);
      QApplication::processEvents();
    }
    QTest::mouseRelease(range, Qt::LeftButton, {}, at);
    // The preview follows the start: its clock changes too.
    EXPECT_TRUE(runUntil([&] { return preview->positionMs() != seekBefore; }, 10s));
    QApplication::processEvents();
    qApp->removeEventFilter(&requests);
    EXPECT_TRUE(requests.seen.isEmpty()) << requests.seen.join(QStringLiteral(", ")).toStdString();
    // Every widget shown both before and after the drag keeps its place (a widget that a late
    // step of the first frame shows meanwhile moves nothing else, and is not the drag's doing).
    for (const QPair<QWidget*, QRect>& now : placed()) {
      const auto was = std::find_if(before.begin(), before.end(), [&](const auto& entry) { return entry.first == now.first; });
      if (was == before.end()) continue;
      EXPECT_EQ(now.second, was->second) << now.first->objectName().toStdString() << " / "
                                         << now.first->metaObject()->className();
    }

    const StudioState& state = screen->state().state();
    EXPECT_GT(state.trimStartMs, 2000);
    const qint64 shown[] = {state.trimStartMs, state.trimEndMs - state.trimStartMs, state.trimEndMs};
    for (int i = 0; i < 3; ++i) {
      QLabel* value = panel->statValues()[i];
      EXPECT_EQ(value->text(), msToClock(shown[i])) << i;
      EXPECT_LE(value->fontMetrics().horizontalAdvance(value->text()), value->contentsRect().width()) << i;
    }
    QLabel* clock = preview->clockLabel();
    EXPECT_EQ(clock->text(), msToClock(preview->positionMs()) + QStringLiteral(" / ") + msToClock(preview->durationMs()));
    EXPECT_LE(clock->fontMetrics().horizontalAdvance(clock->text()), clock->contentsRect().width());
    // The start value stands at the start side of the row, the end value at the end side.
    const QRect first = panel->statValues()[0]->geometry();
    const QRect last = panel->statValues()[2]->geometry();
    EXPECT_EQ(first.center().x() < last.center().x(), !c.rtl);
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

// Dragging the range with the pointer repaints the range and what shows its values: the three
// clocks and, cutting, the timeline, each in its own box, and the preview, which follows the
// handle. Nothing else in the window paints, not even the card under the changing texts.
TEST_F(StudioTrimScreenTest, DraggingTheRangeRepaintsOnlyTheRangeAndItsReadouts) {
  for (const TrimMode mode : {TrimMode::keep, TrimMode::cut}) {
    SCOPED_TRACE(::testing::Message() << "cut " << (mode == TrimMode::cut));
    auto screen = showTrimRange(mode, {8000, 9000});
    TrimToolPanels* panel = screen->trimPanels();
    MediaPreview* preview = panel->preview();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(runUntil([&] { return preview->ready() && preview->durationMs() > 0 && !preview->grabPicture().isNull(); }, 30s));
    download_views::RangeSlider* range = panel->range();
    QList<QWidget*> readouts(panel->statValues().begin(), panel->statValues().end());
    if (mode == TrimMode::cut) {
      auto* timeline = panel->findChild<QWidget*>(QStringLiteral("studio_timeline_bar"));
      ASSERT_NE(timeline, nullptr);
      ASSERT_TRUE(timeline->isVisible());
      readouts.append(timeline);
    }
    struct Paints : QObject {
      QWidget* window = nullptr;
      QWidget* range = nullptr;
      QWidget* preview = nullptr;
      QList<QWidget*> readouts;
      bool rangePainted = false;
      int readoutPaints = 0;
      QStringList outside;
      static QRect inWindow(const QWidget* widget) { return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()}; }
      bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || !object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        if (widget->window() != window) return false;
        if (widget == range || range->isAncestorOf(widget)) {
          rangePainted = true;
          return false;
        }
        if (readouts.contains(widget)) {
          ++readoutPaints;
          return false;
        }
        if (widget == preview || preview->isAncestorOf(widget)) return false;
        // What lies under the range and the preview, which leave their backgrounds to the card.
        const QRegion painted =
            static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(window, QPoint(0, 0)));
        if (painted.subtracted(QRegion(inWindow(range)).united(inWindow(preview))).isEmpty()) return false;
        const QString name = widget->objectName() + QLatin1Char('/') + QString::fromLatin1(widget->metaObject()->className());
        if (!outside.contains(name)) outside.append(name);
        return false;
      }
    } paints;
    paints.window = screen.get();
    paints.range = range;
    paints.preview = preview;
    paints.readouts = readouts;
    // What the setup left to draw is drawn before the drag begins.
    screen->repaint();
    QPoint at = range->startThumb()->geometry().center();
    QTest::mousePress(range, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    screen->repaint();
    qApp->installEventFilter(&paints);
    const qint64 startBefore = screen->state().state().trimStartMs;
    for (int step = 0; step < 6; ++step) {
      paints.rangePainted = false;
      at += QPoint(step < 4 ? range->width() / 16 : -range->width() / 40, 0);
      QTest::mouseMove(range, at);
      EXPECT_TRUE(runUntil([&] { return paints.rangePainted; }, 5s)) << step;
    }
    qApp->removeEventFilter(&paints);
    QTest::mouseRelease(range, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    EXPECT_GT(screen->state().state().trimStartMs, startBefore);
    EXPECT_GT(paints.readoutPaints, 0);
    EXPECT_TRUE(paints.outside.isEmpty()) << paints.outside.join(QStringLiteral(", ")).toStdString();
  }
}

TEST_F(StudioTrimScreenTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const char* tool : {"trim", "speed", "loop"}) {
          auto screen = show(tool, brand);
          if (QLatin1String(tool) == QLatin1String("trim")) {
            screen->state().update([](StudioState& s) {
              s.trimMode = TrimMode::cut;
              setTrimRange(s, 1000, 3000);
              addTrimCut(s);
              setTrimRange(s, 6000, 7500);
            });
          }
          MediaPreview* preview = screen->trimPanels()->preview();
          ASSERT_NE(preview, nullptr);
          // The picture is grabbed once the preview shows the frame at the range's start (the
          // trim's last move seeks there), not only once the file is open.
          EXPECT_TRUE(previewShowsFrameAt(preview, screen->state().state().trimSeekMs)) << tool;
          QApplication::processEvents();
          EXPECT_TRUE(previewPictureShowsFrame(preview->grabPicture())) << tool << " shows no frame";
          const QString name = QStringLiteral("studio_%1_%2_%3%4.png")
                                   .arg(QString::fromLatin1(tool), core::brandName(brand),
                                        dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString());
          EXPECT_TRUE(screen->trimPanels()->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
