#pragma once

// What the browser found on the active page, for its media panel and pill: the intercepted media,
// the page's video links, the page address and tab title they belong to, the protected-content
// flag and whether the panel is open; and the merged rows, recomputed whenever one of them changes.
// One for the whole browser, not one per tab.

#include "core/utils/task_forward.h"
#include "features/browser/domain/capture/intercepted_media_notifier.h"
#include "features/browser/domain/capture/page_video_scanner.h"

#include <QtCore/QObject>
#include <QtCore/QQueue>

#include <optional>

namespace app::browser {

class BrowserMediaCapture final : public QObject {
  Q_OBJECT

 public:
  explicit BrowserMediaCapture(InterceptedMediaProbe probe = {}, QObject* parent = nullptr);
  ~BrowserMediaCapture() override;
  Q_DISABLE_COPY_MOVE(BrowserMediaCapture)

  InterceptedMediaNotifier& intercepted() { return intercepted_; }
  const QList<UnifiedMediaItem>& rows() const { return rows_; }
  // The rows the panel shows and the pill counts.
  QList<UnifiedMediaItem> shownRows() const;
  const std::optional<QString>& pageUrl() const { return pageUrl_; }
  const QList<DetectedVideoLink>& detectedLinks() const { return links_; }
  bool drmDetected() const { return drmDetected_; }
  bool panelOpen() const { return panelOpen_; }

  // A message of the interceptor's channel: a batch (or one report), as text or JSON; a protected
  // content signal sets the flag, every other element goes to the intercepted media in order.
  // A batch as small as the page's script sends is read at once; a larger one is parsed away from
  // the UI thread and read a slice per pass of the event loop, later messages waiting behind it.
  void handleInterceptorMessage(const QString& message);
  static constexpr qsizetype kReadAtOnceChars = 64 * 1024;
  // The time a slice of a large batch may take before the event loop has its turn.
  static constexpr qint64 kSliceMilliseconds = 8;

  // A new page starts in the active tab: its media, links, address and flag start over.
  void pageStarted();
  void setPageUrl(const std::optional<QString>& url);
  void setDetectedLinks(QList<DetectedVideoLink> links);
  void setTabTitle(const std::optional<QString>& title);
  void setDrmDetected(bool detected);
  void setPanelOpen(bool open);
  void togglePanel() { setPanelOpen(!panelOpen_); }

 Q_SIGNALS:
  void changed();
  void rowsChanged();

 private:
  void recompute();
  // Reads from `from` until the end or, with a budget, until it has been spent; the next index.
  qsizetype readElements(const QJsonArray& elements, qsizetype from, qint64 budgetMs = -1);
  QCoro::Task<void> readQueuedMessages(quint64 page);

  InterceptedMediaNotifier intercepted_;
  std::optional<QString> pageUrl_;
  std::optional<QString> tabTitle_;
  QList<DetectedVideoLink> links_;
  QList<UnifiedMediaItem> rows_;
  bool drmDetected_ = false;
  bool panelOpen_ = false;
  QQueue<QString> queuedMessages_;
  // Counts the pages: messages queued for an earlier one are dropped.
  quint64 page_ = 0;
};

}  // namespace app::browser
