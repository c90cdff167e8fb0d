#pragma once

// The bottom of the messages panel: the topic, the device card of a recent failure and what else
// goes with the message, what is sent, the text, sending, and deleting the conversation.

#include "core/backend/backend_records.h"
#include "core/support/support_local_state.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace app::backend {
class AnalyticsService;
class BackendService;
}  // namespace app::backend
namespace app::core {
class Exception;
}
namespace app::preferences {
class PreferenceStore;
}
namespace app::support {
class SupportLocalNotifier;
}
namespace app::controls {
class Chip;
class ProgressRing;
}  // namespace app::controls

namespace app::messages {

class ConversationNotifier;
class HasAnyConversationProvider;
class MessagesPanelNotifier;

// A failed download the composer may offer to attach.
struct AttachableRow {
  QString id;  // the download id in decimal
  QString site;
  QString code;
  support::SupportTime failedAt{};
  bool operator==(const AttachableRow&) const = default;
};

// The newest row that failed at most 24 hours before `now` (or later), other than the dismissed
// one; of equal times the first.
std::optional<AttachableRow> attachableFailure(const QList<AttachableRow>& rows, const std::optional<QString>& dismissedRowId,
                                               support::SupportTime now);

// Records the outcome of a send ("messages_send_result", diagnostics).
void trackSendResult(backend::AnalyticsService* analytics, const std::shared_ptr<const core::Exception>& error, bool hasCard,
                     bool hasLog, const std::optional<QString>& kind, int timeZoneNameLength);

// The device card of a failure: its site and code, how often and between which times downloads
// failed with them (over `rows`), the phase, engine and proxy of its recorded facts, and the
// app's and the system's versions.
backend::DeviceCardDto deviceCardOf(const AttachableRow& row, const std::optional<support::FailureFacts>& facts,
                                    const QList<AttachableRow>& rows);

struct MessagesComposerDependencies {
  MessagesPanelNotifier* panel = nullptr;
  ConversationNotifier* conversation = nullptr;
  HasAnyConversationProvider* hasConversation = nullptr;
  support::SupportLocalNotifier* local = nullptr;
  std::shared_ptr<backend::BackendService> backend;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  std::shared_ptr<backend::AnalyticsService> analytics;
  // The failed rows now; the composer is told of changes through failedRowsChanged.
  std::function<QList<AttachableRow>()> failedRows;
  // The title of the live download of that id; none when it is gone or has none.
  std::function<std::optional<QString>(qint64 downloadId)> downloadTitle;
  // Today's log, scrubbed; the empty text when there is none.
  std::function<QCoro::Task<QString>()> recentLog;
  // Builds the device card of the row and attaches it (the panel's openWithCard); by default a
  // card of the recorded facts.
  std::function<void(const AttachableRow& row, const std::optional<support::FailureFacts>& facts)> openTalkToPerson;
  std::function<QString(const QString& site)> siteLabel;
  // The local time now (its zone names the message's time zone).
  std::function<QDateTime()> clock;
  // The ideas list is fetched again after a send or a delete.
  std::function<void()> invalidateIdeas;
};

class MessagesComposer final : public QWidget {
  Q_OBJECT

 public:
  explicit MessagesComposer(MessagesComposerDependencies dependencies, QWidget* parent = nullptr);
  ~MessagesComposer() override;
  Q_DISABLE_COPY_MOVE(MessagesComposer)

  QPlainTextEdit* input() const { return input_; }
  bool sending() const { return sending_; }
  bool sendFailed() const { return sendFailed_; }
  bool deleteFailed() const { return deleteFailed_; }
  void failedRowsChanged();
  void refresh();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> send();
  QCoro::Task<void> confirmDelete();
  void retranslate();
  std::optional<AttachableRow> offered() const;

  MessagesComposerDependencies deps_;
  bool sending_ = false;
  bool sendFailed_ = false;
  bool deleteFailed_ = false;
  bool attachLog_ = false;
  bool attachTitle_ = false;
  bool whatIsSentOpen_ = false;
  std::optional<QString> dismissedRowId_;
  QList<AttachableRow> rows_;

  QPushButton* kindChip_ = nullptr;
  QPushButton* cardChip_ = nullptr;
  QPushButton* attachChip_ = nullptr;
  controls::Chip* logChip_ = nullptr;
  controls::Chip* titleChip_ = nullptr;
  controls::Chip* differentChip_ = nullptr;
  QWidget* starters_ = nullptr;
  QList<QPushButton*> starterButtons_;
  QWidget* secretWarning_ = nullptr;
  QLabel* secretText_ = nullptr;
  QPushButton* secretRemove_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* whatIsSent_ = nullptr;
  QPushButton* send_ = nullptr;
  controls::ProgressRing* sendProgress_ = nullptr;
  QLabel* whatIsSentList_ = nullptr;
  QPushButton* delete_ = nullptr;
};

// The label of a topic; "problem"'s for an unknown one.
QString starterLabel(const QString& kind);

}  // namespace app::messages
