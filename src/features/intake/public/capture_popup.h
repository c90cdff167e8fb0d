#pragma once

// What the intake tells the floating capture popup about the requests it handed over: a start, a
// failure or a sign-in wall, and that the popup may offer a link again. The popup window (and its
// channel) implements it; without one nobody is told.

#include "core/utils/task_forward.h"
#include "features/intake/sign_in_wall.h"

#include <QtCore/QString>

namespace app::intake {

struct PopupActionResult {
  enum class Kind { started, failed, authRequired };
  Kind kind = Kind::failed;
  QString operationId;
  QString sourceUrl;
  // started: the title (or the link) the row shows.
  QString fileName;
  // failed: what went wrong, for the user.
  QString message;

  bool operator==(const PopupActionResult&) const = default;

  // The popup's sign-in row for its request that met `wall`.
  static PopupActionResult signInWall(const SignInWall& wall) {
    PopupActionResult result;
    result.kind = Kind::authRequired;
    result.operationId = wall.popupOperationId;
    result.sourceUrl = wall.link;
    return result;
  }
};

class CapturePopup {
 public:
  virtual ~CapturePopup() = default;
  // Failures of the send are the popup's own; callers do not wait on them for anything else.
  virtual QCoro::Task<void> setActionResult(PopupActionResult result) = 0;
  // The capture service may accept `link` again (it holds back links it just handed over).
  virtual void allowDownloadRetry(const QString& link) = 0;
  // A download started for the request `operationId`: the popup hears how it ends.
  virtual void trackDownload(qint64 downloadId, const QString& operationId, const QString& sourceUrl) {
    static_cast<void>(downloadId);
    static_cast<void>(operationId);
    static_cast<void>(sourceUrl);
  }
};

}  // namespace app::intake
