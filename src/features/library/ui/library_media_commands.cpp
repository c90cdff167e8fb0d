/*
 * Runs the library screen's commands on media files as coroutines. A command name and ids come in
 * through run, are matched to the loaded items, and end in a desktop port, a database write, a
 * library operation or the playlist port. A wait can outlast the screen, so the methods keep a
 * QPointer to the object and test it, then mounted(), before they touch members again. Results go
 * back through state_ as notices, failures or a cleared selection, or straight to the screen as a
 * snack bar. The list dialog and a drop on the tree both end in moveItemsTo.
 */
#include "features/library/ui/library_media_commands.h"

#include "core/database/app_database.h"
#include "core/database/queries/media_queries.h"
#include "core/desktop/desktop_utilities.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/ui/add_to_playlist_dialog.h"
#include "features/library/data/library_discovery_service.h"
#include "features/library/data/library_import_service.h"
#include "features/library/data/library_media_move_service.h"
#include "features/library/domain/library_command_rules.h"
#include "features/library/ui/library_command_ports.h"
#include "features/library/ui/library_dialogs.h"
#include "features/library/ui/library_import_notice.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen_state.h"
#include "features/library/ui/library_service_providers.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>

namespace app::library {

using core::appLogger;

namespace {

// Walks the loaded list, so the result keeps list order whatever order the ids come in. Ids that
// are not loaded drop out silently and repeated ids count once: ids c, a, a, x over loaded a, b, c
// give a, c.
QList<LibraryMediaItem> loadedWithIds(const QList<LibraryMediaItem>& loaded, const QStringList& ids) {
  const QSet<QString> wanted(ids.begin(), ids.end());
  QList<LibraryMediaItem> out;
  for (const LibraryMediaItem& item : loaded)
    if (wanted.contains(item.id)) out.append(item);
  return out;
}

// What a relink may point at: a regular file (not a link) strictly inside the resolved root,
// with an extension the library takes in. The resolved file, or none.
std::optional<QFileInfo> relinkTarget(const QString& chosen, const QString& root) {
  const QFileInfo picked(chosen);
  // The link test looks at the chosen entry itself; links among its parent folders are resolved by
  // the canonical paths below.
  if (picked.isSymLink() || !picked.isFile()) return std::nullopt;
  const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
  const QString resolved = picked.canonicalFilePath();
  // canonicalFilePath gives an empty string for a path that does not exist. An empty root must
  // stop here, or the prefix below would become a lone slash, which matches every absolute Unix
  // path.
  if (resolvedRoot.isEmpty() || resolved.isEmpty()) return std::nullopt;
  // The closing slash makes the prefix end at a folder boundary: with root /media/lib,
  // /media/lib/a.mp4 passes but /media/library/a.mp4 does not. A root that already ends in a
  // slash, such as / itself, must not get a second one.
  const QString inside = resolvedRoot.endsWith(QLatin1Char('/')) ? resolvedRoot : resolvedRoot + QLatin1Char('/');
  if (!resolved.startsWith(inside) || resolved.size() == inside.size()) return std::nullopt;
  // The extension is taken from the resolved name, which is also the one relinkDownload stores.
  if (!hasImportExtension(QFileInfo(resolved).fileName())) return std::nullopt;
  return QFileInfo(resolved);
}

// Expects extensions without their dot: mp4 and mkv become *.mp4 and *.mkv, which pickFiles joins
// with a space into one name filter.
QStringList pickerFilter(const QStringList& extensions) {
  QStringList patterns;
  for (const QString& extension : extensions) patterns.append(QStringLiteral("*.") + extension);
  return patterns;
}

}  // namespace

// ---- the desktop's own facilities ----

LibraryCommandPorts withDesktopDefaults(LibraryCommandPorts ports) {
  // Fills just the functions the caller left empty, so a port that is already set stays as it is.
  if (!ports.desktop.openFile)
    ports.desktop.openFile = [](QString path) { return core::ProcessHelper::openFileWithSystem(std::move(path)); };
  if (!ports.desktop.reveal)
    ports.desktop.reveal = [](QString file, QString folder) {
      return core::ProcessHelper::revealInFileManager(std::move(file), std::move(folder));
    };
  if (!ports.desktop.openFolder)
    ports.desktop.openFolder = [](QString folder) {
      return core::ProcessHelper::openDirectoryInFileManager(std::move(folder));
    };
  if (!ports.desktop.copyText)
    ports.desktop.copyText = [](QString text) { return desktop::ClipboardService::setText(std::move(text)); };
  if (!ports.desktop.pickFiles)
    ports.desktop.pickFiles = [](QWidget* context, QString title, bool several,
                                 QStringList extensions) -> QCoro::Task<QStringList> {
      if (!context) co_return QStringList();
      // The dialog is a child of the window and can be destroyed with it during the wait. The
      // QPointer then reads null, and the picker answers as if nothing was chosen.
      QPointer<QFileDialog> dialog = new QFileDialog(context->window(), title);
      dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
      dialog->setNameFilter(pickerFilter(extensions).join(QLatin1Char(' ')));
      co_await openDialogAndWait(dialog.data());
      if (!dialog) co_return QStringList();
      // The selection is read before the dialog is given to deleteLater. A cancelled dialog gives
      // an empty list, the same answer as a missing context.
      QStringList chosen = dialog->result() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
      dialog->deleteLater();
      co_return chosen;
    };
  if (!ports.desktop.pickFolder)
    ports.desktop.pickFolder = [](QWidget* context, QString title) -> QCoro::Task<std::optional<QString>> {
      if (!context) co_return std::nullopt;
      QPointer<QFileDialog> dialog = new QFileDialog(context->window(), title);
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      co_await openDialogAndWait(dialog.data());
      if (!dialog) co_return std::nullopt;
      // Stays empty for a cancelled dialog and for an accepted one without a selection, so callers
      // have a single case to test.
      std::optional<QString> chosen;
      if (dialog->result() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().first();
      dialog->deleteLater();
      co_return chosen;
    };
  return ports;
}

// ---- the commands ----

LibraryMediaCommands::LibraryMediaCommands(LibraryScreenState& state, QWidget* screen,
                                           std::shared_ptr<const LibraryCommandPorts> ports)
    : QObject(screen), state_(state), screen_(screen), ports_(std::move(ports)) {}

LibraryMediaCommands::~LibraryMediaCommands() = default;

// A hidden screen counts as gone, not just a destroyed one, so a command that resumes while the
// screen is hidden stops without a notice. This reads a member: after a wait, test self first, as
// in !self || !mounted().
bool LibraryMediaCommands::mounted() const { return screen_ && screen_->isVisible(); }

// Wraps a command so that commandFinished follows once its task is over. That includes a command
// that gave up early or showed a failure, since Task<void> carries no outcome: the signal means
// ended, not succeeded.
void LibraryMediaCommands::finishing(const QString& command, QCoro::Task<void> task) {
  // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
  // parameters in its own frame, while captures would go with the temporary lambda and be gone
  // after the first suspension.
  core::runDetached(
      [](QPointer<LibraryMediaCommands> self, QCoro::Task<void> work, QString name) -> QCoro::Task<void> {
        co_await std::move(work);
        if (self) Q_EMIT self->commandFinished(name);
      }(this, std::move(task), command),
      QStringLiteral("[Library]"));
}

void LibraryMediaCommands::run(const QString& command, const QStringList& mediaIds) {
  // The two imports need no selection, so they are settled before the lookup, which returns when
  // no item matches.
  if (command == QLatin1String("addFiles")) return finishing(command, importMedia(false));
  if (command == QLatin1String("addFolder")) return finishing(command, importMedia(true));
  const QList<LibraryMediaItem> items = loadedWithIds(state_.loadedItems(), mediaIds);
  // With none of the ids loaded, nothing runs and commandFinished is not emitted. The same goes
  // for a command name that matches no branch below.
  if (items.isEmpty()) return;
  // Commands on a single file take the first match in list order, even when several ids came in;
  // move and playlist get all the matches.
  const LibraryMediaItem first = items.first();
  if (command == QLatin1String("open")) finishing(command, openDownload(first));
  else if (command == QLatin1String("location")) finishing(command, showDownloadLocation(first));
  else if (command == QLatin1String("openFolder")) finishing(command, openDownloadFolder(first));
  else if (command == QLatin1String("copyPath")) finishing(command, copyDownloadPath(first));
  else if (command == QLatin1String("move")) finishing(command, moveDownloads(items));
  else if (command == QLatin1String("playlist")) finishing(command, addDownloadsToPlaylist(items));
  else if (command == QLatin1String("relink"))
    finishing(command, [](LibraryMediaCommands* self, LibraryMediaItem item) -> QCoro::Task<void> {
      (void)co_await self->relinkDownload(std::move(item));
    }(this, first));
}

// Turns down a blank name, an absolute name or a blank folder before it asks
// resolvePathWithinRoot; a refusal at either stage is logged the same way. The action just
// completes the log line: "open" gives "Refused to open library item outside its save directory: "
// and the id.
std::optional<QString> LibraryMediaCommands::ownedDownloadPath(const LibraryMediaItem& item, const QString& action) {
  std::optional<QString> path;
  if (!item.fileName.trimmed().isEmpty() && !QDir::isAbsolutePath(item.fileName) && !item.path.trimmed().isEmpty())
    path = core::FileUtils::resolvePathWithinRoot(item.fileName, item.path);
  if (!path)
    appLogger.warning(QStringLiteral("Refused to ") + action +
                      QStringLiteral(" library item outside its save directory: ") + item.id);
  return path;
}

// ---- open, reveal, folder, path ----

void LibraryMediaCommands::showOpenFileFailed(const LibraryMediaItem& item, const QString& detail) {
  // The detail goes to the log alone; the user sees a general text and a button that shows the
  // file's folder.
  appLogger.warning(QStringLiteral("Library could not open a file: ") + detail);
  if (!screen_) return;
  controls::ToastOptions options;
  // The button may be pressed after this object is gone, so its callback holds a QPointer and its
  // own copy of the item.
  QPointer<LibraryMediaCommands> self(this);
  options.action = controls::ToastAction{[] { return _lx("showInFolder"); }, [self, item] {
                                           if (self)
                                             core::runDetached(self->showDownloadLocation(item), QStringLiteral("[Library]"));
                                         }};
  controls::AppSnackBar::error(screen_, _lx("openFileFailed"), options);
}

QCoro::Task<void> LibraryMediaCommands::openDownload(LibraryMediaItem item) {
  const std::optional<QString> path = ownedDownloadPath(item, QStringLiteral("open"));
  if (!path) co_return;
  QPointer<LibraryMediaCommands> self(this);
  // Asked afresh: the row may still show a file deleted outside the app.
  const bool exists = co_await libraryFileExists(item);
  if (!self || !mounted()) co_return;
  if (!exists) {
    Q_EMIT state_.notice(LibraryScreenState::Notice::error, _lx("fileMissingAtSavedLocation"));
    co_return;
  }
  const core::Result<core::ProcessResult> opened = co_await ports_->desktop.openFile(*path);
  if (!self || !mounted()) co_return;
  // Opening can fail in two ways: as a failed Result, or as a successful Result whose process
  // ended with a nonzero exit code, such as 3. Both lead to the same toast, with their own detail
  // in the log.
  if (opened.isFailure()) {
    showOpenFileFailed(item, opened.exceptionOrNull()->toString());
    co_return;
  }
  const core::ProcessResult& run = opened.dataOrThrow();
  if (run.exitCode != 0) showOpenFileFailed(item, processFailureDetail(run.exitCode, run.standardOutput, run.standardError));
}

QCoro::Task<void> LibraryMediaCommands::showDownloadLocation(LibraryMediaItem item) {
  const std::optional<QString> path = ownedDownloadPath(item, QStringLiteral("reveal"));
  if (!path) co_return;
  QPointer<LibraryMediaCommands> self(this);
  // Unlike openDownload, this does not ask first whether the file exists. It hands over the folder
  // along with the file.
  const core::Result<core::ProcessResult> shown = co_await ports_->desktop.reveal(*path, item.path);
  if (!self || !mounted()) co_return;
  if (shown.isFailure())
    state_.showFailure(QStringLiteral("reveal"), shown.exceptionOrNull(), _lx("openFileLocationFailed"));
}

QCoro::Task<void> LibraryMediaCommands::openDownloadFolder(LibraryMediaItem item) {
  // The same ownership test as open and reveal: a name that leaves its folder opens nothing.
  if (!ownedDownloadPath(item, QStringLiteral("open folder"))) co_return;
  QPointer<LibraryMediaCommands> self(this);
  // What gets opened is item.path; the path that ownedDownloadPath worked out serves as a test and
  // is dropped.
  const core::Result<core::ProcessResult> opened = co_await ports_->desktop.openFolder(item.path);
  if (!self || !mounted()) co_return;
  if (opened.isFailure())
    state_.showFailure(QStringLiteral("open folder"), opened.exceptionOrNull(), _lx("openFolderFailed"));
}

QCoro::Task<void> LibraryMediaCommands::copyDownloadPath(LibraryMediaItem item) {
  QPointer<LibraryMediaCommands> self(this);
  // Joins folder and name as text without looking at the disk, so the path of a file that is
  // missing can be copied too.
  const bool copied = co_await ports_->desktop.copyText(QDir(item.path).filePath(item.fileName));
  if (!self || !mounted() || !copied) co_return;
  Q_EMIT state_.notice(LibraryScreenState::Notice::info, _lx("filePathCopied"));
}

// ---- relink ----

QCoro::Task<bool> LibraryMediaCommands::relinkDownload(LibraryMediaItem item) {
  QPointer<LibraryMediaCommands> self(this);
  QStringList extensions;
  // Drops the leading dot because pickerFilter puts its own "*." in front: .mp4 becomes mp4 here
  // and *.mp4 in the dialog.
  for (const QString& extension : libraryImportExtensions()) extensions.append(extension.mid(1));
  const QStringList picked = co_await ports_->desktop.pickFiles(screen_, _lx("locateFile"), false, extensions);
  if (!self || !mounted() || picked.isEmpty() || picked.first().isEmpty()) co_return false;
  LibraryProviders* providers = state_.providers();
  const QString chosen = picked.first();
  const QString root = providers->libraryRoot();
  // relinkTarget reads the disk, which can be slow, so it runs on a pool thread. Both strings are
  // captured by value, which keeps the worker away from the providers.
  const std::optional<QFileInfo> target = co_await QtConcurrent::run([chosen, root] { return relinkTarget(chosen, root); });
  if (!self || !mounted()) co_return false;
  // One message covers every refusal: a link, a file outside the root, a missing path or an
  // extension the library does not take.
  if (!target) {
    Q_EMIT state_.notice(LibraryScreenState::Notice::error, _lx("relinkInsideLibrary"));
    co_return false;
  }
  if (!ports_->database) {
    state_.showFailure(QStringLiteral("relink"), QStringLiteral("no database"), _lx("relinkFailed"));
    co_return false;
  }
  database::MediaQueries media(*ports_->database);
  // Name, path and size all come from the resolved file, not from the path as picked, so the three
  // values describe the same file. item.id says which asset they are stored for.
  const core::Result<void> relinked =
      co_await media.relinkMediaAsset(target->fileName(), item.id, target->absolutePath(), target->size());
  if (!self || !mounted()) co_return false;
  if (relinked.isFailure()) {
    state_.showFailure(QStringLiteral("relink"), relinked.exceptionOrNull(), _lx("relinkFailed"));
    co_return false;
  }
  Q_EMIT state_.notice(LibraryScreenState::Notice::info, _lx("fileRelinked"));
  co_return true;
}

// ---- moves ----

QCoro::Task<void> LibraryMediaCommands::moveDownloads(QList<LibraryMediaItem> items) {
  QPointer<LibraryMediaCommands> self(this);
  // The writable root is settled before the list opens. self is tested ahead of mounted() because
  // the object may have gone during the wait.
  if (!co_await state_.ensureWritableLibraryRoot() || !self || !mounted()) co_return;
  const QList<LibraryCollection> all = state_.collections();
  QList<LibraryListOption> options{{LibraryListOption::Icon::inbox, [] { return _lx("unsorted"); }}};
  // Runs parallel to options: entry 0 is "unsorted" and has no id, and each collection adds one
  // entry to both lists. With collections A and B, choosing index 2 gives the id of B. Always
  // append to both, or the index picks the wrong folder.
  QList<std::optional<QString>> targets{std::nullopt};
  for (const LibraryCollection& c : all) {
    options.append({LibraryListOption::Icon::folder, fixedLibraryText(c.name)});
    targets.append(c.id);
  }
  const std::optional<int> chosen =
      co_await showLibraryListDialog(screen_, [] { return _lx("moveToCollection"); }, options);
  if (!self || !mounted() || !chosen) co_return;
  co_await moveItemsTo(std::move(items), targets.at(*chosen));
}

QCoro::Task<void> LibraryMediaCommands::moveItemsTo(QList<LibraryMediaItem> items, std::optional<QString> collectionId) {
  QPointer<LibraryMediaCommands> self(this);
  // Again: the list may have been open a long time.
  if (!co_await state_.ensureWritableLibraryRoot() || !self || !mounted()) co_return;
  LibraryProviders* providers = state_.providers();
  // Read after the check above, so the move uses the root in force now, not the one from when the
  // list was opened.
  const QString root = providers->libraryRoot();
  const core::Result<void> moved = co_await state_.runLibraryOperation(
      [providers, collectionId, items, root]() -> QCoro::Task<core::Result<void>> {
        co_return co_await providers->services().mediaMove().move(collectionId, items, root);
      });
  if (!self || !mounted()) co_return;
  if (moved.isFailure()) {
    state_.showFailure(QStringLiteral("move"), moved.exceptionOrNull(), _lx("moveFilesFailed"));
    co_return;
  }
  // Reached on success alone: a failed move keeps the selection, so the user can try again with
  // the same items.
  state_.clearSelection();
}

QCoro::Task<void> LibraryMediaCommands::moveMediaIdsTo(QStringList mediaIds, std::optional<QString> collectionId) {
  // The sizes are compared over distinct ids, so a repeated id does no harm: a, b, b counts as 2.
  // If just a is loaded, 1 differs from 2 and nothing moves, not even a.
  const QList<LibraryMediaItem> items = loadedWithIds(state_.loadedItems(), mediaIds);
  // A dragged id that left the loaded page makes the drop do nothing.
  if (items.isEmpty() || items.size() != QSet<QString>(mediaIds.begin(), mediaIds.end()).size()) co_return;
  co_await moveItemsTo(items, std::move(collectionId));
}

// ---- playlists ----

QCoro::Task<void> LibraryMediaCommands::addDownloadsToPlaylist(QList<LibraryMediaItem> items) {
  QPointer<LibraryMediaCommands> self(this);
  QStringList kept;
  for (const LibraryMediaItem& item : items) {
    // The name is tested before the disk, which spares unplayable items the file check.
    if (!hasPlayableExtension(item.fileName)) continue;
    const bool exists = co_await libraryFileExists(item);
    // Inside the loop only the object's life matters; whether the screen still shows is asked
    // once, after the last item.
    if (!self) co_return;
    if (exists) kept.append(item.id);
  }
  if (!mounted()) co_return;
  if (kept.isEmpty()) {
    Q_EMIT state_.notice(LibraryScreenState::Notice::error, _lx("selectPlayableMedia"));
    co_return;
  }
  // The playlist port is optional; with none set, the command ends here without a notice.
  if (!ports_->playlists.addToPlaylist) co_return;
  const std::optional<downloads::AddToPlaylistResult> added = co_await ports_->playlists.addToPlaylist(screen_, kept);
  if (!self || !mounted() || !added) co_return;
  // Counts unplayable and missing items together: 5 items with 1 of each keep 3, so skipped is 2.
  // The added count in the message comes from the port's result, not from the size of kept.
  const qint64 skipped = items.size() - kept.size();
  const QString suffix = skipped == 0 ? QString() : _lxp("itemsSkippedSuffix", skipped);
  controls::AppSnackBar::success(
      screen_, _lxp("itemsAddedToPlaylist", added->addedCount,
                    {{QStringLiteral("name"), added->title}, {QStringLiteral("suffix"), suffix}}));
  state_.clearSelection();
}

// ---- imports ----

QCoro::Task<void> LibraryMediaCommands::importMedia(bool folder, std::optional<QString> collectionId) {
  QPointer<LibraryMediaCommands> self(this);
  // Comes before the pickers, so nobody is asked to choose files for a root that cannot take them.
  if (!co_await state_.ensureWritableLibraryRoot() || !self || !mounted()) co_return;
  QStringList paths;
  if (folder) {
    const std::optional<QString> chosen = co_await ports_->desktop.pickFolder(screen_, _lx("chooseFolderToAdd"));
    if (!self || !mounted() || !chosen || chosen->isEmpty()) co_return;
    // Folder mode leaves exactly one entry in paths, which is what lets importFolder take
    // paths.first() below.
    paths.append(*chosen);
  } else {
    QStringList extensions;
    for (const QString& extension : libraryImportExtensions()) extensions.append(extension.mid(1));
    const QStringList chosen = co_await ports_->desktop.pickFiles(screen_, _lx("chooseMediaFiles"), true, extensions);
    if (!self || !mounted()) co_return;
    for (const QString& path : chosen)
      if (!path.isEmpty()) paths.append(path);
  }
  // A cancelled file picker ends here, since it answers with an empty list.
  if (paths.isEmpty()) co_return;
  // Move and copy carry their LibraryImportMode as an int, which is cast back below. Cancel
  // carries no value, so how stays empty and nothing is imported.
  const std::optional<int> how = co_await showLibraryChoiceDialog(
      screen_, QStringLiteral("library_import_mode_dialog"),
      [folder] { return folder ? _lx("addFolderToLibrary") : _lx("addFilesToLibrary"); },
      [] { return _lx("copyMoveExplanation"); },
      {{[] { return _tx("common.cancel"); }, LibraryChoiceAction::Look::text, std::nullopt,
        QStringLiteral("library_import_cancel")},
       {[] { return _lx("move"); }, LibraryChoiceAction::Look::outlined, static_cast<int>(LibraryImportMode::move),
        QStringLiteral("library_import_move")},
       {[] { return _lx("copy"); }, LibraryChoiceAction::Look::filled, static_cast<int>(LibraryImportMode::copy),
        QStringLiteral("library_import_copy")}});
  if (!self || !mounted() || !how) co_return;
  const LibraryImportMode mode = static_cast<LibraryImportMode>(*how);
  // An id from the caller wins. Otherwise the selection is read now, after the dialogs, and any
  // selection that is not a collection leaves the id empty, meaning the root.
  if (!collectionId) {
    if (const auto* shown = dynamic_cast<const LibraryCollectionSelection*>(state_.selection().get()))
      collectionId = shown->collectionId;
  }
  LibraryProviders* providers = state_.providers();
  const QString root = providers->libraryRoot();
  // The operation hands back just success or failure, so the report leaves it through this shared
  // object. The notice's callback holds it as well and can build its text after this coroutine has
  // ended.
  auto report = std::make_shared<LibraryImportReport>();
  const core::Result<void> imported = co_await state_.runLibraryOperation(
      [providers, collectionId, root, mode, folder, paths, report]() -> QCoro::Task<core::Result<void>> {
        LibraryImportService& importer = providers->services().importer();
        const core::Result<LibraryImportReport> done =
            folder ? co_await importer.importFolder(collectionId, root, mode, paths.first())
                   : co_await importer.importFiles(collectionId, root, mode, paths);
        if (done.isFailure()) co_return core::Result<void>::failure(done.exceptionOrNull());
        *report = done.dataOrThrow();
        co_return core::Result<void>::success();
      });
  if (!self || !mounted()) co_return;
  if (imported.isFailure()) {
    state_.showFailure(QStringLiteral("import"), imported.exceptionOrNull(), _lx("addFilesFailed"));
    co_return;
  }
  (void)co_await state_.rootSync().reconcileLibrary(false);
  // The result of the reconcile is ignored: the import itself has succeeded by now, so its notice
  // follows either way.
  if (!self || !mounted()) co_return;
  if (const QString skipped = libraryImportSkipLog(*report); !skipped.isEmpty()) appLogger.warning(skipped);
  Q_EMIT state_.liveNotice(LibraryScreenState::Notice::info, [report] { return libraryImportNotice(*report); });
}

}  // namespace app::library
