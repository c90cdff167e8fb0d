/*
 * Lets the user write to the team: a text field with chips for the kind, a failed download's card,
 * the log and the title, plus sending and deleting the conversation. The panel notifier holds the
 * kind, the card and the "different" mark, while the widget holds the log and title choices, the
 * dismissed row and the progress and error flags. Handlers change one of these, and refresh() then
 * redraws everything from them. send() and confirmDelete() are coroutines that can outlive the
 * widget, so after a wait they reach it only through a QPointer.
 */
#include "features/messages/ui/messages_composer.h"

#include "core/backend/analytics_service.h"
#include "core/backend/backend_service.h"
#include "core/constants/app_constants.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/reporting/scrubber.h"
#include "core/support/support_local_store.h"
#include "core/utils/detached_task.h"
#include "features/messages/domain/messages_state.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/chip.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QSysInfo>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::messages {

namespace {

using L = l10n::AppLocalizations;
using namespace std::chrono_literals;

// The order matters: the constructor creates one starter button per entry, and retranslate() pairs
// buttons and kinds by index.
const QStringList& composerKinds() {
  static const QStringList kinds{QStringLiteral("problem"), QStringLiteral("idea"), QStringLiteral("hard"), QStringLiteral("think"),
                                 QStringLiteral("money")};
  return kinds;
}

QString composerSiteLabel(const MessagesComposerDependencies& deps, const QString& site) {
  return deps.siteLabel ? deps.siteLabel(site) : site;
}

// Flat buttons get the "text" kind for styling; the others get none, and Send sets its own. The
// object name is also what style sheet selectors such as QPushButton#messages_delete match.
QPushButton* composerButton(QWidget* parent, const QString& name, bool flat = true) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setFlat(flat);
  if (flat) button->setProperty("kind", QStringLiteral("text"));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

controls::Chip* composerFilterChip(QWidget* parent, const QString& name) {
  auto* chip = new controls::Chip(QString(), parent);
  chip->setObjectName(name);
  chip->setCheckable(true);
  return chip;
}

// Digits below a millisecond are dropped: 1,234,567 microseconds becomes 1,234 ms.
QDateTime composerMoment(support::SupportTime at) {
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(), Qt::UTC);
}

}  // namespace

// An unknown or empty kind gets the label for "problem".
QString starterLabel(const QString& kind) {
  if (kind == QLatin1String("idea")) return L::messagesStarterIdea();
  if (kind == QLatin1String("hard")) return L::messagesStarterHard();
  if (kind == QLatin1String("think")) return L::messagesStarterThink();
  if (kind == QLatin1String("money")) return L::messagesStarterMoney();
  return L::messagesStarterProblem();
}

// Picks the latest failure of the last 24 hours, leaving out the one row the user dismissed. With
// failures 25, 3 and 1 hours ago it returns the one from 1 hour ago, or the one from 3 hours ago
// if that was dismissed. A row exactly 24 hours old still counts, and of two rows with the same
// time the first in the list wins.
std::optional<AttachableRow> attachableFailure(const QList<AttachableRow>& rows, const std::optional<QString>& dismissedRowId,
                                               support::SupportTime now) {
  const support::SupportTime earliest = now - std::chrono::microseconds(86400000000LL);
  std::optional<AttachableRow> best;
  for (const AttachableRow& row : rows) {
    if (dismissedRowId && row.id == *dismissedRowId) continue;
    if (row.failedAt < earliest) continue;
    if (!best || row.failedAt > best->failedAt) best = row;
  }
  return best;
}

// Records how a send ended without any of the message's text; the time zone goes in only as the
// length of its name. An error other than a NetworkException is reported with status 0 and the
// code "not_network".
void trackSendResult(backend::AnalyticsService* analytics, const std::shared_ptr<const core::Exception>& error, bool hasCard,
                     bool hasLog, const std::optional<QString>& kind, int timeZoneNameLength) {
  if (!analytics) return;
  backend::AnalyticsProperties properties;
  properties.emplace_back(QStringLiteral("outcome"), error ? QStringLiteral("failed") : QStringLiteral("ok"));
  if (error) {
    const auto* network = dynamic_cast<const core::NetworkException*>(error.get());
    properties.emplace_back(QStringLiteral("status"), network ? network->statusCode().value_or(0) : 0);
    QString code = QStringLiteral("not_network");
    if (network) {
      const QString* data = network->data().asString();
      // The code is passed on only when the error data is a string of at most 40 UTF-16 units;
      // otherwise it is left empty, so a long server text does not end up in the event.
      code = data && data->size() <= 40 ? *data : QString();
    }
    properties.emplace_back(QStringLiteral("code"), code);
  }
  properties.emplace_back(QStringLiteral("kind"), kind.value_or(QString()));
  properties.emplace_back(QStringLiteral("has_card"), hasCard);
  properties.emplace_back(QStringLiteral("has_log"), hasLog);
  properties.emplace_back(QStringLiteral("tz_len"), timeZoneNameLength);
  // Nothing may escape from here: send() calls this before it resets sending_, so an exception
  // would end the coroutine with the progress ring still showing.
  try {
    analytics->trackIn(backend::TelemetryCategory::diagnostics, QStringLiteral("messages_send_result"), properties);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Messages] The send result could not be recorded"));
  }
}

// Sums up the failures with the same site and error code as the given row. If it failed at 10:00
// and two others at 9:00 and 11:00, the card says 3 failures, first at 9:00 and last at 11:00.
// Without facts, the phase, engine version and proxy fields are not set. The video title is not
// set here either; send() adds it when the user asks for it.
backend::DeviceCardDto deviceCardOf(const AttachableRow& row, const std::optional<support::FailureFacts>& facts,
                                    const QList<AttachableRow>& rows) {
  backend::DeviceCardDto card;
  card.site = row.site;
  card.errorCode = row.code;
  support::SupportTime first = row.failedAt;
  support::SupportTime last = row.failedAt;
  qint64 count = 0;
  bool listed = false;
  for (const AttachableRow& other : rows) {
    if (other.site != row.site || other.code != row.code) continue;
    ++count;
    listed = listed || other.id == row.id;
    first = std::min(first, other.failedAt);
    last = std::max(last, other.failedAt);
  }
  // The given row may be absent from the list, for example after it was removed. It still counts
  // as one failure, and its time is already in the range because first and last start from it.
  if (!listed) ++count;
  card.failedCount = count;
  card.firstFailedAt = composerMoment(first);
  card.lastFailedAt = composerMoment(last);
  card.appVersion = core::AppConstants::appVersion();
  if (const QString os = QSysInfo::prettyProductName(); !os.isEmpty()) card.os = os;
  if (facts) {
    card.phase = facts->phase;
    card.engineVersion = facts->engine;
    card.proxyInUse = facts->proxy;
  }
  return card;
}

// Creates every child widget first, connects the notifiers next and sets the texts last. Handlers
// may name members created further down, such as input_ in the secret button's handler, because
// they run only on a later click or change.
MessagesComposer::MessagesComposer(MessagesComposerDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("messages_composer"));
  if (deps_.failedRows) rows_ = deps_.failedRows();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 10);
  layout->setSpacing(6);

  auto* chips = new QWidget(this);
  auto* chipsLayout = new core::FlowLayout(chips, 6, 6);
  chipsLayout->setStartAligned(true);
  chipsLayout->setContentsMargins(0, 0, 0, 0);
  kindChip_ = composerButton(chips, QStringLiteral("messages_kind_chip"), false);
  connect(kindChip_, &QPushButton::clicked, this, [this] { deps_.panel->setKind(std::nullopt); });
  cardChip_ = composerButton(chips, QStringLiteral("messages_card_chip"), false);
  connect(cardChip_, &QPushButton::clicked, this, [this] {
    // The row id is remembered before the card goes, while the state still holds it. A refresh
    // caused by the removal then already leaves this row out of the offer.
    dismissedRowId_ = deps_.panel->state().cardRowId;
    deps_.panel->removeCard();
  });
  attachChip_ = composerButton(chips, QStringLiteral("messages_attach_failed"), false);
  connect(attachChip_, &QPushButton::clicked, this, [this] {
    // The offer is worked out again on the click, since the row may have passed the 24 hour limit
    // after the last refresh.
    const std::optional<AttachableRow> row = offered();
    if (!row) return;
    std::optional<support::FailureFacts> facts;
    if (deps_.local) {
      for (const support::FailureFacts& one : deps_.local->state().facts) {
        if (one.id == row->id) facts = one;
      }
    }
    // When openTalkToPerson is set, it takes over the row and its facts; the card is put into the
    // panel directly only without it.
    if (deps_.openTalkToPerson) deps_.openTalkToPerson(*row, facts);
    else deps_.panel->openWithCard(deviceCardOf(*row, facts, rows_), row->id);
  });
  logChip_ = composerFilterChip(chips, QStringLiteral("messages_chip_log"));
  connect(logChip_, &QPushButton::toggled, this, [this](bool on) {
    attachLog_ = on;
    refresh();
  });
  titleChip_ = composerFilterChip(chips, QStringLiteral("messages_chip_title"));
  connect(titleChip_, &QPushButton::toggled, this, [this](bool on) {
    attachTitle_ = on;
    refresh();
  });
  differentChip_ = composerFilterChip(chips, QStringLiteral("messages_chip_different"));
  connect(differentChip_, &QPushButton::toggled, this, [this](bool on) { deps_.panel->setMineDifferent(on); });
  for (QWidget* chip : {static_cast<QWidget*>(kindChip_), static_cast<QWidget*>(cardChip_), static_cast<QWidget*>(attachChip_),
                        static_cast<QWidget*>(logChip_), static_cast<QWidget*>(titleChip_), static_cast<QWidget*>(differentChip_)})
    chipsLayout->addWidget(chip);
  layout->addWidget(chips);

  starters_ = new QWidget(this);
  starters_->setObjectName(QStringLiteral("messages_starters"));
  auto* startersLayout = new core::FlowLayout(starters_, 6, 6);
  startersLayout->setStartAligned(true);
  startersLayout->setContentsMargins(0, 0, 0, 0);
  for (const QString& kind : composerKinds()) {
    QPushButton* starter = composerButton(starters_, QStringLiteral("messages_starter_") + kind, false);
    connect(starter, &QPushButton::clicked, this, [this, kind] { deps_.panel->setKind(kind); });
    startersLayout->addWidget(starter);
    starterButtons_.append(starter);
  }
  layout->addWidget(starters_);

  secretWarning_ = new QWidget(this);
  secretWarning_->setObjectName(QStringLiteral("messages_secret_warning"));
  secretWarning_->setAttribute(Qt::WA_StyledBackground);
  auto* secretLayout = new QVBoxLayout(secretWarning_);
  secretLayout->setContentsMargins(8, 6, 8, 6);
  secretText_ = new QLabel(secretWarning_);
  secretText_->setTextFormat(Qt::PlainText);
  secretText_->setWordWrap(true);
  secretRemove_ = composerButton(secretWarning_, QStringLiteral("messages_secret_remove"));
  connect(secretRemove_, &QPushButton::clicked, this,
          [this] { input_->setPlainText(reporting::removePastedSecrets(input_->toPlainText())); });
  secretLayout->addWidget(secretText_);
  secretLayout->addWidget(secretRemove_, 0, Qt::AlignLeading);
  layout->addWidget(secretWarning_);

  input_ = new QPlainTextEdit(this);
  input_->setObjectName(QStringLiteral("messages_input"));
  // Tab moves on to the next control instead of typing a tab, so the composer can be used from the
  // keyboard.
  input_->setTabChangesFocus(true);
  const int line = input_->fontMetrics().lineSpacing();
  const int frame = 2 * (input_->frameWidth() + int(input_->document()->documentMargin())) + 4;
  input_->setFixedHeight(2 * line + frame);
  connect(input_, &QPlainTextEdit::textChanged, this, [this, line, frame] {
    // For a QPlainTextEdit the document height is a number of lines, not pixels. The field grows
    // from 2 to 6 lines and scrolls after that: with a line of 16 and a frame of 14 pixels it is
    // 46 high at two lines, and 110 at six or more.
    const int lines = std::clamp(int(input_->document()->size().height()), 2, 6);
    input_->setFixedHeight(lines * line + frame);
    refresh();
  });
  layout->addWidget(input_);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("messages_error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  layout->addWidget(error_);

  auto* actions = new QHBoxLayout;
  whatIsSent_ = composerButton(this, QStringLiteral("messages_what_is_sent"));
  connect(whatIsSent_, &QPushButton::clicked, this, [this] {
    whatIsSentOpen_ = !whatIsSentOpen_;
    refresh();
  });
  actions->addWidget(whatIsSent_);
  actions->addStretch();
  sendProgress_ = new controls::ProgressRing(controls::ProgressRing::Look{18, 2.0}, this);
  actions->addWidget(sendProgress_);
  send_ = composerButton(this, QStringLiteral("messages_send"), false);
  send_->setDefault(true);
  send_->setProperty("kind", QStringLiteral("filled"));
  connect(send_, &QPushButton::clicked, this, [this] {
    // send() does not check for a send already running. It relies on this test and on refresh(),
    // which disables the button as soon as sending_ is set.
    if (!send_->isEnabled()) return;
    core::runDetached(send(), QStringLiteral("[Messages]"));
  });
  actions->addWidget(send_);
  layout->addLayout(actions);

  whatIsSentList_ = new QLabel(this);
  whatIsSentList_->setObjectName(QStringLiteral("messages_what_is_sent_list"));
  whatIsSentList_->setTextFormat(Qt::PlainText);
  whatIsSentList_->setWordWrap(true);
  layout->addWidget(whatIsSentList_);

  delete_ = composerButton(this, QStringLiteral("messages_delete"));
  connect(delete_, &QPushButton::clicked, this, [this] { core::runDetached(confirmDelete(), QStringLiteral("[Messages]")); });
  layout->addWidget(delete_, 0, Qt::AlignLeading);

  if (deps_.panel) connect(deps_.panel, &MessagesPanelNotifier::changed, this, &MessagesComposer::refresh);
  if (deps_.conversation) connect(deps_.conversation, &ConversationNotifier::changed, this, &MessagesComposer::refresh);
  if (deps_.local) connect(deps_.local, &support::SupportLocalNotifier::stateChanged, this, &MessagesComposer::refresh);
  if (deps_.hasConversation) connect(deps_.hasConversation, &HasAnyConversationProvider::changed, this, &MessagesComposer::refresh);
  // Must stay last: it ends in refresh(), which touches nearly every widget created above.
  retranslate();
}

MessagesComposer::~MessagesComposer() = default;

// rows_ is a copy that only this method renews after construction, so the owner has to call it
// when the failed downloads change. Without a failedRows callback the list is empty.
void MessagesComposer::failedRowsChanged() {
  QList<AttachableRow> rows = deps_.failedRows ? deps_.failedRows() : QList<AttachableRow>{};
  // Only a row added, removed or failing at another time changes what is offered.
  if (rows == rows_) return;
  rows_ = std::move(rows);
  refresh();
}

void MessagesComposer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Sets only the texts that do not depend on state. Those of the kind, card and attach chips, the
// error and the list of what is sent are set in refresh(), which therefore has to follow.
void MessagesComposer::retranslate() {
  logChip_->setText(L::messagesChipLog());
  titleChip_->setText(L::messagesChipTitle());
  differentChip_->setText(L::messagesChipDifferent());
  for (int i = 0; i < starterButtons_.size(); ++i) starterButtons_[i]->setText(starterLabel(composerKinds()[i]));
  secretText_->setText(L::messagesSecretWarning());
  secretRemove_->setText(L::messagesSecretRemove());
  input_->setPlaceholderText(L::messagesHint());
  send_->setText(L::messagesSend());
  delete_->setText(L::messagesDelete());
  refresh();
}

// Uses the clock from the dependencies when there is one, so the 24 hour limit can be checked
// against a chosen time.
std::optional<AttachableRow> MessagesComposer::offered() const {
  const QDateTime now = (deps_.clock ? deps_.clock() : QDateTime::currentDateTime()).toUTC();
  return attachableFailure(rows_, dismissedRowId_, support::SupportTime(std::chrono::milliseconds(now.toMSecsSinceEpoch())));
}

// Brings the whole view in line with the panel, the conversation and the widget's own flags. It
// runs on each text change and on notifier changes, so it must give the same result when repeated
// and must not change the state it reads.
void MessagesComposer::refresh() {
  const MessagesPanelState state = deps_.panel ? deps_.panel->state() : MessagesPanelState{};
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool hasCard = state.card.has_value();

  kindChip_->setVisible(state.kind.has_value());
  if (state.kind) kindChip_->setText(starterLabel(*state.kind) + QStringLiteral("  ✕"));
  cardChip_->setVisible(hasCard);
  if (hasCard) cardChip_->setText(QStringLiteral("⚠ ") + L::messagesChipCard(composerSiteLabel(deps_, state.card->site)) + QStringLiteral("  ✕"));
  std::optional<AttachableRow> offer;
  // A failed download is offered only while no card is attached and the kind is unset, empty or
  // "problem"; with "idea" or "money" the chip stays hidden.
  if (!hasCard && (!state.kind || state.kind->isEmpty() || *state.kind == QLatin1String("problem"))) offer = offered();
  attachChip_->setVisible(offer.has_value());
  if (offer) attachChip_->setText(QStringLiteral("+ ") + L::messagesChipCard(composerSiteLabel(deps_, offer->site)));
  {
    // Signals are blocked while the chip is set from state. Otherwise toggled would run the
    // handler, which calls refresh() again from inside refresh(). The same holds for the two chips
    // below, where the last one would also write back to the panel.
    const QSignalBlocker block(logChip_);
    logChip_->setChecked(attachLog_);
  }
  titleChip_->setVisible(hasCard);
  {
    const QSignalBlocker block(titleChip_);
    titleChip_->setChecked(attachTitle_);
  }
  differentChip_->setVisible(hasCard);
  {
    const QSignalBlocker block(differentChip_);
    differentChip_->setChecked(state.mineDifferent);
  }

  const ConversationValue empty;
  const ConversationValue& conversation = deps_.conversation ? deps_.conversation->state() : empty;
  // Starters are for a first message: no kind chosen, no threads and no load error. An empty kind
  // counts as chosen here, unlike in the test for the attach chip.
  starters_->setVisible(!state.kind && !conversation.isError() && !conversation.hasThreads());

  const QString text = input_->toPlainText();
  // The warning only informs and offers the removal button; it has no part in enabling Send below.
  secretWarning_->setVisible(reporting::containsPastedSecret(text));
  secretWarning_->setStyleSheet(QStringLiteral("QWidget#messages_secret_warning { background: %1; border: 1px solid %2; border-radius: 6px; }")
                                    .arg(QColor::fromRgba(roles.surface2).name(), QColor::fromRgba(roles.warning).name()));

  error_->setVisible(sendFailed_ || deleteFailed_);
  // If both flags are set, the text about the failed delete is shown.
  error_->setText(deleteFailed_ ? L::messagesDeleteFailed() : L::messagesSendFailed());
  QPalette errorPalette = error_->palette();
  errorPalette.setColor(QPalette::WindowText, QColor::fromRgba(roles.error));
  error_->setPalette(errorPalette);

  whatIsSent_->setText((whatIsSentOpen_ ? QStringLiteral("▴ ") : QStringLiteral("👁 ")) + L::messagesWhatIsSent());
  send_->setVisible(!sending_);
  sendProgress_->setVisible(sending_);
  // A card is enough to send without words. Spaces alone are not, because the text is trimmed both
  // here and in send().
  send_->setEnabled(!sending_ && (!text.trimmed().isEmpty() || hasCard));

  // This list tells the user what leaves the device, so it has to follow what send() puts into the
  // message: anything added there needs a line here too.
  QStringList sent{L::messagesSentWords()};
  if (hasCard && !state.card->site.isEmpty()) sent.append(L::messagesSentCard());
  if (hasCard && attachTitle_) sent.append(L::messagesSentTitle());
  if (attachLog_) sent.append(L::messagesSentLog());
  sent.append(L::messagesSentTo());
  for (QString& line : sent) line.prepend(QStringLiteral("• "));
  whatIsSentList_->setText(sent.join(QLatin1Char('\n')));
  whatIsSentList_->setVisible(whatIsSentOpen_);

  delete_->setVisible(deps_.hasConversation && deps_.hasConversation->state());
  delete_->setStyleSheet(QStringLiteral("QPushButton#messages_delete { color: %1; }").arg(QColor::fromRgba(roles.textMuted).name()));
}

// Sends the text with the chosen extras, then updates the stored state and the view. A QCoro task
// starts at once, so the part up to the first co_await runs inside the click, and the panel state,
// text and choices are all read there. Later changes in the panel do not alter the message being
// sent.
QCoro::Task<void> MessagesComposer::send() {
  QPointer<MessagesComposer> self(this);
  // What the send needs outlives the view: the panel may close while it runs.
  const MessagesComposerDependencies deps = deps_;
  const MessagesPanelState state = deps.panel->state();
  const QString locale = l10n::activeLocaleTag();
  const QString text = input_->toPlainText().trimmed();
  sending_ = true;
  sendFailed_ = false;
  deleteFailed_ = false;
  refresh();
  const QDateTime now = deps.clock ? deps.clock() : QDateTime::currentDateTime();

  std::optional<backend::DeviceCardDto> card = state.card;
  // The title goes in only when its chip is on and the card came from a known row. An id that is
  // not a number, or a missing downloadTitle callback, leaves the title unset. The change is made
  // on a copy, so the panel's card keeps its state.
  if (card && attachTitle_ && state.cardRowId) {
    bool ok = false;
    const qint64 id = state.cardRowId->toLongLong(&ok);
    card->videoTitle = ok && deps.downloadTitle ? deps.downloadTitle(id) : std::nullopt;
  }
  const bool hasLog = attachLog_;
  std::optional<QString> log;
  // With the chip on but no log source, an empty text is sent; an unset log means the user did not
  // ask for one.
  if (hasLog) log = deps.recentLog ? co_await deps.recentLog() : QString();

  const QString timeZoneName = backend::sendableTimeZoneName(now);
  backend::ConversationMessage message;
  message.card = card;
  message.diagnosticLog = log;
  message.kind = state.kind;
  message.mineSeemsDifferent = state.mineDifferent;
  message.text = text;
  message.timeZoneName = timeZoneName;
  // Whole minutes, truncated toward zero.
  message.timeZoneOffsetMinutes = now.offsetFromUtc() / 60;
  message.uiLocale = locale;
  const core::Result<backend::ConversationThreadDto> answer = co_await deps.backend->sendConversationMessage(std::move(message));
  // message has been moved from by now, so the facts for the event come from the locals.
  trackSendResult(deps.analytics.get(), answer.exceptionOrNull(), card.has_value(), hasLog, state.kind, int(timeZoneName.size()));

  // These steps use deps rather than self, so a message that arrived is still recorded and its
  // thread watched when the composer was closed during the send.
  if (answer.isSuccess()) {
    const backend::ConversationThreadDto thread = answer.dataOrThrow();
    if (deps.local) (void)co_await deps.local->markHasConversation();
    co_await support::TicketPollService::watchThread(deps.preferences, thread.id, backend::latestSupportMessageId(thread));
    if (state.mineDifferent && state.cardRowId && deps.local) (void)co_await deps.local->markMineDifferent(*state.cardRowId);
    if (deps.conversation) deps.conversation->replaceThread(thread);
    if (deps.panel) deps.panel->sent();
  }
  // From here on only the view is updated, so there is nothing left to do once the widget is gone.
  if (!self) co_return;
  self->sending_ = false;
  if (answer.isFailure()) {
    // After a failure the text and the chosen extras stay in place, so the user can press Send
    // again.
    self->sendFailed_ = true;
  } else {
    if (self->deps_.invalidateIdeas) self->deps_.invalidateIdeas();
    self->attachLog_ = false;
    self->attachTitle_ = false;
    self->input_->clear();
  }
  self->refresh();
}

// Asks first, then deletes the conversation on the backend, and clears the local traces only after
// that succeeded. A failure leaves them as they are and shows the error.
QCoro::Task<void> MessagesComposer::confirmDelete() {
  QPointer<MessagesComposer> self(this);
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, L::messagesDelete(), L::messagesDeleteConfirm(), QMessageBox::NoButton,
                                              window());
  box->setObjectName(QStringLiteral("messages_delete_confirm"));
  box->setTextFormat(Qt::PlainText);
  QPushButton* cancel = box->addButton(L::commonCancel(), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("messages_delete_cancel"));
  QPushButton* yes = box->addButton(L::commonDelete(), QMessageBox::AcceptRole);
  yes->setObjectName(QStringLiteral("messages_delete_yes"));
  // Cancel is both the default and the escape button, so neither Enter right after opening nor
  // Escape deletes anything.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // open() returns at once, and the coroutine waits for finished without blocking the event loop.
  // The box belongs to the window and can be destroyed with it during the wait, so it is held in a
  // QPointer and a lost box counts as not confirmed.
  box->open();
  co_await qCoro(box.data(), &QDialog::finished);
  const bool confirmed = box && box->clickedButton() == yes;
  if (box) box->deleteLater();
  if (!confirmed || !self) co_return;

  const MessagesComposerDependencies deps = self->deps_;
  const core::Result<void> deleted = co_await deps.backend->deleteConversation();
  if (!self) co_return;
  if (deleted.isFailure()) {
    // Clears an older send error, so that the label stands for the latest action.
    self->sendFailed_ = false;
    self->deleteFailed_ = true;
    self->refresh();
    co_return;
  }
  self->deleteFailed_ = false;
  self->refresh();
  if (deps.local) (void)co_await deps.local->clearConversation();
  if (deps.conversation) deps.conversation->clear();
  // The widget may have been destroyed while the local state was being cleared, so self is tested
  // again before its callback is used.
  if (self && self->deps_.invalidateIdeas) self->deps_.invalidateIdeas();
}

}  // namespace app::messages
