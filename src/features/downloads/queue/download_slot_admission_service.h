#pragma once

// The one place that decides, against the download table, whether a download may take a slot now.
// The queue pass, queued and requested starts, resumes, retries and the start of new downloads can
// race for the last slot; every decision runs in one chain, one after the other, and counts the
// occupied slots from the table at the moment of the decision, so the next admission sees the row
// the previous one started.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadRowRepository;

class DownloadSlotAdmissionService final {
public:
  using StartAction = std::function<QCoro::Task<core::Result<void>>()>;

  // `hasReleasedNetworkSlot`: true for a download whose transfer is over and that only does
  // output work now (the yt-dlp engine's answer); such a download frees its slot.
  DownloadSlotAdmissionService(std::shared_ptr<DownloadRowRepository> repository,
                               std::function<bool(qint64 downloadId)> hasReleasedNetworkSlot);
  ~DownloadSlotAdmissionService();
  DownloadSlotAdmissionService(const DownloadSlotAdmissionService&) = delete;
  DownloadSlotAdmissionService& operator=(const DownloadSlotAdmissionService&) = delete;

  // Runs `start` when a slot is free and `canStart` (asked last, right before the start) agrees:
  // true when it ran and succeeded, false when no slot was free or `canStart` said no, the failure
  // of `start` when it failed. `fallbackRows` stand in for an unreadable table. A limit below 1
  // counts as 1.
  QCoro::Task<core::Result<bool>> runIfSlotAvailable(DownloadEntity download, std::function<int()> limit,
                                                     std::optional<QList<DownloadEntity>> fallbackRows,
                                                     StartAction start, std::function<bool()> canStart = {});
  // The first status of a freshly created download: downloading when a slot is free, else queued
  // (also when the table cannot be read); stored, then answered on a copy of the download.
  QCoro::Task<core::Result<DownloadEntity>> prepare(DownloadEntity download, int limit);
  // A read-only estimate outside the chain, to explain a start request; false when nothing can be
  // read.
  QCoro::Task<bool> isFull(DownloadEntity download, std::optional<QList<DownloadEntity>> fallbackRows, int limit);

  // The number of rows that hold a slot, not counting `downloadId`.
  int activeCount(const QList<DownloadEntity>& rows, qint64 downloadId) const;

private:
  struct Chain;

  QCoro::Task<std::optional<QList<DownloadEntity>>> loadCandidates(std::optional<QList<DownloadEntity>> fallbackRows);

  std::shared_ptr<DownloadRowRepository> repository_;
  std::function<bool(qint64)> hasReleasedNetworkSlot_;
  std::shared_ptr<Chain> chain_;
};

}  // namespace app::downloads
