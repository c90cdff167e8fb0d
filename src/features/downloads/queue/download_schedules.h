#pragma once

// Scheduled and recurring starts. A scheduled row starts when its time has come, through the
// queue's own starts; a refused start is tried again at later runs and given up at the third
// refusal. A recurring row is re-armed for its next occurrence after each start, and a finished
// recurring row whose time has come starts again from the beginning.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/recurrence_rule.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadRepository;
class RetryPlanBuilder;

class DownloadSchedules final : public std::enable_shared_from_this<DownloadSchedules> {
public:
  // How a start attempt ended: none, started; a null text, only held (no free slot, a pass already
  // starting it), neither counted nor re-armed; otherwise the refusal text.
  using StartOutcome = std::optional<QString>;

  struct Dependencies {
    std::shared_ptr<DownloadRepository> repository;
    // None: gallery-dl rows start without their saved plan.
    std::shared_ptr<RetryPlanBuilder> planBuilder;
    std::function<std::optional<QString>()> nextProxy;
    std::function<settings::SettingsState()> settings;
    // Local time; none: the wall clock.
    std::function<QDateTime()> clock;
    std::function<QList<DownloadEntity>()> downloads;
    // None: never closed.
    std::function<bool()> gateClosed;
    // The Wi-Fi-only rule, for the log line `reason`; none: always allowed.
    std::function<QCoro::Task<bool>(QString reason)> networkAllows;
    // None: every row may run.
    std::function<QCoro::Task<bool>(DownloadEntity row)> vaultAllows;
    // A yt-dlp row through the queue's start with `limit` slots.
    std::function<QCoro::Task<StartOutcome>(DownloadEntity row, int limit)> startQueued;
    // A finished recurring row, again from the beginning.
    std::function<QCoro::Task<StartOutcome>(qint64 id)> restartFinished;
    std::function<void(const QString& message)> publishError;
  };

  static std::shared_ptr<DownloadSchedules> create(Dependencies dependencies);
  DownloadSchedules(const DownloadSchedules&) = delete;
  DownloadSchedules& operator=(const DownloadSchedules&) = delete;

  void dispose() { disposed_ = true; }

  // Sets the start time of `id` and its recurrence (type none: a single start).
  QCoro::Task<void> scheduleFor(qint64 id, QDateTime time, RecurrenceRule rule);
  QCoro::Task<void> cancelSchedule(qint64 id);
  // Starts every scheduled row whose time has come and re-arms the recurring ones.
  QCoro::Task<void> checkAndStartDue();
  // The earliest start time among the rows the check would start (pending rows, and finished rows
  // that recur); none when nothing is scheduled.
  std::optional<QDateTime> earliestScheduledAt() const;

private:
  explicit DownloadSchedules(Dependencies dependencies) : deps_(std::move(dependencies)) {}
  QDateTime now() const;
  QCoro::Task<StartOutcome> startRow(DownloadEntity row, qint64 share);
  QCoro::Task<void> rearm(DownloadEntity row);

  Dependencies deps_;
  bool disposed_ = false;
  QHash<qint64, int> refusals_;
};

}  // namespace app::downloads
