/*
 * Picks the finished downloads that can serve as studio inputs, then narrows them by search text
 * and keeps the user's picks. Each list is built afresh from its arguments, and the disk is read
 * while homeFilesFrom runs, so a file deleted later stays in a list already made.
 */
#include "features/studio/domain/studio_home_files.h"

#include "features/conversion/public/domain/studio_tools.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

namespace app::studio {

namespace {

bool hasStudioExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // The dot is sought in the file name alone, so one in a folder's name does not count; "a.b.MP4"
  // gives "mp4".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && conversion::studioMediaExtensions().contains(name.mid(dot + 1).toLower());
}

}  // namespace

bool isStudioInputFile(const QString& path) {
  if (path.isEmpty()) return false;
  struct stat info {};
  // stat follows links: a link counts by what it points at.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
  return S_ISREG(info.st_mode);
}

QList<HomeFile> homeFilesFrom(const QList<downloads::DownloadEntity>& downloads) {
  QList<HomeFile> files;
  for (const downloads::DownloadEntity& download : downloads) {
    if (download.status != downloads::DownloadStatus::completed) continue;
    const QString path = QDir(download.savePath).filePath(download.filename);
    // The extension is tested first, which spares a disk access for files of other kinds.
    if (!hasStudioExtension(path) || !isStudioInputFile(path)) continue;
    const QString title = download.title && !download.title->isEmpty() ? *download.title : download.filename;
    files.append({path, title});
  }
  return files;
}

QList<HomeFile> filterHomeFiles(const QList<HomeFile>& files, const QString& query) {
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty()) return files;
  QList<HomeFile> shown;
  for (const HomeFile& file : files) {
    if (file.title.toLower().contains(needle) || QFileInfo(file.path).fileName().toLower().contains(needle))
      shown.append(file);
  }
  return shown;
}

void HomePickSelection::toggle(const QString& path) {
  // A path taken out and picked again moves to the end: picking A, B, A, A leaves B, A.
  if (!paths_.removeOne(path)) paths_.append(path);
}

}  // namespace app::studio
