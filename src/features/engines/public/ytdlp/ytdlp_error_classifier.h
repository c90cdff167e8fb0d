#pragma once

// What went wrong in a yt-dlp run, read from the end of its output. The type says which kind of
// failure it was; the message keeps the tool's own failure line, which is what the user and
// support see; the details carry facts callers decide on ("partial_bytes", ...).

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <optional>

#include "features/downloads/records/download_error_code.h"

namespace app::engines {

enum class YtDlpErrorType {
  notFound,
  geoRestricted,
  loginRequired,
  ageRestricted,
  formatNotAvailable,
  networkError,
  networkOffline,
  rateLimited,
  accessDenied,
  contentUnavailable,
  binaryNotFound,
  binaryUnavailable,
  postProcessingFailed,
  timeout,
  botWall,
  circuitBreakerOpen,
  jsRuntimeUnavailable,
  potUnavailable,
  browserContextRequired,
  diskFull,
  unknown,
};

// "notFound", ...
QString name(YtDlpErrorType type);
// "YtDlpErrorType.notFound", for logs.
QString toString(YtDlpErrorType type);

struct YtDlpException {
  YtDlpErrorType type = YtDlpErrorType::unknown;
  QString message;
  QVariantMap details;

  bool operator==(const YtDlpException&) const = default;

  // The code of the type; for the network and not-found types the message refines it.
  downloads::DownloadErrorCode downloadErrorCode() const;
  // For the type unknown the code of the message's failure line; otherwise downloadErrorCode().
  downloads::DownloadErrorCode effectiveDownloadErrorCode() const;
  // "<code name>:<message>", the form a download row keeps.
  QString storedErrorMessage() const;
};

// Detail keys.
inline constexpr char kYtDlpDetailPartialBytes[] = "partial_bytes";
inline constexpr char kYtDlpDetailLooksLikeHttp403[] = "looks_like_http_403";
inline constexpr char kYtDlpDetailExitCode[] = "exit_code";
inline constexpr char kYtDlpDetailVersion[] = "yt_dlp_version";
inline constexpr char kYtDlpDetailSelectedFormatIdentity[] = "selected_format_identity";
inline constexpr char kYtDlpDetailEngineRevision[] = "engine_revision";

inline constexpr char kYtDlpDetailRetryAfterSeconds[] = "retry_after_seconds";

// An analysis's stdout with the traffic lines of --print-traffic taken out, and the Retry-After
// (whole seconds from `now`) of the last 429 or 5xx answer among them, if it sent one.
struct YtDlpTrafficSplit {
  QString output;
  std::optional<qint64> retryAfterSeconds;
};
YtDlpTrafficSplit splitTraffic(const QString& standardOutput, const QDateTime& now);

// A flag of the details counts only when it is the boolean true, never a truthy text or number.
bool isTrueDetail(const QVariantMap& details, const char* key);

// The line that explains a failure in multi-line tool output: the last "ERROR:" line with its
// prefix removed, else the last non-empty line that is not progress chatter; empty for none.
QString failureLineOf(const QString& output);

// The failure of a finished run from the last lines of its stderr and its exit code. The message
// is the failure line (or a short text naming the exit code when the tool said nothing).
YtDlpException classifyFailure(const QStringList& stderrTail, int exitCode);

}  // namespace app::engines
