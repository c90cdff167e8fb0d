/*
 * Gives the repository's parts one shared answer on which statuses and error codes belong
 * together, and builds the texts stored on failed rows. The groups are function-local statics
 * handed out by reference, so each is built on first use and stays valid afterwards. The gallery
 * builders parse the text they wrote earlier, so a row's stored error message is both their output
 * and their next input.
 */
#include "features/downloads/data/download_rules.h"

#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

namespace app::downloads::download_rules {

namespace {

constexpr QLatin1String kUserPlaylistPrefix{"user_"};
// Both markers are written into stored messages and searched for again on the next failure. If
// their wording changes, messages already saved are no longer split, and the whole old text counts
// as the first cause.
constexpr QLatin1String kGalleryOriginalMarker{"Original gallery failure: "};
constexpr QLatin1String kGalleryLatestMarker{"; latest retry failure: "};

}  // namespace

// ---- status groups ----

const QList<DownloadStatus>& startableStatuses() {
  static const QList<DownloadStatus> group{DownloadStatus::pending, DownloadStatus::queued, DownloadStatus::downloading,
                                           DownloadStatus::paused, DownloadStatus::waitingForNetwork};
  return group;
}

// The startable group plus the four conversion steps: a conversion can be cancelled but not
// started. It shares no status with terminalStatuses().
const QList<DownloadStatus>& cancellableStatuses() {
  static const QList<DownloadStatus> group{
      DownloadStatus::pending,        DownloadStatus::queued,  DownloadStatus::downloading,
      DownloadStatus::postProcessing, DownloadStatus::merging, DownloadStatus::remuxing,
      DownloadStatus::converting,     DownloadStatus::paused,  DownloadStatus::waitingForNetwork};
  return group;
}

const QList<DownloadStatus>& engineActiveStatuses() {
  static const QList<DownloadStatus> group{DownloadStatus::downloading, DownloadStatus::postProcessing,
                                           DownloadStatus::merging,     DownloadStatus::remuxing,
                                           DownloadStatus::converting,  DownloadStatus::paused};
  return group;
}

const QList<DownloadStatus>& conversionStatuses() {
  static const QList<DownloadStatus> group{DownloadStatus::postProcessing, DownloadStatus::merging,
                                           DownloadStatus::remuxing, DownloadStatus::converting};
  return group;
}

const QList<DownloadStatus>& terminalStatuses() {
  static const QList<DownloadStatus> group{DownloadStatus::completed, DownloadStatus::failed,
                                           DownloadStatus::cancelled};
  return group;
}

const QList<DownloadErrorCode>& networkFailureCodes() {
  static const QList<DownloadErrorCode> codes{DownloadErrorCode::networkOffline, DownloadErrorCode::networkTimeout,
                                              DownloadErrorCode::connectionRefused};
  return codes;
}

// ---- checks and message builders ----

bool isOneShotPostMethod(const QString& downloadMethod) {
  return isOneShotPost(downloadEngineOf(downloadMethod));
}

// Matches a piece of the text in any letter case, so a prefix around the phrase does no harm.
// Empty text gives false.
bool isMissingNativeTransferError(const QString& errorText) {
  return errorText.toLower().contains(QLatin1String("download not found"));
}

// With no stored message the latest text is returned alone, without markers, and becomes the first
// cause next time. Stored "http_error: 403" with latest "timeout" gives "Original gallery failure:
// 403; latest retry failure: timeout".
QString galleryFailureMessage(const std::optional<QString>& storedMessage, const QString& latestText) {
  if (!storedMessage || storedMessage->trimmed().isEmpty()) return latestText;
  const QString stored = storedMessage->trimmed();
  QString original;
  const qsizetype marker = stored.indexOf(kGalleryOriginalMarker);
  if (marker >= 0) {
    original = stored.mid(marker + kGalleryOriginalMarker.size());
    const qsizetype latest = original.indexOf(kGalleryLatestMarker);
    // Cuts off the previous retry's cause, so the message does not grow with each retry: after
    // "403" and "timeout", a new "offline" gives 403 as original and offline as latest.
    if (latest >= 0) original.truncate(latest);
  } else {
    // Only letters and underscores before the first colon count as a code: "http_error: 403" loses
    // its prefix, while "E404: gone" stays whole because of the digits.
    static const QRegularExpression codePrefix(QStringLiteral("^[a-zA-Z_]+:"));
    original = QString(stored).remove(codePrefix).trimmed();
  }
  return kGalleryOriginalMarker + original + kGalleryLatestMarker + latestText;
}

QString galleryReplayUnavailableMessage(const std::optional<QString>& storedMessage) {
  return galleryFailureMessage(
      storedMessage,
      QStringLiteral("This older gallery download has no saved retry data. Start it again from the source."));
}

// The row's own error says more than the general sentence, so that sentence is used only when the
// stored text is null or blank.
QString retryBudgetExhaustedMessage(const std::optional<QString>& storedMessage) {
  const QString trimmed = storedMessage.value_or(QString()).trimmed();
  return trimmed.isEmpty() ? QStringLiteral("Maximum retry attempts reached") : trimmed;
}

QString newUserPlaylistId() {
  return kUserPlaylistPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

}  // namespace app::downloads::download_rules
