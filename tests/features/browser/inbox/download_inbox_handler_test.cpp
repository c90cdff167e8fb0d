// How a download request file is taken before anything is stored: deadlines, routing, the
// versioned envelope's outer shape, header scopes, cookie lists and the older-style target choice.

#include <gtest/gtest.h>

#include "features/browser/inbox/download_inbox_handler.h"

#include "core/errors/app_exception.h"
#include "features/browser/domain/browser_envelope_fixtures.h"

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// Exercises the handler's static helpers on their own: parsed JSON or plain strings go in, and no
// inbox folder, database or services are set up. Several helpers answer with a result type, which
// refusalOf turns into one string, so a single comparison covers both outcomes: the bare code of a
// failure, or a marker for success. Most of the tests walk a table whose rows do not depend on
// each other and print the row that disagrees.
QString refusalOf(const auto& result) {
  if (result.isSuccess()) return QStringLiteral("<accepted>");
  return result.exceptionOrNull()->toString().remove(QStringLiteral("FormatException: "));
}

TEST(DownloadInboxHandlerTest, TheAcceptanceDeadlineIncludesItsOwnMillisecond) {
  // The fixed moment the deadlines are held against. One equal to it is still open, 1749999999999
  // is closed, and a missing or null deadline sets no limit.
  constexpr qint64 now = 1'750'000'000'000;
  struct Case {
    const char* request;
    bool open;
  };
  // A deadline that is present but not an integer closes the window, even 1750000000001.0, whose
  // value lies after now. The last row does not fit a signed 64-bit number: cast to one it would
  // become -1 and count as long past, yet it has to stay open.
  const Case cases[] = {
      {R"({})", true},
      {R"({"_acceptBeforeEpochMs": null})", true},
      {R"({"_acceptBeforeEpochMs": 1750000000000})", true},
      {R"({"_acceptBeforeEpochMs": 1749999999999})", false},
      {R"({"_acceptBeforeEpochMs": 0})", false},
      {R"({"_acceptBeforeEpochMs": -5})", false},
      {R"({"_acceptBeforeEpochMs": 1.5})", false},
      {R"({"_acceptBeforeEpochMs": 1750000000001.0})", false},
      {R"({"_acceptBeforeEpochMs": "1750000000001"})", false},
      {R"({"_acceptBeforeEpochMs": 18446744073709551615})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadInboxHandler::acceptanceWindowOpen(Json::parse(c.request), now), c.open) << c.request;
  }
}

// Presence decides, not content: a null v, a recipe that is a number and an empty intent each
// count, so a malformed hand-off is not mistaken for an older-style request.
TEST(DownloadInboxHandlerTest, AnyVersionKeyMarksTheVersionedRoad) {
  EXPECT_TRUE(DownloadInboxHandler::looksLikeVersioned(Json::parse(R"({"v": null})")));
  EXPECT_TRUE(DownloadInboxHandler::looksLikeVersioned(Json::parse(R"({"recipe": 1})")));
  EXPECT_TRUE(DownloadInboxHandler::looksLikeVersioned(Json::parse(R"({"intent": {}, "kind": "page"})")));
  EXPECT_FALSE(DownloadInboxHandler::looksLikeVersioned(Json::parse(R"({"url": "https://a.test/"})")));
}

// Only intent and recipe come from the fixture; the outer object is built anew with four keys. Its
// id has to equal the one the tests pass beside it, or the identity check refuses it.
Json versionedRequest() {
  Json request = testing::directHandoff();
  Json outer = Json::object();
  outer["v"] = 2;
  outer["id"] = "handoff_0001";
  outer["intent"] = request["intent"];
  outer["recipe"] = request["recipe"];
  return outer;
}

TEST(DownloadInboxHandlerTest, TheVersionedEnvelopeChecksItsOuterShapeFirst) {
  const auto accepted = DownloadInboxHandler::envelopeFromInboxJson(versionedRequest(), QStringLiteral("handoff_0001"));
  ASSERT_TRUE(accepted.isSuccess()) << refusalOf(accepted).toStdString();
  EXPECT_EQ(accepted.dataOrThrow().handoffVersion, 2);
  EXPECT_EQ(accepted.dataOrThrow().intentId, QString::fromLatin1(testing::kIntentId));

  // Version 3 passes too, with all three optional keys. The deadline of 5 is long past and does no
  // harm here, so this helper leaves it to acceptanceWindowOpen.
  Json three = versionedRequest();
  three["v"] = 3;
  three["_ack"] = Json::array();
  three["_acceptBeforeEpochMs"] = 5;
  three["cookies"] = Json::array();
  EXPECT_EQ(DownloadInboxHandler::envelopeFromInboxJson(three, QStringLiteral("handoff_0001")).dataOrThrow().handoffVersion,
            3);

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    // Null where the envelope's own check refuses: a failure is still required, but its text is
    // left open.
    const char* code;
  };
  // Each row breaks one thing, so its code tells which check refused it, not in which order the
  // checks run. 2.0 equals 2 as a number, so that refusal rests on the JSON type.
  const Case cases[] = {
      {"headers key", [](Json& r) { r["headers"] = Json::object(); }, "handoff_shape_invalid"},
      {"sensitive request", [](Json& r) { r["sensitiveRequest"] = Json::object(); }, "handoff_shape_invalid"},
      {"no recipe", [](Json& r) { r.erase("recipe"); }, "handoff_shape_invalid"},
      {"version 4", [](Json& r) { r["v"] = 4; }, "handoff_version_invalid"},
      {"version 2.0", [](Json& r) { r["v"] = 2.0; }, "handoff_version_invalid"},
      {"version text", [](Json& r) { r["v"] = "2"; }, "handoff_version_invalid"},
      {"other id", [](Json& r) { r["id"] = "handoff_0002"; }, "handoff_identity_invalid"},
      {"id number", [](Json& r) { r["id"] = 1; }, "handoff_identity_invalid"},
      {"envelope's own check", [](Json& r) { r["intent"]["catalogRevision"] = 1.0; }, nullptr},
  };
  for (const Case& c : cases) {
    Json request = versionedRequest();
    c.change(request);
    const auto result = DownloadInboxHandler::envelopeFromInboxJson(request, QStringLiteral("handoff_0001"));
    ASSERT_TRUE(result.isFailure()) << c.what;
    if (c.code) EXPECT_EQ(refusalOf(result), QString::fromLatin1(c.code)) << c.what;
  }
}

TEST(DownloadInboxHandlerTest, HeaderScopesAreAllKeptOrRefused) {
  const auto none = DownloadInboxHandler::requestHeaderScopesForPayload(Json());
  ASSERT_TRUE(none.isSuccess());
  EXPECT_TRUE(none.dataOrThrow().isEmpty());

  const auto kept = DownloadInboxHandler::requestHeaderScopesForPayload(
      Json::parse(R"({"https://cdn.test": {"X-Token": "a"}, "https://cdn.test/live/master.m3u8": {"Referer": "https://p.test/"}})"));
  ASSERT_TRUE(kept.isSuccess()) << refusalOf(kept).toStdString();
  EXPECT_EQ(kept.dataOrThrow().size(), 2);

  // Each of these 33 scopes is well formed, so only their number can bring the refusal.
  Json many = Json::object();
  for (int i = 0; i < 33; ++i) many["https://h" + std::to_string(i) + ".test"] = Json::object({{"X-A", "b"}});
  // One bad entry refuses the whole object: in the last row the second scope is fine, but it is
  // not kept alone.
  const char* refused[] = {
      R"([])",
      R"({"https://cdn.test": {"X-Token": 1}})",
      R"({"https://cdn.test": "X-Token: a"})",
      R"({"ftp://cdn.test": {"X-Token": "a"}})",
      R"({"https://cdn.test": {"Transfer-Encoding": "chunked"}, "https://ok.test": {"X-A": "b"}})",
  };
  for (const char* text : refused) {
    EXPECT_EQ(refusalOf(DownloadInboxHandler::requestHeaderScopesForPayload(Json::parse(text))),
              QStringLiteral("request_header_scopes_invalid"))
        << text;
  }
  EXPECT_EQ(refusalOf(DownloadInboxHandler::requestHeaderScopesForPayload(many)),
            QStringLiteral("request_header_scopes_invalid"));
}

TEST(DownloadInboxHandlerTest, CookieListsBecomeNetscapeLinesAndUnusableCookiesAreDropped) {
  // The escapes inside the raw literal are JSON's, so the third cookie holds a real tab, which
  // would shift the columns of its line. It is dropped, as are the empty name, the relative path
  // and the entry that is no object, without spoiling the rest.
  const auto text = DownloadInboxHandler::netscapeCookies(Json::parse(R"([
    {"name": "sid", "value": "abc", "domain": ".media.test", "path": "", "secure": true, "httpOnly": true,
     "expirationDate": 1790000000.75},
    {"name": "n", "value": 7, "domain": "media.test", "path": "/v", "secure": "yes", "expirationDate": "soon"},
    {"name": "tab", "value": "a\tb", "domain": "media.test"},
    {"name": "", "value": "x", "domain": "media.test"},
    {"name": "rel", "value": "x", "domain": "media.test", "path": "v"},
    "not a cookie"
  ])"));
  ASSERT_TRUE(text.has_value());
  // First cookie: the leading dot gives TRUE for subdomains, the empty path becomes /, and
  // 1790000000.75 is cut to 1790000000. Second: the number 7 is written as text, "yes" is not a
  // JSON true and gives FALSE, and an expiry that is no number becomes 0, a session cookie.
  EXPECT_EQ(*text, QStringLiteral("# Netscape HTTP Cookie File\n"
                                  "#HttpOnly_.media.test\tTRUE\t/\tTRUE\t1790000000\tsid\tabc\n"
                                  "media.test\tFALSE\t/v\tFALSE\t0\tn\t7\n"));

  EXPECT_FALSE(DownloadInboxHandler::netscapeCookies(Json::array()).has_value());
  EXPECT_FALSE(DownloadInboxHandler::netscapeCookies(Json::object()).has_value());
  // A list whose only cookie is dropped gives no value, like an empty one, and not a file with
  // just the header line.
  EXPECT_FALSE(DownloadInboxHandler::netscapeCookies(
                   Json::parse(R"([{"name": "a", "value": "line\nbreak", "domain": "m.test"}])"))
                   .has_value());
}

TEST(DownloadInboxHandlerTest, TheOlderStyleTargetIsThePageOnlyWhenItNamesOneVideo) {
  struct Case {
    const char* url;
    const char* pageUrl;
    const char* kind;
    const char* target;
  };
  const char* media = "https://cdn.test/v/clip.mp4";
  const char* article = "https://news.test/stories/a-long-story-title-12345";  // last segment of 25
  // The article beats the media file for kind page but not for hls. A site's root does not name
  // one story, while .HTML does, whatever its case; about:blank and an empty page lose. The vimeo
  // address holds its place against the very article that beats the media file.
  const Case cases[] = {
      {media, article, "page", article},
      {media, article, "hls", media},
      {media, "https://www.youtube.com/watch?v=abc", "page", media},
      {media, "https://news.test/", "page", media},
      {media, "https://news.test/story.HTML", "page", "https://news.test/story.HTML"},
      {media, "about:blank", "page", media},
      {media, "", "page", media},
      {"https://m.vimeo.com/123", article, "page", "https://m.vimeo.com/123"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadInboxHandler::legacyTargetForPayload(QString::fromLatin1(c.url), QString::fromLatin1(c.pageUrl),
                                                           QString::fromLatin1(c.kind)),
              QString::fromLatin1(c.target))
        << c.url << " on " << c.pageUrl << " as " << c.kind;
  }
  // Hosts match by whole labels and without regard to case: music.youtube.com belongs to
  // youtube.com, but notyoutube.com and xx.com only end in the same letters.
  EXPECT_TRUE(DownloadInboxHandler::isYoutube(QStringLiteral("https://youtu.be/x")));
  EXPECT_TRUE(DownloadInboxHandler::isYoutube(QStringLiteral("https://music.youtube.com/x")));
  EXPECT_FALSE(DownloadInboxHandler::isYoutube(QStringLiteral("https://notyoutube.com/x")));
  EXPECT_TRUE(DownloadInboxHandler::isYtdlpNativeSite(QStringLiteral("https://X.com/a/status/1")));
  EXPECT_FALSE(DownloadInboxHandler::isYtdlpNativeSite(QStringLiteral("https://xx.com/a")));
}

TEST(DownloadInboxHandlerTest, OlderStyleScopesMustNameTheManifestOrItsOrigin) {
  const QString manifest = QStringLiteral("https://cdn.test:8443/live/master.m3u8");
  const BrowserHeaderScopes byOrigin{{QStringLiteral("https://cdn.test:8443"), {{QStringLiteral("x-a"), QStringLiteral("b")}}}};
  const BrowserHeaderScopes byUrl{{manifest, {{QStringLiteral("x-a"), QStringLiteral("b")}}}};
  const BrowserHeaderScopes elsewhere{{QStringLiteral("https://other.test"), {{QStringLiteral("x-a"), QStringLiteral("b")}}}};
  const BrowserHeaderList sensitive{{QStringLiteral("authorization"), QStringLiteral("Bearer t")}};
  struct Case {
    QString url;
    const char* kind;
    BrowserHeaderList sensitive;
    BrowserHeaderScopes scopes;
    const char* code;  // null: accepted
  };
  // Without scopes there is nothing to check, so kind page passes without them and fails with
  // them. Scopes and sensitive headers exclude each other. The last two addresses have the right
  // host and port; the user name and the fragment alone make them unfit.
  const Case cases[] = {
      {manifest, "hls", {}, byOrigin, nullptr},
      {manifest, "dash", {}, byUrl, nullptr},
      {manifest, "hls", {}, {}, nullptr},
      {manifest, "page", {}, {}, nullptr},
      {manifest, "hls", {}, elsewhere, "request_header_scope_source_invalid"},
      {manifest, "page", {}, byOrigin, "request_header_scope_kind_invalid"},
      {manifest, "hls", sensitive, byOrigin, "request_header_context_conflict"},
      {QStringLiteral("https://user@cdn.test:8443/live/master.m3u8"), "hls", {}, byOrigin,
       "request_header_scope_source_invalid"},
      {manifest + QStringLiteral("#t"), "hls", {}, byOrigin, "request_header_scope_source_invalid"},
  };
  for (const Case& c : cases) {
    const auto result =
        DownloadInboxHandler::validateLegacyRequestHeaderScopes(c.url, QString::fromLatin1(c.kind), c.sensitive, c.scopes);
    EXPECT_EQ(refusalOf(result), c.code ? QString::fromLatin1(c.code) : QStringLiteral("<accepted>"))
        << c.url.toStdString() << " " << c.kind;
  }
  // Case is folded and 443 left out as the default port of https, so different spellings of one
  // origin compare equal. The two addresses below have no web origin and give no value.
  EXPECT_EQ(DownloadInboxHandler::legacyOrigin(QStringLiteral("HTTPS://Cdn.Test:443/a")), QStringLiteral("https://cdn.test"));
  EXPECT_FALSE(DownloadInboxHandler::legacyOrigin(QStringLiteral("javascript:alert(1)")).has_value());
  EXPECT_FALSE(DownloadInboxHandler::legacyOrigin(QStringLiteral("file:///etc/passwd")).has_value());
}

}  // namespace
}  // namespace app::browser
