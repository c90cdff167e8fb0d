#pragma once

// The panel's timeline as rows in time order: the backend's messages, the device's own lines and,
// for a thread linked to a current incident, a line quoting what the user wrote. Every text is
// plain; the texts the backend wrote are shown as they are, never as markup.

#include "core/backend/backend_records.h"
#include "core/support/support_local_state.h"
#include "features/support/public/domain/message_author.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::messages {

struct TimelineRow {
  enum class Kind { bubble, system, linked };
  Kind kind = Kind::system;
  // Microseconds since the epoch, UTC.
  qint64 at = 0;
  // bubble: author, label and time above it, the card's site label, the shown text.
  support::MessageAuthor author = support::MessageAuthor::system;
  QString meta;
  std::optional<QString> cardSite;
  QString text;
  // system: the crash-fix line's id when it offers the update.
  QString updateLineId;
  // linked: the clipped quote and why it is linked.
  QString linkReason;
  bool operator==(const TimelineRow&) const = default;
};

struct TimelineInputs {
  QList<backend::ConversationThreadDto> threads;
  QList<support::LocalLine> lines;
  // The ids of the feed's current incidents.
  QSet<QString> incidentIds;
  bool updateAvailable = false;
  // The readable name of a site key; the key itself when not given.
  std::function<QString(const QString&)> siteLabel;
  // A crash-signal line's text; none for the timeline's other lines.
  std::function<std::optional<QString>(const support::LocalLine&)> crashLineText;
};

QList<TimelineRow> messagesTimeline(const TimelineInputs& inputs);

// The quote of a linked line: whole up to 40 code points, else 39 of them and "…".
QString linkedQuote(const QString& quote);
// A local line's text (the crash kinds through `crashLineText`).
QString localLineText(const support::LocalLine& line, const TimelineInputs& inputs);
QString stuckDurationLabel(const QMap<QString, QString>& args);
QString ideaLadderText(const backend::MyIdeaDto& idea);

}  // namespace app::messages
