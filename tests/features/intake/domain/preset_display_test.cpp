/*
 * Checks the short texts that describe a download preset: the one-line chip, the format and
 * quality shown in a popover, and the folder name of a save location. Two small builders make
 * video and audio presets, and one table runs each preset through all three label functions with
 * the same defaults, so a row shows where the chip and the popover agree or differ. The remaining
 * tests cover the defaults read from the settings and the folder name taken from a path.
 */
#include "features/intake/public/domain/preset_display.h"

#include "features/settings/public/domain/settings_state.h"

#include <gtest/gtest.h>

namespace app::intake {
namespace {

using settings::AudioQualityIntent;
using settings::FormatPresetExtended;
using settings::PlaybackPlatformTarget;

// Both words are passed into the label functions and also serve as expected qualities. The chip
// column spells them out again, so a change here needs the same change in those rows.
const QString kAutomatic = QStringLiteral("Automatic");
const QString kBest = QStringLiteral("Best");

// A height of 0 or below counts as unset; the rows with 0 and -5 on an automatic container both
// end up at the default 720p.
FormatPresetExtended videoPreset(const QString& container, qint64 height) {
  FormatPresetExtended preset;
  preset.containerFormat = container;
  preset.maxResolution = height;
  return preset;
}

// The bitrate reaches the labels for explicitBitrate: 200 reads "200kbps", while 128 with
// boundedAutomatic still reads "Automatic".
FormatPresetExtended audioPreset(const QString& container, AudioQualityIntent intent, std::optional<qint64> kbps) {
  FormatPresetExtended preset;
  preset.audioOnly = true;
  preset.containerFormat = container;
  preset.audioQualityIntent = intent;
  preset.audioBitrate = kbps;
  return preset;
}

struct DisplayCase {
  const char* name;
  FormatPresetExtended preset;
  PresetDisplayDefaults defaults;
  QString chip;
  QString format;
  QString quality;
};

TEST(PresetDisplayTest, ChipAndPopoverTexts) {
  // A playback target replaces the container in both labels, so this m4a preset reads "iOS" and
  // not "M4A", while the quality part keeps its 256kbps.
  FormatPresetExtended iosAudio = audioPreset(QStringLiteral("m4a"), AudioQualityIntent::explicitBitrate, 256);
  iosAudio.playbackTarget = PlaybackPlatformTarget::ios;
  FormatPresetExtended macVideo = videoPreset(QStringLiteral("mp4"), 0);
  macVideo.playbackTarget = PlaybackPlatformTarget::macos;
  const PresetDisplayDefaults mkv720{QStringLiteral("mkv"), 720};
  const PresetDisplayDefaults none{QString(), 0};
  // "auto" in any case, with or without spaces, and a blank container all mean automatic. Then the
  // chip resolves to the defaults, "MKV · 720p", while the popover keeps the automatic label.
  // Without defaults the chip shrinks to "AUTO" with no quality part. A named container takes no
  // default height: webm with a limit of 1440 still reads "Best".
  const DisplayCase cases[] = {
      {"mp4 1080", videoPreset(QStringLiteral("mp4"), 1080), mkv720, QStringLiteral("MP4 · 1080p"),
       QStringLiteral("MP4"), QStringLiteral("1080p")},
      {"auto takes both settings", videoPreset(QStringLiteral("auto"), 0), mkv720, QStringLiteral("MKV · 720p"),
       QStringLiteral("Auto word"), QStringLiteral("720p")},
      {"empty container is automatic", videoPreset(QStringLiteral(" "), 0), mkv720, QStringLiteral("MKV · 720p"),
       QStringLiteral("Auto word"), QStringLiteral("720p")},
      {"explicit container ignores the global limit", videoPreset(QStringLiteral("webm"), 0),
       {QStringLiteral("mp4"), 1440}, QStringLiteral("WEBM · Best"), QStringLiteral("WEBM"), kBest},
      {"AUTO alone", videoPreset(QStringLiteral(" Auto "), 0), none, QStringLiteral("AUTO"), QStringLiteral("Auto word"),
       kBest},
      {"unknown stored container", videoPreset(QStringLiteral("3gp"), 0), mkv720, QStringLiteral("3GP · Best"),
       QStringLiteral("3GP"), kBest},
      {"odd heights shown as stored", videoPreset(QStringLiteral("mp4"), 1000), mkv720, QStringLiteral("MP4 · 1000p"),
       QStringLiteral("MP4"), QStringLiteral("1000p")},
      {"height 600", videoPreset(QStringLiteral("MKV"), 600), mkv720, QStringLiteral("MKV · 600p"), QStringLiteral("MKV"),
       QStringLiteral("600p")},
      {"negative height is unset", videoPreset(QStringLiteral("auto"), -5), mkv720, QStringLiteral("MKV · 720p"),
       QStringLiteral("Auto word"), QStringLiteral("720p")},
      {"target names the format", macVideo, mkv720, QStringLiteral("macOS · Best"), QStringLiteral("macOS"), kBest},
      {"ios audio", iosAudio, mkv720, QStringLiteral("iOS · 256kbps"), QStringLiteral("iOS"), QStringLiteral("256kbps")},
      {"audio 200 kbps", audioPreset(QStringLiteral("mp3"), AudioQualityIntent::explicitBitrate, 200), mkv720,
       QStringLiteral("MP3 · 200kbps"), QStringLiteral("MP3"), QStringLiteral("200kbps")},
      {"audio automatic", audioPreset(QStringLiteral("opus"), AudioQualityIntent::boundedAutomatic, 128), mkv720,
       QStringLiteral("OPUS · Automatic"), QStringLiteral("OPUS"), kAutomatic},
      {"audio best", audioPreset(QStringLiteral("flac"), AudioQualityIntent::bestAvailable, std::nullopt), mkv720,
       QStringLiteral("FLAC · Best"), QStringLiteral("FLAC"), kBest},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PresetDisplay::chipLabel(c.preset, kAutomatic, kBest, c.defaults), c.chip);
    EXPECT_EQ(PresetDisplay::popoverFormat(c.preset, c.defaults, QStringLiteral("Auto word")), c.format);
    EXPECT_EQ(PresetDisplay::popoverQuality(c.preset, kAutomatic, kBest, c.defaults), c.quality);
  }
}

// Leaving out the third argument makes the popover name the container that automatic leads to, or
// "AUTO" when the defaults name none.
TEST(PresetDisplayTest, FormatWithoutAutoLabelShowsTheResolvedContainer) {
  EXPECT_EQ(PresetDisplay::popoverFormat(videoPreset(QStringLiteral("auto"), 0), {QStringLiteral("mkv"), 0}),
            QStringLiteral("MKV"));
  EXPECT_EQ(PresetDisplay::popoverFormat(videoPreset(QStringLiteral("auto"), 0), {QString(), 0}), QStringLiteral("AUTO"));
}

// The enum value has to arrive as the lower-case text "webm", the form in which presets store a
// container.
TEST(PresetDisplayTest, DefaultsComeFromTheSettings) {
  settings::SettingsState state;
  state.containerFormatPreference = settings::ContainerFormatPreference::webm;
  state.maxResolution = 2160;
  EXPECT_EQ(PresetDisplayDefaults::fromSettings(state), (PresetDisplayDefaults{QStringLiteral("webm"), 2160}));
}

TEST(PresetDisplayTest, SaveLocationShowsTheFolderName) {
  // Trailing slashes and backslashes are dropped before the last part is taken, so a drive root
  // gives "C:". A path made of nothing but separators has no last part and comes back unchanged.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("/home/ana/Movies/"), QStringLiteral("Movies")},
      {QStringLiteral("/home/ana/Movies"), QStringLiteral("Movies")},
      {QStringLiteral("C:\\Videos\\"), QStringLiteral("Videos")},
      {QStringLiteral("C:\\"), QStringLiteral("C:")},
      {QStringLiteral("/"), QStringLiteral("/")},
      {QStringLiteral("//\\"), QStringLiteral("//\\")},
      {QString(), QString()},
      {QStringLiteral("~/x"), QStringLiteral("x")},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(PresetDisplay::popoverSaveLocation(path), expected);
  }
}

}  // namespace
}  // namespace app::intake
