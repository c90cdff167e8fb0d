/*
 * Checks how messages become the rows a user reads, and which failure the composer offers to
 * attach. The inputs are built by hand with times on one fixed day and passed to plain functions,
 * so no backend or widget takes part. Server threads and local lines go in together through one
 * set of inputs and come out as a single list ordered by time, with callbacks in the same inputs
 * supplying site names and crash texts. Localised texts are compared with what the localisation
 * functions return, not with fixed words.
 */
#include "features/messages/domain/messages_timeline.h"

#include "core/l10n/bidi.h"
#include "features/messages/ui/messages_composer.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace app::messages {
namespace {

using L = l10n::AppLocalizations;
using namespace std::chrono_literals;

// The day is fixed, so the hour and minute alone decide the order.
QDateTime utcAt(int hour, int minute = 0) { return QDateTime(QDate(2026, 12, 31), QTime(hour, minute), Qt::UTC); }
// The same moment as utcAt, counted in milliseconds. The tests below also step by one microsecond,
// so the type is finer than what goes in and nothing is lost.
support::SupportTime supportAt(int hour, int minute = 0) {
  return support::SupportTime(std::chrono::milliseconds(utcAt(hour, minute).toMSecsSinceEpoch()));
}

backend::ConversationMessageDto messageOf(const QString& id, const QString& author, const QString& content, QDateTime at) {
  backend::ConversationMessageDto message;
  message.id = id;
  message.author = author;
  message.content = content;
  message.createdAt = std::move(at);
  return message;
}

support::LocalLine lineOf(const QString& id, support::LocalLineKind kind, support::SupportTime at, QMap<QString, QString> args = {}) {
  return support::LocalLine{id, kind, at, std::move(args)};
}

TEST(MessagesTimelineTest, ServerAndDeviceItemsInterleaveByTimeWhateverTheirSource) {
  backend::ConversationThreadDto thread;
  thread.id = QStringLiteral("t1");
  thread.createdAt = utcAt(9);
  thread.messages = {messageOf("m1", "you", "first", utcAt(9)), messageOf("m2", "team", "third", utcAt(11))};
  TimelineInputs inputs;
  inputs.threads = {thread};
  // Each source is in order by itself, but the times alternate: 9:00 and 11:00 from the server,
  // 10:00 and 12:00 from the device. Putting one list after the other would give a wrong order.
  inputs.lines = {lineOf("l1", support::LocalLineKind::fixFailedHere, supportAt(10)),
                  lineOf("l2", support::LocalLineKind::flagExpired, supportAt(12))};
  const QList<TimelineRow> rows = messagesTimeline(inputs);
  QStringList texts;
  for (const TimelineRow& row : rows) texts.append(row.text);
  EXPECT_EQ(texts, (QStringList{"first", L::incidentsFixFailedHere(), "third", L::incidentsFlagExpired()}));
}

TEST(MessagesTimelineTest, OnlyAThreadOfACurrentIncidentGetsItsLinkedQuoteClippedAt40) {
  const QString forty = QString(40, QLatin1Char('a'));
  const QString fortyOne = QString(41, QLatin1Char('b'));
  EXPECT_EQ(linkedQuote(forty), forty);
  // 41 characters are one too many: 39 are kept and the ellipsis takes the 40th place.
  EXPECT_EQ(linkedQuote(fortyOne), QString(39, QLatin1Char('b')) + QChar(0x2026));
  // Emoji are one code point each.
  const QString emoji = QString::fromUtf8("😀").repeated(41);
  // In UTF-16 these 41 emoji take 82 code units. A cut by the length of the QString would keep 19
  // of them and half of another.
  EXPECT_EQ(linkedQuote(emoji), QString::fromUtf8("😀").repeated(39) + QChar(0x2026));

  backend::ConversationThreadDto linked;
  linked.id = QStringLiteral("t1");
  linked.incidentId = QStringLiteral("inc-1");
  linked.linkReason = QStringLiteral("card");
  linked.createdAt = utcAt(8);
  // The team's m0 and the empty m1 are passed over, and m2 is the message that gets quoted.
  linked.messages = {messageOf("m0", "team", "hello", utcAt(8)), messageOf("m1", "you", "", utcAt(9)),
                     messageOf("m2", "you", "my mail [email removed] fails", utcAt(9))};
  // The same thread but for its id and incident. "inc-old" is not among the incident ids given
  // below, so this copy must add no linked row.
  backend::ConversationThreadDto gone = linked;
  gone.id = QStringLiteral("t2");
  gone.incidentId = QStringLiteral("inc-old");
  TimelineInputs inputs;
  inputs.threads = {linked, gone};
  inputs.incidentIds = {QStringLiteral("inc-1")};
  int linkedRows = 0;
  for (const TimelineRow& row : messagesTimeline(inputs)) {
    if (row.kind != TimelineRow::Kind::linked) continue;
    ++linkedRows;
    // The placeholder in the stored text is replaced by the localised word for a masked part; the
    // words around it stay.
    EXPECT_EQ(row.text, QStringLiteral("my mail ") + L::messagesMasked() + QStringLiteral(" fails"));
    EXPECT_EQ(row.linkReason, QStringLiteral("card"));
    // The linked row takes the creation time of the thread, 8:00, and not the 9:00 of the quoted
    // message. Row times are in microseconds, hence the factor of 1000.
    EXPECT_EQ(row.at, utcAt(8).toMSecsSinceEpoch() * 1000);
  }
  EXPECT_EQ(linkedRows, 1) << "the thread of an incident no longer in the feed shows no linked line";
}

TEST(MessagesTimelineTest, BubblesShowTheirAuthorsLabelTheLogRequestAndPlainText) {
  // Holds markup and a right-to-left override character, and both have to come through unchanged.
  backend::ConversationMessageDto named = messageOf("m1", "team", "<b>bold</b> \u202Eevil", utcAt(9));
  named.authorName = QStringLiteral("Mia");
  backend::ConversationMessageDto request = messageOf("m2", "team", "send me the log", utcAt(9));
  request.kind = QStringLiteral("log_request");
  backend::ConversationMessageDto unknown = messageOf("m3", "robot", "Conversation closed", utcAt(9));
  backend::ConversationMessageDto withCard = messageOf("m4", "you", "", utcAt(9));
  withCard.card = backend::DeviceCardDto{.site = QStringLiteral("youtube"), .errorCode = QStringLiteral("botWall")};
  backend::ConversationThreadDto thread;
  thread.messages = {named, request, unknown, withCard};
  TimelineInputs inputs;
  inputs.threads = {thread};
  inputs.siteLabel = [](const QString& site) { return site == QLatin1String("youtube") ? QStringLiteral("YouTube") : site; };
  const QList<TimelineRow> rows = messagesTimeline(inputs);
  // The four messages share the time 9:00, so the row numbers used below rely on equal times
  // keeping the order of the input.
  ASSERT_EQ(rows.size(), 4);
  EXPECT_TRUE(rows[0].meta.startsWith(QStringLiteral("Mia · ")));
  EXPECT_EQ(rows[0].text, QStringLiteral("<b>bold</b> \u202Eevil")) << "shown as written, never as markup";
  // The kind log_request puts a localised text in the place of the team's own words.
  EXPECT_EQ(rows[1].text, L::messagesLogRequest());
  // An author the timeline doesn't know becomes a system line that keeps its words.
  EXPECT_EQ(rows[2].kind, TimelineRow::Kind::system);
  EXPECT_EQ(rows[2].text, QStringLiteral("Conversation closed"));
  // A message with a card and no words still gets its row, and the site on it has passed through
  // siteLabel.
  EXPECT_EQ(rows[3].cardSite, std::optional<QString>(QStringLiteral("YouTube")));
  EXPECT_TRUE(rows[3].meta.startsWith(L::messagesAuthorYou()));
}

TEST(MessagesTimelineTest, LocalLinesReadTheirArgumentsAndOnlyTheCrashFixLineOffersAnAvailableUpdate) {
  using K = support::LocalLineKind;
  struct Case {
    support::LocalLine line;
    QString text;
  };
  // 59 minutes stay minutes, 150 become 2 hours (150 / 60 without the rest), and a ready duration
  // is used as it is. Missing counts read as 0. With no siteLabel the raw site name stays, and
  // with no crash text the crash line is empty. Numbers and versions are isolated left to right so
  // that they keep their order inside a right-to-left sentence.
  const std::vector<Case> cases = {
      {lineOf("a", K::stuckApology, supportAt(9), {{"minutes", "59"}}), L::incidentsStuckApology(L::incidentsDurationMinutes(59))},
      {lineOf("b", K::stuckApology, supportAt(9), {{"minutes", "150"}}), L::incidentsStuckApology(L::incidentsDurationHours(2))},
      {lineOf("c", K::stuckApology, supportAt(9), {{"duration", "a while"}}), L::incidentsStuckApology(QStringLiteral("a while"))},
      {lineOf("d", K::retryOutcome, supportAt(9)), L::incidentsRetryOutcome(l10n::ltrIsolate(QStringLiteral("0")), l10n::ltrIsolate(QStringLiteral("0")))},
      {lineOf("e", K::engineUpdated, supportAt(9), {{"version", "2026.12.01"}}), L::incidentsEngineUpdated(l10n::ltrIsolate(QStringLiteral("2026.12.01")))},
      {lineOf("f", K::askedToBeTold, supportAt(9), {{"site", "youtube"}}), L::incidentsAskedToBeTold(QStringLiteral("youtube"))},
      {lineOf("g", K::correctionSeen, supportAt(9), {{"old", "a fix is out"}}), L::incidentsCorrection(QStringLiteral("a fix is out"))},
      {lineOf("h", K::crashAgain, supportAt(9)), QString()},
  };
  // The inputs are default ones with no callbacks set, so the function has to manage without them.
  for (const Case& one : cases) EXPECT_EQ(localLineText(one.line, {}), one.text) << one.line.id.toStdString();

  TimelineInputs inputs;
  inputs.lines = {lineOf("fix-1", K::crashFixOffered, supportAt(9)), lineOf("seen-1", K::crashSeen, supportAt(10))};
  inputs.crashLineText = [](const support::LocalLine& line) { return std::optional<QString>(QStringLiteral("crash ") + line.id); };
  QList<TimelineRow> rows = messagesTimeline(inputs);
  EXPECT_EQ(rows[0].text, QStringLiteral("crash fix-1"));
  EXPECT_TRUE(rows[0].updateLineId.isEmpty()) << "no update on offer";
  // The offer needs two things: an available update and a line of the kind crashFixOffered. The
  // row then carries the id of its line, while the crashSeen row stays without one.
  inputs.updateAvailable = true;
  rows = messagesTimeline(inputs);
  EXPECT_EQ(rows[0].updateLineId, QStringLiteral("fix-1"));
  EXPECT_TRUE(rows[1].updateLineId.isEmpty());
}

TEST(MessagesTimelineTest, TheIdeaLadderNamesEveryStepAndReason) {
  const auto idea = [](const char* ladder, std::optional<QString> notPlanned = {}, std::optional<QString> shipped = {}) {
    backend::MyIdeaDto one;
    one.ladder = QString::fromLatin1(ladder);
    one.notPlanned = std::move(notPlanned);
    one.shippedIn = std::move(shipped);
    return one;
  };
  EXPECT_EQ(ideaLadderText(idea("seen")), L::messagesLadderSeen());
  EXPECT_EQ(ideaLadderText(idea("received")), L::messagesLadderReceived());
  // A step that isn't known reads as received, so a new one sent by the server still shows a text.
  EXPECT_EQ(ideaLadderText(idea("new_step")), L::messagesLadderReceived());
  EXPECT_EQ(ideaLadderText(idea("shipped", {}, QStringLiteral("2.1"))), L::messagesLadderShipped(l10n::ltrIsolate(QStringLiteral("2.1"))));
  EXPECT_EQ(ideaLadderText(idea("not_planned", QStringLiteral("not_allowed"))), L::messagesLadderNotPlanned(L::messagesReasonNotAllowed()));
  EXPECT_EQ(ideaLadderText(idea("not_planned", QStringLiteral("already_possible"))),
            L::messagesLadderNotPlanned(L::messagesReasonAlreadyPossible()));
  // An unknown reason, and a missing one in the next check, both fall back to out of scope.
  EXPECT_EQ(ideaLadderText(idea("not_planned", QStringLiteral("weird"))), L::messagesLadderNotPlanned(L::messagesReasonOutOfScope()));
  EXPECT_EQ(ideaLadderText(idea("not_planned")), L::messagesLadderNotPlanned(L::messagesReasonOutOfScope()));
}

TEST(MessagesComposerRulesTest, AFailureUpTo24HoursOldIsOfferedTheNewestFirstAndNeverTheDismissedOne) {
  const support::SupportTime now = supportAt(12);
  const auto row = [](const char* id, support::SupportTime at) { return AttachableRow{QString::fromLatin1(id), "youtube", "botWall", at}; };
  // The limit is inclusive: a failure at exactly this time is offered, one a microsecond older is
  // not.
  const support::SupportTime dayAgo = now - 24h;
  struct Case {
    const char* name;
    QList<AttachableRow> rows;
    std::optional<QString> dismissed;
    std::optional<QString> offered;
  };
  // Time decides and not the place in the list: of failures 2, 1 and 3 hours old the second row
  // wins. On a tie the earlier row stays, so a later one has to be strictly newer to replace it.
  // Dismissing row 1 leaves the older row 2, and a time in the future counts as recent.
  const std::vector<Case> cases = {
      {"exactly 24 hours", {row("1", dayAgo)}, {}, QStringLiteral("1")},
      {"one microsecond older", {row("1", dayAgo - 1us)}, {}, std::nullopt},
      {"in the future", {row("1", now + 1h)}, {}, QStringLiteral("1")},
      {"the newest", {row("1", now - 2h), row("2", now - 1h), row("3", now - 3h)}, {}, QStringLiteral("2")},
      {"equal times: the first", {row("1", now - 1h), row("2", now - 1h)}, {}, QStringLiteral("1")},
      {"dismissed", {row("1", now - 1h), row("2", now - 2h)}, QStringLiteral("1"), QStringLiteral("2")},
      {"none", {}, {}, std::nullopt},
  };
  for (const Case& one : cases) {
    const std::optional<AttachableRow> offered = attachableFailure(one.rows, one.dismissed, now);
    // The id is wrapped in an optional, so "nothing offered" is checked by the same comparison.
    EXPECT_EQ(offered ? std::optional<QString>(offered->id) : std::nullopt, one.offered) << one.name;
  }
}

}  // namespace
}  // namespace app::messages
