#include "features/browser/installer/companion_browser_installer.h"

#include "core/database/database_errors.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <cmath>

namespace app::browser {
namespace {

TarnuBrowserInstallState unsupportedState() {
  TarnuBrowserInstallState state;
  state.phase = TarnuBrowserInstallPhase::unsupported;
  return state;
}

constexpr char kNotInstalled[] = "browser_not_installed";

}  // namespace

int TarnuBrowserInstallState::percentage() const {
  if (!std::isfinite(progress) || progress <= 0) return 0;
  return static_cast<int>(std::lround(std::min(progress, 1.0) * 100));
}

QCoro::Task<TarnuBrowserInstallState> TarnuBrowserInstaller::inspect() {
  clearCancelled();
  // Only the Windows build knows an installed layout to inspect.
  co_return unsupportedState();
}

QCoro::Task<TarnuBrowserInstallState> TarnuBrowserInstaller::checkForUpdate(TarnuBrowserInstallState state) {
  clearCancelled();
  co_return state;
}

QCoro::Task<std::vector<TarnuBrowserInstallState>> TarnuBrowserInstaller::install() {
  co_return std::vector<TarnuBrowserInstallState>{unsupportedState()};
}

std::optional<QString> TarnuBrowserInstaller::validatedLaunchUrl(const std::optional<QString>& url) {
  if (!url || url->trimmed().isEmpty()) return std::nullopt;
  const QUrl parsed(url->trimmed(), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
    throw database::ArgumentError(QStringLiteral("url"), QStringLiteral("Expected an HTTP(S) URL"), *url);
  }
  return parsed.toString(QUrl::FullyEncoded);
}

QCoro::Task<void> TarnuBrowserInstaller::open(std::optional<QString> url) {
  clearCancelled();
  // The link is checked before anything is looked up.
  static_cast<void>(validatedLaunchUrl(url));
  throw database::StateError(QString::fromLatin1(kNotInstalled));
  co_return;
}

TarnuBrowserInstallController::TarnuBrowserInstallController(std::shared_ptr<TarnuBrowserInstaller> installer,
                                                             QObject* parent)
    : QObject(parent), installer_(std::move(installer)) {
  core::runDetached(refresh(), QStringLiteral("[Browser] Companion browser check"));
}

TarnuBrowserInstallController::~TarnuBrowserInstallController() { dispose(); }

void TarnuBrowserInstallController::setState(TarnuBrowserInstallState state) {
  if (disposed_ || state == state_) return;
  state_ = std::move(state);
  Q_EMIT stateChanged();
}

QCoro::Task<void> TarnuBrowserInstallController::refresh() {
  QPointer<TarnuBrowserInstallController> self(this);
  std::shared_ptr<TarnuBrowserInstaller> installer = installer_;
  setState(TarnuBrowserInstallState{});
  TarnuBrowserInstallState found = co_await installer->inspect();
  if (!self) co_return;
  setState(found);
  if (found.phase != TarnuBrowserInstallPhase::ready) co_return;
  TarnuBrowserInstallState checked = co_await installer->checkForUpdate(found);
  if (self) setState(std::move(checked));
}

QCoro::Task<void> TarnuBrowserInstallController::open(std::optional<QString> url) {
  std::shared_ptr<TarnuBrowserInstaller> installer = installer_;
  co_await installer->open(std::move(url));
}

QCoro::Task<bool> TarnuBrowserInstallController::openIfInstalled(std::optional<QString> url) {
  std::shared_ptr<TarnuBrowserInstaller> installer = installer_;
  try {
    co_await installer->open(std::move(url));
  } catch (const database::StateError& error) {
    if (error.message() == QLatin1String(kNotInstalled)) co_return false;
    throw;
  }
  co_return true;
}

void TarnuBrowserInstallController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  installer_->cancel();
}

}  // namespace app::browser
