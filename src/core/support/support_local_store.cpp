/*
 * Holds the support state in memory and writes it through to the preference store as one document.
 * The notifier loads it once when constructed; after that each operation edits a copy of the state
 * and hands it to change(), which caps it, makes it current, signals and then saves. Clearing the
 * conversation also removes the poll's cursors beforehand and runs the registered hooks
 * afterwards. Coroutines that can outlive their object work on their own copies of the shared
 * pointers.
 */
#include "core/support/support_local_store.h"

#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace app::support {

namespace {

// The cast is needed where system_clock ticks finer than a microsecond, as that conversion loses
// digits and is not implicit.
SupportTime systemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

SupportLocalRepository::SupportLocalRepository(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

SupportLocalState SupportLocalRepository::load() const {
  if (!preferences_) return {};
  const std::optional<preferences::PreferenceJson> stored = preferences_->get(QLatin1String(kSupportLocalKey));
  if (!stored) return {};
  const bool isText = stored->is_string();
  const QByteArray text = isText ? QByteArray::fromStdString(stored->get<std::string>()) : QByteArray();
  // An empty text counts as nothing stored and is left in place; a value that is not text goes on
  // to the discard below.
  if (isText && text.isEmpty()) return {};
  SupportLocalDecoding decoded = isText ? decodeSupportLocalState(text) : SupportLocalDecoding{};
  if (decoded.state) return std::move(*decoded.state);
  core::appLogger.warning(QStringLiteral("[Support] Unreadable local support document discarded"));
  // The store is passed as a parameter because parameters are kept in the coroutine's frame. A
  // capture would live in the temporary lambda and be gone if the removal resumed later. The copy
  // also keeps the store alive without this repository.
  core::runDetached(
      [](std::shared_ptr<preferences::PreferenceStore> preferences) -> QCoro::Task<> {
        co_await preferences->remove(QLatin1String(kSupportLocalKey));
      }(preferences_),
      QStringLiteral("[Support] discard"));
  return {};
}

QCoro::Task<bool> SupportLocalRepository::save(SupportLocalState state) const {
  if (!preferences_) co_return false;
  const std::string text = state.capped().toJson().dump();
  co_return co_await preferences_->setString(QLatin1String(kSupportLocalKey), QString::fromStdString(text));
}

// Tokens count up from 1 and are not reused, so a token kept after its hook was removed can't
// remove a later hook.
ConversationDeletedHooks::Token ConversationDeletedHooks::add(Hook hook) {
  const Token token = next_++;
  hooks_.emplace_back(token, std::move(hook));
  return token;
}

void ConversationDeletedHooks::remove(Token token) {
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->first == token) {
      hooks_.erase(it);
      return;
    }
  }
}

QCoro::Task<void> ConversationDeletedHooks::run() {
  // The copy lets hooks_ change while a hook is awaited without upsetting the loop, and keeps each
  // hook's captures alive until its task is done, even if it is removed meanwhile.
  const std::vector<std::pair<Token, Hook>> snapshot = hooks_;
  for (const auto& [token, hook] : snapshot) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (!hook) continue;
    try {
      const core::Result<void> done = co_await hook();
      if (done.isFailure()) core::appLogger.debug(QStringLiteral("[Support] Conversation hook failed: ") + done.toString());
    } catch (...) {
      // A hook that throws is passed over like one that fails.
    }
  }
}

// The members are initialised in their declared order, so repository_ has to stay declared before
// state_, which is loaded through it. The parameter is already moved from by then.
SupportLocalNotifier::SupportLocalNotifier(std::shared_ptr<SupportLocalRepository> repository,
                                           std::shared_ptr<ConversationDeletedHooks> hooks, Clock clock, QObject* parent)
    : QObject(parent),
      repository_(std::move(repository)),
      hooks_(std::move(hooks)),
      clock_(clock ? std::move(clock) : Clock(&systemNow)),
      state_(repository_ ? repository_->load() : SupportLocalState{}),
      random_(std::random_device{}()) {}

QCoro::Task<bool> SupportLocalNotifier::change(SupportLocalState next) {
  // The state is replaced before the signal, so directly connected slots already read the new one.
  // It is capped here so that state() shows what will be written.
  state_ = next.capped();
  Q_EMIT stateChanged();
  if (!repository_) co_return false;
  // The state of this change, not of a later one: writes go out in the order of the changes.
  std::shared_ptr<SupportLocalRepository> repository = repository_;
  // save() takes its state by value, so a later change can't alter this write. The local pointer
  // keeps the repository alive if the notifier is destroyed meanwhile; no member is touched after
  // this point.
  co_return co_await repository->save(state_);
}

// A fact with a known id is replaced whole, `reported` included, so a caller who wants to keep old
// values must carry them over. With 300 facts held, a new one older than all of them is cut again
// at once.
QCoro::Task<bool> SupportLocalNotifier::recordFailure(FailureFacts facts) {
  SupportLocalState next = state_;
  bool replaced = false;
  for (FailureFacts& existing : next.facts) {
    if (existing.id == facts.id) {
      existing = facts;
      replaced = true;
      break;
    }
  }
  if (!replaced) next.facts.append(std::move(facts));
  return change(std::move(next));
}

// A generated id joins the clock's microseconds and a random number, as in
// "1738311302123000-48213"; the random part tells apart lines made within the same microsecond.
LocalLine SupportLocalNotifier::makeLine(LocalLineKind kind, LineOptions options) {
  LocalLine line;
  line.id = options.id ? *options.id
                       : QStringLiteral("%1-%2").arg(clock_().time_since_epoch().count()).arg(std::uniform_int_distribution<int>(0, 1048575)(random_));
  line.kind = kind;
  line.at = options.at.value_or(clock_());
  line.args = std::move(options.args);
  return line;
}

QCoro::Task<bool> SupportLocalNotifier::addLine(LocalLineKind kind, LineOptions options) {
  // Only lines still held count: once an id has been cut by the cap, it can be added again. The
  // small coroutine gives a finished task without a signal or a write.
  if (options.id && state_.hasLine(*options.id)) return []() -> QCoro::Task<bool> { co_return true; }();
  SupportLocalState next = state_;
  next.lines.append(makeLine(kind, std::move(options)));
  return change(std::move(next));
}

QCoro::Task<bool> SupportLocalNotifier::addLines(std::vector<NewLine> lines) {
  SupportLocalState next = state_;
  bool added = false;
  for (NewLine& entry : lines) {
    // Tests the growing copy and not state_, which is how repeats within the batch are found: with
    // b already held, the ids a, a, b add one line.
    if (entry.options.id && next.hasLine(*entry.options.id)) continue;
    next.lines.append(makeLine(entry.kind, std::move(entry.options)));
    added = true;
  }
  if (!added) return []() -> QCoro::Task<bool> { co_return true; }();
  return change(std::move(next));
}

QCoro::Task<bool> SupportLocalNotifier::updateLineArgs(QString id, QMap<QString, QString> args) {
  if (!state_.hasLine(id)) return []() -> QCoro::Task<bool> { co_return true; }();
  SupportLocalState next = state_;
  for (LocalLine& line : next.lines) {
    if (line.id != id) continue;
    // Arguments not named in `args` stay as they are, and so do the line's kind and time.
    for (auto it = args.cbegin(); it != args.cend(); ++it) line.args.insert(it.key(), it.value());
  }
  return change(std::move(next));
}

// The given flag replaces the stored one with the same key completely, so times already noted
// survive only if the caller passes them along, for example through copyWith().
QCoro::Task<bool> SupportLocalNotifier::setFlag(TellMeFlag flag) {
  SupportLocalState next = state_;
  bool replaced = false;
  for (TellMeFlag& existing : next.flags) {
    if (existing.key() == flag.key()) {
      existing = flag;
      replaced = true;
      break;
    }
  }
  if (!replaced) next.flags.append(std::move(flag));
  return change(std::move(next));
}

QCoro::Task<bool> SupportLocalNotifier::removeFlag(QString key) {
  SupportLocalState next = state_;
  // An unknown key removes nothing, but the signal and the write still follow.
  next.flags.removeIf([&](const TellMeFlag& flag) { return flag.key() == key; });
  return change(std::move(next));
}

QCoro::Task<bool> SupportLocalNotifier::markSeen(IncidentSeen seen) {
  SupportLocalState next = state_;
  bool replaced = false;
  for (IncidentSeen& existing : next.seen) {
    if (existing.id == seen.id) {
      existing = seen;
      replaced = true;
      break;
    }
  }
  if (!replaced) next.seen.append(std::move(seen));
  return change(std::move(next));
}

QCoro::Task<bool> SupportLocalNotifier::markMineDifferent(QString id) {
  SupportLocalState next = state_;
  // Marking an id again does not move it to the end, so it gains no time before the cap drops it.
  if (!next.mineDifferent.contains(id)) next.mineDifferent.append(std::move(id));
  return change(std::move(next));
}

QCoro::Task<bool> SupportLocalNotifier::markHasConversation() {
  if (state_.hasConversation) return []() -> QCoro::Task<bool> { co_return true; }();
  SupportLocalState next = state_;
  next.hasConversation = true;
  return change(std::move(next));
}

QCoro::Task<bool> SupportLocalNotifier::clearConversation() {
  // The notifier may be destroyed while the removal is awaited. The QPointer tells that
  // afterwards, and the two shared pointers stay usable regardless.
  QPointer<SupportLocalNotifier> self(this);
  std::shared_ptr<SupportLocalRepository> repository = repository_;
  std::shared_ptr<ConversationDeletedHooks> hooks = hooks_;
  if (repository && repository->preferences()) co_await repository->preferences()->remove(QLatin1String(kTicketPollLastReplyIdsKey));
  if (!self) co_return false;
  // Copied only after the wait, so that a change made during the removal, such as a newly recorded
  // failure, is not overwritten with older state.
  SupportLocalState next = self->state_;
  next.lines.clear();
  next.hasConversation = false;
  const bool written = co_await self->change(std::move(next));
  // Runs whether or not the write was taken, through the local pointer because the notifier may be
  // gone by now. The result reports the write alone.
  if (hooks) co_await hooks->run();
  co_return written;
}

// Surrounding blanks are ignored, so " none " and a blank text both mean no proxy; any other text
// counts as one.
bool proxyInUse(const QString& toolProxySummary) {
  const QString summary = toolProxySummary.trimmed();
  return !summary.isEmpty() && summary != QLatin1String("none");
}

bool proxyInUseNow() { return proxyInUse(core::toolProxySummary()); }

}  // namespace app::support
