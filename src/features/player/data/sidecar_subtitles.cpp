/*
 * Turns the entries of a folder into subtitle records on a worker thread and hands the list to the
 * awaiting coroutine. A scan raises a shared counter and keeps the new value as its ticket; the
 * worker compares the two before each entry, so a newer scan or the scanner's destruction ends the
 * loop early. An entry has to pass a byte-wise prefix test and a file-type test before the name
 * rules build a record from it. Scans share nothing but the counter, which is held by shared
 * pointer because a scan can outlive its scanner.
 */
#include "features/player/data/sidecar_subtitles.h"

#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace app::player {

namespace {

// Tickets count up from 1, so a counter at this value matches no running scan.
constexpr quint64 kScannerGone = std::numeric_limits<quint64>::max();

bool isSubtitleExtension(const QString& rest) {
  static const QLatin1String kEndings[] = {QLatin1String(".srt"), QLatin1String(".vtt"), QLatin1String(".ass"),
                                           QLatin1String(".ssa")};
  for (const QLatin1String& ending : kEndings) {
    if (rest.endsWith(ending, Qt::CaseInsensitive)) return true;
  }
  return false;
}

}  // namespace

std::optional<QString> subtitleLanguageName(const QString& code) {
  static const QHash<QString, QString> names{
      {QStringLiteral("en"), QStringLiteral("English")},    {QStringLiteral("vi"), QStringLiteral("Vietnamese")},
      {QStringLiteral("zh"), QStringLiteral("Chinese")},    {QStringLiteral("ja"), QStringLiteral("Japanese")},
      {QStringLiteral("ko"), QStringLiteral("Korean")},     {QStringLiteral("es"), QStringLiteral("Spanish")},
      {QStringLiteral("fr"), QStringLiteral("French")},     {QStringLiteral("de"), QStringLiteral("German")},
      {QStringLiteral("pt"), QStringLiteral("Portuguese")}, {QStringLiteral("ru"), QStringLiteral("Russian")},
      {QStringLiteral("ar"), QStringLiteral("Arabic")},     {QStringLiteral("hi"), QStringLiteral("Hindi")},
      {QStringLiteral("id"), QStringLiteral("Indonesian")}, {QStringLiteral("th"), QStringLiteral("Thai")},
      {QStringLiteral("it"), QStringLiteral("Italian")},
  };
  // The table's keys are lower case, so "EN" is found too; "pt-BR" is not, and sidecarSubtitleFor
  // then shows the code itself in upper case.
  const auto found = names.constFind(code.toLower());
  if (found == names.cend()) return std::nullopt;
  return *found;
}

std::optional<ExternalSubtitle> sidecarSubtitleFor(const QString& folder, const QString& fileName,
                                                   const QString& videoBaseName) {
  // An empty base name is a prefix of every file name, so it has to be refused first.
  if (videoBaseName.isEmpty() || !fileName.startsWith(videoBaseName)) return std::nullopt;
  const QString rest = fileName.mid(videoBaseName.size());
  if (!isSubtitleExtension(rest)) return std::nullopt;
  // For the video "Film", "Film.en.srt" leaves ".en.srt", which splits into "", "en" and "srt":
  // the part before the last is the language. "Film.srt" gives just "" and "srt", so the code
  // stays empty.
  const QStringList parts = rest.split(QLatin1Char('.'));
  ExternalSubtitle subtitle;
  subtitle.path = QDir(folder).filePath(fileName);
  subtitle.extension = parts.last();
  if (parts.size() < 3) {
    subtitle.label = QStringLiteral("Subtitle");
  } else {
    subtitle.languageCode = parts.at(parts.size() - 2);
    subtitle.label = subtitleLanguageName(subtitle.languageCode).value_or(subtitle.languageCode.toUpper());
  }
  return subtitle;
}

SidecarListing listSidecarSubtitles(const QString& folder, const QString& videoBaseName,
                                    const std::function<bool()>& stillWanted) {
  SidecarListing listing;
  const QByteArray native = QFile::encodeName(folder);
  DIR* directory = ::opendir(native.constData());
  if (!directory) {
    listing.error = QString::fromLocal8Bit(std::strerror(errno));
    return listing;
  }
  // The descriptor belongs to the open directory: closedir() releases it, so it must not be closed
  // on its own.
  const int fd = ::dirfd(directory);
  // Only names that begin with the video's can match: the rest of a large folder costs a compare.
  const QByteArray prefix = QFile::encodeName(videoBaseName);
  QList<ExternalSubtitle> found;
  while (true) {
    if (stillWanted && !stillWanted()) {
      ::closedir(directory);
      // Neither a list nor an error is set here, which tells a stopped listing from a failed one.
      return listing;
    }
    // readdir() returns null both at the end and on failure; only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (!entry) {
      if (errno != 0) listing.error = QString::fromLocal8Bit(std::strerror(errno));
      break;
    }
    if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0) continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report a type. The entry is then looked up without following links,
    // so a link is refused here just as it is when the type is known.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      regular = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    }
    if (!regular) continue;
    if (std::optional<ExternalSubtitle> subtitle = sidecarSubtitleFor(folder, QFile::decodeName(entry->d_name), videoBaseName)) {
      found.append(std::move(*subtitle));
    }
  }
  ::closedir(directory);
  // A list cut short by a read error is dropped. A folder without matches still gives a list,
  // though an empty one.
  if (listing.error.isEmpty()) listing.subtitles = std::move(found);
  return listing;
}

SidecarSubtitleScanner::SidecarSubtitleScanner() : generation_(std::make_shared<std::atomic<quint64>>(0)) {}

// Makes a running worker stop at its next entry and its waiting coroutine return none.
SidecarSubtitleScanner::~SidecarSubtitleScanner() { generation_->store(kScannerGone); }

QCoro::Task<std::optional<QList<ExternalSubtitle>>> SidecarSubtitleScanner::scan(QString videoPath, QString videoBaseName) {
  // Nothing of `this` is touched after the wait: the scanner may be gone by then.
  const std::shared_ptr<std::atomic<quint64>> generation = generation_;
  // fetch_add returns the old value, hence the + 1. If the first scan holds 1, a second raises the
  // counter to 2 and the first one's check fails.
  const quint64 mine = generation->fetch_add(1) + 1;
  const QString folder = QFileInfo(videoPath).absolutePath();
  const auto stillWanted = [generation, mine] { return generation->load() == mine; };
  const SidecarListing listing = co_await QtConcurrent::run(
      [folder, videoBaseName, stillWanted] { return listSidecarSubtitles(folder, videoBaseName, stillWanted); });
  // Asked again because a newer scan may have begun after the last entry was read. Coming before
  // the error check, it also keeps an outdated scan from logging.
  if (!stillWanted()) co_return std::nullopt;
  if (!listing.error.isEmpty()) {
    core::appLogger.debug(QStringLiteral("Subtitle scan failed: ") + listing.error);
    co_return std::nullopt;
  }
  if (!listing.subtitles) co_return std::nullopt;
  if (!listing.subtitles->isEmpty()) {
    core::appLogger.info(QStringLiteral("Found %1 external subtitle files").arg(listing.subtitles->size()));
  }
  co_return listing.subtitles;
}

}  // namespace app::player
