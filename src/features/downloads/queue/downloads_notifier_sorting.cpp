// The sorting rules after a download completes: the first matching rule moves or renames the
// file, and the new place is stored; a place that cannot be stored puts the file back.

#include "features/downloads/queue/downloads_notifier.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/domain/services/sorting_rule_service.h"
#include "features/downloads/queue/sorting_rules_notifier.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace app::downloads {

// Moves a finished download by the first matching sorting rule and returns either the record it
// was given or a copy with the new name and folder. The rules are awaited first, then the service
// applies the match, then the repository stores the place. If storing fails, the service is asked
// to move the file back. Failures in these steps are logged rather than thrown to the caller.
QCoro::Task<DownloadEntity> DownloadsNotifier::applyPostCompletionRules(DownloadEntity download) {
  const std::shared_ptr<SortingRulesNotifier> rules = deps_.sortingRules;
  if (!rules) co_return download;
  try {
    const bool loaded = co_await rules->loadFuture();
    if (!loaded) {
      core::appLogger.warning(QStringLiteral("Skipping post-completion sorting because rules failed to load: "),
                              rules->loadError());
      co_return download;
    }
    // The notifier may have been disposed while the load was suspended, so this is asked again
    // before its members are used.
    if (disposed_) co_return download;
    if (!sortingRuleService_) sortingRuleService_ = std::make_shared<SortingRuleService>(deps_.publishSortedFile);
    // This local copy keeps the service alive across the awaits below, whatever happens to the
    // member.
    const std::shared_ptr<SortingRuleService> service = sortingRuleService_;
    const std::optional<SortingRule> rule = service->findMatchingRule(download, rules->state());
    if (!rule) co_return download;

    const QString oldPath = QDir(download.savePath).filePath(download.filename);
    const QString newPath = co_await service->applyRule(download, *rule);
    // An unchanged path means nothing moved, so the repository is left alone.
    if (disposed_ || newPath == oldPath) co_return download;

    const QFileInfo placed(newPath);
    DownloadEntity moved = download;
    // For "/v/Music/b.mp4" the name becomes "b.mp4" and the folder "/v/Music".
    moved.filename = placed.fileName();
    moved.savePath = placed.path();
    core::Result<void> stored = co_await deps_.repository->updateLocation(download.id, moved.filename, moved.savePath);
    if (stored.isFailure() && !stored.exceptionOrNull()) {
      stored = core::Result<void>::failure(
          core::AppException::storage(l10n::AppLocalizations::downloadsLocationUpdateFailed()));
    }
    if (stored.isSuccess()) co_return moved;

    core::appLogger.error(QStringLiteral("DB updateLocation after sorting failed; restoring the file"),
                          stored.exceptionOrNull());
    const core::Result<QString> restored = co_await service->restoreFile(newPath, oldPath);
    if (restored.isSuccess()) co_return download;
    core::appLogger.error(QStringLiteral("Post-completion sorting rollback failed"), restored.exceptionOrNull());
    if (!disposed_) publishCommandError(l10n::AppLocalizations::downloadsMoveNotRecorded());
    // The file could not be put back, so the caller gets its new place although the repository did
    // not record it.
    co_return moved;
  } catch (...) {
    core::appLogger.error(QStringLiteral("Unexpected post-completion sorting failure"), core::exceptionFromCurrent());
    co_return download;
  }
}

}  // namespace app::downloads
