// The rules for a browser's request context that the download engines replay: headers, header
// scopes, cookie files, the Cookie header merge, the Cookie header for one URL and POST bodies.

#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include "core/errors/exception.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using Headers = BrowserHeaderList;
using Vault = BrowserSessionCookieVault;
using Direct = BrowserDirectRequestVault;

// The fill is ASCII, so characters and UTF-8 bytes are the same number and the limits below can be
// met to the byte.
QString bytes(qsizetype count, char fill = 'a') { return QString(count, QLatin1Char(fill)); }

// The names all differ, so none is dropped as a duplicate, and the values are one letter long, so
// the count of entries is the only limit these lists can reach.
Headers numbered(int count) {
  Headers headers;
  for (int i = 0; i < count; ++i) headers.append({QStringLiteral("x-h%1").arg(i), QStringLiteral("v")});
  return headers;
}

// Ends with its line feed, so cases can append lines directly. Alone it is already a valid file of
// one line.
const QString kJar = QStringLiteral("# Netscape HTTP Cookie File\n");

// Both vaults must apply the same rule, so each case runs through both. A refused entry is
// normally left out by itself; too many entries or too many bytes in all empty the list.
TEST(BrowserRequestRules, SensitiveHeadersKeepOnlyAcceptableEntries) {
  struct Case {
    const char* name;
    Headers input;
    Headers kept;
  };
  // Cases sit on both sides of each limit. A single value of 131,073 bytes is dropped and x-ok
  // stays, whereas 130,000 and 2,000 bytes, each acceptable, add up to 132,000 and leave nothing.
  // A name of 128 bytes stays, one of 129 goes.
  const QList<Case> cases{
      {"names trimmed and lower-cased, values trimmed",
       {{" X-Token ", "  abc "}, {"Referer", "https://a.example/"}},
       {{"x-token", "abc"}, {"referer", "https://a.example/"}}},
      {"an authorization of 4,097 bytes goes, the others stay",
       {{"Authorization", "B" + bytes(4096)}, {"x-a", "1"}}, {{"x-a", "1"}}},
      {"an authorization of exactly 4,096 bytes stays",
       {{"authorization", bytes(4096)}}, {{"authorization", bytes(4096)}}},
      {"names differing in case: the first wins", {{"X-Key", "first"}, {"x-key", "second"}}, {{"x-key", "first"}}},
      {"refused names",
       {{"Range", "bytes=0-"}, {"host", "h"}, {"Accept-Encoding", "gzip"}, {"TE", "x"}, {"upgrade", "h2c"},
        {"Sec-WebSocket-Key", "k"}, {"proxy-authorization", "p"}, {"if-none-match", "e"}, {"x-ok", "1"}},
       {{"x-ok", "1"}}},
      {"names that are no tokens",
       {{"bad name", "1"}, {"x:y", "1"}, {"", "1"}, {"é", "1"}, {bytes(129), "1"}, {bytes(128), "1"}},
       {{bytes(128), "1"}}},
      {"empty values and line breaks",
       {{"x-empty", "   "}, {"x-cr", "a\rb"}, {"x-lf", "a\nb"}, {"x-nul", QString("a") + QChar(0) + "b"}, {"x-ok", "1"}},
       {{"x-ok", "1"}}},
      {"a value above 131,072 bytes alone goes", {{"x-big", bytes(131073)}, {"x-ok", "1"}}, {{"x-ok", "1"}}},
      {"130,000 and 2,000 bytes: all or nothing", {{"x-a", bytes(130000)}, {"x-b", bytes(2000)}}, {}},
      {"128 entries", numbered(128), numbered(128)},
      {"129 entries", numbered(129), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vault::sanitizeSensitiveHeaders(c.input), c.kept) << c.name;
    EXPECT_EQ(Direct::sanitizeHeaders(c.input), c.kept) << c.name;
  }
}

// A scope is compared as text later, so it is accepted only in its canonical spelling: capitals, a
// written default port or a raw space refuse it instead of being corrected.
TEST(BrowserRequestRules, ScopeUrlsAreOriginsOrCanonicalExactUrls) {
  struct Case {
    const char* url;
    bool valid;
  };
  const QList<Case> cases{
      {"https://a.example", true},
      {"http://a.example:8080", true},
      {"https://a.example/", true},
      {"https://a.example/v/master.m3u8?token=1", true},
      {"https://A.example/", false},
      {"HTTPS://a.example", false},
      {"https://a.example:443/x", false},
      {"https://a.example/a b", false},
      {"https://a.example/#frag", false},
      {"https://user@a.example/", false},
      {"https://user:pw@a.example", false},
      {"ftp://a.example/", false},
      {"https://", false},
      {"a.example/path", false},
      {"https://a.example?x=1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Vault::validRequestHeaderScope(QString::fromUtf8(c.url)), c.valid) << c.url;
}

// Unlike a plain header list, where a refused entry goes alone, one bad scope or one refused
// header here empties the whole set, so scopes are never replayed in part.
TEST(BrowserRequestRules, HeaderScopesAreKeptWholeOrNotAtAll) {
  const Headers one{{"x-a", "1"}};
  // Each scope gets a host of its own and the same small header, so 32 and 33 differ in count
  // alone.
  const auto scopesOf = [&one](int count) {
    BrowserHeaderScopes scopes;
    for (int i = 0; i < count; ++i) scopes.append({QStringLiteral("https://h%1.example").arg(i), one});
    return scopes;
  };
  struct Case {
    const char* name;
    BrowserHeaderScopes input;
    qsizetype kept;
  };
  // The byte limit spans all scopes: 70,000 bytes fit by themselves, twice that is 140,000 and
  // exceeds 131,072.
  const QList<Case> cases{
      {"origins and exact URLs, headers sanitized",
       {{"https://a.example", {{"X-A", " 1 "}}}, {"https://a.example/v.m3u8", one}}, 2},
      {"a scope written in capitals empties all", {{"https://a.example", one}, {"https://B.example", one}}, 0},
      {"a single refused header empties all", {{"https://a.example", one}, {"https://b.example", {{"range", "x"}}}}, 0},
      {"an empty header map is a scope", {{"https://a.example", {}}}, 1},
      {"32 scopes", scopesOf(32), 32},
      {"33 scopes", scopesOf(33), 0},
      {"more than 131,072 bytes in all",
       {{"https://a.example", {{"x-a", bytes(70000)}}}, {"https://b.example", {{"x-b", bytes(70000)}}}}, 0},
  };
  for (const Case& c : cases) {
    const BrowserHeaderScopes kept = Vault::sanitizeRequestHeaderScopes(c.input);
    EXPECT_EQ(kept.size(), c.kept) << c.name;
  }
  // The table compares sizes only; this second look shows that the kept headers are the sanitized
  // ones, with X-A and " 1 " turned into x-a and "1".
  const BrowserHeaderScopes first = Vault::sanitizeRequestHeaderScopes(
      {{"https://a.example", {{"X-A", " 1 "}}}, {"https://a.example/v.m3u8", one}});
  ASSERT_EQ(first.size(), 2);
  EXPECT_EQ(first.first().second, one);
}

TEST(BrowserRequestRules, ExactUrlScopesWinOverOriginScopesAndAreNeverCombined) {
  // The first two keys differ by a slash and mean different things: without it the whole origin,
  // with it just the root page.
  const BrowserHeaderScopes scopes{
      {"https://a.example", {{"x-origin", "1"}}},
      {"https://a.example/", {{"x-root", "1"}}},
      {"https://a.example/v/master.m3u8", {{"x-exact", "1"}}},
      {"http://b.example:8080", {{"x-b", "1"}}},
  };
  struct Case {
    const char* url;
    Headers headers;
  };
  // seg-1.ts has no scope of its own and falls back to its origin. Port 443 is the default of
  // https and is dropped before the comparison, so that URL still finds the exact scope. A
  // different scheme, or a missing 8080, is another origin and gets nothing.
  const QList<Case> cases{
      {"https://a.example/v/master.m3u8", {{"x-exact", "1"}}},
      {"https://a.example/", {{"x-root", "1"}}},
      {"https://a.example", {{"x-origin", "1"}}},
      {"https://a.example/v/seg-1.ts", {{"x-origin", "1"}}},
      {"https://a.example:443/v/master.m3u8", {{"x-exact", "1"}}},
      {"http://a.example/v/master.m3u8", {}},
      {"http://b.example:8080/any", {{"x-b", "1"}}},
      {"http://b.example/any", {}},
      {"not a url", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vault::requestHeadersForUrl(scopes, QString::fromUtf8(c.url)), c.headers) << c.url;
  }
}

TEST(BrowserRequestRules, CookieFilesFollowTheStrictRule) {
  // Seven fields parted by tabs: domain, subdomain flag, path, secure flag, expiry, name and
  // value. The refused lines below each break one of them or their number.
  const QString line = QStringLiteral("a.example\tFALSE\t/\tTRUE\t0\tsid\tabc");
  // The first line and 128 cookies make 129 lines, the most a file may have; the case that appends
  // one more is refused.
  QString many = kJar;
  for (int i = 0; i < 128; ++i) many += QStringLiteral("a.example\tFALSE\t/\tFALSE\t0\tc%1\t1\n").arg(i);
  struct Case {
    const char* name;
    QString text;
    bool valid;
  };
  // A line starting with #HttpOnly_ is a cookie and is checked like one, while other lines
  // starting with # are comments. An empty value and a negative expiry pass. One bad line refuses
  // the whole text; nothing is repaired.
  const QList<Case> cases{
      {"the first line alone", kJar, true},
      {"a cookie, a comment, an empty line, CR LF and CR ends",
       kJar + "# comment\r\n\r" + line + "\r\n#HttpOnly_.a.example\tTRUE\t/p\tFALSE\t-5\tx\t\n", true},
      {"no first line", line + "\n", false},
      {"the first line without its line feed", QStringLiteral("# Netscape HTTP Cookie File"), false},
      {"a NUL", kJar + line + QChar(0) + "\n", false},
      {"six fields", kJar + "a.example\tFALSE\t/\tTRUE\t0\tsid\n", false},
      {"eight fields", kJar + line + "\textra\n", false},
      {"a bad flag", kJar + "a.example\tYES\t/\tTRUE\t0\tsid\tabc\n", false},
      {"a path without its slash", kJar + "a.example\tFALSE\tp\tTRUE\t0\tsid\tabc\n", false},
      {"an expiry that is no number", kJar + "a.example\tFALSE\t/\tTRUE\tsoon\tsid\tabc\n", false},
      {"a name that is no token", kJar + "a.example\tFALSE\t/\tTRUE\t0\ts id\tabc\n", false},
      {"an empty domain", kJar + "\tFALSE\t/\tTRUE\t0\tsid\tabc\n", false},
      {"a bad line behind #HttpOnly_", kJar + "#HttpOnly_a.example\tFALSE\n", false},
      {"a value of 16,384 bytes", kJar + "a.example\tFALSE\t/\tTRUE\t0\tsid\t" + bytes(16384) + "\n", true},
      {"a value of 16,385 bytes", kJar + "a.example\tFALSE\t/\tTRUE\t0\tsid\t" + bytes(16385) + "\n", false},
      {"129 lines", many, true},
      {"130 lines", many + line + "\n", false},
      {"over 131,072 bytes", kJar + "# " + bytes(131072) + "\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Vault::validCookies(c.text), c.valid) << c.name;
}

TEST(BrowserRequestRules, ACookieHeaderIsMergedAsHostOnlySessionCookies) {
  // sid stands here twice, for a parent of the host and for an unrelated domain, so the merge has
  // to look at domain and name together.
  const QString jar = kJar + QStringLiteral(
                                 ".example.com\tTRUE\t/\tTRUE\t0\tsid\told\n"
                                 "#HttpOnly_.example.com\tTRUE\t/\tTRUE\t0\ttheme\tdark\n"
                                 "# kept comment\n"
                                 "\n"
                                 "other.example\tFALSE\t/\tFALSE\t0\tsid\tother\n"
                                 ".example.com\tTRUE\t/\tTRUE\t0\tkeep\t1\n");
  struct Case {
    const char* name;
    QString cookieText;
    QString header;
    QString url;
    QString merged;  // "!" + code: refused
  };
  const QList<Case> cases{
      {"same-named cookies of the host's parents go; unrelated domains and comments stay", jar,
       " sid = new ; theme=light", "https://www.example.com/watch",
       kJar + "# kept comment\n"
              "other.example\tFALSE\t/\tFALSE\t0\tsid\tother\n"
              ".example.com\tTRUE\t/\tTRUE\t0\tkeep\t1\n"
              "www.example.com\tFALSE\t/\tTRUE\t0\tsid\tnew\n"
              "www.example.com\tFALSE\t/\tTRUE\t0\ttheme\tlight\n"},
      {"no jar, plain http", QString(), "a=1", "http://Media.Example/x",
       kJar + "media.example\tFALSE\t/\tFALSE\t0\ta\t1\n"},
      {"an empty value", QString(), "a=", "https://a.example/", kJar + "a.example\tFALSE\t/\tTRUE\t0\ta\t\n"},
      {"a trailing semicolon", QString(), "a=1;", "https://a.example/", "!cookie_header_invalid"},
      {"no pair at all", QString(), "", "https://a.example/", "!cookie_header_invalid"},
      {"an = first", QString(), "=1", "https://a.example/", "!cookie_header_invalid"},
      {"no =", QString(), "a", "https://a.example/", "!cookie_header_invalid"},
      {"a repeated name", QString(), "a=1; a=2", "https://a.example/", "!cookie_header_invalid"},
      {"a name that is no token", QString(), "a b=1", "https://a.example/", "!cookie_header_invalid"},
      {"a tab in a value", QString(), "a=1\t2", "https://a.example/", "!cookie_header_invalid"},
      {"a value of 16,385 bytes", QString(), "a=" + bytes(16385), "https://a.example/", "!cookie_header_invalid"},
      {"129 pairs", QString(), [] {
         // Refused with the header's code and not the jar's: the number of pairs is checked before
         // any merge.
         QStringList pairs;
         for (int i = 0; i < 129; ++i) pairs.append(QStringLiteral("c%1=1").arg(i));
         return pairs.join(QStringLiteral("; "));
       }(),
       "https://a.example/", "!cookie_header_invalid"},
      {"a URL with user information", QString(), "a=1", "https://u@a.example/", "!cookie_scope_url_invalid"},
      {"a URL with a fragment", QString(), "a=1", "https://a.example/#x", "!cookie_scope_url_invalid"},
      {"an ftp URL", QString(), "a=1", "ftp://a.example/", "!cookie_scope_url_invalid"},
      {"a jar that fails the rule", kJar + "broken line\n", "a=1", "https://a.example/", "!cookie_jar_invalid"},
      {"a merge above 129 lines", [] {
         // This jar is valid by itself with 129 lines, and so is the header. Only the merge
         // reaches 130, and as b.example is unrelated to the host, no old line goes to make room.
         QString text = kJar;
         for (int i = 0; i < 128; ++i) text += QStringLiteral("b.example\tFALSE\t/\tFALSE\t0\tc%1\t1\n").arg(i);
         return text;
       }(),
       "a=1", "https://a.example/", "!cookie_jar_invalid"},
  };
  for (const Case& c : cases) {
    const core::Result<QString> merged = Vault::mergeCookieHeader(c.cookieText, c.header, c.url);
    // A merged text begins with the cookie file's first line and so with #, which keeps the ! mark
    // from being mistaken for a result.
    if (c.merged.startsWith(u'!')) {
      // ASSERT and not EXPECT, since the next line reads the exception, which a success would not
      // have.
      ASSERT_TRUE(merged.isFailure()) << c.name;
      EXPECT_EQ(merged.exceptionOrNull()->toString(), QStringLiteral("FormatException: ") + c.merged.mid(1)) << c.name;
    } else {
      ASSERT_FALSE(merged.isFailure()) << c.name << ": " << merged.exceptionOrNull()->toString().toStdString();
      EXPECT_EQ(merged.dataOrThrow(), c.merged) << c.name;
      // The result must pass the same rule as the input, so a merged jar can be stored or merged
      // again.
      EXPECT_TRUE(Vault::validCookies(merged.dataOrThrow())) << c.name;
    }
  }
}

TEST(BrowserRequestRules, StoredRequestPartsAreCheckedAsTheyAre) {
  struct Case {
    const char* name;
    // A plain function pointer: the three checks share one signature, so one table can run them
    // all.
    std::optional<QString> (*check)(const std::optional<QString>&);
    std::optional<QString> input;
    std::optional<QString> output;
  };
  // The length is given because the bytes start with a NUL, at which a QByteArray made from the
  // bare literal would end, leaving it empty. Ten bytes encode to 16 characters, two of them
  // padding.
  const QByteArray body("\x00\x01\x02post bo", 10);  // two bytes past a group of three: "=="
  const QString padded = QString::fromLatin1(body.toBase64());
  QString unpadded = padded;
  while (unpadded.endsWith(u'=')) unpadded.chop(1);
  // Guards the test's own data: without padding to remove, the unpadded case would equal the
  // padded one and prove nothing.
  ASSERT_EQ(padded.size() - unpadded.size(), 2);
  // 1,048,576 and 1,048,577 bytes both encode to 1,398,104 characters, so the length of the text
  // cannot tell them apart; the limit has to count decoded bytes.
  const QString mebibyte = QString::fromLatin1(QByteArray(1048576, 'x').toBase64());
  const QString aboveMebibyte = QString::fromLatin1(QByteArray(1048577, 'x').toBase64());
  // QR== decodes to the same byte as QQ==, but its last letter has stray bits set, so encoding
  // again gives another text and it is refused. The cookie text is checked here only for its first
  // line and NULs, more loosely than in validCookies. An empty body stays an empty string,
  // distinct from none.
  const QList<Case> cases{
      {"cookie header trimmed", Direct::sanitizeCookieHeader, QString(" a=1; b=2 "), QString("a=1; b=2")},
      {"cookie header empty", Direct::sanitizeCookieHeader, QString("   "), std::nullopt},
      {"cookie header with a line feed", Direct::sanitizeCookieHeader, QString("a=1\nb=2"), std::nullopt},
      {"cookie header too long", Direct::sanitizeCookieHeader, "a=" + bytes(131071), std::nullopt},
      {"cookie header none", Direct::sanitizeCookieHeader, std::nullopt, std::nullopt},
      {"cookie text as it is", Direct::sanitizeNetscapeCookies, kJar + "anything at all\n", kJar + "anything at all\n"},
      {"cookie text without its first line", Direct::sanitizeNetscapeCookies, QString("x\n"), std::nullopt},
      {"cookie text with a NUL", Direct::sanitizeNetscapeCookies, kJar + QChar(0), std::nullopt},
      {"body padded", Direct::sanitizePostBodyBase64, padded, padded},
      {"body without its padding", Direct::sanitizePostBodyBase64, unpadded, std::nullopt},
      {"body with a non-canonical last character", Direct::sanitizePostBodyBase64, QString("QR=="), std::nullopt},
      {"body with a line break", Direct::sanitizePostBodyBase64, padded.left(4) + "\n" + padded.mid(4), std::nullopt},
      {"body in base64url", Direct::sanitizePostBodyBase64, QString("-_8="), std::nullopt},
      {"body of 1 MiB", Direct::sanitizePostBodyBase64, mebibyte, mebibyte},
      {"body above 1 MiB", Direct::sanitizePostBodyBase64, aboveMebibyte, std::nullopt},
      {"empty body", Direct::sanitizePostBodyBase64, QString(""), QString("")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.input), c.output) << c.name;
}

TEST(BrowserRequestRules, ACookieHeaderForOneUrlTakesTheMatchingLiveCookiesLongestPathFirst) {
  // In seconds, the unit of the jar's expiry field. A cookie that expires at exactly this moment
  // is already gone, one that expires a second later is live, and 0 marks a session cookie without
  // an end.
  const qint64 now = 1'800'000'000;
  // The order of the lines matters: cookies with paths of equal length are sent in file order. The
  // lines with an expiry of "soon" and with six fields are skipped by themselves, without costing
  // the rest of the jar.
  const QString jar = kJar + QStringLiteral(
                                 "a.example\tFALSE\t/\tFALSE\t0\troot\t1\n"
                                 "a.example\tFALSE\t/docs\tFALSE\t0\tdocs\t2\n"
                                 "#HttpOnly_a.example\tFALSE\t/docs/\tFALSE\t0\tslash\t3\n"
                                 "a.example\tFALSE\t/doc\tFALSE\t0\tdoc\t4\n"
                                 "a.example\tFALSE\t/\tTRUE\t0\tsecure\t5\n"
                                 ".a.example\tTRUE\t/\tFALSE\t1800000001\tlive\t6\n"
                                 "a.example\tFALSE\t/\tFALSE\t1800000000\texpired\t7\n"
                                 "a.example\tFALSE\t/\tFALSE\tsoon\tnotanumber\t8\n"
                                 "a.example\tFALSE\t/\tFALSE\t0\tsix\n"
                                 "# a.example\tFALSE\t/\tFALSE\t0\tcomment\t9\n"
                                 "A.EXAMPLE\tFALSE\t/\tFALSE\t0\tupper\t10\n"
                                 ".a.example\tFALSE\t/\tFALSE\t0\thostonly\t11\n");
  struct Case {
    const char* url;
    std::optional<QString> header;
  };
  // For /docs/page the paths /docs/, /docs and / give slash, docs, then the others. /doc matches
  // /doc/x but neither /docs nor /document, as a path must end at a slash boundary. The secure
  // cookie needs https. sub.a.example gets live alone: hostonly has a leading dot, but its FALSE
  // flag ties it to a.example.
  const QList<Case> cases{
      {"http://a.example/docs/page", "slash=3; docs=2; root=1; live=6; upper=10; hostonly=11"},
      {"https://a.example/docs", "docs=2; root=1; secure=5; live=6; upper=10; hostonly=11"},
      {"http://a.example", "root=1; live=6; upper=10; hostonly=11"},
      {"http://a.example/doc/x", "doc=4; root=1; live=6; upper=10; hostonly=11"},
      {"http://a.example/document", "root=1; live=6; upper=10; hostonly=11"},
      {"http://sub.a.example/", "live=6"},
      {"http://other.example/", std::nullopt},
      {"http://user@a.example/", std::nullopt},
      {"ftp://a.example/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Direct::cookieHeaderForUrl(jar, QString::fromUtf8(c.url), now), c.header) << c.url;
  }
  // The cookie would match this URL, but a text without the first line of a cookie file yields no
  // header at all.
  EXPECT_EQ(Direct::cookieHeaderForUrl(QStringLiteral("a.example\tFALSE\t/\tFALSE\t0\troot\t1\n"),
                                       QStringLiteral("http://a.example/"), now),
            std::nullopt)
      << "no cookie file";
}

}  // namespace
}  // namespace app::browser
