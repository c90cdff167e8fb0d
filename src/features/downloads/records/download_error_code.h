#pragma once

// Every download failure is reduced to one code and stored in downloads.error_message as
// "<code name>:<detail>". The code decides what the app offers next and which title and hint the
// failure card shows; the detail keeps the engine's own words.

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

// Stored by name; the names and their order must not change.
enum class DownloadErrorCode {
  networkOffline,
  networkTimeout,
  serverError,
  connectionRefused,
  sslError,
  videoNotFound,
  extractorOutdated,
  geoRestricted,
  loginRequired,
  membershipRequired,
  ageRestricted,
  formatUnavailable,
  rateLimited,
  circuitBreakerOpen,
  botWall,
  accessDenied,
  contentUnavailable,
  ytdlpBinaryMissing,
  binaryNotAvailable,
  ffmpegError,
  jsRuntimeUnavailable,
  potUnavailable,
  browserContextRequired,
  cookieDbLocked,
  diskFull,
  permissionDenied,
  pathNotFound,
  unknown,
};

// The stored name ("networkTimeout").
QString name(DownloadErrorCode code);
// "DownloadErrorCode.networkTimeout", for logs only.
QString toString(DownloadErrorCode code);

// Writing, reading, repairing and describing the stored error text. Pure; nothing throws.
struct DownloadErrorCodeX final {
  DownloadErrorCodeX() = delete;

  // Every code in declaration order.
  static const QList<DownloadErrorCode>& values();
  // The code whose name equals `text` exactly (case-sensitive), or nothing.
  static std::optional<DownloadErrorCode> fromName(const QString& text);

  // "<name>:<detail>", the detail trimmed and stripped of leading "<any code name>:" prefixes so
  // that a detail stored again after an earlier failure does not pile up codes. A stalled
  // transfer stores the app's own words instead of the tool's.
  static QString toStoredMessage(DownloadErrorCode code, const QString& detail);
  // The code a stored text carries (also the three vault forms), or nothing.
  static std::optional<DownloadErrorCode> fromStoredMessage(const std::optional<QString>& stored);
  // Nothing for an absent or empty text; the text after the first ":" when there is one;
  // otherwise the whole text.
  static std::optional<QString> detailFromStoredMessage(const std::optional<QString>& stored);
  // The text in stored form: its own code (unknown when it carries none) and the whole text as
  // the detail, cleaned as toStoredMessage cleans it.
  static QString normalizeStoredMessage(const QString& stored);

  // The transient failures an automatic retry may repeat.
  static bool isRetryable(DownloadErrorCode code);
  // The key segment of the title and hint texts; two codes share another code's texts.
  static QString localizationName(DownloadErrorCode code);
  static QString titleKey(DownloadErrorCode code);
  static QString hintKey(DownloadErrorCode code);
  static QString title(DownloadErrorCode code);
  static QString hint(DownloadErrorCode code);
};

}  // namespace app::downloads
