/*
 * Feeds short JSON texts to the backend record parsers and checks which are refused, which fall
 * back to a default and what value comes out. The first test runs one table of accept-or-refuse
 * cases over several record types, and the next looks at the values inside accepted records. The
 * remaining tests cover local times, the helpers that shorten texts and name time zones, the
 * device card on its way out and back, and the choice of the latest support message.
 */
#include "core/backend/backend_records.h"

#include "core/errors/result.h"

#include <nlohmann/json.hpp>

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace app::backend {
namespace {

using nlohmann::ordered_json;

// Malformed text makes parse throw, so a typing slip in a case ends the test with an exception and
// is not mistaken for a refused record.
ordered_json json(const char* text) { return ordered_json::parse(text); }

// Whether the record parses, by the kinds of its keys.
struct KindCase {
  const char* name;
  std::function<bool(const ordered_json&)> parses;
  const char* answer;
  bool ok;
};

template <typename T>
std::function<bool(const ordered_json&)> parses() {
  return [](const ordered_json& value) { return T::fromJson(value).isSuccess(); };
}

TEST(BackendRecordsTest, EachKindOfKeyTakesItsValueOrFailsTheRecord) {
  const auto config = [](const ordered_json& value) { return remoteConfigFromJson(value).isSuccess(); };
  const auto announcement = [](const ordered_json& value) { return announcementFromJson(value).isSuccess(); };
  // The rules differ by key. An optional integer such as file_size takes 123 but refuses 123.0,
  // which nlohmann holds as a floating-point value, while people_band takes 12.9. A lenient list
  // tolerates a number among its elements, yet a wrong type inside an object element still fails
  // the whole record; a ticket's messages are strict and fail on the number itself.
  const std::vector<KindCase> cases = {
      {"required text present", config, R"({"key": "a"})", true},
      {"required text missing", config, R"({"value": "a"})", false},
      {"required text null", config, R"({"key": null})", false},
      {"required text a number", config, R"({"key": 5})", false},
      {"text with default null", config, R"({"key": "a", "value": null})", true},
      {"text with default a list", config, R"({"key": "a", "value": []})", false},
      {"not an object", config, R"(["key"])", false},
      {"boolean a text", parses<FeatureFlagResponse>(), R"({"key": "f", "enabled": "true"})", false},
      {"accepted of wrong type", parses<FeatureFlagResponse>(), R"({"key": "f", "metadata": {}})", false},
      {"optional text a number", announcement, R"({"id": "n", "starts_at": 5})", false},
      {"optional integer whole", parses<UpdateCheckResponse>(), R"({"file_size": 123})", true},
      {"optional integer with a fraction", parses<UpdateCheckResponse>(), R"({"file_size": 123.0})", false},
      {"optional integer a text", parses<UpdateCheckResponse>(), R"({"file_size": "123"})", false},
      {"integer from a number with a fraction", parses<MyIdeaDto>(), R"({"people_band": 12.9})", true},
      {"integer from a number a text", parses<MyIdeaDto>(), R"({"people_band": "12"})", false},
      {"lenient text a number", parses<MyIdeaDto>(), R"({"not_planned": 3, "shipped_in": {}})", true},
      {"lenient time garbage", parses<IncidentFeedDto>(), R"({"generated_at": "yesterday"})", true},
      {"lenient list with a number element", parses<IncidentFeedDto>(), R"({"incidents": [1, {"id": "i"}]})", true},
      {"lenient list not a list", parses<IncidentFeedDto>(), R"({"incidents": {"id": "i"}})", false},
      {"wrong type inside a list element", parses<IncidentFeedDto>(), R"({"incidents": [{"rev": "2"}]})", false},
      {"strict list with a number element", parses<TicketResponse>(), R"({"id": "t", "device_id": "d", "messages": [1]})", false},
      {"accepted required text missing", parses<TicketResponse>(), R"({"id": "t"})", false},
      {"chat answer without the assistant", parses<ChatResponse>(), R"({"user_message": {"id": "u"}})", false},
      {"chat answer whole", parses<ChatResponse>(), R"({"user_message": {"id": "u"}, "assistant_message": {"id": "a"}})", true},
      {"crash group a number", parses<CrashResponse>(), R"({"id": "c", "crash_group_id": 7, "fix": "x"})", true},
      {"crash fix with a numeric fixed_in", parses<CrashResponse>(), R"({"id": "c", "fix": {"fixed_in": 3}})", false},
  };
  for (const KindCase& item : cases) EXPECT_EQ(item.parses(json(item.answer)), item.ok) << item.name;
}

TEST(BackendRecordsTest, DefaultsAndLenientValuesAreThoseTheBackendLeavesOut) {
  const RemoteConfigResponse entry = remoteConfigFromJson(json(R"({"key": "k", "value": null})")).dataOrThrow();
  EXPECT_EQ(entry, (RemoteConfigResponse{QStringLiteral("k"), QString(), QStringLiteral("string")}));
  EXPECT_EQ(announcementFromJson(json(R"({"id": "a"})")).dataOrThrow().type, QStringLiteral("info"));
  EXPECT_FALSE(FeatureFlagResponse::fromJson(json(R"({"key": "f"})")).dataOrThrow().enabled);

  // A group id of the wrong type is dropped and the receipt is still read; the number 7 is not
  // turned into text.
  const CrashResponse receipt =
      CrashResponse::fromJson(json(R"({"id": "c", "crash_group_id": 7, "fix": {"fixed_in": "", "proven": true}})")).dataOrThrow();
  EXPECT_FALSE(receipt.crashGroupId);
  EXPECT_FALSE(receipt.fix);
  // Here proven needs a real JSON boolean: the text "true" reads as false and does not fail the
  // record.
  const CrashResponse proven =
      CrashResponse::fromJson(json(R"({"id": "c", "crash_group_id": "g", "fix": {"fixed_in": "2.1", "proven": "true"}})")).dataOrThrow();
  EXPECT_EQ(proven.crashGroupId, QStringLiteral("g"));
  EXPECT_EQ(proven.fix, (CrashFixInfo{QStringLiteral("2.1"), false}));

  // A dropped item is a success holding no value, not a failure: dataOrThrow returns an empty
  // optional here, so a list parser can skip the item and go on.
  for (const char* dropped : {R"({"state": "open"})", R"({"crash_id": ""})", R"({"crash_id": null})", R"(5)"})
    EXPECT_FALSE(CrashStatusItem::fromJson(json(dropped)).dataOrThrow()) << dropped;
  EXPECT_EQ(CrashStatusItem::fromJson(json(R"({"crash_id": "c1"})")).dataOrThrow()->state, QStringLiteral("open"));

  const TicketResponse ticket = TicketResponse::fromJson(json(R"({"id": "t", "device_id": "d"})")).dataOrThrow();
  EXPECT_FALSE(ticket.messages);
  EXPECT_EQ(ticket.status, QStringLiteral("open"));

  const QDateTime now(QDate(2026, 12, 31), QTime(12, 0), QTimeZone::utc());
  // Three lenient steps in one record: the number 3 is skipped, which leaves one message; "soon"
  // is no time, so createdAt becomes now; and a card that is a text is left unset.
  const ConversationThreadDto thread =
      ConversationThreadDto::fromJson(json(R"({"messages": [3, {"id": "m", "created_at": "soon", "card": "x"}]})"), now).dataOrThrow();
  ASSERT_EQ(thread.messages.size(), 1);
  EXPECT_EQ(thread.messages[0].createdAt, now);
  EXPECT_EQ(thread.messages[0].author, QStringLiteral("system"));
  EXPECT_FALSE(thread.messages[0].card);

  const IncidentFeedDto feed = IncidentFeedDto::fromJson(json(R"({
      "support_hours_utc": [{"start": "09:00", "end": ""}, {"start": "09:00", "end": "17:00"}],
      "incidents": [{"id": "i1", "state": "cant_fix", "rev": -2.7, "published_at": "2026-12-30T10:00:00+02:00",
                     "fixed": [{"platform": "linux", "python_min": ""}]},
                    {"id": "i2", "state": "fixed "}]})"),
                                                         now)
                                  .dataOrThrow();
  ASSERT_EQ(feed.supportHoursUtc.size(), 1);
  EXPECT_EQ(feed.supportHoursUtc[0].end, QStringLiteral("17:00"));
  ASSERT_EQ(feed.incidents.size(), 2);
  // The state is compared as it stands: cant_fix counts as finished, while "fixed " with its
  // trailing space does not.
  EXPECT_TRUE(feed.incidents[0].isFinished());
  EXPECT_FALSE(feed.incidents[1].isFinished());
  // The fraction is cut toward zero, so -2.7 gives -2; rounding down would give -3.
  EXPECT_EQ(feed.incidents[0].rev, -2);
  EXPECT_EQ(feed.incidents[0].publishedAt, QDateTime(QDate(2026, 12, 30), QTime(8, 0), QTimeZone::utc()));
  EXPECT_EQ(feed.incidents[0].lastUpdateAt, now);
  EXPECT_FALSE(feed.incidents[0].fixed[0].pythonMin);
  EXPECT_EQ(IncidentFeedDto::empty(), IncidentFeedDto());
  EXPECT_TRUE(IncidentFeedDto::empty().incidents.isEmpty());
}

TEST(BackendRecordsTest, AZonelessTimeIsReadAsLocalTime) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const ConversationThreadDto thread = ConversationThreadDto::fromJson(json(R"({"created_at": "2026-06-01T08:30:00"})"), now).dataOrThrow();
  // The expected value is built as local time and then converted, so the check holds whatever zone
  // the machine runs in. The next line is needed because comparing two QDateTime values compares
  // moments, not their time specs.
  EXPECT_EQ(thread.createdAt, QDateTime(QDate(2026, 6, 1), QTime(8, 30)).toUTC());
  EXPECT_EQ(thread.createdAt.timeSpec(), Qt::UTC);
}

TEST(BackendRecordsTest, TextsAreClippedByCodePoints) {
  // Three emoji, each a surrogate pair: six QChars but three code points. A limit of 3 leaves the
  // text whole; a limit of 2 keeps one emoji, which is left(2) in QChars, and adds the ellipsis.
  // Counting QChars could cut a pair in half.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82");
  // The ellipsis counts toward the limit: "abcdef" at 4 becomes three letters and the ellipsis,
  // while "abcd" fits exactly and is untouched.
  const struct {
    QString text;
    int limit;
    QString clipped;
  } cases[] = {
      {QStringLiteral("abcdef"), 4, QStringLiteral("abc") + QChar(0x2026)},
      {QStringLiteral("abcd"), 4, QStringLiteral("abcd")},
      {emoji, 3, emoji},
      {emoji, 2, emoji.left(2) + QChar(0x2026)},
      {QString(), 5, QString()},
  };
  for (const auto& item : cases) EXPECT_EQ(clipToServerLimit(item.text, item.limit), item.clipped) << item.text.toStdString();
}

TEST(BackendRecordsTest, ZoneNamesTooLongOrEmptyBecomeOffsets) {
  EXPECT_EQ(serverTimeZoneName(QStringLiteral(" CEST "), 7200), QStringLiteral("CEST"));
  EXPECT_EQ(serverTimeZoneName(QStringLiteral("Central European Summer Time"), 7200), QStringLiteral("UTC+02:00"));
  EXPECT_EQ(serverTimeZoneName(QString(), 5 * 3600 + 1800), QStringLiteral("UTC+05:30"));
  EXPECT_EQ(serverTimeZoneName(QStringLiteral("  "), -3 * 3600), QStringLiteral("UTC-03:00"));
  // Left-over seconds are dropped toward zero: -34259 seconds is 9 h 30 min 59 s behind UTC and
  // prints as -09:30.
  EXPECT_EQ(serverTimeZoneName(QString(), -(9 * 3600 + 30 * 60 + 59)), QStringLiteral("UTC-09:30"));
  EXPECT_EQ(serverTimeZoneName(QString(), 0), QStringLiteral("UTC+00:00"));
  EXPECT_EQ(sendableTimeZoneName(QDateTime::currentDateTimeUtc()), QStringLiteral("UTC"));
  // The abbreviation depends on the zone data of the system, so the expected name is built from
  // that same abbreviation and Kolkata's offset, 19800 seconds or 5 h 30 min.
  const QDateTime zoned(QDate(2026, 7, 1), QTime(12, 0), QTimeZone("Asia/Kolkata"));
  EXPECT_EQ(sendableTimeZoneName(zoned), serverTimeZoneName(zoned.timeZoneAbbreviation(), 19800));
}

TEST(BackendRecordsTest, TheDeviceCardIsSentWithinItsLimits) {
  DeviceCardDto card;
  card.site = QString(50, QLatin1Char('s'));
  // An unset phase is still sent, as an empty text, while an unset video title is left out of the
  // object, as is a false proxyInUse.
  card.phase = QString();
  card.failedCount = 25000;
  card.firstFailedAt = QDateTime(QDate(2026, 12, 31), QTime(13, 0), QTimeZone(3600));
  card.videoTitle = QString();
  card.proxyInUse = false;
  const ordered_json sent = card.toJson();
  std::vector<std::string> keys;
  for (const auto& item : sent.items()) keys.push_back(item.key());
  // ordered_json keeps insertion order, so this checks the order of the keys too. error_code is
  // there although the test does not set it.
  EXPECT_EQ(keys, (std::vector<std::string>{"site", "error_code", "phase", "failed_count", "first_failed_at"}));
  EXPECT_EQ(QString::fromStdString(sent["site"].get<std::string>()), QString(39, QLatin1Char('s')) + QChar(0x2026));
  EXPECT_EQ(sent["failed_count"], 10000);
  EXPECT_EQ(sent["first_failed_at"], "2026-12-31T12:00:00.000Z");
  EXPECT_EQ(sent["phase"], "");

  card.failedCount = 0;
  card.proxyInUse = true;
  card.videoTitle = QString(400, QLatin1Char('t'));
  const ordered_json second = card.toJson();
  EXPECT_FALSE(second.contains("failed_count"));
  EXPECT_EQ(second["proxy_in_use"], true);
  EXPECT_EQ(QString::fromStdString(second["video_title"].get<std::string>()).size(), 300);
  EXPECT_EQ(DeviceCardDto::fromJson(second).dataOrThrow().videoTitle->size(), 300);
}

TEST(BackendRecordsTest, TheLatestSupportMessageIsTheLastOneSupportWrote) {
  // Builds a thread from pairs of id and author in the order given, since the position in the list
  // decides which message is latest.
  const auto thread = [](std::initializer_list<std::pair<const char*, const char*>> messages) {
    ConversationThreadDto dto;
    for (const auto& [id, author] : messages) {
      ConversationMessageDto message;
      message.id = QString::fromLatin1(id);
      message.author = QString::fromLatin1(author);
      dto.messages.append(message);
    }
    return dto;
  };
  // The automatic message counts as written by support and the device's does not, so the answer is
  // 2 and not the last id, 3.
  EXPECT_EQ(latestSupportMessageId(thread({{"1", "team"}, {"2", "automatic"}, {"3", "device"}})), QStringLiteral("2"));
  EXPECT_EQ(latestSupportMessageId(thread({{"1", "device"}, {"2", "device"}})), QString());
  EXPECT_EQ(latestSupportMessageId(thread({})), QString());
}

}  // namespace
}  // namespace app::backend
