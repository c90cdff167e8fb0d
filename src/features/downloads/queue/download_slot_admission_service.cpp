/*
 * Decides whether a download may occupy a slot by counting occupied rows in the download table.
 * runIfSlotAvailable() and prepare() wrap their decision in a lambda and pass it to
 * Chain::serialize(), which runs the lambdas one at a time in call order; the start or the status
 * write belongs to the lambda, so the next count sees its effect. isFull() uses the same count but
 * does not join the chain.
 */
#include "features/downloads/queue/download_slot_admission_service.h"

#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "features/downloads/public/data/download_repository.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>

namespace app::downloads {

// The tail of the admission chain: completes when the last admission handed in has finished.
struct DownloadSlotAdmissionService::Chain {
  core::OneShot<bool> tail;

  // Completed from the outset, so the first admission does not wait.
  Chain() { tail.complete(true); }

  // Appends one link: waits for the previous admission, runs `action`, and completes the link
  // however `action` ends, so a failing admission never blocks the next.
  template <typename T, typename Action>
  static QCoro::Task<T> serialize(std::shared_ptr<Chain> chain, Action action) {
    // Taking the old tail and putting the new one in place must happen without an await in
    // between; otherwise two admissions could wait for the same link and run together.
    const core::OneShot<bool> previous = chain->tail;
    core::OneShot<bool> mine;
    chain->tail = mine;
    co_await previous.wait();
    std::exception_ptr failure;
    std::optional<T> answer;
    try {
      answer.emplace(co_await action());
    } catch (...) {
      failure = std::current_exception();
    }
    // Completed before the exception is passed on or the answer returned, so the next admission is
    // released in both cases.
    mine.complete(true);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*answer);
  }
};

DownloadSlotAdmissionService::DownloadSlotAdmissionService(std::shared_ptr<DownloadRowRepository> repository,
                                                           std::function<bool(qint64)> hasReleasedNetworkSlot)
    : repository_(std::move(repository)),
      hasReleasedNetworkSlot_(std::move(hasReleasedNetworkSlot)),
      chain_(std::make_shared<Chain>()) {}

DownloadSlotAdmissionService::~DownloadSlotAdmissionService() = default;

int DownloadSlotAdmissionService::activeCount(const QList<DownloadEntity>& rows, qint64 downloadId) const {
  int count = 0;
  for (const DownloadEntity& row : rows) {
    // The download being decided is left out, as its own row may already have an occupying status
    // and would then block itself.
    if (row.id == downloadId || !occupiesDownloadSlot(row.status)) continue;
    if (hasReleasedNetworkSlot_ && hasReleasedNetworkSlot_(row.id)) continue;
    ++count;
  }
  return count;
}

QCoro::Task<std::optional<QList<DownloadEntity>>> DownloadSlotAdmissionService::loadCandidates(
    std::optional<QList<DownloadEntity>> fallbackRows) {
  // A failed result and an exception lead to the same end: the fallback rows, or none if the
  // caller gave none.
  try {
    core::Result<QList<DownloadEntity>> rows = co_await repository_->getAllDownloads();
    if (rows.isSuccess()) co_return rows.dataOrThrow();
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("[Queue] Slot inspection threw: %1").arg(QString::fromUtf8(error.what())));
  } catch (...) {
    core::appLogger.debug(QStringLiteral("[Queue] Slot inspection threw: unknown error"));
  }
  co_return fallbackRows;
}

QCoro::Task<core::Result<bool>> DownloadSlotAdmissionService::runIfSlotAvailable(
    DownloadEntity download, std::function<int()> limit, std::optional<QList<DownloadEntity>> fallbackRows,
    StartAction start, std::function<bool()> canStart) {
  auto admit = [this, download = std::move(download), limit = std::move(limit),
                fallbackRows = std::move(fallbackRows), start = std::move(start),
                canStart = std::move(canStart)]() mutable -> QCoro::Task<core::Result<bool>> {
    const std::optional<QList<DownloadEntity>> rows = co_await loadCandidates(std::move(fallbackRows));
    // Without rows the count is unknown, and that is treated as no free slot.
    if (!rows) co_return core::Result<bool>::success(false);
    const int count = activeCount(*rows, download.id);
    // The limit is asked after the wait in the chain, so a setting changed meanwhile counts. With
    // limit 3 and three other occupying rows, one of them released, the count is 2 and the start
    // goes ahead.
    const int max = std::max(1, limit ? limit() : 1);
    if (count >= max) co_return core::Result<bool>::success(false);
    if (canStart && !canStart()) co_return core::Result<bool>::success(false);
    // Awaited inside the chain, so later admissions wait until it ends. The action must not await
    // another admission of this service: that one would wait for this link, and neither would
    // finish.
    core::Result<void> started = co_await start();
    if (started.isFailure()) co_return core::Result<bool>::failure(started.exceptionOrNull());
    co_return core::Result<bool>::success(true);
  };
  co_return co_await Chain::serialize<core::Result<bool>>(chain_, std::move(admit));
}

QCoro::Task<core::Result<DownloadEntity>> DownloadSlotAdmissionService::prepare(DownloadEntity download, int limit) {
  // Unlike in runIfSlotAvailable(), the limit is fixed at the call, before any wait in the chain.
  const int max = std::max(1, limit);
  auto admit = [this, download = std::move(download), max]() mutable -> QCoro::Task<core::Result<DownloadEntity>> {
    const std::optional<QList<DownloadEntity>> rows = co_await loadCandidates(std::nullopt);
    DownloadStatus chosen = DownloadStatus::queued;
    if (!rows) {
      core::appLogger.warning(
          QStringLiteral("[Queue] Could not inspect occupied slots; keeping download %1 queued.").arg(download.id));
    } else if (activeCount(*rows, download.id) < max) {
      chosen = DownloadStatus::downloading;
    }
    // Stored before the link completes; a row set to downloading is thus in the table when the
    // next admission counts.
    core::Result<void> stored = co_await repository_->updateDownloadStatus(download.id, chosen);
    if (stored.isFailure()) co_return core::Result<DownloadEntity>::failure(stored.exceptionOrNull());
    DownloadEntity admitted = download;
    admitted.status = chosen;
    co_return core::Result<DownloadEntity>::success(std::move(admitted));
  };
  co_return co_await Chain::serialize<core::Result<DownloadEntity>>(chain_, std::move(admit));
}

QCoro::Task<bool> DownloadSlotAdmissionService::isFull(DownloadEntity download,
                                                       std::optional<QList<DownloadEntity>> fallbackRows, int limit) {
  const std::optional<QList<DownloadEntity>> rows = co_await loadCandidates(std::move(fallbackRows));
  if (!rows) co_return false;
  // A count equal to the limit is full: 2 other occupying rows fill a limit of 2, and a limit of 0
  // is read as 1.
  co_return activeCount(*rows, download.id) >= std::max(1, limit);
}

}  // namespace app::downloads
