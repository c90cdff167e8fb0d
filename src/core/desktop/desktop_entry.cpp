#include "core/desktop/desktop_entry.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

namespace app::desktop {
namespace {

bool needsExecQuotes(const QString& argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  if (argument.isEmpty()) return true;
  for (const QChar character : argument) {
    if (reserved.contains(character)) return true;
  }
  return false;
}

}  // namespace

QString desktopExecArgument(const QString& argument) {
  QString quoted;
  if (needsExecQuotes(argument)) {
    quoted.append(QLatin1Char('"'));
    for (const QChar character : argument) {
      if (character == QLatin1Char('"') || character == QLatin1Char('`') || character == QLatin1Char('$') ||
          character == QLatin1Char('\\')) {
        quoted.append(QLatin1Char('\\'));
      }
      quoted.append(character);
    }
    quoted.append(QLatin1Char('"'));
  } else {
    quoted = argument;
  }
  // A literal percent sign is not a field code; then the string type's own escapes.
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return quoted;
}

QString desktopEntryText(const DesktopEntryIdentity& identity) {
  const QString exec = desktopExecArgument(identity.executable);
  // Names are single-line strings; a line break would end the key.
  const auto line = [](QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')); };
  QString text;
  text += QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.5\n");
  text += QStringLiteral("Name=") + line(identity.displayName) + QLatin1Char('\n');
  text += QStringLiteral("Icon=") + line(identity.iconName) + QLatin1Char('\n');
  text += QStringLiteral("Exec=") + exec + QStringLiteral(" %u\n");
  text += QStringLiteral("Terminal=false\nCategories=AudioVideo;Network;\n");
  text += QStringLiteral("MimeType=x-scheme-handler/") + line(identity.urlScheme) + QStringLiteral(";\n");
  text += QStringLiteral("Actions=download-selection;settings;\n");
  text += QStringLiteral("\n[Desktop Action download-selection]\nName=") + line(identity.downloadSelectionName) +
          QStringLiteral("\nExec=") + exec + QStringLiteral(" --download-selection\n");
  text += QStringLiteral("\n[Desktop Action settings]\nName=") + line(identity.settingsName) +
          QStringLiteral("\nExec=") + exec + QStringLiteral(" --settings\n");
  return text;
}

QString desktopApplicationsFolder() {
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (!QDir::isAbsolutePath(dataHome)) dataHome = QDir::home().filePath(QStringLiteral(".local/share"));
  return QDir(dataHome).filePath(QStringLiteral("applications"));
}

QString desktopEntryPath(const QString& bundleIdentifier) {
  return QDir(desktopApplicationsFolder()).filePath(bundleIdentifier + QStringLiteral(".desktop"));
}

DesktopEntryWrite writeDesktopEntryIfStale(const QString& path, const QString& text) {
  return writeFileIfStale(path, text.toUtf8());
}

DesktopEntryWrite writeFileIfStale(const QString& path, const QByteArray& bytes) {
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes) {
    return DesktopEntryWrite::unchanged;
  }
  existing.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return DesktopEntryWrite::failed;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    return DesktopEntryWrite::failed;
  }
  return DesktopEntryWrite::written;
}

QString hicolorIconFolder() {
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (!QDir::isAbsolutePath(dataHome)) dataHome = QDir::home().filePath(QStringLiteral(".local/share"));
  return QDir(dataHome).filePath(QStringLiteral("icons/hicolor"));
}

bool installAppIcon(const QString& svgPath, const QString& iconName, const QString& themeFolder) {
  QFile source(svgPath);
  if (!source.open(QIODevice::ReadOnly)) return false;
  const QByteArray svg = source.readAll();
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return false;
  const QDir theme(themeFolder);
  const DesktopEntryWrite scalable =
      writeFileIfStale(theme.filePath(QStringLiteral("scalable/apps/") + iconName + QStringLiteral(".svg")), svg);
  bool ok = scalable != DesktopEntryWrite::failed;
  const auto pngPath = [&theme, &iconName](int size) {
    return theme.filePath(QStringLiteral("%1x%1/apps/").arg(size) + iconName + QStringLiteral(".png"));
  };
  // The pictures were drawn from this very SVG by an earlier start: drawing them again would only
  // load every image format plugin Qt has to write one PNG.
  if (scalable == DesktopEntryWrite::unchanged && QFileInfo::exists(pngPath(48)) && QFileInfo::exists(pngPath(256))) {
    return true;
  }
  // Launchers and panels that take no SVG pick one of these.
  for (const int size : {48, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    ok = writeFileIfStale(pngPath(size), png) != DesktopEntryWrite::failed && ok;
  }
  return ok;
}

void refreshDesktopDatabase(const QString& folder, QObject* context, std::function<void(int status)> done) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
  if (tool.isEmpty()) {
    if (done) done(0);
    return;
  }
  auto* process = new QProcess(context);
  process->setProgram(tool);
  process->setArguments({QStringLiteral("--quiet"), folder});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    if (done) done(status == QProcess::NormalExit ? code : -1);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    if (done) done(-1);
  });
  process->start();
}

}  // namespace app::desktop
