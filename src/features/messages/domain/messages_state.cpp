/*
 * Holds the messages state in small QObjects that keep a value in memory and emit changed() for
 * listeners to read it again. Feature flags and the stored server mark decide whether messages are
 * offered; the panel, the last read time and the conversation feed the unread count. Requests run
 * as detached coroutines that can outlast their owner, so each carries a shared alive flag and a
 * generation number, and checks both before it touches the owner's state. Preference writes come
 * after the change in memory, so listeners don't wait for storage.
 */
#include "features/messages/domain/messages_state.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "core/process/one_shot.h"
#include "core/support/support_local_store.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

namespace app::messages {

QString messagesFlagKeyFor(core::Brand brand) { return core::brandName(brand) + QStringLiteral("_messages_enabled"); }

QString messagesFlagKey() { return messagesFlagKeyFor(core::BrandConfig::current().brand()); }

// A disabled entry doesn't end the search: with two entries of the same key, off then on, the
// result is true.
bool messagesFlagOn(const QList<backend::FeatureFlagResponse>& flags, const QString& key) {
  for (const backend::FeatureFlagResponse& flag : flags) {
    if (flag.key == key && flag.enabled) return true;
  }
  return false;
}

// Both the status and the body must match, so a 404 with any other data, or with data that isn't a
// string, is not taken for a missing route.
bool isMissingRoute(const core::ExceptionPtr& error) {
  const auto* network = dynamic_cast<const core::NetworkException*>(error.get());
  if (!network || network->statusCode() != 404) return false;
  const QString* data = network->data().asString();
  return data && *data == QLatin1String("NOT_FOUND");
}

// ---- availability ----

MessagesServerNotifier::MessagesServerNotifier(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {
  if (preferences_) {
    const core::Result<std::optional<bool>> stored = preferences_->getBool(QString::fromLatin1(kMessagesServerKey));
    // A failed read and a key that was never written both give false.
    state_ = stored.isSuccess() && stored.dataOrThrow().value_or(false);
  }
}

QCoro::Task<void> MessagesServerNotifier::record(bool offered) {
  if (offered != state_) {
    state_ = offered;
    Q_EMIT changed();
  }
  // The local copy keeps the store alive in the coroutine frame should the notifier be destroyed
  // during the write. The write's result is dropped, so a failed write leaves the new mark in
  // memory.
  if (const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_)
    (void)co_await preferences->setBool(QString::fromLatin1(kMessagesServerKey), offered);
}

MessagesEnabledProvider::MessagesEnabledProvider(std::shared_ptr<MessagesServerNotifier> server, QString flagKey,
                                                 QObject* parent)
    : QObject(parent), server_(std::move(server)), flagKey_(std::move(flagKey)) {
  connect(server_.get(), &MessagesServerNotifier::changed, this, [this] {
    // While the flag is off the mark changes nothing anyone sees.
    if (!flagOn_) return;
    Q_EMIT changed();
  });
}

// Signals when the flag flips even if messagesEnabled() stays false because the server mark is
// off, since messagesFlagOn() has changed too.
void MessagesEnabledProvider::setFlags(const QList<backend::FeatureFlagResponse>& flags) {
  const bool on = messages::messagesFlagOn(flags, flagKey_);
  if (on == flagOn_) return;
  flagOn_ = on;
  Q_EMIT changed();
}

// ---- the conversation ----

ConversationNotifier::ConversationNotifier(Load load, QObject* parent) : QObject(parent), load_(std::move(load)) {}

ConversationNotifier::~ConversationNotifier() {
  *alive_ = false;
  // Callers waiting on a load still running are let go.
  if (running_) running_->complete(false);
}

void ConversationNotifier::set(ConversationValue value) {
  state_ = std::move(value);
  Q_EMIT changed();
}

// The first caller creates the one-shot and starts the load; later callers find running_ set and
// only wait.
QCoro::Task<void> ConversationNotifier::refresh() {
  if (!running_) {
    running_ = std::make_shared<core::OneShot<bool>>();
    // Runs on its own; every caller, this one too, waits on the one-shot it completes.
    core::runDetached(load(running_), QStringLiteral("[Messages]"));
  }
  // The load may already have finished inside runDetached and reset running_, which is why it is
  // tested for null. The copy also keeps the one-shot alive while this caller waits, after the
  // load lets go of the member.
  const std::shared_ptr<core::OneShot<bool>> running = running_;
  if (running) (void)co_await running->wait();
}

QCoro::Task<void> ConversationNotifier::load(std::shared_ptr<core::OneShot<bool>> done) {
  const std::shared_ptr<bool> alive = alive_;
  const quint64 startedAt = generation_;
  // A list already on show stays during a reload; only an empty or failed state turns to loading.
  if (!state_.hasThreads()) set(ConversationValue{ConversationValue::Status::loading, {}, {}});
  // The frame keeps its own copy: what the request runs on must outlive this notifier.
  const Load load = load_;
  core::Result<QList<backend::ConversationThreadDto>> answer =
      load ? co_await load()
           : core::Result<QList<backend::ConversationThreadDto>>::failure(core::AppException::network(QStringLiteral("load failed")));
  // Must come before any member is used, as the notifier may have been destroyed during the
  // request. Only frame locals and the parameter are touched on this path.
  if (!*alive) {
    done->complete(false);
    co_return;
  }
  // Reset before set() signals, so a listener that calls refresh() from changed() starts a new
  // request instead of joining this finished one.
  running_.reset();
  // A local change since the request went out is newer than the server's answer.
  if (generation_ == startedAt) {
    if (answer.isSuccess()) {
      set(ConversationValue{ConversationValue::Status::data, std::move(answer).dataOrThrow(), {}});
    } else {
      core::ExceptionPtr error = answer.exceptionOrNull();
      // Keeps the rule that an error state carries a non-null error.
      if (!error) error = std::make_shared<core::NetworkException>(QStringLiteral("load failed"));
      set(ConversationValue{ConversationValue::Status::error, {}, std::move(error)});
    }
  }
  // Completed last, so waiters resume with the new state in place. It is true for a failed or
  // dropped answer as well; refresh() ignores the value.
  done->complete(true);
}

void ConversationNotifier::replaceThread(backend::ConversationThreadDto thread) {
  // Makes a load under way stale: one that started at generation 3 finds 4 and drops its answer,
  // success or failure. The data status set below also ends a loading state that the dropped load
  // would otherwise have ended.
  ++generation_;
  QList<backend::ConversationThreadDto> threads = state_.status == ConversationValue::Status::data ? state_.threads
                                                                                                   : QList<backend::ConversationThreadDto>{};
  bool replaced = false;
  for (backend::ConversationThreadDto& existing : threads) {
    if (existing.id == thread.id) {
      existing = thread;
      replaced = true;
      break;
    }
  }
  if (!replaced) threads.prepend(std::move(thread));
  set(ConversationValue{ConversationValue::Status::data, std::move(threads), {}});
}

void ConversationNotifier::clear() {
  ++generation_;
  set(ConversationValue{});
}

bool hasAnyConversation(const support::SupportLocalState& local, const preferences::PreferenceStore& preferences) {
  if (local.hasConversation) return true;
  const core::Result<std::optional<QString>> cursors =
      preferences.getString(QString::fromLatin1(support::kTicketPollLastReplyIdsKey));
  // The read must succeed, the key must exist and its text must not be empty.
  return cursors.isSuccess() && cursors.dataOrThrow() && !cursors.dataOrThrow()->isEmpty();
}

HasAnyConversationProvider::HasAnyConversationProvider(support::SupportLocalNotifier& local,
                                                       std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent)
    : QObject(parent), local_(local), preferences_(std::move(preferences)) {
  state_ = preferences_ && hasAnyConversation(local_.state(), *preferences_);
  connect(&local_, &support::SupportLocalNotifier::stateChanged, this, &HasAnyConversationProvider::recompute);
}

// Reads the stored cursors again as well, so a change to them shows up here the next time the
// local support state changes.
void HasAnyConversationProvider::recompute() {
  const bool now = preferences_ && hasAnyConversation(local_.state(), *preferences_);
  if (now == state_) return;
  state_ = now;
  Q_EMIT changed();
}

MyIdeasProvider::MyIdeasProvider(Fetch fetch, HasAnyConversationProvider& conversation, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)), conversation_(conversation) {
  connect(&conversation_, &HasAnyConversationProvider::changed, this, &MyIdeasProvider::invalidate);
  invalidate();
}

MyIdeasProvider::~MyIdeasProvider() { *alive_ = false; }

void MyIdeasProvider::invalidate() {
  // Raised even when nothing will be fetched, so an answer still under way cannot refill the list
  // just cleared.
  const quint64 generation = ++generation_;
  if (!conversation_.state() || !fetch_) {
    loading_ = false;
    ideas_.clear();
    Q_EMIT changed();
    return;
  }
  loading_ = true;
  ideas_.clear();
  Q_EMIT changed();
  // The lambda captures nothing and takes all it needs as parameters: those are copied into the
  // coroutine frame, while the closure itself is gone after this statement. On resuming, alive is
  // tested before self is dereferenced.
  core::runDetached([](MyIdeasProvider* self, std::shared_ptr<bool> alive, quint64 generation, Fetch fetch) -> QCoro::Task<void> {
    const core::Result<QList<backend::MyIdeaDto>> answer = co_await fetch();
    // A later invalidation asked again; its answer is the one to show.
    if (!*alive || self->generation_ != generation) co_return;
    self->loading_ = false;
    self->ideas_ = answer.isSuccess() ? answer.dataOrThrow() : QList<backend::MyIdeaDto>{};
    Q_EMIT self->changed();
  }(this, alive_, generation, fetch_), QStringLiteral("[Messages]"));
}

// ---- reading ----

MessagesLastReadNotifier::MessagesLastReadNotifier(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock,
                                                   QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), clock_(std::move(clock)) {
  qint64 stored = 0;
  if (preferences_) {
    const core::Result<std::optional<qint64>> read = preferences_->getInt(QString::fromLatin1(kMessagesLastReadKey));
    if (read.isSuccess()) stored = read.dataOrThrow().value_or(0);
  }
  // With nothing stored this is the epoch, so support messages created since then count as unread.
  state_ = QDateTime::fromMSecsSinceEpoch(stored, Qt::UTC);
}

QCoro::Task<void> MessagesLastReadNotifier::markRead() {
  state_ = (clock_ ? clock_() : QDateTime::currentDateTimeUtc()).toUTC();
  Q_EMIT changed();
  if (const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_)
    (void)co_await preferences->setInt(QString::fromLatin1(kMessagesLastReadKey), state_.toMSecsSinceEpoch());
}

int messagesUnreadCount(bool panelOpen, const QDateTime& lastRead, const ConversationValue& conversation) {
  // A loading or failed conversation counts as 0, not as the last known number.
  if (panelOpen || conversation.status != ConversationValue::Status::data) return 0;
  int count = 0;
  for (const backend::ConversationThreadDto& thread : conversation.threads) {
    for (const backend::ConversationMessageDto& message : thread.messages) {
      // Strictly later: a message created at exactly the last read time is read, one a millisecond
      // later is unread.
      if (message.isFromSupport() && message.createdAt > lastRead) ++count;
    }
  }
  return count;
}

// ---- the panel ----

MessagesPanelState MessagesPanelState::copyWith(const Changes& changes) const {
  MessagesPanelState next = *this;
  if (changes.open) next.open = *changes.open;
  if (changes.kind) next.kind = changes.kind;
  if (changes.mineDifferent) next.mineDifferent = *changes.mineDifferent;
  // The clear flags come after the assignments and so win if both are given. They exist because an
  // empty optional in Changes means "leave as is" and cannot ask for a reset.
  if (changes.clearKind) next.kind.reset();
  if (changes.clearCard) {
    next.card.reset();
    next.cardRowId.reset();
  }
  return next;
}

MessagesPanelNotifier::MessagesPanelNotifier(std::function<bool()> available, std::function<void()> toSupport, QObject* parent)
    : QObject(parent), available_(std::move(available)), toSupport_(std::move(toSupport)) {}

void MessagesPanelNotifier::set(MessagesPanelState next) {
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

// Returns true when the call was diverted and the panel must stay as it is. Without an available_
// callback, messages count as not offered.
bool MessagesPanelNotifier::toSupportInstead() {
  if (available_ && available_()) return false;
  if (toSupport_) toSupport_();
  return true;
}

void MessagesPanelNotifier::open() {
  if (toSupportInstead()) return;
  set(state_.copyWith({.open = true}));
}

// Replaces the whole state, so an earlier topic, card or mineDifferent does not carry over.
void MessagesPanelNotifier::openWithCard(backend::DeviceCardDto card, QString rowId) {
  if (toSupportInstead()) return;
  set(MessagesPanelState{true, QStringLiteral("problem"), std::move(card), std::move(rowId), false});
}

// The topic and card are kept, so reopening shows them again.
void MessagesPanelNotifier::close() { set(state_.copyWith({.open = false})); }

void MessagesPanelNotifier::setKind(std::optional<QString> kind) {
  if (kind) set(state_.copyWith({.kind = std::move(kind)}));
  else set(state_.copyWith({.clearKind = true}));
}

void MessagesPanelNotifier::setMineDifferent(bool value) { set(state_.copyWith({.mineDifferent = value})); }

// mineDifferent is reset along with the card and its row id.
void MessagesPanelNotifier::removeCard() { set(state_.copyWith({.mineDifferent = false, .clearCard = true})); }

void MessagesPanelNotifier::sent() { set(MessagesPanelState{.open = state_.open}); }

MessagesUnreadProvider::MessagesUnreadProvider(MessagesPanelNotifier& panel, MessagesLastReadNotifier& lastRead,
                                               ConversationNotifier& conversation, QObject* parent)
    : QObject(parent), panel_(panel), lastRead_(lastRead), conversation_(conversation) {
  count_ = messagesUnreadCount(panel_.state().open, lastRead_.state(), conversation_.state());
  connect(&panel_, &MessagesPanelNotifier::changed, this, &MessagesUnreadProvider::recount);
  connect(&lastRead_, &MessagesLastReadNotifier::changed, this, &MessagesUnreadProvider::recount);
  connect(&conversation_, &ConversationNotifier::changed, this, &MessagesUnreadProvider::recount);
}

// Signals only when the number differs: opening the panel with 2 unread goes from 2 to 0 and
// signals, and a markRead() while it is open stays at 0 and does not.
void MessagesUnreadProvider::recount() {
  const int now = messagesUnreadCount(panel_.state().open, lastRead_.state(), conversation_.state());
  if (now == count_) return;
  count_ = now;
  Q_EMIT changed();
}

}  // namespace app::messages
