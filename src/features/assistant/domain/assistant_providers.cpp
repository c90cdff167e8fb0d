/*
 * Holds the fetched session list and session details together with the assistant's view choices,
 * and signals changes to them. Both notifiers work alike: a fetch takes a new generation number,
 * announces itself, awaits the backend and applies the answer only if no later fetch has begun.
 * AssistantProviders keeps weak pointers to the notifiers, so one lives as long as somebody
 * outside holds it. Requests for a live notifier share it and its state.
 */
#include "features/assistant/domain/assistant_providers.h"

#include "core/backend/backend_service.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::assistant {
namespace {

constexpr QLatin1String kAssistantTaskTag{"[Assistant]"};

// Applies the answer of fetch `generation` unless a later fetch started meanwhile.
template <typename T>
bool applyAssistantAnswer(AsyncValue<T>& state, quint64 generation, quint64 latest, core::Result<T> answer) {
  // With fetches 1 and 2 started, the answer to 1 is dropped even if it comes last. `refreshing`
  // is left alone, as the later fetch still has to clear it.
  if (generation != latest) return false;
  state.refreshing = false;
  if (answer.isSuccess()) {
    state.value = std::move(answer).dataOrThrow();
    state.error = nullptr;
  } else {
    // The earlier value stays beside the error, so the last good data can still be shown.
    state.error = answer.exceptionOrNull();
  }
  return true;
}

}  // namespace

AiSessionsNotifier::AiSessionsNotifier(std::shared_ptr<backend::BackendService> backend) : backend_(std::move(backend)) {}

QCoro::Task<void> AiSessionsNotifier::refetch() {
  const quint64 generation = ++generation_;
  // Stays false while there is neither a value nor an error, which sets a first load apart from a
  // refresh.
  state_.refreshing = state_.value.has_value() || state_.error != nullptr;
  Q_EMIT changed();
  QPointer<AiSessionsNotifier> self(this);
  // The local copy keeps the service alive until the answer is in, even if the notifier is
  // destroyed meanwhile.
  std::shared_ptr<backend::BackendService> backend = backend_;
  core::Result<QList<backend::SessionListResponse>> answer = co_await backend->listAiSessions();
  // Must come first after the await: the notifier may be gone by then, and the next line touches
  // its members.
  if (!self) co_return;
  if (applyAssistantAnswer(state_, generation, generation_, std::move(answer))) Q_EMIT changed();
}

void AiSessionsNotifier::startRefetch() { core::runDetached(refetch(), kAssistantTaskTag); }

AiSessionDetailNotifier::AiSessionDetailNotifier(std::shared_ptr<backend::BackendService> backend, QString sessionId)
    : backend_(std::move(backend)), sessionId_(std::move(sessionId)) {}

QCoro::Task<void> AiSessionDetailNotifier::refetch() {
  const quint64 generation = ++generation_;
  state_.refreshing = state_.value.has_value() || state_.error != nullptr;
  Q_EMIT changed();
  QPointer<AiSessionDetailNotifier> self(this);
  std::shared_ptr<backend::BackendService> backend = backend_;
  core::Result<backend::SessionResponse> answer = co_await backend->getAiSession(sessionId_);
  if (!self) co_return;
  if (applyAssistantAnswer(state_, generation, generation_, std::move(answer))) Q_EMIT changed();
}

void AiSessionDetailNotifier::startRefetch() { core::runDetached(refetch(), kAssistantTaskTag); }

AssistantProviders::AssistantProviders(std::shared_ptr<backend::BackendService> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)) {}

AssistantProviders::~AssistantProviders() = default;

std::shared_ptr<AiSessionsNotifier> AssistantProviders::aiSessionsProvider() {
  if (std::shared_ptr<AiSessionsNotifier> held = sessions_.lock()) return held;
  auto made = std::make_shared<AiSessionsNotifier>(backend_);
  sessions_ = made;
  // The first `changed` goes out before the caller has an object to connect to, so the caller must
  // also read the current state.
  made->startRefetch();
  return made;
}

std::shared_ptr<AiSessionDetailNotifier> AssistantProviders::aiSessionDetailProvider(const QString& sessionId) {
  // An unknown id yields an empty weak pointer, so it takes the same path as an expired one.
  if (std::shared_ptr<AiSessionDetailNotifier> held = details_.value(sessionId).lock()) return held;
  // Keys nobody holds any more go with the next new one.
  for (auto it = details_.begin(); it != details_.end();) it = it->expired() ? details_.erase(it) : std::next(it);
  auto made = std::make_shared<AiSessionDetailNotifier>(backend_, sessionId);
  details_.insert(sessionId, made);
  made->startRefetch();
  return made;
}

void AssistantProviders::invalidateAiSessions() {
  // With no holder nothing is fetched; the next request builds a new notifier, which fetches
  // anyway.
  if (std::shared_ptr<AiSessionsNotifier> held = sessions_.lock()) held->startRefetch();
}

void AssistantProviders::invalidateAiSessionDetail(const QString& sessionId) {
  if (std::shared_ptr<AiSessionDetailNotifier> held = details_.value(sessionId).lock()) held->startRefetch();
}

void AssistantProviders::setActiveAiChat(std::optional<QString> sessionId) {
  // Setting the same value again, including none over none, sends no signal. The value is stored
  // before the signal, so slots read the new one.
  if (activeChat_ == sessionId) return;
  activeChat_ = std::move(sessionId);
  Q_EMIT activeAiChatChanged();
}

void AssistantProviders::setAssistantViewMode(AssistantViewMode mode) {
  if (viewMode_ == mode) return;
  viewMode_ = mode;
  Q_EMIT assistantViewModeChanged();
}

void AssistantProviders::setAssistantSearchQuery(QString query) {
  if (searchQuery_ == query) return;
  searchQuery_ = std::move(query);
  Q_EMIT assistantSearchQueryChanged();
}

void AssistantProviders::setAssistantHistoryFilter(AssistantHistoryFilter filter) {
  if (historyFilter_ == filter) return;
  historyFilter_ = filter;
  Q_EMIT assistantHistoryFilterChanged();
}

// Independent of the search query and the filter: neither setter clears it, so the selected
// session may be absent from the filtered list.
void AssistantProviders::setSelectedHistorySession(std::optional<QString> sessionId) {
  if (selectedHistorySession_ == sessionId) return;
  selectedHistorySession_ = std::move(sessionId);
  Q_EMIT selectedHistorySessionChanged();
}

}  // namespace app::assistant
