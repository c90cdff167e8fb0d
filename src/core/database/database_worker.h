#pragma once

// The database worker: one dedicated thread that owns the application's only SQLite connection
// and runs every job it is given, one at a time, in the order received. Callers on the owning
// (main) thread co_await a call; the result comes back on that thread through its event loop.

#include "core/database/sqlite_connection.h"
#include "core/errors/result.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace app::database {

// What jobs see on the worker thread.
class WorkerContext final {
public:
  // The connection; null before the open and after the close.
  std::unique_ptr<SqliteConnection> connection;

  // Statement runners that keep a transaction honest: a statement that belongs to a transaction
  // is refused once SQLite has rolled that transaction back on its own (after a full disk, an
  // I/O error, ...), so that the rest of the transaction cannot slip out in autocommit mode.
  core::Result<QueryResult> select(const SqlStatement& statement);
  core::Result<ExecutionResult> execute(const SqlStatement& statement);
  // All statements or none: inside a transaction under a savepoint, else in a transaction of its own.
  core::Result<ExecutionResult> executeBatch(const std::vector<BatchedStatement>& statements, bool insideTransaction);
  // Gives back the connection's cached pages (its statements stay) and the allocator's free pages.
  void releaseMemory();

private:
  core::ExceptionPtr refuse(bool insideTransaction) const;
  void noteOutcome(bool insideTransaction, const core::ExceptionPtr& error);

  // The failure after which SQLite rolled the open transaction back.
  core::ExceptionPtr abortedBy_;
};

class DatabaseWorker final {
public:
  // Starts the thread. Results are delivered to the application's thread through its event loop;
  // create and await the worker there.
  DatabaseWorker();
  // Runs the jobs still queued, closes the connection and joins the thread.
  ~DatabaseWorker();
  DatabaseWorker(const DatabaseWorker&) = delete;
  DatabaseWorker& operator=(const DatabaseWorker&) = delete;

  // Queues a job for the worker thread.
  void post(std::function<void(WorkerContext&)> job);

  // How long a worker waits without a job before it gives back the memory its connection caches
  // (3 s unless set), and how often any worker has done so; for tests.
  static void setIdleRelease(std::chrono::milliseconds idle);
  static int idleReleases();

  // An awaitable that queues `job` when awaited and resumes the awaiting coroutine on the owning
  // thread with the job's result.
  template <typename D>
  class Call {
  public:
    Call(DatabaseWorker& worker, std::function<core::Result<D>(WorkerContext&)> job)
        : worker_(worker), job_(std::move(job)), state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      state_->handle = handle;
      QObject* mailbox = worker_.mailbox_;
      worker_.post([state = state_, job = std::move(job_), mailbox](WorkerContext& context) mutable {
        try {
          state->value.emplace(job(context));
        } catch (...) {
          state->value.emplace(core::Result<D>::failure(core::exceptionFromCurrent()));
        }
        QMetaObject::invokeMethod(mailbox, [state] { state->handle.resume(); }, Qt::QueuedConnection);
      });
    }
    core::Result<D> await_resume() { return std::move(*state_->value); }

  private:
    struct State {
      std::optional<core::Result<D>> value;
      std::coroutine_handle<> handle;
    };
    DatabaseWorker& worker_;
    std::function<core::Result<D>(WorkerContext&)> job_;
    std::shared_ptr<State> state_;
  };

  template <typename D>
  Call<D> call(std::function<core::Result<D>(WorkerContext&)> job) {
    return Call<D>(*this, std::move(job));
  }

private:
  void run();

  // Receives the resumptions; the application object, which outlives every worker.
  QObject* mailbox_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(WorkerContext&)>> queue_;
  bool stopping_ = false;
  WorkerContext context_;
  std::thread thread_;
};

}  // namespace app::database
