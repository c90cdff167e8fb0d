// The shipped text resources of every language, read through the generated accessors.
#include "core/l10n/bidi.h"
#include "core/l10n/localization_layer.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_samples.h"
#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace app::l10n {
namespace {

using L = AppLocalizations;

// The accessors take no layer argument and read the process-wide one, so a test switches language
// there before calling them. English is loaded again after each test to keep the next one
// independent.
class TranslationsTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }

  // The assertion leaves only this helper. After a failed load the previous language stays active,
  // so the checks that follow in the test would report on that one.
  static void use(const QString& language) {
    ASSERT_TRUE(LocalizationLayer::instance().loadLanguage(language)) << language.toStdString();
  }

  // The source file of a language, to name the member a count must pick.
  static nlohmann::json source(const QString& language) {
    QFile file(testing::sourcePath(QStringLiteral("resources/translations/%1.json").arg(language)));
    // A file that cannot be opened gives an empty object, and with the last argument false a parse
    // error gives a discarded value instead of an exception. In both cases the lookup in member
    // throws, and the test fails there.
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::json::object();
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  }

  // Follows the path one object at a time and returns the text of the given category as written in
  // the file: no fallback to English, no links expanded and no placeholders filled. A missing name
  // makes at() throw, so a wrong category in a table cannot pass unnoticed.
  static QString member(const nlohmann::json& root, const std::string& path, const std::string& category) {
    const nlohmann::json* node = &root;
    for (const QString& segment : QString::fromStdString(path).split(QLatin1Char('.')))
      node = &node->at(segment.toStdString());
    return QString::fromStdString(node->at(category).get<std::string>());
  }
};

TEST_F(TranslationsTest, PluralsTakeTheMemberOfTheLanguagesCategory) {
  // The two categories differ where the count is 0 and the language has no "zero" of its own:
  // "home.deleted" takes its "zero" member, while "signals.stall.line" follows the language, which
  // gives "other" in English, "many" in Russian and "one" in French. Arabic has a "zero" category,
  // so both agree there.
  const struct {
    const char* language;
    qint64 count;
    const char* countCategory;   // home.deleted: a count plural with a "zero" member
    const char* localeCategory;  // signals.stall.line: a locale plural without one
  } cases[] = {
      {"en", 0, "zero", "other"}, {"en", 1, "one", "one"},     {"en", 2, "other", "other"},
      {"ru", 0, "zero", "many"},  {"ru", 1, "one", "one"},     {"ru", 2, "few", "few"},
      {"ru", 5, "many", "many"},  {"ru", 21, "one", "one"},    {"ar", 0, "zero", "zero"},
      {"ar", 1, "one", "one"},    {"ar", 2, "two", "two"},     {"ar", 3, "few", "few"},
      {"ar", 11, "many", "many"}, {"ar", 100, "other", "other"}, {"fr", 0, "zero", "one"},
      {"fr", 1, "one", "one"},    {"ja", 1, "other", "other"}, {"ja", 2, "other", "other"},
      {"en", 5, "other", "other"}, {"ar", 5, "few", "few"},
  };
  for (const auto& c : cases) {
    const QString language = QString::fromUtf8(c.language);
    use(language);
    const nlohmann::json root = source(language);
    // Plain digits without grouping are expected in each language, Arabic included.
    const QString digits = QString::number(c.count);
    // The expected text is built from the source file and not through the layer, so a wrong choice
    // of member cannot appear on both sides of the comparison.
    QString deleted = member(root, "home.deleted", c.countCategory);
    deleted.replace(QStringLiteral("{count}"), digits);
    EXPECT_EQ(L::homeDeleted(c.count), deleted) << c.language << " " << c.count;
    QString stalled = member(root, "signals.stall.line", c.localeCategory);
    stalled.replace(QStringLiteral("{minutes}"), digits);
    EXPECT_EQ(L::signalsStallLine(c.count), stalled) << c.language << " " << c.count;
  }
}

TEST_F(TranslationsTest, FallbackAccessorsShowTheLanguagesOwnText) {
  // Pairs the accessor with the key it should read, so that both can be asked in the same
  // language.
  const std::pair<QString (*)(), const char*> fallbacks[] = {
      {&L::downloadsCookieRefreshTimedOut, "downloads.cookieRefreshTimedOut"},
      {&L::downloadsSavedPlanIncompatible, "downloads.savedPlanIncompatible"},
      {&L::downloadsMoveNotRecorded, "downloads.moveNotRecorded"},
  };
  // The English texts have to be collected while English is active, since the accessors answer in
  // the language of the moment. They are stored in the order of the pairs, and the loop below uses
  // one index for both.
  use(QStringLiteral("en"));
  QStringList english;
  for (const auto& [call, key] : fallbacks) english.append(call());
  for (const QString& language : supportedLanguages()) {
    use(language);
    for (qsizetype i = 0; i < english.size(); ++i) {
      const QString text = fallbacks[i].first();
      EXPECT_EQ(text, translate(QString::fromUtf8(fallbacks[i].second))) << language.toStdString();
      // A key that the language lacks would show the English text and still equal translate above.
      // Only the difference from English proves that the language has a text of its own.
      if (language != QLatin1String("en")) EXPECT_NE(text, english.at(i)) << language.toStdString();
    }
  }
}

TEST_F(TranslationsTest, EveryAccessorGivesAFilledTextInEveryLanguage) {
  // Finds a leftover "{name}" or "{}". Braces around anything else, such as a space, are not
  // placeholders and are let through.
  static const QRegularExpression unfilled(QStringLiteral(R"(\{[A-Za-z_][A-Za-z0-9_]*\}|\{\})"));
  for (const QString& language : supportedLanguages()) {
    use(language);
    for (const auto& sample : samples::kSampleCalls) {
      const QString text = sample.call();
      const QString key = QString::fromUtf8(sample.key);
      EXPECT_FALSE(text.isEmpty()) << language.toStdString() << " " << sample.key;
      // A text equal to its key means that the lookup found nothing, not even in English.
      EXPECT_NE(text, key) << language.toStdString();
      // A plural without a usable member comes back as the key with ".other" added, which the
      // comparison above would miss.
      EXPECT_FALSE(text.startsWith(key + QLatin1Char('.'))) << language.toStdString() << " " << sample.key;
      EXPECT_FALSE(unfilled.match(text).hasMatch()) << language.toStdString() << " " << sample.key << ": "
                                                    << text.toStdString();
    }
  }
}

TEST_F(TranslationsTest, RunTimeIdsHaveTextsInEveryLanguage) {
  // These names are joined to a key prefix at run time, so no accessor of their own stands for
  // them. A new name has to be added here to be covered.
  const QStringList errorNames = {
      QStringLiteral("networkOffline"),     QStringLiteral("networkTimeout"),
      QStringLiteral("serverError"),        QStringLiteral("connectionRefused"),
      QStringLiteral("sslError"),           QStringLiteral("videoNotFound"),
      QStringLiteral("extractorOutdated"),  QStringLiteral("geoRestricted"),
      QStringLiteral("loginRequired"),      QStringLiteral("membershipRequired"),
      QStringLiteral("ageRestricted"),      QStringLiteral("formatUnavailable"),
      QStringLiteral("rateLimited"),        QStringLiteral("circuitBreakerOpen"),
      QStringLiteral("botWall"),            QStringLiteral("accessDenied"),
      QStringLiteral("contentUnavailable"), QStringLiteral("ytdlpBinaryMissing"),
      QStringLiteral("binaryNotAvailable"), QStringLiteral("ffmpegError"),
      QStringLiteral("jsRuntimeUnavailable"), QStringLiteral("cookieDbLocked"),
      QStringLiteral("diskFull"),           QStringLiteral("permissionDenied"),
      QStringLiteral("pathNotFound"),       QStringLiteral("unknown")};
  for (const QString& language : supportedLanguages()) {
    use(language);
    for (const QString& name : errorNames) {
      // exists also answers true for a key found only in English, so this checks that there is a
      // text to show, not that it is translated.
      EXPECT_TRUE(exists(QStringLiteral("errorFeedback.title.") + name)) << language.toStdString() << " " << name.toStdString();
      EXPECT_TRUE(exists(QStringLiteral("errorFeedback.hint.") + name)) << language.toStdString() << " " << name.toStdString();
    }
    // An id without a text would come back as its whole key.
    EXPECT_NE(L::contextMenuLabel(QStringLiteral("copyFilePath")), QStringLiteral("contextMenu.copyFilePath"));
  }
}

TEST_F(TranslationsTest, ArgumentValuesComeOutVerbatim) {
  // 102400 letters with a placeholder at the very end, so a value that is cut short or filled
  // again would no longer be found in the result.
  const QString huge = QString(100 * 1024, QLatin1Char('x')) + QStringLiteral("{count}");
  // The values imitate placeholders, links and direction marks. Links are expanded before
  // arguments are filled, so a link spelled inside a value must stay plain text.
  const QString values[] = {
      QStringLiteral("{count} {appName} {}"),
      QStringLiteral("@:common.close and @.upper:common.copy"),
      QChar(0x2067) + QStringLiteral("rtl") + QChar(0x2069) + QChar(0x200F),
      huge,
  };
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar"), QStringLiteral("ru")}) {
    use(language);
    for (const QString& value : values) {
      // The text around the value differs by language, so the check looks for the unchanged value
      // inside it.
      EXPECT_TRUE(L::homeImportedPresetName(value).contains(value)) << language.toStdString();
      EXPECT_TRUE(L::binaryMissing(value).contains(value)) << language.toStdString();
    }
  }
}

// The ids the keyboard shortcuts dialog asks for, and the fixed labels of the explore screen.
const char* const kShortcutSections[] = {"playback", "volume",  "view",   "playbackSpeed", "frameCapture",
                                         "cinema",   "trim",    "abLoop", "chapters",      "help",
                                         "browser",  "downloadList", "dialogs", "systemShortcuts"};
// Each id is the last segment of a key: "playPause" stands for "keyboardShortcuts.item.playPause".
// The test passes it to the accessor and builds the same key by hand.
const char* const kShortcutItems[] = {
    "playPause",       "playPauseAlt",      "seekBackward5s",     "seekForward5s",    "seekBackward10s",
    "seekForward10s",  "seekPercentage",    "volumeUp10",         "volumeDown10",     "muteUnmute",
    "toggleFullscreen", "exitFullscreen",   "decreaseSpeed",      "increaseSpeed",    "frameStepBack",
    "frameStepForward", "screenshot",       "toggleCinemaMode",   "toggleTrimMode",   "setInPoint",
    "setOutPoint",     "quickEdit",         "setAbPoint",        "clearAbLoop",        "nextChapter",      "previousChapter",
    "showHelpDialog",  "newTab",            "closeTab",           "nextTab",          "previousTab",
    "goBack",          "goForward",         "focusUrlBar",        "reloadPage",       "focusPrevItem",
    "focusNextItem",   "openDetailPanel",   "toggleSelection",    "clearSelection",   "closeDialog",
    "submitForm",      "quitApp",           "focusSearch",        "newDownload",      "systemSettings",
    "pasteUrl",        "pauseAllDownloads", "resumeAllDownloads", "openPlayer",       "togglePip",
    "hideApp",         "minimizeWindow"};
// The label as the accessor receives it, then the key segment of its text. The segment cannot be
// had by lowering the label alone: "K-Pop" belongs to "kpop", without the hyphen.
const std::pair<const char*, const char*> kExploreCategories[] = {
    {"Music", "music"},       {"K-Pop", "kpop"},         {"Gaming", "gaming"},     {"AI", "ai"},
    {"Tech", "tech"},         {"Football", "football"},  {"Cooking", "cooking"},   {"Workout", "workout"},
    {"Travel", "travel"},     {"Funny", "funny"},        {"Skincare", "skincare"}, {"Drawing", "drawing"},
    {"Science", "science"}};
// The same pairing for topics, whose segments join the words: "Lo-Fi Hip Hop" leads to
// "youtubeExploreTopics.lofiHipHop".
const std::pair<const char*, const char*> kExploreTopics[] = {
    {"Lo-Fi Hip Hop", "lofiHipHop"},   {"AI & ChatGPT", "aiChatgpt"},    {"Workout Music", "workoutMusic"},
    {"Nature Sounds", "natureSounds"}, {"Tech Reviews", "techReviews"},  {"Cooking Shows", "cookingShows"},
    {"Travel Vlogs", "travelVlogs"},   {"Live Concerts", "liveConcerts"}};

TEST_F(TranslationsTest, ShortcutIdsAndExploreLabelsHaveTextsInEveryLanguage) {
  for (const QString& language : supportedLanguages()) {
    use(language);
    const std::string at = language.toStdString();
    for (const char* id : kShortcutSections) {
      const QString key = QStringLiteral("keyboardShortcuts.section.") + QLatin1String(id);
      const QString text = L::keyboardShortcutsSection(QLatin1String(id));
      EXPECT_TRUE(exists(key)) << at << " " << id;
      // The accessor returns the key when it finds no text, so a result that is not empty is not
      // proof enough.
      EXPECT_FALSE(text.isEmpty() || text == key) << at << " " << id;
    }
    for (const char* id : kShortcutItems) {
      const QString key = QStringLiteral("keyboardShortcuts.item.") + QLatin1String(id);
      const QString text = L::keyboardShortcutsItem(QLatin1String(id));
      EXPECT_TRUE(exists(key)) << at << " " << id;
      EXPECT_FALSE(text.isEmpty() || text == key) << at << " " << id;
    }
    // An id the dialog does not know shows its whole key.
    EXPECT_EQ(L::keyboardShortcutsItem(QStringLiteral("noSuchShortcut")),
              QStringLiteral("keyboardShortcuts.item.noSuchShortcut"));

    for (const auto& [label, segment] : kExploreCategories) {
      const QString key = QStringLiteral("youtubeExploreCategories.") + QLatin1String(segment);
      EXPECT_TRUE(exists(key)) << at << " " << label;
      // Comparing with translate shows that the label leads to its own key; a label mixed up with
      // another one would give a different text.
      EXPECT_EQ(L::youtubeExploreCategory(QLatin1String(label)), translate(key)) << at << " " << label;
    }
    for (const auto& [label, segment] : kExploreTopics) {
      const QString key = QStringLiteral("youtubeExploreTopics.") + QLatin1String(segment);
      EXPECT_TRUE(exists(key)) << at << " " << label;
      EXPECT_EQ(L::youtubeExploreTopic(QLatin1String(label)), translate(key)) << at << " " << label;
    }
    // Only the exact labels are known; a topic is no category and a category no topic.
    for (const QString& label : {QStringLiteral("music"), QStringLiteral(" Music"), QStringLiteral("Music "),
                                 QStringLiteral("Lo-Fi Hip Hop"), QString()})
      EXPECT_EQ(L::youtubeExploreCategory(label), label) << at;
    // "Music" is a category but not a topic, so it comes back unchanged, as does a topic in the
    // wrong case. An empty label gives an empty text.
    for (const QString& label : {QStringLiteral("Music"), QStringLiteral("lo-fi hip hop"), QString()})
      EXPECT_EQ(L::youtubeExploreTopic(label), label) << at;
  }
}

TEST_F(TranslationsTest, HandWrittenAccessorsGiveFilledTextsInEveryLanguage) {
  static const QRegularExpression unfilled(QStringLiteral(R"(\{[A-Za-z_][A-Za-z0-9_]*\}|\{\})"));
  // Read once, before the first switch of language, and then searched for in the texts of each
  // language. The checks below therefore require the name to stay the same in translation.
  const QString brand = L::appName();
  // The marks are part of the value, so the searches below find the date only if its isolates come
  // through the filling intact.
  const QString date = fsiIsolate(QStringLiteral("19/12/2026"));
  const QString time = fsiIsolate(QStringLiteral("10:42"));
  const QString version = fsiIsolate(QStringLiteral("4.2.1"));
  for (const QString& language : supportedLanguages()) {
    use(language);
    const std::string at = language.toStdString();
    // Has to be built after the switch of language, because the texts are produced here. The name
    // beside each one tells which call a failure came from.
    std::vector<std::pair<std::string, QString>> texts = {
        {"signalsCrashAgainWith", L::signalsCrashAgainWith(date, version)},
        {"signalsCrashFixHeld", L::signalsCrashFixHeld(date, version)},
        {"signalsCrashFixOffered", L::signalsCrashFixOffered(date, version)},
        {"signalsCrashQuitOn", L::signalsCrashQuitOn(date, time)},
        {"signalsCrashQuitAgainOn", L::signalsCrashQuitAgainOn(date, time)},
        {"mixedBatchAddedItemsInGroups", L::mixedBatchAddedItemsInGroups(2, 5)},
        {"playlistExecutionCancelEffect", L::playlistExecutionCancelEffect(true)},
        {"playlistExecutionCancelCompleted", L::playlistExecutionCancelCompleted(3, 7, false)},
    };
    // The counts reach the different plural categories: in Arabic 0, 1, 2, 3, 11 and 100 fall into
    // six different ones, and in Russian 1, 2 and 5 into three, with 21 back at "one".
    for (const qint64 count : {0, 1, 2, 3, 5, 11, 21, 100, 1000000}) {
      const std::string n = std::to_string(count);
      texts.emplace_back("trayActiveTasks " + n, L::trayActiveTasks(count));
      texts.emplace_back("trayActiveDownloads " + n, L::trayActiveDownloads(count));
      texts.emplace_back("itemsSkipped " + n, L::itemsSkipped(count));
      texts.emplace_back("playlistExecutionCancelCount " + n, L::playlistExecutionCancelCount(count, true));
      texts.emplace_back("playlistExecutionCancelRemaining " + n, L::playlistExecutionCancelRemaining(count, false));
      texts.emplace_back("signalsStallLine " + n, L::signalsStallLine(count));
      texts.emplace_back("signalsUpdateMore " + n, L::signalsUpdateMore(count));
      texts.emplace_back("signalsCrashInterrupted " + n, L::signalsCrashInterrupted(count));
      const QString skipped = L::itemsSkipped(count);
      // The emptiness test protects front(), which must not be called on an empty string. An empty
      // text is reported by the loop below instead.
      EXPECT_FALSE(!skipped.isEmpty() && skipped.front().isSpace()) << at << " " << count;
    }
    for (const auto& [what, text] : texts) {
      EXPECT_FALSE(text.isEmpty()) << at << " " << what;
      // The group names are the beginnings of keys, so a text that starts with one is a key that
      // came back for want of a text.
      EXPECT_FALSE(text.startsWith(QStringLiteral("signals.")) || text.startsWith(QStringLiteral("tray.")) ||
                   text.startsWith(QStringLiteral("mixedBatch.")) || text.startsWith(QStringLiteral("libraryExplorer.")) ||
                   text.startsWith(QStringLiteral("playlistExecution.")))
          << at << " " << what << ": " << text.toStdString();
      EXPECT_FALSE(unfilled.match(text).hasMatch()) << at << " " << what << ": " << text.toStdString();
    }
    // The tray counts carry the brand in every form.
    for (const qint64 count : {1, 2}) {
      EXPECT_TRUE(L::trayActiveDownloads(count).contains(brand)) << at << " " << count;
      EXPECT_TRUE(L::trayActiveTasks(count).contains(brand)) << at << " " << count;
    }
    // Date and time may stand in whatever order the language needs; the check asks only that both
    // are there, with the brand.
    for (const QString& text : {L::signalsCrashQuitOn(date, time), L::signalsCrashQuitAgainOn(date, time)}) {
      EXPECT_TRUE(text.contains(brand) && text.contains(date) && text.contains(time)) << at;
    }
    EXPECT_TRUE(L::signalsCrashFixOffered(date, version).contains(version)) << at;
  }
}

TEST_F(TranslationsTest, MixedBatchSummaryFillsBothCountsWithTheLanguagesForms) {
  // The two counts in one sentence choose their forms independently: in Russian 2 groups take
  // "few" and 5 items take "many", in Arabic they take "two" and "few". One category used for both
  // would fail in these rows.
  const struct {
    const char* language;
    const char* groupsCategory;  // the member 2 groups take
    const char* itemsCategory;   // the member 5 items take
  } cases[] = {{"en", "other", "other"}, {"de", "other", "other"}, {"ru", "few", "many"},
               {"ar", "two", "few"},     {"ja", "other", "other"}};
  for (const auto& c : cases) {
    const QString language = QString::fromUtf8(c.language);
    use(language);
    const nlohmann::json root = source(language);
    // Rebuilds the sentence by hand in the order of the parts: each count goes into its own plural
    // text, and both results then go into the outer sentence.
    QString groups = member(root, "mixedBatch.addedGroups", c.groupsCategory);
    groups.replace(QStringLiteral("{count}"), QStringLiteral("2"));
    QString items = member(root, "mixedBatch.addedItems", c.itemsCategory);
    items.replace(QStringLiteral("{count}"), QStringLiteral("5"));
    QString expected = QString::fromStdString(root.at("mixedBatch").at("addedItemsInGroups").get<std::string>());
    expected.replace(QStringLiteral("{items}"), items).replace(QStringLiteral("{groups}"), groups);
    EXPECT_EQ(L::mixedBatchAddedItemsInGroups(2, 5), expected) << c.language;
    // Guards the comparison above: if the outer sentence or the item form lacked its placeholder,
    // both sides could agree on a text without the number.
    EXPECT_TRUE(expected.contains(QLatin1Char('5'))) << c.language;
  }
}

}  // namespace
}  // namespace app::l10n
