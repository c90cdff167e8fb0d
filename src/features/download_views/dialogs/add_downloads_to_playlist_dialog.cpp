/*
 * Lets the user tick downloads and add them to one playlist. The model keeps the candidates, the
 * positions that match the search and the ticks; the delegate paints a row and turns clicks and
 * keys into check state changes, whose dataChanged signal makes the dialog update its button.
 * Confirming locks the model, awaits the repository, and then either closes the dialog with the
 * number added or shows the error and unlocks. The function at the end feeds the dialog while it
 * is open, waits for it to finish and deletes it.
 */
#include "features/download_views/dialogs/add_downloads_to_playlist_dialog.h"

#include "core/errors/app_exception.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "l10n/app_localizations.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

QColor candidateRgba(QRgb rgb) { return QColor::fromRgba(rgb); }

// A weight of zero or less keeps the weight of the text style.
QFont candidateFont(theme::TextRole role, int weight = -1) {
  QFont font = theme::AppTypography::font(theme::AppTypography::textTheme(role));
  if (weight > 0) font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

constexpr int kCandidateRowHeight = 52;

}  // namespace

// ---- the model ----

void PlaylistCandidateModel::setDownloads(const QList<downloads::DownloadEntity>& downloads, const QSet<qint64>& members) {
  // The new rows are built aside and swapped in during the reset. The ticks are not touched, so a
  // refreshed list of downloads does not lose them.
  std::vector<Candidate> next;
  next.reserve(downloads.size());
  for (const downloads::DownloadEntity& download : downloads) {
    if (members.contains(download.id)) continue;
    Candidate candidate;
    candidate.id = download.id;
    // The fallback is for a missing title; a title that is present but empty is shown as it is.
    candidate.shownTitle = download.title ? *download.title : download.filenameWithoutExtension();
    candidate.filename = download.filename;
    candidate.titleKey = candidate.shownTitle.toLower();
    // This key includes the extension, so a search for "mp4" finds "clip.mp4" even when the shown
    // title lacks it.
    candidate.filenameKey = download.filename.toLower();
    if (download.uploader) candidate.uploaderKey = download.uploader->toLower();
    next.push_back(std::move(candidate));
  }
  // The visible rows are positions in candidates_, so both must change within one reset; old
  // positions could point past the end of a shorter list.
  beginResetModel();
  candidates_ = std::move(next);
  refilter();
  endResetModel();
}

void PlaylistCandidateModel::setQuery(const QString& query) {
  const QString needle = query.trimmed().toLower();
  // A blank typed after "abc" leaves the same needle, and a reset would cost the view its current
  // row for nothing. With no visible rows the filter is run again regardless.
  if (needle == needle_ && !visible_.empty()) return;
  beginResetModel();
  needle_ = needle;
  refilter();
  endResetModel();
}

// Stores positions in place of copies, so matches keep the order of the downloads: if the second
// and third of three candidates match, the result is 1, 2. An empty needle matches every
// candidate. The needle and the keys must both be lower case, as contains() compares exactly here.
void PlaylistCandidateModel::refilter() {
  visible_.clear();
  visible_.reserve(candidates_.size());
  for (int i = 0; i < static_cast<int>(candidates_.size()); ++i) {
    const Candidate& c = candidates_[static_cast<std::size_t>(i)];
    if (needle_.isEmpty() || c.titleKey.contains(needle_) || c.filenameKey.contains(needle_) ||
        c.uploaderKey.contains(needle_)) {
      visible_.push_back(i);
    }
  }
}

// The set and the list hold the same ids and must change together: the set answers the lookups,
// the list keeps the order of ticking. Ticking 7, 3, 9 and unticking 3 leaves 7, 9; ticking 3
// again puts it last.
void PlaylistCandidateModel::toggle(qint64 id) {
  if (locked_) return;
  if (selected_.contains(id)) {
    selected_.remove(id);
    selection_.removeOne(id);
  } else {
    selected_.insert(id);
    selection_.append(id);
  }
  // The id is looked up among the visible rows because the signal needs a row number, which
  // depends on the current search. The dialog renews its count from this signal.
  for (int row = 0; row < static_cast<int>(visible_.size()); ++row) {
    if (candidates_[static_cast<std::size_t>(visible_[static_cast<std::size_t>(row)])].id == id) {
      const QModelIndex changed = index(row);
      Q_EMIT dataChanged(changed, changed, {Qt::CheckStateRole});
      break;
    }
  }
}

int PlaylistCandidateModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

QVariant PlaylistCandidateModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(visible_.size())) return {};
  // Two steps: the row gives a position in visible_, and that gives the candidate.
  const Candidate& c = candidates_[static_cast<std::size_t>(visible_[static_cast<std::size_t>(index.row())])];
  switch (role) {
    case Qt::DisplayRole: return c.shownTitle;
    case Qt::AccessibleTextRole: return c.shownTitle + QStringLiteral(", ") + c.filename;
    case Qt::ToolTipRole: return c.filename;
    case filenameRole: return c.filename;
    case idRole: return c.id;
    case Qt::CheckStateRole: return selected_.contains(c.id) ? Qt::Checked : Qt::Unchecked;
    default: return {};
  }
}

bool PlaylistCandidateModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || locked_) return false;
  const qint64 id = data(index, idRole).toLongLong();
  // The wanted state is compared with the present one, so setting the same state twice does not
  // flip it back. The call still reports success then.
  const bool want = value.toInt() == Qt::Checked;
  if (want != selected_.contains(id)) toggle(id);
  return true;
}

Qt::ItemFlags PlaylistCandidateModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
  // Without the enabled flag the delegate ignores input and paints the row faded, so a locked
  // model also looks locked.
  if (!locked_) flags |= Qt::ItemIsEnabled;
  return flags;
}

// ---- the rows ----

QSize PlaylistCandidateDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // The fixed height must hold both text lines that paint() places, the lower one ending 45 pixels
  // below the top.
  return {400, kCandidateRowHeight};
}

void PlaylistCandidateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  // Opacity, pen, font and render hints are changed below; restore() at the end keeps them from
  // leaking into the next row.
  painter->save();
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QRect row = option.rect;
  const bool enabled = option.state & QStyle::State_Enabled;
  if (!enabled) painter->setOpacity(0.5);
  if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
    QColor hover = candidateRgba(roles.accent);
    hover.setAlphaF(0.07f);
    painter->fillRect(row, hover);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(candidateRgba(roles.focus), 2));
    painter->drawRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 6, 6);
  }
  QStyleOptionButton box;
  box.rect = QRect(row.left() + 10, row.center().y() - 9, 18, 18);
  box.state = (enabled ? QStyle::State_Enabled : QStyle::State_None) |
              (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
  // For a row from 0 with a width of 460, the box covers 10 to 27, the text starts at 39 and is
  // 459 - 10 - 39 = 410 wide.
  const int textLeft = box.rect.right() + 12;
  const int textWidth = row.right() - 10 - textLeft;
  const QFont titleFont = candidateFont(theme::TextRole::bodyMedium, QFont::DemiBold);
  const QFont fileFont = candidateFont(theme::TextRole::bodySmall);
  painter->setFont(titleFont);
  painter->setPen(candidateRgba(roles.text));
  painter->drawText(QRect(textLeft, row.top() + 6, textWidth, 22), Qt::AlignLeading | Qt::AlignVCenter,
                    QFontMetrics(titleFont).elidedText(index.data().toString(), Qt::ElideRight, textWidth));
  painter->setFont(fileFont);
  painter->setPen(candidateRgba(roles.textMuted));
  // The file name is shortened in the middle, so its extension stays readable.
  painter->drawText(QRect(textLeft, row.top() + 27, textWidth, 18), Qt::AlignLeading | Qt::AlignVCenter,
                    QFontMetrics(fileFont).elidedText(index.data(PlaylistCandidateModel::filenameRole).toString(),
                                                      Qt::ElideMiddle, textWidth));
  painter->restore();
}

// Makes the whole row the click target, not just the box. Returning true marks the event as
// handled; the new state goes through setData(), so the lock and the selection order stay the
// model's concern.
bool PlaylistCandidateDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem&,
                                            const QModelIndex& index) {
  if (!(model->flags(index) & Qt::ItemIsEnabled)) return false;
  const auto flip = [&] {
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  };
  if (event->type() == QEvent::MouseButtonRelease) {
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    return flip();
  }
  // The second press of a double click is swallowed here. The release after it arrives as an event
  // of its own and flips the row again.
  if (event->type() == QEvent::MouseButtonDblClick) return true;
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Space || key == Qt::Key_Select) return flip();
  }
  return false;
}

// ---- the dialog ----

AddDownloadsToPlaylistDialog::AddDownloadsToPlaylistDialog(QString playlistId, const QString& playlistName,
                                                           AddDownloadsToPlaylistServices services, QWidget* parent)
    : QDialog(parent), playlistId_(std::move(playlistId)), playlistName_(playlistName), services_(std::move(services)) {
  setObjectName(QStringLiteral("add-downloads-to-playlist-dialog"));
  setModal(true);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  title_ = new QLabel;
  title_->setFont(candidateFont(theme::TextRole::titleLarge));
  title_->setWordWrap(true);
  title_->setTextFormat(Qt::PlainText);
  // Leaves room for two lines of a long playlist name.
  title_->setMaximumHeight(QFontMetrics(title_->font()).lineSpacing() * 2 + 2);
  title_->setFixedWidth(460);
  column->addWidget(title_);

  auto* content = new QWidget;
  // The fixed size keeps the dialog from jumping when the error line appears or the list gives way
  // to the empty text.
  content->setFixedSize(460, 420);
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setContentsMargins(0, 0, 0, 0);
  contentColumn->setSpacing(8);
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("add-downloads-search"));
  search_->setClearButtonEnabled(true);
  contentColumn->addWidget(search_);
  body_ = new QStackedWidget;
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("add-downloads-candidates"));
  list_->setModel(&model_);
  // The view does not take ownership of a delegate, so the list is made its parent.
  list_->setItemDelegate(new PlaylistCandidateDelegate(list_));
  // Holds because sizeHint() is the same for all rows. With the batched layout below it keeps long
  // lists from blocking the interface.
  list_->setUniformItemSizes(true);
  list_->setLayoutMode(QListView::Batched);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  // The rows lack the editable flag, so no text editor opens; the triggers serve to bring the
  // input to the delegate.
  list_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  empty_ = new QLabel;
  empty_->setObjectName(QStringLiteral("add-downloads-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  QPalette muted = empty_->palette();
  muted.setColor(QPalette::WindowText, candidateRgba(roles.textSecondary));
  empty_->setPalette(muted);
  body_->addWidget(list_);
  body_->addWidget(empty_);
  contentColumn->addWidget(body_, 1);
  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("add-downloads-error"));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);
  QPalette errorPalette = error_->palette();
  errorPalette.setColor(QPalette::WindowText, candidateRgba(roles.error));
  error_->setPalette(errorPalette);
  error_->hide();
  contentColumn->addWidget(error_);
  column->addWidget(content);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton;
  cancel_->setObjectName(QStringLiteral("add-downloads-cancel"));
  cancel_->setProperty("kind", QStringLiteral("text"));
  // With this off for both buttons, Enter in the search field does not press one of them.
  cancel_->setAutoDefault(false);
  confirm_ = new QPushButton;
  confirm_->setObjectName(QStringLiteral("add-downloads-confirm"));
  confirm_->setProperty("kind", QStringLiteral("filled"));
  confirm_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  column->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  QPointer<AddDownloadsToPlaylistDialog> self(this);
  connect(confirm_, &QPushButton::clicked, this, [self] {
    // The coroutine runs on after the click handler has returned; confirm() itself guards against
    // the dialog going away meanwhile.
    if (self) core::runDetached(self->confirm(), QStringLiteral("[Playlist]"));
  });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.setQuery(text);
    // A search resets the model, which emits no dataChanged, so the switch between list and empty
    // text is asked for here.
    showState();
  });
  connect(&model_, &QAbstractItemModel::dataChanged, this, &AddDownloadsToPlaylistDialog::showState);
  retranslate();
  rebuild();
  search_->setFocus();
}

AddDownloadsToPlaylistDialog::~AddDownloadsToPlaylistDialog() = default;

void AddDownloadsToPlaylistDialog::retranslate() {
  setWindowTitle(AppLocalizations::playlistManageAddItemsTitle(playlistName_));
  title_->setText(AppLocalizations::playlistManageAddItemsTitle(playlistName_));
  search_->setPlaceholderText(AppLocalizations::playlistManageAddItemsSearchHint());
  search_->setAccessibleName(AppLocalizations::playlistManageAddItemsSearchHint());
  cancel_->setText(AppLocalizations::commonCancel());
  // The stored function is called again for the text; it is empty until an add has failed.
  if (errorText_) error_->setText(errorText_());
  // The empty text and the confirm button's count.
  showState();
}

void AddDownloadsToPlaylistDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void AddDownloadsToPlaylistDialog::setDownloads(const QList<downloads::DownloadEntity>& downloads) {
  downloads_ = downloads;
  rebuild();
}

void AddDownloadsToPlaylistDialog::setMemberships(const std::optional<QList<downloads::UserPlaylistMembership>>& memberships) {
  // Without memberships the set stays empty, so all downloads are offered until the rows arrive.
  QSet<qint64> members;
  if (memberships) {
    for (const downloads::UserPlaylistMembership& membership : *memberships) {
      if (membership.playlistId == playlistId_) members.insert(membership.downloadId);
    }
  }
  // An emission that leaves this playlist unchanged, such as one for another playlist, does not
  // reset the list.
  if (members == members_) return;
  members_ = std::move(members);
  rebuild();
}

void AddDownloadsToPlaylistDialog::rebuild() {
  model_.setDownloads(downloads_, members_);
  showState();
}

QString AddDownloadsToPlaylistDialog::emptyText() const {
  return body_->currentWidget() == empty_ ? empty_->text() : QString();
}

// Works everything out from the model and the busy flag, so it can be called after any change and
// in any order. An empty list with a search says that nothing matches; without one it says that
// there is nothing to add.
void AddDownloadsToPlaylistDialog::showState() {
  if (model_.rowCount() == 0) {
    empty_->setText(model_.hasNeedle() ? AppLocalizations::playlistManageAddItemsNoMatch()
                                       : AppLocalizations::playlistManageAddItemsEmpty());
    body_->setCurrentWidget(empty_);
  } else {
    body_->setCurrentWidget(list_);
  }
  const int count = static_cast<int>(model_.selection().size());
  confirm_->setText(AppLocalizations::playlistManageAddItemsConfirm(count));
  // The count includes ticked rows hidden by the search, so the button can be enabled while the
  // empty text shows.
  confirm_->setEnabled(!busy_ && count > 0);
}

void AddDownloadsToPlaylistDialog::setBusy(bool busy) {
  busy_ = busy;
  model_.setLocked(busy);
  // Locking emits no model signal, so the rows must be repainted by hand to show their changed
  // enabled state.
  list_->viewport()->update();
  cancel_->setEnabled(!busy);
  showState();
}

// Adds the ticked downloads in their order. It returns at once while an add is running or nothing
// is ticked, so a second call cannot send the same ids twice.
QCoro::Task<void> AddDownloadsToPlaylistDialog::confirm() {
  if (busy_ || model_.selection().isEmpty()) co_return;
  setBusy(true);
  error_->hide();
  std::vector<qint64> ids(model_.selection().begin(), model_.selection().end());
  // The dialog can be destroyed during the wait. What is needed afterwards is copied into the
  // coroutine first, and members are touched only after the check of self.
  QPointer<AddDownloadsToPlaylistDialog> self(this);
  AddDownloadsToPlaylistServices services = services_;
  const QString playlistId = playlistId_;
  core::Result<downloads::UserPlaylistChange> outcome = co_await services.repository->addToUserPlaylist(std::move(ids), playlistId);
  // Done before that check, so the other views learn of the added rows even when the dialog is
  // gone. Both providers may be null; the repository must be set.
  if (outcome.isSuccess()) {
    if (services.playlists) services.playlists->refresh();
    if (services.memberships) services.memberships->refresh();
  }
  if (!self) co_return;
  if (outcome.isFailure()) {
    // Unlocks with the ticks still in place, so the user can try again.
    setBusy(false);
    errorText_ = l10n::fixedText(core::readableMessage(outcome.exceptionOrNull()));
    error_->setText(errorText_());
    error_->show();
    co_return;
  }
  // Taken from the repository's answer, not from the number of ids sent. It must be set before
  // accept(), which emits the signal that the opening function waits for.
  added_ = outcome.dataOrThrow().addedCount;
  accept();
}

QCoro::Task<std::optional<qint64>> showAddDownloadsToPlaylistDialog(QWidget* context, QString playlistId,
                                                                    QString playlistName,
                                                                    std::shared_ptr<downloads::DownloadsNotifier> downloads,
                                                                    AddDownloadsToPlaylistServices services) {
  // Copied before the services are moved into the dialog.
  std::shared_ptr<downloads::UserPlaylistMembershipsProvider> memberships = services.memberships;
  QPointer<AddDownloadsToPlaylistDialog> dialog = new AddDownloadsToPlaylistDialog(
      std::move(playlistId), playlistName, std::move(services), context ? context->window() : nullptr);
  // The result is read after the dialog has closed, so closing must not delete it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  if (downloads) {
    // Only a new list of rows feeds the dialog again (a progress tick does not).
    auto seen = std::make_shared<const void*>(nullptr);
    // Lists that share their data have the same address. The dialog keeps a copy of the last list,
    // so that buffer stays alive and its address cannot return for a different one. A null address
    // is never taken as already seen.
    const auto feed = [dialog, downloads, seen] {
      const QList<downloads::DownloadEntity>& rows = downloads->state().downloads;
      if (!dialog || (rows.constData() == *seen && *seen != nullptr)) return;
      *seen = rows.constData();
      dialog->setDownloads(rows);
    };
    QObject::connect(downloads.get(), &downloads::DownloadsNotifier::changed, dialog.data(), feed);
    // The signal tells of later changes, so the present rows are fed once by hand.
    feed();
  }
  if (memberships) {
    QObject::connect(memberships.get(), &downloads::UserPlaylistMembershipsProvider::emitted, dialog.data(),
                     [dialog](const QList<downloads::UserPlaylistMembership>& rows) {
                       if (dialog) dialog->setMemberships(rows);
                     });
    // The connection comes first, so rows emitted during the start are not missed; latest() then
    // supplies what is already known.
    memberships->start();
    dialog->setMemberships(memberships->latest());
  }
  dialogs::openDismissible(dialog);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // A dialog destroyed meanwhile, for example with its parent window, counts as nothing added.
  // After a cancel the count is unset too, so the caller sees the same result.
  if (!dialog) co_return std::nullopt;
  std::optional<qint64> added = dialog->addedCount();
  // Deferred because this code may be resumed from within the dialog's own signal.
  dialog->deleteLater();
  co_return added;
}

}  // namespace app::download_views
