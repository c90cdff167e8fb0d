/*
 * Converts download error codes to and from the text "name:detail" in which a failure is stored,
 * and derives retry policy and localization keys from a code. Writing goes through
 * toStoredMessage, which lets DownloadErrorClassifier recognise two kinds of detail and substitute
 * fixed wording for them. Reading goes through fromStoredMessage, which also understands several
 * "vault_" forms. Both directions rest on one name table, and the only state is constant data.
 */
#include "features/downloads/records/download_error_code.h"

#include "core/l10n/localization_layer.h"
#include "features/downloads/records/download_error_classifier.h"

#include <array>

namespace app::downloads {

namespace {

// The position of a name is the numeric value of its enumerator, because name(), values() and
// fromName() cast between the two. Reordering, inserting or removing an entry has to be matched in
// the enum. The names are also what stored messages begin with, so a renamed entry is no longer
// found in text saved earlier.
constexpr std::array<const char*, 28> kNames{
    "networkOffline",     "networkTimeout",     "serverError",          "connectionRefused",
    "sslError",           "videoNotFound",      "extractorOutdated",    "geoRestricted",
    "loginRequired",      "membershipRequired", "ageRestricted",        "formatUnavailable",
    "rateLimited",        "circuitBreakerOpen", "botWall",              "accessDenied",
    "contentUnavailable", "ytdlpBinaryMissing", "binaryNotAvailable",   "ffmpegError",
    "jsRuntimeUnavailable", "potUnavailable",   "browserContextRequired", "cookieDbLocked",
    "diskFull",           "permissionDenied",   "pathNotFound",         "unknown"};

const QLatin1String kVaultDownloadFailed("vault_download_failed:");
const QLatin1String kVaultRetryEngineError("vault_retry_engine_error_");
const QLatin1String kVaultDownloadEngineError("vault_download_engine_error_");
const QLatin1String kVaultPrefix("vault_");

// Step 2 of the stored form: drop every leading "<code name>:" and trim again.
QString stripCodePrefixes(QString text) {
  // Each round removes at least a colon, so the loop ends. " serverError: networkTimeout: HTTP
  // 503" becomes "HTTP 503", while "ERROR: HTTP 503" stays whole because "ERROR" is not a code
  // name.
  text = text.trimmed();
  for (;;) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return text;
    if (!DownloadErrorCodeX::fromName(text.left(colon))) return text;
    text = text.mid(colon + 1).trimmed();
  }
}

}  // namespace

QString name(DownloadErrorCode code) { return QString::fromLatin1(kNames[static_cast<std::size_t>(code)]); }

QString toString(DownloadErrorCode code) { return QStringLiteral("DownloadErrorCode.") + name(code); }

const QList<DownloadErrorCode>& DownloadErrorCodeX::values() {
  static const QList<DownloadErrorCode> all = [] {
    QList<DownloadErrorCode> list;
    for (std::size_t i = 0; i < kNames.size(); ++i) list.append(static_cast<DownloadErrorCode>(i));
    return list;
  }();
  return all;
}

// The match is exact and case-sensitive. An empty optional means "not a code name", which differs
// from the real code unknown.
std::optional<DownloadErrorCode> DownloadErrorCodeX::fromName(const QString& text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == QLatin1String(kNames[i])) return static_cast<DownloadErrorCode>(i);
  }
  return std::nullopt;
}

QString DownloadErrorCodeX::toStoredMessage(DownloadErrorCode code, const QString& detail) {
  // The raw detail is tested before any stripping, and the fixed wording is used only when code
  // and detail agree.
  if (code == DownloadErrorCode::networkTimeout && DownloadErrorClassifier::isStalledTransfer(detail)) {
    return name(code) + QLatin1Char(':') + DownloadErrorClassifier::stalledTransferDetail();
  }
  if (code == DownloadErrorCode::serverError && DownloadErrorClassifier::isEmptyAnswer(detail)) {
    return name(code) + QLatin1Char(':') + DownloadErrorClassifier::emptyAnswerDetail();
  }
  return name(code) + QLatin1Char(':') + stripCodePrefixes(detail);
}

std::optional<DownloadErrorCode> DownloadErrorCodeX::fromStoredMessage(const std::optional<QString>& stored) {
  if (!stored || stored->isEmpty()) return std::nullopt;
  const QString& text = *stored;
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  if (colon >= 0) {
    // A plain code name wins over the vault forms.
    if (const auto code = fromName(text.left(colon))) return code;
    if (text.startsWith(kVaultDownloadFailed)) {
      // In "vault_download_failed:diskFull:No space" the rest is "diskFull:No space", and its part
      // before the next colon gives diskFull.
      const QString rest = text.mid(colon + 1);
      const qsizetype next = rest.indexOf(QLatin1Char(':'));
      return fromName(next < 0 ? rest : rest.left(next)).value_or(DownloadErrorCode::unknown);
    }
  }
  if (text.startsWith(kVaultRetryEngineError)) {
    return fromName(text.mid(kVaultRetryEngineError.size())).value_or(DownloadErrorCode::unknown);
  }
  if (text.startsWith(kVaultDownloadEngineError)) {
    return fromName(text.mid(kVaultDownloadEngineError.size())).value_or(DownloadErrorCode::unknown);
  }
  // This broad prefix must come after the specific ones, or it would turn their codes into
  // unknown. Text of no known form yields nothing, so callers can tell it from a stored unknown.
  if (text.startsWith(kVaultPrefix)) return DownloadErrorCode::unknown;
  return std::nullopt;
}

std::optional<QString> DownloadErrorCodeX::detailFromStoredMessage(const std::optional<QString>& stored) {
  if (!stored || stored->isEmpty()) return std::nullopt;
  const qsizetype colon = stored->indexOf(QLatin1Char(':'));
  if (colon < 0) return *stored;
  // The remainder is not trimmed, and "diskFull:" gives an empty string rather than nothing.
  return stored->mid(colon + 1);
}

QString DownloadErrorCodeX::normalizeStoredMessage(const QString& stored) {
  // The whole stored text is passed as detail, since toStoredMessage strips the leading code
  // itself: "diskFull: No space" becomes "diskFull:No space", and a bare "No space" becomes
  // "unknown:No space".
  return toStoredMessage(fromStoredMessage(stored).value_or(DownloadErrorCode::unknown), stored);
}

bool DownloadErrorCodeX::isRetryable(DownloadErrorCode code) {
  switch (code) {
    case DownloadErrorCode::networkOffline:
    case DownloadErrorCode::networkTimeout:
    case DownloadErrorCode::serverError:
    case DownloadErrorCode::connectionRefused:
    case DownloadErrorCode::sslError:
    case DownloadErrorCode::rateLimited:
    case DownloadErrorCode::circuitBreakerOpen:
    case DownloadErrorCode::botWall:
      return true;
    // A newly added code counts as not retryable until it is listed above.
    default:
      return false;
  }
}

QString DownloadErrorCodeX::localizationName(DownloadErrorCode code) {
  // These two codes borrow the texts of another code, so a key built from their own name is never
  // requested here.
  if (code == DownloadErrorCode::potUnavailable) return name(DownloadErrorCode::jsRuntimeUnavailable);
  if (code == DownloadErrorCode::browserContextRequired) return name(DownloadErrorCode::contentUnavailable);
  return name(code);
}

QString DownloadErrorCodeX::titleKey(DownloadErrorCode code) {
  return QStringLiteral("errorFeedback.title.") + localizationName(code);
}

QString DownloadErrorCodeX::hintKey(DownloadErrorCode code) {
  // Tested before localizationName, which would otherwise lead to the contentUnavailable hint; the
  // title still uses that borrowed name.
  if (code == DownloadErrorCode::browserContextRequired) return QStringLiteral("browser.mediaSniffOpenSpecificVideo");
  return QStringLiteral("errorFeedback.hint.") + localizationName(code);
}

QString DownloadErrorCodeX::title(DownloadErrorCode code) { return l10n::translate(titleKey(code)); }

QString DownloadErrorCodeX::hint(DownloadErrorCode code) { return l10n::translate(hintKey(code)); }

}  // namespace app::downloads
