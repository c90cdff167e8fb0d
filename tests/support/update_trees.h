#pragma once

// Install trees of the app for the update install's tests: a folder of files and links with its
// "install-manifest.json", written as a folder or as a compressed tar archive. Entries may be
// anything an archive can hold, so that tests can also write the hostile ones.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace app::testing {

struct TreeEntry {
  enum class Kind { file, link, folder, fifo, hardLink };
  QString path;
  Kind kind = Kind::file;
  QByteArray content;
  // Of a link or a hard link.
  QString target;
  int mode = 0644;
};

struct InstallTree {
  QString bundle;
  QString version;
  QString executable = QStringLiteral("bin/app");
  QList<TreeEntry> entries;

  // A tree with an executable "bin/app" of `script`, a library and a link to it.
  static InstallTree sample(const QString& bundle, const QString& version, const QByteArray& script);
  // The manifest JSON listing every file and link of the entries.
  QByteArray manifest() const;
  // The entries and the manifest.
  QList<TreeEntry> withManifest() const;
};

// Writes the entries, in order, as a zstd-compressed tar archive; false on any failure.
bool writeTreeArchive(const QString& path, const QList<TreeEntry>& entries);
// Writes the entries below `folder` (created); false on any failure.
bool writeTreeFolder(const QString& folder, const QList<TreeEntry>& entries);

}  // namespace app::testing
