#pragma once

// Stops one statement that another thread is running, and only that one: SQLite's interrupt
// stops whatever runs on the connection, so it is sent only while the connection runs the
// statement that carries this object. Asked before the statement starts, it never starts.

#include <mutex>

struct sqlite3;

namespace app::database {

class StatementInterrupt final {
public:
  // Any thread. Interrupts the statement when it is running; a later start is refused.
  void request();
  bool requested() const;

  // The connection's thread, around the statement's steps. False: refused, do not run it.
  bool begin(sqlite3* connection);
  void end();

private:
  mutable std::mutex mutex_;
  sqlite3* running_ = nullptr;
  bool requested_ = false;
};

}  // namespace app::database
