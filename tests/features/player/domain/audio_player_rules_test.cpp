// The audio player's decisions without a window: the viewport metrics, the key table, the speed
// cycle and badge, and the texts of the track information.

#include "core/config/brand_config.h"
#include "features/player/domain/audio_player_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::player {
namespace {

// The expected artwork is the smaller of the height less a reserve and the width less 64, held
// between 160 and 360. The reserve is 360 for a short window and 420 for a tall one, so one more
// pixel at 720 shrinks the artwork from 359 to 300. A height that is not a number counts as tall
// and here gets the largest artwork.
TEST(AudioPlayerViewportMetricsTest, SpacingsSwitchAt720AndTheArtworkStaysWithin160To360) {
  struct Case {
    double height, width;
    double artwork;
    bool tall;
  } cases[] = {
      {719, 1000, 359, false},  // short: 719 − 360
      {720, 1000, 300, true},   // tall: 720 − 420
      {748, 1000, 328, true},
      {600, 800, 240, false},
      {500, 400, 160, false},   // never below 160
      {1200, 1600, 360, true},  // never above 360
      {900, 300, 236, true},    // the width decides: 300 − 64
      {std::numeric_limits<double>::quiet_NaN(), 500, 360, true},
  };
  for (const Case& c : cases) {
    const AudioPlayerViewportMetrics m = AudioPlayerViewportMetrics::resolve(c.height, c.width);
    EXPECT_EQ(m.artworkSize, c.artwork) << c.height << "x" << c.width;
    EXPECT_EQ(m.isTall(), c.tall) << c.height;
    EXPECT_EQ(m.verticalPadding, c.tall ? 16 : 8);
    EXPECT_EQ(m.sectionSpacing, c.tall ? 32 : 16);
    EXPECT_EQ(m.controlsSpacing, c.tall ? 20 : 12);
  }
  // The limit is exclusive: the controls wrap at 419 and no longer at 420.
  EXPECT_TRUE(audioSecondaryControlsWrap(419));
  EXPECT_FALSE(audioSecondaryControlsWrap(420));
}

TEST(AudioPlayerKeysTest, TheKeyTable) {
  using C = VideoCommand;
  // An empty action means the key does nothing. Digits follow the typed text rather than the key:
  // the 3 key with the text # is ignored. Ctrl or Meta turns W into close, while Ctrl with Space
  // does nothing.
  struct Case {
    VideoKeyPress press;
    VideoKeyAction action;
  } cases[] = {
      {{Qt::Key_Space, {}, QStringLiteral(" ")}, {C::togglePlay}},
      {{Qt::Key_K, {}, QStringLiteral("k")}, {C::togglePlay}},
      {{Qt::Key_Left, {}, {}}, {C::seekBack10}},
      {{Qt::Key_J, {}, QStringLiteral("j")}, {C::seekBack10}},
      {{Qt::Key_Right, {}, {}}, {C::seekForward10}},
      {{Qt::Key_L, {}, QStringLiteral("l")}, {C::seekForward10}},
      {{Qt::Key_N, {}, QStringLiteral("n")}, {C::nextChapter}},
      {{Qt::Key_P, {}, QStringLiteral("p")}, {C::previousChapter}},
      {{Qt::Key_Up, {}, {}}, {C::volumeUp}},
      {{Qt::Key_Down, {}, {}}, {C::volumeDown}},
      {{Qt::Key_M, {}, QStringLiteral("m")}, {C::toggleMute}},
      {{Qt::Key_Escape, {}, {}}, {C::close}},
      {{Qt::Key_Less, Qt::ShiftModifier, QStringLiteral("<")}, {C::speedDown}},
      {{Qt::Key_Greater, Qt::ShiftModifier, QStringLiteral(">")}, {C::speedUp}},
      {{Qt::Key_Comma, {}, QStringLiteral(",")}, {}},  // a plain comma does nothing
      {{Qt::Key_Period, {}, QStringLiteral(".")}, {}},
      {{Qt::Key_5, {}, QStringLiteral("5")}, {C::seekToDigit, 5}},
      {{Qt::Key_0, {}, {}}, {C::seekToDigit, 0}},  // no character counts as 0
      {{Qt::Key_3, {}, QStringLiteral("#")}, {}},
      {{Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17")}, {C::close}},
      {{Qt::Key_W, Qt::MetaModifier, {}}, {C::close}},
      {{Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" ")}, {}},
      {{Qt::Key_F, {}, QStringLiteral("f")}, {}},  // no fullscreen here
      {{Qt::Key_Right, {}, {}, true}, {}},          // repeats mean nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(audioKeyAction(c.press), c.action) << c.press.key << " " << c.press.text.toStdString();
}

TEST(AudioPlayerSpeedTest, CycleAndBadge) {
  // The pairs fit one rule: take the next higher step of 0.5, 0.75, 1.0, 1.25, 1.5 and 2.0, or go
  // back to 0.5 when there is none. So 1.005 gives 1.25 and 3.0 gives 0.5.
  const std::pair<double, double> cycle[] = {{0.5, 0.75}, {0.75, 1.0}, {1.0, 1.25}, {1.25, 1.5}, {1.5, 2.0},
                                             {2.0, 0.5},  {0.25, 0.5}, {3.0, 0.5},  {1.005, 1.25}};
  for (const auto& [from, to] : cycle) EXPECT_EQ(cycledAudioSpeed(from), to) << from;
  // Normal speed has no badge at all. Other speeds keep at least one decimal, so 2 reads 2.0x.
  EXPECT_EQ(audioSpeedBadgeText(1.0), std::nullopt);
  EXPECT_EQ(audioSpeedBadgeText(1.25), QStringLiteral("1.25x"));
  EXPECT_EQ(audioSpeedBadgeText(2.0), QStringLiteral("2.0x"));
  EXPECT_EQ(audioSpeedBadgeText(0.75), QStringLiteral("0.75x"));
  EXPECT_EQ(audioSpeedBadgeText(1.5), QStringLiteral("1.5x"));
}

TEST(AudioPlayerTrackTest, TitleFactsAndSeekFraction) {
  downloads::DownloadEntity d;
  d.filename = QStringLiteral("Morning Set.mp3");
  d.title = QStringLiteral("  ");
  d.uploader = QStringLiteral(" Some Channel ");
  // The product 4404019.2 is cut to whole bytes, which still prints as 4.20 MB.
  d.totalBytes = qint64(4.2 * 1024 * 1024);
  // A title of blanks counts as missing, so the filename without its extension is used.
  EXPECT_EQ(audioTrackTitle(d), QStringLiteral("Morning Set"));
  d.title = QStringLiteral(" Live at Dawn ");
  EXPECT_EQ(audioTrackTitle(d), QStringLiteral("Live at Dawn"));
  EXPECT_EQ(audioTrackFacts(d), QStringLiteral("Some Channel  \u2022  MP3  \u2022  4.20 MB"));
  d.uploader.reset();
  // Without a dot the whole name stands in for the extension. A missing uploader drops out
  // together with its separator, while a size of zero is still shown.
  d.filename = QStringLiteral("noext");
  d.totalBytes = 0;
  EXPECT_EQ(audioTrackFacts(d), QStringLiteral("NOEXT  \u2022  0 B"));
  // A zero duration gives 0 instead of a division. 5000 of 1000 would be 5 and is held at 1; -5 is
  // held at 0.
  EXPECT_EQ(audioSeekFraction(500, 0), 0);
  EXPECT_EQ(audioSeekFraction(500, 1000), 0.5);
  EXPECT_EQ(audioSeekFraction(5000, 1000), 1);
  EXPECT_EQ(audioSeekFraction(-5, 1000), 0);
  EXPECT_EQ(audioPlayerCornerRadius(core::Brand::tarnu), 3);
  EXPECT_EQ(audioPlayerCornerRadius(core::Brand::pelmor), 12);
  EXPECT_EQ(audioChapterRingRadius(core::Brand::dorvick), 10);
  EXPECT_EQ(audioChapterRingRadius(core::Brand::brantiko), 999);
}

}  // namespace
}  // namespace app::player
