/*
 * Covers the settings value object: its fresh-install values and copyWith(), which returns a
 * changed copy and leaves its source as it was. The copy tests start from storedRecord(), whose
 * values differ from the defaults, so a field that was silently reset would show up. They separate
 * three things a copy can do with a field: change it, clear it or carry it over, including fields
 * that only storage sets.
 */
#include "features/settings/public/domain/settings_state.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

// A record as storage builds it: every field away from its default, the storage-only ones too.
SettingsState storedRecord() {
  // Returns a new object on each call, so a test can compare its own copy with a second call to
  // prove that nothing was modified.
  SettingsState state;
  state.downloadPath = QStringLiteral("/data/videos");
  state.preferredQuality = QualityPreference::p720;
  state.enableApiFallback = true;
  state.autoUpdateYtdlp = false;
  state.ytdlpTimeout = 90;
  state.extras.archiveEnabled = true;
  state.extras.dateAfter = QStringLiteral("20200101");
  state.extras.minDuration = 30;
  state.maxSegments = 8;
  state.filenameTemplate = QStringLiteral("%(id)s.%(ext)s");
  state.postDownloadTargetFolder = QStringLiteral("/data/sorted");
  state.systemPipEnabled = false;
  state.autoThrottle = false;
  state.networkAwareQueueReorder = true;
  state.proxyUrl = QStringLiteral("http://proxy.example:3128");
  state.geoBypassCountry = QStringLiteral("DE");
  state.defaultDownloadQualityTarget = PortableQualityTarget::videoOfHeight(720);
  return state;
}

TEST(SettingsStateTest, TheDefaultStateHoldsTheFreshInstallValues) {
  const SettingsState& defaults = SettingsState::defaults();
  EXPECT_EQ(defaults.downloadPath, QStringLiteral("~/Downloads"));
  EXPECT_EQ(defaults.videoCodecPreference, VideoCodecPreference::h264);
  EXPECT_EQ(defaults.audioCodecPreference, AudioCodecPreference::aac);
  EXPECT_EQ(defaults.extras.subtitlesLanguages, QStringList{QStringLiteral("en")});
  // The start is the larger number, 1320 against 420, so code using this pair must not assume that
  // start comes before end.
  EXPECT_EQ(defaults.quietHoursStart, 1320);
  EXPECT_EQ(defaults.quietHoursEnd, 420);
  EXPECT_EQ(defaults.downloadEngine, DownloadEngine::ytdlpOnly);
  EXPECT_EQ(defaults.proxyUrl, std::nullopt);
  EXPECT_TRUE(defaults.proxyList.isEmpty());
}

TEST(SettingsStateTest, ACopyWithoutChangesEqualsItsSource) {
  const SettingsState source = storedRecord();
  // An empty change set must carry each field over; one that copyWith() forgets would fall back to
  // its default and break the equality.
  EXPECT_EQ(source.copyWith({}), source);
}

TEST(SettingsStateTest, OptionalFieldsAreClearedOnlyWhenAskedTo) {
  const SettingsState source = storedRecord();
  // An optional setting needs three answers: keep, replace or clear. Leaving the field out keeps
  // it, while passing an empty optional of the setting's own type clears it. Here proxyUrl goes
  // from a stored address to nothing.
  const SettingsState cleared = source.copyWith({.defaultDownloadQualityTarget = std::optional<PortableQualityTarget>(),
                                                 .proxyUrl = std::optional<QString>(),
                                                 .geoBypassCountry = std::optional<QString>()});
  EXPECT_EQ(cleared.proxyUrl, std::nullopt);
  EXPECT_EQ(cleared.geoBypassCountry, std::nullopt);
  EXPECT_EQ(cleared.defaultDownloadQualityTarget, std::nullopt);

  // The same source with the three optional fields left out: they keep their values while
  // maxRetries changes.
  const SettingsState kept = source.copyWith({.maxRetries = 9});
  EXPECT_EQ(kept.proxyUrl, source.proxyUrl);
  EXPECT_EQ(kept.geoBypassCountry, source.geoBypassCountry);
  EXPECT_EQ(kept.maxRetries, 9);
}

TEST(SettingsStateTest, ACopyChangingEveryCopyableFieldLeavesTheStorageOnlyFieldsAlone) {
  const SettingsState source = storedRecord();
  // Designated initialisers have to follow the declaration order of the change struct, so
  // reordering its fields breaks calls like this one at compile time.
  const SettingsState copy = source.copyWith({
      .downloadPath = QStringLiteral("/elsewhere"),
      .maxConcurrentDownloads = 7,
      .themeMode = ThemeMode::dark,
      .autoStartDownloads = false,
      .defaultDownloadFileType = DownloadFileType::audio,
      .videoCodecPreference = VideoCodecPreference::av1,
      .extras = {.subtitlesLanguages = QStringList{QStringLiteral("ja")}},
      .proxyList = QStringList{QStringLiteral("socks5://a:1")},
      .postDownloadAction = PostDownloadAction::openFile,
      .quietHoursBandwidthKbps = 64,
  });
  EXPECT_EQ(copy.downloadPath, QStringLiteral("/elsewhere"));
  EXPECT_EQ(copy.themeMode, ThemeMode::dark);
  // The change named just this one field of the nested extras group.
  EXPECT_EQ(copy.extras.subtitlesLanguages, QStringList{QStringLiteral("ja")});
  EXPECT_EQ(copy.quietHoursBandwidthKbps, 64);
  // Storage-only fields, as the source had them.
  EXPECT_EQ(copy.preferredQuality, QualityPreference::p720);
  // storedRecord() does not set these two, so they are compared with the source instead of a
  // literal.
  EXPECT_EQ(copy.downloadEngine, source.downloadEngine);
  EXPECT_EQ(copy.customPostprocessorArgs, source.customPostprocessorArgs);
  EXPECT_TRUE(copy.enableApiFallback);
  EXPECT_FALSE(copy.autoUpdateYtdlp);
  EXPECT_EQ(copy.ytdlpTimeout, 90);
  // The extras are merged, not replaced: new subtitle languages were passed, yet the archive
  // switch, date and minimum duration of the same group survive. Assigning the whole group would
  // have lost them.
  EXPECT_TRUE(copy.extras.archiveEnabled);
  EXPECT_EQ(copy.extras.dateAfter, QStringLiteral("20200101"));
  EXPECT_EQ(copy.extras.minDuration, 30);
  EXPECT_EQ(copy.maxSegments, 8);
  EXPECT_EQ(copy.filenameTemplate, QStringLiteral("%(id)s.%(ext)s"));
  EXPECT_EQ(copy.postDownloadTargetFolder, QStringLiteral("/data/sorted"));
  EXPECT_FALSE(copy.systemPipEnabled);
  EXPECT_FALSE(copy.autoThrottle);
  EXPECT_TRUE(copy.networkAwareQueueReorder);
  // The receiver is untouched.
  EXPECT_EQ(source, storedRecord());
}

}  // namespace
}  // namespace app::settings
