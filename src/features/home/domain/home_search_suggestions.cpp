/*
 * Turns edits of a search text into delayed fetches and publishes one state for the view to read.
 * An edit restarts a single-shot timer; when it fires, a coroutine fetches for the pending query
 * and applies the answer only while the state still holds that query. Running fetches are not
 * cancelled, so several may overlap, and the query in the state is what tells a current answer
 * from a stale one.
 */
#include "features/home/domain/home_search_suggestions.h"

#include "core/errors/result.h"
#include "core/platform/platform_hosts.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

namespace app::home {

HomeSearchSuggestionsState HomeSearchSuggestionsState::copyWith(QStringList nextSuggestions,
                                                                std::optional<QString> nextError,
                                                                bool clearError) const {
  HomeSearchSuggestionsState next;
  next.query = query;
  next.isOnlineQuery = isOnlineQuery;
  next.isLoading = false;
  next.suggestions = std::move(nextSuggestions);
  // clearError wins over a given nextError. The old error is never carried over: with neither
  // argument set, the new state has none.
  next.error = clearError ? std::nullopt : std::move(nextError);
  return next;
}

HomeSearchSuggestionsNotifier::HomeSearchSuggestionsNotifier(Fetch fetch, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)) {
  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounce);
  // The query is passed by value, so a later edit of pendingQuery_ does not change what a running
  // fetch compares itself with.
  connect(&debounce_, &QTimer::timeout, this,
          [this] { core::runDetached(performFetch(pendingQuery_), QStringLiteral("[Home suggestions]")); });
}

HomeSearchSuggestionsNotifier::~HomeSearchSuggestionsNotifier() { debounce_.stop(); }

void HomeSearchSuggestionsNotifier::updateQuery(const QString& text) {
  // Stopping before the text is judged means that an edit turning words into a link also drops the
  // waiting fetch.
  debounce_.stop();
  const QString query = text.trimmed();
  const intake::SmartInputType type = intake::UrlClassifierService::instance().classify(query);
  HomeSearchSuggestionsState next;
  next.query = query;
  if (shouldFetchOnlineSuggestions(query, type)) {
    next.isLoading = true;
    next.isOnlineQuery = true;
    pendingQuery_ = query;
    debounce_.start();
  }
  publish(std::move(next));
}

void HomeSearchSuggestionsNotifier::clear() {
  debounce_.stop();
  publish(HomeSearchSuggestionsState{});
}

QCoro::Task<void> HomeSearchSuggestionsNotifier::performFetch(QString query) {
  if (!stillWanted(query) || !fetch_) co_return;
  QPointer<HomeSearchSuggestionsNotifier> self(this);
  // The notifier may go while the answer is on its way; the frame keeps its own copy.
  const Fetch fetch = fetch_;
  core::Result<QStringList> result = co_await fetch(query);
  // An answer for older text, or for a notifier that is gone, is dropped.
  if (!self || !stillWanted(query)) co_return;
  if (const std::optional<QStringList> suggestions = result.dataOrNull()) {
    publish(state_.copyWith(suggestions->mid(0, kMaxSuggestions), std::nullopt, true));
  } else {
    const core::ExceptionPtr failure = result.exceptionOrNull();
    publish(state_.copyWith({}, failure ? failure->toString() : QStringLiteral("null")));
  }
}

void HomeSearchSuggestionsNotifier::publish(HomeSearchSuggestionsState next) {
  // Adding a trailing space while a fetch waits gives an equal state, so nothing is signalled,
  // although the timer has started over.
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

bool HomeSearchSuggestionsNotifier::shouldFetchOnlineSuggestions(const QString& text, intake::SmartInputType inputType) {
  const QString trimmed = text.trimmed();
  return inputType == intake::SmartInputType::searchKeyword && trimmed.size() >= 2 && !looksLikeUrlFragment(trimmed);
}

bool HomeSearchSuggestionsNotifier::looksLikeUrlFragment(const QString& text) {
  const QString lower = text.trimmed().toLower();
  if (lower.isEmpty()) return false;
  if (lower.contains(u"://")) return true;
  if (lower.startsWith(u"www.") || lower.contains(u" www.")) return true;
  if (lower.contains(u"watch?v=") || lower.contains(u"playlist?list=")) return true;
  if (lower.contains(core::PlatformHosts::youTube) || lower.contains(core::PlatformHosts::youTubeShort)) return true;
  // The ending must be followed by a slash, ?, #, a colon or the end of the text: "news.com/a" and
  // "go to news.com" match, while "news.com today" and "node.js" do not.
  static const QRegularExpression domainWord(
      QStringLiteral("(^|\\s)([a-z0-9-]+\\.)+(com|net|org|app|io|co|vn|tv|me|gg|ly|be|info|biz)([/\\?#:]|$)"),
      QRegularExpression::CaseInsensitiveOption);
  return domainWord.match(lower).hasMatch();
}

}  // namespace app::home
