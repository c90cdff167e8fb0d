/*
 * Records where the database file lives and why an open failed, without changing what the caller
 * gets back. The observer wraps the executor: results pass through it, failures also go to the
 * fault signal, and the first failed open starts a side task that probes the file and tags the
 * finding. Tags and the resolved file leave through two process-wide sinks, which do nothing while
 * empty.
 */
#include "core/database/database_open_diagnostics.h"

#include "core/database/sqlite_fault_signal.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace app::database {

using core::appLogger;
using core::Result;

namespace {

// A function-local static is built on first use, so the sink can be set or read during start-up
// whatever the order in which other globals are initialised.
DiagnosticTagSink& tagSink() {
  static DiagnosticTagSink sink;
  return sink;
}

DatabaseFileSink& fileSink() {
  static DatabaseFileSink sink;
  return sink;
}

constexpr QLatin1String kApp{"app"};

}  // namespace

void setDiagnosticTagSink(DiagnosticTagSink sink) { tagSink() = std::move(sink); }

void setDatabaseFileSink(DatabaseFileSink sink) { fileSink() = std::move(sink); }

void tagDiagnostic(const QString& key, const QString& value) {
  try {
    // An empty std::function throws when called; the test spares that throw on each tag while no
    // sink is set.
    if (tagSink()) tagSink()(key, value);
  } catch (...) {
  }
}

void reportDatabaseLocation(const std::optional<QString>& applicationSupportDirectory, const QString& file) {
  bool inside = false;
  if (applicationSupportDirectory && !applicationSupportDirectory->isEmpty()) {
    // Both paths are made absolute and cleaned of "." and ".." first, because the comparison below
    // is purely textual. Symbolic links are not resolved.
    const QString folder = QDir::cleanPath(QDir(*applicationSupportDirectory).absolutePath());
    const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    // The closing slash keeps sibling folders apart: without it "/data/app2/x.db" would count as
    // inside "/data/app". A root folder already ends in one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    inside = path.startsWith(prefix) && path.size() > prefix.size();
  }
  const QString location = inside ? QStringLiteral("application_support") : QStringLiteral("documents");
  tagDiagnostic(QStringLiteral("db_location"), location);
  appLogger.info(QStringLiteral("Database location: ") + location);
  try {
    if (fileSink()) fileSink()(file);
  } catch (...) {
  }
}

QCoro::Task<std::optional<int>> probeWriteAccess(QString file) {
  // The path is encoded here and captured by value, so the pool thread works on its own copy.
  const QByteArray path = QFile::encodeName(file);
  // Started before the co_await: GCC 12 destroys a capturing lambda temporary there twice.
  QFuture<std::optional<int>> probe = QtConcurrent::run([path]() -> std::optional<int> {
    // O_APPEND without O_TRUNC leaves existing content untouched, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // errno belongs to the thread, so it has to be read here, before any other call on this thread
    // can change it.
    if (fd < 0) return errno != 0 ? errno : -1;
    ::close(fd);
    return std::nullopt;
  });
  co_return co_await probe;
}

DatabaseOpenObserver::DatabaseOpenObserver(WriteProbe writeProbe, SqliteFaultSignal* faults)
    : writeProbe_(std::move(writeProbe)), faults_(faults != nullptr ? faults : &SqliteFaultSignal::instance()) {}

// Until the first success each failed attempt goes to the fault signal, but only the first one is
// described. After a success, calls go straight to the inner executor.
QCoro::Task<Result<void>> DatabaseOpenObserver::ensureOpen(QueryExecutor& inner, OpenWork& user) {
  if (opened_) co_return co_await inner.ensureOpen(user);
  auto outcome = co_await inner.ensureOpen(user);
  if (outcome.isSuccess()) {
    opened_ = true;
    co_return outcome;
  }
  faults_->observe(outcome.exceptionOrNull(), kApp, QStringLiteral("open"));
  if (!failureDescribed_) {
    // Set before the task starts, so that another failed open during a suspended probe does not
    // start a second description.
    failureDescribed_ = true;
    // Not awaited: the caller gets its failure at once.
    if (auto self = weak_from_this().lock()) describeFailure(std::move(self));
  }
  co_return outcome;
}

// Static, with the owning pointer as its parameter: the coroutine frame then keeps the observer
// alive while the probe is awaited, even if its other owners let go.
QCoro::Task<> DatabaseOpenObserver::describeFailure(std::shared_ptr<DatabaseOpenObserver> self) {
  try {
    tagDiagnostic(QStringLiteral("db_open_failed"), QStringLiteral("true"));
    QString probe;
    // A missing file is reported without probing, since the default probe would create it and so
    // hide the finding.
    if (!self->databaseFile_) {
      probe = QStringLiteral("unresolved");
    } else if (!QFileInfo::exists(*self->databaseFile_)) {
      probe = QStringLiteral("missing");
    } else {
      const std::optional<int> error = co_await self->writeProbe_(*self->databaseFile_);
      // On Linux a refused permission, error 13, gives "denied:13".
      probe = error ? QStringLiteral("denied:%1").arg(*error) : QStringLiteral("writable");
    }
    tagDiagnostic(QStringLiteral("db_write_probe"), probe);
    appLogger.warning(QStringLiteral("Database open failed; write probe: ") + probe);
  } catch (...) {
  }
}

// Taken and handed on by value: a select's result can hold thousands of rows, and a copy of them
// would be made for every query.
template <typename T>
Result<T> DatabaseOpenObserver::counted(Result<T> result) {
  if (result.isFailure()) faults_->observe(result.exceptionOrNull(), kApp, QStringLiteral("query"));
  return result;
}

QCoro::Task<Result<QueryResult>> DatabaseOpenObserver::runSelect(QueryExecutor& inner, SqlStatement statement) {
  co_return counted(co_await inner.runSelect(std::move(statement)));
}
QCoro::Task<Result<qint64>> DatabaseOpenObserver::runInsert(QueryExecutor& inner, SqlStatement statement) {
  co_return counted(co_await inner.runInsert(std::move(statement)));
}
QCoro::Task<Result<qint64>> DatabaseOpenObserver::runUpdate(QueryExecutor& inner, SqlStatement statement) {
  co_return counted(co_await inner.runUpdate(std::move(statement)));
}
QCoro::Task<Result<qint64>> DatabaseOpenObserver::runDelete(QueryExecutor& inner, SqlStatement statement) {
  co_return counted(co_await inner.runDelete(std::move(statement)));
}
QCoro::Task<Result<void>> DatabaseOpenObserver::runCustom(QueryExecutor& inner, SqlStatement statement) {
  co_return counted(co_await inner.runCustom(std::move(statement)));
}
QCoro::Task<Result<void>> DatabaseOpenObserver::runBatched(QueryExecutor& inner, Batch batch) {
  co_return counted(co_await inner.runBatched(std::move(batch)));
}

}  // namespace app::database
