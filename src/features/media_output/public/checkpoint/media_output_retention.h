#pragma once

// The sweeper of media-output workspaces: at start and every 900 seconds it looks at the idle
// downloads' checkpoints, one at a time under each workspace's lease, deletes scratch files
// everywhere, frees delivered or given-up workspaces, and then gives up the sources of idle ones
// (older than a day, or oldest first while the total is over the budget). Only files a journal
// owns, with their recorded content, are deleted, never through a link and never while a writer
// may run.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {

struct MediaRetentionJob {
  qint64 downloadId = 0;
  QString workspace;
  QDateTime updatedAt;  // the download's last change when the job was listed
  bool active = false;  // an active download is never touched
  std::optional<QString> outputFolder;

  bool operator==(const MediaRetentionJob&) const = default;
};

struct MediaRetentionReport {
  qint64 reclaimedBytes = 0;
  qint64 retainedBytes = 0;
  int unresolvedJobs = 0;  // distinct downloads whose checkpoint was not cleaned completely
  bool complete = true;

  bool operator==(const MediaRetentionReport&) const = default;
};

struct MediaOutputRetentionState;

class MediaOutputRetention final {
 public:
  static constexpr qint64 kDefaultRetainedBytesBudget = 10'000'000'000;
  static constexpr std::chrono::seconds kSweepInterval{900};
  static constexpr std::chrono::seconds kIdleAge{86'400};

  // A failing list (thrown or failed task) makes the sweep incomplete.
  using LoadJobs = std::function<QCoro::Task<QList<MediaRetentionJob>>()>;
  // Inside the lease: the download is still idle and unchanged since it was listed.
  using IsEligible = std::function<QCoro::Task<bool>(MediaRetentionJob)>;
  using OnReport = std::function<void(const MediaRetentionReport&)>;
  using Clock = std::function<QDateTime()>;

  // After the checkpoints: removes what no journal accounts for (folders a discard or a kill left
  // behind), adding what it reclaimed to the report and marking it incomplete where it could not
  // tell. A throw makes the sweep incomplete.
  using SweepLeftovers = std::function<QCoro::Task<void>(MediaRetentionReport& report)>;

  MediaOutputRetention(LoadJobs loadJobs, IsEligible isEligible, qint64 retainedBytesBudget, OnReport onReport,
                       Clock clock = {}, SweepLeftovers sweepLeftovers = {});
  ~MediaOutputRetention();
  MediaOutputRetention(const MediaOutputRetention&) = delete;
  MediaOutputRetention& operator=(const MediaOutputRetention&) = delete;

  // One sweep now, then one every 900 seconds; a second call, or one after dispose, does nothing.
  void start();
  // One sweep. A sweep already running, or a disposed sweeper, answers an incomplete empty
  // report at once.
  QCoro::Task<MediaRetentionReport> run();
  // Stops the timer for good; a running sweep stops at its next job.
  void dispose();

 private:
  std::shared_ptr<MediaOutputRetentionState> state_;
};

}  // namespace app::media_output
