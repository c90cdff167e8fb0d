/*
 * Carries a popup request towards the main window and condenses the fate of its downloads into one
 * popup result. In the tracker, begin opens an operation, registerDownload and startFailed fill
 * it, seal says that nothing more will come, and update compares it with the download list. An
 * operation is removed by the update that finds it sealed with all rows terminal, so it gives at
 * most one result. Calls naming an unknown operation do nothing, except registerDownload, which
 * creates it. Admission is separate: run waits on a one-shot that complete answers.
 */
#include "features/capture/domain/capture_requests.h"

#include "core/links/validators.h"
#include "core/platform/platform_detector.h"
#include "core/process/one_shot.h"
#include "features/clipboard/public/url_pattern_service.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <utility>

namespace app::capture {

CaptureDownloadRequest CaptureDownloadRequest::withPresetSnapshot(CapturePresetSnapshot snapshot) const {
  CaptureDownloadRequest copy = *this;
  if (!copy.presetSnapshot) copy.presetSnapshot = std::move(snapshot);
  return copy;
}

// Of the preview only the raw URL goes along; presetKey and requestedAt stay behind.
work::CaptureDownloadRequest CaptureDownloadRequest::toShellRequest() const {
  work::CaptureDownloadRequest request;
  request.operationId = operationId;
  request.sourceUrl = preview.rawUrl;
  request.directDownload = directDownload;
  request.presetSnapshot = presetSnapshot;
  return request;
}

// All three checks look at the same normalized link and must agree, so a playlist on another
// platform gives false.
bool opensPlaylistPickerFromCapture(const QString& url) {
  const QString link = core::Validators::normalizeDownloadableInput(url);
  return clipboard::UrlPatternService().classify(link).urlType == downloads::UrlType::playlist &&
         intake::UrlClassifierService::instance().classify(link) == intake::SmartInputType::playlist &&
         core::PlatformDetector::detectPlatform(link) == core::VideoPlatform::youtube;
}

CaptureAdmission::CaptureAdmission() : answer_(std::make_shared<core::OneShot<bool>>()) {}
CaptureAdmission::~CaptureAdmission() = default;

void CaptureAdmission::complete(bool admitted) { answer_->complete(admitted); }
bool CaptureAdmission::isCompleted() const { return answer_->isCompleted(); }

QCoro::Task<bool> CaptureAdmission::run(std::function<QCoro::Task<void>(std::function<void()> admit)> step) {
  // The coroutine keeps its own reference to the one-shot, so it can go on waiting if the
  // CaptureAdmission is destroyed while step is suspended.
  const std::shared_ptr<core::OneShot<bool>> answer = answer_;
  // Shared with the admit callback, which step may hold on to after this coroutine has ended.
  auto admitted = std::make_shared<bool>(false);
  try {
    co_await step([admitted] { *admitted = true; });
  } catch (...) {
    answer->complete(false);
    throw;
  }
  // The flag is read once, after step has returned, so a later admit no longer counts. If
  // complete() was called before this point, its answer stands.
  if (!*admitted) answer->complete(false);
  co_return co_await answer->wait();
}

struct CaptureOperationTracker::Row {
  qint64 downloadId = 0;
  // The last copy seen, kept so that a result can still be built after the entry has left the
  // list.
  std::optional<downloads::DownloadEntity> download;
  // Tells a download that vanished from one the list has yet to show.
  bool seen = false;
  // Worked out again whenever the download is found, so a failed one that is retried opens again
  // while its operation is tracked.
  bool terminal = false;
  // Gone from the list before it ended; reported like a cancelled download.
  bool missing = false;
};

struct CaptureOperationTracker::Operation {
  QString key;
  std::optional<QString> rawUrl;
  std::vector<Row> rows;
  // While false, more downloads may still be registered, and update gives no result even if the
  // present rows are all terminal.
  bool sealed = false;
  bool suppressResult = false;
  // Downloads that never started and so have no row.
  int startFailures = 0;
  QDateTime createdAt;
};

CaptureOperationTracker::CaptureOperationTracker(Clock clock) : clock_(std::move(clock)) {}
CaptureOperationTracker::~CaptureOperationTracker() = default;

QDateTime CaptureOperationTracker::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

bool CaptureOperationTracker::holds(const QString& operationKey) const {
  return std::any_of(operations_.begin(), operations_.end(), [&](const auto& op) { return op->key == operationKey; });
}

CaptureOperationTracker::Operation* CaptureOperationTracker::find(const QString& key) {
  for (const auto& operation : operations_) {
    if (operation->key == key) return operation.get();
  }
  return nullptr;
}

// Replaces an operation with the same key, which keeps keys unique. The returned reference
// outlasts the prune() call, because the newest operation is spared and the vector moves only the
// owning pointers.
CaptureOperationTracker::Operation& CaptureOperationTracker::insert(const QString& key, Operation operation) {
  operations_.erase(std::remove_if(operations_.begin(), operations_.end(), [&](const auto& op) { return op->key == key; }),
                    operations_.end());
  operation.key = key;
  operation.createdAt = now();
  operations_.push_back(std::make_unique<Operation>(std::move(operation)));
  Operation& added = *operations_.back();
  prune();
  return added;
}

// Drops by age first, then by count from the front, where the earliest insertions are: a 65th
// operation pushes out the first.
void CaptureOperationTracker::prune() {
  const QDateTime limit = now().addSecs(-std::chrono::duration_cast<std::chrono::seconds>(kMaxAge).count());
  // The newest operation is never the one dropped for age or count.
  const Operation* newest = operations_.empty() ? nullptr : operations_.back().get();
  operations_.erase(std::remove_if(operations_.begin(), operations_.end(),
                                   [&](const auto& op) { return op.get() != newest && op->createdAt < limit; }),
                    operations_.end());
  while (static_cast<int>(operations_.size()) > kLimit) operations_.erase(operations_.begin());
}

// The operation starts unsealed and needs a later seal() to finish. Reusing an id discards the
// rows gathered under it.
void CaptureOperationTracker::begin(const std::optional<QString>& operationId, const std::optional<QString>& rawUrl) {
  if (!operationId) return;
  Operation operation;
  operation.rawUrl = rawUrl;
  insert(*operationId, std::move(operation));
}

void CaptureOperationTracker::registerDownload(qint64 downloadId, const std::optional<QString>& operationId,
                                               const std::optional<QString>& rawUrl, bool suppressResult) {
  // Without an operation id the download forms its own operation, for example "download:42" for id
  // 42.
  const QString key = operationId ? *operationId : QStringLiteral("download:%1").arg(downloadId);
  Operation* operation = find(key);
  if (!operation) {
    Operation created;
    created.rawUrl = rawUrl;
    // Created here rather than by begin(), it starts out sealed and can finish without a seal()
    // call.
    created.sealed = true;
    operation = &insert(key, std::move(created));
  }
  // A later registration without the flag does not bring the result back.
  if (suppressResult) operation->suppressResult = true;
  // Registering an id twice keeps one row, otherwise the total shown to the user would be too
  // high.
  const bool known = std::any_of(operation->rows.begin(), operation->rows.end(),
                                 [&](const Row& row) { return row.downloadId == downloadId; });
  if (!known) operation->rows.push_back(Row{downloadId, std::nullopt, false, false, false});
}

void CaptureOperationTracker::seal(const QString& operationId) {
  if (Operation* operation = find(operationId)) operation->sealed = true;
}

void CaptureOperationTracker::startFailed(const QString& operationId) {
  if (Operation* operation = find(operationId)) ++operation->startFailures;
}

QList<PopupActionResult> CaptureOperationTracker::update(const QList<downloads::DownloadEntity>& previous,
                                                         const QList<downloads::DownloadEntity>& current,
                                                         const QString& cancelledMessage,
                                                         const QString& startFailedMessage,
                                                         const RecoveryPending& isAwaitingRecovery) {
  prune();
  QHash<qint64, const downloads::DownloadEntity*> byId;
  for (const downloads::DownloadEntity& download : current) byId.insert(download.id, &download);
  QSet<qint64> previousIds;
  for (const downloads::DownloadEntity& download : previous) previousIds.insert(download.id);

  QList<PopupActionResult> results;
  std::vector<QString> finished;
  for (const auto& operationPtr : operations_) {
    Operation& operation = *operationPtr;
    for (Row& row : operation.rows) {
      const downloads::DownloadEntity* now = byId.value(row.downloadId, nullptr);
      if (!now) {
        // A download that had already ended keeps its last status, so a completed one removed from
        // the list still counts as completed.
        if (row.terminal) continue;
        // Never seen and not in the previous list either: the entry has not arrived yet, so the
        // operation keeps waiting.
        if (!row.seen && !previousIds.contains(row.downloadId)) continue;
        row.terminal = true;
        row.missing = true;
        continue;
      }
      row.seen = true;
      row.missing = false;
      row.download = *now;
      const downloads::DownloadStatus status = now->status;
      // A failure is final unless the callback says that recovery is pending. With no callback,
      // failures are final at once.
      row.terminal = status == downloads::DownloadStatus::completed || status == downloads::DownloadStatus::cancelled ||
                     (status == downloads::DownloadStatus::failed && !(isAwaitingRecovery && isAwaitingRecovery(*now)));
    }
    if (!operation.sealed) continue;
    // True also for an operation without rows, so one whose downloads all failed to start can
    // finish here.
    if (!std::all_of(operation.rows.begin(), operation.rows.end(), [](const Row& row) { return row.terminal; })) continue;
    finished.push_back(operation.key);
    if (operation.suppressResult) continue;
    if (operation.rows.empty() && operation.startFailures == 0) continue;

    std::vector<const Row*> failed;
    for (const Row& row : operation.rows) {
      if (row.missing || !row.download || row.download->status != downloads::DownloadStatus::completed) failed.push_back(&row);
    }
    PopupActionResult result;
    result.operationId = operation.key;
    result.sourceUrl = operation.rawUrl;
    if (failed.empty() && operation.startFailures == 0) {
      // The front row exists and has a download: failed is empty, and an operation without rows or
      // start failures was skipped above. With several files the popup gets the path of the first.
      const downloads::DownloadEntity& first = *operation.rows.front().download;
      result.value = PopupActionCompleted{first.filename, QDir(first.savePath).filePath(first.filename)};
      results.append(result);
      continue;
    }
    const Row* firstFailed = failed.empty() ? nullptr : failed.front();
    // The first row that did not complete decides for the whole operation: if it was cancelled and
    // a later one failed, the result reads as cancelled.
    const bool cancelled = firstFailed && (firstFailed->missing || !firstFailed->download ||
                                           firstFailed->download->status == downloads::DownloadStatus::cancelled);
    const QString errorText = firstFailed && firstFailed->download ? firstFailed->download->errorMessage.value_or(QString()) : QString();
    downloads::DownloadErrorCode code = downloads::DownloadErrorCodeX::fromStoredMessage(errorText)
                                            .value_or(downloads::DownloadErrorClassifier::classifyMessage(errorText));
    const int total = static_cast<int>(operation.rows.size()) + operation.startFailures;
    // Sign-in is asked for only when a single download is the whole operation; among several, a
    // login failure is reported with the counts.
    if (!cancelled && code == downloads::DownloadErrorCode::loginRequired && operation.rows.size() == 1 &&
        operation.startFailures == 0) {
      result.value = PopupActionAuthRequired{};
      results.append(result);
      continue;
    }
    QString message;
    if (cancelled) {
      message = cancelledMessage;
    } else if (!errorText.isEmpty()) {
      message = code == downloads::DownloadErrorCode::browserContextRequired
                    ? l10n::AppLocalizations::browserMediaSniffOpenSpecificVideo()
                    : l10n::AppLocalizations::errorFeedbackHint(downloads::DownloadErrorCodeX::localizationName(code));
    } else {
      message = startFailedMessage;
    }
    if (total > 1) {
      const int failedCount = operation.startFailures + static_cast<int>(failed.size());
      // With three rows, one of them failed, and one start failure, this reads "2/4: " and the
      // message. The message is filled in last, so a percent sign in it is not taken for a
      // placeholder.
      message = QStringLiteral("%1/%2: %3").arg(failedCount).arg(total).arg(message);
    }
    std::optional<QString> errorCode;
    if (!cancelled) errorCode = downloads::name(code);
    result.value = PopupActionFailed{message, errorCode};
    results.append(result);
  }
  // Removal waits for the end because erasing inside the loop would invalidate its iterators.
  operations_.erase(std::remove_if(operations_.begin(), operations_.end(),
                                   [&](const auto& op) {
                                     return std::find(finished.begin(), finished.end(), op->key) != finished.end();
                                   }),
                    operations_.end());
  return results;
}

}  // namespace app::capture
