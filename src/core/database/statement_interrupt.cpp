#include "core/database/statement_interrupt.h"

#include "core/database/sqlite_calls.h"

namespace app::database {

void StatementInterrupt::request() {
  // Under the lock the connection cannot finish this statement and go on to another one, which
  // the interrupt would stop instead.
  std::lock_guard lock(mutex_);
  requested_ = true;
  if (running_ != nullptr) sqlite3_interrupt(running_);
}

bool StatementInterrupt::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StatementInterrupt::begin(sqlite3* connection) {
  std::lock_guard lock(mutex_);
  if (requested_) return false;
  running_ = connection;
  return true;
}

void StatementInterrupt::end() {
  std::lock_guard lock(mutex_);
  running_ = nullptr;
}

}  // namespace app::database
