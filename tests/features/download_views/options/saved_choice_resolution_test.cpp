/*
 * Checks how SavedChoiceResolution turns a saved platform preference into one of the qualities
 * offered for a link, or into a not-applied result. Small builders make the qualities, ladders and
 * preferences; tables of cases go through expectSavedPicks, which resolves each row and compares
 * the picked label. Tests that also need the warning, key, bitrate or size call the resolver
 * directly. The builders keep no state, so the tests don't depend on each other's order.
 */
#include "features/download_views/public/options/saved_choice_resolution.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/options/option_test_qualities.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using settings::DownloadFileType;
using settings::DownloadQualityIntent;
using settings::PlatformQualityPreference;
using settings::PortableQualityTarget;
using ResolverUnderTest = SavedChoiceResolution;

// An empty key is replaced by "ytdlp:raw:" plus the label, so "720p" alone gets "ytdlp:raw:720p".
// A test can't build a quality with an empty key through this helper.
downloads::Quality savedQuality(const QString& label, downloads::MediaType type, const QString& key = {}) {
  return optiontests::quality(type, label, key.isEmpty() ? QStringLiteral("ytdlp:raw:") + label : key);
}
downloads::Quality savedVideo(const QString& label, const QString& key = {}) { return savedQuality(label, downloads::MediaType::video, key); }
// Unlike the ladder rungs, this entry has a key outside the "ytdlp:raw:" form and a label that
// names no height.
downloads::Quality savedBest() { return savedVideo(QStringLiteral("Best Available"), QStringLiteral("ytdlp:best:mp4")); }

// The best entry goes first and the rungs keep the order given. Order matters to the callers: with
// no known height, the first entry is the expected pick. Labels are read as Latin-1.
QList<downloads::Quality> savedLadder(std::initializer_list<const char*> labels, bool withBest = false) {
  QList<downloads::Quality> qualities;
  if (withBest) qualities.append(savedBest());
  for (const char* label : labels) qualities.append(savedVideo(QString::fromLatin1(label)));
  return qualities;
}

// The text is "1080p" whatever the intent or target. Without an intent it is what gets matched;
// with one, a row such as specific 720 expecting "720p" shows that the pick doesn't come from this
// text.
PlatformQualityPreference savedPreference(std::optional<DownloadQualityIntent> intent,
                                          std::optional<PortableQualityTarget> target = std::nullopt,
                                          downloads::MediaType mediaType = downloads::MediaType::video) {
  PlatformQualityPreference preference;
  preference.qualityText = QStringLiteral("1080p");
  preference.mediaType = mediaType;
  preference.qualityIntent = intent;
  preference.qualityTarget = std::move(target);
  return preference;
}

// Passing std::nullopt leaves the bitrate unset, which for AAC is enough to make the choice not
// apply.
PortableQualityTarget savedAudioTarget(const QString& format, std::optional<qint64> kbps) {
  PortableQualityTarget target;
  target.fileType = DownloadFileType::audio;
  target.outputFormat = format;
  target.targetBitrateKbps = kbps;
  return target;
}

// The picked label, "-" for the not-applied result.
QString savedPicked(const PlatformPreferenceResolution& resolution) {
  // Comparing the whole result catches a refusal that differs from notApplied() in more than the
  // flag. It has to be EXPECT, since a fatal ASSERT can't be used in a function that returns a
  // value.
  if (!resolution.applied) {
    EXPECT_EQ(resolution, PlatformPreferenceResolution::notApplied());
    return QStringLiteral("-");
  }
  // Relies on an applied result always carrying a quality.
  return resolution.quality->qualityText;
}

// One table row: label only names the row in a failure message and takes no part in the
// resolution.
struct SavedPickCase {
  const char* label;
  PlatformQualityPreference preference;
  QList<downloads::Quality> offered;
  const char* expected;  // the picked label, "-" for the not-applied result
};

// EXPECT lets the remaining rows run after a failure, and the streamed label tells which row
// broke.
void expectSavedPicks(std::initializer_list<SavedPickCase> cases) {
  for (const SavedPickCase& c : cases) {
    EXPECT_EQ(savedPicked(ResolverUnderTest::resolveQualityForPlatformPreference(c.preference, c.offered)),
              QString::fromLatin1(c.expected))
        << c.label;
  }
}

// The recommended intent takes the highest rung up to 1080, so 2160, 1440, 1080, 720 gives 1080p
// even with a best entry in front. If all rungs are above the ceiling it takes the lowest, 1440p
// of 2160p and 1440p. A specific height is stricter: with the same two rungs and a target of 1080,
// nothing is applied.
TEST(SavedChoiceResolutionTest, VideoIntentsPickByHeightWithTheRecommendedCeilingOf1080) {
  const auto specific = [](qint64 height) {
    return savedPreference(DownloadQualityIntent::specific, PortableQualityTarget::videoOfHeight(height));
  };
  expectSavedPicks({
      {"recommended under the ceiling", savedPreference(DownloadQualityIntent::recommended),
       savedLadder({"2160p", "1440p", "1080p", "720p"}, true), "1080p"},
      {"recommended, every height above it: the lowest", savedPreference(DownloadQualityIntent::recommended),
       savedLadder({"2160p", "1440p"}), "1440p"},
      {"recommended, only best", savedPreference(DownloadQualityIntent::recommended), {savedBest()}, "Best Available"},
      {"recommended, no known height: the first", savedPreference(DownloadQualityIntent::recommended),
       savedLadder({"HD", "SD"}), "HD"},
      {"best available takes the best entry", savedPreference(DownloadQualityIntent::bestAvailable),
       savedLadder({"720p", "2160p"}, true), "Best Available"},
      {"best available without it: the highest", savedPreference(DownloadQualityIntent::bestAvailable),
       savedLadder({"720p", "2160p", "1440p"}), "2160p"},
      // A frame rate behind the height still names the height.
      {"1080p60 counts as 1080 for the ceiling", savedPreference(DownloadQualityIntent::recommended),
       savedLadder({"1440p60", "1080p60", "720p"}), "1080p60"},
      {"specific exact height", specific(720), savedLadder({"1080p", "720p", "480p"}), "720p"},
      {"specific 1080 on 1080p60", specific(1080), savedLadder({"1440p60", "1080p60", "720p60"}), "1080p60"},
      {"specific with only higher heights", specific(1080), savedLadder({"2160p", "1440p"}), "-"},
      {"specific without a height", savedPreference(DownloadQualityIntent::specific, PortableQualityTarget{}),
       savedLadder({"1080p"}), "-"},
      {"technical stream",
       savedPreference(DownloadQualityIntent::technicalStream, PortableQualityTarget::videoOfHeight(720)),
       savedLadder({"720p"}), "-"},
      {"empty list", savedPreference(DownloadQualityIntent::recommended), {}, "-"},
  });
}

// With 1080 wanted, 2160 and 1440 are passed over and 720 is the highest rung below. The repeated
// 720p checks that a duplicate height doesn't upset the pick.
TEST(SavedChoiceResolutionTest, AMissingExactHeightFallsToTheHighestBelowWithAWarning) {
  const PlatformQualityPreference preference =
      savedPreference(DownloadQualityIntent::specific, PortableQualityTarget::videoOfHeight(1080));
  const PlatformPreferenceResolution resolution = ResolverUnderTest::resolveQualityForPlatformPreference(
      preference, savedLadder({"2160p", "1440p", "720p", "720p", "480p"}));
  // ASSERT stops the test here, because the next lines dereference the optional values.
  ASSERT_TRUE(resolution.applied);
  EXPECT_EQ(resolution.quality->qualityText, QStringLiteral("720p"));
  ASSERT_TRUE(resolution.fallbackWarning);
  // The extra parentheses keep the macro from splitting the braced initializer at its commas.
  EXPECT_EQ(*resolution.fallbackWarning, (FormatSelectionWarning{FormatSelectionWarningCode::exactUnavailable,
                                                                 QStringLiteral("1080p"), QStringLiteral("720p")}));
  // The label of a frame-rate rung is its height.
  const PlatformPreferenceResolution sixty =
      ResolverUnderTest::resolveQualityForPlatformPreference(preference, savedLadder({"1440p60", "720p60"}));
  ASSERT_TRUE(sixty.fallbackWarning);
  // The warning names the bare height, while the picked quality keeps its own label with the frame
  // rate.
  EXPECT_EQ(sixty.fallbackWarning->actual, QStringLiteral("720p"));
  EXPECT_EQ(sixty.quality->qualityText, QStringLiteral("720p60"));
}

TEST(SavedChoiceResolutionTest, TheFileTypeChoosesTheCandidatesAndLegacyChoicesMatchTheirExactLabel) {
  // Video, audio and subtitle entries share one list, so a pick of the wrong kind shows up as a
  // wrong label.
  QList<downloads::Quality> mixed = savedLadder({"1080p", "720p"}, true);
  mixed.append(savedQuality(QStringLiteral("MP3"), downloads::MediaType::audio, QStringLiteral("ytdlp:audio:mp3")));
  mixed.append(savedQuality(QStringLiteral("M4A · 128kbps"), downloads::MediaType::audio, QStringLiteral("ytdlp:raw:140")));
  mixed.append(savedQuality(QStringLiteral("English (en)"), downloads::MediaType::subtitle, QStringLiteral("ytdlp:subtitle:en")));
  // Neither this label nor its key holds the code "en", so only the entry before it can match the
  // subtitle target.
  mixed.append(savedQuality(QStringLiteral("English"), downloads::MediaType::subtitle, QStringLiteral("ytdlp:subtitle:x")));
  // "1080p HD" contains the saved text "1080p" but isn't equal to it, which the legacy row needs
  // in order to expect no match.
  const QList<downloads::Quality> videoOnly = savedLadder({"1080p HD", "720p"});

  PortableQualityTarget subtitle;
  subtitle.fileType = DownloadFileType::subtitle;
  subtitle.languageCode = QStringLiteral("en");
  PlatformQualityPreference legacy = savedPreference(std::nullopt);
  PlatformQualityPreference audioByMediaType =
      savedPreference(DownloadQualityIntent::recommended, std::nullopt, downloads::MediaType::audio);
  // The target and media type both say video; only the file type set below says audio, so an MP3
  // pick proves that it takes precedence.
  PlatformQualityPreference fileTypeWins =
      savedPreference(DownloadQualityIntent::recommended, PortableQualityTarget::videoOfHeight(720), downloads::MediaType::video);
  fileTypeWins.fileType = DownloadFileType::audio;

  expectSavedPicks({
      {"audio by media type: the mp3 key", audioByMediaType, mixed, "MP3"},
      {"audio by media type, no audio offered", audioByMediaType, videoOnly, "-"},
      {"the file type wins over the target", fileTypeWins, mixed, "MP3"},
      {"subtitle by code in parentheses",
       savedPreference(DownloadQualityIntent::specific, subtitle, downloads::MediaType::subtitle), mixed, "English (en)"},
      {"legacy exact label", legacy, mixed, "1080p"},
      {"legacy label with more text does not match", legacy, videoOnly, "-"},
  });
  // The language name alone isn't mapped to a code: "English" doesn't satisfy a target of "en".
  QList<downloads::Quality> namesOnly = {savedQuality(QStringLiteral("English"), downloads::MediaType::subtitle)};
  EXPECT_FALSE(ResolverUnderTest::resolveQualityForPlatformPreference(
                   savedPreference(DownloadQualityIntent::specific, subtitle, downloads::MediaType::subtitle), namesOnly)
                   .applied);
}

// The offered list only has to contain the format. The result is built from the target, so its key
// and bitrate can differ from every offered entry.
TEST(SavedChoiceResolutionTest, AnAudioTargetBecomesANewQualityOfAnOfferedFormat) {
  const QList<downloads::Quality> offered = {
      savedQuality(QStringLiteral("M4A · 129kbps"), downloads::MediaType::audio, QStringLiteral("ytdlp:raw:140")),
      savedQuality(QStringLiteral("FLAC"), downloads::MediaType::audio, QStringLiteral("ytdlp:raw:flac-1")),
  };
  // " AAC " is trimmed, compared without case and treated as m4a, which the first offered entry
  // supplies. The result carries the wanted 192 kbps, not the 129 of that entry.
  const PlatformPreferenceResolution aac = ResolverUnderTest::resolveQualityForPlatformPreference(
      savedPreference(DownloadQualityIntent::specific, savedAudioTarget(QStringLiteral(" AAC "), 192),
                      downloads::MediaType::audio),
      offered);
  ASSERT_TRUE(aac.applied);
  EXPECT_EQ(aac.quality->encryptedUrl, QStringLiteral("ytdlp:audio:m4a"));
  EXPECT_EQ(aac.quality->qualityText, l10n::translate(QStringLiteral("configDialog.audioQualityBitrate"),
                                                      {{QStringLiteral("format"), QStringLiteral("AAC")},
                                                       {QStringLiteral("bitrate"), QStringLiteral("192")}}));
  EXPECT_EQ(aac.quality->tbr, 192.0);
  EXPECT_TRUE(aac.quality->isAudioOnly);
  EXPECT_EQ(aac.quality->mediaType, downloads::MediaType::audio);
  EXPECT_FALSE(aac.fallbackWarning);

  // The same format is refused when no bitrate is given, even though a matching source is offered.
  EXPECT_FALSE(ResolverUnderTest::resolveQualityForPlatformPreference(
                   savedPreference(DownloadQualityIntent::specific,
                                   savedAudioTarget(QStringLiteral("aac"), std::nullopt), downloads::MediaType::audio),
                   offered)
                   .applied);
  // FLAC named by the label only is still a flac source.
  const PlatformPreferenceResolution lossless = ResolverUnderTest::resolveQualityForPlatformPreference(
      savedPreference(DownloadQualityIntent::specific, savedAudioTarget(QStringLiteral("flac"), 320), downloads::MediaType::audio),
      offered);
  ASSERT_TRUE(lossless.applied);
  EXPECT_EQ(lossless.quality->encryptedUrl, QStringLiteral("ytdlp:audio:flac"));
  // The 320 kbps of the target is dropped for a lossless format, and the size holds a translated
  // text instead.
  EXPECT_EQ(lossless.quality->tbr, std::nullopt);
  EXPECT_EQ(lossless.quality->size, l10n::translate(QStringLiteral("configDialog.audioSizeLossless")));
  EXPECT_EQ(lossless.quality->qualityText, l10n::translate(QStringLiteral("configDialog.audioQualityLossless"),
                                                           {{QStringLiteral("format"), QStringLiteral("FLAC")}}));
}

TEST(SavedChoiceResolutionTest, AudioFormatsAndLabelsFollowTheKeyThenTheText) {
  // A format after "ytdlp:audio:" decides first, with AAC mapped to m4a, and an empty one gives
  // mp3. For raw keys the format is found in the key or the label, as in "aac-hi" or "Opus 160k";
  // if neither names one, the result is mp3.
  const struct {
    const char* label;
    const char* key;
    const char* expected;
  } cases[] = {
      {"x", "ytdlp:audio:AAC", "m4a"},        {"x", "ytdlp:audio:", "mp3"},     {"FLAC", "ytdlp:raw:7", "flac"},
      {"Opus 160k", "ytdlp:raw:251", "opus"}, {"x", "ytdlp:raw:aac-hi", "m4a"}, {"WAV", "ytdlp:raw:1", "wav"},
      {"Audio", "ytdlp:raw:1", "mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolverUnderTest::audioFormatOf(
                  savedQuality(QString::fromLatin1(c.label), downloads::MediaType::audio, QString::fromLatin1(c.key))),
              QString::fromLatin1(c.expected))
        << c.key;
  }
  // Display names aren't simply upper case: m4a is shown as AAC and opus as Opus, while ogg
  // becomes OGG.
  EXPECT_EQ(ResolverUnderTest::audioFormatLabel(QStringLiteral("m4a")), QStringLiteral("AAC"));
  EXPECT_EQ(ResolverUnderTest::audioFormatLabel(QStringLiteral("opus")), QStringLiteral("Opus"));
  EXPECT_EQ(ResolverUnderTest::audioFormatLabel(QStringLiteral("ogg")), QStringLiteral("OGG"));
  // A blank format gives no value rather than falling back to mp3.
  EXPECT_EQ(ResolverUnderTest::normalizedAudioFormat(QStringLiteral("  ")), std::nullopt);
  // "4K" is turned into its height, 2160p; a label without a height is returned unchanged.
  EXPECT_EQ(ResolverUnderTest::labelOf(savedVideo(QStringLiteral("4K"))), QStringLiteral("2160p"));
  EXPECT_EQ(ResolverUnderTest::labelOf(savedVideo(QStringLiteral("Source"))), QStringLiteral("Source"));
}

// The same info object is changed step by step, so each expectation depends on the lines before
// it. Empty and image-only lists are accepted; adding a video to the image is what refuses the
// choice.
TEST(SavedChoiceResolutionTest, ASavedChoiceAppliesUnlessTheLinkMixesImagesAndVideoOrIsACarousel) {
  downloads::VideoInfo info;
  EXPECT_TRUE(ResolverUnderTest::canApplySavedChoice(info));
  info.availableQualities = {savedQuality(QStringLiteral("img"), downloads::MediaType::image)};
  EXPECT_TRUE(ResolverUnderTest::canApplySavedChoice(info));
  info.availableQualities.append(savedVideo(QStringLiteral("720p")));
  EXPECT_FALSE(ResolverUnderTest::canApplySavedChoice(info));
  // Removing the image leaves video only, so the refusal below can come only from the gallery, for
  // which a single item is enough.
  info.availableQualities.removeFirst();
  info.galleryItems = QList<downloads::GalleryItem>{downloads::GalleryItem{}};
  EXPECT_FALSE(ResolverUnderTest::canApplySavedChoice(info));
}

}  // namespace
}  // namespace app::download_views
