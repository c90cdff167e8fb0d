/*
 * Collects cookie text for a fixed list of sites and deletes leftover cookie entries and files.
 * allPlatformCookies starts one read per listed home page through the caller's reader, then awaits
 * the reads in list order, so a result's index leads back to its platform key. The two clean-up
 * tasks work apart from it and from each other, one on preference keys and one on files in a
 * folder. Both count only removals that succeeded and pass over the rest without an error.
 */
#include "features/browser/services/platform_cookies.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace app::browser {

const QList<std::pair<QString, QString>>& platformCaptureList() {
  static const QList<std::pair<QString, QString>> list{
      {QStringLiteral("youtube"), QStringLiteral("https://www.youtube.com/")},
      {QStringLiteral("facebook"), QStringLiteral("https://www.facebook.com/")},
      {QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/")},
      {QStringLiteral("tiktok"), QStringLiteral("https://www.tiktok.com/")},
      {QStringLiteral("twitter"), QStringLiteral("https://x.com/")},
      {QStringLiteral("reddit"), QStringLiteral("https://www.reddit.com/")},
      {QStringLiteral("pinterest"), QStringLiteral("https://www.pinterest.com/")},
  };
  return list;
}

QCoro::Task<QList<PlatformCookie>> allPlatformCookies(PageCookieReader read, QDateTime now) {
  QList<PlatformCookie> cookies;
  if (!read) co_return cookies;
  // Tasks start when made: all reads run side by side, then are collected in order.
  std::vector<QCoro::Task<std::optional<QString>>> reads;
  reads.reserve(std::size_t(platformCaptureList().size()));
  for (const auto& entry : platformCaptureList()) reads.push_back(read(entry.second));
  for (std::size_t index = 0; index < reads.size(); ++index) {
    const std::optional<QString> text = co_await std::move(reads[index]);
    // A platform whose read gave nothing is left out, so positions here do not match the capture
    // list: text from youtube and reddit alone gives two entries.
    if (!text || text->isEmpty()) continue;
    cookies.append(PlatformCookie{platformCaptureList().at(qsizetype(index)).first, *text, now, std::nullopt});
  }
  co_return cookies;
}

bool LegacyCookiePreferencesCleaner::isLegacyCookieKey(const QString& key) {
  // The list key needs its own comparison, because the "s" after "cookie" keeps it from matching
  // the prefix.
  return key == u"platform_cookies_list" || key.startsWith(u"platform_cookie_");
}

QCoro::Task<int> LegacyCookiePreferencesCleaner::clean(std::shared_ptr<preferences::PreferenceStore> store) {
  if (!store) co_return 0;
  int removed = 0;
  for (const QString& key : store->keys()) {
    if (!isLegacyCookieKey(key)) continue;
    if (co_await store->remove(key)) ++removed;
  }
  co_return removed;
}

QCoro::Task<int> LegacyCookiePreferencesCleaner::cleanCookieFiles(QString folder) {
  const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
  // The temporary folder can be large: it is listed on a worker thread.
  co_return co_await QtConcurrent::run([base]() -> int {
    const QDir dir(base);
    if (!dir.exists()) return 0;
    int deleted = 0;
    // Names only, no link followed: each is looked at with lstat before it goes.
    const QStringList names = dir.entryList({QStringLiteral("ytdlp_cookies_*.txt")},
                                            QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    const uid_t user = ::geteuid();
    for (const QString& name : names) {
      // QDir name filters ignore case by default, so a name in capitals can come through the
      // listing; this check is case-sensitive and leaves it.
      if (!name.startsWith(u"ytdlp_cookies_") || !name.endsWith(u".txt")) continue;
      const QByteArray path = QFile::encodeName(dir.filePath(name));
      struct stat info {};
      if (::lstat(path.constData(), &info) != 0) continue;
      // lstat describes a link itself, not its target, so a symbolic link fails the regular-file
      // test and stays, as does another user's file.
      if (!S_ISREG(info.st_mode) || info.st_uid != user) continue;
      if (std::remove(path.constData()) == 0) ++deleted;
    }
    return deleted;
  });
}

}  // namespace app::browser
