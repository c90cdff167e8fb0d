/*
 * Gathers the app's dealings with the desktop around it: clipboard, browser user agents, a network
 * image cache, file sharing, a window backdrop and launch at login. Clipboard writes are read back
 * to learn whether they took effect. Sharing sends a request over the channel last stored by
 * setActionsChannel() and turns the reply into a result value. Launch at login keeps its state in
 * one desktop entry file: enable() writes it with the helpers from desktop_entry, disable()
 * removes it and isEnabled() reads it.
 */
#include "core/desktop/desktop_utilities.h"

#include "core/config/brand_config.h"
#include "core/desktop/desktop_entry.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkDiskCache>

namespace app::desktop {

using core::appLogger;

// ---- clipboard ----

QCoro::Task<bool> ClipboardService::setText(QString text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) {
    // The log gets the length of the text and not the text itself, which may be private.
    appLogger.warning(QStringLiteral("ClipboardService.setText platform error (code=no_clipboard, message=no clipboard, len=") +
                      QString::number(text.size()) + QLatin1Char(')'));
    co_return false;
  }
  clipboard->setText(text, QClipboard::Clipboard);
  // QClipboard::setText() returns nothing, so reading the text back is how a refused write is
  // noticed.
  const bool held = clipboard->text(QClipboard::Clipboard) == text;
  if (!held) {
    appLogger.warning(
        QStringLiteral("ClipboardService.setText platform error (code=not_taken, message=the clipboard kept other text, len=") +
        QString::number(text.size()) + QLatin1Char(')'));
  }
  co_return held;
}

QCoro::Task<ClipboardReadResult> ClipboardService::readTextResult() {
  // A missing clipboard and one that yields no data both end as failed, which keeps them apart
  // from a clipboard that was read and held no text.
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
  if (data == nullptr) {
    appLogger.warning(QStringLiteral("ClipboardService.getText platform error (code=no_clipboard, message=the clipboard could not be read)"));
    co_return ClipboardReadResult{std::nullopt, ClipboardReadStatus::failed};
  }
  const QString text = data->text();
  // Text is returned before any question about formats is asked, so the common case avoids the
  // cost described below.
  if (!text.isEmpty()) co_return ClipboardReadResult{text, ClipboardReadStatus::text};
  // Asking another program's clipboard (or an unowned one) which formats it holds makes Qt load every
  // image format plugin it has, and keep them for the run, only to say whether an image is there. So
  // only the app's own clipboard is asked whether its empty answer is an empty text; any other empty
  // answer reads as no text.
  if (clipboard->ownsClipboard() && data->hasText()) co_return ClipboardReadResult{text, ClipboardReadStatus::empty};
  co_return ClipboardReadResult{std::nullopt, ClipboardReadStatus::empty};
}

QCoro::Task<std::optional<QString>> ClipboardService::getText() {
  const ClipboardReadResult result = co_await readTextResult();
  // An empty optional can mean a failed read or a clipboard without text. A caller that must tell
  // them apart needs the status from readTextResult().
  co_return result.status == ClipboardReadStatus::failed ? std::nullopt : result.text;
}

bool ClipboardService::setFile(const QString& path) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  // The URL must be absolute, as the program that pastes it has its own working folder.
  const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  auto* data = new QMimeData;
  data->setUrls({url});
  // The form GNOME's and most other file managers paste as a copy of the file.
  data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
  // The clipboard takes ownership of the data object, so it is not deleted here.
  clipboard->setMimeData(data, QClipboard::Clipboard);
  const QMimeData* held = clipboard->mimeData(QClipboard::Clipboard);
  // Comparing the URLs shows whether this file is what the clipboard now offers, since
  // setMimeData() reports nothing.
  const bool taken = held != nullptr && held->urls() == QList<QUrl>{url};
  if (!taken) appLogger.warning(QStringLiteral("ClipboardService.setFile platform error (code=not_taken)"));
  return taken;
}

// ---- user agents ----

UserAgentService::UserAgentService() : generator_(std::random_device{}()) {}

// The list is built on first use and shared afterwards, so the returned reference stays valid
// while the program runs.
const QStringList& UserAgentService::userAgents() {
  static const QStringList agents = {
      QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36"),
      QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36"),
      QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36"),
      QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36"),
      QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36"),
      QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36"),
      QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:135.0) Gecko/20100101 Firefox/135.0"),
      QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:134.0) Gecko/20100101 Firefox/134.0"),
      QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:135.0) Gecko/20100101 Firefox/135.0"),
      QStringLiteral("Mozilla/5.0 (X11; Linux x86_64; rv:135.0) Gecko/20100101 Firefox/135.0"),
      QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36 Edg/134.0.0.0"),
      QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36 Edg/133.0.0.0"),
      QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36 Edg/134.0.0.0"),
  };
  return agents;
}

QString UserAgentService::getRandomUserAgent() {
  // Both bounds are inclusive, hence the minus one: 13 strings give indexes 0 to 12, each equally
  // likely.
  std::uniform_int_distribution<qsizetype> pick(0, userAgents().size() - 1);
  return userAgents().at(pick(generator_));
}

// ---- image cache ----

QString AppImageCache::key() { return core::BrandConfig::current().brandWord() + QStringLiteral("_image_cache"); }

QString AppImageCache::directory() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(key());
}

QNetworkDiskCache& AppImageCache::cache() {
  // Owned by the manager; both live as long as the process.
  manager();
  // The cast relies on manager() having installed a QNetworkDiskCache. Giving the manager another
  // kind of cache would make it invalid.
  return *static_cast<QNetworkDiskCache*>(manager().cache());
}

QNetworkAccessManager& AppImageCache::manager() {
  // The initializer runs once, on the first call, so the cache folder is fixed by the brand in
  // force at that moment. The manager has no parent and is never deleted.
  static QNetworkAccessManager* manager = [] {
    auto* created = new QNetworkAccessManager;
    auto* disk = new QNetworkDiskCache(created);
    disk->setCacheDirectory(directory());
    disk->setMaximumCacheSize(kMaximumBytes);
    created->setCache(disk);
    return created;
  }();
  return *manager;
}

// ---- share ----

namespace {

// A QPointer turns null when the channel is destroyed, so no dangling pointer is left behind if
// the channel goes before the app does.
QPointer<desktop::MethodChannel>& shareActionsChannel() {
  static QPointer<desktop::MethodChannel> channel;
  return channel;
}

}  // namespace

void NativeShareService::setActionsChannel(desktop::MethodChannel* channel) { shareActionsChannel() = channel; }

QCoro::Task<NativeShareFileResult> NativeShareService::shareFile(QString path, std::optional<QRectF> anchor,
                                                                 QString link) {
  // Checked before the host is asked, so a file that is already gone needs no round trip. It can
  // still vanish afterwards, which the FILE_NOT_FOUND reply covers.
  if (!QFileInfo::exists(path)) co_return NativeShareFileResult::fileMissing;
  // The argument has two shapes: the bare path string when there is neither anchor nor link,
  // otherwise a map with "path" and just the keys that apply. The host side has to accept both.
  QVariant arguments = path;
  if (anchor || !link.isEmpty()) {
    QVariantMap map{{QStringLiteral("path"), path}};
    if (anchor) {
      map.insert(QStringLiteral("x"), anchor->left());
      map.insert(QStringLiteral("y"), anchor->top());
      map.insert(QStringLiteral("width"), anchor->width());
      map.insert(QStringLiteral("height"), anchor->height());
    }
    if (!link.isEmpty()) map.insert(QStringLiteral("link"), link);
    arguments = map;
  }
  const desktop::MethodReply reply = co_await callHost(shareActionsChannel(), QStringLiteral("shareFile"), arguments);
  if (reply.isSuccess()) co_return NativeShareFileResult::opened;
  // A timeout arrives as an error reply too, but is left to the last branch, which logs it as
  // unavailable together with replies that are neither success nor error.
  if (reply.isError() && reply.code != QLatin1String("TIMEOUT")) {
    appLogger.warning(QStringLiteral("NativeShareService.shareFile failed: ") + reply.message);
    co_return reply.code == QLatin1String("FILE_NOT_FOUND") ? NativeShareFileResult::fileMissing
                                                            : NativeShareFileResult::launchFailed;
  }
  appLogger.warning(QStringLiteral("NativeShareService.shareFile unavailable: ") + reply.toString());
  co_return NativeShareFileResult::launchFailed;
}

// ---- backdrop ----

WindowsBackdropService& WindowsBackdropService::instance() {
  static WindowsBackdropService service;
  return service;
}

// Does nothing and completes at once, so callers can await it without a platform check; the same
// goes for resume().
QCoro::Task<void> WindowsBackdropService::apply(bool) { co_return; }

QCoro::Task<void> WindowsBackdropService::resume() { co_return; }

// ---- launch at login ----

QString AutostartService::entryPath() {
  QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative, empty or unset variable falls back to ~/.config.
  if (!QDir::isAbsolutePath(configHome)) configHome = QDir::home().filePath(QStringLiteral(".config"));
  return QDir(configHome).filePath(QStringLiteral("autostart/") + core::BrandConfig::current().brandWord() +
                                   QStringLiteral(".desktop"));
}

std::optional<QString> AutostartService::entryText(const QString& executable) {
  for (const QChar c : executable) {
    // A line break in the path would end the Exec line and let the rest be read as further keys.
    // Refusing all control characters rules that out; a space (0x20) is allowed and gets quoted.
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
  }
  if (!QDir::isAbsolutePath(executable)) return std::nullopt;
  const core::BrandConfig& brand = core::BrandConfig::current();
  // The option is added after the path has been quoted, so that it stays an argument of its own.
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + brand.displayName() + QStringLiteral("\nExec=") +
         desktop::desktopExecArgument(executable) + QStringLiteral(" --background-live-watch\nTerminal=false\n") +
         QStringLiteral("X-GNOME-Autostart-enabled=true\n");
}

bool AutostartService::enable(const QString& executable) {
  const std::optional<QString> text = entryText(executable);
  if (!text) {
    appLogger.warning(QStringLiteral("Launch at login needs an absolute program path without control characters"));
    return false;
  }
  // An unchanged file counts as success. One that was switched off, say by
  // X-GNOME-Autostart-enabled=false, differs in its bytes and is replaced as a whole.
  return desktop::writeDesktopEntryIfStale(entryPath(), *text) != desktop::DesktopEntryWrite::failed;
}

bool AutostartService::disable() {
  const QString path = entryPath();
  // An absent entry is already the wanted state, so calling this twice succeeds both times.
  return !QFileInfo::exists(path) || QFile::remove(path);
}

bool AutostartService::isEnabled() {
  QFile file(entryPath());
  if (!file.open(QIODevice::ReadOnly)) return false;
  bool enabled = false;
  bool inEntry = false;
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Only keys of the main group count; an Exec line in an action group, for example, must not
      // make the entry look enabled.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    // No return yet, because a later line of the group may still switch the entry off: Exec
    // followed by Hidden=true gives false.
    if (line.startsWith(QLatin1String("Exec="))) enabled = true;
    if (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false")) return false;
  }
  return enabled;
}

}  // namespace app::desktop
