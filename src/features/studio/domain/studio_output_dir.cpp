/*
 * Holds the studio's output folder and output name, and shortens or cleans folder names for
 * display. The constructor takes the folder from the preferences; with none there, initDefault
 * builds one from the Downloads folder or, failing that, the documents folder. setDir replaces the
 * value, announces it and then saves it. Both writers share chosen_, which keeps the default from
 * replacing a folder set through setDir.
 */
#include "features/studio/domain/studio_output_dir.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QPointer>

namespace app::studio {

StudioOutputDirNotifier::StudioOutputDirNotifier(std::shared_ptr<preferences::PreferenceStore> store, Platform platform,
                                                 QObject* parent)
    : QObject(parent), store_(std::move(store)), platform_(std::move(platform)) {
  if (store_) {
    const core::Result<std::optional<QString>> stored = store_->getString(QString::fromLatin1(kStudioOutputDirKey));
    if (stored.isSuccess()) value_ = stored.dataOrThrow();
  }
  // The task runs up to its first wait inside this constructor, so a default is normally in place,
  // and already announced, before anyone can connect to changed(). Read the value after
  // construction rather than waiting for the signal.
  if (!value_) core::runDetached(initDefault(), QStringLiteral("[Studio]"));
}

StudioOutputDirNotifier::~StudioOutputDirNotifier() = default;

QString StudioOutputDirNotifier::folderName(const QString& brandWord) { return brandWord + QStringLiteral(" Studio"); }

// Every outcome is a success, with an empty string for "no such folder"; initDefault then moves on
// to the documents folder.
core::Result<QString> StudioOutputDirNotifier::xdgDownloadsFolder() {
  QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The XDG rules say a relative path in this variable is to be ignored.
  if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) configHome = QDir::homePath() + QStringLiteral("/.config");
  QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return core::Result<QString>::success(QString());
  // Lines read XDG_DOWNLOAD_DIR="$HOME/Downloads"; the file is small, but a hostile one is cut off.
  const QString text = QString::fromUtf8(file.read(64 * 1024));
  static const QRegularExpression line(QStringLiteral("^\\s*XDG_DOWNLOAD_DIR\\s*=\\s*\"([^\"]*)\"\\s*$"),
                                       QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = line.match(text);
  if (!match.hasMatch()) return core::Result<QString>::success(QString());
  QString folder = match.captured(1);
  // With the home folder /home/u, "$HOME/Downloads" loses its first five characters and becomes
  // "/home/u/Downloads".
  if (folder.startsWith(QLatin1String("$HOME"))) folder = QDir::homePath() + folder.mid(5);
  if (!QDir::isAbsolutePath(folder)) return core::Result<QString>::success(QString());
  folder = QDir::cleanPath(folder);
  // In user-dirs.dirs, an entry that points at the home folder itself means the folder is switched
  // off.
  if (folder == QDir::cleanPath(QDir::homePath())) return core::Result<QString>::success(QString());
  return core::Result<QString>::success(folder);
}

core::Result<QString> StudioOutputDirNotifier::documentsFolder() {
  return core::Result<QString>::success(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QCoro::Task<void> StudioOutputDirNotifier::initDefault() {
  // A missing function, a failed lookup and a blank answer all come out as an empty string, so the
  // fallback needs one test only.
  const auto lookup = [](const FolderLookup& find) -> QString {
    if (!find) return {};
    const core::Result<QString> found = find();
    return found.isSuccess() ? found.dataOrThrow().trimmed() : QString();
  };
  QString base = lookup(platform_.downloads);
  if (base.isEmpty()) base = lookup(platform_.documents);
  if (base.isEmpty()) {
    core::appLogger.warning(QStringLiteral("[Studio] No Downloads or documents folder for the studio's output"));
    co_return;
  }
  const QString path = QDir(base).filePath(folderName(platform_.brandWord));
  if (chosen_) co_return;
  value_ = path;
  Q_EMIT changed();
  // This copy keeps the store alive through the wait, and no member is used after it, so the
  // notifier may be destroyed meanwhile.
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  if (store) co_await store->setString(QString::fromLatin1(kStudioOutputDirKey), path);
}

QCoro::Task<bool> StudioOutputDirNotifier::setDir(QString dir) {
  chosen_ = true;
  value_ = dir;
  Q_EMIT changed();
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  // The folder still applies for this run; false says only that it was not saved.
  if (!store) co_return false;
  co_return co_await store->setString(QString::fromLatin1(kStudioOutputDirKey), std::move(dir));
}

void StudioOutputNameNotifier::set(QString name) {
  // Setting the same name again emits nothing, so a listener that writes the value back can't
  // cause a loop.
  if (name == value_) return;
  value_ = std::move(name);
  Q_EMIT changed();
}

QString folderNameText(const QString& folder) {
  // For "/a/b//" the end moves from 6 to 4 and the result is "b". The loop stops at one character,
  // so "/" stays "/"; an empty text stays empty.
  qsizetype end = folder.size();
  while (end > 1 && folder.at(end - 1) == QLatin1Char('/')) --end;
  const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'), end - 1);
  if (slash < 0 || (slash == 0 && end == 1)) return folder.left(end);
  return folder.mid(slash + 1, end - slash - 1);
}

// For showing only: characters are dropped or replaced, so the result may no longer name the
// folder on disk.
QString displayFolderText(const QString& folder) {
  QString out;
  out.reserve(folder.size());
  for (const QChar c : folder) {
    const ushort u = c.unicode();
    // Must come before the control test below, which would drop line breaks and tabs and run the
    // words together: "a\nb" becomes "a b".
    if (u == '\n' || u == '\r' || u == '\t' || u == 0x2028 || u == 0x2029) {
      out.append(QLatin1Char(' '));
      continue;
    }
    // Embeddings, overrides, isolates and marks would reorder the rest of the line.
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C)
      continue;
    if (c.category() == QChar::Other_Control) continue;
    out.append(c);
  }
  return out;
}

}  // namespace app::studio
