// What the quick download sheet shows, without a window: sizes, tags, column widths, the audio
// rows a source can deliver and the rows of the lossless formats.

#include "features/download_views/options/quick_download_sheet_model.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/options/quick_download_sheet_parts.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <chrono>

namespace app::download_views {
namespace {

using settings::AudioQualityChoice;
using settings::AudioQualityIntent;

// Starts from default settings and a default preset state, so the outcome depends on the source
// and the count alone. A count above zero, such as 3, opens the state as a batch; the default of 0
// is the single download.
QuickDownloadSheetState sheetModelOpen(const downloads::VideoInfo& info, int remainingCount = 0) {
  settings::ActivePresetState presets;
  return QuickDownloadSelection::initialState({}, presets, std::nullopt, info, remainingCount, false);
}

// A source whose raw m4a audio reaches 128 kbps at most.
downloads::VideoInfo sheetModelM4aSource() {
  // The minute of duration is there for the mp3 estimates: at 192 kbps it gives 192 * 60 000 / 8 =
  // 1 440 000 bytes.
  downloads::VideoInfo info;
  info.duration = std::chrono::seconds(60);
  downloads::Quality audio;
  audio.qualityText = QStringLiteral("m4a 128k");
  audio.mediaType = downloads::MediaType::audio;
  audio.encryptedUrl = QStringLiteral("ytdlp:raw:140");
  audio.isAudioOnly = true;
  audio.acodec = QStringLiteral("mp4a.40.2");
  // This rate is the ceiling the m4a rows are held to. Tests that need a weaker source lower it
  // after the call, for instance to 96.
  audio.tbr = 128.0;
  info.availableQualities = {audio};
  return info;
}

// Keeps the order of the rows, so comparing the result with a list checks their sequence as well
// as their texts.
QStringList sheetModelTitles(const QList<QuickOptionRow>& rows) {
  QStringList titles;
  for (const QuickOptionRow& row : rows) titles.append(row.title);
  return titles;
}

class QuickDownloadSheetModelTest : public ::testing::Test {
 protected:
  // The localization layer is one shared instance and a test here switches it to German, so every
  // test loads English again before it compares texts.
  void SetUp() override { l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")); }
};

TEST_F(QuickDownloadSheetModelTest, ByteCountsAndMp3Estimates) {
  // Units step by 1024: 1536 / 1024 gives 1.50. Values below ten show two decimals and ten
  // megabytes shows one, while plain bytes also show one. 4 800 000 / 1 048 576 is about 4.578 and
  // rounds to 4.58.
  EXPECT_EQ(QuickDownloadSheetModel::byteCount(1536), QStringLiteral("1.50 KB"));
  EXPECT_EQ(QuickDownloadSheetModel::byteCount(10LL * 1024 * 1024), QStringLiteral("10.0 MB"));
  EXPECT_EQ(QuickDownloadSheetModel::byteCount(500), QStringLiteral("500.0 B"));
  EXPECT_EQ(QuickDownloadSheetModel::byteCount(4'800'000), QStringLiteral("4.58 MB"));

  // 200 000 whole milliseconds and 400 microseconds over. Cut to milliseconds, 192 * 200 000 / 8
  // is exactly 4 800 000; with the remainder kept it would come to about 4 800 010.
  const std::optional<downloads::Duration> long_ = std::chrono::microseconds(200'000'400);
  struct Case {
    qint64 kbps;
    std::optional<downloads::Duration> duration;
    const char* format;
    std::optional<qint64> bytes;
  };
  // The format is trimmed and compared without regard to case. At 128 kbps one millisecond is 128
  // / 8 = 16 bytes. Another format, a zero bit rate, and a zero or unknown duration give no
  // estimate at all. The last row, 320 * 10 000 000 000 / 8, needs 64-bit arithmetic throughout.
  const Case cases[] = {
      {192, long_, "mp3", 4'800'000},           // the remainder of a millisecond is dropped
      {192, long_, " MP3 ", 4'800'000},
      {128, std::chrono::microseconds(1'000), "mp3", 16},
      {192, long_, "m4a", std::nullopt},
      {0, long_, "mp3", std::nullopt},
      {192, downloads::Duration(0), "mp3", std::nullopt},
      {192, std::nullopt, "mp3", std::nullopt},
      {320, std::chrono::seconds(10'000'000), "mp3", 400'000'000'000LL},
  };
  for (const Case& c : cases) {
    // Compares optionals, so a row that expects no estimate fails on an estimate of 0 too.
    EXPECT_EQ(QuickDownloadDefaults::estimateMp3Bytes(c.kbps, c.duration, QString::fromLatin1(c.format)), c.bytes)
        << c.kbps << " " << c.format;
  }
}

TEST_F(QuickDownloadSheetModelTest, ByteCountsUseTheLanguagesDecimalSign) {
  struct Case {
    const char* language;
    qint64 bytes;
    QString expected;
  };
  // The digits and the decimal sign follow the locale while the unit stays in Latin letters. Half
  // of 25 GB is 12.5, written with a comma in Russian; Arabic uses its own digits and the
  // separator U+066B.
  const Case cases[] = {
      {"de", 1536, QStringLiteral("1,50 KB")},
      {"de", 10LL * 1024 * 1024, QStringLiteral("10,0 MB")},
      {"de", 4'800'000, QStringLiteral("4,58 MB")},
      {"ru", 25LL * 1024 * 1024 * 1024 / 2, QStringLiteral("12,5 GB")},
      {"ar", 10LL * 1024 * 1024, QStringLiteral("\u0661\u0660\u066B\u0660 MB")},
  };
  // A default-constructed QLocale copies the current default. That default is process-wide, so it
  // is put back after the loop; otherwise later tests would format numbers in Arabic.
  const QLocale before;
  for (const Case& c : cases) {
    QLocale::setDefault(QLocale(QString::fromLatin1(c.language)));
    EXPECT_EQ(QuickDownloadSheetModel::byteCount(c.bytes), c.expected) << c.language;
  }
  QLocale::setDefault(before);
}

TEST_F(QuickDownloadSheetModelTest, HeightTagsAndColumnWidths) {
  // The pair 720 and 719 marks the lower edge: one line less than HD gets no tag.
  const std::pair<int, QString> tags[] = {{4320, QStringLiteral("8K")}, {2160, QStringLiteral("4K")},
                                          {1440, QStringLiteral("2K")}, {1080, l10n::translate(QStringLiteral("settings.resolution1080pDesc"))},
                                          {720, QStringLiteral("HD")},  {719, QString()}};
  for (const auto& [height, tag] : tags) EXPECT_EQ(QuickDownloadSheetModel::heightTag(height), tag) << height;

  // 0.32 of 500 is 160. A trailing text of 100 fits below that and keeps its own width, while one
  // of 400 is cut to 160.
  const int column = QuickOptionRowWidget::trailingColumn(500, 100);
  EXPECT_EQ(column, 100);
  EXPECT_EQ(QuickOptionRowWidget::titleLimit(500, column, true, true), 500 - 60 - 112 - 92);
  EXPECT_EQ(QuickOptionRowWidget::trailingColumn(500, 400), 160) << "at most 0.32 of the row";
  // 38 is 0.32 of 120 in whole pixels. The deductions of 60 and 92 alone exceed a row of 120, so
  // the lower bound decides the width.
  EXPECT_EQ(QuickOptionRowWidget::titleLimit(120, 38, true, true), 48) << "never below 48";
}

TEST_F(QuickDownloadSheetModelTest, AudioRowsNeverPromiseMoreThanTheSourceDelivers) {
  const downloads::VideoInfo info = sheetModelM4aSource();
  QuickDownloadSheetState state = sheetModelOpen(info);
  state.mode = QuickDownloadMode::audio;
  state.audioFormat = QStringLiteral("m4a");
  // Asks for twice what the source has. The effective quality drops to 128 but keeps the explicit
  // intent, and the state itself still holds 256.
  state.audioQuality = AudioQualityChoice{AudioQualityIntent::explicitBitrate, 256};
  EXPECT_EQ(QuickDownloadSheetModel::effectiveAudioQuality(state, info),
            (AudioQualityChoice{AudioQualityIntent::explicitBitrate, 128}));
  const QList<QuickOptionRow> rows = QuickDownloadSheetModel::qualityRows(state, info);
  // Rates above the source's 128, such as 256, are left out. Below the two general rows the bit
  // rates run from high to low.
  EXPECT_EQ(sheetModelTitles(rows),
            (QStringList{l10n::translate(QStringLiteral("configDialog.bestAvailable")),
                         l10n::translate(QStringLiteral("home.advancedDefaults.automatic")), QStringLiteral("128 kbps"),
                         QStringLiteral("96 kbps"), QStringLiteral("64 kbps"), QStringLiteral("48 kbps"),
                         QStringLiteral("32 kbps")}));
  ASSERT_EQ(rows.size(), 7);
  // The mark follows the effective quality: the state says 256, which has no row, so 128 is the
  // selected one.
  EXPECT_TRUE(rows[2].selected);
  EXPECT_TRUE(rows[2].trailing.isEmpty()) << "estimates are for mp3 only";

  // A batch does not consult the source.
  QuickDownloadSheetState batch = sheetModelOpen(info, 3);
  batch.mode = QuickDownloadMode::audio;
  batch.audioFormat = QStringLiteral("m4a");
  batch.audioQuality = AudioQualityChoice{AudioQualityIntent::explicitBitrate, 256};
  // False here means an empty optional. Without a native limit nothing is filtered, which is why
  // the 256 row that was missing above is back.
  EXPECT_FALSE(QuickDownloadSheetModel::nativeAudioKbps(batch, info));
  EXPECT_TRUE(sheetModelTitles(QuickDownloadSheetModel::qualityRows(batch, info)).contains(QStringLiteral("256 kbps")));

  // mp3 rows carry their estimate.
  state.audioFormat = QStringLiteral("mp3");
  // The limit of 128 binds m4a but not mp3: on the same source the 192 row is offered and
  // selected.
  state.audioQuality = AudioQualityChoice{AudioQualityIntent::explicitBitrate, 192};
  for (const QuickOptionRow& row : QuickDownloadSheetModel::qualityRows(state, info)) {
    if (row.title == QStringLiteral("192 kbps")) {
      // Sixty seconds at 192 kbps are 1 440 000 bytes, shown with a leading tilde because the
      // figure is an estimate.
      EXPECT_EQ(row.trailing, QStringLiteral("~ ") + QuickDownloadSheetModel::byteCount(192 * 60'000 / 8));
      EXPECT_TRUE(row.selected);
    }
  }

  // Lossless: one row that cannot be chosen, and no estimate.
  state.audioFormat = QStringLiteral(" FLAC");
  // The leading space and the capitals must not matter. The state still carries the explicit 192
  // from the mp3 step, and the lossless row takes no notice of it.
  const QList<QuickOptionRow> lossless = QuickDownloadSheetModel::qualityRows(state, info);
  ASSERT_EQ(lossless.size(), 1);
  EXPECT_EQ(lossless[0].title, l10n::translate(QStringLiteral("configDialog.audioLosslessLabel")));
  EXPECT_TRUE(lossless[0].selected);
  EXPECT_FALSE(lossless[0].enabled);
  EXPECT_FALSE(QuickDownloadSheetModel::sizeEstimate(state, info));
}

// The engine names its best pick "Best Available", which stays the stored and matched text; the
// sheet shows that row in the language.
TEST_F(QuickDownloadSheetModelTest, TheEnginesBestAvailableRowReadsInTheLanguage) {
  downloads::VideoInfo info;
  info.duration = std::chrono::seconds(60);
  downloads::Quality best;
  best.qualityText = QStringLiteral("Best Available");
  best.mediaType = downloads::MediaType::video;
  best.encryptedUrl = QStringLiteral("ytdlp:best:mp4");
  info.availableQualities = {best};
  // Loaded before the rows are built, because their titles are translated at that moment.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("de"));
  const QuickDownloadSheetState state = sheetModelOpen(info);
  ASSERT_EQ(state.mode, QuickDownloadMode::video);
  ASSERT_TRUE(state.bestVideo.has_value());
  const QList<QuickOptionRow> rows = QuickDownloadSheetModel::qualityRows(state, info);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].title, l10n::translate(QStringLiteral("configDialog.bestAvailable")));
  // The comparison above would also hold if the lookup fell back to the English text; this one
  // proves that a German text was found.
  EXPECT_NE(rows[0].title, QStringLiteral("Best Available"));
  EXPECT_EQ(state.bestVideo->qualityText, QStringLiteral("Best Available")) << "the stored text is kept";
  // Another name the engine gave is shown as it is.
  info.availableQualities[0].qualityText = QStringLiteral("Original file");
  // The state is opened anew because it holds the best pick found when it was opened; the old one
  // would still carry the former name.
  EXPECT_EQ(QuickDownloadSheetModel::qualityRows(sheetModelOpen(info), info)[0].title, QStringLiteral("Original file"));
}

TEST_F(QuickDownloadSheetModelTest, AutomaticOnASourceBelowItsBitRateIsOneSelectedRow) {
  downloads::VideoInfo info = sheetModelM4aSource();
  // Automatic is bounded at 128 and this source ends at 96. The reduced rate must not turn into a
  // second automatic row or move the selection to the 96 kbps row.
  info.availableQualities[0].tbr = 96.0;
  QuickDownloadSheetState state = sheetModelOpen(info);
  state.mode = QuickDownloadMode::audio;
  state.audioFormat = QStringLiteral("m4a");
  state.audioQuality = AudioQualityChoice{AudioQualityIntent::boundedAutomatic, 128};
  const QList<QuickOptionRow> rows = QuickDownloadSheetModel::qualityRows(state, info);
  const QString automatic = l10n::translate(QStringLiteral("home.advancedDefaults.automatic"));
  // On failure the joined titles show which rows were built.
  EXPECT_EQ(sheetModelTitles(rows).count(automatic), 1) << sheetModelTitles(rows).join(QLatin1Char('|')).toStdString();
  int selected = 0;
  for (const QuickOptionRow& row : rows) {
    if (!row.selected) continue;
    ++selected;
    EXPECT_EQ(row.title, automatic);
  }
  EXPECT_EQ(selected, 1);
}

TEST_F(QuickDownloadSheetModelTest, SpaceLineWarnsOnlyWhenBothAreKnownAndIsolatesBytesRightToLeft) {
  // The free space comes first and the needed size second. Equal amounts are enough, and an
  // unknown on either side gives no warning.
  EXPECT_TRUE(QuickDownloadSheetModel::spaceIsShort(100, 200));
  EXPECT_FALSE(QuickDownloadSheetModel::spaceIsShort(200, 200));
  EXPECT_FALSE(QuickDownloadSheetModel::spaceIsShort(std::nullopt, 200));
  EXPECT_FALSE(QuickDownloadSheetModel::spaceIsShort(100, std::nullopt));
  EXPECT_TRUE(QuickDownloadSheetModel::spaceLine(std::nullopt, std::nullopt, false).isEmpty());

  // The warning leads, then free space, then the estimate, divided by a middle dot. 1536 bytes
  // free against 4 800 000 needed brings the warning in.
  const QString ltr = QuickDownloadSheetModel::spaceLine(1536, 4'800'000, false);
  EXPECT_EQ(ltr, l10n::translate(QStringLiteral("configDialog.notEnoughSpace")) + QStringLiteral("  \u00B7  ") +
                     l10n::translate(QStringLiteral("configDialog.freeSpace")) + QStringLiteral(": 1.50 KB  \u00B7  ") +
                     l10n::translate(QStringLiteral("configDialog.estimatedSize")) + QStringLiteral(": 4.58 MB"));
  // With no estimate the line ends in the free amount. U+2066 and U+2069 isolate it left to right,
  // so that number and unit keep their order inside right-to-left text.
  const QString rtl = QuickDownloadSheetModel::spaceLine(1536, std::nullopt, true);
  EXPECT_TRUE(rtl.endsWith(QChar(0x2066) + QStringLiteral("1.50 KB") + QChar(0x2069)));
}

TEST_F(QuickDownloadSheetModelTest, VideoRowsAndTheSingleUnlabelledQuality) {
  // The label holds no height and no duration is set, so neither a height row nor a computed size
  // is possible.
  downloads::VideoInfo info;
  downloads::Quality odd;
  odd.qualityText = QStringLiteral("Original");
  odd.size = QStringLiteral("12 MB");
  odd.mediaType = downloads::MediaType::video;
  info.availableQualities = {odd};
  const QuickDownloadSheetState state = sheetModelOpen(info);
  const QList<QuickOptionRow> rows = QuickDownloadSheetModel::qualityRows(state, info);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].title, QStringLiteral("Original"));
  // The size text given by the source is shown as it stands, since no byte count is set.
  EXPECT_EQ(rows[0].trailing, QStringLiteral("12 MB"));
  EXPECT_TRUE(rows[0].selected);
  // With a single quality there is nothing to choose: the row is marked but cannot be pressed.
  EXPECT_FALSE(rows[0].enabled);
  // The identifier ends in the title. The sheet's widgets are found by names of this form.
  EXPECT_EQ(rows[0].identifier(), QStringLiteral("quick-download-quality-Original"));
}

}  // namespace
}  // namespace app::download_views
