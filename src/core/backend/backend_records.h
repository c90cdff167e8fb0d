#pragma once

// The records the backend's answers are read into and the few it is sent. Every `fromJson` checks
// the kind of each key it reads: a wrongly typed value fails the whole record (and with it the
// answer), except for the lenient keys, which give none instead.

#include "core/backend/announcements.h"
#include "core/backend/remote_config_cache_service.h"
#include "core/update/update_check_response.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace app::core {
template <typename T>
class Result;
}

namespace app::backend {

// Either a moment given by the caller or, when invalid, the present one in UTC: what a lenient
// time falls back to where its record says "the moment of parsing".
using ParseMoment = QDateTime;

core::Result<RemoteConfigResponse> remoteConfigFromJson(const nlohmann::ordered_json& json);
core::Result<AnnouncementResponse> announcementFromJson(const nlohmann::ordered_json& json);

struct FeatureFlagResponse {
  QString key;
  bool enabled = false;
  static core::Result<FeatureFlagResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const FeatureFlagResponse&) const = default;
};

// The backend's update offer is the app's own offer record, read from the answer as sent.
using UpdateCheckResponse = core::UpdateCheckResponse;

struct CrashFixInfo {
  QString fixedIn;
  bool proven = false;
  bool operator==(const CrashFixInfo&) const = default;
};

struct CrashResponse {
  QString id;
  std::optional<QString> crashGroupId;
  std::optional<CrashFixInfo> fix;
  static core::Result<CrashResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const CrashResponse&) const = default;
};

struct CrashStatusItem {
  QString crashId;
  QString groupId;
  QString state = QStringLiteral("open");
  QString fixedIn;
  // None for an element without a crash id (dropped by the caller).
  static core::Result<std::optional<CrashStatusItem>> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const CrashStatusItem&) const = default;
};

// Support tickets.

struct MessageResponse {
  QString id;
  QString senderType;
  QString content;
  QString createdAt;
  static core::Result<MessageResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const MessageResponse&) const = default;
};

struct TicketResponse {
  QString id;
  QString subject;
  QString category;
  QString status = QStringLiteral("open");
  // None when the answer had no list (not an empty one).
  std::optional<QList<MessageResponse>> messages;
  static core::Result<TicketResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const TicketResponse&) const = default;
};

struct TicketListResponse {
  QString id;
  QString subject;
  QString category;
  QString status = QStringLiteral("open");
  QString updatedAt;
  static core::Result<TicketListResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const TicketListResponse&) const = default;
};

// The support conversation.

struct DeviceCardDto {
  QString site;
  QString errorCode;
  std::optional<QString> phase;
  qint64 failedCount = 0;
  std::optional<QDateTime> firstFailedAt;
  std::optional<QDateTime> lastFailedAt;
  std::optional<QString> appVersion;
  std::optional<QString> engineVersion;
  std::optional<QString> os;
  bool proxyInUse = false;
  std::optional<QString> videoTitle;
  static core::Result<DeviceCardDto> fromJson(const nlohmann::ordered_json& json);
  // The sent form: keys in order, each clipped to the backend's limit.
  nlohmann::ordered_json toJson() const;
  bool operator==(const DeviceCardDto&) const = default;
};

struct ConversationMessageDto {
  QString id;
  QString author = QStringLiteral("system");
  std::optional<QString> authorName;
  QString kind = QStringLiteral("text");
  QString content;
  std::optional<DeviceCardDto> card;
  QDateTime createdAt;
  bool isFromSupport() const { return author == QLatin1String("team") || author == QLatin1String("automatic"); }
  static core::Result<ConversationMessageDto> fromJson(const nlohmann::ordered_json& json, ParseMoment now = {});
  bool operator==(const ConversationMessageDto&) const = default;
};

struct ConversationThreadDto {
  QString id;
  std::optional<QString> incidentId;
  std::optional<QString> linkReason;
  QDateTime createdAt;
  QList<ConversationMessageDto> messages;
  static core::Result<ConversationThreadDto> fromJson(const nlohmann::ordered_json& json, ParseMoment now = {});
  bool operator==(const ConversationThreadDto&) const = default;
};

// The newest support answer's id in the thread; empty when support has not written.
QString latestSupportMessageId(const ConversationThreadDto& thread);

struct MyIdeaDto {
  QString words;
  QString ladder = QStringLiteral("received");
  std::optional<QString> notPlanned;
  std::optional<QString> shippedIn;
  bool grouped = false;
  qint64 peopleBand = 0;
  static core::Result<MyIdeaDto> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const MyIdeaDto&) const = default;
};

// The assistant.

struct SessionListResponse {
  QString id;
  QString title;
  QString status = QStringLiteral("active");
  QString updatedAt;
  static core::Result<SessionListResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const SessionListResponse&) const = default;
};

struct ChatMessageResponse {
  QString id;
  QString role;
  QString content;
  QString createdAt;
  static core::Result<ChatMessageResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const ChatMessageResponse&) const = default;
};

struct SessionResponse {
  QString id;
  QString title;
  QString status = QStringLiteral("active");
  QString createdAt;
  std::optional<QList<ChatMessageResponse>> messages;
  static core::Result<SessionResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const SessionResponse&) const = default;
};

// Only says that the exchange went through; the chat reloads its session.
struct ChatResponse {
  static core::Result<ChatResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const ChatResponse&) const = default;
};

struct EscalationResponse {
  std::optional<QString> ticketId;
  static core::Result<EscalationResponse> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const EscalationResponse&) const = default;
};

// The public incident feed.

struct SupportWindowDto {
  QString start;
  QString end;
  bool operator==(const SupportWindowDto&) const = default;
};

struct IncidentFixDto {
  QString platform;
  QString engineMin;
  std::optional<QString> pythonMin;
  QDateTime at;
  bool operator==(const IncidentFixDto&) const = default;
};

struct IncidentCorrectionDto {
  qint64 rev = 0;
  QString field;
  QString was;
  bool operator==(const IncidentCorrectionDto&) const = default;
};

struct IncidentDto {
  QString id;
  qint64 rev = 0;
  QString site;
  QString errorCode;
  QString state = QStringLiteral("investigating");
  QString cause;
  QString advice;
  bool signInUnlikely = false;
  qint64 band = 0;
  QDateTime publishedAt;
  QDateTime lastUpdateAt;
  std::optional<QDateTime> reopenedAt;
  QList<IncidentFixDto> fixed;
  QList<IncidentCorrectionDto> corrections;
  bool isFinished() const { return state == QLatin1String("fixed") || state == QLatin1String("cant_fix"); }
  bool operator==(const IncidentDto&) const = default;
};

struct IncidentFeedDto {
  QList<SupportWindowDto> supportHoursUtc;
  QList<IncidentDto> incidents;
  // No support windows and no incidents: before a load and when the feed is missing.
  static const IncidentFeedDto& empty();
  static core::Result<IncidentFeedDto> fromJson(const nlohmann::ordered_json& json, ParseMoment now = {});
  bool operator==(const IncidentFeedDto&) const = default;
};

// Texts the backend takes up to a limit of code points: longer ones end in "…" at exactly it.
QString clipToServerLimit(const QString& text, int limit);
// The zone's name of that moment ("UTC", else the local abbreviation) in the backend's form.
QString sendableTimeZoneName(const QDateTime& moment);
// The trimmed name when it has 1 to 16 code points, else "UTC±hh:mm" of the offset.
QString serverTimeZoneName(const QString& name, int offsetSeconds);
// QDateTime in UTC as ISO 8601 with milliseconds and "Z" (microseconds are not kept by QDateTime).
QString utcIsoText(const QDateTime& moment);

}  // namespace app::backend
