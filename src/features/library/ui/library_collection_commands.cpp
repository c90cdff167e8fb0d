/*
 * Turns a folder command name and a collection id into a coroutine that asks the user, calls the
 * repository or the deletion service, and then moves the selection or shows a message. run()
 * starts that coroutine detached and emits commandFinished once it has returned. The commands run
 * across waits, so they take their arguments by value and hold a QPointer to the object; after a
 * wait they test it before touching state_, screen_ or ports_ again, and then ask mounted().
 * Expected failures arrive as Result values and become a log entry, a snack bar or a showFailure
 * call.
 */
#include "features/library/ui/library_collection_commands.h"

#include "core/database/app_database.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/ui/add_to_playlist_dialog.h"
#include "features/library/data/library_folder_deletion_service.h"
#include "features/library/domain/library_command_rules.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/ui/library_command_ports.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_dialogs.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen_state.h"
#include "features/library/ui/library_service_providers.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <chrono>

namespace app::library {

using core::appLogger;

namespace {

// Answers of the first delete dialog. Cancel carries no value there, so an empty answer means
// stop. The middle value is compared with nothing, because emptyOnly is the mode deleteCollection
// starts from.
constexpr int kDeleteMoveToParent = 1;
constexpr int kDeleteIfEmpty = 2;
constexpr int kDeleteEverything = 3;

// Returns a copy of the first match, so a command keeps its folder's data while it waits, even if
// the state's list is replaced meanwhile.
std::optional<LibraryCollection> collectionById(const QList<LibraryCollection>& list, const QString& id) {
  for (const LibraryCollection& c : list)
    if (c.id == id) return c;
  return std::nullopt;
}

}  // namespace

// The screen is also the QObject parent, so this object dies with it and the QPointers held by
// waiting coroutines turn null. The state is held by reference and has to outlive this object.
LibraryCollectionCommands::LibraryCollectionCommands(LibraryScreenState& state, QWidget* screen,
                                                     std::shared_ptr<const LibraryCommandPorts> ports)
    : QObject(screen), state_(state), screen_(screen), ports_(std::move(ports)) {}

LibraryCollectionCommands::~LibraryCollectionCommands() = default;

// A screen that exists but is hidden, itself or through a parent, counts as gone too. A command
// that finishes then drops its message and its navigation.
bool LibraryCollectionCommands::mounted() const { return screen_ && screen_->isVisible(); }

// Does nothing once the screen is gone, because the snack bar needs it as context.
void LibraryCollectionCommands::showError(const QString& text) {
  if (screen_) controls::AppSnackBar::error(screen_, text);
}

// A name that matches no branch, or an id that the lookup below does not find, starts no coroutine
// and so emits no commandFinished.
void LibraryCollectionCommands::run(const QString& command, const QString& collectionId) {
  const auto finishing = [this, command](QCoro::Task<void> task) {
    // The inner lambda has no captures and takes what it needs as parameters: parameters are
    // stored in the coroutine's frame, while captures would die with this temporary closure at the
    // first wait. The QPointer keeps the signal from being emitted on an object destroyed during
    // the work.
    core::runDetached(
        [](QPointer<LibraryCollectionCommands> self, QCoro::Task<void> work, QString name) -> QCoro::Task<void> {
          co_await std::move(work);
          if (self) Q_EMIT self->commandFinished(name);
        }(this, std::move(task), command),
        QStringLiteral("[Library]"));
  };
  // Handled before the lookup because an empty id is valid here and means that no parent was
  // named; createCollection then picks one.
  if (command == QLatin1String("new")) {
    finishing(createCollection(collectionId.isEmpty() ? std::nullopt : std::optional<QString>(collectionId)));
    return;
  }
  // Needs the id alone, so it does not depend on the folder being in the state's list.
  if (command == QLatin1String("recreate")) {
    finishing(recreateCollectionDirectory(collectionId));
    return;
  }
  const std::optional<LibraryCollection> found = collectionById(state_.collections(), collectionId);
  if (!found) return;
  if (command == QLatin1String("rename")) finishing(renameCollection(*found));
  else if (command == QLatin1String("move")) finishing(moveCollection(*found));
  else if (command == QLatin1String("up")) finishing(reorderCollection(*found, -1));
  else if (command == QLatin1String("down")) finishing(reorderCollection(*found, 1));
  else if (command == QLatin1String("delete")) finishing(deleteCollection(*found));
  else if (command == QLatin1String("explorer")) finishing(openCollectionFolder(*found));
  else if (command == QLatin1String("playlist")) finishing(createPlaylistFromCollection(*found));
}

// ---- the name dialog ----

QCoro::Task<std::optional<LibraryCollection>> LibraryCollectionCommands::collectionNameDialog(
    QString titleKey, QString confirmKey, std::function<QCoro::Task<core::Result<LibraryCollection>>(QString)> submit,
    std::optional<QString> parentId, std::optional<QString> excludeCollectionId, QString initialValue) {
  // Gathers what the name check needs, the parent's path and the sibling names, then leaves typing
  // and submitting to the dialog. An empty result covers missing providers and an unresolved
  // parent as well as a dialog that ends without a collection.
  LibraryProviders* providers = state_.providers();
  if (!providers) co_return std::nullopt;
  QPointer<LibraryCollectionCommands> self(this);
  const QString root = providers->libraryRoot();
  QString parentFolder = root;
  // Without a parent id the name is checked against the Library Root itself; with one, the
  // folder's path has to be asked from the repository first.
  if (parentId) {
    const core::Result<QString> resolved = co_await providers->repository().resolveCollectionPath(*parentId, root);
    if (!self || !mounted()) co_return std::nullopt;
    if (resolved.isFailure()) {
      showError(libraryFolderFailureMessage(resolved.exceptionOrNull()));
      co_return std::nullopt;
    }
    parentFolder = resolved.dataOrThrow();
  }
  // Read after the wait, so the siblings are the current ones. A rename passes its own id as the
  // excluded one: with siblings A and B, renaming A checks against B alone.
  const QSet<QString> siblings = siblingNameKeys(parentId, state_.collections(), excludeCollectionId);
  std::optional<LibraryCollection> made =
      co_await showCollectionNameDialog(screen_, std::move(titleKey), std::move(confirmKey), std::move(initialValue),
                                        makeCollectionNameValidator(parentFolder, siblings), std::move(submit));
  co_return made;
}

// ---- create, rename ----

QCoro::Task<void> LibraryCollectionCommands::createCollection(std::optional<QString> parentId) {
  QPointer<LibraryCollectionCommands> self(this);
  // The order of the operands matters: the wait comes first, and mounted() reads a member, so it
  // may be called only after self has shown the object to be alive.
  if (!co_await state_.ensureWritableLibraryRoot() || !self || !mounted()) co_return;
  LibraryProviders* providers = state_.providers();
  // With no parent named, the collection on show becomes the parent. The selection is read after
  // the wait, so it is the one current then. Another kind of selection leaves parentId empty,
  // which means the top level.
  if (!parentId) {
    if (const auto* shown = dynamic_cast<const LibraryCollectionSelection*>(state_.selection().get()))
      parentId = shown->collectionId;
  }
  const QString root = providers->libraryRoot();
  // Captures copies and no this, so the dialog can call it without depending on the commands
  // object.
  auto submit = [providers, root, parentId](QString name) -> QCoro::Task<core::Result<LibraryCollection>> {
    co_return co_await providers->repository().createCollection(root, std::move(name), parentId);
  };
  const std::optional<LibraryCollection> made = co_await collectionNameDialog(
      QStringLiteral("libraryExplorer.newFolder"), QStringLiteral("libraryExplorer.create"), submit, parentId,
      std::nullopt, QString());
  if (!self || !mounted() || !made) co_return;
  // Shows the new folder at once. A creation that gave nothing has returned above and leaves the
  // selection alone.
  state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(made->id), false);
}

// Unlike creation, nothing follows the dialog here: its result is dropped and the selection stays
// where it was.
QCoro::Task<void> LibraryCollectionCommands::renameCollection(LibraryCollection collection) {
  QPointer<LibraryCollectionCommands> self(this);
  if (!co_await state_.ensureWritableLibraryRoot() || !self || !mounted()) co_return;
  LibraryProviders* providers = state_.providers();
  const QString root = providers->libraryRoot();
  const QString id = collection.id;
  auto submit = [providers, root, id](QString name) -> QCoro::Task<core::Result<LibraryCollection>> {
    co_return co_await providers->repository().renameCollection(id, root, std::move(name));
  };
  (void)co_await collectionNameDialog(QStringLiteral("libraryExplorer.renameCollection"),
                                      QStringLiteral("libraryExplorer.rename"), submit, collection.parentId, id,
                                      collection.name);
}

// ---- move, reorder ----

QCoro::Task<void> LibraryCollectionCommands::moveCollection(LibraryCollection collection) {
  QPointer<LibraryCollectionCommands> self(this);
  if (!co_await state_.ensureWritableLibraryRoot() || !self || !mounted()) co_return;
  // One copy of the list feeds both the options and the targets, so the chosen index keeps its
  // meaning if the folders change while the dialog is open.
  const QList<LibraryCollection> all = state_.collections();
  // A folder cannot go into itself or below itself, so its whole subtree is left off the list. Its
  // present parent stays on offer.
  const QSet<QString> excluded = collectionWithDescendants(collection.id, all);
  QList<LibraryListOption> options{{LibraryListOption::Icon::home, [] { return _lx("libraryRoot"); }}};
  // Runs parallel to options, entry by entry, with an empty id standing for the Library Root. For
  // folders A, B inside A, and C, moving A gives the options root and C and the targets empty and
  // C, so index 1 moves A into C.
  QList<std::optional<QString>> targets{std::nullopt};
  for (const LibraryCollection& c : all) {
    if (excluded.contains(c.id)) continue;
    options.append({LibraryListOption::Icon::folder, fixedLibraryText(c.name)});
    targets.append(c.id);
  }
  const QString name = collection.name;
  const std::optional<int> chosen = co_await showLibraryListDialog(
      screen_, [name] { return _lx("moveFolderTitle", {{QStringLiteral("name"), name}}); }, options);
  if (!self || !mounted() || !chosen) co_return;
  LibraryProviders* providers = state_.providers();
  // No position is named, in contrast to reorderCollection, so the place among the new siblings is
  // left to the repository.
  const core::Result<LibraryCollection> moved = co_await providers->repository().moveCollection(
      collection.id, providers->libraryRoot(), targets.at(*chosen), std::nullopt);
  if (!self || !mounted()) co_return;
  if (moved.isFailure()) {
    appLogger.warning(QStringLiteral("Library folder move failed"), moved.exceptionOrNull());
    showError(libraryFolderFailureMessage(moved.exceptionOrNull()));
    co_return;
  }
  state_.clearSelection();
}

QCoro::Task<void> LibraryCollectionCommands::reorderCollection(LibraryCollection collection, int delta) {
  // No target ends the command without a message.
  const std::optional<int> target = reorderTarget(collection, state_.collections(), delta);
  if (!target) co_return;
  QPointer<LibraryCollectionCommands> self(this);
  LibraryProviders* providers = state_.providers();
  // The parent is passed unchanged, so the call alters the position among the siblings and nothing
  // else.
  const core::Result<LibraryCollection> moved = co_await providers->repository().moveCollection(
      collection.id, providers->libraryRoot(), collection.parentId, static_cast<qint64>(*target));
  if (!self || !mounted()) co_return;
  if (moved.isFailure())
    state_.showFailure(QStringLiteral("reorder"), moved.exceptionOrNull(),
                       libraryFolderFailureMessage(moved.exceptionOrNull()));
}

// ---- delete ----

QCoro::Task<void> LibraryCollectionCommands::deleteCollection(LibraryCollection collection) {
  QPointer<LibraryCollectionCommands> self(this);
  if (!co_await state_.ensureWritableLibraryRoot() || !self || !mounted()) co_return;
  LibraryProviders* providers = state_.providers();
  const QString root = providers->libraryRoot();
  // Measured before asking, so that the dialog can name what is at stake; a folder that cannot be
  // measured gets no delete dialog.
  const core::Result<LibraryFolderDeleteImpact> measured =
      co_await providers->services().folderDeletion().measure(collection.id, root);
  if (!self || !mounted()) co_return;
  if (measured.isFailure()) {
    appLogger.warning(QStringLiteral("Library folder could not be measured"), measured.exceptionOrNull());
    showError(libraryFolderFailureMessage(measured.exceptionOrNull()));
    co_return;
  }
  const LibraryFolderDeleteImpact impact = measured.dataOrThrow();
  // Files, folders and links count alike: 3 files, 1 subfolder and 1 link are shown as 5 items.
  const qint64 count = impact.fileCount + impact.directoryCount + impact.linkCount;
  const qint64 bytes = impact.totalBytes;
  const QString name = collection.name;
  // A function instead of a finished string: the text is produced when the dialog asks for it,
  // from numbers captured here.
  const LibraryText body = [count, bytes] {
    return _lxp("deleteFolderBody", count, {{QStringLiteral("size"), core::FileUtils::formatBytes(bytes)}});
  };
  const std::optional<int> choice = co_await showLibraryChoiceDialog(
      screen_, QStringLiteral("library_delete_folder_dialog"),
      [name] { return _lx("deleteFolderTitle", {{QStringLiteral("name"), name}}); }, body,
      {{[] { return _tx("common.cancel"); }, LibraryChoiceAction::Look::text, std::nullopt, QStringLiteral("library_delete_cancel")},
       {[] { return _lx("moveContentsToParent"); }, LibraryChoiceAction::Look::outlined, kDeleteMoveToParent,
        QStringLiteral("library_delete_move_to_parent")},
       {[] { return _lx("deleteIfEmpty"); }, LibraryChoiceAction::Look::outlined, kDeleteIfEmpty,
        QStringLiteral("library_delete_if_empty")},
       {[] { return _lx("deleteEverything"); }, LibraryChoiceAction::Look::danger, kDeleteEverything,
        QStringLiteral("library_delete_everything")}});
  if (!self || !mounted() || !choice) co_return;
  // Starts from the mildest mode, so the answer kDeleteIfEmpty needs no branch of its own.
  LibraryFolderDeleteMode mode = LibraryFolderDeleteMode::emptyOnly;
  if (*choice == kDeleteMoveToParent) mode = LibraryFolderDeleteMode::moveContentsToParent;
  // Deleting the contents takes a second confirmation, and the mode changes only after it, so
  // leaving that dialog leaves the folder untouched.
  if (*choice == kDeleteEverything) {
    const std::optional<int> sure = co_await showLibraryChoiceDialog(
        screen_, QStringLiteral("library_delete_permanently_dialog"), [] { return _lx("deleteFilesPermanentlyTitle"); },
        [name] { return _lx("deleteFolderPermanentBody", {{QStringLiteral("name"), name}}); },
        {{[] { return _tx("common.cancel"); }, LibraryChoiceAction::Look::text, std::nullopt,
          QStringLiteral("library_delete_permanently_cancel")},
         {[] { return _lx("deletePermanently"); }, LibraryChoiceAction::Look::danger, 1,
          QStringLiteral("library_delete_permanently_confirm")}});
    // An empty optional compares unequal to 1, so a dialog left without an answer stops here just
    // as the cancel button does.
    if (!self || !mounted() || sure != 1) co_return;
    mode = LibraryFolderDeleteMode::deleteContents;
  }
  // The lambda holds its own copies of the collection, root and mode and no this, so the deletion
  // does not rely on the commands object staying alive.
  const core::Result<void> deleted =
      co_await state_.runLibraryOperation([providers, collection, root, mode]() -> QCoro::Task<core::Result<void>> {
        co_return co_await providers->services().folderDeletion().deleteFolder(collection, root, mode);
      });
  if (!self || !mounted()) co_return;
  if (deleted.isFailure()) {
    appLogger.warning(QStringLiteral("Library folder deletion failed"), deleted.exceptionOrNull());
    showError(libraryFolderFailureMessage(deleted.exceptionOrNull()));
    co_return;
  }
  // The deleted folder may have been the one on show, so the view goes to all files, whichever
  // mode was used.
  state_.navigation().selectNode(libraryAllFilesSelection(), false);
}

// ---- the folder on disk ----

QCoro::Task<void> LibraryCollectionCommands::recreateCollectionDirectory(QString collectionId) {
  QPointer<LibraryCollectionCommands> self(this);
  LibraryProviders* providers = state_.providers();
  if (!providers) co_return;
  const core::Result<void> made =
      co_await providers->repository().recreateCollectionDirectory(collectionId, providers->libraryRoot());
  if (!self || !mounted()) co_return;
  if (made.isFailure()) {
    appLogger.warning(QStringLiteral("Library folder could not be recreated"), made.exceptionOrNull());
    showError(libraryFolderFailureMessage(made.exceptionOrNull()));
    co_return;
  }
  // Sent only when the folder was made, and ahead of the notice, so listeners can treat it as a
  // success.
  Q_EMIT collectionDirectoryRecreated(collectionId);
  Q_EMIT state_.notice(LibraryScreenState::Notice::info, _lx("folderRecreated"));
}

QCoro::Task<void> LibraryCollectionCommands::openCollectionFolder(LibraryCollection collection) {
  QPointer<LibraryCollectionCommands> self(this);
  LibraryProviders* providers = state_.providers();
  // The path is asked anew on each call. A failure here gets its own message, apart from the one
  // for a file manager that could not be started.
  const core::Result<QString> path =
      co_await providers->repository().resolveCollectionPath(collection.id, providers->libraryRoot());
  if (!self || !mounted()) co_return;
  if (path.isFailure()) {
    state_.showFailure(QStringLiteral("open folder"), path.exceptionOrNull(), _lx("collectionFolderUnavailable"));
    co_return;
  }
  // Calls the port without a test, so openFolder has to be set: an empty std::function would
  // throw.
  const core::Result<core::ProcessResult> opened = co_await ports_->desktop.openFolder(path.dataOrThrow());
  if (!self || !mounted()) co_return;
  if (opened.isFailure())
    state_.showFailure(QStringLiteral("open folder"), opened.exceptionOrNull(), _lx("openFolderFailed"));
}

// ---- a playlist of the folder ----

QCoro::Task<void> LibraryCollectionCommands::createPlaylistFromCollection(LibraryCollection collection) {
  QPointer<LibraryCollectionCommands> self(this);
  LibraryProviders* providers = state_.providers();
  // Uses the sort of the current view, and the loop below keeps that order, so the playlist runs
  // as the folder is sorted.
  const core::Result<QList<LibraryMediaItem>> snapshot =
      co_await providers->repository().getCollectionItemsSnapshot(collection.id, providers->viewState().sort);
  if (!self || !mounted()) co_return;
  if (snapshot.isFailure()) {
    state_.showFailure(QStringLiteral("playlist snapshot"), snapshot.exceptionOrNull(),
                       _lx("createPlaylistFailed"));
    co_return;
  }
  const QList<LibraryMediaItem> items = snapshot.dataOrThrow();
  QStringList kept;
  for (const LibraryMediaItem& item : items) {
    // The name test comes first and spares a disk check for files that would be left out anyway.
    if (!hasPlayableExtension(item.fileName)) continue;
    const bool exists = co_await libraryFileExists(item);
    // Inside the loop the object being alive is enough to go on; whether the screen still shows is
    // asked once at the end.
    if (!self) co_return;
    if (exists) kept.append(item.id);
  }
  if (!mounted()) co_return;
  if (kept.isEmpty()) {
    showError(_lx("collectionHasNoPlayableMedia"));
    co_return;
  }
  // Covers unplayable and missing files together: of 10 items, 2 with other extensions and 1 gone
  // from disk, 7 are kept and 3 skipped.
  const int skipped = static_cast<int>(items.size() - kept.size());
  const std::optional<QString> named =
      co_await showPlaylistSnapshotDialog(screen_, collection.name, static_cast<int>(kept.size()), skipped);
  // A name made of spaces alone ends the command as a dismissed dialog does.
  if (!self || !mounted() || !named || named->trimmed().isEmpty()) co_return;
  if (!ports_->database) {
    state_.showFailure(QStringLiteral("playlist creation"), QStringLiteral("no database"), _lx("createPlaylistFailed"));
    co_return;
  }
  // The playlist and its items in one transaction: a failed fill leaves no empty playlist behind.
  const core::Result<downloads::UserPlaylistChange> created =
      co_await downloads::MediaPlaylistAdditions::createWithItems(*ports_->database, kept, named->trimmed());
  if (!self || !mounted()) co_return;
  if (created.isFailure()) {
    state_.showFailure(QStringLiteral("playlist creation"), created.exceptionOrNull(),
                       _lx("createPlaylistFailed"));
    co_return;
  }
  // Left empty at zero, so the message does not speak of skipped files when there were none.
  const QString suffix = skipped == 0 ? QString() : _lxp("unavailableFilesSkippedSuffix", skipped);
  controls::ToastOptions options;
  // Stays until dismissed or replaced.
  options.duration = std::chrono::hours(24);
  // The action can be clicked hours after this coroutine has ended, so it holds a QPointer and
  // tests it and the providers on each click.
  QPointer<LibraryCollectionCommands> commands(this);
  options.action = controls::ToastAction{l10n::LiveText([] { return _lx("open"); }), [commands] {
                                           if (!commands || !commands->state_.providers()) return;
                                           commands->state_.providers()->setSelectedNode(
                                               std::make_shared<LibrarySystemSelection>(LibrarySystemNode::playlists));
                                           // An empty port is tolerated: the selection still
                                           // changes, and the shell is just not switched.
                                           if (commands->ports_->playlists.showPlaylists)
                                             commands->ports_->playlists.showPlaylists();
                                         }};
  controls::AppSnackBar::success(
      screen_,
      _lxp("playlistCreated", kept.size(),
           {{QStringLiteral("name"), created.dataOrThrow().title}, {QStringLiteral("suffix"), suffix}}),
      options);
}

}  // namespace app::library
