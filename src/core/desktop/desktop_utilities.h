#pragma once

// Small desktop services that several subsystems share: plain-text clipboard access that never
// throws, random browser user agents, the one cache of downloaded images, the share menu through
// the host, the window backdrop (a Windows effect: nothing here) and launch at login through an
// XDG autostart entry.

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <random>

class QNetworkAccessManager;
class QNetworkDiskCache;

namespace app::desktop {
class MethodChannel;
}

namespace app::desktop {

enum class ClipboardReadStatus { text, empty, failed };

struct ClipboardReadResult {
  std::optional<QString> text;
  ClipboardReadStatus status = ClipboardReadStatus::failed;
  bool operator==(const ClipboardReadResult&) const = default;
};

// The clipboard's text is never written to a log.
class ClipboardService final {
 public:
  ClipboardService() = delete;
  // True when the clipboard now holds the text.
  static QCoro::Task<bool> setText(QString text);
  static QCoro::Task<ClipboardReadResult> readTextResult();
  // The text read; empty text stays empty; nothing without text or when reading failed.
  static QCoro::Task<std::optional<QString>> getText();
  // The file itself, for pasting into a file manager or a chat: its URI as "text/uri-list" and
  // as the "copy" of "x-special/gnome-copied-files". True when the clipboard now holds it.
  static bool setFile(const QString& path);
};

class UserAgentService {
 public:
  UserAgentService();
  virtual ~UserAgentService() = default;

  // One of the 13 agents, drawn uniformly.
  QString getRandomUserAgent();
  static const QStringList& userAgents();

 private:
  std::mt19937 generator_;
};

// The one cache of downloaded images (thumbnails, avatars): bounded, in the XDG cache folder under
// a name of the brand's own, so brands never share cached images.
class AppImageCache final {
 public:
  AppImageCache() = delete;
  static constexpr qint64 kMaximumBytes = 200LL * 1024 * 1024;
  // "<brand word>_image_cache"
  static QString key();
  static QString directory();
  // Created on first use, on the UI thread; the manager uses the cache.
  static QNetworkAccessManager& manager();
  static QNetworkDiskCache& cache();
};

enum class NativeShareFileResult { opened, fileMissing, launchFailed };

// The share menu for a file, shown by the host's actions channel; `launchFailed` while the host
// offers none. `link`: the address the file came from, which the menu offers to copy too.
class NativeShareService final {
 public:
  NativeShareService() = delete;
  static void setActionsChannel(desktop::MethodChannel* channel);
  static QCoro::Task<NativeShareFileResult> shareFile(QString path, std::optional<QRectF> anchor = std::nullopt,
                                                      QString link = {});
};

// The backdrop effect of Windows; nothing to do on this desktop.
class WindowsBackdropService final {
 public:
  static WindowsBackdropService& instance();
  QCoro::Task<void> apply(bool dark);
  QCoro::Task<void> resume();
};

// Launch at login through "$XDG_CONFIG_HOME/autostart/<brand word>.desktop", which starts the
// application in the background (live watching).
class AutostartService final {
 public:
  AutostartService() = delete;
  static QString entryPath();
  // The entry for an executable; nothing for a path no desktop can start (control characters).
  static std::optional<QString> entryText(const QString& executable);
  // Writes the entry atomically; false when that failed.
  static bool enable(const QString& executable);
  // True when nothing is left to start at login.
  static bool disable();
  // An entry of ours that a desktop would start.
  static bool isEnabled();
};

}  // namespace app::desktop
