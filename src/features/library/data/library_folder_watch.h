#pragma once

// A recursive watch of a folder tree over one inotify descriptor: every subfolder is watched, new
// ones are followed as they appear, and folders whose names start with ".pelmor-" (staging and
// trash) are left out. Any event, a lost-event overflow included, is reported as activity; the
// caller decides what a burst means.

#include "core/errors/result.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

class QSocketNotifier;

namespace app::library {

class LibraryFolderWatch : public QObject {
  Q_OBJECT

 public:
  explicit LibraryFolderWatch(QObject* parent = nullptr);
  ~LibraryFolderWatch() override;
  Q_DISABLE_COPY_MOVE(LibraryFolderWatch)

  // Watches the tree below `root`. Fails when inotify is not available, the root cannot be
  // watched, or the system's watch limit is reached on the way (then nothing is watched).
  virtual core::Result<void> start(const QString& root);
  virtual void stop();
  int watchedFolders() const { return static_cast<int>(paths_.size()); }

 Q_SIGNALS:
  void activity();
  // The watch ended on its own (the watch limit reached while following a new folder).
  void failed(const QString& error);

 private:
  void readEvents();
  // False with `error` set when the limit is reached.
  bool addTree(const QString& folder, QString& error);

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QHash<int, QString> paths_;
};

}  // namespace app::library
