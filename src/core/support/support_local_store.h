#pragma once

// The local support store's document in the preference store, and the one holder of its state:
// every change is capped, visible at once and then written whole. The download queue, the crash
// signals, the incident features and the messages panel write through it.

#include "core/errors/result.h"
#include "core/support/support_local_state.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace app::preferences {
class PreferenceStore;
}

namespace app::support {

// The reply cursors of the ticket poll, forgotten with the conversation.
inline constexpr char kTicketPollLastReplyIdsKey[] = "ticket_poll_last_reply_ids";

class SupportLocalRepository {
 public:
  explicit SupportLocalRepository(std::shared_ptr<preferences::PreferenceStore> preferences);

  // The stored state; none or an empty text is the empty state. An unreadable document is
  // removed (not awaited) and the state starts empty.
  SupportLocalState load() const;
  // Caps, encodes and writes the whole document; true once the store took it.
  QCoro::Task<bool> save(SupportLocalState state) const;

  const std::shared_ptr<preferences::PreferenceStore>& preferences() const { return preferences_; }

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

// Hooks run when the team conversation is deleted, in the order added, one after another. A hook
// that fails is passed over; the next one still runs.
class ConversationDeletedHooks {
 public:
  using Hook = std::function<QCoro::Task<core::Result<void>>()>;
  using Token = quint64;

  Token add(Hook hook);
  void remove(Token token);
  // The hooks of the moment of the call; hooks added or removed meanwhile do not change this run.
  QCoro::Task<void> run();
  int size() const { return static_cast<int>(hooks_.size()); }

 private:
  std::vector<std::pair<Token, Hook>> hooks_;
  Token next_ = 1;
};

class SupportLocalNotifier final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<SupportTime()>;

  SupportLocalNotifier(std::shared_ptr<SupportLocalRepository> repository, std::shared_ptr<ConversationDeletedHooks> hooks,
                       Clock clock = {}, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(SupportLocalNotifier)

  const SupportLocalState& state() const { return state_; }

  // Each change is visible at once; the task answers whether its write was taken.
  QCoro::Task<bool> recordFailure(FailureFacts facts);
  struct LineOptions {
    std::optional<QString> id;
    std::optional<SupportTime> at;
    QMap<QString, QString> args;
  };
  // A line with an id already present changes nothing and writes nothing.
  QCoro::Task<bool> addLine(LocalLineKind kind, LineOptions options);
  struct NewLine {
    LocalLineKind kind;
    LineOptions options;
  };
  // Several lines in their order as one change and one write: the document on disk holds all of
  // them or none. Ids already present, or repeated in the batch, are left out.
  QCoro::Task<bool> addLines(std::vector<NewLine> lines);
  // Merges `args` over the line's; an unknown id changes nothing.
  QCoro::Task<bool> updateLineArgs(QString id, QMap<QString, QString> args);
  bool hasLine(const QString& id) const { return state_.hasLine(id); }
  QCoro::Task<bool> setFlag(TellMeFlag flag);
  QCoro::Task<bool> removeFlag(QString key);
  QCoro::Task<bool> markSeen(IncidentSeen seen);
  QCoro::Task<bool> markMineDifferent(QString id);
  QCoro::Task<bool> markHasConversation();
  // Forgets the poll's reply cursors, the lines and the conversation mark (facts, flags, seen
  // records and marks stay), then runs the deletion hooks.
  QCoro::Task<bool> clearConversation();

 Q_SIGNALS:
  void stateChanged();

 private:
  QCoro::Task<bool> change(SupportLocalState next);
  LocalLine makeLine(LocalLineKind kind, LineOptions options);

  std::shared_ptr<SupportLocalRepository> repository_;
  std::shared_ptr<ConversationDeletedHooks> hooks_;
  Clock clock_;
  SupportLocalState state_;
  std::mt19937 random_;
};

// Whether the download tools go through a proxy now: their proxy summary is not "none".
bool proxyInUseNow();
// The same from a summary text.
bool proxyInUse(const QString& toolProxySummary);

}  // namespace app::support
