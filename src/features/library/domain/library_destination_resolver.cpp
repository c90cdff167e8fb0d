/*
 * Translates between a library collection and the folder it stands for, in both directions,
 * relative to the library root. One route starts from a collection id and asks the repository for
 * its path; the other starts from a picked folder and searches the collections for the one whose
 * path equals it. Paths and roots are trimmed first, and a missing collection id in a successful
 * answer means no collection owns the folder, as with the root itself.
 */
#include "features/library/public/domain/library_destination_resolver.h"

#include "core/errors/app_exception.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_repository.h"

#include <QCoro/QCoroTask>

namespace app::library {

using core::AppException;
using core::Result;

namespace {

// The slash is added before comparing so that "/lib2" does not pass as inside "/lib". The root
// itself is not inside.
bool insideRoot(const QString& path, const QString& root) {
  const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
  return path != root && path.startsWith(prefix);
}

}  // namespace

QCoro::Task<Result<LibraryDestination>> LibraryDestinationResolver::resolve(std::optional<QString> collectionId,
                                                                            QString root) {
  const QString trimmedRoot = root.trimmed();
  if (trimmedRoot.isEmpty()) {
    co_return Result<LibraryDestination>::failure(AppException::validation(QStringLiteral("Library Root is not configured")));
  }
  // No collection chosen means the root itself, so the repository is not asked.
  if (!collectionId) co_return Result<LibraryDestination>::success({trimmedRoot, std::nullopt});
  auto collections = co_await repository_.getCollections();
  if (collections.isFailure()) co_return Result<LibraryDestination>::failure(collections.exceptionOrNull());
  bool known = false;
  // The id may come from an older choice, so it is looked up in the current list before its path
  // is resolved.
  for (const LibraryCollection& collection : collections.dataOrThrow()) known = known || collection.id == *collectionId;
  if (!known) {
    co_return Result<LibraryDestination>::failure(
        AppException::storage(QStringLiteral("Selected destination is no longer available")));
  }
  auto folder = co_await repository_.resolveCollectionPath(*collectionId, trimmedRoot);
  if (folder.isFailure()) co_return Result<LibraryDestination>::failure(folder.exceptionOrNull());
  co_return Result<LibraryDestination>::success({folder.dataOrThrow(), collectionId});
}

QCoro::Task<std::optional<LibraryDestination>> LibraryDestinationResolver::resolvePickedFolder(QString path,
                                                                                               QString root) {
  const QString picked = path.trimmed();
  const QString trimmedRoot = root.trimmed();
  if (picked.isEmpty() || trimmedRoot.isEmpty()) co_return std::nullopt;
  // Only the comparison uses the cleaned forms; the destination returned below keeps the picked
  // text, trimmed.
  if (!insideRoot(absoluteCleanPath(picked), absoluteCleanPath(trimmedRoot))) co_return std::nullopt;
  auto owner = co_await resolveCollectionIdForExactPath(picked, trimmedRoot);
  // A failed lookup does not reject the folder: any folder below the root is a valid destination,
  // and one that matches no collection just carries no id.
  co_return LibraryDestination{picked, owner.isSuccess() ? owner.dataOrThrow() : std::nullopt};
}

QCoro::Task<Result<std::optional<QString>>> LibraryDestinationResolver::resolveCollectionIdForExactPath(QString path,
                                                                                                        QString root) {
  using Answer = Result<std::optional<QString>>;
  const QString picked = path.trimmed();
  const QString trimmedRoot = root.trimmed();
  if (picked.isEmpty() || trimmedRoot.isEmpty()) {
    co_return Answer::failure(AppException::validation(QStringLiteral("Download destination is not set")));
  }
  const QString canonical = absoluteCleanPath(picked);
  // Success without an id marks the root, which callers can tell apart from the failure given for
  // a folder no collection owns.
  if (canonical == absoluteCleanPath(trimmedRoot)) co_return Answer::success(std::nullopt);
  auto collections = co_await repository_.getCollections();
  if (collections.isFailure()) co_return Answer::failure(collections.exceptionOrNull());
  for (const LibraryCollection& collection : collections.dataOrThrow()) {
    auto folder = co_await repository_.resolveCollectionPath(collection.id, trimmedRoot);
    // A collection whose path cannot be resolved is passed over, so one bad entry does not stop
    // the search. The first match ends it, which spares the remaining repository calls.
    if (folder.isSuccess() && absoluteCleanPath(folder.dataOrThrow()) == canonical) {
      co_return Answer::success(collection.id);
    }
  }
  co_return Answer::failure(AppException::storage(QStringLiteral("Selected destination is no longer available"), picked));
}

}  // namespace app::library
