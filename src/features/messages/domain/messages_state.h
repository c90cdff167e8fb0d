#pragma once

// The state behind the team messages panel that outlives the panel: whether messages are offered
// at all (the brand's remote flag and the backend's mark that it serves the routes), the loaded
// conversation, the last time the user read it and the unread count of the strip button, and the
// panel's own state (open, the topic, the attached device card).

#include "core/backend/backend_records.h"
#include "core/config/brand_config.h"
#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}
namespace app::core {
template <typename T>
class Result;
template <typename T>
class OneShot;
}  // namespace app::core
namespace app::support {
struct SupportLocalState;
class SupportLocalNotifier;
}

namespace app::messages {

inline constexpr char kMessagesServerKey[] = "messages.server.v1";
inline constexpr char kMessagesLastReadKey[] = "messages.lastReadAt";

// "<brand>_messages_enabled".
QString messagesFlagKeyFor(core::Brand brand);
// The key of the build's brand.
QString messagesFlagKey();
// Whether any flag of that key is on.
bool messagesFlagOn(const QList<backend::FeatureFlagResponse>& flags, const QString& key);

// A 404 network failure whose data is "NOT_FOUND": the backend does not serve the route.
bool isMissingRoute(const core::ExceptionPtr& error);

// The backend's mark that it serves the messages routes; false until it has answered once.
class MessagesServerNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit MessagesServerNotifier(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MessagesServerNotifier)

  bool state() const { return state_; }
  // Takes the new mark and writes it (also when unchanged).
  QCoro::Task<void> record(bool offered);

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  bool state_ = false;
};

// Messages are offered while the brand's flag is on and the backend serves the routes.
class MessagesEnabledProvider final : public QObject {
  Q_OBJECT

 public:
  MessagesEnabledProvider(std::shared_ptr<MessagesServerNotifier> server, QString flagKey, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MessagesEnabledProvider)

  void setFlags(const QList<backend::FeatureFlagResponse>& flags);
  // The brand's flag alone.
  bool messagesFlagOn() const { return flagOn_; }
  bool messagesEnabled() const { return flagOn_ && server_->state(); }
  MessagesServerNotifier& server() const { return *server_; }

 Q_SIGNALS:
  // Either answer changed.
  void changed();

 private:
  std::shared_ptr<MessagesServerNotifier> server_;
  QString flagKey_;
  bool flagOn_ = false;
};

// The conversation as loaded: its threads, a load in flight without a list, or a failed load
// (which keeps no list).
struct ConversationValue {
  enum class Status { data, loading, error };
  Status status = Status::data;
  QList<backend::ConversationThreadDto> threads;
  core::ExceptionPtr error;

  bool isLoading() const { return status == Status::loading; }
  bool isError() const { return status == Status::error; }
  bool hasThreads() const { return status == Status::data && !threads.isEmpty(); }
};

class ConversationNotifier final : public QObject {
  Q_OBJECT

 public:
  using Load = std::function<QCoro::Task<core::Result<QList<backend::ConversationThreadDto>>>()>;

  explicit ConversationNotifier(Load load, QObject* parent = nullptr);
  ~ConversationNotifier() override;
  Q_DISABLE_COPY_MOVE(ConversationNotifier)

  const ConversationValue& state() const { return state_; }
  // Loads the threads; callers while a load runs share it (one request). A load that began before
  // the latest local change (replaceThread, clear) is dropped when it answers, so a sent message
  // cannot vanish and a deleted conversation cannot come back.
  QCoro::Task<void> refresh();
  bool refreshing() const { return running_ != nullptr; }
  // The thread of that id in its place, else a new first thread.
  void replaceThread(backend::ConversationThreadDto thread);
  void clear();

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> load(std::shared_ptr<core::OneShot<bool>> done);
  void set(ConversationValue value);

  Load load_;
  ConversationValue state_;
  quint64 generation_ = 0;
  std::shared_ptr<core::OneShot<bool>> running_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The device has a conversation: its own mark, or cursors of the ticket poll.
bool hasAnyConversation(const support::SupportLocalState& local, const preferences::PreferenceStore& preferences);

// The same, recomputed when the local support state changes (the cursors are read, not watched).
class HasAnyConversationProvider final : public QObject {
  Q_OBJECT

 public:
  HasAnyConversationProvider(support::SupportLocalNotifier& local, std::shared_ptr<preferences::PreferenceStore> preferences,
                             QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(HasAnyConversationProvider)

  bool state() const { return state_; }

 Q_SIGNALS:
  void changed();

 private:
  void recompute();

  support::SupportLocalNotifier& local_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  bool state_ = false;
};

// The user's ideas and their progress; asked for only while the device has a conversation. A
// failed request is an empty list. Whoever shows them owns one and drops it with the view.
class MyIdeasProvider final : public QObject {
  Q_OBJECT

 public:
  using Fetch = std::function<QCoro::Task<core::Result<QList<backend::MyIdeaDto>>>()>;
  MyIdeasProvider(Fetch fetch, HasAnyConversationProvider& conversation, QObject* parent = nullptr);
  ~MyIdeasProvider() override;
  Q_DISABLE_COPY_MOVE(MyIdeasProvider)

  // Empty while loading.
  const QList<backend::MyIdeaDto>& state() const { return ideas_; }
  bool loading() const { return loading_; }
  // Fetches again (also on every change of whether there is a conversation).
  void invalidate();

 Q_SIGNALS:
  void changed();

 private:
  Fetch fetch_;
  HasAnyConversationProvider& conversation_;
  QList<backend::MyIdeaDto> ideas_;
  bool loading_ = false;
  quint64 generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class MessagesLastReadNotifier final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;
  MessagesLastReadNotifier(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock = {},
                           QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MessagesLastReadNotifier)

  // UTC; the epoch when never read.
  const QDateTime& state() const { return state_; }
  QCoro::Task<void> markRead();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  Clock clock_;
  QDateTime state_;
};

// Support's messages (team and automatic) created after the last read time; 0 while the panel is open.
int messagesUnreadCount(bool panelOpen, const QDateTime& lastRead, const ConversationValue& conversation);

// The panel's state; it outlives the panel's view.
struct MessagesPanelState {
  bool open = false;
  std::optional<QString> kind;
  std::optional<backend::DeviceCardDto> card;
  std::optional<QString> cardRowId;
  bool mineDifferent = false;

  struct Changes {
    std::optional<bool> open;
    std::optional<QString> kind;
    std::optional<bool> mineDifferent;
    bool clearKind = false;
    bool clearCard = false;
  };
  MessagesPanelState copyWith(const Changes& changes) const;
  bool operator==(const MessagesPanelState&) const = default;
};

class MessagesPanelNotifier final : public QObject {
  Q_OBJECT

 public:
  // `available`: whether messages are offered now; `toSupport`: shows the Support screen instead.
  MessagesPanelNotifier(std::function<bool()> available, std::function<void()> toSupport, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MessagesPanelNotifier)

  const MessagesPanelState& state() const { return state_; }
  void open();
  void openWithCard(backend::DeviceCardDto card, QString rowId);
  void close();
  void setKind(std::optional<QString> kind);
  void setMineDifferent(bool value);
  void removeCard();
  // After a send: only `open` stays.
  void sent();

 Q_SIGNALS:
  void changed();

 private:
  bool toSupportInstead();
  void set(MessagesPanelState next);

  std::function<bool()> available_;
  std::function<void()> toSupport_;
  MessagesPanelState state_;
};

// The unread count of the strip button, kept current from the panel, the last read time and the
// conversation.
class MessagesUnreadProvider final : public QObject {
  Q_OBJECT

 public:
  MessagesUnreadProvider(MessagesPanelNotifier& panel, MessagesLastReadNotifier& lastRead,
                         ConversationNotifier& conversation, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MessagesUnreadProvider)

  int state() const { return count_; }

 Q_SIGNALS:
  void changed();

 private:
  void recount();

  MessagesPanelNotifier& panel_;
  MessagesLastReadNotifier& lastRead_;
  ConversationNotifier& conversation_;
  int count_ = 0;
};

}  // namespace app::messages
