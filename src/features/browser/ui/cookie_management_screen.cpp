#include "features/browser/ui/cookie_management_screen.h"

#include "core/platform/platform_style_helper.h"
#include "core/utils/detached_task.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/dialog_answer.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace app::browser {
namespace {

using L = l10n::AppLocalizations;

QString textFor(const QString& key) {
  if (key == u"browser.cookieManagementLoadError") return L::cookieManagementLoadError();
  if (key == u"common.loading") return L::commonLoading();
  if (key == u"browser.cookieManagementNoSession") return L::cookieManagementNoSession();
  if (key == u"browser.cookieManagementExpired") return L::cookieManagementExpired();
  if (key == u"browser.cookieManagementHealthy") return L::cookieManagementHealthy();
  if (key == u"browser.cookieManagementExpiringSoon") return L::cookieManagementExpiringSoon();
  return key;
}

QColor toneColour(SessionRowTone tone) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  switch (tone) {
    case SessionRowTone::error: return QColor::fromRgba(roles.error);
    case SessionRowTone::secondary: return QColor::fromRgba(roles.textSecondary);
    case SessionRowTone::success: return QColor::fromRgba(roles.success);
    case SessionRowTone::warning: return QColor::fromRgba(roles.warning);
  }
  return QColor::fromRgba(roles.textSecondary);
}

// The confirmation before every sign-in goes.
class ClearAllConfirmation final : public QDialog {
 public:
  explicit ClearAllConfirmation(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("cookieClearAllConfirmation"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(L::cookieManagementClearAll(), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold = app::theme::AppTypography::scaled(bold, 1.15);
    title->setFont(bold);
    auto* body = new QLabel(L::cookieManagementClearAllBody(), this);
    body->setWordWrap(true);
    body->setMaximumWidth(420);
    column->addWidget(title);
    column->addWidget(body);
    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    auto* cancel = new QPushButton(L::commonCancel(), this);
    cancel->setObjectName(QStringLiteral("cookieClearAllCancel"));
    auto* ok = new QPushButton(L::commonOk(), this);
    ok->setObjectName(QStringLiteral("cookieClearAllOk"));
    ok->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(QColor::fromRgba(theme::AppColors::roles().error).name()));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(cancel);
    actions->addWidget(ok);
    column->addLayout(actions);
  }
};

}  // namespace

const QList<SessionPlatform>& cookieManagementPlatforms() {
  static const QList<SessionPlatform> list{
      {QStringLiteral("youtube"), QStringLiteral("YouTube"),
       QStringLiteral("https://accounts.google.com/ServiceLogin?continue=https%3A%2F%2Fwww.youtube.com%2F")},
      {QStringLiteral("facebook"), QStringLiteral("Facebook"), QStringLiteral("https://www.facebook.com/login")},
      {QStringLiteral("instagram"), QStringLiteral("Instagram"), QStringLiteral("https://www.instagram.com/accounts/login")},
      {QStringLiteral("tiktok"), QStringLiteral("TikTok"), QStringLiteral("https://www.tiktok.com/login")},
      {QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("https://x.com/i/flow/login")},
      {QStringLiteral("reddit"), QStringLiteral("Reddit"), QStringLiteral("https://www.reddit.com/login")},
      {QStringLiteral("pinterest"), QStringLiteral("Pinterest"), QStringLiteral("https://www.pinterest.com/login")},
  };
  return list;
}

std::optional<QString> bannerSignInUrl(const QString& platform) {
  if (platform == u"x" || platform == u"twitter") return QStringLiteral("https://twitter.com/i/flow/login");
  for (const SessionPlatform& entry : cookieManagementPlatforms()) {
    if (entry.key == platform) return entry.signInUrl;
  }
  return std::nullopt;
}

SessionRowStatus CookieManagementScreen::rowStatus(const SessionSummariesState& state, const QString& platformKey) {
  if (state.phase == SessionSummariesState::Phase::failed) return {QStringLiteral("browser.cookieManagementLoadError"), SessionRowTone::error};
  if (state.phase == SessionSummariesState::Phase::loading) return {QStringLiteral("common.loading"), SessionRowTone::secondary};
  const std::optional<CookieSessionSummary> summary = state.summaryFor(platformKey == u"x" ? QStringLiteral("twitter") : platformKey);
  if (!summary) return {QStringLiteral("browser.cookieManagementNoSession"), SessionRowTone::secondary};
  if (summary->totalCookies == 0) return {QStringLiteral("browser.cookieManagementNoSession"), SessionRowTone::error};
  if (!summary->isHealthy) return {QStringLiteral("browser.cookieManagementExpired"), SessionRowTone::error};
  if (summary->expiringSoonCount == 0) return {QStringLiteral("browser.cookieManagementHealthy"), SessionRowTone::success};
  return {QStringLiteral("browser.cookieManagementExpiringSoon"), SessionRowTone::warning};
}

CookieManagementScreen::CookieManagementScreen(BrowserSessionHealth* sessions, LoginDialogLauncher loginDialogLauncher,
                                               CookieClearer cookieClearer, QWidget* parent)
    : QWidget(parent), sessions_(sessions), launcher_(std::move(loginDialogLauncher)), clearer_(std::move(cookieClearer)) {
  setObjectName(QStringLiteral("cookieManagementScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 16);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  title_ = new QLabel(this);
  QFont bold = title_->font();
  bold.setBold(true);
  bold = app::theme::AppTypography::scaled(bold, 1.3);
  title_->setFont(bold);
  header->addWidget(title_, 1);
  refresh_ = new BrowserIconButton(BrowserGlyph::reload, this);
  refresh_->setObjectName(QStringLiteral("cookieManagementRefresh"));
  clear_ = new BrowserIconButton(BrowserGlyph::close, this);
  clear_->setObjectName(QStringLiteral("cookieManagementClearAll"));
  header->addWidget(refresh_);
  header->addWidget(clear_);
  column->addLayout(header);
  column->addSpacing(12);
  connect(refresh_, &QToolButton::clicked, this, [this] {
    if (sessions_) sessions_->refreshState();
  });
  connect(clear_, &QToolButton::clicked, this, &CookieManagementScreen::clearAll);

  const QColor muted = QColor::fromRgba(theme::AppColors::roles().textSecondary);
  bool first = true;
  for (const SessionPlatform& platform : cookieManagementPlatforms()) {
    if (!first) {
      auto* divider = new QFrame(this);
      divider->setFrameShape(QFrame::HLine);
      divider->setFrameShadow(QFrame::Plain);
      column->addWidget(divider);
    }
    first = false;
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 10, 0, 10);
    auto* globe = new QLabel(this);
    globe->setPixmap(controls::glyphPixmap(controls::AppGlyph::globe, muted, 22, devicePixelRatioF()));
    auto* texts = new QVBoxLayout();
    Row row;
    row.key = platform.key;
    row.name = new QLabel(platform.displayName, this);
    row.status = new QLabel(this);
    row.status->setObjectName(QStringLiteral("cookieRowStatus_") + platform.key);
    // Held at the leading edge: a Latin name in a right-to-left layout would sit on the left.
    texts->addWidget(row.name, 0, Qt::AlignLeft);
    texts->addWidget(row.status, 0, Qt::AlignLeft);
    row.signIn = new BrowserIconButton(BrowserGlyph::openExternal, this);
    row.signIn->setObjectName(QStringLiteral("cookieRowSignIn_") + platform.key);
    connect(row.signIn, &QToolButton::clicked, this, [this, key = platform.key] { signIn(key); });
    line->addWidget(globe);
    line->addLayout(texts, 1);
    line->addWidget(row.signIn);
    column->addLayout(line);
    rows_.append(row);
  }
  column->addStretch(1);
  if (sessions_) connect(sessions_, &BrowserSessionHealth::summariesChanged, this, &CookieManagementScreen::refreshRows);
  retranslate();
}

void CookieManagementScreen::retranslate() {
  title_->setText(L::cookieManagementTitle());
  refresh_->setToolTip(L::commonRetry());
  refresh_->setAccessibleName(L::commonRetry());
  clear_->setToolTip(L::cookieManagementClearAll());
  clear_->setAccessibleName(L::cookieManagementClearAll());
  for (Row& row : rows_) {
    row.signIn->setToolTip(L::cookieManagementRelogin());
    row.signIn->setAccessibleName(L::cookieManagementRelogin() + QStringLiteral(": ") + row.name->text());
  }
  refreshRows();
}

void CookieManagementScreen::refreshRows() {
  const SessionSummariesState state = sessions_ ? sessions_->summaries() : SessionSummariesState{};
  for (Row& row : rows_) {
    const SessionRowStatus status = rowStatus(state, row.key);
    row.status->setText(textFor(status.textKey));
    QPalette tinted = row.status->palette();
    tinted.setColor(QPalette::WindowText, toneColour(status.tone));
    row.status->setPalette(tinted);
  }
}

void CookieManagementScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && title_ != nullptr) retranslate();
}

void CookieManagementScreen::signIn(const QString& platformKey) {
  for (const SessionPlatform& platform : cookieManagementPlatforms()) {
    if (platform.key == platformKey) {
      core::runDetached(handleLogin(platform.key, platform.signInUrl), QStringLiteral("[Sessions]"));
      return;
    }
  }
}

QCoro::Task<void> CookieManagementScreen::handleLogin(QString platformKey, QString signInUrl) {
  QPointer<CookieManagementScreen> self(this);
  try {
    const bool signedIn = launcher_ ? co_await launcher_(self.data(), platformKey, signInUrl, false) : false;
    if (signedIn && self && self->isVisible() && self->sessions_) self->sessions_->refreshState();
  } catch (const std::exception&) {
    if (self) controls::AppSnackBar::error(self, L::browserErrorLoading());
  }
}

void CookieManagementScreen::clearAll() { core::runDetached(handleClearAll(), QStringLiteral("[Sessions]")); }

QCoro::Task<void> CookieManagementScreen::handleClearAll() {
  QPointer<CookieManagementScreen> self(this);
  auto* confirmation = new ClearAllConfirmation(this);
  confirmation->setAttribute(Qt::WA_DeleteOnClose);
  confirmation->open();
  const int answer = co_await awaitDialogAnswer(confirmation);
  if (answer != QDialog::Accepted || !self) co_return;
  bool cleared = false;
  try {
    cleared = clearer_ ? co_await clearer_() : false;
  } catch (const std::exception&) {
    cleared = false;
  }
  if (!self) co_return;
  if (cleared) {
    if (sessions_) sessions_->refreshState();
    controls::AppSnackBar::success(self, L::cookieManagementCleared());
  } else {
    controls::AppSnackBar::error(self, L::cookieManagementClearFailed());
  }
}

// ---- banner ----

BrowserExpiryWarningBanner::BrowserExpiryWarningBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("browserExpiryWarningBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 8, 6);
  icon_ = new QLabel(this);
  icon_->setPixmap(controls::glyphPixmap(controls::AppGlyph::warning, QColor::fromRgba(theme::AppColors::roles().warning), 18,
                                         devicePixelRatioF()));
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  signIn_ = new QPushButton(this);
  signIn_->setObjectName(QStringLiteral("expiryBannerSignIn"));
  signIn_->setFlat(true);
  close_ = new BrowserIconButton(BrowserGlyph::close, this);
  close_->setObjectName(QStringLiteral("expiryBannerClose"));
  row->addWidget(icon_);
  row->addWidget(text_, 1);
  row->addWidget(signIn_);
  row->addWidget(close_);
  connect(signIn_, &QPushButton::clicked, this, [this] {
    if (!platform_) return;
    if (const std::optional<QString> url = bannerSignInUrl(*platform_)) Q_EMIT signInRequested(*platform_, *url);
  });
  connect(close_, &QToolButton::clicked, this, [this] {
    if (platform_) Q_EMIT closeRequested(*platform_);
  });
  setVisible(false);
  retranslate();
}

bool BrowserExpiryWarningBanner::shouldShow(const std::optional<CookieSessionSummary>& health, const QSet<QString>& closed) {
  return health && health->isHealthy && health->expiringSoonCount > 0 && !closed.contains(health->platform);
}

void BrowserExpiryWarningBanner::setInputs(const std::optional<CookieSessionSummary>& health, const QSet<QString>& closed) {
  if (shouldShow(health, closed)) {
    platform_ = health->platform;
  } else {
    platform_.reset();
  }
  retranslate();
  setVisible(platform_.has_value());
}

void BrowserExpiryWarningBanner::retranslate() {
  const QString name = platform_ ? core::PlatformStyleHelper::getNameForPlatform(*platform_) : QString();
  text_->setText(L::cookieManagementExpiringSoonBanner(name));
  signIn_->setText(L::cookieManagementRelogin());
  signIn_->setVisible(platform_ && bannerSignInUrl(*platform_).has_value());
  close_->setToolTip(L::commonClose());
  close_->setAccessibleName(L::commonClose());
}

void BrowserExpiryWarningBanner::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && text_ != nullptr) retranslate();
}

void BrowserExpiryWarningBanner::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  QColor tint = QColor::fromRgba(theme::AppColors::roles().warning);
  tint.setAlphaF(0.15);
  painter.fillRect(rect(), tint);
  QWidget::paintEvent(event);
}

}  // namespace app::browser
