#pragma once

#include "transfer_request.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app::native {

struct DaemonJob {
  std::string jobId;
  std::string commandId;
  std::optional<std::string> browserIntentId;
  std::string url;
  std::string outputPath;
  std::string state;
  std::int64_t revision = 0;
  std::int32_t priority = 50;
  std::uint64_t downloadedBytes = 0;
  std::uint64_t totalBytes = 0;
  std::optional<std::string> errorMessage;
  std::int64_t createdAtMs = 0;
  std::int64_t updatedAtMs = 0;
};

struct DaemonEvent {
  std::int64_t sequence = 0;
  std::string jobId;
  std::string kind;  // the job's new state, "progress" or "priority"
  std::int64_t atMs = 0;
  std::uint64_t downloadedBytes = 0;
  std::uint64_t totalBytes = 0;
};

struct DaemonSnapshot {
  std::vector<DaemonJob> jobs;
  std::vector<DaemonEvent> events;
  std::int64_t latestSequence = 0;
  // Events after the asked sequence were dropped from the window: rely on `jobs`.
  bool eventsTruncated = false;
};

struct DaemonCommandResult {
  std::string commandId;
  std::string jobId;
  std::string state;
  std::int64_t revision = 0;
  bool changed = false;
};

struct DaemonCreateResult {
  DaemonJob job;
  bool created = false;  // false: the command id had already created this job
};

enum class DaemonCommand { pause, resume, cancel, retry, remove, setPriority };

// Download jobs that the native core owns from creation to the finished file: each job transfers
// into "<output>.part" through the transfer engine, is verified against the expected size and is
// moved to its output path without replacing anything there. Every change raises the job's
// revision and appends an event; commands name the revision they expect and are refused with
// "revisionConflict" when it moved on. Watchers wait for events after a sequence number.
class DownloadDaemon final {
 public:
  static DownloadDaemon& instance();

  DownloadDaemon(const DownloadDaemon&) = delete;
  DownloadDaemon& operator=(const DownloadDaemon&) = delete;

  Error createJob(const std::string& commandId, const std::optional<std::string>& browserIntentId,
                  const std::string& url, const std::string& outputPath, DaemonCreateResult& result);
  Error command(DaemonCommand command, const std::string& commandId, const std::string& jobId,
                std::int64_t expectedRevision, std::uint32_t priority, DaemonCommandResult& result);
  // Answers at once when there are events after `afterSequence` (or the wait is 0), otherwise
  // when the next event comes or the wait (at most 30 s) has passed; `reply` runs on the daemon's
  // thread in that case.
  void watch(std::int64_t afterSequence, std::uint32_t waitMs, std::function<void(const DaemonSnapshot&)> reply);

  void shutdown();

 private:
  struct Job {
    DaemonJob record;
    std::string transferId;
    std::chrono::steady_clock::time_point lastProgressEvent;
  };
  struct Waiter {
    std::int64_t afterSequence;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(const DaemonSnapshot&)> reply;
  };

  DownloadDaemon() = default;

  // All with the mutex held.
  Job* findJob(const std::string& jobId);
  void setState(Job& job, const std::string& state, std::optional<std::string> error = std::nullopt);
  void appendEvent(Job& job, const std::string& kind);
  DaemonSnapshot snapshot(std::int64_t afterSequence) const;
  Error startTransfer(Job& job, std::uint64_t resumeOffset);
  void poll();
  void finish(Job& job);
  void ensureThread();
  std::vector<std::pair<std::function<void(const DaemonSnapshot&)>, DaemonSnapshot>> readyWaiters(bool all);

  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool threadStarted_ = false;
  bool threadDone_ = false;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::deque<DaemonEvent> events_;
  std::int64_t latestSequence_ = 0;
  std::vector<Waiter> waiters_;
  std::uint64_t waiterGeneration_ = 0;  // wakes the thread for a new waiter's deadline
};

}  // namespace app::native
