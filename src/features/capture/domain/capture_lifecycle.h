#pragma once

// Starting and pausing capture as a whole: the lifecycle controller that runs the capture service
// and routes its side effects while it runs, the snooze stream the settings card watches (which
// also ends a timed snooze on time without the service saying so), and bringing the capture
// settings forward.

#include "core/utils/task_forward.h"
#include "features/capture/domain/capture_preferences.h"
#include "features/capture/domain/capture_side_effects.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>

class QTimer;

namespace app::capture {

class CaptureService;

class CaptureLifecycleController final : public QObject {
  Q_OBJECT

 public:
  CaptureLifecycleController(CaptureService* service, std::shared_ptr<const CaptureSideEffectRouter> router,
                             QObject* parent = nullptr);
  ~CaptureLifecycleController() override;
  Q_DISABLE_COPY_MOVE(CaptureLifecycleController)

  // Never fails but after dispose(); a failing service start is logged and leaves it paused.
  QCoro::Task<void> start();
  QCoro::Task<void> pause();
  QCoro::Task<void> dispose();
  bool isRunning() const { return running_ && !disposed_; }
  bool isDisposed() const { return disposed_; }
  // Takes effect at the next start.
  void setRouter(std::shared_ptr<const CaptureSideEffectRouter> router) { router_ = std::move(router); }

 Q_SIGNALS:
  // One value per change of isRunning().
  void runningChanged(bool running);

 private:
  void publish();
  void unsubscribe();

  QPointer<CaptureService> service_;
  std::shared_ptr<const CaptureSideEffectRouter> router_;
  QMetaObject::Connection subscription_;
  bool running_ = false;
  bool disposed_ = false;
  bool closed_ = false;
};

// The snooze state as the settings card sees it: the service's state at once, then every change,
// and the inactive state when a timed snooze runs out.
class CaptureSnoozeStream final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;
  CaptureSnoozeStream(CaptureService* service, Clock clock = {}, QObject* parent = nullptr);
  ~CaptureSnoozeStream() override;
  Q_DISABLE_COPY_MOVE(CaptureSnoozeStream)

  // Emits the current state (call once a listener is connected).
  void begin();
  const SnoozeState& last() const { return last_; }
  void close();

 Q_SIGNALS:
  void state(const app::capture::SnoozeState& state);

 private:
  void emitState(const SnoozeState& state);
  QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

  QPointer<CaptureService> service_;
  Clock clock_;
  QTimer* endTimer_ = nullptr;
  SnoozeState last_;
  bool closed_ = false;
};

// The popup's language from a system locale name ("pt_BR", "zh-Hant-TW"): its language part when
// the popup has texts for it, else "en".
QString captureLocaleCodeFromSystem(const QString& localeName);

// Brings the main window forward, opens the settings destination unless it shows already, then
// hides the popup. Failures pass to the caller.
QCoro::Task<void> openFloatingCaptureSettings(bool alreadyOnSettings, std::function<QCoro::Task<void>()> hideCapturePopup,
                                              std::function<void()> openSettingsDestination,
                                              std::function<QCoro::Task<void>()> showMainWindow = {});

}  // namespace app::capture
