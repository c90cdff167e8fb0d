/*
 * Turns a tool type into the description of its download: URL, expected digest or checksum list,
 * archive layout and mirrors. resolveBinaryInfo builds it for yt-dlp from the build choice and the
 * latest-release folder, and for the other tools from the pinned releases in the settings; the
 * result carries either the info or an error text. parseChecksums finds one file's digest in the
 * text of a checksum list. The functions only work on the values passed in and make no network
 * request.
 */
#include "core/tools/binary_sources.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

namespace app::core {

namespace {

const QString& ytDlpReleasePath() {
  static const QString path = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download");
  return path;
}

// A source URL may be written as a path below the code-hosting root.
QString absoluteSourceUrl(const QString& url, const ToolSourceSettings& sources) {
  if (url.startsWith(u'/')) return sources.codeHostingRoot + url;
  return url;
}

BinaryInfo pinnedInfo(BinaryType type, const PinnedToolRelease& release, const ToolSourceSettings& sources) {
  BinaryInfo info;
  info.type = type;
  info.version = release.version;
  info.url = absoluteSourceUrl(release.url, sources);
  info.sha256 = release.sha256.toLower();
  info.isArchive = release.isArchive;
  info.archiveEntryName = release.archiveEntryName;
  if (release.ffprobeUrl) info.ffprobeUrl = absoluteSourceUrl(*release.ffprobeUrl, sources);
  if (release.ffprobeSha256) info.ffprobeSha256 = release.ffprobeSha256->toLower();
  // Must come after info.url is made absolute: a bare path such as "/a/b.zip" would fail the
  // chain's test for the hosting root and get no mirrors.
  info.mirrors = githubMirrorChain(info.url, sources);
  return info;
}

}  // namespace

QStringList BinaryInfo::allUrls() const {
  QStringList urls{url};
  urls += mirrors;
  return urls;
}

PinnedToolRelease ToolSourceSettings::defaultDenoRelease() {
  PinnedToolRelease release;
  // Version, URL and digest describe one build and must change together. The leading slash makes
  // pinnedInfo put codeHostingRoot in front.
  release.version = QStringLiteral("2.9.1");
  release.url = QStringLiteral("/denoland/deno/releases/download/v2.9.1/deno-x86_64-unknown-linux-gnu.zip");
  release.sha256 = QStringLiteral("710c54d63477d1100844ef4818f19507ce0dbf40510903b1d883f19e394446a2");
  release.isArchive = true;
  release.archiveEntryName = QStringLiteral("deno");
  return release;
}

BinaryInfoResolution resolveBinaryInfo(BinaryType type, const ToolSourceSettings& sources, const YtDlpBuildChoice& choice) {
  BinaryInfoResolution resolution;
  switch (type) {
    case BinaryType::ytDlp: {
      BinaryInfo info;
      info.type = type;
      info.version = QStringLiteral("latest");
      QString asset;
      // A found Python wins whatever oneDirOff says; the switch only decides between the zipped
      // folder and the single executable when there is none.
      if (choice.zipappPythonFound) {
        asset = QStringLiteral("yt-dlp");
      } else if (!choice.oneDirOff) {
        asset = QStringLiteral("yt-dlp_linux.zip");
        info.isArchive = true;
        info.bundleExecutable = QStringLiteral("yt-dlp_linux");
      } else {
        asset = QStringLiteral("yt-dlp_linux");
      }
      const QString folder = sources.codeHostingRoot + ytDlpReleasePath();
      info.url = folder + u'/' + asset;
      // The latest release moves, so no fixed sha256 is set here; the list and the asset's name in
      // it are given instead.
      info.checksumsUrl = folder + QStringLiteral("/SHA2-256SUMS");
      info.checksumAssetName = asset;
      resolution.info = info;
      return resolution;
    }
    case BinaryType::ffmpeg:
    case BinaryType::galleryDl:
    case BinaryType::deno: {
      const std::optional<PinnedToolRelease>& release =
          type == BinaryType::ffmpeg ? sources.ffmpeg : type == BinaryType::galleryDl ? sources.galleryDl : sources.deno;
      // An absent release and one with an empty URL are treated alike, as not configured.
      if (!release || release->url.isEmpty()) {
        resolution.error = QStringLiteral("no release source is configured for ") + binaryDisplayName(type) +
                           QStringLiteral(" on this system. Install its package instead: sudo apt install ") +
                           binaryDebianPackage(type);
        return resolution;
      }
      resolution.info = pinnedInfo(type, *release, sources);
      return resolution;
    }
  }
  resolution.error = QStringLiteral("unknown tool");
  return resolution;
}

QStringList githubMirrorChain(const QString& url, const ToolSourceSettings& sources) {
  QStringList chain;
  // The added slash makes the root match as a whole: with root "R", "R/x" passes but "Rx/y" does
  // not.
  if (sources.codeHostingRoot.isEmpty() || !url.startsWith(sources.codeHostingRoot + u'/')) return chain;
  for (const QString& base : sources.mirrorBases) {
    // The whole URL is appended, so base "M/" and "R/x" give "M/R/x"; a base has to bring its own
    // separator.
    if (!base.isEmpty()) chain.append(base + url);
  }
  return chain;
}

std::optional<QString> parseChecksums(const QString& text, const QString& name) {
  static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|\\r|\\n"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  static const QRegularExpression digestPattern(QStringLiteral("^[0-9a-f]{64}$"));
  for (const QString& raw : text.split(lineBreaks)) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
    if (fields.size() < 2) continue;
    const QString digest = fields.takeFirst().toLower();
    // Lines that don't begin with 64 hex digits are skipped, not treated as an error, so headings
    // and other digest lengths do no harm.
    if (!digestPattern.match(digest).hasMatch()) continue;
    QString file = fields.join(u' ');
    // A star before the name is the binary-mode mark of sha256sum: "<digest> *yt-dlp" matches
    // "yt-dlp". The first matching line wins.
    if (file.startsWith(u'*')) file.remove(0, 1);
    if (file == name) return digest;
  }
  return std::nullopt;
}

bool isLoopbackHttpUrl(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid() || parsed.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) != 0) return false;
  const QString host = parsed.host();
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  // No name is looked up: a host that is not an IP literal leaves the address null and yields
  // false.
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace app::core
