/*
 * Turns every answer of the service into one published state. The constructor reads the list at
 * once, and the three coroutines await a change and pass the returned result to the same
 * publishing step.
 */
#include "features/explore/ui/recent_searches_notifier.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "features/explore/data/recent_searches_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::explore {

RecentSearchesNotifier::RecentSearchesNotifier(std::shared_ptr<RecentSearchesService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
  // Nothing can be connected to changed() yet, so a new owner reads state() for the first value.
  publish(service_->getRecentSearches());
}

// The next state starts from its defaults, so a failure carries an empty list. An answer equal to
// the current state emits nothing.
void RecentSearchesNotifier::publish(const core::Result<QStringList>& stored) {
  RecentSearchesState next;
  next.isLoading = false;
  if (stored.isSuccess()) {
    next.searches = stored.dataOrThrow();
  } else {
    const core::ExceptionPtr error = stored.exceptionOrNull();
    next.error = error ? error->toString() : QStringLiteral("Unknown error");
  }
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

// The notifier may be deleted while this waits. The local pointer keeps the service alive for its
// own call, and `self` is tested before any member is touched; the other two changes follow the
// same pattern.
QCoro::Task<void> RecentSearchesNotifier::addSearch(QString query) {
  QPointer<RecentSearchesNotifier> self(this);
  const std::shared_ptr<RecentSearchesService> service = service_;
  core::Result<QStringList> stored = co_await service->addSearch(std::move(query));
  if (self) publish(stored);
}

QCoro::Task<void> RecentSearchesNotifier::removeSearch(QString query) {
  QPointer<RecentSearchesNotifier> self(this);
  const std::shared_ptr<RecentSearchesService> service = service_;
  core::Result<QStringList> stored = co_await service->removeSearch(std::move(query));
  if (self) publish(stored);
}

QCoro::Task<void> RecentSearchesNotifier::clearAll() {
  QPointer<RecentSearchesNotifier> self(this);
  const std::shared_ptr<RecentSearchesService> service = service_;
  core::Result<QStringList> stored = co_await service->clearAll();
  if (self) publish(stored);
}

}  // namespace app::explore
