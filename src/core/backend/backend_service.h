#pragma once

// The typed face of the maker's backend: one operation per backend call, each building its
// request, sending it through the backend client and reading the answer's data into a record.
// Nothing throws: every failure (transport, error envelope, an answer that does not parse, a
// closed gate) comes back as a failed result. The reporting operations read the user's telemetry
// switches at every call, so a switch takes effect with the next one.

#include "core/backend/backend_records.h"
#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace app::reporting {
class TelemetrySwitchPolicy;
}

namespace app::backend {

// The update check's "platform" for a copy run as an AppImage, whose release is one AppImage file
// instead of the install folder's archive.
inline constexpr char kAppImageUpdatePlatform[] = "linux-appimage";

// The update check's "platform": `kAppImageUpdatePlatform` while "APPIMAGE" is set (the rule that
// picks the release manifest's member too), else the device's platform.
QString updateCheckPlatform();

class BackendClient;
class BackendService;

// The kind of an error caught in the application's own code.
inline constexpr char kApplicationCodeCrashKind[] = "app_code";
// What crash submission and status answer while crash reports are off.
inline constexpr char kDiagnosticTelemetryDisabled[] = "Diagnostic telemetry is disabled";

struct DownloadErrorReport {
  QString errorCode;
  QString errorMessage;
  QString errorPhase;
  // A JSON text; empty when none.
  QString metadata;
  QString platform;
};

struct CrashPayloadInput {
  QString stackTrace;
  std::optional<QString> errorMessage;
  // The running application's version and build when none.
  std::optional<QString> appVersion;
  QString kind = QString::fromLatin1(kApplicationCodeCrashKind);
  std::optional<QString> build;
  // Now when none.
  std::optional<QDateTime> crashedAt;
  std::optional<QString> nativeSignature;
  QString severity;
  // A JSON text.
  std::optional<QString> metadata;
  std::optional<QString> diagnosticLog;
};

struct CrashSubmission {
  CrashPayloadInput payload;
  // The user asked to send this one: sent even with crash reports off.
  bool userChoice = false;
};

struct TicketDraft {
  QString category;
  std::optional<QString> diagnosticLog;
  QString message;
  QString subject;
};

struct ConversationMessage {
  std::optional<DeviceCardDto> card;
  std::optional<QString> diagnosticLog;
  std::optional<QString> kind;
  bool mineSeemsDifferent = false;
  QString text;
  QString timeZoneName;
  int timeZoneOffsetMinutes = 0;
  QString uiLocale;
};

// The remote configuration cache's fetch over the service.
RemoteConfigCacheService::Fetch remoteConfigFetchFrom(std::shared_ptr<BackendService> service);

// Ticket and assistant-session ids go into request paths; only these are taken.
bool isSafeBackendId(const QString& id);

class BackendService final {
 public:
  BackendService(std::shared_ptr<BackendClient> client, std::shared_ptr<const reporting::TelemetrySwitchPolicy> policy);
  ~BackendService();
  Q_DISABLE_COPY_MOVE(BackendService)

  // Configuration, updates, crashes and analytics.
  QCoro::Task<core::Result<QList<RemoteConfigResponse>>> getRemoteConfig();
  QCoro::Task<core::Result<QList<FeatureFlagResponse>>> getFlags();
  QCoro::Task<core::Result<std::vector<AnnouncementResponse>>> getAnnouncements();
  // Asks for the release of the form this copy runs as (`updateCheckPlatform`); the answer's
  // artifact is that form's.
  QCoro::Task<core::Result<UpdateCheckResponse>> checkUpdate(QString version);
  // `events` is a JSON list of objects; sent scrubbed when either switch is on, else a success
  // with nothing sent.
  QCoro::Task<core::Result<void>> trackEvents(nlohmann::ordered_json events);
  // False with nothing sent while crash reports are off.
  QCoro::Task<core::Result<bool>> submitDownloadError(DownloadErrorReport report);
  // The body of a crash report exactly as it would be sent; pure (apart from the clock when no
  // crash time is given).
  static nlohmann::ordered_json crashPayload(const CrashPayloadInput& input);
  QCoro::Task<core::Result<CrashResponse>> submitCrash(CrashSubmission submission);
  // The first 50 ids are asked for.
  QCoro::Task<core::Result<QList<CrashStatusItem>>> getCrashStatus(QStringList crashIds);

  // Support, assistant and incidents.
  QCoro::Task<core::Result<QList<TicketListResponse>>> listTickets(bool suppressTransportErrorReport = false);
  QCoro::Task<core::Result<TicketResponse>> getTicket(QString ticketId, bool suppressTransportErrorReport = false);
  QCoro::Task<core::Result<TicketResponse>> createTicket(TicketDraft draft);
  QCoro::Task<core::Result<MessageResponse>> sendTicketMessage(QString ticketId, QString content);
  QCoro::Task<core::Result<QList<ConversationThreadDto>>> getConversation();
  QCoro::Task<core::Result<ConversationThreadDto>> sendConversationMessage(ConversationMessage message);
  QCoro::Task<core::Result<void>> deleteConversation();
  QCoro::Task<core::Result<QList<MyIdeaDto>>> listMyIdeas();
  QCoro::Task<core::Result<QList<SessionListResponse>>> listAiSessions();
  QCoro::Task<core::Result<SessionResponse>> createAiSession(QString message);
  QCoro::Task<core::Result<SessionResponse>> getAiSession(QString sessionId);
  QCoro::Task<core::Result<ChatResponse>> sendAiMessage(QString sessionId, QString message);
  QCoro::Task<core::Result<EscalationResponse>> escalateSession(QString sessionId, QString subject);
  // The feed's data object unparsed (its caller keeps it as its cache), without the API key.
  QCoro::Task<core::Result<nlohmann::ordered_json>> getIncidentFeedRaw();

  // The body sent for a conversation message, in the backend's key order.
  static nlohmann::ordered_json conversationMessageBody(const ConversationMessage& message);
  // The events as sent: each scrubbed, "event_data" scrubbed inside its JSON.
  static nlohmann::ordered_json scrubbedEvents(const nlohmann::ordered_json& events);

 private:
  std::shared_ptr<BackendClient> client_;
  std::shared_ptr<const reporting::TelemetrySwitchPolicy> policy_;
};

}  // namespace app::backend
