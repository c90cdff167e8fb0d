/*
 * Keeps a list of download jobs and drives each one through its states on top of the transfer
 * engine. Callers create jobs and send commands, which act on the engine and change the job's
 * state at once. A detached thread then polls the engine, mirrors its progress into the jobs,
 * completes cancels and removals, and checks and moves finished files. State changes append
 * numbered events, which wake the thread so that it can answer waiting watchers with a snapshot.
 * One mutex guards all of this, and watcher callbacks run with it released.
 */
#include "download_daemon.h"

#include "transfer_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace app::native {
namespace {

using Clock = std::chrono::steady_clock;

// Older events fall out beyond this count; a watcher that is further behind learns of it through
// eventsTruncated.
constexpr std::size_t kEventWindow = 1024;
// The engine is polled, so a change in a transfer may be noticed up to this much later.
constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr auto kProgressEventInterval = std::chrono::seconds(1);
constexpr std::uint32_t kMaxWaitMs = 30000;
constexpr auto kShutdownWait = std::chrono::seconds(5);

// These texts are stored in the job records, compared by value, used as event kinds and sent in
// replies, so changing one changes what clients see.
const std::string kQueued = "queued";
const std::string kTransferring = "transferring";
const std::string kPaused = "paused";
const std::string kVerifying = "verifying";
const std::string kFinalizing = "finalizing";
const std::string kCompleted = "completed";
const std::string kFailed = "failed";
const std::string kCancelling = "cancelling";
const std::string kCancelled = "cancelled";
const std::string kRemoving = "removing";
const std::string kRemoved = "removed";

// Wall-clock time, for the stamps in records and events. Deadlines use the steady clock instead,
// so setting the system time neither shortens nor extends a wait.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string newJobId() {
  unsigned char bytes[16];
  // The kernel's random bytes, so that a job id needs no crypto library.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Unique within the process is all a job id needs.
    static std::uint64_t counter = 0;
    const std::uint64_t value = ++counter ^ static_cast<std::uint64_t>(nowMs());
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(value >> ((i % 8) * 8));
  }
  // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xab becomes 0x4b, and a
  // byte 8 of 0xff becomes 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Gives the usual 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kDigits[bytes[i] >> 4]);
    id.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return id;
}

std::string partPathOf(const std::string& outputPath) { return outputPath + ".part"; }

std::optional<std::uint64_t> sizeOf(const std::string& path) {
  struct stat info {};
  // lstat() does not follow links, so a symbolic link counts as no file, just like a directory or
  // a missing path.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Moves the finished file into place, never over an existing one.
Error moveIntoPlace(const std::string& from, const std::string& to) {
  // The kernel checks for an existing target and renames in one step. A separate check beforehand
  // would leave a gap in which another program could create the file and lose it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno == EEXIST) return "outputExists: a file is already at the output path";
  // Only these two codes mean that the flag or the call is not supported; any other failure is
  // final and skips the fallback.
  if (errno != EINVAL && errno != ENOSYS) return std::string("finalizeFailed: ") + std::strerror(errno);
  // File systems without the no-replace flag: a hard link refuses an existing target too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? std::string("outputExists: a file is already at the output path")
                           : std::string("finalizeFailed: ") + std::strerror(errno);
  }
  ::unlink(from.c_str());
  return std::nullopt;
}

// Completes the refusal sentence in command(), as in "cannot change the priority of a job that is
// removed".
std::string_view verbOf(DaemonCommand command) {
  switch (command) {
    case DaemonCommand::pause:
      return "pause";
    case DaemonCommand::resume:
      return "resume";
    case DaemonCommand::cancel:
      return "cancel";
    case DaemonCommand::retry:
      return "retry";
    case DaemonCommand::remove:
      return "remove";
    case DaemonCommand::setPriority:
      return "change the priority of";
  }
  return "change";
}

}  // namespace

DownloadDaemon& DownloadDaemon::instance() {
  // Never destroyed: its thread may still run while the process exits.
  static auto* daemon = new DownloadDaemon();
  return *daemon;
}

DownloadDaemon::Job* DownloadDaemon::findJob(const std::string& jobId) {
  for (const auto& job : jobs_) {
    if (job->record.jobId == jobId) return job.get();
  }
  return nullptr;
}

// Stamps the event from the record, so callers must update the record's time and byte counts
// first. Notifying here lets the loop answer watchers without waiting for its next poll.
void DownloadDaemon::appendEvent(Job& job, const std::string& kind) {
  DaemonEvent event;
  event.sequence = ++latestSequence_;
  event.jobId = job.record.jobId;
  event.kind = kind;
  event.atMs = job.record.updatedAtMs;
  event.downloadedBytes = job.record.downloadedBytes;
  event.totalBytes = job.record.totalBytes;
  events_.push_back(std::move(event));
  while (events_.size() > kEventWindow) events_.pop_front();
  wake_.notify_all();
}

// Replaces the error as well as the state: a call without one clears the old message, which is how
// a retry drops the previous failure.
void DownloadDaemon::setState(Job& job, const std::string& state, std::optional<std::string> error) {
  job.record.state = state;
  job.record.errorMessage = std::move(error);
  ++job.record.revision;
  job.record.updatedAtMs = nowMs();
  appendEvent(job, state);
}

DaemonSnapshot DownloadDaemon::snapshot(std::int64_t afterSequence) const {
  DaemonSnapshot snapshot;
  snapshot.jobs.reserve(jobs_.size());
  for (const auto& job : jobs_) snapshot.jobs.push_back(job->record);
  for (const auto& event : events_) {
    if (event.sequence > afterSequence) snapshot.events.push_back(event);
  }
  snapshot.latestSequence = latestSequence_;
  // True when the first event the watcher needs is no longer held. With afterSequence 5 and latest
  // 10, a window starting at 6 is complete, while one starting at 7 has lost event 6.
  snapshot.eventsTruncated = afterSequence < latestSequence_ &&
                             (events_.empty() || events_.front().sequence > afterSequence + 1);
  return snapshot;
}

// Starts a transfer under the job's fixed transfer id, writing to the part file, so the output
// path stays untouched until finish().
Error DownloadDaemon::startTransfer(Job& job, std::uint64_t resumeOffset) {
  TransferRequest request;
  request.id = job.transferId;
  request.url = job.record.url;
  request.outputPath = partPathOf(job.record.outputPath);
  request.resumeOffset = resumeOffset;
  // A negative priority is raised to 0 first, since the cast alone would turn -1 into 4294967295.
  request.priority = static_cast<std::uint32_t>(std::max(0, job.record.priority));
  return TransferEngine::instance().start(std::move(request));
}

Error DownloadDaemon::createJob(const std::string& commandId, const std::optional<std::string>& browserIntentId,
                                const std::string& url, const std::string& outputPath, DaemonCreateResult& result) {
  if (commandId.empty()) return "invalidCommand: the command id must not be empty";
  if (Error error = checkTransferUrl(url)) return "invalidUrl: " + *error;
  if (Error error = checkOutputPath(outputPath)) return "invalidOutputPath: " + *error;

  const std::lock_guard lock(mutex_);
  if (stopping_) return "the download daemon is shutting down";
  // Makes creation repeatable: a second call with the same command id gets the existing job, even
  // if its URL or path differs. Jobs are not erased from the list after removal, so their command
  // ids stay taken.
  for (const auto& job : jobs_) {
    if (job->record.commandId == commandId) {
      result = {job->record, false};
      return std::nullopt;
    }
  }
  auto job = std::make_unique<Job>();
  job->record.jobId = newJobId();
  job->record.commandId = commandId;
  job->record.browserIntentId = browserIntentId;
  job->record.url = url;
  job->record.outputPath = outputPath;
  job->record.createdAtMs = nowMs();
  job->transferId = "daemon:" + job->record.jobId;
  // Started before the job is listed, so a refused transfer leaves neither a job nor an event
  // behind.
  if (Error error = startTransfer(*job, 0)) return error;
  // Raises the revision from 0 to 1 and appends the job's first event. The result is copied
  // afterwards, so the caller receives the revision that its next command must name.
  setState(*job, kQueued);
  result = {job->record, true};
  jobs_.push_back(std::move(job));
  ensureThread();
  return std::nullopt;
}

Error DownloadDaemon::command(DaemonCommand command, const std::string& commandId, const std::string& jobId,
                              std::int64_t expectedRevision, std::uint32_t priority, DaemonCommandResult& result) {
  const std::lock_guard lock(mutex_);
  Job* job = findJob(jobId);
  if (job == nullptr) return "jobNotFound: no job " + jobId;
  // Stops a command that was based on an outdated view of the job. It is checked before anything
  // else about the job, so even a command that would change nothing needs the current revision.
  if (job->record.revision != expectedRevision) {
    return "revisionConflict: job " + jobId + " is at revision " + std::to_string(job->record.revision) +
           ", not " + std::to_string(expectedRevision);
  }
  TransferEngine& engine = TransferEngine::instance();
  // A reference into the record, so it follows each setState() below.
  const std::string& state = job->record.state;
  const auto refuse = [&]() -> Error {
    return "invalidState: cannot " + std::string(verbOf(command)) + " a job that is " + state;
  };
  const auto is = [&state](std::initializer_list<const std::string*> states) {
    return std::any_of(states.begin(), states.end(), [&state](const std::string* s) { return *s == state; });
  };
  const std::int64_t before = job->record.revision;

  switch (command) {
    case DaemonCommand::pause:
      if (is({&kQueued, &kTransferring})) {
        engine.pause(job->transferId);
        // Repeating a command whose goal is already reached succeeds without a change. Pausing a
        // queued job at revision 1 gives revision 2 and changed = true; pausing it again with
        // revision 2 returns 2 and false.
        setState(*job, kPaused);
      } else if (!is({&kPaused})) {
        return refuse();
      }
      break;
    case DaemonCommand::resume:
      if (is({&kPaused})) {
        if (Error error = engine.resume(job->transferId)) return "resumeFailed: " + *error;
        setState(*job, kQueued);
      } else if (!is({&kQueued, &kTransferring})) {
        return refuse();
      }
      break;
    case DaemonCommand::cancel:
      if (is({&kQueued, &kTransferring, &kPaused, &kFailed})) {
        engine.cancel(job->transferId);
        // Only marks the job. The thread turns this into "cancelled" and deletes the part file
        // once the transfer has stopped running.
        setState(*job, kCancelling);
      } else if (!is({&kCancelling, &kCancelled})) {
        return refuse();
      }
      break;
    case DaemonCommand::retry:
      if (is({&kFailed, &kCancelled})) {
        // The old transfer uses the same id, so it is cleaned up before a new one starts.
        engine.cleanup(job->transferId);
        // Continues after the bytes already in the part file. A failed job may still have one,
        // whereas a cancelled job's was deleted by poll(), so that one starts at 0.
        const std::uint64_t offset = sizeOf(partPathOf(job->record.outputPath)).value_or(0);
        if (Error error = startTransfer(*job, offset)) return "retryFailed: " + *error;
        job->record.downloadedBytes = offset;
        setState(*job, kQueued);
      } else {
        return refuse();
      }
      break;
    case DaemonCommand::remove:
      // Allowed from each other state, including completed. poll() later deletes just the part
      // file, so a finished download stays at its output path.
      if (!is({&kRemoving, &kRemoved})) {
        engine.cancel(job->transferId);
        setState(*job, kRemoving);
      }
      break;
    case DaemonCommand::setPriority:
      if (is({&kRemoving, &kRemoved})) return refuse();
      if (job->record.priority != static_cast<std::int32_t>(priority)) {
        job->record.priority = static_cast<std::int32_t>(priority);
        engine.setPriority(job->transferId, priority);
        ++job->record.revision;
        job->record.updatedAtMs = nowMs();
        appendEvent(*job, "priority");
      }
      break;
  }
  result = {commandId, jobId, job->record.state, job->record.revision, job->record.revision != before};
  wake_.notify_all();
  return std::nullopt;
}

// Runs entirely under the mutex, so the verifying and finalizing states show up as events, but a
// snapshot's job list already holds the final state.
void DownloadDaemon::finish(Job& job) {
  // The transfer is complete: check the size, then move the file into place.
  setState(job, kVerifying);
  const std::string part = partPathOf(job.record.outputPath);
  const std::optional<std::uint64_t> size = sizeOf(part);
  TransferEngine::instance().cleanup(job.transferId);
  // A total of 0 means the size is not known, and then any regular file passes. With a total of
  // 1000, a file of 999 bytes fails and is not moved.
  if (!size || (job.record.totalBytes > 0 && *size != job.record.totalBytes)) {
    setState(job, kFailed, "verificationFailed: the file has " + std::to_string(size.value_or(0)) + " of " +
                               std::to_string(job.record.totalBytes) + " bytes");
    return;
  }
  job.record.downloadedBytes = *size;
  setState(job, kFinalizing);
  if (Error error = moveIntoPlace(part, job.record.outputPath)) {
    setState(job, kFailed, *error);
    return;
  }
  setState(job, kCompleted);
}

void DownloadDaemon::poll() {
  TransferEngine& engine = TransferEngine::instance();
  const auto now = Clock::now();
  for (const auto& owned : jobs_) {
    Job& job = *owned;
    const std::string& state = job.record.state;
    // Nothing is left to follow in these states. A failed or cancelled job comes back only through
    // a retry, which sets it to queued.
    if (state == kCompleted || state == kCancelled || state == kRemoved || state == kFailed ||
        state == kVerifying || state == kFinalizing) {
      continue;
    }
    const std::optional<TransferStatus> status = engine.status(job.transferId);
    if (state == kCancelling || state == kRemoving) {
      // The part file must not be deleted while the transfer may still write to it, so the job
      // waits for a later poll. A transfer the engine no longer knows counts as stopped.
      if (status && status->running) continue;
      engine.cleanup(job.transferId);
      ::unlink(partPathOf(job.record.outputPath).c_str());
      setState(job, state == kCancelling ? kCancelled : kRemoved);
      continue;
    }
    if (!status) {
      setState(job, kFailed, "transferLost: the transfer of this job is gone");
      continue;
    }
    if (status->downloadedBytes != job.record.downloadedBytes || status->totalBytes != job.record.totalBytes) {
      job.record.downloadedBytes = status->downloadedBytes;
      job.record.totalBytes = status->totalBytes;
      job.record.updatedAtMs = nowMs();
      // The record is updated on each poll, but an event is sent at most once per second per job,
      // so progress does not push state changes out of the window. The revision stays as it is, so
      // a command is not refused merely because bytes arrived.
      if (now - job.lastProgressEvent >= kProgressEventInterval) {
        job.lastProgressEvent = now;
        appendEvent(job, "progress");
      }
    }
    switch (status->state) {
      case TransferState::pending:
        if (state != kQueued && state != kPaused) setState(job, kQueued);
        break;
      case TransferState::downloading:
        // Only a queued job moves on. A paused one keeps its state even if the engine still
        // reports it as downloading.
        if (state == kQueued) setState(job, kTransferring);
        break;
      case TransferState::completed:
        // A short transfer may finish between two polls: it still went through transferring.
        if (state == kQueued) setState(job, kTransferring);
        finish(job);
        break;
      case TransferState::failed:
        setState(job, kFailed, status->error);
        break;
      case TransferState::paused:
      case TransferState::cancelled:
        break;
    }
  }
}

// Takes the due waiters off the list and pairs each callback with a snapshot made under the mutex.
// The caller runs the callbacks after unlocking.
std::vector<std::pair<std::function<void(const DaemonSnapshot&)>, DaemonSnapshot>> DownloadDaemon::readyWaiters(bool all) {
  std::vector<std::pair<std::function<void(const DaemonSnapshot&)>, DaemonSnapshot>> ready;
  const auto now = Clock::now();
  auto it = waiters_.begin();
  while (it != waiters_.end()) {
    if (all || it->afterSequence != latestSequence_ || now >= it->deadline) {
      ready.emplace_back(std::move(it->reply), snapshot(it->afterSequence));
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  return ready;
}

void DownloadDaemon::watch(std::int64_t afterSequence, std::uint32_t waitMs,
                           std::function<void(const DaemonSnapshot&)> reply) {
  std::unique_lock lock(mutex_);
  // Any difference is answered at once, including a sequence ahead of the latest, which no coming
  // event would be sure to match.
  if (afterSequence != latestSequence_ || waitMs == 0 || stopping_) {
    const DaemonSnapshot current = snapshot(afterSequence);
    lock.unlock();
    // Runs on the caller's thread without the mutex, so the callback may call the daemon again;
    // the mutex is not recursive.
    reply(current);
    return;
  }
  // A request for 45000 ms waits 30000 ms.
  const auto wait = std::chrono::milliseconds(std::min(waitMs, kMaxWaitMs));
  waiters_.push_back({afterSequence, Clock::now() + wait, std::move(reply)});
  ++waiterGeneration_;
  ensureThread();
  wake_.notify_all();
}

// The thread starts with the first job or waiter, and at most once. The flag needs no atomic
// because callers hold the mutex.
void DownloadDaemon::ensureThread() {
  if (threadStarted_) return;
  threadStarted_ = true;
  std::thread([this] { loop(); }).detach();
}

void DownloadDaemon::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    poll();
    auto ready = readyWaiters(false);
    if (!ready.empty()) {
      lock.unlock();
      for (auto& [reply, snapshot] : ready) reply(snapshot);
      lock.lock();
      // Jobs and waiters may have changed while the mutex was released, so everything is examined
      // again before sleeping.
      continue;
    }
    auto until = Clock::now() + kPollInterval;
    // Sleeps until the next poll or the nearest deadline, whichever is earlier: a waiter due in 50
    // ms cuts the 200 ms short.
    for (const auto& waiter : waiters_) until = std::min(until, waiter.deadline);
    // Both values are taken under the mutex that the wait releases, so a change made after this
    // point makes the condition true and cannot be missed.
    const std::int64_t seen = latestSequence_;
    const std::uint64_t generation = waiterGeneration_;
    wake_.wait_until(lock, until,
                     [&] { return stopping_ || latestSequence_ != seen || waiterGeneration_ != generation; });
  }
  auto rest = readyWaiters(true);
  lock.unlock();
  for (auto& [reply, snapshot] : rest) reply(snapshot);
  lock.lock();
  // Set after the last callbacks have run, so that shutdown() also waits for them.
  threadDone_ = true;
  wake_.notify_all();
}

void DownloadDaemon::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // The wait is bounded, so a callback that hangs cannot block the shutdown forever. Waiters still
  // listed afterwards are answered below on this thread.
  if (threadStarted_) wake_.wait_for(lock, kShutdownWait, [this] { return threadDone_; });
  auto rest = readyWaiters(true);
  lock.unlock();
  for (auto& [reply, snapshot] : rest) reply(snapshot);
}

}  // namespace app::native
