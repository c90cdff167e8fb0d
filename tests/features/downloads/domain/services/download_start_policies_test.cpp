/*
 * Checks two decisions made before a download starts: how language and container preferences are
 * settled against what a video offers, and which title the output gets. The resolver takes the
 * video's tracks, the download's config, the general settings and a flag for whether conversion is
 * possible, and gives back either an adjusted config or a reason for blocking. The tests mostly
 * reuse one config and change a single fallback between calls, so the order of the assignments
 * matters. The title policy is separate and works on plain strings.
 */
#include "features/downloads/public/domain/services/download_start_policies.h"

#include "features/downloads/records/video_info.h"
#include "features/settings/public/domain/settings_state.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using settings::LanguagePreferencePolicy;

// The tracks are chosen to split the cases: "en" can match audio only through en-US, German is the
// original track, and English subtitles exist solely as automatic ones.
VideoInfo policyInfo() {
  VideoInfo info;
  info.availableAudioTracks = {AudioTrack{QStringLiteral("de"), true, 128}, AudioTrack{QStringLiteral("en-US"), false, 128}};
  info.availableSubtitles = {SubtitleTrackInfo{QStringLiteral("fr"), QStringLiteral("French"), false}};
  info.availableAutoSubtitles = {SubtitleTrackInfo{QStringLiteral("en"), QStringLiteral("English"), true}};
  return info;
}

TEST(B1PolicyResolverTest, AudioTracksFollowThePreferenceThenTheFallback) {
  const settings::SettingsState settings;
  DownloadConfig config;
  config.audioLanguagePolicy = LanguagePreferencePolicy::preferredIfAvailable;
  config.preferredAudioLanguage = QStringLiteral("en");
  // "en" matches en-US, and the result carries the track's own tag, not the preferred one, so that
  // a later exact selection can find it.
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), config, settings, true).config->audioLanguage, QStringLiteral("en-US"));

  // No Japanese track exists, so from here on the fallback decides: the original track by default,
  // no language constraint with "any", and a blocked result with "block".
  config.preferredAudioLanguage = QStringLiteral("ja");
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), config, settings, true).config->audioLanguage, QStringLiteral("de"))
      << "the original track";
  config.audioTrackFallback = settings::AudioTrackFallback::any;
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), config, settings, true).config->audioLanguage, std::nullopt);
  config.audioTrackFallback = settings::AudioTrackFallback::block;
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), config, settings, true).blockReason,
            B1PolicyBlockReason::preferredAudio);

  // The source's default wins over a language already set in the config: "de" is cleared although
  // a German track exists.
  DownloadConfig source;
  source.audioLanguage = QStringLiteral("de");
  source.audioLanguagePolicy = LanguagePreferencePolicy::sourceDefault;
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), source, settings, true).config->audioLanguage, std::nullopt);
  EXPECT_EQ(toString(B1PolicyBlockReason::conversion), QStringLiteral("B1PolicyBlockReason.conversion"));
}

TEST(B1PolicyResolverTest, SubtitlesAndConversion) {
  settings::SettingsState settings;
  DownloadConfig config;
  config.extras.subtitlesEnabled = true;
  config.subtitleLanguagePolicy = LanguagePreferencePolicy::preferredIfAvailable;
  config.preferredSubtitleLanguage = QStringLiteral("en");
  // No regular English track: skipped by default, taken from the automatic ones when asked.
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), config, settings, true).config->extras.subtitlesEnabled, false);
  // The automatic fallback must set both fields: the language to fetch, and the switch that lets
  // automatic tracks be used at all.
  config.subtitleTrackFallback = settings::SubtitleTrackFallback::automatic;
  const DownloadConfig automatic = *B1PolicyResolver::resolve(policyInfo(), config, settings, true).config;
  EXPECT_EQ(automatic.extras.subtitlesLanguages, QStringList{QStringLiteral("en")});
  EXPECT_EQ(automatic.extras.includeAutoSubs, true);
  config.subtitleTrackFallback = settings::SubtitleTrackFallback::block;
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), config, settings, true).blockReason,
            B1PolicyBlockReason::preferredSubtitle);
  // The "block" fallback is still set, but it has no say once subtitles are not wanted.
  config.extras.subtitlesEnabled = false;
  EXPECT_FALSE(B1PolicyResolver::resolve(policyInfo(), config, settings, true).isBlocked()) << "subtitles are off";

  // The last argument decides here: when conversion is not possible, AVI becomes MKV; when it is,
  // AVI stays.
  DownloadConfig avi;
  avi.containerFormatOverride = settings::ContainerFormatPreference::avi;
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), avi, settings, false).config->containerFormatOverride,
            settings::ContainerFormatPreference::mkv);
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), avi, settings, true).config->containerFormatOverride,
            settings::ContainerFormatPreference::avi);
  avi.conversionFallback = settings::ConversionFallback::block;
  EXPECT_EQ(B1PolicyResolver::resolve(policyInfo(), avi, settings, false).blockReason, B1PolicyBlockReason::conversion);
  // This config has no container override, so the choice comes from the settings; FLV needs
  // conversion as well and blocks in the same way.
  settings.containerFormatPreference = settings::ContainerFormatPreference::flv;
  DownloadConfig none;
  none.conversionFallback = settings::ConversionFallback::block;
  EXPECT_TRUE(B1PolicyResolver::resolve(policyInfo(), none, settings, false).isBlocked());
}

TEST(DownloadOutputMetadataPolicyTest, GenericTitlesGetAFallback) {
  using P = DownloadOutputMetadataPolicy;
  // Blank text, stock words in any letter case, bare digits and bare punctuation all count as
  // generic. The whole title has to match: "Video of the day" contains a stock word and still
  // passes.
  for (const char* generic : {"", "  ", "Video", "INDEX", "12345", "#1 - !", "untitled"}) {
    EXPECT_TRUE(P::isGenericTitle(QString::fromUtf8(generic))) << generic;
  }
  EXPECT_FALSE(P::isGenericTitle(QStringLiteral("Video of the day")));
  // A usable title is only tidied, with outer blanks removed and inner runs reduced to one. A
  // generic one is replaced by the first source that has something: the first line of the
  // description, then the author, then platform, media type and date. The description wins here
  // although "ann" is given too.
  EXPECT_EQ(P::resolveTitle(MediaType::video, QStringLiteral("tiktok"), QStringLiteral("  My   trip ")),
            QStringLiteral("My trip"));
  EXPECT_EQ(P::resolveTitle(MediaType::video, QStringLiteral("tiktok"), QStringLiteral("video"),
                            QStringLiteral("Sunset at the pier\nmore"), QStringLiteral("ann")),
            QStringLiteral("Sunset at the pier"));
  EXPECT_EQ(P::resolveTitle(MediaType::video, QStringLiteral("tiktok"), QStringLiteral("video"), std::nullopt,
                            QStringLiteral("ann")),
            QStringLiteral("Video by ann"));
  EXPECT_EQ(P::resolveTitle(MediaType::image, QStringLiteral("instagram"), QString(), std::nullopt, std::nullopt,
                            QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC)),
            QStringLiteral("Instagram image 2024-03-01"));
}

}  // namespace
}  // namespace app::downloads
