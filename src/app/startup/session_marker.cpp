/*
 * Keeps the record of this launch on disk and hands the records of earlier launches to whoever
 * judges them. A record travels from struct to ordered JSON to an atomic file replacement, and
 * back through a size-limited read and a tolerant parse in which anything unusable becomes
 * "nothing". start() must come first: it sets the folder and the current record, and until then
 * the later updates return without writing. Each later update re-reads session.json before
 * replacing it, because another launch or the host may have written there in the meantime. Two
 * records mean the same launch when pid and start time agree.
 */
#include "app/startup/session_marker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {
namespace {

using SessionJson = nlohmann::ordered_json;

constexpr const char* kSessionRunning = "running";
// The files nest two levels; anything deeper is foreign and dropped while parsing, so that no
// later step (a text form, a copy) recurses through a hostile depth.
constexpr int kSessionJsonMaxDepth = 8;

// Strings as they stand, anything else as its JSON text (which then fails to parse as a time).
QString sessionTextForm(const SessionJson& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// A missing key, a wrong kind and an unreadable time all give nothing; the caller decides whether
// that matters. It rejects the record for "started_at" and merely leaves the field empty for
// "updated_at", "ended_at" and "boot_at".
std::optional<QDateTime> parseSessionTime(const SessionJson& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  const QDateTime time = QDateTime::fromString(sessionTextForm(*found), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toUTC();
}

SessionJson parseSessionJson(const QByteArray& bytes) {
  const SessionJson::parser_callback_t shallow = [](int depth, SessionJson::parse_event_t event, SessionJson&) {
    using Event = SessionJson::parse_event_t;
    // Only the start of an object or array can be refused, and refusing it drops the whole
    // container. The outermost one has depth 0, so a list of records uses depths 0 and 1 and stays
    // well under the limit.
    return (event != Event::object_start && event != Event::array_start) || depth <= kSessionJsonMaxDepth;
  };
  // With exceptions off, malformed text yields a discarded value, which is neither object nor
  // array. The callers' is_object() and is_array() tests therefore also catch broken JSON and
  // empty files.
  return SessionJson::parse(bytes.constBegin(), bytes.constEnd(), shallow, false);
}

bool writeSessionBytes(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    // An interrupted call wrote nothing and is repeated. A result of 0 counts as failure below,
    // since retrying it could loop forever.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // write() may take only part of the data: with 100 bytes left and 60 written, the next round
    // starts 60 bytes further on with 40 left.
    data += written;
    left -= written;
  }
  return true;
}

// Temporary name, flushed to disk, then renamed over the target; any failure leaves the target as
// it was. A leftover temporary file is removed first rather than reused, so that the new file
// never inherits its owner or mode: the records are the user's alone.
void writeSessionFileAtomically(const QString& path, const QByteArray& bytes) {
  const QByteArray target = QFile::encodeName(path);
  // The temporary file sits next to the target, so the rename stays within one folder and replaces
  // the target in a single step.
  const QByteArray temporary = target + ".tmp";
  ::unlink(temporary.constData());
  // O_EXCL makes the open fail if the name has reappeared since the unlink, so a file made by
  // someone else is never written into.
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The mode given to open() is reduced by the umask, so fchmod sets exactly 0600. The fsync has
  // to precede the rename; otherwise a power loss could leave the new name pointing at content
  // that never reached the disk.
  const bool written = ::fchmod(fd, 0600) == 0 && writeSessionBytes(fd, bytes) && ::fsync(fd) == 0;
  // Kept apart from the chain above so that the descriptor is closed even when a step there
  // failed. An error reported only on close also prevents the rename.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
    ::unlink(temporary.constData());
  }
}

}  // namespace

std::optional<QByteArray> readSessionFileBytes(const QString& path) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the fstat check below gets to
  // refuse it. O_NOFOLLOW makes the open itself fail on a link.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // The checks run on the open descriptor, not on the path, so they describe the very file that is
  // read afterwards.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= SessionMarker::kMaxFileBytes;
  QByteArray bytes;
  char buffer[8192];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    // 0 is the end of the file. An empty file thus gives an empty byte array, not nothing; it is
    // the JSON parse that turns it down.
    if (got <= 0) break;
    bytes.append(buffer, got);
    // The file may have grown since fstat.
    if (bytes.size() > SessionMarker::kMaxFileBytes) ok = false;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

namespace {

// "state", "pid" and "started_at" are required. "version" and "build" may be missing or of another
// kind: a number 42 is read as the text "42".
std::optional<SessionRecord> sessionRecordFromValue(const SessionJson& object) {
  if (!object.is_object()) return std::nullopt;

  const std::optional<QDateTime> startedAt = parseSessionTime(object, "started_at");
  const auto state = object.find("state");
  const auto pid = object.find("pid");
  if (!startedAt || state == object.end() || !state->is_string() || pid == object.end() || !pid->is_number()) {
    return std::nullopt;
  }
  // A wrong kind here makes the record count as absent rather than guess.
  for (const char* key : {"activity", "reason"}) {
    const auto found = object.find(key);
    if (found != object.end() && !found->is_string()) return std::nullopt;
  }

  SessionRecord record;
  record.state = QString::fromStdString(state->get<std::string>());
  if (pid->is_number_float()) {
    const double whole = pid->get<double>();
    // Converting a double outside the qint64 range is undefined, so the value must lie inside a
    // bound just below 2^63 (about 9.22e18). A pid of 4242.7 becomes 4242, while 1e300 rejects the
    // record.
    if (!(whole > -9.0e18 && whole < 9.0e18)) return std::nullopt;
    record.pid = static_cast<qint64>(whole);
  } else if (pid->is_number_unsigned()) {
    const auto value = pid->get<std::uint64_t>();
    // The parser stores non-negative integers as unsigned, so this is the usual branch for a pid.
    // Values above the qint64 maximum would turn negative in the cast and are refused.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    record.pid = static_cast<qint64>(value);
  } else {
    record.pid = pid->get<qint64>();
  }
  const auto textOrEmpty = [&object](const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? QString() : sessionTextForm(*found);
  };
  record.version = textOrEmpty("version");
  record.build = textOrEmpty("build");
  record.startedAt = *startedAt;
  record.activity = sessionActivityFromWire(textOrEmpty("activity"));
  record.updatedAt = parseSessionTime(object, "updated_at");
  if (const auto reason = object.find("reason"); reason != object.end()) {
    record.reason = QString::fromStdString(reason->get<std::string>());
  }
  record.endedAt = parseSessionTime(object, "ended_at");
  record.bootAt = parseSessionTime(object, "boot_at");
  return record;
}

// The object keeps insertion order, so the order of these assignments is the key order in the
// file. Reading goes by key and does not depend on it.
SessionJson sessionRecordValue(const SessionRecord& record) {
  SessionJson object = SessionJson::object();
  object["state"] = record.state.toStdString();
  object["pid"] = record.pid;
  object["version"] = record.version.toStdString();
  object["build"] = record.build.toStdString();
  object["started_at"] = sessionTimeText(record.startedAt).toStdString();
  object["activity"] = sessionActivityWire(record.activity).toStdString();
  if (record.updatedAt) object["updated_at"] = sessionTimeText(*record.updatedAt).toStdString();
  if (record.reason) object["reason"] = record.reason->toStdString();
  if (record.endedAt) object["ended_at"] = sessionTimeText(*record.endedAt).toStdString();
  if (record.bootAt) object["boot_at"] = sessionTimeText(*record.bootAt).toStdString();
  return object;
}

QByteArray encodeSessionJson(const SessionJson& value) {
  // A write never throws: anything that is not UTF-8 is replaced.
  return QByteArray::fromStdString(value.dump(-1, ' ', false, SessionJson::error_handler_t::replace));
}

// The start time is compared as well because the system reuses pids. It survives the trip through
// the file unchanged, as the text form keeps milliseconds.
bool sameSessionLaunch(const SessionRecord& a, const SessionRecord& b) {
  return a.pid == b.pid && a.startedAt == b.startedAt;
}

}  // namespace

QString sessionTimeText(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// ---- record -----------------------------------------------------------------------------------

SessionRecord SessionRecord::copyWith(const SessionRecordChanges& changes) const {
  SessionRecord copy = *this;
  // An empty optional means "keep", so a copy can set or replace a reason or an end time but
  // cannot clear one.
  if (changes.state) copy.state = *changes.state;
  if (changes.activity) copy.activity = *changes.activity;
  if (changes.updatedAt) copy.updatedAt = changes.updatedAt->toUTC();
  if (changes.reason) copy.reason = changes.reason;
  if (changes.endedAt) copy.endedAt = changes.endedAt->toUTC();
  if (changes.bootAt) copy.bootAt = changes.bootAt->toUTC();
  return copy;
}

QByteArray SessionRecord::toJson() const { return encodeSessionJson(sessionRecordValue(*this)); }

std::optional<SessionRecord> SessionRecord::fromJson(const QByteArray& json) {
  return sessionRecordFromValue(parseSessionJson(json));
}

QString quitStampReason(const QString& source) {
  const QString lower = source.toLower();
  // Ctrl+Q is this desktop's name of the same keyboard quit.
  if (lower.contains(QLatin1String("cmd+q")) || lower.contains(QLatin1String("ctrl+q"))) return QStringLiteral("quit:cmd_q");
  // The order of the tests decides when a source names several things: "Keyboard Ctrl+Q" gives
  // "quit:cmd_q", and "tray window" gives "quit:tray".
  if (lower.contains(QLatin1String("tray"))) return QStringLiteral("quit:tray");
  if (lower.contains(QLatin1String("keyboard"))) return QStringLiteral("quit:keyboard");
  if (lower.contains(QLatin1String("window"))) return QStringLiteral("quit:window");

  QString reason = QStringLiteral("quit:");
  bool inRun = false;
  for (const QChar c : lower) {
    const char16_t unit = c.unicode();
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
      reason.append(c);
      // Ends the run, so the next foreign character adds a fresh "_". "dock - menu" gives
      // "quit:dock_menu": the space adds the "_", and the dash and second space add nothing.
      inRun = false;
    } else if (!inRun) {
      reason.append(QLatin1Char('_'));
      inRun = true;
    }
  }
  return reason;
}

// ---- marker -----------------------------------------------------------------------------------

SessionMarker::SessionMarker(PidSource pid, Clock clock) : pid_(std::move(pid)), clock_(std::move(clock)) {
  if (!pid_) pid_ = [] { return static_cast<qint64>(::getpid()); };
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Defined here, where QTimer is a complete type; the header only declares it, and the unique_ptr
// needs the full type to delete the timer.
SessionMarker::~SessionMarker() = default;

SessionMarker& SessionMarker::instance() {
  // Never deleted, so code that runs late in the shutdown can still use the marker.
  static auto* marker = new SessionMarker();
  return *marker;
}

QDateTime SessionMarker::now() const { return clock_().toUTC(); }

std::optional<QString> SessionMarker::sessionFilePath() const {
  if (!directory_) return std::nullopt;
  return QDir(*directory_).filePath(QLatin1String(kFileName));
}

std::optional<QString> SessionMarker::pendingFilePath() const {
  if (!directory_) return std::nullopt;
  return QDir(*directory_).filePath(QLatin1String(kPendingFileName));
}

std::optional<SessionRecord> SessionMarker::readRecord(const QString& path) {
  const std::optional<QByteArray> bytes = readSessionFileBytes(path);
  if (!bytes) return std::nullopt;
  return SessionRecord::fromJson(*bytes);
}

std::vector<SessionRecord> SessionMarker::readPending() const {
  const std::optional<QString> path = pendingFilePath();
  if (!path) return {};
  const std::optional<QByteArray> bytes = readSessionFileBytes(*path);
  if (!bytes) return {};
  const SessionJson list = parseSessionJson(*bytes);
  if (!list.is_array()) return {};
  // One bad element costs only itself: the others are still to be judged.
  std::vector<SessionRecord> records;
  for (const SessionJson& element : list) {
    if (std::optional<SessionRecord> record = sessionRecordFromValue(element)) records.push_back(std::move(*record));
  }
  // The file order is not relied on. start() trims from the front, which drops the oldest launches
  // only because the list is sorted here.
  std::stable_sort(records.begin(), records.end(),
                   [](const SessionRecord& a, const SessionRecord& b) { return a.startedAt < b.startedAt; });
  return records;
}

namespace {

void writePendingSessions(const QString& path, const std::vector<SessionRecord>& records) {
  SessionJson list = SessionJson::array();
  for (const SessionRecord& record : records) list.push_back(sessionRecordValue(record));
  writeSessionFileAtomically(path, encodeSessionJson(list));
}

}  // namespace

std::vector<SessionRecord> SessionMarker::start(const QString& build, const QString& directory,
                                                const QString& version, const std::optional<QDateTime>& bootAt) {
  // Without a folder there is no record to keep; a relative path would land in the working folder.
  if (directory.isEmpty()) return {};
  // Set before anything else, since both file paths are derived from it and are dereferenced below
  // without a test.
  directory_ = directory;
  QDir().mkpath(directory);

  std::vector<SessionRecord> pending = readPending();
  if (const std::optional<SessionRecord> previous = readRecord(*sessionFilePath())) {
    const bool listed = std::any_of(pending.begin(), pending.end(),
                                    [&](const SessionRecord& record) { return sameSessionLaunch(record, *previous); });
    // As read: a "running" state is what tells the evaluation that the launch never ended in order.
    if (!listed) pending.push_back(*previous);
  }
  if (pending.size() > static_cast<std::size_t>(kMaxPendingRecords)) {
    // With 10 listed launches and the previous one added there are 11, and the first is erased.
    pending.erase(pending.begin(), pending.end() - kMaxPendingRecords);
  }
  // The list is written before session.json is replaced. A crash between the two writes leaves the
  // previous record in both files, and the next start finds it already listed; the other order
  // could lose it.
  writePendingSessions(*pendingFilePath(), pending);

  SessionRecord record;
  record.state = QLatin1String(kSessionRunning);
  record.pid = pid_();
  record.version = version;
  record.build = build;
  record.startedAt = now();
  record.activity = SessionActivity::idle;
  record.updatedAt = record.startedAt;
  if (bootAt && bootAt->isValid()) record.bootAt = *bootAt;
  replaceCurrent(record);
  return pending;
}

void SessionMarker::replaceCurrent(const SessionRecord& record) {
  // Needs the folder to be set. The write reports no result, so the record in memory changes
  // whether or not the file did.
  current_ = record;
  writeSessionFileAtomically(*sessionFilePath(), record.toJson());
}

bool SessionMarker::ownsRunningRecordOnDisk() {
  // Callers have checked that both the folder and the current record exist. A missing or
  // unreadable file counts as not owned.
  const std::optional<SessionRecord> onDisk = readRecord(*sessionFilePath());
  if (!onDisk || !sameSessionLaunch(*onDisk, *current_)) return false;
  if (onDisk->state != QLatin1String(kSessionRunning)) {
    // Taking over the ended record makes the state tests in the other methods fail from now on, so
    // no later update writes "running" again.
    current_ = onDisk;
    return false;
  }
  return true;
}

void SessionMarker::startHeartbeat() {
  if (heartbeat_) return;
  heartbeat_ = std::make_unique<QTimer>();
  heartbeat_->setInterval(kHeartbeatInterval);
  QObject::connect(heartbeat_.get(), &QTimer::timeout, heartbeat_.get(), [this] { touch(); });
  heartbeat_->start();
}

void SessionMarker::touch() {
  // The ownership test comes last because it reads the file; it may also change current_, which
  // the test after this block relies on.
  if (current_ && directory_ && current_->state == QLatin1String(kSessionRunning) && ownsRunningRecordOnDisk()) {
    replaceCurrent(current_->copyWith({.updatedAt = now()}));
    return;
  }
  // Still running, but the file is missing or belongs to another launch: nothing is written and
  // the heartbeat goes on.
  if (current_ && current_->state == QLatin1String(kSessionRunning)) return;
  if (heartbeat_) {
    // This may run inside the timer's own signal.
    heartbeat_->stop();
    // Releasing empties heartbeat_ at once, so heartbeatRunning() turns false and startHeartbeat()
    // could make a new timer before the old one is deleted.
    heartbeat_.release()->deleteLater();
  }
}

void SessionMarker::setActivity(SessionActivity activity) {
  if (!current_ || !directory_ || current_->state != QLatin1String(kSessionRunning)) return;
  // The cheap comparison comes first, so repeating the same activity does not even read the file.
  if (current_->activity == activity || !ownsRunningRecordOnDisk()) return;
  replaceCurrent(current_->copyWith({.activity = activity, .updatedAt = now()}));
}

void SessionMarker::stampEnded(const QString& reason) {
  if (!current_ || !directory_ || current_->state != QLatin1String(kSessionRunning)) return;
  // Another launch may have taken the file over since, or the host stamped it first.
  if (!ownsRunningRecordOnDisk()) return;
  // "updated_at" is left as it was, so the record still shows the last refresh before the end.
  replaceCurrent(current_->copyWith({.state = QStringLiteral("ended"), .reason = reason, .endedAt = now()}));
}

void SessionMarker::setBootTime(const QDateTime& time) {
  if (!current_ || !directory_ || current_->state != QLatin1String(kSessionRunning) || !time.isValid()) return;
  if (!ownsRunningRecordOnDisk()) return;
  replaceCurrent(current_->copyWith({.bootAt = time}));
}

void SessionMarker::acknowledge(const std::vector<SessionRecord>& records) {
  const std::optional<QString> path = pendingFilePath();
  if (!path) return;
  // Read afresh from disk, as the marker holds no copy of the list. Launches not named in the
  // argument stay, still sorted by start.
  std::vector<SessionRecord> kept = readPending();
  std::erase_if(kept, [&records](const SessionRecord& listed) {
    return std::any_of(records.begin(), records.end(),
                       [&listed](const SessionRecord& done) { return sameSessionLaunch(listed, done); });
  });
  writePendingSessions(*path, kept);
}

std::optional<QDateTime> SessionMarker::bootTimeFromProcStat(const QByteArray& text) {
  for (const QByteArray& line : text.split('\n')) {
    if (!line.startsWith("btime ")) continue;
    bool ok = false;
    // The 6 skips "btime " with its space: "btime 86400" gives 86400 seconds, one day after the
    // epoch.
    const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
    // The first "btime" line decides. If its number is unusable or not positive the search ends
    // there.
    if (!ok || seconds <= 0) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  }
  return std::nullopt;
}

std::optional<QDateTime> SessionMarker::systemBootTime() {
  QFile stat(QStringLiteral("/proc/stat"));
  // procfs files report a size of 0, so they are read to their end.
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  return bootTimeFromProcStat(stat.readAll());
}

}  // namespace app::core
