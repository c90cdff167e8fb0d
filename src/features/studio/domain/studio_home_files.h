#pragma once

// The finished downloads the studio offers as inputs, and the pick dialog's search and selection.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::studio {

struct HomeFile {
  QString path;
  // Searched, not shown: the download's title, or its file name without one.
  QString title;

  friend bool operator==(const HomeFile&, const HomeFile&) = default;
};

// A regular file (through links) that the studio can read now: not a folder, FIFO or device.
bool isStudioInputFile(const QString& path);

// The completed downloads, in the list's order, whose file has a studio extension and exists now.
QList<HomeFile> homeFilesFrom(const QList<downloads::DownloadEntity>& downloads);

// The files whose title or base name holds the trimmed, lower-cased query; all for an empty one.
QList<HomeFile> filterHomeFiles(const QList<HomeFile>& files, const QString& query);

// The paths picked in the dialog's multiple mode, in the order they were picked.
class HomePickSelection final {
 public:
  void toggle(const QString& path);
  bool contains(const QString& path) const { return paths_.contains(path); }
  void clear() { paths_.clear(); }
  const QStringList& paths() const { return paths_; }
  qsizetype size() const { return paths_.size(); }

 private:
  QStringList paths_;
};

}  // namespace app::studio
