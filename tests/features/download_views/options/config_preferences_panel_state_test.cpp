// The advanced options' rules without a window: typed times, the time range, codecs per
// container, subtitle track choice and the first audio track.

#include "features/download_views/options/config_preferences_panel_state.h"

#include <gtest/gtest.h>

#include <chrono>

namespace app::downloads {
namespace {

using settings::AudioCodecPreference;
using settings::ContainerFormatPreference;
using settings::VideoCodecPreference;
using std::chrono::seconds;

// Without a name the track uses its language code as its name, so tests that don't care about the
// display name can leave it out.
SubtitleTrackInfo panelTrack(const QString& lang, bool automatic, const QString& name = QString()) {
  return SubtitleTrackInfo{lang, name.isEmpty() ? lang : name, automatic};
}

// An unset duration stands for a video of unknown length. The interface language is pinned to en
// because the first audio track can depend on it.
ConfigPreferencesPanelInputs panelInputs(std::optional<Duration> duration = std::nullopt) {
  ConfigPreferencesPanelInputs in;
  in.videoInfo.duration = duration;
  in.interfaceLanguage = QStringLiteral("en");
  return in;
}

// The panel's durations in the shared text form; fractions of a second are dropped.
TEST(ConfigPanelTimestampTest, FormatsMinutesAndSecondsThenHoursFromOneHourOn) {
  // Below one hour there are two parts, each padded to two digits. From 3600 seconds on, an
  // unpadded hour part is added: 36125 is 10 * 3600 + 2 * 60 + 5, so 10:02:05.
  EXPECT_EQ(panelTimestampText(seconds(0)), QStringLiteral("00:00"));
  EXPECT_EQ(panelTimestampText(seconds(65)), QStringLiteral("01:05"));
  EXPECT_EQ(panelTimestampText(seconds(3599)), QStringLiteral("59:59"));
  EXPECT_EQ(panelTimestampText(seconds(3600)), QStringLiteral("1:00:00"));
  EXPECT_EQ(panelTimestampText(seconds(36125)), QStringLiteral("10:02:05"));
  // Hours neither roll over into days nor stop at two digits. 2777 full hours take 9,997,200
  // seconds, and the remaining 2800 make 46:40.
  EXPECT_EQ(panelTimestampText(seconds(10'000'000)), QStringLiteral("2777:46:40"));
  EXPECT_EQ(panelTimestampText(std::chrono::milliseconds(65'900)), QStringLiteral("01:05"));
}

TEST(ConfigPanelTimeRangeTest, StartsWithTheWholeVideoAndFormattedFields) {
  // 3725 seconds are one hour, two minutes and five seconds. The range already spans the whole
  // video while it is switched off, so switching it on starts from a usable range.
  const auto state = ConfigPreferencesPanelState::initial(panelInputs(seconds(3725)));
  EXPECT_FALSE(state.timeRange.enabled);
  EXPECT_EQ(state.timeRange.startTime, seconds(0));
  EXPECT_EQ(state.timeRange.endTime, seconds(3725));
  EXPECT_EQ(state.timeRange.startText, QStringLiteral("00:00"));
  EXPECT_EQ(state.timeRange.endText, QStringLiteral("1:02:05"));
  // Without a duration the fields stay empty and the end at zero.
  const auto none = ConfigPreferencesPanelState::initial(panelInputs());
  EXPECT_EQ(none.timeRange.endTime, seconds(0));
  EXPECT_TRUE(none.timeRange.endText.isEmpty());
}

// Typed texts as the fields hand them over while editing, then on leaving the field.
TEST(ConfigPanelTimeRangeTest, TypedTimesAreTakenOnlyWhenTheyKeepStartBeforeEndWithinTheVideo) {
  struct Case {
    const char* name;
    qint64 duration;
    qint64 start, end;  // stored before typing
    // Picks the field that is typed into. The other one keeps its stored time and still limits
    // what is accepted.
    bool startField;
    const char* typed;
    // Expected from the call made while typing and again from the call made on leaving the field.
    bool stored;
    qint64 startAfter, endAfter;
    const char* textAfterLeaving;
  };
  // A time needs two or three parts: 1:5 gives 65 seconds and 1:02:03 gives 3723, while 90 and
  // 1:2:3:4 are refused. The start must lie strictly below the end, so even 0:00 fails in a
  // zero-length video. The end may equal the duration but not pass it. 99999:00 is 5,999,940
  // seconds: too much for a 120-second video, but stored in the ten-million-second one and shown
  // as 1666:39:00.
  const Case cases[] = {
      {"start inside", 120, 0, 120, true, "1:05", true, 65, 120, "01:05"},
      {"start written short", 120, 0, 120, true, "1:5", true, 65, 120, "01:05"},
      {"negative start", 120, 10, 120, true, "-1:10", false, 10, 120, "00:10"},
      {"four parts", 120, 10, 120, true, "1:2:3:4", false, 10, 120, "00:10"},
      {"one part", 120, 10, 120, true, "90", false, 10, 120, "00:10"},
      {"start equal to end", 120, 0, 60, true, "1:00", false, 0, 60, "00:00"},
      {"hours", 7200, 0, 7200, true, "1:02:03", true, 3723, 7200, "1:02:03"},
      {"end equal to duration", 120, 0, 60, false, "2:00", true, 0, 120, "02:00"},
      {"end past duration", 120, 0, 60, false, "2:01", false, 0, 60, "01:00"},
      {"end equal to start", 120, 30, 60, false, "0:30", false, 30, 60, "01:00"},
      {"end before start", 120, 10, 20, false, "0:05", false, 10, 20, "00:20"},
      {"huge start in a short video", 120, 0, 120, true, "99999:00", false, 0, 120, "00:00"},
      {"huge start in a long video", 10'000'000, 0, 10'000'000, true, "99999:00", true, 5'999'940, 10'000'000, "1666:39:00"},
      {"zero-length video", 0, 0, 0, true, "0:00", false, 0, 0, "00:00"},
  };
  for (const Case& c : cases) {
    ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(panelInputs(seconds(c.duration)));
    // A fresh state spans the whole video, so the case's own range has to be set before typing
    // begins.
    state.timeRange.setRangeSeconds(c.start, c.end);
    const Duration total = seconds(c.duration);
    const QString typed = QString::fromUtf8(c.typed);
    // This step may update the stored time but must leave the text alone. Rewriting 1:5 as 01:05
    // here would change the field while the user is still typing.
    const bool stored =
        c.startField ? state.timeRange.syncStartFromText(typed, total) : state.timeRange.syncEndFromText(typed, total);
    EXPECT_EQ(stored, c.stored) << c.name;
    EXPECT_EQ(c.startField ? state.timeRange.startText : state.timeRange.endText, typed)
        << c.name << ": the text stays as typed";
    // Leaving the field is what replaces the text with the stored time: an accepted 1:5 becomes
    // 01:05, and a refused 2:01 goes back to 01:00. The result must match the earlier one even
    // though an accepted time is already stored by now.
    EXPECT_EQ(c.startField ? state.timeRange.finalizeStartField(total) : state.timeRange.finalizeEndField(total),
              c.stored)
        << c.name;
    // Both ends are checked, so a time typed into one field cannot quietly move the other.
    EXPECT_EQ(state.timeRange.startTime, seconds(c.startAfter)) << c.name;
    EXPECT_EQ(state.timeRange.endTime, seconds(c.endAfter)) << c.name;
    EXPECT_EQ(c.startField ? state.timeRange.startText : state.timeRange.endText, QString::fromUtf8(c.textAfterLeaving))
        << c.name;
  }
}

TEST(ConfigPanelTimeRangeTest, ReadingTheStateTakesOverUnconfirmedTextsStartFirst) {
  ConfigPreferencesPanelInputs in = panelInputs(seconds(120));
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(in);
  state.setTimeRangeEnabled(true);
  // The texts are assigned without a sync call, so the stored range is still 0 to 120 and the
  // reading below has to pick them up.
  state.timeRange.startText = QStringLiteral("1:05");
  state.timeRange.endText = QStringLiteral("0:30");
  // Order decides the result. The start goes first: 65 is below the stored end of 120 and is
  // taken, then 30 fails as an end because it lies before 65. With the end first, 30 would be
  // stored and 65 refused as a start.
  PreferencesOverrides out = state.currentState(in.videoInfo);
  EXPECT_EQ(out.startTime, seconds(65));
  EXPECT_EQ(out.endTime, seconds(120));

  // Off keeps the range but reports none; on again reports the kept range.
  state.setTimeRangeEnabled(false);
  out = state.currentState(in.videoInfo);
  EXPECT_FALSE(out.startTime.has_value());
  EXPECT_FALSE(out.endTime.has_value());
  state.setTimeRangeEnabled(true);
  EXPECT_EQ(state.currentState(in.videoInfo).startTime, seconds(65));
}

TEST(ConfigPanelTimeRangeTest, ChaptersSetTheRangeCutToWholeSecondsAsTheyAre) {
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(panelInputs(seconds(120)));
  state.timeRange.applyChapter(ChapterInfo{QStringLiteral("Intro"), 12.9, 61.5});
  // Fractions are cut, not rounded: 12.9 gives 12 and 61.5 gives 61, shown as 01:01. The texts
  // have to move along with the times, because currentState reads the fields and an older text
  // could override the chapter.
  EXPECT_EQ(state.timeRange.startTime, seconds(12));
  EXPECT_EQ(state.timeRange.endTime, seconds(61));
  EXPECT_EQ(state.timeRange.startText, QStringLiteral("00:12"));
  EXPECT_EQ(state.timeRange.endText, QStringLiteral("01:01"));
  // A broken chapter is not checked against the video, but never becomes a wrapped number.
  state.timeRange.applyChapter(ChapterInfo{QStringLiteral("Broken"), std::nan(""), 1e300});
  // Not-a-number becomes zero and 1e300 becomes a very large positive time. Both need handling
  // before the conversion, since casting such a double to an integer is undefined in C++. The
  // exact upper value is left open here.
  EXPECT_EQ(state.timeRange.startTime, seconds(0));
  EXPECT_GT(state.timeRange.endTime, seconds(10'000'000));
}

TEST(ConfigPanelCodecTest, CodecsStayInsideTheContainersLists) {
  ConfigPreferencesPanelInputs in = panelInputs();
  in.settings.containerFormatPreference = ContainerFormatPreference::webm;
  in.settings.videoCodecPreference = VideoCodecPreference::h264;
  in.settings.audioCodecPreference = AudioCodecPreference::opus;
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(in);
  // webm does not offer h264, so the saved codec falls back to auto_ while the state is being
  // built. The audio codec is judged separately, and opus stays.
  EXPECT_EQ(state.videoCodec, VideoCodecPreference::auto_);
  EXPECT_EQ(state.audioCodec, AudioCodecPreference::opus);
  // auto_ is part of the list itself, so the fallback is an entry that can be selected.
  EXPECT_EQ(PanelChoices::videoCodecsFor(ContainerFormatPreference::webm),
            (QList<VideoCodecPreference>{VideoCodecPreference::auto_, VideoCodecPreference::vp9, VideoCodecPreference::av1}));

  state.videoCodec = VideoCodecPreference::vp9;
  // The result tells whether the container changed: true for the move from webm to mkv, false when
  // mkv is set again. vp9 and opus fit the new container, so the switch leaves them as they are.
  EXPECT_TRUE(state.setContainerFormat(ContainerFormatPreference::mkv));
  EXPECT_EQ(state.videoCodec, VideoCodecPreference::vp9);
  EXPECT_EQ(state.audioCodec, AudioCodecPreference::opus);
  EXPECT_FALSE(state.setContainerFormat(ContainerFormatPreference::mkv));

  // Neither of these codecs fits webm, so the switch has to reset both and not stop after the
  // first.
  state.videoCodec = VideoCodecPreference::h264;
  state.audioCodec = AudioCodecPreference::aac;
  EXPECT_TRUE(state.setContainerFormat(ContainerFormatPreference::webm));
  EXPECT_EQ(state.videoCodec, VideoCodecPreference::auto_);
  EXPECT_EQ(state.audioCodec, AudioCodecPreference::auto_);
}

TEST(ConfigPanelSubtitleTest, SourceCaptionsAndTranslationsAreToldApart) {
  const QList<SubtitleTrackInfo> automatic{panelTrack(QStringLiteral("en-orig"), true), panelTrack(QStringLiteral("en"), true),
                                           panelTrack(QStringLiteral("de"), true),
                                           panelTrack(QStringLiteral("fr"), true, QStringLiteral("French (ORIGINAL)"))};
  // Two different marks count: en-orig qualifies by its code, and the French track by ORIGINAL in
  // its name although its code is a plain fr.
  const auto sources = PanelChoices::sourceAutoSubtitles(automatic);
  ASSERT_EQ(sources.size(), 2);
  EXPECT_EQ(sources[0].lang, QStringLiteral("en-orig"));
  EXPECT_EQ(sources[1].lang, QStringLiteral("fr"));
  const auto translated = translatedAutoSubtitles(automatic);
  // Plain en lands in neither list, so de is the only translation left. Not being a source caption
  // does not by itself make a track a translation.
  ASSERT_EQ(translated.size(), 1);
  EXPECT_EQ(translated[0].lang, QStringLiteral("de"));
  EXPECT_FALSE(PanelChoices::isSourceAutoSubtitle(panelTrack(QStringLiteral("en"), true, QStringLiteral("English"))));
}

TEST(ConfigPanelSubtitleTest, IncludeAutoIsReportedWhenASourceCaptionIsChosen) {
  ConfigPreferencesPanelInputs in = panelInputs();
  in.settings.extras.subtitlesLanguages = {QStringLiteral("en")};
  in.settings.extras.includeAutoSubs = false;
  in.videoInfo.availableAutoSubtitles = {panelTrack(QStringLiteral("en-orig"), true)};
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(in);
  // Set by hand as if an automatic track had been picked. The saved switch is still false, so the
  // true reported below comes from the source caption alone.
  state.subtitleIsAutoGenerated = true;
  EXPECT_TRUE(state.currentState(in.videoInfo).includeAutoSubs);
  // Only automatic translations: nothing forces it on.
  in.videoInfo.availableAutoSubtitles = {panelTrack(QStringLiteral("en"), true)};
  // The state is the same as before, but the video info passed in no longer has a source caption.
  // currentState judges by that argument, not by the inputs the state was built from.
  EXPECT_FALSE(state.currentState(in.videoInfo).includeAutoSubs);
}

TEST(ConfigPanelSubtitleTest, ChoosingATrackReplacesTheChoiceAndUnchoosingClearsIt) {
  ConfigPreferencesPanelInputs in = panelInputs();
  in.settings.extras.subtitlesLanguages = {QStringLiteral("en"), QStringLiteral("fr")};
  in.settings.extras.includeAutoSubs = true;
  in.videoInfo.availableSubtitles = {panelTrack(QStringLiteral("de"), false)};
  in.videoInfo.availableAutoSubtitles = {panelTrack(QStringLiteral("en"), true)};
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(in);
  EXPECT_EQ(state.subtitlesLanguages, QStringList{QStringLiteral("en")}) << "only the first language is kept";
  // There is no uploaded en track and automatic subtitles are included, so the saved language
  // resolves to the automatic one.
  EXPECT_EQ(state.subtitleIsAutoGenerated, true);
  EXPECT_TRUE(state.isSubtitleTrackSelected(in.videoInfo.availableAutoSubtitles[0]));

  // Choosing a track swaps the language and the automatic flag together. If the flag stayed
  // behind, uploaded de would be treated as an automatic track.
  state.chooseSubtitleTrack(in.videoInfo.availableSubtitles[0], true);
  EXPECT_EQ(state.subtitlesLanguages, QStringList{QStringLiteral("de")});
  EXPECT_EQ(state.subtitleIsAutoGenerated, false);
  EXPECT_FALSE(state.isSubtitleTrackSelected(in.videoInfo.availableAutoSubtitles[0]));

  state.chooseSubtitleTrack(in.videoInfo.availableSubtitles[0], false);
  EXPECT_TRUE(state.subtitlesLanguages.isEmpty());
  // The flag ends up unset, not false: false means an uploaded track is chosen, unset means that
  // none is.
  EXPECT_FALSE(state.subtitleIsAutoGenerated.has_value());
}

TEST(ConfigPanelSubtitleTest, SwitchingTranslationsOffDropsAChosenTranslationButKeepsASourceCaption) {
  ConfigPreferencesPanelInputs in = panelInputs();
  in.videoInfo.availableAutoSubtitles = {panelTrack(QStringLiteral("en-orig"), true), panelTrack(QStringLiteral("de"), true)};
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(in);
  state.setIncludeAutoSubs(true, in.videoInfo);
  state.chooseSubtitleTrack(in.videoInfo.availableAutoSubtitles[1], true);
  // de is a translation, so it cannot stay chosen once translations are off. The language and the
  // flag are cleared together.
  state.setIncludeAutoSubs(false, in.videoInfo);
  EXPECT_TRUE(state.subtitlesLanguages.isEmpty());
  EXPECT_FALSE(state.subtitleIsAutoGenerated.has_value());

  state.setIncludeAutoSubs(true, in.videoInfo);
  state.chooseSubtitleTrack(in.videoInfo.availableAutoSubtitles[0], true);
  // en-orig survives the same switch because it is a source caption. Reading the state then still
  // reports includeAutoSubs as true, although it was just switched off, since the chosen caption
  // is itself automatic.
  state.setIncludeAutoSubs(false, in.videoInfo);
  EXPECT_EQ(state.subtitlesLanguages, QStringList{QStringLiteral("en-orig")});
  EXPECT_TRUE(state.currentState(in.videoInfo).includeAutoSubs);
}

TEST(ConfigPanelSubtitleTest, TheFirstSourceFollowsTheSheetThenUploadedThenAutomatic) {
  struct Case {
    const char* name;
    // Unset when no earlier choice is handed over. In that case the available tracks and the
    // include switch decide.
    std::optional<bool> sheet;
    bool manualEn, autoEn, includeAuto;
    std::optional<bool> expected;
  };
  // The sheet's answer counts only if such a track exists, otherwise the uploaded one is used.
  // Without the sheet, uploaded comes before automatic, and automatic also needs the include
  // switch. The first row shows that the switch does not limit the sheet: automatic is kept there
  // with includeAuto false.
  const Case cases[] = {
      {"sheet says automatic and it exists", true, true, true, false, true},
      {"sheet says automatic but only uploaded", true, true, false, false, false},
      {"uploaded wins without the sheet", std::nullopt, true, true, true, false},
      {"automatic needs the include switch", std::nullopt, false, true, false, std::nullopt},
      {"automatic with the include switch", std::nullopt, false, true, true, true},
      {"nothing matches", std::nullopt, false, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    ConfigPreferencesPanelInputs in = panelInputs();
    // Upper-case EN has to find both the uploaded en-US and the automatic en, so neither letter
    // case nor a region may prevent a match.
    in.settings.extras.subtitlesLanguages = {QStringLiteral("EN")};
    in.settings.extras.includeAutoSubs = c.includeAuto;
    in.initialSubtitleIsAutoGenerated = c.sheet;
    if (c.manualEn) in.videoInfo.availableSubtitles = {panelTrack(QStringLiteral("en-US"), false)};
    if (c.autoEn) in.videoInfo.availableAutoSubtitles = {panelTrack(QStringLiteral("en"), true)};
    EXPECT_EQ(ConfigPreferencesPanelState::initial(in).subtitleIsAutoGenerated, c.expected) << c.name;
  }
}

TEST(ConfigPanelSubtitleTest, ALongClosedGroupShowsItsChoiceFirstAndCountsTheRest) {
  QList<SubtitleTrackInfo> tracks;
  // The codes run from l0 to l19, so each number is also the track's index in the list.
  for (int i = 0; i < 20; ++i) tracks.append(panelTrack(QStringLiteral("l%1").arg(i), false));
  ConfigPreferencesPanelState state;
  SubtitleGroupView view = state.subtitleGroupView(QStringLiteral("Uploaded"), tracks);
  // A closed group of 20 shows 14 tracks and reports the other 6 as hidden. The entries of shown
  // are indexes into the list passed in, not tracks.
  EXPECT_EQ(view.shown.size(), 14);
  EXPECT_EQ(view.shown.first(), 0);
  EXPECT_EQ(view.hiddenCount, 6);

  state.chooseSubtitleTrack(tracks[17], true);
  view = state.subtitleGroupView(QStringLiteral("Uploaded"), tracks);
  EXPECT_EQ(view.shown.size(), 14);
  // Track 17 would fall outside the first 14, so it moves to the front where the user can see the
  // choice. It takes one of the 14 places and adds none, which keeps the hidden count at 6.
  EXPECT_EQ(view.shown.first(), 17);
  EXPECT_EQ(view.selectedCount, 1);
  EXPECT_EQ(view.hiddenCount, 6);

  // The set holds group titles, so the text must equal the one passed to subtitleGroupView, or the
  // group stays closed.
  state.expandedSubtitleSections.insert(QStringLiteral("Uploaded"));
  view = state.subtitleGroupView(QStringLiteral("Uploaded"), tracks);
  EXPECT_EQ(view.shown.size(), 20);
  // An open group goes back to the list's own order: the chosen track is no longer pulled forward
  // and sits at its own index.
  EXPECT_EQ(view.shown[17], 17);
  EXPECT_EQ(view.hiddenCount, 0);

  // en matches both regional tracks: both count.
  const QList<SubtitleTrackInfo> english{panelTrack(QStringLiteral("en-US"), false), panelTrack(QStringLiteral("en-GB"), false)};
  state.subtitlesLanguages = {QStringLiteral("en")};
  state.subtitleIsAutoGenerated = false;
  EXPECT_EQ(state.subtitleGroupView(QStringLiteral("x"), english).selectedCount, 2);
}

TEST(ConfigPanelAudioTrackTest, TheFirstTrackFollowsThePreferredCodeThenTheLanguageThenTheOriginal) {
  const QList<AudioTrack> tracks{AudioTrack{QStringLiteral("en"), true, {}}, AudioTrack{QStringLiteral("de"), false, {}},
                                 AudioTrack{QStringLiteral("fr-FR"), false, {}}};
  struct Case {
    const char* name;
    std::optional<QString> preferred;
    bool source;
    const char* ui;
    std::optional<QString> code;
  };
  // A preferred code is trimmed but then compared exactly, so " de " finds de and DE finds
  // nothing. Source audio comes before the interface language: the DE row ends at en although fr
  // would match fr-FR. Languages match by base tag in both directions, fr with fr-FR and de-AT
  // with de. When nothing matches, as with ja, en is used.
  const Case cases[] = {
      {"preferred code", QStringLiteral(" de "), false, "fr", QStringLiteral("de")},
      {"preferred code is exact", QStringLiteral("DE"), true, "fr", QStringLiteral("en")},
      {"source audio", std::nullopt, true, "de", QStringLiteral("en")},
      {"interface language by base tag", std::nullopt, false, "fr", QStringLiteral("fr-FR")},
      {"interface language with a region", std::nullopt, false, "de-AT", QStringLiteral("de")},
      {"unknown language", std::nullopt, false, "ja", QStringLiteral("en")},
  };
  for (const Case& c : cases) {
    ConfigPreferencesPanelInputs in = panelInputs();
    in.videoInfo.availableAudioTracks = tracks;
    in.preferredAudioTrackCode = c.preferred;
    in.preferSourceAudio = c.source;
    in.interfaceLanguage = QString::fromUtf8(c.ui);
    const auto track = initialAudioTrack(in);
    // This has to stop the test on failure, because the next line reads through the optional.
    ASSERT_TRUE(track.has_value()) << c.name;
    EXPECT_EQ(track->code, c.code) << c.name;
  }
  ConfigPreferencesPanelInputs none = panelInputs();
  none.preferredAudioTrackCode = QStringLiteral("en");
  // A preferred code is no result by itself. With no tracks to look it up in, nothing is chosen.
  EXPECT_FALSE(initialAudioTrack(none));
}

TEST(ConfigPanelAudioTrackTest, NewInputsChooseAgainOnlyWhenTracksOrThePreferredCodeChange) {
  ConfigPreferencesPanelInputs before = panelInputs();
  before.videoInfo.availableAudioTracks = {AudioTrack{QStringLiteral("en"), true, {}}, AudioTrack{QStringLiteral("de"), false, {}}};
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(before);
  EXPECT_EQ(state.selectedAudioTrackCode, QStringLiteral("en"));
  // This stands for a choice made by the user. It differs from the first pick on purpose, since
  // choosing again would bring en back and show up.
  state.selectedAudioTrackCode = QStringLiteral("de");
  ConfigPreferencesPanelInputs after = before;
  // This input has nothing to do with audio tracks, so the refresh must not touch the choice.
  after.ffmpegAvailable = true;
  state.refreshAudioTrack(before, after);
  EXPECT_EQ(state.selectedAudioTrackCode, QStringLiteral("de")) << "the user's choice stays";
  // before still lists both tracks, so the lists now differ and the choice is made again. With de
  // gone, en is what remains.
  after.videoInfo.availableAudioTracks.removeLast();
  state.refreshAudioTrack(before, after);
  EXPECT_EQ(state.selectedAudioTrackCode, QStringLiteral("en"));
  after.videoInfo.availableAudioTracks.clear();
  state.refreshAudioTrack(before, after);
  // When the last track goes, the code is unset and does not keep naming a track that is no longer
  // there.
  EXPECT_FALSE(state.selectedAudioTrackCode.has_value());
}

TEST(ConfigPanelStateTest, SubtitlesOffTurnsSubtitlesOnlyOffInTheSameStep) {
  ConfigPreferencesPanelInputs in = panelInputs();
  in.settings.extras.subtitlesEnabled = true;
  ConfigPreferencesPanelState state = ConfigPreferencesPanelState::initial(in);
  state.setSubtitleOnly(true);
  EXPECT_TRUE(state.currentState(in.videoInfo).subtitleOnly);
  EXPECT_TRUE(state.setSubtitlesEnabled(false));
  // The flag is cleared in the state itself and not merely masked in the reported values, which
  // are checked separately below.
  EXPECT_FALSE(state.subtitleOnly);
  const PreferencesOverrides out = state.currentState(in.videoInfo);
  EXPECT_FALSE(out.subtitlesEnabled);
  EXPECT_FALSE(out.subtitleOnly);
}

TEST(ConfigPanelStateTest, ExtrasStartOpenUnlessEveryEmbeddingIsOn) {
  ConfigPreferencesPanelInputs in = panelInputs();
  // The default settings leave the section closed, and a single embedding switched off is enough
  // to open it, so the changed setting is visible from the start.
  EXPECT_FALSE(ConfigPreferencesPanelState::initial(in).extrasExpanded);
  in.settings.extras.embedChapters = false;
  EXPECT_TRUE(ConfigPreferencesPanelState::initial(in).extrasExpanded);
}

}  // namespace
}  // namespace app::downloads
