/*
 * Checks how a preset picks one entry from the qualities found for a download, or which reason it
 * gives for picking none. The matcher works on a caller's own quality type, so the tests supply a
 * small one together with a function that reads a height from it. Calls go through a local match
 * helper, and the outcome is compared as a whole, candidate included. The tests follow the
 * decisions in turn: the site, the kind of stream, the container, then height or bitrate.
 */
#include "features/settings/public/presets/preset_quality_matcher.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

namespace app::settings {
namespace {

using core::VideoPlatform;

// The fields of an analysed quality that matching reads.
struct Quality {
  QString qualityText;
  MediaType mediaType = MediaType::video;
  // Left empty when the bitrate is unknown, which is not the same as 0. It may have a fraction,
  // which the matcher rounds.
  std::optional<double> tbr;
  // A video stream without sound.
  bool isVideoOnly = false;
  // Needed to compare outcomes that carry a Quality; because it looks at every field, two
  // candidates with the same height but different texts stay distinct.
  bool operator==(const Quality&) const = default;
};

// Stands in for the download start's resolution parser: "<height>p" in the text of a video.
std::optional<int> heightForQuality(const Quality& quality) {
  static const QRegularExpression pattern(QStringLiteral("(\\d+)p"));
  // An audio text such as "48p" must not yield a height, so the kind is checked before the
  // pattern.
  if (quality.mediaType != MediaType::video) return std::nullopt;
  // The pattern is not anchored, so "1080p mp4" gives 1080 and the rest of the text is ignored.
  // "HD" gives no height at all.
  const QRegularExpressionMatch match = pattern.match(quality.qualityText);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

Quality video(const char* text) { return {QString::fromLatin1(text), MediaType::video, std::nullopt}; }
Quality silentVideo(const char* text) { return {QString::fromLatin1(text), MediaType::video, std::nullopt, true}; }
Quality audio(const char* text, std::optional<double> tbr) { return {QString::fromLatin1(text), MediaType::audio, tbr}; }

PresetMatchOutcome<Quality> match(const QList<Quality>& qualities, const FormatPresetExtended& preset,
                                  VideoPlatform platform = VideoPlatform::youtube) {
  return PresetQualityMatcher::match(qualities, preset, platform, heightForQuality);
}

// Wraps the candidate in the outcome type, so that both sides of EXPECT_EQ have the same type.
PresetMatchOutcome<Quality> matched(const Quality& quality) { return PresetMatched<Quality>{quality}; }

// A height of 0 means no limit, and the container "auto" does not narrow the choice.
FormatPresetExtended videoPreset(qint64 height, FormatPresetFallback fallback, const char* container = "auto") {
  FormatPresetExtended preset;
  preset.maxResolution = height;
  preset.fallbackBehavior = fallback;
  preset.containerFormat = QString::fromLatin1(container);
  return preset;
}

TEST(PresetQualityMatcherTest, AScopedPresetOnlyMatchesItsOwnSite) {
  FormatPresetExtended preset = videoPreset(0, FormatPresetFallback::nearest);
  preset.platformScope = QStringLiteral("youtube");
  // The site is checked before the candidates: even an empty list reports the mismatch and not a
  // missing candidate.
  EXPECT_EQ(match({}, preset, VideoPlatform::tiktok), PresetMatchOutcome<Quality>(PresetScopeMismatch{}));
  EXPECT_EQ(match({video("720p")}, preset, VideoPlatform::tiktok), PresetMatchOutcome<Quality>(PresetScopeMismatch{}));
  EXPECT_EQ(match({video("720p")}, preset, VideoPlatform::youtube), matched(video("720p")));
  // Set but empty, as opposed to not set. Such a scope does not restrict the preset to a site.
  preset.platformScope = QString();
  EXPECT_EQ(match({video("720p")}, preset, VideoPlatform::tiktok), matched(video("720p")));
}

TEST(PresetQualityMatcherTest, NothingOfTheWantedKindIsNoCandidate) {
  const FormatPresetExtended preset = videoPreset(720, FormatPresetFallback::nearest);
  EXPECT_EQ(match({}, preset), PresetMatchOutcome<Quality>(PresetNoCandidate{}));
  EXPECT_EQ(match({audio("128 kbps", 128)}, preset), PresetMatchOutcome<Quality>(PresetNoCandidate{}));
  FormatPresetExtended audioOnly = preset;
  audioOnly.audioOnly = true;
  // The preset wants audio and the only stream has no sound, so there is nothing to extract it
  // from.
  EXPECT_EQ(match({silentVideo("720p")}, audioOnly), PresetMatchOutcome<Quality>(PresetNoCandidate{}));
}

TEST(PresetQualityMatcherTest, VideoHeightsFollowTheTargetAndTheFallback) {
  // Listed from high to low, with no entry at 1000, so that target has to use its fallback.
  const QList<Quality> ladder{video("2160p"), video("1440p"), video("1080p"), video("720p")};
  struct Case {
    qint64 target;
    FormatPresetFallback fallback;
    QList<Quality> qualities;
    PresetMatchOutcome<Quality> expected;
  };
  // "Nearest" prefers going down: for 1000 it takes 720, which is 280 away, and not 1080, which is
  // only 80 away. "Higher" takes the 1080, or reports no candidate when nothing is above the
  // target. "Block" accepts an exact height only, but a target of 0 gives the highest entry
  // whatever the fallback.
  const Case cases[] = {
      {1000, FormatPresetFallback::nearest, ladder, matched(video("720p"))},
      {1000, FormatPresetFallback::higher, ladder, matched(video("1080p"))},
      {1000, FormatPresetFallback::block, ladder, PresetBlocked{}},
      {0, FormatPresetFallback::block, {video("720p"), video("2160p"), video("1080p")}, matched(video("2160p"))},
      {1440, FormatPresetFallback::block, ladder, matched(video("1440p"))},
      {480, FormatPresetFallback::higher, {video("360p"), video("240p")}, PresetNoCandidate{}},
      {480, FormatPresetFallback::nearest, {video("240p"), video("360p")}, matched(video("360p"))},
      // Nothing at or below the target: the nearest of all.
      {480, FormatPresetFallback::nearest, {video("2160p"), video("720p")}, matched(video("720p"))},
      // No heights at all: the first as given.
      {1080, FormatPresetFallback::nearest, {video("HD"), video("SD")}, matched(video("HD"))},
      // Exact matches keep the given order.
      {720, FormatPresetFallback::nearest, {video("720p a"), video("1080p"), video("720p b")}, matched(video("720p a"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.qualities, videoPreset(c.target, c.fallback)), c.expected)
        << c.target << " fallback " << static_cast<int>(c.fallback);
  }
}

TEST(PresetQualityMatcherTest, TheContainerNarrowsTheCandidatesOnlyWhenItMatchesSome) {
  // The container appears only in the text, in mixed case, so "WebM" has to find "WEBM".
  const QList<Quality> qualities{video("1080p mp4"), video("1080p WEBM"), video("720p webm")};
  EXPECT_EQ(match(qualities, videoPreset(1080, FormatPresetFallback::nearest, "WebM")), matched(video("1080p WEBM")));
  // No entry mentions mkv, so the filter is dropped and the full list is used; a strict filter
  // would leave no candidate. An empty container does not filter either.
  EXPECT_EQ(match(qualities, videoPreset(1080, FormatPresetFallback::nearest, "mkv")), matched(video("1080p mp4")));
  EXPECT_EQ(match(qualities, videoPreset(1080, FormatPresetFallback::nearest, "")), matched(video("1080p mp4")));
  // The container is applied before the height. Filtering by mp4 leaves only the 1080p entry, so a
  // target of 720 is blocked even though a 720p webm exists.
  EXPECT_EQ(match(qualities, videoPreset(720, FormatPresetFallback::block, "mp4")), PresetMatchOutcome<Quality>(PresetBlocked{}));
}

TEST(PresetQualityMatcherTest, AudioIsPickedByBitrate) {
  // The entry without a bitrate stands last and is not picked in any of the checks below, not even
  // for the best available.
  const QList<Quality> qualities{audio("48k", 48), audio("130k", 129.6), audio("160k", 160), audio("unknown", std::nullopt)};
  FormatPresetExtended preset;
  preset.audioOnly = true;
  preset.containerFormat = QStringLiteral("mp3");
  // The default target is 128. 129.6 rounds to 130 and is 2 away, against 32 for 160 and 80 for
  // 48. No text mentions mp3, so the container does not narrow the list.
  EXPECT_EQ(match(qualities, preset), matched(audio("130k", 129.6)));
  EXPECT_EQ(match(qualities, preset.copyWith({.audioBitrate = 160})), matched(audio("160k", 160)));
  // The target is not an upper limit: 48 is above 40 and is still taken as the nearest.
  EXPECT_EQ(match(qualities, preset.copyWith({.audioBitrate = 40})), matched(audio("48k", 48)));
  EXPECT_EQ(match(qualities, preset.copyWith({.audioQualityIntent = AudioQualityIntent::bestAvailable})),
            matched(audio("160k", 160)));
  // An explicit intent without a bitrate keeps the given order.
  FormatPresetExtended noBitrate = preset;
  noBitrate.audioQualityIntent = AudioQualityIntent::explicitBitrate;
  noBitrate.audioBitrate.reset();
  EXPECT_EQ(match(qualities, noBitrate), matched(audio("48k", 48)));
  // Halves round away from zero: 127.5 is 128, nearer than 129.
  EXPECT_EQ(match({audio("a", 129), audio("b", 127.5)}, preset), matched(audio("b", 127.5)));
}

// A source without audio streams of its own (a direct media file, muxed streams only) offers the
// audio of its videos with sound: an audio preset takes the first of them, and the start extracts
// its audio. Audio streams, where there are any, come first; a silent video offers nothing.
TEST(PresetQualityMatcherTest, WithoutAudioStreamsAVideoWithSoundIsTheAudioCandidate) {
  FormatPresetExtended preset;
  preset.audioOnly = true;
  preset.containerFormat = QStringLiteral("mp3");
  preset.audioQualityIntent = AudioQualityIntent::explicitBitrate;
  preset.audioBitrate = 128;
  struct Case {
    const char* name;
    QList<Quality> qualities;
    PresetMatchOutcome<Quality> expected;
  };
  // The videos have no bitrate to compare, so their given order decides, and a height such as
  // 1080p does not count in favour of a silent stream. As soon as there is a real audio stream,
  // the muxed 720p is out, although it comes first.
  const Case cases[] = {
      {"a direct file", {video("Best Available"), video("MP4")}, matched(video("Best Available"))},
      {"silent streams first", {silentVideo("1080p"), video("360p")}, matched(video("360p"))},
      {"only silent streams", {silentVideo("Best Available"), silentVideo("720p")}, PresetNoCandidate{}},
      {"audio streams beside muxed ones", {video("720p"), audio("96k", 96), audio("128k", 128)}, matched(audio("128k", 128))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match(c.qualities, preset), c.expected);
    // The same outcome is expected for the best available: 128 is the higher of the two audio
    // streams, and the choice among videos does not depend on the intent.
    EXPECT_EQ(match(c.qualities, preset.copyWith({.audioQualityIntent = AudioQualityIntent::bestAvailable})), c.expected);
  }
  // A video preset is not changed by it.
  EXPECT_EQ(match({audio("128k", 128)}, videoPreset(0, FormatPresetFallback::nearest)),
            PresetMatchOutcome<Quality>(PresetNoCandidate{}));
}

}  // namespace
}  // namespace app::settings
