// The full-window player's decisions without a window: the key table, seek targets, chapter
// jumps, A-B points, resume and screenshot names.

#include "features/player/domain/video_player_commands.h"
#include "features/player/public/watch_progress_service.h"

#include <gtest/gtest.h>

namespace app::player {
namespace {

using C = VideoCommand;

TEST(VideoKeyTableTest, KeysMapToTheirCommands) {
  // An empty set of flags, which stands for no modifier held.
  const Qt::KeyboardModifiers none;
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    // The typed character matters besides the key code: with the same key, "z" lowers the subtitle
    // delay and "Z" resets it, and the digit for a seek is read from the text. Shift+5 types "%"
    // and so does nothing.
    QString text;
    bool repeat;
    VideoKeyContext context;
    // Empty braces mean the key is left alone. The second value is the digit and matters only for
    // seekToDigit, so a seek to 0 is still different from no action.
    VideoKeyAction expected;
  } cases[] = {
      {Qt::Key_W, Qt::ControlModifier, "\x17", false, {}, {C::close}},
      {Qt::Key_W, Qt::MetaModifier, "", false, {}, {C::close}},
      {Qt::Key_S, Qt::ControlModifier, "\x13", false, {}, {}},  // no screenshot with Control
      {Qt::Key_Space, Qt::ControlModifier, " ", false, {}, {}},
      {Qt::Key_Right, none, "", true, {}, {}},  // a held key acts once
      {Qt::Key_Right, none, "", false, {}, {C::seekForward5}},
      {Qt::Key_Left, none, "", false, {}, {C::seekBack5}},
      {Qt::Key_J, none, "j", false, {}, {C::seekBack10}},
      {Qt::Key_L, none, "l", false, {}, {C::seekForward10}},
      {Qt::Key_Space, none, " ", false, {}, {C::togglePlay}},
      {Qt::Key_K, none, "k", false, {}, {C::togglePlay}},
      {Qt::Key_Up, none, "", false, {}, {C::volumeUp}},
      {Qt::Key_M, none, "m", false, {}, {C::toggleMute}},
      {Qt::Key_F, none, "f", false, {}, {C::toggleFullscreen}},
      {Qt::Key_Escape, none, "\x1b", false, {true, false, false}, {C::toggleFullscreen}},
      {Qt::Key_Escape, none, "\x1b", false, {}, {C::close}},
      {Qt::Key_Slash, none, "/", false, {}, {}},
      {Qt::Key_Question, Qt::ShiftModifier, "?", false, {}, {C::showShortcuts}},
      {Qt::Key_H, none, "h", false, {}, {C::showShortcuts}},
      {Qt::Key_T, none, "t", false, {}, {C::trimModeOn}},
      {Qt::Key_T, none, "t", false, {false, true, false}, {C::trimModeOff}},
      {Qt::Key_I, none, "i", false, {}, {}},
      {Qt::Key_O, none, "o", false, {}, {}},
      {Qt::Key_I, none, "i", false, {false, true, false}, {C::trimStartHere}},
      {Qt::Key_O, none, "o", false, {false, true, false}, {C::trimEndHere}},
      {Qt::Key_A, none, "a", false, {}, {C::toggleAbRepeat}},
      {Qt::Key_X, none, "x", false, {}, {C::clearAbRepeat}},
      {Qt::Key_Z, Qt::ShiftModifier, "Z", false, {}, {C::subtitleDelayReset}},
      {Qt::Key_Z, none, "z", false, {}, {C::subtitleDelayDown}},
      {Qt::Key_C, none, "c", false, {}, {C::subtitleDelayUp}},
      {Qt::Key_N, none, "n", false, {}, {C::nextChapter}},
      {Qt::Key_P, none, "p", false, {}, {C::previousChapter}},
      {Qt::Key_Less, Qt::ShiftModifier, "<", false, {}, {C::speedDown}},
      {Qt::Key_Greater, Qt::ShiftModifier, ">", false, {}, {C::speedUp}},
      {Qt::Key_Comma, none, ",", false, {false, false, true}, {}},  // playing: nothing
      {Qt::Key_Comma, none, ",", false, {}, {C::frameBack}},
      {Qt::Key_Period, none, ".", false, {}, {C::frameForward}},
      {Qt::Key_S, none, "s", false, {}, {C::screenshot}},
      {Qt::Key_G, none, "g", false, {}, {C::toggleCinema}},
      {Qt::Key_E, none, "e", false, {}, {C::toggleEditOverlay}},
      {Qt::Key_5, none, "5", false, {}, {C::seekToDigit, 5}},
      {Qt::Key_0, none, "0", false, {}, {C::seekToDigit, 0}},
      {Qt::Key_5, none, "", false, {}, {C::seekToDigit, 0}},  // no character counts as 0
      {Qt::Key_5, Qt::ShiftModifier, "%", false, {}, {}},
      {Qt::Key_Q, none, "q", false, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(videoKeyAction({c.key, c.modifiers, c.text, c.repeat}, c.context), c.expected)
        << "key " << c.key << " text " << c.text.toStdString();
  }
}

TEST(VideoKeyTableTest, SeeksVolumesAndDelaysStayInRange) {
  // Targets are in milliseconds and stop at 0 going back: 3000 - 5000 would be -2000. No duration
  // is given, so the forward side has no limit here.
  EXPECT_EQ(relativeSeekTarget(3000, -5000), 0);
  EXPECT_EQ(relativeSeekTarget(8000, -10000), 0);
  EXPECT_EQ(relativeSeekTarget(8000, 5000), 13000);
  // Each digit stands for a tenth of the duration: 5 * 600000 / 10 = 300000. An unknown duration
  // of 0 sends every digit to the start.
  EXPECT_EQ(digitSeekTarget(5, 600000), 300000);
  EXPECT_EQ(digitSeekTarget(0, 600000), 0);
  EXPECT_EQ(digitSeekTarget(3, 1001), 300);  // rounded
  EXPECT_EQ(digitSeekTarget(9, 0), 0);
  // A frame counts as 33 ms whatever the video's real rate, since no rate is passed in; from 20
  // the step back stops at 0.
  EXPECT_EQ(frameStepTarget(1000, false), 967);
  EXPECT_EQ(frameStepTarget(20, false), 0);
  EXPECT_EQ(frameStepTarget(1000, true), 1033);
  // Volume stays between 0 and 1, so a step from 0.95 ends at full.
  EXPECT_DOUBLE_EQ(volumeAfter(C::volumeUp, 0.95), 1.0);
  EXPECT_DOUBLE_EQ(volumeAfter(C::volumeUp, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(volumeAfter(C::volumeDown, 0.05), 0.0);
  EXPECT_DOUBLE_EQ(volumeAfter(C::toggleMute, 0.4), 0.0);
  EXPECT_DOUBLE_EQ(volumeAfter(C::toggleMute, 0.0), 1.0);  // full volume, not the one before
  // The delay is held within 5000 ms either way, so 4950 goes up only by the 50 that are left.
  // Reset ignores the current value.
  EXPECT_EQ(subtitleDelayAfter(C::subtitleDelayDown, -5000), -5000);
  EXPECT_EQ(subtitleDelayAfter(C::subtitleDelayUp, 4950), 5000);
  EXPECT_EQ(subtitleDelayAfter(C::subtitleDelayReset, 1200), 0);
}

TEST(VideoChapterJumpTest, PreviousAndNextFollowTheThresholds) {
  // Chapter times are in seconds, while positions and targets are in milliseconds, so the chapter
  // at 60 is expected as 60000.
  const QList<downloads::ChapterInfo> chapters = {{"a", 0, 60}, {"b", 60, 120}, {"c", 120, 180}};
  struct Case {
    qint64 position;
    std::optional<qint64> previous, next;
  } cases[] = {
      {61500, 0, 120000},  // within 3 s of a chapter: the one before
      {64000, 60000, 120000},
      {59500, 0, 120000},  // 60 is not more than 60.5
      {58000, 0, 60000},
      {150000, 120000, std::nullopt},
      {1000, 0, 60000},
  };
  // Going back, 61500 is only 1.5 s into "b" and so goes to "a", while 64000 is 4 s in and returns
  // to the start of "b". Going forward, a start 0.5 s ahead is skipped (59500) but one 2 s ahead
  // is taken (58000). Position 1000 still goes back to 0, and after the last start there is no
  // next.
  for (const Case& c : cases) {
    EXPECT_EQ(previousChapterTarget(chapters, c.position), c.previous) << c.position;
    EXPECT_EQ(nextChapterTarget(chapters, c.position), c.next) << c.position;
  }
  EXPECT_EQ(previousChapterTarget({}, 5000), std::nullopt);
  EXPECT_EQ(nextChapterTarget({}, 5000), std::nullopt);
  // Negative and not-a-number starts never seek before 0.
  const QList<downloads::ChapterInfo> odd = {{"x", -4, 1}, {"y", std::nan(""), 2}};
  // Comparisons with not-a-number are false, and converting it to an integer is undefined in C++,
  // so such a start must never become a target. The start at -4 s is raised to 0.
  EXPECT_EQ(previousChapterTarget(odd, 10000), 0);
}

TEST(VideoAbRepeatTest, PointsCycleThroughSetAndClear) {
  AbRepeatPoints points;
  // The new points come back in the result, so each press below passes on step.points from the
  // press before.
  AbRepeatStep step = toggleAbRepeat(points, 10000);
  EXPECT_EQ(step.points, (AbRepeatPoints{10000, std::nullopt}));
  // A second point at 5000 would end the loop before it starts at 10000, so A stays and the next
  // press may try again.
  step = toggleAbRepeat(step.points, 5000);  // at or before A: nothing
  EXPECT_EQ(step.points, (AbRepeatPoints{10000, std::nullopt}));
  EXPECT_EQ(step.seekTo, std::nullopt);
  step = toggleAbRepeat(step.points, 20000);
  EXPECT_EQ(step.points, (AbRepeatPoints{10000, 20000}));
  // Setting B also seeks to A, so the repeat starts at once.
  EXPECT_EQ(step.seekTo, 10000);
  EXPECT_EQ(abRepeatJump(step.points, 19999), std::nullopt);
  // Reaching B exactly already jumps back; one millisecond earlier does not.
  EXPECT_EQ(abRepeatJump(step.points, 20000), 10000);
  // With both points set, a press clears them wherever the position is, even inside the loop.
  step = toggleAbRepeat(step.points, 15000);
  EXPECT_EQ(step.points, AbRepeatPoints{});
}

TEST(VideoResumeTest, SavedPositionsAndTheSeekCheck) {
  // Each pair is a position and a duration in milliseconds. The position must be more than 500, so
  // 501 is the first that resumes. With a duration of 0 no share watched can be worked out, and
  // the position is used as it is.
  struct Case {
    std::optional<WatchProgress> progress;
    std::optional<qint64> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {WatchProgress{92000, 100000}, std::nullopt},  // 92 %: from the start
      {WatchProgress{500, 100000}, std::nullopt},
      {WatchProgress{501, 100000}, 501},
      {WatchProgress{8000, 40000}, 8000},
      {WatchProgress{8000, 0}, 8000},
  };
  for (const Case& c : cases) EXPECT_EQ(resumeTargetFromProgress(c.progress), c.expected);
  // A seek is skipped when the player is already within 800 ms of the target on either side: 7200
  // and 8800 are exactly 800 away, 7199 is 801 away.
  EXPECT_FALSE(resumeSeekNeeded(7200, 8000));
  EXPECT_FALSE(resumeSeekNeeded(8800, 8000));
  EXPECT_TRUE(resumeSeekNeeded(7199, 8000));
  // Landing short uses the same 800 ms limit, so both checks change between 7199 and 7200.
  EXPECT_TRUE(resumeSeekFellShort(7199, 8000));
  EXPECT_FALSE(resumeSeekFellShort(7200, 8000));
}

TEST(VideoScreenshotNameTest, PositionsReadAsWholeUnits) {
  // 3723700 ms is 3723 whole seconds, and the last 700 ms are dropped. Leading units that are zero
  // are left out, but those after a larger unit stay, as in "1h 0m 0s". There is no colon in the
  // text, which Windows does not allow in file names.
  EXPECT_EQ(screenshotFileName("Talk.mp4", 3723700), QStringLiteral("Talk_1h 2m 3s.jpg"));
  EXPECT_EQ(screenshotFileName("Talk.mp4", 7400), QStringLiteral("Talk_7s.jpg"));
  EXPECT_EQ(screenshotFileName("Talk.mp4", 65000), QStringLiteral("Talk_1m 5s.jpg"));
  EXPECT_EQ(screenshotFileName("a.b.mkv", 3600000), QStringLiteral("a.b_1h 0m 0s.jpg"));
}

}  // namespace
}  // namespace app::player
