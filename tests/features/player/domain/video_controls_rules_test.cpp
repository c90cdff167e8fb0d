// The window-free decisions of the full-window player's controls, seek bar, trim marks, feedback
// badge, shortcuts reference and ffmpeg runner.

#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/data/thumbnail_preview_service.h"
#include "features/player/domain/trim_video_use_case.h"
#include "features/player/domain/video_controls_rules.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/keyboard_shortcuts_dialog.h"
#include "features/player/ui/on_screen_feedback.h"
#include "features/player/ui/trim_export_dialog.h"

#include <gtest/gtest.h>

#include <cmath>

namespace app::player {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Start and end are in seconds, while the seek bar functions take positions and totals in
// milliseconds, so chapter("B", 20, 30) begins at position 20000.
downloads::ChapterInfo chapter(const char* title, double start, double end) {
  return {QString::fromLatin1(title), start, end};
}

TEST(VideoControlsRules, HideDelayFollowsCinemaAndTrimMode) {
  // With the first flag set there is no delay at all, whatever the second says, so callers must
  // handle an empty result. The second flag alone halves 3000 ms to 1500 ms.
  EXPECT_EQ(controlsHideDelayMs(false, false), 3000);
  EXPECT_EQ(controlsHideDelayMs(false, true), 1500);
  EXPECT_EQ(controlsHideDelayMs(true, false), std::nullopt);
  EXPECT_EQ(controlsHideDelayMs(true, true), std::nullopt);
}

TEST(VideoControlsRules, PositionsArePublishedPerHundredMillisecondsEitherWay) {
  // An empty last means nothing was published yet, so even position 0 goes out. After that the
  // distance counts, not the direction: from 1000, both 1099 and 901 are 99 ms away and are held
  // back, while 1100 and 900 go out. A seek backwards is therefore noticed too.
  struct Case {
    std::optional<qint64> last;
    qint64 now;
    bool published;
  } cases[] = {{std::nullopt, 0, true}, {1000, 1099, false}, {1000, 1100, true}, {1000, 901, false}, {1000, 900, true}};
  for (const Case& c : cases) EXPECT_EQ(shouldPublishPosition(c.last, c.now), c.published) << c.now;
}

TEST(VideoControlsRules, DoubleTapSeeksTenSecondsBySide) {
  // The arguments are the tap's x, the width and the position in milliseconds. At x 100 of 800 the
  // tap is on the left, and 4000 - 10000 is raised to 0. No duration is passed in, so a forward
  // target is not capped here.
  EXPECT_EQ(doubleTapSeek(100, 800, 4000), (DoubleTapSeek{0, false}));        // not below zero
  EXPECT_EQ(doubleTapSeek(400, 800, 4000), (DoubleTapSeek{14000, true}));     // the middle counts as right
  EXPECT_EQ(doubleTapSeek(700, 800, 39000), (DoubleTapSeek{49000, true}));    // past the duration
  EXPECT_EQ(doubleTapFeedback(true), QStringLiteral("10s \u25B6\u25B6"));
  EXPECT_EQ(doubleTapFeedback(false), QStringLiteral("\u25C0\u25C0 10s"));
}

TEST(VideoControlsRules, VolumeButtonMutesAndRestoresFullVolume) {
  // The function sees only the current volume, so unmuting cannot bring back 0.3; it goes to full.
  EXPECT_EQ(volumeButtonTarget(0.3), 0.0);
  EXPECT_EQ(volumeButtonTarget(0.0), 1.0);
}

TEST(VideoControlsRules, SettingsValuesAreSpeedsOrAspectModesElseIgnored) {
  // The part before the underscore picks which field is filled, and the other stays empty.
  EXPECT_EQ(parseSettingsValue(QStringLiteral("speed_1.25")).speed, 1.25);
  EXPECT_EQ(parseSettingsValue(QStringLiteral("speed_0.25")).speed, 0.25);
  EXPECT_EQ(parseSettingsValue(QStringLiteral("aspect_fill")).aspect, AspectRatioMode::fill);
  EXPECT_EQ(parseSettingsValue(QStringLiteral("aspect_original")).aspect, AspectRatioMode::original);
  // These cover a bad number, an empty number, an unknown mode, an unknown prefix, an empty text
  // and a negative speed. The last one parses as a number and must still be turned down.
  for (const char* ignored : {"speed_fast", "speed_", "aspect_wide", "volume_1", "", "speed_-1"}) {
    const SettingsChoice choice = parseSettingsValue(QString::fromLatin1(ignored));
    // This tests whether the optionals hold a value, not what the value is, so a speed of 0 would
    // fail here as well.
    EXPECT_FALSE(choice.speed || choice.aspect) << ignored;
  }
}

TEST(VideoControlsRules, AnUnlistedSpeedSelectsNoChipAndNoMenuEntry) {
  // A current speed of 3.0 is in neither list, and no chip may light up as the nearest match.
  for (double chip : speedSheetSpeeds()) EXPECT_FALSE(speedChipSelected(chip, 3.0));
  for (double entry : settingsMenuSpeeds()) EXPECT_NE(entry, 3.0);
  // Chips match with a small tolerance rather than exactly: 0.005 away still selects 1.25, 0.02
  // away does not.
  EXPECT_TRUE(speedChipSelected(1.25, 1.255));
  EXPECT_FALSE(speedChipSelected(1.25, 1.27));
}

TEST(VideoSeekBarRules, PixelsMapToTimeWithTheInset) {
  // The track is inset by 24 on each side, so a width of 448 leaves 400 to map. x = 224 gives (224
  // - 24) / 400 = half of 60000, and points inside either inset clamp to the start or the end.
  EXPECT_EQ(seekBarTimeAt(0, 448, 60000), 0);
  EXPECT_EQ(seekBarTimeAt(24, 448, 60000), 0);
  EXPECT_EQ(seekBarTimeAt(448 - 10, 448, 60000), 60000);
  EXPECT_EQ(seekBarTimeAt(224, 448, 60000), 30000);
  // A duration of 0 has to be caught before the division. Positions past the end clamp to 1: 90000
  // / 60000 would be 1.5.
  EXPECT_EQ(seekSliderValue(500, 0), 0);
  EXPECT_EQ(seekSliderValue(90000, 60000), 1);
  EXPECT_EQ(seekSliderValue(15000, 60000), 0.25);
  EXPECT_EQ(hoverTooltipLeft(10, 600), 0);
  // The left edge lies 80 before the pointer (300 gives 220) and is held between 0 and the width
  // less 168, so 590 in a bar of 600 gives 432. For a width of 120 that upper limit is -48, below
  // the lower one, and 0 has to win.
  EXPECT_EQ(hoverTooltipLeft(300, 600), 220);
  EXPECT_EQ(hoverTooltipLeft(590, 600), 432);
  EXPECT_EQ(hoverTooltipLeft(100, 120), 0);  // narrower than the tooltip
}

TEST(VideoSeekBarRules, ChapterSegmentsArePackedFromTheLeft) {
  // Two chapters of a third each in a 30 s video: a third of the room each, one gap, the right third empty.
  const QList<downloads::ChapterInfo> chapters{chapter("A", 0, 10), chapter("B", 20, 30)};
  // The one gap takes 2 of the 302, leaving 300 to share: 10 s of 30 s is 100 wide, and B starts
  // at 100 + 2. Position 25000 is halfway through B, so A is played in full and B for 50.
  const QList<ChapterSegment> segments = chapterSegments(chapters, 30000, 25000, 302);
  ASSERT_EQ(segments.size(), 2);
  EXPECT_DOUBLE_EQ(segments[0].x, 0);
  EXPECT_DOUBLE_EQ(segments[0].width, 100);
  EXPECT_DOUBLE_EQ(segments[0].playedWidth, 100);
  EXPECT_DOUBLE_EQ(segments[1].x, 102);
  EXPECT_DOUBLE_EQ(segments[1].width, 100);
  EXPECT_DOUBLE_EQ(segments[1].playedWidth, 50);
  // A zero-length chapter takes no room and no gap; nothing without a total or room.
  const QList<downloads::ChapterInfo> odd{chapter("A", 0, 10), chapter("Empty", 10, 10), chapter("B", 10, 30)};
  // Position 0 and a width of 304 are used here; the point is that "Empty" yields no segment, so
  // the result has fewer entries than the chapter list and indexes into the two do not match.
  EXPECT_EQ(chapterSegments(odd, 30000, 0, 304).size(), 2);
  EXPECT_TRUE(chapterSegments(chapters, 0, 0, 300).isEmpty());
  // The gap between two chapters already uses up a width of 2, so nothing is left to draw.
  EXPECT_TRUE(chapterSegments(chapters, 30000, 0, 2).isEmpty());
  // Unsorted or negative chapters draw what has a length and never fail.
  const QList<downloads::ChapterInfo> bad{chapter("B", 20, 10), chapter("A", -5, 5)};
  // B runs from 20 back to 10 and is dropped, while A has a length of 10 s despite its negative
  // start.
  EXPECT_EQ(chapterSegments(bad, 30000, 0, 300).size(), 1);
  // The index is that of the last chapter already begun, not the one containing the time: 15 s
  // lies between A's end and B's start and still gives A. A start belongs to its own chapter, and
  // a time before the first start has none.
  EXPECT_EQ(chapterIndexAt(chapters, 15000), 0);
  EXPECT_EQ(chapterIndexAt(chapters, 20000), 1);
  EXPECT_EQ(chapterIndexAt({chapter("Late", 5, 9)}, 1000), std::nullopt);
}

TEST(TrimRules, LengthAndExportNeedOneWholeSecond) {
  const std::optional<microseconds> start = microseconds(2000000);
  // The trim functions work in microseconds, so 1000000 is the shortest length that may be
  // exported; one microsecond less is refused.
  EXPECT_EQ(trimDuration(start, microseconds(3000000)), microseconds(1000000));
  EXPECT_TRUE(canExportTrim(start, microseconds(3000000)));
  EXPECT_FALSE(canExportTrim(start, microseconds(2999999)));
  // Equal points give no length rather than a length of zero. A missing end and an end before the
  // start are refused in the same quiet way, since marks can be set in either order.
  EXPECT_EQ(trimDuration(start, start), std::nullopt);
  EXPECT_FALSE(canExportTrim(start, std::nullopt));
  EXPECT_FALSE(canExportTrim(microseconds(5000000), microseconds(2000000)));
}

TEST(TrimRules, ClockTexts) {
  // Hours appear only once there are any, and parts of a second are dropped: 3723 s is 1 h, 2 min
  // and 3 s, and 999999 microseconds still reads 00:00.
  EXPECT_EQ(trimClockText(microseconds(65000000)), QStringLiteral("01:05"));
  EXPECT_EQ(trimClockText(microseconds(3723000000LL)), QStringLiteral("1:02:03"));
  EXPECT_EQ(trimClockText(microseconds(999999)), QStringLiteral("00:00"));
  // The mark goes before the last dot only, and the extension keeps its case.
  EXPECT_EQ(TrimVideoUseCase::trimmedName(QStringLiteral("clip.MP4")), QStringLiteral("clip (trimmed).MP4"));
  EXPECT_EQ(TrimVideoUseCase::trimmedName(QStringLiteral("a.b.mkv")), QStringLiteral("a.b (trimmed).mkv"));
  // The percentage is cut, not rounded, so 100% shows only when the work is done. Plain truncation
  // is not enough, though: 0.29 * 100 is slightly under 29 in a double and would read 28%.
  EXPECT_EQ(TrimExportDialog::percentText(0.999), QStringLiteral("99%"));
  EXPECT_EQ(TrimExportDialog::percentText(0.29), QStringLiteral("29%"));
  EXPECT_EQ(TrimExportDialog::percentText(1.0), QStringLiteral("100%"));
}

TEST(FfmpegRules, TimeTextsAndProgressLines) {
  // Hours have at least two digits and neither wrap at 24 nor stop at 99.
  EXPECT_EQ(ffmpegTimeText(microseconds(3723045000LL)), QStringLiteral("01:02:03.045"));
  EXPECT_EQ(ffmpegTimeText(std::chrono::hours(100)), QStringLiteral("100:00:00.000"));
  EXPECT_EQ(ffmpegTimeText(microseconds(0)), QStringLiteral("00:00:00.000"));
  // The fraction is decimal, so ".12" means 120 ms and not 12; the line gives 5.12 s, which is
  // 0.512 of a 10 s trim. The shorter line further down shows that ".250" is read just as well.
  const std::optional<microseconds> time =
      ffmpegProgressTime(QStringLiteral("frame=  120 fps=0.0 q=-1.0 size=  256kB time=00:00:05.12 bitrate= 409.6kbits/s"));
  ASSERT_TRUE(time);
  EXPECT_EQ(*time, microseconds(5120000));
  EXPECT_DOUBLE_EQ(trimProgressFraction(*time, std::chrono::seconds(10)), 0.512);
  // A status line may carry N/A instead of a time, which must give no value rather than 0, or the
  // progress would jump back.
  EXPECT_EQ(ffmpegProgressTime(QStringLiteral("size=N/A time=N/A bitrate=N/A")), std::nullopt);
  EXPECT_EQ(ffmpegProgressTime(QStringLiteral("time=01:00:00.250")), microseconds(3600250000LL));
  // A total of 500 microseconds gives 0.0 although the time is ten times longer, so this case
  // comes before the cap. With a usable total, 30 s of 10 s is capped at 1.0.
  EXPECT_EQ(trimProgressFraction(microseconds(5000), microseconds(500)), 0.0);
  EXPECT_EQ(trimProgressFraction(std::chrono::seconds(30), std::chrono::seconds(10)), 1.0);
}

TEST(FfmpegRules, EveryRunOpensLocalFilesOnly) {
  // The order matters: the checks after the loop take lists[2] as the fast trim and lists[3] as
  // the precise one.
  const QStringList lists[] = {
      previewFrameArguments(QStringLiteral("/v/a.mp4"), std::chrono::seconds(3), QStringLiteral("/t/f.jpg")),
      screenshotArguments(QStringLiteral("/v/a.mp4"), std::chrono::seconds(3), QStringLiteral("/t/s.jpg")),
      trimArguments(QStringLiteral("/v/a.mp4"), QStringLiteral("/v/b.mp4"), std::chrono::seconds(1), std::chrono::seconds(4),
                    TrimMode::fast),
      trimArguments(QStringLiteral("/v/a.mp4"), QStringLiteral("/v/b.mp4"), std::chrono::seconds(1), std::chrono::seconds(4),
                    TrimMode::precise),
  };
  for (const QStringList& args : lists) {
    // ffmpeg applies an option to the next file named after it, so the whitelist has to stand
    // before "-i" to cover the input. indexOf gives -1 when there is no "-i", and the assertion
    // stops the test before args[input - 2] could reach outside the list.
    const qsizetype input = args.indexOf(QStringLiteral("-i"));
    ASSERT_GT(input, 1) << args.join(' ').toStdString();
    EXPECT_EQ(args[input - 2], QStringLiteral("-protocol_whitelist"));
    EXPECT_EQ(args[input - 1], QStringLiteral("file"));
  }
  // The fast trim seeks before the input, so "-to" takes the length.
  const QStringList& fast = lists[2];
  // The trim runs from 1 s to 4 s, so the length is 3 s.
  EXPECT_EQ(fast[fast.indexOf(QStringLiteral("-to")) + 1], QStringLiteral("00:00:03.000"));
  EXPECT_LT(fast.indexOf(QStringLiteral("-ss")), fast.indexOf(QStringLiteral("-i")));
  const QStringList& precise = lists[3];
  // Here "-to" is the end point itself, 4 s, not the length. Swapping the two modes' values would
  // cut at the wrong place without any error from ffmpeg.
  EXPECT_EQ(precise[precise.indexOf(QStringLiteral("-to")) + 1], QStringLiteral("00:00:04.000"));
  EXPECT_TRUE(precise.contains(QStringLiteral("libx264")));
}

TEST(ThumbnailPreviews, AudioOnlyByExtension) {
  // Only the end of the name decides, in any letter case; a name without an extension is not taken
  // for audio.
  struct Case {
    const char* path;
    bool audio;
  } cases[] = {{"/m/song.MP3", true}, {"/m/a.flac", true}, {"/m/clip.mp4", false}, {"/m/noext", false},
               {"/m/x.aiff", true}, {"/m/v.mkv", false}};
  for (const Case& c : cases)
    EXPECT_EQ(ThumbnailPreviewService::isAudioOnlyByExtension(QString::fromLatin1(c.path)), c.audio) << c.path;
  // The key holds whole seconds, cut and not rounded: 12900 ms gives 12, so positions within one
  // second share a frame.
  EXPECT_EQ(ThumbnailPreviewService::cacheKey(QStringLiteral("/v/a.mp4"), milliseconds(12900)), QStringLiteral("/v/a.mp4@12"));
}

TEST(ThumbnailPreviews, TheCacheDropsTheLeastRecentlyUsed) {
  FrameCache cache(60);
  // The cache is filled exactly to its limit, so the next new key has to push one out.
  for (int i = 0; i < 60; ++i) cache.put(QString::number(i), QByteArray(1, char(i)));
  // Reading "0" moves it up and leaves "1" as the oldest, which is why "60" displaces "1" and not
  // "0".
  ASSERT_TRUE(cache.get(QStringLiteral("0")));  // now the most recently used
  cache.put(QStringLiteral("60"), QByteArray("x"));
  EXPECT_EQ(cache.size(), 60);
  EXPECT_TRUE(cache.contains(QStringLiteral("0")));
  EXPECT_FALSE(cache.contains(QStringLiteral("1")));
  cache.put(QStringLiteral("2"), QByteArray("new"));  // a replaced entry moves up too
  // By now "2" would be the oldest if rewriting it had not moved it up, so "3" goes instead.
  cache.put(QStringLiteral("61"), QByteArray("y"));
  EXPECT_TRUE(cache.contains(QStringLiteral("2")));
  EXPECT_FALSE(cache.contains(QStringLiteral("3")));
  EXPECT_EQ(*cache.get(QStringLiteral("2")), QByteArray("new"));
}

TEST(OnScreenFeedbackRules, BadgeContentByKind) {
  // An empty level means the badge has no bar, which differs from a level of 0, an empty bar. A
  // volume without a value reads as 0, the volume icon changes at exactly 0.5, and an icon or text
  // given in the data replaces the default one.
  struct Case {
    FeedbackData data;
    QString icon;
    QString text;
    std::optional<double> level;
  } cases[] = {
      {{FeedbackType::volume, 0.0, {}, {}}, "volume_off", "0%", 0.0},
      {{FeedbackType::volume, 0.49, {}, {}}, "volume_down", "49%", 0.49},
      {{FeedbackType::volume, 0.5, {}, {}}, "volume_up", "50%", 0.5},
      {{FeedbackType::volume, 1.0, {}, {}}, "volume_up", "100%", 1.0},
      {{FeedbackType::volume, std::nullopt, {}, {}}, "volume_off", "0%", 0.0},
      {{FeedbackType::speed, {}, std::nullopt, {}}, "speed", "1.0x", std::nullopt},
      {{FeedbackType::speed, {}, QStringLiteral("1.25x"), {}}, "speed", "1.25x", std::nullopt},
      {{FeedbackType::screenshot, {}, std::nullopt, std::nullopt}, "camera_alt", "Screenshot saved", std::nullopt},
      {{FeedbackType::screenshot, {}, QStringLiteral("No"), QStringLiteral("error_outline")}, "error_outline", "No", std::nullopt},
      {{FeedbackType::frameStep, {}, {}, QStringLiteral("skip_previous")}, "skip_previous", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const FeedbackContent content = feedbackContent(c.data);
    EXPECT_EQ(content.icon, c.icon) << c.text.toStdString();
    // An empty text in the table means "not checked", not "must be empty".
    if (!c.text.isEmpty()) EXPECT_EQ(content.text, c.text);
    EXPECT_EQ(content.level, c.level) << c.text.toStdString();
  }
  // Only exactly 1.0 is "on".
  EXPECT_TRUE(feedbackContent({FeedbackType::cinemaMode, 1.0, {}, {}}).accent);
  // A missing value counts as off, and 0.99 shows that there is no rounding up.
  for (std::optional<double> value : {std::optional<double>(0.0), std::optional<double>(0.99), std::optional<double>()})
    EXPECT_FALSE(feedbackContent({FeedbackType::cinemaMode, value, {}, {}}).accent);
  // A level above full still reads its own percent, with a full bar.
  EXPECT_EQ(volumePercentText(1.2), QStringLiteral("120%"));
}

TEST(OnScreenFeedbackRules, PopsInHoldsAndFades) {
  // Times are in milliseconds. The badge grows from 0.8 to full size during the first 120, holds
  // until 560 and is gone at 800, shrinking to 0.95. The rows at 60 and 680 are the midpoints of
  // the two ramps: halfway from 1 to 0.95 is 0.975.
  struct Case {
    double at;
    double opacity;
    double scale;
  } cases[] = {{0, 0, 0.8}, {60, 0.5, 0.9}, {120, 1, 1}, {400, 1, 1}, {560, 1, 1}, {680, 0.5, 0.975}, {800, 0, 0.95}};
  for (const Case& c : cases) {
    const FeedbackFrame frame = feedbackFrameAt(c.at);
    EXPECT_NEAR(frame.opacity, c.opacity, 1e-9) << c.at;
    EXPECT_NEAR(frame.scale, c.scale, 1e-9) << c.at;
  }
}

TEST(KeyboardShortcutsReference, FourteenSectionsOfFiftyFiveRows) {
  const QList<ShortcutSection>& sections = keyboardShortcutSections();
  // This has to stop the test on a mismatch, because front() and back() need a list that is not
  // empty.
  ASSERT_EQ(sections.size(), 14);
  EXPECT_EQ(sections.front().id, QStringLiteral("playback"));
  EXPECT_EQ(sections.back().id, QStringLiteral("systemShortcuts"));
  int rows = 0, spaces = 0, escapes = 0;
  for (const ShortcutSection& section : sections) {
    for (const ShortcutItem& item : section.items) {
      ++rows;
      // The comparison adds 1 when true. One key may be listed under several sections, so Space is
      // expected twice and Esc three times; the list must not be stripped of duplicates.
      spaces += item.keys == QStringLiteral("Space");
      escapes += item.keys == QStringLiteral("Esc");
    }
  }
  EXPECT_EQ(rows, 55);
  EXPECT_EQ(spaces, 2);
  EXPECT_EQ(escapes, 3);
}

}  // namespace
}  // namespace app::player
