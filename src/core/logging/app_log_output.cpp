#include "core/logging/app_log_output.h"

#include "core/config/brand_config.h"
#include "core/logging/log_block_printer.h"
#include "core/reporting/scrubber.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;
constexpr qint64 kMaxAgeDays = 7;

QString fileLine(const QString& timePrefix, const QString& printerLine) {
  if (isLogBorderLine(printerLine)) return timePrefix + printerLine;
  static const QRegularExpression colour(QStringLiteral("\\x1B\\[[0-9;]*m"));
  QString line = printerLine;
  line.remove(colour);
  // Any other control sequence would reach a terminal that shows the file: drop the bare ESC too.
  line.remove(QChar(0x1B));
  return timePrefix + app::reporting::scrubString(line);
}

bool writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= written;
  }
  return true;
}

bool makeOwnerOnlyFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (!QDir().mkpath(folder)) return false;
  return ::chmod(path.constData(), kFolderMode) == 0;
}

bool createOwnerOnlyFile(const QString& file) {
  const QByteArray path = QFile::encodeName(file);
  const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) return false;
  // A file left by an earlier, laxer build gets the same owner-only mode.
  const bool ok = ::fchmod(fd, kFileMode) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

AppLogOutput::Options AppLogOutput::defaultOptions() {
  return Options{BrandConfig::current().brandWord(), [] { return defaultLogFolder(); },
                 [] { return QDateTime::currentDateTime(); }};
}

QString AppLogOutput::defaultLogFolder() { return applicationSupportDirectory() + QStringLiteral("/logs"); }

AppLogOutput::AppLogOutput(Options options) : options_(std::move(options)) {
  if (!options_.now) options_.now = [] { return QDateTime::currentDateTime(); };
  initThread_ = std::thread([this] { initialise(); });
}

AppLogOutput::~AppLogOutput() {
  if (initThread_.joinable()) initThread_.join();
}

AppLogOutput& AppLogOutput::instance() {
  // The process-wide output lives until exit and is never destroyed, so its set-up thread must not
  // outlive the first call: a set-up still running at exit would touch statics already torn down.
  // Choosing the file is a mkdir and an open, cheap enough to wait for.
  static AppLogOutput* output = [] {
    auto* created = new AppLogOutput(defaultOptions());
    created->initThread_.join();
    return created;
  }();
  return *output;
}

QString AppLogOutput::fileNameFor(const QDate& date) const {
  return options_.brandWord + QLatin1Char('_') + date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

void AppLogOutput::initialise() noexcept {
  QString chosen;
  try {
    const QString folder = options_.logFolder ? options_.logFolder() : QString();
    if (!folder.isEmpty() && makeOwnerOnlyFolder(folder)) {
      const QString file = folder + QLatin1Char('/') + fileNameFor(options_.now().date());
      if (createOwnerOnlyFile(file)) chosen = file;
    }
  } catch (...) {
    chosen.clear();
  }
  std::lock_guard lock(mutex_);
  if (chosen.isEmpty()) {
    state_ = State::failed;
  } else {
    state_ = State::ready;
    file_ = chosen;
    // Written under the lock so that a block logged now cannot overtake the queued ones.
    for (const QStringList& block : pending_) appendLocked(block);
  }
  pending_.clear();
  pending_.shrink_to_fit();
  initialised_.notify_all();
}

void AppLogOutput::write(const QStringList& block) noexcept {
  if (block.isEmpty()) return;
  try {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case State::ready: appendLocked(block); break;
      case State::initialising: pending_.push_back(block); break;
      case State::failed: break;
    }
  } catch (...) {
    // The logger never reports its own failures.
  }
}

void AppLogOutput::appendLocked(const QStringList& block) noexcept {
  try {
    const QString timePrefix =
        QLatin1Char('[') + options_.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("] ");
    QByteArray bytes;
    for (const QString& line : block) {
      bytes += fileLine(timePrefix, line).toUtf8();
      bytes += '\n';
    }
    const QByteArray path = QFile::encodeName(file_);
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return;
    writeAll(fd, bytes);
    ::close(fd);
  } catch (...) {
  }
}

void AppLogOutput::waitForInitialisation() const {
  std::unique_lock lock(mutex_);
  initialised_.wait(lock, [this] { return state_ != State::initialising; });
}

std::optional<QString> AppLogOutput::currentLogFile() const {
  std::lock_guard lock(mutex_);
  if (state_ != State::ready) return std::nullopt;
  return file_;
}

QString AppLogOutput::readRecentLogs(int maxLines) const noexcept {
  try {
    if (maxLines <= 0 || !options_.logFolder) return QString();
    const QDir folder(options_.logFolder());
    if (!folder.exists()) return QString();
    QFile file(folder.filePath(fileNameFor(options_.now().date())));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return QString();
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The last line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
    for (QString& line : lines) {
      if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    }
    if (lines.size() > maxLines) lines = lines.mid(lines.size() - maxLines);
    return app::reporting::scrubDiagnosticLog(lines.join(QLatin1Char('\n')));
  } catch (...) {
    return QString();
  }
}

void AppLogOutput::removeOldLogs() const noexcept {
  try {
    if (!options_.logFolder) return;
    const QDir folder(options_.logFolder());
    if (!folder.exists()) return;
    const QDateTime now = options_.now();
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (entry.isSymLink() || !entry.isFile() || !entry.fileName().endsWith(QStringLiteral(".log"))) continue;
      const QDateTime modified = entry.lastModified();
      if (!modified.isValid()) return;
      const qint64 ageDays = modified.secsTo(now) / kSecondsPerDay;
      if (ageDays > kMaxAgeDays && !QFile::remove(entry.absoluteFilePath())) return;
    }
  } catch (...) {
  }
}

}  // namespace app::core
