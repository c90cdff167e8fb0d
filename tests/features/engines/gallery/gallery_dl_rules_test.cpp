#include "features/engines/gallery/gallery_dl_rules.h"

#include "core/errors/app_exception.h"
#include "core/files/files_test_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::engines::gallery {
namespace {

using testing::writeBytes;

const QChar kNul(u'\0');

TEST(GalleryDlRulesTest, KeysJoinWithNulAndStagingNameHashesTheProcessKey) {
  const QString key = processKey(QStringLiteral("d3_post"), std::nullopt, QStringLiteral("https://e.test/p"));
  EXPECT_EQ(key, QStringLiteral("https://e.test/p") + kNul + QStringLiteral("d3_post") + kNul);
  EXPECT_TRUE(belongsToProcessKey(key + kNul + QStringLiteral("/w"), key));
  EXPECT_TRUE(belongsToProcessKey(key, key));
  EXPECT_FALSE(belongsToProcessKey(key + QStringLiteral("x"), key));
  const QString staging = cliStagingName(key);
  EXPECT_TRUE(staging.startsWith(QLatin1String(".pelmor-gdl-")));
  EXPECT_EQ(staging.size(), 12 + 12);
  EXPECT_NE(staging, cliStagingName(processKey(QStringLiteral("d3_post"), QStringLiteral("2"), QStringLiteral("https://e.test/p"))));
}

TEST(GalleryDlRulesTest, DownloadArgumentsPutTheLinkLastBehindDoubleDash) {
  CommandInputs in;
  in.stagingFolder = QStringLiteral("/s/.pelmor-gdl-x");
  in.configPath = QStringLiteral("/p/proxy.json");
  in.outputFilename = QStringLiteral("d1_my {title}");
  in.expectedItemCount = 5;
  in.cookiesFile = QStringLiteral("  ");
  in.cookiesFromBrowser = QStringLiteral("chrome");
  in.imageOnly = true;
  in.speedLimitBytes = 4096;
  in.url = QStringLiteral("https://e.test/-o");
  EXPECT_EQ(downloadArguments(in),
            (QStringList{"-c", "/p/proxy.json", "-d", "/s/.pelmor-gdl-x", "--filename", "d1_my {{title}}_{num}.{extension}",
                         "--cookies-from-browser", "chrome", "--filter",
                         "extension in ('jpg','jpeg','png','webp','gif','bmp','tiff','avif','heic')", "--limit-rate",
                         "4096", "--directory", "", "--", "https://e.test/-o"}));

  in.configPath.reset();
  in.range = QStringLiteral("3");
  in.speedLimitBytes = 0;
  in.imageOnly = false;
  in.cookiesFromBrowser.reset();
  EXPECT_EQ(downloadArguments(in), (QStringList{"-d", "/s/.pelmor-gdl-x", "--filename", "d1_my {{title}}.{extension}",
                                                "--range", "3", "--directory", "", "--", "https://e.test/-o"}));
  EXPECT_FALSE(isFetchableUrl(QStringLiteral("-o/x")));
  EXPECT_FALSE(isFetchableUrl(QStringLiteral("file:///etc/passwd")));
  EXPECT_TRUE(isFetchableUrl(QStringLiteral("http://127.0.0.1:80/a.png")));
}

TEST(GalleryDlRulesTest, ProxyConfigurationAndRedaction) {
  EXPECT_EQ(proxyConfigContents(QStringLiteral("   ")).dataOrThrow(), std::nullopt);
  EXPECT_EQ(proxyConfigContents(QStringLiteral("http://u:p%40ss@127.0.0.1:3128")).dataOrThrow(),
            QByteArray(R"({"extractor":{"proxy":"http://u:p%40ss@127.0.0.1:3128","proxy-env":false},)"
                       R"("downloader":{"proxy":"http://u:p%40ss@127.0.0.1:3128"}})"));
  const auto refused = proxyConfigContents(QStringLiteral("ftp://127.0.0.1:21"));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(dynamic_cast<const core::AppException*>(refused.exceptionOrNull().get())->message(),
            QStringLiteral("invalid_proxy_url"));

  const QString proxy = QStringLiteral("http://user:p%40ssword@127.0.0.1:3128");
  EXPECT_EQ(redactProxyCredentials(QStringLiteral("via http://user:p%40ssword@127.0.0.1:3128 and http://user:p@ssword@127.0.0.1:3128"), proxy),
            QStringLiteral("via http://***@127.0.0.1:3128 and http://***@127.0.0.1:3128"));
  EXPECT_EQ(redactProxyCredentials(QStringLiteral("ProxyError('p@ssword')"), proxy), QStringLiteral("ProxyError('***')"));
  EXPECT_EQ(redactProxyCredentials(QStringLiteral("via http://127.0.0.1:3128"), QStringLiteral("http://127.0.0.1:3128")),
            QStringLiteral("via http://127.0.0.1:3128"));
}

TEST(GalleryDlRulesTest, StandardErrorClassification) {
  const struct {
    QString text;
    bool tiktokPhoto;
    GalleryDlErrorType type;
    QString message;
  } cases[] = {
      {QStringLiteral("UNSUPPORTED URL 'x'"), false, GalleryDlErrorType::unsupportedUrl,
       QStringLiteral("URL not supported by gallery-dl: UNSUPPORTED URL 'x'")},
      {QStringLiteral("429 then login"), false, GalleryDlErrorType::loginRequired,
       QStringLiteral("Login required — add cookies for this platform")},
      {QStringLiteral("HTTP 403 Forbidden"), true, GalleryDlErrorType::loginRequired,
       QStringLiteral("TikTok photo access requires a signed-in session — open TikTok and sign in, then retry.")},
      {QStringLiteral("HTTP 403 Forbidden"), false, GalleryDlErrorType::unknown, QStringLiteral("HTTP 403 Forbidden")},
      {QStringLiteral("rate limit hit"), false, GalleryDlErrorType::rateLimited, QStringLiteral("Rate limited — try again later")},
      {QStringLiteral("Connection reset"), false, GalleryDlErrorType::networkError, QStringLiteral("Network error: Connection reset")},
      {QString(350, QLatin1Char('z')), false, GalleryDlErrorType::unknown, QString(297, QLatin1Char('z')) + QStringLiteral("...")},
  };
  for (const auto& c : cases) {
    const GalleryDlException error = parseError(c.text, c.tiktokPhoto);
    EXPECT_EQ(error.type, c.type) << c.text.toStdString();
    EXPECT_EQ(error.message, c.message);
  }
  EXPECT_EQ(extractErrorMessage(QStringLiteral("a\n[error] HTTP 404\n  status line  \n")), QStringLiteral("[error] HTTP 404"));
  EXPECT_EQ(extractErrorMessage(QStringLiteral("JavaScript Challenge met\nplain")), QStringLiteral("Site challenge could not be completed"));
  EXPECT_EQ(extractErrorMessage(QString()), std::nullopt);
  EXPECT_EQ(extractErrorMessage(QStringLiteral("\n  \n")), std::nullopt);
  // A cut never splits a character outside the basic plane.
  const QString emoji = QStringLiteral("ab") + QString::fromUtf8("😀") + QStringLiteral("cdef");
  EXPECT_EQ(truncateText(emoji, 6), QStringLiteral("ab..."));
  EXPECT_EQ(standardErrorHint(QStringLiteral("[directlink][error] HTTP request failed: 404 Not Found")),
            QStringLiteral("Content not found (404)"));
}

TEST(GalleryDlRulesTest, RangesExtensionsAndAudioArguments) {
  EXPECT_EQ(parseBrowserBatchRange(QStringLiteral("browser-items:1,3"), 3), (QList<int>{1, 3}));
  EXPECT_EQ(parseBrowserBatchRange(QStringLiteral("browser-items:3,1"), 3), QList<int>{});
  EXPECT_EQ(parseBrowserBatchRange(QStringLiteral("browser-items:2"), 97), QList<int>{});
  EXPECT_EQ(parseBrowserBatchRange(QStringLiteral("all"), 3), std::nullopt);
  EXPECT_EQ(safeExtension(QStringLiteral("JPEG")), QStringLiteral("jpeg"));
  EXPECT_EQ(safeExtension(QStringLiteral(".png")), QStringLiteral("png"));
  EXPECT_EQ(safeExtension(QStringLiteral("mp4?x=1")), QStringLiteral("bin"));
  EXPECT_EQ(safeExtension(QString()), QStringLiteral("bin"));

  const QString lead = QStringLiteral("-y -i in.mp4 -map 0:a:0 -vn ");
  const auto args = [](std::optional<int> kbps, const char* format) {
    return audioExtractionArguments(kbps, QString::fromLatin1(format), QStringLiteral("in.mp4"), QStringLiteral("o"))
        .join(QLatin1Char(' '));
  };
  EXPECT_EQ(args(0, "m4a"), lead + QStringLiteral("-c:a aac -movflags +faststart o"));
  EXPECT_EQ(args(std::nullopt, "MP3"), lead + QStringLiteral("-c:a libmp3lame -q:a 0 o"));
  EXPECT_EQ(args(128, "opus"), lead + QStringLiteral("-c:a libopus -b:a 128k o"));
  EXPECT_EQ(args(320, "flac"), lead + QStringLiteral("-c:a flac o"));
}

class CookieJarTest : public ::testing::Test {
 protected:
  std::optional<QString> header(const QString& url, const QByteArray& lines) {
    const QString path = dir_.filePath(QStringLiteral("jar.txt"));
    writeBytes(path, "# Netscape HTTP Cookie File\n" + lines);
    const auto result = cookieHeaderFor(QUrl(url), path, 1000);
    if (result.isFailure()) return QStringLiteral("refused");
    return result.dataOrThrow();
  }
  testing::TempDir dir_;
};

TEST_F(CookieJarTest, RulesOfDomainPathSecureAndExpiry) {
  const struct {
    const char* name;
    QString url;
    QByteArray lines;
    std::optional<QString> expected;
  } cases[] = {
      {"parent domain with subdomains", "https://cdn.e.test/a", ".e.test\tTRUE\t/\tFALSE\t0\tk\tv\n", QStringLiteral("k=v")},
      {"parent domain without subdomains", "https://cdn.e.test/a", "e.test\tFALSE\t/\tFALSE\t0\tk\tv\n", std::nullopt},
      {"same host", "https://cdn.e.test/a", "cdn.e.test\tFALSE\t/\tFALSE\t0\tk\tv\n", QStringLiteral("k=v")},
      {"path below", "https://e.test/media/x", "e.test\tFALSE\t/media\tFALSE\t0\tk\tv\n", QStringLiteral("k=v")},
      {"path prefix only", "https://e.test/mediax", "e.test\tFALSE\t/media\tFALSE\t0\tk\tv\n", std::nullopt},
      {"secure over http", "http://e.test/", "e.test\tFALSE\t/\tTRUE\t0\tk\tv\n", std::nullopt},
      {"expired", "https://e.test/", "e.test\tFALSE\t/\tFALSE\t999\tk\tv\n", std::nullopt},
      {"longer path first", "https://e.test/a/b",
       "e.test\tFALSE\t/\tFALSE\t0\tshort\t1\ne.test\tFALSE\t/a\tFALSE\t2000\tlong\t2\n", QStringLiteral("long=2; short=1")},
      {"http-only line", "https://e.test/", "#HttpOnly_e.test\tFALSE\t/\tFALSE\t0\tk\tv\n# note\n\n", QStringLiteral("k=v")},
      {"six fields elsewhere", "https://e.test/", "e.test\tFALSE\t/\tFALSE\t0\tk\tv\nother.test\tFALSE\t/\tFALSE\t0\tk\n",
       QStringLiteral("refused")},
      {"semicolon in value", "https://e.test/", "e.test\tFALSE\t/\tFALSE\t0\tk\ta;b\n", QStringLiteral("refused")},
      {"bad flag", "https://e.test/", "e.test\tyes\t/\tFALSE\t0\tk\tv\n", QStringLiteral("refused")},
  };
  for (const auto& c : cases) EXPECT_EQ(header(c.url, c.lines), c.expected) << c.name;
}

TEST_F(CookieJarTest, SizeAndCountLimitsAndHeader) {
  QByteArray many;
  for (int i = 0; i < 1025; ++i) many += "e.test\tFALSE\t/\tFALSE\t0\tk" + QByteArray::number(i) + "\tv\n";
  EXPECT_EQ(header(QStringLiteral("https://e.test/"), many), QStringLiteral("refused"));
  // One byte over the limit, header included.
  const QByteArray big = "#" + QByteArray(131073 - 28 - 1, 'x');
  EXPECT_EQ(header(QStringLiteral("https://e.test/"), big), QStringLiteral("refused"));
  const QString noHeader = dir_.filePath(QStringLiteral("plain.txt"));
  writeBytes(noHeader, "e.test\tFALSE\t/\tFALSE\t0\tk\tv\n");
  EXPECT_TRUE(cookieHeaderFor(QUrl(QStringLiteral("https://e.test/")), noHeader, 0).isFailure());
  EXPECT_EQ(cookieHeaderFor(QUrl(QStringLiteral("https://e.test/")), std::nullopt, 0).dataOrThrow(), std::nullopt);
  EXPECT_TRUE(cookieHeaderFor(QUrl(QStringLiteral("https://e.test/")), dir_.filePath(QStringLiteral("missing")), 0).isFailure());
}

}  // namespace
}  // namespace app::engines::gallery
