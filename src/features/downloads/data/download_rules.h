#pragma once

// Status groups, checks and message builders that the download repository's parts share: which
// statuses a start, a cancel or start-up recovery acts on, which failures are the network's, and
// the texts a gallery or an exhausted retry budget leaves on the row.

#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace app::downloads {

enum class DownloadStatus : std::uint8_t;
enum class DownloadErrorCode;

namespace download_rules {

// ---- status groups, always passed in this order ----
const QList<DownloadStatus>& startableStatuses();
const QList<DownloadStatus>& cancellableStatuses();
const QList<DownloadStatus>& engineActiveStatuses();
const QList<DownloadStatus>& conversionStatuses();
const QList<DownloadStatus>& terminalStatuses();
const QList<DownloadErrorCode>& networkFailureCodes();

// ---- checks and message builders ----
// "native_post_once" or "ytdlp_post_once": never paused, resumed or replayed.
bool isOneShotPostMethod(const QString& downloadMethod);
// The native core no longer knows the transfer.
bool isMissingNativeTransferError(const QString& errorText);
// Keeps the first cause of a gallery failure and only the latest retry's cause.
QString galleryFailureMessage(const std::optional<QString>& storedMessage, const QString& latestText);
QString galleryReplayUnavailableMessage(const std::optional<QString>& storedMessage);
QString retryBudgetExhaustedMessage(const std::optional<QString>& storedMessage);
// "user_" and a random version-4 UUID.
QString newUserPlaylistId();

}  // namespace download_rules

}  // namespace app::downloads
