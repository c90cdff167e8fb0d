/*
 * Turns actions in the overview and detail views into database and download operations, and
 * redraws both views from one shared record of what is open and picked. View callbacks start
 * coroutines through run, which detaches them; the controllers emit changed, and sync passes their
 * state to whichever view should show. Because the workspace can vanish or be hidden while a
 * coroutine waits, the change and playback operations recheck it after waiting, before touching
 * it. Successful changes end by loading the overview again, and the open playlist's record is
 * replaced or patched to match.
 */
#include "features/library/ui/playlist_library_workspace.h"

#include "core/database/app_database.h"
#include "core/database/queries/user_playlist_queries.h"
#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/library/ui/library_command_ports.h"
#include "features/library/ui/library_dialogs.h"
#include "features/library/ui/library_workspace_text.h"
#include "features/library/ui/playlist_library_views.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

namespace app::library {

using core::appLogger;

namespace {

// Prefixes the short key, so "updateFailed" is looked up as "playlistLibrary.updateFailed".
QString playlistText(const char* key, const l10n::NamedArgs& named = {}) {
  return l10n::translate(QStringLiteral("playlistLibrary.") + QLatin1String(key), named);
}

// Compared with a strict less-than: a window 1049 wide is compact, one 1050 wide is not.
constexpr double kWorkspaceCompactBelow = 1050;

}  // namespace

// ---- the name dialog ----

PlaylistNameDialog::PlaylistNameDialog(QString titleKey, QString initialValue, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("playlist_name_dialog"));
  setWindowTitle(l10n::translate(titleKey));
  setMinimumWidth(360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  auto* title = new QLabel(windowTitle(), this);
  QFont big = title->font();
  big.setPixelSize(18);
  big.setBold(true);
  title->setFont(big);
  column->addWidget(title);
  field_ = new QLineEdit(initialValue, this);
  field_->setObjectName(QStringLiteral("playlist_name_field"));
  field_->setPlaceholderText(_lx("playlistName"));
  field_->setAccessibleName(_lx("playlistName"));
  column->addWidget(field_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(_tx("common.cancel"), this);
  // Push buttons in a QDialog are auto-default, so Enter could click one of them. Turning that off
  // here and on Save leaves Enter to the field's returnPressed, which submits once.
  cancel->setAutoDefault(false);
  save_ = new QPushButton(_tx("common.save"), this);
  save_->setObjectName(QStringLiteral("playlist_name_save"));
  save_->setAutoDefault(false);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &PlaylistNameDialog::submitName);
  connect(field_, &QLineEdit::returnPressed, this, &PlaylistNameDialog::submitName);
  field_->setFocus(Qt::OtherFocusReason);
}

void PlaylistNameDialog::submitName() {
  // "  Rock  " is stored as "Rock", and a name made only of spaces becomes empty and is not
  // accepted.
  const QString name = field_->text().trimmed();
  if (name.isEmpty()) return;
  // Set before accept, because the code waiting for the dialog reads the name once it closes.
  // Cancelling never reaches this line, so the result stays empty.
  result_ = name;
  accept();
}

// ---- the workspace ----

namespace {

// Operations stop quietly once the workspace is no longer shown.
bool mounted(const QWidget* workspace) { return workspace->isVisible(); }

// Measures the top-level window, not the workspace, so panels beside the workspace do not affect
// the choice.
bool compact(const QWidget* workspace) { return workspace->window()->width() < kWorkspaceCompactBelow; }

// Shows the dialog and gives the entered name, or nothing if it was dismissed or destroyed while
// open.
QCoro::Task<std::optional<QString>> playlistNameDialog(QWidget* owner, QString titleKey, QString initialValue = {}) {
  // The dialog is a child of the owner's window and can be deleted with it during the wait. The
  // guarded pointer turns null then, which is tested before the result is read.
  QPointer<PlaylistNameDialog> dialog =
      new PlaylistNameDialog(std::move(titleKey), std::move(initialValue), owner->window());
  co_await openDialogAndWait(dialog.data());
  if (!dialog) co_return std::nullopt;
  // This is the dialog's own result(), which hides QDialog::result() and holds the name rather
  // than a dialog code. It is copied out before the dialog is scheduled for deletion.
  std::optional<QString> answer = dialog->result();
  dialog->deleteLater();
  co_return answer;
}

// Logs the error under the action's name, then picks the message: a validation error whose
// "playlist" entry is "notFound" gets the revision conflict text, and anything else gets the
// general failure text.
void showMutationError(QWidget* owner, const QString& action, const core::ExceptionPtr& error) {
  appLogger.warning(QStringLiteral("Playlist ") + action + QStringLiteral(" failed"), error);
  const auto* validation = dynamic_cast<const core::ValidationException*>(error.get());
  // Stays null when the error is not a validation error, carries no error map or has no "playlist"
  // entry, so the comparison below must test the pointer first.
  const QString* playlist =
      validation && validation->errors() ? validation->errors()->find(QStringLiteral("playlist")) : nullptr;
  controls::AppSnackBar::error(
      owner, playlist && *playlist == u"notFound" ? playlistText("revisionConflict") : playlistText("updateFailed"));
}

}  // namespace

PlaylistLibraryWorkspace::PlaylistLibraryWorkspace(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("library_playlist_workspace"));
  views_.thumbnails = new PlaylistThumbnails(this);
  overview_ = new PlaylistOverviewController(*deps_.database, this);
  views_.stack = new QStackedLayout(this);
  // These callbacks are shared by the overview and by each detail view opened later. They read
  // picks_.open and detail_ at the moment they fire, not when they are made, so they follow
  // whichever playlist is open then.
  PlaylistViewCallbacks callbacks;
  callbacks.playlists.open = [this](const PlaylistOverviewItem& item) { openPlaylist(item); };
  callbacks.playlists.play = [this](const PlaylistOverviewItem& item) {
    run(QStringLiteral("play"), playPlaylist(item));
  };
  callbacks.playlists.rename = [this](const PlaylistOverviewItem& item) {
    run(QStringLiteral("rename"), renamePlaylist(item));
  };
  callbacks.playlists.remove = [this](const PlaylistOverviewItem& item) {
    run(QStringLiteral("delete"), deletePlaylist(item));
  };
  callbacks.playlists.create = [this] { run(QStringLiteral("create"), createPlaylist()); };
  callbacks.overview.overviewSearch = [this](const QString& text) { overviewSearchChanged(text); };
  callbacks.overview.setGrid = [this](bool grid) { setGridView(grid); };
  callbacks.overview.previousPage = [this] { run(QStringLiteral("page"), overview_->previous()); };
  callbacks.overview.nextPage = [this] { run(QStringLiteral("page"), overview_->next()); };
  callbacks.overview.retryOverview = [this] { run(QStringLiteral("load"), overview_->refresh()); };
  callbacks.detail.back = [this] { backToOverview(); };
  callbacks.detail.addMedia = [this] {
    // addMedia takes its playlist by value, so the operation keeps working on this one even if the
    // user opens another while it waits.
    if (picks_.open) run(QStringLiteral("add"), addMedia(*picks_.open));
  };
  callbacks.detail.detailSearch = [this](const QString& text) { detailSearchChanged(text); };
  callbacks.detail.toggle = [this](const PlaylistDetailItem& item) { toggleDetailSelection(item); };
  callbacks.detail.playItem = [this](const PlaylistDetailItem& item) {
    if (picks_.open) run(QStringLiteral("playItem"), playItem(*picks_.open, item));
  };
  callbacks.detail.removeItems = [this](QList<PlaylistDetailItem> items) {
    if (picks_.open) run(QStringLiteral("remove"), removeItems(*picks_.open, std::move(items)));
  };
  callbacks.detail.reorder = [this](int from, int to) {
    if (picks_.open && detail_)
      run(QStringLiteral("reorder"), reorderItems(*picks_.open, detail_->state().items, from, to));
  };
  callbacks.detail.clearSelection = [this] { clearSelection(); };
  callbacks.detail.loadMore = [this] {
    if (detail_) run(QStringLiteral("load"), detail_->loadMore());
  };
  callbacks.detail.retryDetail = [this] {
    if (detail_) run(QStringLiteral("load"), detail_->reload());
  };
  views_.overview = new PlaylistOverviewView(callbacks, views_.thumbnails, this);
  views_.stack->addWidget(views_.overview);
  // Connected before the first load below, so that no change signalled by that load is missed.
  connect(overview_, &PlaylistOverviewController::changed, this, &PlaylistLibraryWorkspace::sync);
  search_.timer = new QTimer(this);
  search_.timer->setSingleShot(true);
  search_.timer->setInterval(deps_.searchDebounceMs);
  connect(search_.timer, &QTimer::timeout, this, [this] {
    // The target is chosen when the timer fires. If the user has gone back to the overview within
    // the delay, detail_ is null and the pending detail search is dropped.
    if (search_.detail) {
      if (detail_) run(QStringLiteral("search"), detail_->setSearch(search_.text));
    } else {
      run(QStringLiteral("search"), overview_->setSearch(search_.text));
    }
  });
  // Kept because openPlaylist hands the same callbacks to each new detail view. The move comes
  // last, after the overview view has been given them.
  callbacks_ = std::move(callbacks);
  run(QStringLiteral("load"), overview_->loadFirst());
  // Draws the controller's present state at once instead of waiting for the load to signal a
  // change.
  sync();
}

// The timer is a child object, deleted by the base destructor after this class's members are gone.
// Stopping it first keeps a pending search from running against them.
PlaylistLibraryWorkspace::~PlaylistLibraryWorkspace() { search_.timer->stop(); }

void PlaylistLibraryWorkspace::setTextScale(double scale) { views_.overview->setTextScale(scale); }

// Detaches a task and announces its end. A QCoro task starts when its function is called, so the
// operation may already have run up to its first wait by the time it arrives here.
void PlaylistLibraryWorkspace::run(const QString& operation, QCoro::Task<void> task) {
  core::runDetached(
      [](QPointer<PlaylistLibraryWorkspace> self, QCoro::Task<void> work, QString name) -> QCoro::Task<void> {
        co_await std::move(work);
        if (self) Q_EMIT self->operationFinished(name);
      }(this, std::move(task), operation),
      QStringLiteral("[Playlists]"));
}

// The one place that decides which view shows. It only reads state, so it can be called after any
// change; code that alters picks_ must call it for the change to appear.
void PlaylistLibraryWorkspace::sync() {
  if (!picks_.open) {
    views_.overview->show(overview_->state(), picks_.grid, compact(this));
    views_.stack->setCurrentWidget(views_.overview);
    return;
  }
  // views_.detail is a guarded pointer and can turn null by itself, so both halves are checked
  // before drawing.
  if (views_.detail && detail_) {
    views_.detail->show(*picks_.open, detail_->state(), picks_.selection, compact(this));
    views_.stack->setCurrentWidget(views_.detail);
  }
}

void PlaylistLibraryWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The compact layout depends on width, so a resize has to draw the current view again.
  sync();
}

void PlaylistLibraryWorkspace::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) sync();
}

// ---- what is open and selected ----

void PlaylistLibraryWorkspace::openPlaylist(const PlaylistOverviewItem& item) {
  picks_.open = item;
  // The selected ids belong to the playlist that was open before and mean nothing in the new one.
  picks_.selection.clear();
  // The old view and controller are deleted later, not at once, since this may be running inside a
  // call made by one of them. If the old controller still signals a change, sync reads detail_ and
  // draws the new one.
  if (views_.detail) views_.detail->deleteLater();
  if (detail_) detail_->deleteLater();
  detail_ = new PlaylistDetailController(*deps_.database, item.playlistId, this);
  connect(detail_, &PlaylistDetailController::changed, this, &PlaylistLibraryWorkspace::sync);
  views_.detail = new PlaylistDetailView(item, callbacks_, views_.thumbnails, this);
  views_.stack->addWidget(views_.detail);
  run(QStringLiteral("load"), detail_->reload());
  sync();
}

void PlaylistLibraryWorkspace::backToOverview() {
  picks_.open.reset();
  picks_.selection.clear();
  if (views_.detail) views_.detail->deleteLater();
  if (detail_) detail_->deleteLater();
  // deleteLater leaves this plain pointer set. Clearing it makes the loadMore, retry and search
  // callbacks do nothing, and detailController() report none.
  detail_ = nullptr;
  // The overview is read afresh whenever it shows again; changes made meanwhile appear.
  run(QStringLiteral("load"), overview_->loadFirst());
  sync();
  // Takes keyboard focus away from the detail view that is about to be deleted.
  views_.overview->setFocus(Qt::OtherFocusReason);
}

void PlaylistLibraryWorkspace::toggleDetailSelection(const PlaylistDetailItem& item) {
  // removeOne reports whether the id was there, so one call both tests and removes. With a and b
  // selected, toggling a leaves b; toggling a again gives b, a. An id is thus never held twice.
  if (!picks_.selection.removeOne(item.mediaItemId)) picks_.selection.append(item.mediaItemId);
  sync();
}

void PlaylistLibraryWorkspace::clearSelection() {
  picks_.selection.clear();
  sync();
}

void PlaylistLibraryWorkspace::setGridView(bool grid) {
  // Only the drawing changes; the controller is not asked to load again.
  picks_.grid = grid;
  sync();
}

void PlaylistLibraryWorkspace::overviewSearchChanged(const QString& text) {
  search_.detail = false;
  search_.text = text;
  // Starting a running timer restarts it, so only the last text is searched. With the default 250
  // ms, edits at 0 and 200 ms give one search at 450 ms.
  search_.timer->start();
}

void PlaylistLibraryWorkspace::detailSearchChanged(const QString& text) {
  search_.detail = true;
  search_.text = text;
  search_.timer->start();
}

// ---- changes ----

QCoro::Task<void> PlaylistLibraryWorkspace::createPlaylist() {
  // Taken before the first wait, since afterwards the workspace may no longer exist.
  QPointer<PlaylistLibraryWorkspace> self(this);
  const std::optional<QString> name = co_await playlistNameDialog(this, QStringLiteral("playlistLibrary.newPlaylist"));
  // The order matters: self is tested first, because mounted(this) and deps_ would touch a
  // destroyed object if it were null. An empty name means the dialog was dismissed.
  if (!self || !mounted(this) || !name || !deps_.ports->playlists.downloads) co_return;
  const core::Result<downloads::UserPlaylistChange> created =
      co_await deps_.ports->playlists.downloads->createUserPlaylist(*name);
  if (!self || !mounted(this)) co_return;
  if (created.isFailure()) {
    showMutationError(this, QStringLiteral("create"), created.exceptionOrNull());
    co_return;
  }
  run(QStringLiteral("load"), overview_->loadFirst());
  // The opened record is built from the reply and the local clock, so the detail view can appear
  // without waiting for the overview load started above.
  PlaylistOverviewItem item;
  item.playlistId = created.dataOrThrow().playlistId;
  item.title = created.dataOrThrow().title;
  item.updatedAt = QDateTime::currentDateTime();
  openPlaylist(item);
}

// The item is taken by value because the callback only lends a reference, which may be gone by the
// time the dialog closes.
QCoro::Task<void> PlaylistLibraryWorkspace::renamePlaylist(PlaylistOverviewItem item) {
  QPointer<PlaylistLibraryWorkspace> self(this);
  const std::optional<QString> name =
      co_await playlistNameDialog(this, QStringLiteral("playlist.manage.renameTitle"), item.title);
  if (!self || !mounted(this) || !name || !deps_.ports->playlists.downloads) co_return;
  const core::Result<void> renamed =
      co_await deps_.ports->playlists.downloads->renameUserPlaylist(item.playlistId, *name);
  if (!self || !mounted(this)) co_return;
  if (renamed.isFailure()) {
    showMutationError(this, QStringLiteral("rename"), renamed.exceptionOrNull());
    co_return;
  }
  // The renamed playlist need not be the open one. When it is, its record is patched here so the
  // detail view shows the new title without another read.
  if (picks_.open && picks_.open->playlistId == item.playlistId) {
    picks_.open->title = *name;
    picks_.open->updatedAt = QDateTime::currentDateTime();
    sync();
  }
  run(QStringLiteral("load"), overview_->loadFirst());
}

QCoro::Task<void> PlaylistLibraryWorkspace::deletePlaylist(PlaylistOverviewItem item) {
  QPointer<PlaylistLibraryWorkspace> self(this);
  const std::optional<int> sure = co_await showLibraryChoiceDialog(
      this, QStringLiteral("playlist_delete_dialog"), [] { return playlistText("deleteTitle"); },
      [title = item.title] { return playlistText("deleteBody", {{QStringLiteral("name"), title}}); },
      {{[] { return _tx("common.cancel"); }, LibraryChoiceAction::Look::text, std::nullopt,
        QStringLiteral("playlist_delete_cancel")},
       {[] { return _tx("common.delete"); }, LibraryChoiceAction::Look::danger, 1, QStringLiteral("playlist_delete_confirm")}});
  // Only the delete button carries 1. Cancel gives no value, and an empty optional also differs
  // from 1, so both end here.
  if (!self || !mounted(this) || sure != 1 || !deps_.ports->playlists.downloads) co_return;
  const core::Result<void> deleted = co_await deps_.ports->playlists.downloads->deleteUserPlaylist(item.playlistId);
  if (!self || !mounted(this)) co_return;
  if (deleted.isFailure()) {
    showMutationError(this, QStringLiteral("delete"), deleted.exceptionOrNull());
    co_return;
  }
  // The detail view must not stay on a playlist that no longer exists. If another one is open, it
  // stays open.
  if (picks_.open && picks_.open->playlistId == item.playlistId) backToOverview();
  picks_.selection.clear();
  run(QStringLiteral("load"), overview_->loadFirst());
  sync();
}

QCoro::Task<void> PlaylistLibraryWorkspace::addMedia(PlaylistOverviewItem item) {
  if (!deps_.ports->playlists.addDownloadsToPlaylist) co_return;
  QPointer<PlaylistLibraryWorkspace> self(this);
  const std::optional<qint64> added =
      co_await deps_.ports->playlists.addDownloadsToPlaylist(this, item.playlistId, item.title);
  // No value means nothing was done. A count, even 0, leads to the refresh.
  if (!self || !mounted(this) || !added) co_return;
  co_await refreshPlaylist(item.playlistId);
}

QCoro::Task<void> PlaylistLibraryWorkspace::removeItems(PlaylistOverviewItem playlist, QList<PlaylistDetailItem> items) {
  if (!deps_.ports->playlists.downloads) co_return;
  QPointer<PlaylistLibraryWorkspace> self(this);
  // A shared copy keeps the repository alive through the loop even if the workspace and its
  // dependencies go meanwhile.
  std::shared_ptr<downloads::DownloadRowRepository> repository = deps_.ports->playlists.downloads;
  for (const PlaylistDetailItem& item : items) {
    const core::Result<void> removed =
        co_await repository->removeMediaItemFromUserPlaylist(item.mediaItemId, playlist.playlistId);
    if (removed.isFailure()) {
      appLogger.warning(QStringLiteral("Playlist item removal failed"), removed.exceptionOrNull());
      // Gone meanwhile: the remaining removals are still tried.
      if (self && mounted(this)) {
        controls::AppSnackBar::error(this, playlistText("removeFailed"));
        co_return;
      }
    }
  }
  if (!self || !mounted(this)) co_return;
  picks_.selection.clear();
  co_await refreshPlaylist(playlist.playlistId);
}

QCoro::Task<void> PlaylistLibraryWorkspace::reorderItems(PlaylistOverviewItem playlist, QList<PlaylistDetailItem> items,
                                                         int oldIndex, int newIndex) {
  // QList::move needs both indexes inside the list, so an out-of-range move or an empty list ends
  // here without a write.
  if (oldIndex < 0 || oldIndex >= items.size() || newIndex < 0 || newIndex >= items.size()) co_return;
  QList<PlaylistDetailItem> order = items;
  // newIndex is the item's final place: moving 0 to 2 in a, b, c, d gives b, c, a, d.
  order.move(oldIndex, newIndex);
  QStringList ids;
  for (const PlaylistDetailItem& item : order) ids.append(item.mediaItemId);
  QPointer<PlaylistLibraryWorkspace> self(this);
  // The revision the workspace showed: a change made elsewhere since then is a conflict.
  const qint64 revision =
      picks_.open && picks_.open->playlistId == playlist.playlistId ? picks_.open->revision : playlist.revision;
  database::UserPlaylistQueries queries(*deps_.database);
  const core::Result<qint64> written =
      co_await queries.reorderUserPlaylistByMediaAtRevision(revision, ids, playlist.playlistId);
  if (!self || !mounted(this)) co_return;
  if (written.isFailure()) {
    // A conflict is an expected outcome and gets only a warning to the user; other failures are
    // also logged.
    if (database::isPlaylistRevisionConflict(written.exceptionOrNull())) {
      controls::AppSnackBar::warning(this, playlistText("revisionConflict"));
    } else {
      appLogger.warning(QStringLiteral("Playlist reorder failed"), written.exceptionOrNull());
      controls::AppSnackBar::error(this, playlistText("updateFailed"));
    }
  }
  // Runs after success and failure alike: it shows the stored order again and renews the record
  // from which the next reorder takes its revision.
  co_await refreshPlaylist(playlist.playlistId);
}

// Reloads the items if this playlist is open, then its summary record, then the overview. It
// checks only that the workspace exists, not that it is visible.
QCoro::Task<void> PlaylistLibraryWorkspace::refreshPlaylist(QString playlistId) {
  QPointer<PlaylistLibraryWorkspace> self(this);
  if (detail_ && detail_->playlistId() == playlistId) {
    QPointer<PlaylistDetailController> detail(detail_);
    co_await detail_->reload();
    if (!self) co_return;
  }
  database::UserPlaylistQueries queries(*deps_.database);
  const core::Result<std::vector<database::UserPlaylistSummaryRow>> rows =
      co_await queries.getUserPlaylistSummaryPage(1, playlistId);
  if (!self) co_return;
  // Checked again because the user may have moved on during the reads. If A is being refreshed and
  // B was opened meanwhile, A's row must not replace B's record; with nothing open, it must not
  // reopen A.
  if (rows.isSuccess() && !rows.dataOrThrow().empty() && picks_.open && picks_.open->playlistId == playlistId) {
    picks_.open = PlaylistOverviewItem::fromRow(rows.dataOrThrow().front());
    sync();
  }
  run(QStringLiteral("load"), overview_->loadFirst());
}

// ---- playback ----

QCoro::Task<QList<downloads::DownloadEntity>> PlaylistLibraryWorkspace::loadPlaylistQueue(QString playlistId) {
  QList<PlaylistDetailItem> playable;
  // Both halves of the cursor are empty for the first page, which therefore starts at the
  // beginning.
  std::optional<qint64> afterPosition;
  std::optional<QString> afterMediaItemId;
  database::UserPlaylistQueries queries(*deps_.database);
  while (true) {
    const core::Result<std::vector<database::UserPlaylistEntryRow>> page =
        co_await queries.getUserPlaylistDetailPage(playlistId, kQueuePage, afterPosition, afterMediaItemId);
    if (page.isFailure()) {
      appLogger.warning(QStringLiteral("Playlist queue could not be read"), page.exceptionOrNull());
      // Entries collected from earlier pages are kept, so a failed read shortens the queue instead
      // of emptying it.
      break;
    }
    const std::vector<database::UserPlaylistEntryRow>& rows = page.dataOrThrow();
    for (const database::UserPlaylistEntryRow& row : rows) {
      const PlaylistDetailItem item = PlaylistDetailItem::fromRow(row);
      if (item.playable()) playable.append(item);
    }
    // A short page is the last one: 1200 entries come as 500, 500 and 200, while 1000 need a
    // third, empty page. Passing this test also means the page is not empty, which rows.back()
    // below relies on.
    if (rows.size() < static_cast<std::size_t>(kQueuePage)) break;
    // The cursor comes from the last row read, playable or not. Taking it from the last playable
    // item would read the rows after that item again.
    afterPosition = rows.back().position;
    afterMediaItemId = rows.back().mediaItemId;
  }
  QList<downloads::DownloadEntity> queue;
  if (!deps_.ports->playlists.downloads) co_return queue;
  std::shared_ptr<downloads::DownloadRowRepository> repository = deps_.ports->playlists.downloads;
  for (const PlaylistDetailItem& item : playable) {
    // The id is dereferenced without a test, which relies on playable() being true only for items
    // that have one.
    const core::Result<downloads::DownloadEntity> found = co_await repository->getDownloadById(*item.downloadId);
    // A download that cannot be found is left out, so positions in the queue may differ from those
    // in the playlist.
    if (found.isSuccess()) queue.append(found.dataOrThrow());
  }
  co_return queue;
}

QCoro::Task<void> PlaylistLibraryWorkspace::playPlaylist(PlaylistOverviewItem item) {
  QPointer<PlaylistLibraryWorkspace> self(this);
  const QList<downloads::DownloadEntity> queue = co_await loadPlaylistQueue(item.playlistId);
  // A playlist with nothing to play ends here without a message.
  if (!self || !mounted(this) || queue.isEmpty()) co_return;
  // The queue is set before the player opens, so that the player finds it in place. Both port
  // functions are optional and are tested separately.
  if (deps_.ports->player.setQueue) deps_.ports->player.setQueue(queue, 0);
  if (deps_.ports->player.openPlayer) co_await deps_.ports->player.openPlayer(this, queue.first());
}

QCoro::Task<void> PlaylistLibraryWorkspace::playItem(PlaylistOverviewItem playlist, PlaylistDetailItem item) {
  if (!item.playable()) co_return;
  QPointer<PlaylistLibraryWorkspace> self(this);
  const QList<downloads::DownloadEntity> queue = co_await loadPlaylistQueue(playlist.playlistId);
  if (!self || !mounted(this)) co_return;
  // The item is found by download id because skipped entries shift the positions. If the third of
  // five entries is not playable, the fifth is at index 3 in the queue, not 4.
  const auto at = std::find_if(queue.begin(), queue.end(),
                               [&](const downloads::DownloadEntity& d) { return d.id == *item.downloadId; });
  // The item looked playable in the view, but its entry or download was not found by this fresh
  // read. Here the user is told, as they asked for this very item.
  if (at == queue.end()) {
    controls::AppSnackBar::error(this, playlistText("notPlayable"));
    co_return;
  }
  const int index = static_cast<int>(at - queue.begin());
  if (deps_.ports->player.setQueue) deps_.ports->player.setQueue(queue, index);
  if (deps_.ports->player.openPlayer) co_await deps_.ports->player.openPlayer(this, queue.at(index));
}

}  // namespace app::library
