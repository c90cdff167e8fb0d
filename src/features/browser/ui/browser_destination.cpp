/*
 * Keeps one content widget in its layout and moves from a progress view to either the browser
 * screen or a failure view. The first show event starts the preparation, which started_ keeps from
 * running twice; its result sets stage_ and picks the next content. A retry clears the old failure
 * and takes the same path again. Every switch goes through replaceContent(), which retires the
 * previous widget.
 */
#include "features/browser/ui/browser_destination.h"

#include "core/logging/app_logger.h"
#include "features/browser/web/web_view_environment.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_state_view.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

namespace app::browser {
namespace {

using l10n::AppLocalizations;

}  // namespace

// Building the widget loads no engine; it only puts up the progress view until the first show
// event.
BrowserDestination::BrowserDestination(Prepare prepare, BuildScreen buildScreen, QWidget* parent)
    : QWidget(parent), prepare_(std::move(prepare)), buildScreen_(std::move(buildScreen)) {
  setObjectName(QStringLiteral("browser_destination_view"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  showProgress();
}

BrowserDestination::~BrowserDestination() = default;

void BrowserDestination::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ensureEnvironment();
}

void BrowserDestination::changeEvent(QEvent* event) {
  // The failure view gets its texts when it is built, so a language change builds it anew. The
  // progress view has no text to translate.
  if (event->type() == QEvent::LanguageChange && stage_ == Stage::failed) showFailure();
  QWidget::changeEvent(event);
}

void BrowserDestination::ensureEnvironment() {
  // The flag stays set after success and failure alike, so hiding and showing the widget does not
  // prepare again; only retry() clears it.
  if (started_) return;
  started_ = true;
  stage_ = Stage::pending;
  showProgress();
  // On the next turn, so that the indicator is up while the engine's libraries load.
  QTimer::singleShot(0, this, [self = QPointer<BrowserDestination>(this)] {
    if (!self) return;
    const core::Result<BrowserEngine*> prepared =
        self->prepare_ ? self->prepare_() : core::Result<BrowserEngine*>::failure(core::PlainException(QStringLiteral("No engine")));
    // The preparation is the caller's function and may take a while or let events run, so the
    // widget is tested again before its members are used.
    if (!self) return;
    // A success that carries a null engine is treated as a failure too. It has no exception of its
    // own, so one is made below.
    BrowserEngine* engine = prepared.isSuccess() ? prepared.dataOrNull().value_or(nullptr) : nullptr;
    if (engine == nullptr) {
      self->failure_ = prepared.exceptionOrNull();
      if (!self->failure_) self->failure_ = std::make_shared<core::PlainException>(QStringLiteral("No engine"));
      core::appLogger.warning(QStringLiteral("[Browser] The web engine could not be prepared"), self->failure_);
      self->stage_ = Stage::failed;
      self->showFailure();
      return;
    }
    self->stage_ = Stage::ready;
    // Without a builder an empty widget takes the screen's place, so the ready stage still has
    // content to show.
    self->screen_ = self->buildScreen_ ? self->buildScreen_(*engine, self) : new QWidget(self);
    self->replaceContent(self->screen_);
  });
}

void BrowserDestination::retry() {
  // Must be cleared before the call below, which would otherwise return at once.
  started_ = false;
  failure_.reset();
  ensureEnvironment();
}

void BrowserDestination::showProgress() {
  replaceContent(new controls::AppStateView(controls::AppStateViewType::loading, controls::AppGlyph::globe, QString(), QString(),
                                            std::nullopt, std::nullopt, this));
}

void BrowserDestination::showFailure() {
  controls::AppStateAction retryAction{AppLocalizations::commonRetry(), [this] { retry(); }};
  // Casting a null or different exception gives null, which leads to the general error view at the
  // end.
  const auto* environment = dynamic_cast<const WebViewEnvironmentInitializationException*>(failure_.get());
  controls::AppStateView* view = nullptr;
  if (environment != nullptr && environment->asAdministrator()) {
    // The engine would end the whole app: the view says why and what to do instead.
    view = new controls::AppStateView(controls::AppStateViewType::error, controls::AppGlyph::errorOutline,
                                      AppLocalizations::browserRootSandboxTitle(),
                                      AppLocalizations::browserRootSandboxMessage(), std::nullopt, std::nullopt, this);
    view->setObjectName(QStringLiteral("browser-administrator-refused"));
  } else if (environment != nullptr && environment->runtimeMissing()) {
    // The runtime comes from the system's package manager: the view names what to install.
    const QString message = AppLocalizations::browserWebView2MissingMessage() + QStringLiteral("\n\n") +
                            AppLocalizations::browserWebEngineMissingPackages(environment->packages().join(QStringLiteral(" ")));
    view = new controls::AppStateView(controls::AppStateViewType::error, controls::AppGlyph::cloudOff,
                                      AppLocalizations::browserWebView2MissingTitle(), message, retryAction, std::nullopt, this);
    view->setObjectName(QStringLiteral("browser-webview-missing"));
  } else {
    view = new controls::AppStateView(controls::AppStateViewType::error, controls::AppGlyph::errorOutline,
                                      AppLocalizations::browserErrorLoading(), QString(), retryAction, std::nullopt, this);
    view->setObjectName(QStringLiteral("browser-initialization-error"));
  }
  replaceContent(view);
}

// The old widget is hidden at once but deleted later, because a retry comes from a button inside
// the failure view, whose handler is still running when the view is replaced.
void BrowserDestination::replaceContent(QWidget* content) {
  if (content_ != nullptr && content_ != content) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = content;
  layout()->addWidget(content);
  content->show();
}

}  // namespace app::browser
