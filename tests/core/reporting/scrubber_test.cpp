#include "core/reporting/scrubber.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <random>
#include <string>
#include <vector>

namespace app::reporting {
namespace {

using nlohmann::ordered_json;

struct ScrubCase {
  const char* input;
  const char* expected;
};

// Expected outputs agree with JavaScript's engine, in whose semantics the rules are written
// (checked by CrossEngine below when node is installed).
const std::vector<ScrubCase>& scrubCases() {
  static const std::vector<ScrubCase> cases = {
      // Headers take the rest of the line, so the bearer rule never sees the token.
      {"Authorization: Bearer abcdefghijklmnop", "[AUTH_REDACTED]"},
      {R"(request failed {"x-api-key": "k123"} retry)", "request failed {[AUTH_REDACTED]"},
      {"PROXY-AUTHORIZATION=Basic dXNlcjpwYXNzd29yZA==", "[AUTH_REDACTED]"},
      {"Set-Cookie: sid=abc; Path=/", "[COOKIE_REDACTED]"},
      // Named secrets: a quoted value goes with its key and separator; an unquoted one runs to the
      // next comma, space, quote or brace.
      {R"({"password": "hunter2", "user": "bob"})", R"({[SECRET_REDACTED], "user": "bob"})"},
      {"access_token=abc123&x=1 next", "[SECRET_REDACTED] next"},
      {"api-key: XYZ, next", "[SECRET_REDACTED], next"},
      {"visitor_data=CgtBQkNE, po_token: 'abc'", "[SECRET_REDACTED], [SECRET_REDACTED]"},
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abc_def-ghi ok", "token [JWT_REDACTED] ok"},
      {"using bearer abcdefgh12345 now", "using [TOKEN_REDACTED] now"},
      {"using bearer short now", "using bearer short now"},
      {"key mdk_ABCDEFGHIJKLMNOP12 used", "key [API_KEY_REDACTED] used"},
      {"key mdk_ABCDEFGHIJKLMNO used", "key mdk_ABCDEFGHIJKLMNO used"},  // 15 characters: too short
      {"Contact jane.doe+tag@example.co.uk for help", "Contact [EMAIL_REDACTED] for help"},
      // Links with a scheme, proxy credentials included.
      {"GET https://cdn.example.com/v/abc?sig=1 failed", "GET [URL_REDACTED] failed"},
      {"proxy socks5://user:pass@10.0.0.1:1080 refused", "proxy [URL_REDACTED] refused"},
      {"proxy http://user:secret@proxy.local:8080 refused", "proxy [URL_REDACTED]]:8080 refused"},
      // Site ids in the tools' log lines.
      {"[instagram] Cx9_abc: Downloading webpage", "[instagram] [ID_REDACTED]: Downloading webpage"},
      {"[youtube] dQw4w9WgXcQ: Downloading", "[youtube] [ID_REDACTED]: Downloading"},
      {"[Instagram:story] 12345: x", "[Instagram:story] [ID_REDACTED]: x"},
      {"[Generic] abc_1: x", "[Generic] [ID_REDACTED]: x"},
      {"[download] Destination: clip", "[download] Destination: clip"},
      {"[Merger] Merging: x", "[Merger] Merging: x"},
      {"[GenericIE] Extracting: page", "[GenericIE] Extracting: page"},
      // Links without a scheme; bundle folders and source files are not domains.
      {"see example.com/watch?v=1 now", "see [URL_REDACTED] now"},
      {"at QtCore.framework/Versions/A", "at QtCore.framework/Versions/A"},
      {"at main.cpp/foo", "at main.cpp/foo"},
      // Paths.
      {R"(open "/home/jane/My Docs/a b" failed)", "open [PATH_REDACTED] failed"},
      {"Error reading /home/jane/video.part now", "Error reading [PATH_REDACTED] now"},
      {"Cannot open /home/jane/My Folder (OS Error: No such file, errno = 2)",
       "Cannot open [PATH_REDACTED] (OS Error: No such file, errno = 2)"},
      {"Failed /home/jane/My Files \u2014 permission denied", "Failed [PATH_REDACTED] \u2014 permission denied"},
      {"/Users/jane/Old Name -> /Users/jane/New Name", "[PATH_REDACTED] -> [PATH_REDACTED]"},
      {"Rename failed: /tmp/a b, errno = 13", "Rename failed: [PATH_REDACTED], errno = 13"},
      {"line one\n/home/a b", "line one\n[PATH_REDACTED]"},
      {R"(C:\Users\Jane\file.txt missing)", "[PATH_REDACTED] missing"},
      {R"(\\server\share\x.txt)", "[PATH_REDACTED]"},
      {"~/Downloads/a.mp4", "[PATH_REDACTED]"},
      {"cwd=/home/jane/projects", "cwd=[PATH_REDACTED]"},
      // A file link keeps its scheme; only the path goes.
      {"Opening file:///home/jane/clip.mp4 failed", "Opening file://[PATH_REDACTED] failed"},
      {"open file:///tmp/a", "open file://[PATH_REDACTED]"},
      {"job 123e4567-e89b-12d3-a456-426614174000 done", "job [UUID_REDACTED] done"},
      // Media names; a delimiter before a name with spaces goes with it.
      {"Merging formats into: My Holiday Video.mp4", "Merging formats into[MEDIA_REDACTED]"},
      {"Processing file: holiday.webm", "[MEDIA_REDACTED]"},
      {"Saved clip_final.mkv", "[MEDIA_REDACTED]"},
      {"(a.MP4)", "([MEDIA_REDACTED])"},
      // Lines also break at \r and U+2028 for the multi-line rules.
      {"a/b\rMy Clip.mp4", "a/b\r[MEDIA_REDACTED]"},
      {"a/b\u2028My Clip.mp4", "a/b\u2028[MEDIA_REDACTED]"},
      // Nothing personal: untouched.
      {"Download finished in 3.2 s", "Download finished in 3.2 s"},
      {"x=1 y=2", "x=1 y=2"},
      {"", ""},
  };
  return cases;
}

TEST(ScrubStringTest, AppliesEveryRuleInOrder) {
  for (const ScrubCase& c : scrubCases()) {
    EXPECT_EQ(scrubString(QString::fromUtf8(c.input)).toStdString(), c.expected) << "input: " << c.input;
  }
}

TEST(ScrubStringTest, JavaScriptWhiteSpaceCountsAsSpace) {
  // NBSP and U+2028 are white space for the rules, as in the engine the rules were written for.
  EXPECT_EQ(scrubString(QStringLiteral("using bearer\u00a0abcdefgh12345")), QStringLiteral("using [TOKEN_REDACTED]"));
  EXPECT_EQ(scrubString(QStringLiteral("password:\u2028hunter2")), QStringLiteral("[SECRET_REDACTED]"));
}

TEST(ScrubStringTest, UnpairedSurrogateDoesNotDisableScrubbing) {
  QString text = QStringLiteral("x jane@example.com y \U0001F600");
  text[0] = QChar(0xD800);
  const QString scrubbed = scrubString(text);
  EXPECT_EQ(scrubbed, QStringLiteral("\ufffd [EMAIL_REDACTED] y \U0001F600"));
  EXPECT_TRUE(containsPastedSecret(text));
}

TEST(ScrubStringTest, HugeLineNeverLeaksWhatTheEngineCouldNotFinish) {
  // On a line this long the path rule can exhaust the engine's stack; the folder name must not
  // survive either way.
  const QString line = QStringLiteral("open /home/jane/My Secret ") + QString(200000, u'x') + QStringLiteral(" failed");
  const QString scrubbed = scrubString(line);
  EXPECT_FALSE(scrubbed.contains(QStringLiteral("Secret")));
  EXPECT_TRUE(scrubbed.contains(QStringLiteral("[PATH_REDACTED]")));
}

TEST(ScrubDiagnosticLogTest, ScrubsEachLineOnItsOwn) {
  // Across lines "\s*" would join key and value; line by line the value is just a word.
  EXPECT_EQ(scrubString(QStringLiteral("password:\nhunter2")), QStringLiteral("[SECRET_REDACTED]"));
  EXPECT_EQ(scrubDiagnosticLog(QStringLiteral("password:\nhunter2")), QStringLiteral("password:\nhunter2"));

  EXPECT_EQ(scrubDiagnosticLog(QStringLiteral("a jane@example.com\n\n/home/j/a.txt read\n")),
            QStringLiteral("a [EMAIL_REDACTED]\n\n[PATH_REDACTED] read\n"));
  EXPECT_EQ(scrubDiagnosticLog(QString()), QString());
}

TEST(ScrubStructuredJsonTest, WalksValuesAndRedactsSensitiveKeys) {
  const QString input = QStringLiteral(
      R"({"user":"jane@example.com","token":null,"cookies":{"a":"b"},"n":1.5,"big":12345678901234,)"
      R"("list":["/home/j/a.txt",2,true],"nested":{"Api-Key":"x","session":7,"ok":false,)"
      R"("deeper":[{"PASSWORD":["p"]},{"path":"~/x.log"}]}})");
  const QString expected = QStringLiteral(
      R"({"user":"[EMAIL_REDACTED]","token":null,"cookies":"[REDACTED]","n":1.5,"big":12345678901234,)"
      R"("list":["[PATH_REDACTED]",2,true],"nested":{"Api-Key":"[REDACTED]","session":"[REDACTED]","ok":false,)"
      R"("deeper":[{"PASSWORD":"[REDACTED]"},{"path":"[PATH_REDACTED]"}]}})");
  EXPECT_EQ(scrubStructuredJson(input), expected);
  EXPECT_EQ(scrubStructuredJson(QStringLiteral(R"( "mail jane@example.com" )")),
            QStringLiteral(R"("mail [EMAIL_REDACTED]")"));
  EXPECT_EQ(scrubStructuredJson(QStringLiteral("[1,2.0,null]")), QStringLiteral("[1,2.0,null]"));
}

TEST(ScrubStructuredJsonTest, TextThatIsNotJsonIsScrubbedAsText) {
  for (const char* text : {"password=abc and jane@example.com", R"({"a": "jane@example.com")", "", "{}x"}) {
    const QString input = QString::fromUtf8(text);
    EXPECT_EQ(scrubStructuredJson(input), scrubString(input)) << text;
  }
}

TEST(ScrubJsonValueTest, ObjectsKeepKeysAndOrder) {
  const ordered_json map = {{"zeta", "jane@example.com"}, {"X_Auth_Token", "t"}, {"alpha", {1, 2, 3}}, {"secret", nullptr}};
  const ordered_json expected = {{"zeta", "[EMAIL_REDACTED]"}, {"X_Auth_Token", "[REDACTED]"}, {"alpha", {1, 2, 3}}, {"secret", nullptr}};
  EXPECT_EQ(scrubMap(map), expected);
  EXPECT_EQ(scrubMap(map).dump(), expected.dump());  // order, not just content
  EXPECT_EQ(scrubMap(nullptr), ordered_json(nullptr));
  EXPECT_EQ(scrubJsonValue(ordered_json("a@b.io")), ordered_json("[EMAIL_REDACTED]"));
  EXPECT_EQ(scrubJsonValue(ordered_json(42)), ordered_json(42));
}

TEST(SensitiveKeyTest, IgnoresCaseAndSeparators) {
  struct KeyCase {
    const char* key;
    bool sensitive;
  };
  const KeyCase cases[] = {{"Set-Cookie", true}, {"set_cookie", true}, {"SETCOOKIE", true}, {"X-API-Key", true},
                           {"api_key", true},    {"Session-ID", true}, {"passwd", true},    {"visitorData", true},
                           {"po.token", true},   {"tokens", false},    {"username", false}, {"cookie2", false},
                           {"", false}};
  for (const KeyCase& c : cases) EXPECT_EQ(isSensitiveKey(QString::fromUtf8(c.key)), c.sensitive) << c.key;
}

TEST(RedactedHeaderTest, ComparesLowerCasedName) {
  EXPECT_TRUE(isRedactedHeader(u"Authorization"));
  EXPECT_TRUE(isRedactedHeader(u"X-Poll-Secret"));
  EXPECT_TRUE(isRedactedHeader(u"set-cookie"));
  EXPECT_FALSE(isRedactedHeader(u"Accept"));
  EXPECT_FALSE(isRedactedHeader(u"proxy_authorization"));
}

TEST(ScrubHttpUrlTest, KeepsSchemeHostPortAndSafePath) {
  struct UrlCase {
    const char* url;
    const char* expected;
  };
  const UrlCase cases[] = {
      {"https://api.example.com/v1/users/jane@example.com/files?token=abc#frag",
       "https://api.example.com/v1/users/{email}/files"},
      {"http://127.0.0.1:8080/jobs/123e4567-e89b-12d3-a456-426614174000", "http://127.0.0.1:8080/jobs/{id}"},
      {"https://h.io/keys/mdk_ABCDEFGHIJKLMNOP12", "https://h.io/keys/{api_key}"},
      {"https://h.io/abcdefghijklmnopqrst/abcdefghijklmnopqrstu", "https://h.io/abcdefghijklmnopqrst/{token}"},
      {"https://h.io/a.b-c_d.e.f.g.h.i.j.k.l.m.n", "https://h.io/a.b-c_d.e.f.g.h.i.j.k.l.m.n"},
      {"https://user:pw@h.io/a/", "https://h.io/a/"},
      {"https://h.io/", "https://h.io"},
      {"https://h.io", "https://h.io"},
      {"http://[::1]:9000/x", "http://[::1]:9000/x"},
      {"/relative/path?q=1", "/relative/path"},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(scrubHttpUrl(QUrl(QString::fromUtf8(c.url))).toStdString(), c.expected) << c.url;
  }
}

TEST(PastedSecretTest, FindsAndRemovesKeysTokensAndEmails) {
  EXPECT_TRUE(containsPastedSecret(QStringLiteral("my key is mdk_ABCDEFGHIJKLMNOP12")));
  EXPECT_TRUE(containsPastedSecret(QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sig")));
  EXPECT_TRUE(containsPastedSecret(QStringLiteral("write to jane@example.com")));
  EXPECT_FALSE(containsPastedSecret(QStringLiteral("password: hunter2 at /home/jane")));
  EXPECT_FALSE(containsPastedSecret(QString()));

  EXPECT_EQ(removePastedSecrets(QStringLiteral("hello jane@example.com world")), QStringLiteral("hello world"));
  EXPECT_EQ(removePastedSecrets(QStringLiteral("\tkey mdk_ABCDEFGHIJKLMNOP12\t\tend ")), QStringLiteral("key end"));
  EXPECT_EQ(removePastedSecrets(QStringLiteral("keep  this\nline")), QStringLiteral("keep this\nline"));
}

// Random texts built from the pieces the rules react to, so that rules meet each other's output.
std::vector<QString> mixedTexts(int count, int maxPieces) {
  static const char* const kPieces[] = {
      "Authorization", "Cookie", ": ", "=", "\"", "'", "password", "api_key", "Token", "Bearer ", "basic ",
      "eyJhbGciOiJIUzI1NiJ9", ".", "abcdefghijkl", "mdk_", "ABCDEFGHIJKLMNOPQR", "@", "example.com", "https://",
      "socks5://", "[youtube] ", "[Download] ", "[Vimeo:album] ", "abc_1", ":", "/home/", "/Users/", "~/", "C:\\",
      "\\\\server\\share\\", " ", " ", "\t", "\n", "\r", "\u00a0", "\u2028", "\u2014", " -> ", " (OS Error: ",
      ", errno = ", ", path=", "My Clip", ".mp4", ".MKV", ".txt", "\u2192", ">", "123e4567-e89b-12d3-a456-426614174000",
      "x.framework/", "main.cpp/", "\u00e9", "\U0001F600", "(", ")", "]", "[", ",", "{", "}", "saved ", "file ", "-",
      "Output", "42", "_", "/", "a"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> length(1, maxPieces);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::vector<QString> texts;
  for (int i = 0; i < count; ++i) {
    QString text;
    for (int n = length(random); n > 0; --n) text += QString::fromUtf8(kPieces[piece(random)]);
    texts.push_back(text);
  }
  return texts;
}

// The rules are JavaScript expressions; PCRE2 differs in \s, in multi-line ^ and $, and in more
// subtle ways. Run the same rules on node's engine and require identical output.
TEST(ScrubStringTest, CrossEngine) {
  QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";

  ordered_json cases = ordered_json::array();
  for (const ScrubCase& c : scrubCases()) cases.push_back({{"input", c.input}, {"expected", c.expected}});
  std::vector<QString> texts = mixedTexts(4000, 14);
  for (QString& text : mixedTexts(20, 600)) texts.push_back(std::move(text));  // long lines too
  for (const QString& text : texts) {
    cases.push_back({{"input", text.toStdString()}, {"expected", scrubString(text).toStdString()}});
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath(QStringLiteral("cases.json")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(cases.dump()));
  file.close();

  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(node, {testing::sourcePath(QStringLiteral("tests/core/reporting/scrub_reference.mjs")), file.fileName()});
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString output = QString::fromUtf8(process.readAll());
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << output.left(6000).toStdString();
}

}  // namespace
}  // namespace app::reporting
