/*
 * Checks how the source of a tool download is worked out: reading a digest from a sums file,
 * building mirror URLs, resolving a BinaryType into a BinaryInfo, and recognising loopback HTTP
 * URLs. The resolve tests fill a ToolSourceSettings, pass it to resolveBinaryInfo() and look at
 * the info or the error that comes back. Each test builds its own input, so their order does not
 * matter.
 */
#include "core/tools/binary_sources.h"

#include "core/tools/tools_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace app::core {
namespace {

// Sixteen hex digits four times over make the 64 of a SHA-256 digest. The letters are lower case,
// so toUpper() gives a different string and the tests can see it being lowered again.
const QString kSumsDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

TEST(BinarySourcesChecksumsTest, ListedNamesGiveTheirLowerCasedDigest) {
  const QString upper = kSumsDigest.toUpper();
  const QString other = QString(64, u'e');
  // Line ends are CRLF, LF and a lone CR. The CR after lonely-field has to end its line, or the
  // digest of yt-dlp_linux.zip would not start one. For yt-dlp the comment line and the 63-digit
  // line are passed over, and the %4 line gives the answer.
  const QString text = QStringLiteral("# comment %1  yt-dlp\r\n"
                                      "\n"
                                      "%2  yt-dlp\n"          // 63 digits: not a digest
                                      "lonely-field\r"
                                      "%3 *yt-dlp_linux.zip\n"
                                      "%4  yt-dlp\n"
                                      "%5  yt-dlp\n"          // a later line for the same name loses
                                      "%5  name with blanks\n")
                           .arg(other, kSumsDigest.left(63), upper, kSumsDigest, other);
  struct Case {
    QString name;
    std::optional<QString> digest;
  };
  // The star in the sums text is a marker and not part of the file name, so asking with the star
  // finds nothing. Case counts, and a name may hold blanks.
  const std::vector<Case> cases = {
      {QStringLiteral("yt-dlp"), kSumsDigest},
      {QStringLiteral("yt-dlp_linux.zip"), kSumsDigest},
      {QStringLiteral("*yt-dlp_linux.zip"), std::nullopt},
      {QStringLiteral("YT-DLP"), std::nullopt},
      {QStringLiteral("name with blanks"), other},
      {QStringLiteral("lonely-field"), std::nullopt},
      {QStringLiteral("comment"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(parseChecksums(text, c.name), c.digest);
  }
}

TEST(BinarySourcesMirrorTest, OnlyCodeHostingUrlsHaveMirrors) {
  ToolSourceSettings sources;
  sources.codeHostingRoot = QStringLiteral("https://code.example");
  // The empty base is skipped, so three entries give two mirrors in list order. A mirror URL is
  // the base followed by the whole original URL, scheme included.
  sources.mirrorBases = {QStringLiteral("https://one.example/"), QString(), QStringLiteral("https://two.example/")};
  const QString url = QStringLiteral("https://code.example/o/r/releases/download/v1/tool.zip");
  EXPECT_EQ(githubMirrorChain(url, sources),
            QStringList({QStringLiteral("https://one.example/") + url, QStringLiteral("https://two.example/") + url}));
  // This host begins with the same text as the root, so a bare prefix comparison would accept it.
  EXPECT_TRUE(githubMirrorChain(QStringLiteral("https://code.example.evil/o/r"), sources).isEmpty());
  EXPECT_TRUE(githubMirrorChain(QStringLiteral("https://other.example/o/r/tool.zip"), sources).isEmpty());
}

TEST(BinarySourcesResolveTest, YtDlpBuildFollowsTheInstallation) {
  ToolSourceSettings sources;
  sources.codeHostingRoot = QStringLiteral("https://code.example");
  const QString folder = QStringLiteral("https://code.example/yt-dlp/yt-dlp-master-builds/releases/latest/download/");
  struct Case {
    YtDlpBuildChoice choice;
    QString asset;
    bool archive;
    std::optional<QString> bundle;
  };
  // With the first flag true the asset is yt-dlp, whatever the second says. With it false, the
  // second flag picks the zip or the single file. An archive and a bundle executable go together.
  const std::vector<Case> cases = {
      {{true, false}, QStringLiteral("yt-dlp"), false, std::nullopt},
      {{true, true}, QStringLiteral("yt-dlp"), false, std::nullopt},
      {{false, false}, QStringLiteral("yt-dlp_linux.zip"), true, QStringLiteral("yt-dlp_linux")},
      {{false, true}, QStringLiteral("yt-dlp_linux"), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset.toStdString());
    const BinaryInfoResolution resolution = resolveBinaryInfo(BinaryType::ytDlp, sources, c.choice);
    ASSERT_TRUE(resolution.info.has_value());
    const BinaryInfo& info = *resolution.info;
    EXPECT_EQ(info.url, folder + c.asset);
    // A latest build has no digest fixed in advance, so sha256 stays empty and the sums file in
    // the same folder is named, with the asset name to look up in it.
    EXPECT_EQ(info.checksumsUrl, folder + QStringLiteral("SHA2-256SUMS"));
    EXPECT_EQ(info.checksumAssetName, c.asset);
    EXPECT_EQ(info.isArchive, c.archive);
    EXPECT_EQ(info.bundleExecutable, c.bundle);
    EXPECT_EQ(info.version, QStringLiteral("latest"));
    EXPECT_FALSE(info.sha256.has_value());
    EXPECT_TRUE(info.mirrors.isEmpty());
  }
}

TEST(BinarySourcesResolveTest, PinnedReleasesAreAbsoluteLowerCasedAndMirrored) {
  ToolSourceSettings sources;
  sources.codeHostingRoot = QStringLiteral("https://code.example");
  sources.mirrorBases = {QStringLiteral("https://one.example/")};
  const BinaryInfo deno = *resolveBinaryInfo(BinaryType::deno, sources, {}).info;
  EXPECT_TRUE(deno.url.startsWith(QStringLiteral("https://code.example/denoland/")));
  EXPECT_EQ(deno.mirrors, QStringList({QStringLiteral("https://one.example/") + deno.url}));
  EXPECT_EQ(deno.allUrls().size(), 2);

  PinnedToolRelease ffmpeg;
  ffmpeg.version = QStringLiteral("7.1");
  ffmpeg.url = QStringLiteral("https://builds.example/ffmpeg.zip");
  ffmpeg.sha256 = kSumsDigest.toUpper();
  ffmpeg.isArchive = true;
  ffmpeg.ffprobeUrl = QStringLiteral("/o/ffprobe.zip");
  ffmpeg.ffprobeSha256 = kSumsDigest.toUpper();
  sources.ffmpeg = ffmpeg;
  const BinaryInfo info = *resolveBinaryInfo(BinaryType::ffmpeg, sources, {}).info;
  EXPECT_EQ(info.sha256, kSumsDigest);
  EXPECT_EQ(info.ffprobeSha256, kSumsDigest);
  EXPECT_EQ(info.ffprobeUrl, QStringLiteral("https://code.example/o/ffprobe.zip"));
  // A mirror base is configured, but the ffmpeg URL is not under codeHostingRoot. The ffprobe URL
  // is under it, and that adds no mirror here.
  EXPECT_TRUE(info.mirrors.isEmpty());
}

TEST(BinarySourcesResolveTest, ToolsWithoutASourceSayWhy) {
  ToolSourceSettings sources;
  for (const BinaryType type : {BinaryType::ffmpeg, BinaryType::galleryDl}) {
    const BinaryInfoResolution resolution = resolveBinaryInfo(type, sources, {});
    EXPECT_FALSE(resolution.info.has_value());
    EXPECT_EQ(resolution.error,
              QStringLiteral("no release source is configured for %1 on this system. Install its package instead: sudo apt install %2")
                  .arg(binaryDisplayName(type), binaryDebianPackage(type)));
  }
}

TEST(BinarySourcesLoopbackTest, OnlyPlainHttpToLoopbackHosts) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/x", true}, {"http://127.4.5.6/x", true},       {"http://[::1]:99/x", true},
      {"http://LOCALHOST/x", true},      {"https://127.0.0.1/x", false},     {"http://128.0.0.1/x", false},
      {"http://example.com/x", false},   {"http://localhost.evil/x", false}, {"ftp://127.0.0.1/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackHttpUrl(QString::fromLatin1(c.url)), c.loopback) << c.url;
}

}  // namespace
}  // namespace app::core
