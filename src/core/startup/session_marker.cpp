/*
 * Keeps one JSON file that tells how the current session stands: start writes it as running, and
 * stampEnded rewrites it as ended with a reason and a time. SessionRecord converts between the
 * file's bytes and typed fields, and rejects a file whose essential fields are missing or of the
 * wrong kind. Writes replace the file by a rename, so a reader meets either the old record or the
 * new one. stampEnded has no effect unless start ran before it.
 */
#include "core/startup/session_marker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace app::core {
namespace {

using SessionJson = nlohmann::ordered_json;

// Written by start and compared by stampEnded, so both must use this one constant.
constexpr const char* kSessionRunning = "running";

struct SessionActivityWire {
  SessionActivity activity;
  const char* text;
};

// One table serves both directions. The texts end up in stored files, so after changing one, older
// files with the former text read as idle.
constexpr SessionActivityWire kSessionActivityWires[] = {
    {SessionActivity::idle, "idle"},
    {SessionActivity::downloading, "downloading"},
    {SessionActivity::postProcessing, "post_processing"},
    {SessionActivity::converting, "converting"},
    {SessionActivity::playing, "playing"},
};

// Strings as they stand, anything else as its JSON text (which then fails to parse as a time).
QString sessionTextForm(const SessionJson& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // A version stored as the number 12 reads back as the text "12".
  return QString::fromStdString(value.dump());
}

// A missing key and an unreadable time both give none, so callers cannot tell them apart.
std::optional<QDateTime> parseSessionTime(const SessionJson& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  const QDateTime time = QDateTime::fromString(sessionTextForm(*found), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toUTC();
}

// A write may take only part of the data: if 200 of 300 bytes go out, the pointer moves on by 200
// and the loop sends the other 100. An interrupted call is repeated, while a result of zero counts
// as failure, so the loop cannot spin.
bool writeSessionBytes(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= written;
  }
  return true;
}

// Temporary name, flushed to disk, then renamed over the target; any failure leaves the target as
// it was.
void writeSessionFileAtomically(const QString& path, const QByteArray& bytes) {
  const QByteArray target = QFile::encodeName(path);
  // Beside the target, so the rename stays within one file system, where it replaces the target in
  // a single step.
  const QByteArray temporary = target + ".tmp";
  // Truncating clears what an interrupted earlier write may have left; mode 0600 limits a new file
  // to its owner.
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The flush has to precede the rename, or a power cut could leave the new name on incomplete
  // content. Closing is a separate step so that the descriptor is released even when writing
  // failed.
  const bool written = writeSessionBytes(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
    ::unlink(temporary.constData());
  }
}

}  // namespace

QString sessionActivityWire(SessionActivity activity) {
  for (const SessionActivityWire& wire : kSessionActivityWires) {
    if (wire.activity == activity) return QString::fromLatin1(wire.text);
  }
  return QStringLiteral("idle");
}

// An unknown text reads as idle instead of failing, so it does not cost the rest of the record.
SessionActivity sessionActivityFromWire(const QString& text) {
  for (const SessionActivityWire& wire : kSessionActivityWires) {
    if (text == QLatin1String(wire.text)) return wire.activity;
  }
  return SessionActivity::idle;
}

// Converts to UTC before adding the "Z": 14:05:00.500 at +02:00 becomes 12:05:00.500Z.
QString sessionTimeText(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// ---- record -----------------------------------------------------------------------------------

QByteArray SessionRecord::toJson() const {
  // The ordered JSON type keeps the keys in the order they are set here. Unset optional fields are
  // left out rather than written as null, which fromJson would reject for the reason.
  SessionJson object = SessionJson::object();
  object["state"] = state.toStdString();
  object["pid"] = pid;
  object["version"] = version.toStdString();
  object["build"] = build.toStdString();
  object["started_at"] = sessionTimeText(startedAt).toStdString();
  object["activity"] = sessionActivityWire(activity).toStdString();
  if (updatedAt) object["updated_at"] = sessionTimeText(*updatedAt).toStdString();
  if (reason) object["reason"] = reason->toStdString();
  if (endedAt) object["ended_at"] = sessionTimeText(*endedAt).toStdString();
  if (bootAt) object["boot_at"] = sessionTimeText(*bootAt).toStdString();
  return QByteArray::fromStdString(object.dump());
}

std::optional<SessionRecord> SessionRecord::fromJson(const QByteArray& json) {
  // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
  // so ends at the next test.
  const SessionJson object = SessionJson::parse(json.constBegin(), json.constEnd(), nullptr, false);
  if (!object.is_object()) return std::nullopt;

  const std::optional<QDateTime> startedAt = parseSessionTime(object, "started_at");
  const auto state = object.find("state");
  const auto pid = object.find("pid");
  if (!startedAt || state == object.end() || !state->is_string() || pid == object.end() || !pid->is_number()) {
    return std::nullopt;
  }
  // A wrong kind here makes the whole file count as absent rather than guess.
  for (const char* key : {"activity", "reason"}) {
    const auto found = object.find(key);
    if (found != object.end() && !found->is_string()) return std::nullopt;
  }

  SessionRecord record;
  record.state = QString::fromStdString(state->get<std::string>());
  if (pid->is_number_float()) {
    const double whole = pid->get<double>();
    // Casting a double beyond the range of qint64 is undefined, so the limit sits just below 2^63,
    // about 9.22e18. Within it the fraction is dropped: 412.7 gives 412.
    if (!(whole > -9.0e18 && whole < 9.0e18)) return std::nullopt;
    record.pid = static_cast<qint64>(whole);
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
  // An unreadable optional time only leaves its field empty, whereas a bad "started_at" above
  // rejects the whole record.
  record.updatedAt = parseSessionTime(object, "updated_at");
  if (const auto reason = object.find("reason"); reason != object.end()) {
    record.reason = QString::fromStdString(reason->get<std::string>());
  }
  record.endedAt = parseSessionTime(object, "ended_at");
  record.bootAt = parseSessionTime(object, "boot_at");
  return record;
}

// ---- marker -----------------------------------------------------------------------------------

SessionMarker::SessionMarker(PidSource pid, Clock clock) : pid_(std::move(pid)), clock_(std::move(clock)) {
  if (!pid_) pid_ = [] { return static_cast<qint64>(::getpid()); };
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

SessionMarker& SessionMarker::instance() {
  // Never deleted, so calls made late in the process exit still find it.
  static auto* marker = new SessionMarker();
  return *marker;
}

QDateTime SessionMarker::now() const { return clock_().toUTC(); }

// None until start has set the directory.
std::optional<QString> SessionMarker::sessionFilePath() const {
  if (!directory_) return std::nullopt;
  return QDir(*directory_).filePath(QLatin1String(kFileName));
}

std::optional<SessionRecord> SessionMarker::readRecord(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return SessionRecord::fromJson(file.readAll());
}

void SessionMarker::start(const QString& build, const QString& directory, const QString& version) {
  // Must be set before the path is dereferenced at the end of this method.
  directory_ = directory;
  QDir().mkpath(directory);

  SessionRecord record;
  record.state = QLatin1String(kSessionRunning);
  record.pid = pid_();
  record.version = version;
  record.build = build;
  record.startedAt = now();
  record.activity = SessionActivity::idle;
  record.updatedAt = record.startedAt;
  current_ = record;
  // This replaces the record of the previous session; whoever wants that one has to read it before
  // calling start.
  writeSessionFileAtomically(*sessionFilePath(), record.toJson());
}

void SessionMarker::stampEnded(const QString& reason) {
  // The first stamp wins: after "quit:tray" a later "early_quit" finds the state ended and is
  // ignored.
  if (!current_ || !directory_ || current_->state != QLatin1String(kSessionRunning)) return;
  const QString path = *sessionFilePath();
  // Another launch may have taken the file over since; its record is not ours to end.
  const std::optional<SessionRecord> onDisk = readRecord(path);
  // A missing or unreadable file also stops here, so a deleted marker is not created anew. If this
  // session has pid 410 and the file says 530, the file stays untouched.
  if (!onDisk || onDisk->pid != current_->pid) return;

  SessionRecord ended = *current_;
  ended.state = QStringLiteral("ended");
  ended.reason = reason;
  ended.endedAt = now();
  current_ = ended;
  writeSessionFileAtomically(path, ended.toJson());
}

}  // namespace app::core
