#include "core/database/database_worker.h"

#include "core/database/database_errors.h"
#include "core/platform/freed_memory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <atomic>
#include <chrono>

namespace app::database {

using core::Result;

namespace {

// A worker with no job for this long gives back what its connection caches and its thread's arena
// holds free; the next job reads its pages from the file (most often the system's cache of it).
std::atomic<std::chrono::milliseconds::rep> idleReleaseMs{3000};
std::atomic<int> idleReleasesDone{0};

}  // namespace

void WorkerContext::releaseMemory() {
  // Only the pages no statement holds go; a connection in a transaction is left as it is.
  if (connection && connection->isAutocommit()) (void)connection->executeScript(QStringLiteral("PRAGMA shrink_memory"));
  core::returnFreedMemory();
}

core::ExceptionPtr WorkerContext::refuse(bool insideTransaction) const {
  if (!connection) return std::make_shared<StateError>(QStringLiteral("database_closed"));
  if (insideTransaction && connection->isAutocommit()) {
    return abortedBy_ ? abortedBy_ : std::make_shared<StateError>(QStringLiteral("transaction_not_active"));
  }
  return nullptr;
}

void WorkerContext::noteOutcome(bool insideTransaction, const core::ExceptionPtr& error) {
  if (!connection) return;
  if (error) {
    if (insideTransaction && connection->isAutocommit() && !abortedBy_) abortedBy_ = error;
  } else if (!insideTransaction && !connection->isAutocommit()) {
    // A transaction has just begun.
    abortedBy_ = nullptr;
  }
}

Result<QueryResult> WorkerContext::select(const SqlStatement& statement) {
  if (auto refused = refuse(statement.insideTransaction)) return Result<QueryResult>::failure(refused);
  auto result = connection->select(statement);
  noteOutcome(statement.insideTransaction, result.exceptionOrNull());
  return result;
}

Result<ExecutionResult> WorkerContext::execute(const SqlStatement& statement) {
  if (auto refused = refuse(statement.insideTransaction)) return Result<ExecutionResult>::failure(refused);
  auto result = connection->execute(statement);
  noteOutcome(statement.insideTransaction, result.exceptionOrNull());
  return result;
}

Result<ExecutionResult> WorkerContext::executeBatch(const std::vector<BatchedStatement>& statements,
                                                    bool insideTransaction) {
  using R = Result<ExecutionResult>;
  if (auto refused = refuse(insideTransaction)) return R::failure(refused);
  const QString begin = insideTransaction ? QStringLiteral("SAVEPOINT batch") : QStringLiteral("BEGIN");
  const QString commit = insideTransaction ? QStringLiteral("RELEASE batch") : QStringLiteral("COMMIT");
  const QString rollback =
      insideTransaction ? QStringLiteral("ROLLBACK TO batch; RELEASE batch") : QStringLiteral("ROLLBACK");

  auto started = connection->executeScript(begin);
  if (started.isFailure()) {
    noteOutcome(insideTransaction, started.exceptionOrNull());
    return R::failure(started.exceptionOrNull());
  }
  auto result = connection->executeBatch(statements);
  if (result.isSuccess()) {
    auto committed = connection->executeScript(commit);
    if (committed.isSuccess()) return result;
    result = R::failure(committed.exceptionOrNull());
  }
  // SQLite may already have rolled the whole transaction back; then there is nothing to undo.
  if (!connection->isAutocommit()) (void)connection->executeScript(rollback);
  noteOutcome(insideTransaction, result.exceptionOrNull());
  return result;
}

DatabaseWorker::DatabaseWorker() : mailbox_(QCoreApplication::instance()), thread_([this] { run(); }) {
  Q_ASSERT(mailbox_ != nullptr && QThread::currentThread() == mailbox_->thread());
}

DatabaseWorker::~DatabaseWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DatabaseWorker::post(std::function<void(WorkerContext&)> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void DatabaseWorker::run() {
  // Nothing to give back before the first job, nor twice in one idle spell.
  bool released = true;
  for (;;) {
    std::function<void(WorkerContext&)> job;
    {
      std::unique_lock lock(mutex_);
      const auto woken = [this] { return stopping_ || !queue_.empty(); };
      if (released) {
        wake_.wait(lock, woken);
      } else if (!wake_.wait_for(lock, std::chrono::milliseconds(idleReleaseMs.load()), woken)) {
        lock.unlock();
        context_.releaseMemory();
        released = true;
        idleReleasesDone.fetch_add(1);
        continue;
      }
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job(context_);
    released = false;
  }
  context_.connection.reset();
}

void DatabaseWorker::setIdleRelease(std::chrono::milliseconds idle) { idleReleaseMs.store(idle.count()); }

int DatabaseWorker::idleReleases() { return idleReleasesDone.load(); }

}  // namespace app::database
