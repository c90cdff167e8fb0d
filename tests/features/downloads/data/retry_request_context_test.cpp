/*
 * Covers how the browser context of a download is worked out again for a retry and put into a
 * yt-dlp request. A context comes either from the recorded direct request, with its headers and
 * cookies, or from the source page alone when that is different from the link. applyRequestContext
 * then splits it: plain headers and the Referer go on the request, cookies become Netscape cookie
 * lines, and other secrets are withheld and reported by name. Header sets recorded per origin are
 * carried separately, keyed by the origin strings that requestOriginOf produces. The functions
 * work on plain values, so no database or engine is needed.
 */
#include "features/downloads/public/data/retry_request_context.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

DownloadEntity record(const QString& url, const QString& sourceUrl) {
  DownloadEntity entity;
  entity.id = 7;
  entity.url = url;
  entity.sourceUrl = sourceUrl;
  entity.title = QStringLiteral("Clip");
  entity.thumbnail = QStringLiteral("https://cdn.example/t.jpg");
  return entity;
}

TEST(RetryRequestContextTest, OriginsAreLowerCasedAndLeaveOutDefaultPorts) {
  // 443 is the default port of https and is dropped along with the path and query, while 8080 is
  // not a default and stays. Text that is no address gives an empty origin. Origins serve as map
  // keys, so two spellings of one origin must come out the same.
  EXPECT_EQ(requestOriginOf(QStringLiteral("HTTPS://Media.Example:443/a?b")), QStringLiteral("https://media.example"));
  EXPECT_EQ(requestOriginOf(QStringLiteral("http://127.0.0.1:8080/x")), QStringLiteral("http://127.0.0.1:8080"));
  EXPECT_EQ(requestOriginOf(QStringLiteral("not a url")), QString());
}

TEST(RetryRequestContextTest, DirectContextCookiesReplaceThePlanCookieSourcesOnlyWhenItHasSome) {
  RetryDownloadPlan plan;
  plan.format = QStringLiteral("best");
  // The plan starts with two cookie sources, so the test can see both cleared when the context
  // brings its own cookies.
  plan.cookiesFile = QStringLiteral("/tmp/jar.txt");
  plan.cookiesFromBrowser = QStringLiteral("firefox");

  DirectRequestContext withCookies;
  withCookies.netscapeCookies = QStringLiteral("# Netscape HTTP Cookie File\n");
  const RetryDownloadPlan replaced = withDirectBrowserContext(plan, withCookies);
  EXPECT_EQ(replaced.cookiesNetscapeContent, withCookies.netscapeCookies);
  EXPECT_EQ(replaced.cookiesFile, std::nullopt);
  EXPECT_EQ(replaced.cookiesFromBrowser, std::nullopt);
  // Settings that have nothing to do with cookies must survive the replacement.
  EXPECT_EQ(replaced.format, plan.format);

  DirectRequestContext headersOnly;
  headersOnly.headers = {{QStringLiteral("User-Agent"), QStringLiteral("Agent/1")}};
  // Headers alone are no reason to touch the plan: it comes back equal, with its cookie file and
  // browser still set.
  EXPECT_EQ(withDirectBrowserContext(plan, headersOnly), plan);
  // Without a stored plan the defaults carry the cookies.
  EXPECT_EQ(withDirectBrowserContext(std::nullopt, withCookies).cookiesNetscapeContent, withCookies.netscapeCookies);
  EXPECT_EQ(withDirectBrowserContext(std::nullopt, withCookies).socketTimeout, 30);
}

TEST(RetryRequestContextTest, DirectContextRefererPrefersTheHeaderThenTheSourcePageThenTheUrl) {
  const DownloadEntity withSource = record(QStringLiteral("https://cdn.example/v.mp4"), QStringLiteral("https://site.example/p"));
  const DownloadEntity withoutSource = record(QStringLiteral("https://cdn.example/v.mp4"), QString());

  DirectRequestContext context;
  // The record does have a source page, yet without headers that page is not enough for this
  // function to return a context.
  EXPECT_EQ(directRequestRefererContext(withSource, context), std::nullopt) << "no headers, no context";

  // One unrelated header is enough to give a context. With no Referer among the headers, the
  // source page is used, and the link itself when there is no source page either.
  context.headers = {{QStringLiteral("Accept"), QStringLiteral("*/*")}};
  EXPECT_EQ(directRequestRefererContext(withSource, context)->referer, QStringLiteral("https://site.example/p"));
  EXPECT_EQ(directRequestRefererContext(withoutSource, context)->referer, withoutSource.url);
  EXPECT_TRUE(directRequestRefererContext(withSource, context)->requestHeadersByOrigin.isEmpty());

  // Written in lower case to show that the header name is matched without regard to case.
  context.headers.append({QStringLiteral("referer"), QStringLiteral("https://other.example/")});
  context.headersAreOriginScoped = true;
  const std::optional<RetryRequestContext> scoped = directRequestRefererContext(withSource, context);
  ASSERT_TRUE(scoped.has_value());
  EXPECT_EQ(scoped->referer, QStringLiteral("https://other.example/"));
  // Scoped headers are filed under the origin of the download link, not under that of the source
  // page or the Referer.
  EXPECT_EQ(scoped->requestHeadersByOrigin.keys(), QStringList{QStringLiteral("https://cdn.example")});
  EXPECT_EQ(scoped->title, std::optional<QString>(QStringLiteral("Clip")));
}

TEST(RetryRequestContextTest, PageRefererOnlyForAnUnknownSourcePageOtherThanTheUrl) {
  struct Case {
    const char* url;
    const char* source;
    bool hasContext;
    bool hls;
  };
  // The manifest flag follows the file ending of the path: the query after m3u8 is ignored, MPD
  // counts in capitals too, and mp4 does not. The last three cases give no context, because the
  // source equals the link, is blank, or is a YouTube page.
  const Case cases[] = {
      {"https://cdn.example/live/index.m3u8?t=1", "https://site.example/watch", true, true},
      {"https://cdn.example/a.MPD", "https://site.example/watch", true, true},
      {"https://cdn.example/v.mp4", "https://site.example/watch", true, false},
      {"https://cdn.example/live/index.m3u8", "https://cdn.example/live/index.m3u8", false, false},
      {"https://cdn.example/v.mp4", "   ", false, false},
      {"https://cdn.example/v.mp4", "https://www.youtube.com/watch?v=abc", false, false},
  };
  for (const Case& c : cases) {
    const DownloadEntity entity = record(QString::fromLatin1(c.url), QString::fromLatin1(c.source));
    const std::optional<RetryRequestContext> context = pageRefererContext(entity);
    ASSERT_EQ(context.has_value(), c.hasContext) << c.url << " from " << c.source;
    // The case has already been checked as one without a context, and the lines below would
    // dereference an empty optional.
    if (!context) continue;
    EXPECT_EQ(context->referer, entity.sourceUrl);
    EXPECT_EQ(context->requestUrl, entity.url);
    EXPECT_EQ(context->isHlsManifest, c.hls) << c.url;
    EXPECT_EQ(context->thumbnail, entity.thumbnail);
  }
}

TEST(RetryRequestContextTest, CookiesBecomeHostOnlyCookiesAndOtherSecretsAreWithheld) {
  RetryRequestContext context;
  context.referer = QStringLiteral("https://site.example/p");
  // Each header meets a different fate: User-Agent passes, the Referer loses to the context's own
  // referer, Authorization is withheld, and the cookie moves to the cookie lines.
  context.headers = {{QStringLiteral("User-Agent"), QStringLiteral("Agent/1")},
                     {QStringLiteral("Referer"), QStringLiteral("https://ignored.example/")},
                     {QStringLiteral("Authorization"), QStringLiteral("Bearer secret")},
                     {QStringLiteral("Cookie"), QStringLiteral("page=1")}};
  // Of the three cookies, the middle one has a tab in its name. Netscape cookie lines separate
  // their fields by tabs, so it cannot be written and is left out, while sid and theme are kept.
  context.requestHeadersByOrigin.insert(QStringLiteral("https://api.example"),
                                        {{QStringLiteral("Cookie"), QStringLiteral("sid=abc; bad\tname=1; theme=dark")},
                                         {QStringLiteral("X-Api-Key"), QStringLiteral("k")}});

  engines::YtDlpDownloadRequest request;
  request.url = QStringLiteral("https://cdn.example/v.mp4");
  const QStringList withheld = applyRequestContext(context, request);

  const HttpHeaderList expectedHeaders{{QStringLiteral("Referer"), QStringLiteral("https://site.example/p")},
                                       {QStringLiteral("User-Agent"), QStringLiteral("Agent/1")}};
  EXPECT_EQ(request.httpHeaders, expectedHeaders);
  // Withheld names are reported in lower case. Cookie is not among them here, because the cookies
  // found another way into the request.
  EXPECT_EQ(withheld, (QStringList{QStringLiteral("authorization"), QStringLiteral("x-api-key")}));
  // The fields are host, subdomain flag, path, secure flag, expiry, name and value. FALSE keeps a
  // cookie to its exact host, and 0 marks a session cookie. The page cookie belongs to the link's
  // host, the other two to the host of the origin they were recorded for.
  EXPECT_EQ(request.cookiesNetscapeContent,
            std::optional<QString>(QStringLiteral("# Netscape HTTP Cookie File\n"
                                                  "cdn.example\tFALSE\t/\tTRUE\t0\tpage\t1\n"
                                                  "api.example\tFALSE\t/\tTRUE\t0\tsid\tabc\n"
                                                  "api.example\tFALSE\t/\tTRUE\t0\ttheme\tdark\n")));
  for (const auto& [name, value] : request.httpHeaders) EXPECT_FALSE(value.contains(QStringLiteral("secret")));
  // The run's relay keeps them to their origins instead: the scopes as recorded, and the link's
  // own origin with the Referer and the plain headers that are not secrets.
  EXPECT_EQ(request.requestHeaderScopes.keys(),
            (QStringList{QStringLiteral("https://api.example"), QStringLiteral("https://cdn.example")}));
  // The recorded scope is passed on unchanged, including the API key withheld above and the cookie
  // whose name could not be written as a line.
  EXPECT_EQ(request.requestHeaderScopes.value(QStringLiteral("https://api.example")),
            context.requestHeadersByOrigin.value(QStringLiteral("https://api.example")));
  // The Authorization and Cookie headers are absent even from the link's own scope.
  EXPECT_EQ(request.requestHeaderScopes.value(QStringLiteral("https://cdn.example")),
            (HttpHeaderList{{QStringLiteral("Referer"), QStringLiteral("https://site.example/p")},
                            {QStringLiteral("User-Agent"), QStringLiteral("Agent/1")}}));
  // Without per-origin headers there is nothing to keep apart, and no relay.
  RetryRequestContext plain = context;
  // The plain headers stay in this copy, so the empty scopes below result from the missing
  // per-origin sets alone.
  plain.requestHeadersByOrigin.clear();
  engines::YtDlpDownloadRequest direct;
  direct.url = request.url;
  applyRequestContext(plain, direct);
  EXPECT_TRUE(direct.requestHeaderScopes.isEmpty());

  // The plan's own cookie file is yt-dlp's one cookie source; scoped cookies cannot join it.
  engines::YtDlpDownloadRequest withFile;
  withFile.url = request.url;
  withFile.cookiesFile = QStringLiteral("/tmp/jar.txt");
  // The cookies that could not be placed are now reported as withheld, and the cookie content
  // stays unset so that it does not compete with the file.
  EXPECT_TRUE(applyRequestContext(context, withFile).contains(QStringLiteral("cookie")));
  EXPECT_EQ(withFile.cookiesNetscapeContent, std::nullopt);
}

}  // namespace
}  // namespace app::downloads
