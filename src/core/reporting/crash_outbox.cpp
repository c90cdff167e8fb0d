/*
 * Keeps crash reports as JSON files in one folder and submits them one after the other when
 * drained. Writing scrubs a report, replaces its file atomically and then trims the folder. Drains
 * do not overlap: the first caller starts a numbered run, and callers that arrive meanwhile share
 * one follow-up run and sleep as waiters until it ends. The run state is changed without a lock,
 * so drains belong on one thread with an event loop, which also resumes the waiters.
 */
#include "core/reporting/crash_outbox.h"

#include "core/reporting/bounded_file_read.h"

#include "core/backend/backend_records.h"
#include "core/backend/backend_service.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace app::reporting {

using nlohmann::ordered_json;

namespace {

// Writes through "<path>.tmp", flushed, then renamed over `path`.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
  // In the same folder, so the rename stays within one file system; a leftover ".tmp" does not
  // match "*.json" and is not taken for a report.
  const QString temporary = path + QStringLiteral(".tmp");
  const QByteArray native = QFile::encodeName(temporary);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += put;
  }
  // The data must reach the disk before the rename, or a power loss could leave the final name on
  // an incomplete file.
  const bool whole = written == bytes.size() && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // On any failure the temporary file goes and an earlier file at `path` stays as it was.
  if (!whole || !closed || ::rename(native.constData(), QFile::encodeName(path).constData()) != 0) {
    ::unlink(native.constData());
    return false;
  }
  return true;
}

QByteArray compact(const ordered_json& json) {
  return QByteArray::fromStdString(json.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

}  // namespace

// One suspended caller of waitFor: the run it waits for, and the count that run fills in before
// the handle is resumed.
struct CrashOutbox::Waiter {
  quint64 run = 0;
  int count = 0;
  std::coroutine_handle<> handle;
};

CrashOutbox::CrashOutbox() = default;
CrashOutbox::~CrashOutbox() = default;

CrashOutbox& CrashOutbox::instance() {
  static CrashOutbox* outbox = new CrashOutbox();  // lives until exit, past every static
  return *outbox;
}

void CrashOutbox::configure(Enabled enabled, QString directory) {
  enabled_ = std::move(enabled);
  directory_ = std::move(directory);
}

// Nothing here suspends, so the write has been tried by the time the caller gets the task.
QCoro::Task<void> CrashOutbox::enqueue(CrashSubmission submission) {
  writeReport(submission);
  co_return;
}

void CrashOutbox::writeReport(const CrashSubmission& submission) {
  try {
    if (!isConfigured()) {
      // Kept for this run instead of vanishing; bounded like the folder.
      core::appLogger.warning(QStringLiteral("Crash report kept in memory: no crash report folder"));
      unsaved_.append(submission.scrubbed());
      while (unsaved_.size() > kMaxUnsaved) unsaved_.removeFirst();
      return;
    }
    // With a folder set but reporting disabled, the report is dropped, not kept in memory.
    if (!enabled_ || !enabled_()) return;
    if (!QDir().mkpath(directory_)) {
      core::appLogger.debug(QStringLiteral("Crash report could not be queued: ") + QStringLiteral("no folder ") + directory_);
      return;
    }
    ::chmod(QFile::encodeName(directory_).constData(), 0700);
    const CrashSubmission clean = submission.scrubbed();
    if (!writeAtomically(QDir(directory_).filePath(clean.fileName()), compact(clean.toJson()))) {
      core::appLogger.debug(QStringLiteral("Crash report could not be queued: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    // After the write, so that the new file counts towards kMaxFiles.
    trim();
  } catch (...) {
    core::appLogger.debug(QStringLiteral("Crash report could not be queued: "), core::exceptionFromCurrent());
  }
}

QStringList CrashOutbox::reportFiles() const {
  if (!isConfigured()) return {};
  // Regular files only: links, FIFOs and folders are never taken for reports.
  QStringList names = QDir(directory_).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                                                 QDir::Name);
  return names;
}

void CrashOutbox::trim() {
  const QDir folder(directory_);
  const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-kMaxAgeSeconds);
  QStringList kept;
  for (const QString& name : reportFiles()) {
    const QFileInfo info(folder.filePath(name));
    // Age is the file's modification time, so a rewrite with a raised attempt count in run starts
    // it again.
    if (info.lastModified().toUTC() < oldest) {
      QFile::remove(info.filePath());
    } else {
      kept.append(name);
    }
  }
  while (kept.size() > kMaxFiles) QFile::remove(folder.filePath(kept.takeFirst()));
}

// Removes the folder itself as well; writeReport creates it again for the next report.
void CrashOutbox::clear() {
  if (!isConfigured() || !QDir(directory_).exists()) return;
  if (!QDir(directory_).removeRecursively()) {
    core::appLogger.debug(QStringLiteral("Crash report queue could not be deleted: ") + directory_);
  }
}

QCoro::Task<int> CrashOutbox::drain(std::shared_ptr<backend::BackendService> service) {
  co_return co_await drainWith([service](CrashSubmission submission) {
    return submitCrashSubmission(service, std::move(submission));
  });
}

// A run lists its files once at its start and could miss newer ones, hence the follow-up. With run
// 5 active, a second caller queues run 6 and waits for it; a third also waits for 6, and its own
// `submit` is not used.
QCoro::Task<int> CrashOutbox::drainWith(Submit submit) {
  if (!running_) {
    startRun(std::move(submit));
    co_return co_await waitFor(currentRun_);
  }
  if (!followUpQueued_) {
    followUpQueued_ = true;
    followUpSubmit_ = std::move(submit);
  }
  co_return co_await waitFor(currentRun_ + 1);
}

void CrashOutbox::startRun(Submit submit) {
  running_ = true;
  const quint64 id = ++currentRun_;
  // The state is passed as parameters because the coroutine frame keeps those, while captures
  // would end with the lambda when startRun returns.
  auto body = [](CrashOutbox* self, Submit inner, quint64 runId) -> QCoro::Task<void> {
    const int count = co_await self->run(std::move(inner));
    self->running_ = false;
    // A run that never suspends, for instance over an empty folder, ends inside startRun before
    // its caller reaches waitFor; the caller then finds its count here.
    self->finished_.append({runId, count});
    while (self->finished_.size() > 8) self->finished_.removeFirst();
    // Waiters resume from the event loop, not inside this run's frame.
    QList<std::shared_ptr<Waiter>> ready;
    // Takes out this run's waiters alone; those of the follow-up run stay in the list.
    self->waiters_.removeIf([&](const std::shared_ptr<Waiter>& waiter) {
      if (waiter->run != runId) return false;
      ready.append(waiter);
      return true;
    });
    for (const auto& waiter : ready) {
      waiter->count = count;
      QMetaObject::invokeMethod(self, [waiter] { waiter->handle.resume(); }, Qt::QueuedConnection);
    }
    // The waiters above are only queued, so the follow-up has started before any of them resumes;
    // one that drains again at once finds a run active or already finished.
    if (self->followUpQueued_) {
      self->followUpQueued_ = false;
      self->startRun(std::exchange(self->followUpSubmit_, {}));
    }
  };
  core::runDetached(body(this, std::move(submit), id), QStringLiteral("[Reporting]"));
}

QCoro::Task<int> CrashOutbox::waitFor(quint64 runId) {
  for (const auto& [id, count] : finished_) {
    if (id == runId) co_return count;
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->run = runId;
  struct Await {
    CrashOutbox* self;
    std::shared_ptr<Waiter> waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      waiter->handle = handle;
      self->waiters_.append(waiter);
    }
    int await_resume() const noexcept { return waiter->count; }
  };
  co_return co_await Await{this, waiter};
}

QCoro::Task<int> CrashOutbox::run(Submit submit) {
  int count = 0;
  try {
    if (!isConfigured() || !enabled_ || !enabled_()) co_return 0;
    trim();
    const QDir folder(directory_);
    for (const QString& name : reportFiles()) {
      const QString path = folder.filePath(name);
      const std::optional<QByteArray> bytes = readBoundedRegularFile(path, kMaxFileBytes);
      // Parsing without exceptions gives a discarded value for broken text, so one bad file does
      // not end the run through the catch below.
      ordered_json json = bytes ? ordered_json::parse(bytes->toStdString(), nullptr, false) : ordered_json();
      const std::optional<CrashSubmission> submission = CrashSubmission::fromJson(json);
      if (!submission) {
        QFile::remove(path);
        continue;
      }
      const core::Result<backend::CrashResponse> answer = co_await submit(*submission);
      if (answer.isSuccess()) {
        // The file goes before the signal, so a listener that looks at the folder no longer finds
        // this report.
        QFile::remove(path);
        ++count;
        Q_EMIT accepted(*submission, answer.dataOrThrow());
        continue;
      }
      const auto* network = dynamic_cast<const core::NetworkException*>(answer.exceptionOrNull().get());
      const std::optional<int> status = network ? network->statusCode() : std::nullopt;
      // These answers would be the same next time, so a 400 or 422 drops the report. 401, 408 and
      // 429 can pass with time: they reach the break below, and the file stays with its attempts
      // unchanged.
      if (status && *status >= 400 && *status <= 499 && *status != 401 && *status != 408 && *status != 429) {
        core::appLogger.info(QStringLiteral("Crash report refused (%1); dropped from queue").arg(*status));
        QFile::remove(path);
        continue;
      }
      // With no status, or one below 500, the rest of the queue waits for a later drain.
      if (!status || *status < 500) break;
      const auto attempts = json.find("attempts");
      // The value comes from a file and may be anything: text counts as 0, and so do a negative
      // number and NaN, which fails the `>=` test. The cap comes before the cast because
      // converting a double too large for long long is undefined.
      double counted = attempts != json.end() && attempts->is_number() ? attempts->get<double>() : 0.0;
      if (!(counted >= 0.0)) counted = 0.0;
      const long long before = counted < kMaxAttempts ? static_cast<long long>(counted) : kMaxAttempts;
      // A first 5xx finds no "attempts", stores 1 and ends the run.
      if (before + 1 < kMaxAttempts) {
        json["attempts"] = before + 1;
        writeAtomically(path, compact(json));
        break;
      }
      // The last permitted attempt has failed; the file goes and the loop moves on, so one report
      // cannot block those behind it for good.
      QFile::remove(path);
    }
  } catch (...) {
    core::appLogger.debug(QStringLiteral("Crash report queue drain deferred: "), core::exceptionFromCurrent());
  }
  // After an exception this still returns the reports accepted before it.
  co_return count;
}

}  // namespace app::reporting
