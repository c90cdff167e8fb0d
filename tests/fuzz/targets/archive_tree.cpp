// A downloaded tool archive (ZIP, tar in gzip or XZ) unpacked whole, as a one-folder build is
// installed: whatever the entries say, nothing is written outside the destination and no link is
// placed in it.
#include "core/tools/tool_unpacking.h"
#include "fuzz_support.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

APP_FUZZ_TARGET(archive_tree) {
  const QString folder = app::fuzz::freshFolder();
  const QString archive = folder + QStringLiteral("/download.bin");
  const QString destination = folder + QStringLiteral("/bundle");
  if (!app::fuzz::writeFile(archive, app::fuzz::bytesOf(data, size)) || !QDir().mkpath(destination)) return 0;
  (void)app::core::extractTreeNow(archive, destination);
  const QStringList top = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  APP_FUZZ_PROMISE(top.size() == 2 && top.contains(QStringLiteral("download.bin")) && top.contains(QStringLiteral("bundle")));
  const QString root = QFileInfo(destination).canonicalFilePath() + QLatin1Char('/');
  QDirIterator it(destination, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo entry(it.next());
    // A tool is plain files: no link is ever placed, whether the unpacking succeeded or not.
    APP_FUZZ_PROMISE(!entry.isSymLink());
    APP_FUZZ_PROMISE(entry.canonicalFilePath().startsWith(root));
  }
  return 0;
}
