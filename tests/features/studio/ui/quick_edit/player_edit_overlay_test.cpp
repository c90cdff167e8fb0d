#include "features/studio/ui/quick_edit/player_edit_overlay.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/public/conversion_providers.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "core/preferences/preference_store.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/watch_progress_service.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/quick_edit/quick_edit_panels.h"
#include "features/studio/studio_panel_screen_fixture.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/navigation/destination_page.h"
#include "widgets/navigation/window_top_strip.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace app::studio::quick_edit {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

QString editEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Mean loudness of the first sound stream, in dB, by ffmpeg's volumedetect.
double meanVolume(const QString& file) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-i", file, "-map", "0:a:0", "-af", "volumedetect", "-f",
                                          "null", "-"});
  if (!ffmpeg.waitForFinished(60000)) return 0;
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB")).match(QString::fromUtf8(ffmpeg.readAllStandardError()));
  return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

QString probeEntry(const QString& file, const char* stream, const char* entries) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                                          "csv=p=0:s=x", file});
  probe.waitForFinished(30000);
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// The overlay over a page as the player shows it, with the real queue and ffmpeg.
class PlayerEditOverlayTest : public testing::TempDirTest {
 protected:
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
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    awaitTask(queue_->waitUntilLoaded());
    QDir().mkpath(tempDir().filePath(QStringLiteral("saved")));
    download_.savePath = tempDir().filePath(QStringLiteral("saved"));
    download_.filename = QStringLiteral("Holiday.mp4");
    download_.duration = 10;
    ASSERT_TRUE(QFile::copy(testing::ConversionClips::shared().hd, QDir(download_.savePath).filePath(download_.filename)));
    page_ = std::make_unique<QWidget>();
    page_->resize(1200, 760);
    page_->show();
    page_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
  }
  void TearDown() override {
    page_.reset();
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // The queue's only job once it has ended, completed or failed; none: no single job, or it did not end.
  std::optional<ConversionJob> onlyJobWhenEnded() {
    if (queue_->jobs().size() != 1) return std::nullopt;
    const QString id = queue_->jobs().first().id;
    const bool ended = runUntil([&] {
      const auto job = queue_->job(id);
      return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
    }, 120s);
    if (!ended) return std::nullopt;
    return queue_->job(id);
  }

  PlayerEditOverlay* open(const downloads::DownloadEntity& download, QSize frame, bool ffmpeg = true) {
    PlayerEditOverlayDependencies deps;
    deps.config = &config_;
    deps.queue = queue_.get();
    deps.ffmpegAvailable = [ffmpeg]() -> QCoro::Task<bool> { co_return ffmpeg; };
    deps.brand = core::Brand::tarnu;
    closed_ = false;
    auto* overlay = new PlayerEditOverlay(std::move(deps), download, frame, [this] {
      closed_ = true;
      delete overlay_.data();
    }, page_.get());
    overlay_ = overlay;
    overlay->show();
    return overlay;
  }

  template <typename T>
  T* panel() const {
    return overlay_ ? qobject_cast<T*>(overlay_->toolPanel()) : nullptr;
  }

  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  conversion::ConversionConfigNotifier config_;
  downloads::DownloadEntity download_;
  std::unique_ptr<QWidget> page_;
  QPointer<PlayerEditOverlay> overlay_;
  bool closed_ = false;
};

TEST_F(PlayerEditOverlayTest, AllFourEditsReachOneQuickEditJobBesideTheInput) {
  PlayerEditOverlay* overlay = open(download_, QSize(1280, 720));
  // Already inside the page when made: the first frame after the key shows it, before the slide's
  // first step.
  EXPECT_LT(overlay->geometry().x(), 1200);
  EXPECT_GT(overlay->geometry().x(), 1200 - 504);
  // Docked at the end edge: 0.42 of 1200 is 504.
  ASSERT_TRUE(runUntil([&] { return overlay->geometry() == QRect(1200 - 504, 0, 504, 760); }, 5s));
  ASSERT_TRUE(runUntil([&] { return overlay->convertButton()->isEnabled(); }, 5s));
  EXPECT_EQ(overlay->tool(), PlayerEditTool::trim);

  // Trim: the end typed as 0:05 and committed by Enter; letters never reach the field.
  auto* trim = panel<TrimPanel>();
  ASSERT_NE(trim, nullptr);
  QLineEdit* end = trim->endField()->field();
  end->setFocus();
  ASSERT_TRUE(runUntil([&] { return end->hasFocus(); }, 5s));
  end->selectAll();
  QTest::keyClicks(end, QStringLiteral("0:x05"));
  EXPECT_EQ(end->text(), QStringLiteral("0:05"));
  QTest::keyClick(end, Qt::Key_Return);
  EXPECT_EQ(config_.value().trim, (conversion::TrimRange{0, 5000}));
  EXPECT_EQ(end->text(), QStringLiteral("00:00:05"));
  // "99:99" is refused: the field shows the last value again.
  end->selectAll();
  QTest::keyClicks(end, QStringLiteral("99:99"));
  QTest::keyClick(end, Qt::Key_Return);
  EXPECT_EQ(end->text(), QStringLiteral("00:00:05"));
  EXPECT_EQ(config_.value().trim, (conversion::TrimRange{0, 5000}));

  // Crop: the 1:1 chip by mouse, in the video's own frame.
  QTest::mouseClick(overlay->toolButtons()[1], Qt::LeftButton);
  auto* crop = panel<CropConfigWidget>();
  ASSERT_NE(crop, nullptr);
  QTest::mouseClick(crop->presets()[2], Qt::LeftButton);
  EXPECT_EQ(config_.value().crop, (conversion::CropConfig{280, 0, 720, 720}));
  EXPECT_EQ(crop->fields()[0]->text(), QStringLiteral("280"));

  // Brightness +0.1 by the keyboard on its slider (steps of a thousandth of the range).
  overlay->toolButtons()[2]->setFocus();
  QTest::keyClick(overlay->toolButtons()[2], Qt::Key_Space);
  auto* adjust = panel<BrightnessContrastPanel>();
  ASSERT_NE(adjust, nullptr);
  QSlider* brightness = adjust->rows()[0]->slider();
  brightness->setFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(brightness, Qt::Key_PageUp);
  ASSERT_TRUE(config_.value().brightness.has_value());
  EXPECT_NEAR(*config_.value().brightness, 0.1, 1e-9);
  EXPECT_FALSE(config_.value().contrast.has_value());

  // Volume −6 dB by its quick button.
  QTest::mouseClick(overlay->toolButtons()[3], Qt::LeftButton);
  auto* volume = panel<VolumePanel>();
  ASSERT_NE(volume, nullptr);
  QTest::mouseClick(volume->quickButtons()[0], Qt::LeftButton);
  EXPECT_EQ(config_.value().volumeDb, -6.0);
  EXPECT_EQ(volume->badge()->text(), QStringLiteral("-6.0 dB"));

  // Back on trim, the panel starts from what was kept.
  QTest::mouseClick(overlay->toolButtons()[0], Qt::LeftButton);
  ASSERT_NE(panel<TrimPanel>(), nullptr);
  EXPECT_EQ(panel<TrimPanel>()->endMs(), 5000);

  QTest::mouseClick(overlay->convertButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !queue_->jobs().isEmpty(); }, 30s));
  EXPECT_TRUE(runUntil([&] { return closed_; }, 5s));
  const std::optional<ConversionJob> ended = onlyJobWhenEnded();
  ASSERT_TRUE(ended) << queue_->jobs().size() << " jobs, or the job did not end";
  const ConversionJob job = *ended;
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(job.presetName, std::optional<QString>(QStringLiteral("Quick Edit")));
  EXPECT_EQ(QFileInfo(job.outputPath).absolutePath(), QFileInfo(download_.savePath).absoluteFilePath());
  EXPECT_EQ(probeEntry(job.outputPath, "v:0", "stream=width,height"), QStringLiteral("720x720"));
  EXPECT_NEAR(probeEntry(job.outputPath, "v:0", "format=duration").toDouble(), 5.0, 0.1);
  // The sound, against the same five seconds of the source.
  const QString reference = tempDir().filePath(QStringLiteral("reference.wav"));
  ASSERT_TRUE(testing::makeMediaFile(reference, {"-i", QDir(download_.savePath).filePath(download_.filename), "-t", "5", "-vn"}));
  EXPECT_NEAR(meanVolume(reference) - meanVolume(job.outputPath), 6.0, 0.3);

  // A shorter second video: the kept trim is held to its length before its panel shows it.
  config_.set(config_.value().copyWith([] {
    conversion::ConversionConfigChanges c;
    c.trim = conversion::TrimRange{2000, 9000};
    return c;
  }()));
  downloads::DownloadEntity second = download_;
  second.filename = QStringLiteral("Short.mp4");
  second.duration = 4;
  open(second, QSize(1280, 720));
  EXPECT_EQ(config_.value().trim, (conversion::TrimRange{2000, 4000}));
  ASSERT_NE(panel<TrimPanel>(), nullptr);
  EXPECT_EQ(panel<TrimPanel>()->endMs(), 4000);
  EXPECT_EQ(config_.value().crop, (conversion::CropConfig{280, 0, 720, 720}));
}

// The real player page over the fixture's page, its quick edit the real overlay on the fixture's
// queue and configuration.
class QuickEditPlayerPage {
 public:
  QuickEditPlayerPage(QWidget* host, const QString& preferences, conversion::ConversionConfigNotifier* config,
                      conversion::ConversionQueueNotifier* queue, const downloads::DownloadEntity& download) {
    // The page's video output draws with GL.
    studioPanelsHoldGlDriver();
    preferences::PreferenceStore::Options prefs;
    prefs.filePath = preferences;
    store_ = awaitTask(preferences::PreferenceStore::open(prefs)).dataOrThrow();
    playback_ = std::make_unique<player::PlaybackServicesHolder>(store_);
    watch_ = std::make_unique<player::WatchProgressService>(store_);
    player::VideoPlayerScreenDependencies deps;
    deps.playback = playback_.get();
    deps.watchProgress = watch_.get();
    deps.quickEdit = [this, config, queue](QWidget* page, const downloads::DownloadEntity& shown, QSize frame,
                                           std::function<void()> close) -> QWidget* {
      handed_ = frame;
      PlayerEditOverlayDependencies edit;
      edit.config = config;
      edit.queue = queue;
      edit.ffmpegAvailable = []() -> QCoro::Task<bool> { co_return true; };
      edit.brand = core::Brand::tarnu;
      return new PlayerEditOverlay(std::move(edit), shown, frame, std::move(close), page);
    };
    player::VideoPlayerScreenInputs inputs;
    inputs.download = download;
    inputs.autoPlay = false;
    screen_ = new player::VideoPlayerScreen(std::move(inputs), std::move(deps), host);
    auto* box = new QVBoxLayout(host);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(screen_);
    screen_->show();
  }
  // The page goes before the services it plays through.
  ~QuickEditPlayerPage() {
    delete screen_.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runUntil([this] { return playback_->manager().registeredIds().isEmpty(); }, 5s);
  }

  player::VideoPlayerScreen* screen() const { return screen_; }
  std::optional<QSize> handed() const { return handed_; }
  // E, as the user presses it on the page.
  PlayerEditOverlay* pressE() {
    screen_->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
    QApplication::sendEvent(screen_, &press);
    return qobject_cast<PlayerEditOverlay*>(screen_->editOverlay());
  }

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<player::PlaybackServicesHolder> playback_;
  std::unique_ptr<player::WatchProgressService> watch_;
  QPointer<player::VideoPlayerScreen> screen_;
  std::optional<QSize> handed_;
};

// From the real player page: E over the video opens the quick edit with the frame mpv reports, and
// its convert makes the edited copy.
TEST_F(PlayerEditOverlayTest, KeyEOnThePlayerPageOpensTheQuickEditWhoseConvertMakesTheEditedCopy) {
  QuickEditPlayerPage page(page_.get(), tempDir().filePath(QStringLiteral("preferences.json")), &config_, queue_.get(), download_);
  player::VideoPlayerScreen* screen = page.screen();
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  ASSERT_TRUE(runUntil([&] { return screen->player() && screen->player()->videoSize() == QSize(1280, 720); }, 10s));
  PlayerEditOverlay* overlay = page.pressE();
  ASSERT_NE(overlay, nullptr);
  overlay_ = overlay;
  EXPECT_EQ(page.handed(), QSize(1280, 720));
  ASSERT_TRUE(runUntil([&] { return overlay->convertButton()->isEnabled(); }, 5s));

  // The first five seconds, cropped square in the playing video's frame.
  auto* trim = panel<TrimPanel>();
  ASSERT_NE(trim, nullptr);
  QLineEdit* end = trim->endField()->field();
  end->setFocus();
  end->selectAll();
  QTest::keyClicks(end, QStringLiteral("0:05"));
  QTest::keyClick(end, Qt::Key_Return);
  EXPECT_EQ(config_.value().trim, (conversion::TrimRange{0, 5000}));
  QTest::mouseClick(overlay->toolButtons()[1], Qt::LeftButton);
  auto* crop = panel<CropConfigWidget>();
  ASSERT_NE(crop, nullptr);
  QTest::mouseClick(crop->presets()[2], Qt::LeftButton);
  EXPECT_EQ(config_.value().crop, (conversion::CropConfig{280, 0, 720, 720}));

  QTest::mouseClick(overlay->convertButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !queue_->jobs().isEmpty(); }, 30s));
  // Queued: the overlay has gone from the page.
  EXPECT_TRUE(runUntil([&] { return screen->editOverlay() == nullptr; }, 5s));
  const std::optional<ConversionJob> ended = onlyJobWhenEnded();
  ASSERT_TRUE(ended) << queue_->jobs().size() << " jobs, or the job did not end";
  const ConversionJob job = *ended;
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(job.presetName, std::optional<QString>(QStringLiteral("Quick Edit")));
  EXPECT_EQ(QFileInfo(job.outputPath).absolutePath(), QFileInfo(download_.savePath).absoluteFilePath());
  EXPECT_EQ(probeEntry(job.outputPath, "v:0", "stream=width,height"), QStringLiteral("720x720"));
  EXPECT_NEAR(probeEntry(job.outputPath, "v:0", "format=duration").toDouble(), 5.0, 0.1);
}

// The fixture's clip with a quarter-turn display matrix in its track header, as a phone stores an
// upright video: 1280 x 720 stored, 720 x 1280 shown.
bool quickEditClipOnItsSide(const QString& path) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  in.close();
  const qsizetype tkhd = bytes.indexOf("tkhd");
  if (tkhd < 4 || bytes.at(tkhd + 4) != 0) return false;
  // Version 0: the matrix follows 40 bytes of fields; a = 0, b = 1, c = -1, d = 0 in 16.16.
  const qsizetype matrix = tkhd - 4 + 48;
  const quint32 values[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b) bytes[matrix + i * 4 + b] = static_cast<char>((values[i] >> (24 - 8 * b)) & 0xFF);
  QFile out(path);
  return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// A video stored on its side plays upright; the quick edit's crop is measured in that upright
// picture, the one ffmpeg's filters see.
TEST_F(PlayerEditOverlayTest, TheQuickEditOfAVideoStoredOnItsSideCropsTheUprightPicture) {
  ASSERT_TRUE(quickEditClipOnItsSide(QDir(download_.savePath).filePath(download_.filename)));
  QuickEditPlayerPage page(page_.get(), tempDir().filePath(QStringLiteral("preferences.json")), &config_, queue_.get(), download_);
  player::VideoPlayerScreen* screen = page.screen();
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  // mpv names the turn once the first picture has passed its filters: then the page plays it upright.
  ASSERT_TRUE(runUntil([&] { return screen->player() && screen->player()->videoSize() == QSize(720, 1280); }, 10s));
  PlayerEditOverlay* overlay = page.pressE();
  ASSERT_NE(overlay, nullptr);
  overlay_ = overlay;
  EXPECT_EQ(page.handed(), QSize(720, 1280));
  ASSERT_TRUE(runUntil([&] { return overlay->convertButton()->isEnabled(); }, 5s));
  QTest::mouseClick(overlay->toolButtons()[1], Qt::LeftButton);
  auto* crop = panel<CropConfigWidget>();
  ASSERT_NE(crop, nullptr);
  // 1:1 in the middle of the upright picture.
  QTest::mouseClick(crop->presets()[2], Qt::LeftButton);
  EXPECT_EQ(config_.value().crop, (conversion::CropConfig{0, 280, 720, 720}));
  QTest::mouseClick(overlay->convertButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !queue_->jobs().isEmpty(); }, 30s));
  const std::optional<ConversionJob> ended = onlyJobWhenEnded();
  ASSERT_TRUE(ended) << queue_->jobs().size() << " jobs, or the job did not end";
  const ConversionJob job = *ended;
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(probeEntry(job.outputPath, "v:0", "stream=width,height"), QStringLiteral("720x720"));
}

TEST_F(PlayerEditOverlayTest, AMissingFileIsRefusedWithTheOverlayKeptAndWithoutFfmpegNothingConverts) {
  QFile::remove(QDir(download_.savePath).filePath(download_.filename));
  PlayerEditOverlay* overlay = open(download_, QSize());
  ASSERT_TRUE(runUntil([&] { return overlay->convertButton()->isEnabled(); }, 5s));
  QTest::mouseClick(overlay->convertButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] {
    controls::SnackToast* toast = controls::AppSnackBar::current(page_.get());
    return toast && toast->message() == editEn("converter.errors.batchInputMissing");
  }, 10s));
  EXPECT_FALSE(closed_);
  EXPECT_TRUE(overlay_);
  EXPECT_TRUE(queue_->jobs().isEmpty());
  delete overlay_.data();

  // Without ffmpeg the button stays off; below 820 the panel takes the whole width.
  page_->resize(800, 600);
  PlayerEditOverlay* bare = open(download_, QSize(), false);
  ASSERT_TRUE(runUntil([&] { return bare->geometry() == QRect(0, 0, 800, 600); }, 5s));
  testing::runFor(50ms);
  EXPECT_FALSE(bare->convertButton()->isEnabled());
  // An unknown frame size falls back to full HD, so the crop defaults to it.
  QTest::mouseClick(bare->toolButtons()[1], Qt::LeftButton);
  ASSERT_NE(panel<CropConfigWidget>(), nullptr);
  EXPECT_EQ(panel<CropConfigWidget>()->fields()[2]->text(), QStringLiteral("1920"));
  // Every control is reachable by Tab from the close button.
  QList<QWidget*> reached;
  bare->closeButton()->setFocus();
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() != nullptr; }, 5s));
  for (int i = 0; i < 40 && QApplication::focusWidget(); ++i) {
    reached.append(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  for (QWidget* tool : bare->toolButtons()) EXPECT_TRUE(reached.contains(tool));
  for (QLineEdit* field : panel<CropConfigWidget>()->fields()) EXPECT_TRUE(reached.contains(field));
  EXPECT_TRUE(reached.contains(panel<CropConfigWidget>()->presets()[0]));
}

// The header row is the window's drag region inside its caption frame; the frame shows the
// caption outside fullscreen where the panel is full width or starts a left-to-right line.
TEST_F(PlayerEditOverlayTest, TheHeaderIsTheWindowsCaptionAreaOutsideFullscreen) {
  struct Case {
    int width;
    bool rtl;
    bool fullscreen;
    bool caption;
  };
  const Case cases[] = {
      {1200, false, false, true}, {1200, true, false, false}, {700, true, false, true},
      {700, false, false, true},  {1200, false, true, false}, {700, true, true, false},
  };
  bool fullscreen = false;
  PlayerEditOverlayDependencies deps;
  deps.config = &config_;
  deps.queue = queue_.get();
  deps.ffmpegAvailable = []() -> QCoro::Task<bool> { co_return true; };
  deps.isFullscreen = [&fullscreen] { return fullscreen; };
  auto overlay = std::make_unique<PlayerEditOverlay>(deps, download_, QSize(1280, 720), [] {}, page_.get());
  overlay->show();
  navigation::WindowCaptionFrame* frame = overlay->captionFrame();
  ASSERT_NE(frame, nullptr);
  auto* drag = frame->findChild<navigation::WindowDragArea*>();
  ASSERT_NE(drag, nullptr);
  EXPECT_TRUE(drag->isAncestorOf(overlay->closeButton()));
  EXPECT_EQ(drag->child()->height(), 44);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << (c.rtl ? " rtl" : " ltr") << (c.fullscreen ? " fullscreen" : ""));
    fullscreen = c.fullscreen;
    page_->setLayoutDirection(c.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    // Entering or leaving fullscreen resizes the page, which places the panel again.
    page_->resize(c.width, c.fullscreen ? 720 : 700);
    ASSERT_TRUE(runUntil([&] { return overlay->width() == (c.width < 820 ? c.width : 504) && overlay->height() == page_->height(); }, 5s));
    EXPECT_EQ(frame->flags().showCaption, c.caption);
    EXPECT_TRUE(frame->flags().draggable);
    EXPECT_FALSE(frame->flags().showBrand);
    EXPECT_FALSE(frame->flags().showBorder);
  }
  page_->setLayoutDirection(Qt::LeftToRight);
}

// The contrast ratio of two opaque colours, 1 to 21.
double quickEditContrast(QColor a, QColor b) {
  const auto luminance = [](QColor c) {
    const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast a label's drawn text reaches against the panel behind it, read from the
// overlay's pixels: the label's top left corner is background, its glyphs' cores are its ink.
double drawnLabelContrast(const QImage& picture, const QWidget* overlay, const QLabel* label) {
  const QRect box(label->mapTo(overlay, QPoint(0, 0)), label->size());
  const QColor background = picture.pixelColor(box.topLeft());
  double best = 1;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) best = std::max(best, quickEditContrast(picture.pixelColor(x, y), background));
  }
  return best;
}

// The overlay's fields, titles and tool labels all read clearly on its dark panel whatever look the
// rest of the app has: the section title over the tool's panel too.
TEST_F(PlayerEditOverlayTest, TheSectionTitleReadsOnTheDarkPanelInEveryLook) {
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(::testing::Message() << core::brandName(brand).toStdString() << (dark ? " dark" : " light"));
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
      PlayerEditOverlayDependencies deps;
      deps.config = &config_;
      deps.queue = queue_.get();
      deps.ffmpegAvailable = []() -> QCoro::Task<bool> { co_return true; };
      deps.brand = brand;
      auto overlay = std::make_unique<PlayerEditOverlay>(deps, download_, QSize(1280, 720), [] {}, page_.get());
      overlay->show();
      overlay->selectTool(PlayerEditTool::crop);
      auto* title = overlay->findChild<QLabel*>(QStringLiteral("player_edit_section_title"));
      ASSERT_NE(title, nullptr);
      ASSERT_TRUE(runUntil([&] { return title->isVisible() && title->width() > 0; }, 5s));
      testing::runFor(50ms);
      const QImage picture = overlay->grab().toImage();
      const double titleContrast = drawnLabelContrast(picture, overlay.get(), title);
      EXPECT_GE(titleContrast, 4.5);
      // As clear as the crop panel's own small label over its preset chips.
      const QList<QLabel*> labels = overlay->toolPanel()->findChildren<QLabel*>();
      const auto presets = std::find_if(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text() == editEn("converter.enhance.quickPresets");
      });
      ASSERT_NE(presets, labels.end());
      EXPECT_GE(titleContrast, 0.9 * drawnLabelContrast(picture, overlay.get(), *presets));
      // The app's look changing under the open overlay (its style sheet polishes every widget again)
      // leaves the title as it was.
      theme::AppTheme::apply(dark ? theme::AppTheme::lightTheme(brand) : theme::AppTheme::darkTheme(brand), false);
      testing::runFor(50ms);
      const QImage after = overlay->grab().toImage();
      EXPECT_GE(drawnLabelContrast(after, overlay.get(), title), 4.5) << "after the app's look changed";
      EXPECT_GE(drawnLabelContrast(after, overlay.get(), *presets), 4.5) << "after the app's look changed";
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

// Dragging the trim range of a video over an hour long takes its length through every shape of
// its text ("1h 1m 40s", "49m 20s", "0s"): the length keeps its box and nothing in the panel asks
// for a new layout, so a move repaints the range and the texts that follow it alone.
TEST_F(PlayerEditOverlayTest, DraggingTheTrimRangeLaysNothingOutAgain) {
  downloads::DownloadEntity longer = download_;
  longer.duration = 3700;
  PlayerEditOverlay* overlay = open(longer, QSize(1280, 720));
  ASSERT_TRUE(runUntil([&] { return overlay->geometry() == QRect(1200 - 504, 0, 504, 760); }, 5s));
  auto* trim = panel<TrimPanel>();
  ASSERT_NE(trim, nullptr);
  download_views::RangeSlider* range = trim->range();
  QLabel* length = trim->lengthLabel();
  struct Watch : QObject {
    QWidget* panel = nullptr;
    QWidget* range = nullptr;
    bool rangePainted = false;
    QStringList layouts;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (!object->isWidgetType()) return false;
      auto* widget = static_cast<QWidget*>(object);
      if (event->type() == QEvent::Paint && widget == range) rangePainted = true;
      if (event->type() == QEvent::LayoutRequest && (widget == panel || panel->isAncestorOf(widget)))
        layouts.append(widget->objectName() + QLatin1Char('/') + QString::fromLatin1(widget->metaObject()->className()));
      return false;
    }
  } watch;
  watch.panel = trim;
  watch.range = range;
  QApplication::processEvents();
  const QRect lengthBox = length->geometry();
  const QString before = length->text();
  QPoint at = range->startThumb()->geometry().center();
  QTest::mousePress(range, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  qApp->installEventFilter(&watch);
  QStringList lengths;
  for (int step = 0; step < 9; ++step) {
    watch.rangePainted = false;
    at.setX(step < 8 ? range->width() * (step + 2) / 10 : range->width() - 12);
    QTest::mouseMove(range, at);
    EXPECT_TRUE(runUntil([&] { return watch.rangePainted; }, 5s)) << step;
    lengths.append(length->text());
    EXPECT_LE(length->fontMetrics().horizontalAdvance(length->text()), length->contentsRect().width())
        << length->text().toStdString();
  }
  qApp->removeEventFilter(&watch);
  QTest::mouseRelease(range, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  // The drag went through the three shapes of the text.
  const std::string shown = lengths.join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(before.contains(QLatin1Char('h'))) << before.toStdString();
  EXPECT_TRUE(std::any_of(lengths.begin(), lengths.end(), [](const QString& text) {
    return text.contains(QLatin1Char('m')) && !text.contains(QLatin1Char('h'));
  })) << shown;
  EXPECT_FALSE(lengths.last().contains(QLatin1Char('m'))) << shown;
  EXPECT_EQ(length->geometry(), lengthBox);
  EXPECT_TRUE(watch.layouts.isEmpty()) << watch.layouts.join(QStringLiteral(", ")).toStdString();
}

TEST_F(PlayerEditOverlayTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
      for (const int width : {1200, 700}) {
        showStudioPictureLanguage(rtl);
        page_->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        page_->resize(width, 700);
        QPalette palette = page_->palette();
        palette.setColor(QPalette::Window, QColor(40, 90, 120));
        page_->setPalette(palette);
        page_->setAutoFillBackground(true);
        PlayerEditOverlayDependencies deps;
        deps.config = &config_;
        deps.queue = queue_.get();
        deps.ffmpegAvailable = []() -> QCoro::Task<bool> { co_return true; };
        deps.brand = brand;
        for (const PlayerEditTool tool : {PlayerEditTool::trim, PlayerEditTool::crop, PlayerEditTool::adjust, PlayerEditTool::volume}) {
          auto* overlay = new PlayerEditOverlay(deps, download_, QSize(1280, 720), [] {}, page_.get());
          overlay->show();
          overlay->selectTool(tool);
          testing::runFor(400ms);
          const char* names[] = {"trim", "crop", "adjust", "volume"};
          const QString name = QStringLiteral("quick_edit_%1_%2_%3%4.png")
                                   .arg(QLatin1String(names[static_cast<int>(tool)]), core::brandName(brand),
                                        width > 820 ? QStringLiteral("docked") : QStringLiteral("full"),
                                        rtl ? QStringLiteral("_rtl") : QString());
          EXPECT_TRUE(page_->grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
          delete overlay;
        }
      }
    }
  }
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio::quick_edit
