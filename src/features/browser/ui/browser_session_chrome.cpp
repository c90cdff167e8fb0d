/*
 * Puts the sign-in state of the active page's platform into the browser screen as a toolbar dot
 * and a warning strip above the page. Each change of the browser session passes the toolbar's
 * current address to the health object; when that reports a new summary, one shared closure
 * updates dot and strip together. A click on the dot opens the sign-in state page, and a sign-in
 * request from the strip runs the login launcher as a detached task, then has the health read
 * again.
 */
#include "features/browser/ui/browser_session_chrome.h"

#include "core/utils/detached_task.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_toolbar.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace app::browser {
namespace {

using L = l10n::AppLocalizations;

QColor dotColour(SessionRowTone tone) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  switch (tone) {
    case SessionRowTone::error: return QColor::fromRgba(roles.error);
    case SessionRowTone::secondary: return QColor::fromRgba(roles.textMuted);
    case SessionRowTone::success: return QColor::fromRgba(roles.success);
    case SessionRowTone::warning: return QColor::fromRgba(roles.warning);
  }
  // Reached only by a tone value outside the cases above; it gets the muted colour.
  return QColor::fromRgba(roles.textMuted);
}

// The keys must match those that look() returns. Expiring soon is the fallback, so an unlisted key
// also shows that text.
QString dotText(const QString& key) {
  if (key == u"browser.cookieManagementExpired") return L::cookieManagementExpired();
  if (key == u"browser.cookieManagementNoSession") return L::cookieManagementNoSession();
  if (key == u"browser.cookieManagementHealthy") return L::cookieManagementHealthy();
  return L::cookieManagementExpiringSoon();
}

// The sign-in state screen as a page over the browser.
void openCookieManagement(QWidget* over, const BrowserSessionChromeDependencies& deps) {
  // One page at a time: a second click while it is open does nothing. The lookup goes by object
  // name, so the name set below must stay the same as this one.
  if (over->findChild<QDialog*>(QStringLiteral("cookieManagementPage"))) return;
  auto* page = new QDialog(over);
  page->setObjectName(QStringLiteral("cookieManagementPage"));
  // Closing must destroy the dialog; one that was merely hidden would still be found above and
  // block every later opening.
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->setWindowTitle(L::cookieManagementTitle());
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(new CookieManagementScreen(deps.sessions, deps.loginDialogLauncher, deps.cookieClearer, page));
  page->resize(640, 640);
  // open() returns at once and blocks only the parent window, unlike exec(), which would spin a
  // nested event loop here.
  page->open();
}

}  // namespace

BrowserSessionDot::BrowserSessionDot(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("browser-session-dot"));
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setVisible(false);
}

// The unhealthy cases come first, so expiring cookies matter only for a healthy session. Unhealthy
// with 3 cookies is expired, unhealthy with 0 is no session, healthy with 0 expiring is healthy,
// and healthy with 2 expiring is the warning.
SessionRowStatus BrowserSessionDot::look(const CookieSessionSummary& summary) {
  if (!summary.isHealthy && summary.totalCookies > 0) return {QStringLiteral("browser.cookieManagementExpired"), SessionRowTone::error};
  if (!summary.isHealthy) return {QStringLiteral("browser.cookieManagementNoSession"), SessionRowTone::secondary};
  if (summary.expiringSoonCount < 1) return {QStringLiteral("browser.cookieManagementHealthy"), SessionRowTone::success};
  return {QStringLiteral("browser.cookieManagementExpiringSoon"), SessionRowTone::warning};
}

void BrowserSessionDot::setSummary(const std::optional<CookieSessionSummary>& summary) {
  summary_ = summary;
  retranslate();
  setVisible(summary_.has_value());
  // A dot that is already visible is not repainted by setVisible(true), so a new tone needs this
  // request.
  update();
}

void BrowserSessionDot::retranslate() {
  const QString text = summary_ ? dotText(look(*summary_).textKey) : QString();
  setToolTip(text);
  setAccessibleName(text);
}

void BrowserSessionDot::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // The texts are stored as plain strings, so they must be fetched again when the language
  // changes.
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void BrowserSessionDot::paintEvent(QPaintEvent*) {
  if (!summary_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(dotColour(look(*summary_).tone));
  // A 10-pixel circle around the centre: in a 32 by 32 button it spans 11 to 21 on both axes. The
  // focus ring below spans 7 to 25, which leaves a gap around the dot.
  painter.drawEllipse(QRectF(width() / 2.0 - 5, height() / 2.0 - 5, 10, 10));
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(theme::AppColors::roles().focus), 2));
    painter.drawEllipse(QRectF(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18));
  }
}

void installBrowserSessionChrome(BrowserScreen& screen, BrowserSessionChromeDependencies deps) {
  BrowserSessionHealth* sessions = deps.sessions;
  // Without a health object the screen gets neither dot nor strip.
  if (sessions == nullptr) return;
  auto* dot = new BrowserSessionDot();
  screen.toolbar()->setSessionIndicator(dot);
  auto* banner = new BrowserExpiryWarningBanner();
  screen.addStripAbovePage(banner);
  // Shared by the closures below, so a platform added by the close handler is seen by the next
  // follow() call, also after this function has returned.
  auto closed = std::make_shared<QSet<QString>>();

  const auto follow = [sessions, dot, banner, closed] {
    dot->setSummary(sessions->health());
    banner->setInputs(sessions->health(), *closed);
  };
  // The strip is the context object, so Qt drops the connection when the strip is destroyed.
  QObject::connect(sessions, &BrowserSessionHealth::healthChanged, banner, follow);
  QObject::connect(banner, &BrowserExpiryWarningBanner::closeRequested, banner, [closed, follow](const QString& platform) {
    closed->insert(platform);
    follow();
  });
  QPointer<BrowserScreen> where(&screen);
  // The session signals many kinds of change, such as load progress; setActivePage() decides
  // whether the address calls for a new cookie read.
  QObject::connect(&screen.session(), &BrowserSession::changed, banner, [where, sessions] {
    if (where) sessions->setActivePage(where->toolbar()->inputs().currentUrl);
  });
  QObject::connect(dot, &QToolButton::clicked, dot, [where, deps] {
    if (where) openCookieManagement(where, deps);
  });
  QObject::connect(banner, &BrowserExpiryWarningBanner::signInRequested, banner,
                   [launcher = deps.loginDialogLauncher, banner = QPointer<BrowserExpiryWarningBanner>(banner),
                    sessions = QPointer<BrowserSessionHealth>(sessions)](const QString& platform, const QString& url) {
                     if (!launcher) return;
                     // The coroutine lambda captures nothing and takes all it needs as parameters.
                     // Those are copied into the coroutine frame, while captures would die with
                     // the temporary lambda at the first suspension.
                     core::runDetached(
                         [](LoginDialogLauncher launch, QPointer<BrowserExpiryWarningBanner> strip,
                            QPointer<BrowserSessionHealth> health, QString key, QString page) -> QCoro::Task<void> {
                           co_await launch(strip.data(), key, page, false);
                           // Whatever the answer: the page's state is read again while the strip is there.
                           if (strip && health) health->refreshHealth();
                         }(launcher, banner, sessions, platform, url),
                         QStringLiteral("[Sessions]"));
                   });
  // Nothing may have signalled yet, so the current address is handed over once by hand, and
  // follow() then shows the present state even if no healthChanged arrives.
  sessions->setActivePage(screen.toolbar()->inputs().currentUrl);
  follow();
}

}  // namespace app::browser
