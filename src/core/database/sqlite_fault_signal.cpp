/*
 * Turns SQLite failures and the disappearance of the database file into small JSON payloads for a
 * sink. observe and observeUnhandled extract the codes from an error and the folder watch supplies
 * events of its own; both meet in report, which lets each kind through once, and deliver hands the
 * payload to the sink or queues it until setSink is called. startSession has to run before the
 * first report, because without a start time report records the key but sends nothing. The watch
 * is one inotify descriptor read by a socket notifier until a single-shot timer stops it.
 */
#include "core/database/sqlite_fault_signal.h"

#include "core/database/database_errors.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace app::database {

namespace {

bool isReportedCode(int code) {
  switch (code) {
    case sqlite_code::busy:
    case sqlite_code::locked:
    case sqlite_code::ioError:
    case sqlite_code::corrupt:
    case sqlite_code::full:
    case sqlite_code::cantOpen:
    case sqlite_code::notADatabase:
      return true;
    default:
      return false;
  }
}

}  // namespace

SqliteFaultSignal::SqliteFaultSignal() : SqliteFaultSignal(Options{}) {}

SqliteFaultSignal::SqliteFaultSignal(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
}

SqliteFaultSignal::~SqliteFaultSignal() { stopWatching(); }

SqliteFaultSignal& SqliteFaultSignal::instance() {
  // Never destroyed: reports may arrive while the process winds down.
  static SqliteFaultSignal* const signal = new SqliteFaultSignal();
  return *signal;
}

void SqliteFaultSignal::startSession(bool firstSession) {
  startedAt_ = options_.clock();
  firstSession_ = firstSession;
}

void SqliteFaultSignal::setSink(Sink sink) {
  sink_ = std::move(sink);
  if (!sink_) return;
  // exchange empties the queue before delivery starts, so a sink that reports again does not alter
  // the list being walked.
  for (const auto& payload : std::exchange(pending_, {})) deliver(payload);
}

std::optional<std::pair<int, int>> SqliteFaultSignal::sqliteCodesOf(const core::ExceptionPtr& error) {
  if (!error) return std::nullopt;
  if (const SqliteException* sqlite = asSqliteException(error)) {
    // The low byte of an extended code is the primary one: 522 is 2 * 256 + 10, which gives the
    // pair 10 and 522.
    return std::make_pair(sqlite->extendedCode() & 0xff, sqlite->extendedCode());
  }
  static const QRegularExpression pattern(
      QStringLiteral("(?:SqliteException\\(|sqlite_error: |Code=|\\(code |error code )(\\d+)"));
  // Errors of other types are recognised by the first number after a known marker in their text:
  // "error code 11" gives 11 for both parts.
  const QRegularExpressionMatch match = pattern.match(error->toString());
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const int extended = match.captured(1).toInt(&ok);
  if (!ok) return std::nullopt;
  return std::make_pair(extended & 0xff, extended);
}

bool SqliteFaultSignal::isImageCacheError(const core::ExceptionPtr& error) const {
  // An unset marker must be ruled out first, since contains would find it in any text.
  if (!error || options_.imageCacheMarker.isEmpty()) return false;
  return error->toString().contains(options_.imageCacheMarker);
}

void SqliteFaultSignal::observe(const core::ExceptionPtr& error, const QString& db, const QString& phase) {
  const auto codes = sqliteCodesOf(error);
  if (!codes || !isReportedCode(codes->first)) return;
  report(db, phase, codes->first, codes->second);
}

void SqliteFaultSignal::observeUnhandled(const core::ExceptionPtr& error) {
  if (!error) return;
  QString db;
  // Tested before the wider Sqlite match, because an image cache error can fit both.
  if (isImageCacheError(error)) {
    db = QStringLiteral("image_cache");
  } else if (asSqliteException(error) != nullptr || error->toString().contains(QLatin1String("Sqlite"))) {
    db = QStringLiteral("app");
  } else {
    return;
  }
  observe(error, db, QStringLiteral("unhandled"));
}

void SqliteFaultSignal::report(const QString& db, const QString& phase, int code, int extended) {
  if (reportedKeys_.size() >= kMaxReportedKeys) return;
  // The extended code is left out of the key, so 522 and 778, both with primary code 10, count as
  // one fault and only the first is sent.
  const QString key = db + QLatin1Char('|') + phase + QLatin1Char('|') + QString::number(code);
  if (reportedKeys_.contains(key)) return;
  reportedKeys_.insert(key);
  // The key stays recorded whatever happens below.
  if (!startedAt_) return;
  try {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(options_.clock() - *startedAt_);
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["db"] = db.toStdString();
    payload["phase"] = phase.toStdString();
    payload["code"] = code;
    payload["extended"] = extended;
    payload["session_s"] = static_cast<std::int64_t>(elapsed.count());
    payload["first_session"] = firstSession_;
    deliver(payload);
  } catch (...) {
  }
}

void SqliteFaultSignal::deliver(const nlohmann::ordered_json& payload) {
  if (sink_) {
    try {
      sink_(payload);
    } catch (...) {
    }
    return;
  }
  // Once the queue is full, newer payloads are dropped and the oldest kept.
  if (pending_.size() < static_cast<std::size_t>(kMaxPendingPayloads)) pending_.push_back(payload);
}

void SqliteFaultSignal::watchDatabaseFiles(const QString& file) {
  if (watching_) return;
  try {
    const QFileInfo info(file);
    // The folder is watched because inotify gives names for entries of a watched directory;
    // readWatchEvents then picks out the file by its name.
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    // Only the database file itself counts; its side files come and go with normal use.
    if (inotify_add_watch(fd, folder.constData(), IN_DELETE | IN_MOVED_FROM) < 0) {
      ::close(fd);
      return;
    }
    inotifyFd_ = fd;
    watchedName_ = info.fileName();
    watching_ = true;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readWatchEvents(); });
    if (!timer_) {
      // Kept for the life of the object: it may stop the watch from its own timeout.
      timer_ = std::make_unique<QTimer>();
      timer_->setSingleShot(true);
      QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { stopWatching(); });
    }
    timer_->start(options_.watchDuration);
  } catch (...) {
  }
}

void SqliteFaultSignal::readWatchEvents() {
  alignas(inotify_event) char buffer[4096];
  // One wake-up may cover many events, so the non-blocking descriptor is read until it has no
  // more.
  for (;;) {
    const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // The stream broke: no more events, but the watch still counts as running until it is stopped.
      if (notifier_) notifier_->setEnabled(false);
      return;
    }
    if (length == 0) return;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Records vary in length: a 16-byte header with a 16-byte name field moves offset by 32. It
      // advances before the checks so that continue reaches the next record.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_IGNORED) != 0) {
        // The folder itself went away.
        if (notifier_) notifier_->setEnabled(false);
        continue;
      }
      if (event->len == 0 || QFile::decodeName(event->name) != watchedName_) continue;
      if ((event->mask & IN_MOVED_FROM) != 0) {
        report(QStringLiteral("app"), QStringLiteral("file_moved"));
      } else if ((event->mask & IN_DELETE) != 0) {
        report(QStringLiteral("app"), QStringLiteral("file_deleted"));
      }
    }
  }
}

void SqliteFaultSignal::stopWatching() {
  if (timer_) timer_->stop();
  // The notifier goes before the descriptor it listens on is closed. Setting the descriptor to -1
  // lets a second stop, such as the destructor's after the timer's, skip the close.
  notifier_.reset();
  if (inotifyFd_ >= 0) {
    ::close(inotifyFd_);
    inotifyFd_ = -1;
  }
  watching_ = false;
}

}  // namespace app::database
