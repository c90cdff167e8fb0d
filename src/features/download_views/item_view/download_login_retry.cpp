#include "features/download_views/item_view/download_login_retry.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

namespace app::download_views {

namespace {

// Releases the key however the run ends.
struct KeyRelease {
  QPointer<LoginRetryCoordinator> owner;
  QSet<QString>* keys;
  QString key;
  ~KeyRelease() {
    if (!owner) return;
    keys->remove(key);
    Q_EMIT owner->activeKeysChanged();
  }
};

QString errorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const core::Exception*>(&error)) return core::readableMessage(*app);
  return QString::fromUtf8(error.what());
}

}  // namespace

QString downloadLoginKey(qint64 downloadId) { return QStringLiteral("download:") + QString::number(downloadId); }

QString executionLoginKey(const QString& executionId) { return QStringLiteral("execution:") + executionId; }

LoginRetryCoordinator::LoginRetryCoordinator(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("login_retry_coordinator"));
}

LoginRetryCoordinator::~LoginRetryCoordinator() = default;

LoginRetryCoordinator& LoginRetryCoordinator::of(downloads::DownloadsNotifier& downloads) {
  auto* found = downloads.findChild<LoginRetryCoordinator*>(QString(), Qt::FindDirectChildrenOnly);
  return found ? *found : *new LoginRetryCoordinator(&downloads);
}

void LoginRetryCoordinator::setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

QCoro::Task<void> LoginRetryCoordinator::showSourceLoginAndRetry(QPointer<QWidget> context,
                                                                 std::function<QCoro::Task<void>()> retry,
                                                                 QString loginKey, QString link,
                                                                 std::optional<core::VideoPlatform> platform) {
  const core::VideoPlatform chosen = platform.value_or(core::PlatformDetector::detectPlatform(link));
  const std::optional<QString> page =
      hooks_.loginUrl ? hooks_.loginUrl(chosen) : core::PlatformDetector::getLoginUrl(chosen);
  if (!page || page->isEmpty()) co_return;
  if (!context) co_return;
  if (active_.contains(loginKey)) co_return;
  active_.insert(loginKey);
  Q_EMIT activeKeysChanged();
  const KeyRelease release{this, &active_, loginKey};
  // Copies: this object may go while the dialog is open.
  const PlatformSignIn signIn = hooks_.signIn;
  const auto invalidate = hooks_.invalidateCookies;
  const auto showError = hooks_.showError;
  try {
    PlatformSignInOutcome outcome = PlatformSignInOutcome::noSignInPage;
    if (signIn) outcome = co_await signIn(context.data(), chosen, *page);
    if (outcome != PlatformSignInOutcome::signedIn || !context) co_return;
    if (invalidate) invalidate(link);
    if (retry) co_await retry();
  } catch (const std::exception& error) {
    const QString message = errorText(error);
    core::appLogger.warning(QStringLiteral("[SignIn] Sign-in and retry failed: ") + message);
    if (context) {
      if (showError) {
        showError(context.data(), message);
      } else {
        controls::AppSnackBar::error(context.data(), message);
      }
    }
  }
}

QCoro::Task<void> LoginRetryCoordinator::showDownloadLoginAndRetry(QPointer<QWidget> context, downloads::DownloadEntity download,
                                                                   std::optional<core::VideoPlatform> platform,
                                                                   std::weak_ptr<downloads::DownloadsNotifier> downloads) {
  const qint64 id = download.id;
  auto retry = [downloads, id]() -> QCoro::Task<void> {
    if (const std::shared_ptr<downloads::DownloadsNotifier> notifier = downloads.lock())
      co_await notifier->retries().retryDownload(id);
  };
  co_await showSourceLoginAndRetry(std::move(context), std::move(retry), downloadLoginKey(id), download.browserUrl(),
                                   platform);
}

}  // namespace app::download_views
