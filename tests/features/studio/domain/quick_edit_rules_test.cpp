/*
 * Pins down the pure rules behind the quick edit panel with tables of input and expected result:
 * reading and printing clock times, fitting a kept trim to another video, placing a crop inside a
 * frame and choosing the panel's width. The functions share no state, so the cases can be read in
 * any order. Times are in milliseconds and crops are x, y, width and height in pixels of the
 * playing video.
 */
#include "features/studio/domain/quick_edit_rules.h"

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::CropConfig;
using conversion::TrimRange;

TEST(QuickEditRulesTest, TimeFieldsReadClockTextAndRefuseTheRest) {
  // Parts are read from the right as seconds, minutes and hours: "1:2:3" is 3600 + 120 + 3 = 3723
  // s. Seconds and minutes stop at 59, so "90" and "1:75" are refused, while hours may go past 99.
  // The very long number must be refused, not overflow.
  const std::pair<const char*, std::optional<qint64>> cases[] = {
      {"1:30", 90'000},        {"1:2:3", 3'723'000}, {"45", 45'000},     {" 00:01:01 ", 61'000},
      {"100:00:00", 360'000'000},
      {"90", std::nullopt},    {"1:75", std::nullopt}, {"99:99", std::nullopt}, {"1:2:3:4", std::nullopt},
      {"", std::nullopt},      {"  ", std::nullopt},   {"1::2", std::nullopt},  {"ab", std::nullopt},
      {"-5", std::nullopt},    {"1:2a", std::nullopt}, {"123456789012345678901234567890", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quickParseTime(QString::fromLatin1(text)), want) << text;
  // Milliseconds are cut off, not rounded: 3'723'999 still prints as 01:02:03.
  EXPECT_EQ(quickFormatMs(61'500), QStringLiteral("00:01:01"));
  EXPECT_EQ(quickFormatMs(3'723'999), QStringLiteral("01:02:03"));
  EXPECT_EQ(quickFormatMs(0), QStringLiteral("00:00:00"));
  EXPECT_EQ(quickFormatMs(360'000'000), QStringLiteral("100:00:00"));
}

TEST(QuickEditRulesTest, AKeptTrimIsHeldToTheNewVideosLength) {
  // The length comes in seconds and the limit goes out in milliseconds. An unknown or zero length
  // gives one minute.
  EXPECT_EQ(quickTrimMaxMs(std::nullopt), 60'000);
  EXPECT_EQ(quickTrimMaxMs(0), 60'000);
  EXPECT_EQ(quickTrimMaxMs(20), 20'000);
  struct Case {
    const char* what;
    std::optional<TrimRange> kept;
    qint64 maxMs;
    std::optional<TrimRange> want;
  };
  // An end past the limit is pulled back, and a start past it drops the trim. A range that covers
  // the whole video is dropped too, since it would cut nothing: 0 to 30'000 held to 10'000 is
  // everything.
  const Case cases[] = {
      {"inside stays", TrimRange{1000, 5000}, 10'000, TrimRange{1000, 5000}},
      {"the end past the new end", TrimRange{2000, 50'000}, 10'000, TrimRange{2000, 10'000}},
      {"wholly past the end", TrimRange{20'000, 30'000}, 10'000, std::nullopt},
      {"the whole new video", TrimRange{0, 30'000}, 10'000, std::nullopt},
      {"none", std::nullopt, 10'000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(clampKeptTrim(c.kept, c.maxMs), c.want) << c.what;
}

TEST(QuickEditRulesTest, TheCropWorksInThePlayingVideosOwnFrame) {
  const QSize hd(1920, 1080), small(1280, 720), tiny(2, 2), huge(8192, 8192);
  struct Case {
    const char* what;
    CropConfig got;
    CropConfig want;
  };
  // A ratio takes the largest centred box with even sides: 9:16 on 1080 lines asks for 607.5
  // across, gets 608, and x is (1920 - 608) / 2 = 656. The watermark strip scales with the height,
  // 50 lines of 1080 and 34 of 720. A start beyond the frame is pulled back so that 2 pixels
  // remain.
  const Case cases[] = {
      {"16:9 on full HD", quickCropRatio(16, 9, hd), {0, 0, 1920, 1080}},
      {"9:16 on full HD", quickCropRatio(9, 16, hd), {656, 0, 608, 1080}},
      {"1:1 on full HD", quickCropRatio(1, 1, hd), {420, 0, 1080, 1080}},
      {"4:3 on full HD", quickCropRatio(4, 3, hd), {240, 0, 1440, 1080}},
      {"1:1 on 1280x720", quickCropRatio(1, 1, small), {280, 0, 720, 720}},
      {"16:9 on a square", quickCropRatio(16, 9, huge), {0, 1792, 8192, 4608}},
      {"watermark on full HD", quickCropWithoutWatermark(hd), {0, 0, 1920, 1030}},
      {"watermark on 1280x720", quickCropWithoutWatermark(small), {0, 0, 1280, 686}},
      {"x beyond the frame", quickCrop(5000, 0, 1920, 1080, hd), {1918, 0, 2, 1080}},
      {"odd width", quickCrop(0, 0, 1001, 1080, hd), {0, 0, 1000, 1080}},
      {"negative and huge", quickCrop(-5, -5, 100'000, 100'000, small), {0, 0, 1280, 720}},
      {"a 2x2 video", quickCrop(0, 0, 1920, 1080, tiny), {0, 0, 2, 2}},
      {"1:1 on 2x2", quickCropRatio(1, 1, tiny), {0, 0, 2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // With no known frame size the rules work as if the video were full HD.
  EXPECT_EQ(quickEditFrame(QSize()), hd);
  EXPECT_EQ(quickEditFrame(small), small);
}

TEST(QuickEditRulesTest, ThePanelDocksFromAWidthOf820) {
  // Below 820 the panel takes all the width there is. From 820 on its width grows with the window
  // but stays between 360 and 520.
  const std::pair<int, int> cases[] = {{819, 819}, {820, 360}, {1000, 420}, {2000, 520}, {300, 300}};
  for (const auto& [available, want] : cases) EXPECT_EQ(quickEditPanelWidth(available), want) << available;
}

}  // namespace
}  // namespace app::studio
