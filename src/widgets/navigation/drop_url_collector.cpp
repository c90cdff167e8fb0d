#include "widgets/navigation/drop_url_collector.h"

#include "core/files/unique_fd.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::navigation {

namespace {

bool dropIsWebLink(const QString& text) {
  return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

bool dropIsListFile(const QString& text) { return text.toLower().endsWith(QLatin1String(".txt")); }

struct DropListRead {
  enum class Outcome { read, tooLarge, failed };
  Outcome outcome = Outcome::failed;
  QString text;
  QString error;
};

DropListRead dropListFailed(const QString& path, const QString& why) {
  return {DropListRead::Outcome::failed, {}, path + QStringLiteral(": ") + why};
}

QString dropErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Reads a dropped list file. Only a regular file is opened: a FIFO would block the reader until
// some writer came, a device could have no end. The type is checked before opening (following a
// link to where it points) and again on the open descriptor, which is non-blocking in case the
// name was swapped for a FIFO in between. At most one byte beyond the limit is read, whatever
// size the file reports.
DropListRead readDroppedList(const QString& path) {
  if (!QDir::isAbsolutePath(path)) return dropListFailed(path, QStringLiteral("not an absolute path"));
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::stat(name.constData(), &info) != 0) return dropListFailed(path, dropErrnoText(errno));
  if (!S_ISREG(info.st_mode)) return dropListFailed(path, QStringLiteral("not a regular file"));
  if (info.st_size > kMaxDroppedListBytes) return {DropListRead::Outcome::tooLarge, {}, {}};

  const core::UniqueFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return dropListFailed(path, dropErrnoText(errno));
  if (::fstat(fd.get(), &info) != 0) return dropListFailed(path, dropErrnoText(errno));
  if (!S_ISREG(info.st_mode)) return dropListFailed(path, QStringLiteral("not a regular file"));
  if (info.st_size > kMaxDroppedListBytes) return {DropListRead::Outcome::tooLarge, {}, {}};

  QByteArray bytes(kMaxDroppedListBytes + 1, Qt::Uninitialized);
  qsizetype filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return dropListFailed(path, dropErrnoText(errno));
    if (got == 0) break;
    filled += got;
  }
  if (filled > kMaxDroppedListBytes) return {DropListRead::Outcome::tooLarge, {}, {}};
  bytes.truncate(filled);
  // Broken sequences become replacement characters; a leading byte order mark goes.
  QStringDecoder utf8(QStringDecoder::Utf8);
  return {DropListRead::Outcome::read, utf8.decode(bytes), {}};
}

}  // namespace

DroppedUrlCollection collectDroppedUrlTextNow(const QStringList& pathTexts) {
  DroppedUrlCollection collection;
  DroppedUrlText& result = collection.result;
  QStringList taken;
  for (const QString& item : pathTexts) {
    const bool webLink = dropIsWebLink(item);
    if (!webLink && !dropIsListFile(item)) {
      ++result.skippedItems;
      continue;
    }
    if (result.supportedItems >= kMaxDroppedItems) {
      ++result.skippedItems;
      ++result.unusableItems;
      continue;
    }
    ++result.supportedItems;
    if (webLink) {
      taken.append(item);
      continue;
    }
    DropListRead read = readDroppedList(item);
    switch (read.outcome) {
      case DropListRead::Outcome::read:
        taken.append(std::move(read.text));
        continue;
      case DropListRead::Outcome::tooLarge:
        collection.warnings.append(QStringLiteral("Dropped URL list is too large to read: ") + item);
        break;
      case DropListRead::Outcome::failed:
        collection.warnings.append(QStringLiteral("Could not read dropped URL list: ") + read.error);
        break;
    }
    ++result.skippedItems;
    ++result.unusableItems;
  }
  result.text = taken.join(u'\n');
  return collection;
}

QCoro::Task<DroppedUrlText> collectDroppedUrlText(QStringList pathTexts) {
  DroppedUrlCollection collection =
      co_await QtConcurrent::run([paths = std::move(pathTexts)] { return collectDroppedUrlTextNow(paths); });
  for (const QString& warning : collection.warnings) core::appLogger.warning(warning);
  co_return std::move(collection.result);
}

}  // namespace app::navigation
