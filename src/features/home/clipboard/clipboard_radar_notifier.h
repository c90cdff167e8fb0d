#pragma once

// The clipboard radar: while the clipboard detection setting is on it holds the clipboard monitor
// and looks up a light preview (title, thumbnail, platform) of each copied media link for the
// header. Every new lookup, and every change that makes running lookups stale, raises a
// generation; a lookup's result is used only while its generation is the current one and the link
// is still the one shown.

#include "core/utils/task_forward.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::clipboard {
class ClipboardMonitorService;
}

namespace app::home {

struct ClipboardRadarState {
  bool enabled = false;
  // The latest clipboard text the radar saw (for a previewed link: the link).
  std::optional<QString> rawText;
  // The link the preview belongs to.
  std::optional<QString> url;
  std::optional<QString> platformLabel;
  // Only a rich preview is kept.
  std::optional<downloads::VideoPreview> preview;
  bool isLoading = false;
  bool previewFailed = false;
  bool radarUnavailable = false;

  bool hasRichInfo() const;
  static ClipboardRadarState off() { return {}; }
  static ClipboardRadarState on() {
    ClipboardRadarState state;
    state.enabled = true;
    return state;
  }
  static ClipboardRadarState startFailed() {
    ClipboardRadarState state;
    state.radarUnavailable = true;
    return state;
  }
  bool operator==(const ClipboardRadarState&) const = default;
};

// The display name of a link's platform for the radar: a known site's name, else the host's
// second-to-last label capitalised, else "Web". Never fails.
QString detectRadarPlatform(const QString& link);

class ClipboardRadarNotifier final : public QObject {
  Q_OBJECT

 public:
  using ResolvePreview = std::function<QCoro::Task<downloads::VideoPreview>(QString link)>;
  using StartFailure = std::function<QCoro::Task<void>()>;

  ClipboardRadarNotifier(QPointer<clipboard::ClipboardMonitorService> monitor, ResolvePreview resolvePreview,
                         StartFailure onStartFailure, QObject* parent = nullptr);
  ~ClipboardRadarNotifier() override;
  Q_DISABLE_COPY_MOVE(ClipboardRadarNotifier)

  const ClipboardRadarState& state() const { return state_; }
  bool isDisposed() const { return disposed_; }
  int generation() const { return generation_; }

  // One lookup per link; none for the link already loading or shown richly.
  void previewUrl(const QString& link);
  QCoro::Task<void> setEnabled(bool on);
  // Forgets the shown text and preview.
  void dismiss();
  // Stops for good; every later call is ignored. Idempotent.
  QCoro::Task<void> shutdown();

 Q_SIGNALS:
  void changed(const home::ClipboardRadarState& previous, const home::ClipboardRadarState& next);

 private:
  QCoro::Task<void> loadPreview(QString link, int generation);
  bool acceptsPreviewResult(const QString& link, int generation) const;
  void handleUrl(const QString& link);
  void handleClipboardText(const QString& text);
  void publish(ClipboardRadarState next);

  QPointer<clipboard::ClipboardMonitorService> monitor_;
  ResolvePreview resolvePreview_;
  StartFailure onStartFailure_;
  QMetaObject::Connection textSubscription_;
  QMetaObject::Connection urlSubscription_;
  ClipboardRadarState state_;
  bool enabled_ = false;
  bool disposed_ = false;
  bool shutdownStarted_ = false;
  int generation_ = 0;
};

}  // namespace app::home
