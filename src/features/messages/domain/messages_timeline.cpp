/*
 * Builds the rows of the messages panel from three sources: backend threads, the device's own
 * lines and the set of current incident ids. messagesTimeline() drives it: messages go through
 * bubbleRow(), local lines through localLineText(), and a single stable sort by time merges them.
 * Nothing here keeps state, so the same inputs and language give the same rows. Site names and
 * crash texts come from callbacks in the inputs, and both may be unset.
 */
#include "features/messages/domain/messages_timeline.h"

#include "core/l10n/bidi.h"
#include "core/utils/formatters.h"
#include "core/utils/text_runes.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDateTime>

#include <algorithm>

namespace app::messages {

namespace {

using L = l10n::AppLocalizations;

// Both overloads must give the same unit, because the final sort compares their results directly.
// A QDateTime only has milliseconds, so 1,500 ms becomes 1,500,000.
qint64 timelineMicros(const QDateTime& moment) { return moment.toMSecsSinceEpoch() * 1000; }
qint64 timelineMicros(support::SupportTime moment) { return moment.time_since_epoch().count(); }

QString timelineSiteLabel(const TimelineInputs& inputs, const QString& site) {
  return inputs.siteLabel ? inputs.siteLabel(site) : site;
}

// The fallback applies only when the key is missing; a key stored with an empty value gives the
// empty value.
QString timelineArg(const QMap<QString, QString>& args, const char* name, const QString& fallback = {}) {
  return args.value(QString::fromLatin1(name), fallback);
}

QString bubbleLabel(support::MessageAuthor author, const backend::ConversationMessageDto& message) {
  switch (author) {
    case support::MessageAuthor::you:
      return L::messagesAuthorYou();
    case support::MessageAuthor::automatic:
      return L::messagesAuthorAutomatic();
    default:
      return message.authorName && !message.authorName->isEmpty() ? *message.authorName : L::messagesAuthorTeam();
  }
}

// An author string not listed here becomes system, so its message shows as a plain line without a
// name or card.
support::MessageAuthor conversationAuthor(const QString& author) {
  if (author == QLatin1String("you")) return support::MessageAuthor::you;
  if (author == QLatin1String("team")) return support::MessageAuthor::team;
  if (author == QLatin1String("automatic")) return support::MessageAuthor::automatic;
  return support::MessageAuthor::system;
}

TimelineRow bubbleRow(const backend::ConversationMessageDto& message, const TimelineInputs& inputs) {
  TimelineRow row;
  row.at = timelineMicros(message.createdAt);
  row.author = conversationAuthor(message.author);
  // System messages return early with their content unchanged: no label, no card site and no mask
  // replacement.
  if (row.author == support::MessageAuthor::system) {
    row.kind = TimelineRow::Kind::system;
    row.text = message.content;
    return row;
  }
  row.kind = TimelineRow::Kind::bubble;
  row.meta = bubbleLabel(row.author, message) + QStringLiteral(" · ") + core::Formatters::formatDateTime(message.createdAt.toLocalTime());
  if (message.card) row.cardSite = timelineSiteLabel(inputs, message.card->site);
  row.text = message.kind == QLatin1String("log_request")
                 ? L::messagesLogRequest()
                 : support::visibleMessageText(row.author, message.content, L::messagesMasked());
  return row;
}

}  // namespace

QString linkedQuote(const QString& quote) {
  // Counts code points rather than UTF-16 units, so an emoji stored as a surrogate pair counts as
  // one.
  if (core::codePointCount(quote) <= 40) return quote;
  return backend::clipToServerLimit(quote, 40);
}

// Whole hours are rounded down: 59 stays 59 minutes, while 60 and 119 both give 1 hour. If
// "minutes" is missing or not a number, the "duration" argument is shown as it is.
QString stuckDurationLabel(const QMap<QString, QString>& args) {
  bool ok = false;
  const qint64 minutes = timelineArg(args, "minutes").toLongLong(&ok);
  if (!ok) return timelineArg(args, "duration");
  if (minutes < 60) return L::incidentsDurationMinutes(minutes);
  return L::incidentsDurationHours(minutes / 60);
}

QString localLineText(const support::LocalLine& line, const TimelineInputs& inputs) {
  const QMap<QString, QString>& a = line.args;
  using K = support::LocalLineKind;
  switch (line.kind) {
    case K::askedToBeTold:
      return L::incidentsAskedToBeTold(timelineSiteLabel(inputs, timelineArg(a, "site")));
    case K::engineUpdated:
      return L::incidentsEngineUpdated(l10n::ltrIsolate(timelineArg(a, "version")));
    case K::retryOutcome:
      return L::incidentsRetryOutcome(l10n::ltrIsolate(timelineArg(a, "count", QStringLiteral("0"))),
                                      l10n::ltrIsolate(timelineArg(a, "total", QStringLiteral("0"))));
    case K::stuckApology:
      return L::incidentsStuckApology(stuckDurationLabel(a));
    case K::fixFailedHere:
      return L::incidentsFixFailedHere();
    case K::flagExpired:
      return L::incidentsFlagExpired();
    case K::correctionSeen:
      return L::incidentsCorrection(timelineArg(a, "old"));
    case K::fixReady:
      return L::incidentsFixTitle();
    case K::pythonTooOld:
      return L::incidentsPythonTooOld(l10n::ltrIsolate(timelineArg(a, "version")));
    case K::crashSeen:
    case K::downloadsInterrupted:
    case K::crashFixOffered:
    case K::crashFixHeld:
    case K::crashAgain:
      break;
  }
  // Only the crash kinds get here. Without the callback, or when it has no text for the line, the
  // row is still added with an empty text.
  if (inputs.crashLineText) return inputs.crashLineText(line).value_or(QString());
  return {};
}

// An unknown ladder value reads as received, and an unknown or missing reason for not_planned
// reads as out of scope, so new backend values still give a sentence.
QString ideaLadderText(const backend::MyIdeaDto& idea) {
  if (idea.ladder == QLatin1String("seen")) return L::messagesLadderSeen();
  if (idea.ladder == QLatin1String("shipped")) return L::messagesLadderShipped(l10n::ltrIsolate(idea.shippedIn.value_or(QString())));
  if (idea.ladder == QLatin1String("not_planned")) {
    const QString reason = idea.notPlanned.value_or(QString());
    QString text;
    if (reason == QLatin1String("already_possible")) text = L::messagesReasonAlreadyPossible();
    else if (reason == QLatin1String("not_on_platform")) text = L::messagesReasonNotOnPlatform();
    else if (reason == QLatin1String("not_allowed")) text = L::messagesReasonNotAllowed();
    else text = L::messagesReasonOutOfScope();
    return L::messagesLadderNotPlanned(text);
  }
  return L::messagesLadderReceived();
}

QList<TimelineRow> messagesTimeline(const TimelineInputs& inputs) {
  QList<TimelineRow> rows;
  for (const backend::ConversationThreadDto& thread : inputs.threads) {
    // A linked thread gets one extra row quoting the first non-empty message by the user; its
    // messages are still added as usual below.
    if (thread.incidentId && inputs.incidentIds.contains(*thread.incidentId)) {
      for (const backend::ConversationMessageDto& message : thread.messages) {
        if (message.author != QLatin1String("you") || message.content.isEmpty()) continue;
        TimelineRow linked;
        linked.kind = TimelineRow::Kind::linked;
        linked.at = timelineMicros(thread.createdAt);
        // Mask tokens are replaced before clipping, so the 40 code point limit applies to the text
        // the user sees and cannot cut a token in two.
        linked.text = linkedQuote(support::localizeMaskTokens(message.content, L::messagesMasked()));
        linked.linkReason = thread.linkReason.value_or(QString());
        rows.append(std::move(linked));
        break;
      }
    }
    for (const backend::ConversationMessageDto& message : thread.messages) rows.append(bubbleRow(message, inputs));
  }
  for (const support::LocalLine& line : inputs.lines) {
    TimelineRow row;
    row.kind = TimelineRow::Kind::system;
    row.at = timelineMicros(line.at);
    row.text = localLineText(line, inputs);
    if (line.kind == support::LocalLineKind::crashFixOffered && inputs.updateAvailable) row.updateLineId = line.id;
    rows.append(std::move(row));
  }
  // The sort must be stable: rows with equal times keep the order they were added in. A quote
  // carries its thread's creation time, so when the first message has that same time the quote
  // still stands above it.
  std::stable_sort(rows.begin(), rows.end(), [](const TimelineRow& a, const TimelineRow& b) { return a.at < b.at; });
  return rows;
}

}  // namespace app::messages
