#include "app/host/early_quit_stamp.h"
#include "core/utils/outside_json.h"

#include "app/startup/session_marker.h"
#include "core/config/brand_config.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::host {
namespace {

using StampJson = nlohmann::ordered_json;

bool writeStampBytes(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// A name of our own next to the target, so that the library's writer and ours never share one.
bool replaceAtomically(const QByteArray& target, const std::string& bytes) {
  const QByteArray temporary = target + ".early-quit." + QByteArray::number(::getpid()) + ".tmp";
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeStampBytes(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}

// Its value as a 32-bit integer; a fraction counts by its integer part.
std::optional<std::int64_t> stampPid(const StampJson& pid) {
  if (pid.is_number_unsigned()) {
    const std::uint64_t value = pid.get<std::uint64_t>();
    if (value > 0x7fffffffULL) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (pid.is_number_integer()) return pid.get<std::int64_t>();
  if (pid.is_number_float()) {
    const double value = pid.get<double>();
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

bool stampEarlyQuitIfOwned(const QString& sessionFile, qint64 pid, const QDateTime& now) {
  try {
    const QByteArray path = QFile::encodeName(sessionFile);
    const std::optional<QByteArray> bytes = core::readSessionFileBytes(QFile::decodeName(path));
    if (!bytes) return false;
    StampJson record = core::readOutsideOrderedJson(core::outsideJsonText(*bytes));
    if (!record.is_object()) return false;
    const auto storedPid = record.find("pid");
    if (storedPid == record.end()) return false;
    const std::optional<std::int64_t> owner = stampPid(*storedPid);
    if (!owner || *owner != pid) return false;
    const auto state = record.find("state");
    if (state == record.end() || !state->is_string() || state->get<std::string>() != "running") return false;

    record["state"] = "ended";
    record["reason"] = "early_quit";
    record["ended_at"] = now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + "Z";
    return replaceAtomically(path, record.dump());
  } catch (const std::exception&) {
    return false;
  }
}

void stampEarlyQuit() {
  const QString directory = core::applicationSupportDirectory();
  if (directory.isEmpty()) return;
  stampEarlyQuitIfOwned(QDir(directory).filePath(QString::fromLatin1(core::SessionMarker::kFileName)), ::getpid(),
                        QDateTime::currentDateTimeUtc());
}

void stampEarlyQuitAndKill() {
  stampEarlyQuit();
  ::kill(::getpid(), SIGKILL);
  // SIGKILL to ourselves does not return; keep the promise should it ever.
  ::_exit(137);
}

}  // namespace app::host
