/*
 * Builds the new-ticket form and sends it as one coroutine. The button and the shortcuts go
 * through startSubmit to submit, which checks the fields, reads the log if it is wanted, creates
 * the ticket, registers it for replies and closes the dialog. Three flags hold the state:
 * submitting_ blocks a second run, validated_ lets the field errors appear and sendFailed_ shows
 * the failure line. refreshState turns them into visible widgets, so it has to run after a flag
 * changes. The dialog can be destroyed while submit waits, which is why submit checks a guarded
 * pointer before it touches members again.
 */
#include "features/support/ui/create_ticket_dialog.h"

#include "core/backend/backend_service.h"
#include "core/l10n/language_change.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/support/domain/ticket_labels.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::support {
namespace {

using L = l10n::AppLocalizations;

// Plain text keeps markup in a text from being rendered, and wrapping lets long translations grow
// downwards within the dialog's limited width.
QLabel* formLabel(QWidget* parent, const char* name = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

// These strings are stored as item data and sent in the draft; the visible names come from
// ticketCategoryLabel. Changing one changes what the backend receives.
const QStringList& CreateTicketDialog::categories() {
  static const QStringList values = {QStringLiteral("general"), QStringLiteral("billing"), QStringLiteral("technical"),
                                     QStringLiteral("feature_request")};
  return values;
}

CreateTicketDialog::CreateTicketDialog(Dependencies deps, std::function<void()> onCreated, Prefill prefill, QWidget* parent)
    : QDialog(parent), deps_(std::move(deps)), onCreated_(std::move(onCreated)) {
  // Filled in before anything can submit, so submit may call recentLogs without testing it.
  if (!deps_.recentLogs) deps_.recentLogs = [] { return core::appLogger.getRecentLogs(); };
  if (prefill.category) category_ = *prefill.category;
  setObjectName(QStringLiteral("create-ticket-dialog"));
  setModal(true);
  setMinimumWidth(460);
  setMaximumWidth(520);

  title_ = formLabel(this, "create-ticket-title");
  QFont titleFont = title_->font();
  // A font set in pixels reports a point size of -1, so the title then scales the pixel size
  // instead: 13 px becomes 16.9, rounded to 17.
  if (titleFont.pointSizeF() > 0) {
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  } else {
    titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.3));
  }
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  subtitle_ = formLabel(this);
  subjectLabel_ = formLabel(this);
  subject_ = new QLineEdit(prefill.subject.value_or(QString()), this);
  subject_->setObjectName(QStringLiteral("create-ticket-subject"));
  subjectLabel_->setBuddy(subject_);
  subjectError_ = formLabel(this, "create-ticket-subject-error");
  categoryLabel_ = formLabel(this);
  categoryBox_ = new QComboBox(this);
  categoryBox_->setObjectName(QStringLiteral("create-ticket-category"));
  // Items start without text and retranslate fills it in by item data, so a language change never
  // alters the chosen value.
  for (const QString& value : categories()) categoryBox_->addItem(QString(), value);
  // A value from a caller outside the four is kept as given and shown by its own name.
  if (!categories().contains(category_)) categoryBox_->addItem(QString(), category_);
  // Set before the change handler is connected. findData finds an entry even for a foreign value,
  // because that value was added just above.
  categoryBox_->setCurrentIndex(categoryBox_->findData(category_));
  categoryLabel_->setBuddy(categoryBox_);
  messageLabel_ = formLabel(this);
  message_ = new QPlainTextEdit(prefill.message.value_or(QString()), this);
  message_->setObjectName(QStringLiteral("create-ticket-message"));
  // Tab moves on to the next field instead of typing a tab character.
  message_->setTabChangesFocus(true);
  const int line = message_->fontMetrics().lineSpacing();
  // Three to five lines of text plus 12 px: a line spacing of 17 gives 63 to 97 px.
  message_->setMinimumHeight(line * 3 + 12);
  message_->setMaximumHeight(line * 5 + 12);
  messageLabel_->setBuddy(message_);
  messageError_ = formLabel(this, "create-ticket-message-error");
  attachLogs_ = new QCheckBox(this);
  attachLogs_->setObjectName(QStringLiteral("create-ticket-attach-logs"));
  attachLogs_->setChecked(true);
  failure_ = formLabel(this, "create-ticket-failure");
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("create-ticket-cancel"));
  submitButton_ = new QPushButton(this);
  submitButton_->setObjectName(QStringLiteral("create-ticket-submit"));
  submitButton_->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addWidget(subtitle_);
  layout->addSpacing(8);
  layout->addWidget(subjectLabel_);
  layout->addWidget(subject_);
  layout->addWidget(subjectError_);
  layout->addWidget(categoryLabel_);
  layout->addWidget(categoryBox_);
  layout->addWidget(messageLabel_);
  layout->addWidget(message_);
  layout->addWidget(messageError_);
  layout->addWidget(attachLogs_);
  layout->addWidget(failure_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(submitButton_);
  layout->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(submitButton_, &QPushButton::clicked, this, &CreateTicketDialog::startSubmit);
  connect(categoryBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const QString value = categoryBox_->itemData(index).toString();
    // An index of -1 yields empty data, and an empty category falls back to general.
    category_ = value.isEmpty() ? QStringLiteral("general") : value;
  });
  // Qt reports the main Return key and the keypad Enter as different keys, so each needs its own
  // shortcut. Shortcuts work even while the submit button is disabled; the test in startSubmit
  // stops them then.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &CreateTicketDialog::startSubmit);
  }

  l10n::retranslateOn(this, [this] { retranslate(); });
  // No flag is set yet, so this first call hides the three error labels, which would otherwise
  // show in a fresh form.
  refreshState();
  (subject_->text().isEmpty() ? static_cast<QWidget*>(subject_) : message_)->setFocus();
}

CreateTicketDialog::~CreateTicketDialog() = default;

void CreateTicketDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The error texts take the theme's error colour again after a theme switch.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshState();
}

void CreateTicketDialog::retranslate() {
  setWindowTitle(L::supportNewTicket());
  title_->setText(L::supportNewTicket());
  subtitle_->setText(L::createTicketSubtitleDirectLine());
  subjectLabel_->setText(L::supportSubject());
  subject_->setAccessibleName(L::supportSubject());
  subjectError_->setText(L::supportSubjectRequired());
  categoryLabel_->setText(L::supportCategory());
  categoryBox_->setAccessibleName(L::supportCategory());
  for (int i = 0; i < categoryBox_->count(); ++i) categoryBox_->setItemText(i, ticketCategoryLabel(categoryBox_->itemData(i).toString()));
  messageLabel_->setText(L::supportMessage());
  message_->setAccessibleName(L::supportMessage());
  messageError_->setText(L::supportMessageRequired());
  attachLogs_->setText(L::bugReportAttachDiagnosticLogs());
  failure_->setText(L::supportTicketSendFailed());
  cancel_->setText(L::commonCancel());
  // Chosen by submitting_ here as in refreshState, so that a language change during sending keeps
  // the loading text.
  submitButton_->setText(submitting_ ? L::commonLoading() : L::supportSubmit());
}

// Derives the whole visible state from the flags and the current texts, so calling it repeatedly
// is harmless. A field of blanks counts as empty, as it does in submit, and no field error shows
// before the first attempt.
void CreateTicketDialog::refreshState() {
  const QString errorStyle = QStringLiteral("color: %1;").arg(QColor(theme::AppColors::roles().error).name());
  for (QLabel* label : {subjectError_, messageError_, failure_}) label->setStyleSheet(errorStyle);
  subjectError_->setVisible(validated_ && subject_->text().trimmed().isEmpty());
  messageError_->setVisible(validated_ && message_->toPlainText().trimmed().isEmpty());
  failure_->setVisible(sendFailed_);
  cancel_->setEnabled(!submitting_);
  submitButton_->setEnabled(!submitting_);
  submitButton_->setText(submitting_ ? L::commonLoading() : L::supportSubmit());
}

void CreateTicketDialog::startSubmit() {
  if (submitting_) return;
  core::runDetached(submit(), QStringLiteral("[Support]"));
}

// Repeats the test of startSubmit because callers can also await this method directly.
QCoro::Task<void> CreateTicketDialog::submit() {
  if (submitting_) co_return;
  validated_ = true;
  const QString subject = subject_->text().trimmed();
  const QString message = message_->toPlainText().trimmed();
  if (subject.isEmpty() || message.isEmpty()) {
    refreshState();
    (subject.isEmpty() ? static_cast<QWidget*>(subject_) : message_)->setFocus();
    co_return;
  }
  // Becomes null when the dialog is destroyed. It must be tested after each wait and after the
  // created callback, before any member is used.
  QPointer<CreateTicketDialog> self(this);
  // Set before the first wait, so that a second call arriving meanwhile returns at once.
  submitting_ = true;
  sendFailed_ = false;
  refreshState();

  backend::TicketDraft draft;
  draft.category = category_;
  draft.subject = subject;
  draft.message = message;
  if (attachLogs_->isChecked()) {
    const QString log = co_await deps_.recentLogs();
    // A dialog destroyed while the log was being read sends no ticket.
    if (!self) co_return;
    if (!log.isEmpty()) draft.diagnosticLog = log;
  }
  // Local copies keep both services alive in the coroutine even if the dialog and its deps_ are
  // gone.
  const std::shared_ptr<backend::BackendService> backend = deps_.backend;
  const std::shared_ptr<preferences::PreferenceStore> preferences = deps_.preferences;
  const core::Result<backend::TicketResponse> created = co_await backend->createTicket(std::move(draft));
  // Runs before the dialog is tested, so a ticket that was created is watched for replies even
  // when its dialog no longer exists.
  if (created.isSuccess()) co_await TicketPollService::watchThread(preferences, created.dataOrThrow().id);
  if (!self) co_return;
  submitting_ = false;
  if (created.isFailure()) {
    core::appLogger.error(QStringLiteral("Create ticket submit failed"), created.exceptionOrNull());
    // The dialog stays open with the texts untouched, so the user can send again; the next attempt
    // clears this flag.
    sendFailed_ = true;
    refreshState();
    if (deps_.notify) deps_.notify(L::supportTicketSendFailed());
    co_return;
  }
  if (onCreated_) onCreated_();
  // The callback may have destroyed the dialog, so it is tested once more before closing.
  if (!self) co_return;
  refreshState();
  accept();
}

}  // namespace app::support
