#pragma once

// The state every assistant view shares, held for as long as the container: the session list,
// one session per id, the open chat, the view the screen shows, and the history's search, filter
// and selection. Nothing is stored on the device: sessions live in the backend and a view that
// shows them fetches them. A session value lives while a view holds it (the next call after the
// last holder let go makes a new one and fetches); invalidating a value that is held fetches it
// again and keeps the loaded value meanwhile.

#include "core/backend/backend_records.h"
#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::backend {
class BackendService;
}

namespace app::assistant {

enum class AssistantViewMode { welcome, chat, history };
enum class AssistantHistoryFilter { all, active, escalated };

inline constexpr char kActiveSessionStatus[] = "active";
inline constexpr char kEscalatedSessionStatus[] = "escalated";

// An asynchronous value: loading only until the first answer; a refetch keeps the loaded value;
// a failed fetch sets the error, which views show in place of the value.
template <typename T>
struct AsyncValue {
  std::optional<T> value;
  core::ExceptionPtr error;
  bool refreshing = false;

  bool isLoading() const { return !value && !error; }
  bool hasError() const { return error != nullptr; }
  // What a view shows as content: the value, unless the last fetch failed.
  const T* shown() const { return value && !error ? &*value : nullptr; }
};

class AiSessionsNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit AiSessionsNotifier(std::shared_ptr<backend::BackendService> backend);
  const AsyncValue<QList<backend::SessionListResponse>>& state() const { return state_; }
  // Fetches again; an answer overtaken by a later fetch is dropped.
  QCoro::Task<void> refetch();
  void startRefetch();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<backend::BackendService> backend_;
  AsyncValue<QList<backend::SessionListResponse>> state_;
  quint64 generation_ = 0;
};

class AiSessionDetailNotifier final : public QObject {
  Q_OBJECT

 public:
  AiSessionDetailNotifier(std::shared_ptr<backend::BackendService> backend, QString sessionId);
  const QString& sessionId() const { return sessionId_; }
  const AsyncValue<backend::SessionResponse>& state() const { return state_; }
  QCoro::Task<void> refetch();
  void startRefetch();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<backend::BackendService> backend_;
  QString sessionId_;
  AsyncValue<backend::SessionResponse> state_;
  quint64 generation_ = 0;
};

class AssistantProviders final : public QObject {
  Q_OBJECT

 public:
  explicit AssistantProviders(std::shared_ptr<backend::BackendService> backend, QObject* parent = nullptr);
  ~AssistantProviders() override;
  Q_DISABLE_COPY_MOVE(AssistantProviders)

  std::shared_ptr<backend::BackendService> backend() const { return backend_; }

  // Fetched on the first call while nobody holds one.
  std::shared_ptr<AiSessionsNotifier> aiSessionsProvider();
  std::shared_ptr<AiSessionDetailNotifier> aiSessionDetailProvider(const QString& sessionId);
  // Fetch again what a view holds; what nobody holds is fetched at its next call anyway.
  void invalidateAiSessions();
  void invalidateAiSessionDetail(const QString& sessionId);

  const std::optional<QString>& activeAiChatProvider() const { return activeChat_; }
  void setActiveAiChat(std::optional<QString> sessionId);
  AssistantViewMode assistantViewModeProvider() const { return viewMode_; }
  void setAssistantViewMode(AssistantViewMode mode);
  const QString& assistantSearchQueryProvider() const { return searchQuery_; }
  void setAssistantSearchQuery(QString query);
  AssistantHistoryFilter assistantHistoryFilterProvider() const { return historyFilter_; }
  void setAssistantHistoryFilter(AssistantHistoryFilter filter);
  const std::optional<QString>& selectedHistorySessionProvider() const { return selectedHistorySession_; }
  void setSelectedHistorySession(std::optional<QString> sessionId);

 Q_SIGNALS:
  void activeAiChatChanged();
  void assistantViewModeChanged();
  void assistantSearchQueryChanged();
  void assistantHistoryFilterChanged();
  void selectedHistorySessionChanged();

 private:
  std::shared_ptr<backend::BackendService> backend_;
  std::weak_ptr<AiSessionsNotifier> sessions_;
  QHash<QString, std::weak_ptr<AiSessionDetailNotifier>> details_;
  std::optional<QString> activeChat_;
  AssistantViewMode viewMode_ = AssistantViewMode::welcome;
  QString searchQuery_;
  AssistantHistoryFilter historyFilter_ = AssistantHistoryFilter::all;
  std::optional<QString> selectedHistorySession_;
};

}  // namespace app::assistant
