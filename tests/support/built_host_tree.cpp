/*
 * Assembles an install tree in memory from a build's host executable and its libraries. tree()
 * loads them through the cache in read(), rewrites the run path in its own copy of the host's
 * bytes, then lists folders and files as entries. Files once read serve further trees until
 * release() drops them.
 */
#include "support/built_host_tree.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::testing {

BuiltHostFiles::BuiltHostFiles(QString hostExecutable) : host_(std::move(hostExecutable)) {}

QByteArray BuiltHostFiles::read(const QString& path) {
  // A file that cannot be opened is cached as empty and not tried again before release().
  if (!files_.contains(path)) {
    QFile file(path);
    files_.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
  }
  return files_.value(path);
}

InstallTree BuiltHostFiles::tree(const QString& bundle, const QString& brandWord, const QString& version, QString* error) {
  InstallTree tree;
  tree.bundle = bundle;
  tree.version = version;
  tree.executable = QStringLiteral("bin/") + brandWord;
  // The build's host names the build's library folder as its run path; the copy names its own.
  QByteArray host = read(host_);
  const QString libraryFolder = QFileInfo(QFileInfo(host_).dir().filePath(QStringLiteral("../src"))).canonicalFilePath();
  // The zero bytes on both sides make the search match a whole string, not a longer path that
  // contains this one.
  const QByteArray runPath = '\0' + QFile::encodeName(libraryFolder) + '\0';
  const QByteArray origin = QByteArrayLiteral("$ORIGIN/../lib");
  const qsizetype at = host.indexOf(runPath);
  if (libraryFolder.isEmpty() || host.count(runPath) != 1 || runPath.size() - 2 < origin.size()) {
    if (error) *error = QStringLiteral("the run path of %1 is not %2").arg(host_, libraryFolder);
    return tree;
  }
  // Padding with zeros keeps the length, so no offset inside the executable moves: a 20-byte
  // folder path becomes the 14 bytes of origin and 6 zeros.
  host.replace(at + 1, runPath.size() - 2, origin + QByteArray(runPath.size() - 2 - origin.size(), '\0'));
  tree.entries = {{QStringLiteral("bin"), TreeEntry::Kind::folder, {}, {}, 0755},
                  {tree.executable, TreeEntry::Kind::file, host, {}, 0755},
                  {QStringLiteral("lib"), TreeEntry::Kind::folder, {}, {}, 0755}};
  const QDir libraries(libraryFolder);
  for (const QString& name : {QStringLiteral("libapp.so"), QStringLiteral("libapp_web_engine.so"), QStringLiteral("libappnative.so"),
                             QStringLiteral("libapp_relay.so")}) {
    if (!libraries.exists(name)) continue;
    tree.entries.append({QStringLiteral("lib/") + name, TreeEntry::Kind::file, read(libraries.filePath(name)), {}, 0755});
  }
  return tree;
}

}  // namespace app::testing
