/*
 * Chooses the library scope in which a post's outputs start and runs the caller's action in it.
 * When grouping does not apply, the action gets the scope the request already carries, which may
 * be null. Otherwise the post's name becomes a key that is compared with the collections under the
 * destination; a match is reused, and without one the scope describes a provisional collection.
 * Refused names and exceptions thrown by the action come back as failed results.
 */
#include "features/tiktok/domain/tiktok_post_library_organizer.h"

#include "core/errors/result.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/library/public/domain/library_repository.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUuid>


namespace app::tiktok {

using core::Result;

namespace {

QString firstCodePoints(const QString& text, int count) {
  // Counts code points but cuts in UTF-16 units, so a surrogate pair is never split: with a count
  // of 2, an emoji of two units followed by "ab" keeps three units, the emoji and "a". An unpaired
  // surrogate counts as one.
  qsizetype end = 0;
  int taken = 0;
  while (end < text.size() && taken < count) {
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    ++taken;
  }
  return text.left(end);
}

// What the action throws becomes its failure.
QCoro::Task<Result<bool>> runAction(const TikTokPostLibraryOrganizer::Action& action,
                                    std::shared_ptr<library::LibraryOrganizationScope> scope) {
  // The action is held by reference across the suspension, so the caller must keep it alive until
  // this task ends; run() does so by awaiting with its own parameter.
  core::ExceptionPtr thrown;
  try {
    const bool started = co_await action(std::move(scope));
    co_return Result<bool>::success(started);
  } catch (...) {
    thrown = core::exceptionFromCurrent();
  }
  co_return Result<bool>::failure(thrown);
}

}  // namespace

Result<QString> TikTokPostLibraryOrganizer::collectionName(const downloads::VideoInfo& info) {
  // A link containing "/@some.name/video/123" gives "TikTok - @some.name - 123". The handle is
  // percent-decoded; a link without this shape falls back to the title.
  static const QRegularExpression post(QStringLiteral("/@([^/]+)/(?:video|photo)/(\\d+)"),
                                       QRegularExpression::CaseInsensitiveOption);
  QString raw;
  if (const QRegularExpressionMatch match = post.match(info.url); match.hasMatch()) {
    raw = QStringLiteral("TikTok - @") + QUrl::fromPercentEncoding(match.captured(1).toUtf8()) + QStringLiteral(" - ") +
          match.captured(2);
  } else {
    raw = QStringLiteral("TikTok - ") + info.title;
  }
  // The limit is applied after sanitising, so it holds for the text that is really passed on. The
  // policy may still refuse the result by throwing, which becomes the failure below.
  const QString safe = firstCodePoints(core::FileUtils::sanitizeFilename(raw), library::CollectionNamePolicy::kMaxCodePoints);
  try {
    return Result<QString>::success(library::CollectionNamePolicy().normalize(safe).displayName);
  } catch (...) {
    return Result<QString>::failure(core::exceptionFromCurrent());
  }
}

QCoro::Task<Result<bool>> TikTokPostLibraryOrganizer::run(Request request, Action action) {
  // Every condition must hold. A single output needs no collection of its own, and a missing
  // options, info or repository pointer means starting without grouping, not a failure.
  const bool organise = request.options && request.options->createLibraryFolder && request.outputCount > 1 &&
                        request.enabled && !request.activeScope && request.info && request.libraryRepository;
  if (!organise) co_return co_await runAction(action, request.activeScope);

  const Result<QString> name = collectionName(*request.info);
  if (name.isFailure()) co_return Result<bool>::failure(name.exceptionOrNull());
  QString key;
  try {
    // Collections are matched by the policy's key, not by the displayed name.
    key = library::CollectionNamePolicy().normalize(name.dataOrThrow()).key;
  } catch (...) {
    co_return Result<bool>::failure(core::exceptionFromCurrent());
  }
  const Result<QList<library::LibraryCollection>> collections = co_await request.libraryRepository->getCollections();
  if (collections.isFailure()) co_return Result<bool>::failure(collections.exceptionOrNull());
  for (const library::LibraryCollection& collection : collections.dataOrThrow()) {
    // Only direct children of the destination count, so a collection of the same name elsewhere is
    // not reused.
    if (collection.parentId != request.parentCollectionId) continue;
    // A collection stored without a key is compared by one folded from its name.
    const QString collectionKey =
        collection.nameKey.isEmpty() ? library::CollectionNamePolicy::caseFoldKey(collection.name) : collection.nameKey;
    if (collectionKey != key) continue;
    library::LibraryOrganizationScope::Fields reuse;
    reuse.collectionId = collection.id;
    // Returning here keeps a collection that already existed away from the discard step below.
    co_return co_await runAction(action, library::LibraryOrganizationScope::make(reuse));
  }

  library::LibraryOrganizationScope::Fields fresh;
  fresh.newCollection = library::LibraryProvisionalCollection{
      QStringLiteral("col_") + QUuid::createUuid().toString(QUuid::WithoutBraces), name.dataOrThrow(),
      request.parentCollectionId};
  const std::shared_ptr<library::LibraryOrganizationScope> scope = library::LibraryOrganizationScope::make(fresh);
  // The scope is also kept here because its collection id is read after the action. As runAction
  // turns exceptions into a result, that step is reached even when the action throws.
  const Result<bool> started = co_await runAction(action, scope);
  // Removed only when nothing was filed into it; a failure here is not the caller's.
  if (const std::optional<QString> created = scope->collectionId()) {
    const Result<void> discarded =
        co_await request.libraryRepository->discardProvisionalCollection(*created, request.libraryRoot);
    if (discarded.isFailure()) {
      core::appLogger.warning(QStringLiteral("[TikTok] the post's collection could not be settled"),
                              discarded.exceptionOrNull());
    }
  }
  co_return started;
}

}  // namespace app::tiktok
