#pragma once

// The capture popup's hand-over of a link to the home screen: the link goes into the field, the
// popup's choice (download at once, or show the options) travels with it to the decision, and the
// admission waits until the start flow says whether a download started. A direct download that
// did not start tells the popup so and lets it offer the link again.

#include "core/network/proxy_rotation_service.h"
#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::core {
template <typename T>
class OneShot;
}

namespace app::work {
struct CaptureDownloadRequest;
}

namespace app::intake {
class CapturePopup;
class DownloadDecision;
struct StartDownloadOptions;
}  // namespace app::intake

namespace app::home {

struct CaptureHandoffDependencies {
  std::function<void(const QString& link)> setFieldText;
  // The decision that consumes the popup's tokens; none: the screen is gone.
  std::function<intake::DownloadDecision*()> decision;
  std::function<QCoro::Task<void>(intake::StartDownloadOptions options)> startDownload;
  std::shared_ptr<intake::CapturePopup> popup;
};

class CaptureHandoff final : public QObject {
  Q_OBJECT

 public:
  explicit CaptureHandoff(CaptureHandoffDependencies dependencies, QObject* parent = nullptr);
  // Open admissions answer "not admitted".
  ~CaptureHandoff() override;

  // True when a download started for the request.
  QCoro::Task<bool> handleCaptureDownloadRequest(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route);
  // The start flow's answer for `link`; an admission completes once.
  void complete(const QString& link, bool admitted);

 private:
  CaptureHandoffDependencies deps_;
  QHash<QString, std::shared_ptr<core::OneShot<bool>>> admissions_;
};

}  // namespace app::home
