#include "features/browser/ui/platform_login_dialog.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_style_helper.h"
#include "core/utils/detached_task.h"
#include "features/browser/domain/services/platform_login_rules.h"
#include "features/browser/ui/browser_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QEvent>
#include <QtCore/QHash>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace app::browser {
namespace {

using L = l10n::AppLocalizations;

QColor toneAccent(LoginTone tone) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  switch (tone) {
    case LoginTone::brand: return QColor::fromRgba(roles.accent);
    case LoginTone::info: return QColor::fromRgba(roles.info);
    case LoginTone::success: return QColor::fromRgba(roles.success);
    case LoginTone::error: return QColor::fromRgba(roles.error);
  }
  return QColor::fromRgba(roles.info);
}

// Background and border: the accent faintly, a little stronger on dark.
QString toneSheet(const QString& object, LoginTone tone) {
  const QColor accent = toneAccent(tone);
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  QColor background = accent;
  background.setAlphaF(dark ? 0.18 : 0.10);
  QColor border = accent;
  border.setAlphaF(dark ? 0.45 : 0.30);
  return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; } #%1 QLabel { color: %4; background: transparent; border: none; }")
      .arg(object, background.name(QColor::HexArgb), border.name(QColor::HexArgb), accent.name());
}

QString errorText(const QString& key, const QStringList& arguments) {
  if (key == u"platformLogin.missingCookies") return L::platformLoginMissingCookies(arguments.value(0), arguments.value(1));
  if (key == u"platformLogin.youtubeCookiesUnusable") return L::platformLoginYoutubeCookiesUnusable();
  if (key == u"platformLogin.error") return L::platformLoginError();
  if (key == u"browser.errorLoading") return L::browserErrorLoading();
  return key;
}

QString joinNames(const QStringList& names) { return names.join(QStringLiteral(", ")); }

}  // namespace

PlatformLoginDialog::PlatformLoginDialog(PlatformLoginDialogDependencies dependencies, QString platform,
                                         QString loginUrl, QString userAgent, QWidget* parent)
    : QDialog(parent),
      deps_(std::move(dependencies)),
      target_{std::move(platform), std::move(loginUrl), std::move(userAgent)} {
  setObjectName(QStringLiteral("platformLoginDialog"));
  setModal(true);
  chrome_ = std::make_unique<PlatformLoginChrome>(this, target_.platform);

  QPointer<PlatformLoginDialog> self(this);
  WebViewNavigationCallbacks callbacks;
  // Callbacks that come after the dialog closed find it closed and do nothing.
  callbacks.onPageStarted = [self](const QString&) {
    if (self && self->state_.open) self->onPageStarted();
  };
  callbacks.onPageFinished = [self](const QString& url) {
    if (self && self->state_.open) self->onPageFinished(url);
  };
  callbacks.onWebResourceError = [self](const WebViewResourceError& error) {
    if (self && self->state_.open) self->onResourceError(error);
  };
  AppWebViewOptions options;
  options.mode = AppWebViewMode::authentication;
  options.mediaAgentPolicy.enabled = false;
  options.userAgent = target_.userAgent;
  if (deps_.createController)
    controller_ = deps_.createController(std::move(callbacks), target_.loginUrl, std::move(options));
  if (controller_) {
    if (QWidget* view = controller_->buildWidget(QStringLiteral("platform_login"))) {
      view->setParent(this);
      layout()->addWidget(view);
      static_cast<QVBoxLayout*>(layout())->setStretchFactor(view, 1);
    }
  }
  if (parent != nullptr) resize(sizeFor(parent->window()->size()));
  chrome_->retranslate(target_.platform);
  refreshChrome();
}

PlatformLoginDialog::~PlatformLoginDialog() {
  state_.open = false;
  if (readiness_.timer) readiness_.timer->stop();
}

bool PlatformLoginDialog::hasRequiredAuthMarker(const QString& platform, const QSet<QString>& cookieNames) {
  return PlatformLoginRules::hasRequiredAuthMarker(platform, cookieNames);
}

QString PlatformLoginDialog::statusText(LoginStatus status, const QString& platformLabel) {
  switch (status) {
    case LoginStatus::waitingForLogin: return L::platformLoginTitle(platformLabel);
    case LoginStatus::loginDetected: return L::platformLoginDetected();
    case LoginStatus::extractingCookies: return L::platformLoginExtractingCookies();
    case LoginStatus::success: return L::platformLoginSuccess(platformLabel);
    case LoginStatus::failed: return L::platformLoginFailed();
  }
  return {};
}

LoginTone PlatformLoginDialog::toneFor(LoginStatus status) {
  switch (status) {
    case LoginStatus::waitingForLogin: return LoginTone::info;
    case LoginStatus::loginDetected:
    case LoginStatus::success: return LoginTone::success;
    case LoginStatus::extractingCookies: return LoginTone::brand;
    case LoginStatus::failed: return LoginTone::error;
  }
  return LoginTone::info;
}

QSize PlatformLoginDialog::sizeFor(QSize window) {
  const auto fit = [](int extent, int low, int high) {
    const int wanted = extent - 48;
    return wanted >= low ? std::min(wanted, high) : std::max(wanted, 0);
  };
  return {fit(window.width(), 640, 1040), fit(window.height(), 520, 820)};
}

PlatformLoginChrome::PlatformLoginChrome(PlatformLoginDialog* dialog, const QString& platform) : dialog_(dialog) {
  PlatformLoginDialog* const self = dialog;
  auto* column = new QVBoxLayout(self);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(8);

  auto* header = new QHBoxLayout();
  icon_ = new QLabel(self);
  icon_->setFixedSize(28, 28);
  if (const std::optional<QString> svg = core::PlatformStyleHelper::getSvgPathForPlatform(platform)) {
    icon_->setPixmap(QIcon(QStringLiteral(":/") + *svg).pixmap(28, 28));
  }
  header->addWidget(icon_);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(0);
  title_ = new QLabel(self);
  title_->setObjectName(QStringLiteral("platformLoginTitle"));
  QFont titleFont = app::theme::AppTypography::scaled(title_->font(), 1.15);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  subtitle_ = new QLabel(self);
  subtitle_->setObjectName(QStringLiteral("platformLoginSubtitle"));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  reload_ = new BrowserIconButton(BrowserGlyph::reload, self);
  reload_->setObjectName(QStringLiteral("platformLoginReload"));
  QObject::connect(reload_, &QToolButton::clicked, self, &PlatformLoginDialog::reloadPage);
  header->addWidget(reload_);
  done_ = new QPushButton(self);
  done_->setObjectName(QStringLiteral("platformLoginDone"));
  done_->setAutoDefault(false);
  QObject::connect(done_, &QPushButton::clicked, self, &PlatformLoginDialog::pressDone);
  doneSpinner_ = new controls::ProgressRing({.extent = 14, .stroke = 1.8}, done_);
  doneSpinner_->hide();
  header->addWidget(done_);
  close_ = new BrowserIconButton(BrowserGlyph::close, self);
  close_->setObjectName(QStringLiteral("platformLoginClose"));
  QObject::connect(close_, &QToolButton::clicked, self, &QDialog::reject);
  header->addWidget(close_);
  column->addLayout(header);

  chip_ = new QFrame(self);
  chip_->setObjectName(QStringLiteral("platformLoginChip"));
  auto* chipRow = new QHBoxLayout(chip_);
  chipRow->setContentsMargins(10, 4, 12, 4);
  chipIcon_ = new QLabel(chip_);
  chipIcon_->setFixedSize(16, 16);
  chipSpinner_ = new controls::ProgressRing({.extent = 16, .stroke = 2.0}, chip_);
  chipText_ = new QLabel(chip_);
  chipText_->setObjectName(QStringLiteral("platformLoginStatus"));
  chipRow->addWidget(chipIcon_);
  chipRow->addWidget(chipSpinner_);
  chipRow->addWidget(chipText_, 1);
  column->addWidget(chip_, 0, Qt::AlignLeft);

  progress_ = new QProgressBar(self);
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(3);
  column->addWidget(progress_);

  notice_ = new QFrame(self);
  notice_->setObjectName(QStringLiteral("platformLoginNotice"));
  auto* noticeRow = new QHBoxLayout(notice_);
  noticeRow->setContentsMargins(10, 6, 8, 6);
  auto* noticeIcon = new QLabel(notice_);
  noticeIcon->setPixmap(
      controls::glyphPixmap(controls::AppGlyph::errorOutline, toneAccent(LoginTone::error), 18, self->devicePixelRatioF()));
  noticeText_ = new QLabel(notice_);
  noticeText_->setObjectName(QStringLiteral("platformLoginNoticeText"));
  noticeText_->setWordWrap(true);
  noticeRetry_ = new QPushButton(notice_);
  noticeRetry_->setAutoDefault(false);
  QObject::connect(noticeRetry_, &QPushButton::clicked, self, &PlatformLoginDialog::reloadPage);
  noticeRow->addWidget(noticeIcon);
  noticeRow->addWidget(noticeText_, 1);
  noticeRow->addWidget(noticeRetry_);
  column->addWidget(notice_);
}

void PlatformLoginChrome::retranslate(const QString& platform) {
  const QString label = PlatformLoginRules::platformLabel(platform);
  dialog_->setWindowTitle(L::platformLoginTitle(label));
  title_->setText(L::platformLoginTitle(label));
  reload_->setToolTip(L::browserRefresh());
  reload_->setAccessibleName(L::browserRefresh());
  done_->setText(L::playerDone());
  close_->setToolTip(L::platformLoginCancel());
  close_->setAccessibleName(L::platformLoginCancel());
  noticeRetry_->setText(L::commonRetry());
}

void PlatformLoginChrome::show(const PlatformLoginState& state, const QString& platform) {
  const QString label = PlatformLoginRules::platformLabel(platform);
  const QString status = PlatformLoginDialog::statusText(state.status, label);
  subtitle_->setText(state.loading ? L::platformLoginLoading() : status);
  chip_->setStyleSheet(toneSheet(chip_->objectName(), PlatformLoginDialog::toneFor(state.status)));
  chipText_->setText(status);
  const bool extracting = state.status == LoginStatus::extractingCookies;
  chipSpinner_->setVisible(extracting);
  chipIcon_->setVisible(!extracting);
  const controls::AppGlyph glyph = state.status == LoginStatus::failed ? controls::AppGlyph::errorOutline
                                   : (state.status == LoginStatus::loginDetected || state.status == LoginStatus::success)
                                       ? controls::AppGlyph::check
                                       : controls::AppGlyph::history;
  chipIcon_->setPixmap(controls::glyphPixmap(glyph, toneAccent(PlatformLoginDialog::toneFor(state.status)), 16,
                                             dialog_->devicePixelRatioF()));
  progress_->setVisible(state.loading);
  notice_->setVisible(state.errorKey.has_value());
  if (state.errorKey) {
    notice_->setStyleSheet(toneSheet(notice_->objectName(), LoginTone::error));
    noticeText_->setText(errorText(*state.errorKey, state.errorArguments));
  }
  done_->setEnabled(!extracting);
  const bool detected = state.status == LoginStatus::loginDetected;
  const QColor doneColour = detected ? toneAccent(LoginTone::success) : dialog_->palette().color(QPalette::ButtonText);
  if (extracting) {
    // The spinner stands where the icon was; an empty icon of its size keeps the text in place.
    QPixmap blank(18, 18);
    blank.fill(Qt::transparent);
    done_->setIcon(QIcon(blank));
    const int inset = 10;
    const int x = dialog_->layoutDirection() == Qt::RightToLeft ? done_->width() - inset - 14 : inset;
    doneSpinner_->move(x, (done_->height() - 14) / 2);
    doneSpinner_->show();
  } else {
    doneSpinner_->hide();
    done_->setIcon(
        QIcon(controls::glyphPixmap(controls::AppGlyph::check, doneColour, 18, dialog_->devicePixelRatioF())));
  }
}

void PlatformLoginChrome::holdButtonWidths() {
  const int wanted = done_->sizeHint().width();
  if (done_->minimumWidth() != wanted) done_->setMinimumWidth(wanted);
}

void PlatformLoginDialog::refreshChrome() {
  if (chrome_) chrome_->show(state_, target_.platform);
}

void PlatformLoginDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && chrome_) {
    chrome_->retranslate(target_.platform);
    refreshChrome();
  }
}

bool PlatformLoginDialog::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // The layout has just been activated and set the dialog's minimum from its items.
  if (event->type() == QEvent::LayoutRequest) holdContentSize();
  return handled;
}

void PlatformLoginDialog::holdContentSize() {
  QLayout* column = layout();
  if (column == nullptr) return;
  // A wider button asks for a new layout pass, which comes back here with the new minimum width.
  if (chrome_) chrome_->holdButtonWidths();
  // The narrowest width the dialog allows wraps into the most lines; any wider width needs less.
  const int height = column->hasHeightForWidth() ? column->totalMinimumHeightForWidth(minimumWidth())
                                                 : column->totalMinimumSize().height();
  if (height != minimumHeight()) setMinimumHeight(height);
}

void PlatformLoginDialog::setStatus(LoginStatus status) {
  state_.status = status;
  refreshChrome();
}

void PlatformLoginDialog::setError(std::optional<QString> key, QStringList arguments) {
  state_.errorKey = std::move(key);
  state_.errorArguments = std::move(arguments);
  refreshChrome();
}

void PlatformLoginDialog::done(int result) {
  state_.open = false;
  if (readiness_.timer) {
    readiness_.timer->stop();
    readiness_.timer->deleteLater();
    readiness_.timer = nullptr;
  }
  // The page stops here: nothing it does after the dialog closed can reach the dialog.
  if (controller_) controller_->dispose();
  QDialog::done(result);
}

void PlatformLoginDialog::onPageStarted() {
  state_.loading = true;
  state_.errorKey.reset();
  refreshChrome();
}

void PlatformLoginDialog::onPageFinished(const QString& url) {
  state_.loading = false;
  refreshChrome();
  checkLoginStatus(url);
}

void PlatformLoginDialog::onResourceError(const WebViewResourceError& error) {
  if (!error.isMainFrame || error.isUnknown) return;
  state_.loading = false;
  setError(QStringLiteral("browser.errorLoading"));
  core::appLogger.warning(QStringLiteral("WebView resource error: ") + error.description);
}

void PlatformLoginDialog::checkLoginStatus(const QString& url) {
  const QString safe = sanitizeWebViewNavigationUrl(url);
  switch (PlatformLoginRules::checkPage(target_.platform, url)) {
    case LoginPageVerdict::stillOnSignInPage:
      core::appLogger.debug(QStringLiteral("[Login] Still on login page: ") + safe);
      return;
    case LoginPageVerdict::youtubeReadiness:
      startReadinessPolling();
      return;
    case LoginPageVerdict::successPage:
      core::appLogger.info(QStringLiteral("[Login] Success URL detected: ") + safe);
      markLoginDetected();
      scheduleCompletionCheck();
      return;
    case LoginPageVerdict::platformDomain:
      core::appLogger.info(QStringLiteral("[Login] On platform domain, not on login page — login detected: ") + safe);
      markLoginDetected();
      scheduleCompletionCheck();
      return;
    case LoginPageVerdict::none:
      return;
  }
}

void PlatformLoginDialog::markLoginDetected() {
  if (!state_.open || state_.finishing) return;
  if (state_.status != LoginStatus::waitingForLogin && state_.status != LoginStatus::failed) return;
  setStatus(LoginStatus::loginDetected);
}

void PlatformLoginDialog::scheduleCompletionCheck() {
  if (target_.platform == u"youtube") {
    startReadinessPolling();
    return;
  }
  if (!PlatformLoginRules::authMarkers(target_.platform) || state_.completionScheduled || state_.finishing) return;
  state_.completionScheduled = true;
  QTimer::singleShot(deps_.completionDelay, this, [this] {
    state_.completionScheduled = false;
    if (!state_.open || state_.finishing || state_.status != LoginStatus::loginDetected) return;
    core::appLogger.info(QStringLiteral("[Login] Validating %1 session after login").arg(target_.platform));
    setStatus(LoginStatus::extractingCookies);
    core::runDetached(validateAndFinishLogin(), QStringLiteral("[Login]"));
  });
}

void PlatformLoginDialog::startReadinessPolling() {
  if (state_.finishing || readiness_.timer) return;
  readiness_.deadline = std::chrono::steady_clock::now() + deps_.readinessWindow;
  readiness_.timer = new QTimer(this);
  readiness_.timer->setSingleShot(true);
  connect(readiness_.timer, &QTimer::timeout, this,
          [this] { core::runDetached(pollReadiness(), QStringLiteral("[Login]")); });
  core::runDetached(pollReadiness(), QStringLiteral("[Login]"));
}

QCoro::Task<void> PlatformLoginDialog::pollReadiness() {
  if (!state_.open || state_.finishing || state_.pollInFlight || !deps_.readCookies) co_return;
  state_.pollInFlight = true;
  QPointer<PlatformLoginDialog> self(this);
  // A copy: the reader must outlive the dialog while its read is under way.
  const auto read = deps_.readCookies;
  const std::optional<QList<NativeCookie>> cookies = co_await read(PlatformLoginRules::youtubeReadinessHost());
  if (!self) co_return;
  const auto endPolling = [this] {
    if (readiness_.timer) {
      readiness_.timer->stop();
      readiness_.timer->deleteLater();
    }
    readiness_.timer = nullptr;
  };
  if (!cookies) {
    state_.pollInFlight = false;
    endPolling();
    co_return;
  }
  QSet<QString> names;
  for (const NativeCookie& cookie : *cookies) names.insert(cookie.name);
  if (PlatformLoginRules::hasRequiredAuthMarker(target_.platform, names)) {
    endPolling();
    state_.pollInFlight = false;
    markLoginDetected();
    if (state_.open && !state_.finishing) {
      state_.finishing = true;
      showSuccessAndClose();
    }
    co_return;
  }
  state_.pollInFlight = false;
  if (!state_.open || state_.finishing) co_return;
  if (std::chrono::steady_clock::now() < readiness_.deadline && readiness_.timer) {
    readiness_.timer->start(deps_.readinessInterval);
  } else {
    // A later YouTube page opens a new window.
    endPolling();
  }
}

void PlatformLoginDialog::pressDone() {
  if (state_.finishing) return;
  const std::optional<QString> url = controller_ ? controller_->currentUrl() : std::nullopt;
  if (url && PlatformLoginRules::isOnSignInPage(target_.platform, *url)) {
    controls::AppSnackBar::warning(this, L::platformLoginNotFinished());
    return;
  }
  setStatus(LoginStatus::extractingCookies);
  core::runDetached(validateAndFinishLogin(), QStringLiteral("[Login]"));
}

void PlatformLoginDialog::reloadPage() {
  if (controller_) core::runDetached(controller_->reload(), QStringLiteral("[Login]"));
  state_.errorKey.reset();
  setStatus(LoginStatus::waitingForLogin);
}

QCoro::Task<QString> PlatformLoginDialog::readDocumentCookie() {
  if (!controller_) co_return QString();
  QPointer<PlatformLoginDialog> self(this);
  try {
    QString text = PlatformLoginRules::normalizeJavaScriptCookieResult(
        co_await controller_->runJavaScriptReturningResult(QStringLiteral("document.cookie")));
    if (!self || !controller_) co_return QString();
    if (text.isEmpty()) {
      text = PlatformLoginRules::normalizeJavaScriptCookieResult(co_await controller_->runJavaScriptReturningResult(
          QStringLiteral("(function () { try { return document.cookie || ''; } catch (e) { return ''; } })()")));
    }
    co_return text;
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("[Login] JavaScript cookie read failed: ") + QString::fromUtf8(error.what()));
  }
  co_return QString();
}

QCoro::Task<void> PlatformLoginDialog::validateAndFinishLogin() {
  if (state_.finishing) co_return;
  state_.finishing = true;
  QPointer<PlatformLoginDialog> self(this);
  const QString platform = target_.platform;
  // A copy: the reader must outlive the dialog while its read is under way.
  const auto read = deps_.readCookies;
  core::appLogger.info(QStringLiteral("[Login] Extracting cookies for %1...").arg(platform));
  core::appLogger.info(QStringLiteral("[Login] Using native cookie extraction (includes HttpOnly)"));
  try {
    // Keyed by domain and name: a later read of the same cookie replaces the earlier one.
    QHash<QString, NativeCookie> merged;
    QStringList order;
    const auto add = [&merged, &order](const NativeCookie& cookie, bool replace) {
      const QString key = cookie.domain + QLatin1Char(':') + cookie.name;
      if (merged.contains(key)) {
        if (replace) merged.insert(key, cookie);
        return false;
      }
      merged.insert(key, cookie);
      order.append(key);
      return true;
    };
    for (const QString& domain : PlatformLoginRules::relatedCookieDomains(platform)) {
      std::optional<QList<NativeCookie>> cookies;
      if (read) cookies = co_await read(domain);
      if (!self) co_return;
      const QList<NativeCookie> found = cookies.value_or(QList<NativeCookie>{});
      core::appLogger.debug(QStringLiteral("[Login] Got %1 cookies from %2").arg(found.size()).arg(domain));
      for (const NativeCookie& cookie : found) add(cookie, true);
    }
    const QString documentCookie = co_await readDocumentCookie();
    if (!self) co_return;
    if (!documentCookie.isEmpty()) {
      int added = 0;
      for (const NativeCookie& cookie : PlatformLoginRules::documentCookiesToNativeCookies(platform, documentCookie)) {
        if (add(cookie, false)) ++added;
      }
      if (added > 0) {
        core::appLogger.info(QStringLiteral("[Login] Merged %1 JavaScript-visible cookies with native HttpOnly cookies").arg(added));
      }
    }

    QList<NativeCookie> all;
    all.reserve(order.size());
    for (const QString& key : std::as_const(order)) all.append(merged.value(key));
    QString cookieText;
    int httpOnlyCount = 0;
    int authCount = 0;
    if (!all.isEmpty()) {
      QStringList authNames;
      QStringList names;
      QSet<QString> nameSet;
      for (const NativeCookie& cookie : std::as_const(all)) {
        if (cookie.isHttpOnly) ++httpOnlyCount;
        if (PlatformLoginRules::isAuthCookieForPlatform(platform, cookie.name)) authNames.append(cookie.name);
        if (!nameSet.contains(cookie.name)) names.append(cookie.name);
        nameSet.insert(cookie.name);
      }
      authCount = int(authNames.size());
      core::appLogger.info(QStringLiteral("[Login] Native extraction: %1 cookies (%2 HttpOnly)").arg(all.size()).arg(httpOnlyCount));
      if (authNames.isEmpty()) {
        core::appLogger.warning(QStringLiteral("[Login] No auth cookies found! Login may not be complete."));
      } else {
        core::appLogger.info(QStringLiteral("[Login] Found auth cookies: ") + joinNames(authNames));
      }
      if (!PlatformLoginRules::hasRequiredAuthMarker(platform, nameSet)) {
        const QStringList missing = PlatformLoginRules::missingMarkerNames(platform, nameSet);
        QString found = joinNames(names.mid(0, 8));
        if (names.size() > 8) found += QStringLiteral("...");
        core::appLogger.warning(QStringLiteral("[Login] Marker guard FAILED for ") + platform +
                                QStringLiteral(": captured set does not contain the required auth cookie(s). Skipping "
                                               "auto-save — user must complete login + retry. Missing: ") +
                                joinNames(missing) + QStringLiteral(". Found: ") + found);
        setError(QStringLiteral("platformLogin.missingCookies"),
                 {joinNames(missing), PlatformLoginRules::platformLabel(platform)});
        setStatus(LoginStatus::failed);
        state_.finishing = false;
        co_return;
      }
      cookieText = NativeCookieExtractor::cookiesToNetscapeFormat(all);
    }
    if (platform == u"youtube" && (all.isEmpty() || authCount == 0 || httpOnlyCount == 0)) {
      core::appLogger.warning(QStringLiteral("[Login] YouTube native cookie extraction unusable: nativeAttempted=true, "
                                             "nativeCookieCount=%1, httpOnlyCount=%2, authCookieCount=%3")
                                  .arg(all.size())
                                  .arg(httpOnlyCount)
                                  .arg(authCount));
      setError(QStringLiteral("platformLogin.youtubeCookiesUnusable"));
      setStatus(LoginStatus::failed);
      state_.finishing = false;
      co_return;
    }
    QString used = cookieText;
    if (cookieText.isEmpty()) {
      core::appLogger.warning(QStringLiteral("[Login] Falling back to JavaScript extraction"));
      // Only for the log: what a page script sees without the HTTP-only cookies.
      const QString script = co_await readDocumentCookie();
      if (!self) co_return;
      if (!script.isEmpty()) {
        core::appLogger.info(QStringLiteral("[Login] JavaScript extraction: %1 cookies (no HttpOnly)").arg(script.split(u';').size()));
      }
      used = script;
    }
    if (used.isEmpty()) core::appLogger.warning(QStringLiteral("[Login] No cookies found!"));
    core::appLogger.debug(QStringLiteral("[Login] Total cookie string: %1 chars").arg(used.size()));
    if (state_.open) {
      showSuccessAndClose();
    } else {
      state_.finishing = false;
    }
  } catch (const std::exception& error) {
    if (!self) co_return;
    core::appLogger.error(QStringLiteral("[Login] Error extracting cookies: ") + QString::fromUtf8(error.what()));
    if (state_.open) {
      setError(QStringLiteral("platformLogin.error"));
      setStatus(LoginStatus::failed);
    }
    state_.finishing = false;
  }
}

void PlatformLoginDialog::showSuccessAndClose() {
  setStatus(LoginStatus::success);
  QTimer::singleShot(deps_.successDelay, this, [this] {
    if (!state_.open) {
      state_.finishing = false;
      return;
    }
    const QString label = PlatformLoginRules::platformLabel(target_.platform);
    QPointer<QWidget> context = parentWidget();
    accept();
    if (context) {
      QTimer::singleShot(0, context, [context, label] {
        if (context) controls::AppSnackBar::success(context, l10n::AppLocalizations::platformLoginSuccess(label));
      });
    }
  });
}

}  // namespace app::browser
