/*
 * One inotify descriptor carries a watch per folder, and paths_ maps each watch number back to its
 * folder path. start opens the descriptor, has addTree register the tree and only then attaches
 * the notifier, whose signal runs readEvents. readEvents drains the queue, extends the watch to
 * new folders through addTree and reports the whole batch as one activity signal. stop resets the
 * shared state, so start can be called again at any time.
 */
#include "features/library/data/library_folder_watch.h"

#include "core/errors/exception.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace app::library {

namespace {

// IN_ONLYDIR with IN_DONT_FOLLOW makes the kernel refuse a path that became a file or a link after
// it was listed.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

bool skipped(const QString& name) { return name.startsWith(QLatin1String(".pelmor-")); }

}  // namespace

LibraryFolderWatch::LibraryFolderWatch(QObject* parent) : QObject(parent) {}

LibraryFolderWatch::~LibraryFolderWatch() { stop(); }

core::Result<void> LibraryFolderWatch::start(const QString& root) {
  stop();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0)
    return core::Result<void>::failure(
        core::PlainException(QStringLiteral("inotify unavailable: ") + QString::fromLocal8Bit(std::strerror(errno))));
  QString error;
  // addTree also returns true when the root itself could not be opened, so an empty paths_ is what
  // reveals that case.
  if (!addTree(root, error) || paths_.isEmpty()) {
    stop();
    if (error.isEmpty()) error = QStringLiteral("cannot watch ") + root;
    return core::Result<void>::failure(core::PlainException(error));
  }
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &LibraryFolderWatch::readEvents);
  return core::Result<void>::success();
}

void LibraryFolderWatch::stop() {
  // The notifier goes before the descriptor is closed, so it cannot listen on a number the system
  // has given to something else. Closing the descriptor drops its kernel watches too.
  delete notifier_;
  notifier_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  paths_.clear();
}

bool LibraryFolderWatch::addTree(const QString& folder, QString& error) {
  const QByteArray encoded = QFile::encodeName(folder);
  const int wd = inotify_add_watch(fd_, encoded.constData(), kFolderEvents);
  if (wd < 0) {
    if (errno == ENOSPC || errno == ENOMEM) {
      error = QStringLiteral("inotify watch limit reached at ") + folder;
      return false;
    }
    // Gone or unreadable meanwhile: its parent's events still tell about it.
    return true;
  }
  // Watching before listing leaves no gap: a subfolder created in between shows up in the listing,
  // as an event, or both. Adding it twice yields the same watch number, so the entry is merely
  // overwritten.
  paths_.insert(wd, folder);
  QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
  while (it.hasNext()) {
    const QString child = it.next();
    if (skipped(it.fileName())) continue;
    if (!addTree(child, error)) return false;
  }
  return true;
}

void LibraryFolderWatch::readEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool any = false;
  for (;;) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length <= 0) break;
    any = true;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // The name length varies per event and includes its padding, so this step lands on the next
      // aligned header.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // The kernel sends this once a watch has ended, for example after its folder was deleted.
      if (event->mask & IN_IGNORED) {
        paths_.remove(event->wd);
        continue;
      }
      // Only a folder created or moved in needs new watches. An overflow event has no IN_ISDIR, so
      // it stops here but still counts as activity.
      if (!(event->mask & IN_ISDIR) || !(event->mask & (IN_CREATE | IN_MOVED_TO)) || event->len == 0) continue;
      const QString name = QFile::decodeName(event->name);
      const auto parent = paths_.constFind(event->wd);
      if (parent == paths_.constEnd() || skipped(name)) continue;
      QString error;
      if (!addTree(*parent + QLatin1Char('/') + name, error)) {
        stop();
        Q_EMIT failed(error);
        return;
      }
    }
  }
  if (any) Q_EMIT activity();
}

}  // namespace app::library
