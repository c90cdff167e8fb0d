// The browser's download target: the agent's "open-download-options" message read strictly (size,
// token, request id, page, the selected media), the small URL tests the panel shares, and the
// targets the toolbar and the panel rows build.

#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "features/browser/domain/entities/browser_download_target.h"

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kTargetToken[] = "tok-123";
// The last piece of the path has 24 characters, above the 20 that UrlTests shows to be enough for
// an article page, yet isContentPage is false for it. Shortening it would change which rules the
// tests below exercise.
constexpr char kTargetPage[] = "https://news.example.com/stories/a-very-long-article-name/";
constexpr char kTargetVideoPage[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
constexpr char kTargetClip[] = "https://cdn.example.com/v/clip.mp4";

// A message that passes the checks on type, token and request id, so the payload decides the
// outcome. The id has 36 characters, and the tests below refuse ids of 35 and 37.
Json targetMessage(Json payload) {
  return Json{{"type", "open-download-options"},
              {"bridgeToken", kTargetToken},
              {"requestId", "0123abcd-0123-4567-89ab-0123456789ab"},
              {"payload", std::move(payload)}};
}

// An empty token stands for a browser side that has none, which differs from a wrong token in the
// message. The defaults match targetMessage and kTargetPage, so a test passes just what it wants
// to vary.
QString targetRefusal(const Json& json, std::optional<QString> token = QString::fromLatin1(kTargetToken),
                const QString& current = QString::fromLatin1(kTargetPage)) {
  const auto parsed = BrowserDownloadTarget::fromMessage(json, token, current);
  // The angle brackets keep this marker apart from the refusal codes.
  if (parsed.isSuccess()) return QStringLiteral("<parsed>");
  // Removing the type prefix leaves the bare code for comparison. Text without that prefix stays
  // as it is and so fails to match a code.
  return parsed.exceptionOrNull()->toString().remove(QStringLiteral("FormatException: "));
}

BrowserDownloadTarget targetParsed(const Json& json, const QString& current = QString::fromLatin1(kTargetPage)) {
  const auto result = BrowserDownloadTarget::fromMessage(json, QString::fromLatin1(kTargetToken), current);
  // gtest's ASSERT macros need a function that returns void, so this helper records the failure
  // and then falls back to a default target for the caller to go on with.
  EXPECT_TRUE(result.isSuccess()) << (result.isFailure() ? result.exceptionOrNull()->toString().remove(QStringLiteral("FormatException: ")).toStdString() : "");
  return result.isSuccess() ? result.dataOrThrow().second : BrowserDownloadTarget{};
}

// Each message starts from a good one and breaks one field, apart from badIdFlatPayload, which
// breaks two to show the order of the checks.
TEST(BrowserDownloadTargetTest, MessagesThatAreRefusedGetTheirCode) {
  Json payload{{"pageUrl", kTargetPage}, {"sourceUrl", kTargetClip}};
  Json other = targetMessage(payload);
  other["type"] = "download";
  Json wrongToken = targetMessage(payload);
  wrongToken["bridgeToken"] = "nope";
  Json noToken = targetMessage(payload);
  noToken.erase("bridgeToken");
  Json shortId = targetMessage(payload);
  shortId["requestId"] = std::string(35, 'a');
  Json longId = targetMessage(payload);
  longId["requestId"] = std::string(37, 'a');
  Json numberId = targetMessage(payload);
  // A number is refused as an id instead of being turned into text.
  numberId["requestId"] = 12;
  Json flatPayload = targetMessage(payload);
  flatPayload["payload"] = "x";
  // Both the id and the payload are wrong here. The answer is request_id_invalid, while the flat
  // payload alone gives request_invalid, so the id is checked before the payload.
  Json badIdFlatPayload = flatPayload;
  badIdFlatPayload["requestId"] = "x";
  // The host and the last path piece equal those of the current page and just the folder differs,
  // so a match has to compare the whole path.
  Json elsewhere = targetMessage({{"pageUrl", "https://news.example.com/other/a-very-long-article-name/"}, {"sourceUrl", kTargetClip}});
  // Apart from the user part this is the current page, so the user part alone makes it a mismatch.
  Json withUser = targetMessage({{"pageUrl", "https://me@news.example.com/stories/a-very-long-article-name/"}, {"sourceUrl", kTargetClip}});

  EXPECT_EQ(targetRefusal(Json::array()), QStringLiteral("request_invalid"));
  EXPECT_EQ(targetRefusal(other), QStringLiteral("request_invalid"));
  EXPECT_EQ(targetRefusal(wrongToken), QStringLiteral("request_invalid"));
  EXPECT_EQ(targetRefusal(noToken), QStringLiteral("request_invalid"));
  // The message carries a token, but with none expected there is nothing it can match, so it is
  // refused.
  EXPECT_EQ(targetRefusal(targetMessage(payload), std::nullopt), QStringLiteral("request_invalid"));
  EXPECT_EQ(targetRefusal(shortId), QStringLiteral("request_id_invalid"));
  EXPECT_EQ(targetRefusal(longId), QStringLiteral("request_id_invalid"));
  EXPECT_EQ(targetRefusal(numberId), QStringLiteral("request_id_invalid"));
  EXPECT_EQ(targetRefusal(flatPayload), QStringLiteral("request_invalid"));
  EXPECT_EQ(targetRefusal(badIdFlatPayload), QStringLiteral("request_id_invalid"));
  EXPECT_EQ(targetRefusal(elsewhere), QStringLiteral("request_page_mismatch"));
  EXPECT_EQ(targetRefusal(withUser), QStringLiteral("request_page_mismatch"));
  // With no current page known, the page named in the message cannot be confirmed.
  EXPECT_EQ(targetRefusal(targetMessage(payload), QString::fromLatin1(kTargetToken), QString()), QStringLiteral("request_page_mismatch"));
}

TEST(BrowserDownloadTargetTest, TheSizeLimitCountsTheWholeEncodedMessage) {
  // The empty filler is in place before measuring, so its key, quotes and comma are already part
  // of size. An unknown payload key is let through.
  Json json = targetMessage({{"pageUrl", kTargetPage}, {"sourceUrl", kTargetClip}, {"filler", ""}});
  const auto size = static_cast<qsizetype>(json.dump().size());
  // Each x adds one byte to the dump, so the length becomes size + (limit - size), exactly the
  // limit. The unpadded message has to be shorter than the limit, or the cast would turn a
  // negative difference into a huge count.
  json["payload"]["filler"] = std::string(static_cast<size_t>(BrowserDownloadTarget::kMaxMessageLength - size), 'x');
  ASSERT_EQ(static_cast<qsizetype>(json.dump().size()), BrowserDownloadTarget::kMaxMessageLength);
  EXPECT_EQ(targetRefusal(json), QStringLiteral("<parsed>"));
  // One byte more than the accepted message, which makes the limit inclusive.
  json["payload"]["filler"] = json["payload"]["filler"].get<std::string>() + "x";
  EXPECT_EQ(targetRefusal(json), QStringLiteral("request_size_invalid"));
}

// The order of choice is a media page that is a content page, then the source, then the page
// itself if it is a specific article, and otherwise a refusal.
TEST(BrowserDownloadTargetTest, TheSelectedMediaDecidesWhatIsAnalysed) {
  struct Case {
    const char* name;
    Json payload;
    const char* current;
    const char* url;  // null: refused with selected_media_unavailable
    bool direct;
  };
  // Some rows turn on a detail. A source equal to the media page is used but not marked direct.
  // The javascript source is passed over, not refused, so the .HTML page is taken, whatever the
  // case of its suffix. The channel name is well over 20 characters, yet a page on a known
  // platform is not accepted as an article.
  const Case cases[] = {
      {"content media page wins", {{"pageUrl", kTargetPage}, {"mediaPageUrl", kTargetVideoPage}, {"sourceUrl", kTargetClip}}, kTargetPage, kTargetVideoPage, false},
      {"plain media page", {{"pageUrl", kTargetPage}, {"mediaPageUrl", "https://news.example.com/x"}, {"sourceUrl", kTargetClip}}, kTargetPage, kTargetClip, true},
      {"source equals media page", {{"pageUrl", kTargetPage}, {"mediaPageUrl", kTargetClip}, {"sourceUrl", kTargetClip}}, kTargetPage, kTargetClip, false},
      {"source only", {{"pageUrl", kTargetPage}, {"sourceUrl", kTargetClip}}, kTargetPage, kTargetClip, true},
      {"page with fragment matches", {{"pageUrl", std::string(kTargetPage) + "#top"}, {"sourceUrl", kTargetClip}}, kTargetPage, kTargetClip, true},
      {"article page itself", {{"pageUrl", "https://news.example.com/p/abcdefghijklmnopqrstuvwx/"}},
       "https://news.example.com/p/abcdefghijklmnopqrstuvwx/", "https://news.example.com/p/abcdefghijklmnopqrstuvwx/", false},
      {"html article", {{"pageUrl", "https://news.example.com/a.HTML"}, {"sourceUrl", "javascript:alert(1)"}},
       "https://news.example.com/a.HTML", "https://news.example.com/a.HTML", false},
      {"short last piece", {{"pageUrl", "https://news.example.com/p/short"}}, "https://news.example.com/p/short", nullptr, false},
      {"known platform", {{"pageUrl", "https://www.youtube.com/@averyveryverylongchannelname"}},
       "https://www.youtube.com/@averyveryverylongchannelname", nullptr, false},
  };
  for (const Case& c : cases) {
    // Adds the row name to failures in this round, including those raised inside targetParsed.
    SCOPED_TRACE(c.name);
    const QString current = QString::fromLatin1(c.current);
    if (!c.url) {
      EXPECT_EQ(targetRefusal(targetMessage(c.payload), QString::fromLatin1(kTargetToken), current), QStringLiteral("selected_media_unavailable"));
      continue;
    }
    const BrowserDownloadTarget target = targetParsed(targetMessage(c.payload), current);
    EXPECT_EQ(target.url, QString::fromLatin1(c.url));
    EXPECT_EQ(target.isDirectMedia, c.direct);
    EXPECT_FALSE(target.isHlsManifest);
    // In the row with #top the page still matches the current one, and the fragment is gone from
    // the target.
    EXPECT_FALSE(target.pageUrl.contains(QLatin1Char('#')));
  }
}

TEST(BrowserDownloadTargetTest, TitlesAndThumbnailsAreBounded) {
  // Trimming has to come before cutting. Cutting the spaced text to 512 first would keep two
  // spaces and 510 letters, and trimming would then leave 510 instead of the 512 expected below.
  const QString spaced = QStringLiteral("  ") + QString(600, QLatin1Char('t')) + QStringLiteral("  ");
  BrowserDownloadTarget target = targetParsed(targetMessage({{"pageUrl", kTargetPage},
                                                 {"sourceUrl", kTargetClip},
                                                 {"title", spaced.toStdString()},
                                                 {"thumbnail", "ftp://cdn.example.com/t.jpg"}}));
  EXPECT_EQ(target.title, QString(512, QLatin1Char('t')));
  // A thumbnail that is not http or https is dropped and the target still parses, where a bad
  // request id refuses the whole message.
  EXPECT_FALSE(target.thumbnail);
  target = targetParsed(targetMessage({{"pageUrl", kTargetPage},
                           {"sourceUrl", kTargetClip},
                           {"title", "   "},
                           {"thumbnail", "https://cdn.example.com/" + std::string(8200, 'a')}}));
  EXPECT_FALSE(target.title);
  EXPECT_FALSE(target.thumbnail);
  // A numeric title counts as no title and is not shown as "5". The thumbnail is kept but loses
  // its fragment.
  target = targetParsed(targetMessage({{"pageUrl", kTargetPage}, {"sourceUrl", kTargetClip}, {"title", 5}, {"thumbnail", "https://cdn.example.com/t.jpg#x"}}));
  EXPECT_FALSE(target.title);
  EXPECT_EQ(target.thumbnail, QStringLiteral("https://cdn.example.com/t.jpg"));
}

TEST(BrowserDownloadTargetTest, UrlTests) {
  // The suffix is enough by itself: page.htm has 8 characters, far fewer than the 20 asked of a
  // piece without one.
  EXPECT_TRUE(BrowserDownloadTarget::isSpecificArticlePage(QStringLiteral("https://a.test/x/page.htm")));
  // The last piece has exactly 20 characters once the trailing slashes are ignored; the next line
  // has 19 and fails.
  EXPECT_TRUE(BrowserDownloadTarget::isSpecificArticlePage(QStringLiteral("https://a.test/x/12345678901234567890//")));
  EXPECT_FALSE(BrowserDownloadTarget::isSpecificArticlePage(QStringLiteral("https://a.test/x/1234567890123456789")));
  EXPECT_FALSE(BrowserDownloadTarget::isSpecificArticlePage(QStringLiteral("https://a.test/")));
  EXPECT_FALSE(BrowserDownloadTarget::isSpecificArticlePage(QStringLiteral("not a url")));
  EXPECT_TRUE(BrowserDownloadTarget::isContentPage(QString::fromLatin1(kTargetVideoPage)));
  EXPECT_FALSE(BrowserDownloadTarget::isContentPage(QString::fromLatin1(kTargetPage)));
  // Port and query survive and the fragment is removed.
  EXPECT_EQ(BrowserDownloadTarget::httpUrl(QStringLiteral("http://a.test:8080/p?q=1#f")), QStringLiteral("http://a.test:8080/p?q=1"));
  EXPECT_FALSE(BrowserDownloadTarget::httpUrl(QStringLiteral("http:///p")));
  EXPECT_FALSE(BrowserDownloadTarget::httpUrl(QStringLiteral("data:video/mp4;base64,AA")));
}

TEST(BrowserDownloadTargetTest, ToolbarAndPanelRowsBuildTheirTargets) {
  const BrowserDownloadTarget page = BrowserDownloadTarget::forContentPage(QString::fromLatin1(kTargetVideoPage));
  // The toolbar has just the page, so it serves as both url and pageUrl, without title or
  // thumbnail. The extra parentheses stop the macro from splitting the braced list at its commas.
  // The last two values are both bool, so swapping them would still compile.
  EXPECT_EQ(page, (BrowserDownloadTarget{QString::fromLatin1(kTargetVideoPage), QString::fromLatin1(kTargetVideoPage), {}, {}, false, false}));

  const std::optional<QString> title = QStringLiteral("Clip");
  const std::optional<QString> thumb = QStringLiteral("https://cdn.example.com/t.jpg");
  struct Case {
    const char* name;
    const char* kind;
    const char* page;   // null: none
    const char* media;  // null: none
    const char* url;    // null: no target
    const char* pageUrl;
    bool direct;
    bool hls;
  };
  // A file without a page uses its own address as pageUrl. On a video page the manifest gives way
  // to the page as url, yet both flags stay true. A file row without media has no target, even
  // though its page is a long article, and undownloadable yields none with both addresses present.
  const Case cases[] = {
      {"link to a content page", "videoPageLink", kTargetVideoPage, nullptr, kTargetVideoPage, kTargetVideoPage, false, false},
      {"direct file", "directMediaFile", nullptr, kTargetClip, kTargetClip, kTargetClip, true, false},
      {"file found on a plain page", "directMediaFile", kTargetPage, kTargetClip, kTargetClip, kTargetPage, true, false},
      {"manifest of an article", "hlsManifest", kTargetPage, "https://cdn.example.com/m.m3u8",
       "https://cdn.example.com/m.m3u8", kTargetPage, true, true},
      {"manifest of a frame's player", "hlsManifest", "https://player.example/embed/player.html",
       "https://player.example/hls/master.m3u8", "https://player.example/hls/master.m3u8",
       "https://player.example/embed/player.html", true, true},
      {"manifest on a video page", "hlsManifest", kTargetVideoPage, "https://cdn.example.com/m.m3u8", kTargetVideoPage,
       kTargetVideoPage, true, true},
      {"manifest of a short page", "hlsManifest", "https://a.test/p", "https://cdn.example.com/m.m3u8",
       "https://cdn.example.com/m.m3u8", "https://a.test/p", true, true},
      {"streaming signal", "streamingSignal", kTargetVideoPage, "https://r.googlevideo.com/x", kTargetVideoPage, kTargetVideoPage, false, false},
      {"nothing to fetch", "directMediaFile", kTargetPage, nullptr, nullptr, nullptr, false, false},
      {"undownloadable", "undownloadable", kTargetVideoPage, kTargetClip, nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer becomes an empty optional. Passing it straight to fromLatin1 would give an
    // optional that holds an empty string, which is not the same as having no page.
    const auto opt = [](const char* text) { return text ? std::optional<QString>(QString::fromLatin1(text)) : std::nullopt; };
    const std::optional<BrowserDownloadTarget> target =
        BrowserDownloadTarget::forPanelRow(QString::fromLatin1(c.kind), opt(c.page), opt(c.media), title, thumb);
    if (!c.url) {
      EXPECT_FALSE(target);
      continue;
    }
    // The dereference below needs a target, so ASSERT ends the test here without one, and the rows
    // after it do not run.
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (BrowserDownloadTarget{QString::fromLatin1(c.url), QString::fromLatin1(c.pageUrl), title, thumb,
                                              c.direct, c.hls}));
  }
}

}  // namespace
}  // namespace app::browser
