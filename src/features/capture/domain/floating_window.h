#pragma once

// The main window's handle on the capture popup. The popup is a child window of this process that
// knows only its launch arguments and the channel; this object spawns it (or adopts one that a
// previous handle left behind), feeds it previews, summaries and results, and turns its calls into
// events.

#include "core/utils/task_forward.h"
#include "features/capture/domain/popup_protocol.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::desktop {
class MethodChannel;
}

namespace app::core {
template <typename T>
class OneShot;
}

namespace app::capture {

// The child windows of this process, each created with an argument text and with channels of
// its own. Outlives the window objects that use it, so a popup outlives a rebuilt handle.
class MultiWindowFacility {
 public:
  struct WindowInfo {
    qint64 id = 0;
    QString arguments;
  };
  virtual ~MultiWindowFacility() = default;
  virtual QList<WindowInfo> windows() const = 0;
  // The new window's id; throws when it cannot be made.
  virtual qint64 createWindow(const QString& arguments, bool hiddenAtLaunch, const QString& windowType) = 0;
  // False when there is no such window.
  virtual bool showWindow(qint64 id) = 0;
  virtual bool hideWindow(qint64 id) = 0;
  virtual bool destroyWindow(qint64 id) = 0;
  // The window's channel of that name; null when there is no such window.
  virtual desktop::MethodChannel* channel(qint64 id, const QString& name) = 0;
};

class FloatingWindow : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~FloatingWindow() override = default;

  virtual bool isVisible() const = 0;
  // A popup window is held and the object is not disposed.
  virtual bool holdsPopup() const = 0;
  virtual QCoro::Task<void> spawn(downloads::VideoPreview preview) = 0;
  virtual QCoro::Task<void> show() = 0;
  virtual QCoro::Task<void> showPreview(downloads::VideoPreview preview) = 0;
  virtual QCoro::Task<void> pushQueue(downloads::VideoPreview preview) = 0;
  virtual QCoro::Task<void> setOutputSummary(std::optional<QVariantMap> summary) = 0;
  virtual QCoro::Task<void> setActionResult(PopupActionResult result) = 0;
  virtual QCoro::Task<void> hide() = 0;
  virtual QCoro::Task<void> dispose() = 0;
  virtual void setLocaleCode(const QString& code) = 0;

 Q_SIGNALS:
  void windowEvent(const app::capture::FloatingWindowEvent& event);
  // A link is put before the user: a new popup, a preview shown or one queued behind it.
  void linkOffered(const QString& link);
};

class DesktopMultiWindowFloatingWindow final : public FloatingWindow {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kReadyWait{3000};
  static constexpr std::chrono::milliseconds kReadyPoll{50};
  static constexpr std::chrono::milliseconds kQuitLimit{700};

  using AvoidRectSource = std::function<std::optional<QRectF>()>;
  using OutputSummaryReader = std::function<std::optional<QVariantMap>()>;

  // The facility is not owned and must outlive this object.
  DesktopMultiWindowFloatingWindow(MultiWindowFacility* facility, AvoidRectSource avoidRect,
                                   OutputSummaryReader outputSummary, QString localeCode = QStringLiteral("en"),
                                   QObject* parent = nullptr);
  ~DesktopMultiWindowFloatingWindow() override;
  Q_DISABLE_COPY_MOVE(DesktopMultiWindowFloatingWindow)

  bool isVisible() const override;
  bool holdsPopup() const override { return handle_.has_value() && !disposed_; }
  QCoro::Task<void> spawn(downloads::VideoPreview preview) override;
  QCoro::Task<void> show() override;
  QCoro::Task<void> showPreview(downloads::VideoPreview preview) override;
  QCoro::Task<void> pushQueue(downloads::VideoPreview preview) override;
  QCoro::Task<void> setOutputSummary(std::optional<QVariantMap> summary) override;
  QCoro::Task<void> setActionResult(PopupActionResult result) override;
  QCoro::Task<void> hide() override;
  QCoro::Task<void> dispose() override;
  // An open popup switches its texts too.
  void setLocaleCode(const QString& code) override;

  const QString& localeCode() const { return localeCode_; }
  std::optional<qint64> windowId() const { return handle_; }
  bool isDisposed() const { return disposed_; }
  // Saved paths this side sent in completed results: the only paths a popup may ask to open.
  bool sentSavedPath(const QString& path) const;

  // The launch object for a preview, as JSON text.
  QString launchArguments(const downloads::VideoPreview& preview, const std::optional<QVariantMap>& summary) const;

 private:
  void ensureNotDisposed(const char* method) const;
  std::optional<QVariantMap> readOutputSummary() const;
  QVariantMap placementArgs() const;
  QCoro::Task<void> applyPlacement();
  QCoro::Task<void> waitForExistingPopup();
  // The popup's reply; throws on a failure, logged once here.
  QCoro::Task<QVariant> invoke(QString method, QVariant argument, std::chrono::milliseconds limit);
  void handleIncoming(const QString& method, const QVariant& arguments);
  void forget();

  MultiWindowFacility* facility_;
  AvoidRectSource avoidRect_;
  OutputSummaryReader outputSummary_;
  QString localeCode_;
  std::optional<qint64> handle_;
  QPointer<desktop::MethodChannel> channel_;
  std::shared_ptr<core::OneShot<bool>> ready_;
  QStringList sentSavedPaths_;
  bool disposed_ = false;
  bool visible_ = false;
};

}  // namespace app::capture
