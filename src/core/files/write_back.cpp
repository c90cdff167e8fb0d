#include "core/files/write_back.h"

#include "core/files/unique_fd.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <fcntl.h>
#include <unistd.h>

namespace app::core {
namespace {

UniqueFd writeBackOpen(const QString& path) {
  return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

}  // namespace

void startFolderWriteBack(const QString& folder, const std::shared_ptr<std::atomic<bool>>& busy,
                          std::function<bool(const QString& name)> leave) {
  if (folder.isEmpty() || !busy || busy->exchange(true)) return;
  static_cast<void>(QtConcurrent::run([folder, busy, leave = std::move(leave)] {
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
      if (leave && leave(name)) continue;
      const UniqueFd fd = writeBackOpen(folder + QLatin1Char('/') + name);
      if (fd.get() >= 0) static_cast<void>(::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
    }
    busy->store(false);
  }));
}

QCoro::Task<bool> flushToDisk(QStringList paths) {
  auto future = QtConcurrent::run([paths = std::move(paths)] {
    bool all = true;
    for (const QString& path : paths) {
      const UniqueFd fd = writeBackOpen(path);
      all = all && fd.get() >= 0 && ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 &&
            ::fdatasync(fd.get()) == 0;
    }
    return all;
  });
  co_return co_await future;
}

}  // namespace app::core
