// The quick download sheet in a real window: what it lists for real yt-dlp output, a keyboard-only
// pass that returns the configuration the user chose, the free space warning, the focus chain of
// the hidden tab, nothing after a close, and screenshots.

#include "features/download_views/options/quick_download_sheet.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/download_views/options/audio_track_row.h"
#include "features/download_views/options/choice_controls.h"
#include "features/download_views/options/config_preferences_panel.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/options/quick_download_sheet_model.h"
#include "features/download_views/options/quick_download_sheet_parts.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/downloads/public/domain/services/format_selector_service.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/track_fixtures.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <sys/stat.h>

#include <QCoro/QCoroTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// A destination whose load and commit wait until the test lets them go.
class SheetGatedDestination final : public SharedDownloadDestination {
 public:
  // What a load answers. It is read after the wait, so a test may still change it while the load
  // is held.
  QString folder;
  // Both gates are polled every 5 ms. After opening one, a test has to run the event loop a little
  // before the waiting call goes on.
  bool holdLoad = false;
  bool holdCommit = false;
  // Counted on entry, before the wait. A count of 1 with the gate closed tells a test that the
  // call is under way and held.
  int loads = 0;
  int commits = 0;

  QCoro::Task<core::Result<QString>> load() override;
  QCoro::Task<core::Result<void>> commit(QString target) override;
};

// Reads members of this object after each pause, so the destination has to outlive any sheet that
// is still loading from it.
QCoro::Task<core::Result<QString>> SheetGatedDestination::load() {
  ++loads;
  while (holdLoad) co_await QCoro::sleepFor(5ms);
  co_return core::Result<QString>::success(folder);
}

// Takes the folder by value, so the coroutine keeps its own copy across the wait. The answer comes
// from the real writability check, which is why tests create the folder they commit.
QCoro::Task<core::Result<void>> SheetGatedDestination::commit(QString target) {
  ++commits;
  while (holdCommit) co_await QCoro::sleepFor(5ms);
  co_return SettingsDownloadDestination::checkWritableNow(target);
}

// The label also goes into the URL, as in ytdlp:raw:720p, which keeps qualities with different
// labels distinct. Without a size the quality stays one of unknown length.
downloads::Quality sheetQuality(const QString& label, downloads::MediaType type, std::optional<qint64> size = std::nullopt) {
  downloads::Quality q;
  q.qualityText = label;
  q.mediaType = type;
  q.filesizeBytes = size;
  q.encryptedUrl = QStringLiteral("ytdlp:raw:") + label;
  return q;
}

// Builds a window with real preferences, presets and theme around the sheet. Tests adjust the
// services, open a sheet, act on it and then wait for `done_` before they read `result_`. The
// services hold plain pointers to the presets and the destination, so both have to live as long as
// a sheet uses them.
class QuickDownloadSheetTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // Comes first because the preferences file and the download folder below are placed in the
    // temporary folder.
    TempDirTest::SetUp();
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // A failed open throws here and fails the test at its cause, before anything uses the store.
    store_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    settings::FormatPresetExtended preset;
    preset.maxResolution = 0;
    presets_ = settings::ActivePresetController::transient(preset, store_, true);
    downloads_ = tempDir().filePath(QStringLiteral("downloads"));
    // The folder has to exist before it is handed out as the current destination.
    QDir().mkpath(downloads_);
    destination_.folder = downloads_;
    services_.settings.downloadPath = downloads_;
    services_.settings.maxResolution = 0;
    services_.presets = presets_.get();
    services_.destination = &destination_;
    // Fixed to true so that what the sheet offers does not depend on whether the machine has
    // ffmpeg.
    services_.ffmpegAvailable = true;
    context_ = std::make_unique<QWidget>();
    context_->resize(900, 1000);
    context_->show();
    // Focus and key events need a window on screen. A failure here also keeps the test body from
    // running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(context_.get()));
  }

  void TearDown() override {
    // A sheet left open by a failed test is a child of this window and goes with it, while the
    // presets, the destination and the services still exist. A test that has already reset the
    // window loses nothing by the second reset.
    context_.reset();
    // Direction, language, theme and focus mode belong to the whole process. They are restored
    // here and not at the end of a test, because a failed ASSERT leaves the test body early.
    qApp->setLayoutDirection(Qt::LeftToRight);
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    controls::FocusVisible::instance().setKeyboard(true);
  }

  // Opens the sheet through its awaited entry; the outcome lands in `result_`.
  QuickDownloadSheet* open(QuickDownloadSheetRequest request) {
    // A test may open several sheets in turn, so the outcome of the previous one is cleared first.
    done_ = false;
    result_.reset();
    // Everything the coroutine needs is passed as a parameter, and parameters are copied into its
    // frame. Captures would live in the lambda object, which is gone when this method returns
    // while the sheet is still open.
    auto run = [](QuickDownloadSheetTest* test, QWidget* context, QuickDownloadSheetRequest r,
                  QuickDownloadSheetServices s) -> QCoro::Task<> {
      // Resumes when the sheet has closed. The result is stored before the flag, so whoever sees
      // `done_` set can read `result_`.
      std::optional<downloads::DownloadConfig> config = co_await QuickDownloadSheet::show(context, std::move(r), std::move(s));
      test->result_ = std::move(config);
      test->done_ = true;
    };
    // A QCoro task starts at once and runs to its first suspension, so the sheet already exists
    // when the next line looks for it. The returned task is dropped and the coroutine runs on by
    // itself.
    run(this, context_.get(), std::move(request), services_);
    auto* sheet = context_->findChild<QuickDownloadSheet*>();
    EXPECT_NE(sheet, nullptr);
    if (sheet == nullptr) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet, 20000));
    // Without an active window the application may have no focus widget, and the key helpers send
    // their events to that widget.
    QApplication::setActiveWindow(sheet);
    // Lets queued events be delivered before the test looks at the sheet.
    testing::runFor(30ms);
    return sheet;
  }

  // Records a failure and returns null when no child has both the name and the type. A widget of
  // another type under the same name counts as missing.
  template <typename T = QWidget>
  static T* find(QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }

  // Gives an empty name when nothing has the focus, so comparing it with a widget name simply
  // fails.
  static QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w->objectName() : QString();
  }

  // Sends the key to whatever has the focus, as a keyboard would, so some widget must hold it when
  // this is called.
  static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, modifiers);
  }

  // Looks before it presses, so a widget that is already focused costs no Tab. The last check
  // covers the final press, and the limit ends the search when the name is not in the focus chain.
  static bool tabTo(const QString& name, int limit = 80) {
    for (int i = 0; i < limit; ++i) {
      if (focusName() == name) return true;
      key(Qt::Key_Tab);
    }
    return focusName() == name;
  }

  // Follows the order of the child widgets, not their position on screen. Callers compare whole
  // lists and so check this order too.
  static QStringList rowTitles(QWidget* sheet) {
    QStringList titles;
    for (auto* row : sheet->findChildren<QuickOptionRowWidget*>()) titles.append(row->row().title);
    return titles;
  }

  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<settings::ActivePresetController> presets_;
  SheetGatedDestination destination_;
  QuickDownloadSheetServices services_;
  QString downloads_;
  std::unique_ptr<QWidget> context_;
  // Empty has two meanings: still open, or closed without a download. Read it together with
  // `done_`.
  std::optional<downloads::DownloadConfig> result_;
  bool done_ = false;
};

using SheetJson = nlohmann::ordered_json;

// What yt-dlp itself reported, as sets: duplicates fall together and the values are sorted, so the
// last height is the largest.
struct SheetReported {
  std::set<int> heights;
  std::set<QString> subtitles;
  std::set<QString> audioLanguages;
  std::set<QString> formatIds;
};

// Reads the raw JSON directly and not through the info reader, so that the expected values do not
// come from the code under test.
SheetReported sheetReported(const SheetJson& raw) {
  SheetReported reported;
  // A missing list counts as an empty one and leaves the sets empty.
  for (const SheetJson& format : raw.value("formats", SheetJson::array())) {
    if (format.contains("format_id") && format["format_id"].is_string()) {
      reported.formatIds.insert(QString::fromStdString(format["format_id"].get<std::string>()));
    }
    // Only an explicit "none" marks a format as audio. A format without any vcodec entry counts as
    // video, so its height is expected among the rows.
    const bool video = !(format.contains("vcodec") && format["vcodec"] == "none");
    // The height may be absent or null in the JSON; such a format adds no row.
    if (video && format.contains("height") && format["height"].is_number_integer()) {
      reported.heights.insert(format["height"].get<int>());
    }
    if (!video && format.contains("language") && format["language"].is_string()) {
      reported.audioLanguages.insert(QString::fromStdString(format["language"].get<std::string>()));
    }
  }
  if (raw.contains("subtitles") && raw["subtitles"].is_object()) {
    // The keys of the object are the language codes; the values with the files are not needed.
    for (const auto& entry : raw["subtitles"].items()) reported.subtitles.insert(QString::fromStdString(entry.key()));
  }
  return reported;
}

// Returns nothing when ffprobe cannot be started, takes longer than 30 seconds or prints no
// number.
std::optional<downloads::Duration> sheetProbeDuration(const QString& url) {
  QProcess probe;
  // These options leave a bare number of seconds on the output, without section or key names. The
  // line break after it is trimmed before the conversion.
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("format=duration"), QStringLiteral("-of"),
                                          QStringLiteral("csv=p=0"), url});
  if (!probe.waitForFinished(30000)) return std::nullopt;
  bool ok = false;
  const double seconds = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  // Goes through floating-point seconds and then cuts to the unit of Duration, so the fraction is
  // kept as far as that unit can hold it.
  return std::chrono::duration_cast<downloads::Duration>(std::chrono::duration<double>(seconds));
}

TEST_F(QuickDownloadSheetTest, RealYtDlpOutputListedAndAKeyboardOnlyPassReturnsEveryChoice) {
  const testing::TrackFixtures& fixtures = testing::TrackFixtures::shared();
  ASSERT_TRUE(fixtures.ok()) << fixtures.error;
  // Serves the fixture folder to both yt-dlp and ffprobe, so it has to stay alive for the whole
  // test.
  testing::LoopbackHttpServer server(fixtures.folder);
  const QString url = server.url(fixtures.hlsMasterPath);
  std::string error;
  const QByteArray json = testing::ytDlpDescribe(url, &error);
  ASSERT_FALSE(json.isEmpty()) << error;
  const SheetJson raw = SheetJson::parse(json.toStdString());
  const SheetReported reported = sheetReported(raw);
  // The same bytes are read twice, here by the app's reader and above by the plain helper. The
  // checks below compare the two.
  downloads::VideoInfo info = engines::YtDlpInfoReader::read(json, url).dataOrThrow();
  // yt-dlp does not open the media playlists of a master, so it gives no duration; ffprobe reads
  // the same master for the time range.
  if (!info.duration) info.duration = sheetProbeDuration(url);

  QuickDownloadSheetRequest request;
  request.info = info;
  // With an unknown platform the source badge stays hidden, which is checked further down.
  request.platform = core::VideoPlatform::unknown;
  QuickDownloadSheet* sheet = open(request);
  ASSERT_NE(sheet, nullptr);

  // Exactly the heights yt-dlp reported, highest first, after "best available".
  QStringList expectedRows{l10n::translate(QStringLiteral("configDialog.bestAvailable"))};
  // Walks the sorted set backwards to get the highest height first.
  for (auto it = reported.heights.rbegin(); it != reported.heights.rend(); ++it) {
    expectedRows.append(QString::number(*it) + QLatin1Char('p'));
  }
  EXPECT_EQ(rowTitles(sheet), expectedRows);
  EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("quick-download-source-platform"))->isVisible(), false);

  // The advanced tab's audio tracks are the ones reported.
  std::set<QString> tracks;
  // Compared as sets, because only the codes matter here and not their order.
  for (const downloads::AudioTrack& track : sheet->panel()->inputs().videoInfo.availableAudioTracks) tracks.insert(track.code);
  EXPECT_EQ(tracks, reported.audioLanguages);
  auto* audioField = sheet->panel()->findChild<QComboBox*>();
  ASSERT_NE(audioField, nullptr);

  // Keyboard only from the first tab.
  controls::FocusVisible::instance().setKeyboard(true);
  find(sheet, QStringLiteral("quick-download-tab-basic"))->setFocus(Qt::TabFocusReason);
  QStringList order;
  // Stops at the Download button, which is therefore missing from the expected order. That order
  // holds nine fixed names and one for each height, so twelve steps are enough for up to three
  // heights.
  for (int i = 0; i < 12 && focusName() != QStringLiteral("quick-download-confirm"); ++i) {
    order.append(focusName());
    QWidget* focused = QApplication::focusWidget();
    // Checked at each stop and not just at the end, so a stray stop inside the hidden panel is
    // reported where it happens.
    EXPECT_FALSE(sheet->panel()->isAncestorOf(focused)) << "the hidden tab takes no focus";
    key(Qt::Key_Tab);
  }
  QStringList expectedOrder{QStringLiteral("quick-download-tab-basic"), QStringLiteral("quick-download-tab-advanced"),
                            QStringLiteral("quick-download-mode-video"), QStringLiteral("quick-download-mode-audio")};
  // The quality rows take focus one by one, in the order they are listed, under names ending in
  // their titles.
  for (const QString& title : expectedRows) expectedOrder.append(QStringLiteral("quick-download-quality-") + title);
  expectedOrder << QStringLiteral("quick-download-format-menu") << QStringLiteral("quick-download-change-folder")
                << QStringLiteral("quick-download-remember-choice") << QStringLiteral("quick-download-cancel");
  EXPECT_EQ(order.join(u' ').toStdString(), expectedOrder.join(u' ').toStdString());

  // The height: the highest one the ladder has.
  const int chosenHeight = *reported.heights.rbegin();
  // The height comes from the fixture's own output, so the test keeps working when the clip's
  // ladder changes.
  const QString heightRow = QStringLiteral("quick-download-quality-%1p").arg(chosenHeight);
  ASSERT_TRUE(tabTo(heightRow));
  EXPECT_TRUE(find<AccessibleTapTarget>(sheet, heightRow)->showFocusHighlight());
  // Space chooses a row, and both Space and Enter switch the segments below. Different keys are
  // pressed on purpose so that more than one way of activating is covered.
  key(Qt::Key_Space);
  EXPECT_EQ(sheet->state().selectedHeight, chosenHeight);
  // Choosing updates the rows. If that lost the focus, the next Tab would start from somewhere
  // else.
  EXPECT_EQ(focusName(), heightRow) << "the focus stays on the chosen row";

  // Audio and back: the height is kept.
  ASSERT_TRUE(tabTo(QStringLiteral("quick-download-mode-audio")));
  key(Qt::Key_Enter);
  EXPECT_EQ(sheet->state().mode, QuickDownloadMode::audio);
  EXPECT_TRUE(rowTitles(sheet).contains(QStringLiteral("128 kbps")));
  // Video and audio are neighbours in the focus chain, so one step back from audio has to land on
  // video.
  key(Qt::Key_Backtab);
  ASSERT_EQ(focusName(), QStringLiteral("quick-download-mode-video"));
  key(Qt::Key_Space);
  EXPECT_EQ(sheet->state().mode, QuickDownloadMode::video);
  EXPECT_EQ(sheet->state().selectedHeight, chosenHeight);

  // The advanced tab: its page shows, the basic one leaves the focus chain.
  ASSERT_TRUE(tabTo(QStringLiteral("quick-download-tab-advanced")));
  key(Qt::Key_Space);
  EXPECT_TRUE(sheet->isAdvancedTab());
  EXPECT_FALSE(find(sheet, QStringLiteral("quick-download-basic-page"))->isVisible());

  // A time range inside the clip.
  ASSERT_TRUE(info.duration);
  // Cut to whole seconds. The range typed below runs from 0:01 to 0:02, and three seconds or more
  // leave room for it inside the clip.
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(*info.duration).count();
  ASSERT_GE(seconds, 3) << "the fixture clip is long enough for a range";
  ASSERT_TRUE(tabTo(QStringLiteral("config-section-time-range-toggle")));
  key(Qt::Key_Space);
  ASSERT_TRUE(tabTo(QStringLiteral("config-time-start")));
  // Selects what the field already holds, so that the typed time replaces it and is not added to
  // it.
  key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("0:01"));
  key(Qt::Key_Tab);
  ASSERT_EQ(focusName(), QStringLiteral("config-time-end"));
  key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("0:02"));

  // A subtitle track.
  ASSERT_TRUE(tabTo(QStringLiteral("config-section-subtitles-toggle")));
  // Space toggles. It is pressed only when subtitles are still off, otherwise it would switch them
  // off again.
  if (!sheet->panel()->state().subtitlesEnabled) key(Qt::Key_Space);
  // Exactly the subtitle tracks yt-dlp reported.
  std::set<QString> chips;
  for (auto* shown : sheet->panel()->findChildren<SelectableChip*>()) {
    if (shown->objectName().startsWith(QStringLiteral("config-subtitle-manual-"))) {
      // Cuts the fixed prefix from the name and keeps the language code, the same form yt-dlp uses
      // for its keys.
      chips.insert(shown->objectName().mid(QStringLiteral("config-subtitle-manual-").size()));
    }
  }
  EXPECT_EQ(chips, reported.subtitles);
  // Takes the first code in sorted order, so the fixture has to offer at least one subtitle track.
  const QString chip = QStringLiteral("config-subtitle-manual-") + *reported.subtitles.begin();
  ASSERT_TRUE(tabTo(chip));
  // A language may already be chosen through the settings, and pressing then would remove it.
  if (!sheet->panel()->state().subtitlesLanguages.contains(*reported.subtitles.begin())) key(Qt::Key_Space);

  // Enter on Download.
  ASSERT_TRUE(tabTo(QStringLiteral("quick-download-confirm")));
  key(Qt::Key_Return);
  // Download finishes asynchronously, so the result is awaited and not read straight after the key
  // press.
  ASSERT_TRUE(testing::runUntil([this] { return done_; }, 10s));
  ASSERT_TRUE(result_);
  const downloads::DownloadConfig& config = *result_;
  ASSERT_EQ(config.selectedQualities.size(), 1);
  const downloads::Quality& quality = config.selectedQualities.first();
  // Compares the parsed height and not the label, since a label can carry more than the height, as
  // "1080p60" does.
  EXPECT_EQ(downloads::QualityResolutionParser::parseHeight(quality.qualityText), chosenHeight);
  // The configuration must hand on an entry from the source's list with all its fields, not one
  // assembled from the chosen height.
  EXPECT_TRUE(info.availableQualities.contains(quality)) << "a quality yt-dlp listed";
  // The height also travels separately as a target, next to the concrete quality.
  ASSERT_TRUE(config.qualityTarget);
  EXPECT_EQ(config.qualityTarget->targetHeight, chosenHeight);
  EXPECT_EQ(config.sectionStartTime, std::chrono::seconds(1));
  EXPECT_EQ(config.sectionEndTime, std::chrono::seconds(2));
  EXPECT_EQ(config.extras.subtitlesEnabled, true);
  // Absent when it equals the settings' own list.
  EXPECT_EQ(config.extras.subtitlesLanguages.value_or(services_.settings.extras.subtitlesLanguages),
            QStringList{*reported.subtitles.begin()});
  // No audio language was chosen in this pass, yet the configuration names one, and it must be a
  // language the source has.
  ASSERT_TRUE(config.audioLanguage);
  EXPECT_TRUE(reported.audioLanguages.count(*config.audioLanguage)) << config.audioLanguage->toStdString();
}

// A source with awkward values: the title holds markup and the override U+202E, the duration has
// 400 microseconds beyond a full millisecond, and one label has a frame rate behind its height.
// The three sizes are known and differ, so size estimates can be told apart.
downloads::VideoInfo sheetLongInfo() {
  downloads::VideoInfo info;
  info.url = QStringLiteral("https://example.com/watch?v=1");
  info.title = QStringLiteral("A <b>talk</b> \u202Eabout rivers");
  info.duration = std::chrono::microseconds(200'000'400);
  info.availableQualities = {sheetQuality(QStringLiteral("1080p60"), downloads::MediaType::video, 900'000'000),
                             sheetQuality(QStringLiteral("720p"), downloads::MediaType::video, 400'000'000),
                             sheetQuality(QStringLiteral("360p"), downloads::MediaType::video, 90'000'000)};
  return info;
}

TEST_F(QuickDownloadSheetTest, FreeSpaceBelowTheMp3EstimateWarnsAndKeepsDownloadEnabled) {
  // One million bytes is less than the mp3 estimate and less than any of the three videos, so
  // every known size in this test gives a warning.
  services_.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return 1'000'000; };
  QuickDownloadSheetRequest request;
  request.info = sheetLongInfo();
  QuickDownloadSheet* sheet = open(request);
  ASSERT_NE(sheet, nullptr);
  // The free space arrives after the sheet is shown. Until then it is unknown, and an unknown
  // amount does not warn.
  ASSERT_TRUE(testing::runUntil([sheet] { return sheet->freeBytes().has_value(); }, 5s));
  sheet->selectMode(QuickDownloadMode::audio);
  sheet->selectAudioQuality(settings::AudioQualityChoice{settings::AudioQualityIntent::explicitBitrate, 192});

  // 192 kbps over 200.0004 s: 4 800 000 bytes.
  EXPECT_EQ(QuickDownloadSheetModel::sizeEstimate(sheet->state(), request.info), 4'800'000);
  auto* line = find<QLabel>(sheet, QStringLiteral("quick-download-space-line"));
  EXPECT_TRUE(line->isVisible());
  // The warning state is kept as a property on the label, so it can be checked without regard to
  // colours or wording.
  EXPECT_TRUE(line->property("spaceShort").toBool());
  // The tooltip is checked because the visible text may be cut to the width of the line.
  EXPECT_TRUE(line->toolTip().contains(l10n::translate(QStringLiteral("configDialog.notEnoughSpace"))));
  EXPECT_TRUE(line->toolTip().contains(QStringLiteral("4.58 MB")));
  EXPECT_TRUE(find(sheet, QStringLiteral("quick-download-confirm"))->isEnabled());
  // The "1080p60" label still counts as 1080.
  sheet->selectMode(QuickDownloadMode::video);
  // The first row is the best pick and is skipped; the remaining ones are the heights.
  EXPECT_EQ(rowTitles(sheet).mid(1), (QStringList{QStringLiteral("1080p"), QStringLiteral("720p"), QStringLiteral("360p")}));

  // A 90 MB height warns too; best available has no estimate and no warning.
  sheet->selectVideoHeight(360);
  EXPECT_TRUE(line->property("spaceShort").toBool());
  // No height stands for the best pick, whose size is not estimated here, so the warning
  // disappears although the free space is unchanged.
  sheet->selectVideoHeight(std::nullopt);
  EXPECT_FALSE(line->property("spaceShort").toBool());
  EXPECT_TRUE(find(sheet, QStringLiteral("quick-download-confirm"))->isEnabled());
  sheet->reject();
  ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
  // Closing without Download yields an empty result, not a configuration with defaults.
  EXPECT_FALSE(result_);
}

// A preset whose save location is the vault: the sheet names the vault as the destination,
// measures the free space where the app keeps it, and Download hands the marker on to the start.
// Pictured in every brand, light and dark, left to right and in Arabic.
TEST_F(QuickDownloadSheetTest, AVaultPresetShowsTheVaultAsTheDestinationAndHandsItsMarkerOn) {
  const QDir dir(testing::screenshotDirectory());
  ASSERT_TRUE(dir.mkpath(QStringLiteral("download_options")));
  // Shared between the test and the copies of the service that `open` makes, so the test sees the
  // paths measured by the sheet.
  auto measured = std::make_shared<QStringList>();
  services_.freeSpace = [measured](QString path) -> QCoro::Task<std::optional<qint64>> {
    measured->append(path);
    co_return 3'000'000'000;
  };
  // Copies the current preset and changes the save location alone, so any difference in the sheet
  // comes from the vault.
  settings::FormatPresetExtended preset = presets_->state().currentConfig;
  preset.saveLocation = QStringLiteral("vault://downloads");
  // Four brands, two themes and two directions make sixteen sheets, opened one after another.
  for (const core::Brand brand :
       {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const bool arabic : {false, true}) {
        // Names the combination in every failure message, since the checks are the same in all
        // sixteen rounds.
        SCOPED_TRACE(core::brandName(brand).toStdString() + (dark ? " dark" : " light") + (arabic ? " ar" : " ltr"));
        // Theme, language and direction are set before the sheet is built, so it is created with
        // them.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(arabic ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
        // Forgets the path of the previous round; the list must hold exactly one entry after this
        // sheet has measured.
        measured->clear();
        QuickDownloadSheetRequest request;
        request.info = sheetLongInfo();
        // Passed as an override for this request, so the preset controller itself is not changed
        // and the rounds do not affect one another.
        request.presetOverride = preset;
        QuickDownloadSheet* sheet = open(request);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(testing::runUntil([sheet] { return sheet->freeBytes().has_value(); }, 5s));
        // The marker is not a folder on disk. Passing it on as a path would measure nothing
        // useful, so the app's data folder must be the one measured, and just once.
        EXPECT_EQ(*measured, QStringList{QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)});
        auto* path = find<QuickElidedLabel>(sheet, QStringLiteral("quick-download-save-path"));
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->fullText(), l10n::translate(QStringLiteral("vault.contentsTitle")));
        EXPECT_FALSE(path->fullText().contains(QStringLiteral("vault://")));
        // Gives layout and painting time to settle before positions are compared and the picture
        // is taken.
        testing::runFor(300ms);
        // Every title shows whole, the selected one drawn bold among them; the folder glyph sits
        // level with the one line of the path beside it.
        for (QuickOptionRowWidget* row : sheet->findChildren<QuickOptionRowWidget*>()) {
          // The drawn title differs from the full one as soon as it is shortened. This covers bold
          // text and the longer or shorter wording of the other language.
          if (row->isVisible()) EXPECT_EQ(row->drawnTitle().toStdString(), row->row().title.toStdString());
        }
        QWidget* glyph = find(sheet, QStringLiteral("quick-download-save-icon"));
        ASSERT_NE(glyph, nullptr);
        // One pixel of difference is allowed, as centres are rounded to whole pixels when heights
        // are odd and even.
        EXPECT_LE(std::abs(glyph->geometry().center().y() - path->geometry().center().y()), 1)
            << glyph->geometry().center().y() << " against " << path->geometry().center().y();
        const QString name = QStringLiteral("download_options/quick-sheet-vault-%1-%2-%3.png")
                                 .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      arabic ? QStringLiteral("ar") : QStringLiteral("ltr"));
        EXPECT_TRUE(sheet->grab().save(dir.filePath(name))) << name.toStdString();
        find<QPushButton>(sheet, QStringLiteral("quick-download-confirm"))->click();
        ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
        ASSERT_TRUE(result_);
        // The marker comes out unchanged, although the sheet showed a translated name and measured
        // a real folder.
        EXPECT_EQ(result_->savePathOverride, QStringLiteral("vault://downloads"));
      }
    }
  }
}

// The header's picture comes from outside: a FIFO behind its name is never opened on the UI
// thread (the sheet opens at once) and the film placeholder stands in for it.
TEST_F(QuickDownloadSheetTest, AThumbnailThatIsAFifoNeitherHangsTheSheetNorShows) {
  // Has the name of an ordinary picture. Opening a FIFO for reading blocks until some process
  // opens it for writing, and none does here, so a plain open would hang.
  const QString fifo = QDir(downloads_).filePath(QStringLiteral("thumb.jpg"));
  // The name is encoded the way the file system expects it, since mkfifo takes raw bytes and not a
  // QString.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QuickDownloadSheetRequest request;
  request.info = sheetLongInfo();
  request.info.thumbnail = fifo;
  QuickDownloadSheet* sheet = open(request);
  ASSERT_NE(sheet, nullptr);
  auto* picture = find<controls::AppCachedImage>(sheet, QStringLiteral("quick-download-source-thumbnail"));
  // The fallback state is reached asynchronously, while the event loop keeps running; a blocked UI
  // thread would stop the test here.
  ASSERT_TRUE(testing::runUntil([picture] { return picture->state() == controls::AppCachedImage::State::fallback; }, 5s));
  EXPECT_NE(picture->fallbackWidget(), nullptr);
  sheet->reject();
  ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
}

TEST_F(QuickDownloadSheetTest, RowsTabsAndSegmentsAnnounceTheirRolesAndStates) {
  QuickDownloadSheetRequest request;
  request.info = sheetLongInfo();
  // A count above zero makes this a batch: the banner appears with the number and the row for
  // remembering the choice goes away.
  request.remainingCount = 3;
  request.platform = core::VideoPlatform::youtube;
  QuickDownloadSheet* sheet = open(request);
  ASSERT_NE(sheet, nullptr);
  auto* banner = find<QLabel>(sheet, QStringLiteral("quick-download-batch-banner"));
  EXPECT_TRUE(banner->isVisible());
  EXPECT_TRUE(banner->text().contains(QStringLiteral("3")));
  EXPECT_FALSE(find(sheet, QStringLiteral("quick-download-remember-choice"))->isVisible()) << "batch: no remember row";
  EXPECT_TRUE(find(sheet, QStringLiteral("quick-download-source-platform"))->isVisible());
  // Titles are plain text: markup shows as typed, direction controls are dropped.
  auto* title = find<QLabel>(sheet, QStringLiteral("quick-download-source-title"));
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  // U+202E would turn the rest of the title around, and with it any text drawn on the same line.
  EXPECT_FALSE(title->text().contains(QChar(0x202E)));

  auto* row = find<QuickOptionRowWidget>(sheet, QStringLiteral("quick-download-quality-720p"));
  // Qt owns and caches the interface, so it is not deleted here. It reads the widget live, which
  // lets the same pointer show the new state after the click.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row);
  ASSERT_NE(a, nullptr);
  // The rows exclude one another, so they are announced as radio buttons and carry a checked
  // state.
  EXPECT_EQ(a->role(), QAccessible::RadioButton);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("720p"));
  EXPECT_FALSE(a->state().checked);
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(sheet->state().selectedHeight, 720);
  EXPECT_TRUE(a->state().checked);
  // The spoken value joins what the eye sees on the right: the tag for 720, then the size from the
  // 400 000 000 bytes of that quality.
  EXPECT_EQ(row->row().value(), QStringLiteral("HD, ") + QuickDownloadSheetModel::byteCount(400'000'000));

  // Tabs: the hidden page takes no space; the already shown tab does nothing.
  auto* advanced = find<QuickSegment>(sheet, QStringLiteral("quick-download-tab-advanced"));
  EXPECT_FALSE(advanced->isCurrent());
  QTest::mouseClick(advanced, Qt::LeftButton);
  EXPECT_TRUE(sheet->isAdvancedTab());
  EXPECT_FALSE(find(sheet, QStringLiteral("quick-download-basic-page"))->isVisible());
  // A second click must neither switch back nor change anything: the tabs select and do not
  // toggle.
  QTest::mouseClick(advanced, Qt::LeftButton);
  EXPECT_TRUE(sheet->isAdvancedTab());

  // A device from the format menu hides the panel's format section and sets mp4.
  sheet->chooseFormat(QStringLiteral("platform:ios"));
  // The device decides the container, so the panel has no separate format to offer while one is
  // set.
  EXPECT_EQ(sheet->state().videoFormat, settings::ContainerFormatPreference::mp4);
  EXPECT_FALSE(sheet->panel()->inputs().showFormatSection);
  // Compares the first three letters, since the button's text may go on after the device name.
  EXPECT_EQ(find<QPushButton>(sheet, QStringLiteral("quick-download-format-menu"))->text().left(3), QStringLiteral("iOS"));
  sheet->chooseFormat(QStringLiteral("mkv"));
  // A plain container replaces the device: the target is cleared and the panel's own format
  // section returns.
  EXPECT_FALSE(sheet->state().videoPlaybackTarget);
  EXPECT_EQ(sheet->state().videoFormat, settings::ContainerFormatPreference::mkv);
  EXPECT_TRUE(sheet->panel()->inputs().showFormatSection);
  sheet->reject();
  ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
}

TEST_F(QuickDownloadSheetTest, NothingArrivesAfterTheSheetClosedWhileItsDestinationOrCommitWaited) {
  // Pelmor: Download waits for the shared destination; the sheet closes while it loads.
  services_.destinationFirst = true;
  // Closed before the sheet opens, because loading begins with the sheet and an open gate would
  // let it finish at once.
  destination_.holdLoad = true;
  QuickDownloadSheetRequest request;
  request.info = sheetLongInfo();
  QuickDownloadSheet* sheet = open(request);
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(find(sheet, QStringLiteral("quick-download-confirm"))->isEnabled());
  EXPECT_EQ(find<QLabel>(sheet, QStringLiteral("quick-download-save-path"))->text(),
            l10n::translate(QStringLiteral("common.loading")));
  // Makes sure the load has begun and hangs. Otherwise the sheet could close before there was an
  // answer to come late.
  ASSERT_TRUE(testing::runUntil([this] { return destination_.loads == 1; }, 5s));
  // Becomes null when the sheet is destroyed, so the check below needs no access to the deleted
  // object.
  QPointer<QuickDownloadSheet> watched(sheet);
  sheet->reject();
  ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
  EXPECT_FALSE(result_);
  destination_.holdLoad = false;
  // Ten times the 5 ms of the gate's polling, enough for the held load to wake, deliver its answer
  // and find nobody waiting.
  testing::runFor(50ms);
  EXPECT_FALSE(watched) << "the sheet is gone; the late answer touched nothing";

  // A commit under way: Cancel and close are disabled; the window goes away; nothing arrives and
  // the preset keeps its value.
  destination_.holdCommit = true;
  // Taken before the second sheet opens, as the reference for the comparison at the end.
  const settings::ActivePresetState before = presets_->state();
  // `open` takes the request by value, so the same one can be used again.
  sheet = open(request);
  ASSERT_NE(sheet, nullptr);
  // Download is not available until the destination has loaded, so confirming earlier would not
  // reach the commit.
  ASSERT_TRUE(testing::runUntil([sheet] { return sheet->state().destinationReady; }, 5s));
  const QString picked = tempDir().filePath(QStringLiteral("picked"));
  // Created for real because the commit checks that the folder can be written to.
  QDir().mkpath(picked);
  // Puts a new folder into the state without a file dialog. This change of destination is what
  // Download then has to commit.
  QuickDownloadSelection::applyPickedFolder(const_cast<QuickDownloadSheetState&>(sheet->state()), picked);
  // With this set, a finished download could change the preset. It makes the final comparison
  // meaningful: the preset stays as it was because the commit did not get to finish in time.
  sheet->setRememberChoice(true);
  sheet->confirmDownload();
  ASSERT_TRUE(testing::runUntil([this] { return destination_.commits == 1; }, 5s));
  EXPECT_TRUE(sheet->state().committingDestination);
  EXPECT_FALSE(find(sheet, QStringLiteral("quick-download-cancel"))->isEnabled());
  EXPECT_FALSE(find(sheet, QStringLiteral("quick-download-confirm"))->isEnabled());
  // Escape is another way to close a dialog, beside the disabled buttons, and has to be held back
  // in the same way.
  key(Qt::Key_Escape);
  EXPECT_TRUE(sheet->isVisible()) << "Escape waits for the commit";
  context_.reset();  // the window closes with its sheet
  // The awaited call also ends when the sheet is destroyed with its window, and then gives no
  // configuration; the caller is not left waiting.
  ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
  EXPECT_FALSE(result_);
  // Released after the window is gone, so the commit's success arrives with no sheet left to take
  // it.
  destination_.holdCommit = false;
  testing::runFor(50ms);
  EXPECT_EQ(presets_->state(), before);
}

TEST_F(QuickDownloadSheetTest, ScreenshotsOfBothTabsLightDarkLeftToRightAndArabic) {
  const QDir dir(testing::screenshotDirectory());
  ASSERT_TRUE(dir.mkpath(QStringLiteral("download_options")));
  // Three million bytes are fewer than the 400 000 000 of the 720p choice below, so the pictures
  // show the space line with its warning.
  services_.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return 3'000'000; };
  downloads::VideoInfo info = sheetLongInfo();
  // The subtitle and audio tracks give the advanced tab something to show.
  info.availableSubtitles = {downloads::SubtitleTrackInfo{QStringLiteral("en"), QStringLiteral("English"), false},
                             downloads::SubtitleTrackInfo{QStringLiteral("de"), QStringLiteral("Deutsch"), false}};
  info.availableAudioTracks = {downloads::AudioTrack{QStringLiteral("en"), true, {}}, downloads::AudioTrack{QStringLiteral("de"), false, {}}};
  // Four sheets, each pictured on both tabs, make eight files.
  for (const bool dark : {false, true}) {
    for (const bool arabic : {false, true}) {
      theme::AppTheme::apply(
          dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu), false);
      l10n::LocalizationLayer::instance().loadLanguage(arabic ? QStringLiteral("ar") : QStringLiteral("en"));
      qApp->setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
      QuickDownloadSheetRequest request;
      request.info = info;
      request.platform = core::VideoPlatform::youtube;
      QuickDownloadSheet* sheet = open(request);
      ASSERT_NE(sheet, nullptr);
      ASSERT_TRUE(testing::runUntil([sheet] { return sheet->freeBytes().has_value(); }, 5s));
      // Selects the row that also takes the keyboard focus, so one picture shows the selected and
      // the focused look together.
      sheet->selectVideoHeight(720);
      // The focus highlight is drawn in keyboard mode, so the mode is switched on before the row
      // takes the focus.
      controls::FocusVisible::instance().setKeyboard(true);
      find(sheet, QStringLiteral("quick-download-quality-720p"))->setFocus(Qt::TabFocusReason);
      for (const bool advanced : {false, true}) {
        sheet->selectOptionsTab(advanced);
        // The tab change needs a moment to settle before the picture is taken.
        testing::runFor(300ms);
        const QString name = QStringLiteral("download_options/quick-sheet-%1-%2-%3.png")
                                 .arg(advanced ? QStringLiteral("advanced") : QStringLiteral("basic"),
                                      dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      arabic ? QStringLiteral("ar") : QStringLiteral("ltr"));
        EXPECT_TRUE(sheet->grab().save(dir.filePath(name))) << name.toStdString();
      }
      // Closed and awaited before the next round, because `open` finds the sheet by its type under
      // one shared window.
      sheet->reject();
      ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
    }
  }
}

// In Arabic the space line keeps each byte count in its own left-to-right run ("48.4 GB", not
// "GB 48.4"), also once it is cut to its width.
TEST_F(QuickDownloadSheetTest, TheSpaceLineKeepsByteCountsInOrderRightToLeft) {
  // 52 000 000 000 / 1 073 741 824 is about 48.43, the 48.4 GB of the example.
  services_.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return 52'000'000'000; };
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("ar"));
  qApp->setLayoutDirection(Qt::RightToLeft);
  QuickDownloadSheetRequest request;
  request.info = sheetLongInfo();
  QuickDownloadSheet* sheet = open(request);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(testing::runUntil([sheet] { return sheet->freeBytes().has_value(); }, 5s));
  // Gives the line time to be laid out and cut to its final width.
  testing::runFor(50ms);
  auto* line = find<QLabel>(sheet, QStringLiteral("quick-download-space-line"));
  ASSERT_NE(line, nullptr);
  // Formatted by the same method as the sheet's text, so the check does not depend on which digits
  // and decimal sign the locale uses.
  const QString free = QuickDownloadSheetModel::byteCount(52'000'000'000);
  // Reads the visible text and not the tooltip: both isolate marks have to survive the shortening,
  // or number and unit would change places.
  EXPECT_TRUE(line->text().contains(QChar(0x2066) + free + QChar(0x2069))) << line->text().toStdString();
  sheet->reject();
  ASSERT_TRUE(testing::runUntil([this] { return done_; }, 5s));
}

}  // namespace
}  // namespace app::download_views
