/*
 * Opens a local file with the desktop's own application, after finding out whether there is one.
 * The file's MIME types go to desktopHandlersFor, which ranks the installed desktop entries from
 * the association lists and the entries' own type lines. openFile only needs to know whether that
 * ranking is empty: the launch is left to QDesktopServices, with the desktop portal as the second
 * way. The lookup helpers work from the environment and files and share no state, which lets them
 * run on a worker thread.
 */
#include "core/desktop/system_file_opener.h"

#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMimeDatabase>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtGui/QDesktopServices>

#include <memory>
#include <optional>

namespace app::desktop {

namespace {

using core::appLogger;

// An unset or relative value gives way to the folder under home: XDG_DATA_HOME=data still yields
// .local/share there.
QString sfoHome(const char* variable, const QString& underHome) {
  const QString set = qEnvironmentVariable(variable);
  return QDir::isAbsolutePath(set) ? set : QDir::home().filePath(underHome);
}

// Relative parts are dropped one by one, and the fallback applies only when nothing is left:
// "/a:b:/c" gives /a and /c, while "b" alone gives the fallback.
QStringList sfoFolders(const char* variable, const QStringList& fallback) {
  QStringList folders;
  for (const QString& folder : qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(folder)) folders.append(folder);
  return folders.isEmpty() ? fallback : folders;
}

// The applications folders of the data folders, the user's first.
QStringList sfoApplicationFolders() {
  QStringList folders{sfoHome("XDG_DATA_HOME", QStringLiteral(".local/share"))};
  folders += sfoFolders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
  for (QString& folder : folders) folder = QDir(folder).filePath(QStringLiteral("applications"));
  return folders;
}

// The groups of a desktop-entry style file: group -> key -> value.
using SfoGroups = QHash<QString, QHash<QString, QString>>;

// A file that cannot be opened gives the same result as an empty one, so callers can name lists
// that may not exist.
SfoGroups sfoReadGroups(const QString& path) {
  SfoGroups groups;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return groups;
  QString group;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      group = line.mid(1, line.size() - 2);
      continue;
    }
    // Splits at the first equals sign, so "Exec=env A=1 player" keeps "env A=1 player" whole as
    // its value.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Drops lines without a key and lines before the first group header. A key repeated within a
    // group keeps its last value.
    if (equals <= 0 || group.isEmpty()) continue;
    groups[group].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
  }
  return groups;
}

// Such lists usually end in a semicolon; skipping empty parts makes "a;b;" two items, not three.
QStringList sfoList(const QString& value) { return value.split(QLatin1Char(';'), Qt::SkipEmptyParts); }

// The program of an Exec or TryExec value: its first word, unquoted.
QString sfoProgram(const QString& value) {
  // The quotes matter for paths with spaces: "/opt/My App/run" %f gives /opt/My App/run, and
  // player %U gives player. An unclosed quote gives an empty text, which sfoProgramExists rejects.
  const QString trimmed = value.trimmed();
  if (trimmed.startsWith(QLatin1Char('"'))) {
    const qsizetype end = trimmed.indexOf(QLatin1Char('"'), 1);
    return end > 0 ? trimmed.mid(1, end - 1) : QString();
  }
  return trimmed.section(QLatin1Char(' '), 0, 0);
}

bool sfoProgramExists(const QString& program) {
  if (program.isEmpty()) return false;
  if (QDir::isAbsolutePath(program)) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
  }
  return !QStandardPaths::findExecutable(program).isEmpty();
}

struct SfoEntry {
  bool installed = false;
  QStringList mimeTypes;
};

SfoEntry sfoReadEntry(const QString& path) {
  const QHash<QString, QString> entry = sfoReadGroups(path).value(QStringLiteral("Desktop Entry"));
  SfoEntry out;
  out.mimeTypes = sfoList(entry.value(QStringLiteral("MimeType")));
  const QString tryExec = entry.value(QStringLiteral("TryExec"));
  // An unreadable entry has no Type and so counts as not installed. TryExec is optional, but when
  // it is given, its program must exist as well as that of Exec.
  out.installed = entry.value(QStringLiteral("Type")) == QLatin1String("Application") &&
                  entry.value(QStringLiteral("Hidden")) != QLatin1String("true") &&
                  sfoProgramExists(sfoProgram(entry.value(QStringLiteral("Exec")))) &&
                  (tryExec.isEmpty() || sfoProgramExists(sfoProgram(tryExec)));
  return out;
}

// Every desktop entry by its id (the path under its applications folder, "/" read as "-"); an id
// found in a more important folder hides the same id further down.
QList<std::pair<QString, QString>> sfoEntryFiles(const QStringList& folders) {
  QList<std::pair<QString, QString>> files;
  QSet<QString> seen;
  for (const QString& folder : folders) {
    const QDir root(folder);
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // For example, video/player.desktop under an applications folder becomes
      // video-player.desktop, the form in which association lists name it.
      const QString id = root.relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
      // Decided before the entry is read, so a user's copy with Hidden=true also switches off the
      // system's entry of the same id.
      if (seen.contains(id)) continue;
      seen.insert(id);
      files.append({id, path});
    }
  }
  return files;
}

}  // namespace

// Returns ids in order of preference: defaults from the mimeapps lists, then those from
// defaults.list, then added associations, and last the entries that claim a type themselves.
QStringList desktopHandlersFor(const QStringList& mimeTypes) {
  const QStringList applicationFolders = sfoApplicationFolders();
  QHash<QString, SfoEntry> entries;
  const QList<std::pair<QString, QString>> files = sfoEntryFiles(applicationFolders);
  for (const auto& [id, path] : files) entries.insert(id, sfoReadEntry(path));
  // An id without an entry file yields a default SfoEntry, which is not installed, so stale names
  // in the lists drop out.
  const auto installed = [&entries](const QString& id) { return entries.value(id).installed; };

  // Association lists, most important first: per folder the current desktops' own list, then the
  // common one; the configuration folders before the data folders.
  QStringList desktops;
  // The list files carry lower-case names: "One:Two" makes each folder offer one-mimeapps.list,
  // two-mimeapps.list and mimeapps.list, in that order.
  for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
    desktops.append(name.toLower());
  QStringList listFolders{sfoHome("XDG_CONFIG_HOME", QStringLiteral(".config"))};
  listFolders += sfoFolders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
  listFolders += applicationFolders;
  QStringList lists;
  for (const QString& folder : listFolders) {
    for (const QString& desktop : desktops) lists.append(QDir(folder).filePath(desktop + QStringLiteral("-mimeapps.list")));
    lists.append(QDir(folder).filePath(QStringLiteral("mimeapps.list")));
  }

  QStringList handlers;
  QSet<QString> removed;
  QStringList added;
  // Keeps the first appearance of an id and ignores later ones, so the order of the calls to take
  // is the ranking itself.
  const auto take = [&handlers, &installed](const QString& id) {
    if (installed(id) && !handlers.contains(id)) handlers.append(id);
  };
  for (const QString& list : lists) {
    const SfoGroups groups = sfoReadGroups(list);
    const QHash<QString, QString> defaults = groups.value(QStringLiteral("Default Applications"));
    const QHash<QString, QString> additions = groups.value(QStringLiteral("Added Associations"));
    const QHash<QString, QString> removals = groups.value(QStringLiteral("Removed Associations"));
    for (const QString& type : mimeTypes) {
      for (const QString& id : sfoList(defaults.value(type))) take(id);
      // A removal holds for this list and every less important one.
      for (const QString& id : sfoList(removals.value(type))) removed.insert(id);
      // Removals of the same list are already in, so they win over its additions. An addition from
      // a more important list was stored earlier and stays.
      for (const QString& id : sfoList(additions.value(type)))
        if (!removed.contains(id)) added.append(id);
    }
  }
  for (const QString& folder : applicationFolders) {
    const QHash<QString, QString> defaults =
        sfoReadGroups(QDir(folder).filePath(QStringLiteral("defaults.list"))).value(QStringLiteral("Default Applications"));
    for (const QString& type : mimeTypes)
      for (const QString& id : sfoList(defaults.value(type))) take(id);
  }
  // Held back until now so that a default from even the least important list ranks above every
  // addition.
  for (const QString& id : added) take(id);
  // The files run from the user's folder to the system's, which carries that priority into this
  // last group.
  for (const auto& [id, path] : files) {
    if (removed.contains(id)) continue;
    for (const QString& type : mimeTypes)
      if (entries.value(id).mimeTypes.contains(type)) take(id);
  }
  return handlers;
}

QStringList SystemFileOpener::mimeTypesOf(const QString& path) {
  const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(path);
  // The type's own name has to stay first, as openFile reports the first item. Aliases and
  // ancestors widen the search: a C++ source is also text/plain, so a plain text editor counts as
  // a handler.
  QStringList types{type.name()};
  types += type.aliases();
  // Every file is a kind of octet stream; a hex viewer is no application for a video.
  for (const QString& ancestor : type.allAncestors())
    if (ancestor != QLatin1String("application/octet-stream")) types.append(ancestor);
  types.removeDuplicates();
  return types;
}

QString SystemFileOpener::typeNameOf(const QString& path) {
  // Only the part after the last dot counts: "backup.tar.gz" gives "GZ". A name without a suffix
  // falls back to the type's description, then to its MIME name.
  const QString suffix = QFileInfo(path).suffix();
  if (!suffix.isEmpty()) return suffix.toUpper();
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
  return type.comment().isEmpty() ? type.name() : type.comment();
}

QCoro::Task<FileOpenResult> SystemFileOpener::openFile(QString path) {
  FileOpenResult result;
  // Set before the first return, so that every outcome carries a type name; the MIME type is still
  // empty when the file is missing here.
  result.typeName = typeNameOf(path);
  if (!QFileInfo(path).isFile()) {
    result.outcome = FileOpenOutcome::fileMissing;
    co_return result;
  }
  // QDesktopServices only reports whether xdg-open started; what xdg-open then makes of a type
  // without an application (exit 3 or 4, or a web browser as the last resort) never comes back.
  // So the same association rules the desktop follows are asked first, off the UI thread (the
  // type is read from the file's first bytes too).
  const auto [types, handlers] = co_await QtConcurrent::run([path] {
    // Works on a copy of the path and calls only static or free functions, so the worker touches
    // nothing of the opener.
    QStringList found = mimeTypesOf(path);
    return std::pair{found, desktopHandlersFor(found)};
  });
  result.mimeType = types.value(0);
  if (handlers.isEmpty()) {
    appLogger.warning(QStringLiteral("No desktop application opens ") + result.mimeType);
    result.outcome = FileOpenOutcome::noHandler;
    co_return result;
  }
  // A file URL needs an absolute path; a relative one would lose its base folder once handed to
  // another program.
  const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  if (QDesktopServices::openUrl(url)) {
    result.outcome = FileOpenOutcome::opened;
    co_return result;
  }

  // Nothing to start the opener with: the portal opens a file handed over as a descriptor.
  QFile file(path);
  // The file can vanish or prove unreadable after the check above; both are reported as missing.
  if (!file.open(QIODevice::ReadOnly)) {
    result.outcome = FileOpenOutcome::fileMissing;
    co_return result;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
  call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle())) << QVariantMap();
  // The wait ends after 10,000 ms at the latest; a timeout arrives as an error like any other and
  // becomes launchFailed.
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(QDBusConnection::sessionBus().asyncCall(call, 10000));
  if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
  if (watcher->isError()) {
    appLogger.warning(QStringLiteral("The desktop could not open a file: ") + watcher->error().message());
    result.outcome = FileOpenOutcome::launchFailed;
    co_return result;
  }
  // Here opened means that the portal answered the call without an error; the content of its reply
  // is not examined.
  result.outcome = FileOpenOutcome::opened;
  co_return result;
}

}  // namespace app::desktop
