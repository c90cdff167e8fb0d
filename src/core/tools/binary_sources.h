#pragma once

// Where each tool comes from on this platform: the description of one release download
// (BinaryInfo), the configurable release hosts, the mirror chain and the release checksum
// manifest ("SHA2-256SUMS").
//
// Linux x86-64 sources:
//   yt-dlp   latest master build: the "yt-dlp" zip application when a Python 3 interpreter was
//            found, else the "yt-dlp_linux.zip" one-folder build (unless switched off), else the
//            single "yt-dlp_linux" program; always checked against the release's SHA2-256SUMS.
//   deno     the pinned "x86_64-unknown-linux-gnu" archive.
//   gallery-dl, ffmpeg/ffprobe
//            only when a release source is configured; otherwise the system's packages serve.

#include "core/tools/binary_type.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::core {

struct BinaryInfo {
  BinaryType type = BinaryType::ytDlp;
  QString version;                             // "latest" for yt-dlp
  QString url;                                 // primary download URL
  std::optional<QString> sha256;               // pinned digest, 64 hex digits
  bool isArchive = false;
  std::optional<QString> archiveEntryName;     // program inside the archive; none: the target name
  std::optional<QString> checksumsUrl;         // release checksum manifest
  std::optional<QString> checksumAssetName;    // the download's name in that manifest
  std::optional<QString> ffprobeUrl;           // ffmpeg only: the FFprobe companion archive
  std::optional<QString> ffprobeSha256;        // ffmpeg only: its pinned digest
  QStringList mirrors;                         // tried after `url`, in order
  std::optional<QString> bundleExecutable;     // one-folder build: the program inside the folder
  // A file of its own rather than one of the tools (a speech engine, a model): placed under this
  // name and shown under `displayName`, with none of the tools' companions or start-line patches.
  std::optional<QString> placedName;
  std::optional<QString> displayName;
  bool executable = true;  // false: placed without execute permission

  // `url`, then the mirrors.
  QStringList allUrls() const;

  bool operator==(const BinaryInfo&) const = default;
};

// A pinned release download of one tool, for sources that are settings.
struct PinnedToolRelease {
  QString version;
  QString url;                       // absolute, or a path below the code-hosting root ("/...")
  QString sha256;                    // 64 hex digits
  bool isArchive = false;
  std::optional<QString> archiveEntryName;
  // ffmpeg only: the FFprobe companion.
  std::optional<QString> ffprobeUrl;
  std::optional<QString> ffprobeSha256;

  bool operator==(const PinnedToolRelease&) const = default;
};

// The release hosts and sources. Every host is a setting, so tests point them at loopback servers.
// Plain http is accepted only for loopback hosts.
struct ToolSourceSettings {
  QString codeHostingRoot = QStringLiteral("https://github.com");  // no trailing "/"
  // Prefixes of two proxy mirrors of the code-hosting site, each ending with "/"; a mirror URL is
  // the prefix followed by the whole code-hosting URL. Empty entries are skipped.
  QStringList mirrorBases{QStringLiteral("https://ghfast.top/"), QStringLiteral("https://gh-proxy.com/")};
  // The REST API host that answers the newest yt-dlp release.
  QString releaseApiRoot = QStringLiteral("https://api.github.com");
  // Release of the JavaScript runtime.
  std::optional<PinnedToolRelease> deno = defaultDenoRelease();
  // Releases of gallery-dl and ffmpeg for this platform; none: the system's packages serve.
  std::optional<PinnedToolRelease> galleryDl;
  std::optional<PinnedToolRelease> ffmpeg;

  static PinnedToolRelease defaultDenoRelease();

  bool operator==(const ToolSourceSettings&) const = default;
};

// Facts of the running installation that choose the yt-dlp build.
struct YtDlpBuildChoice {
  bool zipappPythonFound = false;
  bool oneDirOff = false;

  bool operator==(const YtDlpBuildChoice&) const = default;
};

// The description of `type` for this platform, or the reason there is none ("no release source
// is configured for FFmpeg on this system").
struct BinaryInfoResolution {
  std::optional<BinaryInfo> info;
  QString error;
};
BinaryInfoResolution resolveBinaryInfo(BinaryType type, const ToolSourceSettings& sources, const YtDlpBuildChoice& choice);

// Two mirror URLs for a URL of the code-hosting site, none for any other URL.
QStringList githubMirrorChain(const QString& url, const ToolSourceSettings& sources);

// The lower-cased digest listed for `name` in a SHA2-256SUMS text; the first matching line wins.
std::optional<QString> parseChecksums(const QString& text, const QString& name);

// Whether `url` is an http URL of a loopback host (127.0.0.0/8, ::1, "localhost").
bool isLoopbackHttpUrl(const QString& url);

}  // namespace app::core
