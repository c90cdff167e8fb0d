/*
 * Tests the panel's decisions as plain function calls, without a window. Stored settings and the
 * video's tracks go in, and the starting choices come out, with codecs fitted to the container and
 * one subtitle language kept. The remaining tests cover the rules behind this and behind typing:
 * which codecs a container offers, how times are read and written, and which tracks count as
 * selected.
 */
#include "features/download_views/options/preferences_overrides.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using settings::AudioCodecPreference;
using settings::ContainerFormatPreference;
using settings::VideoCodecPreference;
using PanelUnderTest = PanelChoices;

// The lists are compared in order, because a drop-down shows them that way, with auto_ first.
TEST(PanelChoicesTest, EachContainerOffersItsCodecsAndOthersFallBackToAuto) {
  using V = VideoCodecPreference;
  using A = AudioCodecPreference;
  const struct {
    ContainerFormatPreference container;
    QList<V> video;
    QList<A> audio;
  } cases[] = {
      {ContainerFormatPreference::mkv,
       {V::auto_, V::h264, V::h265, V::vp9, V::av1},
       {A::auto_, A::aac, A::opus, A::mp3}},
      {ContainerFormatPreference::mp4, {V::auto_, V::h264, V::h265}, {A::auto_, A::aac}},
      {ContainerFormatPreference::mov, {V::auto_, V::h264, V::h265}, {A::auto_, A::aac}},
      {ContainerFormatPreference::m4v, {V::auto_, V::h264, V::h265}, {A::auto_, A::aac}},
      {ContainerFormatPreference::webm, {V::auto_, V::vp9, V::av1}, {A::auto_, A::opus}},
      {ContainerFormatPreference::avi, {V::auto_, V::h264}, {A::auto_, A::aac}},
      {ContainerFormatPreference::flv, {V::auto_, V::h264}, {A::auto_, A::aac}},
  };
  for (const auto& c : cases) {
    const QString label = settings::name(c.container);
    EXPECT_EQ(PanelUnderTest::videoCodecsFor(c.container), c.video) << label.toStdString();
    EXPECT_EQ(PanelUnderTest::audioCodecsFor(c.container), c.audio) << label.toStdString();
    // Runs over all enum values, so a newly added codec is covered too. For example, vp9 stays vp9
    // in mkv and becomes auto_ in mp4.
    for (const V codec : settings::enumValues<V>()) {
      EXPECT_EQ(PanelUnderTest::normalizedVideoCodec(codec, c.container), c.video.contains(codec) ? codec : V::auto_);
    }
    for (const A codec : settings::enumValues<A>()) {
      EXPECT_EQ(PanelUnderTest::normalizedAudioCodec(codec, c.container), c.audio.contains(codec) ? codec : A::auto_);
    }
  }
}

TEST(PanelChoicesTest, TypedTimesParseAsMinutesOrHoursAndRefuseEveryOtherShape) {
  // A time is two or three groups of ASCII digits with nothing around them, not even a space.
  // Groups may exceed 59: "0:75" is 75 s, and "99999:00" is 99999 x 60 = 5,999,940 s. An empty
  // result is a refusal, unlike 0, which is a valid time.
  const struct {
    const char* text;
    std::optional<qint64> seconds;
  } cases[] = {
      {"1:10", 70},
      {"01:02:03", 3723},
      {"0:00", 0},
      {"99999:00", 5999940},
      {"0:75", 75},
      {"-1:10", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"70", std::nullopt},
      {"", std::nullopt},
      {":", std::nullopt},
      {"1:", std::nullopt},
      {" 1:10", std::nullopt},
      {"+1:10", std::nullopt},
      {"1.5:00", std::nullopt},
      {"\u0661:\u0661\u0660", std::nullopt},
      {"99999999999:00", std::nullopt},  // eleven digits: refused before it could overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PanelUnderTest::parseTimestamp(QString::fromUtf8(c.text)), c.seconds) << c.text;
  }
  // Hours appear only when there are any and are not padded, while minutes then are: 307 is 5 x 60
  // + 7, and 10,000,000 is 2777 h, 46 min and 40 s. Negative input is shown as zero.
  EXPECT_EQ(PanelUnderTest::formatTimestamp(0), QStringLiteral("00:00"));
  EXPECT_EQ(PanelUnderTest::formatTimestamp(307), QStringLiteral("05:07"));
  EXPECT_EQ(PanelUnderTest::formatTimestamp(3723), QStringLiteral("1:02:03"));
  EXPECT_EQ(PanelUnderTest::formatTimestamp(10'000'000), QStringLiteral("2777:46:40"));
  EXPECT_EQ(PanelUnderTest::formatTimestamp(-5), QStringLiteral("00:00"));
}

TEST(PanelChoicesTest, TypedRangesKeepStartBeforeEndWithinTheDuration) {
  const TypedTimeRange full{0, 600};
  // Each end is taken or refused on its own, and a refused one keeps its current value. With 5:00
  // and 4:00 the start becomes 300; the end of 240 would lie before it, so 600 stays. A start
  // equal to the end is refused as well.
  const struct {
    const char* label;
    const char* start;
    const char* end;
    qint64 duration;
    TypedTimeRange expected;
  } cases[] = {
      {"both taken", "1:00", "2:00", 600, {60, 120}},
      {"negative start stays", "-1:10", "2:00", 600, {0, 120}},
      {"four parts stay", "1:2:3:4", "1:2:3:4", 600, full},
      {"beyond the duration", "99999:00", "99999:00", 600, full},
      {"end not after start", "5:00", "4:00", 600, {300, 600}},
      {"start at the end", "10:00", "10:00", 600, full},
      {"zero duration takes nothing", "0:00", "0:01", 0, full},
      {"a ten-million-second clip", "2777:46:39", "2777:46:40", 10'000'000, {9'999'999, 10'000'000}},
  };
  for (const auto& c : cases) {
    // The long clip needs a current range of its own length, since the shared one ends at 600 s.
    const TypedTimeRange current = c.duration == 10'000'000 ? TypedTimeRange{0, 10'000'000} : full;
    EXPECT_EQ(
        PanelUnderTest::applyTypedTimes(QString::fromLatin1(c.start), QString::fromLatin1(c.end), current, c.duration),
        c.expected)
        << c.label;
  }
}

TEST(PanelChoicesTest, SubtitleTracksCountAsSelectedBySourceAndLanguageTag) {
  const downloads::SubtitleTrackInfo enOrig{QStringLiteral("en-orig"), QStringLiteral("English (Original)"), true};
  const downloads::SubtitleTrackInfo de{QStringLiteral("de"), QStringLiteral("German"), true};
  const downloads::SubtitleTrackInfo frNamed{QStringLiteral("fr"), QStringLiteral("French (original)"), true};
  const downloads::SubtitleTrackInfo und{QStringLiteral("und"), QStringLiteral("und"), false};
  const downloads::SubtitleTrackInfo blank{QString(), QString(), false};
  // A track counts as the source's own through its tag or its name: the French one has the plain
  // tag "fr" and is recognised by "(original)" alone.
  EXPECT_TRUE(PanelUnderTest::isSourceAutoSubtitle(enOrig));
  EXPECT_TRUE(PanelUnderTest::isSourceAutoSubtitle(frNamed));
  EXPECT_FALSE(PanelUnderTest::isSourceAutoSubtitle(de));
  EXPECT_EQ(PanelUnderTest::sourceAutoSubtitles({de, enOrig, frNamed}), (QList<downloads::SubtitleTrackInfo>{enOrig, frNamed}));

  // Both source and language must fit. Any listed language may match, with case and outer spaces
  // ignored, so "DE " finds "de". "en" also finds "en-orig", but "en-US" does not. An unset source
  // or an empty language selects nothing.
  const struct {
    const char* label;
    downloads::SubtitleTrackInfo track;
    QStringList languages;
    std::optional<bool> isAuto;
    bool expected;
  } cases[] = {
      {"en picks en-orig", enOrig, {"en"}, true, true},
      {"wrong source", enOrig, {"en"}, false, false},
      {"no source selects nothing", enOrig, {"en"}, std::nullopt, false},
      {"en-US does not pick en-orig", enOrig, {"en-US"}, true, false},
      {"second language", de, {"fr", "DE "}, true, true},
      {"empty language", blank, {""}, false, false},
      {"und only matches und", und, {"und"}, false, true},
      {"und is not en", und, {"en"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PanelUnderTest::isSubtitleTrackSelected(c.track, c.languages, c.isAuto), c.expected) << c.label;
  }
  EXPECT_TRUE(PanelUnderTest::hasSelectedSourceAutoSubtitle({de, enOrig}, {"en"}, true));
  // The German track is selected here but is not a source track, so the answer is false.
  EXPECT_FALSE(PanelUnderTest::hasSelectedSourceAutoSubtitle({de, enOrig}, {"de"}, true));
}

TEST(PanelChoicesTest, TheFirstAudioTrackIsThePreferredCodeThenTheDefaultPick) {
  const downloads::AudioTrack en{QStringLiteral("en"), true, 128};
  const downloads::AudioTrack de{QStringLiteral("de"), false, 128};
  const downloads::AudioTrack deAt{QStringLiteral("de-AT"), false, 96};
  const QList<downloads::AudioTrack> tracks = {en, de, deAt};
  // The preferred code is trimmed but compared with case: " de-AT " is found, "DE-AT" is not and
  // leaves the choice to the next rule. An empty code counts as none. After that comes the
  // original if source audio is preferred, otherwise the interface language, and the original
  // again if that has no track.
  const struct {
    const char* label;
    std::optional<QString> preferred;
    bool preferSource;
    const char* interfaceLanguage;
    std::optional<downloads::AudioTrack> expected;
  } cases[] = {
      {"exact preferred code", QStringLiteral(" de-AT "), false, "en", deAt},
      {"preferred code is exact only", QStringLiteral("DE-AT"), true, "en", en},
      {"source audio: the original", std::nullopt, true, "de", en},
      {"interface language", std::nullopt, false, "de", de},
      {"interface language missing: the original", QStringLiteral(""), false, "ja", en},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PanelUnderTest::resolveInitialAudioTrack(tracks, c.preferred, c.preferSource,
                                                       QString::fromLatin1(c.interfaceLanguage)),
              c.expected)
        << c.label;
  }
  EXPECT_EQ(PanelUnderTest::resolveInitialAudioTrack({}, QStringLiteral("en"), false, QStringLiteral("en")),
            std::nullopt);
}

TEST(PanelChoicesTest, ThePanelStartsFromTheSettingsWithCodecsFittedAndOneSubtitleLanguage) {
  settings::SettingsState s;
  // webm offers opus but not h264, so one codec is kept and the other falls back to auto_.
  s.containerFormatPreference = ContainerFormatPreference::webm;
  s.videoCodecPreference = VideoCodecPreference::h264;
  s.audioCodecPreference = AudioCodecPreference::opus;
  s.extras.subtitlesEnabled = true;
  // Two languages are stored, but the panel starts with the first only.
  s.extras.subtitlesLanguages = {QStringLiteral("en"), QStringLiteral("de")};
  s.extras.includeAutoSubs = false;
  downloads::VideoInfo info;
  info.availableAutoSubtitles = {{QStringLiteral("en-orig"), QStringLiteral("English (Original)"), true}};
  const PreferencesOverrides fromAuto = PanelUnderTest::initialOverrides(s, info, true, QStringLiteral("de"));
  EXPECT_EQ(fromAuto.videoCodec, VideoCodecPreference::auto_);
  EXPECT_EQ(fromAuto.audioCodec, AudioCodecPreference::opus);
  EXPECT_EQ(fromAuto.subtitlesLanguages, QStringList{QStringLiteral("en")});
  EXPECT_EQ(fromAuto.subtitleIsAutoGenerated, true);
  // The source's own automatic track is selected, so automatic subtitles are included.
  EXPECT_TRUE(fromAuto.includeAutoSubs);
  EXPECT_EQ(fromAuto.audioTrackCode, QStringLiteral("de"));
  EXPECT_FALSE(fromAuto.startTime);

  // Without an initial source and automatic subtitles off, no source has the language.
  const PreferencesOverrides none = PanelUnderTest::initialOverrides(s, info, std::nullopt, std::nullopt);
  EXPECT_EQ(none.subtitleIsAutoGenerated, std::nullopt);
  EXPECT_FALSE(none.includeAutoSubs);
  // With an uploaded English track as well, an initial source that is given still decides. Without
  // one, the uploaded track is found and the flag becomes false instead of staying empty.
  info.availableSubtitles = {{QStringLiteral("en"), QStringLiteral("English"), false}};
  EXPECT_EQ(PanelUnderTest::initialOverrides(s, info, true, std::nullopt).subtitleIsAutoGenerated, true);
  EXPECT_EQ(PanelUnderTest::initialOverrides(s, info, std::nullopt, std::nullopt).subtitleIsAutoGenerated, false);
}

}  // namespace
}  // namespace app::download_views
