/*
 * Decides which database errors are worth another try, and supplies the log text and the default
 * pause for the retry loop. Classification goes by result code first and by error text second.
 */
#include "features/downloads/data/sqlite_transient_retry.h"

#include "core/database/database_errors.h"

#include <QCoro/QCoroTimer>

namespace app::downloads {

bool isTransientSqliteFailure(const core::ExceptionPtr& error) {
  if (!error) return false;
  if (const database::SqliteException* sqlite = database::asSqliteException(error)) {
    const int code = sqlite->primaryCode();
    if (code == database::sqlite_code::busy || code == database::sqlite_code::locked ||
        code == database::sqlite_code::cantOpen) {
      return true;
    }
  }
  // Reached also by errors that carry no SQLite exception, so the text is the last evidence. It is
  // lowercased because the markers are. The closing bracket keeps "(5)" from matching "(517)",
  // hence the separate entry.
  const QString text = error->toString().toLower();
  static const QStringList markers{QStringLiteral("sqliteexception(14)"),  QStringLiteral("sqliteexception(5)"),
                                   QStringLiteral("sqliteexception(517)"), QStringLiteral("unable to open database file"),
                                   QStringLiteral("database is locked"),   QStringLiteral("database table is locked")};
  for (const QString& marker : markers) {
    if (text.contains(marker)) return true;
  }
  return false;
}

QString transientSqliteRetryWarning(const QString& label, std::chrono::milliseconds delay, int attempt,
                                    const core::ExceptionPtr& error) {
  // The error text is filled in last, so a "%1" inside it is not replaced by a later argument.
  return QStringLiteral("SQLite transient failure during %1; retrying in %2ms (attempt %3/%4). Error: %5")
      .arg(label)
      .arg(delay.count())
      .arg(attempt)
      .arg(kTransientSqliteRetryDelays.size())
      .arg(error ? error->toString() : QStringLiteral("null"));
}

// Suspends the coroutine on a timer instead of blocking the thread.
QCoro::Task<> waitFor(std::chrono::milliseconds delay) {
  co_await QCoro::sleepFor(delay);
}

}  // namespace app::downloads
