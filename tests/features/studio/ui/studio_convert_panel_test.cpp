/*
 * Tests the studio's convert, frames, sound-to-video, music, volume and subtitle tools, first with
 * the convert panel alone and then inside a whole studio screen. The first fixture feeds plain
 * values to a panel and watches the signals it sends, with no queue behind it. The second builds a
 * database, repository, conversion queue and preference store in a temporary folder, and its jobs
 * run the ffmpeg found on the machine. A test there usually selects a tool, sets a file, waits for
 * the probe to bring up the panel, works the controls and then reads the state, the queued job or
 * the output file. Waiting is done by polling with the event loop running, so the order of input,
 * wait and check matters. Language and theme are shared by the tests, so the ones that change them
 * put them back at the end.
 */
#include "features/studio/ui/studio_convert_panel.h"


#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/domain/subtitle_text.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_convert_recipe.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_loudness_report.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_frames_panel.h"
#include "features/studio/ui/studio_music_panel.h"
#include "features/studio/ui/studio_outputs.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/domain/studio_subtitle_tool.h"
#include "features/studio/ui/studio_subtitle_panel.h"
#include "features/studio/ui/studio_subtitle_step.h"
#include "features/studio/ui/studio_volume_panel.h"
#include "features/studio/studio_real_probe.h"
#include "features/studio/studio_preview_frame_wait.h"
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
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using conversion::OutputFormat;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;
using F = OutputFormat;

// Looks the key up in whatever language is loaded at the time of the call, so the text is English
// because both fixtures load "en" in SetUp. The expected texts come from the same table as the
// panel's, which leaves the tests independent of the wording.
QString convertEn(const char* key, const l10n::NamedArgs& named = {}) { return l10n::translate(QString::fromLatin1(key), named); }

// Mesa unloads its software driver when the last GL display closes; held loaded, what it keeps
// at exit has a module name the leak check's suppressions match.
void holdGlDriverForPanels() {
  // A function-local static runs its lambda once per process, however many fixtures call in. The
  // names are tried in order and the first that loads ends the search. The result is dropped, so a
  // machine without either file still runs the tests.
  static const bool held = [] {
    for (const char* name : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      if (dlopen(name, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) return true;
    return false;
  }();
  (void)held;
}

// One frame of a file at `seconds`, as 8-bit grey bytes row by row.
QByteArray subtitleGreyFrame(const QString& file, double seconds) {
  // Needs ffmpeg on the search path, because the program is started by its bare name.
  QProcess ffmpeg;
  // With -ss ahead of -i, ffmpeg seeks in the input before decoding. Raw video in the "gray"
  // format is one byte per pixel with no header, so a 320 x 240 frame comes back as 76,800 bytes
  // and pixel (x, y) sits at index y * 320 + x.
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                          QStringLiteral("-ss"), QString::number(seconds), QStringLiteral("-i"), file,
                                          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                          QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                                          QStringLiteral("-")});
  // A run that fails or passes the 60 seconds is not reported here. It shows as an empty or short
  // array, which subtitleBandDifference turns into -1.
  ffmpeg.waitForFinished(60000);
  return ffmpeg.readAllStandardOutput();
}

// How many pixels of two grey frames of `width` differ by more than 32 levels over rows [from, to).
int subtitleBandDifference(const QByteArray& a, const QByteArray& b, int width, int from, int to) {
  // The size check keeps the loop inside both arrays: for width 320 and to = 240 they must hold at
  // least 76,800 bytes. Two empty frames are equal in size but still too short, so they give -1
  // and not a false "no difference"; -1 fails both the "more than 200" and the "equal to 0" checks
  // of the caller.
  if (a.size() != b.size() || a.size() < width * to) return -1;
  int changed = 0;
  // The bytes pass through quint8 because plain char may be signed, which would turn grey 200 into
  // -56 and spoil the difference. A gap of 32 levels or less is not counted, which leaves room for
  // the small changes a second encoding makes.
  for (int at = width * from; at < width * to; ++at) changed += std::abs(int(quint8(a[at])) - int(quint8(b[at]))) > 32;
  return changed;
}

// Subtitle streams of a file as "codec,language".
QStringList subtitleStreamsOf(const QString& file) {
  QProcess probe;
  // The csv writer with p=0 leaves out the section name, so a SubRip track tagged as English
  // prints as "subrip,eng". A file without subtitle streams gives an empty list.
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                          QStringLiteral("s"), QStringLiteral("-show_entries"),
                                          QStringLiteral("stream=codec_name:stream_tags=language"), QStringLiteral("-of"),
                                          QStringLiteral("csv=p=0"), file});
  probe.waitForFinished(30000);
  return QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// True when handing the screen its pending layout requests moves or resizes nothing shown: every
// layout has settled.
bool studioScreenLaidOut(QWidget* screen) {
  // Positions are taken relative to the screen and not to the parent, so a widget carried along by
  // a moving parent counts as moved too. Hidden widgets are left out, and one that appears or
  // vanishes changes the length of the list and so the comparison.
  const auto places = [screen] {
    QList<QRect> all;
    for (QWidget* widget : screen->findChildren<QWidget*>())
      if (widget->isVisible()) all.append(QRect(widget->mapTo(screen, QPoint(0, 0)), widget->size()));
    return all;
  };
  const QList<QRect> before = places();
  // Delivers the layout requests waiting for any receiver and leaves other posted events alone.
  // One pass may post further requests, so a false answer means "ask again", and callers poll this
  // through runUntil.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  return places() == before;
}

// Holds a convert panel with no screen, probe or queue around it. Tests push a ConvertPanelValues
// in through set() and read the widgets or the emitted signals back, so nothing that the panel
// reports changes the values it shows.
class ConvertPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    holdGlDriverForPanels();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing language does not
    // lead to a row of misleading text mismatches.
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    panel_.resize(640, 900);
    panel_.setLook(StudioLook::current(core::Brand::tarnu));
    panel_.show();
    // The window has to be on show before a test starts: QWidget::isVisible() is false for a child
    // while its top-level window is hidden, and many checks below rest on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel_));
  }
  ConvertPanel panel_;
};

// Runs five target lists through one panel. Since the panel is reused, headings or chips left over
// from the case before would show up as a mismatch in the next.
TEST_F(ConvertPanelTest, TheGroupsHeadingsAndCaptionFollowTheTargets) {
  const QList<F> videoTargets{F::mkv, F::mov, F::webm, F::avi, F::gif, F::webp, F::mp3, F::m4a, F::aac, F::wav, F::flac, F::ogg, F::opus};
  // Each row gives the offered formats, the one in force, and the headings and caption expected.
  // The caption follows the format in force and not the list: the same video targets name H.264
  // for mkv, VP9 for webm and use the extraction text for mp3. A list made up of sound formats
  // alone expects one group with an empty heading.
  const struct {
    const char* what;
    QList<F> targets;
    F inForce;
    QStringList headings;
    QString caption;
  } cases[] = {
      {"a video", videoTargets, F::mkv,
       {convertEn("studio.convert.groupVideo"), convertEn("studio.convert.groupAudioExtract"), convertEn("studio.convert.groupAnimated")},
       convertEn("studio.convert.captionVideo", {{"format", conversion::label(F::mkv)}, {"codec", "H.264"}})},
      {"a video to webm", videoTargets, F::webm,
       {convertEn("studio.convert.groupVideo"), convertEn("studio.convert.groupAudioExtract"), convertEn("studio.convert.groupAnimated")},
       convertEn("studio.convert.captionVideo", {{"format", conversion::label(F::webm)}, {"codec", "VP9"}})},
      {"a video's sound", videoTargets, F::mp3,
       {convertEn("studio.convert.groupVideo"), convertEn("studio.convert.groupAudioExtract"), convertEn("studio.convert.groupAnimated")},
       convertEn("studio.convert.captionExtract", {{"format", conversion::label(F::mp3)}})},
      {"a sound", {F::m4a, F::aac, F::wav}, F::m4a, {QString()}, convertEn("studio.convert.captionAudio", {{"format", conversion::label(F::m4a)}})},
      {"a gif", {F::mp4, F::webm, F::webp}, F::webp, {convertEn("studio.convert.groupVideo"), convertEn("studio.convert.groupAnimated")},
       convertEn("studio.convert.captionWebp")},
  };
  for (const auto& c : cases) {
    ConvertPanelValues values;
    values.targets = c.targets;
    values.inForce = c.inForce;
    panel_.set(values);
    EXPECT_EQ(panel_.groupHeadings(), c.headings) << c.what;
    EXPECT_EQ(panel_.caption()->text(), c.caption) << c.what;
    QStringList labels;
    QStringList selected;
    for (FormatChip* chip : panel_.formatChips()) {
      labels << chip->text();
      if (chip->selected()) selected << chip->text();
    }
    QStringList wanted;
    for (const F f : c.targets) wanted << conversion::label(f);
    // The chips stand in the list's order within their groups, the one in force selected.
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()), QSet<QString>(wanted.begin(), wanted.end())) << c.what;
    // Comparing with a one-item list also catches a second chip left selected, which a simple
    // "contains" would let through.
    EXPECT_EQ(selected, QStringList{conversion::label(c.inForce)}) << c.what;
  }
}

// Checks that one of four settings is shown at a time, by the format in force: quality for mkv, a
// lossless note for wav and flac, bitrates for m4a, and the range picker for both gif and webp.
// The list of targets stays the same throughout, so the change comes from inForce alone.
TEST_F(ConvertPanelTest, TheFormatInForceShowsItsOwnSetting) {
  const struct {
    F format;
    bool quality, lossless, bitrate, gif;
  } cases[] = {
      {F::mkv, true, false, false, false}, {F::wav, false, true, false, false}, {F::flac, false, true, false, false},
      {F::m4a, false, false, true, false}, {F::gif, false, false, false, true}, {F::webp, false, false, false, true},
  };
  for (const auto& c : cases) {
    ConvertPanelValues values;
    values.targets = {F::mkv, F::gif, F::webp, F::m4a, F::wav, F::flac};
    values.inForce = c.format;
    values.gif.durationMs = 0;
    panel_.set(values);
    const std::string what = conversion::name(c.format).toStdString();
    EXPECT_EQ(panel_.qualityRow()->isVisible(), c.quality) << what;
    EXPECT_EQ(panel_.losslessNote()->isVisible(), c.lossless) << what;
    EXPECT_EQ(panel_.bitrateBlock()->isVisible(), c.bitrate) << what;
    EXPECT_EQ(panel_.gifPicker()->isVisible(), c.gif) << what;
  }
  ConvertPanelValues m4a;
  m4a.targets = {F::m4a, F::wav};
  m4a.inForce = F::m4a;
  panel_.set(m4a);
  QStringList chips;
  // The chip text carries the invisible marks U+2066 and U+2069, which keep a number and its unit
  // in left-to-right order inside right-to-left text. They are taken out so that the text compares
  // equal to plain "192 kbps"; the star added here marks the selected chip.
  for (FormatChip* chip : panel_.bitrateChips())
    chips << chip->text().remove(QChar(0x2066)).remove(QChar(0x2069)) + (chip->selected() ? "*" : "");
  // No bitrate was set in the values, so the star on 192 kbps shows the default choice.
  EXPECT_EQ(chips, (QStringList{"96 kbps", "128 kbps", "192 kbps*", "256 kbps", "320 kbps"}));
  QSignalSpy bitrate(&panel_, &ConvertPanel::bitrateChosen);
  // Index 4 is the fifth chip, 320 kbps. The signal must carry the bare number 320 and be sent
  // once for the click.
  QTest::mouseClick(panel_.bitrateChips()[4], Qt::LeftButton);
  ASSERT_EQ(bitrate.size(), 1);
  EXPECT_EQ(bitrate[0][0].toInt(), 320);
  // A batch run disables the button.
  m4a.processEnabled = false;
  panel_.set(m4a);
  EXPECT_FALSE(panel_.processButton()->pressable());
}

TEST_F(ConvertPanelTest, TheGifPickerOffersLengthsTheClipHoldsAndReportsByKeyboardAndMouse) {
  // A length is offered when the clip can hold it: 2500 ms gives 1 and 2 seconds, but not 3. The
  // 300 ms row shows the exception, where 1000 stays although the clip is shorter, so the list is
  // not left empty.
  const struct {
    qint64 duration;
    QList<qint64> lengths;
  } offered[] = {{2500, {1000, 2000}}, {1500, {1000}}, {300, {1000}}, {20000, {1000, 2000, 3000, 5000, 10000, 15000}}};
  for (const auto& c : offered) EXPECT_EQ(gifOfferedLengths(c.duration), c.lengths) << c.duration;
  // The largest start is the clip length less the window: 12000 - 5000 = 7000. For an equal length
  // (5000 - 5000 = 0) and a window longer than the clip (300 - 500 = -200) the answer is 1 and not
  // 0 or a negative number, which leaves the slider a range to span.
  EXPECT_EQ(gifLargestStart(12000, 5000), 7000);
  EXPECT_EQ(gifLargestStart(5000, 5000), 1);
  EXPECT_EQ(gifLargestStart(300, 500), 1);

  GifRangePicker* picker = panel_.gifPicker();
  ConvertPanelValues values;
  values.targets = {F::mp4, F::gif};
  values.inForce = F::gif;
  // Not read yet: the note alone.
  panel_.set(values);
  EXPECT_TRUE(picker->readingNote()->isVisible());
  EXPECT_EQ(picker->readingNote()->text(), convertEn("studio.gif.readingLength"));
  EXPECT_EQ(picker->preview(), nullptr);

  // The preview opens a real clip from this path, while the duration beside it is given by hand.
  // The picker's numbers therefore follow the values below and not what the player finds in the
  // file.
  values.gif.path = testing::MediaClips::shared().mp4;
  values.gif.durationMs = 2500;
  values.gif.startMs = 0;
  // 2500 ms is not among the offered lengths of 1000 and 2000, so no length chip is expected to
  // carry the star further down.
  values.gif.lengthMs = 2500;
  values.gif.roughSize = QStringLiteral("1.2 MB");
  panel_.set(values);
  EXPECT_FALSE(picker->readingNote()->isVisible());
  ASSERT_NE(picker->preview(), nullptr);
  // The preview's object name is "gif-" followed by the path. The screenshot test at the end
  // relies on that prefix to tell a range picker's preview from the others.
  EXPECT_EQ(picker->preview()->objectName(), QStringLiteral("gif-") + values.gif.path);
  // A window as long as the clip: a slider from 0 to 1 at 0.
  EXPECT_EQ(picker->startSlider()->maximum(), 1);
  EXPECT_EQ(picker->startSlider()->value(), 0);
  QStringList lengths;
  for (FormatChip* chip : picker->lengthChips()) lengths << chip->text() + (chip->selected() ? "*" : "");
  EXPECT_EQ(lengths, (QStringList{"1s", "2s"}));
  // The end time is shown in whole seconds while the span keeps its fraction: 0 + 2500 ms reads
  // "0:02" on the right of the arrow and "2.5s" after the dot.
  EXPECT_EQ(picker->summary()->text(), QStringLiteral("0:00 \u2192 0:02   \u00b7   2.5s"));
  EXPECT_EQ(picker->roughSizeText(), QStringLiteral("~1.2 MB"));

  // The length slider never shows less than half a second.
  values.gif.lengthMs = 300;
  panel_.set(values);
  EXPECT_EQ(picker->lengthSlider()->value(), 0);

  // A window from 4000 to 9000 in a 12000 ms clip leaves room on both sides, so none of the four
  // nudges below runs into an end. The start slider's maximum becomes 12000 - 5000 = 7000.
  values.gif.durationMs = 12000;
  values.gif.startMs = 4000;
  values.gif.lengthMs = 5000;
  panel_.set(values);
  EXPECT_EQ(picker->startSlider()->maximum(), 7000);
  QSignalSpy start(picker, &GifRangePicker::startChosen);
  QSignalSpy length(picker, &GifRangePicker::lengthChosen);
  // The nudges come in the order -1000, -100, +100 and +1000 ms. Each result is counted from 4000,
  // giving 3000, 3900, 4100 and 5000 and not a running sum, because the picker reports a wish and
  // keeps showing the values from the last set(); here nobody feeds the new start back.
  for (QAbstractButton* nudge : picker->nudges()) QTest::mouseClick(nudge, Qt::LeftButton);
  ASSERT_EQ(start.size(), 4);
  EXPECT_EQ(start[0][0].toLongLong(), 3000);
  EXPECT_EQ(start[1][0].toLongLong(), 3900);
  EXPECT_EQ(start[2][0].toLongLong(), 4100);
  EXPECT_EQ(start[3][0].toLongLong(), 5000);
  picker->startSlider()->setFocus();
  QTest::keyClick(picker->startSlider(), Qt::Key_End);
  ASSERT_EQ(start.size(), 5);
  // End jumps to the slider's maximum, the 7000 worked out above, so the latest start still holds
  // the whole window.
  EXPECT_EQ(start[4][0].toLongLong(), 7000);
  picker->lengthSlider()->setFocus();
  QTest::keyClick(picker->lengthSlider(), Qt::Key_End);
  ASSERT_EQ(length.size(), 1);
  // The length slider reaches 15000 even for this 12000 ms clip, whereas the chips stop at what
  // the clip holds: the last of them, clicked next, is 10000.
  EXPECT_EQ(length[0][0].toLongLong(), 15000);
  QTest::mouseClick(picker->lengthChips().last(), Qt::LeftButton);
  EXPECT_EQ(length.last()[0].toLongLong(), 10000);
  // The playhead button takes the preview's position, here its start.
  QTest::mouseClick(picker->playheadButton(), Qt::LeftButton);
  EXPECT_EQ(start.last()[0].toLongLong(), picker->preview()->positionMs());
}

// The three panels in the real screen with the real queue, probe and ffmpeg.
class StudioMediaScreenTest : public testing::TempDirTest {
 protected:
  // Builds the parts from the bottom up, because the repository uses the gate, and the queue is
  // given the repository, the database and the gate. The preference store has to be open before
  // the providers are made from it.
  void SetUp() override {
    TempDirTest::SetUp();
    holdGlDriverForPanels();
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    // The repository and the queue get the same gate, so work started through either is admitted
    // in one place. The datasource takes it as a QPointer, which turns null should the gate go
    // first.
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    // Repair answers false, so a test does not go on to fetch or replace the tool.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count of 4 processors keeps the queue's behaviour from depending on the machine that
    // runs the tests.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // The queue reads its stored jobs asynchronously. Waiting here means that a job count seen
    // later in a test comes from that test's own presses.
    awaitTask(queue_->waitUntilLoaded());
    preferences::PreferenceStore::Options prefs;
    prefs.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(prefs)).dataOrThrow();
    // The output folder is fixed to "out" inside the temporary folder, so results do not land
    // among the user's files and go away with the test.
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(tempDir().filePath(QStringLiteral("out"))); }, {},
                    QStringLiteral("Tarnu")});
    providers_->setJobCount(std::make_unique<FixedStudioJobCount>());
    QDir().mkpath(tempDir().filePath(QStringLiteral("out")));
  }
  void TearDown() override {
    // The queue goes first, then the event loop runs for 50 ms so that tasks still under way can
    // finish, and then the database is closed. Closing it earlier could take it away from work
    // that the queue had started.
    queue_.reset();
    testing::runFor(50ms);
    // The pointer is null when SetUp stopped before making the database, for instance because no
    // ffmpeg was found, and TearDown runs even then.
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Makes a studio screen on top of the fixture's parts. It is handed plain pointers to the queue
  // and providers and lambdas holding "this", so it must not outlive the fixture; the tests keep
  // it in a local variable, which is destroyed before TearDown runs.
  std::unique_ptr<StudioScreen> show(core::Brand brand = core::Brand::tarnu, int width = 1100) {
    StudioScreenDependencies deps;
    deps.providers = providers_.get();
    deps.brand = brand;
    deps.probe = probe_.probe();
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    deps.queue = queue_.get();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    deps.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    deps.jobLog = [this](const QString& id) { return repository_->getJobLog(id); };
    deps.appendJobLog = [this](const QString& id, const QString& line) { repository_->appendJobLog(id, line); };
    // Takes the place of the file dialog. It notes the request and answers at once with nextPick_,
    // so a test sets nextPick_ before the click. An empty list plays the part of a cancelled
    // dialog, and picks_ grows in that case too.
    deps.pickFiles = [this](QWidget*, StudioPickRequest request) -> QCoro::Task<core::Result<QStringList>> {
      picks_.append(request);
      co_return core::Result<QStringList>::success(nextPick_);
    };
    auto screen = std::make_unique<StudioScreen>(std::move(deps));
    screen->resize(width, 900);
    screen->show();
    // EXPECT is used in these helpers because GoogleTest's ASSERT macros return without a value
    // and do not compile in a function that returns one.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    return screen;
  }

  // Copies a shared clip under a name of the test's own choosing, so a test can check names and
  // leave the shared clip alone. QFile::copy does not overwrite, so a name can be used once per
  // test.
  QString copy(const QString& source, const QString& name) {
    const QString path = tempDir().filePath(name);
    EXPECT_TRUE(QFile::copy(source, path));
    return path;
  }

  // Waits until the job has completed or failed, for up to 240 seconds. A failed job is returned
  // like a completed one, so callers check the status themselves and print its error message.
  ConversionJob settled(const QString& id) {
    EXPECT_TRUE(runUntil(
        [&] {
          const std::optional<ConversionJob> job = queue_->job(id);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
        },
        240s));
    // After a timeout this is the job as it stands, or a default-made one if the queue no longer
    // knows the id.
    return queue_->job(id).value_or(ConversionJob{});
  }

  QList<StudioPickRequest> picks_;
  QStringList nextPick_;
  StudioRealProbe probe_;
  // Members are destroyed in reverse order of declaration. The gate stands above the repository
  // and the queue, which use it, and the database above them too, so users go before what they use
  // even when TearDown did not get that far.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
};

TEST_F(StudioMediaScreenTest, AGifChosenByMouseWithItsStartSetByKeyboardIsMadeAtItsWidth) {
  // The name holds spaces, quote marks and a percent sign, so this run also covers such characters
  // on the way from the file choice to ffmpeg's arguments and the output name.
  const QString input = copy(testing::ConversionClips::shared().hd, QStringLiteral("hd 'clip' 100%.mp4"));
  auto screen = show();
  screen->state().selectTool(conversion::StudioToolId::convert);
  awaitTask(screen->state().setFile(input));
  ConvertPanel* panel = screen->convertPanel();
  // setFile() returning does not mean that the panel is up; the screen shows it a little later, so
  // the test polls before it looks for the chips.
  ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 30s));
  EXPECT_FALSE(screen->configCard()->isVisible());
  FormatChip* gif = panel->findChild<FormatChip*>(QStringLiteral("studio_convert_format_gif"));
  ASSERT_NE(gif, nullptr);
  QTest::mouseClick(gif, Qt::LeftButton);
  ASSERT_TRUE(panel->gifPicker()->isVisible());
  EXPECT_EQ(screen->state().state().convertFormat, F::gif);
  // Two steps of a second by Page Up from the start; the preview is asked to seek there.
  const int seeks = screen->state().state().gifSeekToken;
  QSlider* start = panel->gifPicker()->startSlider();
  start->setFocus();
  QTest::keyClick(start, Qt::Key_PageUp);
  QTest::keyClick(start, Qt::Key_PageUp);
  // Each Page Up moves the start by 1000 ms, so two give 2000. The seek token goes up once per
  // change, which lets the preview tell a new request from an old one even when the position is
  // the same.
  EXPECT_EQ(screen->state().state().gifStartMs, 2000);
  EXPECT_EQ(screen->state().state().gifSeekToken, seeks + 2);
  EXPECT_EQ(screen->state().state().gifSeekMs, 2000);
  QTest::mouseClick(panel->gifPicker()->lengthChips()[2], Qt::LeftButton);  // 3 s
  EXPECT_EQ(screen->state().state().gifDurationMs, 3000);
  QTest::mouseClick(panel->processButton(), Qt::LeftButton);
  // The job may appear in the queue while the screen is still finishing the press, so both
  // conditions are awaited before the job is read.
  ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() == 1 && !screen->queueing(); }, 30s));
  const ConversionJob job = settled(queue_->jobs().first().id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(job.outputPath.endsWith(QStringLiteral(".gif")));
  // QImage reads the first frame of the GIF. An unreadable or missing file gives a null image of
  // width 0, so this line also checks that the output can be opened.
  EXPECT_EQ(QImage(job.outputPath).width(), 480);
}

// The start taken from the playhead is where the preview stands once it has moved, not the
// window's start.
TEST_F(StudioMediaScreenTest, StartAtThePlayheadTakesWhereThePreviewWasMoved) {
  const QString input = copy(testing::ConversionClips::shared().hd, QStringLiteral("moved.mp4"));
  auto screen = show();
  StudioScreenState& state = screen->state();
  state.selectTool(conversion::StudioToolId::convert);
  awaitTask(state.setFile(input));
  ConvertPanel* panel = screen->convertPanel();
  ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 30s));
  FormatChip* gif = panel->findChild<FormatChip*>(QStringLiteral("studio_convert_format_gif"));
  ASSERT_NE(gif, nullptr);
  QTest::mouseClick(gif, Qt::LeftButton);
  GifRangePicker* picker = panel->gifPicker();
  // A seek needs an opened file, so the preview must report ready first.
  ASSERT_TRUE(runUntil([&] { return picker->preview() && picker->preview()->ready(); }, 30s));
  ASSERT_EQ(state.state().gifStartMs, 0);
  // 0.4 of the ten-second clip is about 4000 ms. The wait below accepts 3000 or more, because a
  // player may land a little off the asked position.
  picker->preview()->seekFraction(0.4);
  ASSERT_TRUE(runUntil([&] { return picker->preview()->positionMs() >= 3000; }, 20s));
  // The position is read once and kept, so the state and the job's trim are compared with the same
  // number.
  const qint64 moved = picker->preview()->positionMs();
  // A window reaching past the clip's end could have its start pulled back, and the equality below
  // would then fail for a reason other than the one tested.
  ASSERT_LE(moved + state.state().gifDurationMs, 10000) << "the window fits the clip unclamped";
  QTest::mouseClick(picker->playheadButton(), Qt::LeftButton);
  EXPECT_EQ(state.state().gifStartMs, moved);
  QTest::mouseClick(panel->processButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() == 1 && !screen->queueing(); }, 30s));
  const ConversionJob job = settled(queue_->jobs().first().id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  ASSERT_TRUE(job.config.trim.has_value());
  EXPECT_EQ(job.config.trim->startMs, moved);
  // The trim's end is a position and not a length. With a start of 4000 and a window of 5000, for
  // example, it would be 9000.
  EXPECT_EQ(job.config.trim->endMs, moved + state.state().gifDurationMs);
  EXPECT_TRUE(job.outputPath.endsWith(QStringLiteral(".gif")));
}

// Goes through tool and file pairs on one screen, so a panel that stays up after a switch of tool
// or file is noticed in the next case.
TEST_F(StudioMediaScreenTest, EachPanelStandsForTheFilesItSuitsAndTheCardsForTheRest) {
  const QString video = copy(testing::MediaClips::shared().mp4, QStringLiteral("video.mp4"));
  const QString sound = copy(testing::ConversionClips::shared().wav, QStringLiteral("sound.wav"));
  auto screen = show();
  StudioScreenState& state = screen->state();
  const struct {
    conversion::StudioToolId tool;
    QString file;
    // A null panel means that none of the four may be visible, and then a card kind is given; with
    // a panel the card is empty and must be hidden.
    QWidget* panel;
    std::optional<ConfigCard::Kind> card;
  } cases[] = {
      {conversion::StudioToolId::frames, video, screen->framesPanel(), std::nullopt},
      {conversion::StudioToolId::frames, sound, nullptr, ConfigCard::Kind::notForAudio},
      {conversion::StudioToolId::tovideo, sound, screen->audioVidPanel(), std::nullopt},
      {conversion::StudioToolId::tovideo, video, nullptr, ConfigCard::Kind::notForVideo},
      {conversion::StudioToolId::convert, sound, screen->convertPanel(), std::nullopt},
      {conversion::StudioToolId::music, video, screen->musicPanel(), std::nullopt},
      {conversion::StudioToolId::music, sound, nullptr, ConfigCard::Kind::notForAudio},
  };
  for (const auto& c : cases) {
    state.selectTool(c.tool);
    awaitTask(state.setFile(c.file));
    // Both conditions are needed: right after setFile() the probing flag alone could be down
    // before a result is there.
    ASSERT_TRUE(runUntil([&] { return !state.state().probing && state.state().info.has_value(); }, 30s));
    QApplication::processEvents();
    for (QWidget* panel : {static_cast<QWidget*>(screen->convertPanel()), static_cast<QWidget*>(screen->framesPanel()),
                           static_cast<QWidget*>(screen->audioVidPanel()), static_cast<QWidget*>(screen->musicPanel())})
      EXPECT_EQ(panel->isVisible(), panel == c.panel) << panel->objectName().toStdString() << " for " << c.file.toStdString();
    EXPECT_EQ(screen->configCard()->isVisible(), c.card.has_value());
    if (c.card) EXPECT_EQ(screen->configCard()->kind(), *c.card);
  }
}

TEST_F(StudioMediaScreenTest, TheCoverModeWaitsForAPictureAndAHugeOrCorruptOneShowsNoThumbnail) {
  const QString sound = copy(testing::ConversionClips::shared().wav, QStringLiteral("sound.wav"));
  auto screen = show();
  StudioScreenState& state = screen->state();
  state.selectTool(conversion::StudioToolId::tovideo);
  awaitTask(state.setFile(sound));
  AudioVidPanel* panel = screen->audioVidPanel();
  ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 30s));
  EXPECT_TRUE(panel->colourBlock()->isVisible());
  EXPECT_TRUE(panel->swatches()[0]->isChecked());
  QTest::mouseClick(panel->swatches()[2], Qt::LeftButton);
  EXPECT_EQ(state.state().waveColor, QStringLiteral("red"));
  EXPECT_TRUE(panel->swatches()[2]->isChecked());

  // The row's two buttons stand in the order waveform, cover. They are found by type, and the size
  // check guards the index used next.
  const QList<QPushButton*> segments = panel->modeRow()->control()->findChildren<QPushButton*>();
  ASSERT_EQ(segments.size(), 2);
  QTest::mouseClick(segments[1], Qt::LeftButton);
  EXPECT_EQ(state.state().audioVidMode, AudioVidMode::cover);
  EXPECT_TRUE(panel->coverBlock()->isVisible());
  EXPECT_FALSE(panel->processButton()->pressable());
  EXPECT_EQ(panel->coverPicker()->shownName(), convertEn("studio.tovideo.chooseImage"));

  // The name holds a space and a Cyrillic letter, so the tile's text and the picture's loading are
  // tried with a path beyond ASCII.
  const QString cover = tempDir().filePath(QStringLiteral("cover \u0437.png"));
  QImage picture(300, 100, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(cover));
  nextPick_ = {cover};
  QTest::mouseClick(panel->coverPicker(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return state.state().coverPath == cover; }, 10s));
  ASSERT_EQ(picks_.size(), 1);
  EXPECT_TRUE(picks_[0].images);
  EXPECT_TRUE(panel->processButton()->pressable());
  EXPECT_FALSE(panel->coverPicker()->thumbnail().isNull());
  EXPECT_EQ(panel->coverPicker()->shownName(), QStringLiteral("cover \u0437.png"));
  // A cancelled pick keeps the cover.
  nextPick_ = {};
  QTest::mouseClick(panel->coverPicker(), Qt::LeftButton);
  // The recorded request is what shows that the cancelled pick has run; the cover not changing
  // would also be true before the click was handled. The events processed after it give a wrong
  // change the time to land.
  ASSERT_TRUE(runUntil([&] { return picks_.size() == 2; }, 10s));
  QApplication::processEvents();
  EXPECT_EQ(state.state().coverPath, cover);

  // Pictures that cannot be shown keep their name and leave the tile empty.
  const QString corrupt = tempDir().filePath(QStringLiteral("broken.png"));
  {
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The PNG signature followed by filler with no valid chunk: the file looks like a PNG at its
    // first 8 bytes and cannot be decoded after them.
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
  }
  // A PNG whose header claims 30,000 x 30,000 pixels, with a few bytes of picture.
  const QString huge = tempDir().filePath(QStringLiteral("huge.png"));
  {
    // The CRC-32 that PNG puts at the end of a chunk, computed bit by bit. The term 0u - (c & 1u)
    // is all ones when the lowest bit is set and zero otherwise, so the constant is mixed in just
    // for a set bit. A wrong sum in the header would make the reader reject the file before it
    // gets to the size.
    const auto crc = [](const QByteArray& bytes) {
      quint32 c = 0xFFFFFFFFu;
      for (const char byte : bytes) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      }
      return ~c;
    };
    // PNG stores its numbers with the highest byte first: 30000 is 0x7530 and becomes the bytes 00
    // 00 75 30.
    const auto be = [](quint32 v) {
      QByteArray bytes(4, '\0');
      for (int i = 0; i < 4; ++i) bytes[i] = char((v >> (24 - 8 * i)) & 0xFF);
      return bytes;
    };
    // The length in front counts the body alone, while the checksum covers the type and the body.
    // For the header below the length is 4 + 4 + 5 = 13.
    const auto chunk = [&](const QByteArray& type, const QByteArray& body) {
      return be(quint32(body.size())) + type + body + be(crc(type + body));
    };
    // The length 5 is given because the literal contains zero bytes, at which a plain C string
    // would end.
    const QByteArray header = be(30000) + be(30000) + QByteArray("\x08\x02\x00\x00\x00", 5);
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(32, 'x')) +
               chunk("IEND", {}));
  }
  // Shows that the header is accepted and the size can be read without decoding. An empty
  // thumbnail below then comes from how the panel treats such a picture. Decoded at 4 bytes a
  // pixel it would take 30000 x 30000 x 4 = 3.6 billion bytes.
  ASSERT_EQ(QImageReader(huge).size(), QSize(30000, 30000));
  for (const QString& bad : {corrupt, huge}) {
    // The path is written straight into the state, past the picker, and the panel must follow the
    // state's change by itself.
    state.update([&bad](StudioState& s) { s.coverPath = bad; });
    EXPECT_TRUE(panel->coverPicker()->thumbnail().isNull()) << bad.toStdString();
    EXPECT_EQ(panel->coverPicker()->shownName(), QFileInfo(bad).fileName());
  }
  // A cover deleted after it was picked is refused at the press.
  state.update([&cover](StudioState& s) { s.coverPath = cover; });
  // The state goes on naming the file after it is deleted, so the press has to look at the disk
  // and not just at whether a path is set.
  ASSERT_TRUE(QFile::remove(cover));
  // process() is awaited directly and not through a click, so the message is already on screen
  // when it is looked up.
  awaitTask(screen->process());
  controls::SnackToast* toast = controls::AppSnackBar::current(screen.get());
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), convertEn("studio.error.needCover"));
  EXPECT_TRUE(queue_->jobs().isEmpty());
}

TEST_F(StudioMediaScreenTest, TheFramesPanelKeepsThePreviewsPositionWithoutARedraw) {
  const QString video = copy(testing::ConversionClips::shared().hd, QStringLiteral("ten.mp4"));
  auto screen = show();
  StudioScreenState& state = screen->state();
  state.selectTool(conversion::StudioToolId::frames);
  awaitTask(state.setFile(video));
  FramesPanel* panel = screen->framesPanel();
  ASSERT_TRUE(runUntil([&] { return panel->isVisible() && panel->preview() && panel->preview()->ready(); }, 30s));
  EXPECT_EQ(panel->processButton()->shownText(), convertEn("studio.frames.actionSave"));
  EXPECT_FALSE(panel->intervalBlock()->isVisible());
  // The spy is attached after the file is open and the panel is shown, so the changes made by that
  // setup are not counted.
  QSignalSpy redraws(&state, &StudioScreenState::changed);
  panel->preview()->seekFraction(0.5);
  // Half of the ten-second clip is about 5000 ms, and 4000 leaves room for an inexact seek. The
  // position reaches the state without the changed signal, which would otherwise fire for each
  // step of a playing preview.
  ASSERT_TRUE(runUntil([&] { return state.state().framePos >= Duration(4000); }, 20s));
  EXPECT_EQ(redraws.size(), 0);
  const QList<QPushButton*> segments = panel->modeRow()->control()->findChildren<QPushButton*>();
  ASSERT_EQ(segments.size(), 2);
  QTest::mouseClick(segments[1], Qt::LeftButton);
  EXPECT_TRUE(state.state().framesEvery);
  EXPECT_TRUE(panel->intervalBlock()->isVisible());
  EXPECT_EQ(panel->processButton()->shownText(), convertEn("studio.frames.actionExport"));
  QStringList chips;
  for (FormatChip* chip : panel->intervalChips()) chips << chip->text() + (chip->selected() ? "*" : "");
  // The star on 2s is the default interval; no chip has been clicked yet.
  EXPECT_EQ(chips, (QStringList{"1s", "2s*", "3s", "5s", "10s", "30s"}));
  QTest::mouseClick(panel->typeChips()[1], Qt::LeftButton);
  EXPECT_EQ(state.state().framesExt, QStringLiteral("png"));
}

TEST_F(StudioMediaScreenTest, MusicIsPickedShownRemovedAndLaidUnderTheVideo) {
  const QString video = copy(testing::ConversionClips::shared().hd, QStringLiteral("trip.mp4"));
  const QString song = copy(testing::ConversionClips::shared().wav, QStringLiteral("Morning song.wav"));
  // This clip has no sound track, which the last part of the test needs.
  const QString silentVideo = copy(testing::ConversionClips::shared().hevc10, QStringLiteral("silent.mp4"));
  auto screen = show();
  StudioScreenState& state = screen->state();
  state.selectTool(conversion::StudioToolId::music);
  awaitTask(state.setFile(video));
  MusicPanel* panel = screen->musicPanel();
  ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 30s));
  ASSERT_NE(panel->preview(), nullptr);
  EXPECT_EQ(panel->preview()->path(), video);
  EXPECT_EQ(panel->preview()->setStartButton(), nullptr);
  EXPECT_FALSE(panel->processButton()->pressable());
  EXPECT_TRUE(panel->replaceRow()->isVisible());

  // The tile asks for a sound file; the chosen one is named on the tile.
  nextPick_ = {song};
  QTest::mouseClick(panel->picker(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return state.state().musicPath == song; }, 10s));
  ASSERT_FALSE(picks_.isEmpty());
  // Checks that each of these is among the extensions asked for; further ones are allowed.
  for (const char* extension : {"mp3", "m4a", "aac", "wav", "flac", "ogg", "opus", "wma"})
    EXPECT_TRUE(picks_.last().extensions.contains(QString::fromLatin1(extension))) << extension;
  EXPECT_EQ(panel->picker()->shownName(), QStringLiteral("Morning song"));
  EXPECT_EQ(panel->picker()->detailText(), QStringLiteral("WAV  \u00b7  ") + fmtBytes(QFileInfo(song).size()));
  EXPECT_TRUE(panel->processButton()->pressable());

  // The controls reach the state.
  panel->levelSlider()->setValue(30);
  // The slider counts in steps of 5 percent: 30 x 0.05 = 1.5, shown as 150%.
  EXPECT_DOUBLE_EQ(state.state().musicVolume, 1.5);
  EXPECT_EQ(panel->levelValue()->text(), QStringLiteral("150%"));
  panel->fadeSlider()->setValue(2);
  // The fade slider counts in quarter seconds: 2 x 0.25 = 0.5.
  EXPECT_DOUBLE_EQ(state.state().musicFadeSeconds, 0.5);
  EXPECT_EQ(panel->fadeValue()->text(), QStringLiteral("0.5s"));
  panel->replaceRow()->toggle()->click();
  EXPECT_TRUE(state.state().musicReplace);
  // With the original sound replaced there is nothing left to balance against, so the level's
  // label changes to the plain volume text.
  EXPECT_EQ(panel->levelLabel()->text(), l10n::translate(QStringLiteral("studio.music.volume")));

  // Removing the track leaves nothing to press; picking again and pressing queues the mix.
  QTest::mouseClick(panel->picker()->removeButton(), Qt::LeftButton);
  EXPECT_FALSE(state.state().musicPath.has_value());
  EXPECT_FALSE(panel->processButton()->pressable());
  // nextPick_ still holds the song, so the second pick gives the same file. The level, fade and
  // replace switch are not set again, and the job checked below must carry 1.5, 0.5 and true:
  // removing the track leaves them as they were.
  QTest::mouseClick(panel->picker(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return state.state().musicPath == song; }, 10s));
  QTest::mouseClick(panel->processButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() == 1 && !screen->queueing(); }, 30s));
  const ConversionJob job = settled(queue_->jobs().first().id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(job.config.musicPath, song);
  EXPECT_EQ(job.config.musicVolume, std::optional<double>(1.5));
  EXPECT_TRUE(job.config.musicReplace);
  EXPECT_EQ(job.config.fadeSeconds, std::optional<double>(0.5));

  // Another input drops the choice; a video without sound has no replace switch.
  awaitTask(state.setFile(silentVideo));
  // The probe tells whether the new video has sound, so the caption and the replace row are
  // checked after it is done.
  ASSERT_TRUE(runUntil([&] { return !state.state().probing && state.state().info.has_value(); }, 30s));
  EXPECT_FALSE(state.state().musicPath.has_value());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->preview()->path(), silentVideo);
  EXPECT_TRUE(panel->noSourceCaption()->isVisible());
  EXPECT_FALSE(panel->replaceRow()->isVisible());
}

TEST_F(StudioMediaScreenTest, ANormalisingJobsTileNamesItsRouteAndTheLoudnessBeforeAndAfter) {
  const QString input = copy(testing::ConversionClips::shared().hd, QStringLiteral("tone.mp4"));
  auto screen = show();
  StudioScreenState& state = screen->state();
  state.selectTool(conversion::StudioToolId::volume);
  awaitTask(state.setFile(input));
  ASSERT_TRUE(runUntil([&] { return screen->volumePanel()->isVisible(); }, 30s));
  QTest::mouseClick(screen->volumePanel()->processButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() == 1 && !screen->queueing(); }, 60s));
  const ConversionJob job = settled(queue_->jobs().first().id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  StudioLoudnessReports* reports = screen->loudnessReports();
  ASSERT_NE(reports, nullptr);
  // The loudness of the output is measured after the job has completed, so a finished job does not
  // mean that its report has an "after" yet. The find() is tested first because the report may not
  // exist at all.
  ASSERT_TRUE(runUntil([&] { return reports->find(job.id) && reports->find(job.id)->after; }, 60s));
  // The clip's tone peaks low enough for loudnorm's linear mode.
  const StudioLoudnessReport& report = *reports->find(job.id);
  EXPECT_EQ(report.route, LoudnessRoute::linear);
  // The measured loudness may lie between -16.5 and -15.5, since one pass of filter and encoder
  // does not hit the goal exactly.
  EXPECT_NEAR(report.after->integrated, -16.0, 0.5);
  EXPECT_LE(report.after->truePeak, -1.4);
  JobTile* tile = nullptr;
  for (JobTile* each : screen->outputSection()->tiles())
    if (each->jobId() == job.id) tile = each;
  ASSERT_NE(tile, nullptr);
  // The tile takes up the report on its own turn of the event loop, so its text is awaited and, on
  // a timeout, printed.
  ASSERT_TRUE(runUntil([&] { return tile->measuredText() == loudnessReportTileText(report); }, 10s)) << tile->measuredText().toStdString();
  EXPECT_TRUE(tile->measuredText().startsWith(l10n::translate(QStringLiteral("studio.loudness.routeLinear"))));
  EXPECT_TRUE(tile->measuredText().contains(QStringLiteral("\u2192"))) << tile->measuredText().toStdString();
  const QString log = repository_->getJobLog(job.id).value_or(QString());
  EXPECT_TRUE(log.contains(QStringLiteral("[kvel] Loudness route: linear"))) << log.right(400).toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("[kvel] Loudness after: I "))) << log.right(400).toStdString();

  // Saves four pictures of the output section: light and dark, left-to-right and right-to-left.
  // The look is taken anew after each theme change and handed to the section before the picture.
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu), false);
      showStudioPictureLanguage(rtl);
      screen->outputSection()->setLook(StudioLook::current(core::Brand::tarnu));
      QApplication::processEvents();
      const QString name = QStringLiteral("studio_loudness_tile_%1%2.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                                            rtl ? QStringLiteral("_rtl") : QString());
      EXPECT_TRUE(screen->outputSection()->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
    }
  }
  // Language and theme reach beyond this screen, so they are put back for the tests that follow.
  showStudioPictureLanguage(false);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

// The subtitle tool from the studio's own window with the real queue: a clip with a text track is
// taken in, its track listed; a cue is edited by keyboard; the track is exported, burnt into the
// picture and saved into a copy, and each output reads back as it should.
TEST_F(StudioMediaScreenTest, ASubtitleTrackIsEditedExportedBurntInAndSavedFromTheWindow) {
  // A still grey picture, so that only the burnt-in text changes the frames.
  const QString cues = tempDir().filePath(QStringLiteral("cues.srt"));
  {
    QFile file(cues);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first cue runs from 0.5 to 1.5 s and the second from 2 to 3 s. The gap from 1.5 to 2 s
    // is used below at 1.75 s to look at a moment without text.
    file.write("1\n00:00:00,500 --> 00:00:01,500\nFirst cue\n\n2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n");
  }
  const QString video = tempDir().filePath(QStringLiteral("talk.mkv"));
  {
    QProcess make;
    // Makes a 4-second clip with a plain grey 320 x 240 picture, a tone and the cues as a subtitle
    // track tagged "eng". The maps fix the order as video, sound, subtitles, which the stream
    // checks at the end depend on.
    make.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=gray:s=320x240:r=25:d=4"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=330:d=4"), QStringLiteral("-i"), cues,
                QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-map"),
                QStringLiteral("2:s"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                QStringLiteral("aac"), QStringLiteral("-c:s"), QStringLiteral("srt"), QStringLiteral("-metadata:s:s:0"),
                QStringLiteral("language=eng"), video});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0);
  }
  auto screen = show();
  StudioScreenState& state = screen->state();
  state.selectTool(conversion::StudioToolId::subtitles);
  awaitTask(state.setFile(video));
  SubtitleStep* step = screen->subtitleStep();
  ASSERT_NE(step, nullptr);
  SubtitlePanel* panel = step->panel();
  StudioSubtitleTool* tool = step->tool();
  // Listing the tracks is a separate step from showing the panel, so both are awaited before track
  // 0 is used.
  ASSERT_TRUE(runUntil([&] { return panel && panel->isVisible() && tool->state().tracks.tracks.size() == 1; }, 30s));
  EXPECT_EQ(tool->state().tracks.tracks[0].language, QStringLiteral("eng"));
  // Focuses a button and presses Space, so the action goes by the keyboard alone. An ASSERT inside
  // the lambda leaves the lambda and not the test; the test then goes on with the failure
  // recorded.
  const auto press = [](QWidget* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
  };

  // Open the track, edit the first cue by keyboard, close the editor.
  press(panel->trackAction(0, QStringLiteral("edit")));
  ASSERT_TRUE(runUntil([&] { return panel->section() == SubtitlePanel::Section::editor && panel->lineEditor()->isVisible(); }, 30s));
  EXPECT_EQ(panel->lineEditor()->toPlainText(), QStringLiteral("First cue"));
  panel->lineEditor()->setFocus();
  // The cursor is put at the end first, so that " edited" is added after "First cue" and not typed
  // in at another place.
  panel->lineEditor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(panel->lineEditor(), QStringLiteral(" edited"));
  press(panel->editorAction(QStringLiteral("done")));
  // Closing the editor goes back to the track list. The edit is not in a file yet; the export, the
  // burn and the saved copy below must each pick it up from the tool.
  ASSERT_EQ(panel->section(), SubtitlePanel::Section::tracks);

  // Export writes the edited cues into the output folder.
  press(panel->trackAction(0, QStringLiteral("export")));
  // Named by the input and the track's two-letter code, in the studio's output folder.
  const QString outFolder = providers_->studioOutputDirProvider().value().value_or(QString());
  ASSERT_FALSE(outFolder.isEmpty());
  const QString exported = QDir(outFolder).filePath(QStringLiteral("talk.en.srt"));
  // Waits for a size above 0 and not just for the file to exist, as it can be there before its
  // text is written.
  ASSERT_TRUE(runUntil([&] { return QFileInfo(exported).size() > 0; }, 30s))
      << outFolder.toStdString() << ": " << QDir(tempDir().path()).entryList(QDir::Files).join(u' ').toStdString();
  {
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The cue keeps its time within the input's start offset (the sound's encoder delay here).
    const QList<conversion::SubtitleLine> parsed = conversion::parseSubtitles(text);
    ASSERT_EQ(parsed.size(), 2) << text.toStdString();
    // 50 ms to either side allow for that offset, while a cue shifted by more, or swapped with the
    // second at 2000 ms, still fails.
    EXPECT_NEAR(double(parsed[0].startMs), 500.0, 50.0);
    EXPECT_NEAR(double(parsed[0].endMs), 1500.0, 50.0);
    EXPECT_EQ(parsed[0].text, QStringLiteral("First cue edited"));
    EXPECT_TRUE(text.contains(QStringLiteral("Second cue")));
  }

  // Burnt in: the lower band changes while a cue shows and not between the cues.
  press(panel->trackAction(0, QStringLiteral("burn")));
  ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() == 1; }, 30s));
  const ConversionJob burnt = settled(queue_->jobs().first().id);
  ASSERT_EQ(burnt.status, ConversionStatus::completed) << burnt.errorMessage.value_or(QString()).toStdString();
  // Compares rows 160 to 240, the lower third of the picture, at 1.0 s, in the middle of the first
  // cue. Both frames are taken at the same time from the input and the output, so the text is the
  // one thing meant to differ.
  const int during = subtitleBandDifference(subtitleGreyFrame(video, 1.0), subtitleGreyFrame(burnt.outputPath, 1.0), 320, 160, 240);
  const int between = subtitleBandDifference(subtitleGreyFrame(video, 1.75), subtitleGreyFrame(burnt.outputPath, 1.75), 320, 160, 240);
  // The band holds 320 x 80 = 25,600 pixels, and more than 200 of them must change for the text to
  // count as drawn.
  EXPECT_GT(during, 200) << during << " pixels against " << between;
  EXPECT_EQ(between, 0);
  // Rows 0 to 120, the upper half, must stay as they were while the cue is on, so the text stands
  // at the bottom and the rest of the picture is kept.
  EXPECT_EQ(subtitleBandDifference(subtitleGreyFrame(video, 1.0), subtitleGreyFrame(burnt.outputPath, 1.0), 320, 0, 120), 0);

  // Saved into a copy: the edited track is muxed in, the picture and sound copied.
  press(panel->applyButton());
  ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() == 2; }, 30s));
  QString savedId;
  // Finds the new job by ruling out the burnt one, so the test does not depend on the order in
  // which the queue lists its jobs.
  for (const ConversionJob& job : queue_->jobs())
    if (job.id != burnt.id) savedId = job.id;
  const ConversionJob saved = settled(savedId);
  ASSERT_EQ(saved.status, ConversionStatus::completed) << saved.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(subtitleStreamsOf(saved.outputPath), QStringList{QStringLiteral("subrip,eng")});
  // Compares the two layout entries after the first and leaves the first out of the comparison.
  EXPECT_EQ(testing::probedLayout(saved.outputPath).mid(1, 2), testing::probedLayout(video).mid(1, 2));
  QProcess extract;
  // Reads the track back out of the saved file as SubRip text on standard output, which shows that
  // the edited words went into the container and not just a track of the right kind.
  extract.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                           QStringLiteral("-i"), saved.outputPath, QStringLiteral("-map"), QStringLiteral("0:s:0"),
                                           QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
  extract.waitForFinished(30000);
  EXPECT_TRUE(QString::fromUtf8(extract.readAllStandardOutput()).contains(QStringLiteral("First cue edited")));
}

// Takes 12 shots for 4 brands, 2 reading directions and 2 themes: 12 x 4 x 2 x 2 = 192 pictures.
// Most of the body waits for the panel, its layout and its preview to settle, because a picture
// taken too early would show a half-built panel.
TEST_F(StudioMediaScreenTest, Screenshots) {
  const QString video = copy(testing::ConversionClips::shared().hd, QStringLiteral("Holiday in the mountains.mp4"));
  const QString sound = copy(testing::ConversionClips::shared().wav, QStringLiteral("Morning song.wav"));
  const QString song = copy(testing::ConversionClips::shared().wav, QStringLiteral("Evening walk by the sea.wav"));
  const QString silent = copy(testing::ConversionClips::shared().hevc10, QStringLiteral("Silent film.mp4"));
  const QString cover = tempDir().filePath(QStringLiteral("cover.png"));
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor(40, 120, 200));
  ASSERT_TRUE(picture.save(cover));
  struct Shot {
    const char* name;
    conversion::StudioToolId tool;
    QString file;
    // May be empty, as for the cards, and is tested before it is called.
    std::function<void(StudioState&)> set;
  };
  // The shots run in this order on one screen, four times per brand, so settings can carry over
  // from one to the next. That is why the first shot clears the format: an earlier round has ended
  // its convert shots on flac.
  const QList<Shot> shots{
      {"convert_video", conversion::StudioToolId::convert, video, [](StudioState& s) { s.convertFormat.reset(); }},
      {"convert_gif", conversion::StudioToolId::convert, video, [](StudioState& s) { s.convertFormat = F::gif; }},
      {"convert_sound", conversion::StudioToolId::convert, sound, [](StudioState& s) { s.convertFormat = F::m4a; }},
      {"convert_lossless", conversion::StudioToolId::convert, sound, [](StudioState& s) { s.convertFormat = F::flac; }},
      {"frames_series", conversion::StudioToolId::frames, video, [](StudioState& s) { s.framesEvery = true; }},
      {"tovideo_waveform", conversion::StudioToolId::tovideo, sound, [](StudioState& s) { s.audioVidMode = AudioVidMode::waveform; }},
      {"tovideo_cover", conversion::StudioToolId::tovideo, sound, [cover](StudioState& s) {
         s.audioVidMode = AudioVidMode::cover;
         s.coverPath = cover;
       }},
      {"card_not_for_audio", conversion::StudioToolId::frames, sound, {}},
      {"card_not_for_video", conversion::StudioToolId::tovideo, video, {}},
      {"music_mix", conversion::StudioToolId::music, video, [song](StudioState& s) { s.musicPath = song; }},
      {"music_silent_video", conversion::StudioToolId::music, silent, [](StudioState& s) { s.musicFadeSeconds = 0; }},
      {"card_await_upload", conversion::StudioToolId::convert, QString(), {}},
  };
  // One screen per brand: every screen let go while its previews' players still open files adds
  // to the players' own shutdown, which is not what these pictures are about.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    // The brand's theme is applied before the screen is made, so the widgets are built in its
    // colours from the start.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
    auto screen = show(brand, 1100);
    for (const bool rtl : {false, true}) {
      for (const bool dark : {false, true}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const Shot& shot : shots) {
          StudioScreenState& state = screen->state();
          state.selectTool(shot.tool);
          if (shot.file.isEmpty()) {
            state.clearFile();
          } else if (state.state().filePath != shot.file) {
            // A file that is already open is not set again, which spares a new probe and a new
            // preview for neighbouring shots of the same file.
            awaitTask(state.setFile(shot.file));
          }
          ASSERT_TRUE(runUntil([&] { return !state.state().probing; }, 30s));
          // Comes after the file is set and probed, because a new input drops choices such as the
          // music track; set earlier, the song would be gone from the picture.
          if (shot.set) state.update(shot.set);
          QWidget* shown = nullptr;
          for (QWidget* panel : {static_cast<QWidget*>(screen->convertPanel()), static_cast<QWidget*>(screen->framesPanel()),
                                 static_cast<QWidget*>(screen->audioVidPanel()), static_cast<QWidget*>(screen->musicPanel()),
                                 static_cast<QWidget*>(screen->configCard())})
            if (panel->isVisible()) shown = panel;
          ASSERT_NE(shown, nullptr) << shot.name;
          // A panel shown just now is laid out on a later turn: its preview and rows only then stand
          // where the user sees them.
          EXPECT_TRUE(runUntil([&] { return studioScreenLaidOut(screen.get()); }, 10s)) << shot.name;
          // Pictures once the preview has opened its file, so its stage shows what the user sees.
          // The panels that show a video's picture may show their preview a turn after the panel.
          const bool framed = QByteArray(shot.name) == "convert_gif" || QByteArray(shot.name) == "frames_series" ||
                              QByteArray(shot.name) == "music_mix" || QByteArray(shot.name) == "music_silent_video";
          MediaPreview* preview = nullptr;
          // Starts from null on each call, because the panel may replace its preview between two
          // polls and a pointer kept from before could name a widget that is hidden or gone.
          const auto findPreview = [&] {
            preview = nullptr;
            for (MediaPreview* each : shown->findChildren<MediaPreview*>())
              if (each->isVisible()) preview = each;
            return preview != nullptr;
          };
          if (framed) {
            EXPECT_TRUE(runUntil(findPreview, 20s)) << shot.name << " shows no preview";
          } else {
            // One look without waiting: these shots may have no preview at all, and then preview
            // stays null and the checks below let it pass.
            findPreview();
          }
          EXPECT_TRUE(runUntil([&] { return !preview || preview->ready(); }, 20s)) << shot.name;
          // An opened video's stage once it shows the frame it stands at (the GIF's range start for
          // its range picker, else the file's start), drawn after it got there.
          if (framed && preview) {
            // The open may answer before the core has reported the file's length.
            EXPECT_TRUE(runUntil([&] { return preview->durationMs() > 0; }, 10s)) << shot.name;
            // The range picker's preview stands at the chosen start, kept in gifSeekMs, and the
            // other previews at 0. The "gif-" prefix of the object name tells them apart.
            const qint64 at = preview->objectName().startsWith(QStringLiteral("gif-")) ? state.state().gifSeekMs : 0;
            EXPECT_TRUE(previewShowsFrameAt(preview, at)) << shot.name;
          }
          // A panel shown just now gets its height once the column has laid out again.
          EXPECT_TRUE(runUntil([&] { return shown->height() >= shown->minimumSizeHint().height(); }, 10s))
              << shot.name << " " << shown->height() << " of " << shown->minimumSizeHint().height();
          // A lower bound on the height, so a preview squeezed to a strip does not pass as a good
          // picture.
          if (preview) EXPECT_GE(preview->height(), 60) << shot.name;
          // And once the layouts have taken in what the opened preview changed.
          EXPECT_TRUE(runUntil([&] { return studioScreenLaidOut(screen.get()); }, 10s)) << shot.name;
          // Looks at the grabbed picture itself, since a preview can report the right position
          // while its stage is still blank.
          if (framed && preview) EXPECT_TRUE(previewPictureShowsFrame(preview->grabPicture())) << shot.name << " shows no frame";
          const QString name = QStringLiteral("studio_%1_%2_%3%4.png")
                                   .arg(QString::fromLatin1(shot.name), core::brandName(brand),
                                        dark ? QStringLiteral("dark") : QStringLiteral("light"), rtl ? QStringLiteral("_rtl") : QString());
          // For the GIF shot in dark and right-to-left the name is studio_convert_gif_, the
          // brand's name and then _dark_rtl.png. Every variable part goes into the name, so no
          // picture of the run overwrites another.
          EXPECT_TRUE(shown->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
    // QPointer turns null when its widget is deleted. The waits below run the event loop, which
    // may delete a preview, and the test for null then ends that wait instead of reading a dead
    // object.
    QList<QPointer<MediaPreview>> previews;
    for (MediaPreview* preview : screen->findChildren<MediaPreview*>()) previews.append(preview);
    for (const QPointer<MediaPreview>& preview : previews)
      EXPECT_TRUE(runUntil([&] { return !preview || preview->ready(); }, 20s));
  }
  // The loops end in right-to-left and dark with the last brand's theme, so both settings are put
  // back.
  showStudioPictureLanguage(false);
  // The tests after these pictures read the default look.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::studio
