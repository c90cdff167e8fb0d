// The subtitles-and-audio menu's rules, the delay and appearance dialogs over the shared player
// state, the stored look read back, and the look handed to a real player as its subtitle options.

#include "core/preferences/preference_store.h"
#include "features/player/domain/subtitle_rules.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/subtitle_dialogs.h"
#include "l10n/app_localizations.h"
#include "../settings/settings_test_support.h"
#include "player_test_clips.h"
#include "support/await_task.h"
#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

// Builds a track from an id plus optional title and language. A part left out stays nullopt, which
// sends the label rules to their next source. The tests that need an external track set that flag
// themselves afterwards.
MediaTrack track(const char* id, std::optional<QString> title = {}, std::optional<QString> language = {}) {
  return MediaTrack{QString::fromLatin1(id), std::move(title), std::move(language)};
}

// Pure functions with no player behind them. The audio label takes the title if there is one, else
// the language name with its code in brackets, else a numbered "Track".
TEST(SubtitleRulesTest, NamesBadgesAndPresets) {
  EXPECT_EQ(audioTrackLabel(track("1", {}, QStringLiteral("eng")), 0), QStringLiteral("English (eng)"));
  // The lookup ignores case, but the bracket keeps the code exactly as the track gave it.
  EXPECT_EQ(audioTrackLabel(track("1", {}, QStringLiteral("ENG")), 0), QStringLiteral("English (ENG)"));
  // A code without a known name stands in for its own name, so it shows up twice.
  EXPECT_EQ(audioTrackLabel(track("1", {}, QStringLiteral("xx")), 0), QStringLiteral("xx (xx)"));
  EXPECT_EQ(audioTrackLabel(track("2", QStringLiteral("Commentary")), 1), QStringLiteral("Commentary"));
  EXPECT_EQ(audioTrackLabel(track("3"), 2), QStringLiteral("Track 3"));
  EXPECT_EQ(isoToLanguageName(QStringLiteral("XyZ")), QStringLiteral("XyZ"));
  // No index is passed here, so the 4 can come only from the track's id.
  EXPECT_EQ(embeddedSubtitleLabel(track("4")), QStringLiteral("Track 4"));
  EXPECT_EQ(embeddedSubtitleLabel(track("4", {}, QStringLiteral("fre"))), QStringLiteral("fre"));
  EXPECT_EQ(subtitleDelayBadge(0), QString());
  EXPECT_EQ(subtitleDelayBadge(250), QStringLiteral("+250ms"));
  EXPECT_EQ(subtitleDelayBadge(-100), QStringLiteral("-100ms"));
  // 170/255 is about 0.667, nearer to 0.75 than to 0.5. The next two lines sit on either side of
  // the midpoint 0.125: 32/255 is 0.1255 and goes up to 0.25, 31/255 is 0.1216 and goes down to 0.
  EXPECT_EQ(nearestBackgroundOpacityPreset(170 / 255.0), 0.75);
  EXPECT_EQ(nearestBackgroundOpacityPreset(32 / 255.0), 0.25);
  EXPECT_EQ(nearestBackgroundOpacityPreset(31 / 255.0), 0.0);
  // An exact tie goes to the lower preset: 0.125 lies midway between 0 and 0.25, and 0.625 midway
  // between 0.5 and 0.75.
  EXPECT_EQ(nearestBackgroundOpacityPreset(0.125), 0.0);
  EXPECT_EQ(nearestBackgroundOpacityPreset(0.625), 0.5);
}

TEST(SubtitleRulesTest, TheMenuListsTracksAndFilesAndEachValueSelectsWhatItNames) {
  SubtitleMenuInputs inputs;
  // The automatic and "no" entries stand in the lists beside the real tracks. They must not count
  // as choices: three audio entries here still mean one real track.
  inputs.tracks.audio = {MediaTrack::autoTrack(), MediaTrack::noTrack(), track("1")};
  inputs.tracks.subtitle = {MediaTrack::autoTrack(), MediaTrack::noTrack(), track("1", QStringLiteral("Forced")), track("2")};
  inputs.currentAudioId = QStringLiteral("1");
  // Flattens each entry to one word: its value if it can be chosen, else the text key of a
  // heading, else "-" for a separator. One string list then checks content, order and grouping
  // together.
  const auto values = [](const QList<SubtitleMenuEntry>& entries) {
    QStringList out;
    for (const SubtitleMenuEntry& e : entries) out.append(e.value.isEmpty() ? (e.textKey.isEmpty() ? QStringLiteral("-") : e.textKey) : e.value);
    return out;
  };
  // One audio track: no audio section; off is ticked.
  QList<SubtitleMenuEntry> entries = subtitleMenuEntries(inputs);
  EXPECT_EQ(values(entries), (QStringList{"player.subtitles", "off", "player.subtitleEmbedded", "embedded_1", "embedded_2", "-", "delay",
                                          "load_file", "search_online", "appearance"}));
  // Entry 1 is "off", ticked because no current subtitle has been set yet.
  EXPECT_TRUE(entries[1].ticked);
  EXPECT_EQ(entries[4].text, QStringLiteral("Track 2"));

  inputs.tracks.audio.append(track("2", {}, QStringLiteral("jpn")));
  inputs.currentSubtitle = track("2");
  // The player's own track for a loaded subtitle file. Its external flag has to keep it out of the
  // embedded section, so the expected list below has no "embedded_3".
  MediaTrack external = track("3", QStringLiteral("English"), QStringLiteral("en"));
  external.external = true;
  inputs.tracks.subtitle.append(external);
  // The number in "external_N" is an index into this list, not a track id.
  inputs.externals = {ExternalSubtitle{QStringLiteral("/v/Movie.en.srt"), QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("srt")},
                      ExternalSubtitle{QStringLiteral("/v/Movie.srt"), QString(), QStringLiteral("Subtitle"), QStringLiteral("srt")}};
  inputs.delayMs = 250;
  entries = subtitleMenuEntries(inputs);
  EXPECT_EQ(values(entries),
            (QStringList{"player.audioTrack", "audio_1", "audio_2", "-", "player.subtitles", "off", "player.subtitleEmbedded", "embedded_1",
                         "embedded_2", "-", "player.subtitleExternalFiles", "external_0", "external_1", "-", "delay", "load_file",
                         "search_online", "appearance"}));
  EXPECT_TRUE(entries[1].ticked);
  EXPECT_EQ(entries[2].text, QStringLiteral("Japanese (jpn)"));
  EXPECT_FALSE(entries[5].ticked);
  EXPECT_TRUE(entries[8].ticked);
  EXPECT_EQ(entries[11].text, QStringLiteral("English (.srt)"));
  EXPECT_EQ(entries[14].badge, QStringLiteral("+250ms"));
  // The track is given no path, so its title and language must tie it to a file. It shares both
  // with the first file and neither with the second.
  inputs.currentSubtitle = external;
  entries = subtitleMenuEntries(inputs);
  EXPECT_TRUE(entries[11].ticked);
  EXPECT_FALSE(entries[12].ticked);

  using Kind = SubtitleMenuChoice::Kind;
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("audio_2"), inputs).trackId, QStringLiteral("2"));
  // An id that matches no track selects the "no" track rather than leaving the choice empty;
  // embedded subtitles behave alike.
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("audio_9"), inputs).trackId, QStringLiteral("no"));
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("embedded_9"), inputs).trackId, QStringLiteral("no"));
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("off"), inputs).kind, Kind::subtitle);
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("external_1"), inputs).external->path, QStringLiteral("/v/Movie.srt"));
  // An index that is not a number is read as 0 and picks the first file, while a number past the
  // end of the list, such as 7, chooses nothing.
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("external_x"), inputs).external->path, QStringLiteral("/v/Movie.en.srt"));
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("external_7"), inputs).kind, Kind::nothing);
  EXPECT_EQ(subtitleMenuChoice(QStringLiteral("appearance"), inputs).action, QStringLiteral("appearance"));
}

TEST(SubtitleDialogsTest, TheDelayAndTheLookChangeTheStateAtOnceAndTheLookIsStored) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("preferences.json"));
  // 4294967040 is 0xFFFFFF00, opaque yellow in ARGB order. The background flag is a string where a
  // boolean belongs, so the state must keep its default, true.
  settings::testing::writeFile(file, R"({"subtitle_font_size": 48.0, "subtitle_text_color": 4294967040, "subtitle_bg_enabled": "yes"})");
  std::shared_ptr<preferences::PreferenceStore> preferences = settings::testing::openStore(file);
  PlayerStateHolders state;
  loadSubtitleAppearance(state, preferences.get());
  EXPECT_EQ(state.subtitleFontSize.value(), 48.0);
  EXPECT_EQ(state.subtitleTextColor.value().rgba(), 0xFFFFFF00u);
  EXPECT_TRUE(state.subtitleBackgroundEnabled.value()) << "a value of the wrong type is left out";

  SubtitleDelayDialog delay(state);
  EXPECT_EQ(delay.shownValue(), l10n::AppLocalizations::playerSubtitleDelayReset());
  // The step buttons share one object name, so the text tells them apart. Two clicks of +100 add
  // up to 200.
  for (QPushButton* step : delay.findChildren<QPushButton*>(QStringLiteral("subtitle_delay_step"))) {
    if (step->text() == QLatin1String("+100ms")) {
      step->click();
      step->click();
    }
  }
  EXPECT_EQ(state.subtitleDelay.value(), 200);
  EXPECT_EQ(delay.shownValue(), QStringLiteral("+200ms"));
  // Delays are held within 5000 ms either way: 9000 becomes 5000, and -7000 becomes -5000.
  delay.applyDelay(9000);
  EXPECT_EQ(state.subtitleDelay.value(), 5000);
  delay.applyDelay(-7000);
  EXPECT_EQ(delay.shownValue(), QStringLiteral("-5000ms"));

  SubtitleAppearanceDialog look(state, preferences);
  // The dialog has to be on screen: a child of a hidden window reports itself invisible, and the
  // later check that the opacity chips disappear would then prove nothing.
  look.show();
  look.fontSizeSlider()->setValue(32);  // 64
  EXPECT_EQ(state.subtitleFontSize.value(), 64.0);
  look.swatchButtons().at(4)->click();
  EXPECT_EQ(state.subtitleTextColor.value().rgba(), 0xFFFF8800u);
  EXPECT_TRUE(look.swatchButtons().at(4)->property("marked").toBool());
  look.backgroundSwitch()->click();
  EXPECT_FALSE(state.subtitleBackgroundEnabled.value());
  EXPECT_FALSE(look.opacityChips().first()->isVisible());
  look.positionSlider()->setValue(8);  // 40
  EXPECT_EQ(state.subtitleBottomPadding.value(), 40.0);
  const QDir shots(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("subtitle_dialogs")));
  shots.mkpath(QStringLiteral("."));
  EXPECT_TRUE(look.grab().toImage().save(shots.filePath(QStringLiteral("appearance_changed.png"))));
  EXPECT_TRUE(delay.grab().toImage().save(shots.filePath(QStringLiteral("delay.png"))));
  // The store writes to disk some time after a change. The padding was changed last, so the test
  // waits for it and then checks the earlier settings in a single reading of the file.
  ASSERT_TRUE(runUntil([&] { return settings::testing::fileBytes(file).contains("\"subtitle_bottom_padding\": 40"); }, 5s));
  const QByteArray stored = settings::testing::fileBytes(file);
  EXPECT_TRUE(stored.contains("\"subtitle_font_size\": 64")) << stored.toStdString();
  EXPECT_TRUE(stored.contains("\"subtitle_bg_enabled\": false")) << stored.toStdString();
  // Colours are stored as unsigned decimal ARGB, so 0xFFFF8800 appears as 4294936576.
  EXPECT_TRUE(stored.contains(QByteArray("\"subtitle_text_color\": ") + QByteArray::number(0xFFFF8800u))) << stored.toStdString();

  // Reset with the background off turns it on again with 75 % and white marked.
  look.resetDefaults();
  EXPECT_TRUE(state.subtitleBackgroundEnabled.value());
  EXPECT_TRUE(look.opacityChips().at(3)->isChecked());
  EXPECT_TRUE(look.swatchButtons().at(0)->property("marked").toBool());
  // Chip 1 is the 25 % preset: 0.25 x 255 is 63.75, rounded to 64 or 0x40. Over black that stores
  // 0x40000000.
  look.opacityChips().at(1)->click();
  EXPECT_EQ(state.subtitleBackgroundColor.value().alpha(), 0x40);
  EXPECT_TRUE(runUntil(
      [&] { return settings::testing::fileBytes(file).contains(QByteArray("\"subtitle_bg_color\": ") + QByteArray::number(0x40000000u)); },
      5s));

  // A new state reads the stored look back.
  PlayerStateHolders again;
  // A second store opened on the same file, so the values must have come from disk. The size of 32
  // is the default that the reset put back over 64.
  loadSubtitleAppearance(again, settings::testing::openStore(file).get());
  EXPECT_EQ(again.subtitleFontSize.value(), 32.0);
  EXPECT_EQ(again.subtitleBackgroundColor.value().alpha(), 0x40);
}

TEST(SubtitleDialogsTest, TheLookReachesARealPlayerAsItsSubtitleOptions) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
  PlayerStateHolders state;
  // The options of an untouched state. Colours are written with alpha first, so "#AA000000" is
  // black at 170/255.
  const QList<QPair<QString, QString>> options = subtitleLookOptions(state.subtitleViewConfig());
  EXPECT_EQ(options, (QList<QPair<QString, QString>>{{"sub-font-size", "32.0"}, {"sub-color", "#FFFFFFFF"}, {"sub-back-color", "#AA000000"},
                                                      {"sub-border-size", "0"}, {"sub-margin-y", "24"}}));
  MediaPlayerOptions playerOptions;
  playerOptions.audioOutput = QStringLiteral("null");
  auto player = std::make_shared<MediaPlayer>(playerOptions);
  ASSERT_TRUE(awaitTask(player->open(clips.mkv), 20s).isSuccess());
  // A real player has to accept every name with its value, which a comparison of strings alone
  // could not show.
  for (const auto& [name, value] : options) {
    EXPECT_TRUE(awaitTask(player->setProperty(name, value), 5s).isSuccess()) << name.toStdString() << "=" << value.toStdString();
  }
  state.subtitleBackgroundEnabled.set(false);
  for (const auto& [name, value] : subtitleLookOptions(state.subtitleViewConfig())) {
    EXPECT_TRUE(awaitTask(player->setProperty(name, value), 5s).isSuccess()) << name.toStdString() << "=" << value.toStdString();
  }
  // From here the binding, not the test, carries changes of the state to the player. The wait
  // below gives the new size time to arrive before the player is checked to be still alive.
  SubtitleLookBinding binding(state, player);
  state.subtitleFontSize.set(64.0);
  QTest::qWait(100);
  EXPECT_FALSE(player->isDisposed());
}

}  // namespace
}  // namespace app::player
