/*
 * Searches the existing downloads for one that a new link or media key would repeat, and returns
 * that row with a flag saying whether it is unfinished. Failed, cancelled and vault inbox rows
 * don't count as duplicates.
 */
#include "features/intake/public/domain/duplicate_link.h"

#include "core/links/url_normalizer.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/queue/queue_ports.h"

namespace app::intake {

using downloads::DownloadEntity;
using downloads::DownloadStatus;

std::optional<DuplicateDownload> findDuplicateDownload(const QList<DownloadEntity>& rows, const QString& link,
                                                       const std::optional<QString>& mediaKey) {
  const QString wanted = link.isEmpty() ? QString() : core::UrlNormalizer::normalize(link);
  const bool byKey = mediaKey && !mediaKey->isEmpty();
  // A blank link must not be compared, or it could match rows whose own link normalizes to
  // nothing.
  if (wanted.isEmpty() && !byKey) return std::nullopt;
  const auto isOfLink = [&](const DownloadEntity& row) {
    if (!wanted.isEmpty() && (core::UrlNormalizer::normalize(row.url) == wanted ||
                              (!row.sourceUrl.isEmpty() && core::UrlNormalizer::normalize(row.sourceUrl) == wanted))) {
      return true;
    }
    if (!byKey || !row.executionPlanJson) return false;
    // Parsed only after both links have failed to match; an unreadable plan is no match.
    const std::optional<downloads::RetryDownloadPlan> plan = downloads::RetryDownloadPlan::tryFromJsonString(*row.executionPlanJson);
    return plan && plan->mediaKey == mediaKey;
  };
  std::optional<DuplicateDownload> found;
  for (const DownloadEntity& row : rows) {
    if (row.status == DownloadStatus::failed || row.status == DownloadStatus::cancelled) continue;
    if (downloads::looksLikeVaultInboxPath(row.savePath) || !isOfLink(row)) continue;
    const bool unfinished = row.status != DownloadStatus::completed;
    // An unfinished row wins over a completed one; among equals the newest does.
    if (found && found->unfinished && !unfinished) continue;
    // Rows may come in any order: completed 9, unfinished 4, completed 12 leaves 4.
    if (found && found->unfinished == unfinished && row.id < found->row.id) continue;
    found = DuplicateDownload{row, unfinished};
  }
  return found;
}

}  // namespace app::intake
