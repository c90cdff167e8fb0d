#include "support/update_trees.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace app::testing {

InstallTree InstallTree::sample(const QString& bundle, const QString& version, const QByteArray& script) {
  InstallTree tree;
  tree.bundle = bundle;
  tree.version = version;
  tree.entries = {
      {QStringLiteral("bin"), TreeEntry::Kind::folder, {}, {}, 0755},
      {QStringLiteral("bin/app"), TreeEntry::Kind::file, script, {}, 0755},
      {QStringLiteral("lib"), TreeEntry::Kind::folder, {}, {}, 0755},
      {QStringLiteral("lib/libapp.so.1"), TreeEntry::Kind::file, "library " + version.toUtf8(), {}, 0644},
      {QStringLiteral("lib/libapp.so"), TreeEntry::Kind::link, {}, QStringLiteral("libapp.so.1"), 0777},
  };
  return tree;
}

QByteArray InstallTree::manifest() const {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  nlohmann::ordered_json links = nlohmann::ordered_json::object();
  for (const TreeEntry& entry : entries) {
    if (entry.kind == TreeEntry::Kind::file)
      files[entry.path.toStdString()] = QCryptographicHash::hash(entry.content, QCryptographicHash::Sha256).toHex().toStdString();
    if (entry.kind == TreeEntry::Kind::link) links[entry.path.toStdString()] = entry.target.toStdString();
  }
  nlohmann::ordered_json json = {{"bundle", bundle.toStdString()},
                                 {"version", version.toStdString()},
                                 {"executable", executable.toStdString()},
                                 {"files", files},
                                 {"links", links}};
  return QByteArray::fromStdString(json.dump());
}

QList<TreeEntry> InstallTree::withManifest() const {
  QList<TreeEntry> all = entries;
  all.append({QStringLiteral("install-manifest.json"), TreeEntry::Kind::file, manifest(), {}, 0644});
  return all;
}

bool writeTreeArchive(const QString& path, const QList<TreeEntry>& entries) {
  struct archive* out = archive_write_new();
  archive_write_set_format_pax_restricted(out);
  archive_write_add_filter_zstd(out);
  bool ok = archive_write_open_filename(out, QFile::encodeName(path).constData()) == ARCHIVE_OK;
  for (const TreeEntry& item : entries) {
    if (!ok) break;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.toUtf8().constData());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    archive_entry_set_mtime(entry, 1'700'000'000, 0);
    switch (item.kind) {
      case TreeEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, item.content.size());
        break;
      case TreeEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TreeEntry::Kind::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.target.toUtf8().constData());
        break;
      case TreeEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case TreeEntry::Kind::hardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.target.toUtf8().constData());
        break;
    }
    ok = archive_write_header(out, entry) == ARCHIVE_OK;
    if (ok && item.kind == TreeEntry::Kind::file && !item.content.isEmpty())
      ok = archive_write_data(out, item.content.constData(), size_t(item.content.size())) == item.content.size();
    archive_entry_free(entry);
  }
  ok = archive_write_close(out) == ARCHIVE_OK && ok;
  archive_write_free(out);
  return ok;
}

bool writeTreeFolder(const QString& folder, const QList<TreeEntry>& entries) {
  if (!QDir().mkpath(folder)) return false;
  for (const TreeEntry& item : entries) {
    const QString path = QDir(folder).filePath(item.path);
    const QByteArray native = QFile::encodeName(path);
    switch (item.kind) {
      case TreeEntry::Kind::folder:
        if (!QDir().mkpath(path)) return false;
        break;
      case TreeEntry::Kind::file: {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(item.content) != item.content.size())
          return false;
        file.close();
        if (::chmod(native.constData(), static_cast<mode_t>(item.mode)) != 0) return false;
        break;
      }
      case TreeEntry::Kind::link:
        if (::symlink(item.target.toUtf8().constData(), native.constData()) != 0) return false;
        break;
      case TreeEntry::Kind::fifo:
        if (::mkfifo(native.constData(), 0644) != 0) return false;
        break;
      case TreeEntry::Kind::hardLink:
        if (::link(QFile::encodeName(QDir(folder).filePath(item.target)).constData(), native.constData()) != 0) return false;
        break;
    }
  }
  return true;
}

}  // namespace app::testing
