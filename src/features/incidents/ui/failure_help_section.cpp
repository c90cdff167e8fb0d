/*
 * Shows under a failed download what is known about the failure and what the user can do next. The
 * section puts the local support state, the incident feed and the row callbacks through the
 * incident rules, and builds its whole column anew whenever either notifier announces a change.
 * Its buttons do not edit the column: they write to the support notifier or call a service. A
 * matching incident gets its own note, which, once on screen, stores in the background that its
 * revision was seen. Those background tasks may outlive the widgets, so they work on copies and
 * weak pointers.
 */
#include "features/incidents/ui/failure_help_section.h"

#include "core/l10n/app_localizations_base.h"
#include "core/l10n/bidi.h"
#include "core/support/support_local_store.h"
#include "core/utils/detached_task.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/domain/incident_texts.h"
#include "features/incidents/domain/talk_to_person.h"
#include "widgets/controls/app_glyphs.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::incidents {

namespace {

constexpr char kHelpTag[] = "[Incidents]";

// The system clock may tick finer than a microsecond, and the explicit cast drops the rest:
// 1.2345678 s becomes 1234567 microseconds.
IncidentTime helpSystemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// The revisions whose seen record is being written, by "<id>:<rev>", shared by every note.
QSet<QString>& seenInFlight() {
  static QSet<QString> inFlight;
  return inFlight;
}

// Empties the column, including rows nested one level deep. Widgets go through `deleteLater`
// because a rebuild may be running inside a click on one of these very buttons; until the event
// loop gets to them they are still children of the parent, only no longer laid out.
void clearColumn(QVBoxLayout* column) {
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    if (QLayout* layout = item->layout()) {
      while (QLayoutItem* inner = layout->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater();
        delete inner;
      }
    }
    delete item;
  }
}

// `strong` changes the weight only, `muted` and `accent` the colour only, and `plain` keeps the
// inherited look.
enum class HelpTone { plain, muted, strong, accent };

QLabel* helpLabel(const QString& text, HelpTone tone, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Backend words are shown as they are, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Lines of Latin words only (a version, a site) keep to the reading edge right to left too.
  label->setAlignment((label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
                      Qt::AlignVCenter);
  QFont font = label->font();
  if (tone == HelpTone::strong) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  QPalette palette = label->palette();
  if (tone == HelpTone::muted) palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  if (tone == HelpTone::accent) palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
  label->setPalette(palette);
  return label;
}

// The width is 16 for a drawn glyph and for a fallback character alike, so the texts beside
// different marks start at the same place.
QLabel* helpMark(controls::AppGlyph glyph, const QString& fallback, const QColor& colour, QWidget* parent) {
  auto* mark = new QLabel(parent);
  if (glyph != controls::AppGlyph::none) {
    mark->setPixmap(controls::glyphPixmap(glyph, colour, 14, parent->devicePixelRatioF()));
  } else {
    mark->setText(fallback);
    QPalette palette = mark->palette();
    palette.setColor(QPalette::WindowText, colour);
    mark->setPalette(palette);
  }
  mark->setFixedWidth(16);
  mark->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  return mark;
}

// The row has no parent yet: the caller must add it to a layout, which then owns it. The two
// labels stay children of the widget they were made with.
QHBoxLayout* markedRow(QLabel* mark, QLabel* text) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(mark, 0, Qt::AlignTop);
  row->addWidget(text, 1);
  return row;
}

QPushButton* linkButton(controls::AppGlyph glyph, const QString& label, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(QIcon(controls::glyphPixmap(glyph, parent->palette().color(QPalette::Highlight), 16, parent->devicePixelRatioF())));
  button->setAccessibleName(label);
  return button;
}

QString helpText(const char* key, l10n::NamedArgs named = {}) { return l10n::translate(QString::fromLatin1(key), named); }

}  // namespace

// Each absent service is replaced by an empty value, so a card can be prepared from the download
// alone; only without `openWithCard` is there nothing to do. The row list may be empty too, which
// `talkToPersonCard` takes as the row by itself.
void openTalkToPerson(const FailureHelpServices& services, const downloads::DownloadEntity& download) {
  if (!services.openWithCard) return;
  const FailedRow row = failedRowOf(download);
  const std::optional<support::FailureFacts> facts =
      services.support ? factsFor(services.support->state(), row.id) : std::nullopt;
  const QList<FailedRow> rows = services.failedRows ? services.failedRows() : QList<FailedRow>{};
  const QString version = services.appVersion ? services.appVersion() : QString();
  const QString system = osLabel(services.systemVersion ? services.systemVersion() : QString());
  services.openWithCard(row.id.toLongLong(), talkToPersonCard(row, facts, failedRowsFor(rows, row.site, row.code), version, system));
}

// ---- IncidentNote ---------------------------------------------------------------------------

IncidentNote::IncidentNote(backend::IncidentDto incident, bool signInSuppressed, support::SupportLocalNotifier* support,
                           std::function<IncidentTime()> clock, QWidget* parent)
    : QWidget(parent),
      incident_(std::move(incident)),
      signInSuppressed_(signInSuppressed),
      support_(support),
      clock_(clock ? std::move(clock) : std::function<IncidentTime()>(helpSystemNow)) {
  setObjectName(QStringLiteral("incident_note"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(4);
  rebuild();
}

void IncidentNote::setIncident(backend::IncidentDto incident, bool signInSuppressed) {
  // Compared before `incident_` is overwritten. The rebuild below runs for an unchanged revision
  // as well, since the sign-in line may have changed.
  const bool revised = incident.rev != incident_.rev || incident.id != incident_.id;
  incident_ = std::move(incident);
  signInSuppressed_ = signInSuppressed;
  rebuild();
  // No show event follows while the note is already visible, so the new revision is recorded from
  // here.
  if (revised && isVisible()) recordSeenSoon();
}

void IncidentNote::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // An empty `recordedRev_` is unequal to any revision, so the first show queues the record. If
  // the note is hidden again before the check runs, it stays empty and the next show tries once
  // more.
  if (recordedRev_ != incident_.rev) recordSeenSoon();
}

void IncidentNote::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

void IncidentNote::rebuild() {
  clearColumn(column_);
  const std::optional<support::IncidentSeen> seen = [&]() -> std::optional<support::IncidentSeen> {
    if (!support_) return std::nullopt;
    for (const support::IncidentSeen& one : support_->state().seen) {
      if (one.id == incident_.id) return one;
    }
    return std::nullopt;
  }();
  column_->addWidget(helpLabel(helpText("incidents.noteLabel", l10n::AppLocalizationsBase::_brandArgs()), HelpTone::muted, this));
  for (const backend::IncidentCorrectionDto& correction : correctionsToShow(incident_, seen)) {
    column_->addWidget(helpLabel(helpText("incidents.correction", {{QStringLiteral("old"), correctionOldText(correction, incident_.site)}}),
                                 HelpTone::strong, this));
  }
  column_->addWidget(helpLabel(incidentCauseText(incident_.cause, incident_.site), HelpTone::plain, this));
  column_->addWidget(helpLabel(incidentAdviceText(incident_.advice), HelpTone::plain, this));
  if (signInSuppressed_) column_->addWidget(helpLabel(helpText("incidents.signInUnlikely"), HelpTone::strong, this));

  // The repair ladder.
  if (incident_.state == QLatin1String("cant_fix")) {
    // This state is not a step of the ladder, so one line takes the ladder's place.
    column_->addWidget(helpLabel(incidentStateText(incident_.state), HelpTone::plain, this));
  } else {
    static const QStringList steps{QStringLiteral("investigating"), QStringLiteral("testing"), QStringLiteral("rolling_out"),
                                   QStringLiteral("fixed")};
    // The list order is the order of progress. A state that is not in it gives -1, and then each
    // step is drawn as open.
    const qsizetype position = steps.indexOf(incident_.state);
    auto* ladder = new QWidget(this);
    ladder->setObjectName(QStringLiteral("incident_ladder"));
    auto* rows = new QVBoxLayout(ladder);
    rows->setContentsMargins(0, 2, 0, 2);
    rows->setSpacing(2);
    for (qsizetype i = 0; i < steps.size(); ++i) {
      // For "testing" the position is 1: "investigating" gets the check mark, "testing" the filled
      // circle, and "rolling_out" and "fixed" the empty one.
      const bool done = position >= 0 && i < position;
      const bool current = position >= 0 && i == position;
      const QColor colour = palette().color(done || current ? QPalette::Highlight : QPalette::PlaceholderText);
      QLabel* mark = done ? helpMark(controls::AppGlyph::check, {}, colour, ladder)
                          : helpMark(controls::AppGlyph::none, current ? QStringLiteral("\u25C9") : QStringLiteral("\u25CB"), colour, ladder);
      mark->setObjectName(done ? QStringLiteral("step_done") : current ? QStringLiteral("step_current") : QStringLiteral("step_open"));
      QLabel* text = helpLabel(incidentStateText(steps[i]), current ? HelpTone::strong : done ? HelpTone::accent : HelpTone::muted, ladder);
      // `helpLabel` takes a single tone, and `strong` sets no colour, so the highlight is added
      // here.
      if (current) {
        QPalette accent = text->palette();
        accent.setColor(QPalette::WindowText, colour);
        text->setPalette(accent);
      }
      rows->addLayout(markedRow(mark, text));
    }
    column_->addWidget(ladder);
  }
  // A band of 0 or less gives no line. The isolate keeps the number's own left-to-right order
  // inside a right-to-left sentence.
  if (incident_.band > 0)
    column_->addWidget(helpLabel(helpText("incidents.band", {{QStringLiteral("count"), l10n::ltrIsolate(incident_.band)}}), HelpTone::muted, this));
  // Converted to UTC first, so the text handed to `localTime` carries its zone. Whether the
  // wording is "no news" is decided at this moment and does not change until the next rebuild.
  const QString time = localTime(incident_.lastUpdateAt.toUTC().toString(Qt::ISODateWithMs));
  column_->addWidget(helpLabel(noNewsSince(incident_, clock_()) ? helpText("incidents.noNews", {{QStringLiteral("time"), time}})
                                                                : helpText("incidents.lastUpdate", {{QStringLiteral("time"), time}}),
                               HelpTone::muted, this));
}

// Waits one turn of the event loop and then records the incident the note holds at that time, if
// it is still visible. The note itself is needed only up to the start of the task.
void IncidentNote::recordSeenSoon() {
  QPointer<IncidentNote> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible() || !self->support_) return;
    const backend::IncidentDto incident = self->incident_;
    const QString key = incident.id + QLatin1Char(':') + QString::number(incident.rev);
    // Another open note of this incident is already writing the same revision; for id "a" and
    // revision 3 the shared key is "a:3". `recordedRev_` stays as it was, so a later show checks
    // again.
    if (seenInFlight().contains(key)) return;
    seenInFlight().insert(key);
    self->recordedRev_ = incident.rev;
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // parameters into its frame, while captures would vanish with the temporary lambda at the
    // first suspension.
    core::runDetached(
        [](QPointer<support::SupportLocalNotifier> support, backend::IncidentDto shown, IncidentTime now, QString inFlight) -> QCoro::Task<void> {
          // Runs on each way out, early returns and exceptions included. A key left behind would
          // keep this revision from being recorded for as long as the program runs.
          const auto release = qScopeGuard([inFlight] { seenInFlight().remove(inFlight); });
          if (!support) co_return;
          std::optional<support::IncidentSeen> seen;
          for (const support::IncidentSeen& one : support->state().seen) {
            if (one.id == shown.id) seen = one;
          }
          // The lines are written before the seen mark: if the notifier goes away in between, the
          // revision is still unmarked. `seen` is a copy taken before the first write, so the
          // later steps compare with the old record.
          for (const backend::IncidentCorrectionDto& correction : correctionsToShow(shown, seen)) {
            support::SupportLocalNotifier::LineOptions options;
            options.at = now;
            options.args = {{QStringLiteral("old"), correctionOldText(correction, shown.site)}};
            co_await support->addLine(support::LocalLineKind::correctionSeen, std::move(options));
            // The notifier can be destroyed while the task is suspended, so the pointer is tested
            // again after the wait.
            if (!support) co_return;
          }
          // A revision that went backwards is not news: it never replaces a newer seen one.
          if (!seen || shown.rev > seen->rev) {
            // The time of the first sighting is kept: revision 2 seen at 10:00 and revision 3
            // shown at 12:00 are stored as revision 3 with 10:00.
            co_await support->markSeen(support::IncidentSeen{shown.id, static_cast<int>(shown.rev), shown.cause, shown.advice,
                                                             shown.signInUnlikely, seen ? seen->at : now});
          }
        }(self->support_, incident, self->clock_(), key),
        QString::fromLatin1(kHelpTag));
  });
}

// ---- SupportFailureSection ------------------------------------------------------------------

SupportFailureSection::SupportFailureSection(downloads::DownloadEntity download, FailureHelpServices services, QWidget* parent)
    : QWidget(parent), download_(std::move(download)), services_(std::move(services)) {
  setObjectName(QStringLiteral("support_failure_section"));
  // `rebuild` and `setFlagNow` call the clock without testing it, so it has to be set before the
  // first rebuild.
  if (!services_.clock) services_.clock = helpSystemNow;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 8, 0, 0);
  column_->setSpacing(6);
  // Only the support state and the feed announce their changes here. For the rows, the cookies and
  // the messages switch the owner has to call `refresh`.
  if (services_.support) connect(services_.support, &support::SupportLocalNotifier::stateChanged, this, &SupportFailureSection::refresh);
  if (services_.feed) connect(services_.feed, &IncidentFeedNotifier::changed, this, &SupportFailureSection::refresh);
  rebuild();
}

// The feed is not requested again for the new download, because `refreshedFeed_` is left as it is.
void SupportFailureSection::setDownload(downloads::DownloadEntity download) {
  download_ = std::move(download);
  rebuild();
}

void SupportFailureSection::refresh() { rebuild(); }

void SupportFailureSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // One feed refresh per section, however often it is hidden and shown. The flag is set before the
  // timer fires, so a quick second show queues nothing.
  if (refreshedFeed_ || !services_.feed) return;
  refreshedFeed_ = true;
  QPointer<IncidentFeedNotifier> feed(services_.feed);
  // Put off to the event loop so that a change announced by the feed cannot rebuild the column in
  // the middle of the show event.
  QTimer::singleShot(0, this, [feed] {
    if (feed) core::runDetached(feed->refresh(), QString::fromLatin1(kHelpTag));
  });
}

void SupportFailureSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The labels get an absolute alignment when they are built, so a change of direction needs new
  // ones. The rebuild also makes a new note, which then follows the direction too.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) rebuild();
}

void SupportFailureSection::rebuild() {
  clearColumn(column_);
  // The old note is only marked for deletion, so the pointer would still lead to it until the
  // event loop runs.
  note_ = nullptr;
  // With no `messagesEnabled` callback the section counts as enabled.
  const bool enabled = !services_.messagesEnabled || services_.messagesEnabled();
  // Off: the section takes no room at all.
  setVisible(enabled);
  if (!enabled || !services_.support) return;

  const support::SupportLocalState& state = services_.support->state();
  const FailedRow row = failedRowOf(download_);
  const std::optional<support::FailureFacts> facts = factsFor(state, row.id);
  const QList<FailedRow> all = services_.failedRows ? services_.failedRows() : QList<FailedRow>{};
  QList<FailedRow> sameKind = failedRowsFor(all, row.site, row.code);
  // The row list can be absent or lack this download's kind; the device lines are then built from
  // the download's own row.
  if (sameKind.isEmpty()) sameKind = {row};
  const QString os = osLabel(services_.systemVersion ? services_.systemVersion() : QString());
  const QList<CardLine> lines = deviceCardLines(services_.appVersion ? services_.appVersion() : QString(), factsById(state),
                                                services_.finishedRows ? services_.finishedRows() : QList<FinishedRow>{}, sameKind, os);
  const bool mineDifferent = state.mineDifferent.contains(row.id);
  // Without recorded facts the failure counts as one without a proxy.
  const bool proxy = facts && facts->proxy;
  const backend::IncidentFeedDto feed = services_.feed ? services_.feed->state() : backend::IncidentFeedDto{};
  const std::optional<backend::IncidentDto> incident = incidentForRow(row, feed, facts, mineDifferent, proxy);
  // Read once, so the sign-in rule and the flag status below judge by the same instant.
  const IncidentTime now = services_.clock();

  if (incident) {
    const bool cookies = services_.hasCookies && services_.hasCookies(row.site);
    const bool suppressed = suppressSignIn(cookies, incident, mineDifferent, now, proxy, row);
    // Each rebuild makes a new note with an empty `recordedRev_`, which checks its revision again
    // when shown. The repeat ends at the stored seen record, which is rewritten only for a higher
    // revision; without that condition a write that announces a change could lead to another
    // write, and so on.
    auto* note = new IncidentNote(*incident, suppressed, services_.support, services_.clock, this);
    column_->addWidget(note);
    note_ = note;
  }
  column_->addWidget(helpLabel(helpText("incidents.cardTitle", l10n::AppLocalizationsBase::_brandArgs()), HelpTone::strong, this));
  const QColor muted = palette().color(QPalette::PlaceholderText);
  for (const CardLine& line : lines) {
    const controls::AppGlyph glyph = line.kind == CardLineKind::reported     ? controls::AppGlyph::check
                                     : line.kind == CardLineKind::proxyInUse ? controls::AppGlyph::lock
                                                                             : controls::AppGlyph::none;
    QLabel* text = helpLabel(cardLineText(line), HelpTone::plain, this);
    text->setObjectName(QStringLiteral("card_line"));
    column_->addLayout(markedRow(helpMark(glyph, QStringLiteral("\u2022"), muted, this), text));
  }

  // The tell-me control.
  std::optional<support::TellMeFlag> flag;
  // Has to be spelled exactly as `TellMeFlag::key()` spells it, or a set flag is not found and the
  // button is offered again. Site "a" and code "X" give "a|X".
  const QString key = row.site + QLatin1Char('|') + row.code;
  for (const support::TellMeFlag& one : state.flags) {
    if (one.key() == key) flag = one;
  }
  QPointer<SupportFailureSection> self(this);
  // Exactly one of five things is shown: the button when no flag is set, the note that the fix
  // failed here, the retry button, the expired line, or the line that the flag is set. The failure
  // here is tested before `flagStatus`, so no retry is offered after it, whatever the feed says.
  if (!flag) {
    QPushButton* tellMe = linkButton(controls::AppGlyph::flag, helpText("incidents.tellMe"), QStringLiteral("tell_me"), this);
    // The row is captured by value because the local one is gone by the time of the click.
    connect(tellMe, &QPushButton::clicked, this, [self, row] {
      if (self) self->setFlagNow(row);
    });
    column_->addWidget(tellMe, 0, Qt::AlignLeading);
  } else if (flag->failedHereAt) {
    column_->addWidget(helpLabel(helpText("incidents.fixFailedHere"), HelpTone::muted, this));
  } else {
    const FlagStatus status = flagStatus(*flag, incident, now);
    if (status == FlagStatus::fixReady) {
      QPushButton* retry = linkButton(controls::AppGlyph::refresh, helpText("incidents.fixTryAgain"), QStringLiteral("fix_try_again"), this);
      connect(retry, &QPushButton::clicked, this, [self, row] {
        if (self && self->services_.tryAgain) self->services_.tryAgain(row.site, row.code);
      });
      column_->addWidget(retry, 0, Qt::AlignLeading);
    } else if (status == FlagStatus::expired) {
      column_->addWidget(helpLabel(helpText("incidents.flagExpired"), HelpTone::muted, this));
    } else {
      column_->addWidget(helpLabel(helpText("incidents.tellMeSet", l10n::AppLocalizationsBase::_brandArgs()), HelpTone::muted, this));
    }
  }

  QPushButton* person = linkButton(controls::AppGlyph::chatBubble, helpText("incidents.talkToPerson"), QStringLiteral("talk_to_person"), this);
  // The card is prepared at the click and not now, so it holds the facts and rows of that moment.
  connect(person, &QPushButton::clicked, this, [self] {
    if (self) openTalkToPerson(self->services_, self->download_);
  });
  column_->addWidget(person, 0, Qt::AlignLeading);
}

// Stores the flag and then a line about it, both with the same time. No widget is changed here;
// the section follows when the support notifier reports its new state.
void SupportFailureSection::setFlagNow(const FailedRow& row) {
  if (!services_.support) return;
  const IncidentTime now = services_.clock();
  core::runDetached(
      [](QPointer<support::SupportLocalNotifier> support, FailedRow failed, IncidentTime at) -> QCoro::Task<void> {
        if (!support) co_return;
        // The flag starts with its four trailing members empty. The row was copied into the task,
        // since the button that held it may be gone after this wait.
        co_await support->setFlag(support::TellMeFlag{failed.site, failed.code, at, {}, {}, {}, {}});
        if (!support) co_return;
        support::SupportLocalNotifier::LineOptions options;
        options.at = at;
        options.args = {{QStringLiteral("site"), failed.site}};
        co_await support->addLine(support::LocalLineKind::askedToBeTold, std::move(options));
      }(services_.support, row, now),
      QString::fromLatin1(kHelpTag));
}

}  // namespace app::incidents
