/*
 * Sets up a private XDG environment under one temporary folder and reads back which files its
 * handlers were given. Handlers and association lists are plain files written there as they are
 * added; this process's environment is touched only by apply, which first saves the old values so
 * that the destructor can put them back. Both apply and addTo draw their values from variables,
 * where an empty value stands for a variable to remove.
 */
#include "support/desktop_applications.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::testing {

DesktopApplications::DesktopApplications() {
  // Makes the data folder as well, which must exist before the links below are placed in it.
  QDir().mkpath(QDir(dataFolder()).filePath(QStringLiteral("applications")));
  QDir().mkpath(configFolder());
  // Types and icons as the system knows them; no application of the system's.
  for (const char* shared : {"mime", "icons"}) {
    const QString system = QStringLiteral("/usr/share/") + QLatin1String(shared);
    if (QFileInfo::exists(system)) QFile::link(system, QDir(dataFolder()).filePath(QLatin1String(shared)));
  }
}

DesktopApplications::~DesktopApplications() {
  // Nothing was saved unless apply ran, so nothing is put back.
  if (!saved_) return;
  for (auto it = saved_->cbegin(); it != saved_->cend(); ++it) {
    // A variable that was set but empty is put back as empty; one that was not set is removed
    // again.
    if (it.value()) {
      qputenv(it.key().toUtf8().constData(), *it.value());
    } else {
      qunsetenv(it.key().toUtf8().constData());
    }
  }
}

QString DesktopApplications::dataFolder() const { return dir_.filePath(QStringLiteral("data")); }
QString DesktopApplications::configFolder() const { return dir_.filePath(QStringLiteral("config")); }

void DesktopApplications::addHandler(const QString& id, const QStringList& mimeTypes, const QString& extra,
                                     const QString& program) {
  QString executable = program;
  if (executable.isEmpty()) {
    // The record's name must match the one opened reads. With a program of the caller's no script
    // is made to write it.
    const QString record = dir_.filePath(QStringLiteral("opened-") + id);
    executable = dir_.writeFile(QStringLiteral("bin/") + id + QStringLiteral(".sh"),
                                QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(record).toUtf8());
    QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // %f is no place marker of arg, so it stays in the entry, where it hands the program one file:
  // the script's $1.
  QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %f\n").arg(id, executable);
  if (!mimeTypes.isEmpty()) entry += QStringLiteral("MimeType=") + mimeTypes.join(QLatin1Char(';')) + QStringLiteral(";\n");
  if (!extra.isEmpty()) entry += extra + QLatin1Char('\n');
  dir_.writeFile(QStringLiteral("data/applications/") + id, entry.toUtf8());
}

void DesktopApplications::associate(const QString& group, const QString& mimeType, const QString& ids,
                                    const QString& list) {
  // Each call writes the whole list again from the lines kept here, so earlier ones survive. A
  // line reads like video/mp4=recorder.desktop;
  lists_[list].append({group, mimeType + QLatin1Char('=') + ids + QLatin1Char(';')});
  QString text;
  QStringList groups;
  for (const auto& [name, line] : lists_[list])
    if (!groups.contains(name)) groups.append(name);
  for (const QString& name : groups) {
    text += QLatin1Char('[') + name + QStringLiteral("]\n");
    for (const auto& [owner, line] : lists_[list])
      if (owner == name) text += line + QLatin1Char('\n');
  }
  dir_.writeFile(list, text.toUtf8());
}

QStringList DesktopApplications::opened(const QString& id) const {
  QFile record(dir_.filePath(QStringLiteral("opened-") + id));
  // A handler that was never started has no record, which counts as no files.
  if (!record.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QMap<QString, QString> DesktopApplications::variables() const {
  return {{QStringLiteral("XDG_DATA_HOME"), dataFolder()},
          {QStringLiteral("XDG_DATA_DIRS"), dataFolder()},
          {QStringLiteral("XDG_CONFIG_HOME"), configFolder()},
          {QStringLiteral("XDG_CONFIG_DIRS"), configFolder()},
          {QStringLiteral("XDG_CURRENT_DESKTOP"), QString()}};
}

void DesktopApplications::addTo(QProcessEnvironment& environment) const {
  const QMap<QString, QString> set = variables();
  for (auto it = set.cbegin(); it != set.cend(); ++it) {
    if (it.key().endsWith(QLatin1String("_HOME"))) continue;
    if (it.value().isEmpty()) {
      environment.remove(it.key());
    } else {
      environment.insert(it.key(), it.value());
    }
  }
}

void DesktopApplications::apply() {
  const QMap<QString, QString> set = variables();
  // A second call must not save the values set by the first as the old ones.
  if (!saved_) {
    saved_.emplace();
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
      const QByteArray name = it.key().toUtf8();
      (*saved_)[it.key()] = qEnvironmentVariableIsSet(name.constData())
                                ? std::optional<QByteArray>(qgetenv(name.constData()))
                                : std::nullopt;
    }
  }
  for (auto it = set.cbegin(); it != set.cend(); ++it) {
    const QByteArray name = it.key().toUtf8();
    if (it.value().isEmpty()) {
      qunsetenv(name.constData());
    } else {
      qputenv(name.constData(), it.value().toUtf8());
    }
  }
}

}  // namespace app::testing
