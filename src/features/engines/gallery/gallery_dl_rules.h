#pragma once

// The pure rules of the gallery engine: the keys of a run, gallery-dl's command line, the proxy
// configuration and the redaction of its credentials, the classification of gallery-dl's error
// text, the cookie header built from a Netscape cookie jar, and the ffmpeg arguments of an audio
// extraction. Nothing here touches a process; the cookie jar is the only file read.

#include "core/errors/result.h"
#include "features/engines/public/gallery/gallery_dl_events.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

namespace app::engines::gallery {

// Work folders inside the download folder and the private proxy folder; the stale sweeps of the
// file layer know the same names.
inline constexpr char kCliStagingPrefix[] = ".pelmor-gdl-";
inline constexpr char kDirectWorkspacePrefix[] = ".pelmor-gallery-direct-";
inline constexpr char kProxyFolderPrefix[] = ".pelmor-gallery-proxy-";
inline constexpr char kProxyFileName[] = "proxy.json";
inline constexpr char kInvalidProxyUrl[] = "invalid_proxy_url";
inline constexpr char kBrowserUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/136.0.0.0 "
    "Safari/537.36";

// ---- keys ----
// URL, NUL, output name, NUL, range ("" when none).
QString processKey(const QString& outputFilename, const std::optional<QString>& range, const QString& url);
// Whether a transfer key belongs to a process key (equal, or the key followed by NUL).
bool belongsToProcessKey(const QString& transferKey, const QString& processKey);
// ".pelmor-gdl-" and the first 12 hex digits of SHA-256 of the process key.
QString cliStagingName(const QString& processKey);
// Process key, NUL, normalised folder, NUL, normalised audio format.
QString recoveryKey(const QString& processKey, const QString& outputDir, const std::optional<QString>& audioFormat);

// ---- command line ----
// "--cookies <file>", else "--cookies-from-browser <name>", else nothing (trimmed values).
QStringList cookieArguments(const std::optional<QString>& cookiesFile, const std::optional<QString>& cookiesFromBrowser);
// The compact JSON of the proxy configuration; none without a proxy; FormatException
// "invalid_proxy_url" for a proxy that fails the proxy check.
core::Result<std::optional<QByteArray>> proxyConfigContents(const std::optional<QString>& proxyUrl);
// `text` with the proxy's user information shown as "***@"; unchanged for an invalid proxy or one
// without user information.
QString redactProxyCredentials(const QString& text, const std::optional<QString>& proxyUrl);
// Only http(s) links with a host ever reach gallery-dl, and always after "--".
bool isFetchableUrl(const QString& url);
bool isTikTokUrl(const QString& url);

struct CommandInputs {
  QString stagingFolder;
  std::optional<QString> configPath;
  QString outputFilename;
  std::optional<QString> range;
  int expectedItemCount = 1;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  bool imageOnly = false;
  bool videoOnly = false;
  std::optional<qint64> speedLimitBytes;
  QString url;
};
// The download arguments after the executable, the URL last behind "--".
QStringList downloadArguments(const CommandInputs& inputs);

// "browser-items:" positions: null without the prefix; empty when the range or the count is invalid.
std::optional<QList<int>> parseBrowserBatchRange(const std::optional<QString>& range, int expectedItemCount);
// Lower-cased without its first "."; "bin" unless 1 to 8 letters and digits.
QString safeExtension(const QString& text);

// ---- errors ----
// At most `max` characters, cut at a code point boundary with "..." (which counts).
QString truncateText(const QString& text, int max);
GalleryDlException parseError(const QString& standardError, bool tiktokPhotoWithoutCookies = false);
// The one-line summary of a failed download's error text; none for an empty text.
std::optional<QString> extractErrorMessage(const QString& standardError);
// The hint a line of standard error gives, if any.
std::optional<QString> standardErrorHint(const QString& line);

// ---- cookie jar ----
inline constexpr char kInvalidCookieJar[] = "Invalid cookie jar";
// The Cookie header of `url` from a Netscape jar; none without a jar or an applying cookie. A jar
// that breaks any rule fails whole with "Invalid cookie jar" (a DownloadException).
core::Result<std::optional<QString>> cookieHeaderFor(const QUrl& url, const std::optional<QString>& cookieJarPath,
                                                     qint64 nowSeconds);

// ---- audio ----
QStringList audioExtractionArguments(std::optional<int> bitrateKbps, const QString& format, const QString& inputPath,
                                     const QString& outputPath);

}  // namespace app::engines::gallery
