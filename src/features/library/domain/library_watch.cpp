#include "features/library/domain/library_watch.h"

#include "core/database/watched_query.h"

namespace app::library {

LibraryWatchBase::LibraryWatchBase(std::unique_ptr<database::WatchedQuery> query) : query_(std::move(query)) {
  // The mapped value is kept by the watch; the rows themselves are not.
  query_->setKeepsLatest(false);
}

LibraryWatchBase::~LibraryWatchBase() = default;

void LibraryWatchBase::start() { query_->start(); }

void LibraryWatchBase::seekFirstRunFrom(const LibraryPageAnchor& anchor) {
  if (seeker_ && !query_->isStarted()) seeker_(*query_, anchor);
}

bool LibraryWatchBase::isRunning() const { return query_->isRunning(); }

void LibraryWatchBase::onRaw(RawListener listener) {
  QObject::connect(query_.get(), &database::WatchedQuery::emitted, query_.get(), std::move(listener));
}

}  // namespace app::library
