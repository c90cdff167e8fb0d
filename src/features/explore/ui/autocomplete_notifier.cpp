/*
 * Turns typed text into a state with suggestions, a loading flag and an error. fetchSuggestions()
 * records the trimmed text in state_.currentQuery and restarts the timer, whose timeout starts
 * request() for that text. currentQuery is also what an answer is checked against when it arrives,
 * so clear() or newer text makes a running request's answer void.
 */
#include "features/explore/ui/autocomplete_notifier.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/utils/detached_task.h"
#include "features/explore/youtube_suggest_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::explore {

AutocompleteNotifier::AutocompleteNotifier(std::shared_ptr<const YouTubeSuggestService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounce);
  connect(&debounce_, &QTimer::timeout, this, [this] {
    if (disposed_ || state_.currentQuery.isEmpty()) return;
    core::runDetached(request(state_.currentQuery), QStringLiteral("[YouTube Suggest]"));
  });
}

void AutocompleteNotifier::publish(AutocompleteState state) {
  // An equal state sends no signal, so typing only a trailing space, which trimming removes, does
  // not wake the listeners while loading.
  if (disposed_ || state == state_) return;
  state_ = std::move(state);
  Q_EMIT changed();
}

void AutocompleteNotifier::fetchSuggestions(const QString& text) {
  // Stopped before the text is looked at, so emptying the field also cancels a pending request.
  debounce_.stop();
  if (disposed_) return;
  const QString query = text.trimmed();
  if (query.isEmpty()) {
    publish(AutocompleteState{});
    return;
  }
  AutocompleteState next = state_;
  next.isLoading = true;
  next.currentQuery = query;
  next.error.reset();
  publish(std::move(next));
  debounce_.start();
}

QCoro::Task<void> AutocompleteNotifier::request(QString query) {
  // The notifier may be destroyed during the wait, so self is tested before any member is touched,
  // and the local copy of the service keeps that alive until the answer is in.
  QPointer<AutocompleteNotifier> self(this);
  const std::shared_ptr<const YouTubeSuggestService> service = service_;
  core::Result<QStringList> answer = co_await service->getSuggestions(query);
  // Typing went on while the request ran: a later pause asks again.
  if (!self || self->disposed_ || self->state_.currentQuery != query) co_return;
  AutocompleteState next = state_;
  next.isLoading = false;
  if (answer.isSuccess()) {
    next.suggestions = answer.dataOrThrow();
    next.error.reset();
  } else {
    const core::ExceptionPtr error = answer.exceptionOrNull();
    next.suggestions.clear();
    next.error = error ? error->toString() : QStringLiteral("Unknown error");
  }
  publish(std::move(next));
}

void AutocompleteNotifier::clear() {
  debounce_.stop();
  publish(AutocompleteState{});
}

void AutocompleteNotifier::dispose() {
  debounce_.stop();
  disposed_ = true;
}

}  // namespace app::explore
