/*
 * Runs a statement after start() and again whenever it is marked stale, with one run at a time.
 * refresh() is the loop behind both: markStale() starts it when idle and otherwise only sets the
 * flag that sends it round again.
 */
#include "core/database/watched_query.h"

#include "core/database/database_base.h"
#include "core/database/statement_interrupt.h"

#include <QtCore/QPointer>

#include <utility>

namespace app::database {

WatchedQuery::WatchedQuery(DatabaseBase& db, SqlStatement statement, QSet<QString> tables)
    : db_(&db), statement_(std::move(statement)), tables_(std::move(tables)) {}

WatchedQuery::~WatchedQuery() {
  if (runningStatement_) runningStatement_->request();
  if (db_ != nullptr) db_->unregister(this);
}

void WatchedQuery::start() {
  if (started_ || db_ == nullptr) return;
  started_ = true;
  stale_ = true;
  refresh();
}

void WatchedQuery::markStale() {
  if (!started_ || db_ == nullptr) return;
  stale_ = true;
  if (!running_) refresh();
}

void WatchedQuery::detach() { db_ = nullptr; }

void WatchedQuery::setFirstRunStatement(SqlStatement statement) {
  if (!started_) firstRun_ = std::move(statement);
}

void WatchedQuery::setKeepsLatest(bool keeps) {
  keepsLatest_ = keeps;
  if (!keeps) latest_.reset();
}

QCoro::Task<> WatchedQuery::refresh() {
  // Nothing of `this` is touched after a suspension unless the object still exists.
  const QPointer<WatchedQuery> self(this);
  running_ = true;
  while (stale_ && db_ != nullptr) {
    // Cleared before the wait, so a change arriving during the run sets it again and causes
    // another round.
    stale_ = false;
    SqlStatement run = firstRun_ ? *std::exchange(firstRun_, std::nullopt) : statement_;
    // Each run needs its own object, since an interrupt once requested refuses every later start.
    run.interrupt = std::make_shared<StatementInterrupt>();
    runningStatement_ = run.interrupt;
    auto result = usesReadConnection_ ? co_await db_->runRead(std::move(run)) : co_await db_->runSelect(std::move(run));
    if (!self) co_return;
    runningStatement_.reset();
    if (db_ == nullptr) break;
    // Kept without a copy: a watched list of thousands of rows is large.
    latest_ = std::move(result);
    Q_EMIT emitted(*latest_);
    // A slot connected to the signal may have deleted this object.
    if (!self) co_return;
    if (!keepsLatest_) latest_.reset();
  }
  running_ = false;
}

}  // namespace app::database
