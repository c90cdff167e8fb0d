/*
 * Turns a download's error code and detail into the title and hint that are shown. A stored text
 * is first split into code and detail, and both then go to the overload that does the choosing.
 * That overload asks for a refined key first and falls back to the code's own texts when there is
 * none.
 */
#include "features/downloads/records/download_failure_text.h"

#include "core/l10n/localization_layer.h"
#include "features/downloads/records/download_error_classifier.h"

namespace app::downloads {

std::optional<QString> DownloadFailureText::refinement(DownloadErrorCode code, const QString& detail) {
  // A page that no extractor reads is not a video that was removed.
  if (code == DownloadErrorCode::videoNotFound && detail.contains(QLatin1String("Unsupported URL"), Qt::CaseInsensitive))
    return QStringLiteral("unsupportedPage");
  if (code == DownloadErrorCode::serverError && DownloadErrorClassifier::isEmptyAnswer(detail)) {
    return QStringLiteral("emptyAnswer");
  }
  const bool network = code == DownloadErrorCode::networkTimeout || code == DownloadErrorCode::connectionRefused;
  // Past this point only the two network codes remain, and an empty detail holds nothing to tell a
  // stall from a drop.
  if (!network || detail.isEmpty()) return std::nullopt;
  if (code == DownloadErrorCode::connectionRefused && DownloadErrorClassifier::isProxyAuthRequired(detail)) {
    return QStringLiteral("proxySignIn");
  }
  if (code == DownloadErrorCode::networkTimeout && DownloadErrorClassifier::isStalledTransfer(detail)) {
    return QStringLiteral("stalled");
  }
  // Tested last and for both network codes, so the narrower sign-in and stall findings win when
  // more than one matches.
  if (DownloadErrorClassifier::isDroppedConnection(detail)) return QStringLiteral("dropped");
  return std::nullopt;
}

DownloadFailureText DownloadFailureText::of(DownloadErrorCode code, const QString& detail) {
  DownloadFailureText text;
  text.code = code;
  if (const std::optional<QString> key = refinement(code, detail)) {
    // The key "stalled" becomes downloads.stalledTitle and downloads.stalledHint, so a new
    // refinement word needs both catalogue entries.
    text.title = l10n::translate(QStringLiteral("downloads.") + *key + QStringLiteral("Title"));
    text.hint = l10n::translate(QStringLiteral("downloads.") + *key + QStringLiteral("Hint"));
  } else {
    text.title = DownloadErrorCodeX::title(code);
    text.hint = DownloadErrorCodeX::hint(code);
  }
  return text;
}

DownloadFailureText DownloadFailureText::of(const std::optional<QString>& storedError) {
  const QString detail = DownloadErrorCodeX::detailFromStoredMessage(storedError).value_or(QString());
  // An absent text ends as unknown with an empty detail, which no refinement matches.
  return of(DownloadErrorCodeX::fromStoredMessage(storedError).value_or(DownloadErrorCode::unknown), detail);
}

}  // namespace app::downloads
