/*
 * Exercises the subtitle cue rules as plain functions, then a subtitle panel in a real window over
 * a real tool whose services are left empty. In the fixture tests, key presses on the panel's
 * buttons go through to the tool, and the checks read both the tool's state and the labels the
 * panel shows in answer. Tracks there come from a small file written into the temporary folder.
 * The last test holds the ffmpeg lookup open to keep a track in its reading state, and saves
 * pictures of the panel in each theme, brand and direction.
 */
#include "features/studio/ui/studio_subtitle_panel.h"

#include "core/l10n/localization_layer.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"
#include "features/studio/studio_picture_language.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_theme.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_subtitle_tool.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QCoro/QCoroTask>
#include <QtWidgets/QApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::SubtitleLine;

// The lookup uses whichever language is loaded at the moment of the call, so a test must load its
// language before it compares texts.
QString tr(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The cues overlap, touch, stay blank and run backwards on purpose, so each playhead position
// below picks out one rule of the lookup.
TEST(StudioSubtitlePanelRulesTest, TheActiveCueAndTheDrawnCueFollowThePlayhead) {
  const QList<SubtitleLine> lines{{0, 2000, QStringLiteral("one")},
                                  {1500, 3000, QStringLiteral("two")},
                                  {4000, 5000, QStringLiteral("   ")},
                                  {4500, 6000, QStringLiteral("four")},
                                  {7000, 6500, QStringLiteral("backwards")}};
  struct Case {
    qint64 ms;
    int active;
    int drawn;
  };
  // At 1800 both of the first two cues cover the playhead and the earlier index wins. At 2000 the
  // first cue still counts, so an end time is inclusive. The gap at 3500 gives -1, and 6800 lies
  // between the swapped times of the last cue, which still does not match.
  const Case cases[] = {{1800, 0, 0}, {2000, 0, 0}, {2500, 1, 1}, {3500, -1, -1},
                        // A blank cue is active at its time but the picture shows the next cue.
                        {4200, 2, -1}, {4700, 2, 3}, {6800, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(subActiveAt(lines, c.ms), c.active) << c.ms;
    EXPECT_EQ(subOverlayLine(lines, c.ms), c.drawn) << c.ms;
  }
  EXPECT_EQ(subActiveAt({}, 0), -1);
  // The size is not a plain ratio: 300 gives 20, but twice that gives 30 instead of 40, and 120
  // gives 11 instead of 8.
  EXPECT_EQ(subOverlayFontSize(300), 20);
  EXPECT_EQ(subOverlayFontSize(120), 11);
  EXPECT_EQ(subOverlayFontSize(600), 30);
}

// Holds a tool with an input but no media info, so the track list starts empty and each test adds
// what it needs.
class StudioSubtitlePanelTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    // The input is set before ensureTracks, and the panel is built last because it takes a plain
    // pointer to the tool.
    tool_ = std::make_unique<StudioSubtitleTool>(SubtitleToolServices{});
    tool_->setInput(tempDir().filePath(QStringLiteral("clip.mkv")), std::nullopt);
    tool_->ensureTracks();
    panel_ = std::make_unique<SubtitlePanel>(tool_.get(), StudioLook::current(core::BrandConfig::current().brand()));
    panel_->resize(620, 900);
    panel_->show();
    // Focus and key handling depend on an active window, so both waits come before any test
    // presses a key.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    panel_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
  }

  // Writes two overlapping cues, 0 to 2000 ms and 1500 to 3000 ms, the second with a two-line
  // text, and imports them as an English track. The file is closed first so that its buffered
  // bytes are on disk when the tool reads it.
  void importCues() {
    const QString path = tempDir().filePath(QStringLiteral("cues.srt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:00,000 --> 00:00:02,000\none\n\n2\n00:00:01,500 --> 00:00:03,000\ntwo\nlines\n\n");
    file.close();
    tool_->importTrack(path, QStringLiteral("eng"));
  }

  // Activates a button by keyboard, which also proves that it is reachable that way. A failed
  // assertion here leaves only this helper; the calling test goes on.
  static void press(QWidget* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
  }

  std::unique_ptr<StudioSubtitleTool> tool_;
  // Declared after the tool so that it is destroyed first, while the pointer it was given is still
  // valid.
  std::unique_ptr<SubtitlePanel> panel_;
};

TEST_F(StudioSubtitlePanelTest, WithoutTracksTheListSaysSoAndApplyIsOff) {
  EXPECT_EQ(panel_->section(), SubtitlePanel::Section::tracks);
  EXPECT_EQ(panel_->trackCountLabel()->text(), tr("studio.subtitles.noneYet"));
  EXPECT_EQ(panel_->applyButton()->text(), tr("studio.subtitles.saveVideo"));
  EXPECT_FALSE(panel_->applyButton()->isEnabled());
  // A row that does not exist yields a null action instead of failing, which is how the empty list
  // is checked.
  EXPECT_EQ(panel_->trackAction(0, QStringLiteral("edit")), nullptr);

  importCues();
  EXPECT_TRUE(panel_->applyButton()->isEnabled());
  EXPECT_EQ(panel_->trackCountLabel()->text(),
            l10n::cldrPlural(QStringLiteral("studio.subtitles.trackCount"), 1, {{QStringLiteral("count"), QStringLiteral("1")}}));
  EXPECT_NE(panel_->trackAction(0, QStringLiteral("burn")), nullptr);
  // Shifting from the row moves every cue by half a second.
  press(panel_->trackAction(0, QStringLiteral("forward")));
  EXPECT_EQ(tool_->state().tracks.tracks[0].lines[0].startMs, 500);
  // Two steps back from 500 would put the first cue at -500, but it stops at 0. The second cue
  // goes from 2000 to 1500 to 1000, so the limit applies per cue and the gap between the two
  // shrinks from 1500 to 1000.
  press(panel_->trackAction(0, QStringLiteral("back")));
  press(panel_->trackAction(0, QStringLiteral("back")));
  EXPECT_EQ(tool_->state().tracks.tracks[0].lines[0].startMs, 0);
  EXPECT_EQ(tool_->state().tracks.tracks[0].lines[1].startMs, 1000);
}

// The rows follow the track list in the same turn of the event loop: the old ones do not stand
// beside the new ones until they are deleted.
TEST_F(StudioSubtitlePanelTest, OneRowShowsPerTrackRightAfterTheListChanges) {
  // findChildren also returns replaced rows that still wait for deletion, so only the visible ones
  // are collected.
  const auto shownRows = [&] {
    QStringList labels;
    for (QFrame* row : panel_->findChildren<QFrame*>(QStringLiteral("subTrackRow")))
      if (row->isVisible()) labels.append(row->findChild<QLabel*>(QStringLiteral("trackLabel"))->text());
    return labels;
  };
  importCues();
  // Reads the file that importCues wrote a second time, so the two tracks differ only in language.
  tool_->importTrack(tempDir().filePath(QStringLiteral("cues.srt")), QStringLiteral("fre"));
  EXPECT_EQ(shownRows(), (QStringList{subLangLabel(QStringLiteral("eng")), subLangLabel(QStringLiteral("fre"))}));
  // No event loop turn is allowed between the change and the check, so a panel that updated its
  // rows later would fail here.
  tool_->removeTrack(0);
  EXPECT_EQ(shownRows(), QStringList{subLangLabel(QStringLiteral("fre"))});
}

// Walks the editor from opening a track to leaving it, with each step building on the cue times
// and the selection left by the one before.
TEST_F(StudioSubtitlePanelTest, TheCueEditorByKeyboardEditsTextAndNudgesTimes) {
  importCues();
  press(panel_->trackAction(0, QStringLiteral("edit")));
  ASSERT_EQ(panel_->section(), SubtitlePanel::Section::editor);
  // Opening selects the first cue.
  ASSERT_TRUE(panel_->lineEditor()->isVisible());
  EXPECT_EQ(panel_->lineEditor()->toPlainText(), QStringLiteral("one"));
  // The list by keyboard: down to the second cue, return selects it.
  QListView* view = panel_->lineView();
  view->setFocus(Qt::TabFocusReason);
  QTest::keyClick(view->viewport(), Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(tool_->state().tracks.selectedLine, 1);
  ASSERT_TRUE(panel_->lineEditor()->isVisible());
  EXPECT_EQ(panel_->lineEditor()->toPlainText(), QStringLiteral("two\nlines"));

  // Every keystroke reaches the cue and the field keeps focus and caret.
  panel_->lineEditor()->setFocus();
  // The caret must be at the end first, or the typed words would land inside the existing text.
  panel_->lineEditor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(panel_->lineEditor(), QStringLiteral(" here"));
  EXPECT_TRUE(panel_->lineEditor()->hasFocus());
  EXPECT_EQ(tool_->state().tracks.tracks[0].lines[1].text, QStringLiteral("two\nlines here"));
  EXPECT_TRUE(tool_->state().tracks.tracks[0].edited);

  // The second cue starts at 1500, so plus 100 and minus 10 give 1590. Its end is still 3000, so
  // no timing warning is due yet.
  press(panel_->timingAction(0, QStringLiteral("+100")));
  press(panel_->timingAction(0, QStringLiteral("-10")));
  EXPECT_EQ(tool_->state().tracks.tracks[0].lines[1].startMs, 1590);
  EXPECT_TRUE(panel_->timeLabel(0)->text().contains(subClock(1590)));
  EXPECT_FALSE(panel_->badTimingLabel()->isVisible());
  // The end at the playhead, before the start: the warning shows.
  panel_->setPosition(1000);
  press(panel_->timingAction(1, QStringLiteral("playhead")));
  // The end takes the playhead value of 1000 although the start is 1590: the edit is kept and only
  // flagged.
  EXPECT_EQ(tool_->state().tracks.tracks[0].lines[1].endMs, 1000);
  EXPECT_TRUE(panel_->badTimingLabel()->isVisible());

  press(panel_->editorAction(QStringLiteral("deleteLine")));
  EXPECT_EQ(tool_->state().tracks.tracks[0].lines.size(), 1);
  press(panel_->editorAction(QStringLiteral("done")));
  EXPECT_EQ(panel_->section(), SubtitlePanel::Section::tracks);
}

TEST_F(StudioSubtitlePanelTest, RenamingGoesThroughThePickerAndADismissedPickerChangesNothing) {
  importCues();
  // The picker reads this by reference at each call. Empty stands for a dismissed picker, so the
  // first press must leave the language alone, and the later assignment makes the second press
  // return a choice.
  std::optional<QString> answer;
  QString askedWith;
  panel_->setLanguagePicker([&](QWidget*, const QString& current) {
    askedWith = current;
    return answer;
  });
  press(panel_->trackAction(0, QStringLiteral("language")));
  EXPECT_EQ(askedWith, QStringLiteral("eng"));
  EXPECT_EQ(tool_->state().tracks.tracks[0].language, QStringLiteral("eng"));
  answer = QStringLiteral("ger");
  press(panel_->trackAction(0, QStringLiteral("language")));
  EXPECT_EQ(tool_->state().tracks.tracks[0].language, QStringLiteral("ger"));
  EXPECT_EQ(panel_->trackAction(0, QStringLiteral("language"))->text(), subLangLabel(QStringLiteral("ger")));
  // Removing the only track also has to switch the apply button off again, as it was before the
  // import.
  press(panel_->trackAction(0, QStringLiteral("remove")));
  EXPECT_TRUE(tool_->state().tracks.tracks.isEmpty());
  EXPECT_FALSE(panel_->applyButton()->isEnabled());
}

// While an embedded track is read the panel shows only the reading row, a 16 px spinner beside its
// text; each action of a track row carries its icon.
TEST(StudioSubtitlePanelLooksTest, TheReadingRowSpinsAndTheTrackActionsHaveIcons) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  // Two directions, two themes and four brands make sixteen passes, each with its own tool and
  // panel.
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        // ffmpeg is not found until the hold is released: the track stays being read.
        core::OneShot<core::Unit> hold;
        SubtitleToolServices services;
        // The coroutine reaches hold through the closure, so the closure has to outlive the
        // suspension. The tool is created from these services and lives until the end of the pass,
        // after the hold has been released.
        services.ffmpegPath = [hold]() -> QCoro::Task<std::optional<QString>> {
          co_await hold.wait();
          co_return std::nullopt;
        };
        StudioSubtitleTool tool(services);
        // The media info alone supplies the embedded track, so no file is needed behind the path.
        conversion::MediaInfo info;
        info.videoPresent = true;
        info.subtitleLanguages = {QStringLiteral("eng")};
        tool.setInput(QStringLiteral("/nonexistent/clip.mkv"), info);
        tool.ensureTracks();
        SubtitlePanel panel(&tool, StudioLook::current(brand));
        panel.resize(620, 520);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        // The first argument puts a literal %1 back into the name. The four arguments are
        // substituted in one go, so that marker survives and is filled later with rows or reading.
        const QString name = QStringLiteral("studio_subtitles_%1_%2_%3%4.png")
                                 .arg(QStringLiteral("%1"), core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                      rtl ? QStringLiteral("_rtl") : QString());
        for (const char* action : {"language", "back", "forward", "export", "burn", "remove"}) {
          StudioButton* button = panel.trackAction(0, QString::fromLatin1(action));
          ASSERT_NE(button, nullptr) << action;
          EXPECT_TRUE(button->hasIcon()) << action;
        }
        EXPECT_TRUE(panel.grab().save(QDir(testing::screenshotDirectory()).filePath(name.arg(QStringLiteral("rows")))));

        // Started detached because it cannot finish before the hold is released further down;
        // waiting for it here would block the test.
        core::runDetached(tool.openTrack(0), QStringLiteral("[Test]"));
        ASSERT_EQ(panel.section(), SubtitlePanel::Section::reading);
        controls::ProgressRing* spinner = panel.readingSpinner();
        ASSERT_NE(spinner, nullptr);
        EXPECT_TRUE(spinner->isVisible());
        EXPECT_EQ(spinner->size(), QSize(16, 16));
        EXPECT_TRUE(panel.readingLabel()->isVisible());
        EXPECT_EQ(panel.readingLabel()->text(), l10n::translate(QStringLiteral("studio.subtitles.reading")));
        // The spinner stands before the text in reading order.
        const int spinnerX = spinner->mapTo(&panel, QPoint(0, 0)).x();
        const int labelX = panel.readingLabel()->mapTo(&panel, QPoint(0, 0)).x();
        // Both positions are in panel coordinates, so left to right needs the smaller x for the
        // spinner and right to left the larger.
        EXPECT_EQ(spinnerX < labelX, !rtl);
        EXPECT_TRUE(panel.grab().save(QDir(testing::screenshotDirectory()).filePath(name.arg(QStringLiteral("reading")))));
        // The read is released and waited for before the pass ends, so that it does not resume
        // after the tool and the panel are gone.
        hold.complete(core::Unit{});
        ASSERT_TRUE(testing::runUntil([&] { return panel.section() != SubtitlePanel::Section::reading; }, std::chrono::seconds(10)));
      }
    }
  }
  // Theme and language are shared by the whole process, so later tests get the light theme and
  // left to right back.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
