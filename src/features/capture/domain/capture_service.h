#pragma once

// Floating capture's heart: decides for each copied media link whether it reaches the popup
// (main-window focus, snooze, the cooldowns of links just acted on, classification), fetches its
// light preview and spawns or feeds the popup; turns the popup's events into side effects the main
// window carries out; owns the snooze state. Everything runs on the UI event loop; links are
// processed one after another, and a work generation abandons links in flight when the user acts.

#include "core/utils/lru_cache.h"
#include "core/utils/task_forward.h"
#include "features/capture/domain/capture_preferences.h"
#include "features/capture/domain/capture_requests.h"
#include "features/capture/domain/popup_protocol.h"
#include "features/clipboard/public/clipboard_preview_coordinator.h"
#include "features/clipboard/public/url_pattern_service.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class QTimer;

namespace app::clipboard {
class ClipboardMonitorService;
}

namespace app::capture {

class FloatingWindow;

struct StartDownloadRequested {
  CaptureDownloadRequest request;
  bool operator==(const StartDownloadRequested&) const = default;
};
struct OpenInAppUrl {
  QString url;
  bool operator==(const OpenInAppUrl&) const = default;
};
struct OpenExternalUrl {
  QString url;
  bool operator==(const OpenExternalUrl&) const = default;
};
struct PlaySavedFile {
  QString path;
  bool operator==(const PlaySavedFile&) const = default;
};
struct OpenSavedFolder {
  QString path;
  bool operator==(const OpenSavedFolder&) const = default;
};
struct OpenCaptureSettings {
  bool operator==(const OpenCaptureSettings&) const = default;
};
struct OpenMainAppWindow {
  bool operator==(const OpenMainAppWindow&) const = default;
};
struct ShowSnoozeToast {
  bool operator==(const ShowSnoozeToast&) const = default;
};
struct CapturePreferenceSaveFailed {
  bool operator==(const CapturePreferenceSaveFailed&) const = default;
};
struct ClipboardPreviewCaptured {
  downloads::VideoPreview preview;
  bool operator==(const ClipboardPreviewCaptured&) const = default;
};
struct NotifyUrlDeduplicated {
  QString url;
  bool operator==(const NotifyUrlDeduplicated&) const = default;
};

using CaptureSideEffect =
    std::variant<StartDownloadRequested, OpenInAppUrl, OpenExternalUrl, PlaySavedFile, OpenSavedFolder,
                 OpenCaptureSettings, OpenMainAppWindow, ShowSnoozeToast, CapturePreferenceSaveFailed,
                 ClipboardPreviewCaptured, NotifyUrlDeduplicated>;

// A link for a log line: scheme, host and path, never the query (it may carry signed tokens).
QString loggedLink(const QString& url);

class CaptureService : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~CaptureService() override = default;

  // A second start while running does nothing. Throws after dispose().
  virtual QCoro::Task<void> start() = 0;
  virtual QCoro::Task<void> stop() = 0;
  virtual QCoro::Task<void> dispose() = 0;
  virtual const SnoozeState& snoozeState() const = 0;
  // Throws kSnoozePersistenceMessage's exception when the state holds in memory only.
  virtual QCoro::Task<void> snoozeFor(SnoozeDuration duration) = 0;
  virtual QCoro::Task<void> resumeFromSnooze() = 0;
  virtual void resetCooldowns() = 0;
  virtual void allowDownloadRetry(const QString& url) = 0;
  virtual void setMainWindowForeground(bool foreground) = 0;

 Q_SIGNALS:
  void sideEffect(const app::capture::CaptureSideEffect& effect);
  void snoozeChanged(const app::capture::SnoozeState& state);
};

// The error of a snooze or resume that holds only for this session.
class SnoozePersistenceException final : public std::runtime_error {
 public:
  SnoozePersistenceException() : std::runtime_error(kSnoozePersistenceMessage) {}
};

// What keeps a link from coming back at once: the recently actioned links, the block list after
// an action and the duplicate notices already shown, each bounded by its window.
class CaptureCooldowns final {
 public:
  static constexpr std::chrono::seconds kBlocklistWindow{60};
  static constexpr std::chrono::seconds kNoticeWindow{60};

  // `now`: local time.
  explicit CaptureCooldowns(std::function<QDateTime()> now);

  bool recentlyActioned(const QString& url) { return recent_.isRecentlyActioned(url); }
  // When the block list's hold on `url` ends, while it holds; expired entries go otherwise.
  std::optional<QDateTime> blockedUntil(const QString& url);
  // Whether a duplicate notice for `url` is due; it counts as shown from now.
  bool noticeDue(const QString& url);
  void markActioned(const QString& url);
  // Forgets every hold, or the holds on one link.
  void clear();
  void release(const QString& url);

  // The bounded maps, for the long-run checks.
  int blocklistSize() const { return static_cast<int>(blocklist_.size()); }
  int noticeMapSize() const { return static_cast<int>(notices_.size()); }
  int recentSize() const { return recent_.size(); }

 private:
  // The block list and the notice times are compared with every link that arrives; in UTC such a
  // comparison is plain arithmetic, where local times would each consult the time zone rules.
  QDateTime nowUtc() const { return now_().toUTC(); }

  std::function<QDateTime()> now_;
  clipboard::RecentUrlTracker recent_;
  QList<std::pair<QString, QDateTime>> blocklist_;
  QList<std::pair<QString, QDateTime>> notices_;
};

// Where the service's work stands: started, disposed, the generation that stale work compares
// against, the links waiting or in processing, and whether it holds the popup's window.
struct CaptureRunState {
  bool running = false;
  bool disposed = false;
  quint64 generation = 0;
  int queued = 0;
  bool acquired = false;
};

// A link that arrived while the popup showed another one: it waits out the debounce, and a newer
// link takes its place. The timer belongs to the service.
struct CaptureDebounce {
  std::optional<QString> url;
  QTimer* timer = nullptr;

  void cancel();
};

// The service's hold on the clipboard monitor's links and the popup's events.
struct CaptureSubscriptions {
  QMetaObject::Connection link;
  QMetaObject::Connection window;

  void reset();
};

class DefaultCaptureService final : public CaptureService {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDebounce{1500};

  using PreviewResolver = std::function<QCoro::Task<downloads::VideoPreview>(QString url)>;
  using FocusQuery = std::function<QCoro::Task<bool>()>;
  using Clock = std::function<QDateTime()>;

  struct Dependencies {
    QPointer<clipboard::ClipboardMonitorService> monitor;
    QPointer<FloatingWindow> window;
    PreviewResolver resolvePreview;
    std::shared_ptr<SnoozeStore> snoozeStore;
    // Whether the main window has keyboard focus; the window service's answer when empty.
    FocusQuery focusQuery;
    // Local time; the system clock when empty.
    Clock clock;
    std::chrono::milliseconds debounce = kDebounce;
  };

  explicit DefaultCaptureService(Dependencies dependencies, QObject* parent = nullptr);
  ~DefaultCaptureService() override;
  Q_DISABLE_COPY_MOVE(DefaultCaptureService)

  QCoro::Task<void> start() override;
  QCoro::Task<void> stop() override;
  QCoro::Task<void> dispose() override;
  const SnoozeState& snoozeState() const override { return snooze_; }
  QCoro::Task<void> snoozeFor(SnoozeDuration duration) override;
  QCoro::Task<void> resumeFromSnooze() override;
  void resetCooldowns() override;
  void allowDownloadRetry(const QString& url) override;
  void setMainWindowForeground(bool foreground) override;

  bool isRunning() const { return run_.running; }
  bool isDisposed() const { return run_.disposed; }
  quint64 workGeneration() const { return run_.generation; }
  // The bounded maps, for the long-run checks.
  const CaptureCooldowns& cooldowns() const { return cooldowns_; }
  std::size_t previewCacheSize() const { return previews_.size(); }
  // Links waiting for or in processing.
  int queuedCount() const { return run_.queued; }

 private:
  QDateTime now() const;
  void enqueueUrl(const QString& url, bool afterDebounce = false);
  // A link held back by a cooldown: the duplicate notice, at most once a window.
  void maybeNotifyDeduplicated(const QString& url);
  void processSerialized(const QString& url);
  static QCoro::Task<void> runSerialized(QPointer<DefaultCaptureService> self, QString url, quint64 generation,
                                         std::shared_ptr<core::OneShot<bool>> previous,
                                         std::shared_ptr<core::OneShot<bool>> mine);
  QCoro::Task<void> processUrl(QString url, quint64 generation);
  void invalidatePendingClipboardWork();
  void onWindowEvent(const FloatingWindowEvent& event);
  void emitDownload(const DownloadClicked& click);
  void safeEmit(const CaptureSideEffect& effect);
  void emitSnoozeChange();
  bool generationUnchanged(quint64 generation) const {
    return run_.running && !run_.disposed && run_.generation == generation;
  }

  Dependencies deps_;
  clipboard::UrlPatternService classifier_;
  SnoozeState snooze_;
  CaptureRunState run_;
  CaptureCooldowns cooldowns_;
  CaptureDebounce debounce_;
  std::shared_ptr<core::OneShot<bool>> tail_;
  core::LruCache<QString, downloads::VideoPreview> previews_;
  CaptureSubscriptions subscriptions_;
};

}  // namespace app::capture
