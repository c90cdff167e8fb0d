/*
 * Runs the hand-over as one coroutine, escalate(), started by the confirm button or by Enter in
 * the subject field. isEscalating_ is the state both share: it blocks a second start, disables the
 * buttons and replaces the confirm text with the progress ring. Because the dialog can be gone
 * when the backend answers, the coroutine works on its own copies after the first wait and touches
 * the widgets only behind a QPointer. An event filter on the application is in place just while
 * the dialog is shown.
 */
#include "features/assistant/ui/escalation_dialog.h"

#include "core/backend/backend_service.h"
#include "core/utils/detached_task.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/progress_ring.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace app::assistant {
namespace {

using L = l10n::AppLocalizations;

// The amber of the hand-over, with a readable foreground.
const QColor kEscalationAmber(0xB4, 0x53, 0x09);

}  // namespace

// Builds the widgets without their texts and lets retranslate() fill them in, so it has to run
// after the last one is created. The description and the field sit in a scroll area, while the
// buttons stay outside it and remain visible in a low window.
EscalationDialog::EscalationDialog(QString sessionId, Dependencies deps, Escalated onEscalated, QWidget* parent)
    : QDialog(parent), sessionId_(std::move(sessionId)), deps_(std::move(deps)), onEscalated_(std::move(onEscalated)) {
  setObjectName(QStringLiteral("escalation-dialog"));
  // A press anywhere outside closes it like Cancel (see eventFilter), so it blocks no window.
  setModal(false);
  auto* content = new QWidget;
  content->setMaximumWidth(480);
  description_ = new QLabel(content);
  description_->setObjectName(QStringLiteral("escalation-description"));
  description_->setTextFormat(Qt::PlainText);
  description_->setWordWrap(true);
  subjectLabel_ = new QLabel(content);
  subjectLabel_->setTextFormat(Qt::PlainText);
  subject_ = new QLineEdit(content);
  subject_->setObjectName(QStringLiteral("escalation-subject"));
  subject_->installEventFilter(this);
  subjectLabel_->setBuddy(subject_);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  contentLayout->addWidget(description_);
  contentLayout->addSpacing(16);
  contentLayout->addWidget(subjectLabel_);
  contentLayout->addSpacing(4);
  contentLayout->addWidget(subject_);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);

  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("escalation-cancel"));
  cancel_->setFlat(true);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  confirm_ = new QPushButton(this);
  confirm_->setObjectName(QStringLiteral("escalation-confirm"));
  confirm_->setDefault(false);
  // Push buttons in a QDialog are auto-default unless told otherwise; with this off, Enter reaches
  // escalate() through the field's filter alone.
  confirm_->setAutoDefault(false);
  confirm_->setStyleSheet(QStringLiteral("QPushButton#escalation-confirm { background: %1; color: white; border: none;"
                                         " border-radius: 8px; padding: 8px 16px; min-width: 96px; }"
                                         "QPushButton#escalation-confirm:disabled { background: %2; }")
                              .arg(kEscalationAmber.name(), kEscalationAmber.lighter(140).name()));
  connect(confirm_, &QPushButton::clicked, this, [this] { core::runDetached(escalate(), QStringLiteral("[Assistant]")); });
  // A child of the button, drawn over it. The style's min-width of 96 pixels keeps the button from
  // collapsing when its text is emptied for the ring.
  busy_ = new controls::ProgressRing(controls::ProgressRing::Look{.extent = 20}, confirm_);
  busy_->setObjectName(QStringLiteral("escalation-busy"));
  busy_->setFixedSize(20, 20);
  busy_->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(16);
  layout->addWidget(scroll, 1);
  layout->addLayout(buttons);
  retranslate();
  subject_->setFocus();
}

EscalationDialog::~EscalationDialog() = default;

void EscalationDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void EscalationDialog::retranslate() {
  setWindowTitle(L::assistantEscalateTitle());
  description_->setText(L::assistantEscalateDescription());
  subjectLabel_->setText(L::assistantEscalateSubject());
  subject_->setPlaceholderText(L::assistantEscalateSubjectHint());
  subject_->setAccessibleName(L::assistantEscalateSubject());
  cancel_->setText(L::commonCancel());
  // A language change during a request must not bring the text back under the ring. The accessible
  // name below stays set, so a screen reader still has a name for the button.
  confirm_->setText(isEscalating_ ? QString() : L::assistantEscalateConfirm());
  confirm_->setAccessibleName(L::assistantEscalateConfirm());
}

void EscalationDialog::setEscalating(bool escalating) {
  isEscalating_ = escalating;
  cancel_->setEnabled(!escalating);
  confirm_->setEnabled(!escalating);
  confirm_->setText(escalating ? QString() : L::assistantEscalateConfirm());
  // The ring is in no layout, so it is centred by hand from the button's present size: in a button
  // of 120 by 36 the ring of 20 goes to 50, 8.
  busy_->move((confirm_->width() - busy_->width()) / 2, (confirm_->height() - busy_->height()) / 2);
  busy_->setVisible(escalating);
}

// Sends the request, registers the ticket, tells the owner and closes, in that order. A call
// during a running request returns at once, and a subject of blanks only gives a warning and sends
// nothing.
QCoro::Task<void> EscalationDialog::escalate() {
  if (isEscalating_) co_return;
  const QString subject = subject_->text().trimmed();
  if (subject.isEmpty()) {
    controls::AppSnackBar::warning(this, l10n::LiveText([] { return L::assistantEscalateSubjectRequired(); }));
    co_return;
  }
  // Set before the first co_await, so a second click or key press that arrives during the wait
  // meets the check at the top.
  setEscalating(true);
  QPointer<EscalationDialog> self(this);
  // Copied into the coroutine's frame, because the members may be destroyed during a wait; the
  // shared pointers also keep both services alive until the coroutine ends.
  const std::shared_ptr<backend::BackendService> backend = deps_.backend;
  const std::shared_ptr<preferences::PreferenceStore> preferences = deps_.preferences;
  // The callback outlives the dialog: a click outside closes it while the request runs.
  const Escalated onEscalated = onEscalated_;
  core::Result<backend::EscalationResponse> answer = co_await backend->escalateSession(sessionId_, subject);
  if (answer.isSuccess()) {
    const std::optional<QString> ticketId = std::move(answer).dataOrThrow().ticketId;
    // The new ticket is watched for the team's reply like one the user opened.
    if (ticketId && preferences) co_await support::TicketPollService::watchThread(preferences, *ticketId, QString());
    // Called before the dialog is looked at, so the owner hears of the ticket even when the dialog
    // is gone. The id is empty if the answer carried none.
    if (onEscalated) onEscalated(ticketId);
    // Tested only after the callback, since the dialog may have been destroyed during the waits or
    // by the callback itself.
    if (self) {
      setEscalating(false);
      Q_EMIT escalateFinished(true);
      accept();
    }
    co_return;
  }
  // Without the dialog there is no place left to show the error, so the failure ends silently
  // here.
  if (!self) co_return;
  controls::AppSnackBar::error(this, l10n::LiveText([] { return L::assistantLoadError(); }));
  setEscalating(false);
  Q_EMIT escalateFinished(false);
}

void EscalationDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can come repeatedly; Qt moves a filter that is installed again instead of adding a
  // second one, so a single removal in hideEvent() is enough.
  qApp->installEventFilter(this);
}

void EscalationDialog::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QDialog::hideEvent(event);
}

bool EscalationDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    // The press that closes the dialog goes no further; popups of the dialog's own fields count
    // as inside.
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* window = widget->window();
    if (window != this && !isAncestorOf(window) && !(window->windowFlags() & Qt::Popup)) {
      reject();
      return true;
    }
  }
  if (watched == subject_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Return is the main key, Enter the one on the keypad. The event is consumed even while a
    // request runs, otherwise QDialog would press its default button with it. While the dialog is
    // shown the application filter sees the key first and stops it, so the filter on the field
    // does not start a second request.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (!isEscalating_) core::runDetached(escalate(), QStringLiteral("[Assistant]"));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace app::assistant
