/*
 * Holds where a batch of downloads is to be filed and creates its new collection at most once at a
 * time, however many starts ask for it. The first caller publishes a Pending and runs the
 * creation; callers arriving meanwhile wait on that Pending and receive the same outcome. A
 * success is stored in the fields, so later calls return at once. Nothing here locks, so calls
 * must not run on several threads at the same time.
 */
#include "features/library/public/domain/library_organization_scope.h"

#include "core/process/one_shot.h"
#include "features/downloads/public/domain/download_run_context.h"

#include <QCoro/QCoroTask>

namespace app::library {

using core::Result;

// The one creation the batch's starts wait for.
struct LibraryOrganizationScope::Pending {
  // Kept here, not in the signal: every waiter copies the same outcome.
  std::optional<Result<QString>> outcome;
  core::OneShot<bool> done;
};

LibraryOrganizationScope::LibraryOrganizationScope(Fields fields) : fields_(std::move(fields)) {}

LibraryOrganizationScope::~LibraryOrganizationScope() = default;

std::shared_ptr<LibraryOrganizationScope> LibraryOrganizationScope::make(Fields fields) {
  return std::make_shared<LibraryOrganizationScope>(std::move(fields));
}

QCoro::Task<Result<std::optional<QString>>> LibraryOrganizationScope::resolveCollectionId(
    CreateCollection createCollection) {
  using Answer = Result<std::optional<QString>>;
  if (fields_.collectionId) co_return Answer::success(fields_.collectionId);
  if (!fields_.newCollection) co_return Answer::success(std::nullopt);
  // This copy keeps the Pending alive for its waiters after pending_ is reset.
  std::shared_ptr<Pending> pending = pending_;
  if (!pending) {
    pending = std::make_shared<Pending>();
    // Must be set before the co_await below, or a call arriving during the creation would start a
    // second one.
    pending_ = pending;
    Result<QString> created = Result<QString>::failure(core::PlainException(QStringLiteral("Collection was not created")));
    try {
      created = co_await createCollection(*fields_.newCollection);
    } catch (...) {
      // An exception becomes a failure outcome; if it escaped, the waiters would never be woken.
      created = Result<QString>::failure(core::exceptionFromCurrent());
    }
    if (created.isSuccess()) {
      // Stored before pending_ is cleared, so a later call finds either the running creation or
      // its id.
      fields_.collectionId = created.dataOrThrow();
    }
    // The next call after a failure starts a new creation; the waiters of this one get its error.
    if (pending_ == pending) pending_.reset();
    // Set before the signal, because a woken waiter dereferences it straight away.
    pending->outcome = created;
    pending->done.complete(true);
  }
  (void)co_await pending->done.wait();
  const Result<QString> outcome = *pending->outcome;
  if (outcome.isFailure()) co_return Answer::failure(outcome.exceptionOrNull());
  co_return Answer::success(outcome.dataOrThrow());
}

downloads::LibraryOrganizationScope LibraryOrganizationScope::creationValues(
    std::optional<QString> resolvedCollectionId) const {
  downloads::LibraryOrganizationScope values;
  values.collectionId = std::move(resolvedCollectionId);
  values.destinationPath = fields_.destinationPath;
  // Stays true after the creation has filled in the collection id.
  values.newCollectionRequested = fields_.newCollection.has_value();
  values.userPlaylistId = fields_.userPlaylistId;
  values.newUserPlaylistId = fields_.newUserPlaylistId;
  values.newUserPlaylistTitle = fields_.newUserPlaylistTitle;
  return values;
}

downloads::LibraryOrganizationScope LibraryOrganizationScope::creationValues() const {
  return creationValues(fields_.collectionId);
}

}  // namespace app::library
