/*
 * Switches between a history list, a welcome view and a chat according to two values held by the
 * providers: the view mode and the active chat id. A change of either leads to rebuild, which
 * reduces them to a content key, replaces the content widget when that key differs, and then
 * brings the top bar up to date. User actions do not swap widgets themselves but write to the
 * providers; where both values change, change holds rebuilding back until both are set. Callbacks
 * that may run later hold the screen through a QPointer.
 */
#include "features/assistant/ui/assistant_screen.h"

#include "core/backend/backend_service.h"
#include "core/utils/detached_task.h"
#include "features/assistant/domain/assistant_history.h"
#include "features/assistant/domain/assistant_providers.h"
#include "features/assistant/ui/ai_chat_view.h"
#include "features/assistant/ui/assistant_glyphs.h"
#include "features/assistant/ui/assistant_welcome_view.h"
#include "features/assistant/ui/chat_context_panel.h"
#include "features/assistant/ui/escalation_dialog.h"
#include "features/assistant/ui/history_panel.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::assistant {
namespace {

using L = l10n::AppLocalizations;

const QColor kScreenAmber(0xB4, 0x53, 0x09);

// The welcome view's start, with the screen it belongs to copied into the task.
QCoro::Task<void> startChatFromWelcome(QPointer<AssistantScreen> screen, QString message) {
  // The screen is checked when the task starts, so a start that comes after the screen is gone
  // ends without a request.
  if (screen) co_await screen->startNewChat(std::move(message));
}

QToolButton* actionIconButton(QWidget* parent, const QString& name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setIconSize(QSize(20, 20));
  button->setFixedSize(36, 36);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// Builds all parts once; relayout later only shows and hides them. The trailing slot holds either
// a widget passed in by setConfig, the two default buttons or a spacer.
AssistantTopBar::AssistantTopBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("assistant-top-bar"));
  setFixedHeight(52);
  setAttribute(Qt::WA_StyledBackground);
  back_ = actionIconButton(this, QStringLiteral("assistant-back"));
  connect(back_, &QToolButton::clicked, this, &AssistantTopBar::backRequested);
  brand_ = new QWidget(this);
  brandMark_ = new QLabel(brand_);
  brandMark_->setFixedSize(26, 26);
  brandLabel_ = new QLabel(brand_);
  brandLabel_->setObjectName(QStringLiteral("assistant-brand-label"));
  brandLabel_->setTextFormat(Qt::PlainText);
  QFont bold = brandLabel_->font();
  bold.setBold(true);
  brandLabel_->setFont(bold);
  auto* brandLayout = new QHBoxLayout(brand_);
  brandLayout->setContentsMargins(0, 0, 0, 0);
  brandLayout->setSpacing(8);
  brandLayout->addWidget(brandMark_);
  brandLayout->addWidget(brandLabel_);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("assistant-title"));
  // Session titles come from the backend; plain text keeps tags in them from being read as
  // mark-up.
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  // With its width ignored, a long title cannot force the bar wider; relayout shortens the text to
  // the room it gets.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_->setFont(bold);
  trailingSlot_ = new QWidget(this);
  trailingLayout_ = new QHBoxLayout(trailingSlot_);
  trailingLayout_->setContentsMargins(0, 0, 0, 0);
  trailingLayout_->setSpacing(4);
  newChat_ = actionIconButton(trailingSlot_, QStringLiteral("assistant-new-chat"));
  connect(newChat_, &QToolButton::clicked, this, &AssistantTopBar::newChatRequested);
  history_ = actionIconButton(trailingSlot_, QStringLiteral("assistant-history"));
  connect(history_, &QToolButton::clicked, this, &AssistantTopBar::historyRequested);
  spacer_ = new QWidget(trailingSlot_);
  spacer_->setFixedWidth(48);
  trailingLayout_->addWidget(newChat_);
  trailingLayout_->addWidget(history_);
  trailingLayout_->addWidget(spacer_);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->setSpacing(0);
  layout->addWidget(back_);
  layout->addWidget(brand_);
  layout->addStretch(1);
  layout->addWidget(title_, 3);
  layout->addStretch(1);
  layout->addWidget(trailingSlot_);
  retranslate();
  relayout();
}

// Takes over the trailing widget by making it a child of the slot. The one before is hidden at
// once, so the two do not show together, and deleted later, which lets an event handler of it
// still running finish. Passing the same widget again keeps it.
void AssistantTopBar::setConfig(Config config) {
  if (config_.trailing && config_.trailing != config.trailing) {
    config_.trailing->hide();
    config_.trailing->deleteLater();
  }
  config_ = config;
  if (config_.trailing) {
    config_.trailing->setParent(trailingSlot_);
    trailingLayout_->insertWidget(0, config_.trailing);
    config_.trailing->show();
  }
  relayout();
}

// An explicit title wins over the history heading. With neither, the text is empty and relayout
// shows the brand instead.
QString AssistantTopBar::titleText() const {
  if (config_.title) return *config_.title;
  if (config_.isHistoryView) return L::assistantChatHistory();
  return {};
}

void AssistantTopBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Reacting to the language event alone also avoids a loop: retranslate sets a style sheet, which
  // sends a style change to this same handler.
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void AssistantTopBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void AssistantTopBar::retranslate() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor muted = QColor::fromRgba(roles.textMuted);
  back_->setIcon(assistantGlyphIcon(AssistantGlyph::arrowBack, muted));
  back_->setToolTip(L::commonClose());
  back_->setAccessibleName(L::commonClose());
  newChat_->setIcon(assistantGlyphIcon(AssistantGlyph::addCircle, muted));
  newChat_->setToolTip(L::assistantNewChat());
  newChat_->setAccessibleName(L::assistantNewChat());
  history_->setIcon(sharedGlyphIcon(controls::AppGlyph::history, muted));
  history_->setToolTip(L::assistantChatHistory());
  history_->setAccessibleName(L::assistantChatHistory());
  QColor tint = QColor::fromRgba(roles.brandAccent);
  tint.setAlphaF(0.16);
  // The mark is drawn at twice its shown size, 52 x 52 pixels for 26 x 26, to stay sharp on dense
  // screens.
  QPixmap mark(QSize(26, 26) * 2);
  mark.setDevicePixelRatio(2);
  mark.fill(Qt::transparent);
  {
    // The block around the painter ends it before the pixmap is passed to the label.
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(0, 0, 26, 26), 7, 7);
    paintAssistantGlyph(painter, AssistantGlyph::sparkle, QRectF(5, 5, 16, 16), QColor::fromRgba(roles.brandAccent));
  }
  brandMark_->setPixmap(mark);
  brandLabel_->setText(L::appName() + QStringLiteral(" AI"));
  setStyleSheet(QStringLiteral("QWidget#assistant-top-bar { border-bottom: 1px solid %1; }").arg(QColor::fromRgba(roles.border).name()));
  relayout();
}

// Derives what is visible from config_ and fits the title to its present width, which is why a
// resize calls it again. A chat whose session has not arrived yet shows the back button, the title
// and the spacer; once a trailing widget is set, it takes the spacer's place.
void AssistantTopBar::relayout() {
  const bool titled = config_.title.has_value() || config_.isHistoryView;
  back_->setVisible(titled);
  brand_->setVisible(!titled);
  const QString text = titleText();
  // A line feed in a title would make the label two lines high in a bar of fixed height.
  const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
  // The floor of 10 keeps the width given to elidedText positive while the label has next to no
  // width. The full line stays available as the accessible name.
  title_->setText(title_->fontMetrics().elidedText(line, Qt::ElideRight, std::max(10, title_->width() - 2)));
  title_->setAccessibleName(line);
  title_->setToolTip(config_.title ? line : QString());
  const bool trailing = config_.trailing != nullptr;
  newChat_->setVisible(!trailing && !titled);
  history_->setVisible(!trailing && !titled);
  spacer_->setVisible(!trailing && titled);
}

AssistantScreen::AssistantScreen(Dependencies deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("assistant-screen"));
  topBar_ = new AssistantTopBar(this);
  connect(topBar_, &AssistantTopBar::historyRequested, this, &AssistantScreen::switchToHistory);
  connect(topBar_, &AssistantTopBar::newChatRequested, this, &AssistantScreen::switchToWelcome);
  connect(topBar_, &AssistantTopBar::backRequested, this, &AssistantScreen::switchToWelcome);
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("assistant-body"));
  auto* bodyLayout = new QHBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(topBar_);
  layout->addWidget(body_, 1);
  AssistantProviders* providers = deps_.providers;
  // While change is between its steps, the providers' signals are ignored here; it calls rebuild
  // itself afterwards.
  const auto follow = [this] {
    if (!changing_) rebuild();
  };
  connect(providers, &AssistantProviders::assistantViewModeChanged, this, follow);
  connect(providers, &AssistantProviders::activeAiChatChanged, this, follow);
  rebuild();
}

AssistantScreen::~AssistantScreen() = default;

// Can be called at any time: it reads the providers afresh and leaves the content alone when the
// key is the same. Chat mode without an active id gives an empty key, for which buildContent makes
// a bare frame.
void AssistantScreen::rebuild() {
  AssistantProviders* providers = deps_.providers;
  const AssistantViewMode mode = providers->assistantViewModeProvider();
  const std::optional<QString> active = providers->activeAiChatProvider();
  QString key;
  if (mode == AssistantViewMode::history) key = QStringLiteral("history");
  else if (mode == AssistantViewMode::welcome) key = QStringLiteral("welcome");
  else if (active) key = QStringLiteral("chat_") + *active;
  if (mode == AssistantViewMode::chat && active) {
    // The notifier is kept while the id stays the same, so repeated rebuilds do not connect
    // updateTopBar to it once more.
    if (!activeSession_ || activeSession_->sessionId() != *active) {
      activeSession_ = providers->aiSessionDetailProvider(*active);
      connect(activeSession_.get(), &AiSessionDetailNotifier::changed, this, &AssistantScreen::updateTopBar);
    }
  } else {
    activeSession_.reset();
  }
  // An unchanged key keeps the existing view, and with it a half-typed message or a scroll
  // position. The test of content_ makes the first call build even if the keys are equal.
  if (key != contentKey_ || !content_) buildContent(key);
  updateTopBar();
  if (mode == AssistantViewMode::chat && !active) {
    // Nothing to chat in: an empty frame, then the welcome view.
    QPointer<AssistantScreen> self(this);
    // The switch waits for the event loop because rebuild may itself be running inside a provider
    // signal. The state is tested again then, as a chat may have been picked in between.
    QTimer::singleShot(0, this, [self] {
      if (self && self->deps_.providers->assistantViewModeProvider() == AssistantViewMode::chat &&
          !self->deps_.providers->activeAiChatProvider()) {
        self->deps_.providers->setAssistantViewMode(AssistantViewMode::welcome);
      }
    });
  }
}

// Expects a key made by rebuild: "history", "welcome", "chat_" plus an id, or empty. content_ and
// contentKey_ must both be set before updateContextPanel runs, since it reads them to decide
// whether and where a panel goes.
void AssistantScreen::buildContent(const QString& key) {
  QWidget* leaving = content_;
  contentKey_ = key;
  // The old panel is a child of the leaving content and goes with it. Left set, the pointer would
  // make updateContextPanel believe that the new chat already has a panel.
  contextPanel_ = nullptr;
  auto* content = new QWidget(body_);
  content->setObjectName(QStringLiteral("assistant-content"));
  content->setProperty("contentKey", key);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  AssistantProviders* providers = deps_.providers;
  QPointer<AssistantScreen> self(this);
  if (key == QLatin1String("history")) {
    row->addWidget(new HistoryPanel(
        HistoryPanel::Dependencies{providers, deps_.now},
        [self](const QString& sessionId) {
          if (self) self->openSession(sessionId);
        },
        content));
  } else if (key == QLatin1String("welcome")) {
    row->addWidget(new AssistantWelcomeView([self](QString message) { return startChatFromWelcome(self, std::move(message)); },
                                            deps_.localHour, content));
  } else if (key.startsWith(QLatin1String("chat_"))) {
    // Drops the five characters of the prefix: "chat_s42" gives "s42". updateContextPanel cuts the
    // key in the same way, so a new prefix has to change in both places.
    const QString sessionId = key.mid(5);
    AiChatView::Dependencies chat;
    chat.providers = providers;
    chat.copyText = deps_.copyText;
    row->addWidget(new AiChatView(sessionId, std::move(chat), content), 7);
  }
  body_->layout()->addWidget(content);
  content_ = content;
  updateContextPanel();
  content->show();
  if (leaving) {
    body_->layout()->removeWidget(leaving);
    crossFade(leaving);
  }
  Q_EMIT contentChanged();
}

void AssistantScreen::crossFade(QWidget* leaving) {
  // The old content's last picture fades out over the new content; one never laid out in the
  // body has no picture worth showing.
  if (!leaving->isVisible() || leaving->geometry() != body_->rect()) {
    leaving->hide();
    leaving->deleteLater();
    return;
  }
  auto* picture = new QLabel(body_);
  picture->setObjectName(QStringLiteral("assistant-cross-fade"));
  // The picture has to be taken before the old content is hidden. From then on the old widgets are
  // no longer needed and can be deleted while the picture is still fading.
  picture->setPixmap(leaving->grab());
  picture->setGeometry(leaving->geometry());
  // Clicks during the fade pass through to the content underneath.
  picture->setAttribute(Qt::WA_TransparentForMouseEvents);
  leaving->hide();
  leaving->deleteLater();
  auto* effect = new QGraphicsOpacityEffect(picture);
  picture->setGraphicsEffect(effect);
  picture->show();
  picture->raise();
  // The picture owns both the effect and the animation, so an early end of the picture, for
  // example with its parent, takes them along.
  auto* fade = new QPropertyAnimation(effect, "opacity", picture);
  fade->setDuration(200);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Adds or removes the side panel as the width crosses kContextPanelMinWidth and does nothing when
// the panel already matches. While the body has no width yet, the width of the screen decides.
void AssistantScreen::updateContextPanel() {
  if (!content_ || !contentKey_.startsWith(QLatin1String("chat_"))) return;
  const bool wide = body_->width() >= kContextPanelMinWidth || (body_->width() == 0 && width() >= kContextPanelMinWidth);
  if (wide && !contextPanel_) {
    const QString sessionId = contentKey_.mid(5);
    QPointer<AssistantScreen> self(this);
    contextPanel_ = new ChatContextPanel(ChatContextPanel::Dependencies{deps_.providers, deps_.now}, sessionId,
                                         [self, sessionId] {
                                           if (self) self->showEscalationDialog(sessionId);
                                         },
                                         content_);
    // The cast relies on buildContent giving its content a QHBoxLayout.
    static_cast<QHBoxLayout*>(content_->layout())->addWidget(contextPanel_);
    contextPanel_->show();
  } else if (!wide && contextPanel_) {
    contextPanel_->deleteLater();
    // Cleared at once, although the panel is deleted later, so that widening again right away
    // builds a new one.
    contextPanel_ = nullptr;
  }
}

void AssistantScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Gives body_ its new width now; otherwise the panel would be decided on the width from before
  // the resize.
  if (layout()) layout()->activate();
  updateContextPanel();
}

// Runs after a rebuild and on each change of the active session. It makes a new trailing widget
// each time, and setConfig disposes of the one before. In welcome mode the config stays at its
// defaults, which shows the brand.
void AssistantScreen::updateTopBar() {
  AssistantTopBar::Config config;
  const AssistantViewMode mode = deps_.providers->assistantViewModeProvider();
  if (mode == AssistantViewMode::history) {
    config.hasBack = true;
    config.isHistoryView = true;
  } else if (mode == AssistantViewMode::chat && activeSession_) {
    config.hasBack = true;
    const backend::SessionResponse* session = activeSession_->state().shown();
    // A session that has not loaded and one with an empty title both get the general chat heading;
    // the trailing widget needs a loaded session for its status.
    config.title = session && !session->title.isEmpty() ? session->title : L::assistantChat();
    if (session) config.trailing = buildTrailing(session->status, activeSession_->sessionId());
  }
  topBar_->setConfig(config);
}

// Returns a widget without a parent that the caller must pass to setConfig, which takes it over.
// The escalated test comes first, so a status that met both tests would get the badge. Other
// statuses return null, which leaves the spacer showing.
QWidget* AssistantScreen::buildTrailing(const QString& status, const QString& sessionId) {
  if (isEscalatedSessionStatus(status)) {
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("assistant-escalated-badge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setText(L::assistantEscalated());
    QColor tint = kScreenAmber;
    tint.setAlphaF(0.12);
    // HexArgb is needed for the background, since the plain colour name would leave the 12 percent
    // opacity out.
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 4px 10px; }")
                             .arg(tint.name(QColor::HexArgb), kScreenAmber.name()));
    return badge;
  }
  if (isActiveSessionStatus(status)) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("assistant-escalate"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setIcon(sharedGlyphIcon(controls::AppGlyph::support, kScreenAmber, 18));
    button->setText(L::assistantEscalate());
    button->setCursor(Qt::PointingHandCursor);
    QPointer<AssistantScreen> self(this);
    // The id is copied into the handler, so a click concerns the session the button was made for,
    // even if another one has become active.
    connect(button, &QToolButton::clicked, this, [self, sessionId] {
      if (self) self->showEscalationDialog(sessionId);
    });
    return button;
  }
  return nullptr;
}

// Creates the session on the backend first and changes the view when that has succeeded; on
// failure the current view stays and an error is shown.
QCoro::Task<void> AssistantScreen::startNewChat(QString message) {
  QPointer<AssistantScreen> self(this);
  // The shared pointer keeps the service alive while the request is under way, even if the
  // providers let go of it.
  const std::shared_ptr<backend::BackendService> backend = deps_.providers->backend();
  core::Result<backend::SessionResponse> created = co_await backend->createAiSession(std::move(message));
  // The screen may have been deleted during the wait; past this point members are used, so the
  // check has to come directly after it.
  if (!self) co_return;
  if (created.isSuccess()) {
    const QString id = std::move(created).dataOrThrow().id;
    change([&] {
      deps_.providers->setActiveAiChat(id);
      deps_.providers->setAssistantViewMode(AssistantViewMode::chat);
    });
    // Makes the session list load again, so that it includes the new chat.
    deps_.providers->invalidateAiSessions();
  } else {
    controls::AppSnackBar::error(this, l10n::LiveText([] { return L::assistantLoadError(); }));
  }
}

// Without the flag, switchToWelcome would rebuild after clearing the id while the mode is still
// chat, and an empty frame would be built between the two views. The closing rebuild is needed
// because the signals sent during the steps were ignored.
void AssistantScreen::change(const std::function<void()>& steps) {
  // Two changes of the shared state, one change of content.
  changing_ = true;
  steps();
  changing_ = false;
  rebuild();
}

void AssistantScreen::openSession(const QString& sessionId) {
  const QString before = contentKey_;
  change([&] {
    deps_.providers->setActiveAiChat(sessionId);
    deps_.providers->setAssistantViewMode(AssistantViewMode::chat);
  });
  // Opening the session already on screen leaves the key unchanged, so rebuild skips it; building
  // here gives that chat a new view all the same.
  if (contentKey_ == before) buildContent(before);
}

void AssistantScreen::switchToWelcome() {
  change([&] {
    deps_.providers->setActiveAiChat(std::nullopt);
    deps_.providers->setAssistantViewMode(AssistantViewMode::welcome);
  });
}

// A single value changes, so the provider's signal can drive the rebuild directly. The active chat
// id stays set.
void AssistantScreen::switchToHistory() { deps_.providers->setAssistantViewMode(AssistantViewMode::history); }

void AssistantScreen::showEscalationDialog(const QString& sessionId) {
  QPointer<AssistantScreen> self(this);
  QPointer<AssistantProviders> providers(deps_.providers);
  // The dialog belongs to the window, not to this screen, and open returns without waiting for it.
  // The callback can therefore run after the screen or the providers have gone and checks both.
  auto* dialog = new EscalationDialog(
      sessionId, EscalationDialog::Dependencies{providers->backend(), deps_.preferences},
      [self, providers, sessionId](std::optional<QString> ticketId) {
        if (!self || !self->isVisible() || !providers) return;
        // The session and the list are fetched again whether or not a ticket came back; the
        // success message needs a ticket id.
        providers->invalidateAiSessionDetail(sessionId);
        providers->invalidateAiSessions();
        if (ticketId) controls::AppSnackBar::success(self, l10n::LiveText([] { return L::assistantEscalatedSuccess(); }));
      },
      window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

}  // namespace app::assistant
