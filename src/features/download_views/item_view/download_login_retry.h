#pragma once

// Sign in and retry: a download or an execution that failed because the site wants the user signed
// in offers an action that opens the platform's sign-in dialog, at most once per failed item even
// when pressed again, makes the next download of the link read the browser's cookies afresh and
// then retries the failed work. The runs in progress are held by login key ("download:<id>",
// "execution:<id>") for the life of the downloads notifier, which lives as long as the container.
//
// The sign-in dialog is reached through `PlatformSignIn`. Until the browser's sign-in dialog is
// part of the build the flow has none: it answers "no sign-in page" and the views do not offer the
// action.

#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QWidget;

namespace app::downloads {
class DownloadsNotifier;
}

namespace app::download_views {


enum class PlatformSignInOutcome { signedIn, notSignedIn, noSignInPage };

// Opens the platform's sign-in page over `context`; answers once the user is done with it.
using PlatformSignIn =
    std::function<QCoro::Task<PlatformSignInOutcome>(QWidget* context, core::VideoPlatform platform, QString loginUrl)>;

QString downloadLoginKey(qint64 downloadId);
QString executionLoginKey(const QString& executionId);

class LoginRetryCoordinator final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LoginRetryCoordinator)

 public:
  struct Hooks {
    // None: the flow has no sign-in dialog (every run ends as "no sign-in page").
    PlatformSignIn signIn;
    // The platform's sign-in page; none: the platform detector's table.
    std::function<std::optional<QString>(core::VideoPlatform)> loginUrl;
    // Makes the next download of the link export the browser's cookies afresh; none: nothing is
    // cached (cookie leases are made fresh for every run).
    std::function<void(const QString& link)> invalidateCookies;
    // Shows the failure of a run; none: the error snack bar over the context.
    std::function<void(QWidget* context, const QString& message)> showError;
  };

  explicit LoginRetryCoordinator(QObject* parent = nullptr);
  ~LoginRetryCoordinator() override;

  // The one coordinator of the notifier's life, made on first use.
  static LoginRetryCoordinator& of(downloads::DownloadsNotifier& downloads);

  void setHooks(Hooks hooks);
  // Whether a sign-in dialog exists; without one the action is not offered.
  bool signInAvailable() const { return bool(hooks_.signIn); }
  const QSet<QString>& activeKeys() const { return active_; }

  // The shared flow; `platform` none: detected from the link. Ends without a message when the
  // platform has no sign-in page, the context is gone or a run for the key is in progress.
  QCoro::Task<void> showSourceLoginAndRetry(QPointer<QWidget> context, std::function<QCoro::Task<void>()> retry,
                                            QString loginKey, QString link,
                                            std::optional<core::VideoPlatform> platform = std::nullopt);
  // For a failed download: its browser link, the key "download:<id>" and the notifier's retry.
  QCoro::Task<void> showDownloadLoginAndRetry(QPointer<QWidget> context, downloads::DownloadEntity download,
                                              std::optional<core::VideoPlatform> platform,
                                              std::weak_ptr<downloads::DownloadsNotifier> downloads);

 Q_SIGNALS:
  void activeKeysChanged();

 private:
  Hooks hooks_;
  QSet<QString> active_;
};

}  // namespace app::download_views
