#include "l10n/app_localizations.h"

#include "core/config/brand_config.h"

#include <gtest/gtest.h>

#include <functional>

namespace app::l10n {
namespace {

using L = AppLocalizations;

class AppLocalizationsTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
  static void load(const char* json, const QString& language = QStringLiteral("en")) {
    ASSERT_TRUE(LocalizationLayer::instance().loadFromJson(language, QByteArray(json)));
  }
  static QString brand() { return core::BrandConfig::current().displayName(); }
};

TEST_F(AppLocalizationsTest, AppNameIsTheBrandDisplayName) {
  load(R"({"appName": "translated"})");
  EXPECT_EQ(L::appName(), brand());
  if (core::BrandConfig::current().brand() == core::Brand::tarnu) {
    EXPECT_EQ(L::appName(), QStringLiteral("Tarnu"));
  }
  NamedArgs args = L::_brandArgs();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args.front(), std::make_pair(QStringLiteral("appName"), brand()));
  args.emplace_back(QStringLiteral("more"), QStringLiteral("x"));
  EXPECT_EQ(L::_brandArgs().size(), 1u);  // every call builds a fresh map
}

TEST_F(AppLocalizationsTest, GeneratedAccessorsPassTheirArguments) {
  load(R"({
    "assistant": {"inputHint": "Ask {appName}"},
    "autoUpdate": {"notAppliedBody": "v{version} not applied"},
    "batchOps": {"partialFailure": "{succeeded} ok, {failed} failed"},
    "binary": {"missing": "Missing: {}"},
    "formatters": {"durationHms": "{h}:{m}:{s}", "durationMs": "{m}:{s}", "relativeTimeDaysAgo": "{count} days"},
    "home": {"deleted": {"zero": "none", "one": "one", "other": "{count} deleted"},
             "mediaProgressVideo": {"one": "{done}/{count} video", "other": "{done}/{} videos"}},
    "platforms": {"youtube": "YT"},
    "tray": {"quitDownloads": "{} running"}
  })");
  const std::pair<std::function<QString()>, QString> cases[] = {
      {[] { return L::assistantInputHint(); }, QStringLiteral("Ask ") + brand()},
      {[] { return L::updateNotAppliedBody(QStringLiteral("2.1")); }, QStringLiteral("v2.1 not applied")},
      {[] { return L::batchOpsPartialFailure(3, 1); }, QStringLiteral("3 ok, 1 failed")},
      {[] { return L::binaryMissing(QStringLiteral("yt-dlp, ffmpeg")); },
       QStringLiteral("Missing: yt-dlp, ffmpeg")},
      {[] { return L::formattersDurationHms(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")); },
       QStringLiteral("1:2:3")},
      {[] { return L::formattersDurationMs(QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("3")); },
       QStringLiteral("2:3")},
      {[] { return L::formattersRelativeTimeDaysAgo(4); }, QStringLiteral("4 days")},
      {[] { return L::homeDeleted(0); }, QStringLiteral("none")},
      {[] { return L::homeDeleted(21); }, QStringLiteral("21 deleted")},
      {[] { return L::homeMediaProgressVideo(1, 1); }, QStringLiteral("1/1 video")},
      {[] { return L::homeMediaProgressVideo(2, 5); }, QStringLiteral("2/5 videos")},
      {[] { return L::platformYoutube(); }, QStringLiteral("YT")},
      {[] { return L::platformVimeo(); }, QStringLiteral("platforms.vimeo")},
      {[] { return L::trayQuitDownloads(-4); }, QStringLiteral("-4 running")},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(call(), expected);
}

TEST_F(AppLocalizationsTest, LocalePluralAccessorsFollowTheActiveLanguage) {
  const char* document = R"({"signals": {
    "crash": {"interrupted": {"zero": "zero {n}", "one": "one {n}", "other": "other {n}"}},
    "stall": {"line": {"one": "{minutes} minute", "other": "{minutes} minutes"}}
  }})";
  load(document);
  EXPECT_EQ(L::signalsCrashInterrupted(0), QStringLiteral("other 0"));
  EXPECT_EQ(L::signalsCrashInterrupted(1), QStringLiteral("one 1"));
  EXPECT_EQ(L::signalsStallLine(1), QStringLiteral("1 minute"));
  EXPECT_EQ(L::signalsStallLine(2), QStringLiteral("2 minutes"));
  load(document, QStringLiteral("ar"));
  EXPECT_EQ(L::signalsCrashInterrupted(0), QStringLiteral("zero 0"));
  // A plural the language lacks reads English's forms.
  EXPECT_EQ(L::signalsUpdateMore(3), QStringLiteral("and 3 more fixes"));
}

TEST_F(AppLocalizationsTest, FallbackTextsAppearOnlyWhenTheKeyHasNoText) {
  load("{}");
  EXPECT_EQ(L::downloadsCookieRefreshTimedOut(),
            QStringLiteral("Couldn't refresh the browser sign-in in time. Please try again."));
  EXPECT_EQ(
      L::downloadsSavedPlanIncompatible(),
      QStringLiteral(
          "This download's saved settings can't be read by this app version. Create the download again."));
  EXPECT_EQ(
      L::downloadsMoveNotRecorded(),
      QStringLiteral("The file was moved, but Library could not save its new location. Move the file again "
                     "from Download history."));
  EXPECT_EQ(L::_trOr(QStringLiteral("x.y"), QStringLiteral("fallback")), QStringLiteral("fallback"));

  load(R"({"downloads": {"cookieRefreshTimedOut": "", "moveNotRecorded": "Verschoben"}})",
       QStringLiteral("de"));
  EXPECT_EQ(L::downloadsCookieRefreshTimedOut(), QString());  // present but empty stays empty
  EXPECT_EQ(L::downloadsMoveNotRecorded(), QStringLiteral("Verschoben"));
}

TEST_F(AppLocalizationsTest, RunTimeKeysAreBuiltFromTheirIds) {
  load("{}");  // every key then shows as itself
  const std::pair<QString, const char*> cases[] = {
      {L::errorFeedbackTitle(QStringLiteral("network")), "errorFeedback.title.network"},
      {L::errorFeedbackHint(QStringLiteral("update_app")), "errorFeedback.hint.update_app"},
      {L::contextMenuLabel(QStringLiteral("common.playlist")), "common.playlist"},
      {L::contextMenuLabel(QStringLiteral("copyUrl")), "contextMenu.copyUrl"},
      {L::diagnosticsExplanation(QStringLiteral("diskFull")), "diagnostics.explanation.diskFull"},
      {L::diagnosticsActionLabel(QStringLiteral("retry")), "diagnostics.action.retryLabel"},
      {L::diagnosticsActionDesc(QStringLiteral("retry")), "diagnostics.action.retryDesc"},
      {L::keyboardShortcutsItem(QStringLiteral("newDownload")), "keyboardShortcuts.item.newDownload"},
      {L::keyboardShortcutsSection(QStringLiteral("player")), "keyboardShortcuts.section.player"},
      {L::playlistExecutionCancelEffect(true), "playlistExecution.cancelEffectPosts"},
      {L::playlistExecutionCancelEffect(false), "playlistExecution.cancelEffectItems"},
  };
  for (const auto& [actual, key] : cases) EXPECT_EQ(actual, QString::fromUtf8(key));
}

TEST_F(AppLocalizationsTest, TimeSpanShowsTheLargestFittingUnit) {
  load(
      R"({"diagnostics": {"timeSpanMinutes": "{count} min", "timeSpanHours": "{count} h", "timeSpanDays": "{count} d"}})");
  const struct {
    qint64 days, hours, minutes;
    const char* expected;
  } cases[] = {
      {0, 0, 0, "0 min"},    {0, 0, 59, "59 min"}, {0, 1, 60, "1 h"},
      {0, 23, 1439, "23 h"}, {1, 24, 1440, "1 d"}, {3, 80, 4800, "3 d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(L::diagnosticsTimeSpan(c.days, c.hours, c.minutes), QString::fromUtf8(c.expected)) << c.minutes;
}

TEST_F(AppLocalizationsTest, PlaylistCancelTextsPickPostsOrItems) {
  load(R"({"playlistExecution": {
    "cancelCountPosts": "{count} posts", "cancelCountItems": "{count} items",
    "cancelRemainingPosts": "{count} posts left", "cancelRemainingItems": "{count} items left",
    "cancelCompletedPosts": "{completed}/{total} posts", "cancelCompletedItems": "{completed}/{total} items"
  }})");
  EXPECT_EQ(L::playlistExecutionCancelCount(3, true), QStringLiteral("3 posts"));
  EXPECT_EQ(L::playlistExecutionCancelCount(3, false), QStringLiteral("3 items"));
  EXPECT_EQ(L::playlistExecutionCancelRemaining(7, true), QStringLiteral("7 posts left"));
  EXPECT_EQ(L::playlistExecutionCancelRemaining(7, false), QStringLiteral("7 items left"));
  EXPECT_EQ(L::playlistExecutionCancelCompleted(2, 9, true), QStringLiteral("2/9 posts"));
  EXPECT_EQ(L::playlistExecutionCancelCompleted(2, 9, false), QStringLiteral("2/9 items"));
}

TEST_F(AppLocalizationsTest, ItemsSkippedNeverStartsWithWhiteSpace) {
  load(
      R"({"libraryExplorer": {"itemsSkippedSuffix": {"zero": " \t nothing skipped", "one": "  {count} item skipped",
                                                        "other": " {} items skipped"}}})");
  EXPECT_EQ(L::itemsSkipped(0), QStringLiteral("nothing skipped"));
  EXPECT_EQ(L::itemsSkipped(1), QStringLiteral("1 item skipped"));
  EXPECT_EQ(L::itemsSkipped(12), QStringLiteral("12 items skipped"));
}

TEST_F(AppLocalizationsTest, ExploreLabelsMapToTextsAndUnknownLabelsPassThrough) {
  load(R"({"youtubeExploreCategories": {"music": "Musik", "kpop": "K-Pop!"},
           "youtubeExploreTopics": {"aiChatgpt": "KI", "lofiHipHop": "Lo-Fi"}})",
       QStringLiteral("de"));
  EXPECT_EQ(L::youtubeExploreCategory(QStringLiteral("Music")), QStringLiteral("Musik"));
  EXPECT_EQ(L::youtubeExploreCategory(QStringLiteral("K-Pop")), QStringLiteral("K-Pop!"));
  EXPECT_EQ(L::youtubeExploreCategory(QStringLiteral("music")), QStringLiteral("music"));
  EXPECT_EQ(L::youtubeExploreCategory(QStringLiteral("Lo-Fi Hip Hop")), QStringLiteral("Lo-Fi Hip Hop"));
  // Known to English only: its English text.
  EXPECT_EQ(L::youtubeExploreCategory(QStringLiteral("Science")), QStringLiteral("Science"));
  EXPECT_EQ(L::youtubeExploreTopic(QStringLiteral("AI & ChatGPT")), QStringLiteral("KI"));
  EXPECT_EQ(L::youtubeExploreTopic(QStringLiteral("Lo-Fi Hip Hop")), QStringLiteral("Lo-Fi"));
  EXPECT_EQ(L::youtubeExploreTopic(QStringLiteral("Music")), QStringLiteral("Music"));
  EXPECT_EQ(L::youtubeExploreTopic(QString()), QString());
}

TEST_F(AppLocalizationsTest, MixedBatchSummaryNestsTwoCountPlurals) {
  load(R"({"mixedBatch": {
    "addedItemsInGroups": "Added {items} in {groups}",
    "addedItems": {"one": "{count} item", "two": "a pair of items", "other": "{} items"},
    "addedGroups": {"one": "{count} group", "two": "two groups", "other": "{count} groups"}
  }})");
  EXPECT_EQ(L::mixedBatchAddedItemsInGroups(2, 5), QStringLiteral("Added 5 items in two groups"));
  EXPECT_EQ(L::mixedBatchAddedItemsInGroups(1, 2), QStringLiteral("Added a pair of items in 1 group"));
}

TEST_F(AppLocalizationsTest, BrandTextsCarryTheDisplayName) {
  load(R"({
    "tray": {"activeTasks": {"one": "{appName}: {count} task", "other": "{appName}: {} tasks"},
             "activeDownloads": {"other": "{appName} - {count} downloads"}},
    "signals": {"crash": {
      "againWith": "{appName} {date} {version}", "fixHeld": "held {version} {date} {appName}",
      "fixOffered": "offered {date}/{version}", "quitOn": "{appName} quit {date} {time}",
      "quitAgainOn": "{time} {date} {appName} again"}}
  })");
  const QString d = QStringLiteral("2024-05-01");
  const std::pair<QString, QString> cases[] = {
      {L::trayActiveTasks(1), brand() + QStringLiteral(": 1 task")},
      {L::trayActiveTasks(4), brand() + QStringLiteral(": 4 tasks")},
      {L::trayActiveDownloads(2), brand() + QStringLiteral(" - 2 downloads")},
      {L::signalsCrashAgainWith(d, QStringLiteral("1.2")), brand() + QStringLiteral(" 2024-05-01 1.2")},
      {L::signalsCrashFixHeld(d, QStringLiteral("1.2")), QStringLiteral("held 1.2 2024-05-01 ") + brand()},
      {L::signalsCrashFixOffered(d, QStringLiteral("1.2")), QStringLiteral("offered 2024-05-01/1.2")},
      {L::signalsCrashQuitOn(d, QStringLiteral("10:30")), brand() + QStringLiteral(" quit 2024-05-01 10:30")},
      {L::signalsCrashQuitAgainOn(d, QStringLiteral("10:30")),
       QStringLiteral("10:30 2024-05-01 ") + brand() + QStringLiteral(" again")},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST_F(AppLocalizationsTest, EnglishResourceServesTheFoundationTexts) {
  ASSERT_TRUE(LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  EXPECT_EQ(L::platformYoutube(), QStringLiteral("YouTube"));
  EXPECT_EQ(L::formattersDurationHms(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")),
            QStringLiteral("1h 2m 3s"));
  EXPECT_EQ(L::homeDeleted(0), QStringLiteral("Nothing was deleted"));
  EXPECT_EQ(L::homeDeleted(2), QStringLiteral("Deleted 2 downloads"));
  EXPECT_EQ(L::signalsStallLine(1), QStringLiteral("No progress for 1 minute."));
  EXPECT_EQ(L::signalsStallLine(0), QStringLiteral("No progress for 0 minutes."));
  const std::pair<QString, const char*> found[] = {
      {L::downloadsStartHeldForUpdate(), "downloads.startHeldForUpdate"},
      {L::errorUnexpected(), "errors.unexpectedError"},
      {L::platformUnknown(), "platforms.unknown"},
      {L::formattersRelativeTimeJustNow(), "formatters.relativeTimeJustNow"},
  };
  for (const auto& [text, key] : found) EXPECT_NE(text, QString::fromUtf8(key));
}

}  // namespace
}  // namespace app::l10n
