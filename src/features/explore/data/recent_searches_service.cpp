/*
 * Edits a list of strings held under one preference key; a change rewrites or removes the whole
 * value. Adding and removing read the list, change a local copy and hand it to the private store
 * step, which returns the list as saved. Callers can show that result without a second read.
 */
#include "features/explore/data/recent_searches_service.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

namespace app::explore {
namespace {

using R = core::Result<QStringList>;

R writeFailure() {
  return R::failure(std::make_shared<const core::PlainException>(QStringLiteral("The recent searches could not be saved")));
}

}  // namespace

RecentSearchesService::RecentSearchesService(std::shared_ptr<preferences::PreferenceStore> store)
    : store_(std::move(store)) {}

core::Result<QStringList> RecentSearchesService::getRecentSearches() const {
  core::Result<std::optional<QStringList>> stored = store_->getStringList(QString::fromLatin1(kRecentSearchesKey));
  if (stored.isFailure()) return R::failure(stored.exceptionOrNull());
  return R::success(stored.dataOrThrow().value_or(QStringList()));
}

QCoro::Task<core::Result<QStringList>> RecentSearchesService::store(QStringList list) {
  // This copy of the pointer lives in the coroutine frame, so the preference store stays alive
  // across the suspension even if the service is destroyed meanwhile.
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  if (!co_await store->setStringList(QString::fromLatin1(kRecentSearchesKey), list)) co_return writeFailure();
  co_return R::success(std::move(list));
}

QCoro::Task<core::Result<QStringList>> RecentSearchesService::addSearch(QString query) {
  const QString trimmed = query.trimmed();
  R current = getRecentSearches();
  // An unreadable value counts as an empty list here, so the next add replaces it; removal instead
  // returns the failure and writes nothing.
  QStringList list = current.isSuccess() ? current.dataOrThrow() : QStringList();
  if (trimmed.isEmpty()) co_return R::success(std::move(list));
  // Removing before prepending moves a repeated query to the front: adding b to [a, b, c] gives
  // [b, a, c].
  list.removeOne(trimmed);
  list.prepend(trimmed);
  if (list.size() > kRecentSearchesLimit) list.resize(kRecentSearchesLimit);
  co_return co_await store(std::move(list));
}

QCoro::Task<core::Result<QStringList>> RecentSearchesService::removeSearch(QString query) {
  R current = getRecentSearches();
  if (current.isFailure()) co_return current;
  QStringList list = current.dataOrThrow();
  // A query that is not in the list still leads to a write of the unchanged list.
  list.removeOne(query);
  co_return co_await store(std::move(list));
}

QCoro::Task<core::Result<QStringList>> RecentSearchesService::clearAll() {
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  if (!co_await store->remove(QString::fromLatin1(kRecentSearchesKey))) co_return writeFailure();
  co_return R::success(QStringList());
}

}  // namespace app::explore
