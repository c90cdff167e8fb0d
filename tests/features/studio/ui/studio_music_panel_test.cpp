/*
 * Drives a shown MusicPanel in both directions: the values handed to set() decide its texts,
 * slider positions and visible rows, and input on its controls comes back as signals. The first
 * test sends a table of values through one panel, so each set() must also undo what the previous
 * case showed. The second keeps its signal spies for the whole test, so their counts add up and
 * the steps depend on their order. Both tests wait until the window is exposed, because
 * isVisible() is false for the children of a window that is not shown.
 */
#include "features/studio/ui/studio_music_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "support/temp_dir.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

QString musicEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

class MusicPanelTest : public ::testing::Test {
 protected:
  // The expected texts are looked up in the same localization layer the panel uses, so a language
  // has to be loaded before either side is read. The ASSERT stops a test whose language did not
  // load.
  void SetUp() override { ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
};

TEST_F(MusicPanelTest, LabelsCaptionsAndTogglesFollowTheSourceSoundTheReplaceSwitchAndTheFade) {
  MusicPanel panel;
  panel.resize(640, 900);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  struct Case {
    const char* name;
    bool hasSourceAudio;
    bool replace;
    double fade;
    bool fadeVideo;
    const char* levelKey;
    const char* captionKey;
    bool noSourceShown;
    bool replaceShown;
    bool fadeVideoShown;
    const char* noteKey;
    QString fadeText;
  };
  // The level wording needs both sound in the source and the replace switch off; the other two
  // combinations take the volume wording. The re-encode note needs a picture fade that really
  // happens: the second case has fadeVideo with 1.5 s and gets it, the last has fadeVideo with 0 s
  // and keeps the copy note. 2.25 s checks the rounding to one decimal, 2.3s.
  const Case cases[] = {
      {"mixed under the sound", true, false, 1.5, false, "studio.music.level", "studio.music.levelCaption", false, true, true,
       "studio.music.copyNote", QStringLiteral("1.5s")},
      {"replacing by the switch", true, true, 1.5, true, "studio.music.volume", "studio.music.volumeCaption", false, true, true,
       "studio.music.reencodeNote", QStringLiteral("1.5s")},
      // Without sound of its own the music always replaces, and there is nothing to switch.
      {"a silent video", false, false, 2.25, false, "studio.music.volume", "studio.music.volumeCaption", true, false, true,
       "studio.music.copyNote", QStringLiteral("2.3s")},
      // No fade: no picture fade either, even with its switch left on.
      {"no fade", true, false, 0.0, true, "studio.music.level", "studio.music.levelCaption", false, true, false,
       "studio.music.copyNote", musicEn("studio.music.fadeOff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicPanelValues values;
    values.path = QString();
    values.hasSourceAudio = c.hasSourceAudio;
    values.replace = c.replace;
    values.fadeSeconds = c.fade;
    values.fadeVideo = c.fadeVideo;
    panel.set(values);
    EXPECT_EQ(panel.levelLabel()->text(), musicEn(c.levelKey));
    EXPECT_EQ(panel.levelCaption()->text(), musicEn(c.captionKey));
    EXPECT_EQ(panel.noSourceCaption()->isVisible(), c.noSourceShown);
    EXPECT_EQ(panel.replaceRow()->isVisible(), c.replaceShown);
    EXPECT_EQ(panel.fadeVideoRow()->isVisible(), c.fadeVideoShown);
    EXPECT_EQ(panel.note()->text(), musicEn(c.noteKey));
    EXPECT_EQ(panel.fadeValue()->text(), c.fadeText);
  }

  // The texts show the field; the sliders stand at the field clamped to their range.
  struct Level {
    double level;
    QString text;
    int position;
  };
  // One slider step is 0.05, and the steps run from 1 to 30. So 0.3 stands at 6, and 0.125 is 2.5
  // steps, which rounds up to 3 just as 12.5 rounds to 13%. 4.0 would be step 80 and is held at
  // 30, while 0.0 is held at 1; the text still shows 400% and 0%.
  for (const Level& l : {Level{0.3, QStringLiteral("30%"), 6}, Level{1.5, QStringLiteral("150%"), 30}, Level{0.05, QStringLiteral("5%"), 1},
                         Level{0.125, QStringLiteral("13%"), 3}, Level{4.0, QStringLiteral("400%"), 30}, Level{0.0, QStringLiteral("0%"), 1}}) {
    SCOPED_TRACE(l.level);
    MusicPanelValues values;
    values.level = l.level;
    // Lies beyond the end of the fade slider, so the text has to read 9.0s while the handle rests
    // at the maximum.
    values.fadeSeconds = 9.0;
    panel.set(values);
    EXPECT_EQ(panel.levelValue()->text(), l.text);
    EXPECT_EQ(panel.levelSlider()->value(), l.position);
    EXPECT_EQ(panel.fadeValue()->text(), QStringLiteral("9.0s"));
    EXPECT_EQ(panel.fadeSlider()->value(), panel.fadeSlider()->maximum());
  }
}

TEST_F(MusicPanelTest, TheTileNamesTheTrackAndTheControlsReportOnlyWhatTheUserMoved) {
  testing::TempDir dir;
  // The 3000 bytes are what the size in the detail text is compared with below. The tile shows the
  // name without its extension, which appears as the type instead.
  const QString song = dir.writeFile(QStringLiteral("A very long name of a summer song that goes on.mp3"), QByteArray(3000, 'x'));
  MusicPanel panel;
  panel.resize(640, 900);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QSignalSpy picks(&panel, &MusicPanel::pickRequested);
  QSignalSpy removes(&panel, &MusicPanel::removeRequested);
  QSignalSpy levels(&panel, &MusicPanel::levelChosen);
  QSignalSpy fades(&panel, &MusicPanel::fadeChosen);
  QSignalSpy replaces(&panel, &MusicPanel::replaceChosen);
  QSignalSpy processes(&panel, &MusicPanel::processRequested);

  // Nothing chosen: the placeholder, a plus, and a process button that does not press.
  panel.set({});
  EXPECT_EQ(panel.picker()->shownName(), musicEn("studio.music.choosePlaceholder"));
  EXPECT_FALSE(panel.picker()->removeButton()->isVisible());
  EXPECT_FALSE(panel.processButton()->pressable());
  // Clicks the button although it is not pressable, to prove that the press is swallowed and not
  // just drawn differently.
  QTest::mouseClick(panel.processButton(), Qt::LeftButton);
  EXPECT_EQ(processes.count(), 0);
  QTest::mouseClick(panel.picker(), Qt::LeftButton);
  EXPECT_EQ(picks.count(), 1);

  // A chosen file: its name, its type and size, and a remove button that does not pick.
  MusicPanelValues values;
  values.musicPath = song;
  panel.set(values);
  EXPECT_EQ(panel.picker()->shownName(), QStringLiteral("A very long name of a summer song that goes on"));
  EXPECT_EQ(panel.picker()->detailText(), QStringLiteral("MP3  \u00b7  ") + fmtBytes(3000));
  ASSERT_TRUE(panel.picker()->removeButton()->isVisible());
  EXPECT_EQ(panel.picker()->removeButton()->toolTip(), musicEn("studio.music.removeTrack"));
  QTest::mouseClick(panel.picker()->removeButton(), Qt::LeftButton);
  EXPECT_EQ(removes.count(), 1);
  // Still the one pick from the click on the empty tile: the remove button lies on the picker, and
  // its click must not reach the picker as well.
  EXPECT_EQ(picks.count(), 1);
  EXPECT_TRUE(panel.processButton()->pressable());
  EXPECT_EQ(panel.processButton()->shownText(), musicEn("studio.music.action"));
  QTest::mouseClick(panel.processButton(), Qt::LeftButton);
  EXPECT_EQ(processes.count(), 1);

  // A file that cannot be read shows its type alone; one that is gone too.
  for (const QString& unreadable : {dir.writeFile(QStringLiteral("empty.flac"), QByteArray()), dir.filePath(QStringLiteral("gone.ogg"))}) {
    // The first path is an existing file of zero bytes, the second was never written. Both must
    // give the bare upper-case suffix, FLAC and OGG, with no separator or size after it.
    values.musicPath = unreadable;
    panel.set(values);
    EXPECT_EQ(panel.picker()->detailText(), QFileInfo(unreadable).suffix().toUpper());
  }

  // Setting values reports nothing; moving a slider reports its step.
  EXPECT_EQ(levels.count(), 0);
  EXPECT_EQ(fades.count(), 0);
  // The key press goes to the slider as a user's would. The level was never set in this test, so
  // it starts at the default, 0.3 or step 6; one step right is 7, reported as 0.35. The comparison
  // allows for floating-point error.
  panel.levelSlider()->setFocus();
  QTest::keyClick(panel.levelSlider(), Qt::Key_Right);
  ASSERT_EQ(levels.count(), 1);
  EXPECT_NEAR(levels.first().first().toDouble(), 0.35, 1e-9);
  // A slider signals only when its value changes, so this report also relies on the default fade
  // not being zero.
  panel.fadeSlider()->setValue(0);
  ASSERT_EQ(fades.count(), 1);
  EXPECT_EQ(fades.first().first().toDouble(), 0.0);
  panel.replaceRow()->toggle()->click();
  ASSERT_EQ(replaces.count(), 1);
  EXPECT_TRUE(replaces.first().first().toBool());

  // A queue press in flight keeps the button from pressing again.
  values.processEnabled = false;
  // The path is still the last one from the loop, so processEnabled is the only field that differs
  // from the previous set().
  panel.set(values);
  EXPECT_FALSE(panel.processButton()->pressable());
}

}  // namespace
}  // namespace app::studio
