#pragma once

// Carries out the capture service's side effects in the main window, each through a handler the
// main entry point supplies. Links are checked before anything opens them; a missing handler, a
// refused link or a failing handler is logged and the side effect dropped, never passed on.

#include "core/utils/task_forward.h"
#include "features/capture/domain/capture_service.h"

#include <QtCore/QString>

#include <functional>

namespace app::capture {

// http or https, a host, and a platform the classifier knows.
bool isSafeCaptureUrl(const QString& url);

class CaptureSideEffectRouter final {
 public:
  using Handler = std::function<QCoro::Task<void>()>;
  using TextHandler = std::function<QCoro::Task<void>(QString)>;
  using DownloadHandler = std::function<QCoro::Task<void>(CaptureDownloadRequest)>;

  struct Handlers {
    DownloadHandler onDownload;
    TextHandler onOpenExternal;
    TextHandler onOpenInApp;
    Handler onBringForward;
    Handler onOpenSettings;
    Handler onShowSnoozeToast;
    Handler onPreferenceSaveFailed;
    TextHandler onOpenSavedFolder;
    TextHandler onPlaySavedFile;
    TextHandler onNotifyDeduplicated;
  };

  explicit CaptureSideEffectRouter(Handlers handlers = {}) : handlers_(std::move(handlers)) {}

  // Never fails.
  QCoro::Task<void> handle(CaptureSideEffect effect) const;

 private:
  Handlers handlers_;
};

// The open-external and bring-forward handlers are filled in here: the default browser, and the
// window service's show.
CaptureSideEffectRouter buildDefaultCaptureSideEffectRouter(CaptureSideEffectRouter::Handlers handlers = {});
// The same handlers with those two filled in.
CaptureSideEffectRouter::Handlers withDefaultCaptureHandlers(CaptureSideEffectRouter::Handlers handlers);

}  // namespace app::capture
