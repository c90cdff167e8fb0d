/*
 * Runs the playlist operations as coroutines: ask the user, store through the repository, refresh
 * the user playlist providers, then report in a snack bar. Questions go through askName_ and
 * confirm_, while the navigation is told when a playlist was created or deleted. A coroutine can
 * outlast this object, so a QPointer to it is tested after a wait before members are used again.
 * The two dialogs built here end their wait on either finished or destroyed, so closing the parent
 * window also releases the caller.
 */
#include "features/download_views/manager/manager_playlist_actions.h"


#include "core/errors/app_exception.h"
#include "core/l10n/language_change.h"
#include "core/l10n/localization_layer.h"
#include "core/process/one_shot.h"
#include "features/download_views/dialogs/add_downloads_to_playlist_dialog.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"
#include "features/download_views/manager/manager_navigation.h"
#include "widgets/controls/app_state_view.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/player/public/playback_session.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <optional>

namespace app::download_views::manager {

namespace {

// Translates at each call, so a lambda around it yields the language current at that moment.
QString ptext(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QString itemCount(qsizetype count) {
  // The count goes in twice: once to choose the plural form, once as the text that fills the
  // placeholder.
  return l10n::plural(QStringLiteral("rightPanel.playlistTab.itemCount"), count,
                      {{QStringLiteral("count"), QString::number(count)}});
}

}  // namespace

// Gives the trimmed name, or none when the dialog was cancelled or destroyed. The texts arrive as
// functions so that they can be read again while the dialog is open.
QCoro::Task<std::optional<QString>> showPlaylistNameDialog(QWidget* context, l10n::LiveText title,
                                                           l10n::LiveText confirmLabel, QString initialText) {
  QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
  // Closing must not delete the dialog: the finished handler still reads the field, and the
  // deletion is scheduled at the end of this function.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setModal(true);
  dialog->setObjectName(QStringLiteral("playlist_name_dialog"));
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(dialog);
  QFont font = heading->font();
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  column->addWidget(heading);
  auto* field = new QLineEdit(initialText, dialog);
  column->addWidget(field);
  // The repository's own reason, shown while the name could not be stored.
  auto* problem = new QLabel(dialog);
  problem->setObjectName(QStringLiteral("playlist_name_problem"));
  problem->setWordWrap(true);
  problem->setStyleSheet(QStringLiteral("QLabel { color: %1; }")
                             .arg(QColor::fromRgba(theme::AppColors::roles().error).name(QColor::HexArgb)));
  problem->hide();
  column->addWidget(problem);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(dialog);
  // Dialog buttons are auto-default unless told otherwise; without this, Enter on a focused cancel
  // button would press it instead of leaving the default to confirm.
  cancel->setAutoDefault(false);
  auto* confirm = new QPushButton(dialog);
  confirm->setObjectName(QStringLiteral("playlist_name_confirm"));
  confirm->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  // The single place that decides whether a name may be confirmed. Three spaces count as blank:
  // the button is off and no reason shows. A name the repository's check refuses also turns the
  // button off, but with its reason visible.
  const auto update = [confirm, field, problem] {
    const bool blank = field->text().trimmed().isEmpty();
    // A blank name only disables the button; the other refusals say why.
    const std::optional<QString> refused = blank ? std::nullopt : downloads::userPlaylistTitleProblem(field->text());
    problem->setText(refused.value_or(QString()));
    problem->setAccessibleName(problem->text());
    problem->setVisible(refused.has_value());
    confirm->setEnabled(!blank && !refused);
  };
  // These labels are set nowhere else. The pass ends with update() so that the refusal text is
  // asked for again along with them.
  l10n::retranslateOn(dialog, [dialog = dialog.data(), heading, field, cancel, confirm, update, title = std::move(title),
                               confirmLabel = std::move(confirmLabel)] {
    dialog->setWindowTitle(title());
    heading->setText(title());
    field->setPlaceholderText(ptext("playlist.addDialog.nameHint"));
    field->setAccessibleName(field->placeholderText());
    cancel->setText(ptext("common.cancel"));
    confirm->setText(confirmLabel());
    update();
  });
  QObject::connect(field, &QLineEdit::textChanged, dialog, update);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // Shared by the button and the Enter key. The field emits returnPressed whatever the button's
  // state, so the isEnabled test is what keeps a blank or refused name from being accepted.
  const auto accept = [dialog, confirm] {
    if (dialog && confirm->isEnabled()) dialog->accept();
  };
  QObject::connect(confirm, &QPushButton::clicked, dialog, accept);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
  field->setFocus();
  // Not a signal await on the dialog: a dialog deleted with its window would leave the caller
  // waiting forever. Deleted is cancelled.
  core::OneShot<std::optional<QString>> answer;
  // The name is read while the dialog and its field still exist; the caller gets it only after the
  // wait below.
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, field](int result) mutable {
    answer.complete(result == QDialog::Accepted ? std::optional<QString>(field->text().trimmed()) : std::nullopt);
  });
  // Has no context object, since the dialog itself is what is going away. It also fires after a
  // normal finish, when the scheduled deletion runs, but by then the awaited value has already
  // been taken into name.
  QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(std::nullopt); });
  // Returns at once instead of running a nested event loop, so the answer has to come through the
  // connections made above.
  dialog->open();
  std::optional<QString> name = co_await answer.wait();
  // Scheduled rather than immediate, so the dialog is not destroyed inside its own finished signal
  // should the coroutine resume there.
  if (dialog) dialog->deleteLater();
  co_return name;
}

ManagerPlaylistActions::ManagerPlaylistActions(const DownloadManagerSources& sources,
                                               DownloadManagerNavigation& navigation, QWidget* region)
    : QObject(region), sources_(sources), navigation_(navigation), region_(region) {
  // The default questions; setNameAsker and setConfirmer replace them.
  askName_ = [](QWidget* context, l10n::LiveText title, l10n::LiveText confirm, QString initial) {
    return showPlaylistNameDialog(context, std::move(title), std::move(confirm), std::move(initial));
  };
  confirm_ = [](QWidget* context, l10n::LiveText title, l10n::LiveText message, l10n::LiveText confirm) {
    // The order differs from the Confirmer signature: confirm label first, title last. The three
    // share one type, so a mix-up would still compile and show the wrong words.
    return controls::AppConfirmDialog::show(context, std::move(confirm), std::move(message), std::move(title));
  };
}

void ManagerPlaylistActions::showMessage(const QString& message, bool error) {
  // Stored before the signal, so a slot on messageShown already finds the new text in
  // lastMessage().
  lastMessage_ = message;
  if (error) {
    controls::AppSnackBar::error(region_, message);
  } else {
    controls::AppSnackBar::success(region_, message);
  }
  Q_EMIT messageShown(message, error);
}

// Runs after a stored change of any kind, because both the playlists and the memberships may be
// out of date. Either provider may be absent.
void ManagerPlaylistActions::refreshUserPlaylistProviders() {
  if (sources_.playlists.userPlaylists) sources_.playlists.userPlaylists->refresh();
  if (sources_.playlists.memberships) sources_.playlists.memberships->refresh();
}

QCoro::Task<void> ManagerPlaylistActions::createPlaylist() {
  // Becomes null when this object is destroyed during a wait. It is tested first in the conditions
  // below, before sources_ or another member is read.
  QPointer<ManagerPlaylistActions> self = this;
  const std::optional<QString> name =
      co_await askName_(region_, [] { return ptext("playlist.manage.createTitle"); },
                        [] { return ptext("playlist.addDialog.createButton"); }, {});
  if (!self || !name || !sources_.playlists.repository) co_return;
  // The local shared pointer keeps the repository alive for the whole call, even if this object
  // goes away meanwhile.
  std::shared_ptr<downloads::DownloadRowRepository> repository = sources_.playlists.repository;
  const core::Result<downloads::UserPlaylistChange> created = co_await repository->createUserPlaylist(*name);
  if (!self) co_return;
  if (!created.isSuccess()) {
    showMessage(core::readableMessage(created.exceptionOrNull()), true);
    co_return;
  }
  const downloads::UserPlaylistChange& change = created.dataOrThrow();
  // Library keys of user playlists carry this prefix: playlistId 7 gives "user:7". The key is
  // stored before the navigation opens it, so that a listener on changed already sees it as
  // awaited and does not take the playlist for unresolved.
  awaitingCreatedKey_ = QStringLiteral("user:") + change.playlistId;
  navigation_.openCreatedPlaylist(*awaitingCreatedKey_);
  // Follows the opening; until the refreshed library lists the playlist, awaitingCreatedKey_
  // accounts for the gap.
  refreshUserPlaylistProviders();
  // Shows the title the repository returned, not the text that was typed.
  showMessage(l10n::translate(QStringLiteral("playlist.manage.created"), {{QStringLiteral("name"), change.title}}),
              false);
}

// The item is taken by value: the coroutine suspends, and a reference could outlive the caller's
// object. Items that are not user playlists end here without a question or a message.
QCoro::Task<void> ManagerPlaylistActions::renamePlaylist(downloads::PlaylistLibraryItem playlist) {
  if (playlist.kind != downloads::PlaylistLibraryKind::user) co_return;
  QPointer<ManagerPlaylistActions> self = this;
  const std::optional<QString> name =
      co_await askName_(region_, [] { return ptext("playlist.manage.renameTitle"); }, [] { return ptext("common.save"); },
                        playlist.title);
  if (!self || !name || !sources_.playlists.repository) co_return;
  std::shared_ptr<downloads::DownloadRowRepository> repository = sources_.playlists.repository;
  const core::Result<void> renamed = co_await repository->renameUserPlaylist(playlist.id, *name);
  if (!self) co_return;
  if (!renamed.isSuccess()) {
    showMessage(core::readableMessage(renamed.exceptionOrNull()), true);
    co_return;
  }
  refreshUserPlaylistProviders();
  showMessage(ptext("playlist.manage.renamed"), false);
}

QCoro::Task<void> ManagerPlaylistActions::deletePlaylist(downloads::PlaylistLibraryItem playlist) {
  if (playlist.kind != downloads::PlaylistLibraryKind::user) co_return;
  QPointer<ManagerPlaylistActions> self = this;
  const bool confirmed = co_await confirm_(
      region_, [] { return ptext("playlist.manage.deleteTitle"); },
      [name = playlist.title] {
        return l10n::translate(QStringLiteral("playlist.manage.deleteMessage"), {{QStringLiteral("name"), name}});
      },
      [] { return ptext("common.delete"); });
  if (!self || !confirmed || !sources_.playlists.repository) co_return;
  std::shared_ptr<downloads::DownloadRowRepository> repository = sources_.playlists.repository;
  const core::Result<void> deleted = co_await repository->deleteUserPlaylist(playlist.id);
  if (!self) co_return;
  if (!deleted.isSuccess()) {
    showMessage(core::readableMessage(deleted.exceptionOrNull()), true);
    co_return;
  }
  // The navigation lets go of the key before the refresh, so the refreshed library is not searched
  // for a playlist that is gone.
  navigation_.playlistDeleted();
  refreshUserPlaylistProviders();
  showMessage(ptext("playlist.manage.deleted"), false);
}

QCoro::Task<void> ManagerPlaylistActions::addDownloadsToPlaylist(downloads::PlaylistLibraryItem playlist) {
  if (playlist.kind != downloads::PlaylistLibraryKind::user || !sources_.playlists.repository) co_return;
  QPointer<ManagerPlaylistActions> self = this;
  // Unlike the other operations, this one makes no repository call of its own; the dialog receives
  // the repository and providers and gives back a count.
  AddDownloadsToPlaylistServices services;
  services.repository = sources_.playlists.repository;
  services.playlists = sources_.playlists.userPlaylists;
  services.memberships = sources_.playlists.memberships;
  const std::optional<qint64> added = co_await showAddDownloadsToPlaylistDialog(
      region_, playlist.id, playlist.title, sources_.list.downloads, std::move(services));
  // Tests whether there is an answer, not whether the count is above zero: an answer of 0 still
  // refreshes and reports 0, while none means silence.
  if (!self || !added) co_return;
  refreshUserPlaylistProviders();
  showMessage(l10n::translate(QStringLiteral("playlist.manage.addItemsAdded"),
                              {{QStringLiteral("count"), QString::number(*added)}, {QStringLiteral("name"), playlist.title}}),
              false);
}

QCoro::Task<void> ManagerPlaylistActions::movePlaylistItem(downloads::PlaylistLibraryItem playlist, downloads::DownloadEntity download,
                                                          int offset) {
  if (playlist.kind != downloads::PlaylistLibraryKind::user || !sources_.playlists.repository) co_return;
  // The new order is worked out from the item's own downloads before any wait. None means there is
  // nothing to store, so no message appears.
  std::optional<std::vector<qint64>> order = movedPlaylistOrder(playlist.downloads, download.id, offset);
  if (!order) co_return;
  QPointer<ManagerPlaylistActions> self = this;
  std::shared_ptr<downloads::DownloadRowRepository> repository = sources_.playlists.repository;
  // The repository receives the complete id order, not the single step.
  const core::Result<void> moved = co_await repository->reorderUserPlaylist(std::move(*order), playlist.id);
  if (!self) co_return;
  if (!moved.isSuccess()) {
    showMessage(core::readableMessage(moved.exceptionOrNull()), true);
    co_return;
  }
  refreshUserPlaylistProviders();
  showMessage(ptext("playlist.manage.orderUpdated"), false);
}

QCoro::Task<void> ManagerPlaylistActions::removeFromPlaylist(downloads::PlaylistLibraryItem playlist, downloads::DownloadEntity download) {
  if (playlist.kind != downloads::PlaylistLibraryKind::user || !sources_.playlists.repository) co_return;
  // No question precedes the removal, so the only wait, and the only point where this object can
  // vanish, is the repository call.
  QPointer<ManagerPlaylistActions> self = this;
  std::shared_ptr<downloads::DownloadRowRepository> repository = sources_.playlists.repository;
  const core::Result<void> removed = co_await repository->removeFromUserPlaylist(download.id, playlist.id);
  if (!self) co_return;
  if (!removed.isSuccess()) {
    showMessage(core::readableMessage(removed.exceptionOrNull()), true);
    co_return;
  }
  refreshUserPlaylistProviders();
  showMessage(ptext("playlist.manage.removed"), false);
}

bool ManagerPlaylistActions::playPlaylist(const downloads::PlaylistLibraryItem& playlist) {
  // Only the playable part counts: of five downloads with two playable, the queue gets those two
  // and starts at index 0. With none, the active playlist and the queue stay untouched.
  const QList<downloads::DownloadEntity> playable = playableDownloads(playlist.downloads);
  if (playable.isEmpty()) return false;
  if (sources_.playlists.activePlaylist) sources_.playlists.activePlaylist->set(playlist.key());
  if (sources_.playlists.playbackQueue) sources_.playlists.playbackQueue->setQueue(playable, 0);
  OpenPlayerOptions options;
  // The queue has just been filled with the playlist, so opening the player is told not to seed
  // it.
  options.seedQueue = false;
  static_cast<void>(openPlayerForDownload(list_->actionContext(), playable.front(), options));
  return true;
}

void ManagerPlaylistActions::openPlaylistByKey(const QString& key) {
  if (!sources_.playlists.library) return;
  // A key the library does not list is ignored.
  if (std::optional<downloads::PlaylistLibraryItem> item = playlistWithKey(sources_.playlists.library->items(), key)) {
    // Dropping the task does not cancel it: the coroutine has already started and goes on until
    // the dialog ends.
    static_cast<void>(showPlaylistGroupDialog(std::move(*item)));
  }
}

namespace {

// Records the last pointer release inside the dialog and the last key press in the window.
class ActivationFilter final : public QObject {
 public:
  // The dialog is also the parent, so the filter is destroyed with it. last points into storage
  // owned by the coroutine that shows the dialog.
  ActivationFilter(QDialog* dialog, std::optional<qint64>* last) : QObject(dialog), dialog_(dialog), last_(last) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      *last_ = QDateTime::currentMSecsSinceEpoch();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* widget = qobject_cast<QWidget*>(watched);
      // A release outside the dialog is not counted, so a click elsewhere cannot pass for opening
      // one of its rows.
      if (widget && (widget == dialog_ || dialog_->isAncestorOf(widget))) *last_ = QDateTime::currentMSecsSinceEpoch();
    }
    // Only observes: the event goes on to its receiver.
    return false;
  }

 private:
  QDialog* dialog_;
  std::optional<qint64>* last_;
};

}  // namespace

// Shows the item's downloads in their own list and follows the library while open. The batch
// selection is emptied before and after, so choices made in the region and in the dialog do not
// mix. The dialog closes by the user, when its item leaves the library, or when one of its rows is
// opened in the detail panel.
QCoro::Task<void> ManagerPlaylistActions::showPlaylistGroupDialog(downloads::PlaylistLibraryItem item) {
  if (sources_.list.selection) sources_.list.selection->set({});
  QPointer<ManagerPlaylistActions> self = this;
  const QString key = item.key();
  QPointer<QDialog> dialog = new QDialog(region_->window());
  dialog->setObjectName(QStringLiteral("download-group-dialog-") + key);
  dialog->setModal(true);
  dialog->setMinimumSize(720, 480);
  dialog->setMaximumSize(1120, 760);
  if (region_->window()) {
    const QSize room = region_->window()->size() - QSize(64, 64);
    // Leaves 64 pixels of the window free, within the limits set above. A 1000 by 700 window gives
    // 936 by 636; a 600 by 400 one would give 536 by 336 and is raised to 720 by 480.
    dialog->resize(std::clamp(room.width(), 720, 1120), std::clamp(room.height(), 480, 760));
  }
  auto* column = new QVBoxLayout(dialog);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(dialog);
  title->setObjectName(QStringLiteral("group_dialog_title"));
  QFont font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  auto* count = new QLabel(dialog);
  auto* titles = new QVBoxLayout;
  titles->addWidget(title);
  titles->addWidget(count);
  header->addLayout(titles, 1);
  auto* play = new QPushButton(dialog);
  play->setObjectName(QStringLiteral("group_dialog_play"));
  header->addWidget(play);
  auto* close = new QToolButton(dialog);
  close->setText(QStringLiteral("\u2715"));
  header->addWidget(close);
  column->addLayout(header);
  auto* divider = new QFrame(dialog);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  auto* rows = new DownloadsList(sources_.list, dialog);
  rows->setOnOpenBrowser(sources_.host.openBrowser);
  column->addWidget(rows, 1);
  connect(close, &QToolButton::clicked, dialog, &QDialog::reject);

  // The lambdas below capture by copy, so values that change while the dialog is open sit behind
  // shared pointers; otherwise each lambda would keep its own stale copy.
  auto removed = std::make_shared<bool>(false);
  auto lastActivation = std::make_shared<std::optional<qint64>>();
  auto shown = std::make_shared<downloads::PlaylistLibraryItem>(item);
  auto rowIds = std::make_shared<QSet<qint64>>();
  auto* activation = new ActivationFilter(dialog, lastActivation.get());
  // Installed on the application, because input events go to the child widget under the pointer or
  // with the focus and not to the dialog itself.
  qApp->installEventFilter(activation);

  // After the frame, and only while the dialog is the topmost modal window.
  const auto closeAfterFrame = [dialog] {
    QTimer::singleShot(0, dialog, [dialog] {
      if (dialog && dialog->isVisible() && QApplication::activeModalWidget() == dialog) dialog->reject();
    });
  };
  // The dialog's words, from its shown item: again at each fill and each language change.
  const auto words = [play, close, count, shown] {
    play->setText(QStringLiteral("\u25B6 ") + ptext("player.play"));
    close->setToolTip(ptext("common.close"));
    close->setAccessibleName(close->toolTip());
    count->setText(itemCount(shown->downloads.size()));
  };
  const auto fill = [this, dialog, rows, title, words, play, key, item, removed, shown, rowIds, closeAfterFrame] {
    // An absent library is told apart from one that no longer lists the key: only the second
    // counts as removed.
    const std::optional<downloads::PlaylistLibraryItem> found =
        sources_.playlists.library ? playlistWithKey(sources_.playlists.library->items(), key) : std::nullopt;
    // Stays set once the item has vanished, so repeated library changes do not queue the closing
    // again.
    if (!found && !*removed && sources_.playlists.library) {
      *removed = true;
      closeAfterFrame();
    }
    *shown = found.value_or(item);
    // Three cases: a listed item shows its current downloads, a removed one shows no rows until
    // the dialog closes, and without a library the item handed in is used. The title falls back to
    // that item in the last two.
    const QList<downloads::DownloadEntity> entries = found ? found->downloads : (*removed ? QList<downloads::DownloadEntity>{} : item.downloads);
    title->setText(shown->title);
    words();
    // Follows the same test as playPlaylist, so the button is off when that would return false.
    play->setEnabled(!playableDownloads(entries).isEmpty());
    DownloadsListOptions options;
    options.viewMode = sources_.display.viewMode ? sources_.display.viewMode() : QStringLiteral("list");
    options.showEmptyState = true;
    rows->setDownloads(entries, options);
    // Refilled in place, because the panel handler below looks into this same set.
    rowIds->clear();
    for (const downloads::DownloadEntity& download : entries) rowIds->insert(download.id);
  };
  // The first fill comes before the library connection, so the dialog is complete when it opens.
  fill();
  l10n::retranslateOn(dialog, words);
  // Reads the shown item at the click, so playback uses the latest library state and not the one
  // from opening.
  connect(play, &QPushButton::clicked, dialog, [this, shown] { playPlaylist(*shown); });
  if (sources_.playlists.library)
    connect(sources_.playlists.library.get(), &downloads::PlaylistLibraryProvider::changed, dialog, fill);
  if (navigation::RightPanelNotifier* panel =
          sources_.list.actions ? sources_.list.actions->shell.rightPanel.data() : nullptr) {
    connect(panel, &navigation::RightPanelNotifier::changed, dialog,
            [panel, lastActivation, rowIds, closeAfterFrame](const navigation::RightPanelState&) {
              const std::optional<qint64> id = panel->state().downloadId();
              // Only a detail view of some download matters; other panel changes leave the dialog
              // open.
              if (!id || panel->state().mode != navigation::RightPanelMode::detail) return;
              // Ties the panel change to a recent action of the user. A release at 5000 ms and a
              // change at 5400 ms close the dialog; a change at 6000 ms is a full second later and
              // does not.
              if (!*lastActivation || QDateTime::currentMSecsSinceEpoch() - **lastActivation >= 1000) return;
              // The id must belong to a row listed here, so details opened for another download do
              // not close the dialog.
              if (rowIds->contains(*id)) closeAfterFrame();
            });
  }
  // Not a signal await on the dialog: one deleted with its window would leave this waiting.
  core::OneShot<bool> ended;
  connect(dialog, &QDialog::finished, dialog, [ended]() mutable { ended.complete(true); });
  connect(dialog, &QObject::destroyed, [ended]() mutable { ended.complete(true); });
  dialog->open();
  co_await ended.wait();
  // If the dialog is already gone, its child filter went with it and Qt has dropped it from the
  // application, so the pointer must not be used.
  if (dialog) qApp->removeEventFilter(activation);
  if (dialog) dialog->deleteLater();
  // The region may have been destroyed along with this object during the wait, hence the test on
  // self before sources_ is read.
  if (self && sources_.list.selection) sources_.list.selection->set({});
}

}  // namespace app::download_views::manager
