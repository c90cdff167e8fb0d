/*
 * Makes the possible results of starting a download and sorts them into started, cancelled or
 * failed, with a text form that lists the fields.
 */
#include "features/download_views/public/options/download_start_result.h"

#include "core/errors/text_form.h"

namespace app::download_views {

DownloadStartResult DownloadStartResult::startedWith(std::optional<qint64> downloadId,
                                                     std::optional<QString> startWarning) {
  // Filled by position: started, startWarning, cancelled, failureMessage, downloadId.
  return DownloadStartResult{true, std::move(startWarning), false, std::nullopt, downloadId};
}

// Returns one shared constant, made on the first call, so the reference stays valid after the
// call.
const DownloadStartResult& DownloadStartResult::startedPlain() {
  static const DownloadStartResult value{true, std::nullopt, false, std::nullopt, std::nullopt};
  return value;
}

const DownloadStartResult& DownloadStartResult::cancelledResult() {
  static const DownloadStartResult value{false, std::nullopt, true, std::nullopt, std::nullopt};
  return value;
}

DownloadStartResult DownloadStartResult::failedWith(std::optional<QString> message) {
  return DownloadStartResult{false, std::nullopt, false, std::move(message), std::nullopt};
}

// `started` wins over everything else. A failure without a readable message counts as cancelled:
// failedWith("  ") trims to empty and gives Outcome::cancelled.
DownloadStartResult::Outcome DownloadStartResult::outcome() const {
  if (started) return Outcome::started;
  if (cancelled || !failureMessage || failureMessage->trimmed().isEmpty()) return Outcome::cancelled;
  return Outcome::failed;
}

QString DownloadStartResult::toString() const {
  return QStringLiteral("DownloadStartResult(started: ") + core::textOf(started) + QStringLiteral(", startWarning: ") +
         core::textOf(startWarning) + QStringLiteral(", cancelled: ") + core::textOf(cancelled) +
         QStringLiteral(", failureMessage: ") + core::textOf(failureMessage) + QStringLiteral(", downloadId: ") +
         core::textOf(downloadId) + QLatin1Char(')');
}

}  // namespace app::download_views
