// The new tab page's cells, labels, search submits and add-dialog drafts; the toolbar toggle's
// bookmark title; and the find scripts' escaping and wrap-around.

#include "features/browser/domain/services/find_in_page_service.h"
#include "features/browser/domain/services/new_tab_page_rules.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

BrowserBookmark gridMark(const char* id, const char* url, const char* title = "") {
  return {QString::fromLatin1(id), QString::fromLatin1(url), QString::fromLatin1(title), QDateTime::currentDateTime()};
}

QStringList gridIds(const QList<NewTabGridItem>& items) {
  QStringList out;
  for (const NewTabGridItem& item : items) out << item.bookmark.id + (item.removable ? QStringLiteral("*") : QString());
  return out;
}

const auto kKeyAsTitle = [](const QString& key) { return key; };

TEST(NewTabPageRules, HomePageKeys) {
  struct Case {
    const char* url;
    const char* key;  // nullptr: none
  };
  const Case cases[] = {{"https://www.youtube.com/", "youtube.com"},  {"HTTPS://WWW.YouTube.COM", "youtube.com"},
                        {"youtube.com", "youtube.com"},              {"  http://youtube.com/?x=1#top ", "youtube.com"},
                        {"https://www.youtube.com/watch?v=1", nullptr}, {"", nullptr},
                        {"https://", nullptr},                       {"about:blank", nullptr}};
  for (const Case& c : cases) {
    const std::optional<QString> key = newTabHomepageKey(QString::fromLatin1(c.url));
    if (c.key) EXPECT_EQ(key, QString::fromLatin1(c.key)) << c.url;
    else EXPECT_FALSE(key.has_value()) << c.url;
  }
  for (const NewTabPlatformShortcut& shortcut : newTabPlatformShortcuts())
    EXPECT_EQ(newTabHomepageKey(shortcut.url), shortcut.key + QStringLiteral(".com"));
}

TEST(NewTabPageRules, PlatformCellsAreTakenOverByTheNewestHomePageBookmark) {
  EXPECT_EQ(gridIds(composeNewTabGridItems({}, kKeyAsTitle)),
            (QStringList{"platform-shortcut-youtube", "platform-shortcut-tiktok", "platform-shortcut-instagram",
                         "platform-shortcut-facebook"}));
  const QList<BrowserBookmark> list{gridMark("new", "YOUTUBE.com"), gridMark("video", "https://www.youtube.com/watch?v=1"),
                                    gridMark("old", "https://www.youtube.com/"), gridMark("news", "https://news.example/"),
                                    gridMark("news-old", "https://www.news.example")};
  const QList<NewTabGridItem> items = composeNewTabGridItems(list, kKeyAsTitle);
  EXPECT_EQ(gridIds(items), (QStringList{"new*", "platform-shortcut-tiktok", "platform-shortcut-instagram",
                                     "platform-shortcut-facebook", "video*", "news*"}));
  EXPECT_EQ(items[0].platformKey, QStringLiteral("youtube"));
  EXPECT_FALSE(items[4].platformKey.has_value());
  EXPECT_EQ(items[1].bookmark.title, QStringLiteral("platforms.tiktok"));
  EXPECT_EQ(items[1].bookmark.time.toSecsSinceEpoch(), 0);
  // The fixed form keeps the four cells and lists every bookmark after them.
  EXPECT_EQ(gridIds(composeFixedNewTabGridItems(list, kKeyAsTitle)).mid(0, 5),
            (QStringList{"platform-shortcut-youtube", "platform-shortcut-tiktok", "platform-shortcut-instagram",
                         "platform-shortcut-facebook", "new*"}));
  EXPECT_EQ(composeFixedNewTabGridItems(list, kKeyAsTitle).size(), 9);
}

TEST(NewTabPageRules, PlatformsAndLabels) {
  const std::pair<const char*, const char*> hosts[] = {
      {"m.youtube.com", "youtube"}, {"youtu.be", "youtube"},   {"mobile.twitter.com", "x"}, {"X.com", "x"},
      {"netflix.com", ""},          {"vimeo.com", "vimeo"},     {"www.twitch.tv", "twitch"}, {"example.org", ""}};
  for (const auto& [host, platform] : hosts)
    EXPECT_EQ(newTabDetectPlatform(QString::fromLatin1(host)), QString::fromLatin1(platform)) << host;

  struct Label {
    const char* url;
    const char* title;
    bool keepWww;
    const char* label;
  };
  const Label labels[] = {{"https://www.a.example/x", "  Kept  ", true, "Kept"},
                          {"https://www.a.example/x", "about:blank", true, "www.a.example"},
                          {"https://www.a.example/x", "https://www.a.example/x", false, "a.example"},
                          {"https://www.a.example/x", "", false, "a.example"},
                          {"about:blank", "", false, "about:blank"}};
  for (const Label& l : labels)
    EXPECT_EQ(newTabCellLabel(gridMark("i", l.url, l.title), l.keepWww), QString::fromLatin1(l.label)) << l.title;
}

TEST(NewTabPageRules, SearchSubmitsAndAddDrafts) {
  const std::pair<const char*, NewTabSubmit> submits[] = {{"   ", NewTabSubmit::nothing},
                                                          {"media.example", NewTabSubmit::navigate},
                                                          {" media.example/a ", NewTabSubmit::navigate},
                                                          {"cats.com videos", NewTabSubmit::search},
                                                          {"cats", NewTabSubmit::search}};
  for (const auto& [text, kind] : submits) EXPECT_EQ(newTabSubmitKind(QString::fromLatin1(text)), kind) << text;

  EXPECT_FALSE(newTabBookmarkDraft(QStringLiteral("  ")).has_value());
  const std::optional<NewTabBookmarkDraft> typed = newTabBookmarkDraft(QStringLiteral(" www.Media.example/a "));
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->url, QStringLiteral("https://www.Media.example/a"));
  EXPECT_EQ(typed->title, QStringLiteral("media.example"));
  const std::optional<NewTabBookmarkDraft> schemed = newTabBookmarkDraft(QStringLiteral("http://plain.example"));
  EXPECT_EQ(schemed->url, QStringLiteral("http://plain.example"));
}

TEST(NewTabPageRules, TheToggleTitlesAPageByItsTabOrItsHost) {
  EXPECT_FALSE(browserBookmarkTarget(std::nullopt, QStringLiteral("t")).has_value());
  EXPECT_FALSE(browserBookmarkTarget(QStringLiteral("about:blank"), QStringLiteral("t")).has_value());
  const std::pair<const char*, const char*> titles[] = {
      {" Article ", "Article"}, {"", "media.example"}, {"https://www.media.example/a", "media.example"}, {"about:blank", "media.example"}};
  for (const auto& [tab, title] : titles) {
    const auto target = browserBookmarkTarget(QStringLiteral("https://www.media.example/a"), QString::fromLatin1(tab));
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->title, QString::fromLatin1(title)) << tab;
    EXPECT_EQ(target->url, QStringLiteral("https://www.media.example/a"));
  }
}

TEST(FindInPageService, EscapesQuotesBackslashesAndLineBreaks) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},   {QStringLiteral("it's"), QStringLiteral("it\\'s")},
      {QStringLiteral("\"q\""), QStringLiteral("\\\"q\\\"")}, {QStringLiteral("a\nb\r\tc"), QStringLiteral("a\\nb\\r\\tc")},
      {QStringLiteral("\\'"), QStringLiteral("\\\\\\'")}};
  for (const auto& [text, escaped] : cases) EXPECT_EQ(FindInPageService::escapeJs(text), escaped) << text.toStdString();
  const FindInPageService service(QStringLiteral("tarnu"));
  EXPECT_EQ(service.markClass(), QStringLiteral("tarnu-find-highlight"));
  EXPECT_TRUE(service.generateFindScript(QStringLiteral("x'); alert(1); ('")).contains(QStringLiteral("x\\'); alert(1); (\\'")));
  EXPECT_EQ(service.generateFindScript(QString()), service.generateClearScript());
}

TEST(FindInPageService, NavigationWrapsAtBothEnds) {
  struct Case {
    int index;
    bool forward;
    int total;
    int target;
  };
  const Case cases[] = {{4, true, 5, 0}, {0, false, 5, 4}, {2, true, 5, 3}, {2, false, 5, 1}, {0, true, 1, 0}, {7, true, 5, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(FindInPageService::navigateTarget(c.index, c.forward, c.total), c.target) << c.index << " " << c.forward;
  const FindInPageService service(QStringLiteral("tarnu"));
  EXPECT_EQ(service.generateNavigateScript(3, true, 0), QStringLiteral("'0'"));
  EXPECT_TRUE(service.generateNavigateScript(4, true, 5).contains(QStringLiteral("var target = 0;")));
  const std::pair<const char*, int> answers[] = {{"5", 5}, {"'3'", 3}, {"-1", -1}, {"", 0}, {"x", 0}};
  for (const auto& [text, value] : answers) EXPECT_EQ(FindInPageService::parseResult(QString::fromLatin1(text)), value);
}

}  // namespace
}  // namespace app::browser
