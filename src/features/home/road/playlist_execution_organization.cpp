// Acceptance of a playlist execution and its library organisation: the folder and the player
// playlist are made once per execution under ids derived from it (so a second attempt after a
// crash finds them), shared by every caller that asks at the same time, and taken back when the
// commit fails.

#include "features/home/road/playlist_executions.h"

#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/public/domain/playlist_execution_preset_resolver.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_collection.h"
#include "features/library/public/domain/library_destination_resolver.h"
#include "features/library/public/domain/library_repository.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <nlohmann/json.hpp>

namespace app::home {

using executions::PlaylistExecutionSession;
using SessionResult = core::Result<PlaylistExecutionSession>;

// One waiting point per execution id: the caller that starts the work completes `done` once, and
// callers that arrive meanwhile wait on it for the same result.
struct PlaylistExecutions::OrganizationPreparation {
  core::OneShot<SessionResult> done;
};

namespace {

core::ExceptionPtr orgError(const QString& code) { return std::make_shared<core::PlainException>(code); }

QString orgText(const core::ExceptionPtr& error) { return error ? error->toString() : QStringLiteral("Unknown error"); }

// Blank text counts as missing, so "  Mix " gives "Mix" while "   " gives the fallback, which is
// returned as it stands, untrimmed.
QString orgTrimmedOr(const std::optional<QString>& text, const QString& fallback) {
  const QString trimmed = text ? text->trimmed() : QString();
  return trimmed.isEmpty() ? fallback : trimmed;
}

// Takes back what a failed organisation made: the player playlist while still empty and the
// provisional collection.
QCoro::Task<void> orgRollback(PlaylistExecutionLibraryPorts libraryPorts,
                              PlaylistExecutionPlayerPlaylistPorts playlists, std::optional<QString> collectionId,
                              std::optional<QString> root, std::optional<QString> playlistId) {
  // The library is asked for through its port at this point; when there is none, the collection
  // step below is skipped and only the playlist is taken back.
  library::LibraryRepository* const library = libraryPorts.repository ? libraryPorts.repository() : nullptr;
  // Callers pass only ids that their own attempt made. A failed removal is logged and goes no
  // further, so the error that led to the rollback stays the one reported.
  if (playlistId && playlists.deleteUserPlaylistIfEmpty) {
    const auto removed = co_await playlists.deleteUserPlaylistIfEmpty(*playlistId);
    if (removed.isFailure()) {
      core::appLogger.warning(QStringLiteral("[Source organization] Failed to remove empty Playlist ") + *playlistId);
    }
  }
  if (collectionId && root && library) {
    // Two layers of failure come back: the outer result holds an exception thrown by the call, the
    // inner one the library's own refusal. The inner one may be read only after the outer one is
    // known to have succeeded.
    const auto discarded =
        co_await core::runCatching([&] { return library->discardProvisionalCollection(*collectionId, *root); });
    if (discarded.isFailure()) {
      core::appLogger.warning(QStringLiteral("[Source organization] Failed to remove empty Collection ") +
                              *collectionId);
    } else if (discarded.dataOrThrow().isFailure()) {
      core::appLogger.warning(QStringLiteral("[Source organization] Empty Collection cleanup was retained: ") +
                              *collectionId + QLatin1Char(' ') + orgText(discarded.dataOrThrow().exceptionOrNull()));
    }
  }
}

}  // namespace

// The same prefix and execution id give the same result each time, which is what lets a later
// attempt recognise its own folder or playlist. For example "col_exec" with "a b/1" gives
// "col_exec_a_b_1"; a UUID without braces passes through unchanged.
QString PlaylistExecutions::executionOwnedOrganizationId(const QString& prefix, const QString& executionId) {
  static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9_-]"));
  QString safe = executionId;
  safe.replace(outside, QStringLiteral("_"));
  return prefix + QLatin1Char('_') + safe;
}

// Turns a title into a name the collection policy accepts: sanitise, shorten, normalise. A title
// the policy refuses becomes "Download " plus the first eight characters of the execution id, such
// as "Download 3f2a91bc".
QString safeExecutionCollectionName(const QString& name, const QString& executionId) {
  QString sanitized = core::FileUtils::sanitizeFilename(name);
  // The length is counted in code points, not UTF-16 units, so the cut at 110 can't split a
  // surrogate pair: 110 emoji outside the basic plane stay whole although they fill 220 QChars.
  const QList<uint> points = sanitized.toUcs4();
  if (points.size() > 110) sanitized = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 110);
  try {
    return library::CollectionNamePolicy().normalize(sanitized).displayName;
  } catch (...) {
    const core::ExceptionPtr error = core::exceptionFromCurrent();
    // Only a refused name leads to the fallback below. Other exceptions are thrown on, which is
    // why `organize` wraps this call in a try block.
    if (!dynamic_cast<const library::CollectionNameException*>(error.get())) throw;
  }
  return QStringLiteral("Download ") + executionId.left(8);
}

// A missing `libraryBrand` port counts as no, so neither acceptance nor the preflight then asks
// for the root on account of the preset.
bool PlaylistExecutions::presetNeedsLibraryRoot() const {
  return deps_.library.libraryBrand && deps_.library.libraryBrand();
}

// Returns true once the execution is stored, even if the screen has gone by then, and false when
// the user declines the root, a path can't be resolved or the store fails. The run itself is
// started detached, so true says nothing about its outcome.
QCoro::Task<bool> PlaylistExecutions::acceptPlaylistExecution(PlaylistExecutionSubmission submission) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  // Becomes null when this object is destroyed. After each `co_await` it has to be tested before
  // `deps_` or another member is touched, because the coroutine can resume later than the object
  // lives.
  QPointer<PlaylistExecutions> self(this);
  if (disposed_) co_return false;
  // The root is settled before it is read below, so the destination is worked out from a confirmed
  // one. A missing port is treated like a refusal.
  if (submission.createFolder || presetNeedsLibraryRoot()) {
    if (!deps_.library.ensureLibraryRootConfirmed || !co_await deps_.library.ensureLibraryRootConfirmed())
      co_return false;
    if (!self) co_return false;
  }
  // The id is fixed before anything is stored, since the ids of the folder and the player playlist
  // are later derived from it.
  const QString id = deps_.preparation.newExecutionId ? deps_.preparation.newExecutionId()
                                                      : QUuid::createUuid().toString(QUuid::WithoutBraces);
  const std::optional<QString> destinationCollection =
      deps_.library.downloadCollectionDestination ? deps_.library.downloadCollectionDestination() : std::nullopt;
  const QString root = deps_.library.root ? deps_.library.root() : QString();

  std::optional<QString> destinationPath;
  // `destinationPath` names the parent in which the new folder will be made: the chosen
  // collection's path, or the root when no collection is chosen or there is no library. Without a
  // new folder it stays unset.
  if (submission.createFolder) {
    if (destinationCollection && libraryRepo()) {
      const auto path = co_await libraryRepo()->resolveCollectionPath(*destinationCollection, root);
      if (!self) co_return false;
      if (path.isFailure()) {
        core::appLogger.error(QStringLiteral("[Playlist execution] Accept failed"), path.exceptionOrNull());
        if (deps_.screen.showError) deps_.screen.showError(core::readableMessage(path.exceptionOrNull()));
        co_return false;
      }
      destinationPath = path.dataOrThrow();
    } else {
      destinationPath = root;
    }
  }

  executions::PlaylistExecutionCommand command;
  command.id = id;
  command.sourcePlaylistId = submission.sourcePlaylistId;
  command.sourceUrl = submission.sourceUrl;
  command.title = submission.title;
  command.thumbnail = submission.thumbnail;
  command.uploader = submission.uploader;
  command.reportedTotal = submission.reportedTotal;
  command.selectionMode = submission.selectionMode;
  command.selectedVideoIds = submission.selectedVideoIds;
  command.defaultPresetJson = QString::fromStdString(submission.defaultPreset.toJson().dump());
  // The per-video presets are stored as one JSON object keyed by video id. With no such presets
  // the field is left unset instead of holding an empty object.
  if (!submission.presetByVideoId.isEmpty()) {
    nlohmann::ordered_json byVideo = nlohmann::ordered_json::object();
    for (auto it = submission.presetByVideoId.cbegin(); it != submission.presetByVideoId.cend(); ++it) {
      byVideo[it.key().toStdString()] = it.value().toJson();
    }
    command.presetByVideoIdJson = QString::fromStdString(byVideo.dump());
  }
  command.createFolder = submission.createFolder;
  command.createPlayerPlaylist = submission.createPlayerPlaylist;
  // The collection is recorded as resolved only when no folder is to be made. `organize` makes a
  // folder only while the session has no resolved collection id, so filling it here in both cases
  // would suppress the new folder.
  if (!submission.createFolder) command.resolvedCollectionId = destinationCollection;
  command.destinationPath = destinationPath;
  // Both names are the raw title; `organize` trims them, and cleans the folder name for the file
  // system, when it uses them.
  command.requestedCollectionName = submission.title;
  command.requestedPlayerPlaylistName = submission.title;

  const auto stored = co_await repository->accept(command);
  if (stored.isFailure()) {
    core::appLogger.error(QStringLiteral("[Playlist execution] Accept failed"), stored.exceptionOrNull());
    // The failure is logged in any case, but showing it needs `deps_`, so that happens only while
    // the object is still there.
    if (self && deps_.screen.showError) deps_.screen.showError(core::readableMessage(stored.exceptionOrNull()));
    co_return false;
  }
  // The execution is already stored at this point, so acceptance succeeded; without the object,
  // this call just doesn't start the run.
  if (!self) co_return true;
  if (deps_.screen.clearUrlInput) deps_.screen.clearUrlInput(submission.sourceUrl);
  core::runDetached(runPlaylistExecution(id), QStringLiteral("[Playlist execution]"));
  co_return true;
}

// Lets one caller per execution id do the work while the others share its result. The first caller
// registers a preparation and runs `organize`; a later caller finds the entry and waits.
QCoro::Task<SessionResult> PlaylistExecutions::ensureOrganization(PlaylistExecutionSession session) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  // Copied now because `session` is moved into `organize` below while the id is still needed
  // afterwards.
  const QString id = session.id;
  // The local shared pointer keeps the preparation alive during the wait, even if its entry is
  // removed from the map in the meantime.
  if (const auto existing = organizationPreparations_.value(id)) co_return co_await existing->done.wait();
  auto preparation = std::make_shared<OrganizationPreparation>();
  // There is no suspension between the lookup above and this insert, so another coroutine on the
  // same thread can't slip in between and start a second `organize`.
  organizationPreparations_.insert(id, preparation);
  SessionResult result = co_await organize(std::move(session));
  // A failed entry is dropped so that a later call can try again; a successful one is left in
  // place here. Comparing the pointers keeps this from removing a newer preparation registered
  // under the same id.
  if (self && result.isFailure() && organizationPreparations_.value(id) == preparation) {
    organizationPreparations_.remove(id);
  }
  // Completed after the removal, so a waiter that wakes and asks again starts a new attempt
  // instead of meeting the old failure. It runs even when the screen has gone; otherwise the
  // waiters would never resume.
  preparation->done.complete(result);
  co_return result;
}

// Works in stages: reread the session, claim the preparation, make or find the folder, make or
// find the player playlist, commit both ids, reread. Up to the commit, a failure after the claim
// is carried in `failure` to the rollback at the end.
QCoro::Task<SessionResult> PlaylistExecutions::organize(PlaylistExecutionSession given) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  // Nothing of the screen is touched once this has started: it may go while the folder is made.
  const PlaylistExecutionDependencies deps = deps_;
  library::LibraryRepository* const library = deps.library.repository ? deps.library.repository() : nullptr;
  const QString id = given.id;
  // Only the id of the given session is used. The stored row decides, as the caller's copy may be
  // older than an organisation that has since finished.
  const auto reread = co_await repository->getSession(id);
  if (reread.isFailure()) co_return SessionResult::failure(reread.exceptionOrNull());
  if (!reread.dataOrThrow()) co_return SessionResult::failure(orgError(QStringLiteral("source_execution_missing")));
  PlaylistExecutionSession session = *reread.dataOrThrow();
  if (session.organizationState == QLatin1String("ready")) co_return SessionResult::success(session);

  const auto claimed = co_await sources->claimOrganizationPreparation(id);
  if (claimed.isFailure()) co_return SessionResult::failure(claimed.exceptionOrNull());
  // The claim was not granted. Someone else may have finished between the two reads, so a session
  // that is ready by now still counts as success; any other state is a failure.
  if (!claimed.dataOrThrow()) {
    const auto again = co_await repository->getSession(id);
    if (again.isFailure()) co_return SessionResult::failure(again.exceptionOrNull());
    if (again.dataOrThrow() && again.dataOrThrow()->organizationState == QLatin1String("ready")) {
      co_return SessionResult::success(*again.dataOrThrow());
    }
    co_return SessionResult::failure(orgError(QStringLiteral("organization_preparation_not_claimable")));
  }

  // Starts from what the session already has: a folder or playlist resolved earlier is kept and
  // its stage skipped.
  std::optional<QString> collectionId = session.resolvedCollectionId;
  std::optional<QString> collectionPath = session.resolvedCollectionPath;
  std::optional<QString> playlistId = session.resolvedPlayerPlaylistId;
  // These two hold only what this attempt created. The rollback works from them alone, so a folder
  // or playlist found from an earlier attempt is never removed by it.
  std::optional<QString> madeCollection;
  std::optional<QString> madePlaylist;
  const QString root = deps.library.root ? deps.library.root() : QString();
  core::ExceptionPtr failure;

  if (session.createFolder && !collectionId) {
    // A loop that runs once, so that `break` can jump to its end with `failure` set. Inside the
    // naming loop `break` leaves only that inner loop, hence the separate check of `failure` after
    // it.
    do {
      if (!library) {
        failure = orgError(QStringLiteral("library_unavailable"));
        break;
      }
      const auto collections = co_await library->getCollections();
      if (collections.isFailure()) {
        failure = collections.exceptionOrNull();
        break;
      }
      const QString destination = orgTrimmedOr(session.destinationPath, root);
      library::LibraryDestinationResolver resolver(*library);
      const auto parent = co_await resolver.resolveCollectionIdForExactPath(destination, root);
      if (parent.isFailure()) {
        failure = parent.exceptionOrNull();
        break;
      }
      QString name;
      try {
        name = safeExecutionCollectionName(orgTrimmedOr(session.requestedCollectionName, session.title), id);
      } catch (...) {
        failure = core::exceptionFromCurrent();
        break;
      }
      const QString ownedId = executionOwnedOrganizationId(QStringLiteral("col_exec"), id);
      // The search goes by derived id, not by name, because the folder may have received a
      // numbered name. The pointer refers into `collections`, which has to stay alive while it is
      // used.
      const library::LibraryCollection* existing = nullptr;
      for (const library::LibraryCollection& collection : collections.dataOrThrow()) {
        if (collection.id == ownedId) existing = &collection;
      }
      if (existing) {
        // A folder left by an earlier attempt is reused only under the same parent. If the
        // destination has changed since, the attempt fails and leaves that folder alone, as
        // `madeCollection` is still empty.
        if (existing->parentId != parent.dataOrThrow()) {
          failure = orgError(QStringLiteral("organization_destination_changed"));
          break;
        }
      } else {
        QString lastError;
        bool created = false;
        // Tries "Mix", then "Mix (2)", and so on up to "Mix (100)". The id is the same for each
        // candidate; only the visible name changes.
        for (int attempt = 1; attempt <= 100 && !created; ++attempt) {
          const QString candidate =
              attempt == 1 ? name : name + QStringLiteral(" (") + QString::number(attempt) + QLatin1Char(')');
          const auto made = co_await library->createProvisionalCollection(ownedId, root, candidate,
                                                                               parent.dataOrThrow());
          if (made.isSuccess()) {
            created = true;
            // Noted as soon as the folder exists, so a failure in any later stage up to the commit
            // takes it back.
            madeCollection = ownedId;
            break;
          }
          lastError = orgText(made.exceptionOrNull());
          // A name collision is recognised by its message text, ignoring case, and leads to the
          // next number. Any other error ends the search at once. The wording is thus part of the
          // contract with the library: changing it there would stop the numbering.
          if (!lastError.toLower().contains(QLatin1String("already exists"))) {
            failure = made.exceptionOrNull();
            break;
          }
        }
        if (failure) break;
        if (!created) {
          failure = orgError(QStringLiteral("playlist_folder_collision_limit: ") + lastError);
          break;
        }
      }
      // The path is asked of the library for new and reused folders alike, since the final name
      // may differ from `name` by its number.
      const auto path = co_await library->resolveCollectionPath(ownedId, root);
      if (path.isFailure()) {
        failure = path.exceptionOrNull();
        break;
      }
      // Id and path are set together, once both are known, so the commit doesn't receive an id
      // without its path from this stage.
      collectionId = ownedId;
      collectionPath = path.dataOrThrow();
    } while (false);
  }

  if (!failure && session.createPlayerPlaylist && !playlistId) {
    const QString ownedId = executionOwnedOrganizationId(QStringLiteral("user_exec"), id);
    const QString name = orgTrimmedOr(session.requestedPlayerPlaylistName, session.title);
    // A missing port is turned into a failed result, so it takes the same way to the rollback as a
    // failed lookup.
    const auto exists = deps.playerPlaylists.userPlaylistExists
                            ? co_await deps.playerPlaylists.userPlaylistExists(ownedId)
                            : core::Result<bool>::failure(orgError(QStringLiteral("playlists_unavailable")));
    if (exists.isFailure()) {
      failure = exists.exceptionOrNull();
    } else {
      // Noted before the write, so a write that fails partway is also cleaned up. A playlist that
      // existed already is not noted and survives the rollback.
      if (!exists.dataOrThrow()) madePlaylist = ownedId;
      // Runs for an existing playlist as well, with the same id and the requested name, so a
      // repeated attempt doesn't produce a second one.
      const auto written = co_await deps.playerPlaylists.upsertUserPlaylist(ownedId, name);
      if (written.isFailure()) {
        failure = written.exceptionOrNull();
      } else {
        playlistId = ownedId;
      }
    }
  }

  if (!failure) {
    // The point at which the ids become part of the execution. A result of false means the store
    // rejected the commit; it is handled like an error, so whatever was made gets rolled back.
    const auto committed = co_await sources->completeOrganizationPreparation(id, collectionId, collectionPath,
                                                                                  playlistId);
    if (committed.isFailure()) {
      failure = committed.exceptionOrNull();
    } else if (!committed.dataOrThrow()) {
      failure = orgError(QStringLiteral("organization_preparation_commit_rejected"));
    }
  }
  if (!failure) {
    // The commit has gone through, so failures from here on return directly. Rolling back now
    // would remove a folder or playlist that the stored execution refers to.
    const auto ready = co_await repository->getSession(id);
    if (ready.isFailure()) co_return SessionResult::failure(ready.exceptionOrNull());
    if (!ready.dataOrThrow()) co_return SessionResult::failure(orgError(QStringLiteral("source_execution_missing")));
    co_return SessionResult::success(*ready.dataOrThrow());
  }
  // The root goes along only with a folder made in this attempt; without both, the rollback skips
  // the collection.
  co_await orgRollback(deps.library, deps.playerPlaylists, madeCollection,
                       madeCollection ? std::optional<QString>(root) : std::nullopt, madePlaylist);
  co_return SessionResult::failure(failure);
}

// Reduces the shared result to yes or no for the caller and, on failure, records it in the store
// and logs the reason.
QCoro::Task<bool> PlaylistExecutions::prepareOrganization(PlaylistExecutionSession session) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  const QString id = session.id;
  const SessionResult organized = co_await ensureOrganization(std::move(session));
  if (organized.isSuccess()) co_return true;
  // The outcome of this record is deliberately dropped: the caller is told false either way, and
  // the log line below carries the original error.
  const auto recorded = co_await sources->failOrganizationPreparation(id);
  static_cast<void>(recorded);
  core::appLogger.warning(QStringLiteral("[Source organization] ") + id + QStringLiteral(" failed: ") +
                          orgText(organized.exceptionOrNull()));
  co_return false;
}

// Tells whether a run or retry may go ahead as far as the library root is concerned, asking the
// user only when some work still needs it. An unset `retryStates` or `videoIds` means no filter on
// that property.
QCoro::Task<bool> PlaylistExecutions::preflightExecutionLibraryRoot(
    QString executionId, std::optional<QSet<executions::PlaylistExecutionItemState>> retryStates,
    std::optional<QSet<QString>> videoIds) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  if (!presetNeedsLibraryRoot()) co_return true;
  const QString root = deps_.library.root ? deps_.library.root() : QString();
  // A root that is already confirmed ends the check without reading the session or its items.
  if (deps_.library.isLibraryRootConfirmed && co_await deps_.library.isLibraryRootConfirmed(root))
    co_return self != nullptr;
  if (!self) co_return false;
  const auto first = co_await repository->getSession(executionId);
  if (first.isFailure() || !first.dataOrThrow()) co_return false;
  const PlaylistExecutionSession before = *first.dataOrThrow();
  // A folder whose organisation needs attention will be prepared again, so the root is needed
  // whatever state the items are in.
  bool needed = before.createFolder && before.organizationState == QLatin1String("needs_attention");
  if (!needed) {
    // Every preset needs the root under a library brand; what matters is whether any item will
    // still be prepared.
    for (int offset = 0;; offset += 100) {
      // Reads pages of 100 until one comes back short: 250 items take pages of 100, 100 and 50,
      // while exactly 200 need a third, empty page to end the loop.
      const auto page = co_await repository->getItemsPage(executionId, 100, offset);
      if (!self || page.isFailure()) co_return false;
      const QList<executions::PlaylistExecutionItem>& items = page.dataOrThrow();
      // With no items stored yet there is nothing to judge by, so the root is taken as needed. The
      // offset test keeps an empty last page from counting as this case.
      if (offset == 0 && items.isEmpty()) needed = true;
      for (const executions::PlaylistExecutionItem& item : items) {
        if (videoIds && !videoIds->contains(item.videoId)) continue;
        if (retryStates && !retryStates->contains(item.state)) continue;
        // An item that already has download ids in either field doesn't count as still to be
        // prepared.
        if (!executions::decodeDownloadIds(item.downloadId, std::nullopt).isEmpty() || !item.downloadIds.isEmpty()) {
          continue;
        }
        needed = true;
      }
      if (needed || items.size() < 100) break;
    }
  }
  if (!needed) co_return true;
  if (!deps_.library.ensureLibraryRootConfirmed || !co_await deps_.library.ensureLibraryRootConfirmed() || !self)
    co_return false;
  // The user may take a while to answer, and the execution can change meanwhile. The run goes
  // ahead only if update time, state and control intent are the same as before the question.
  const auto after = co_await repository->getSession(executionId);
  if (after.isFailure() || !after.dataOrThrow()) co_return false;
  co_return after.dataOrThrow()->updatedAt == before.updatedAt && after.dataOrThrow()->state == before.state &&
      after.dataOrThrow()->controlIntent == before.controlIntent;
}

// Lets the user pick a new parent folder for an execution whose organisation is stuck, checks that
// it is writable, resets the preparation with it and runs the execution again. Sessions in another
// state, or without a folder to make, are left untouched.
QCoro::Task<void> PlaylistExecutions::changePlaylistExecutionDestination(QString executionId) {
  // The stores outlive a screen that goes while this runs.
  [[maybe_unused]] const std::shared_ptr<executions::PlaylistExecutionRepository> repository = deps_.repository;
  [[maybe_unused]] const std::shared_ptr<executions::SourceExecutionRepository> sources = deps_.sources;
  QPointer<PlaylistExecutions> self(this);
  const auto read = co_await repository->getSession(executionId);
  if (!self || read.isFailure() || !read.dataOrThrow()) co_return;
  const PlaylistExecutionSession session = *read.dataOrThrow();
  if (session.organizationState != QLatin1String("needs_attention") || !session.createFolder) co_return;
  const QString root = deps_.library.root ? deps_.library.root() : QString();
  std::optional<QString> initial;
  const QString current = session.destinationPath ? session.destinationPath->trimmed() : QString();
  if (!current.isEmpty() && libraryRepo()) {
    library::LibraryDestinationResolver resolver(*libraryRepo());
    const auto exact = co_await resolver.resolveCollectionIdForExactPath(current, root);
    // Only a preselection for the chooser: if the old path no longer matches a collection, the
    // chooser simply opens without one.
    if (exact.isSuccess()) initial = exact.dataOrThrow();
  }
  if (!self || !deps_.library.chooseDestination) co_return;
  const std::optional<PlaylistExecutionDestinationChoice> choice = co_await deps_.library.chooseDestination(initial);
  // An empty choice ends the call without a message and without changing the execution.
  if (!self || !choice) co_return;
  core::ExceptionPtr failure;
  QString path;
  if (choice->kind == PlaylistExecutionDestinationChoice::Kind::root) {
    path = root;
  } else if (choice->kind == PlaylistExecutionDestinationChoice::Kind::collection && libraryRepo()) {
    library::LibraryDestinationResolver resolver(*libraryRepo());
    const auto resolved = co_await resolver.resolve(choice->collectionId, root);
    if (resolved.isFailure()) {
      failure = resolved.exceptionOrNull();
    } else {
      path = resolved.dataOrThrow().path;
    }
  } else {
    // Reached for any other kind of destination, and also for a collection when no library is
    // available.
    failure = std::make_shared<executions::SourceExecutionAcceptanceConflict>(
        QStringLiteral("external_destination_not_supported_for_library_folder"));
  }
  if (!self) co_return;
  // Tested before the preparation is reset, so an unwritable folder leaves the stored execution as
  // it was. The port, when set, replaces the default file check.
  if (!failure && !(deps_.library.canWriteToDirectory ? co_await deps_.library.canWriteToDirectory(path)
                                                      : co_await core::FileUtils::canWriteToDirectory(path))) {
    failure = std::make_shared<executions::SourceExecutionAcceptanceConflict>(QStringLiteral("destination_not_writable"));
  }
  if (!failure) {
    const auto retried =
        co_await sources->retryOrganizationPreparation(executionId, std::optional<std::optional<QString>>(path));
    if (retried.isFailure()) {
      // A result of false means the execution was no longer in a state that could be retried, for
      // instance because it moved on while the chooser was open.
      failure = retried.exceptionOrNull();
    } else if (!retried.dataOrThrow()) {
      failure = std::make_shared<executions::SourceExecutionAcceptanceConflict>(
          QStringLiteral("organization_recovery_state_changed"));
    }
  }
  if (failure) {
    if (self && deps_.screen.showError) deps_.screen.showError(core::readableMessage(failure));
    co_return;
  }
  if (!self) co_return;
  // Awaited here, unlike in `acceptPlaylistExecution`, so this task ends only when the run call
  // does.
  co_await runPlaylistExecution(executionId);
}

}  // namespace app::home
