#pragma once

// Turns a download or analysis request into yt-dlp's argument list. Only options the installed
// yt-dlp lists are passed (an unknown option makes it refuse the whole run); the proxy travels in
// the child's environment when it carries credentials, cookie text in a private file. The result
// is an argument list, never a shell string.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "core/tools/ytdlp_capabilities.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"

namespace app::core {
class CancellationSignal;
}  // namespace app::core

namespace app::engines {

// A file the launcher writes (owner-only) before the run and removes after it.
struct YtDlpPrivateFile {
  QString path;
  QByteArray content;

  bool operator==(const YtDlpPrivateFile&) const = default;
};

struct YtDlpCommand {
  // Arguments after the program name; the URL is last, after "--".
  QStringList arguments;
  // Variables to add to the child's environment (proxy with credentials).
  QMap<QString, QString> environment;
  // The folder yt-dlp writes into (empty for an analysis).
  QString workspace;
  QList<YtDlpPrivateFile> privateFiles;

  bool operator==(const YtDlpCommand&) const = default;
};

struct YtDlpAnalysisRequest {
  QString url;
  // Playlists as a flat list of entries, not analysed one by one.
  bool flatPlaylist = false;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  std::optional<QString> proxyUrl;
  bool geoBypass = false;
  std::optional<QString> geoBypassCountry;
  // A player-client choice ("mweb,web"); passed as extractor arguments for YouTube only.
  std::optional<QString> extractorClient;
  std::optional<qint64> socketTimeout;  // seconds
  QList<QPair<QString, QString>> httpHeaders;
  // Request headers kept to one origin or URL: the analysis then goes through a loopback relay
  // (see YtDlpDownloadRequest).
  QMap<QString, QList<QPair<QString, QString>>> requestHeaderScopes;
  // Completed: the run stops (its process group ends) and the analysis fails at once.
  std::shared_ptr<const core::CancellationSignal> stop;

  bool operator==(const YtDlpAnalysisRequest&) const = default;
};

// The progress template the native progress parser reads (one machine-readable line per update).
QString ytdlpProgressTemplate();

// Files written for a run inside its workspace: the cookie text and a resolved info JSON.
inline constexpr char kYtDlpRunCookiesFileName[] = ".run-cookies.txt";
inline constexpr char kYtDlpResolvedInfoFileName[] = ".resolved-info.json";
// The URL of a relayed run, read by yt-dlp from this file (see moveUrlToPrivateFile).
inline constexpr char kYtDlpRunUrlFileName[] = ".run-url.txt";
// The media's description a run of the link alone prints before it transfers.
inline constexpr char kYtDlpRunDescriptionFileName[] = ".run-description.json";

// Whether the run prints that description: it has a gate, reads the link itself (no resolved info
// JSON) and the installed yt-dlp can print to a file.
bool ytdlpRunPrintsDescription(const YtDlpDownloadRequest& request, const core::YtDlpCapabilities& capabilities);

// The download command for `request`, writing into `workspaceDir`. `ffmpegPath` is the resolved
// ffmpeg (without it yt-dlp looks for one on PATH). The URL comes last after "--", or is replaced
// by "--load-info-json" when the request carries a resolved info JSON.
YtDlpCommand buildDownloadCommand(const YtDlpDownloadRequest& request, const core::YtDlpCapabilities& capabilities,
                                  const QString& workspaceDir, const std::optional<QString>& ffmpegPath = std::nullopt);

// A selection-only run over the request's resolved info JSON (no transfer, no network): prints
// the ids of the formats yt-dlp would download for the request's format and sort, "<video>+<audio>"
// for a pair. None when the run needs no selection ahead (no info JSON, nothing to transfer) or
// the installed yt-dlp cannot print.
std::optional<YtDlpCommand> buildFormatSelectionCommand(const YtDlpDownloadRequest& request,
                                                        const core::YtDlpCapabilities& capabilities,
                                                        const QString& workspaceDir);
// Whether yt-dlp could pick two formats to join from an info JSON: at least two formats that are
// not protected, one of them without video or without audio, and not a live stream.
bool ytdlpInfoMayJoinFormats(const QByteArray& infoJson);
// The format ids of a selection run's output ("137+140" gives both); fewer than two means the run
// downloads one format and nothing is joined.
QStringList ytdlpSelectedFormatIds(const QString& output);
// The pair a format request already names exactly ("137+140"), when each id is a format of the
// info JSON that is not protected: yt-dlp's selection would answer the same, so it is not asked.
// So does "<video>+bestaudio/<video>" where the info JSON lists exactly one format without video
// and not without audio (not perhaps protected) and the video is one listed format with a picture.
// Empty for anything else (selector words, filters, alternatives, an unknown or protected id).
QStringList ytdlpExactFormatIds(const QByteArray& infoJson, const QString& format);

// Moves the URL after "--" into an owner-only file at `path`, which yt-dlp reads as its batch file:
// a relay URL carries the relay's secret, and every local user can read a command line. A command
// without a URL (one that loads an info JSON) is left as it is.
void moveUrlToPrivateFile(YtDlpCommand& command, const QString& path);

// "-J" analysis: one JSON document on stdout (flat entries for a playlist when asked).
YtDlpCommand buildAnalysisCommand(const YtDlpAnalysisRequest& request, const core::YtDlpCapabilities& capabilities);

// Whether the run's HTTP chunk size applies to the link: plain HTTP(S) transfers, not other
// schemes nor HLS manifests (their segments are fetched whole).
bool usesHttpChunking(const QString& url);

// Header names that must never appear on a command line.
bool isSensitiveHeaderName(const QString& name);

}  // namespace app::engines
