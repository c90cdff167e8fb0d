#include "features/engines/public/relay/relay_request_context.h"

#include <gtest/gtest.h>


#include <functional>
#include <string>
#include <vector>

#include "features/engines/public/relay/relay_error.h"
#include "features/engines/public/relay/relay_url.h"
#include "features/engines/relay/relay_test_support.h"

namespace app::engines::relay {
namespace {

using ScopeInput = std::vector<std::pair<std::string, RelayHeaders>>;


RelayHeaders manyHeaders(std::size_t count) {
  RelayHeaders headers;
  for (std::size_t i = 0; i < count; ++i) headers.emplace_back("x-h" + std::to_string(i), "v");
  return headers;
}

ScopeInput manyScopes(std::size_t count) {
  ScopeInput scopes;
  for (std::size_t i = 0; i < count; ++i) scopes.push_back({"https://h" + std::to_string(i) + ".example", {{"a", "b"}}});
  return scopes;
}

TEST(RelayHeaderScopesTest, AcceptsOrRefusesTheWholeMap) {
  const std::string invalid = "adaptive_relay_header_scope_invalid";
  struct Case {
    const char* label;
    ScopeInput scopes;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"32 scopes", manyScopes(32), ""},
      {"33 scopes", manyScopes(33), invalid},
      {"empty map", {}, invalid},
      {"128 headers", {{"https://a.example", manyHeaders(128)}}, ""},
      {"129 headers", {{"https://a.example", manyHeaders(129)}}, invalid},
      {"upper-case host", {{"https://A.example", {{"a", "b"}}}}, invalid},
      {"default port written", {{"https://a.example:443", {{"a", "b"}}}}, invalid},
      {"other port kept", {{"https://a.example:8443", {{"a", "b"}}}}, ""},
      {"exact scope", {{"https://a.example/v/list.m3u8?x=1", {{"a", "b"}}}}, ""},
      {"origin with slash", {{"https://a.example/", {{"a", "b"}}}}, ""},
      {"ftp scope", {{"ftp://a.example", {{"a", "b"}}}}, invalid},
      {"user info", {{"https://u:p@a.example", {{"a", "b"}}}}, invalid},
      {"fragment", {{"https://a.example/x#f", {{"a", "b"}}}}, invalid},
      {"not a url", {{"a.example", {{"a", "b"}}}}, invalid},
      {"refused name still validates", {{"https://a.example", {{"Range", "bytes=0-"}}}}, ""},
      {"bad name", {{"https://a.example", {{"x header", "v"}}}}, invalid},
      {"empty name", {{"https://a.example", {{" ", "v"}}}}, invalid},
      {"name of 129", {{"https://a.example", {{std::string(129, 'x'), "v"}}}}, invalid},
      {"empty value", {{"https://a.example", {{"a", "  "}}}}, invalid},
      {"line feed in value", {{"https://a.example", {{"a", "b\nc"}}}}, invalid},
      {"trailing carriage return", {{"https://a.example", {{"a", "b\r"}}}}, invalid},
      {"NUL in value", {{"https://a.example", {{"a", std::string("b\0c", 3)}}}}, invalid},
      {"same name twice by case", {{"https://a.example", {{"X-A", "1"}, {"x-a", "2"}}}}, invalid},
      {"131,072 bytes", {{"https://a.example", {{"x", std::string(131071, 'v')}}}}, ""},
      {"131,073 bytes", {{"https://a.example", {{"x", std::string(131072, 'v')}}}}, invalid},
      {"bytes summed over scopes",
       {{"https://a.example", {{"x", std::string(65536, 'v')}}}, {"https://b.example", {{"y", std::string(65536, 'v')}}}},
       invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { (void)validateHeaderScopes(c.scopes); }), c.expected) << c.label;
  }
  const auto valid = validateHeaderScopes({{"https://a.example", {{" X-Token ", "  secret  "}}}});
  EXPECT_EQ(valid.at("https://a.example"), (RelayHeaders{{"x-token", "secret"}}));
}

std::string jarWith(const std::vector<std::string>& lines, const char* header = "# Netscape HTTP Cookie File\n") {
  std::string jar = header;
  for (const auto& line : lines) jar += line + "\n";
  return jar;
}

std::vector<std::string> cookieLines(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back("a.example\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv");
  return lines;
}

TEST(RelayCookieJarTest, ParsesStrictlyOrRefusesTheWholeJar) {
  const std::string invalid = "adaptive_relay_cookie_jar_invalid";
  struct Case {
    const char* label;
    std::optional<std::string> jar;
    std::string expected;
    std::size_t cookies = 0;
  };
  const std::vector<Case> cases{
      {"null", std::nullopt, "", 0},
      {"empty", std::string(), "", 0},
      {"header only", jarWith({}), "", 0},
      {"1,024 cookies", jarWith(cookieLines(1024)), "", 1024},
      {"1,025 cookies", jarWith(cookieLines(1025)), invalid},
      {"comments do not count", jarWith({"# a comment", "", "a.example\tFALSE\t/\tFALSE\t0\tn\tv"}), "", 1},
      {"HttpOnly line is a cookie", jarWith({"#HttpOnly_.A.example\tTRUE\t/\tTRUE\t0\tsid\tx"}), "", 1},
      {"carriage-return line feeds", jarWith({}, "# Netscape HTTP Cookie File\r\n") + "a.example\tFALSE\t/\tFALSE\t0\tn\tv\r\n",
       invalid},
      {"cookie lines split at carriage return", jarWith({}) + "a.example\tFALSE\t/\tFALSE\t0\tn\tv\rb.example\tFALSE\t/\tFALSE\t0\tn\tv",
       "", 2},
      {"missing header", std::string("a.example\tFALSE\t/\tFALSE\t0\tn\tv\n"), invalid},
      {"six fields", jarWith({"a.example\tFALSE\t/\tFALSE\t0\tn"}), invalid},
      {"eight fields", jarWith({"a.example\tFALSE\t/\tFALSE\t0\tn\tv\tx"}), invalid},
      {"NUL anywhere", jarWith({std::string("# x\0y", 5)}), invalid},
      {"only dots as domain", jarWith({"..\tFALSE\t/\tFALSE\t0\tn\tv"}), invalid},
      {"lower-case flag", jarWith({"a.example\ttrue\t/\tFALSE\t0\tn\tv"}), invalid},
      {"relative path", jarWith({"a.example\tFALSE\tx\tFALSE\t0\tn\tv"}), invalid},
      {"empty path becomes root", jarWith({"a.example\tFALSE\t\tFALSE\t0\tn\tv"}), "", 1},
      {"expiry not a number", jarWith({"a.example\tFALSE\t/\tFALSE\t1e9\tn\tv"}), invalid},
      {"empty name", jarWith({"a.example\tFALSE\t/\tFALSE\t0\t\tv"}), invalid},
      {"semicolon in name", jarWith({"a.example\tFALSE\t/\tFALSE\t0\tn;x\tv"}), invalid},
      {"semicolon in value", jarWith({"a.example\tFALSE\t/\tFALSE\t0\tn\tv;x"}), invalid},
      {"empty value", jarWith({"a.example\tFALSE\t/\tFALSE\t0\tn\t"}), "", 1},
      {"over 131,072 bytes", jarWith({"a.example\tFALSE\t/\tFALSE\t0\tn\t" + std::string(131072, 'v')}), invalid},
  };
  for (const auto& c : cases) {
    std::vector<RelayCookie> parsed;
    EXPECT_EQ(failureOf([&] { parsed = parseRelayCookies(c.jar); }), c.expected) << c.label;
    EXPECT_EQ(parsed.size(), c.cookies) << c.label;
  }
  const auto httpOnly = parseRelayCookies(jarWith({"#HttpOnly_..A.Example\tTRUE\t\tTRUE\t-1\tsid\tx y"}));
  EXPECT_EQ(httpOnly.at(0), (RelayCookie{"a.example", true, "/", true, -1, "sid", "x y"}));
}

TEST(RelayCookieJarTest, MatchesByHostPathSchemeAndExpiry) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    RelayCookie cookie;
    const char* url;
    bool matches;
  };
  const RelayCookie host{"a.example", false, "/", false, 0, "n", "v"};
  const RelayCookie subdomains{"a.example", true, "/", false, 0, "n", "v"};
  const RelayCookie dir{"a.example", false, "/video", false, 0, "n", "v"};
  const RelayCookie slashDir{"a.example", false, "/video/", false, 0, "n", "v"};
  const RelayCookie secure{"a.example", false, "/", true, 0, "n", "v"};
  const RelayCookie expired{"a.example", false, "/", false, now, "n", "v"};
  const RelayCookie later{"a.example", false, "/", false, now + 1, "n", "v"};
  const std::vector<Case> cases{
      {host, "http://a.example", true},
      {host, "http://A.EXAMPLE/x", true},
      {host, "http://cdn.a.example/x", false},
      {host, "http://xa.example/x", false},
      {subdomains, "http://cdn.a.example/x", true},
      {subdomains, "http://xa.example/x", false},
      {dir, "http://a.example/video", true},
      {dir, "http://a.example/video/1.ts", true},
      {dir, "http://a.example/videos/1.ts", false},
      {slashDir, "http://a.example/video/1.ts", true},
      {slashDir, "http://a.example/video", false},
      {secure, "http://a.example/", false},
      {secure, "https://a.example/", true},
      {expired, "http://a.example/", false},
      {later, "http://a.example/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cookie.matches(requireRemoteUrl(c.url), now), c.matches) << c.cookie.path << " " << c.url;
  }
}

TEST(RelayScopedContextTest, PicksTheScopeAndDecidesWhetherJarCookiesGo) {
  const auto scopes = validateHeaderScopes({
      {"https://a.example", {{"x-site", "origin"}, {"Range", "bytes=1-"}, {"accept-encoding", "gzip"}, {"host", "x"}}},
      {"https://a.example/exact.m3u8", {{"x-site", "exact"}}},
      {"https://b.example", {{"cookie", "own=1"}, {"referer", "https://b.example/"}}},
  });
  const auto cookies = parseRelayCookies(jarWith({"a.example\tTRUE\t/\tFALSE\t0\tshort\t1",
                                                  "a.example\tTRUE\t/live/\tFALSE\t0\tlong\t2",
                                                  "b.example\tTRUE\t/\tFALSE\t0\tjar\t3"}));
  struct Case {
    const char* url;
    RelayHeaders expected;
  };
  const std::vector<Case> cases{
      {"https://a.example/live/1.ts", {{"x-site", "origin"}, {"cookie", "long=2; short=1"}}},
      {"https://a.example/exact.m3u8", {{"x-site", "exact"}}},
      {"https://b.example/x", {{"cookie", "own=1"}, {"referer", "https://b.example/"}}},
      {"https://cdn.a.example/x", {{"cookie", "short=1"}}},
      {"https://c.example/x", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scopedRequestHeaders(scopes, cookies, requireRemoteUrl(c.url), 0), c.expected) << c.url;
  }
  EXPECT_TRUE(hasScopeFor(scopes, requireRemoteUrl("https://a.example/other")));
  EXPECT_FALSE(hasScopeFor(scopes, requireRemoteUrl("http://a.example/other")));
}

TEST(RelayProxyTest, TakesOnlyHttpProxies) {
  const std::string unsupported = "adaptive_relay_proxy_unsupported";
  struct Case {
    std::optional<std::string> url;
    std::string expected;
    std::optional<RelayProxy> proxy;
  };
  const std::vector<Case> cases{
      {std::nullopt, "", std::nullopt},
      {"   ", "", std::nullopt},
      {"http://proxy.example:3128", "", RelayProxy{"proxy.example", 3128, std::nullopt, ""}},
      {"http://proxy.example/", "", RelayProxy{"proxy.example", 80, std::nullopt, ""}},
      {"http://us%40er:p%3Ass@proxy.example:8080", "", RelayProxy{"proxy.example", 8080, "us@er", "p:ss"}},
      {"http://alone@proxy.example:8080", "", RelayProxy{"proxy.example", 8080, "alone", ""}},
      {"https://proxy.example:3128", unsupported, std::nullopt},
      {"socks5://proxy.example:1080", unsupported, std::nullopt},
      {"http://proxy.example:3128/path", unsupported, std::nullopt},
      {"http://proxy.example:3128/?q", unsupported, std::nullopt},
      {"http://proxy.example:3128/#f", unsupported, std::nullopt},
      {"http://:3128", unsupported, std::nullopt},
      {"http://proxy.example:0", unsupported, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<RelayProxy> parsed;
    EXPECT_EQ(failureOf([&] { parsed = parseRelayProxy(c.url); }), c.expected) << c.url.value_or("null");
    EXPECT_EQ(parsed, c.proxy) << c.url.value_or("null");
  }
}

}  // namespace
}  // namespace app::engines::relay
