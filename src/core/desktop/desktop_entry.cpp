/*
 * Builds the launcher entry and icon files of the app and puts them in the user's data folders.
 * The text and path functions only compute strings; writing goes through writeFileIfStale(), which
 * leaves a file with the right bytes alone and reports which of the two happened. installAppIcon()
 * uses that answer for the SVG to decide whether the PNGs need drawing, and encodes them with the
 * small PNG writer at the top. refreshDesktopDatabase() is a separate step that works on a folder
 * and reports through a callback.
 */
#include "core/desktop/desktop_entry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <array>
#include <cstdint>

namespace app::desktop {
namespace {

// PNG of the picture, written here rather than through QImage::save: Qt's writer loads every image
// format plugin it has (TIFF, WebP, MNG, JPEG, ... and their libraries) to ask each whether it
// writes PNG, and they stay mapped for the run. Eight-bit RGBA, no filter, one zlib stream.
constexpr std::array<std::uint32_t, 256> kPngCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // The polynomial is in bit-reversed form, so bits leave at the low end. For n = 128, seven
    // shifts give 1 and the eighth step gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

void appendBigEndian(QByteArray& out, std::uint32_t value) {
  for (const int shift : {24, 16, 8, 0}) out.append(static_cast<char>((value >> shift) & 0xFF));
}

void appendPngChunk(QByteArray& out, const char (&type)[5], const QByteArray& data) {
  // The length counts the data alone, while the checksum covers type and data; that is why start
  // is taken after the length has been appended.
  appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const qsizetype start = out.size();
  // The array's fifth character is the literal's terminating null, which does not belong in the
  // file.
  out.append(type, 4);
  out.append(data);
  std::uint32_t crc = 0xFFFFFFFFU;
  for (qsizetype i = start; i < out.size(); ++i) {
    crc = kPngCrcTable[(crc ^ static_cast<std::uint8_t>(out.at(i))) & 0xFF] ^ (crc >> 8);
  }
  appendBigEndian(out, crc ^ 0xFFFFFFFFU);
}

QByteArray pngOf(const QImage& picture) {
  // The icons are painted with premultiplied alpha, but PNG stores plain colour values in the byte
  // order R, G, B, A; this conversion settles both.
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  QByteArray header;
  appendBigEndian(header, static_cast<std::uint32_t>(rgba.width()));
  appendBigEndian(header, static_cast<std::uint32_t>(rgba.height()));
  // The length is given because the literal holds null bytes, at which an append without it would
  // stop.
  header.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  const qsizetype rowBytes = qsizetype{rgba.width()} * 4;
  QByteArray rows;
  // One extra byte per row for the filter type: a 48 px icon takes 48 * 4 + 1 = 193 bytes a row
  // and 9264 in all.
  rows.reserve((rowBytes + 1) * rgba.height());
  for (int y = 0; y < rgba.height(); ++y) {
    rows.append('\0');  // filter: none
    rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rowBytes);
  }
  // qCompress puts the length in four bytes before the zlib stream, which is what PNG holds.
  const QByteArray compressed = qCompress(rows, 9).mid(4);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  appendPngChunk(png, "IHDR", header);
  appendPngChunk(png, "IDAT", compressed);
  appendPngChunk(png, "IEND", {});
  return png;
}

bool needsExecQuotes(const QString& argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  // Without quotes an empty argument would leave no trace on the Exec line.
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
  // Has to come after the quoting, so that the backslashes added there are doubled as well: a$b is
  // first quoted as "a\$b" and ends up in the file as "a\\$b".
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
  // %u is a real field code, which the launcher replaces with the URL to open. It is appended
  // after desktopExecArgument() has run, because that would double its percent sign.
  text += QStringLiteral("Exec=") + exec + QStringLiteral(" %u\n");
  text += QStringLiteral("Terminal=false\nCategories=AudioVideo;Network;\n");
  text += QStringLiteral("MimeType=x-scheme-handler/") + line(identity.urlScheme) + QStringLiteral(";\n");
  // These identifiers must match the names of the "Desktop Action" groups below, or launchers
  // cannot find the actions.
  text += QStringLiteral("Actions=download-selection;settings;\n");
  text += QStringLiteral("\n[Desktop Action download-selection]\nName=") + line(identity.downloadSelectionName) +
          QStringLiteral("\nExec=") + exec + QStringLiteral(" --download-selection\n");
  text += QStringLiteral("\n[Desktop Action settings]\nName=") + line(identity.settingsName) +
          QStringLiteral("\nExec=") + exec + QStringLiteral(" --settings\n");
  return text;
}

QString desktopApplicationsFolder() {
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // An unset or empty variable is not an absolute path either, so it takes the fallback just as a
  // relative one does.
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
  // The size is compared first, so a file of another length is not read at all. A file that is
  // missing or cannot be opened counts as stale.
  if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes) {
    return DesktopEntryWrite::unchanged;
  }
  existing.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return DesktopEntryWrite::failed;
  // QSaveFile collects the bytes in a temporary file and replaces the target on commit().
  // Returning before that discards the temporary file and leaves the old contents in place.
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
  // The SVG is written first because the outcome decides whether the existing PNGs may be kept.
  const DesktopEntryWrite scalable =
      writeFileIfStale(theme.filePath(QStringLiteral("scalable/apps/") + iconName + QStringLiteral(".svg")), svg);
  // A failed SVG write makes the result false but does not prevent the PNGs from being written.
  bool ok = scalable != DesktopEntryWrite::failed;
  const auto pngPath = [&theme, &iconName](int size) {
    return theme.filePath(QStringLiteral("%1x%1/apps/").arg(size) + iconName + QStringLiteral(".png"));
  };
  // The pictures were drawn from this very SVG by an earlier start.
  if (scalable == DesktopEntryWrite::unchanged && QFileInfo::exists(pngPath(48)) && QFileInfo::exists(pngPath(256))) {
    return true;
  }
  // Launchers and panels that take no SVG pick one of these.
  for (const int size : {48, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the drawing may not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    // The write stands to the left of && so that it still runs for 256 px when an earlier file has
    // failed.
    ok = writeFileIfStale(pngPath(size), pngOf(image)) != DesktopEntryWrite::failed && ok;
  }
  return ok;
}

void refreshDesktopDatabase(const QString& folder, QObject* context, std::function<void(int status)> done) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
  if (tool.isEmpty()) {
    // Here the callback runs before the function returns; with the tool present it runs later,
    // from the process's signals. Callers must cope with both.
    if (done) done(0);
    return;
  }
  auto* process = new QProcess(context);
  process->setProgram(tool);
  process->setArguments({QStringLiteral("--quiet"), folder});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // deleteLater() is used because the process is still emitting this signal and must not be
  // destroyed inside it.
  QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    if (done) done(status == QProcess::NormalExit ? code : -1);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
    // A process that started and then crashed also emits finished, which reports it. Only a failed
    // start has no finished signal, so handling other errors here could call done twice.
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    if (done) done(-1);
  });
  process->start();
}

}  // namespace app::desktop
